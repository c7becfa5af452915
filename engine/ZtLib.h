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
// Clipboard text bounded by the buffer: at most size - 1 bytes, whole characters.
int ReadClipboardText(char* destination, int destinationSize);

// ---------------------------------------------------------------- character input and the IME
// Text fields fed from typed characters during message processing. A field
// ends with Enter (or Escape, when it may cancel) and is no longer active.
int MakeKeyInput(int maxLength, int escapeCancels, int singleByteOnly, int digitsOnly, int doubleByteOnly);
int SetActiveKeyInput(int handle);
int RemoveKeyInputHandle(int handle);
int EnableImeInput(int flag);

// ---------------------------------------------------------------- networking
int AcceptNetWork();
int RecvSocket(int handle);
int SendSocket(int handle);

// ---------------------------------------------------------------- input
// Keys are DirectInput key codes (Escape 1). Pads are named by an input
// type: the pad number from 1, plus 0x1000 to merge the keyboard's mapped
// keys (pad 1: the arrows and numeric pad 2, 4, 6, 8 as directions, Z, X, C,
// A, S, D, Q, W, Escape and Space as buttons 0 to 9). Button states: bit 0
// down, bit 1 left, bit 2 right, bit 3 up, bits 4 to 27 buttons 0 to 23. The
// stick reads -1000 to 1000 on each axis. Rumble power runs from -1000 to
// 1000 (-1: the last one), its duration in milliseconds (-1: until ended).
int IsKeyDown(int keyCode);
int GetPadButtonState(int inputType);
int ReadPadStick(int* x, int* y, int inputType);
int BeginPadRumble(int inputType, int power, int duration);
int EndPadRumble(int inputType);

}  // namespace zt
