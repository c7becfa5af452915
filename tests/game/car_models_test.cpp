// The player car's models as the race leaves them: lamps, body frames and
// emissive colours, tyre smoke frames and the skid-streak copies, on small
// models built in the test and loaded through the engine.
#include <gtest/gtest.h>

#include "engine/model/model_api.h"
#include "engine/model/model_records.h"
#include "engine/model/model_system.h"
#include "game/base/base_core.h"
#include "game/presentation/result_screen.h"
#include "game/race/body_collision.h"
#include "game/race/car_physics.h"
#include "game/race/drivetrain.h"
#include "game/race/race_core.h"
#include "tests/game/car_test_support.h"
#include "tests/game/course_fixture.h"

namespace game::test {
namespace {

using zt::gamedata::MqoModel;
using zt::gamedata::Vec3;

// frames flat quads, materials materials, all at the origin.
MqoModel Boxes(int frames, int materials) {
  MqoModel m;
  for (int i = 0; i < materials; ++i) m.AddMaterial({});
  // Frame f takes material f % materials, so Boxes(2, 3) leaves material 2 without a quad, while
  // Boxes(5, 3) wraps round and gives frames 3 and 4 materials 0 and 1. materials must be at least
  // 1, since the remainder divides by it.
  for (int f = 0; f < frames; ++f) {
    m.AddObject("f" + std::to_string(f))
        .AddQuadFacing(Vec3{0, 1, 0}, Vec3{-10, 0, -10}, Vec3{10, 0, -10}, Vec3{10, 0, 10}, Vec3{-10, 0, 10},
                       f % materials);
  }
  return m;
}

// Both helpers read the engine's record directly and do not check it for null or the index for
// range, so they need the handle of a loaded model.
zt::FloatColor Emissive(int model, int material) { return zt::GetModelRecord(model)->materials[material].emissive; }
int Visible(int model, int frame) { return zt::GetModelRecord(model)->frames[frame].colorScale.visible; }

class CarModelsTest : public CourseTest {
 protected:
  void SetUp() override {
    CourseTest::SetUp();
    StartCar(0);
    CarModels& m = RaceCore().carModels;
    // The tests rely on these indices: frame 0 is the intact body and frame 1 the damaged one;
    // material 0 holds the brake lamps and material 2 the headlamps.
    m.body = Load(Boxes(2, 3), "body.mqo");
    // Five frames a tyre, because the setup test looks at frames 2, 3 and 4.
    m.tyreFrontLeft = Load(Boxes(5, 3), "tyre_fl.mqo");
    m.tyreFrontRight = Load(Boxes(5, 3), "tyre_fr.mqo");
    m.tyreRearLeft = Load(Boxes(5, 3), "tyre_rl.mqo");
    m.tyreRearRight = Load(Boxes(5, 3), "tyre_rr.mqo");
    m.shadow = Load(Boxes(1, 1), "shadow.mqo");
    // Only the first streak is loaded; SetupCarModel has to fill the other three, and -1 marks a
    // slot without a model.
    m.streaks = {Load(Boxes(1, 1), "streak.mqo"), -1, -1, -1};
    m.exhaustFlame = -1;
    m.colourTextures = {-1, -1};
  }
  void TearDown() override {
    // Slots 1 to 3 hold the streaks that SetupCarModel makes. In tests that do not call it they
    // are still -1, and the release call is given that value.
    for (int i = 1; i < 4; ++i) zt::MV1ReleaseModel(RaceCore().carModels.streaks[i]);
    // The values go in by position, so a change to the order of the fields in CarModels has to be
    // repeated here. Clearing the handles keeps later tests from using models of this one.
    RaceCore().carModels = {-1, -1, -1, -1, -1, -1, -1, {-1, -1, -1, -1}, -1, {-1, -1}};
    RaceCore().lampSwitch = 0;
    CourseTest::TearDown();
  }
};

TEST_F(CarModelsTest, BrakeLampsLightWhileThePlayerBrakes) {
  const struct {
    Pad pad;
    int autopilot;
    int resultStep;
    float brakeLamp;
  } cases[] = {
      // clang-format off
      {{.brake = true}, 0, 0, 1.0f},
      {{}, 0, 0, 0.1f},
      {{.throttle = true, .brake = true}, 0, 0, 0.1f},
      {{.brake = true}, 1, 0, 0.1f},  // the autopilot's braking is not the player's
      {{.brake = true}, 0, 1, 0.1f},  // nor keys pressed on the result screen
      // clang-format on
  };
  for (const auto& c : cases) {
    // The rows share one car without a new StartCar, so each row sets both the autopilot and the
    // result step; otherwise the value of the row before would carry over.
    RaceCore().car.autopilot = static_cast<AutopilotState>(c.autopilot);
    RaceCore().resultScreen.step = static_cast<ResultStep>(c.resultStep);
    SetPad(c.pad);
    UpdateDrivetrain();
    EXPECT_EQ(Emissive(RaceCore().carModels.body, 0).r, c.brakeLamp);
    EXPECT_EQ(Emissive(RaceCore().carModels.body, 0).g, 0.0f);
  }
  // The last row leaves the result step at 1, so it is put back before the lamp check and for the
  // tests that follow.
  RaceCore().resultScreen.step = ResultStep::kNone;
  EXPECT_EQ(Emissive(RaceCore().carModels.body, 2).r, 0.1f);  // headlamps dim with the lamp switch off
  RaceCore().lampSwitch = 1;
  UpdateDrivetrain();
  EXPECT_EQ(Emissive(RaceCore().carModels.body, 2).r, 1.0f);
}

TEST_F(CarModelsTest, EachStartShowsTheBodyItCarries) {
  RaceCore().car.bodyDamaged = 1;
  RaceCore().settings.grandPrixStage = 2;  // damage carried into the second stage
  InitCarState();
  EXPECT_EQ(Visible(RaceCore().carModels.body, 0), 0);
  EXPECT_EQ(Visible(RaceCore().carModels.body, 1), 1);
  // Nothing in the test clears bodyDamaged before this second start, so the intact body can only
  // come back because InitCarState treats stage 1 as a fresh car.
  RaceCore().settings.grandPrixStage = 1;
  InitCarState();
  EXPECT_EQ(Visible(RaceCore().carModels.body, 0), 1);
  EXPECT_EQ(Visible(RaceCore().carModels.body, 1), 0);
  const zt::FloatColor glow = Emissive(RaceCore().carModels.body, 1);
  EXPECT_EQ(glow.r, 0.1f);
  EXPECT_EQ(glow.a, 1.0f);
  EXPECT_EQ(RaceCore().car.smokeFade, 1.0f);
  EXPECT_EQ(RaceCore().car.wheelSpin, 1.0);

  // A crash spin shows the damaged body.
  RaceCore().car.crashSpin = 1;
  // A single frame of the spin is enough to swap the intact frame for the damaged one.
  UpdateCrashSpin();
  EXPECT_EQ(Visible(RaceCore().carModels.body, 0), 0);
  EXPECT_EQ(Visible(RaceCore().carModels.body, 1), 1);
}

TEST_F(CarModelsTest, SetupScalesTheModelsAndMakesFourStreaks) {
  SetupCarModel();
  const CarModels& m = RaceCore().carModels;
  EXPECT_EQ(zt::MV1GetModelScale(m.body).x, 0.5f);
  EXPECT_EQ(zt::MV1GetModelScale(m.tyreRearLeft).y, 0.58f);
  EXPECT_EQ(zt::MV1GetModelScale(m.shadow).y, 1.11f);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // A missing streak ends the test here, before its handle is used to read a scale.
    ASSERT_NE(m.streaks[i], -1);
    // Comparing with the earlier slots covers all six pairs. The streaks must be separate models,
    // as TearDown releases slots 1 to 3 one by one.
    for (int j = 0; j < i; ++j) EXPECT_NE(m.streaks[i], m.streaks[j]);
    EXPECT_EQ(zt::MV1GetModelScale(m.streaks[i]).y, 5.0f);
    EXPECT_EQ(zt::MV1GetModelScale(m.streaks[i]).x, 0.1f);
  }
  for (int t : {m.tyreFrontLeft, m.tyreFrontRight, m.tyreRearLeft, m.tyreRearRight}) {
    EXPECT_EQ(Visible(t, 2), 1);
    EXPECT_EQ(Visible(t, 3), 0);  // the smoke layers wait for a drift
    EXPECT_EQ(Visible(t, 4), 0);
  }
}

TEST_F(CarModelsTest, ReleasingTheRaceModelsLeavesNoHandle) {
  // The handle is copied first because ReleaseRaceModels overwrites the field with -1. Asking for
  // the old handle's frame count then shows that the model itself is gone, not just forgotten.
  const int body = RaceCore().carModels.body;
  ReleaseRaceModels();
  EXPECT_EQ(RaceCore().carModels.body, -1);
  EXPECT_EQ(RaceCore().carModels.tyreRearRight, -1);
  EXPECT_EQ(zt::MV1GetFrameCount(body), -1);
}

// ------------------------------------------------------------ other paths

TEST(RetireTest, TheRetireButtonEndsTheRaceOnlyWhenEnabled) {
  // Retiring takes all three conditions: enabled, not watching, and the button held. Rows two to
  // four each break one of them and leave endKind at 0.
  const struct {
    int enabled, watchOnly, held, endKind;
  } cases[] = {{1, 0, 1, 2}, {0, 0, 1, 0}, {1, 1, 1, 0}, {1, 0, 0, 0}};
  for (const auto& c : cases) {
    StartCar(0);
    RaceCore().settings.raceKeys = kRaceKeys;
    RaceCore().settings.retireEnabled = c.enabled;
    RaceCore().settings.watchOnly = c.watchOnly;
    BaseCore().input.counters[10] = c.held ? 5 : 0;  // button 10 held
    SetPad({});
    ApplyDriverInputs();
    EXPECT_EQ(RaceCore().endKind, static_cast<EndKind>(c.endKind));
  }
  // The counters outlast this test, and a button left held would reach later ones. The last row
  // already writes 0, so this matters once rows are added or reordered.
  BaseCore().input.counters[10] = 0;
}

TEST(StartGridTest, ARaceStartClearsTheInputRecordButTheDemoDoesNot) {
  for (int demo : {0, 1}) {
    StartCar(0);
    RaceCore().settings.demo = demo;
    SetPad({.throttle = true});
    InitStartGrid();
    // The throttle given to SetPad is in the record before the grid is set up. A race start wipes
    // it to 0, while the demo, which drives from recorded or computed input, must still find the
    // 1.
    EXPECT_EQ(BaseCore().inputRecord.sets[0].throttle[0], demo ? 1 : 0);
  }
}

TEST(CrashSpinTest, TheCarStepPlaysTheSpinInPlaceOfTheBounce) {
  StartCar(0);
  RaceCore().car.crashSpin = 1;
  SetPad({});
  UpdateCarPhysics();
  // 7.5 is one frame's rise of the spin, so the car step ran UpdateCrashSpin exactly once; a
  // second call would give 15.
  EXPECT_EQ(RaceCore().car.crashLift, 7.5f);
  EXPECT_EQ(RaceCore().car.bodyDamaged, 1);
}

}  // namespace
}  // namespace game::test
