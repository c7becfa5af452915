// The glyph cache's contents: cell encodings of every font type against
// GDI's own bitmaps, the edge pens, the slot ring, and the faults a glyph
// or a text can bring (boxes larger than the cell, long texts, characters
// GDI cannot read, black boxes without height).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/graphics/font_draw.h"
#include "engine/graphics/font_glyph.h"
#include "engine/graphics/font_system.h"
#include "platform/gdi/knobs.h"
#include "tests/graphics/draw_fixture.h"
#include "tests/graphics/gdi_glyphs.h"

namespace zt {
namespace {

using test::GdiGlyph;

GdiGlyph GdiBitmap(const FontRecord* font, plat::UINT code, bool grey) {
  return test::GdiFontReader(font->gdiFont).Glyph(code, grey);
}

class FontGlyphTest : public test::DrawTest {
 protected:
  void TearDown() override {
    plat::knobs::SetGlyphOutlineFailures(0);
    plat::knobs::SetZeroBlackBoxHeights(false);
    test::DrawTest::TearDown();
  }
  // A font with a memory cache (charCount 0: sized automatically).
  int MemoryFont(int type, int edge, int charCount = 0, int size = 16) {
    FontCacheOptions options{1, charCount};
    return CreateFontToHandleWithParams(&options, nullptr, size, -1, type, -1, edge, 0, -1, 0);
  }
  static int MemoryValue(const FontRecord* f, const GlyphCacheSlot* slot, int i, int j) {
    int x, y;
    FontCellOrigin(f, slot->cellIndex, &x, &y);
    const uint8_t* row = f->memoryPixels + static_cast<size_t>(y + j) * f->memoryRowBytes;
    return f->memoryBitsPerPixel == 1 ? (row[i >> 3] >> (7 - (i & 7))) & 1 : row[i];
  }
  static uint16_t TexturePixel(const FontRecord* f, const GlyphCacheSlot* slot, int i, int j, int edgeHalf) {
    int x, y;
    FontCellOrigin(f, slot->cellIndex, &x, &y);
    const auto* row = reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(f->cacheImage.pixels) +
                                                        static_cast<size_t>(y + 1 + j) * f->cacheImage.pitch);
    return row[(edgeHalf ? f->cacheWidth : 0) + x + 1 + i];
  }
  static GlyphCacheSlot* Cached(FontRecord* f, char c) {
    GlyphCharMapEntry& e = f->charMap[static_cast<uint8_t>(c)];
    return e.cached ? e.slot : nullptr;
  }
};

TEST_F(FontGlyphTest, EdgePensFollowTheShapeTable) {
  GlyphPenOffset pen[200];
  const struct { int size, count; } cases[] = {{0, 0}, {1, 4}, {2, 21}, {3, 29}, {4, 69}, {5, 121}};
  for (const auto& c : cases) EXPECT_EQ(BuildGlyphPen(c.size, pen, 200), c.count) << c.size;
  // Size 1: the four neighbours, not the centre.
  BuildGlyphPen(1, pen, 200);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(std::abs(pen[k].dx) + std::abs(pen[k].dy), 1);
  // Size 3 reaches three pixels only straight along the axes.
  int far = 0;
  for (int k = 0, n = BuildGlyphPen(3, pen, 200); k < n; ++k)
    far += std::abs(pen[k].dx) == 3 || std::abs(pen[k].dy) == 3;
  EXPECT_EQ(far, 4);
}

TEST_F(FontGlyphTest, MemoryCacheCellsHoldEachTypesEncoding) {
  Start(true);
  for (int type = 0; type < 4; ++type) {
    SCOPED_TRACE(type);
    const int font = MemoryFont(type, 1);
    ASSERT_GE(font, 0);
    FontRecord* f = GetFontRecord(font);
    ASSERT_EQ(f->textureCache, 0);
    ASSERT_EQ(CacheStringGlyphs(-1, "R", font, nullptr, nullptr), 0);
    GlyphCacheSlot* slot = Cached(f, 'R');
    ASSERT_NE(slot, nullptr);
    const bool grey = (type & kFontTypeAntialias) != 0;
    const int e = (type & kFontTypeEdge) ? 1 : 0;
    const GdiGlyph g = GdiBitmap(f, 'R', grey);
    EXPECT_EQ(slot->width, g.width + 2 * e);
    EXPECT_EQ(slot->height, g.height + 2 * e);
    int wrong = 0;
    for (int j = 0; j < slot->height; ++j)
      for (int i = 0; i < slot->width; ++i) {
        const int v = MemoryValue(f, slot, i, j), L = g.At(i - e, j - e);
        // The edge: the strongest of the four neighbours.
        const int n =
            std::max({g.At(i - e - 1, j - e), g.At(i - e + 1, j - e), g.At(i - e, j - e - 1), g.At(i - e, j - e + 1)});
        int want;
        switch (type) {
          case 0: want = L; break;
          case 1: want = L ? 1 : n ? 2 : 0; break;
          case 2: want = L > 0 ? L - 1 : 0; break;
          default: want = (L > 0 ? L - 1 : 0) | (n > 0 ? n - 1 : 0) << 4; break;
        }
        wrong += v != want;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(FontGlyphTest, TextureCacheHoldsWhiteWithTheLevelsAsAlpha) {
  Start(true);
  const int font =
      CreateFontToHandle(nullptr, 16, kFontDefault, kFontTypeAntialiasEdge, kFontDefault, 1, 0, kFontNewHandle);
  ASSERT_GE(font, 0);
  FontRecord* f = GetFontRecord(font);
  ASSERT_EQ(f->textureCache, 1);
  ASSERT_EQ(CacheStringGlyphs(-1, "e", font, nullptr, nullptr), 0);
  GlyphCacheSlot* slot = Cached(f, 'e');
  ASSERT_NE(slot, nullptr);
  const GdiGlyph g = GdiBitmap(f, 'e', true);
  // A4R4G4B4: a level L > 0 is alpha L - 1 on white; edge levels combine
  // like 1 - (1 - a)(1 - b) over the four neighbours.
  auto pixel = [](int level) { return static_cast<uint16_t>(level > 0 ? ((level << 12) - 1) | 0x0FFF : 0x0FFF); };
  int wrong = 0;
  for (int j = 0; j < slot->height; ++j)
    for (int i = 0; i < slot->width; ++i) {
      wrong += TexturePixel(f, slot, i, j, 0) != pixel(g.At(i - 1, j - 1));
      int q = 0;
      // In the order the glyph pixels are visited: the one above first.
      for (auto d : {std::pair{0, 1}, {1, 0}, {-1, 0}, {0, -1}})
        q = (256 - (16 - q) * (16 - g.At(i - 1 - d.first, j - 1 - d.second))) >> 4;
      wrong += TexturePixel(f, slot, i, j, 1) != pixel(q);
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(FontGlyphTest, TheOldestGlyphGivesWayAndIsRenderedAgain) {
  Start(true);
  const int font = MemoryFont(0, -1, 3);
  ASSERT_GE(font, 0);
  FontRecord* f = GetFontRecord(font);
  ASSERT_EQ(f->slotCount, 3);
  ASSERT_EQ(CacheStringGlyphs(-1, "A B", font, nullptr, nullptr), 0);
  // The space takes a slot, advances and has no pixels.
  ASSERT_NE(Cached(f, ' '), nullptr);
  EXPECT_EQ(Cached(f, ' ')->width, 0);
  EXPECT_GT(Cached(f, ' ')->advance, 0);
  ASSERT_EQ(CacheStringGlyphs(-1, "C", font, nullptr, nullptr), 0);
  EXPECT_EQ(Cached(f, 'A'), nullptr);
  EXPECT_NE(Cached(f, 'B'), nullptr);
  EXPECT_EQ(Cached(f, 'C')->cellIndex, 0);  // A's cell
  ASSERT_EQ(CacheStringGlyphs(-1, "A", font, nullptr, nullptr), 0);
  EXPECT_NE(Cached(f, 'A'), nullptr);
  EXPECT_EQ(Cached(f, ' '), nullptr);
  // A string of more distinct characters than slots still lays out whole.
  TextSize size{};
  const int pen = DrawFontStringCore(0, 0, 0, "ABCDEFG", 0, nullptr, nullptr, font, 0, -1, 0, &size);
  int sum = 0;
  for (char c : std::string("ABCDEFG")) {
    ASSERT_EQ(CacheStringGlyphs(-1, std::string(1, c).c_str(), font, nullptr, nullptr), 0);
    sum += Cached(f, c)->advance;
  }
  EXPECT_EQ(pen, sum);
}

TEST_F(FontGlyphTest, TextsLongerThanTheListAreLaidOutWhole) {
  Start(true);
  const int font = GetStandardFontHandle();
  FontRecord* f = GetFontRecord(font);
  std::string text;
  for (int i = 0; i < 150; ++i) text += "a\x82\xa0";  // 450 bytes, 300 characters
  ASSERT_EQ(CacheStringGlyphs(-1, "a\x82\xa0", font, nullptr, nullptr), 0);
  const int a = Cached(f, 'a')->advance, kana = f->charMap[0xA082].slot->advance;
  TextSize size{};
  EXPECT_EQ(DrawFontStringCore(0, 0, 0, text.c_str(), 0, nullptr, nullptr, font, 0, -1, 0, &size), 150 * (a + kana));
  EXPECT_EQ(size.width, 150 * (a + kana));
  // Cut by a length: 7 bytes are a, あ, a, あ, a.
  EXPECT_EQ(DrawFontStringCore(0, 0, 0, text.c_str(), 0, nullptr, nullptr, font, 0, 7, 0, nullptr), 3 * a + 2 * kana);
  Fill(0);
  EXPECT_EQ(DrawFontString(0, 0, text.c_str(), PackScreenColor(255, 255, 255), font, 0, 0), 0);
}

TEST_F(FontGlyphTest, AGlyphLargerThanItsCellStaysInsideIt) {
  Start(true);
  const int font = MemoryFont(1, 1, 0, 24);
  ASSERT_GE(font, 0);
  FontRecord* f = GetFontRecord(font);
  // Cells of 8 pixels in the same buffer: a 24-pixel glyph is far larger.
  f->cellSize = 8;
  ASSERT_EQ(ResetFontCache(font, 0), 0);
  std::memset(f->memoryPixels, 0xEE, static_cast<size_t>(f->memoryRowBytes) * 64);
  ASSERT_EQ(CacheStringGlyphs(-1, "W", font, nullptr, nullptr), 0);
  GlyphCacheSlot* slot = Cached(f, 'W');
  ASSERT_NE(slot, nullptr);
  EXPECT_LE(slot->width, 8);
  EXPECT_LE(slot->height, 8);
  // Row 8 on is the next cell: untouched.
  for (int y = 8; y < 64; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(f->memoryPixels[y * f->memoryRowBytes + x], 0xEE) << x << "," << y;
}

TEST_F(FontGlyphTest, UnreadableCharactersAndFlatBoxesDrawNothing) {
  Start(true);
  const int font =
      CreateFontToHandle(nullptr, 16, kFontDefault, kFontTypeNormal, kFontDefault, kFontDefault, 0, kFontNewHandle);
  FontRecord* f = GetFontRecord(font);
  ASSERT_EQ(CacheStringGlyphs(-1, "X", font, nullptr, nullptr), 0);
  const int x = Cached(f, 'X')->advance;
  // 'Q' cannot be read (when the string is cached, and again when it is
  // laid out): logged, not cached, neither drawn nor advanced over.
  plat::knobs::SetGlyphOutlineFailures(2);
  EXPECT_EQ(DrawFontStringCore(0, 0, 0, "QX", 0, nullptr, nullptr, font, 0, -1, 0, nullptr), x);
  EXPECT_EQ(Cached(f, 'Q'), nullptr);
  EXPECT_NE(Log().find("GetGlyphOutline 関数が失敗しました"), std::string::npos);
  // A black box without height has no rows to divide the bitmap into.
  plat::knobs::SetZeroBlackBoxHeights(true);
  Fill(0);
  EXPECT_EQ(DrawFontString(10, 10, "MN", PackScreenColor(255, 255, 255), font, 0, 0), 0);
  const test::Screen s = Read();
  EXPECT_EQ(Mismatches(
                s, [](int, int) -> int64_t { return -1; }, 0),
            0);
  ASSERT_NE(Cached(f, 'M'), nullptr);
  EXPECT_GT(Cached(f, 'M')->advance, 0);
}

}  // namespace
}  // namespace zt
