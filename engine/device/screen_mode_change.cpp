// The screen-mode setter and the change behind it. A change while the engine
// runs ends the whole graphics system and starts it again in the new mode,
// falling back to the old mode and then to 640 x 480 x 16 when the new one
// cannot be had.
#include "engine/base/fatal.h"
#include "engine/base/log.h"
#include "engine/base/system_state.h"
#include "engine/device/device_api.h"
#include "engine/device/device_core.h"
#include "engine/device/device_hooks.h"
#include "engine/device/device_reset.h"
#include "engine/device/draw_settings.h"
#include "engine/device/graphics_system.h"
#include "engine/device/vertex_batch.h"
#include "engine/window/message_loop.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_state.h"
#include "platform/window/window.h"

namespace zt {

namespace {

// Held by value, so a mode read with CurrentMode keeps its numbers while StoreMode overwrites the
// stored one. Equality covers all four fields, the refresh rate included.
struct ScreenMode {
  int width, height, bits, refresh;
  bool operator==(const ScreenMode&) const = default;
};

ScreenMode CurrentMode() {
  return {WindowCore().screenMode.ScreenWidth, WindowCore().screenMode.ScreenHeight, WindowCore().screenMode.ColorBits,
          WindowCore().screenMode.RefreshRate};
}

void StoreMode(const ScreenMode& m) {
  WindowCore().screenMode.ScreenWidth = m.width;
  WindowCore().screenMode.ScreenHeight = m.height;
  WindowCore().screenMode.ColorBits = m.bits;
  WindowCore().screenMode.RefreshRate = m.refresh;
}

bool EngineRunning() { return SystemCore().initialised || SystemCore().initialising; }

// Starts the graphics system in the mode; true when it came up.
bool StartInMode(const ScreenMode& m) {
  StoreMode(m);
  return InitGraphics() != -1;
}

// The log indentation the change raised is lowered on every way out.
struct LogIndentScope {
  LogIndentScope() { AddLogIndent(); }
  ~LogIndentScope() { SubLogIndent(); }
};

// A window wider or higher than the desktop is refused before anything is touched, so the old mode
// stays in force. Full screen skips this test.
int ResetInPlace(const ScreenMode& wanted) {
  if (WindowCore().windowMode &&
      (wanted.width > WindowCore().run.desktopWidth || wanted.height > WindowCore().run.desktopHeight))
    return -1;
  ResetGraphics(wanted.width, wanted.height, wanted.bits, wanted.refresh, 1);
  ApplyWindowStyle();
  WriteLog("画面モード変更処理は正常に終了しました\n");
  return 0;
}

}  // namespace

// A larger screen would be refused by the window at engine start, or by the
// device at a change: the setter refuses it at once instead.
static_assert(kMaxScreenSize == plat::kMaxWindowClientSize);

// Before the engine runs, the mode is only stored. While it runs, the return value of
// ChangeScreenMode cannot tell the outcome, since it is 0 as well for a change that was skipped or
// ended in a fallback. The stored mode is therefore compared before and after the call.
int SetScreenMode(int width, int height, int bits, int refreshRate) {
  if (width <= 0 || height <= 0 || width > kMaxScreenSize || height > kMaxScreenSize) return -1;
  if (bits != 8 && bits != 16 && bits != 32) return -1;
  if (!EngineRunning()) {
    StoreMode({width, height, bits, refreshRate});
    return 0;
  }
  ScreenMode before = CurrentMode();
  ChangeScreenMode(width, height, bits, 0, refreshRate);
  ScreenMode now = CurrentMode();
  bool sizeDone = now.width == width && now.height == height;
  // Full screen is judged by the size alone; a window must match the depth and refresh rate too.
  if (sizeDone && (!WindowCore().windowMode || (now.bits == bits && now.refresh == refreshRate))) return 0;
  // In a window at 1024 x 768 x 32, a failed change to 800 x 600 that returns to the old mode
  // gives -1. If the old mode failed too and 640 x 480 x 16 came up, the result is
  // kScreenModeFellBack.
  if (now == before) return -1;
  if (now.width == 640 && now.height == 480 && (!WindowCore().windowMode || (now.bits == 16 && now.refresh == 0)))
    return kScreenModeFellBack;
  return -1;
}

// A value of -1 for width, height, bits or refreshRate keeps the current one. A non-zero force
// goes on even when the mode would stay the same.
int ChangeScreenMode(int width, int height, int bits, int force, int refreshRate) {
  FlushVertexBatch(0);
  bool started = DeviceCore().graphics.Initialised != 0;

  ScreenMode wanted = CurrentMode();
  if (width != -1) wanted.width = width;
  if (height != -1) wanted.height = height;
  if (bits != -1) wanted.bits = bits;
  if (refreshRate != -1) wanted.refresh = refreshRate;
  if (!WindowCore().windowMode) {
    // Full screen replaces 320 x 240 by 640 x 480 and notes that in HalfSize320x240. A later call
    // in window mode with force 1 turns 640 x 480 back into 320 x 240; other window-mode calls
    // clear the note.
    if (wanted.width == 320 && wanted.height == 240) {
      wanted.width = 640;
      wanted.height = 480;
      WindowCore().screenMode.HalfSize320x240 = 1;
    }
  } else if (force == 1 && WindowCore().screenMode.HalfSize320x240 && wanted.width == 640 && wanted.height == 480) {
    wanted.width = 320;
    wanted.height = 240;
  } else {
    WindowCore().screenMode.HalfSize320x240 = 0;
  }
  if (wanted == CurrentMode() && force == 0) return 0;

  WriteLog("画面モード変更処理を開始します\n");
  LogIndentScope indent;
  if (started) CallHook(&GraphicsLayerHooks::rememberStandardFont);

  // Has to be read before StartInMode, which stores the wanted mode even if the start then fails.
  // The fallback below needs the mode from before.
  const ScreenMode old = CurrentMode();
  if (!EngineRunning()) return 0;
  // An unlisted full-screen mode is turned down while the graphics system still stands, so there
  // is nothing to bring back.
  if (!WindowCore().windowMode && !IsDisplayModeListed(wanted.width, wanted.height, wanted.bits)) return 0;
  if (DeviceCore().graphics.ResetOnModeChange) return ResetInPlace(wanted);

  if (started) TerminateGraphics();
  if (!StartInMode(wanted)) {
    // Each fallback runs only if those before it failed. For 320 x 240 the first is 640 x 480 at
    // the wanted depth with Emulate320x240 set; then comes the old mode, then 640 x 480 x 16 with
    // refresh rate 0, and last the fatal error.
    bool up = false;
    if (wanted.width == 320 && wanted.height == 240) {
      WindowCore().screenMode.Emulate320x240 = 1;
      up = StartInMode({640, 480, wanted.bits, wanted.refresh});
    }
    if (!up) up = StartInMode(old);
    if (!up) up = StartInMode({640, 480, 16, 0});
    if (!up) ExitWithFatalError("予期せぬ画面モード変更不能現象が起きました2\n");
  }

  if (WindowCore().windowMode) ApplyWindowStyle();
  CallHook(&GraphicsLayerHooks::restoreStandardFont);
  WriteLog("画面モード変更処理は正常に終了しました\n");
  ProcessWindowMessagesUnlocked();
  ReselectDrawTarget();
  return 0;
}

// Works on the stored mode and may alter it: the second try clears the refresh rate, and the third
// turns 320 x 240 into 640 x 480. Callers have to read the mode again afterwards.
int ChangeDisplayModeGDI() {
  WriteLogFmt("画面モードの変更処理を開始します %u x %u  %u bit ",
              static_cast<unsigned>(WindowCore().screenMode.ScreenWidth),
              static_cast<unsigned>(WindowCore().screenMode.ScreenHeight),
              static_cast<unsigned>(WindowCore().screenMode.ColorBits));
  LogIndentScope indent;
  if (WindowCore().screenMode.ColorBits != 16 && WindowCore().screenMode.ColorBits != 32) return -1;

  WriteLog("画面解像度を変更します... ");
  plat::DEVMODEA mode{};
  mode.dmSize = sizeof mode;
  mode.dmPelsWidth = static_cast<plat::DWORD>(WindowCore().screenMode.ScreenWidth);
  mode.dmPelsHeight = static_cast<plat::DWORD>(WindowCore().screenMode.ScreenHeight);
  mode.dmBitsPerPel = static_cast<plat::DWORD>(WindowCore().screenMode.ColorBits);
  // dmFields names the members that count. A refresh rate of 0 is left out of it, so the system
  // picks the rate.
  mode.dmFields = plat::DM_PELSWIDTH | plat::DM_PELSHEIGHT | plat::DM_BITSPERPEL;
  if (WindowCore().screenMode.RefreshRate != 0) {
    mode.dmDisplayFrequency = static_cast<plat::DWORD>(WindowCore().screenMode.RefreshRate);
    mode.dmFields |= plat::DM_DISPLAYFREQUENCY;
  }
  if (plat::ChangeDisplaySettingsA(&mode, plat::CDS_FULLSCREEN) == plat::DISP_CHANGE_SUCCESSFUL) {
    WriteLog("成功しました\n");
    return 0;
  }
  // Any refresh rate the mode has will do.
  WindowCore().screenMode.RefreshRate = 0;
  mode.dmDisplayFrequency = 0;
  mode.dmFields &= ~plat::DM_DISPLAYFREQUENCY;
  if (plat::ChangeDisplaySettingsA(&mode, 0) == plat::DISP_CHANGE_SUCCESSFUL) {
    WriteLog("成功しました\n");
    return 0;
  }
  if (WindowCore().screenMode.ScreenWidth == 320 && WindowCore().screenMode.ScreenHeight == 240) {
    WindowCore().screenMode.ScreenWidth = 640;
    WindowCore().screenMode.ScreenHeight = 480;
    WindowCore().screenMode.Emulate320x240 = 1;
    mode.dmPelsWidth = 640;
    mode.dmPelsHeight = 480;
    if (plat::ChangeDisplaySettingsA(&mode, 0) == plat::DISP_CHANGE_SUCCESSFUL) {
      ApplyWindowStyle();
      WriteLog("成功しました\n");
      return 0;
    }
  }
  WriteLog("画面モードの変更に失敗しました\n");
  return -1;
}

}  // namespace zt
