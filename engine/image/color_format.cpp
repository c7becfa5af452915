/*
 * Describes pixel layouts as channel masks with matching shifts and widths, and turns single
 * colours into pixels of such a layout and back. A record is filled by one of the presets, which
 * keep to their own fields, or by BuildColorFormat, which clears the record first. Packing and
 * unpacking read masks, shifts and widths together, so the three must agree. One-byte formats pack
 * to the index of the nearest palette colour, wider ones channel by channel.
 */
#include "engine/image/color_format.h"

#include <cstring>

#include "engine/image/pixel_access.h"

namespace zt {

namespace {

// What sets the 8-bit-a-channel presets apart; red, green and blue sit at
// bits 16, 8 and 0 in each.
struct RgbPreset {
  uint8_t bytesPerPixel;
  uint8_t bitsPerPixel;
  uint32_t alphaMask;   // its shift and width follow from it
  uint32_t unusedMask;  // bits that belong to no channel
  bool placesUnused;    // writes the unused bits' shift and width too (Palette8's mask comes without them)
};

// clang-format off
constexpr RgbPreset kPalette8 = {1,  8, 0,          0xFF000000, false};
constexpr RgbPreset kRgb8     = {3, 24, 0,          0,          false};
constexpr RgbPreset kXrgb8    = {4, 32, 0,          0xFF000000, true};
constexpr RgbPreset kArgb8    = {4, 32, 0xFF000000, 0,          false};
// clang-format on

// Writes the preset's own fields and leaves the rest (the palette above all)
// as they are.
void ApplyRgbPreset(ColorFormat* f, const RgbPreset& p) {
  f->blockKind = 0;
  f->channelCount = 0;
  f->channelBits = 0;
  f->floatFlag = 0;
  f->redMask = 0xFF0000;
  f->greenMask = 0xFF00;
  f->blueMask = 0xFF;
  f->redShift = 16;
  f->greenShift = 8;
  f->blueShift = 0;
  f->redWidth = 8;
  f->greenWidth = 8;
  f->blueWidth = 8;
  f->bytesPerPixel = p.bytesPerPixel;
  f->bitsPerPixel = p.bitsPerPixel;
  f->alphaMask = p.alphaMask;
  // A zero mask gives shift and width 0, and width 0 is what marks alpha as absent when packing;
  // 0xFF000000 gives 24 and 8.
  GetColorMaskShiftWidth(p.alphaMask, &f->alphaShift, &f->alphaWidth);
  f->unusedMask = p.unusedMask;
  if (p.placesUnused) GetColorMaskShiftWidth(p.unusedMask, &f->unusedShift, &f->unusedWidth);
}

// Counts of 32 and above all give the full 32-bit mask; 16 gives 0xFFFF.
uint64_t PixelBitsMask(int bitsPerPixel) { return bitsPerPixel >= 32 ? 0xFFFFFFFFull : ((1ull << bitsPerPixel) - 1); }

}  // namespace

void InitColorFormatPalette8(ColorFormat* f) { ApplyRgbPreset(f, kPalette8); }

void InitColorFormatGray8(ColorFormat* f) {
  InitColorFormatPalette8(f);
  for (int i = 0; i < 256; ++i) {
    auto v = static_cast<uint8_t>(i);
    f->palette[i] = {v, v, v, 0};
  }
}

void InitColorFormatRGB8(ColorFormat* f) { ApplyRgbPreset(f, kRgb8); }
void InitColorFormatXRGB8(ColorFormat* f) { ApplyRgbPreset(f, kXrgb8); }
void InitColorFormatARGB8(ColorFormat* f) { ApplyRgbPreset(f, kArgb8); }

void GetColorMaskShiftWidth(uint32_t mask, uint8_t* shift, uint8_t* width) {
  int s = 0;
  int w = 0;
  // A zero mask has no set bit to end the first loop, so it skips both and yields 0 and 0. The
  // bound of 32 ends the second loop for masks that reach the top bit. 0x7E0 gives shift 5 and
  // width 6; a second, separate run is not counted, so 0xF0F gives 0 and 4.
  if (mask != 0) {
    while (((mask >> s) & 1) == 0) ++s;
    while (s + w < 32 && ((mask >> (s + w)) & 1) != 0) ++w;
  }
  *shift = static_cast<uint8_t>(s);
  *width = static_cast<uint8_t>(w);
}

int BuildColorFormat(ColorFormat* f, int bitsPerPixel, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                     uint32_t alphaMask, int channelCount, int channelBits, int floatFlag) {
  // Clears the palette as well, so its entries have to be filled in after this call.
  std::memset(f, 0, sizeof *f);
  // Channel formats return with masks, widths and bitsPerPixel at zero; four channels of 16 bits
  // come to 8 bytes a pixel.
  if (channelCount != 0 && channelBits != 0) {
    f->channelCount = static_cast<uint8_t>(channelCount);
    f->channelBits = static_cast<uint8_t>(channelBits);
    f->floatFlag = static_cast<uint8_t>(floatFlag);
    f->bytesPerPixel = static_cast<uint8_t>(channelCount * channelBits / 8);
    return 0;
  }
  f->bitsPerPixel = static_cast<uint8_t>(bitsPerPixel);
  f->bytesPerPixel = static_cast<uint8_t>(bitsPerPixel / 8);
  f->redMask = redMask;
  f->greenMask = greenMask;
  f->blueMask = blueMask;
  f->alphaMask = alphaMask;
  // In 16 bits, masks 0x7C00, 0x3E0 and 0x1F without alpha leave 0x8000 unused, which becomes
  // shift 15 and width 1 below.
  f->unusedMask = static_cast<uint32_t>(PixelBitsMask(bitsPerPixel)) & ~(redMask | greenMask | blueMask | alphaMask);
  GetColorMaskShiftWidth(redMask, &f->redShift, &f->redWidth);
  GetColorMaskShiftWidth(greenMask, &f->greenShift, &f->greenWidth);
  GetColorMaskShiftWidth(blueMask, &f->blueShift, &f->blueWidth);
  GetColorMaskShiftWidth(alphaMask, &f->alphaShift, &f->alphaWidth);
  GetColorMaskShiftWidth(f->unusedMask, &f->unusedShift, &f->unusedWidth);
  return 0;
}

void UpdateColorFormatUnusedMask(ColorFormat* f) {
  // Relies on the widths as well as the masks, so both must be current on entry.
  if (f->redWidth + f->greenWidth + f->blueWidth + f->alphaWidth == f->bitsPerPixel) {
    f->unusedMask = 0;
  } else {
    f->unusedMask = static_cast<uint32_t>(PixelBitsMask(f->bitsPerPixel)) &
                    ~(f->redMask | f->greenMask | f->blueMask | f->alphaMask);
  }
}

// Widening shifts the value up and fills the new low bits in proportion to it, so full scale stays
// full scale: from 5 to 8 bits, 31 becomes 248 + 7 = 255 and 16 becomes 128 + 3 = 131. Narrowing
// drops the low bits without rounding.
uint32_t RescaleChannel(uint32_t v, int from, int to) {
  if (to == from) return v;
  // Also keeps the divisor below from being zero.
  if (from == 0) return 0;
  if (to < from) return v >> (from - to);
  uint64_t up = static_cast<uint64_t>(v) << (to - from);
  uint64_t fill = static_cast<uint64_t>(v) * ((1ull << (to - from)) - 1) / ((1ull << from) - 1);
  return static_cast<uint32_t>(up + fill);
}

int FindNearestPaletteEntry(const ColorPaletteEntry* palette, int r, int g, int b) {
  int best = 0;
  int bestDistance = 0x7FFFFFFF;
  for (int i = 0; i < 256; ++i) {
    int dr = palette[i].red - r;
    int dg = palette[i].green - g;
    int db = palette[i].blue - b;
    int d = dr * dr + dg * dg + db * db;
    // The strict comparison keeps the lowest index among equally near entries; alpha takes no
    // part.
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

namespace {
uint32_t PackChannel(int value, int width, int shift, uint32_t mask) {
  if (width == 0) return 0;
  // Just the low 8 bits count, so 256 would pack as 0.
  uint32_t v = static_cast<uint32_t>(value) & 0xFF;
  uint32_t scaled = width <= 8 ? v >> (8 - width) : RescaleChannel(v, 8, width);
  return static_cast<uint32_t>((static_cast<uint64_t>(scaled) << shift) & mask);
}
}  // namespace

uint32_t PackColorFormatPixel(const ColorFormat* f, int r, int g, int b, int a) {
  if (f->bytesPerPixel == 1) return static_cast<uint32_t>(FindNearestPaletteEntry(f->palette, r, g, b));
  uint32_t p = PackChannel(r, f->redWidth, f->redShift, f->redMask) |
               PackChannel(g, f->greenWidth, f->greenShift, f->greenMask) |
               PackChannel(b, f->blueWidth, f->blueShift, f->blueMask) | f->unusedMask;
  if (f->alphaWidth != 0) p |= PackChannel(a, f->alphaWidth, f->alphaShift, f->alphaMask);
  return p;
}

namespace {

int To8Bits(uint32_t raw, int width) {
  // An absent channel reads as 0, so a format without alpha reports alpha 0, not 255.
  if (width == 0) return 0;
  return static_cast<int>(static_cast<uint64_t>(raw) * 255 / ((1ull << width) - 1));
}
}  // namespace

int UnpackColorFormatPixel(const ColorFormat* f, uint32_t pixel, int* r, int* g, int* b, int* a) {
  uint32_t rr = ChannelValue(pixel, f->redMask, f->redShift, f->redWidth);
  uint32_t rg = ChannelValue(pixel, f->greenMask, f->greenShift, f->greenWidth);
  uint32_t rb = ChannelValue(pixel, f->blueMask, f->blueShift, f->blueWidth);
  uint32_t ra = ChannelValue(pixel, f->alphaMask, f->alphaShift, f->alphaWidth);
  // Eight-bit colour channels need no scaling; alpha can still have another width, so it is tested
  // on its own.
  if (f->redWidth == 8 && f->greenWidth == 8 && f->blueWidth == 8) {
    if (r) *r = static_cast<int>(rr);
    if (g) *g = static_cast<int>(rg);
    if (b) *b = static_cast<int>(rb);
    if (a) *a = f->alphaWidth == 8 ? static_cast<int>(ra) : To8Bits(ra, f->alphaWidth);
    return 0;
  }
  if (r) *r = To8Bits(rr, f->redWidth);
  if (g) *g = To8Bits(rg, f->greenWidth);
  if (b) *b = To8Bits(rb, f->blueWidth);
  if (a) *a = To8Bits(ra, f->alphaWidth);
  return 0;
}

}  // namespace zt
