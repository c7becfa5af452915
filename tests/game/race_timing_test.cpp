// The race clock on a virtual millisecond clock: the Grand Prix limit and
// the time-over sequence, lap and best-lap times beyond seven laps, a race
// across the counter's wrap, the finish decisions against the stored best
// times, and the record save.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "engine/ZtLib.h"
#include "engine/base/libraries.h"
#include "game/base/frame_pacing.h"
#include "game/base/system_data.h"
#include "game/race/car_catalogue.h"
#include "game/race/course.h"
#include "game/race/lap_judge.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"
#include "game/race/race_timing.h"
#include "game/race_loop/race_loop.h"
#include "platform/kernel/knobs.h"
#include "tests/test_util.h"

namespace game {
namespace {

class RaceTimingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(here_.entered());
    zt::LoadEarlyLibraries();
    plat::knobs::StartVirtualTime(100000);
    g_CarState = {};
    g_RaceSettings = {};
    g_RaceSettings.solo = 1;
    g_RaceSettings.gameMode = GameMode::kTimeAttack;  // Time Attack unless a case says otherwise: no limit runs out
    g_RaceTiming = {};
    g_RaceTiming.bestLap = kNoBestLap;
    g_FrameClock = {};
    g_RunState = RunState::kBeforeStart;
    g_EndKind = EndKind::kNone;
    g_ResultCode = ResultCode::kNone;
    g_RecordSaveRequest = RecordSave::kNone;
    g_RaceLoopState = RaceLoopState::kRacing;
    g_LapCount = 7;
    SetDefaultSystemData();
  }
  void TearDown() override {
    plat::knobs::StopVirtualTime();
    zt::FreeOptionalLibraries();
  }
  static void Wait(int milliseconds) { plat::knobs::AdvanceManualClock(uint64_t(milliseconds) * 1000000); }
  // The start: the clock follows the tick until GO, then the car runs.
  static void Go() {
    UpdateRaceTimer();
    g_RunState = RunState::kRunning;
  }
  // A lap of the given length ends: the judge counts it, the clock takes it.
  static void CompleteLap(int milliseconds) {
    Wait(milliseconds);
    UpdateRaceTimer();
    g_CarState.lap += 1;
    g_CarState.lapCrossed = 1;
    UpdateRaceTimer();
  }

  zt::test::ScratchCurrentDir here_{"zt_race_timing"};
};

TEST_F(RaceTimingTest, TimeOverSlowsTheCarAndClosesTheRace180FramesLater) {
  g_RaceSettings.gameMode = GameMode::kGrandPrix;
  g_RaceTiming.timeLimit = 0;  // nothing left: over in the first running frame
  g_CarState.speed = 2.0;
  g_CarState.motion = zt::Vector3{0, 0, 2};
  Go();
  UpdateRaceTimer();
  EXPECT_EQ(g_EndKind, EndKind::kTimeOver);
  EXPECT_EQ(g_RunState, RunState::kStopped);
  EXPECT_EQ(g_CarState.speed, 1.5);
  EXPECT_EQ(g_CarState.motion.z, 0.0f);
  for (int frame = 2; frame <= 180; ++frame) UpdateRaceTimer();
  EXPECT_EQ(g_EndKind, EndKind::kTimeOver) << "the end delay has not run out";
  EXPECT_EQ(g_ResultCode, ResultCode::kNone);
  EXPECT_EQ(g_CarState.speed, 0.0) << "never below 0";
  UpdateRaceTimer();
  EXPECT_EQ(g_EndKind, EndKind::kStoodOut);
  EXPECT_EQ(g_ResultCode, ResultCode::kNoRecord);
}

TEST_F(RaceTimingTest, TheLimitCountsOncePerSecondOutsideThePit) {
  struct Case {
    int frameIndex;
    PitState pitState;
    int mode, left;
  } cases[] = {
      // clang-format off
      {0, PitState::kOff, 0, 9},         {59, PitState::kOff, 0, 10},     {30, PitState::kOff, 0, 10},
      {0, PitState::kExit, 0, 9},        {0, PitState::kSearching, 0, 10}, {0, PitState::kLane, 0, 10},
      {0, PitState::kSlowLane, 0, 10},   {0, PitState::kStopping, 0, 10},
      {0, PitState::kOff, 1, 10},  // Time Attack has no limit
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frameIndex << " pit " << static_cast<int>(c.pitState) << " mode " << c.mode);
    g_RaceSettings.gameMode = static_cast<GameMode>(c.mode);
    g_RaceTiming.timeLimit = 10;
    g_FrameClock.frameIndex = c.frameIndex;
    g_CarState.pitState = c.pitState;
    g_RunState = RunState::kRunning;
    UpdateRaceTimer();
    EXPECT_EQ(g_RaceTiming.timeLimit, c.left);
  }
  // Counted down to 0 in a Grand Prix: over. Time Attack never ends by time.
  for (int mode : {0, 1}) {
    g_EndKind = EndKind::kNone;
    g_RunState = RunState::kRunning;
    g_CarState.pitState = PitState::kOff;
    g_RaceSettings.gameMode = static_cast<GameMode>(mode);
    g_RaceTiming.timeLimit = mode == 0 ? 1 : 0;
    g_FrameClock.frameIndex = 0;
    UpdateRaceTimer();
    EXPECT_EQ(g_EndKind, mode == 0 ? EndKind::kTimeOver : EndKind::kNone) << mode;
  }
}

TEST_F(RaceTimingTest, LapsBeyondSevenKeepTheLastSevenAndTheTrueBestLap) {
  g_LapCount = 20;
  Go();
  g_CarState.lap = 1;
  // Lap n takes 1000 + 10 n ms, except lap 9, the fastest.
  for (int n = 1; n <= 10; ++n) CompleteLap(n == 9 ? 900 : 1000 + 10 * n);
  EXPECT_EQ(g_CarState.lap, 11);
  for (int slot = 1; slot <= 6; ++slot) {
    const int lap = slot + 4;  // slots 1-6 hold laps 5-10
    EXPECT_EQ(g_RaceTiming.lapTimes[slot], lap == 9 ? 900 : 1000 + 10 * lap) << slot;
  }
  EXPECT_EQ(g_RaceTiming.lapTimes[7], 0) << "the lap just begun";
  EXPECT_EQ(g_RaceTiming.bestLap, 900);
  EXPECT_EQ(g_RaceTiming.bestLapNumber, 9);
  EXPECT_EQ(g_CarState.lapCrossed, 2) << "each crossing is handled once";
  Wait(250);
  UpdateRaceTimer();
  EXPECT_EQ(g_RaceTiming.lapTimes[7], 250);
}

TEST_F(RaceTimingTest, LapsUpToSevenFillTheirOwnSlots) {
  Go();
  g_CarState.lap = 1;
  for (int n = 1; n <= 3; ++n) CompleteLap(2000 - 100 * n);
  EXPECT_EQ(g_RaceTiming.lapTimes[1], 1900);
  EXPECT_EQ(g_RaceTiming.lapTimes[2], 1800);
  EXPECT_EQ(g_RaceTiming.lapTimes[3], 1700);
  EXPECT_EQ(g_RaceTiming.bestLap, 1700);
  EXPECT_EQ(g_RaceTiming.bestLapNumber, 3);
  EXPECT_EQ(g_RaceTiming.totalTime, 5400);
}

TEST_F(RaceTimingTest, ARaceAcrossTheCounterWrapKeepsPositiveTimes) {
  plat::knobs::StopVirtualTime();
  plat::knobs::StartVirtualTime(0x7FFFFFFF - 400);
  g_RaceSettings.gameMode = GameMode::kTimeAttack;
  g_RaceSettings.grandPrixStage = 0;
  StoreBestTime(1, 0, 0, 0, 0, 600);
  Go();
  g_CarState.lap = 1;
  Wait(1000);
  UpdateRaceTimer();
  EXPECT_EQ(g_RaceTiming.totalTime, 1000);
  EXPECT_EQ(g_RaceTiming.lapTimes[1], 1000);
  FinishRace();
  EXPECT_EQ(g_ResultCode, ResultCode::kNoRecord) << "1000 ms is no record against 600";
}

TEST_F(RaceTimingTest, FinishDecisionsAgainstTheStoredBest) {
  struct Case {
    const char* name;
    int mode, stage, solo, total, stageSum, best, result;
  } cases[] = {
      {"Time Attack below the best", 1, 0, 1, 1999, 0, 2000, 1},
      {"Time Attack equal to the best", 1, 0, 1, 2000, 0, 2000, 2},
      {"Time Attack with rivals decides nothing", 1, 0, 0, 1000, 0, 2000, 0},
      {"Grand Prix stage 1", 0, 1, 1, 1000, 0, 999999, 2},
      {"Grand Prix stage 2", 0, 2, 1, 1000, 0, 999999, 2},
      {"Grand Prix final below the three-stage best", 0, 3, 1, 1000, 5999, 6000, 1},
      {"Grand Prix final above it", 0, 3, 1, 1000, 6001, 6000, 2},
      {"Grand Prix final equal to it", 0, 3, 1, 1000, 6000, 6000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetDefaultSystemData();
    g_RaceSettings.gameMode = static_cast<GameMode>(c.mode);
    g_RaceSettings.grandPrixStage = c.stage;
    g_RaceSettings.solo = c.solo;
    g_RaceSettings.course = c.mode == 1 ? 1 : 2;
    g_RaceSettings.car = 3;
    g_RaceSettings.lapSetting = 1;
    StoreBestTime(c.mode, 1, 3, 0, g_RaceSettings.course, c.best);
    g_RaceTiming.totalTime = c.total;
    g_RaceTiming.stageTimes = {0, c.stageSum - 2000, 1500, 500};
    g_RunState = RunState::kRunning;
    g_ResultCode = ResultCode::kNone;
    FinishRace();
    EXPECT_EQ(g_RunState, RunState::kStopped);
    EXPECT_EQ(g_ResultCode, static_cast<ResultCode>(c.result));
    // Judged once: a later call leaves the result alone.
    g_RaceTiming.totalTime = 0;
    g_RaceTiming.stageTimes = {};
    FinishRace();
    EXPECT_EQ(g_ResultCode, static_cast<ResultCode>(c.result));
  }
}

TEST_F(RaceTimingTest, AfterTheFinishTheAutopilotDrivesOnAndTheDemoEnds) {
  struct Case {
    PitState pitState;
    AutopilotState autopilot;
    int demo, resultFrames;
    AutopilotState autopilotAfter;
    int loopState;
  } cases[] = {
      {PitState::kOff, AutopilotState::kOff, 0, 500, AutopilotState::kSearching, 0},
      {PitState::kLane, AutopilotState::kOff, 0, 0, AutopilotState::kOff, 0},  // the pit driver keeps the car
      {PitState::kOff, AutopilotState::kFollowing, 1, 179, AutopilotState::kFollowing, 0},
      {PitState::kOff, AutopilotState::kFollowing, 1, 180, AutopilotState::kFollowing, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.pitState) << " " << c.demo << " " << c.resultFrames);
    g_RaceLoopState = RaceLoopState::kRacing;
    g_RaceSettings.demo = c.demo;
    g_RaceSettings.gameMode = GameMode::kTimeAttack;
    g_CarState.pitState = c.pitState;
    g_CarState.autopilot = c.autopilot;
    g_CarState.speed = -0.25;
    g_RaceTiming.resultFrames = c.resultFrames;
    g_RunState = RunState::kStopped;
    FinishRace();
    EXPECT_EQ(g_CarState.autopilot, c.autopilotAfter);
    EXPECT_EQ(g_RaceLoopState, static_cast<RaceLoopState>(c.loopState));
    EXPECT_EQ(g_CarState.speed, 0.0);
  }
}

TEST_F(RaceTimingTest, TheEndCountersRunOnlyWhileTheirValueIsSet) {
  g_RaceSettings.gameMode = GameMode::kTimeAttack;
  for (int frame = 0; frame < 3; ++frame) UpdateRaceTimer();
  EXPECT_EQ(g_RaceTiming.resultFrames, 0);
  EXPECT_EQ(g_RaceTiming.endFrames, 0);
  g_ResultCode = ResultCode::kNoRecord;
  for (int frame = 0; frame < 3; ++frame) UpdateRaceTimer();
  EXPECT_EQ(g_RaceTiming.resultFrames, 3);
  EXPECT_EQ(g_RaceTiming.endFrames, 0);
  g_ResultCode = ResultCode::kNone;
  UpdateRaceTimer();
  EXPECT_EQ(g_RaceTiming.resultFrames, 0);
  EXPECT_EQ(g_RaceTiming.raceFrames, 7);
}

TEST_F(RaceTimingTest, TheClockStopsAtTheFinishAndFollowsTheTickBeforeGo) {
  g_RaceSettings.gameMode = GameMode::kGrandPrix;
  g_RaceSettings.grandPrixStage = 2;
  g_RaceTiming.timeLimit = 100;
  g_LapCount = 1;
  Wait(5000);
  UpdateRaceTimer();  // before GO: nothing runs
  EXPECT_EQ(g_RaceTiming.totalTime, 0);
  g_RunState = RunState::kRunning;
  g_CarState.lap = 1;
  Wait(3000);
  UpdateRaceTimer();
  EXPECT_EQ(g_RaceTiming.totalTime, 3000);
  EXPECT_EQ(g_RaceTiming.stageTimes[2], 3000);
  g_CarState.lap = 2;
  g_CarState.lapCrossed = 1;
  Wait(500);
  UpdateRaceTimer();
  EXPECT_EQ(g_RaceTiming.totalTime, 3000) << "the last lap is done";
  EXPECT_EQ(g_RaceTiming.bestLap, 3000);
  EXPECT_EQ(g_RaceTiming.raceFrames, 3);
}

TEST_F(RaceTimingTest, TheRecordSaveStoresOnlyARecordOfASoloRace) {
  struct Case {
    const char* name;
    int mode, stage, solo, result;
    bool stored;
  } cases[] = {
      // clang-format off
      {"Time Attack record", 1, 0, 1, 1, true},
      {"Time Attack without a record", 1, 0, 1, 2, false},
      {"Time Attack with rivals", 1, 0, 0, 1, false},
      {"Grand Prix final record", 0, 3, 1, 1, true},
      {"Grand Prix stage 2", 0, 2, 1, 1, false},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetDefaultSystemData();
    g_RaceSettings.gameMode = static_cast<GameMode>(c.mode);
    g_RaceSettings.grandPrixStage = c.stage;
    g_RaceSettings.solo = c.solo;
    g_RaceSettings.course = 2;
    g_RaceSettings.car = 1;
    g_RaceSettings.lapSetting = 2;
    g_RaceTiming.totalTime = 4321;
    g_RaceTiming.stageTimes = {0, 1000, 2000, 3000};
    g_ResultCode = static_cast<ResultCode>(c.result);
    g_RecordSaveRequest = RecordSave::kRequested;
    const int before = GetBestTime(c.mode, 2, 1, 0, 2);
    SaveRaceRecord();
    EXPECT_EQ(g_RecordSaveRequest, RecordSave::kSaved);
    EXPECT_EQ(GetBestTime(c.mode, 2, 1, 0, 2), c.stored ? (c.mode == 1 ? 4321 : 6000) : before);
    EXPECT_TRUE(std::filesystem::exists(kSystemDataFile)) << "written, record or not";
    std::remove(kSystemDataFile);
  }
}

}  // namespace
}  // namespace game
