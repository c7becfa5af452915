// A reference for the blits and the shapes, written from the rules as data: each rule row
// names its colour type, mode, the conditions under which it holds and the
// per-channel formula. It walks the destination pixels by closed forms
// (source column j - x, or floor(j * 65536 / step) for a stretch) and shares
// no code with the production loops.
#pragma once

#include <cstdint>

#include "engine/image/memimg.h"
#include "engine/raster/raster_settings.h"

namespace oracle {

void Blit(const zt::RasterDrawSettings& s, int mmx, zt::MEMIMG* dest, const zt::MEMIMG* src, int x, int y,
          int transparent, const zt::MEMIMG* blend);
void Stretch(const zt::RasterDrawSettings& s, int mmx, zt::MEMIMG* dest, const zt::MEMIMG* src,
             const int32_t corners[4], int transparent, const zt::MEMIMG* blend);

// The shapes: coverage and source positions by closed forms (the plane of
// the texture coordinates at every covered pixel, the rotated blit's
// position at row r and column c, line pixel i), the textured rules as rule
// rows, the flat colour rules channel by channel.
void Triangle(const zt::RasterDrawSettings& s, zt::MEMIMG* dest, const zt::MEMIMG* src, const int32_t v[12],
              int transparent, const zt::MEMIMG* blend, uint32_t colour);
void Quad(const zt::RasterDrawSettings& s, zt::MEMIMG* dest, const zt::MEMIMG* src, const int32_t corners[8],
          int transparent, const zt::MEMIMG* blend);
void Rotate(const zt::RasterDrawSettings& s, zt::MEMIMG* dest, const zt::MEMIMG* src, int cx, int cy, float angle,
            float scale, int transparent, int turn, const zt::MEMIMG* blend);
void Fill(const zt::RasterDrawSettings& s, zt::MEMIMG* dest, const int32_t rect[4], uint32_t colour);
void Line(const zt::RasterDrawSettings& s, zt::MEMIMG* dest, int x1, int y1, int x2, int y2, uint32_t colour);

}  // namespace oracle
