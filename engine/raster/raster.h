// The software rasteriser's image blits: one MEMIMG drawn onto another at a
// position, or stretched and mirrored into a rectangle, under the current
// draw settings (draw area, blend mode and parameter, brightness), with an
// optional blend image and the source's transparent colour.
#pragma once

#include <cstdint>

#include "engine/image/memimg.h"
#include "engine/raster/raster_settings.h"

namespace zt {

// Draws the whole source with its top-left pixel at (x, y) of dest, clipped
// to the draw area. transparent != 0 skips the source's transparent pixels;
// exactly 1 lets a whole, unclipped source walk its run table. blendImage is
// an 8-bit image addressed with the source's coordinates, or null. Nothing is
// drawn when the colour types differ or dest has a palette or alpha.
void BlitMemImg(MEMIMG* dest, const MEMIMG* src, int x, int y, int transparent, const MEMIMG* blendImage);

// Draws the whole source stretched into the rectangle with corners
// (corners[0], corners[1]) and (corners[2], corners[3]); a corner pair given
// right-to-left or bottom-to-top mirrors the image on that axis. A rectangle
// of the source's size, not mirrored, is drawn by BlitMemImg.
void StretchBlitMemImg(MEMIMG* dest, const MEMIMG* src, const int32_t corners[4], int transparent,
                       const MEMIMG* blendImage);

// The same two draws with explicit settings and MMX flag (the public ones
// read GetRasterDrawSettings() and the engine's MMX flag).
void BlitMemImgWith(const RasterDrawSettings& settings, int mmxAvailable, MEMIMG* dest, const MEMIMG* src, int x, int y,
                    int transparent, const MEMIMG* blendImage);
void StretchBlitMemImgWith(const RasterDrawSettings& settings, int mmxAvailable, MEMIMG* dest, const MEMIMG* src,
                           const int32_t corners[4], int transparent, const MEMIMG* blendImage);

}  // namespace zt
