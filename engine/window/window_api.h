// The public functions of the main window. Part of ZtLib.h.
#pragma once

namespace zt {

// 1 window, 0 full screen. Before the window exists only records the mode.
int ChangeWindowMode(int windowMode);
int SetWindowTitle(const char* text);
int SetWindowIcon(int resourceId);
int SetWindowResizable(int resizable, int stretchToWindow);
int SetWindowZoomRate(double x, double y);
double GetWindowZoomRate(double* x, double* y);
int IsQuitRequested();
int IsWindowMode();
int IsWindowActive();
int GetDesktopScreenInfo(int* width, int* height, int* colorBits);
int GetCursorClientPosition(int* x, int* y);
// Clipboard text (cp932). Without a destination the size to give is returned.
int ReadClipboardText(char* destination);
// The same, bounded: at most destinationSize - 1 bytes in whole characters.
int ReadClipboardText(char* destination, int destinationSize);
int WriteClipboardText(const char* text);

}  // namespace zt
