/*
 * Pumps window messages in small portions and serves the engine's per-frame hooks around them.
 * ProcessWindowMessagesUnlocked is the entry: on the main thread it runs RunMessageLoop, then
 * hands queued activation changes to a hook and calls the frame service; other threads only learn
 * whether quit is set. While the window is inactive and background running is off, the loop holds
 * the caller, sleeping between passes. The state is shared through the run block, where only the
 * quit flag is accessed atomically.
 */
#include "engine/window/message_loop.h"

#include <atomic>

#include "engine/base/async_load.h"
#include "engine/base/libraries.h"
#include "engine/base/numbers.h"
#include "engine/base/system_state.h"
#include "engine/window/screen_mode.h"
#include "engine/window/system_info.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_state.h"

namespace zt {

namespace {

// Bounds the work per call, so a flood of messages cannot hold up the caller's frame.
constexpr int kMaxDispatchPerCall = 5;
constexpr int kParkedRepaintInterval = 64;
// As a window argument, -1 makes PeekMessageA return only messages posted to the thread itself,
// with no window.
plat::HWND const kThreadMessages = reinterpret_cast<plat::HWND>(static_cast<intptr_t>(-1));

bool IsParked() {
  const auto& r = WindowCore().run;
  return (!r.active || r.minimised) && !WindowCore().runWhileInactive;
}

bool IsMainThread() { return plat::GetCurrentThreadId() == SystemCore().mainThreadId; }

// Another thread may read the quit flag while the main thread sets it.
int IsQuitSet() { return std::atomic_ref<int>(WindowCore().run.quit).load(std::memory_order_acquire); }

// Takes the next message: any of this thread first, then thread messages,
// then the main window's.
bool TakeMessage(plat::MSG* msg) {
  if (plat::PeekMessageA(msg, nullptr, 0, 0, plat::PM_NOREMOVE))
    return plat::PeekMessageA(msg, nullptr, 0, 0, plat::PM_REMOVE) != 0;
  if (plat::PeekMessageA(msg, kThreadMessages, 0, 0, plat::PM_REMOVE)) return true;
  return plat::PeekMessageA(msg, WindowCore().run.mainWindow, 0, 0, plat::PM_REMOVE) != 0;
}

// One message each of the modeless dialog and of the extra windows.
void PumpSideWindows() {
  auto& r = WindowCore().run;
  plat::MSG msg;
  if (r.dialogWindow && plat::PeekMessageA(&msg, r.dialogWindow, 0, 0, plat::PM_REMOVE))
    plat::IsDialogMessageA(r.dialogWindow, &msg);
  for (int i = 0; i < r.extraWindowCount; ++i) {
    if (plat::PeekMessageA(&msg, r.extraWindows[i], 0, 0, plat::PM_REMOVE)) {
      plat::TranslateMessage(&msg);
      plat::DispatchMessageA(&msg);
    }
  }
}

// The message loop: at most five dispatches, parked while inactive.
void RunMessageLoop() {
  auto& r = WindowCore().run;
  int dispatched = 0;
  int passDone = 0;
  for (;;) {
    // A close request or a queued activation change lets even a parked loop return, as both are
    // handled by the caller. passDone starts at 0, so without quit at least one pass is made.
    bool mayLeave =
        r.closeRequested || r.deferredCount > 0 || WindowCore().runWhileInactive || (r.active && !r.minimised);
    if (mayLeave && (passDone || r.quit)) return;
    passDone = 1;

    if (IsParked()) {
      plat::Sleep(1);
      int now = GetTickMilliseconds();
      // At a last repaint of 1000, a time of 1064 is still too early and 1065 repaints.
      if (r.repaintPending && now - r.lastRepaintTime > kParkedRepaintInterval) {
        if (WindowCore().messageHooks.refreshWindow) WindowCore().messageHooks.refreshWindow();
        r.lastRepaintTime = now;
        r.repaintPending = 0;
      }
    }

    for (;;) {
      plat::MSG msg;
      if (!TakeMessage(&msg)) {
        PumpSideWindows();
        break;
      }
      // A message used by the dialog must not be dispatched again, and does not count towards the
      // five.
      if (r.dialogWindow && plat::IsDialogMessageA(r.dialogWindow, &msg)) {
        passDone = 0;
        continue;
      }
      if (msg.message == plat::WM_ACTIVATEAPP && WindowCore().windowMode) r.active = plat::LOWORD(msg.wParam);
      if (r.quit) return;  // the message is dropped
      // WM_QUIT itself is still dispatched; the next message taken is dropped by the test above.
      if (msg.message == plat::WM_QUIT) SetQuitFlag();
      if (!plat::TranslateAcceleratorA(r.mainWindow, WindowCore().accelerator, &msg)) {
        plat::TranslateMessage(&msg);
        plat::DispatchMessageA(&msg);
      }
      // The fifth dispatch ends the pass and permits leaving even with messages waiting. With
      // fewer, passDone is 0 and another pass follows: two messages take one pass to dispatch and
      // a second to find the queue empty.
      if (++dispatched == kMaxDispatchPerCall) {
        dispatched = 0;
        passDone = 1;
        break;
      }
      passDone = 0;
      PumpSideWindows();
    }

    if (IsParked()) {
      if (WindowCore().messageHooks.serveParked) WindowCore().messageHooks.serveParked();
      // Keeps a parked program from using a whole processor.
      plat::Sleep(24);
    }
    if (r.quit) return;
  }
}

}  // namespace

int ProcessWindowMessagesUnlocked() {
  // A loading job, the sound thread or any other thread that waits on the
  // pump learns only whether the program is ending: the pass and its
  // services change the main thread's state without a lock.
  if (!IsMainThread()) return IsQuitSet() ? -1 : 0;
  auto& r = WindowCore().run;
  // Returns 0 even if quit is set, so the caller learns of the end from a later call.
  if (r.keyInputUpdating) return 0;
  r.insideMessageProcessing = 1;

  // Clips only once the cursor is inside the client area, and clipDone keeps this from being
  // repeated on each call.
  if (WindowCore().clipCursorWanted && r.active && !r.minimised && WindowCore().windowMode && !r.clipDone) {
    plat::POINT p;
    if (plat::GetCursorPos(&p) && r.clientRect.left < p.x && p.x <= r.clientRect.right && r.clientRect.top < p.y &&
        p.y <= r.clientRect.bottom) {
      r.clipDone = 1;
      plat::ClipCursor(&r.clientRect);
    }
  }

  if (!SystemCore().noWindow) {
    if (!r.mainWindow) {
      // Every return after the flag was set has to clear it.
      r.insideMessageProcessing = 0;
      return r.quit ? -1 : 0;
    }
    if (!WindowCore().userWindow) {
      if (r.modeChangeRequest && WindowCore().modeChangeAllowed) {
        // Cleared before the change, so one request causes one switch even if messages are
        // processed during it.
        r.modeChangeRequest = 0;
        ChangeWindowMode(WindowCore().windowMode ? 0 : 1);
        if (WindowCore().modeChangeCallback) WindowCore().modeChangeCallback(WindowCore().modeChangeUser);
      }
      RunMessageLoop();
      if (!WindowCore().menuAlwaysShown) UpdateFullScreenMenu();
    }
    if (!r.closeRequested) {
      while (r.deferredCount > 0) {
        const auto& e = r.deferred[r.deferredRead];
        // A ring: with a capacity of 8, index 7 is followed by 0. The entry is taken off before
        // the hook runs, so a nested call would not deliver it twice.
        r.deferredRead = (r.deferredRead + 1) % WindowCore().run.kDeferredCapacity;
        r.deferredCount--;
        if (WindowCore().messageHooks.setActiveState)
          WindowCore().messageHooks.setActiveState(e.wParam, static_cast<int>(e.fromActivateApp));
      }
    }
  }

  // Also runs with noWindow set, where no messages are pumped.
  if (WindowCore().messageHooks.serveFrame) WindowCore().messageHooks.serveFrame();
  r.insideMessageProcessing = 0;
  return r.quit ? -1 : 0;
}

void SetMessageProcessingHooks(const MessageProcessingHooks* hooks) {
  // Null clears the hooks; each call site tests its pointer first.
  WindowCore().messageHooks = hooks ? *hooks : MessageProcessingHooks{};
}

// The release store pairs with the acquire load in IsQuitSet, which other threads use.
void SetQuitFlag() { std::atomic_ref<int>(WindowCore().run.quit).store(1, std::memory_order_release); }

int IsWaitWhileInactiveNeeded() {
  // Only the main thread waits for its window: a loading job would wait for
  // an activation that itself waits until every loading job has ended.
  if (!IsMainThread()) return 0;
  const auto& r = WindowCore().run;
  // Waiting pumps messages, which must not start in the middle of a flip or a paint.
  if (WindowCore().screenMode.InFlip || r.painting) return 0;
  if (r.active && !r.minimised) return 0;
  if (WindowCore().userWindow || SystemCore().noWindow) return 0;
  // runWhileInactive counts in window mode only; an inactive full screen program waits regardless.
  if (WindowCore().windowMode) return WindowCore().runWhileInactive == 0 ? 1 : 0;
  return 1;
}

int WaitWhileInactive() {
  auto& r = WindowCore().run;
  if (!IsWaitWhileInactiveNeeded() || r.quit || !r.mainWindow) return 0;
  // Ends on activation or, through a nonzero result, on quit.
  while (ProcessWindowMessagesUnlocked() == 0) {
    if (r.active && !r.minimised) break;
  }
  return 0;
}

// Returns 1 to repaint now and 0 to put it off. Partial paints at 1000 and 1050 give 0, one at
// 1065 gives 1. A paint put off stays pending, and the parked loop picks it up.
int UpdatePaintRefresh(const plat::RECT& paint, const plat::RECT& client, int now) {
  auto& r = WindowCore().run;
  bool whole = paint.left == client.left && paint.top == client.top && paint.right == client.right &&
               paint.bottom == client.bottom;
  if (whole) return 1;
  if (!r.repaintPending) {
    r.repaintPending = 1;
    r.lastRepaintTime = now;
    return 0;
  }
  if (now - r.lastRepaintTime > kParkedRepaintInterval) {
    r.lastRepaintTime = now;
    return 1;
  }
  return 0;
}

}  // namespace zt
