// The autopilot on a guide chain laid along the straight: the search and its
// wrap at the chain's end, the one-degree steering and the waypoint steps,
// the cruising speeds per course; and the drivers' automatic shift points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/model/model_api.h"
#include "game/race/autopilot.h"
#include "game/race/car_catalogue.h"
#include "game/race/course.h"
#include "game/race/lap_judge.h"
#include "game/race/race_core.h"
#include "game/race/race_settings.h"
#include "tests/game/course_fixture.h"

namespace game::test {
namespace {

constexpr int kChain = 44;
constexpr float kStep = 1000;

class AutopilotTest : public CourseTest {
 protected:
  void SetUp() override {
    CourseTest::SetUp();
    std::vector<zt::gamedata::Vec3> points;
    for (int k = 0; k < kChain; ++k) points.push_back({0, 0, kStep * k});
    RaceCore().courseModels.guide = Load(WaypointChain(points), "guide.mqo");
    RaceCore().guideChainLength = kChain;
    RaceCore().carSpec.sixSpeed = 1;
    RaceCore().car.gear = 1;
    RaceCore().car.gearTop = {0, 70, 130, 180, 230, 280, 320};
    RaceCore().car.gearGain = {0, 0.184, 0.184, 0.123, 0.104, 0.063, 0.053, 0.17, 0.103, 0.093, 0.053, 0.043};
    RaceCore().car.brakeDrag = 0.25 - static_cast<double>(0.04f);
    RaceCore().car.motion = zt::Vector3{0, 0, 1};
  }
  static void At(int frame, float side = 0) { RaceCore().car.position = zt::Vector3{side, kCarY, kStep * frame}; }
};

TEST_F(AutopilotTest, TheSearchHeadsTwoPastTheFarthestNearWaypoint) {
  struct Case {
    int at, waypoint;
  } cases[] = {
      // clang-format off
      {0, 4},   // frames 0 to 2 in reach (the near edge of 2 lies 1980 away)
      {20, 24},
      {42, 1},  // 43 + 2 wraps past the chain's 44 frames
      {43, 1},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    RaceCore().car.autopilot = AutopilotState::kSearching;
    At(c.at);
    DriveAutopilot();
    EXPECT_EQ(RaceCore().car.autopilot, AutopilotState::kFollowing);
    EXPECT_EQ(RaceCore().car.waypoint, c.waypoint);
  }
}

TEST_F(AutopilotTest, TheSearchLooksAtTheFirstTenPolygonsOnly) {
  // A dense chain: 40 waypoints 40 units apart, all within the search.
  std::vector<zt::gamedata::Vec3> points;
  for (int k = 0; k < 40; ++k) points.push_back({0, 0, 40.0 * k});
  RaceCore().courseModels.guide = Load(WaypointChain(points), "dense.mqo");
  RaceCore().guideChainLength = 40;
  const zt::Vector3 at{0, kCarY, 800};
  const zt::ModelHitPolygonList list =
      zt::MV1HitTestSphere(RaceCore().courseModels.guide, zt::kWholeModelFrame, at, 2000);
  ASSERT_GT(list.count, 10);
  int firstTen = 0, all = 0;
  for (int i = 0; i < list.count; ++i) {
    if (i < 10) firstTen = std::max(firstTen, list.polygons[i].frame);
    all = std::max(all, list.polygons[i].frame);
  }
  zt::MV1FreeHitPolygonList(list);
  RaceCore().car.autopilot = AutopilotState::kSearching;
  RaceCore().car.position = at;
  DriveAutopilot();
  EXPECT_EQ(RaceCore().car.waypoint, (firstTen + 2) % 40);
  EXPECT_LT(firstTen, all) << "the chain must reach past the first ten for this case to tell";
}

TEST_F(AutopilotTest, FarFromTheChainTheSearchGoesOn) {
  RaceCore().car.autopilot = AutopilotState::kSearching;
  RaceCore().car.position = zt::Vector3{5000, kCarY, 0};
  DriveAutopilot();
  EXPECT_EQ(RaceCore().car.autopilot, AutopilotState::kSearching);
}

TEST_F(AutopilotTest, FollowingStepsToTheNextWaypointAndWraps) {
  RaceCore().car.autopilot = AutopilotState::kFollowing;
  RaceCore().car.waypoint = 10;
  At(10);
  DriveAutopilot();
  EXPECT_EQ(RaceCore().car.waypoint, 11);
  // 316 units short of its near edge: reached; 320: not yet.
  RaceCore().car.position = zt::Vector3{0, 0, kStep * 11 - 20 - 316};
  DriveAutopilot();
  EXPECT_EQ(RaceCore().car.waypoint, 12);
  RaceCore().car.position = zt::Vector3{0, 0, kStep * 12 - 20 - 320};
  DriveAutopilot();
  EXPECT_EQ(RaceCore().car.waypoint, 12);
  RaceCore().car.waypoint = kChain - 1;
  At(kChain - 1);
  DriveAutopilot();
  EXPECT_EQ(RaceCore().car.waypoint, 0);
}

TEST_F(AutopilotTest, SteersOneDegreeAFrameTowardTheWaypoint) {
  RaceCore().car.autopilot = AutopilotState::kFollowing;
  RaceCore().car.waypoint = 5;
  At(0, -3000);  // the waypoint lies ahead and to the right
  DriveAutopilot();
  EXPECT_NEAR(std::atan2(RaceCore().car.motion.x, RaceCore().car.motion.z), 0.0174533, 1e-6);
  DriveAutopilot();
  EXPECT_NEAR(std::atan2(RaceCore().car.motion.x, RaceCore().car.motion.z), 2 * 0.0174533, 1e-6);
  RaceCore().car.motion = zt::Vector3{0, 0, 1};
  At(0, 3000);
  DriveAutopilot();
  EXPECT_NEAR(std::atan2(RaceCore().car.motion.x, RaceCore().car.motion.z), -0.0174533, 1e-6);
  // Straight at it: no turn either way.
  RaceCore().car.motion = zt::Vector3{0, 0, 1};
  At(0, 0);
  RaceCore().car.position.z = -3000;
  DriveAutopilot();
  EXPECT_EQ(RaceCore().car.motion.x, 0.0f);
  EXPECT_EQ(RaceCore().car.motion.z, 1.0f);
  // Heading exactly along the unit vector to the polygon (the near left
  // corner of waypoint 5's triangle): no turn. The same sum with the way as
  // it is, the pit driver's, turns here by rounding alone.
  At(0, -3000);
  const zt::Vector3 to{-20 + 3000, -kCarY, kStep * 5 - 20};
  const zt::Vector3 unit = zt::MakeUnitVector(to.x, to.y, to.z);
  ASSERT_NE(unit.z * to.x - unit.x * to.z, 0.0f) << "the case must tell the two sums apart";
  RaceCore().car.motion = unit;
  DriveAutopilot();
  EXPECT_EQ(RaceCore().car.motion.x, unit.x);
  EXPECT_EQ(RaceCore().car.motion.z, unit.z);
}

TEST_F(AutopilotTest, HoldsTheCourseCruisingSpeed) {
  const double brake = 0.25 - static_cast<double>(0.04f);
  struct Case {
    int course;
    double displaySpeed, change;
  } cases[] = {
      {0, 199, 0.184}, {0, 200, -brake}, {1, 149, 0.184}, {1, 150, -brake}, {2, 149, 0.184}, {2, 150, -2 * brake},
  };
  RaceCore().courseModels.guide = -1;  // nothing found: only the speed and shift steps run
  for (const Case& c : cases) {
    SCOPED_TRACE(c.course * 1000 + c.displaySpeed);
    RaceCore().settings.course = c.course;
    RaceCore().car.autopilot = AutopilotState::kFollowing;
    RaceCore().car.gear = 1;
    RaceCore().car.shiftLock = 1;
    RaceCore().car.speed = 40;
    RaceCore().car.displaySpeed = c.displaySpeed;
    RaceCore().car.steerLeft = 0.7;
    RaceCore().car.driftRight = DriftState::kStrong;
    DriveAutopilot();
    EXPECT_DOUBLE_EQ(RaceCore().car.speed, 40 + c.change);
    EXPECT_EQ(RaceCore().car.steerLeft, 0.0);
    EXPECT_EQ(RaceCore().car.driftRight, DriftState::kNone);
  }
}

TEST_F(AutopilotTest, OffItTouchesNothing) {
  RaceCore().courseModels.guide = -1;
  RaceCore().car.autopilot = AutopilotState::kOff;
  RaceCore().car.speed = 40;
  RaceCore().car.steerLeft = 0.7;
  DriveAutopilot();
  EXPECT_EQ(RaceCore().car.speed, 40);
  EXPECT_EQ(RaceCore().car.steerLeft, 0.7);
}

TEST(ShiftForDriver, ShiftPointsOfTheSixAndFiveSpeedCars) {
  struct Case {
    int sixSpeed, gear;
    double displaySpeed;
    int after;
  } cases[] = {
      // clang-format off
      {1, 1, 49.9, 1}, {1, 1, 50, 2}, {1, 2, 110, 3}, {1, 3, 160, 4}, {1, 4, 210, 5}, {1, 5, 260, 6},
      {1, 6, 400, 6},                                     // no gear above the top
      {1, 2, 19.9, 1}, {1, 2, 20, 2}, {1, 3, 79.9, 2}, {1, 4, 129.9, 3}, {1, 5, 179.9, 4}, {1, 6, 229.9, 5},
      {1, 6, 230, 6}, {1, 1, 0, 1},                       // not below gear 1
      {0, 4, 260, 5}, {0, 5, 400, 5},                     // the five-speed car tops out in fifth
      {0, 5, 229.9, 4},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sixSpeed << " gear " << c.gear << " at " << c.displaySpeed);
    RaceCore().car = {};
    RaceCore().carSpec.sixSpeed = c.sixSpeed;
    RaceCore().car.gearTop = c.sixSpeed ? std::array<double, 7>{0, 70, 130, 180, 230, 280, 320}
                                        : std::array<double, 7>{0, 80, 150, 200, 280, 325, 0};
    RaceCore().car.gear = static_cast<int16_t>(c.gear);
    RaceCore().car.displaySpeed = c.displaySpeed;
    ShiftForDriver();
    EXPECT_EQ(RaceCore().car.gear, c.after);
    const int shifted = c.after != c.gear;
    EXPECT_EQ(RaceCore().car.shiftLock, shifted);
    EXPECT_EQ(RaceCore().car.shiftSound, shifted);
    EXPECT_EQ(RaceCore().car.shiftSquatState, shifted ? SquatState::kShifted : SquatState::kIdle);
  }
  // A shift locks the next one out.
  RaceCore().car = {};
  RaceCore().carSpec.sixSpeed = 1;
  RaceCore().car.gearTop = {0, 70, 130, 180, 230, 280, 320};
  RaceCore().car.gear = 1;
  RaceCore().car.displaySpeed = 200;
  ShiftForDriver();
  ShiftForDriver();
  EXPECT_EQ(RaceCore().car.gear, 2);
}

}  // namespace
}  // namespace game::test
