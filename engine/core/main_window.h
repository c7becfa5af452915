// The engine's main window: its start and end, the window procedure, the
// plain setters and queries of the window state, and the clipboard.
#pragma once

#include "platform/window/window.h"

namespace zt {

int CreateMainWindow();
int TerminateMainWindow();

plat::LRESULT MainWindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam);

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

// Frame dragging: the proposed window rectangle of a WM_SIZING for the edge
// is changed in place so that the client area keeps the screen's proportions
// (stretched drawing) or does not outgrow the screen times the zoom rates.
struct SizingGeometry {
  int screenWidth, screenHeight;
  int frameWidth, frameHeight;  // window size minus client size
  int desktopWidth, desktopHeight;
  int stretch;  // drawn stretched and no fixed size
};
void AdjustSizingRect(plat::WPARAM edge, plat::RECT* rect, const SizingGeometry& geometry, double* zoomX,
                      double* zoomY);

// The character a key press or a character message puts into the character
// buffer, or -1 for none.
int CharacterForKeyDown(plat::WPARAM virtualKey);
int CharacterForCharMessage(plat::WPARAM character);

}  // namespace zt
