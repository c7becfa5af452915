// Pixel formats and the conversions between them. Every pixel buffer of the
// engine (in-memory images, software images, locked textures, bitmaps, movie
// frames) is described by a ColorFormat, and every rectangle copy between two
// formats goes through BlitColorConvert.
#pragma once

#include <cstdint>

namespace zt {

// One palette entry: read as a little-endian u32 it is 0xAARRGGBB.
struct ColorPaletteEntry {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
  uint8_t alpha;
};

// Block kinds of ColorFormat::blockKind.
enum ColorBlockKind : uint8_t {
  kColorBlockPlain = 0,
  kColorBlockDxt1 = 1,
  kColorBlockDxt2 = 2,
  kColorBlockDxt3 = 3,
  kColorBlockDxt4 = 4,
  kColorBlockDxt5 = 5,
};

struct ColorFormat {
  uint8_t blockKind;      // ColorBlockKind
  uint8_t channelCount;   // channel formats only
  uint8_t channelBits;    // channel formats only
  uint8_t floatFlag;      // channel formats only
  uint8_t bytesPerPixel;  // 1 to 4 for plain pixels (1: palette index)
  uint8_t bitsPerPixel;   // 8, 16, 24 or 32; 0 in channel formats
  uint8_t unusedShift;
  uint8_t unusedWidth;
  uint8_t redWidth, greenWidth, blueWidth, alphaWidth;  // 0: channel absent
  uint8_t redShift, greenShift, blueShift, alphaShift;
  uint32_t redMask, greenMask, blueMask, alphaMask;
  uint32_t unusedMask;  // bits that belong to no channel; conversions write them as 1
  ColorPaletteEntry palette[256];
};

// A rectangle of pixels: left and top inclusive, right and bottom exclusive.
struct ImageRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// Presets. Each writes only its own fields (and zeroes block kind, channel
// count, bits per channel and float flag); apply them to a zeroed record.
void InitColorFormatPalette8(ColorFormat* format);
void InitColorFormatGray8(ColorFormat* format);  // palette filled with a grey ramp
void InitColorFormatRGB8(ColorFormat* format);   // 24-bit B, G, R bytes
void InitColorFormatXRGB8(ColorFormat* format);  // 32-bit, top byte unused
void InitColorFormatARGB8(ColorFormat* format);  // 32-bit with alpha in the top byte

// Builds a format from its masks, or a channel format when channelCount and
// channelBits are both non-zero. Result 0.
int BuildColorFormat(ColorFormat* format, int bitsPerPixel, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                     uint32_t alphaMask, int channelCount = 0, int channelBits = 0, int floatFlag = 0);
// Recomputes the unused-bits mask after the masks were edited by hand.
void UpdateColorFormatUnusedMask(ColorFormat* format);

// Shift and width of a mask: the lowest set bit and the length of the run of
// set bits starting there.
void GetColorMaskShiftWidth(uint32_t mask, uint8_t* shift, uint8_t* width);

// r, g, b, a (0 to 255) as a pixel of the format (palette formats: the index
// of the nearest entry).
uint32_t PackColorFormatPixel(const ColorFormat* format, int r, int g, int b, int a);
// A pixel as 0 to 255 channel values; null outputs are skipped. Result 0.
int UnpackColorFormatPixel(const ColorFormat* format, uint32_t pixel, int* r, int* g, int* b, int* a);

// Dither modes of BlitColorConvert.
enum ColorDitherMode { kDitherNone = 0, kDitherOrdered = 1, kDitherCarry = 2 };

// Converts the source rectangle into the destination at (destX, destY). The
// rectangle is not clipped: the caller keeps it inside the source, the alpha
// plane and the destination. Both formats must be plain 8, 16, 24 or 32-bit
// formats. alphaPlane's red channel supplies the alpha when given.
// transparentColor is an X8R8G8B8 colour for transparentToAlpha and a raw
// source pixel for keySkip. Result -1 for an empty rectangle; the highest
// index copied for a plain 8-bit index copy; else 0.
int BlitColorConvert(void* destPixels, int32_t destPitch, const ColorFormat* destFormat, const void* srcPixels,
                     int32_t srcPitch, const ColorFormat* srcFormat, const void* alphaPixels, int32_t alphaPitch,
                     const ColorFormat* alphaFormat, int destX, int destY, const ImageRect* srcRect, int mirror,
                     int transparentToAlpha, uint32_t transparentColor, int ditherMode, int colorOff, int alphaFromRed,
                     int keySkip, int paletteRemap);

}  // namespace zt
