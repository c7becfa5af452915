// Software images: MEMIMG views onto reference-counted MemImgBase pixel
// stores, and the engine-wide tables the software rasteriser blends with.
// This part links without the device (target zt_memimg).
#pragma once

#include <cstdint>

#include "engine/image/base_image.h"
#include "engine/image/color_format.h"
#include "engine/image/image_core.h"

namespace zt {

struct MemImgBase;

constexpr uint32_t kMemImgValidMark = 0x12345678;

// A view: a rectangle of a MemImgBase.
struct MEMIMG {
  uint32_t validMark;  // kMemImgValidMark while valid, else 0
  int32_t width;
  int32_t height;
  uint8_t* pixels;      // the view's top-left pixel inside the base's pixels
  uint8_t* alphaPlane;  // the view's top-left entry inside the base's alpha plane, or null
  MemImgBase* base;
};

enum MemImgColorType {
  kMemImgR5G6B5 = 0,    // 2 bytes; with alpha 4 (colour in bits 0-15, alpha in bits 16-23)
  kMemImgX8R8G8B8 = 1,  // 4 bytes (A8R8G8B8 with alpha)
  kMemImgBlend8 = 2,    // 1 byte standing for all four channels (blend images)
  kMemImgSingle16 = 3,  // 2 bytes standing for all four channels
};

// The pixel store behind views.
struct MemImgBase {
  int32_t refCount;
  int32_t width;
  int32_t height;
  int32_t pitch;              // bytes per row; the alpha plane uses the same pitch
  int32_t log2Pitch;          // n when the pitch is 2^n, else -1
  const ColorFormat* format;  // the static format of the colour type (GetMemImgColorFormat)
  uint32_t transparentColor;  // raw pixel value (or palette index) that counts as transparent
  int32_t colorType;          // MemImgColorType
  int32_t paletteFlag;        // 1: pixels are 1-byte palette indices
  int32_t paletteCount;       // highest index used + 1
  int32_t alphaFlag;          // 1: pixels carry alpha
  int32_t premultipliedFlag;  // 1: the alpha plane holds the premultiplied pixels
  int32_t runTableFlag;       // 1: the run table describes the whole image
  int32_t callerOwnedFlag;    // 1: the pixel buffer belongs to the caller
  uint8_t* palette;           // 2048-byte zeroed block or null: 256 R5G6B5 u16 (type 0) or 0x00RRGGBB u32 (type 1)
  uint8_t* secondPalette;     // palette + 1024, the same entries
  uint8_t* pixelBuffer;       // pitch x height bytes
  uint8_t* alphaPlane;        // pitch x height bytes, or null
  uint8_t* runTable;          // (width + 5) x height bytes, or null
};

// Run-table codes: a code byte per run of 1 to 64 pixels, kind in bits 6-7,
// length - 1 in bits 0-5; every row ends with kMemImgRunRowEnd.
constexpr uint8_t kMemImgRunTransparent = 0x00;
constexpr uint8_t kMemImgRunOpaque = 0x40;
constexpr uint8_t kMemImgRunTranslucent = 0x80;
constexpr uint8_t kMemImgRunRowEnd = 0xC0;
constexpr int kMemImgRunMaxLength = 64;

// The names the rasteriser uses for the blend tables (MemImgBlendTables, in
// the images' record), bound to the record's object itself, so that a use
// compiles to the table's address.
inline int32_t (&ScaleTable)[256][256] = g_imageCore.blendTables.scale;
inline int32_t (&SignedScaleTable)[256][512] = g_imageCore.blendTables.signedScale;
inline uint8_t (&Lerp6Table)[64][64][64] = g_imageCore.blendTables.lerp6;
inline int32_t (&MemImgMulTable)[256][256] = g_imageCore.blendTables.scale;
inline int32_t (&MemImgDiffTable)[256][512] = g_imageCore.blendTables.signedScale;

// Blend-image byte to blend factor; all 0 until the first BuildBlendImageTable.
inline uint8_t (&BlendImageTable)[256] = g_imageCore.blendImageTable;

// pitch -1: bytes per pixel x width rounded up to 16. callerPixels: a buffer
// the caller keeps alive for every view of the base. makePlanes: also the
// alpha plane (with alpha) and the run table (types other than 2).
int InitMemImg(MEMIMG* image, int width, int height, int pitch, uint32_t transparentColor, int colorType,
               int paletteFlag, int alphaFlag, int makePlanes, void* callerPixels);
// Colour type -1: R5G6B5 on a 16-bit screen, else X8R8G8B8.
int InitMemImgScreenFormat(MEMIMG* image, int width, int height, int colorType);
void DeriveMemImg(MEMIMG* out, const MEMIMG* source, int x, int y, int width, int height);
void ReleaseMemImg(MEMIMG* image);
int IsMemImgValid(const MEMIMG* image);
int CopyMemImgRect(MEMIMG* dest, const MEMIMG* source, const ImageRect* rect, int destX, int destY);
void FillMemImgRaw(MEMIMG* image, const ImageRect* rect, uint32_t value);
void TransferBaseImageToMemImg(const BASEIMAGE* colorImage, const BASEIMAGE* alphaImage, MEMIMG* dest, int srcX,
                               int srcY, int width, int height, int destX, int destY, int transparentToAlpha);
const ColorFormat* GetMemImgColorFormat(int colorType, int alphaFlag, int paletteFlag);
int InitMemImgTables();
void BuildBlendImageTable(int border, int range);

// The screen's colour depth as the graphics system reports it (16 while no
// query is installed); the graphics start installs its query.
using ScreenColorBitsQuery = int (*)();
void SetMemImgScreenColorBitsQuery(ScreenColorBitsQuery query);

// Bytes per pixel of a colour type with its flags.
int MemImgBytesPerPixel(int colorType, int paletteFlag, int alphaFlag);

}  // namespace zt
