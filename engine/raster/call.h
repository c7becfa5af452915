// What every draw call of the rasteriser does before it picks a loop: check
// and describe its images, clip to the draw area and the target, and fill
// the per-call values from the draw settings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/image/memimg.h"
#include "engine/raster/raster_settings.h"
#include "engine/raster/variant.h"

namespace zt::raster {

// What the loops read of a view and its store.
struct ImageInfo {
  uint8_t* pixels;
  int32_t width, height;
  ptrdiff_t pitch;
  int bpp;
  int colorType;  // MemImgColorType
  bool palette;
  bool alpha;
  const MemImgBase* base;
};

// A view is usable when it is marked valid, has a store and pixels, and its
// rows fit its pitch.
bool Describe(const MEMIMG* image, ImageInfo* out);

// Local palette copies: 256 entries from the store's palette block, so any
// index reads a defined entry whatever the entry count says.
struct PaletteCopy {
  uint32_t e32[256];
  uint16_t e16[256];
};

int32_t Clamp32(int64_t v);

// Clips to the draw area and, so that no draw leaves its target, to the
// target itself (a no-op while the draw area lies inside it).
plat::RECT ClipToTarget(plat::RECT r, const RasterDrawSettings& s, const ImageInfo& dst);

// The per-call values of the draw settings: the parameter (clamped to
// 0..255) with its table rows, the brightness rows and whether the
// brightness is on, the blend-image table; the palette pointers point into
// pal.
void PrepareSettings(const RasterDrawSettings& s, PaletteCopy* pal, Ctx* c, int* p, bool* bright);

// Copies a palette source's entries into pal; false when it has no palette.
bool CopyPalette(const ImageInfo& src, PaletteCopy* pal);

Kind KindOf(const ImageInfo& src);

// A target the loops draw on: usable, no palette or alpha, a colour type
// they know.
bool CheckTarget(const MEMIMG* target, ImageInfo* d);

// The common checks of a textured draw: a usable target and source of the
// same colour type, a target without palette or alpha, a colour type the
// loops know.
bool CheckPair(const MEMIMG* dest, const MEMIMG* src, ImageInfo* d, ImageInfo* s);

// The per-call values and the loop of a draw from a source image (the
// target's values are filled by the caller); null when the source lacks its
// palette or the blend mode draws nothing.
LoopFn PickSourceLoop(const RasterDrawSettings& settings, int mmxAvailable, const ImageInfo& src, Path path, bool bi,
                      int transparent, PaletteCopy* pal, Job* j);

// The source of a textured shape's walk and its bounds in 14.18: size << 18,
// or the largest 32-bit value for sizes beyond the 14.18 range (so that
// column u >> 18 of a position below it always lies inside the source);
// the blend image when one is given.
void SetShapeSource(const ImageInfo& src, const ImageInfo* blend, Job* j);

// Whether the blend image covers columns 0..w-1 and rows 0..h-1 of the source.
bool DescribeBlend(const MEMIMG* blendImage, int64_t w, int64_t h, ImageInfo* b);

}  // namespace zt::raster
