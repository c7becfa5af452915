#include "engine/raster/raster_settings.h"

#include <atomic>
#include <cstdint>
#include <limits>

namespace zt {

namespace {
// The draw settings' hook (SetRasterDrawSettingsQuery), which the device
// layer above installs: it belongs to that layer, beside its one caller.
std::atomic<RasterDrawSettingsQuery> g_query{nullptr};
}  // namespace

void SetRasterDrawSettingsQuery(RasterDrawSettingsQuery query) { g_query.store(query); }

RasterDrawSettings DefaultRasterDrawSettings() {
  return RasterDrawSettings{
      {0, 0, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()}, 0, 0, {255, 255, 255, 0}};
}

RasterDrawSettings GetRasterDrawSettings() {
  RasterDrawSettingsQuery query = g_query.load();
  return query ? query() : DefaultRasterDrawSettings();
}

}  // namespace zt
