// Software mode: every graph lives in a MEMIMG and each draw is one or two
// calls of the software rasteriser on the current software draw target. The
// rasteriser applies the draw area, blend mode, blend parameter and
// brightness itself; these functions choose the call and build its
// rectangles, vertices or lines.
//
// The rasteriser refuses what it cannot draw (a source of another colour
// type than the target, a target with a palette or alpha, a blend image
// smaller than the source) by drawing nothing and saying nothing. The same
// checks are made here first, so that such a draw is reported as the
// failure it is instead of as a draw that happened to be clipped away.
#include "engine/device/device_core.h"
#include "engine/graphics/graph_render.h"

#include <cmath>

#include "engine/base/numbers.h"
#include "engine/device/draw_settings.h"
#include "engine/device/graphics_system.h"
#include "engine/raster/call.h"
#include "engine/raster/raster.h"
#include "engine/raster/shapes.h"

namespace zt {

namespace {

MEMIMG* Target() { return DeviceCore().softScreens.DrawTargetMemImg; }
const MEMIMG* BlendImage() { return DeviceCore().softScreens.BlendMemImg; }

// A graph draw the rasteriser would refuse.
bool Refused(const GraphRecord* graph) {
  raster::ImageInfo target{}, source{}, blend{};
  if (!Target() || !raster::CheckPair(Target(), &graph->SoftView, &target, &source)) return true;
  return BlendImage() && !raster::DescribeBlend(BlendImage(), source.width, source.height, &blend);
}

bool TargetRefused() {
  raster::ImageInfo target{};
  return !Target() || !raster::CheckTarget(Target(), &target);
}

}  // namespace

int DrawGraphSoft(int x, int y, GraphRecord* graph, int transparent) {
  if (Refused(graph)) return -1;
  BlitMemImg(Target(), &graph->SoftView, x, y, transparent, BlendImage());
  return 0;
}

int DrawGraphStretchedSoft(int x1, int y1, int x2, int y2, GraphRecord* graph, int transparent) {
  if (Refused(graph)) return -1;
  const int32_t corners[4] = {x1, y1, x2, y2};
  StretchBlitMemImg(Target(), &graph->SoftView, corners, transparent, BlendImage());
  return 0;
}

int DrawGraphRotatedSoft(float x, float y, double scale, double angle, GraphRecord* graph, int transparent,
                         int mirror) {
  const float a = static_cast<float>(angle), s = static_cast<float>(scale);
  if (Refused(graph) || s == 0.0f || !std::isfinite(a) || !std::isfinite(s)) return -1;
  RotateBlitMemImg(Target(), &graph->SoftView, TruncFloatToInt(x), TruncFloatToInt(y), a, s, transparent, mirror,
                   BlendImage());
  return 0;
}

int DrawGraphQuadSoft(GraphRecord* graph, int tlx, int tly, int trx, int try_, int blx, int bly, int brx, int bry,
                      int transparent) {
  if (Refused(graph)) return -1;
  const int w = graph->Width, h = graph->Height;
  const int32_t first[12] = {tlx, tly, 0, 0, trx, try_, w, 0, blx, bly, 0, h};
  const int32_t second[12] = {trx, try_, w, 0, blx, bly, 0, h, brx, bry, w, h};
  MapTriangleMemImg(Target(), &graph->SoftView, first, transparent, BlendImage(), 0);
  MapTriangleMemImg(Target(), &graph->SoftView, second, transparent, BlendImage(), 0);
  return 0;
}

int DrawGraphQuadFloatSoft(float tlx, float tly, float trx, float try_, float blx, float bly, float brx, float bry,
                           GraphRecord* graph, int transparent) {
  return DrawGraphQuadSoft(graph, TruncFloatToInt(tlx), TruncFloatToInt(tly), TruncFloatToInt(trx),
                           TruncFloatToInt(try_), TruncFloatToInt(blx), TruncFloatToInt(bly), TruncFloatToInt(brx),
                           TruncFloatToInt(bry), transparent);
}

int DrawFilledBoxSoft(int x1, int y1, int x2, int y2, uint32_t color) {
  if (TargetRefused()) return -1;
  const int32_t rect[4] = {x1, y1, x2, y2};
  FillRectMemImg(Target(), rect, color);
  return 0;
}

// Four lines along the inside of the box: its right and bottom lines lie on
// the last column and row the box covers.
int DrawBoxOutlineSoft(int x1, int y1, int x2, int y2, uint32_t color) {
  if (TargetRefused()) return -1;
  const int32_t param = DeviceCore().drawSettings.BlendParam;
  const MemImgLine lines[4] = {
      {x1, y1, x2 - 1, y1, color, param},
      {x2 - 1, y1, x2 - 1, y2 - 1, color, param},
      {x2 - 1, y2 - 1, x1, y2 - 1, color, param},
      {x1, y2 - 1, x1, y1, color, param},
  };
  PlotLineListMemImg(Target(), lines, 4);
  return 0;
}

}  // namespace zt
