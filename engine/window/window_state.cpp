/*
 * Holds the one window record, which WindowCore() callers change in place.
 */
#include "engine/window/window_state.h"

namespace zt {

namespace {

WindowState g_window;

}  // namespace

WindowState& WindowCore() { return g_window; }

}  // namespace zt
