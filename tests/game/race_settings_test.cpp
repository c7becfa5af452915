// Race settings from the menus' choices and the demo draw, the start grid
// and the car catalogue's start state, against the tables of the game.
#include <gtest/gtest.h>

#include "game/menus/menu_frame.h"
#include "game/race/car_catalogue.h"
#include "game/race/race_core.h"
#include "game/race/race_settings.h"
#include "game/race/race_timing.h"

namespace game {
namespace {

// Every case works on the one RaceCore() object of the process, so the order of cases must not
// matter. The five blocks the cases write or check go back to their defaults before each one.
// Without this the Grand Prix stage counter in settings would carry over, and a case that expects
// stage 1 from its first InitRaceState would start further on.
class RaceSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RaceCore().settings = {};
    RaceCore().selection = {};
    RaceCore().car = {};
    RaceCore().carSpec = {};
    RaceCore().timing = {};
  }
};

// The calls build on each other: each InitRaceState(0) in Grand Prix mode moves the stage kept in
// settings on by one. Stage 1 gives course 0 with music 1, stage 3 gives course 2 with music 3.
// The selected music 4 lies outside that range, so a value copied from the selection would show.
TEST_F(RaceSettingsTest, GrandPrixStagesRunTheCoursesInOrderWithTheirMusic) {
  RaceCore().selection.gameMode = GameMode::kGrandPrix;
  RaceCore().selection.course = 2;
  RaceCore().selection.bgm = 4;
  RaceCore().selection.car = 3;
  RaceCore().selection.gearbox = Gearbox::kManual;
  for (int stage = 1; stage <= 3; ++stage) {
    InitRaceState(0);
    EXPECT_EQ(RaceCore().settings.grandPrixStage, stage);
    EXPECT_EQ(RaceCore().settings.course, stage - 1);
    EXPECT_EQ(RaceCore().settings.bgm, stage);
    EXPECT_EQ(RaceCore().settings.car, 3);
    EXPECT_EQ(RaceCore().car.gearbox, Gearbox::kManual);
    EXPECT_EQ(RaceCore().settings.solo, 1);
  }
  // Past the third stage the selection's course is taken.
  InitRaceState(0);
  EXPECT_EQ(RaceCore().settings.course, 2);
}

// InitStartGrid clears the race's times, but whether stageTimes goes too depends on the stage: at
// stage 1 the 61000 stays, while after the change to Time Attack, with stage 0, it reads 0.
TEST_F(RaceSettingsTest, StageTimesSurviveGrandPrixRestartsButNotTimeAttackOnes) {
  RaceCore().selection.gameMode = GameMode::kGrandPrix;
  InitRaceState(0);
  RaceCore().timing.stageTimes[1] = 61000;
  InitStartGrid();
  EXPECT_EQ(RaceCore().timing.stageTimes[1], 61000);
  EXPECT_EQ(RaceCore().settings.grandPrixStage, 1);

  RaceCore().selection.gameMode = GameMode::kTimeAttack;
  RaceCore().selection.course = 1;
  RaceCore().selection.bgm = 3;
  // No reset lies between the two modes, so this call itself must take the stage from 1 back to 0
  // and read course and music from the selection again.
  InitRaceState(0);
  EXPECT_EQ(RaceCore().settings.grandPrixStage, 0);
  EXPECT_EQ(RaceCore().settings.course, 1);
  EXPECT_EQ(RaceCore().settings.bgm, 3);
  InitStartGrid();
  EXPECT_EQ(RaceCore().timing.stageTimes[1], 0);
}

// The selection is set to Grand Prix, lap setting 2 and manual gearbox, each unlike what the demo
// must use, so a value leaking through from the menus fails.
TEST_F(RaceSettingsTest, TheDemoDrawsOnlyTheFirstThreeCarsOnNormalTimeAttack) {
  RaceCore().selection.gameMode = GameMode::kGrandPrix;
  RaceCore().selection.lapSetting = 2;
  RaceCore().selection.gearbox = Gearbox::kManual;
  bool seen[5] = {};
  for (int i = 0; i < 200; ++i) {
    InitRaceState(1);
    // The range checks on the car are ASSERTs because the value indexes seen below; a failure has
    // to leave the case before that write.
    ASSERT_GE(RaceCore().settings.car, 0);
    ASSERT_LE(RaceCore().settings.car, 2);
    ASSERT_GE(RaceCore().settings.course, 0);
    ASSERT_LE(RaceCore().settings.course, 2);
    seen[RaceCore().settings.car] = true;
    EXPECT_EQ(RaceCore().settings.gameMode, GameMode::kTimeAttack);
    EXPECT_EQ(RaceCore().settings.lapSetting, 0);
    EXPECT_EQ(RaceCore().settings.grandPrixStage, 0);
    EXPECT_EQ(RaceCore().settings.bgm, RaceCore().settings.course + 1);
    EXPECT_EQ(RaceCore().settings.rivalCount, 0);
    EXPECT_EQ(RaceCore().car.gearbox, Gearbox::kAutomatic);
  }
  EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
  // The demo laps by course. The whole-race demo test counts on the same numbers: it expects the
  // car's lap to end one above them, so 3 on course 0.
  EXPECT_EQ(kDemoLaps[0], 2);
  EXPECT_EQ(kDemoLaps[1], 1);
  EXPECT_EQ(kDemoLaps[2], 1);
}

TEST_F(RaceSettingsTest, FixedSwitchesAndTheRaceButtonTable) {
  InitRaceState(0);
  // Compared as a whole, since position matters: 0 and 3 each stand in two places, so a check for
  // the values alone would miss a swap.
  const std::array<int32_t, 12> keys = {0, 1, 2, 3, 5, 4, 3, 0, 7, 10, 8, 9};
  EXPECT_EQ(RaceCore().settings.raceKeys, keys);
  EXPECT_EQ(RaceCore().settings.musicVolume, 255);
  EXPECT_EQ(RaceCore().settings.effectVolume, 255);
  EXPECT_EQ(RaceCore().settings.lightMode, 2);
  EXPECT_EQ(RaceCore().settings.watchOnly, 0);
  EXPECT_EQ(RaceCore().settings.retireEnabled, 0);
  EXPECT_EQ(RaceCore().settings.bloomEnabled, 0);
  EXPECT_EQ(RaceCore().settings.colour, 0);
}

// One row of the start tables: limit and extension in seconds, the direction as stored, not as a
// unit vector.
struct GridCase {
  int course, lapSetting;
  int timeLimit, extension;
  zt::Vector3 position, direction;
};

TEST_F(RaceSettingsTest, StartGridTakesTheCourseTables) {
  const GridCase cases[] = {
      {0, 0, 70, 17, {-4229, 1445, 2388}, {0.6f, 0, -0.7f}},
      {0, 2, 800, 17, {-4229, 1445, 2388}, {0.6f, 0, -0.7f}},
      {1, 1, 120, 13, {-19546, -90, -6509}, {0, 0, 1}},
      {2, 0, 80, 15, {-33627, 42, -8314}, {0, 0, 1}},  // Expert NORMAL: 80 s and 15 s a lap
      {2, 2, 680, 15, {-33627, 42, -8314}, {0, 0, 1}},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "course " << c.course << " laps " << c.lapSetting);
    RaceCore().settings.course = c.course;
    RaceCore().settings.lapSetting = c.lapSetting;
    // Dirtied again for each row, because the InitStartGrid of the row before has already cleared
    // both; the zeros below then prove this call's work.
    RaceCore().timing.totalTime = 5;
    RaceCore().timing.lapTimes[7] = 5;
    InitStartGrid();
    EXPECT_EQ(RaceCore().timing.timeLimit, c.timeLimit);
    EXPECT_EQ(RaceCore().timing.timeExtension, c.extension);
    // Unlike the other times, the best lap does not start at 0 but at this large value.
    EXPECT_EQ(RaceCore().timing.bestLap, 9999999);
    EXPECT_EQ(RaceCore().timing.totalTime, 0);
    EXPECT_EQ(RaceCore().timing.lapTimes[7], 0);
    // sideStart 0 leaves the table's point exactly; the direction is not normalised.
    EXPECT_EQ(RaceCore().car.position.x, c.position.x);
    EXPECT_EQ(RaceCore().car.position.y, c.position.y);
    EXPECT_EQ(RaceCore().car.position.z, c.position.z);
    EXPECT_EQ(RaceCore().car.direction.x, c.direction.x);
    EXPECT_EQ(RaceCore().car.direction.z, c.direction.z);
    EXPECT_EQ(RaceCore().car.bodyDirection.x, c.direction.x);
    // The side vectors are the direction turned a quarter to the left and right.
    EXPECT_NEAR(RaceCore().car.leftVector.x, -c.direction.z, 1e-6);
    EXPECT_NEAR(RaceCore().car.leftVector.z, c.direction.x, 1e-6);
    EXPECT_NEAR(RaceCore().car.rightVector.x, c.direction.z, 1e-6);
    EXPECT_NEAR(RaceCore().car.rightVector.z, -c.direction.x, 1e-6);
  }
}

// Course 1 faces (0, 0, 1), so its right is +x: the 180 units change x from -19546 to -19366 and
// leave z alone.
TEST_F(RaceSettingsTest, SideStartMovesTheCarToTheRight) {
  RaceCore().settings.course = 1;
  RaceCore().settings.sideStart = 1;
  InitStartGrid();
  EXPECT_NEAR(RaceCore().car.position.x, -19546 + 180, 1e-3);
  EXPECT_NEAR(RaceCore().car.position.z, -6509, 1e-3);
}

// Course 7 has no row in the start tables; InitStartGrid must then leave position and direction as
// the caller set them.
TEST_F(RaceSettingsTest, AnotherCourseKeepsThePlacement) {
  RaceCore().car.position = {1, 2, 3};
  RaceCore().car.direction = {0, 0, -1};
  RaceCore().settings.course = 7;
  InitStartGrid();
  EXPECT_EQ(RaceCore().car.position.z, 3);
  EXPECT_EQ(RaceCore().car.direction.z, -1);
}

// ------------------------------------------------------------ car catalogue

struct SpecCase {
  int car;
  double frontAxle, halfTrack, tyreScale, shadowScaleY;
  int sixSpeed, tyreClass, fuelUse;
  float topSpeed;
  double driftYawGain;
  // Indexed by gear, with entry 0 unused at 0. The last gear's entry equals topSpeed; five-speed
  // car 4 reaches 325 in entry 5 and leaves entry 6 at 0.
  std::array<double, 7> gearTop;
};

TEST_F(RaceSettingsTest, CarBlocksCarryTheSinglePrecisionTuning) {
  const SpecCase cases[] = {
      {0, 66.0, 40.2f, 0.58f, 1.11f, 1, 0, 0, 320, 0.7, {0, 70, 130, 180, 230, 280, 320}},
      {1, 68.7f, 40.5, 0.58f, 1.09f, 1, 3, 1, 330, 1.2, {0, 70, 130, 180, 230, 280, 330}},
      {2, 68.7f, 40.5, 0.58f, 1.12f, 1, 3, 1, 340, 1.2, {0, 70, 130, 180, 230, 280, 340}},
      {3, 61.7f, 40.5, 0.58f, 1.07f, 1, 3, 2, 345, 1.2, {0, 70, 130, 180, 230, 280, 345}},
      {4, 57.0, 35.0, 0.5, 1.01f, 0, 1, 1, 325, 0.8, {0, 80, 150, 200, 280, 325, 0}},
  };
  for (const SpecCase& c : cases) {
    SCOPED_TRACE(c.car);
    RaceCore().settings.car = c.car;
    // ApplyCarSpec must come first: it fills carSpec for settings.car, and InitCarState derives
    // the car's values from that block, for example car 4's halfTrack of 35 + 2 = 37.
    ApplyCarSpec();
    InitCarState();
    EXPECT_EQ(RaceCore().carSpec.frontAxle, c.frontAxle);
    EXPECT_EQ(RaceCore().carSpec.tyreScale, c.tyreScale);
    EXPECT_EQ(RaceCore().carSpec.sixSpeed, c.sixSpeed);
    EXPECT_EQ(RaceCore().carSpec.tyreClass, c.tyreClass);
    EXPECT_EQ(RaceCore().carSpec.fuelUse, c.fuelUse);
    EXPECT_EQ(RaceCore().carSpec.topSpeed, c.topSpeed);
    EXPECT_EQ(RaceCore().car.halfTrack, c.halfTrack + 2.0);
    EXPECT_EQ(RaceCore().car.shadowScaleY, static_cast<float>(c.shadowScaleY));
    EXPECT_EQ(RaceCore().car.driftYawGain, c.driftYawGain);
    EXPECT_EQ(RaceCore().car.gearTop, c.gearTop);
    EXPECT_EQ(RaceCore().car.gearGain[1], static_cast<double>(0.184f) - RaceCore().carSpec.powerOffset);
    EXPECT_EQ(RaceCore().car.brakeDrag, 0.25 - RaceCore().carSpec.brakeOffset);
  }
  // Only car 4 is five-speed; every car's block is its own.
  RaceCore().settings.car = 9;
  // Index 9 lies beyond the five cars, and carSpec holds car 4's top speed afterwards.
  SetCarSpec(9);
  EXPECT_EQ(RaceCore().carSpec.topSpeed, 325.0f);
}

// Speed, gear, lap and crash spin get values from mid-race first, so the start values can only
// come from InitCarState. The drag constants are single-precision numbers widened to double, hence
// the casts.
TEST_F(RaceSettingsTest, InitCarStateStartValues) {
  RaceCore().settings.car = 1;
  RaceCore().settings.course = 0;
  ApplyCarSpec();
  RaceCore().car.speed = 50;
  RaceCore().car.gear = 4;
  RaceCore().car.lap = 3;
  RaceCore().car.crashSpin = 2;
  InitCarState();
  const CarState& c = RaceCore().car;
  EXPECT_EQ(c.speed, 0);
  EXPECT_EQ(c.gear, 1);
  EXPECT_EQ(c.lap, 0);
  EXPECT_EQ(c.crashSpin, 0);
  EXPECT_EQ(c.overTopDrag, static_cast<double>(0.18f));
  EXPECT_EQ(c.coastDrag, static_cast<double>(0.07f));
  EXPECT_EQ(c.wallDragUnit, static_cast<double>(0.3f));
  EXPECT_EQ(c.brakeTurnLine, 130.0);
  EXPECT_EQ(c.steerLimit, 1.25);
  EXPECT_EQ(c.driftWindowLeft, 15);
  EXPECT_EQ(c.driftLimitFactor, 0.9);
  EXPECT_EQ(c.powerBandMode, PowerBand::kHighRevs);
  EXPECT_EQ(c.fuel, 100.0f);
  EXPECT_EQ(c.tyreLife, 100.0f);
  EXPECT_EQ(c.autopilot, AutopilotState::kSearching);  // the Beginner course rolls before the start
  // Only the course changes here, with the car's block left as it was, so the autopilot's start
  // state follows from the course alone.
  RaceCore().settings.course = 2;
  InitCarState();
  EXPECT_EQ(RaceCore().car.autopilot, AutopilotState::kOff);
}

// Stages 0 (no Grand Prix) and 1 start with full fuel and tyres and an undamaged body; from stage
// 2 on InitCarState must leave all three as the last race ended. They are set anew each round
// because the rounds for stages 0 and 1 overwrite them.
TEST_F(RaceSettingsTest, LaterGrandPrixStagesInheritFuelTyresAndDamage) {
  RaceCore().settings.car = 0;
  ApplyCarSpec();
  for (int stage : {0, 1, 2, 3}) {
    SCOPED_TRACE(stage);
    RaceCore().settings.grandPrixStage = stage;
    RaceCore().car.fuel = 41.5f;
    RaceCore().car.tyreLife = 63.0f;
    RaceCore().car.bodyDamaged = 1;
    InitCarState();
    const bool inherits = stage >= 2;
    EXPECT_EQ(RaceCore().car.fuel, inherits ? 41.5f : 100.0f);
    EXPECT_EQ(RaceCore().car.tyreLife, inherits ? 63.0f : 100.0f);
    EXPECT_EQ(RaceCore().car.bodyDamaged, inherits ? 1 : 0);
  }
}

}  // namespace
}  // namespace game
