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
#include "game/race/race_core.h"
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
    RaceCore().settings.course = course;
    RaceCore().settings.demo = 1;
    RaceCore().settings.gameMode = GameMode::kTimeAttack;
    RaceCore().courseModels.course = Load(built.model, "course.mqo");
    RaceCore().courseModels.guide = Load(built.guide, "guide.mqo");
    RaceCore().courseModels.pit = Load(built.pit, "pit.mqo");
    // Written at 1/30 like the game's courses; the scene scales them up.
    for (int model : {RaceCore().courseModels.course, RaceCore().courseModels.guide, RaceCore().courseModels.pit}) {
      zt::MV1SetModelScale(model, zt::Vector3{30, 30, 30});
      zt::MV1BuildCollisionGrid(model, zt::kWholeModelFrame, 8, 8, 8);
    }
    RaceCore().lapCount = 1;
    RaceCore().guideChainLength = spec.guideFrames;
    StartDemoAgain();
    return built.length;
  }
  static void StartDemoAgain() {
    InitStartGrid();
    InitCarState();
    SetPad({});
    RaceCore().runState = RunState::kBeforeStart;
    RaceCore().phase = RacePhase::kGo;  // GO
  }
};

TEST_P(CourseDriveTest, TheDemoCarLapsTheCourseThroughTheWholeStep) {
  const int course = GetParam();
  const double length = StartDemoOn(course);
  const int budget = static_cast<int>(3 * length / (100.0 / 4));  // three laps at 100 km/h
  int frames = 0, wallFrames = 0;
  float lowest = 1e9f, highest = -1e9f;
  while (RaceCore().runState != RunState::kStopped && frames < budget) {
    UpdateDrivetrain();
    ++frames;
    const zt::Vector3 p = RaceCore().car.position;
    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << "frame " << frames;
    wallFrames += RaceCore().car.wallContact;
    lowest = std::min(lowest, p.y);
    highest = std::max(highest, p.y);
  }
  EXPECT_EQ(RaceCore().runState, RunState::kStopped) << "finished after " << frames << " of " << budget << " frames";
  EXPECT_LT(wallFrames, frames / 20) << "wall contact in " << wallFrames << " frames";
  EXPECT_EQ(RaceCore().car.crashSpin, 0);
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
    first.push_back(RaceCore().car);
  }
  StartDemoAgain();
  for (int frame = 0; frame < 900; ++frame) {
    UpdateDrivetrain();
    const CarState& a = first[frame];
    const CarState& b = RaceCore().car;
    ASSERT_EQ(std::memcmp(&a.position, &b.position, sizeof a.position), 0) << "frame " << frame;
    ASSERT_EQ(std::memcmp(&a.direction, &b.direction, sizeof a.direction), 0) << "frame " << frame;
    ASSERT_EQ(std::memcmp(&a.bodyDirection, &b.bodyDirection, sizeof a.bodyDirection), 0) << "frame " << frame;
    ASSERT_EQ(std::memcmp(&a.speed, &b.speed, sizeof a.speed), 0) << "frame " << frame;
    ASSERT_EQ(a.gear, b.gear) << "frame " << frame;
  }
  EXPECT_GT(RaceCore().car.displaySpeed, 100);
}

INSTANTIATE_TEST_SUITE_P(Courses, CourseDriveTest, ::testing::Values(0, 1, 2));

}  // namespace
}  // namespace game::test
