// The lap judge over the straight's line frames: forward, backward and
// standing passes, the extension once per approach (the checkpoint's on the
// first lap too), the finish on the pass after the last lap, the pit entry;
// and the pit driver's lane states and box stop.
#include <gtest/gtest.h>

#include <vector>

#include "engine/model/model_api.h"
#include "game/race/car_catalogue.h"
#include "game/race/course.h"
#include "game/race/lap_judge.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"
#include "game/race/race_timing.h"
#include "tests/game/course_fixture.h"

namespace game::test {
namespace {

// The tests place the car at chosen spots on a generated straight and call the lap judge once per
// spot, then compare the race state it leaves. The pit tests build on the same fixture, add a
// chain of waypoints and call the pit driver directly on a car whose fields they set by hand. Both
// work on the one state behind RaceCore(), so what a frame leaves there is the input of the next,
// and a test that loops over cases must put back what the case before it changed.
constexpr int kLimit = 70, kExtension = 17;

class LapJudgeTest : public CourseTest {
 protected:
  void SetUp() override {
    CourseTest::SetUp();
    RaceCore().courseModels.course = Load(StraightCourse(), "straight.mqo");
    RaceCore().timing.timeLimit = kLimit;
    RaceCore().timing.timeExtension = kExtension;
    RaceCore().runState = RunState::kRunning;
  }
  // One judged frame at each z along the centre of the straight.
  static void Drive(const std::vector<float>& zs, float x = 0) {
    // The judge sees the car only at the listed places, so the order of the values is the driving
    // direction and a repeated value is a car standing still. Line states carry over from one call
    // to the next.
    for (float z : zs) {
      PlaceCar(x, z);
      JudgeLap();
    }
  }
  // The last place lies clear of the line, which releases the extension for the next approach.
  // Passes can therefore be strung together.
  static void ForwardPass() { Drive({500, kLapFirstZ, kLapSecondZ, kAwayZ}); }
};

// Each row drives its passes from a fresh car. Forward, backward, forward, forward goes to lap 1,
// one crossing to undo, none to undo, then lap 2 with 70 + 17 = 87 on the limit.
TEST_F(LapJudgeTest, PassesCountLapsAndExtensions) {
  const std::vector<float> forward = {500, kLapFirstZ, kLapSecondZ, kAwayZ};
  const std::vector<float> backward = {kAwayZ, kLapSecondZ, kLapFirstZ, 500};
  const std::vector<float> checkpoint = {9000, kCheckFirstZ, kCheckSecondZ, 12000};
  struct Case {
    const char* name;
    std::vector<std::vector<float>> passes;
    // The expected state after the last pass. In this table the logo is 1 exactly in the rows that
    // gained time, while lapCrossed is 1 only where a counted lap was the latest event, so the
    // checkpoint-only row has 0 and 1.
    int lap, reverse, timeLimit, lapCrossed, logo;
  } cases[] = {
      // clang-format off
      {"the first pass starts lap 1 without an extension", {forward}, 1, 0, kLimit, 0, 0},
      {"the second pass counts lap 2 and adds the extension", {forward, forward}, 2, 0, kLimit + kExtension, 1, 1},
      {"a backward pass leaves a crossing to undo", {forward, backward}, 1, 1, kLimit, 0, 0},
      {"the forward pass after it only undoes it", {forward, backward, forward}, 1, 0, kLimit, 0, 0},
      {"the pass after that counts", {forward, backward, forward, forward}, 2, 0, kLimit + kExtension, 1, 1},
      {"two backward passes take two forward ones", {forward, backward, backward, forward, forward}, 1, 0, kLimit,
       0, 0},
      {"the checkpoint on the first lap adds the extension", {forward, checkpoint}, 1, 0, kLimit + kExtension, 0, 1},
      {"lap and checkpoint each add it", {forward, checkpoint, forward}, 2, 0, kLimit + 2 * kExtension, 1, 1},
      {"standing on the line adds it once",
       {forward, {500, kLapFirstZ, kLapSecondZ, kLapSecondZ, kLapSecondZ, kLapSecondZ, kAwayZ}}, 2, 0,
       kLimit + kExtension, 1, 1},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RaceCore().car = {};
    // The limit and the extension flag live outside the car, so clearing the car does not reset
    // them. Without this line the 87 left by the second row would be the start of the third.
    RaceCore().timing.timeLimit = kLimit;
    RaceCore().timing.extensionGranted = 0;
    for (const auto& pass : c.passes) Drive(pass);
    EXPECT_EQ(RaceCore().car.lap, c.lap);
    EXPECT_EQ(RaceCore().car.reverseCount, c.reverse);
    EXPECT_EQ(RaceCore().timing.timeLimit, c.timeLimit);
    EXPECT_EQ(RaceCore().car.lapCrossed, c.lapCrossed);
    EXPECT_EQ(RaceCore().car.checkpointLogo, c.logo);
    EXPECT_EQ(RaceCore().runState, RunState::kRunning) << "no finish within seven laps";
  }
}

TEST_F(LapJudgeTest, TheCheckpointClearsTheLapFlagAndCountsNoLap) {
  ForwardPass();
  ForwardPass();
  // The flag must be set at this point, or finding it 0 after the checkpoint would prove nothing.
  ASSERT_EQ(RaceCore().car.lapCrossed, 1);
  Drive({9000, kCheckFirstZ, kCheckSecondZ, 12000});
  EXPECT_EQ(RaceCore().car.lap, 2);
  EXPECT_EQ(RaceCore().car.lapCrossed, 0);
}

// The drive stops on the second line frame, where the extension has been added (70 + 17) and its
// flag is still held. One frame away from the line then clears the flag.
TEST_F(LapJudgeTest, TheExtensionComesBackOnlyAfterLeavingTheLines) {
  ForwardPass();
  Drive({500, kLapFirstZ, kLapSecondZ});
  EXPECT_EQ(RaceCore().timing.extensionGranted, 1);
  EXPECT_EQ(RaceCore().timing.timeLimit, kLimit + kExtension);
  Drive({kAwayZ});
  EXPECT_EQ(RaceCore().timing.extensionGranted, 0);
  EXPECT_EQ(RaceCore().car.lapLineState, LineCrossing::kAway);
}

// The first pass only starts lap 1, so a race of N laps needs N + 1 passes. With 2 laps, two
// passes leave the race running on lap 2, and the third stops it with the lap at 3.
TEST_F(LapJudgeTest, ARaceOfNLapsFinishesOnTheNextForwardPass) {
  for (int laps : {1, 2, 7}) {
    SCOPED_TRACE(laps);
    RaceCore().car = {};
    // The round before ended with the race stopped, so the running state has to be restored before
    // passes are judged again.
    RaceCore().runState = RunState::kRunning;
    RaceCore().resultCode = ResultCode::kNone;
    RaceCore().lapCount = laps;
    RaceCore().settings.gameMode = GameMode::kTimeAttack;
    for (int pass = 0; pass < laps; ++pass) ForwardPass();
    EXPECT_EQ(RaceCore().runState, RunState::kRunning);
    ForwardPass();
    EXPECT_EQ(RaceCore().car.lap, laps + 1);
    EXPECT_EQ(RaceCore().runState, RunState::kStopped);
    EXPECT_EQ(RaceCore().car.autopilot, AutopilotState::kSearching) << "the car drives on by itself";
  }
}

// With the end kind set beforehand, two passes that would otherwise reach lap 2 and a limit of 87
// leave lap 0 and 70.
TEST_F(LapJudgeTest, NothingIsJudgedOnceTheRaceHasAnEnd) {
  RaceCore().endKind = EndKind::kTimeOver;
  ForwardPass();
  ForwardPass();
  EXPECT_EQ(RaceCore().car.lap, 0);
  EXPECT_EQ(RaceCore().timing.timeLimit, kLimit);
}

// With this variant, driving toward smaller z is the forward pass and starts lap 1. The usual
// forward order then counts as a crossing to undo.
TEST_F(LapJudgeTest, TheReversedCourseTakesTheHalvesTheOtherWayRound) {
  RaceCore().settings.courseVariant = 1;
  Drive({kAwayZ, kLapSecondZ, kLapFirstZ, 500});
  EXPECT_EQ(RaceCore().car.lap, 1);
  Drive({500, kLapFirstZ, kLapSecondZ, kAwayZ});
  EXPECT_EQ(RaceCore().car.reverseCount, 1);
}

TEST_F(LapJudgeTest, ThePitEntryHandsTheCarToThePitDriver) {
  struct Case {
    const char* name;
    std::vector<float> zs;
    PitState pitState;
    // The number of the expected LineCrossing value. It is 2 in both rows that end on a frame, yet
    // only one of them hands the car over, so the order in which the frames were met decides and
    // not this state alone.
    int entryState;
  } cases[] = {
      {"first then second frame", {4000, kPitFirstZ, kPitSecondZ, 6000}, PitState::kSearching, 0},
      {"standing on the second frame", {4000, kPitFirstZ, kPitSecondZ, kPitSecondZ}, PitState::kSearching, 2},
      {"the second frame alone", {kPitSecondZ, 6000}, PitState::kOff, 0},
      {"backwards", {6000, kPitSecondZ, kPitFirstZ, 4000}, PitState::kOff, 0},
      {"backwards onto the first frame", {6000, kPitSecondZ, kPitFirstZ}, PitState::kOff, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RaceCore().car = {};
    Drive(c.zs, kPitX);
    EXPECT_EQ(RaceCore().car.pitState, c.pitState);
    EXPECT_EQ(RaceCore().car.pitEntryState, static_cast<LineCrossing>(c.entryState));
  }
  // Beside the pit zone the entry frames are not under the car.
  RaceCore().car = {};
  // The same z values as the first row, which did hand the car over, so only the sideways position
  // can make the difference.
  Drive({4000, kPitFirstZ, kPitSecondZ, 6000}, -700);
  EXPECT_EQ(RaceCore().car.pitState, PitState::kOff);
}

// ---------------------------------------------------------------- pit lane

class PitLaneTest : public LapJudgeTest {
 protected:
  void SetUp() override {
    LapJudgeTest::SetUp();
    std::vector<zt::gamedata::Vec3> points;
    // Sixteen points, 1000 apart, from z 6000 to 21000. The chain thus runs on beyond waypoint 13,
    // where the lane ends.
    for (int k = 0; k < 16; ++k) points.push_back({kPitX, 0, 6000.0 + 1000.0 * k});
    RaceCore().courseModels.pit = Load(WaypointChain(points), "pit.mqo");
    RaceCore().car.gear = 1;
    RaceCore().car.gearTop = {0, 70, 130, 180, 230, 280, 320};
    // The tests drive in gear 1, so the entry at index 1, 0.184, is the speed gained per frame
    // that the lane speed test expects.
    RaceCore().car.gearGain = {0, 0.184, 0.184, 0.123, 0.104, 0.063, 0.053, 0.17, 0.103, 0.093, 0.053, 0.043};
    RaceCore().car.motion = zt::Vector3{0, 0, 1};
    RaceCore().carSpec.sixSpeed = 1;
  }
  // Must use the same x and z as the chain built in SetUp. Only the height differs, being the
  // car's and not the lane's 0.
  static zt::Vector3 Waypoint(int k) { return zt::Vector3{kPitX, kCarY, 6000.0f + 1000.0f * k}; }
};

// The car is put right on its target waypoint, so one call moves the target on by one, and the new
// index picks the state. Reaching 5 makes it 6, which stops the car if no stop frames are counted
// yet and leaves it in the slow lane if 120 are.
TEST_F(PitLaneTest, WaypointsChangeTheLaneState) {
  struct Case {
    int reached, stopFrames;
    PitState before, after;
  } cases[] = {
      // clang-format off
      {3, 0, PitState::kLane, PitState::kSlowLane},       // waypoint 4
      {5, 0, PitState::kSlowLane, PitState::kStopping},   // waypoint 6: the box
      {5, 120, PitState::kSlowLane, PitState::kSlowLane}, // ... only once per visit
      {7, 120, PitState::kSlowLane, PitState::kLane},     // waypoint 8
      {10, 120, PitState::kLane, PitState::kExit},        // waypoint 11
      {12, 120, PitState::kExit, PitState::kExit},        // waypoint 13 is still the lane
      {13, 120, PitState::kExit, PitState::kOff},         // past 13: the player drives again
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reached);
    RaceCore().car.position = Waypoint(c.reached);
    RaceCore().car.waypoint = c.reached;
    RaceCore().car.pitState = c.before;
    RaceCore().car.pitStopFrames = c.stopFrames;
    DrivePitLane();
    EXPECT_EQ(RaceCore().car.waypoint, c.reached + 1);
    EXPECT_EQ(RaceCore().car.pitState, c.after);
    // Leaving the lane clears the count, because a count left over would make the next visit drive
    // past the box.
    if (c.after == PitState::kOff) {
      EXPECT_EQ(RaceCore().car.pitStopFrames, 0);
    }
  }
}

// The car stands 500 short of the first point at z 6000, yet its target becomes index 2 at z 8000,
// not the nearest point.
TEST_F(PitLaneTest, TheSearchFindsTheLaneAndSetsWaypointTwo) {
  RaceCore().car.position = zt::Vector3{kPitX, kCarY, 5500};
  RaceCore().car.pitState = PitState::kSearching;
  DrivePitLane();
  EXPECT_EQ(RaceCore().car.pitState, PitState::kLane);
  EXPECT_EQ(RaceCore().car.waypoint, 2);
}

TEST_F(PitLaneTest, TheBoxServiceFrameIs119AndTheCarLeavesAt120) {
  RaceCore().courseModels.pit = -1;  // no chain near: only the box stop runs
  RaceCore().car.pitState = PitState::kStopping;
  RaceCore().car.speed = 1.0;
  RaceCore().car.displaySpeed = 4.0;
  // While the display speed is above zero the car only brakes, from 1.0 to 0.3, and the stop count
  // stays at 0.
  DrivePitLane();
  EXPECT_DOUBLE_EQ(RaceCore().car.speed, 1.0 - 0.7);
  EXPECT_EQ(RaceCore().car.pitStopFrames, 0);
  // The speed is still 0.3 here, but the count starts with the very next call, so the display
  // speed decides when the car is standing.
  RaceCore().car.displaySpeed = 0;
  for (int frame = 1; frame <= kPitStopServiceFrame; ++frame) DrivePitLane();
  EXPECT_EQ(RaceCore().car.pitStopFrames, kPitStopServiceFrame);
  EXPECT_EQ(RaceCore().car.pitState, PitState::kStopping);
  EXPECT_EQ(RaceCore().car.speed, 0.0);
  DrivePitLane();
  EXPECT_EQ(RaceCore().car.pitStopFrames, kPitStopFrames);
  EXPECT_EQ(RaceCore().car.pitState, PitState::kSlowLane);
}

// Each state has a display speed below which the car gains 0.184 and from which it loses 0.7: 100
// in the lane, 50 in the slow lane, 300 at the exit. At 99 in the lane 10 becomes 10.184, at 100
// it becomes 9.3.
TEST_F(PitLaneTest, LaneSpeedsAndSteering) {
  RaceCore().courseModels.pit = -1;
  struct Case {
    PitState state;
    double displaySpeed, change;
  } cases[] = {
      // clang-format off
      {PitState::kLane, 99, 0.184}, {PitState::kLane, 100, -0.7}, {PitState::kSlowLane, 49, 0.184}, {PitState::kSlowLane, 50, -0.7},
      {PitState::kExit, 299, 0.184}, {PitState::kExit, 300, -0.7},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state) * 1000 + c.displaySpeed);
    RaceCore().car.pitState = c.state;
    RaceCore().car.gear = 1;
    RaceCore().car.shiftLock = 1;  // no shift in the way
    RaceCore().car.speed = 10;
    RaceCore().car.displaySpeed = c.displaySpeed;
    // Steering and drift start out set, so that the cleared values below are the pit driver's
    // doing.
    RaceCore().car.steerLeft = RaceCore().car.steerRight = 0.5;
    RaceCore().car.driftLeft = DriftState::kCounterSteer;
    DrivePitLane();
    EXPECT_DOUBLE_EQ(RaceCore().car.speed, 10 + c.change);
    EXPECT_EQ(RaceCore().car.steerLeft, 0.0);
    EXPECT_EQ(RaceCore().car.steerRight, 0.0);
    EXPECT_EQ(RaceCore().car.driftLeft, DriftState::kNone);
  }
}

// The waypoint is 2000 to the side and 5000 ahead, about 22 degrees off, so a single frame covers
// only the one degree step (0.0174533 radians) and the sideways part becomes its sine.
TEST_F(PitLaneTest, TheLaneSteersOneDegreeTowardTheWaypoint) {
  RaceCore().car.pitState = PitState::kLane;
  RaceCore().car.waypoint = 2;
  // The waypoint lies ahead and to the right (+x) of a car heading +z.
  RaceCore().car.position = zt::Vector3{kPitX - 2000, kCarY, Waypoint(2).z - 5000};
  DrivePitLane();
  EXPECT_NEAR(RaceCore().car.motion.x, std::sin(0.0174533), 1e-6);
  EXPECT_GT(RaceCore().car.motion.z, 0.9998f);
  RaceCore().car.position = zt::Vector3{kPitX + 2000, kCarY, Waypoint(2).z - 5000};
  // The first call has already turned the heading, so it is set straight again to make the
  // mirrored case start from zero.
  RaceCore().car.motion = zt::Vector3{0, 0, 1};
  DrivePitLane();
  EXPECT_NEAR(RaceCore().car.motion.x, -std::sin(0.0174533), 1e-6);
  // Heading exactly along the way to the polygon (the near left corner of
  // waypoint 2's triangle): no turn. The same sum with the way made a unit
  // vector first, the autopilot's, turns here by rounding alone.
  RaceCore().car.position = zt::Vector3{kPitX - 1000, kCarY, Waypoint(2).z - 5000};
  // From the car to that corner: 20 less than the waypoint's offset in x and z, and down from the
  // car's height to the lane at 0.
  const zt::Vector3 to{1000 - 20, -kCarY, 5000 - 20};
  const zt::Vector3 unit = zt::MakeUnitVector(to.x, to.y, to.z);
  ASSERT_NE(to.z * unit.x - to.x * unit.z, 0.0f) << "the case must tell the two sums apart";
  // With the heading equal to the way, both products of the sum are the same 4980 times 980 and
  // cancel exactly. The checks below therefore ask for equality and not for nearness.
  RaceCore().car.motion = to;
  DrivePitLane();
  EXPECT_EQ(RaceCore().car.motion.x, to.x);
  EXPECT_EQ(RaceCore().car.motion.z, to.z);
}

}  // namespace
}  // namespace game::test
