// Message processing: the per-frame pump, the wait while the window is
// inactive, and the suspend and resume of the engine on activation changes.
#pragma once

#include "platform/window/window.h"

namespace zt {

// -1 when the quit flag is set at return, else 0. While the window is
// inactive or minimised it does not return: it pumps, sleeps and serves the
// loading threads' main-thread requests until the window is active again, a
// close is requested, an activation change is queued or the program quits.
int ProcessWindowMessagesUnlocked();
int WaitWhileInactive();
int IsWaitWhileInactiveNeeded();
// Applies an activation message's wParam (active: low word non-zero and not
// minimised).
int SetActiveState(plat::WPARAM wParam, int fromActivateApp);
int RedrawSavedScreen();

// The paint handler's refresh rule while drawing to the back screen: 1 when
// the window is to be refreshed from the screen now (a paint of the whole
// client area, or a pending partial one more than 64 ms after the last
// refresh); a first partial paint only marks a repaint as pending.
int UpdatePaintRefresh(const plat::RECT& paint, const plat::RECT& client, int now);

}  // namespace zt
