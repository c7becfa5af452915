// The draw settings the software blits read once per call. Until the device's
// draw settings exist this is the rasteriser's own block; the draw-settings
// code keeps it in step (or replaces GetRasterDrawSettings) later.
#pragma once

#include <cstdint>

#include "platform/kernel/kernel.h"

namespace zt {

struct RasterDrawSettings {
  plat::RECT drawArea;    // right and bottom exclusive
  int32_t blendMode;      // DrawBlendMode: any value; those without a drawing mode draw nothing
  int32_t blendParam;     // 0..255 (values outside are clamped)
  uint8_t brightness[4];  // blue, green, red; the fourth byte is not read
};

// The block the public blits read: blend mode 0, parameter 0, brightness
// (255, 255, 255) and an unbounded draw area until someone sets it (every
// draw is also clipped to its destination).
RasterDrawSettings* GetRasterDrawSettings();
void ResetRasterDrawSettings();

}  // namespace zt
