#include "engine/start/activation.h"

#include "engine/base/system_state.h"
#include "engine/device/device_core.h"
#include "engine/device/device_reset.h"
#include "engine/device/direct3d.h"
#include "engine/device/graphics_system.h"
#include "engine/device/present.h"
#include "engine/input/ime.h"
#include "engine/input/input.h"
#include "engine/movie/movie_handle.h"
#include "engine/sound/sound_system.h"
#include "engine/window/screen_mode.h"
#include "engine/window/system_info.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_state.h"

namespace zt {

namespace {

void SuspendSound() {
  SuspendSoundHandles(1);
  SuspendSoftSoundPlayers(1);
}

void ResumeSound() {
  SuspendSoundHandles(0);
  SuspendSoftSoundPlayers(0);
}

}  // namespace

int SetActiveState(plat::WPARAM wParam, int) {
  auto& r = WindowCore().run;
  int active = plat::LOWORD(wParam) != 0 && plat::HIWORD(wParam) == 0 ? 1 : 0;
  if (r.windowCreation) {
    r.active = active;
    return 0;
  }
  if (active == r.active) return 0;
  r.active = active;

  if (active) {
    RequestImeRefresh();
    if (WindowCore().windowMode || !SystemCore().initialised) {
      // A window keeps its device across deactivation unless the system
      // took it away meanwhile.
      if (WindowCore().windowMode && DeviceCore().d3d.Device) {
        EndSceneIfInScene();
        if (DeviceCore().d3d.Device->TestCooperativeLevel() != plat::D3D_OK) RestoreLostDevice();
      }
      if (!WindowCore().runWhileInactive) {
        ResumeAllMovies();
        ResumeSound();
      }
    } else {
      RestoreLostDevice();
      ResumeAllMovies();
      ResumeSound();
    }
    RefreshInputCooperativeLevel();
  } else {
    if (WindowCore().windowMode) {
      if (!WindowCore().runWhileInactive) {
        PauseAllMovies();
        SuspendSound();
      }
      RefreshInputCooperativeLevel();
    } else {
      // A full-screen device does not survive losing the screen.
      ReleaseDeviceObjects();
      if (SystemCore().osCode >= kOsWindowsVista || !WindowCore().screenMode.HardwareRendering) {
        plat::ChangeDisplaySettingsA(nullptr, 0);
        plat::ShowWindow(r.mainWindow, plat::SW_MINIMIZE);
      }
      if (GetDirectDrawObject()) {
        if (r.compositionOff) SetDwmComposition(1);
        // Movies and sounds pause whatever the run-while-inactive flag,
        // without the input refresh.
        PauseAllMovies();
        SuspendSound();
      } else {
        // As in window mode: the movie and sound pause and the input refresh.
        if (!WindowCore().runWhileInactive) {
          PauseAllMovies();
          SuspendSound();
        }
        RefreshInputCooperativeLevel();
      }
    }
    if (WindowCore().clipCursorWanted) {
      plat::ClipCursor(nullptr);
      r.clipDone = 0;
    }
    if (plat::HDC dc = plat::GetDC(r.mainWindow)) {
      RedrawSavedScreen();
      plat::ReleaseDC(r.mainWindow, dc);
    }
  }
  RefreshPadVibration();

  if (WindowCore().systemKeyLock) {
    if (SystemCore().osCode < kOsWindowsNt351) {
      plat::BOOL old;
      plat::SystemParametersInfoA(plat::SPI_SCREENSAVERRUNNING, active ? 1 : 0, &old, 0);
    } else if (active) {
      r.hookLibrary = plat::LoadLibraryA(WindowCore().hookLibraryName);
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
  if (SystemCore().ending) return 0;
  if (!WindowCore().run.savedScreenPixels) return -1;
  // Nothing in the engine captures a saved screen, so its pixels stay null
  // and the return above is always taken; a saved image is never drawn.
  return -1;
}

}  // namespace zt
