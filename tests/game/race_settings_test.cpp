// Race settings from the menus' choices and the demo draw, the start grid
// and the car catalogue's start state, against the tables of the game.
#include <gtest/gtest.h>

#include "game/menus/menu_frame.h"
#include "game/race/car_catalogue.h"
#include "game/race/race_settings.h"
#include "game/race/race_timing.h"

namespace game {
namespace {

class RaceSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_RaceSettings = {};
    g_GameSelection = {};
    g_CarState = {};
    g_CarSpec = {};
    g_RaceTiming = {};
  }
};

TEST_F(RaceSettingsTest, GrandPrixStagesRunTheCoursesInOrderWithTheirMusic) {
  g_GameSelection.gameMode = GameMode::kGrandPrix;
  g_GameSelection.course = 2;
  g_GameSelection.bgm = 4;
  g_GameSelection.car = 3;
  g_GameSelection.gearbox = Gearbox::kManual;
  for (int stage = 1; stage <= 3; ++stage) {
    InitRaceState(0);
    EXPECT_EQ(g_RaceSettings.grandPrixStage, stage);
    EXPECT_EQ(g_RaceSettings.course, stage - 1);
    EXPECT_EQ(g_RaceSettings.bgm, stage);
    EXPECT_EQ(g_RaceSettings.car, 3);
    EXPECT_EQ(g_CarState.gearbox, Gearbox::kManual);
    EXPECT_EQ(g_RaceSettings.solo, 1);
  }
  // Past the third stage the selection's course is taken.
  InitRaceState(0);
  EXPECT_EQ(g_RaceSettings.course, 2);
}

TEST_F(RaceSettingsTest, StageTimesSurviveGrandPrixRestartsButNotTimeAttackOnes) {
  g_GameSelection.gameMode = GameMode::kGrandPrix;
  InitRaceState(0);
  g_RaceTiming.stageTimes[1] = 61000;
  InitStartGrid();
  EXPECT_EQ(g_RaceTiming.stageTimes[1], 61000);
  EXPECT_EQ(g_RaceSettings.grandPrixStage, 1);

  g_GameSelection.gameMode = GameMode::kTimeAttack;
  g_GameSelection.course = 1;
  g_GameSelection.bgm = 3;
  InitRaceState(0);
  EXPECT_EQ(g_RaceSettings.grandPrixStage, 0);
  EXPECT_EQ(g_RaceSettings.course, 1);
  EXPECT_EQ(g_RaceSettings.bgm, 3);
  InitStartGrid();
  EXPECT_EQ(g_RaceTiming.stageTimes[1], 0);
}

TEST_F(RaceSettingsTest, TheDemoDrawsOnlyTheFirstThreeCarsOnNormalTimeAttack) {
  g_GameSelection.gameMode = GameMode::kGrandPrix;
  g_GameSelection.lapSetting = 2;
  g_GameSelection.gearbox = Gearbox::kManual;
  bool seen[5] = {};
  for (int i = 0; i < 200; ++i) {
    InitRaceState(1);
    ASSERT_GE(g_RaceSettings.car, 0);
    ASSERT_LE(g_RaceSettings.car, 2);
    ASSERT_GE(g_RaceSettings.course, 0);
    ASSERT_LE(g_RaceSettings.course, 2);
    seen[g_RaceSettings.car] = true;
    EXPECT_EQ(g_RaceSettings.gameMode, GameMode::kTimeAttack);
    EXPECT_EQ(g_RaceSettings.lapSetting, 0);
    EXPECT_EQ(g_RaceSettings.grandPrixStage, 0);
    EXPECT_EQ(g_RaceSettings.bgm, g_RaceSettings.course + 1);
    EXPECT_EQ(g_RaceSettings.rivalCount, 0);
    EXPECT_EQ(g_CarState.gearbox, Gearbox::kAutomatic);
  }
  EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
  EXPECT_EQ(kDemoLaps[0], 2);
  EXPECT_EQ(kDemoLaps[1], 1);
  EXPECT_EQ(kDemoLaps[2], 1);
}

TEST_F(RaceSettingsTest, FixedSwitchesAndTheRaceButtonTable) {
  InitRaceState(0);
  const std::array<int32_t, 12> keys = {0, 1, 2, 3, 5, 4, 3, 0, 7, 10, 8, 9};
  EXPECT_EQ(g_RaceSettings.raceKeys, keys);
  EXPECT_EQ(g_RaceSettings.musicVolume, 255);
  EXPECT_EQ(g_RaceSettings.effectVolume, 255);
  EXPECT_EQ(g_RaceSettings.lightMode, 2);
  EXPECT_EQ(g_RaceSettings.watchOnly, 0);
  EXPECT_EQ(g_RaceSettings.retireEnabled, 0);
  EXPECT_EQ(g_RaceSettings.bloomEnabled, 0);
  EXPECT_EQ(g_RaceSettings.colour, 0);
}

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
    g_RaceSettings.course = c.course;
    g_RaceSettings.lapSetting = c.lapSetting;
    g_RaceTiming.totalTime = 5;
    g_RaceTiming.lapTimes[7] = 5;
    InitStartGrid();
    EXPECT_EQ(g_RaceTiming.timeLimit, c.timeLimit);
    EXPECT_EQ(g_RaceTiming.timeExtension, c.extension);
    EXPECT_EQ(g_RaceTiming.bestLap, 9999999);
    EXPECT_EQ(g_RaceTiming.totalTime, 0);
    EXPECT_EQ(g_RaceTiming.lapTimes[7], 0);
    // sideStart 0 leaves the table's point exactly; the direction is not normalised.
    EXPECT_EQ(g_CarState.position.x, c.position.x);
    EXPECT_EQ(g_CarState.position.y, c.position.y);
    EXPECT_EQ(g_CarState.position.z, c.position.z);
    EXPECT_EQ(g_CarState.direction.x, c.direction.x);
    EXPECT_EQ(g_CarState.direction.z, c.direction.z);
    EXPECT_EQ(g_CarState.bodyDirection.x, c.direction.x);
    // The side vectors are the direction turned a quarter to the left and right.
    EXPECT_NEAR(g_CarState.leftVector.x, -c.direction.z, 1e-6);
    EXPECT_NEAR(g_CarState.leftVector.z, c.direction.x, 1e-6);
    EXPECT_NEAR(g_CarState.rightVector.x, c.direction.z, 1e-6);
    EXPECT_NEAR(g_CarState.rightVector.z, -c.direction.x, 1e-6);
  }
}

TEST_F(RaceSettingsTest, SideStartMovesTheCarToTheRight) {
  g_RaceSettings.course = 1;
  g_RaceSettings.sideStart = 1;
  InitStartGrid();
  EXPECT_NEAR(g_CarState.position.x, -19546 + 180, 1e-3);
  EXPECT_NEAR(g_CarState.position.z, -6509, 1e-3);
}

TEST_F(RaceSettingsTest, AnotherCourseKeepsThePlacement) {
  g_CarState.position = {1, 2, 3};
  g_CarState.direction = {0, 0, -1};
  g_RaceSettings.course = 7;
  InitStartGrid();
  EXPECT_EQ(g_CarState.position.z, 3);
  EXPECT_EQ(g_CarState.direction.z, -1);
}

// ------------------------------------------------------------ car catalogue

struct SpecCase {
  int car;
  double frontAxle, halfTrack, tyreScale, shadowScaleY;
  int sixSpeed, tyreClass, fuelUse;
  float topSpeed;
  double driftYawGain;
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
    g_RaceSettings.car = c.car;
    ApplyCarSpec();
    InitCarState();
    EXPECT_EQ(g_CarSpec.frontAxle, c.frontAxle);
    EXPECT_EQ(g_CarSpec.tyreScale, c.tyreScale);
    EXPECT_EQ(g_CarSpec.sixSpeed, c.sixSpeed);
    EXPECT_EQ(g_CarSpec.tyreClass, c.tyreClass);
    EXPECT_EQ(g_CarSpec.fuelUse, c.fuelUse);
    EXPECT_EQ(g_CarSpec.topSpeed, c.topSpeed);
    EXPECT_EQ(g_CarState.halfTrack, c.halfTrack + 2.0);
    EXPECT_EQ(g_CarState.shadowScaleY, static_cast<float>(c.shadowScaleY));
    EXPECT_EQ(g_CarState.driftYawGain, c.driftYawGain);
    EXPECT_EQ(g_CarState.gearTop, c.gearTop);
    EXPECT_EQ(g_CarState.gearGain[1], static_cast<double>(0.184f) - g_CarSpec.powerOffset);
    EXPECT_EQ(g_CarState.brakeDrag, 0.25 - g_CarSpec.brakeOffset);
  }
  // Only car 4 is five-speed; every car's block is its own.
  g_RaceSettings.car = 9;
  SetCarSpec(9);
  EXPECT_EQ(g_CarSpec.topSpeed, 325.0f);
}

TEST_F(RaceSettingsTest, InitCarStateStartValues) {
  g_RaceSettings.car = 1;
  g_RaceSettings.course = 0;
  ApplyCarSpec();
  g_CarState.speed = 50;
  g_CarState.gear = 4;
  g_CarState.lap = 3;
  g_CarState.crashSpin = 2;
  InitCarState();
  const CarState& c = g_CarState;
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
  g_RaceSettings.course = 2;
  InitCarState();
  EXPECT_EQ(g_CarState.autopilot, AutopilotState::kOff);
}

TEST_F(RaceSettingsTest, LaterGrandPrixStagesInheritFuelTyresAndDamage) {
  g_RaceSettings.car = 0;
  ApplyCarSpec();
  for (int stage : {0, 1, 2, 3}) {
    SCOPED_TRACE(stage);
    g_RaceSettings.grandPrixStage = stage;
    g_CarState.fuel = 41.5f;
    g_CarState.tyreLife = 63.0f;
    g_CarState.bodyDamaged = 1;
    InitCarState();
    const bool inherits = stage >= 2;
    EXPECT_EQ(g_CarState.fuel, inherits ? 41.5f : 100.0f);
    EXPECT_EQ(g_CarState.tyreLife, inherits ? 63.0f : 100.0f);
    EXPECT_EQ(g_CarState.bodyDamaged, inherits ? 1 : 0);
  }
}

}  // namespace
}  // namespace game
