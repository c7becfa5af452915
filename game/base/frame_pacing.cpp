#include "game/base/frame_pacing.h"

#include <cstring>

#include "engine/ZtLib.h"
#include "game/base/system_data.h"
#include "platform/kernel/kernel.h"

namespace game {

FrameClock g_FrameClock;
GameInputState g_GameInput;
InputRecord g_InputRecord;

namespace {

constexpr int kPadOneWithKeyboard = 0x1001;
constexpr int kCycleMs = 1000;
constexpr double kFrameMs = 16.666666666666668;

void SleepUpTo(int milliseconds) {
  if (milliseconds <= 0) return;
  if (milliseconds > kCycleMs) milliseconds = kCycleMs;
  plat::Sleep(static_cast<plat::DWORD>(milliseconds));
}

void RecordInto(InputRecordSet& set, const int* raceKeys) {
  int i = InputRecordEntry();
  set.throttle[i] = ButtonCount(raceKeys[4]) > 0 ? 1 : 0;
  set.brake[i] = ButtonCount(raceKeys[5]) > 0 ? 1 : 0;
  set.shiftDown[i] = ButtonCount(raceKeys[6]) == 1 ? 1 : 0;
  set.shiftUp[i] = ButtonCount(raceKeys[7]) == 1 ? 1 : 0;
  int x = g_GameInput.stickX;
  set.steerRight[i] = static_cast<uint16_t>(x >= 1 ? x : 0);
  set.steerLeft[i] = static_cast<uint16_t>(x < 0 ? -x : 0);
  if (g_InputRecord.stepFlag == 1) g_InputRecord.recordedFlag = 1;
}

}  // namespace

int TickDifference(int later, int earlier) {
  uint32_t d = (static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier)) & 0x7FFFFFFFu;
  return d >= 0x40000000u ? static_cast<int>(d) - 0x7FFFFFFF - 1 : static_cast<int>(d);
}

void WaitFrame() {
  FrameClock& c = g_FrameClock;
  int n = c.frameIndex;
  // Every target is taken from the cycle's start, so rounding never drifts.
  if (n != 0) {
    int target = static_cast<int>(n * kFrameMs);
    SleepUpTo(target - TickDifference(zt::GetTickMilliseconds(), c.cycleStart));
  } else if (c.lastTick != 0) {
    SleepUpTo(kCycleMs - TickDifference(zt::GetTickMilliseconds(), c.cycleStart));
  }
  int now = zt::GetTickMilliseconds();
  if (n == 0) c.cycleStart = now;
  c.lastTick = now;
  c.frameIndex = (n + 1) % 60;
}

int UpdateInput() {
  int mask = zt::GetPadButtonState(kPadOneWithKeyboard);
  for (int i = 0; i < kButtonCount; ++i) {
    if (mask & (1 << i))
      ++g_GameInput.counters[i];
    else
      g_GameInput.counters[i] = 0;
  }
  zt::ReadPadStick(&g_GameInput.stickX, &g_GameInput.stickY, kPadOneWithKeyboard);
  return 0;
}

int ButtonCount(int button) {
  if (button < 0 || button >= kButtonCount) return 0;
  return g_GameInput.counters[button];
}

int MenuKeyCount(int entry) {
  if (entry < 0 || entry >= kMenuKeys) return 0;
  return ButtonCount(MenuKeyTable[entry]);
}

int MenuKeyPressed(int entry) { return MenuKeyCount(entry) == 1 ? 1 : 0; }

void ClearInputRecord() { std::memset(&g_InputRecord, 0, sizeof g_InputRecord); }

int InputRecordEntry() {
  int i = g_InputRecord.index;
  if (i < 0) return 0;
  return i < kInputRecordFrames ? i : kInputRecordFrames - 1;
}

void RecordInput(const int* raceKeys) { RecordInto(g_InputRecord.sets[0], raceKeys); }

void RecordInputSecondSet(const int* raceKeys) {
  if (g_InputRecord.index < kInputRecordFrames) RecordInto(g_InputRecord.sets[1], raceKeys);
}

void AdvanceInputRecord() {
  if (g_InputRecord.stepFlag == 1 && g_InputRecord.index < kInputRecordFrames) ++g_InputRecord.index;
}

}  // namespace game
