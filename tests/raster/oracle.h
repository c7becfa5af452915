// A reference for the blits, written from the rules as data: each rule row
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

}  // namespace oracle
