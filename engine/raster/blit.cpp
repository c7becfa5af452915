// The two blit entries: checks, clipping, addresses, per-call values and the
// choice of loop. The loops themselves are in loops_*.cpp.
#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/core/system_state.h"
#include "engine/model/math.h"
#include "engine/raster/raster.h"
#include "engine/raster/variant.h"

namespace zt {

using raster::Ctx;
using raster::Job;
using raster::Kind;
using raster::Path;

namespace {

// What the blits read of a view and its store.
struct ImageInfo {
  uint8_t* pixels;
  int32_t width, height;
  ptrdiff_t pitch;
  int bpp;
  int colorType;
  bool palette;
  bool alpha;
  const MemImgBase* base;
};

// A view is usable when it is marked valid, has a store and pixels, and its
// rows fit its pitch.
bool Describe(const MEMIMG* image, ImageInfo* out) {
  if (!image || image->validMark != kMemImgValidMark || !image->base || !image->pixels) return false;
  const MemImgBase* b = image->base;
  if (image->width < 0 || image->height < 0) return false;
  out->pixels = image->pixels;
  out->width = image->width;
  out->height = image->height;
  out->pitch = b->pitch;
  out->colorType = b->colorType;
  out->palette = b->paletteFlag != 0;
  out->alpha = b->alphaFlag != 0;
  out->bpp = MemImgBytesPerPixel(b->colorType, b->paletteFlag, b->alphaFlag);
  out->base = b;
  if (out->bpp <= 0 || out->pitch <= 0) return false;
  if (static_cast<int64_t>(out->width) * out->bpp > out->pitch) return false;
  return true;
}

// Local palette copies: 256 entries from the store's palette block, so any
// index reads a defined entry whatever the entry count says.
struct PaletteCopy {
  uint32_t e32[256];
  uint16_t e16[256];
};

int32_t Clamp32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Clips to the draw area and, so that no draw leaves its destination, to the
// destination itself (a no-op while the draw area lies inside it).
plat::RECT ClipToTarget(plat::RECT r, const RasterDrawSettings& s, const ImageInfo& dst) {
  ClipRect(&r, &s.drawArea);
  const plat::RECT whole = {0, 0, dst.width, dst.height};
  ClipRect(&r, &whole);
  return r;
}

// The per-call values shared by both blits; false when the source lacks a
// palette it needs.
bool PrepareCtx(const RasterDrawSettings& s, const ImageInfo& src, PaletteCopy* pal, Ctx* c, int* p, bool* bright) {
  *p = std::clamp(s.blendParam, 0, 255);
  c->p = static_cast<uint32_t>(*p);
  c->transWord = src.base->transparentColor;
  c->scaleP = ScaleTable[*p];
  c->bright[0] = ScaleTable[s.brightness[0]];
  c->bright[1] = ScaleTable[s.brightness[1]];
  c->bright[2] = ScaleTable[s.brightness[2]];
  c->signedP = SignedScaleTable[*p] + 255;
  c->lerp = &Lerp6Table[*p / 4][0][0];
  c->blendTable = BlendImageTable;
  c->pal32 = pal->e32;
  c->pal16 = pal->e16;
  *bright = s.brightness[0] != 255 || s.brightness[1] != 255 || s.brightness[2] != 255;
  if (src.palette) {
    if (!src.base->palette) return false;
    if (src.colorType == kMemImgX8R8G8B8) {
      std::memcpy(pal->e32, src.base->palette, sizeof pal->e32);
    } else {
      std::memcpy(pal->e16, src.base->palette, sizeof pal->e16);
    }
  }
  return true;
}

Kind KindOf(const ImageInfo& src) {
  if (src.palette) return raster::kPalette;
  return src.alpha ? raster::kAlphaSrc : raster::kDirect;
}

// The common checks: both usable, same colour type, a destination without
// palette or alpha, a colour type the loops know.
bool CheckPair(const MEMIMG* dest, const MEMIMG* src, ImageInfo* d, ImageInfo* s) {
  if (!Describe(dest, d) || !Describe(src, s)) return false;
  if (d->colorType != s->colorType || d->palette || d->alpha) return false;
  return s->colorType == kMemImgR5G6B5 || s->colorType == kMemImgX8R8G8B8;
}

// Whether the blend image covers columns 0..w-1 and rows 0..h-1 of the source.
bool DescribeBlend(const MEMIMG* blendImage, int64_t w, int64_t h, ImageInfo* b) {
  return Describe(blendImage, b) && b->width >= w && b->height >= h;
}

// The per-call values and the loop of a call; null when the source lacks its
// palette or the blend mode draws nothing.
raster::LoopFn PickLoop(const RasterDrawSettings& settings, int mmxAvailable, const ImageInfo& s, Path path, bool bi,
                        int transparent, PaletteCopy* pal, Job* j) {
  int p;
  bool bright;
  if (!PrepareCtx(settings, s, pal, &j->c, &p, &bright)) return nullptr;
  const int mode = raster::DrawModeOf(settings.blendMode, p, s.palette);
  if (mode < 0) return nullptr;
  return raster::FindLoop(raster::SelectVariant(s.colorType, path, KindOf(s), mode, p, bi, bright, transparent != 0,
                                                mmxAvailable != 0));
}

}  // namespace

void BlitMemImgWith(const RasterDrawSettings& settings, int mmxAvailable, MEMIMG* dest, const MEMIMG* src, int x,
                    int y, int transparent, const MEMIMG* blendImage) {
  ImageInfo d, s;
  if (!CheckPair(dest, src, &d, &s)) return;

  plat::RECT r = {x, y, Clamp32(static_cast<int64_t>(x) + s.width), Clamp32(static_cast<int64_t>(y) + s.height)};
  r = ClipToTarget(r, settings, d);
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return;
  const int sx = static_cast<int>(static_cast<int64_t>(r.left) - x);
  const int sy = static_cast<int>(static_cast<int64_t>(r.top) - y);

  ImageInfo b{};
  const bool bi = blendImage != nullptr;
  if (bi && !DescribeBlend(blendImage, static_cast<int64_t>(sx) + w, static_cast<int64_t>(sy) + h, &b)) return;

  const MemImgBase* base = s.base;
  const bool runs = transparent == 1 && base->runTableFlag == 1 && base->runTable && w == s.width &&
                    h == s.height && s.width == base->width && s.height == base->height &&
                    s.colorType != kMemImgBlend8;

  PaletteCopy pal;
  Job j{};
  raster::LoopFn loop =
      PickLoop(settings, mmxAvailable, s, runs ? raster::kRuns : raster::kPlain, bi, transparent, &pal, &j);
  if (!loop) return;

  j.dst = d.pixels + r.top * d.pitch + static_cast<ptrdiff_t>(r.left) * d.bpp;
  j.dstPitch = d.pitch;
  j.src = s.pixels + sy * s.pitch + static_cast<ptrdiff_t>(sx) * s.bpp;
  j.srcPitch = s.pitch;
  if (bi) {
    j.blend = b.pixels + sy * b.pitch + sx;
    j.blendPitch = b.pitch;
  }
  j.w = w;
  j.h = h;
  if (runs) {
    j.runs = base->runTable;
    j.runsEnd = base->runTable + (static_cast<size_t>(base->width) + 5) * static_cast<size_t>(base->height);
  }
  loop(j);
}

void BlitMemImg(MEMIMG* dest, const MEMIMG* src, int x, int y, int transparent, const MEMIMG* blendImage) {
  BlitMemImgWith(*GetRasterDrawSettings(), g_WinSys.mmxAvailable, dest, src, x, y, transparent, blendImage);
}

void StretchBlitMemImgWith(const RasterDrawSettings& settings, int mmxAvailable, MEMIMG* dest, const MEMIMG* src,
                           const int32_t corners[4], int transparent, const MEMIMG* blendImage) {
  if (!corners) return;
  const int32_t x1 = corners[0], y1 = corners[1], x2 = corners[2], y2 = corners[3];
  const int32_t left = std::min(x1, x2), right = std::max(x1, x2);
  const int32_t top = std::min(y1, y2), bottom = std::max(y1, y2);
  const int xDir = x1 > x2 ? -1 : 1, yDir = y1 > y2 ? -1 : 1;
  const int64_t w = static_cast<int64_t>(right) - left, h = static_cast<int64_t>(bottom) - top;
  if (w == 0 || h == 0) return;

  ImageInfo d, s;
  if (!Describe(src, &s)) return;
  if (w == s.width && h == s.height && xDir == 1 && yDir == 1) {
    BlitMemImgWith(settings, mmxAvailable, dest, src, left, top, transparent, blendImage);
    return;
  }
  if (!CheckPair(dest, src, &d, &s)) return;

  // Fixed-point limits: steps of at least 1 that fit 32 bits. Within them
  // every sampled column and row lies inside the source.
  if (w >= 65536 || h >= 65536 || s.width <= 0 || s.height <= 0 || s.width > 65536 || s.height > 65536) return;
  const int64_t xStep = (w * 65536) / s.width, yStep = (h * 65536) / s.height;

  plat::RECT r = ClipToTarget({left, top, right, bottom}, settings, d);
  const int cw = r.right - r.left, ch = r.bottom - r.top;
  if (cw <= 0 || ch <= 0) return;
  const int64_t cx = static_cast<int64_t>(r.left) - left, cy = static_cast<int64_t>(r.top) - top;

  ImageInfo b{};
  const bool bi = blendImage != nullptr;
  if (bi && !DescribeBlend(blendImage, s.width, s.height, &b)) return;

  PaletteCopy pal;
  Job j{};
  raster::LoopFn loop = PickLoop(settings, mmxAvailable, s, raster::kStretch, bi, transparent, &pal, &j);
  if (!loop) return;

  const int64_t startCol = cx * 65536 / xStep, xRem = cx * 65536 % xStep;
  const int64_t startRow = cy * 65536 / yStep, yRem = cy * 65536 % yStep;
  const int64_t col = xDir > 0 ? startCol : s.width - 1 - startCol;
  const int64_t row = yDir > 0 ? startRow : s.height - 1 - startRow;

  j.dst = d.pixels + r.top * d.pitch + static_cast<ptrdiff_t>(r.left) * d.bpp;
  j.dstPitch = d.pitch;
  j.src = s.pixels + row * s.pitch + col * s.bpp;
  j.srcColMove = xDir * s.bpp;
  j.srcRowMove = yDir * s.pitch;
  if (bi) {
    j.blend = b.pixels + row * b.pitch + col;
    j.blendColMove = xDir;
    j.blendRowMove = yDir * b.pitch;
  }
  j.w = cw;
  j.h = ch;
  j.xStep = xStep;
  j.yStep = yStep;
  j.xErr0 = xStep - xRem;
  j.yErr0 = yStep - yRem;
  loop(j);
}

void StretchBlitMemImg(MEMIMG* dest, const MEMIMG* src, const int32_t corners[4], int transparent,
                       const MEMIMG* blendImage) {
  StretchBlitMemImgWith(*GetRasterDrawSettings(), g_WinSys.mmxAvailable, dest, src, corners, transparent,
                        blendImage);
}

}  // namespace zt
