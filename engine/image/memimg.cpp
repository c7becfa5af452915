/*
 * Creates software images, shares their pixels between views and fills them from decoded images.
 * InitMemImg allocates a store with one reference, DeriveMemImg adds a view and a reference, and
 * ReleaseMemImg frees the store with the last one. TransferBaseImageToMemImg converts pixels into
 * a store, then rebuilds the premultiplied plane and the run table from them when the whole image
 * was replaced. The formats and blend tables are built once and shared, while the blend-image
 * table can be rebuilt at will. Reference counts are plain integers, so views of one store need
 * outside locking across threads.
 */
#include "engine/image/memimg.h"

#include <cstring>
#include <mutex>

#include "engine/base/memory.h"
#include "engine/image/pixel_access.h"
#include "engine/math/rect.h"

namespace zt {

namespace {

// Not in the images' record: the graphics start installs this hook, and a
// hook belongs to the layer that fills it.
ScreenColorBitsQuery g_screenColorBitsQuery = nullptr;

// Entries are indexed [type][alpha][palette]. Type 0 with alpha widens to 32 bits and puts alpha
// at 0xFF0000, right above the 16 colour bits. Pixel sizes here must agree with
// MemImgBytesPerPixel, which InitMemImg uses to size the buffers.
void BuildMemImgFormats() {
  ImageCoreState& core = ImageCore();
  for (int alpha = 0; alpha < 2; ++alpha) {
    for (int palette = 0; palette < 2; ++palette) {
      int bits16 = palette ? 8 : alpha ? 32 : 16;
      BuildColorFormat(&core.memImgFormats[0][alpha][palette], bits16, 0xF800, 0x7E0, 0x1F, alpha ? 0xFF0000 : 0);
      int bits32 = palette ? 8 : 32;
      BuildColorFormat(&core.memImgFormats[1][alpha][palette], bits32, 0xFF0000, 0xFF00, 0xFF, alpha ? 0xFF000000 : 0);
    }
  }
  // The single-channel types: one value read as every channel.
  ColorFormat* f = &core.memImgBlend8Format;
  std::memset(f, 0, sizeof *f);
  f->bytesPerPixel = 1;
  f->bitsPerPixel = 8;
  f->redMask = f->greenMask = f->blueMask = f->alphaMask = 0xFF;
  f->redWidth = f->greenWidth = f->blueWidth = f->alphaWidth = 8;
  f = &core.memImgSingle16Format;
  std::memset(f, 0, sizeof *f);
  f->bytesPerPixel = 2;
  f->bitsPerPixel = 16;
  f->redMask = f->greenMask = f->blueMask = f->alphaMask = 0xFFFF;
  f->redWidth = f->greenWidth = f->blueWidth = f->alphaWidth = 16;
}

// A caller's pixel buffer is left alone. secondPalette points into the palette block, so it is
// cleared but not freed. Nulling the pointers makes a second call harmless.
void FreeBaseBuffers(MemImgBase* base) {
  if (base->pixelBuffer && !base->callerOwnedFlag) MemFree(base->pixelBuffer);
  if (base->alphaPlane) MemFree(base->alphaPlane);
  if (base->runTable) MemFree(base->runTable);
  if (base->palette) MemFree(base->palette);
  base->pixelBuffer = base->alphaPlane = base->runTable = base->palette = base->secondPalette = nullptr;
}

}  // namespace

// The returned pointer refers to the images' record and stays good for the whole run, so stores
// keep it without owning it. Types 2 and 3 ignore both flags; an unknown type gives null.
const ColorFormat* GetMemImgColorFormat(int colorType, int alphaFlag, int paletteFlag) {
  std::call_once(ImageCore().memImgFormatsBuilt, BuildMemImgFormats);
  switch (colorType) {
    case kMemImgR5G6B5:
    case kMemImgX8R8G8B8: return &ImageCore().memImgFormats[colorType][alphaFlag ? 1 : 0][paletteFlag ? 1 : 0];
    case kMemImgBlend8: return &ImageCore().memImgBlend8Format;
    case kMemImgSingle16: return &ImageCore().memImgSingle16Format;
    default: return nullptr;
  }
}

int MemImgBytesPerPixel(int colorType, int paletteFlag, int alphaFlag) {
  switch (colorType) {
    case kMemImgR5G6B5: return paletteFlag ? 1 : alphaFlag ? 4 : 2;
    case kMemImgX8R8G8B8: return paletteFlag ? 1 : 4;
    case kMemImgBlend8: return 1;
    case kMemImgSingle16: return 2;
    default: return 0;
  }
}

void SetMemImgScreenColorBitsQuery(ScreenColorBitsQuery query) { g_screenColorBitsQuery = query; }

// The image must be zeroed or released beforehand, since its mark and base are read first: a valid
// image is refused, and a non-null base is reused. The pixels are not filled here.
int InitMemImg(MEMIMG* image, int width, int height, int pitch, uint32_t transparentColor, int colorType,
               int paletteFlag, int alphaFlag, int makePlanes, void* callerPixels) {
  if (image->validMark == kMemImgValidMark) return -1;
  if (colorType < kMemImgR5G6B5 || colorType > kMemImgSingle16 || width < 0 || height < 0) return -1;
  // Palette wins over alpha, and types 2 and 3 have neither. This must come before the sizes
  // below, which depend on the final flags.
  if (paletteFlag) alphaFlag = 0;
  if (colorType == kMemImgBlend8 || colorType == kMemImgSingle16) paletteFlag = alphaFlag = 0;
  paletteFlag = paletteFlag ? 1 : 0;
  alphaFlag = alphaFlag ? 1 : 0;

  int bytesPerPixel = MemImgBytesPerPixel(colorType, paletteFlag, alphaFlag);
  int64_t rowBytes = static_cast<int64_t>(bytesPerPixel) * width;
  // Example: 10 pixels of 4 bytes make 40 row bytes and a pitch of (40 + 15) & ~15 = 48. A given
  // pitch is taken as it is.
  int64_t usedPitch = pitch == -1 ? (rowBytes + 15) & ~int64_t{15} : pitch;
  int64_t total = usedPitch * height;
  // A row needs at most one code per pixel plus the row end, width + 1 bytes, so width + 5 is
  // enough.
  int64_t runBytes = (static_cast<int64_t>(width) + 5) * height;
  // The sums are 64-bit so that large sizes are caught here instead of wrapping. A pitch shorter
  // than a row, which includes negative ones other than -1, is refused.
  if (usedPitch < rowBytes || total > 0x7FFFFFFF || runBytes > 0x7FFFFFFF) return -1;

  // A view that still names a base (a record the caller prepared) has that
  // record filled again; what it owned is released first.
  MemImgBase* base = image->base;
  bool newBase = base == nullptr;
  if (newBase) {
    base = static_cast<MemImgBase*>(MemCalloc(sizeof(MemImgBase)));
    if (!base) return -1;
  } else {
    FreeBaseBuffers(base);
    std::memset(base, 0, sizeof *base);
  }
  // Undoes a half-built store. A record allocated here is freed; one the caller supplied is zeroed
  // and kept, as the caller still points to it.
  auto fail = [&]() {
    FreeBaseBuffers(base);
    if (newBase) {
      MemFree(base);
    } else {
      std::memset(base, 0, sizeof *base);
    }
    return -1;
  };

  base->refCount = 1;
  base->width = width;
  base->height = height;
  base->transparentColor = transparentColor;
  base->colorType = colorType;
  base->paletteFlag = paletteFlag;
  base->alphaFlag = alphaFlag;
  base->paletteCount = 0;
  base->premultipliedFlag = 0;
  base->runTableFlag = 0;
  if (paletteFlag) {
    // Two halves of 1024 bytes, each with room for 256 four-byte entries; secondPalette is the
    // upper half.
    base->palette = static_cast<uint8_t*>(MemCalloc(2048));
    if (!base->palette) return fail();
    base->secondPalette = base->palette + 1024;
  }

  base->pitch = static_cast<int32_t>(usedPitch);
  // The search starts from the unrounded row length. 60 row bytes give n = 6, and the pitch of 64
  // matches, so 6 is stored; 40 also give n = 6, but their pitch is 48, so -1 is stored.
  int64_t r = pitch == -1 ? rowBytes : pitch;
  int n = 0;
  while ((int64_t{1} << n) < r) ++n;
  base->log2Pitch = usedPitch == (int64_t{1} << n) ? n : -1;
  base->format = GetMemImgColorFormat(colorType, alphaFlag, paletteFlag);

  if (callerPixels) {
    base->pixelBuffer = static_cast<uint8_t*>(callerPixels);
    base->callerOwnedFlag = 1;
  } else {
    base->pixelBuffer = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(total)));
    // A null result is an error only when bytes were asked for, so an image of zero width or
    // height can still be valid.
    if (!base->pixelBuffer && total != 0) return fail();
    base->callerOwnedFlag = 0;
  }
  if (makePlanes) {
    if (alphaFlag && !base->alphaPlane) {
      base->alphaPlane = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(total)));
      if (!base->alphaPlane && total != 0) return fail();
    }
    if (colorType != kMemImgBlend8 && !base->runTable) {
      base->runTable = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(runBytes)));
      if (!base->runTable && runBytes != 0) return fail();
    }
  }

  // The view is filled last, so a failed call never marks it valid.
  image->validMark = kMemImgValidMark;
  image->width = width;
  image->height = height;
  image->pixels = base->pixelBuffer;
  image->alphaPlane = base->alphaPlane;
  image->base = base;
  return 0;
}

// The memset forgets whatever the view held, so a valid image has to be released before this call
// or its reference is lost.
int InitMemImgScreenFormat(MEMIMG* image, int width, int height, int colorType) {
  std::memset(image, 0, sizeof *image);
  if (colorType == -1) {
    // Any depth other than 16, such as 24 or 32, selects X8R8G8B8.
    int bits = g_screenColorBitsQuery ? g_screenColorBitsQuery() : 16;
    colorType = bits == 16 ? kMemImgR5G6B5 : kMemImgX8R8G8B8;
  }
  return InitMemImg(image, width, height, -1, 0, colorType, 0, 0, 0, nullptr);
}

// x and y count from the source view's corner, not the store's. A bad source or a rectangle
// reaching outside it leaves out untouched with no error returned, so callers test out afterwards.
// The new view holds its own reference and may outlive the source.
void DeriveMemImg(MEMIMG* out, const MEMIMG* source, int x, int y, int width, int height) {
  if (!IsMemImgValid(source)) return;
  if (x < 0 || y < 0 || width < 0 || height < 0) return;
  if (static_cast<int64_t>(x) + width > source->width || static_cast<int64_t>(y) + height > source->height) return;
  MemImgBase* base = source->base;
  // For x = 3, y = 2, a pitch of 64 and 4-byte pixels the offset is 128 + 12 = 140. It serves the
  // alpha plane too, which has the same layout.
  size_t offset =
      static_cast<size_t>(y) * static_cast<size_t>(base->pitch) + static_cast<size_t>(x) * base->format->bytesPerPixel;
  out->validMark = kMemImgValidMark;
  out->width = width;
  out->height = height;
  out->pixels = source->pixels + offset;
  out->alphaPlane = base->alphaPlane && source->alphaPlane ? source->alphaPlane + offset : nullptr;
  out->base = base;
  base->refCount += 1;
}

// Clearing the mark makes a second release of the same view do nothing. A MEMIMG copied by plain
// assignment adds no reference, so only one of the two copies may be released.
void ReleaseMemImg(MEMIMG* image) {
  if (!IsMemImgValid(image)) return;
  MemImgBase* base = image->base;
  base->refCount -= 1;
  if (base->refCount <= 0) {
    FreeBaseBuffers(base);
    MemFree(base);
  }
  image->validMark = 0;
  image->base = nullptr;
}

int IsMemImgValid(const MEMIMG* image) {
  return image && image->validMark == kMemImgValidMark && image->base != nullptr ? 1 : 0;
}

// A null rect means the whole source view. Both views must be valid, as their bases are read at
// once; a negative result means failure.
int CopyMemImgRect(MEMIMG* dest, const MEMIMG* source, const ImageRect* rect, int destX, int destY) {
  ImageRect whole = {0, 0, source->width, source->height};
  if (!rect) rect = &whole;
  return BlitColorConvert(dest->pixels, dest->base->pitch, dest->base->format, source->pixels, source->base->pitch,
                          source->base->format, nullptr, 0, nullptr, destX, destY, rect, 0, 0, 0, 0, 0, 0, 0, 0);
}

// value is a raw pixel in the image's own format, and no conversion takes place. Only the pixel
// buffer is written, not the alpha plane or the run table.
void FillMemImgRaw(MEMIMG* image, const ImageRect* rect, uint32_t value) {
  plat::RECT r = rect ? plat::RECT{rect->left, rect->top, rect->right, rect->bottom}
                      : plat::RECT{0, 0, image->width, image->height};
  // Clipping to the view, not the store, keeps a derived view from painting its neighbours.
  const plat::RECT view = {0, 0, image->width, image->height};
  ClipRect(&r, &view);
  if (r.right <= r.left || r.bottom <= r.top) return;
  int bytes = image->base->format->bytesPerPixel;
  if (bytes == 3) return;
  int32_t pitch = image->base->pitch;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    uint8_t* row = image->pixels + static_cast<std::ptrdiff_t>(y) * pitch + static_cast<std::ptrdiff_t>(r.left) * bytes;
    int32_t count = r.right - r.left;
    if (bytes == 1) {
      std::memset(row, static_cast<int>(value & 0xFF), static_cast<size_t>(count));
    } else {
      for (int32_t x = 0; x < count; ++x) StorePixel(row + static_cast<std::ptrdiff_t>(x) * bytes, bytes, value);
    }
  }
}

namespace {

// Covers the whole store. Stepping 4 bytes is right for both colour types, because pixels with
// alpha are 4 bytes wide in each.
void WritePremultipliedPlane(MemImgBase* base) {
  for (int32_t y = 0; y < base->height; ++y) {
    const uint8_t* src = base->pixelBuffer + static_cast<std::ptrdiff_t>(y) * base->pitch;
    uint8_t* dst = base->alphaPlane + static_cast<std::ptrdiff_t>(y) * base->pitch;
    for (int32_t x = 0; x < base->width; ++x, src += 4, dst += 4) {
      uint32_t p = LoadPixel32(src);
      if (base->colorType == kMemImgR5G6B5) {
        uint32_t c = p & 0xFFFF;
        uint32_t a = (p >> 16) & 0xFF;
        // Each channel is multiplied in place, masked 8 bits higher and shifted back, so none
        // spills into the next. Red 31 at alpha 128: 0xF800 * 128 = 0x7C0000, masked 0x780000,
        // shifted 0x7800, which is red 15.
        uint32_t m =
            ((((c & 0xF800) * a) & 0xF80000) | (((c & 0x7E0) * a) & 0x7E000) | (((c & 0x1F) * a) & 0x1F00)) >> 8;
        StorePixel32(dst, (a << 16) | m);
      } else {
        uint32_t a = p >> 24;
        // The shift divides by 256, so 200 at alpha 128 gives 100, and 255 at alpha 255 gives 254.
        dst[0] = static_cast<uint8_t>((src[0] * a) >> 8);
        dst[1] = static_cast<uint8_t>((src[1] * a) >> 8);
        dst[2] = static_cast<uint8_t>((src[2] * a) >> 8);
        dst[3] = static_cast<uint8_t>(a);
      }
    }
  }
}

// Run kind of a pixel: 0 transparent, 1 opaque, 2 translucent.
int PixelRunKind(const MemImgBase* base, const uint8_t* p) {
  // The tests go in order: a palette index against the low byte of the transparent colour, then
  // alpha, which ignores that colour, then the raw pixel. For X8R8G8B8 the raw test covers all 32
  // bits, the unused top byte included.
  if (base->paletteFlag) return p[0] == (base->transparentColor & 0xFF) ? 0 : 1;
  if (base->alphaFlag) {
    uint8_t a = base->colorType == kMemImgR5G6B5 ? p[2] : p[3];
    return a == 0 ? 0 : a == 255 ? 1 : 2;
  }
  uint32_t v = base->colorType == kMemImgR5G6B5 ? LoadPixel16(p) : LoadPixel32(p);
  return v == base->transparentColor ? 0 : 1;
}

// Codes follow one another with no row index, so a reader reaches a row by passing the row ends
// before it.
void BuildRunTable(MemImgBase* base) {
  int bytes = base->format->bytesPerPixel;
  uint8_t* out = base->runTable;
  for (int32_t y = 0; y < base->height; ++y) {
    const uint8_t* p = base->pixelBuffer + static_cast<std::ptrdiff_t>(y) * base->pitch;
    int32_t x = 0;
    while (x < base->width) {
      int kind = PixelRunKind(base, p + static_cast<std::ptrdiff_t>(x) * bytes);
      int length = 1;
      // Longer runs are split: 100 opaque pixels become 64 and 36, coded 0x40 + 63 = 0x7F and 0x40
      // + 35 = 0x63.
      while (x + length < base->width && length < kMemImgRunMaxLength &&
             PixelRunKind(base, p + static_cast<std::ptrdiff_t>(x + length) * bytes) == kind) {
        ++length;
      }
      *out++ = static_cast<uint8_t>(kind * 0x40 + length - 1);
      x += length;
    }
    *out++ = kMemImgRunRowEnd;
  }
}

}  // namespace

// A failed conversion returns early with no error value, before the palette and the flags are
// touched. Types 2 and 3 take no alpha image.
void TransferBaseImageToMemImg(const BASEIMAGE* colorImage, const BASEIMAGE* alphaImage, MEMIMG* dest, int srcX,
                               int srcY, int width, int height, int destX, int destY, int transparentToAlpha) {
  MemImgBase* base = dest->base;
  ImageRect rect = {srcX, srcY, srcX + width, srcY + height};
  if (base->colorType == kMemImgBlend8 || base->colorType == kMemImgSingle16) {
    if (BlitColorConvert(dest->pixels, base->pitch, base->format, colorImage->pixels, colorImage->pitch,
                         &colorImage->format, nullptr, 0, nullptr, destX, destY, &rect, 0, 0, 0, 0, 1, 1, 0, 0) < 0) {
      return;
    }
  } else {
    const void* alphaPixels = alphaImage ? alphaImage->pixels : nullptr;
    int32_t alphaPitch = alphaImage ? alphaImage->pitch : 0;
    const ColorFormat* alphaFormat = alphaImage ? &alphaImage->format : nullptr;
    int result = BlitColorConvert(dest->pixels, base->pitch, base->format, colorImage->pixels, colorImage->pitch,
                                  &colorImage->format, alphaPixels, alphaPitch, alphaFormat, destX, destY, &rect, 0,
                                  transparentToAlpha, base->transparentColor, 0, 0, 0, 0, 0);
    if (result < 0) return;
    if (base->paletteFlag && !alphaImage) base->paletteCount = result + 1;
  }
  if (base->paletteFlag) {
    for (int i = 0; i < 256; ++i) {
      const ColorPaletteEntry& e = colorImage->format.palette[i];
      if (base->colorType == kMemImgR5G6B5) {
        // Keeps the top 5, 6 and 5 bits: red 255, green 128, blue 64 give 0xF800 | 0x400 | 8 =
        // 0xFC08.
        StorePixel16(base->palette + i * 2, ((e.red & 0xF8u) << 8) | ((e.green & 0xFCu) << 3) | (e.blue >> 3));
      } else {
        StorePixel32(base->palette + i * 4,
                     static_cast<uint32_t>(e.red) << 16 | static_cast<uint32_t>(e.green) << 8 | e.blue);
      }
    }
    std::memcpy(base->secondPalette, base->palette, base->colorType == kMemImgR5G6B5 ? 512 : 1024);
  }
  // The old plane and run table no longer match the new pixels, so both flags drop first. They
  // return only after a full-size transfer into type 0 or 1 with a run table, so a partial update
  // leaves them off.
  base->premultipliedFlag = 0;
  base->runTableFlag = 0;
  if (width == dest->width && height == dest->height &&
      (base->colorType == kMemImgR5G6B5 || base->colorType == kMemImgX8R8G8B8) && base->runTable) {
    base->runTableFlag = 1;
    if (base->alphaFlag && base->alphaPlane) {
      base->premultipliedFlag = 1;
      WritePremultipliedPlane(base);
    }
    BuildRunTable(base);
  }
}

namespace {

void BuildMemImgTables() {
  MemImgBlendTables& t = ImageCore().blendTables;
  for (int p = 0; p < 256; ++p) {
    // The index is a difference plus 255, so -255 to 255 fits 0 to 510. For p = 128 a difference
    // of 100 (k = 355) gives 50, and -100 (k = 155) gives -50.
    for (int k = 0; k < 511; ++k) t.signedScale[p][k] = p * (k - 255) / 255;
    t.signedScale[p][511] = 0;
    for (int x = 0; x < 256; ++x) t.scale[p][x] = p * x / 255;
  }
  for (int o = 0; o < 64; ++o) {
    for (int m = 0; m < 64; ++m) {
      // o weighs m against n: 63 gives m exactly, 0 gives n, and o = 32 with m = 63, n = 0 gives
      // 32.
      for (int n = 0; n < 64; ++n) t.lerp6[o][m][n] = static_cast<uint8_t>((o * m + (63 - o) * n) / 63);
    }
  }
}

}  // namespace

int InitMemImgTables() {
  // The tables never change: built once, by the first caller (the engine's
  // start builds them beside its waits); a second caller waits for them.
  std::call_once(ImageCore().blendTablesBuilt, &BuildMemImgTables);
  return 0;
}

// Fills a ramp from 0 to 255 about range + 1 entries long, which moves up as border grows. Border
// 0 makes every entry 255. The shared table is rewritten in place, so no other thread may be
// blending with it meanwhile.
void BuildBlendImageTable(int border, int range) {
  border = border < 0 ? 0 : border > 255 ? 255 : border;
  range = range < 0 ? 0 : range > 255 ? 255 : range;
  int s = 65536 / (range + 1);
  // With border 128 and range 63, s is 1024 and start is 256 - 640 = -384, so v = 4 * i - 384:
  // entries up to 96 are 0, 100 gives 16, and from 160 on they are 255. Range 255 with border 128
  // gives start 0 and v = i.
  int start = 256 - ((s + 256) * border) / 256;
  for (int i = 0; i < 256; ++i) {
    int v = 256 * i / (range + 1) + start;
    BlendImageTable[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

}  // namespace zt
