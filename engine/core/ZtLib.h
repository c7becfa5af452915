// ZtLib: the engine's public interface. Every engine service is a free
// function over plain values and integer handles; 0 (or a handle) means
// success and -1 failure.
#pragma once

#include <cstdint>

namespace zt {

// ---------------------------------------------------------------- log
int SetLogFileOutput(int enable);
int WriteLog(const char* text);
int WriteLogFmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------- clocks and random numbers
int GetTickMilliseconds();
int GetRandomUpTo(int max);
void SeedRandomGenerator(uint32_t seed);

// ---------------------------------------------------------------- files
// The extension of archives that stand in for folders ("ZTA" unless set);
// given before engine start.
int SetArchiveFileExtension(const char* extension);

// ---------------------------------------------------------------- engine start, end and messages
int InitEngine();
int EndEngine();
int ProcessWindowMessages();

// ---------------------------------------------------------------- main window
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
int ReadClipboardText(char* destination);
int WriteClipboardText(const char* text);

}  // namespace zt
