// The engine's work on activation changes of the main window: suspend and
// resume of the subsystems, the input devices' cooperative level, the cursor
// clip and the system-key lock.
#pragma once

#include "platform/window/window.h"

namespace zt {

// Applies an activation message's wParam (active: low word non-zero and not
// minimised).
int SetActiveState(plat::WPARAM wParam, int fromActivateApp);
// Draws the saved screen image into the window; -1 when there is none.
int RedrawSavedScreen();

}  // namespace zt
