// Frame pacing at 60 frames a second against the millisecond tick, the
// per-frame sample of pad 1 with its keyboard mapping, and the driving
// inputs of the race frame.
#pragma once

#include <cstdint>

#include "engine/ZtLib.h"

namespace game {

constexpr int kButtonCount = 28;
constexpr int kInputRecordFrames = 18000;  // five minutes at 60 frames a second

struct FrameClock {
  int frameIndex;  // 0..59, the next frame's place in the current cycle
  int cycleStart;  // tick at which the cycle began
  int lastTick;    // tick at the end of the previous wait; 0 before the first
};

struct GameInputState {
  // Frames each button has been down (1: went down in this frame), 0 up.
  int counters[kButtonCount];
  int stickX, stickY;  // -1000..1000; x negative left, y negative up
};

struct InputRecordSet {
  uint8_t throttle[kInputRecordFrames];
  uint8_t brake[kInputRecordFrames];
  uint8_t shiftDown[kInputRecordFrames];
  uint8_t shiftUp[kInputRecordFrames];
  uint16_t steerRight[kInputRecordFrames];
  uint16_t steerLeft[kInputRecordFrames];
};

struct InputRecord {
  InputRecordSet sets[2];
  int index;  // 0..kInputRecordFrames; the entry written is never past the last one
  uint8_t stepFlag;
  uint8_t recordedFlag;
};

// later - earlier for ticks of the 31-bit millisecond counter, taken modulo
// 2^31 so that a wrap of the counter between them does not matter; in
// -2^30 .. 2^30 - 1.
int TickDifference(int later, int earlier);

// Holds the frame to its slot in the current second; never sleeps longer
// than one 1,000 ms cycle.
void WaitFrame();
int UpdateInput();

// The menu keys: entries of the menus' key table (MenuKeyPressed), whose
// default buttons are the directions and, in pad 1's keyboard mapping, Z, X
// and A. The view change is entry 8, by default pad bit 7 (button 3).
constexpr int kMenuDown = zt::kPadBitDown;
constexpr int kMenuLeft = zt::kPadBitLeft;
constexpr int kMenuRight = zt::kPadBitRight;
constexpr int kMenuUp = zt::kPadBitUp;
constexpr int kMenuCancel = zt::kPadBitButton0;          // Z
constexpr int kMenuConfirm = zt::kPadBitButton0 + 1;     // X
constexpr int kMenuViewChange = zt::kPadBitButton0 + 4;  // A

// The counter of the button that a menu key entry names; an entry outside
// the 28 buttons is a button that is never pressed.
int MenuKeyCount(int entry);
// 1 when that button went down in this frame.
int MenuKeyPressed(int entry);
// The counter of button index b, 0 for an index outside 0..27.
int ButtonCount(int button);

void ClearInputRecord();
// raceKeys: the race's button table (entries 4 throttle, 5 brake, 6 shift
// down, 7 shift up).
void RecordInput(const int* raceKeys);
void RecordInputSecondSet(const int* raceKeys);
// The race frame's step: index + 1 while stepFlag is 1, never past the end.
void AdvanceInputRecord();
// The entry the car reads this frame (the last one once the record is full).
int InputRecordEntry();

}  // namespace game
