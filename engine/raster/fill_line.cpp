// Filled rectangles and lines: one colour, brightened once per call by a
// shift of 8, combined with the target by the blend mode. The rows and the
// steps are in shape_loops.h.
#include <algorithm>
#include <cstdlib>

#include "engine/base/numbers.h"
#include "engine/raster/call.h"
#include "engine/raster/shapes.h"

namespace zt {

using raster::ImageInfo;
using raster::Job;

namespace {

// The per-call values and loop of a flat shape; null when the blend mode
// draws nothing. A 16-bit colour keeps its low 16 bits, so that its fields
// stay inside the tables.
raster::LoopFn PickFlatLoop(const RasterDrawSettings& settings, const ImageInfo& d, raster::Path path, uint32_t color,
                            raster::PaletteCopy* pal, Job* j) {
  int p;
  bool bright;
  raster::PrepareSettings(settings, pal, &j->c, &p, &bright);
  const uint8_t* b = settings.brightness;
  if (d.colorType == kMemImgX8R8G8B8) {
    if (bright) {
      color = (color & 0xFF000000u) | ((color & 0xFF) * b[0]) >> 8 | (((color >> 8) & 0xFF) * b[1]) >> 8 << 8 |
              (((color >> 16) & 0xFF) * b[2]) >> 8 << 16;
    }
  } else {
    color &= 0xFFFFu;
    if (bright) {
      color =
          (((color >> 11) * b[2]) >> 8) << 11 | ((((color >> 5) & 63) * b[1]) >> 8) << 5 | ((color & 31) * b[0]) >> 8;
    }
  }
  j->c.colour = color;
  const int mode = raster::DrawModeOf(settings.blendMode, p, false);
  if (mode < 0) return nullptr;
  return raster::FindLoop(
      raster::SelectVariant(d.colorType, path, raster::kColour, mode, p, false, false, false, false));
}

}  // namespace

void FillRectMemImgWith(const RasterDrawSettings& settings, MEMIMG* target, const int32_t rect[4], uint32_t color) {
  ImageInfo d;
  if (!raster::CheckTarget(target, &d)) return;
  plat::RECT r = {0, 0, d.width, d.height};
  if (rect) {
    r = {std::min(rect[0], rect[2]), std::min(rect[1], rect[3]), std::max(rect[0], rect[2]),
         std::max(rect[1], rect[3])};
  }
  r = raster::ClipToTarget(r, settings, d);
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return;
  raster::PaletteCopy pal;
  Job j{};
  raster::LoopFn loop = PickFlatLoop(settings, d, raster::kFill, color, &pal, &j);
  if (!loop) return;
  j.dst = d.pixels + r.top * d.pitch + static_cast<ptrdiff_t>(r.left) * d.bpp;
  j.dstPitch = d.pitch;
  j.w = w;
  j.h = h;
  loop(j);
}

void PlotLineMemImgWith(const RasterDrawSettings& settings, MEMIMG* target, int x1, int y1, int x2, int y2,
                        uint32_t color) {
  // A palette target would take colour words in its one-byte pixels. A
  // target with alpha is drawn, its colour part only (its pixel step is its
  // own size).
  ImageInfo d;
  if (!raster::Describe(target, &d) || d.palette) return;
  if (d.colorType != kMemImgR5G6B5 && d.colorType != kMemImgX8R8G8B8) return;
  const plat::RECT area = raster::ClipToTarget({0, 0, d.width, d.height}, settings, d);
  const int L = area.left, T = area.top, R = area.right, B = area.bottom;
  if (R <= L || B <= T) return;
  if (std::max(y1, y2) < T || std::min(y1, y2) >= B || std::min(x1, x2) >= R || std::max(x1, x2) < L) return;

  // x = bx + k * y and y = by + m * x through the end points as passed.
  const double wx0 = static_cast<double>(x2) - x1, wy0 = static_cast<double>(y2) - y1;
  const double k = y1 == y2 ? 0.0 : wx0 / wy0, m = x1 == x2 ? 0.0 : wy0 / wx0;
  const double bx = x1 - k * y1, by = y1 - m * x1;
  auto yAt = [&](int x) { return TruncDoubleToInt(by + m * x); };
  auto xAt = [&](int y) { return TruncDoubleToInt(bx + k * y); };
  if (x1 < L) {
    x1 = L;
    y1 = yAt(L);
  } else if (x1 >= R) {
    x1 = R - 1;
    y1 = yAt(R - 1);
  }
  if (x2 < L) {
    x2 = L - 1;
    y2 = yAt(L - 1);
  } else if (x2 >= R) {
    x2 = R;
    y2 = yAt(R);
  }
  if (y1 < T) {
    y1 = T;
    x1 = xAt(T);
  } else if (y1 >= B) {
    y1 = B - 1;
    x1 = xAt(B - 1);
  }
  if (y2 < T) {
    y2 = T - 1;
    x2 = xAt(T - 1);
  } else if (y2 >= B) {
    y2 = B;
    x2 = xAt(B);
  }
  // The start is a pixel of the area, the end at most one pixel outside it.
  x1 = std::clamp(x1, L, R - 1);
  y1 = std::clamp(y1, T, B - 1);
  x2 = std::clamp(x2, L - 1, R);
  y2 = std::clamp(y2, T - 1, B);
  const int wx = x2 - x1, wy = y2 - y1;
  if (wx == 0 && wy == 0) return;

  raster::PaletteCopy pal;
  Job j{};
  raster::LoopFn loop = PickFlatLoop(settings, d, raster::kLine, color, &pal, &j);
  if (!loop) return;
  j.dst = d.pixels + y1 * d.pitch + static_cast<ptrdiff_t>(x1) * d.bpp;
  j.line = {std::abs(wx), std::abs(wy), wx >= 0 ? d.bpp : -d.bpp, wy >= 0 ? d.pitch : -d.pitch};
  loop(j);
}

void PlotLineListMemImgWith(const RasterDrawSettings& settings, MEMIMG* target, const MemImgLine* lines, int count) {
  if (!lines) return;
  for (int i = 0; i < count; ++i) {
    const MemImgLine& l = lines[i];
    PlotLineMemImgWith(settings, target, l.x1, l.y1, l.x2, l.y2, l.color);
  }
}

void FillRectMemImg(MEMIMG* target, const int32_t rect[4], uint32_t color) {
  FillRectMemImgWith(GetRasterDrawSettings(), target, rect, color);
}

void PlotLineMemImg(MEMIMG* target, int x1, int y1, int x2, int y2, uint32_t color) {
  PlotLineMemImgWith(GetRasterDrawSettings(), target, x1, y1, x2, y2, color);
}

void PlotLineListMemImg(MEMIMG* target, const MemImgLine* lines, int count) {
  PlotLineListMemImgWith(GetRasterDrawSettings(), target, lines, count);
}

}  // namespace zt
