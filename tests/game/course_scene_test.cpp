// The course models a race loads by course, demo and rival switch, their
// release with the car's shadow models, the lap counts and chain lengths,
// scales and fog of the scene, and the camera's start values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/device/device_core.h"
#include "engine/device/draw_settings.h"
#include "engine/graphics/graphics_api.h"
#include "engine/model/model_api.h"
#include "engine/model/model_core.h"
#include "engine/model/model_system.h"
#include "game/menus/menu_frame.h"
#include "game/presentation/presentation_core.h"
#include "game/presentation/race_camera.h"
#include "game/race/car_catalogue.h"
#include "game/race/course.h"
#include "game/race/drivetrain.h"
#include "game/race/race_core.h"
#include "game/race/race_settings.h"
#include "game/race_loop/race_loop_core.h"
#include "game/race_loop/race_scene.h"
#include "tests/game/course_fixture.h"

namespace game::test {
namespace {

// The table's paths use backslashes, which a non-Windows host would take as part of one file name.
// With slashes, Write can split off the folders and create them. The pointer must not be null, and
// CourseModelFile does return null for an unknown course.
std::string HostPath(const char* file) {
  std::string s = file;
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

class CourseSceneTest : public CourseTest {
 protected:
  // The base set-up comes first because it enters the scratch directory and resets the race
  // records. The car model handles are zeroed and then set to -1, since 0 would not read as "no
  // model".
  void SetUp() override {
    CourseTest::SetUp();
    RaceCore().carModels = {};
    RaceCore().carModels.shadow = -1;
    RaceCore().carModels.streaks = {-1, -1, -1, -1};
    // Every course file of the table, each a small waypoint chain.
    const auto chain = WaypointChain({{0, 0, 0}, {0, 0, 1000}});
    for (int kind = 0; kind < kCourseModelKinds; ++kind)
      for (int course = 0; course < kCourseCount; ++course) Write(chain, HostPath(CourseModelFile(kind, course)));
  }
  // Number of models the engine holds now. Tests take it before and after a load and release pair,
  // so a leaked handle shows as a higher count.
  static int LiveModels() { return zt::ModelCore().system.modelManager.count; }
};

TEST_F(CourseSceneTest, ARaceLoadsTheModelsOfItsCourse) {
  struct Case {
    int course, demo, solo;
    bool rivalJudge, trackside;
  } cases[] = {
      // clang-format off
      {0, 0, 1, false, false}, {1, 0, 1, false, false}, {2, 0, 1, false, false},
      {2, 1, 1, false, true},  // the demo's trackside spots: "advanced2Replay.mqo"
      {0, 0, 0, true, false},  // rivals would need their judge model
      // clang-format on
  };
  // The baseline for the whole loop: after each DeleteCourse the count must be back here,
  // whichever optional models the case loaded.
  const int before = LiveModels();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "course " << c.course << " demo " << c.demo << " solo " << c.solo);
    RaceCore().settings.course = c.course;
    RaceCore().settings.demo = c.demo;
    RaceCore().settings.solo = c.solo;
    LoadCourse();
    // A reference, so the checks after DeleteCourse see the handles it has set back to -1.
    const CourseModels& m = RaceCore().courseModels;
    EXPECT_NE(m.course, -1);
    EXPECT_NE(m.sky, -1);
    EXPECT_NE(m.guide, -1);
    EXPECT_NE(m.pit, -1);
    EXPECT_EQ(m.rivalJudge != -1, c.rivalJudge);
    EXPECT_EQ(m.trackside != -1, c.trackside);
    DeleteCourse();
    EXPECT_EQ(m.course, -1);
    EXPECT_EQ(m.trackside, -1);
    EXPECT_EQ(LiveModels(), before);
  }
  EXPECT_STREQ(CourseModelFile(kTracksideModel, 2), "GameData\\Model\\Stage\\ReplayHantei\\advanced2Replay.mqo");
  EXPECT_STREQ(CourseModelFile(kSkyModel, 1), "GameData\\Model\\Stage\\BeginnerSky.mqo");
  EXPECT_EQ(CourseModelFile(kCourseModel, 3), nullptr);
  // Course 3 has no entry in the table, so LoadCourse must leave the handle at -1 and create no
  // model.
  RaceCore().settings.course = 3;
  LoadCourse();
  EXPECT_EQ(RaceCore().courseModels.course, -1);
  EXPECT_EQ(LiveModels(), before);
}

TEST_F(CourseSceneTest, LeavingTheRaceReleasesTheShadowModelsAndTheirCopies) {
  const int before = LiveModels();
  // Any small model will do for the shadow; the sky file of course 0 is already on disk from
  // SetUp.
  const std::string shadow = HostPath(CourseModelFile(kSkyModel, 0));
  RaceCore().carModels.shadow = zt::MV1LoadModel(shadow.c_str());
  RaceCore().carModels.streaks[0] = zt::MV1LoadModel(shadow.c_str());
  for (int i = 1; i < 4; ++i) RaceCore().carModels.streaks[i] = zt::MV1CopyModel(RaceCore().carModels.streaks[0]);
  // One shadow, one loaded streak and three copies of it make five, as a copy counts as a model of
  // its own.
  ASSERT_EQ(LiveModels(), before + 5);
  // The first round releases the five models. The later rounds find -1 in their place and must
  // neither fail nor change the count.
  for (int race = 0; race < 3; ++race) {
    LoadCourse();
    DeleteCourse();
  }
  EXPECT_EQ(LiveModels(), before);
  EXPECT_EQ(RaceCore().carModels.shadow, -1);
  for (int streak : RaceCore().carModels.streaks) EXPECT_EQ(streak, -1);
}

// Each row gives course, lap setting and demo, then the expected laps, chain length and fog
// switch. The demo has its own lap count: course 0 with setting 0 runs 7 laps, but 2 in the demo.
// Chain length and fog follow the course alone.
TEST_F(CourseSceneTest, TheSceneTakesTheLapCountScalesAndFogOfTheCourse) {
  struct Case {
    int course, lapSetting, demo, laps, chain, fog;
  } cases[] = {
      // clang-format off
      {0, 0, 0, 7, 44, 0},  {0, 1, 0, 20, 44, 0}, {0, 2, 0, 100, 44, 0}, {1, 0, 0, 4, 86, 1},
      {1, 2, 0, 40, 86, 1}, {2, 0, 0, 2, 114, 0}, {2, 1, 0, 5, 114, 0},   {0, 0, 1, 2, 44, 0},
      {1, 0, 1, 1, 86, 1},  {2, 0, 1, 1, 114, 0},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.course << " " << c.lapSetting << " " << c.demo);
    RaceCore().settings.course = c.course;
    RaceCore().settings.lapSetting = c.lapSetting;
    RaceCore().settings.demo = c.demo;
    // The models must be loaded before InitRaceScene, which sets the scale on their handles.
    LoadCourse();
    InitRaceScene();
    EXPECT_EQ(RaceCore().lapCount, c.laps);
    EXPECT_EQ(RaceCore().guideChainLength, c.chain);
    EXPECT_EQ(zt::DeviceCore().drawSettings.FogEnable, c.fog);
    // Course and pit are scaled by 30, the sky by 120.5. One axis is read per model, a different
    // one each time.
    EXPECT_EQ(zt::MV1GetModelScale(RaceCore().courseModels.course).x, 30.0f);
    EXPECT_EQ(zt::MV1GetModelScale(RaceCore().courseModels.pit).y, 30.0f);
    EXPECT_EQ(zt::MV1GetModelScale(RaceCore().courseModels.sky).z, 120.5f);
    DeleteCourse();
  }
}

TEST_F(CourseSceneTest, AnUnknownCourseLeavesTheLapCountAlone) {
  // 99 and 98 match no course's values, so any write by InitRaceScene would show.
  RaceCore().lapCount = 99;
  RaceCore().guideChainLength = 98;
  RaceCore().settings.course = 3;
  InitRaceScene();
  EXPECT_EQ(RaceCore().lapCount, 99);
  EXPECT_EQ(RaceCore().guideChainLength, 98);
}

TEST_F(CourseSceneTest, FogOfTheAdvancedCourseIsWhiteFrom4800To33600) {
  RaceCore().settings.course = 1;
  InitRaceScene();
  // The mask keeps the three colour bytes and ignores the top byte of the packed colour.
  EXPECT_EQ(zt::DeviceCore().drawSettings.FogColor & 0xFFFFFFu, 0xFFFFFFu);
  EXPECT_EQ(zt::DeviceCore().drawSettings.FogStart, 4800.0f);
  EXPECT_EQ(zt::DeviceCore().drawSettings.FogEnd, 33600.0f);
}

// The game never makes its lamp lights and models: the set-up only turns the
// headlamps off, and would it find lamps, it recolours and dims just them.
TEST_F(CourseSceneTest, EachRaceTurnsTheHeadlampsOffAndTouchesOnlyItsOwnLamps) {
  // This light and the model below are not yet entered in the lamp table, so the scene's set-up
  // must leave both alone.
  const int light = zt::CreateDirectionalLight(zt::Vector3{0, -1, 0});
  ASSERT_NE(light, -1);
  const int model = Load(WaypointChain({{0, 0, 0}}), "lamp.mqo");
  RaceCore().lampSwitch = 1;
  RaceCore().settings.course = 0;
  RaceCore().settings.lightMode = 2;
  InitRaceScene();
  EXPECT_EQ(RaceCore().lampSwitch, 0);
  // Setting the colour doubles as a test for existence: it returns 0 for a live light and -1 once
  // the light is gone.
  EXPECT_EQ(zt::SetLightDiffuseColor(light, zt::FloatColor{1, 1, 1, 1}), 0);  // still there
  EXPECT_EQ(zt::MV1GetModelScale(model).x, 1.0f);
  DeleteCourse();

  // Now the same handles are entered as lamps, lights in the first pair and models in the second,
  // with -1 for an empty slot. In mode 2 the light is deleted, while the model is scaled to 30 and
  // its emissive colour dimmed to 0.1 with alpha kept at 1.
  RaceLoopCore().lamps = {{light, -1}, {model, -1}};
  SetRaceLights(2);
  SetLampModels(2);
  // The table is global and outlives this case, so the handles are taken out again at once.
  RaceLoopCore().lamps = {{-1, -1}, {-1, -1}};
  EXPECT_EQ(zt::SetLightDiffuseColor(light, zt::FloatColor{1, 1, 1, 1}), -1);  // deleted
  EXPECT_EQ(zt::MV1GetModelScale(model).y, 30.0f);
  zt::ModelRecord* record = zt::GetModelRecord(model);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->colorScale.emissive.g, 0.1f);
  EXPECT_EQ(record->colorScale.emissive.a, 1.0f);
}

TEST_F(CourseSceneTest, EveryStartDimsTheLitFeatures) {
  std::vector<zt::gamedata::Vec3> points;
  // 22 points give frames 0 to 21, just enough to have a frame beyond the last dimmed one.
  for (int k = 0; k < 22; ++k) points.push_back({0, 0, 100.0 * k});
  RaceCore().courseModels.course = Load(WaypointChain(points), "lit.mqo");
  SetupCourse();
  zt::ModelRecord* record = zt::GetModelRecord(RaceCore().courseModels.course);
  ASSERT_NE(record, nullptr);
  // Frames 12 to 20 are dimmed. Starting at 10 and ending at 21 also checks the neighbours on both
  // sides, so a range that is off by one fails.
  for (int frame = 10; frame < 22; ++frame) {
    SCOPED_TRACE(frame);
    const zt::FloatColor e = record->frames[frame].colorScale.emissive;
    const bool lit = frame >= 12 && frame <= 20;
    EXPECT_EQ(e.r, lit ? 0.1f : 1.0f);
    EXPECT_EQ(e.b, lit ? 0.1f : 1.0f);
    EXPECT_EQ(e.a, 1.0f);
  }
}

TEST_F(CourseSceneTest, EveryStartGivesTheCameraItsStartValues) {
  RaceCore().carSpec.frontAxle = 68.7;
  RaceCore().car.brakeDive = 0.02;
  RaceCore().car.shiftSquat = 0.01;
  RaceCore().car.position = zt::Vector3{100, 20, -300};
  PresentationCore().camera = {};
  // Values other than the start values, so the checks below prove that SetupCourse writes them.
  PresentationCore().camera.view = CameraView::kInCar;
  PresentationCore().camera.finishStep = 4;
  PresentationCore().camera.pitStep = 3;
  SetupCourse();
  const RaceCamera& cam = PresentationCore().camera;
  EXPECT_EQ(cam.view, CameraView::kChase);
  EXPECT_EQ(cam.targetAhead, 150);
  // 28 - 3 - 1 = 24: brake dive counts over 150 units and shift squat over 100.
  EXPECT_DOUBLE_EQ(cam.targetHeight, 28 - 0.02 * 150 - 0.01 * 100);
  EXPECT_DOUBLE_EQ(cam.eyeAhead, 68.7 + 40);
  EXPECT_EQ(cam.eyeHeight, 29.5);
  EXPECT_EQ(cam.finishStep, -1);
  EXPECT_EQ(cam.pitStep, 0);
  EXPECT_EQ(cam.farClip, 48000.0f);
  EXPECT_EQ(cam.eye.x, 0.0f) << "outside the demo the eye is left to the camera";
  // In the demo the eye is placed at the car, here x 100, and the target one unit further along x.
  // The reference cam sees the second set-up's values.
  RaceCore().settings.demo = 1;
  SetupCourse();
  EXPECT_EQ(cam.eye.x, 100.0f);
  EXPECT_EQ(cam.target.x, 101.0f);
  EXPECT_EQ(cam.target.z, -300.0f);
}

}  // namespace
}  // namespace game::test
