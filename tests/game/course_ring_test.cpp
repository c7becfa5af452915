// The autopilot and the lap judge together on a round course made by the
// game data's own course builder: the car, moved along its steering vector
// at the autopilot's speed, follows the guide chain around the ring, keeps
// to the road and finishes on the pass after its last lap.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/model/model_api.h"
#include "game/race/autopilot.h"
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

using zt::gamedata::Course;
using zt::gamedata::CourseSpec;

constexpr double kRingRadius = 4900;

CourseSpec Ring() {
  CourseSpec s;
  s.name = "Ring";
  s.start = {0, 120, 0};
  s.startDirection = {0, 1};
  // A square with corners rounded almost to a circle: short straights and
  // four quarter arcs of one radius.
  s.corners = {{-5000, 0}, {5000, 0}, {5000, 10000}, {-5000, 10000}};  // the start on the first side
  s.radii = {kRingRadius, kRingRadius, kRingRadius, kRingRadius};
  s.length = 2 * 3.14159265 * kRingRadius + 4 * 400;
  s.lapLine = 3000;
  s.guideFrames = 24;
  s.pitSide = 0;
  s.scenery = false;
  return s;
}

class CourseRingTest : public CourseTest {
 protected:
  void SetUp() override {
    CourseTest::SetUp();
    std::string error;
    course_ = zt::gamedata::BuildCourse(Ring(), &error);
    ASSERT_TRUE(error.empty()) << error;
    RaceCore().courseModels.course = Load(course_.model, "ring.mqo");
    RaceCore().courseModels.guide = Load(course_.guide, "ring_guide.mqo");
    // Written at 1/30 like the game's courses; the scene scales them up.
    for (int model : {RaceCore().courseModels.course, RaceCore().courseModels.guide}) {
      zt::MV1SetModelScale(model, zt::Vector3{30, 30, 30});
      zt::MV1BuildCollisionGrid(model, zt::kWholeModelFrame, 8, 8, 8);
    }
    RaceCore().guideChainLength = Ring().guideFrames;
    RaceCore().settings.course = 1;  // cruise at 150 km/h
    RaceCore().settings.gameMode = GameMode::kTimeAttack;
    RaceCore().carSpec.sixSpeed = 1;
    CarState& car = RaceCore().car;
    car.gear = 1;
    car.gearTop = {0, 70, 130, 180, 230, 280, 320};
    car.gearGain = {0, 0.184, 0.184, 0.123, 0.104, 0.063, 0.053, 0.17, 0.103, 0.093, 0.053, 0.043};
    car.brakeDrag = 0.25 - static_cast<double>(0.04f);
    const auto start = course_.Point(0);
    car.position = zt::Vector3{static_cast<float>(start.x), static_cast<float>(course_.Ground(0) + 20),
                               static_cast<float>(start.y)};
    const auto h = course_.Heading(0);
    car.motion = zt::MakeUnitVector(static_cast<float>(h.x), 0, static_cast<float>(h.y));
    car.autopilot = AutopilotState::kSearching;
    RaceCore().runState = RunState::kRunning;
  }

  // What the car step does with the autopilot's work: the steering vector
  // becomes the direction, the car moves by its speed and stands on the
  // ground.
  static bool MoveCar() {
    CarState& car = RaceCore().car;
    car.displaySpeed = car.speed * 40 / 10;
    if (car.shiftLock) car.shiftLock = 0;
    DriveAutopilot();
    car.motion = zt::MakeUnitVector(car.motion.x, 0, car.motion.z);
    car.position = zt::Vector3{car.position.x + car.motion.x * static_cast<float>(car.speed), car.position.y,
                               car.position.z + car.motion.z * static_cast<float>(car.speed)};
    const zt::Vector3 top{car.position.x, car.position.y + 500, car.position.z};
    const zt::Vector3 bottom{car.position.x, car.position.y - 500, car.position.z};
    const zt::ModelHitPolygon ground =
        zt::MV1HitTestLine(RaceCore().courseModels.course, kCourseGroundFrame, top, bottom);
    if (ground.hit == 0) return false;
    car.position.y = ground.position.y + 20;
    JudgeLap();
    return true;
  }

  Course course_;
};

TEST_F(CourseRingTest, TheAutopilotLapsTheRingAndTheJudgeCountsIt) {
  RaceCore().lapCount = 2;
  const int lapFrames = static_cast<int>(course_.length / (150.0 / 4));
  int frames = 0;
  double worstOffset = 0;
  while (RaceCore().runState == RunState::kRunning && frames < 5 * lapFrames) {
    ASSERT_TRUE(MoveCar()) << "off the ground at frame " << frames;
    ++frames;
    // The ring's arcs share one centre only roughly; the offset from the
    // centre line is measured against the builder's own line.
    double best = 1e9;
    for (double s = 0; s < course_.length; s += 25) {
      const auto p = course_.Point(s);
      best = std::min(best, std::hypot(p.x - RaceCore().car.position.x, p.y - RaceCore().car.position.z));
    }
    worstOffset = std::max(worstOffset, best);
  }
  EXPECT_EQ(RaceCore().runState, RunState::kStopped) << "finished";
  EXPECT_EQ(RaceCore().car.lap, 3);
  EXPECT_LT(worstOffset, zt::gamedata::kRoadHalfWidth) << "kept to the road";
  // The first pass only starts lap 1, so two laps after it: about three
  // lengths minus the start's distance to the line.
  EXPECT_GT(frames, 2 * lapFrames);
  EXPECT_LT(frames, 3 * lapFrames + 100);
  EXPECT_NEAR(RaceCore().car.displaySpeed, 150, 15);
}

}  // namespace
}  // namespace game::test
