// The whole car step on the game's three courses as the course builder makes
// them (without scenery): after GO the demo's autopilot drives the car
// through UpdateDrivetrain, over the real ground and walls, round one lap
// to the finish, with every position a number and wall contact rare.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/model/model_api.h"
#include "game/race/drivetrain.h"
#include "tests/game/car_test_support.h"
#include "tests/game/course_fixture.h"

namespace game::test {
namespace {

class CourseDriveTest : public CourseTest, public ::testing::WithParamInterface<int> {
 protected:
  // The course built and loaded as the race scene has it, the demo car on
  // its start line at GO; the lap length.
  double StartDemoOn(int course) {
    zt::gamedata::CourseSpec spec = zt::gamedata::GameCourses()[course];
    spec.scenery = false;
    std::string error;
    const zt::gamedata::Course built = zt::gamedata::BuildCourse(spec, &error);
    EXPECT_TRUE(error.empty()) << error;

    StartCar(0);
    g_RaceSettings.course = course;
    g_RaceSettings.demo = 1;
    g_RaceSettings.gameMode = GameMode::kTimeAttack;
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
    StartDemoAgain();
    return built.length;
  }
  static void StartDemoAgain() {
    InitStartGrid();
    InitCarState();
    SetPad({});
    g_RunState = RunState::kBeforeStart;
    g_RacePhase = RacePhase::kGo;  // GO
  }
};

TEST_P(CourseDriveTest, TheDemoCarLapsTheCourseThroughTheWholeStep) {
  const int course = GetParam();
  const double length = StartDemoOn(course);
  const int budget = static_cast<int>(3 * length / (100.0 / 4));  // three laps at 100 km/h
  int frames = 0, wallFrames = 0;
  float lowest = 1e9f, highest = -1e9f;
  while (g_RunState != RunState::kStopped && frames < budget) {
    UpdateDrivetrain();
    ++frames;
    const zt::Vector3 p = g_CarState.position;
    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << "frame " << frames;
    wallFrames += g_CarState.wallContact;
    lowest = std::min(lowest, p.y);
    highest = std::max(highest, p.y);
  }
  EXPECT_EQ(g_RunState, RunState::kStopped) << "finished after " << frames << " of " << budget << " frames";
  EXPECT_LT(wallFrames, frames / 20) << "wall contact in " << wallFrames << " frames";
  EXPECT_EQ(g_CarState.crashSpin, 0);
  // The car stayed on the course's ground, never far below or above it.
  EXPECT_GT(lowest, -5000.0f);
  EXPECT_LT(highest, 20000.0f);
}

// The car step reads no clock: the same start gives the same race, bit for bit.
TEST_F(CourseDriveTest, TheSameStartDrivesTheSameRace) {
  StartDemoOn(2);
  std::vector<CarState> first;
  for (int frame = 0; frame < 900; ++frame) {
    UpdateDrivetrain();
    first.push_back(g_CarState);
  }
  StartDemoAgain();
  for (int frame = 0; frame < 900; ++frame) {
    UpdateDrivetrain();
    const CarState& a = first[frame];
    const CarState& b = g_CarState;
    ASSERT_EQ(std::memcmp(&a.position, &b.position, sizeof a.position), 0) << "frame " << frame;
    ASSERT_EQ(std::memcmp(&a.direction, &b.direction, sizeof a.direction), 0) << "frame " << frame;
    ASSERT_EQ(std::memcmp(&a.bodyDirection, &b.bodyDirection, sizeof a.bodyDirection), 0) << "frame " << frame;
    ASSERT_EQ(std::memcmp(&a.speed, &b.speed, sizeof a.speed), 0) << "frame " << frame;
    ASSERT_EQ(a.gear, b.gear) << "frame " << frame;
  }
  EXPECT_GT(g_CarState.displaySpeed, 100);
}

INSTANTIATE_TEST_SUITE_P(Courses, CourseDriveTest, ::testing::Values(0, 1, 2));

}  // namespace
}  // namespace game::test
