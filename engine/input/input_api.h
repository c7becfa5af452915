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
//
// The keys the engine knows by name, as DirectInput numbers them on a
// Japanese 106-key keyboard (the keyboard read through the Win32 key state
// reports these and no others).
// clang-format off
constexpr int kKeyA = 0x1E, kKeyB = 0x30, kKeyC = 0x2E, kKeyD = 0x20, kKeyE = 0x12, kKeyF = 0x21, kKeyG = 0x22;
constexpr int kKeyH = 0x23, kKeyI = 0x17, kKeyJ = 0x24, kKeyK = 0x25, kKeyL = 0x26, kKeyM = 0x32, kKeyN = 0x31;
constexpr int kKeyO = 0x18, kKeyP = 0x19, kKeyQ = 0x10, kKeyR = 0x13, kKeyS = 0x1F, kKeyT = 0x14, kKeyU = 0x16;
constexpr int kKeyV = 0x2F, kKeyW = 0x11, kKeyX = 0x2D, kKeyY = 0x15, kKeyZ = 0x2C;
constexpr int kKey0 = 0x0B, kKey1 = 0x02, kKey2 = 0x03, kKey3 = 0x04, kKey4 = 0x05;
constexpr int kKey5 = 0x06, kKey6 = 0x07, kKey7 = 0x08, kKey8 = 0x09, kKey9 = 0x0A;
constexpr int kKeyLeft = 0xCB, kKeyUp = 0xC8, kKeyRight = 0xCD, kKeyDown = 0xD0;
constexpr int kKeyEscape = 0x01, kKeySpace = 0x39, kKeyBackspace = 0x0E, kKeyTab = 0x0F;
constexpr int kKeyEnter = 0x1C, kKeyNumpadEnter = 0x9C;
constexpr int kKeyNumpad0 = 0x52, kKeyNumpad1 = 0x4F, kKeyNumpad2 = 0x50, kKeyNumpad3 = 0x51, kKeyNumpad4 = 0x4B;
constexpr int kKeyNumpad5 = 0x4C, kKeyNumpad6 = 0x4D, kKeyNumpad7 = 0x47, kKeyNumpad8 = 0x48, kKeyNumpad9 = 0x49;
constexpr int kKeyNumpadMultiply = 0x37, kKeyNumpadAdd = 0x4E, kKeyNumpadSubtract = 0x4A;
constexpr int kKeyNumpadDecimal = 0x53, kKeyNumpadDivide = 0xB5;
constexpr int kKeyLeftShift = 0x2A, kKeyRightShift = 0x36, kKeyLeftControl = 0x1D, kKeyRightControl = 0x9D;
constexpr int kKeyLeftAlt = 0x38, kKeyRightAlt = 0xB8;
constexpr int kKeyInsert = 0xD2, kKeyDelete = 0xD3, kKeyHome = 0xC7, kKeyEnd = 0xCF;
constexpr int kKeyPageUp = 0xC9, kKeyPageDown = 0xD1;
constexpr int kKeyScrollLock = 0x46, kKeyCapsLock = 0x3A, kKeyPause = 0xC5;
constexpr int kKeyF1 = 0x3B, kKeyF2 = 0x3C, kKeyF3 = 0x3D, kKeyF4 = 0x3E, kKeyF5 = 0x3F, kKeyF6 = 0x40;
constexpr int kKeyF7 = 0x41, kKeyF8 = 0x42, kKeyF9 = 0x43, kKeyF10 = 0x44, kKeyF11 = 0x57, kKeyF12 = 0x58;
constexpr int kKeyMinus = 0x0C, kKeyCircumflex = 0x90, kKeyYen = 0x7D, kKeyAt = 0x91;
constexpr int kKeyLeftBracket = 0x1A, kKeySemicolon = 0x27, kKeyColon = 0x92, kKeyRightBracket = 0x1B;
constexpr int kKeyComma = 0x33, kKeyPeriod = 0x34, kKeySlash = 0x35, kKeyBackslash = 0x2B;
// clang-format on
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
