#include "engine/core/message_loop.h"
#include "engine/core/network.h"

#include "engine/core/async_load.h"
#include "engine/core/char_input.h"
#include "engine/core/input.h"
#include "engine/core/libraries.h"
#include "engine/core/numbers.h"
#include "engine/core/screen_mode.h"
#include "engine/core/system_state.h"
#include "engine/core/system_info.h"
#include "engine/core/window_mode.h"

namespace zt {

namespace {

constexpr int kMaxDispatchPerCall = 5;
constexpr int kParkedRepaintInterval = 64;
plat::HWND const kThreadMessages = reinterpret_cast<plat::HWND>(static_cast<intptr_t>(-1));

bool IsParked() {
  const auto& r = g_WinSys.run;
  return (!r.active || r.minimised) && !g_WinSys.runWhileInactive;
}

bool IsMainThread() { return plat::GetCurrentThreadId() == g_WinSys.run.mainThreadId; }

// Takes the next message: any of this thread first, then thread messages,
// then the main window's.
bool TakeMessage(plat::MSG* msg) {
  if (plat::PeekMessageA(msg, nullptr, 0, 0, plat::PM_NOREMOVE))
    return plat::PeekMessageA(msg, nullptr, 0, 0, plat::PM_REMOVE) != 0;
  if (plat::PeekMessageA(msg, kThreadMessages, 0, 0, plat::PM_REMOVE)) return true;
  return plat::PeekMessageA(msg, g_WinSys.run.mainWindow, 0, 0, plat::PM_REMOVE) != 0;
}

// One message each of the modeless dialog and of the extra windows.
void PumpSideWindows() {
  auto& r = g_WinSys.run;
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
  auto& r = g_WinSys.run;
  int dispatched = 0;
  int passDone = 0;
  for (;;) {
    bool mayLeave = r.closeRequested || r.deferredCount > 0 || g_WinSys.runWhileInactive || (r.active && !r.minimised);
    if (mayLeave && (passDone || r.quit)) return;
    passDone = 1;

    if (IsParked()) {
      plat::Sleep(1);
      int now = GetTickMilliseconds();
      if (r.repaintPending && now - r.lastRepaintTime > kParkedRepaintInterval) {
        // RefreshWindowFromScreen (graphics, not built yet) unless a saved
        // screen image exists.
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
      if (r.dialogWindow && plat::IsDialogMessageA(r.dialogWindow, &msg)) {
        passDone = 0;
        continue;
      }
      if (msg.message == plat::WM_ACTIVATEAPP && g_WinSys.windowMode) r.active = plat::LOWORD(msg.wParam);
      if (r.quit) return;  // the message is dropped
      if (msg.message == plat::WM_QUIT) r.quit = 1;
      if (!plat::TranslateAcceleratorA(r.mainWindow, g_WinSys.accelerator, &msg)) {
        plat::TranslateMessage(&msg);
        plat::DispatchMessageA(&msg);
      }
      if (++dispatched == kMaxDispatchPerCall) {
        dispatched = 0;
        passDone = 1;
        break;
      }
      passDone = 0;
      PumpSideWindows();
    }

    if (IsParked()) {
      ProcessNetWorkMessage(1);
      // With one processor: RefillAllStreamSounds and MixAllSoftSoundPlayers
      // (sound, not built yet).
      ProcessMainThreadRequests();
      plat::Sleep(24);
    }
    if (r.quit || !IsMainThread()) return;
  }
}

// Per-call services after the message loop, in their fixed order.
void RunTail() {
  auto& r = g_WinSys.run;
  // With one processor: RefillAllStreamSounds and MixAllSoftSoundPlayers
  // (sound, not built yet).
  if (!r.quit) ProcessMainThreadRequests();
  // UpdateMusicPlayState (sound, not built yet).
  UpdateKeyboardState(0);
  UpdatePadRumble();
  ProcessNetWorkMessage(1);
  r.keyInputUpdating = 1;
  UpdateKeyInputs();
  r.keyInputUpdating = 0;
}

}  // namespace

int ProcessWindowMessagesUnlocked() {
  auto& r = g_WinSys.run;
  if (r.keyInputUpdating) return 0;
  r.insideMessageProcessing = 1;

  if (g_WinSys.clipCursorWanted && r.active && !r.minimised && g_WinSys.windowMode && !r.clipDone) {
    plat::POINT p;
    if (plat::GetCursorPos(&p) && r.clientRect.left < p.x && p.x <= r.clientRect.right && r.clientRect.top < p.y &&
        p.y <= r.clientRect.bottom) {
      r.clipDone = 1;
      plat::ClipCursor(&r.clientRect);
    }
  }

  if (!g_WinSys.noWindow) {
    if (!r.mainWindow) {
      r.insideMessageProcessing = 0;
      return r.quit ? -1 : 0;
    }
    if (!g_WinSys.userWindow) {
      if (r.modeChangeRequest && g_WinSys.modeChangeAllowed && IsMainThread()) {
        r.modeChangeRequest = 0;
        ChangeWindowMode(g_WinSys.windowMode ? 0 : 1);
        if (g_WinSys.modeChangeCallback) g_WinSys.modeChangeCallback(g_WinSys.modeChangeUser);
      }
      RunMessageLoop();
      if (IsMainThread() && !g_WinSys.menuAlwaysShown) UpdateFullScreenMenu();
    }
    if (!r.closeRequested) {
      while (r.deferredCount > 0) {
        const auto& e = r.deferred[r.deferredRead];
        r.deferredRead = (r.deferredRead + 1) % g_WinSys.run.kDeferredCapacity;
        r.deferredCount--;
        SetActiveState(e.wParam, static_cast<int>(e.fromActivateApp));
      }
    }
  }

  RunTail();
  r.insideMessageProcessing = 0;
  return r.quit ? -1 : 0;
}

int IsWaitWhileInactiveNeeded() {
  const auto& r = g_WinSys.run;
  // A screen flip in progress (graphics, not built yet) needs no wait either.
  if (r.painting) return 0;
  if (r.active && !r.minimised) return 0;
  if (g_WinSys.userWindow || g_WinSys.noWindow) return 0;
  if (g_WinSys.windowMode) return g_WinSys.runWhileInactive == 0 ? 1 : 0;
  return 1;
}

int WaitWhileInactive() {
  auto& r = g_WinSys.run;
  if (!IsWaitWhileInactiveNeeded() || r.quit || !r.mainWindow) return 0;
  while (ProcessWindowMessagesUnlocked() == 0) {
    if (r.active && !r.minimised) break;
  }
  return 0;
}

int SetActiveState(plat::WPARAM wParam, int) {
  auto& r = g_WinSys.run;
  int active = plat::LOWORD(wParam) != 0 && plat::HIWORD(wParam) == 0 ? 1 : 0;
  if (r.windowCreation) {
    r.active = active;
    return 0;
  }
  if (active == r.active) return 0;
  r.active = active;

  if (active) {
    RequestImeRefresh();
    if (g_WinSys.windowMode || !g_WinSys.initialised) {
      // Window mode: with a Direct3D device, end an open scene and restore a
      // lost device (graphics, not built yet).
      if (!g_WinSys.runWhileInactive) {
        // ResumeAllMovies, SuspendSoundHandles(0), SuspendSoftSoundPlayers(0)
        // (sound and movies, not built yet).
      }
    } else {
      // RestoreLostDevice (graphics, not built yet), then ResumeAllMovies,
      // SuspendSoundHandles(0), SuspendSoftSoundPlayers(0) (not built yet).
    }
    RefreshInputCooperativeLevel();
  } else {
    if (g_WinSys.windowMode) {
      if (!g_WinSys.runWhileInactive) {
        // PauseAllMovies, SuspendSoundHandles(1), SuspendSoftSoundPlayers(1)
        // (sound and movies, not built yet).
      }
      RefreshInputCooperativeLevel();
    } else {
      // ReleaseDeviceObjects (graphics, not built yet).
      if (g_WinSys.osCode >= kOsWindowsVista || !g_ScreenMode.hardwareRendering) {
        plat::ChangeDisplaySettingsA(nullptr, 0);
        plat::ShowWindow(r.mainWindow, plat::SW_MINIMIZE);
      }
      // With a DirectDraw object (graphics, not built yet): composition back
      // on when the engine switched it off (SetDwmComposition(1)), and movies
      // and sounds paused whatever the run-while-inactive flag, without the
      // input refresh. Without one, as in window mode: the movie and sound
      // pauses (not built yet) and the input refresh.
      RefreshInputCooperativeLevel();
    }
    if (g_WinSys.clipCursorWanted) {
      plat::ClipCursor(nullptr);
      r.clipDone = 0;
    }
    if (plat::HDC dc = plat::GetDC(r.mainWindow)) {
      RedrawSavedScreen();
      plat::ReleaseDC(r.mainWindow, dc);
    }
  }
  RefreshPadVibration();

  if (g_WinSys.systemKeyLock) {
    if (g_WinSys.osCode < kOsWindowsNt351) {
      plat::BOOL old;
      plat::SystemParametersInfoA(plat::SPI_SCREENSAVERRUNNING, active ? 1 : 0, &old, 0);
    } else if (active) {
      r.hookLibrary = plat::LoadLibraryA(g_WinSys.hookLibraryName);
      auto setHook = r.hookLibrary ? reinterpret_cast<void (*)(plat::HWND, void**, void**)>(
                                         plat::GetProcAddress(r.hookLibrary, "SetMSGHookDll"))
                                   : nullptr;
      if (setHook) setHook(r.mainWindow, &r.messageHooks[0], &r.messageHooks[1]);
    } else {
      for (void*& hook : r.messageHooks) {
        if (hook) plat::UnhookWindowsHookEx(static_cast<plat::HHOOK>(hook));
        hook = nullptr;
      }
      if (r.hookLibrary) plat::FreeLibrary(r.hookLibrary);
      r.hookLibrary = nullptr;
    }
  }
  return 0;
}

int RedrawSavedScreen() {
  if (g_WinSys.ending) return 0;
  if (!g_WinSys.run.savedScreenPixels) return -1;
  // Drawing a saved screen needs graphs (graphics, not built yet); nothing
  // captures one in this system.
  return -1;
}

int UpdatePaintRefresh(const plat::RECT& paint, const plat::RECT& client, int now) {
  auto& r = g_WinSys.run;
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
