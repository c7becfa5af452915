#include "engine/raster/raster_settings.h"

#include <cstdint>
#include <limits>

namespace zt {

namespace {
RasterDrawSettings g_RasterDraw = {
    {0, 0, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()}, 0, 0, {255, 255, 255, 0}};
}  // namespace

RasterDrawSettings* GetRasterDrawSettings() { return &g_RasterDraw; }

void ResetRasterDrawSettings() {
  g_RasterDraw = RasterDrawSettings{
      {0, 0, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()}, 0, 0, {255, 255, 255, 0}};
}

}  // namespace zt
