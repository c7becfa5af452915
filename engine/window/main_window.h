// The engine's main window: its start and end, the plain setters and queries
// of the window state, and the clipboard.
#pragma once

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
int SetWindowTitle(const char* text);
int SetWindowIcon(int resourceId);
int IsQuitRequested();
plat::HWND GetMainWindowHwnd();
int IsWindowMode();
int IsWindowActive();
int IsBackgroundRunEnabled();
int IsCloseRequested();
int IsMmxAvailable();
int GetDesktopScreenInfo(int* width, int* height, int* colorBits);

// Clipboard text (cp932). Without a destination the size to give is returned.
int ReadClipboardText(char* destination);
// The same, bounded: at most destinationSize - 1 bytes in whole characters.
int ReadClipboardText(char* destination, int destinationSize);
int WriteClipboardText(const char* text);

}  // namespace zt
