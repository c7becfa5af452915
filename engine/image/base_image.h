// BASEIMAGE, the engine's in-memory image, and the decoder chain that turns
// image files into one.
#pragma once

#include <cstdint>

#include "engine/files/files.h"
#include "engine/files/stream.h"
#include "engine/image/color_format.h"

namespace plat {
struct BITMAPINFO;
}

namespace zt {

struct BASEIMAGE {
  ColorFormat format;  // for DXT block data: the decoded A8R8G8B8 layout and the block kind
  int32_t width;
  int32_t height;
  int32_t pitch;        // bytes from one row to the next
  void* pixels;         // top row first; MemAlloc'ed and owned by the record, or null
  int32_t mipMapCount;  // 0 or 1: one level; 2 or more: that many levels one after the other
};

// An image decoder: 0 when it recognised the data and filled the image,
// anything else when it refused.
using ImageDecoder = int (*)(const StreamFunctions* functions, StreamHandle stream, BASEIMAGE* image);

constexpr int kMaxUserImageDecoders = 10;

// What a load needs besides its arguments, copied from the engine state when
// the load is asked for.
struct ImageLoadSettings {
  ImageDecoder userDecoders[kMaxUserImageDecoders];
  int userDecoderCount;
  FileFunctionTable files;       // Open and Close of loads by name
  StreamFunctions fileStream;    // reads a handle that files.Open made
  StreamFunctions memoryStream;  // reads a MemoryStream
  // A 32-bit BMP whose fourth bytes are all 0 is read without alpha. Each
  // decode call carries its own switch, so that loads on other threads do
  // not see it; the defaults take the process-wide one (SetBmpAlphaCheck).
  int bmpAlphaCheck;
};

// The decoders the user added, a field of the images' record (image_core.h).
struct UserImageDecoders {
  ImageDecoder decoders[kMaxUserImageDecoders];
  int count;
};

// The built-in decoders, tried in this order; null-terminated.
extern const ImageDecoder ImageDecoderList[];

// Records.
int AllocBaseImage(int width, int height, const ColorFormat* format, BASEIMAGE* image);
int AllocBaseImageARGB8(int width, int height, BASEIMAGE* image);
int AllocBaseImageXRGB8(int width, int height, BASEIMAGE* image);
int FreeBaseImage(BASEIMAGE* image);
// Every level of a mip chain counts, each sized from its own sides (see
// CalcMipLevelSize in decode_util.h).
uint32_t CalcBaseImageDataSize(const BASEIMAGE* image);
// One level of an image's mip chain: where its data starts, its sides and
// the bytes from one row to the next (a row of 4 x 4 blocks for DXT data).
// Level 0 keeps the image's pitch; further levels are packed rows.
struct BaseImageLevel {
  uint8_t* pixels;
  int32_t width;
  int32_t height;
  int32_t pitch;
  uint32_t bytes;  // the whole level
};
// -1 for a level the image does not hold or an image without pixels.
int GetBaseImageLevel(const BASEIMAGE* image, int level, BaseImageLevel* out);
int ZeroBaseImageRect(BASEIMAGE* image, int x, int y, int width, int height);

// Loading.
int DecodeImageStream(const ImageLoadSettings* settings, const StreamFunctions* functions, StreamHandle stream,
                      BASEIMAGE* image);
int LoadBaseImageFromSource(const ImageLoadSettings* settings, const char* fileName, const void* memory,
                            uint32_t memorySize, int fromMemory, int dibFlag, int reverse, BASEIMAGE* image,
                            plat::BITMAPINFO** bitmapInfo, void** dibBits);
int LoadBaseImageFromSourceDefault(const char* fileName, const void* memory, uint32_t memorySize, int fromMemory,
                                   int dibFlag, int reverse, BASEIMAGE* image, plat::BITMAPINFO** bitmapInfo,
                                   void** dibBits);
int LoadBaseImageBasic(const char* fileName, const void* memory, uint32_t memorySize, int fromMemory, BASEIMAGE* image,
                       int reverse);
// -1: the colour image failed; 0: both loaded; 1: no alpha image (not asked
// for, or it failed). Alpha mode 0: the "_a" companion file of fileName;
// 1: the alpha memory image.
int LoadBaseImagePair(const ImageLoadSettings* settings, const char* fileName, const void* memory, uint32_t memorySize,
                      int fromMemory, const void* alphaMemory, uint32_t alphaMemorySize, int alphaMode,
                      BASEIMAGE* colorImage, BASEIMAGE* alphaImage, int reverse);
int LoadBaseImagePairDefault(const char* fileName, const void* memory, uint32_t memorySize, int fromMemory,
                             const void* alphaMemory, uint32_t alphaMemorySize, int alphaMode, BASEIMAGE* colorImage,
                             BASEIMAGE* alphaImage, int reverse);
// The settings of a load that uses the engine's current decoders and file
// functions.
void GetDefaultImageLoadSettings(ImageLoadSettings* settings);
// The companion name: "_a" before the last '.', or at the end. The buffer
// holds bufferSize bytes; -1 (and a log line) when the name does not fit.
int MakeAlphaFileName(char* out, const char* fileName, int bufferSize = 260);
// The process-wide default of ImageLoadSettings::bmpAlphaCheck.
int SetBmpAlphaCheck(int flag);
int GetBmpAlphaCheck();
// The switch of the decode call running on this thread (the BMP decoder
// reads it).
int GetDecodeBmpAlphaCheck();

// Pixels.
int GetBaseImagePixelRGBA(BASEIMAGE* image, int x, int y, int* r, int* g, int* b, int* a);
int SetBaseImagePixelRGBA(BASEIMAGE* image, int x, int y, int r, int g, int b, int a);
uint32_t GetBaseImagePixelPacked(const BASEIMAGE* image, int x, int y);
// -1 DXT, 0 no alpha, 1 all opaque, 2 only 0 and opaque, 3 translucent pixels.
int GetBaseImageAlphaKind(const BASEIMAGE* image);

// In place.
int FlipBaseImageHorizontal(BASEIMAGE* image);
int RotateBaseImage180(BASEIMAGE* image);
int HalveImagePixels(const ColorFormat* format, void* destPixels, int32_t destPitch, const void* srcPixels,
                     int32_t srcPitch, int srcWidth, int srcHeight);

// DXT block data into A8R8G8B8 pixels (level 0 only). 0 also for plain images.
int DecodeDxtBaseImage(BASEIMAGE* image);

// Copies between in-memory images.
int BlitBaseImageRect(int srcX, int srcY, int width, int height, int destX, int destY, BASEIMAGE* source,
                      BASEIMAGE* dest);
int BlitWholeBaseImage(int destX, int destY, BASEIMAGE* source, BASEIMAGE* dest);
int StretchBlitBaseImage(int srcX1, int srcY1, int srcX2, int srcY2, BASEIMAGE* source, int destX1, int destY1,
                         int destX2, int destY2, BASEIMAGE* dest, int bilinear);

}  // namespace zt
