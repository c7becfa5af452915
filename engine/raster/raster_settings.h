// The draw settings the software blits read once per call: the draw area,
// blend mode and parameter, and brightness. They are the engine's draw
// settings, which live above the rasteriser: the layer that owns them
// installs a query that answers them. Without a query (the rasteriser on its
// own) the blits draw with blend mode 0, parameter 0, full brightness and an
// unbounded draw area (every draw is also clipped to its destination).
#pragma once

#include <cstdint>

#include "platform/kernel/kernel.h"

namespace zt {

// The blend modes the blits draw, numbered as the engine's draw settings
// number them; the layer that installs the query checks that the numbers
// agree. Every other number draws nothing.
enum class RasterBlendMode : int32_t {
  None = 0,      // opaque
  Alpha = 1,     // alpha blending
  Add = 2,       // additive
  Sub = 3,       // subtractive
  Mul = 4,       // multiply
  Invert = 10,   // alpha blending of the inverted colour
  MulFade = 11,  // multiply faded toward white by alpha
};

struct RasterDrawSettings {
  plat::RECT drawArea;    // right and bottom exclusive
  int32_t blendMode;      // a RasterBlendMode, or any other number, which draws nothing
  int32_t blendParam;     // 0..255 (values outside are clamped)
  uint8_t brightness[4];  // blue, green, red; the fourth byte is not read
};

using RasterDrawSettingsQuery = RasterDrawSettings (*)();
// Null removes the query.
void SetRasterDrawSettingsQuery(RasterDrawSettingsQuery query);

// What the public blits draw with: the query's answer, else the defaults.
RasterDrawSettings GetRasterDrawSettings();
RasterDrawSettings DefaultRasterDrawSettings();

}  // namespace zt
