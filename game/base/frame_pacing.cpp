/*
 * Paces frames against the millisecond tick, turns the pad's button mask into hold counters and
 * stores driving inputs by frame. UpdateInput has to run before the recorders, which read the
 * counters and stick it leaves in BaseCore(). Both recorders write at the current index, which
 * only AdvanceInputRecord moves on.
 */
#include "game/base/frame_pacing.h"

#include <cstring>

#include "engine/ZtLib.h"
#include "game/base/base_core.h"
#include "platform/kernel/kernel.h"

namespace game {

namespace {

constexpr int kPadOneWithKeyboard = zt::kInputTypePad1 | zt::kInputTypeKeyboard;
constexpr int kCycleMs = 1000;
constexpr double kFrameMs = 16.666666666666668;

void SleepUpTo(int milliseconds) {
  // A late frame gives a negative wait, which as an unsigned DWORD would become a huge sleep.
  if (milliseconds <= 0) return;
  if (milliseconds > kCycleMs) milliseconds = kCycleMs;
  plat::Sleep(static_cast<plat::DWORD>(milliseconds));
}

void RecordInto(InputRecordSet& set, const int* raceKeys) {
  int i = InputRecordEntry();
  set.throttle[i] = ButtonCount(raceKeys[4]) > 0 ? 1 : 0;
  set.brake[i] = ButtonCount(raceKeys[5]) > 0 ? 1 : 0;
  // Shifts count only in the frame of the press; throttle and brake count while held.
  set.shiftDown[i] = ButtonCount(raceKeys[6]) == 1 ? 1 : 0;
  set.shiftUp[i] = ButtonCount(raceKeys[7]) == 1 ? 1 : 0;
  int x = BaseCore().input.stickX;
  set.steerRight[i] = static_cast<uint16_t>(x >= 1 ? x : 0);
  set.steerLeft[i] = static_cast<uint16_t>(x < 0 ? -x : 0);
  InputRecord& record = BaseCore().inputRecord;
  if (record.stepFlag == 1) record.recordedFlag = 1;
}

}  // namespace

int TickDifference(int later, int earlier) {
  uint32_t d = (static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier)) & 0x7FFFFFFFu;
  // From 0x7FFFFFFF to 4, d is 5; the other way it is 0x7FFFFFFB, giving -5.
  return d >= 0x40000000u ? static_cast<int>(d) - 0x7FFFFFFF - 1 : static_cast<int>(d);
}

void WaitFrame() {
  FrameClock& c = BaseCore().frameClock;
  int n = c.frameIndex;
  // Every target is taken from the cycle's start, so rounding never drifts.
  if (n != 0) {
    // Frames 1, 2 and 3 are due 16, 33 and 50 ms into the cycle.
    int target = static_cast<int>(n * kFrameMs);
    SleepUpTo(target - TickDifference(zt::GetTickMilliseconds(), c.cycleStart));
  } else if (c.lastTick != 0) {
    SleepUpTo(kCycleMs - TickDifference(zt::GetTickMilliseconds(), c.cycleStart));
  }
  int now = zt::GetTickMilliseconds();
  // The new cycle starts at the actual tick, so a late one is not caught up.
  if (n == 0) c.cycleStart = now;
  c.lastTick = now;
  c.frameIndex = (n + 1) % 60;
}

int UpdateInput() {
  GameInputState& input = BaseCore().input;
  int mask = zt::GetPadButtonState(kPadOneWithKeyboard);
  for (int i = 0; i < kButtonCount; ++i) {
    if (mask & (1 << i))
      ++input.counters[i];
    else
      input.counters[i] = 0;
  }
  zt::ReadPadStick(&input.stickX, &input.stickY, kPadOneWithKeyboard);
  return 0;
}

void ClearInputRecord() { std::memset(&BaseCore().inputRecord, 0, sizeof(InputRecord)); }

int InputRecordEntry() {
  int i = BaseCore().inputRecord.index;
  if (i < 0) return 0;
  // A full record has index 18000, one past the arrays, so entry 17999 is used.
  return i < kInputRecordFrames ? i : kInputRecordFrames - 1;
}

void RecordInput(const int* raceKeys) { RecordInto(BaseCore().inputRecord.sets[0], raceKeys); }

void RecordInputSecondSet(const int* raceKeys) {
  InputRecord& record = BaseCore().inputRecord;
  // Unlike the first set, a full record is left untouched here.
  if (record.index < kInputRecordFrames) RecordInto(record.sets[1], raceKeys);
}

void AdvanceInputRecord() {
  InputRecord& record = BaseCore().inputRecord;
  if (record.stepFlag == 1 && record.index < kInputRecordFrames) ++record.index;
}

}  // namespace game
