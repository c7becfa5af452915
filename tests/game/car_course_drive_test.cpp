// The whole car step on the game's three courses as the course builder makes
// them (without scenery): after GO the demo's autopilot drives the car
// through UpdateDrivetrain, over the real ground and walls, round one lap
// to the finish, with every position a number and wall contact rare.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/model/model_api.h"
#include "game/race/drivetrain.h"
#include "tests/game/car_test_support.h"
#include "tests/game/course_fixture.h"

namespace game::test {
namespace {

class CourseDriveTest : public CourseTest, public ::testing::WithParamInterface<int> {};

TEST_P(CourseDriveTest, TheDemoCarLapsTheCourseThroughTheWholeStep) {
  const int course = GetParam();
  zt::gamedata::CourseSpec spec = zt::gamedata::GameCourses()[course];
  spec.scenery = false;
  std::string error;
  const zt::gamedata::Course built = zt::gamedata::BuildCourse(spec, &error);
  ASSERT_TRUE(error.empty()) << error;

  StartCar(0);
  g_RaceSettings.course = course;
  g_RaceSettings.demo = 1;
  g_RaceSettings.gameMode = 1;
  g_CourseModels.course = Load(built.model, "course.mqo");
  g_CourseModels.guide = Load(built.guide, "guide.mqo");
  g_CourseModels.pit = Load(built.pit, "pit.mqo");
  // Written at 1/30 like the game's courses; the scene scales them up.
  for (int model : {g_CourseModels.course, g_CourseModels.guide, g_CourseModels.pit}) {
    zt::MV1SetModelScale(model, zt::Vector3{30, 30, 30});
    zt::MV1BuildCollisionGrid(model, -1, 8, 8, 8);
  }
  g_LapCount = 1;
  g_GuideChainLength = spec.guideFrames;
  InitStartGrid();
  InitCarState();
  SetPad({});
  g_RunState = 0;
  g_RacePhase = 4;  // GO

  const int budget = static_cast<int>(3 * built.length / (100.0 / 4));  // three laps at 100 km/h
  int frames = 0, wallFrames = 0;
  float lowest = 1e9f, highest = -1e9f;
  while (g_RunState != 2 && frames < budget) {
    UpdateDrivetrain();
    ++frames;
    const zt::Vector3 p = g_CarState.position;
    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << "frame " << frames;
    wallFrames += g_CarState.wallContact;
    lowest = std::min(lowest, p.y);
    highest = std::max(highest, p.y);
  }
  EXPECT_EQ(g_RunState, 2) << "finished after " << frames << " of " << budget << " frames";
  EXPECT_LT(wallFrames, frames / 20) << "wall contact in " << wallFrames << " frames";
  EXPECT_EQ(g_CarState.crashSpin, 0);
  // The car stayed on the course's ground, never far below or above it.
  EXPECT_GT(lowest, -5000.0f);
  EXPECT_LT(highest, 20000.0f);
}

INSTANTIATE_TEST_SUITE_P(Courses, CourseDriveTest, ::testing::Values(0, 1, 2));

}  // namespace
}  // namespace game::test
