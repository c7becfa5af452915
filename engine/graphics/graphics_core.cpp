/*
 * Holds the single graphics state record that GraphicsCore() returns by reference.
 */
#include "engine/graphics/graphics_core.h"

namespace zt {

namespace {

GraphicsCoreState g_graphics;

}  // namespace

GraphicsCoreState& GraphicsCore() { return g_graphics; }

}  // namespace zt
