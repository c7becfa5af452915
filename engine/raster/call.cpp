/*
 * Turns images and draw settings into the checked values a drawing loop works from. Describe reads
 * a view and its store into an ImageInfo, and the target, pair and blend checks build on it.
 * PickSourceLoop then fills the job's context, copies the palette if there is one and looks up the
 * loop for that combination. The caller owns the Job and the PaletteCopy, and both must outlive
 * the loop call because the context points into the copy.
 */
#include "engine/raster/call.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/math/rect.h"

namespace zt::raster {

// On false, out may be untouched or already filled, so callers must not use it. Sizes of 0 pass;
// negative ones do not.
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
  // The product is made in 64 bits so that a huge width cannot overflow and pass. At 4 bytes per
  // pixel, 100 columns need a pitch of at least 400.
  if (static_cast<int64_t>(out->width) * out->bpp > out->pitch) return false;
  return true;
}

int32_t Clamp32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

plat::RECT ClipToTarget(plat::RECT r, const RasterDrawSettings& s, const ImageInfo& dst) {
  ClipRect(&r, &s.drawArea);
  const plat::RECT whole = {0, 0, dst.width, dst.height};
  ClipRect(&r, &whole);
  return r;
}

void PrepareSettings(const RasterDrawSettings& s, PaletteCopy* pal, Ctx* c, int* p, bool* bright) {
  *p = std::clamp(s.blendParam, 0, 255);
  // Uses the clamped parameter, as do the table rows below; an unclamped one could index outside
  // them.
  c->p = static_cast<uint32_t>(*p);
  c->scaleP = ScaleTable[*p];
  c->bright[0] = ScaleTable[s.brightness[0]];
  c->bright[1] = ScaleTable[s.brightness[1]];
  c->bright[2] = ScaleTable[s.brightness[2]];
  // Points at the middle of the row, so that differences from -255 to 255 can be used directly as
  // the index.
  c->signedP = SignedScaleTable[*p] + 255;
  // Sixty-four rows cover the parameter: 255 / 4 gives row 63.
  c->lerp = &Lerp6Table[*p / 4][0][0];
  c->blendTable = BlendImageTable;
  // Only the addresses are taken here; the entries are filled later by CopyPalette, and just for
  // palette sources.
  c->pal32 = pal->e32;
  c->pal16 = pal->e16;
  *bright = s.brightness[0] != 255 || s.brightness[1] != 255 || s.brightness[2] != 255;
}

bool CopyPalette(const ImageInfo& src, PaletteCopy* pal) {
  if (!src.base->palette) return false;
  // Only the array that matches the colour type is filled; the other stays undefined.
  if (src.colorType == kMemImgX8R8G8B8) {
    std::memcpy(pal->e32, src.base->palette, sizeof pal->e32);
  } else {
    std::memcpy(pal->e16, src.base->palette, sizeof pal->e16);
  }
  return true;
}

Kind KindOf(const ImageInfo& src) {
  // The palette is tested first, so a source with both a palette and alpha counts as kPalette.
  if (src.palette) return kPalette;
  return src.alpha ? kAlphaSrc : kDirect;
}

bool CheckTarget(const MEMIMG* target, ImageInfo* d) {
  if (!Describe(target, d) || d->palette || d->alpha) return false;
  return d->colorType == kMemImgR5G6B5 || d->colorType == kMemImgX8R8G8B8;
}

// The source may have a palette or alpha; only the target may not.
bool CheckPair(const MEMIMG* dest, const MEMIMG* src, ImageInfo* d, ImageInfo* s) {
  if (!Describe(dest, d) || !Describe(src, s)) return false;
  if (d->colorType != s->colorType || d->palette || d->alpha) return false;
  return s->colorType == kMemImgR5G6B5 || s->colorType == kMemImgX8R8G8B8;
}

LoopFn PickSourceLoop(const RasterDrawSettings& settings, int mmxAvailable, const ImageInfo& src, Path path, bool bi,
                      int transparent, PaletteCopy* pal, Job* j) {
  int p;
  bool bright;
  // Has to run before the mode is chosen, since DrawModeOf and SelectVariant take the clamped p it
  // returns.
  PrepareSettings(settings, pal, &j->c, &p, &bright);
  j->c.transWord = src.base->transparentColor;
  if (src.palette && !CopyPalette(src, pal)) return nullptr;
  const int mode = DrawModeOf(settings.blendMode, p, src.palette && !IsShapePath(path));
  if (mode < 0) return nullptr;
  return FindLoop(
      SelectVariant(src.colorType, path, KindOf(src), mode, p, bi, bright, transparent != 0, mmxAvailable != 0));
}

void SetShapeSource(const ImageInfo& src, const ImageInfo* blend, Job* j) {
  auto limit = [](int32_t size) {
    // Width 256 gives 67108864. Width 16384 would give 2^32 and is capped at 4294967295; positions
    // below that still end at column 16383.
    return static_cast<uint32_t>(std::min<int64_t>(int64_t{size} << 18, std::numeric_limits<uint32_t>::max()));
  };
  j->src = src.pixels;
  j->srcPitch = src.pitch;
  j->uLimit = limit(src.width);
  j->vLimit = limit(src.height);
  if (blend) {
    j->blend = blend->pixels;
    j->blendPitch = blend->pitch;
  }
}

bool DescribeBlend(const MEMIMG* blendImage, int64_t w, int64_t h, ImageInfo* b) {
  // Describe must come first, as the sizes in b mean nothing when it fails.
  return Describe(blendImage, b) && b->width >= w && b->height >= h;
}

}  // namespace zt::raster
