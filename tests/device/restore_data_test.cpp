// Graphs in software mode (one MEMIMG per image, a view per graph) and the
// restore records graphs keep: the kinds, their layout in one block, and
// the sharing of one record by the graphs of one image.
#include <cstring>
#include <string>

#include "engine/base/memory.h"
#include "engine/device/restore_data.h"
#include "tests/device/graph_fixture.h"

namespace zt::test {
namespace {

class SoftwareGraphTest : public GraphTest {
 protected:
  int StartSoftware() {
    SetHardwareRenderFlag(0);
    return StartWindowed(320, 240, 32);
  }
  int Build(int width, int height) {
    int graph = NewGraphHandle();
    return BuildGraphImage(&settings_, graph, width, height, 0, 1, 0, 0, -1, 0) == 0 ? graph : -1;
  }
  static uint32_t ImagePixel(int graph, int x, int y) {
    const MEMIMG& image = ImageOf(graph)->SoftImage;
    uint32_t v;
    std::memcpy(&v, image.pixels + y * image.base->pitch + x * 4, 4);
    return v;
  }
  static GraphRestoreData* RecordOf(int graph) { return GetGraphRecord(graph, 0)->RestoreData; }
};

TEST_F(SoftwareGraphTest, GraphsLiveInOneMemImgAndViewTheirRectangle) {
  ASSERT_EQ(StartSoftware(), 0);
  int graph = GraphOf(Picture(40, 30, 14), settings_);
  ASSERT_GE(graph, 0);
  const GraphImage* image = ImageOf(graph);
  EXPECT_EQ(image->Flags[kImageSoftware], 1);
  EXPECT_EQ(image->FormatIndex, kSoftFormat32Alpha);
  ASSERT_EQ(IsMemImgValid(&image->SoftImage), 1);
  int wrong = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) wrong += ImagePixel(graph, x, y) != Pattern(x, y, 14);
  EXPECT_EQ(wrong, 0);

  int part = CreateDerivedGraph(10, 5, 8, 8, graph);
  ASSERT_GE(part, 0);
  const MEMIMG& view = GetGraphRecord(part, 0)->SoftView;
  EXPECT_EQ(view.width, 8);
  EXPECT_EQ(view.pixels, image->SoftImage.pixels + 5 * image->SoftImage.base->pitch + 10 * 4);
  // Graph coordinates of the part are image coordinates plus its place.
  ASSERT_EQ(Fill(part, Picture(8, 8, 15), nullptr, 0, 0), 0);
  auto inPart = [](int x, int y) { return x >= 10 && x < 18 && y >= 5 && y < 13; };
  wrong = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      wrong += ImagePixel(graph, x, y) != (inPart(x, y) ? Pattern(x - 10, y - 5, 15) : Pattern(x, y, 14));
  EXPECT_EQ(wrong, 0);
  // A rectangle running past the graph is cut at its edge.
  ASSERT_EQ(Fill(part, Picture(8, 8, 16), nullptr, 6, 6), 0);
  EXPECT_EQ(ImagePixel(graph, 17, 12), Pattern(1, 1, 16));
  EXPECT_EQ(ImagePixel(graph, 18, 12), Pattern(18, 12, 14));
  EXPECT_EQ(Fill(part, Picture(8, 8, 16), nullptr, 8, 0), -1);  // nothing left

  EXPECT_EQ(ImagePixel(graph, 10, 5), Pattern(0, 0, 15));

  // A fill takes the screen's colour (alpha is not used) over the graph's rectangle.
  int opaque = GraphOf(Picture(20, 10, 19, false), settings_);
  int inner = CreateDerivedGraph(2, 3, 4, 4, opaque);
  EXPECT_EQ(FillGraphColor(inner, 255, 0, 300, 9, 0), 0);
  EXPECT_EQ(ImagePixel(opaque, 2, 3) & 0xFFFFFF, 0xFF00FFu);
  EXPECT_EQ(ImagePixel(opaque, 5, 6) & 0xFFFFFF, 0xFF00FFu);
  EXPECT_EQ(ImagePixel(opaque, 6, 6) & 0xFFFFFF, Pattern(6, 6, 19) & 0xFFFFFF);
  EXPECT_EQ(ImagePixel(opaque, 1, 3) & 0xFFFFFF, Pattern(1, 3, 19) & 0xFFFFFF);
}

TEST_F(SoftwareGraphTest, APaletteImageKeepsTheIndexOfTheTransparentColour) {
  ASSERT_EQ(StartSoftware(), 0);
  pictures_.emplace_back();
  BASEIMAGE* indexed = &pictures_.back();
  InitColorFormatPalette8(&indexed->format);
  for (int i = 0; i < 256; ++i) indexed->format.palette[i] = {static_cast<uint8_t>(i), 200, 100, 0};
  indexed->format.palette[7] = {0, 0, 0, 0};  // black, the transparent colour
  ASSERT_EQ(AllocBaseImage(8, 8, &indexed->format, indexed), 0);
  std::memset(indexed->pixels, 3, static_cast<size_t>(indexed->pitch) * 8);
  int graph = GraphOf(indexed, settings_);
  ASSERT_GE(graph, 0);
  const MemImgBase* base = ImageOf(graph)->SoftImage.base;
  EXPECT_EQ(base->paletteFlag, 1);
  EXPECT_EQ(base->transparentColor, 7u);
  // The same with 16-bit palette entries.
  GraphCreateSettings narrow = settings_;
  narrow.words[kGraphWordColorBits] = 16;
  int graph16 = GraphOf(indexed, narrow);
  ASSERT_GE(graph16, 0);
  EXPECT_EQ(ImageOf(graph16)->SoftImage.base->colorType, kMemImgR5G6B5);
  EXPECT_EQ(ImageOf(graph16)->SoftImage.base->transparentColor, 7u);
}

TEST_F(SoftwareGraphTest, RestoreRecordsOfEveryKind) {
  ASSERT_EQ(StartSoftware(), 0);
  int graph = Build(8, 8);
  BASEIMAGE* picture = Picture(5, 3, 17);
  BASEIMAGE* mask = Picture(5, 3, 18, false);
  const int blocks = GetAllocatedMemoryCount();
  ASSERT_EQ(StoreGraphRestoreData(nullptr, graph, "a.png", nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr,
                                  nullptr, 1, -1, 0),
            0);
  std::string name = RecordOf(graph)->FileName;
  EXPECT_EQ(name.substr(0, 3), "Z:\\");
  EXPECT_EQ(name.substr(name.size() - 6), "\\a.png");
  EXPECT_EQ(RecordOf(graph)->Reverse, 1);
  EXPECT_EQ(GetAllocatedMemoryCount(), blocks + 1);
  // A new record replaces the old one, which had no other holder.
  ASSERT_EQ(ShareGraphRestoreData(graph, "b.png", 0, -1, 0), 0);
  EXPECT_EQ(std::string(RecordOf(graph)->FileName).substr(name.size() - 6), "\\b.png");
  EXPECT_EQ(GetAllocatedMemoryCount(), blocks + 1);

  // Encoded bytes: colour and alpha back to back.
  const char colour[] = "colour", alpha[] = "alp";
  ASSERT_EQ(StoreGraphRestoreData(nullptr, graph, nullptr, nullptr, nullptr, nullptr, colour, 6, alpha, 3, nullptr,
                                  nullptr, 0, -1, 0),
            0);
  GraphRestoreData* memory = RecordOf(graph);
  EXPECT_EQ(memory->FileName, nullptr);
  EXPECT_EQ(memory->AlphaMemoryImage, memory->MemoryImage + 6);
  EXPECT_EQ(std::memcmp(memory->MemoryImage, "colouralp", 9), 0);
  ASSERT_EQ(StoreGraphRestoreData(nullptr, graph, nullptr, nullptr, nullptr, nullptr, colour, 6, nullptr, 0, nullptr,
                                  nullptr, 0, -1, 0),
            0);
  EXPECT_EQ(RecordOf(graph)->AlphaMemoryImage, nullptr);

  // Images: the records and their pixels copied behind the head.
  ASSERT_EQ(StoreGraphRestoreData(nullptr, graph, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, picture,
                                  mask, 0, -1, 0),
            0);
  GraphRestoreData* images = RecordOf(graph);
  ASSERT_NE(images->ColorImage, nullptr);
  EXPECT_EQ(images->ColorImage->pixels, reinterpret_cast<uint8_t*>(images->ColorImage) + sizeof(BASEIMAGE));
  EXPECT_EQ(std::memcmp(images->ColorImage->pixels, picture->pixels, CalcBaseImageDataSize(picture)), 0);
  ASSERT_NE(images->AlphaImage, nullptr);
  EXPECT_EQ(images->AlphaImage->width, 5);
  EXPECT_EQ(std::memcmp(images->AlphaImage->pixels, mask->pixels, CalcBaseImageDataSize(mask)), 0);

  // A GDI bitmap: its pixels copied, not referenced.
  plat::BITMAPINFO info{};
  info.bmiHeader = {sizeof(plat::BITMAPINFOHEADER), 4, -4, 1, 32, 0, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  plat::HBITMAP bitmap = plat::CreateDIBSection(nullptr, &info, 0, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  for (int i = 0; i < 16; ++i) static_cast<uint32_t*>(bits)[i] = 0x10203 * static_cast<uint32_t>(i);
  ColorFormat xrgb{};
  InitColorFormatXRGB8(&xrgb);
  ASSERT_EQ(StoreGraphRestoreData(nullptr, graph, nullptr, &xrgb, bitmap, nullptr, nullptr, 0, nullptr, 0, nullptr,
                                  nullptr, 0, -1, 0),
            0);
  const BASEIMAGE* copy = RecordOf(graph)->ColorImage;
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->pitch, 16);
  EXPECT_NE(copy->pixels, bits);
  EXPECT_EQ(std::memcmp(copy->pixels, bits, 64), 0);
  plat::DeleteObject(bitmap);

  // The no-restore switch: no record at all.
  const int on = 1;
  ASSERT_EQ(StoreGraphRestoreData(&on, graph, "c.png", nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr,
                                  nullptr, 0, -1, 0),
            0);
  EXPECT_EQ(RecordOf(graph), nullptr);
  EXPECT_EQ(GetAllocatedMemoryCount(), blocks);
}

TEST_F(SoftwareGraphTest, TheGraphsOfOneImageShareOneRecord) {
  ASSERT_EQ(StartSoftware(), 0);
  const int blocks = GetAllocatedMemoryCount();
  int whole = Build(64, 64);
  ASSERT_EQ(ShareGraphRestoreData(whole, "sheet.png", 0, -1, 0), 0);
  int pieces[16];
  for (int i = 0; i < 16; ++i) {
    pieces[i] = CreateDerivedGraph(i % 4 * 16, i / 4 * 16, 16, 16, whole);
    ASSERT_GE(pieces[i], 0);
    EXPECT_EQ(RecordOf(pieces[i]), RecordOf(whole));
  }
  // As a divided load leaves it: the whole-image graph goes, the 16 stay.
  GraphRestoreData* shared = RecordOf(whole);
  EXPECT_EQ(shared->RefCount, 17);
  DeleteGraphHandle(whole);
  EXPECT_EQ(shared->RefCount, 16);
  for (int i = 0; i < 15; ++i) DeleteGraphHandle(pieces[i]);
  ASSERT_EQ(RecordOf(pieces[15]), shared);
  EXPECT_EQ(shared->RefCount, 1);
  EXPECT_EQ(std::string(shared->FileName).substr(std::string(shared->FileName).size() - 10), "\\sheet.png");
  DeleteGraphHandle(pieces[15]);
  EXPECT_EQ(GetAllocatedMemoryCount(), blocks);  // record, image, MEMIMG and handles all gone

  // A share source without a record leaves the graph without one.
  int bare = Build(8, 8);
  int other = Build(8, 8);
  ASSERT_EQ(ShareGraphRestoreData(other, "d.png", 0, -1, 0), 0);
  EXPECT_EQ(ShareGraphRestoreData(other, nullptr, 0, bare, 0), 0);
  EXPECT_EQ(RecordOf(other), nullptr);
  // Sharing wins over a name passed along.
  ASSERT_EQ(ShareGraphRestoreData(bare, "e.png", 0, -1, 0), 0);
  EXPECT_EQ(ShareGraphRestoreData(other, "f.png", 0, bare, 0), 0);
  EXPECT_EQ(RecordOf(other), RecordOf(bare));
  EXPECT_EQ(RecordOf(bare)->RefCount, 2);
}

}  // namespace
}  // namespace zt::test
