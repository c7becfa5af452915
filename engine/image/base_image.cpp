// BASEIMAGE records, single-pixel access and the in-place operations.
#include <algorithm>
#include <cstring>

#include "engine/base/memory.h"
#include "engine/image/base_image.h"
#include "engine/image/decode_util.h"
#include "engine/image/pixel_access.h"

namespace zt {

// Creates and frees image records, finds the levels of a mip chain, and reads, writes, mirrors,
// rotates and halves pixels held in memory. The allocators fill a record whose pixels
// FreeBaseImage later releases, and the pixel functions find their data from its pitch and bytes
// per pixel. Palette images hold one index byte per pixel, which the readers look up in the
// format's palette. DXT blocks have no single-pixel addresses, so the RGBA accessors first decode
// the image in place, while the alpha scan and the rotation refuse it.
int AllocBaseImage(int width, int height, const ColorFormat* format, BASEIMAGE* image) {
  // The ARGB8 and XRGB8 variants pass the image's own format, which needs no copy.
  if (&image->format != format) image->format = *format;
  image->width = width;
  image->height = height;
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes take 15, so the pitch is 16. The
  // sum is done in 64 bits so that a wide image is caught by the range check below instead of
  // wrapping.
  int64_t pitch = (static_cast<int64_t>(format->bytesPerPixel) * width + 3) & ~int64_t{3};
  image->pitch = static_cast<int32_t>(pitch);
  image->mipMapCount = 0;
  // Null before the checks, so a record whose allocation failed can still go to FreeBaseImage.
  image->pixels = nullptr;
  int64_t bytes = pitch * height;
  if (width < 0 || height < 0 || pitch > 0x7FFFFFFF || bytes > 0xFFFFFFFFll) return -1;
  image->pixels = MemAlloc(static_cast<uint32_t>(bytes));
  return image->pixels ? 0 : -1;
}

int AllocBaseImageARGB8(int width, int height, BASEIMAGE* image) {
  InitColorFormatARGB8(&image->format);
  return AllocBaseImage(width, height, &image->format, image);
}

int AllocBaseImageXRGB8(int width, int height, BASEIMAGE* image) {
  InitColorFormatXRGB8(&image->format);
  return AllocBaseImage(width, height, &image->format, image);
}

int FreeBaseImage(BASEIMAGE* image) {
  if (image->pixels) MemFree(image->pixels);
  // Clears the format and sides too; a second free of the same record finds null pixels and does
  // nothing.
  std::memset(image, 0, sizeof *image);
  return 0;
}

namespace {

// A negative side counts as 0, since converting it directly to unsigned would give a huge size.
uint64_t Side(int32_t side) { return static_cast<uint64_t>(std::max(side, 0)); }

// A plain image's first level keeps its pitch; block levels are whole blocks.
uint64_t LevelZeroSize(const BASEIMAGE* image) {
  if (image->format.blockKind == kColorBlockPlain) return Side(image->pitch) * Side(image->height);
  return CalcMipLevelSize(image->format.blockKind, 0, Side(image->width), Side(image->height), 0);
}

}  // namespace

uint32_t CalcBaseImageDataSize(const BASEIMAGE* image) {
  uint64_t size = CalcImageDataSize(image->format.blockKind, image->format.bytesPerPixel, Side(image->width),
                                    Side(image->height), LevelZeroSize(image), image->mipMapCount);
  // A size beyond 32 bits is reported as 0xFFFFFFFF rather than wrapped to a small number.
  return static_cast<uint32_t>(std::min<uint64_t>(size, 0xFFFFFFFFu));
}

int GetBaseImageLevel(const BASEIMAGE* image, int level, BaseImageLevel* out) {
  int count = image->mipMapCount < 2 ? 1 : image->mipMapCount;
  if (level < 0 || level >= count || !image->pixels || image->width <= 0 || image->height <= 0) return -1;
  const int kind = image->format.blockKind;
  auto levelSize = [&](int i) {
    return i == 0 ? LevelZeroSize(image)
                  : CalcMipLevelSize(kind, image->format.bytesPerPixel, Side(image->width), Side(image->height), i);
  };
  uint64_t offset = 0;
  // Levels lie back to back, so a level starts after the summed sizes of those before it.
  for (int i = 0; i < level; ++i) offset += levelSize(i);
  out->pixels = static_cast<uint8_t*>(image->pixels) + offset;
  // Sides halve rounding down but stay at least 1: a 5 x 1 image has a level 1 of 2 x 1.
  out->width = std::max(image->width >> level, 1);
  out->height = std::max(image->height >> level, 1);
  if (kind != kColorBlockPlain) {
    // A partial block still takes a whole one: a width of 10 needs 3 blocks, 24 bytes a row for
    // DXT1 and 48 for the other kinds.
    out->pitch = (out->width + 3) / 4 * (kind == kColorBlockDxt1 ? 8 : 16);
  } else {
    out->pitch = level == 0 ? image->pitch : out->width * image->format.bytesPerPixel;
  }
  out->bytes = static_cast<uint32_t>(levelSize(level));
  return 0;
}

// The rectangle is not clipped, so the caller must keep it inside the image. Padding bytes and
// pixels outside it keep their values.
int ZeroBaseImageRect(BASEIMAGE* image, int x, int y, int width, int height) {
  int bytes = image->format.bytesPerPixel;
  auto* base = static_cast<uint8_t*>(image->pixels);
  for (int row = 0; row < height; ++row) {
    std::memset(base + static_cast<std::ptrdiff_t>(y + row) * image->pitch + static_cast<std::ptrdiff_t>(x) * bytes, 0,
                static_cast<size_t>(width) * bytes);
  }
  return 0;
}

namespace {

uint8_t* PixelAddress(const BASEIMAGE* image, int x, int y) {
  return static_cast<uint8_t*>(image->pixels) + static_cast<std::ptrdiff_t>(y) * image->pitch +
         static_cast<std::ptrdiff_t>(x) * image->format.bytesPerPixel;
}

bool Inside(const BASEIMAGE* image, int x, int y) {
  // As unsigned, a negative coordinate becomes larger than any valid side, so one comparison
  // checks both ends.
  return static_cast<uint32_t>(x) < static_cast<uint32_t>(image->width) &&
         static_cast<uint32_t>(y) < static_cast<uint32_t>(image->height);
}

}  // namespace

// Any of the four output pointers may be null for a palette image. The image is not const because
// reading a DXT image converts it for good.
int GetBaseImagePixelRGBA(BASEIMAGE* image, int x, int y, int* r, int* g, int* b, int* a) {
  if (image->format.blockKind != kColorBlockPlain && DecodeDxtBaseImage(image) != 0) return -1;
  if (!Inside(image, x, y) || !image->pixels) return -1;
  const uint8_t* p = PixelAddress(image, x, y);
  int bytes = image->format.bytesPerPixel;
  if (bytes == 1) {
    const ColorPaletteEntry& e = image->format.palette[p[0]];
    if (r) *r = e.red;
    if (g) *g = e.green;
    if (b) *b = e.blue;
    if (a) *a = e.alpha;
    return 0;
  }
  if (bytes < 2 || bytes > 4) return -1;
  return UnpackColorFormatPixel(&image->format, LoadPixel(p, bytes), r, g, b, a);
}

int SetBaseImagePixelRGBA(BASEIMAGE* image, int x, int y, int r, int g, int b, int a) {
  if (image->format.blockKind != kColorBlockPlain && DecodeDxtBaseImage(image) != 0) return -1;
  if (!Inside(image, x, y) || !image->pixels) return -1;
  int bytes = image->format.bytesPerPixel;
  if (bytes < 1 || bytes > 4) return -1;
  StorePixel(PixelAddress(image, x, y), bytes, PackColorFormatPixel(&image->format, r, g, b, a));
  return 0;
}

// Gives blue in the lowest byte, then green, red and alpha. Coordinates are not checked here,
// unlike in the RGBA accessors, so the caller must keep them inside.
uint32_t GetBaseImagePixelPacked(const BASEIMAGE* image, int x, int y) {
  if (!image->pixels) return 0;
  const ColorFormat& f = image->format;
  const uint8_t* p = PixelAddress(image, x, y);
  uint32_t v = f.bytesPerPixel == 1 ? PaletteEntryValue(f.palette[p[0]]) : LoadPixel(p, f.bytesPerPixel);
  auto top = [v](uint32_t mask, int shift, int width, int topBit) -> uint32_t {
    if (width == 0 || width > topBit) return 0;
    // Moves a channel to the top of its byte without filling the low bits: a 5-bit blue of 31 is
    // shifted by 3 and becomes 248, not 255.
    return ChannelValue(v, mask, shift, width) << (topBit - width);
  };
  uint32_t result = top(f.blueMask, f.blueShift, f.blueWidth, 8) | top(f.greenMask, f.greenShift, f.greenWidth, 16) |
                    top(f.redMask, f.redShift, f.redWidth, 24);
  if (f.alphaWidth != 0) result |= top(f.alphaMask, f.alphaShift, f.alphaWidth, 32);
  return result;
}

int GetBaseImageAlphaKind(const BASEIMAGE* image) {
  const ColorFormat& f = image->format;
  if (f.blockKind != kColorBlockPlain) return -1;
  if (f.alphaWidth == 0) return 0;
  if (f.bytesPerPixel < 1 || f.bytesPerPixel > 4 || image->width <= 0 || image->height <= 0 || !image->pixels) {
    // An alpha format with no pixels to scan counts as opaque.
    return 1;
  }
  int result = 1;
  // The largest value the alpha bits can hold: a mask of 0xF000 with shift 12 gives 15. With one
  // alpha bit this is 1, so such an image can't be kind 3.
  const uint32_t maximum = f.bytesPerPixel == 1 ? 255 : f.alphaMask >> f.alphaShift;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const uint8_t* p = PixelAddress(image, x, y);
      uint32_t a =
          f.bytesPerPixel == 1 ? f.palette[p[0]].alpha : (LoadPixel(p, f.bytesPerPixel) & f.alphaMask) >> f.alphaShift;
      // One in-between value settles the answer, so the scan stops; a 0 only lowers the result to
      // 2 because a translucent pixel may still follow.
      if (a != 0 && a != maximum) return 3;
      if (a == 0) result = 2;
    }
  }
  return result;
}

namespace {

// The buffer holds 4 bytes; both callers' entry functions turn away larger pixels before getting
// here.
void SwapPixels(uint8_t* a, uint8_t* b, int bytes) {
  uint8_t t[4];
  std::memcpy(t, a, bytes);
  std::memcpy(a, b, bytes);
  std::memcpy(b, t, bytes);
}

void ReverseRow(uint8_t* row, int width, int bytes) {
  // Stops at the middle, since going on would swap the pairs back. The centre pixel of an odd
  // width stays put.
  for (int x = 0; x < width / 2; ++x) {
    SwapPixels(row + static_cast<std::ptrdiff_t>(x) * bytes, row + static_cast<std::ptrdiff_t>(width - 1 - x) * bytes,
               bytes);
  }
}

}  // namespace

int FlipBaseImageHorizontal(BASEIMAGE* image) {
  if (image->width == 0 || image->height == 0) return -1;
  int bytes = image->format.bytesPerPixel;
  if (bytes < 1 || bytes > 4 || !image->pixels) return 0;
  for (int y = 0; y < image->height; ++y) ReverseRow(PixelAddress(image, 0, y), image->width, bytes);
  return 0;
}

int RotateBaseImage180(BASEIMAGE* image) {
  if (image->format.blockKind != kColorBlockPlain) return -1;
  int bytes = image->format.bytesPerPixel;
  if (bytes < 1 || bytes > 4 || !image->pixels) return 0;
  // Each pixel trades places with the one opposite through the centre, so half the rows cover all
  // pairs.
  for (int y = 0; y < image->height / 2; ++y) {
    for (int x = 0; x < image->width; ++x) {
      SwapPixels(PixelAddress(image, x, y), PixelAddress(image, image->width - 1 - x, image->height - 1 - y), bytes);
    }
  }
  // The middle row of an odd height is its own opposite and only needs reversing: with 3 rows, 0
  // and 2 are exchanged and 1 is mirrored.
  if (image->height % 2 == 1) ReverseRow(PixelAddress(image, 0, image->height / 2), image->width, bytes);
  return 0;
}

// Averages blocks of source pixels into one, channel by channel. A side must be even or exactly 1,
// so 6 x 1 becomes 3 x 1 while 3 x 2 is refused with -1.
int HalveImagePixels(const ColorFormat* format, void* destPixels, int32_t destPitch, const void* srcPixels,
                     int32_t srcPitch, int srcWidth, int srcHeight) {
  bool widthOk = srcWidth == 1 || (srcWidth > 0 && srcWidth % 2 == 0);
  bool heightOk = srcHeight == 1 || (srcHeight > 0 && srcHeight % 2 == 0);
  if (!widthOk || !heightOk) return -1;
  int bytes = format->bytesPerPixel;
  // Other depths return 0 with the destination left unwritten, so success does not prove that
  // pixels were produced.
  if (format->bitsPerPixel != 16 && format->bitsPerPixel != 32) return 0;
  const uint32_t masks[4] = {format->redMask, format->greenMask, format->blueMask, format->alphaMask};
  const int shifts[4] = {format->redShift, format->greenShift, format->blueShift, format->alphaShift};
  auto* dst = static_cast<uint8_t*>(destPixels);
  const auto* src = static_cast<const uint8_t*>(srcPixels);
  // A side of 1 can't shrink, so only the other direction is averaged, over 2 pixels instead of 4.
  int stepX = srcWidth > 1 ? 2 : 1;
  int stepY = srcHeight > 1 ? 2 : 1;
  int outWidth = srcWidth > 1 ? srcWidth / 2 : 1;
  int outHeight = srcHeight > 1 ? srcHeight / 2 : 1;
  int count = stepX * stepY;
  int divideShift = count == 4 ? 2 : count == 2 ? 1 : 0;
  for (int y = 0; y < outHeight; ++y) {
    for (int x = 0; x < outWidth; ++x) {
      uint64_t sum[4] = {0, 0, 0, 0};
      for (int dy = 0; dy < stepY; ++dy) {
        for (int dx = 0; dx < stepX; ++dx) {
          const uint8_t* p = src + static_cast<std::ptrdiff_t>(y * stepY + dy) * srcPitch +
                             static_cast<std::ptrdiff_t>(x * stepX + dx) * bytes;
          uint32_t v = LoadPixel(p, bytes);
          // Channels are summed apart, so a carry from one can't spill into its neighbour.
          for (int c = 0; c < 4; ++c) sum[c] += (v & masks[c]) >> shifts[c];
        }
      }
      uint32_t out = 0;
      // The average rounds down: 255, 255, 255 and 254 add up to 1019, which shifted by 2 gives
      // 254.
      for (int c = 0; c < 4; ++c) out |= static_cast<uint32_t>(((sum[c] >> divideShift) << shifts[c]) & masks[c]);
      StorePixel(dst + static_cast<std::ptrdiff_t>(y) * destPitch + static_cast<std::ptrdiff_t>(x) * bytes, bytes, out);
    }
  }
  return 0;
}

}  // namespace zt
