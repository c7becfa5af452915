// Keyboard and joypads: DirectInput 7 when it can be made, else DirectInput
// 8, else the multimedia joystick functions; the keyboard through the Win32
// key state (through DirectInput only before Windows Vista or when asked),
// and the pads' force feedback. The public readers are in input_api.h.
#pragma once

#include "engine/input/input_api.h"
#include "platform/input/input.h"

namespace zt {

constexpr int kMaxJoypads = 16;
constexpr int kPadMaskBits = 32;
constexpr int kKeysPerPadBit = 4;

struct JoypadRecord {
  plat::IDirectInputDevice2A* device;
  plat::IDirectInputEffect* constantForce;
  plat::IDirectInputEffect* sine;
  plat::HANDLE event;  // manual reset
  plat::DIJOYSTATE state;
  int hasZAndR;  // joystick-function mode
  int lastRefresh;
  int vibrating;
  int magnitude;  // -10000 to 10000; 10000 when idle
  int duration;   // milliseconds; negative: until stopped
  int elapsed;
  int lastTick;
  int constantStarted;
  int sineStarted;
  char instanceName[260];
  char productName[260];
};

struct InputState {
  // Settings, kept across starts (nothing in this program sets them).
  int joystickOnly;  // 1: no DirectInput (also set when it cannot be had)
  int forceFeedbackOff;
  int keyboardThroughDirectInput;  // also on Windows Vista and later

  // Keys merged into each pad's bits: four DirectInput key codes per bit, a
  // code of 0 or below meaning none. Kept across starts.
  int keyMap[kMaxJoypads][kPadMaskBits][kKeysPerPadBit];
  int keyMapFilled;

  int starting;          // a start is in progress
  int keyboardUpdating;  // re-entry guard of the keyboard refresh

  // Zeroed by each start.
  struct Run {
    int directInput8;  // the object is the version-8 one
    // IDirectInput7A or IDirectInput8A, kJoystickFunctionMode, or null when
    // input is not started.
    void* directInput;
    plat::IDirectInputDevice2A* mouse;
    plat::IDirectInputDevice2A* keyboard;
    plat::HANDLE keyboardEvent;  // manual reset
    int keyboardRefreshTime;
    unsigned char keys[256];  // by DirectInput key code, bit 7 while down
    int padCount;
    JoypadRecord pads[kMaxJoypads];
  } run;
};

inline void* const kJoystickFunctionMode = reinterpret_cast<void*>(static_cast<intptr_t>(-1));

// 0 (also when started or starting), -1 when the keyboard notification
// cannot be set up; a mouse or keyboard device that cannot be made ends the
// program.
int InitInput();
int EndInput();
int InitJoypads();
int ReleaseJoypads();

// 1 when the key state was refreshed, else 0.
int UpdateKeyboardState(int processMessages);
// 0, or -1 for an index outside 0..15 or when message processing reports
// the end.
int UpdateJoypadState(int padIndex);
// Per message-processing pass: ends timed vibrations.
int UpdatePadRumble();
// On activation changes.
int RefreshPadVibration();
int RefreshInputCooperativeLevel();

// A multimedia joystick position (0 to 65535) as a pad axis value (-1000 to
// 1000, 0 from 16384 to 49152).
int JoystickPositionToAxis(plat::DWORD position);

}  // namespace zt
