// The two blit entries: checks, clipping, addresses, per-call values and the
// choice of loop. The loops themselves are in loops_*.cpp.
#include <algorithm>

#include "engine/base/system_state.h"
#include "engine/raster/call.h"
#include "engine/raster/raster.h"

namespace zt {

using raster::CheckPair;
using raster::ClipToTarget;
using raster::DescribeBlend;
using raster::ImageInfo;
using raster::Job;
using raster::PaletteCopy;
using raster::PickSourceLoop;

// Draws src unscaled with its top left corner at x, y. The target rectangle is clipped first, and
// the part cut off at the left and top is then skipped in the source and the blend image alike.
void BlitMemImgWith(const RasterDrawSettings& settings, int mmxAvailable, MEMIMG* dest, const MEMIMG* src, int x, int y,
                    int transparent, const MEMIMG* blendImage) {
  ImageInfo d, s;
  if (!CheckPair(dest, src, &d, &s)) return;

  // The sums are made in 64 bits and clamped, so a position near the 32-bit limit cannot wrap
  // round to the other side of the target.
  plat::RECT r = {x, y, raster::Clamp32(static_cast<int64_t>(x) + s.width),
                  raster::Clamp32(static_cast<int64_t>(y) + s.height)};
  r = ClipToTarget(r, settings, d);
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return;
  // The first source column that is drawn: x = -10 clipped to 0 gives sx = 10. As w is positive
  // here, sx and sy lie inside the source.
  const int sx = static_cast<int>(static_cast<int64_t>(r.left) - x);
  const int sy = static_cast<int>(static_cast<int64_t>(r.top) - y);

  ImageInfo b{};
  const bool bi = blendImage != nullptr;
  if (bi && !DescribeBlend(blendImage, static_cast<int64_t>(sx) + w, static_cast<int64_t>(sy) + h, &b)) return;

  const MemImgBase* base = s.base;
  // The run table describes whole rows of the store, so it serves only when nothing was clipped
  // and the view is as large as its store. Other non-zero values of transparent still skip
  // transparent pixels, but through the plain loop.
  const bool runs = transparent == 1 && base->runTableFlag == 1 && base->runTable && w == s.width && h == s.height &&
                    s.width == base->width && s.height == base->height && s.colorType != kMemImgBlend8;

  // j.c holds pointers into pal, so pal must live until the loop has returned.
  PaletteCopy pal;
  Job j{};
  raster::LoopFn loop =
      PickSourceLoop(settings, mmxAvailable, s, runs ? raster::kRuns : raster::kPlain, bi, transparent, &pal, &j);
  if (!loop) return;

  j.dst = d.pixels + r.top * d.pitch + static_cast<ptrdiff_t>(r.left) * d.bpp;
  j.dstPitch = d.pitch;
  j.src = s.pixels + sy * s.pitch + static_cast<ptrdiff_t>(sx) * s.bpp;
  j.srcPitch = s.pitch;
  if (bi) {
    // Blend pixels take one byte each, so the column is added without a pixel size.
    j.blend = b.pixels + sy * b.pitch + sx;
    j.blendPitch = b.pitch;
  }
  j.w = w;
  j.h = h;
  if (runs) {
    j.runs = base->runTable;
    // The end is counted in table entries, width + 5 for each row: a 64 by 48 store gives 69 * 48
    // = 3312.
    j.runsEnd = base->runTable + (static_cast<size_t>(base->width) + 5) * static_cast<size_t>(base->height);
  }
  loop(j);
}

void BlitMemImg(MEMIMG* dest, const MEMIMG* src, int x, int y, int transparent, const MEMIMG* blendImage) {
  BlitMemImgWith(GetRasterDrawSettings(), SystemCore().mmxAvailable, dest, src, x, y, transparent, blendImage);
}

// Corners may come in either order: x1 > x2 mirrors the image left to right, y1 > y2 top to
// bottom. The walk is set up in 16.16 fixed point and starts at the first pixel left after
// clipping.
void StretchBlitMemImgWith(const RasterDrawSettings& settings, int mmxAvailable, MEMIMG* dest, const MEMIMG* src,
                           const int32_t corners[4], int transparent, const MEMIMG* blendImage) {
  if (!corners) return;
  const int32_t x1 = corners[0], y1 = corners[1], x2 = corners[2], y2 = corners[3];
  const int32_t left = std::min(x1, x2), right = std::max(x1, x2);
  const int32_t top = std::min(y1, y2), bottom = std::max(y1, y2);
  const int xDir = x1 > x2 ? -1 : 1, yDir = y1 > y2 ? -1 : 1;
  const int64_t w = static_cast<int64_t>(right) - left, h = static_cast<int64_t>(bottom) - top;
  // An empty rectangle must end here, as it would give a step of 0 and a division by zero below.
  if (w == 0 || h == 0) return;

  ImageInfo d, s;
  if (!Describe(src, &s)) return;
  // An unmirrored draw at the source's own size takes the plain path, which can also use the run
  // table. A mirrored one of equal size stays here with steps of 65536.
  if (w == s.width && h == s.height && xDir == 1 && yDir == 1) {
    BlitMemImgWith(settings, mmxAvailable, dest, src, left, top, transparent, blendImage);
    return;
  }
  if (!CheckPair(dest, src, &d, &s)) return;

  // Fixed-point limits: steps of at least 1 that fit 32 bits. Within them
  // every sampled column and row lies inside the source.
  if (w >= 65536 || h >= 65536 || s.width <= 0 || s.height <= 0 || s.width > 65536 || s.height > 65536) return;
  // A step is the width or height of one source pixel on the target: 100 columns drawn 300 wide
  // give 196608, three target pixels each.
  const int64_t xStep = (w * 65536) / s.width, yStep = (h * 65536) / s.height;

  plat::RECT r = ClipToTarget({left, top, right, bottom}, settings, d);
  const int cw = r.right - r.left, ch = r.bottom - r.top;
  if (cw <= 0 || ch <= 0) return;
  const int64_t cx = static_cast<int64_t>(r.left) - left, cy = static_cast<int64_t>(r.top) - top;

  ImageInfo b{};
  const bool bi = blendImage != nullptr;
  // The blend image must cover the whole source here, not just the visible part as in the unscaled
  // blit.
  if (bi && !DescribeBlend(blendImage, s.width, s.height, &b)) return;

  PaletteCopy pal;
  Job j{};
  raster::LoopFn loop = PickSourceLoop(settings, mmxAvailable, s, raster::kStretch, bi, transparent, &pal, &j);
  if (!loop) return;

  // With the step 196608 and 10 columns clipped, 655360 / 196608 starts at source column 3 with
  // remainder 65536. xErr0 is then 131072: two more target pixels belong to that column.
  const int64_t startCol = cx * 65536 / xStep, xRem = cx * 65536 % xStep;
  const int64_t startRow = cy * 65536 / yStep, yRem = cy * 65536 % yStep;
  // A mirrored draw counts from the far edge: with width 100 and nothing clipped it starts at
  // column 99 and moves by -1.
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
  StretchBlitMemImgWith(GetRasterDrawSettings(), SystemCore().mmxAvailable, dest, src, corners, transparent,
                        blendImage);
}

}  // namespace zt
