// The decoders on files built byte by byte: the layouts the Parts name, and
// damaged files, which must give -1 and a log line, never a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/image/base_image.h"
#include "engine/image/decode_util.h"
#include "engine/image/image_decoders.h"
#include "tests/image/image_test_util.h"

namespace zt {
namespace {

using test::Bytes;
using test::ByteWriter;

class Decoders : public ::testing::Test {
 protected:
  void TearDown() override {
    for (BASEIMAGE* i : images) FreeBaseImage(i);
    SetBmpAlphaCheck(0);
  }
  BASEIMAGE* Decode(const Bytes& data, int expected = 0) {
    auto* image = new BASEIMAGE{};
    owned.emplace_back(image);
    EXPECT_EQ(test::DecodeBytes(data, image), expected);
    if (expected == 0) images.push_back(image);
    return image;
  }
  // A bad file: refused, with a log line.
  void ExpectRefusedWithLog(const Bytes& data, const char* what) {
    log.Clear();
    BASEIMAGE image{};
    EXPECT_EQ(test::DecodeBytes(data, &image), -1) << what;
    EXPECT_FALSE(log.text().empty()) << what;
  }
  std::vector<BASEIMAGE*> images;
  std::vector<std::unique_ptr<BASEIMAGE>> owned;
  test::LogCapture log;
};

uint8_t Byte(const BASEIMAGE* image, int x, int y, int k = 0) {
  return static_cast<const uint8_t*>(image->pixels)[y * image->pitch + x * image->format.bytesPerPixel + k];
}
uint32_t FirstWord(const BASEIMAGE* image) {
  uint32_t v;
  std::memcpy(&v, image->pixels, 4);
  return v;
}

// ---------------------------------------------------------------- BMP

// A BMP with a 40-byte header; palette entries and pixel data as given.
Bytes Bmp(int32_t width, int32_t height, int bits, uint32_t compression, const Bytes& palette, const Bytes& pixels,
          uint32_t colorsUsed = 0) {
  ByteWriter w;
  uint32_t offset = 14 + 40 + static_cast<uint32_t>(palette.size());
  w.Text("BM").U32(offset + static_cast<uint32_t>(pixels.size())).U32(0).U32(offset);
  // clang-format off
  w.U32(40).U32(static_cast<uint32_t>(width)).U32(static_cast<uint32_t>(height)).U16(1).U16(static_cast<uint32_t>(bits));
  // clang-format on
  w.U32(compression).U32(static_cast<uint32_t>(pixels.size())).U32(2835).U32(2835).U32(colorsUsed).U32(0);
  w.Append(palette).Append(pixels);
  return w.data;
}

Bytes GreyPalette(int entries) {
  Bytes p;
  for (int i = 0; i < entries; ++i) {
    uint8_t v = static_cast<uint8_t>(i * 255 / std::max(entries - 1, 1));
    p.insert(p.end(), {v, v, v, 0x99});
  }
  return p;
}

TEST_F(Decoders, BmpNeedsItsSignature) {
  Bytes data = Bmp(1, 1, 24, 0, {}, {1, 2, 3, 0});
  data[0] = 'X';
  log.Clear();
  Decode(data, -1);
  EXPECT_TRUE(log.text().empty());  // not a BMP: refused quietly
}

TEST_F(Decoders, Bmp24BottomUpIsTurnedAndKeepsTheFileRowSize) {
  // Width 3: rows of 9 bytes padded to 12; bottom row first in the file.
  Bytes pixels = {1, 1, 1, 2, 2, 2, 3, 3, 3, 0, 0, 0, 4, 4, 4, 5, 5, 5, 6, 6, 6, 0, 0, 0};
  BASEIMAGE* image = Decode(Bmp(3, 2, 24, 0, {}, pixels));
  EXPECT_EQ(image->pitch, 12);
  EXPECT_EQ(image->format.bitsPerPixel, 24);
  EXPECT_EQ(Byte(image, 0, 0), 4);
  EXPECT_EQ(Byte(image, 2, 1), 3);
  BASEIMAGE* topDown = Decode(Bmp(3, -2, 24, 0, {}, pixels));
  EXPECT_EQ(Byte(topDown, 0, 0), 1);
}

TEST_F(Decoders, Bmp32AlphaCheck) {
  Bytes pixels = {10, 20, 30, 0, 40, 50, 60, 0};
  BASEIMAGE* argb = Decode(Bmp(2, 1, 32, 0, {}, pixels));
  EXPECT_EQ(argb->format.alphaMask, 0xFF000000u);  // fully transparent
  SetBmpAlphaCheck(1);
  BASEIMAGE* xrgb = Decode(Bmp(2, 1, 32, 0, {}, pixels));
  EXPECT_EQ(xrgb->format.alphaMask, 0u);
  pixels[7] = 1;
  BASEIMAGE* kept = Decode(Bmp(2, 1, 32, 0, {}, pixels));
  EXPECT_EQ(kept->format.alphaMask, 0xFF000000u);
}

TEST_F(Decoders, Bmp1And16BitAreDrawnAs24Bit) {
  // 1 bit: 8 pixels 10110000, palette black and white.
  BASEIMAGE* mono = Decode(Bmp(8, 1, 1, 0, {0, 0, 0, 0, 255, 255, 255, 0}, {0xB0, 0, 0, 0}));
  EXPECT_EQ(mono->format.bitsPerPixel, 24);
  EXPECT_EQ(Byte(mono, 0, 0), 255);
  EXPECT_EQ(Byte(mono, 1, 0), 0);
  EXPECT_EQ(Byte(mono, 3, 0), 255);
  // 16 bits, 5-5-5: pure red 0x7C00.
  BASEIMAGE* sixteen = Decode(Bmp(1, 1, 16, 0, {}, {0x00, 0x7C, 0, 0}));
  EXPECT_EQ(sixteen->format.bitsPerPixel, 24);
  EXPECT_EQ(Byte(sixteen, 0, 0, 2), 255);
  EXPECT_EQ(Byte(sixteen, 0, 0, 0), 0);
}

TEST_F(Decoders, BmpRle8RunsDeltasAndEnd) {
  // 10 x 3 image, rows in file order (bottom first): (3, 7) three pixels of
  // index 7; (0, 2, 5, 1) moves 5 right and one row on; (2, 9); (0, 1) ends.
  Bytes data = {3, 7, 0, 2, 5, 1, 2, 9, 0, 1};
  BASEIMAGE* image = Decode(Bmp(10, 3, 8, 1, GreyPalette(256), data));
  EXPECT_EQ(image->format.bytesPerPixel, 1);
  EXPECT_EQ(image->format.palette[255].alpha, 0);  // alpha bytes cleared
  // Bottom row (file row 0) is image row 2.
  for (int x = 0; x < 3; ++x) EXPECT_EQ(Byte(image, x, 2), 7);
  EXPECT_EQ(Byte(image, 3, 2), 0);
  EXPECT_EQ(Byte(image, 7, 1), 0);
  EXPECT_EQ(Byte(image, 8, 1), 9);
  EXPECT_EQ(Byte(image, 9, 1), 9);
  EXPECT_EQ(Byte(image, 9, 0), 0);  // the rest stays at index 0
  EXPECT_EQ(image->pitch, 12);
}

TEST_F(Decoders, BmpRunLengthNeverLeavesTheImage) {
  const Bytes cases[] = {
      {255, 1, 255, 2},             // runs longer than the row
      {0, 2, 255, 255, 3, 4},       // a move far outside
      {0, 9, 1, 2, 3},              // a literal run longer than the data
      {0, 2},                       // a move without its bytes
      {0, 0, 0, 0, 0, 0, 0, 0, 9},  // more row ends than rows
  };
  for (const Bytes& rle : cases) {
    Decode(Bmp(4, 2, 8, 1, GreyPalette(256), rle));
    Decode(Bmp(4, 2, 4, 2, GreyPalette(16), rle));
  }
  // RLE4 literal: 3 pixels 0xAB 0xC0 padded to an even count.
  BASEIMAGE* image = Decode(Bmp(4, 1, 4, 2, GreyPalette(16), {0, 3, 0xAB, 0xC0, 0, 1}));
  EXPECT_EQ(Byte(image, 0, 0), 0xA);
  EXPECT_EQ(Byte(image, 1, 0), 0xB);
  EXPECT_EQ(Byte(image, 2, 0), 0xC);
  EXPECT_EQ(image->pitch, 4);
}

TEST_F(Decoders, FourBitBmpsArePaletteImagesOfSixteenEntries) {
  // An encoded run of RLE4 holds two colours that alternate.
  BASEIMAGE* run = Decode(Bmp(5, 1, 4, 2, GreyPalette(16), {5, 0x3C, 0, 1}));
  const int alternating[] = {3, 0xC, 3, 0xC, 3};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(Byte(run, x, 0), alternating[x]) << x;

  // A plain 4-bit file: one index byte per pixel, the file's 16 colours in
  // the palette and nothing behind them.
  BASEIMAGE* plain = Decode(Bmp(3, 1, 4, 0, GreyPalette(16), {0xF1, 0x20, 0, 0}));
  EXPECT_EQ(plain->format.bytesPerPixel, 1);
  EXPECT_EQ(plain->format.bitsPerPixel, 8);
  EXPECT_EQ(Byte(plain, 0, 0), 0xF);
  EXPECT_EQ(Byte(plain, 1, 0), 1);
  EXPECT_EQ(Byte(plain, 2, 0), 2);
  EXPECT_EQ(plain->format.palette[15].red, 255);
  EXPECT_EQ(plain->format.palette[1].green, 17);
  EXPECT_EQ(plain->format.palette[16].red, 0);
}

TEST_F(Decoders, BmpSmallPalettesAndLaterHeaders) {
  // Two colours used in an 8-bit file: only two palette entries are stored.
  BASEIMAGE* image = Decode(Bmp(2, 1, 8, 0, {1, 2, 3, 0, 4, 5, 6, 0}, {0, 1, 0, 0}, 2));
  EXPECT_EQ(image->format.palette[1].red, 6);
  EXPECT_EQ(image->format.palette[2].red, 0);
  // A 56-byte header: the palette follows it, not the first 40 bytes.
  Bytes v3 = Bmp(2, 1, 8, 0, {}, {}, 2);
  v3[14] = 56;
  Bytes extra(16, 0xEE);
  v3.insert(v3.begin() + 54, extra.begin(), extra.end());
  Bytes palette = {1, 2, 3, 0, 4, 5, 6, 0};
  v3.insert(v3.end(), palette.begin(), palette.end());
  v3.insert(v3.end(), {1, 0, 0, 0});
  v3[10] = static_cast<uint8_t>(v3.size() - 4);
  BASEIMAGE* later = Decode(v3);
  EXPECT_EQ(later->format.palette[1].blue, 4);
  EXPECT_EQ(Byte(later, 0, 0), 1);
}

TEST_F(Decoders, DamagedBmps) {
  ExpectRefusedWithLog(Bmp(3, 2, 24, 0, {}, Bytes(10, 0)), "pixel data short");
  ExpectRefusedWithLog(Bmp(0x7FFFFFFF, 2, 24, 0, {}, Bytes(24, 0)), "huge width");
  ExpectRefusedWithLog(Bmp(3, INT32_MIN, 24, 0, {}, Bytes(24, 0)), "most negative height");
  ExpectRefusedWithLog(Bmp(30000, 30000, 32, 0, {}, Bytes(24, 0)), "too many bytes");
  Bytes offset = Bmp(1, 1, 24, 0, {}, {1, 2, 3, 0});
  offset[10] = 0xFF;
  offset[11] = 0xFF;
  ExpectRefusedWithLog(offset, "data offset beyond the file");
  Bytes core = Bmp(1, 1, 24, 0, {}, {1, 2, 3, 0});
  core[14] = 12;  // a core header
  ExpectRefusedWithLog(core, "core header");
  ExpectRefusedWithLog(Bmp(2, 2, 8, 0, Bytes(8, 0), {}, 256), "palette short");
  ExpectRefusedWithLog(Bmp(2, 2, 24, 6, {}, Bytes(16, 0)), "unknown compression");
  Bytes shortHeader = {'B', 'M'};
  shortHeader.resize(30, 0);
  ExpectRefusedWithLog(shortHeader, "header short");
}

// ---------------------------------------------------------------- BGRA

Bytes Bgra(uint32_t depth, uint32_t w, uint32_t h, const Bytes& pixels) {
  ByteWriter out;
  out.Text("BGRA").U32(depth).U32(w).U32(h).Append(pixels);
  return out.data;
}

TEST_F(Decoders, BgraKeepsTheHighByteOfSixteenBitChannels) {
  BASEIMAGE* image = Decode(Bgra(0x10101010, 1, 1, {0x11, 0xAA, 0x22, 0xBB, 0x33, 0xCC, 0x44, 0xDD}));
  EXPECT_EQ(FirstWord(image), 0xDDCCBBAAu);
  EXPECT_EQ(image->format.alphaMask, 0xFF000000u);
  Decode(Bgra(0x12345678, 1, 1, Bytes(4, 0)), -1);
  ExpectRefusedWithLog(Bgra(0x08080808, 2, 2, Bytes(15, 0)), "data short");
  ExpectRefusedWithLog(Bgra(0x08080808, 0xFFFFFFFF, 0xFFFFFFFF, Bytes(16, 0)), "size overflow");
}

// ---------------------------------------------------------------- TGA

Bytes Tga(int type, int w, int h, int bits, int descriptor, const Bytes& body, int idLength = 0, int mapType = 0,
          int mapFirst = 0, int mapLength = 0, int mapBits = 0, int originX = 0) {
  ByteWriter out;
  out.U8(static_cast<uint32_t>(idLength)).U8(static_cast<uint32_t>(mapType)).U8(static_cast<uint32_t>(type));
  out.U16(static_cast<uint32_t>(mapFirst)).U16(static_cast<uint32_t>(mapLength)).U8(static_cast<uint32_t>(mapBits));
  out.U16(static_cast<uint32_t>(originX)).U16(0).U16(static_cast<uint32_t>(w)).U16(static_cast<uint32_t>(h));
  out.U8(static_cast<uint32_t>(bits)).U8(static_cast<uint32_t>(descriptor));
  out.Zeros(static_cast<size_t>(idLength)).Append(body);
  return out.data;
}

TEST_F(Decoders, TgaRefusalsAndLayouts) {
  Bytes two = Bytes(2 * 2 * 3, 0x40);
  Decode(Tga(3, 2, 2, 8, 0x20, Bytes(4, 0)), -1);  // grey
  Decode(Tga(11, 2, 2, 8, 0x20, Bytes(4, 0)), -1);
  Decode(Tga(2, 2, 2, 24, 0x20, two, 0, 0, 0, 0, 0, 1), -1);  // x origin 1
  Decode(Tga(2, 8193, 1, 24, 0x20, Bytes(8193 * 3, 0)), -1);
  Decode(Tga(2, 2, 2, 15, 0x20, two), -1);
  BASEIMAGE* sixteen = Decode(Tga(2, 1, 1, 16, 0x20, {0x1F, 0x80}));
  EXPECT_EQ(sixteen->format.redMask, 0x7C00u);
  EXPECT_EQ(sixteen->format.alphaMask, 0u);
  EXPECT_EQ(sixteen->format.unusedMask, 0x8000u);
  // A 20-byte image ID comes before the pixels.
  BASEIMAGE* id = Decode(Tga(2, 1, 1, 24, 0x20, {1, 2, 3}, 20));
  EXPECT_EQ(Byte(id, 0, 0), 1);
}

TEST_F(Decoders, TgaOrientation) {
  Bytes body = {1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0};  // 2 x 2, 24 bits
  BASEIMAGE* bottomUp = Decode(Tga(2, 2, 2, 24, 0x00, body));
  EXPECT_EQ(Byte(bottomUp, 0, 0), 3);
  EXPECT_EQ(Byte(bottomUp, 1, 1), 2);
  BASEIMAGE* mirrored = Decode(Tga(2, 2, 2, 24, 0x30, body));  // bits 4 and 5: mirrored only
  EXPECT_EQ(Byte(mirrored, 0, 0), 2);
  EXPECT_EQ(Byte(mirrored, 0, 1), 4);
  BASEIMAGE* plain = Decode(Tga(2, 2, 2, 24, 0x20, body));
  EXPECT_EQ(Byte(plain, 0, 0), 1);
}

TEST_F(Decoders, TgaRunLengthAndColourMaps) {
  // Type 10: a run of 3 and one raw pixel.
  BASEIMAGE* rle = Decode(Tga(10, 2, 2, 24, 0x20, {0x82, 9, 9, 9, 0x00, 7, 7, 7}));
  EXPECT_EQ(Byte(rle, 1, 1), 7);
  EXPECT_EQ(Byte(rle, 0, 1), 9);
  // Packets beyond the image and data that stops half way are cut.
  Decode(Tga(10, 2, 2, 24, 0x20, {0xFF, 1, 2, 3, 0x7F, 1}));
  Decode(Tga(9, 2, 2, 8, 0x20, {1, 2, 3, 4, 5, 6, 0x7F, 1}, 0, 1, 0, 2, 24));
  // A colour map starting at entry 2: index 2 is its first entry.
  Bytes map = {10, 20, 30, 40, 50, 60};
  Bytes body = map;
  body.insert(body.end(), {2, 3, 2, 3});
  BASEIMAGE* mapped = Decode(Tga(1, 2, 2, 8, 0x20, body, 0, 1, 2, 2, 24));
  EXPECT_EQ(Byte(mapped, 0, 0), 10);
  EXPECT_EQ(Byte(mapped, 1, 0), 40);
  ExpectRefusedWithLog(Tga(1, 2, 2, 8, 0x20, Bytes(3 * 250 + 4, 0), 0, 1, 200, 100, 24), "map beyond 256 entries");
  ExpectRefusedWithLog(Tga(1, 2, 2, 16, 0x20, Bytes(16, 0), 0, 1, 0, 2, 24), "wide indices");
  ExpectRefusedWithLog(Tga(2, 4, 4, 24, 0x20, Bytes(10, 0)), "data short");
  ExpectRefusedWithLog(Tga(1, 2, 2, 8, 0x20, Bytes(3, 0), 0, 1, 0, 200, 24), "map short");
}

// ---------------------------------------------------------------- DDS

Bytes Dds(uint32_t flags, uint32_t w, uint32_t h, uint32_t pitch, uint32_t mips, uint32_t pfFlags, uint32_t fourCC,
          uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a, uint32_t caps, size_t dataBytes) {
  ByteWriter out;
  out.Text("DDS ").U32(124).U32(flags).U32(h).U32(w).U32(pitch).U32(0).U32(mips).Zeros(44);
  out.U32(32).U32(pfFlags).U32(fourCC).U32(bits).U32(r).U32(g).U32(b).U32(a).U32(caps).Zeros(16);
  for (size_t i = 0; i < dataBytes; ++i) out.U8(static_cast<uint32_t>(i * 7));
  return out.data;
}
constexpr uint32_t kMipFlags = 0x1007 | 0x20000;
constexpr uint32_t kMipCaps = 0x1000 | 0x8 | 0x400000;
constexpr uint32_t kDxt1 = '1' << 24 | 'T' << 16 | 'X' << 8 | 'D';

TEST_F(Decoders, DdsLayoutsAndSizes) {
  BASEIMAGE* dxt = Decode(Dds(kMipFlags, 256, 256, 0, 9, 4, kDxt1, 0, 0, 0, 0, 0, kMipCaps, 43704));
  EXPECT_EQ(dxt->format.blockKind, kColorBlockDxt1);
  EXPECT_EQ(dxt->mipMapCount, 9);
  EXPECT_EQ(dxt->pitch, 0);
  EXPECT_EQ(CalcBaseImageDataSize(dxt), 43704u);
  Decode(Dds(kMipFlags, 256, 256, 0, 9, 4, kDxt1, 0, 0, 0, 0, 0, kMipCaps, 43703), -1);
  // Without the mip caps only level 0 counts.
  BASEIMAGE* single = Decode(Dds(kMipFlags, 8, 8, 0, 4, 4, kDxt1, 0, 0, 0, 0, 0, 0x1000, 32));
  EXPECT_EQ(single->mipMapCount, 0);
  BASEIMAGE* r5g6b5 = Decode(Dds(0x1007, 2, 2, 0, 0, 4, 23, 0, 0, 0, 0, 0, 0x1000, 8));
  EXPECT_EQ(r5g6b5->format.redMask, 0xF800u);
  EXPECT_EQ(r5g6b5->format.greenMask, 0x7E0u);
  EXPECT_EQ(r5g6b5->format.blueMask, 0x1Fu);
  EXPECT_EQ(r5g6b5->pitch, 4);
  Decode(Dds(0x1007, 2, 2, 0, 0, 4 | 0x40, 21, 32, 0, 0, 0, 0, 0x1000, 16), -1);  // FourCC 21 with another flag
  // R3G3B2: one byte a pixel, read through a palette of the colours it stands for.
  BASEIMAGE* r3g3b2 = Decode(Dds(0x1007, 2, 1, 0, 0, 4, 27, 0, 0, 0, 0, 0, 0x1000, 2));
  static_cast<uint8_t*>(r3g3b2->pixels)[0] = 0xE3;  // red 7, green 0, blue 3
  int r, g, b, a;
  ASSERT_EQ(GetBaseImagePixelRGBA(r3g3b2, 0, 0, &r, &g, &b, &a), 0);
  EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{255, 0, 255}));
  BASEIMAGE* rgb = Decode(Dds(0x1007 | 8, 2, 2, 12, 0, 0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0x1000, 24));
  EXPECT_EQ(rgb->pitch, 12);  // the header's pitch
  EXPECT_EQ(rgb->format.unusedMask, 0xFF000000u);
}

TEST_F(Decoders, DamagedDds) {
  ExpectRefusedWithLog(Dds(kMipFlags, 256, 256, 0, 9, 4, kDxt1, 0, 0, 0, 0, 0, kMipCaps, 1000), "data short");
  ExpectRefusedWithLog(Dds(0x1007, 6, 4, 0, 0, 4, kDxt1, 0, 0, 0, 0, 0, 0x1000, 64), "DXT side not a multiple of 4");
  ExpectRefusedWithLog(Dds(0x1007 | 8, 4, 4, 3, 0, 0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0x1000, 64), "pitch short");
  ExpectRefusedWithLog(Dds(0x1007, 4, 4, 0, 0, 0x40, 0, 12, 0xF00, 0xF0, 0xF, 0, 0x1000, 64), "12 bits");
  ExpectRefusedWithLog(Dds(0x1007, 4, 4, 0, 0, 0x40, 0, 32, 0xFF0000FF, 0xFF00, 0, 0, 0x1000, 64), "split mask");
  ExpectRefusedWithLog(Dds(0x1007, 4, 4, 0, 0, 0x40, 0, 32, 0xFFFF, 0xFF00, 0xFF, 0, 0x1000, 64), "overlap");
  ExpectRefusedWithLog(Dds(0x1007, 4, 4, 0, 0, 0x40, 0, 16, 0xF0000, 0xF0, 0xF, 0, 0x1000, 64), "outside the pixel");
  ExpectRefusedWithLog(Dds(kMipFlags, 4, 4, 0, 0x7FFFFFFF, 4, kDxt1, 0, 0, 0, 0, 0, kMipCaps, 64), "mip count");
  ExpectRefusedWithLog(Dds(0x1007, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 4, kDxt1, 0, 0, 0, 0, 0, 0x1000, 64), "size");
}

// ---------------------------------------------------------------- chain limits

TEST_F(Decoders, NothingAcceptsJunk) {
  BASEIMAGE image{};
  image.width = 99;
  Bytes junk(300, 0x5A);
  EXPECT_EQ(test::DecodeBytes(junk, &image), -1);
  EXPECT_EQ(test::DecodeBytes(Bytes{}, &image), -1);
}

TEST_F(Decoders, ImageSizeLimitIsChecked) {
  uint64_t saved = GetMaxImageBytes();
  SetMaxImageBytes(1000);
  ExpectRefusedWithLog(Bgra(0x08080808, 16, 16, Bytes(1024, 0)), "over the limit");
  SetMaxImageBytes(saved);
  Decode(Bgra(0x08080808, 16, 16, Bytes(1024, 0)));
}

}  // namespace
}  // namespace zt
