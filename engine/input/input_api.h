// The public functions of input: keyboard and joypads, key-input fields and
// the IME. Part of ZtLib.h.
#pragma once

namespace zt {

// ---------------------------------------------------------------- character input and the IME
// Text fields fed from typed characters during message processing. A field
// ends with Enter (or Escape, when it may cancel) and is no longer active.
int MakeKeyInput(int maxLength, int escapeCancels, int singleByteOnly, int digitsOnly, int doubleByteOnly);
int SetActiveKeyInput(int handle);
int RemoveKeyInputHandle(int handle);
int EnableImeInput(int flag);

// ---------------------------------------------------------------- keyboard and joypads
// Keys are DirectInput key codes. Pads are named by an input type: the
// pad number from 1, plus kInputTypeKeyboard to merge the keyboard's mapped
// keys (pad 1: the arrows and numeric pad 2, 4, 6, 8 as directions, Z, X, C,
// A, S, D, Q, W, Escape and Space as buttons 0 to 9). Button states: the
// directions in bits 0 to 3, buttons 0 to 23 in bits 4 to 27. The
// stick reads -1000 to 1000 on each axis. Rumble power runs from -1000 to
// 1000 (kRumbleLastPower: the last one), its duration in milliseconds
// (kRumbleUntilEnded: until EndPadRumble).
constexpr int kKeyEscape = 1;
// Input types: the pad number (kInputTypePad1 and up), plus
// kInputTypeKeyboard to merge the keyboard's mapped keys into the reading.
constexpr int kInputTypePad1 = 1;
constexpr int kInputTypeKeyboard = 0x1000;
int IsKeyDown(int keyCode);
// Bits of GetPadButtonState: the four directions, then button n at bit
// kPadBitButton0 + n.
constexpr int kPadBitDown = 0;
constexpr int kPadBitLeft = 1;
constexpr int kPadBitRight = 2;
constexpr int kPadBitUp = 3;
constexpr int kPadBitButton0 = 4;
int GetPadButtonState(int inputType);
int ReadPadStick(int* x, int* y, int inputType);
constexpr int kRumbleLastPower = -1;
constexpr int kRumbleUntilEnded = -1;  // any negative duration does the same
int BeginPadRumble(int inputType, int power, int duration);
int EndPadRumble(int inputType);

}  // namespace zt
