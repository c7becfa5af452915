// The software rasteriser's shapes: a source image mapped onto a triangle or
// a quadrilateral, a source image turned and scaled about its centre, a
// triangle of one colour, filled rectangles and lines, drawn into a MEMIMG
// under the current draw settings (draw area, blend mode and parameter,
// brightness). None of them reports anything: a call either draws or leaves
// the target untouched.
#pragma once

#include <cstdint>

#include "engine/image/memimg.h"
#include "engine/raster/raster_settings.h"

namespace zt {

// One line of a line list. blendParam is carried for the caller; each line
// uses the current blend parameter.
struct MemImgLine {
  int32_t x1, y1, x2, y2;
  uint32_t color;
  int32_t blendParam;
};

// Three vertices of four ints each: x, y (target pixel) and u, v (source
// texel). With a source, each pixel takes the texel of the plane through the
// vertices' texture coordinates (14.18 fixed point, truncated gradients);
// transparent != 0 skips the source's transparent pixels; blendImage is an
// 8-bit image at least as large as the source, addressed with the texel's
// coordinates, or null. With a null source the triangle is filled with
// color, a pixel of the target's colour type. The top row and the left and
// right edges are drawn, the bottom row is not.
void MapTriangleMemImg(MEMIMG* target, const MEMIMG* source, const int32_t vertices[12], int transparent,
                       const MEMIMG* blendImage, uint32_t color);

// The whole source mapped onto four corners (x, y pairs) in the order
// top-left, top-right, bottom-left, bottom-right, as the two triangles
// (0, 1, 2) and (1, 2, 3).
void MapQuadMemImg(MEMIMG* target, const MEMIMG* source, const int32_t corners[8], int transparent,
                   const MEMIMG* blendImage);

// The whole source turned by angle (radians, clockwise on the target) about
// its centre, scaled by scale, with its centre at (centerX, centerY).
// turn != 0 mirrors it left to right first and draws it as a quad.
void RotateBlitMemImg(MEMIMG* target, const MEMIMG* source, int centerX, int centerY, float angle, float scale,
                      int transparent, int turn, const MEMIMG* blendImage);

// Fills the rectangle with corners (rect[0], rect[1]) and (rect[2], rect[3])
// in any order, right and bottom excluded, or the whole target for null.
void FillRectMemImg(MEMIMG* target, const int32_t rect[4], uint32_t color);

// A line from (x1, y1) to (x2, y2); the end point is not drawn.
void PlotLineMemImg(MEMIMG* target, int x1, int y1, int x2, int y2, uint32_t color);
void PlotLineListMemImg(MEMIMG* target, const MemImgLine* lines, int count);

// The same draws with explicit settings (the public ones read
// GetRasterDrawSettings()).
void MapTriangleMemImgWith(const RasterDrawSettings& settings, MEMIMG* target, const MEMIMG* source,
                           const int32_t vertices[12], int transparent, const MEMIMG* blendImage, uint32_t color);
void MapQuadMemImgWith(const RasterDrawSettings& settings, MEMIMG* target, const MEMIMG* source,
                       const int32_t corners[8], int transparent, const MEMIMG* blendImage);
void RotateBlitMemImgWith(const RasterDrawSettings& settings, MEMIMG* target, const MEMIMG* source, int centerX,
                          int centerY, float angle, float scale, int transparent, int turn, const MEMIMG* blendImage);
void FillRectMemImgWith(const RasterDrawSettings& settings, MEMIMG* target, const int32_t rect[4], uint32_t color);
void PlotLineMemImgWith(const RasterDrawSettings& settings, MEMIMG* target, int x1, int y1, int x2, int y2,
                        uint32_t color);
void PlotLineListMemImgWith(const RasterDrawSettings& settings, MEMIMG* target, const MemImgLine* lines, int count);

}  // namespace zt
