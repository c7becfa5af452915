/*
 * Measures the race times and settles how a race ends. UpdateRaceTimer holds the origin at the
 * current tick until the start, then takes lap, total and stage times from it each frame, and
 * calls StopCarAfterEnd once an end kind is set. FinishRace judges a completed race against the
 * stored best time, and SaveRaceRecord stores the time if that gave a record. Run state, end kind
 * and result code in RaceCore() carry these decisions from one to the other.
 */
#include "game/race/race_timing.h"

#include "engine/ZtLib.h"
#include "game/base/base_core.h"
#include "game/base/frame_pacing.h"
#include "game/base/system_data.h"
#include "game/race/car_catalogue.h"
#include "game/race/course.h"
#include "game/race/lap_judge.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"

namespace game {

namespace {

constexpr int kFramesPerSecond = 60;
constexpr int kEndDelayFrames = 179;    // the stopped car stands this long before the race closes
constexpr int kDemoResultFrames = 180;  // the demo's result shows this long
constexpr double kEndSlowdown = 0.5;    // speed lost per frame after a time-over or retire
constexpr int kFirstOverflowLap = 8;    // from this lap slot 7 holds the current lap

int GrandPrixTotal() {
  const RaceTiming& t = RaceCore().timing;
  return t.stageTimes[1] + t.stageTimes[2] + t.stageTimes[3];
}

}  // namespace

void UpdateRaceTimer() {
  RaceTiming& t = RaceCore().timing;
  CarState& car = RaceCore().car;
  // The 31-bit counter may wrap during a race: every span goes through the
  // modulo difference, so a race across the wrap keeps a true, positive time.
  const int now = zt::GetTickMilliseconds();

  if (RaceCore().runState == RunState::kBeforeStart) {
    t.raceStartTick = now;
    t.lapStartTick = now;
  }

  if (RaceCore().runState == RunState::kRunning && RaceCore().settings.gameMode == GameMode::kGrandPrix) {
    if (t.timeLimit > 0 && BaseCore().frameClock.frameIndex % kFramesPerSecond == 0 &&
        (car.pitState == PitState::kOff || car.pitState == PitState::kExit)) {
      t.timeLimit -= 1;
    }
    // StopCarAfterEnd stops the run state later in this same call, so the next frame does not get
    // here and kStoodOut is not overwritten.
    if (t.timeLimit <= 0) RaceCore().endKind = EndKind::kTimeOver;
  }

  if (car.lapCrossed == 1 && car.lap <= RaceCore().lapCount + 1) {
    t.lapStartTick = now;
    const int done = car.lap - 1;
    // The slot of the lap just finished: 0 when lap 1 begins, as nothing is finished yet, 3 when
    // lap 4 begins, and 7 from lap 8 on.
    int slot = 0;
    if (car.lap > 1 && car.lap < kFirstOverflowLap) slot = done;
    if (car.lap >= kFirstOverflowLap) slot = kLapTimeSlots;
    if (slot > 0 && t.lapTimes[slot] < t.bestLap) {
      t.bestLap = t.lapTimes[slot];
      t.bestLapNumber = done;
    }
    if (car.lap >= kFirstOverflowLap) {
      // Drops the oldest lap to free slot 7 for the new one: when lap 9 begins, slots 1 to 6 hold
      // laps 3 to 8.
      for (int i = 1; i < kLapTimeSlots; ++i) t.lapTimes[i] = t.lapTimes[i + 1];
    }
    // At 2 the crossing counts as handled, so the following frames do not take it again.
    car.lapCrossed += 1;
  }

  t.resultFrames = RaceCore().resultCode == ResultCode::kNone ? 0 : t.resultFrames + 1;
  if (RaceCore().endKind != EndKind::kNone) StopCarAfterEnd();
  t.endFrames = RaceCore().endKind == EndKind::kNone ? 0 : t.endFrames + 1;

  // Comes after the end check: a time over in this call has already stopped the run state, and the
  // times stay as the last frame left them.
  if (RaceCore().runState == RunState::kRunning && car.lap > 0) {
    const int slot = car.lap < kFirstOverflowLap ? car.lap : kLapTimeSlots;
    t.lapTimes[slot] = TickDifference(now, t.lapStartTick);
  }
  // Lap lapCount + 1 begins at the finish, so the total freezes at its last value before it.
  if (RaceCore().runState == RunState::kRunning && car.lap < RaceCore().lapCount + 1) {
    t.totalTime = TickDifference(now, t.raceStartTick);
    const int stage = RaceCore().settings.grandPrixStage;
    if (stage > 0 && stage <= kStageCount) t.stageTimes[stage] = t.totalTime;
  }
  t.raceFrames += 1;
}

// May be called on every frame after the finish. The run state lets the judgement happen once,
// while the demo's exit needs the later calls, since it waits for resultFrames to reach 180.
void FinishRace() {
  CarState& car = RaceCore().car;
  const RaceSettings& s = RaceCore().settings;
  if (RaceCore().runState == RunState::kRunning) {
    RaceCore().runState = RunState::kStopped;
    if (s.gameMode == GameMode::kGrandPrix && s.grandPrixStage == 3) {
      // The sum of the three stages is judged, under the final's course; an equal time is no
      // record.
      const int best =
          GetBestTime(static_cast<int>(GameMode::kGrandPrix), s.lapSetting, s.car, s.courseVariant, s.course);
      RaceCore().resultCode = GrandPrixTotal() < best ? ResultCode::kRecord : ResultCode::kNoRecord;
    } else if (s.gameMode == GameMode::kTimeAttack) {
      // With rivals a placing would decide; no race of this game has them.
      if (s.solo == 1) {
        const int best =
            GetBestTime(static_cast<int>(GameMode::kTimeAttack), s.lapSetting, s.car, s.courseVariant, s.course);
        RaceCore().resultCode = RaceCore().timing.totalTime < best ? ResultCode::kRecord : ResultCode::kNoRecord;
      }
    } else {
      RaceCore().resultCode = ResultCode::kNoRecord;
    }
  }
  if (s.demo == 1 && RaceCore().timing.resultFrames >= kDemoResultFrames) RaceCore().loopState = RaceLoopState::kLeave;
  if (car.pitState == PitState::kOff && car.autopilot == AutopilotState::kOff)
    car.autopilot = AutopilotState::kSearching;
  if (car.speed < 0) car.speed = 0;
}

void StopCarAfterEnd() {
  CarState& car = RaceCore().car;
  car.speed -= kEndSlowdown;
  if (car.speed < 0) car.speed = 0;
  RaceCore().runState = RunState::kStopped;
  car.motion = zt::Vector3{0, 0, 0};
  // endFrames is raised after this call, so it reads 0 on the first frame and passes 179 on the
  // 181st.
  if (RaceCore().endKind != EndKind::kStoodOut && RaceCore().timing.endFrames > kEndDelayFrames) {
    RaceCore().endKind = EndKind::kStoodOut;
    RaceCore().resultCode = ResultCode::kNoRecord;
  }
}

void SaveRaceRecord() {
  const RaceSettings& s = RaceCore().settings;
  if (s.solo == 1 && (s.gameMode == GameMode::kTimeAttack || s.grandPrixStage == 3) &&
      RaceCore().resultCode == ResultCode::kRecord) {
    const int time = s.gameMode == GameMode::kTimeAttack ? RaceCore().timing.totalTime : GrandPrixTotal();
    StoreBestTime(static_cast<int>(s.gameMode), s.lapSetting, s.car, s.courseVariant, s.course, time);
  }
  SaveSystemData();
  RaceCore().recordSave = RecordSave::kSaved;
}

}  // namespace game
