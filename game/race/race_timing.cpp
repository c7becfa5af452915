#include "game/race/race_timing.h"

#include "engine/ZtLib.h"
#include "game/base/frame_pacing.h"
#include "game/base/system_data.h"
#include "game/race/car_catalogue.h"
#include "game/race/course.h"
#include "game/race/lap_judge.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"

namespace game {

RaceTiming g_RaceTiming{};

namespace {

constexpr int kFramesPerSecond = 60;
constexpr int kEndDelayFrames = 179;    // the stopped car stands this long before the race closes
constexpr int kDemoResultFrames = 180;  // the demo's result shows this long
constexpr double kEndSlowdown = 0.5;    // speed lost per frame after a time-over or retire
constexpr int kFirstOverflowLap = 8;    // from this lap slot 7 holds the current lap

int GrandPrixTotal() {
  const RaceTiming& t = g_RaceTiming;
  return t.stageTimes[1] + t.stageTimes[2] + t.stageTimes[3];
}

}  // namespace

void UpdateRaceTimer() {
  RaceTiming& t = g_RaceTiming;
  CarState& car = g_CarState;
  // The 31-bit counter may wrap during a race: every span goes through the
  // modulo difference, so a race across the wrap keeps a true, positive time.
  const int now = zt::GetTickMilliseconds();

  if (g_RunState == RunState::kBeforeStart) {
    t.raceStartTick = now;
    t.lapStartTick = now;
  }

  if (g_RunState == RunState::kRunning && g_RaceSettings.gameMode == GameMode::kGrandPrix) {
    if (t.timeLimit > 0 && g_FrameClock.frameIndex % kFramesPerSecond == 0 &&
        (car.pitState == PitState::kOff || car.pitState == PitState::kExit)) {
      t.timeLimit -= 1;
    }
    if (t.timeLimit <= 0) g_EndKind = EndKind::kTimeOver;
  }

  if (car.lapCrossed == 1 && car.lap <= g_LapCount + 1) {
    t.lapStartTick = now;
    const int done = car.lap - 1;
    int slot = 0;
    if (car.lap > 1 && car.lap < kFirstOverflowLap) slot = done;
    if (car.lap >= kFirstOverflowLap) slot = kLapTimeSlots;
    if (slot > 0 && t.lapTimes[slot] < t.bestLap) {
      t.bestLap = t.lapTimes[slot];
      t.bestLapNumber = done;
    }
    if (car.lap >= kFirstOverflowLap) {
      for (int i = 1; i < kLapTimeSlots; ++i) t.lapTimes[i] = t.lapTimes[i + 1];
    }
    car.lapCrossed += 1;
  }

  t.resultFrames = g_ResultCode == ResultCode::kNone ? 0 : t.resultFrames + 1;
  if (g_EndKind != EndKind::kNone) StopCarAfterEnd();
  t.endFrames = g_EndKind == EndKind::kNone ? 0 : t.endFrames + 1;

  if (g_RunState == RunState::kRunning && car.lap > 0) {
    const int slot = car.lap < kFirstOverflowLap ? car.lap : kLapTimeSlots;
    t.lapTimes[slot] = TickDifference(now, t.lapStartTick);
  }
  if (g_RunState == RunState::kRunning && car.lap < g_LapCount + 1) {
    t.totalTime = TickDifference(now, t.raceStartTick);
    const int stage = g_RaceSettings.grandPrixStage;
    if (stage > 0 && stage <= kStageCount) t.stageTimes[stage] = t.totalTime;
  }
  t.raceFrames += 1;
}

void FinishRace() {
  CarState& car = g_CarState;
  const RaceSettings& s = g_RaceSettings;
  if (g_RunState == RunState::kRunning) {
    g_RunState = RunState::kStopped;
    if (s.gameMode == GameMode::kGrandPrix && s.grandPrixStage == 3) {
      const int best =
          GetBestTime(static_cast<int>(GameMode::kGrandPrix), s.lapSetting, s.car, s.courseVariant, s.course);
      g_ResultCode = GrandPrixTotal() < best ? ResultCode::kRecord : ResultCode::kNoRecord;
    } else if (s.gameMode == GameMode::kTimeAttack) {
      // With rivals a placing would decide; no race of this game has them.
      if (s.solo == 1) {
        const int best =
            GetBestTime(static_cast<int>(GameMode::kTimeAttack), s.lapSetting, s.car, s.courseVariant, s.course);
        g_ResultCode = g_RaceTiming.totalTime < best ? ResultCode::kRecord : ResultCode::kNoRecord;
      }
    } else {
      g_ResultCode = ResultCode::kNoRecord;
    }
  }
  if (s.demo == 1 && g_RaceTiming.resultFrames >= kDemoResultFrames) g_RaceLoopState = RaceLoopState::kLeave;
  if (car.pitState == PitState::kOff && car.autopilot == AutopilotState::kOff)
    car.autopilot = AutopilotState::kSearching;
  if (car.speed < 0) car.speed = 0;
}

void StopCarAfterEnd() {
  CarState& car = g_CarState;
  car.speed -= kEndSlowdown;
  if (car.speed < 0) car.speed = 0;
  g_RunState = RunState::kStopped;
  car.motion = zt::Vector3{0, 0, 0};
  if (g_EndKind != EndKind::kStoodOut && g_RaceTiming.endFrames > kEndDelayFrames) {
    g_EndKind = EndKind::kStoodOut;
    g_ResultCode = ResultCode::kNoRecord;
  }
}

void SaveRaceRecord() {
  const RaceSettings& s = g_RaceSettings;
  if (s.solo == 1 && (s.gameMode == GameMode::kTimeAttack || s.grandPrixStage == 3) &&
      g_ResultCode == ResultCode::kRecord) {
    const int time = s.gameMode == GameMode::kTimeAttack ? g_RaceTiming.totalTime : GrandPrixTotal();
    StoreBestTime(static_cast<int>(s.gameMode), s.lapSetting, s.car, s.courseVariant, s.course, time);
  }
  SaveSystemData();
  g_RecordSaveRequest = RecordSave::kSaved;
}

}  // namespace game
