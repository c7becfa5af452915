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
#include "game/base/base_core.h"
#include "game/base/system_data.h"
#include "game/race/car_catalogue.h"
#include "game/race/course.h"
#include "game/race/lap_judge.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"
#include "game/race/race_timing.h"
#include "game/race_loop/race_loop.h"
#include "platform/kernel/knobs.h"
#include "tests/game/game_records.h"
#include "tests/test_util.h"

namespace game {
namespace {

// Drives UpdateRaceTimer, FinishRace and SaveRaceRecord directly, with a hand-moved clock in place
// of real time. The tests write their starting state into the shared RaceCore() and BaseCore(),
// move the clock with Wait, call the function under test and read the same fields back. Wait alone
// changes no race field; a time appears only after the next UpdateRaceTimer. A timed race needs an
// update before the run state becomes kRunning, which Go does, and car.lap set to 1 before the
// first CompleteLap. SetUp resets the shared state so that no case inherits a race from the one
// before.
class RaceTimingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT leaves SetUp at once and skips the test body, but TearDown still runs.
    ASSERT_TRUE(here_.entered());
    zt::LoadEarlyLibraries();
    // Starting far from 0 shows up a time taken from the raw tick instead of from the start of the
    // race.
    plat::knobs::StartVirtualTime(100000);
    harness::ResetRaceRun();
    RaceCore().settings.solo = 1;
    RaceCore().settings.gameMode =
        GameMode::kTimeAttack;  // Time Attack unless a case says otherwise: no limit runs out
    RaceCore().timing.bestLap = kNoBestLap;
    BaseCore().frameClock = {};
    RaceCore().lapCount = 7;
    SetDefaultSystemData();
  }
  void TearDown() override {
    plat::knobs::StopVirtualTime();
    zt::FreeOptionalLibraries();
  }
  // The clock takes nanoseconds. The cast comes before the multiplication because Wait(5000) needs
  // 5,000,000,000, more than a 32-bit int holds.
  static void Wait(int milliseconds) { plat::knobs::AdvanceManualClock(uint64_t(milliseconds) * 1000000); }
  // The start: the clock follows the tick until GO, then the car runs.
  static void Go() {
    // The order matters: this update still sees a race that is not running, so it pins the start
    // to the current tick, and a following Wait(1000) then reads as exactly 1000.
    UpdateRaceTimer();
    RaceCore().runState = RunState::kRunning;
  }
  // A lap of the given length ends: the judge counts it, the clock takes it.
  static void CompleteLap(int milliseconds) {
    Wait(milliseconds);
    // With the lap number still unchanged, this update writes the full length into the lap's slot.
    // The second update comes at the same tick with the crossing raised, so the lap closes at that
    // length and the next one starts from 0.
    UpdateRaceTimer();
    RaceCore().car.lap += 1;
    RaceCore().car.lapCrossed = 1;
    UpdateRaceTimer();
  }

  // As a member it outlives TearDown, so the scratch directory is still there while the libraries
  // are freed.
  zt::test::ScratchCurrentDir here_{"zt_race_timing"};
};

TEST_F(RaceTimingTest, TimeOverSlowsTheCarAndClosesTheRace180FramesLater) {
  RaceCore().settings.gameMode = GameMode::kGrandPrix;
  RaceCore().timing.timeLimit = 0;  // nothing left: over in the first running frame
  RaceCore().car.speed = 2.0;
  RaceCore().car.motion = zt::Vector3{0, 0, 2};
  Go();
  UpdateRaceTimer();
  EXPECT_EQ(RaceCore().endKind, EndKind::kTimeOver);
  EXPECT_EQ(RaceCore().runState, RunState::kStopped);
  EXPECT_EQ(RaceCore().car.speed, 1.5);
  EXPECT_EQ(RaceCore().car.motion.z, 0.0f);
  // The update above was frame 1, so this loop ends after 180 updates in all; the next call is the
  // 181st, the first to move the end kind on.
  for (int frame = 2; frame <= 180; ++frame) UpdateRaceTimer();
  EXPECT_EQ(RaceCore().endKind, EndKind::kTimeOver) << "the end delay has not run out";
  EXPECT_EQ(RaceCore().resultCode, ResultCode::kNone);
  EXPECT_EQ(RaceCore().car.speed, 0.0) << "never below 0";
  UpdateRaceTimer();
  EXPECT_EQ(RaceCore().endKind, EndKind::kStoodOut);
  EXPECT_EQ(RaceCore().resultCode, ResultCode::kNoRecord);
}

// The countdown hangs on the frame index, not on the millisecond clock, which stands still here.
// Only index 0 takes a second off, so 30 and 59 leave 10. Searching, lane, slow lane and stopping
// hold the limit, while the pit exit counts again.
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
    RaceCore().settings.gameMode = static_cast<GameMode>(c.mode);
    // Refilled for each case, so 9 means exactly one count and 10 means none.
    RaceCore().timing.timeLimit = 10;
    BaseCore().frameClock.frameIndex = c.frameIndex;
    RaceCore().car.pitState = c.pitState;
    RaceCore().runState = RunState::kRunning;
    UpdateRaceTimer();
    EXPECT_EQ(RaceCore().timing.timeLimit, c.left);
  }
  // Counted down to 0 in a Grand Prix: over. Time Attack never ends by time.
  for (int mode : {0, 1}) {
    // The Grand Prix pass leaves the race over and stopped, so both states are put back before the
    // Time Attack pass.
    RaceCore().endKind = EndKind::kNone;
    RaceCore().runState = RunState::kRunning;
    RaceCore().car.pitState = PitState::kOff;
    RaceCore().settings.gameMode = static_cast<GameMode>(mode);
    // A Grand Prix starts at 1 so that a single update both counts to 0 and ends the race. Time
    // Attack starts at 0 already and must still go on.
    RaceCore().timing.timeLimit = mode == 0 ? 1 : 0;
    BaseCore().frameClock.frameIndex = 0;
    UpdateRaceTimer();
    EXPECT_EQ(RaceCore().endKind, mode == 0 ? EndKind::kTimeOver : EndKind::kNone) << mode;
  }
}

TEST_F(RaceTimingTest, LapsBeyondSevenKeepTheLastSevenAndTheTrueBestLap) {
  RaceCore().lapCount = 20;
  Go();
  RaceCore().car.lap = 1;
  // Lap n takes 1000 + 10 n ms, except lap 9, the fastest.
  for (int n = 1; n <= 10; ++n) CompleteLap(n == 9 ? 900 : 1000 + 10 * n);
  EXPECT_EQ(RaceCore().car.lap, 11);
  for (int slot = 1; slot <= 6; ++slot) {
    // Crossing into laps 8, 9, 10 and 11 moves the slots down by one each time, four in all. Slot
    // 5 therefore holds lap 9 with its 900 ms.
    const int lap = slot + 4;  // slots 1-6 hold laps 5-10
    EXPECT_EQ(RaceCore().timing.lapTimes[slot], lap == 9 ? 900 : 1000 + 10 * lap) << slot;
  }
  EXPECT_EQ(RaceCore().timing.lapTimes[7], 0) << "the lap just begun";
  EXPECT_EQ(RaceCore().timing.bestLap, 900);
  // The number is that of the lap in the race, 9, and not of the slot it has moved to, 5.
  EXPECT_EQ(RaceCore().timing.bestLapNumber, 9);
  EXPECT_EQ(RaceCore().car.lapCrossed, 2) << "each crossing is handled once";
  Wait(250);
  UpdateRaceTimer();
  EXPECT_EQ(RaceCore().timing.lapTimes[7], 250);
}

TEST_F(RaceTimingTest, LapsUpToSevenFillTheirOwnSlots) {
  Go();
  RaceCore().car.lap = 1;
  // The laps take 1900, 1800 and 1700 ms, so each beats the one before and the best must move on
  // three times; together they make 5400.
  for (int n = 1; n <= 3; ++n) CompleteLap(2000 - 100 * n);
  EXPECT_EQ(RaceCore().timing.lapTimes[1], 1900);
  EXPECT_EQ(RaceCore().timing.lapTimes[2], 1800);
  EXPECT_EQ(RaceCore().timing.lapTimes[3], 1700);
  EXPECT_EQ(RaceCore().timing.bestLap, 1700);
  EXPECT_EQ(RaceCore().timing.bestLapNumber, 3);
  EXPECT_EQ(RaceCore().timing.totalTime, 5400);
}

TEST_F(RaceTimingTest, ARaceAcrossTheCounterWrapKeepsPositiveTimes) {
  plat::knobs::StopVirtualTime();
  // The 1000 ms wait below carries the tick 600 past the largest signed 32-bit value. The elapsed
  // time must come out as 1000 all the same, not as a huge negative number that would beat the
  // stored 600.
  plat::knobs::StartVirtualTime(0x7FFFFFFF - 400);
  RaceCore().settings.gameMode = GameMode::kTimeAttack;
  RaceCore().settings.grandPrixStage = 0;
  StoreBestTime(1, 0, 0, 0, 0, 600);
  Go();
  RaceCore().car.lap = 1;
  Wait(1000);
  UpdateRaceTimer();
  EXPECT_EQ(RaceCore().timing.totalTime, 1000);
  EXPECT_EQ(RaceCore().timing.lapTimes[1], 1000);
  FinishRace();
  EXPECT_EQ(RaceCore().resultCode, ResultCode::kNoRecord) << "1000 ms is no record against 600";
}

TEST_F(RaceTimingTest, FinishDecisionsAgainstTheStoredBest) {
  struct Case {
    const char* name;
    // A result of 1 is a new record, 2 is none and 0 is undecided. Only a strictly lower time is a
    // record: 1999 beats 2000, but 2000 does not.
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
    RaceCore().settings.gameMode = static_cast<GameMode>(c.mode);
    RaceCore().settings.grandPrixStage = c.stage;
    RaceCore().settings.solo = c.solo;
    RaceCore().settings.course = c.mode == 1 ? 1 : 2;
    RaceCore().settings.car = 3;
    RaceCore().settings.lapSetting = 1;
    // Mode, lap setting, car and course must match the settings above, or FinishRace would compare
    // with a different entry.
    StoreBestTime(c.mode, 1, 3, 0, RaceCore().settings.course, c.best);
    RaceCore().timing.totalTime = c.total;
    // Stages 1 to 3 add up to stageSum, for example 3999 + 1500 + 500 = 5999. The final's own
    // total of 1000 is far below 6000, so judging by it instead of the sum would fail the last two
    // rows.
    RaceCore().timing.stageTimes = {0, c.stageSum - 2000, 1500, 500};
    RaceCore().runState = RunState::kRunning;
    RaceCore().resultCode = ResultCode::kNone;
    FinishRace();
    EXPECT_EQ(RaceCore().runState, RunState::kStopped);
    EXPECT_EQ(RaceCore().resultCode, static_cast<ResultCode>(c.result));
    // Judged once: a later call leaves the result alone.
    RaceCore().timing.totalTime = 0;
    // Zero times would count as a record if they were judged again, so an unchanged result shows
    // that the second call did not judge.
    RaceCore().timing.stageTimes = {};
    FinishRace();
    EXPECT_EQ(RaceCore().resultCode, static_cast<ResultCode>(c.result));
  }
}

// The demo leaves at result frame 180 and not at 179. The autopilot takes over a car outside the
// pit, and one already following is left as it is.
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
    RaceCore().loopState = RaceLoopState::kRacing;
    RaceCore().settings.demo = c.demo;
    RaceCore().settings.gameMode = GameMode::kTimeAttack;
    RaceCore().car.pitState = c.pitState;
    RaceCore().car.autopilot = c.autopilot;
    // A car rolling backwards must come to exactly 0 in one call.
    RaceCore().car.speed = -0.25;
    RaceCore().timing.resultFrames = c.resultFrames;
    // Already stopped, so the call skips the judging and does only the work after the finish.
    RaceCore().runState = RunState::kStopped;
    FinishRace();
    EXPECT_EQ(RaceCore().car.autopilot, c.autopilotAfter);
    EXPECT_EQ(RaceCore().loopState, static_cast<RaceLoopState>(c.loopState));
    EXPECT_EQ(RaceCore().car.speed, 0.0);
  }
}

TEST_F(RaceTimingTest, TheEndCountersRunOnlyWhileTheirValueIsSet) {
  RaceCore().settings.gameMode = GameMode::kTimeAttack;
  for (int frame = 0; frame < 3; ++frame) UpdateRaceTimer();
  EXPECT_EQ(RaceCore().timing.resultFrames, 0);
  EXPECT_EQ(RaceCore().timing.endFrames, 0);
  RaceCore().resultCode = ResultCode::kNoRecord;
  for (int frame = 0; frame < 3; ++frame) UpdateRaceTimer();
  EXPECT_EQ(RaceCore().timing.resultFrames, 3);
  EXPECT_EQ(RaceCore().timing.endFrames, 0);
  RaceCore().resultCode = ResultCode::kNone;
  UpdateRaceTimer();
  EXPECT_EQ(RaceCore().timing.resultFrames, 0);
  // The race frames count each update whatever the result code: 3 + 3 + 1 = 7. The result frames
  // fall back to 0 once the code is cleared.
  EXPECT_EQ(RaceCore().timing.raceFrames, 7);
}

TEST_F(RaceTimingTest, TheClockStopsAtTheFinishAndFollowsTheTickBeforeGo) {
  RaceCore().settings.gameMode = GameMode::kGrandPrix;
  RaceCore().settings.grandPrixStage = 2;
  // High enough that three updates cannot use it up and end the Grand Prix by time.
  RaceCore().timing.timeLimit = 100;
  RaceCore().lapCount = 1;
  Wait(5000);
  UpdateRaceTimer();  // before GO: nothing runs
  EXPECT_EQ(RaceCore().timing.totalTime, 0);
  // Set directly rather than through Go, since the update above has already pinned the start.
  RaceCore().runState = RunState::kRunning;
  RaceCore().car.lap = 1;
  Wait(3000);
  UpdateRaceTimer();
  EXPECT_EQ(RaceCore().timing.totalTime, 3000);
  EXPECT_EQ(RaceCore().timing.stageTimes[2], 3000);
  RaceCore().car.lap = 2;
  RaceCore().car.lapCrossed = 1;
  // This wait comes after lap 2 has passed the lap count of 1, so its 500 ms go nowhere: the best
  // lap is the 3000 last written, not 3500.
  Wait(500);
  UpdateRaceTimer();
  EXPECT_EQ(RaceCore().timing.totalTime, 3000) << "the last lap is done";
  EXPECT_EQ(RaceCore().timing.bestLap, 3000);
  EXPECT_EQ(RaceCore().timing.raceFrames, 3);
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
    RaceCore().settings.gameMode = static_cast<GameMode>(c.mode);
    RaceCore().settings.grandPrixStage = c.stage;
    RaceCore().settings.solo = c.solo;
    RaceCore().settings.course = 2;
    RaceCore().settings.car = 1;
    RaceCore().settings.lapSetting = 2;
    RaceCore().timing.totalTime = 4321;
    RaceCore().timing.stageTimes = {0, 1000, 2000, 3000};
    RaceCore().resultCode = static_cast<ResultCode>(c.result);
    RaceCore().recordSave = RecordSave::kRequested;
    // Read after the defaults are restored and before the save, so a case that stores nothing is
    // checked against the real earlier value.
    const int before = GetBestTime(c.mode, 2, 1, 0, 2);
    SaveRaceRecord();
    EXPECT_EQ(RaceCore().recordSave, RecordSave::kSaved);
    // Time Attack stores the total, 4321; the Grand Prix final stores the stage sum, 1000 + 2000 +
    // 3000 = 6000.
    EXPECT_EQ(GetBestTime(c.mode, 2, 1, 0, 2), c.stored ? (c.mode == 1 ? 4321 : 6000) : before);
    EXPECT_TRUE(std::filesystem::exists(kSystemDataFile)) << "written, record or not";
    // Removed so that the next case's existence check cannot be met by this case's file.
    std::remove(kSystemDataFile);
  }
}

}  // namespace
}  // namespace game
