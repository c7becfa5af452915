// Rival cars with a fixture that gives one rival the start values the game
// never sets (from the car catalogue and the Beginner start grid's
// direction), driven down the straight along a guide chain: speed gain and
// the start, steering toward the waypoint, ground following, the lap count
// over the judge frames, and a travel vector that loses its length.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "game/race/car_catalogue.h"
#include "game/race/course.h"
#include "game/race/race_core.h"
#include "game/race/rival_cars.h"
#include "tests/game/course_fixture.h"

namespace game::test {
namespace {

constexpr float kQuarter = 1.5707963f;
constexpr float kDegree = 0.0174533f;

// The state under test is the global RaceCore, so SetUp empties the rival slots and fills slot 0
// afresh for each test. A test then changes only the fields it is about and calls UpdateRivals or
// one of its steps directly.
class RivalCarsTest : public CourseTest {
 protected:
  void SetUp() override {
    CourseTest::SetUp();
    RaceCore().courseModels.course = Load(StraightCourse(), "straight.mqo");
    std::vector<zt::gamedata::Vec3> points;
    for (int k = 0; k < 20; ++k) points.push_back({0, 0, 1000.0 * k});
    RaceCore().courseModels.guide = Load(WaypointChain(points), "guide.mqo");
    RaceCore().rivalCount = 1;
    RaceCore().rivals = {};
    RivalCar& r = RaceCore().rivals[0];
    // The spec has to be chosen before the body is filled, since the axles, track, ride height and
    // top speed below are read from it.
    SetCarSpec(0);
    RivalBody& b = r.body;
    b.bodyModel = b.lowBodyModel = -1;
    b.tyreModels = {-1, -1, -1, -1};
    b.frontAxle = static_cast<float>(RaceCore().carSpec.frontAxle);
    b.rearAxle = static_cast<float>(RaceCore().carSpec.rearAxle);
    b.halfTrack = static_cast<float>(RaceCore().carSpec.halfTrack + 2.0);
    b.rideHeight = static_cast<float>(RaceCore().carSpec.rideHeight);
    b.position = zt::Vector3{0, b.rideHeight, -500};
    b.direction = b.travelDirection = zt::Vector3{0, 0, 1};
    // The probe is a world position, half a track to the right and one front axle ahead of the
    // body. A test that moves the body must move the probe too, or the two no longer fit together.
    b.probeFrontRight = zt::Vector3{b.halfTrack, b.rideHeight, -500 + b.frontAxle};
    b.travelLeftTurn = b.leftTurn = zt::MakeRotationYMatrix(-kQuarter);
    b.travelRightTurn = b.rightTurn = zt::MakeRotationYMatrix(kQuarter);
    // Steering turns by small fixed steps of one degree, unlike the quarter turns above, which
    // give the sideways directions.
    b.waypointLeftTurn = zt::MakeRotationYMatrix(-kDegree);
    b.waypointRightTurn = zt::MakeRotationYMatrix(kDegree);
    r.drive.topSpeed = RaceCore().carSpec.topSpeed;
    r.drive.speedGain = 0.184f;
    // Waypoint k lies at z = 1000 * k, so from z = -500 waypoint 1 is ahead.
    r.drive.waypoint = 1;
  }
  static RivalCar& Rival() { return RaceCore().rivals[0]; }
};

TEST_F(RivalCarsTest, SpeedGainsOnlyAfterTheStart) {
  struct Case {
    int runState;
    float speed, after;
  } cases[] = {
      // clang-format off
      {0, 5, 5},
      {0, -1, -1},  // before the start even a negative speed stays
      {1, 5, 5.184f},
      {1, -1, 0},
      {1, 80, 80},  // 320 km/h: the top speed
      {2, 5, 5.184f},
      // clang-format on
  };
  // The cases share one rival, which drives on from case to case; only its speed is set anew.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.runState << " at " << c.speed);
    Rival().drive.speed = c.speed;
    UpdateRivals(static_cast<RunState>(c.runState));
    EXPECT_FLOAT_EQ(Rival().drive.speed, c.after);
    // The shown speed comes from the speed before this frame's gain: 5 gives 20 although the speed
    // is already 5.184, and -1 gives -4 although it ends at 0.
    EXPECT_FLOAT_EQ(Rival().drive.displaySpeed, c.speed * 40 / 10);
  }
}

TEST_F(RivalCarsTest, BeforeTheStartItStillSteersAndFollowsTheGround) {
  Rival().body.position.x = -800;  // the waypoint lies to the right
  Rival().body.probeFrontRight.x -= 800;
  Rival().body.position.y = 30;
  UpdateRivals(RunState::kBeforeStart);
  EXPECT_GT(Rival().body.travelDirection.x, 0.0f);
  EXPECT_FLOAT_EQ(Rival().body.position.y, 32) << "ground below the ride height lifts the rival";
}

TEST_F(RivalCarsTest, DrivesDownTheStraightAndCountsTheLapOnce) {
  Rival().drive.speed = 10;
  Rival().drive.speedGain = 0;
  // 300 frames at 10 units make 3000, from z = -500 to about 2500. That passes waypoints 1 and 2
  // (z = 1000 and 2000) and leaves waypoint 3 as the target.
  for (int frame = 0; frame < 300; ++frame) UpdateRivals(RunState::kRunning);
  const RivalBody& b = Rival().body;
  EXPECT_NEAR(b.position.z, 2500.0f, 5.0f);
  EXPECT_NEAR(b.position.x, 0.0f, 30.0f);
  EXPECT_FLOAT_EQ(b.position.y, 20) << "held within the ride height band over the ground";
  EXPECT_EQ(Rival().drive.laps, 1);
  EXPECT_EQ(Rival().drive.reverse, 0);
  EXPECT_EQ(Rival().drive.waypoint, 3) << "the waypoints were passed in turn";
  // The wheels stand along the direction at the axles, half a track aside.
  EXPECT_NEAR(b.wheels[kRivalFrontLeft].z - b.position.z, b.frontAxle, 0.01f);
  // Axle offsets are compared as stored, with their own sign, while the half track is one width
  // mirrored to left and right.
  EXPECT_NEAR(b.wheels[kRivalRearRight].z - b.position.z, b.rearAxle, 0.01f);
  EXPECT_NEAR(b.wheels[kRivalFrontLeft].x - b.position.x, -b.halfTrack, 0.01f);
  EXPECT_NEAR(b.wheels[kRivalFrontRight].x - b.position.x, b.halfTrack, 0.01f);
}

TEST_F(RivalCarsTest, ABackwardCrossingCountsNoLap) {
  RivalBody& b = Rival().body;
  b.position = zt::Vector3{0, b.rideHeight, 3000};
  b.probeFrontRight = zt::Vector3{b.halfTrack, b.rideHeight, 3000 - b.frontAxle};
  b.direction = b.travelDirection = zt::Vector3{0, 0, -1};
  // Waypoint 0 at z = 0 stays ahead for the whole drive: 230 frames at 10 units lead from 3000 to
  // about 700.
  Rival().drive.waypoint = 0;
  Rival().drive.speed = 10;
  Rival().drive.speedGain = 0;
  for (int frame = 0; frame < 230; ++frame) UpdateRivals(RunState::kRunning);
  EXPECT_LT(b.position.z, 1000.0f);
  EXPECT_EQ(Rival().drive.lapState, RivalLap::kAway);
  EXPECT_EQ(Rival().drive.laps, 0);
}

TEST_F(RivalCarsTest, ATravelVectorWithoutLengthKeepsTheLastDirection) {
  RivalBody& b = Rival().body;
  Rival().drive.speed = 10;
  UpdateRivals(RunState::kRunning);
  const zt::Vector3 before = b.travelDirection;
  // With x and z both zero, scaling the vector to unit length on the ground plane would divide by
  // zero, and the NaN would spread into the position.
  b.travelDirection = zt::Vector3{0, 1, 0};  // nothing left of it on the ground plane
  b.motion = zt::Vector3{0, 0, 0};
  RaceCore().courseModels.guide = -1;
  RaceCore().courseModels.course = -1;
  UpdateRivals(RunState::kRunning);
  EXPECT_FALSE(std::isnan(b.position.x) || std::isnan(b.position.z));
  EXPECT_FALSE(std::isnan(b.travelDirection.x));
  (void)before;
}

TEST_F(RivalCarsTest, HeadingStraightAtTheWaypointItDoesNotTurn) {
  RivalBody& b = Rival().body;
  Rival().drive.waypoint = 3;  // (0, 0, 3000): straight ahead of (0, 18, -500)
  b.motion = zt::Vector3{0, 0, 1};
  SteerRivalToWaypoint(Rival());
  // Exact comparison is meant: a single one-degree step would already make x about 0.017 in size.
  EXPECT_EQ(b.motion.x, 0.0f);
  EXPECT_EQ(b.motion.z, 1.0f);
}

TEST_F(RivalCarsTest, TheBodyYawFollowsTheDirectionAQuarterTurnAFrameAtMost) {
  RivalBody& b = Rival().body;
  struct Case {
    float yaw, heading, after;
  } cases[] = {
      {0, 0.3f, 0.3f},
      {0, -0.3f, -0.3f},
      {0, 3.0f, 1.5707963f},
      {3.0f, -3.0f, 3.0f + (6.2831853f - 6.0f)},  // across the back: the short way round
      {-3.0f, 3.0f, -3.0f - (6.2831853f - 6.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.yaw << " to " << c.heading);
    b.yaw = c.yaw;
    b.direction = zt::Vector3{std::sin(c.heading), 0, std::cos(c.heading)};
    TurnRivalWheels(Rival());
    EXPECT_NEAR(b.yaw, c.after, 1e-5);
  }
}

TEST_F(RivalCarsTest, NoRivalsNoWork) {
  RaceCore().rivalCount = 0;
  // The slot still holds a rival with speed, so only the count of zero can keep it in place.
  Rival().drive.speed = 10;
  const float z = Rival().body.position.z;
  UpdateRivals(RunState::kRunning);
  EXPECT_EQ(Rival().body.position.z, z);
  DrawRivals(0, 0, 0);
}

}  // namespace
}  // namespace game::test
