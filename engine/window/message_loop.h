// Message processing: the per-frame pump and the wait while the window is
// inactive. What the pump calls in the subsystems above the window (the
// activation work, the services after each pass) engine start installs as
// hooks.
#pragma once

#include "platform/window/window.h"

namespace zt {

// -1 when the quit flag is set at return, else 0. While the window is
// inactive or minimised it does not return: it pumps, sleeps and serves the
// loading threads' main-thread requests until the window is active again, a
// close is requested, an activation change is queued or the program quits.
// Called on any other thread it only reports the quit flag.
int ProcessWindowMessagesUnlocked();
// Both say at once that there is nothing to wait for on any thread but the
// main thread.
int WaitWhileInactive();
int IsWaitWhileInactiveNeeded();
// Threads waiting on the pump read the quit flag while the main thread sets
// it: it is set through here.
void SetQuitFlag();

struct MessageProcessingHooks {
  // A deferred activation change replayed (wParam of WM_ACTIVATE or
  // WM_ACTIVATEAPP).
  int (*setActiveState)(plat::WPARAM wParam, int fromActivateApp);
  // Each pass while parked (inactive or minimised), before the idle sleep.
  void (*serveParked)();
  // After the message loop of every call, in the engine's fixed order.
  void (*serveFrame)();
  // A pending repaint while parked: the window refreshed from the screen.
  void (*refreshWindow)();
};
// Null removes every hook.
void SetMessageProcessingHooks(const MessageProcessingHooks* hooks);

// The paint handler's refresh rule while drawing to the back screen: 1 when
// the window is to be refreshed from the screen now (a paint of the whole
// client area, or a pending partial one more than 64 ms after the last
// refresh); a first partial paint only marks a repaint as pending.
int UpdatePaintRefresh(const plat::RECT& paint, const plat::RECT& client, int now);

}  // namespace zt
