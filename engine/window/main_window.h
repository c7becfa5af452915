// The engine's main window: its start and end, and the internal queries of
// the window state (the public setters and queries are in window_api.h).
#pragma once

#include "engine/window/window_api.h"
#include "platform/window/window.h"

namespace zt {

// What the engine above the window hands to window creation.
struct MainWindowStart {
  plat::WNDPROC windowProc;  // the engine's window procedure
  int imeEnabled;            // 0: the window's IME is switched off
};
int CreateMainWindow(const MainWindowStart& start);
int TerminateMainWindow();

// Settings and queries.
plat::HWND GetMainWindowHwnd();
int IsBackgroundRunEnabled();
int IsCloseRequested();
int IsMmxAvailable();

}  // namespace zt
