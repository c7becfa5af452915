/*
 * Checks how pixel formats are described, how pixels are converted between them, how DXT blocks
 * are decoded and how images are copied or stretched. Formats come from Format or Preset;
 * RowConvert turns a list of stored pixel values into a byte row, sends it through
 * BlitColorConvert and reads the result back as values. Expected results are worked out by hand,
 * except in the broad sweep over format pairs, where GeneralPixel recomputes each pixel
 * independently. Dxt and SolidArgb return images that own their pixels, so each test has to pass
 * them to FreeBaseImage.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/memory.h"
#include "engine/image/base_image.h"
#include "engine/image/color_format.h"

namespace zt {
namespace {

ColorFormat Format(int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  ColorFormat f;
  BuildColorFormat(&f, bits, r, g, b, a);
  return f;
}
ColorFormat R5G6B5() { return Format(16, 0xF800, 0x7E0, 0x1F, 0); }
// Bit 15 belongs to no channel here, so it ends up in unusedMask and many conversions write it as
// 1. A1R5G5B5 has the same colour masks but treats that bit as alpha, which is the only difference
// between the two.
ColorFormat X1R5G5B5() { return Format(16, 0x7C00, 0x3E0, 0x1F, 0); }
ColorFormat A1R5G5B5() { return Format(16, 0x7C00, 0x3E0, 0x1F, 0x8000); }
ColorFormat Preset(void (*init)(ColorFormat*)) {
  // The braces matter: presets leave the palette, and mostly the unused bits' shift and width, as
  // they find them, so without zeroing a test would read indeterminate values. It also makes entry
  // 0 of a fresh Palette8 black.
  ColorFormat f{};
  init(&f);
  return f;
}

// Converts one row of pixels (given as stored values) and returns the stored
// destination values.
struct RowConvert {
  // These two stay first because the tests build the struct as {src, dst} and let the rest take
  // their defaults.
  ColorFormat src;
  ColorFormat dst;
  int mirror = 0, toAlpha = 0, dither = 0, colorOff = 0, alphaFromRed = 0, keySkip = 0, remap = 0;
  uint32_t transparent = 0;
  // Return value of the latest Run, kept apart because Run itself returns the pixels.
  int result = 0;

  // Each value's low bytes are stored as one pixel, which relies on a little-endian machine. Every
  // destination pixel starts as fill, so a pixel the conversion skips can be told from one it
  // wrote. With mirror set, the returned values are in reversed order.
  std::vector<uint32_t> Run(const std::vector<uint32_t>& pixels, uint32_t fill = 0) {
    const int sb = src.bytesPerPixel, db = dst.bytesPerPixel;
    // The 4 spare bytes keep a 4-byte access at the last pixel inside the buffer even when pixels
    // are 3, 2 or 1 bytes wide.
    std::vector<uint8_t> in(pixels.size() * sb + 4), out(pixels.size() * db + 4);
    for (size_t i = 0; i < pixels.size(); ++i) std::memcpy(&in[i * sb], &pixels[i], sb);
    for (size_t i = 0; i < pixels.size(); ++i) std::memcpy(&out[i * db], &fill, db);
    // Left, top, right, bottom, with the last two exclusive: one row as wide as the list.
    ImageRect rect = {0, 0, static_cast<int32_t>(pixels.size()), 1};
    result = BlitColorConvert(out.data(), static_cast<int32_t>(out.size()), &dst, in.data(),
                              static_cast<int32_t>(in.size()), &src, nullptr, 0, nullptr, 0, 0, &rect, mirror, toAlpha,
                              transparent, dither, colorOff, alphaFromRed, keySkip, remap);
    // Zeroed first because only db bytes are copied into each value; the upper bytes of narrower
    // pixels must read as 0.
    std::vector<uint32_t> values(pixels.size(), 0);
    for (size_t i = 0; i < pixels.size(); ++i) std::memcpy(&values[i], &out[i * db], db);
    return values;
  }
};

TEST(ColorFormat, MaskShiftAndWidthScanFromTheLowestSetBit) {
  uint8_t shift, width;
  GetColorMaskShiftWidth(0x0F0, &shift, &width);
  EXPECT_EQ(shift, 4);
  EXPECT_EQ(width, 4);
  GetColorMaskShiftWidth(0x505, &shift, &width);  // the run that starts at bit 0 only
  EXPECT_EQ(shift, 0);
  EXPECT_EQ(width, 1);
  GetColorMaskShiftWidth(0, &shift, &width);
  EXPECT_EQ(shift, 0);
  EXPECT_EQ(width, 0);
  // The end case for the scan: no clear bit follows the run, so it has to stop by itself after 32
  // bits.
  GetColorMaskShiftWidth(0xFFFFFFFF, &shift, &width);
  EXPECT_EQ(width, 32);

  // The unused mask is what the four channel masks leave over within the pixel: 0xF800 | 0x7E0 |
  // 0x1F fills all 16 bits, while 0x7C00 | 0x3E0 | 0x1F is 0x7FFF and leaves 0x8000.
  ColorFormat f = Format(16, 0xF800, 0x7E0, 0x1F, 0);
  EXPECT_EQ(f.unusedMask, 0u);
  f = Format(16, 0x7C00, 0x3E0, 0x1F, 0);
  EXPECT_EQ(f.unusedMask, 0x8000u);
  EXPECT_EQ(f.unusedShift, 15);
  EXPECT_EQ(f.unusedWidth, 1);
  f = Format(32, 0xFF0000, 0xFF00, 0xFF, 0);
  EXPECT_EQ(f.unusedMask, 0xFF000000u);
  ColorFormat channels;
  // With no bit count and no masks, the size comes from the channels: 2 channels of 16 bits are 32
  // bits, hence 4 bytes, while bitsPerPixel stays 0.
  BuildColorFormat(&channels, 0, 0, 0, 0, 0, 2, 16, 1);
  EXPECT_EQ(channels.bytesPerPixel, 4);
  EXPECT_EQ(channels.bitsPerPixel, 0);
  EXPECT_EQ(channels.redMask, 0u);
}

TEST(ColorFormat, UnpackGivesFullChannelsAndNoAlphaWithoutAnAlphaMask) {
  ColorFormat f = R5G6B5();
  int r, g, b, a;
  UnpackColorFormatPixel(&f, 0xFFFF, &r, &g, &b, &a);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 255);
  EXPECT_EQ(b, 255);
  EXPECT_EQ(a, 0);
  f = Preset(InitColorFormatXRGB8);
  // The top byte is 0xFF but lies outside every mask of this format, so it must not show up as
  // alpha.
  UnpackColorFormatPixel(&f, 0xFF102030, &r, &g, &b, &a);
  EXPECT_EQ(r, 0x10);
  EXPECT_EQ(b, 0x30);
  EXPECT_EQ(a, 0);
  // A mask split in two: only its lowest run counts.
  f = Format(32, 0xFF0000FF, 0xFF00, 0xFF0000, 0);
  // 0xFF0000FF has runs at bits 0 and 24. The lower one gives shift 0 and width 8, so red is 255
  // and not a value widened by the upper run.
  UnpackColorFormatPixel(&f, 0xFFFFFFFF, &r, &g, &b, &a);
  EXPECT_EQ(r, 255);
  f = A1R5G5B5();
  // Channels the caller does not want may be passed as null. Red 16 of 31 becomes 4080 / 31 = 131,
  // rounded down, and a set 1-bit alpha becomes 255.
  UnpackColorFormatPixel(&f, 0x8000 | (16 << 10), &r, nullptr, nullptr, &a);
  EXPECT_EQ(r, 16 * 255 / 31);
  EXPECT_EQ(a, 255);
}

TEST(ColorFormat, PackDropsLowBitsAndSetsUnusedBits) {
  ColorFormat f = X1R5G5B5();
  // Five bits remain of each channel: 0xFF >> 3 = 31, 0x07 >> 3 = 0 and 0x08 >> 3 = 1. Nothing is
  // rounded up, and bit 15 is set although the alpha passed is 0.
  EXPECT_EQ(PackColorFormatPixel(&f, 0xFF, 0x07, 0x08, 0), 0x8000u | (31u << 10) | (0u << 5) | 1u);
  f = Preset(InitColorFormatARGB8);
  EXPECT_EQ(PackColorFormatPixel(&f, 1, 2, 3, 4), 0x04010203u);
  f = Format(32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000);  // 10-bit channels: widened, not cut
  EXPECT_EQ(PackColorFormatPixel(&f, 255, 0, 0, 255), 0xC0000000u | (0x3FFu << 20));
}

TEST(ColorFormat, PaletteNearestEntryKeepsTheLowerIndexOnATie) {
  ColorFormat f = Preset(InitColorFormatPalette8);
  // Every entry starts as a distant light grey, so only the two set below compete. Entries are
  // ordered blue, green, red, alpha, which makes those two reds of 10 and 30.
  for (auto& e : f.palette) e = {200, 200, 200, 0};
  f.palette[3] = {0, 0, 10, 0};
  f.palette[7] = {0, 0, 30, 0};
  EXPECT_EQ(PackColorFormatPixel(&f, 20, 0, 0, 0), 3u);  // 10 away from both
  // Red 21 is 11 away from entry 3 but 9 from entry 7, so the tie above was decided by index and
  // not by a preference for low entries.
  EXPECT_EQ(PackColorFormatPixel(&f, 21, 0, 0, 0), 7u);
}

// Each preset against its fields written out, on a record filled with a
// pattern first: every preset lays out 8-bit red, green and blue at bits 16,
// 8 and 0 and clears the block and channel fields; what a preset does not
// write (the palette; the unused bits' shift and width, but in XRGB8) keeps
// the pattern.
TEST(ColorFormat, PresetsWriteTheirOwnFieldsAndLeaveTheRest) {
  // No case expects a preset to write this byte, so finding it afterwards means the field was left
  // alone.
  constexpr uint8_t kPattern = 0xA5;
  struct Case {
    const char* name;
    void (*init)(ColorFormat*);
    uint8_t bytesPerPixel, bitsPerPixel;
    uint32_t alphaMask;
    uint8_t alphaShift, alphaWidth;
    uint32_t unusedMask;
    uint8_t unusedShift, unusedWidth;
  };
  // clang-format off
  const Case cases[] = {
      {"Palette8", InitColorFormatPalette8, 1,  8, 0,          0, 0, 0xFF000000, kPattern, kPattern},
      {"RGB8",     InitColorFormatRGB8,     3, 24, 0,          0, 0, 0,          kPattern, kPattern},
      {"XRGB8",    InitColorFormatXRGB8,    4, 32, 0,          0, 0, 0xFF000000, 24,       8},
      {"ARGB8",    InitColorFormatARGB8,    4, 32, 0xFF000000, 24, 8, 0,         kPattern, kPattern},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColorFormat f;
    std::memset(&f, kPattern, sizeof f);
    c.init(&f);
    EXPECT_EQ(f.blockKind, 0);
    EXPECT_EQ(f.channelCount, 0);
    EXPECT_EQ(f.channelBits, 0);
    EXPECT_EQ(f.floatFlag, 0);
    EXPECT_EQ(f.bytesPerPixel, c.bytesPerPixel);
    EXPECT_EQ(f.bitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(f.redMask, 0xFF0000u);
    EXPECT_EQ(f.greenMask, 0xFF00u);
    EXPECT_EQ(f.blueMask, 0xFFu);
    EXPECT_EQ(f.alphaMask, c.alphaMask);
    EXPECT_EQ((std::vector<int>{f.redShift, f.greenShift, f.blueShift, f.alphaShift}),
              (std::vector<int>{16, 8, 0, c.alphaShift}));
    EXPECT_EQ((std::vector<int>{f.redWidth, f.greenWidth, f.blueWidth, f.alphaWidth}),
              (std::vector<int>{8, 8, 8, c.alphaWidth}));
    EXPECT_EQ(f.unusedMask, c.unusedMask);
    EXPECT_EQ(f.unusedShift, c.unusedShift);
    EXPECT_EQ(f.unusedWidth, c.unusedWidth);
    const auto* palette = reinterpret_cast<const uint8_t*>(f.palette);
    // The count equals the palette's size in bytes only if not one of them was changed.
    EXPECT_EQ(std::count(palette, palette + sizeof f.palette, kPattern), static_cast<std::ptrdiff_t>(sizeof f.palette));
  }
  // Gray8 is Palette8 with a grey ramp for its palette.
  ColorFormat gray;
  std::memset(&gray, kPattern, sizeof gray);
  InitColorFormatGray8(&gray);
  EXPECT_EQ(gray.bitsPerPixel, 8);
  EXPECT_EQ(gray.unusedMask, 0xFF000000u);
  EXPECT_EQ(gray.unusedShift, kPattern);
  // Both ends, the second entry and the middle of the ramp are enough to catch an offset or a
  // wrong step.
  for (int i : {0, 1, 128, 255}) {
    EXPECT_EQ(gray.palette[i].red, i);
    EXPECT_EQ(gray.palette[i].green, i);
    EXPECT_EQ(gray.palette[i].blue, i);
    EXPECT_EQ(gray.palette[i].alpha, 0);
  }
}

TEST(BlitColorConvert, EmptyRectangleFailsAndWritesNothing) {
  RowConvert c{Preset(InitColorFormatXRGB8), Preset(InitColorFormatXRGB8)};
  uint32_t dst = 0x12345678, src = 0xFFFFFFFF;
  // One rectangle has no width and the other no height; either alone must be refused before a
  // pixel is written.
  for (ImageRect rect : {ImageRect{0, 0, 0, 1}, ImageRect{0, 0, 1, 0}}) {
    EXPECT_EQ(
        BlitColorConvert(&dst, 4, &c.dst, &src, 4, &c.src, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0, 0, 0, 0, 0, 0),
        -1);
    EXPECT_EQ(dst, 0x12345678u);
  }
}

TEST(BlitColorConvert, PaletteCopiesIndicesOrRemapsByColour) {
  ColorFormat a = Preset(InitColorFormatPalette8);
  for (int i = 0; i < 256; ++i) a.palette[i] = {static_cast<uint8_t>(i), 0, 0, 0};
  RowConvert same{a, a};
  // Remapping is requested, but both palettes are equal, so indices are copied and the highest one
  // is returned. Really remapped rows return 0, as checked below.
  same.remap = 1;
  EXPECT_EQ(same.Run({5, 200, 9}), (std::vector<uint32_t>{5, 200, 9}));
  EXPECT_EQ(same.result, 200);  // the highest index copied

  ColorFormat b = Preset(InitColorFormatPalette8);
  // The reversed ramp puts colour i at index 255 - i, so source index 10 has to come out as 245.
  for (int i = 0; i < 256; ++i) b.palette[i] = {static_cast<uint8_t>(255 - i), 0, 0, 0};
  RowConvert remap{a, b};
  remap.remap = 1;
  EXPECT_EQ(remap.Run({0, 10, 255}), (std::vector<uint32_t>{255, 245, 0}));
  EXPECT_EQ(remap.result, 0);
  remap.remap = 0;  // without remap the indices pass as they are
  EXPECT_EQ(remap.Run({0, 10, 255}), (std::vector<uint32_t>{0, 10, 255}));
}

// Going to X8 the source alpha is lost and the unused byte is written as 0xFF, whatever it was.
// Going to A8 the source has no alpha mask, so pixels become opaque even though their top byte is
// 0.
TEST(BlitColorConvert, AlphaAndUnusedBitsBetweenX8AndA8) {
  RowConvert toX{Preset(InitColorFormatARGB8), Preset(InitColorFormatXRGB8)};
  EXPECT_EQ(toX.Run({0x00123456, 0x80ABCDEF}), (std::vector<uint32_t>{0xFF123456, 0xFFABCDEF}));
  RowConvert toA{Preset(InitColorFormatXRGB8), Preset(InitColorFormatARGB8)};
  EXPECT_EQ(toA.Run({0x00123456}), (std::vector<uint32_t>{0xFF123456}));
}

TEST(BlitColorConvert, FixedRowsAndTheGeneralPathRescaleDifferently) {
  RowConvert c{R5G6B5(), Preset(InitColorFormatXRGB8)};
  // The fixed row only shifts: 31 << 3 = 0xF8 and 63 << 2 = 0xFC, with the top byte left 0.
  // Mirroring sends the same pixel down the general path, which stretches to the full 255 and sets
  // the unused byte.
  EXPECT_EQ(c.Run({0xFFFF}), (std::vector<uint32_t>{0x00F8FCF8}));
  c.mirror = 1;
  EXPECT_EQ(c.Run({0xFFFF}), (std::vector<uint32_t>{0xFFFFFFFF}));
  // 5 bits to 8: 0 -> 0, 16 -> 131, 31 -> 255 (written right to left).
  EXPECT_EQ(c.Run({0, 16u << 11, 31u << 11}), (std::vector<uint32_t>{0xFFFF0000, 0xFF830000, 0xFF000000}));
}

TEST(BlitColorConvert, FixedLayoutRows) {
  ColorFormat pal = Preset(InitColorFormatPalette8);
  pal.palette[1] = {0x30, 0x20, 0x10, 0};  // 0x00102030
  pal.palette[2] = {0xF8, 0xFC, 0xF8, 0};  // white as 5-6-5 keeps it
  struct Case {
    ColorFormat src, dst;
    int toAlpha;
    uint32_t transparent;
    std::vector<uint32_t> in, out;
  };
  // Bit 15 of X1R5G5B5 depends on the row: sources of palette or 24-bit pixels set it (0x8886),
  // the R5G6B5 source leaves it clear (0x7FFF). The key colour is compared as 0x00RRGGBB after
  // widening by shifts, so a 5-6-5 white matches 0x00F8FCF8 and not 0x00FFFFFF.
  const Case cases[] = {
      // clang-format off
      {pal, R5G6B5(), 0, 0, {1, 2, 1}, {0x1106, 0xFFFF, 0x1106}},  // 0x1106: 0x10 >> 3, 0x20 >> 2, 0x30 >> 3
      {pal, X1R5G5B5(), 0, 0, {1, 2, 1}, {0x8886, 0xFFFF, 0x8886}},
      {pal, Preset(InitColorFormatXRGB8), 0, 0, {1, 2}, {0xFF102030, 0xFFF8FCF8}},
      {Preset(InitColorFormatRGB8), R5G6B5(), 0, 0, {0xFFFFFF, 0x102030}, {0xFFFF, 0x1106}},
      {Preset(InitColorFormatRGB8), X1R5G5B5(), 0, 0, {0x000000}, {0x8000}},
      {Preset(InitColorFormatRGB8), Preset(InitColorFormatARGB8), 0, 0, {0x102030}, {0xFF102030}},
      {Preset(InitColorFormatXRGB8), R5G6B5(), 0, 0, {0x00FFFFFF}, {0xFFFF}},
      {R5G6B5(), Preset(InitColorFormatRGB8), 0, 0, {0xFFFF}, {0xF8FCF8}},
      {R5G6B5(), X1R5G5B5(), 0, 0, {0xFFFF, 0x07E0, 0x001F}, {0x7FFF, 0x03E0, 0x001F}},
      {X1R5G5B5(), R5G6B5(), 0, 0, {0x7FFF, 0x03E0}, {0xFFFF, 0x07E0}},
      {pal, A1R5G5B5(), 1, 0x00102030, {1, 0}, {(0x10u >> 3) << 10 | (0x20u >> 3) << 5 | 0x30u >> 3, 0x8000}},
      {pal, Preset(InitColorFormatARGB8), 1, 0x00102030, {1, 0}, {0x00102030, 0xFF000000}},
      {Preset(InitColorFormatRGB8), A1R5G5B5(), 1, 0x102030, {0x102030, 0x102031}, {0x0886, 0x8886}},
      {Preset(InitColorFormatRGB8), Preset(InitColorFormatARGB8), 1, 0x102030, {0x102030, 0x102031},
       {0x00102030, 0xFF102031}},
      {R5G6B5(), A1R5G5B5(), 1, 0x00F8FCF8, {0xFFFF, 0x0000}, {0x7FFF, 0x8000}},
      {R5G6B5(), Preset(InitColorFormatARGB8), 1, 0x00F8FCF8, {0xFFFF, 0x0000}, {0x00F8FCF8, 0xFF000000}},
      // clang-format on
  };
  int index = 0;
  for (const Case& k : cases) {
    RowConvert c{k.src, k.dst};
    c.toAlpha = k.toAlpha;
    c.transparent = k.transparent;
    EXPECT_EQ(c.Run(k.in), k.out) << "case " << index;
    EXPECT_EQ(c.result, 0) << "case " << index;
    ++index;
  }
}

TEST(BlitColorConvert, TransparentColourBecomesAlphaZero) {
  // General path (24 bits to A8R8G8B8 with a different layout).
  RowConvert c{Preset(InitColorFormatRGB8), Format(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000)};
  c.toAlpha = 1;
  c.transparent = 0x00FF00FF;
  // The matching pixel keeps its colour and only loses its alpha. The second differs by one in
  // blue, so it is opaque, and its FE moves to bits 16 to 23 because this layout has red in the
  // low byte.
  EXPECT_EQ(c.Run({0xFF00FF, 0xFF00FE}), (std::vector<uint32_t>{0x00FF00FF, 0xFFFE00FF}));
  // Same colour layout: the alpha bits are cleared or set.
  RowConvert same{Preset(InitColorFormatXRGB8), Preset(InitColorFormatARGB8)};
  same.toAlpha = 1;
  same.transparent = 0x000000;
  EXPECT_EQ(same.Run({0x00000000, 0x00000001}), (std::vector<uint32_t>{0x00000000, 0xFF000001}));
}

TEST(BlitColorConvert, NarrowingDropsLowBitsUnlessDithered) {
  RowConvert c{Preset(InitColorFormatXRGB8), Format(32, 0x1F0000, 0x1F00, 0x1F, 0)};
  // 0x07, 0x0F and 0x17 shifted right by 3 give 0, 1 and 2. The mask removes the bits above each
  // 5-bit channel, which are unused and come back set.
  EXPECT_EQ(c.Run({0x00070F17})[0] & 0x1F1F1F, 0x00000102u);
  // Ordered dither over 4 pixels of dropped bits 4 (k = 3): thresholds 0, 4, 1, 5.
  c.dither = kDitherOrdered;
  std::vector<uint32_t> out = c.Run({0x04, 0x04, 0x04, 0x04});
  // A pixel goes up by one only where its dropped bits exceed the threshold: 4 > 0 and 4 > 1 do, 4
  // > 4 and 4 > 5 do not.
  EXPECT_EQ(out[0] & 0x1F, 1u);
  EXPECT_EQ(out[1] & 0x1F, 0u);
  EXPECT_EQ(out[2] & 0x1F, 1u);
  EXPECT_EQ(out[3] & 0x1F, 0u);
  // Carried error: 3 + 3 + 3 = 9 > 7 on the third pixel.
  c.dither = kDitherCarry;
  out = c.Run({0x03, 0x03, 0x03, 0x03});
  EXPECT_EQ(out[0] & 0x1F, 0u);
  EXPECT_EQ(out[1] & 0x1F, 0u);
  EXPECT_EQ(out[2] & 0x1F, 1u);
  // The third pixel spent the collected error, so the fourth starts from a small remainder and
  // stays down.
  EXPECT_EQ(out[3] & 0x1F, 0u);
  // Only the alpha narrows (8 bits into 1; thresholds 0, 64, 16, 80): it is
  // dithered all the same, the colour passes unchanged.
  RowConvert alpha{Format(32, 0x7C00, 0x3E0, 0x1F, 0xFF0000), A1R5G5B5()};
  alpha.dither = kDitherOrdered;
  // Alpha 0x40 loses its low 7 bits, worth 64. That beats thresholds 0 and 16 but not 64 and 80,
  // so bit 15 alternates while the colour 0x0421 stays the same.
  EXPECT_EQ(alpha.Run({0x400421, 0x400421, 0x400421, 0x400421}),
            (std::vector<uint32_t>{0x8421, 0x0421, 0x8421, 0x0421}));
}

TEST(BlitColorConvert, KeySkipLeavesTheDestinationAndMirrorReverses) {
  RowConvert c{Preset(InitColorFormatXRGB8), Preset(InitColorFormatXRGB8)};
  c.keySkip = 1;
  c.transparent = 0x00000000;
  // The first pixel equals the key and keeps the fill. The second is copied as stored: between
  // equal layouts the unused byte stays 0 instead of becoming 0xFF.
  EXPECT_EQ(c.Run({0x00000000, 0x00000005}, 0xDEADBEEF), (std::vector<uint32_t>{0xDEADBEEF, 0x00000005}));
  RowConvert into{Preset(InitColorFormatXRGB8), Preset(InitColorFormatARGB8)};
  into.keySkip = 1;
  into.transparent = 0xAA000000;  // only the colour bits are compared
  EXPECT_EQ(into.Run({0x00000000, 0x00000001}, 0x11111111), (std::vector<uint32_t>{0x11111111, 0xFF000001}));
  c.keySkip = 0;
  c.mirror = 1;
  EXPECT_EQ(c.Run({1, 2, 3}), (std::vector<uint32_t>{3, 2, 1}));
}

// The pixel-by-pixel conversion's steps as written down, channel by
// channel: the yardstick for every pair that takes the general path (no
// dither, transparent colour or alpha plane; a skipped key colour only
// keeps its pixel).
uint32_t Rescaled(uint32_t v, int from, int to) {
  if (to == from) return v;
  if (from == 0) return 0;
  if (to < from) return v >> (from - to);
  return (v << (to - from)) + v * ((1u << (to - from)) - 1) / ((1u << from) - 1);
}
// Takes and returns stored pixel values, not 0xAARRGGBB. It does not suit palette formats, whose
// masks describe the palette's colours and not the stored index.
uint32_t GeneralPixel(const ColorFormat& s, const ColorFormat& d, uint32_t p, bool colorOff, bool alphaFromRed) {
  const uint32_t sm[4] = {s.redMask, s.greenMask, s.blueMask, s.alphaMask};
  const uint32_t dm[4] = {d.redMask, d.greenMask, d.blueMask, d.alphaMask};
  const int sw[4] = {s.redWidth, s.greenWidth, s.blueWidth, s.alphaWidth};
  const int dw[4] = {d.redWidth, d.greenWidth, d.blueWidth, d.alphaWidth};
  const int ds[4] = {d.redShift, d.greenShift, d.blueShift, d.alphaShift};
  const int ss[4] = {s.redShift, s.greenShift, s.blueShift, s.alphaShift};
  uint32_t raw[4], v[4];
  for (int c = 0; c < 4; ++c) raw[c] = ((p & sm[c]) >> ss[c]) & ((1u << sw[c]) - 1);
  // This is 0 when the destination has no alpha, since its width is then 0.
  const uint32_t alphaMax = (1u << dw[3]) - 1;
  // The order of the tests counts: a source without alpha gives full alpha first; a source with
  // alpha loses it if the destination has none; only then is the value rescaled.
  v[3] = !s.alphaMask ? alphaMax : !d.alphaMask ? 0 : Rescaled(raw[3], sw[3], dw[3]);
  // The red is taken unscaled and merely capped: a 5-bit red of 20 becomes 20 in an 8-bit alpha
  // and 1 in a 1-bit alpha.
  if (alphaFromRed) v[3] = std::min(raw[0], alphaMax);
  // Switching the colour off leaves the alpha computed above as it is.
  for (int c = 0; c < 3; ++c) v[c] = colorOff ? 0 : Rescaled(raw[c], sw[c], dw[c]);
  const bool rescale = sw[0] != dw[0] || sw[1] != dw[1] || sw[2] != dw[2] || sw[3] != dw[3];
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) {
    if (rescale) v[c] = std::min(v[c], (1u << dw[c]) - 1);
    // Shifting in 64 bits loses nothing before the destination mask cuts the value to its channel.
    out |= static_cast<uint32_t>((uint64_t{v[c]} << ds[c]) & dm[c]);
  }
  if (d.bytesPerPixel == 2 || d.bytesPerPixel == 4) out |= d.unusedMask;
  return d.bytesPerPixel == 2 ? out & 0xFFFF : out;
}

TEST(BlitColorConvert, MirroredConversionsFollowTheGeneralSteps) {
  const ColorFormat formats[] = {
      R5G6B5(),
      X1R5G5B5(),
      A1R5G5B5(),
      Format(16, 0xF00, 0xF0, 0xF, 0xF000),
      Format(16, 0x7C00, 0x3E0, 0x1F, 0),
      Preset(InitColorFormatRGB8),
      Preset(InitColorFormatXRGB8),
      Preset(InitColorFormatARGB8),
      Format(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000),  // red in the low byte
  };
  // A fixed seed gives the same pixels on every run, so a failure can be repeated.
  uint32_t seed = 7;
  std::vector<uint32_t> pixels(37);
  for (uint32_t& p : pixels) p = (seed = seed * 1103515245u + 12345u);
  // Black is the key colour in option 3, and all ones drives every channel to its maximum.
  pixels[0] = 0;
  pixels[1] = 0xFFFFFFFF;
  int compared = 0;
  for (const ColorFormat& src : formats)
    for (const ColorFormat& dst : formats)
      for (int option = 0; option < 4; ++option) {
        const bool sameLayout = src.bitsPerPixel == dst.bitsPerPixel && src.redMask == dst.redMask &&
                                src.greenMask == dst.greenMask && src.blueMask == dst.blueMask &&
                                src.alphaMask == dst.alphaMask;
        // Pairs with equal layouts are copied rather than converted channel by channel, so
        // GeneralPixel does not describe them.
        if (sameLayout) continue;
        RowConvert c{src, dst};
        // No fixed-layout row takes a mirrored copy, nor one that skips a key
        // colour (here black, the first pixel: it keeps the fill).
        c.mirror = option != 3;
        c.keySkip = option == 3;
        c.colorOff = option == 1;
        c.alphaFromRed = option == 2 && dst.alphaMask != 0;
        std::vector<uint32_t> in(pixels.size());
        // The 4-byte case is separate because shifting a 32-bit 1 by 32 is undefined. Values are
        // cut to what a pixel can store, since GeneralPixel must see the same bits as the
        // conversion.
        const uint32_t keep = src.bytesPerPixel == 4 ? 0xFFFFFFFF : (1u << (8 * src.bytesPerPixel)) - 1;
        for (size_t i = 0; i < in.size(); ++i) in[i] = pixels[i] & keep;
        const uint32_t fill = 0x5A5A5A5A & (dst.bytesPerPixel == 4 ? 0xFFFFFFFF : (1u << (8 * dst.bytesPerPixel)) - 1);
        const std::vector<uint32_t> out = c.Run(in, fill);
        for (size_t i = 0; i < in.size(); ++i) {
          // Only pixel 0 is expected to match the key, so a change of seed or list must not
          // produce another pixel whose colour bits are all 0.
          const uint32_t want = c.keySkip && i == 0 ? fill : GeneralPixel(src, dst, in[i], c.colorOff, c.alphaFromRed);
          ASSERT_EQ(out[c.mirror ? in.size() - 1 - i : i], want)
              << std::hex << "pixel " << in[i] << " from " << src.redMask << "/" << src.alphaMask << " to "
              << dst.redMask << "/" << dst.alphaMask << " option " << option;
          ++compared;
        }
      }
  // Of the 81 pairs 11 have equal layouts, leaving 70 * 4 * 37 = 10360 comparisons. The floor
  // catches a skip condition that has grown too wide.
  EXPECT_GT(compared, 4000);
}

// Every path writes the rectangle and nothing around it: the destination
// row above and below and the column to its right keep their bytes.
TEST(BlitColorConvert, EachPathWritesOnlyItsRectangle) {
  ColorFormat pal = Preset(InitColorFormatPalette8), other = Preset(InitColorFormatPalette8);
  for (int i = 0; i < 256; ++i) {
    pal.palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
    // This palette has to differ from the other one, because equal palettes would turn the remap
    // case into a plain index copy.
    other.palette[i] = {static_cast<uint8_t>(255 - i), 0, 0, 0};
  }
  struct Case {
    const char* path;
    ColorFormat src, dst;
    int mirror, toAlpha, dither, keySkip, remap;
  };
  const Case cases[] = {
      {"index copy", pal, pal, 0, 0, 0, 0, 0},
      {"remap by colour", pal, other, 0, 0, 0, 0, 1},
      {"nearest palette entry", Preset(InitColorFormatXRGB8), pal, 0, 0, 0, 0, 0},
      {"nearest entry from 16 bits", R5G6B5(), pal, 0, 0, 0, 0, 0},
      {"same layout", Preset(InitColorFormatXRGB8), Preset(InitColorFormatXRGB8), 0, 0, 0, 0, 0},
      {"same layout mirrored", R5G6B5(), R5G6B5(), 1, 0, 0, 0, 0},
      {"key to alpha, same colour masks", Preset(InitColorFormatXRGB8), Preset(InitColorFormatARGB8), 0, 1, 0, 0, 0},
      {"fixed layout from a palette", pal, R5G6B5(), 0, 0, 0, 0, 0},
      {"fixed layout", Preset(InitColorFormatRGB8), R5G6B5(), 0, 0, 0, 0, 0},
      {"channel tables", R5G6B5(), Preset(InitColorFormatARGB8), 1, 0, 0, 0, 0},
      {"pixel by pixel, dithered", Preset(InitColorFormatARGB8), A1R5G5B5(), 0, 0, kDitherCarry, 0, 0},
      {"pixel by pixel, key skipped", A1R5G5B5(), Preset(InitColorFormatARGB8), 0, 0, 0, 1, 0},
  };
  // The destination is one pixel wider than the source and has a spare row on either side of the
  // target row.
  constexpr int kWidth = 3, kDestWidth = 4, kRows = 3;
  for (const Case& k : cases) {
    const int sb = k.src.bytesPerPixel, db = k.dst.bytesPerPixel;
    std::vector<uint8_t> in(static_cast<size_t>(kWidth * sb * kRows));
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 37 + 11);
    std::vector<uint8_t> out(static_cast<size_t>(kDestWidth * db * kRows), 0xA5);
    const ImageRect rect = {0, 1, kWidth, 2};  // the source's middle row into the destination's
    BlitColorConvert(out.data(), kDestWidth * db, &k.dst, in.data(), kWidth * sb, &k.src, nullptr, 0, nullptr, 0, 1,
                     &rect, k.mirror, k.toAlpha, 0x00FFFFFF, k.dither, 0, 0, k.keySkip, k.remap);
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < kDestWidth * db; ++x) {
        // Bytes inside the rectangle are passed over: this test is about where is written, not
        // what.
        if (y == 1 && x < kWidth * db) continue;
        EXPECT_EQ(out[static_cast<size_t>(y * kDestWidth * db + x)], 0xA5)
            << k.path << ": byte " << x << " of row " << y;
      }
  }
}

TEST(BlitColorConvert, AlphaPlaneRedBecomesTheAlpha) {
  ColorFormat src = Preset(InitColorFormatRGB8), dst = Preset(InitColorFormatARGB8),
              plane = Preset(InitColorFormatGray8);
  uint8_t colour[6] = {1, 2, 3, 4, 5, 6};
  uint8_t alpha[2] = {0x80, 0x00};
  uint32_t out[2] = {};
  ImageRect rect = {0, 0, 2, 1};
  // The plane's bytes are Gray8 indices, so 0x80 looks up red 0x80 and becomes the first alpha.
  // The colour bytes are stored blue first, which turns 1, 2, 3 into 0x030201.
  BlitColorConvert(out, 8, &dst, colour, 6, &src, alpha, 2, &plane, 0, 0, &rect, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(out[0], 0x80030201u);
  EXPECT_EQ(out[1], 0x00060504u);
}

// Wraps a single 4 x 4 block, 8 bytes for DXT1 and 16 for the other kinds. The block kind has to
// be set after the preset, which clears it. The pitch is 0 until decoding fills it in, so Texel
// makes sense only after DecodeDxtBaseImage.
BASEIMAGE Dxt(int kind, const std::vector<uint8_t>& block) {
  BASEIMAGE image{};
  InitColorFormatARGB8(&image.format);
  image.format.blockKind = static_cast<uint8_t>(kind);
  image.width = 4;
  image.height = 4;
  image.pixels = MemAlloc(static_cast<uint32_t>(block.size()));
  std::memcpy(image.pixels, block.data(), block.size());
  return image;
}

uint32_t Texel(const BASEIMAGE& image, int x, int y) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(image.pixels) + y * image.pitch + x * 4, 4);
  return v;
}

TEST(DecodeDxt, ThreeColourBlockHasATransparentAverageNotBlack) {
  // c0 = pure blue (0x001F) <= c1 = pure red (0xF800); every index 3.
  BASEIMAGE image = Dxt(kColorBlockDxt1, {0x1F, 0x00, 0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF});
  ASSERT_EQ(DecodeDxtBaseImage(&image), 0);
  EXPECT_EQ(image.format.blockKind, kColorBlockPlain);
  EXPECT_EQ(image.pitch, 16);
  EXPECT_EQ(Texel(image, 3, 3), 0x007F007Fu);  // (255 + 0) / 2 each, alpha 0
  FreeBaseImage(&image);
  // Four-colour mode: c0 > c1, index 2 = (2 c0 + c1) / 3.
  image = Dxt(kColorBlockDxt1, {0x00, 0xF8, 0x1F, 0x00, 0xAA, 0xAA, 0xAA, 0xAA});
  ASSERT_EQ(DecodeDxtBaseImage(&image), 0);
  // 0xAA puts index 2 in every texel: red is 2 * 255 / 3 = 170 (0xAA) and blue 255 / 3 = 85
  // (0x55).
  EXPECT_EQ(Texel(image, 0, 0), 0xFFAA0055u);
  FreeBaseImage(&image);
}

TEST(DecodeDxt, Dxt3AlphaComesFirstAndDxt5Interpolates) {
  // Explicit alpha: texel 0 nibble 0xF, texel 1 nibble 0x1; colour white.
  BASEIMAGE image = Dxt(kColorBlockDxt3, {0x1F, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
  ASSERT_EQ(DecodeDxtBaseImage(&image), 0);
  EXPECT_EQ(Texel(image, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Texel(image, 1, 0), 0x11FFFFFFu);
  EXPECT_EQ(Texel(image, 2, 0) >> 24, 0u);
  FreeBaseImage(&image);
  // a0 = 200 > a1 = 100: index 2 = (6*200 + 100) / 7 = 185; texel 0 index 2, texel 1 index 7.
  BASEIMAGE five = Dxt(kColorBlockDxt5, {200, 100, 0x02 | (7 << 3), 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
  ASSERT_EQ(DecodeDxtBaseImage(&five), 0);
  EXPECT_EQ(Texel(five, 0, 0) >> 24, 185u);
  EXPECT_EQ(Texel(five, 1, 0) >> 24, (1 * 200 + 6 * 100) / 7u);
  FreeBaseImage(&five);
  // a0 <= a1: indices 6 and 7 are 0 and 255.
  BASEIMAGE low = Dxt(kColorBlockDxt5, {10, 20, 6 | (7 << 3), 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
  ASSERT_EQ(DecodeDxtBaseImage(&low), 0);
  EXPECT_EQ(Texel(low, 0, 0) >> 24, 0u);
  EXPECT_EQ(Texel(low, 1, 0) >> 24, 255u);
  FreeBaseImage(&low);
}

TEST(DecodeDxt, PremultipliedBlocksAreDividedByAlphaAndAlphaZeroKeepsColour) {
  // DXT2, alpha nibble 8 (136) on texel 0, 0 on texel 1; colour 0x8410 -> 131, 129, 131.
  BASEIMAGE image = Dxt(kColorBlockDxt2, {0x08, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x84, 0x10, 0x84, 0, 0, 0, 0});
  ASSERT_EQ(DecodeDxtBaseImage(&image), 0);
  uint32_t t0 = Texel(image, 0, 0);
  EXPECT_EQ(t0 >> 24, 136u);
  EXPECT_EQ((t0 >> 16) & 0xFF, 131u * 255 / 136);
  // With alpha 0 there is nothing to divide by, so the colour stays as decoded: 131, 129, 131 is
  // 0x838183.
  EXPECT_EQ(Texel(image, 1, 0), 0x00838183u);
  FreeBaseImage(&image);
}

BASEIMAGE SolidArgb(int w, int h, uint32_t value) {
  BASEIMAGE image{};
  AllocBaseImageARGB8(w, h, &image);
  for (int y = 0; y < h; ++y) {
    // Rows are found through the image's own pitch, so padding after a row would do no harm.
    for (int x = 0; x < w; ++x) std::memcpy(static_cast<uint8_t*>(image.pixels) + y * image.pitch + x * 4, &value, 4);
  }
  return image;
}

TEST(BaseImageBlit, ClipsToBothImagesAndCopiesNothingOutside) {
  BASEIMAGE src = SolidArgb(4, 4, 0xFF112233);
  BASEIMAGE dst = SolidArgb(4, 4, 0);
  // Being clipped away completely is a success here, unlike the empty rectangle that
  // BlitColorConvert refuses. The first call starts beyond the destination; the second ends
  // exactly at its left edge.
  EXPECT_EQ(BlitBaseImageRect(0, 0, 4, 4, 10, 10, &src, &dst), 0);
  EXPECT_EQ(BlitBaseImageRect(0, 0, 4, 4, -4, 0, &src, &dst), 0);
  EXPECT_EQ(Texel(dst, 0, 0), 0u);
  EXPECT_EQ(BlitBaseImageRect(-1, -1, 4, 4, 2, 2, &src, &dst), 0);  // lands at 3,3 with 3x3 left, cut to 1x1
  EXPECT_EQ(Texel(dst, 3, 3), 0xFF112233u);
  // This pixel would have come from source position -1, -1, which does not exist, so it must stay
  // untouched.
  EXPECT_EQ(Texel(dst, 2, 2), 0u);
  FreeBaseImage(&src);
  FreeBaseImage(&dst);
}

TEST(BaseImageBlit, StretchChecksItsRectanglesAndSamplesBilinearly) {
  BASEIMAGE src = SolidArgb(4, 4, 0xFFFFFFFF);
  BASEIMAGE dst = SolidArgb(8, 8, 0);
  EXPECT_EQ(StretchBlitBaseImage(0, 0, 0, 4, &src, 0, 0, 8, 8, &dst, 0), -1);  // x2 == x1
  // The bottom edge 5 exceeds the source height of 4. Stretching refuses such a rectangle instead
  // of clipping it.
  EXPECT_EQ(StretchBlitBaseImage(0, 0, 4, 5, &src, 0, 0, 8, 8, &dst, 0), -1);
  EXPECT_EQ(StretchBlitBaseImage(0, 0, 4, 4, &src, 0, 0, 8, 8, &dst, 1), 0);
  EXPECT_EQ(Texel(dst, 0, 0), 0xFEFEFEFEu);  // 65535 stands for one: 255 becomes 254
  // Equal sizes are a plain rectangle copy.
  BASEIMAGE a = SolidArgb(8, 8, 0), b = SolidArgb(8, 8, 0);
  // Stretch takes corner positions, so 2, 2, 6, 6 is the 4 x 4 area that the plain copy below
  // names by its top left corner and size. Although bilinear sampling is asked for, white must
  // stay 255 and not drop to 254.
  EXPECT_EQ(StretchBlitBaseImage(0, 0, 4, 4, &src, 2, 2, 6, 6, &a, 1), 0);
  EXPECT_EQ(BlitBaseImageRect(0, 0, 4, 4, 2, 2, &src, &b), 0);
  EXPECT_EQ(std::memcmp(a.pixels, b.pixels, 8 * 8 * 4), 0);
  // Nearest sampling.
  BASEIMAGE two = SolidArgb(2, 1, 0xFF000000);
  // Sets the right pixel. Its bytes lie in memory from the lowest up, so it reads back as
  // 0xFF302010.
  std::memcpy(static_cast<uint8_t*>(two.pixels) + 4, "\x10\x20\x30\xFF", 4);
  BASEIMAGE wide = SolidArgb(4, 1, 0);
  EXPECT_EQ(StretchBlitBaseImage(0, 0, 2, 1, &two, 0, 0, 4, 1, &wide, 0), 0);
  // Doubling the width gives each source pixel two neighbours in the destination; positions 1 and
  // 2 lie on either side of the change.
  EXPECT_EQ(Texel(wide, 1, 0), 0xFF000000u);
  EXPECT_EQ(Texel(wide, 2, 0), 0xFF302010u);
  for (BASEIMAGE* i : {&src, &dst, &a, &b, &two, &wide}) FreeBaseImage(i);
}

}  // namespace
}  // namespace zt
