// The car body against the walls of a straight built in the test: push-back,
// the speed each angle of impact costs, crash slowdown and spin; and the
// scripted crash spin frame by frame.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "game/race/body_collision.h"
#include "game/race/race_core.h"
#include "tests/game/car_test_support.h"
#include "tests/game/course_fixture.h"

namespace game::test {
namespace {

constexpr double kUnit = 0.3f;  // wall drag unit
constexpr float kWallX = 1000;  // the straight's right wall; its normal points to -x

TEST(ImpactAngleTest, DotProductsJustPastOneStillGiveAnAngle) {
  const struct {
    zt::Vector3 normal, direction;
    double degrees;
  } cases[] = {
      {{-1, 0, 0}, {1, 0, 0}, 180},
      {{-1, 0, 0}, {1.00000012f, 0, 0}, 180},  // a rounding step beyond -1
      {{0, 0, 1}, {0, 0, 1.00000012f}, 0},     // ... and beyond +1
      {{-1, 0, 0}, {0, 0, 1}, 90},
  };
  for (const auto& c : cases) {
    const double a = ImpactAngleDegrees(c.normal, c.direction);
    EXPECT_TRUE(std::isfinite(a));
    EXPECT_NEAR(a, c.degrees, 1e-9);
  }
}

class WallTest : public CourseTest {
 protected:
  void SetUp() override {
    CourseTest::SetUp();
    StartCar(0);
    RaceCore().courseModels.course = Load(StraightCourse(), "straight.mqo");
  }
  // The car just inside the right wall, moving at the impact angle (degrees
  // between the wall normal and the travel direction) and the km/h given.
  static void Approach(double degrees, double kmh) {
    const double a = degrees * std::numbers::pi / 180;
    // cos(angle) = direction . (-1, 0, 0)
    const zt::Vector3 d = {static_cast<float>(-std::cos(a)), 0, static_cast<float>(std::sin(a))};
    RaceCore().car.direction = d;
    RaceCore().car.bodyDirection = d;
    RaceCore().car.position = {kWallX - 40, kCarY, 19000};
    SetShownSpeed(kmh);
  }
};

TEST_F(WallTest, ImpactAnglesCostSpeedAndStartCrashes) {
  const struct {
    double degrees, kmh;
    double loss;  // in wall drag units
    int16_t slowdown;
    int spin;
  } cases[] = {
      {95, 250, 2, 0, 0},   // a glancing touch at 250 km/h costs 0.6
      {80, 250, 5, 0, 0},   // moving away from the wall costs 1.5
      {95, 30, 0, 0, 0},    // at 30 km/h or less nothing
      {105, 250, 5, 0, 1},  // above 100 degrees: no slowdown up to 110, a spin from 200 km/h
      {115, 150, 5, 1, 0}, {115, 20, 0, 1, 0}, {180, 150, 8, 2, 0},  // head-on at 150: the long slowdown, no spin
      {180, 200, 8, 2, 1},                                           // ... at 200 the spin as well
      {180, 90, 8, 1, 0},  {180, 20, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.degrees << " degrees at " << c.kmh);
    StartCar(0);
    RaceCore().courseModels.course = Load(StraightCourse(), "straight.mqo");
    Approach(c.degrees, c.kmh);
    const double speed = RaceCore().car.speed;
    CheckCarBodyHit();
    EXPECT_EQ(RaceCore().car.wallContact, 1);
    EXPECT_NEAR(speed - RaceCore().car.speed, c.loss * kUnit, 1e-12);
    EXPECT_EQ(RaceCore().car.crashSlowdown, static_cast<CrashSlowdown>(c.slowdown));
    EXPECT_EQ(RaceCore().car.crashSpin, c.spin);
    // Pushed back out along the wall normal by the speed into the wall + 1.
    const double into = speed * std::abs(std::cos(c.degrees * std::numbers::pi / 180));
    EXPECT_NEAR(RaceCore().car.position.x, kWallX - 40 - (into + 1), 2e-3);
  }
}

TEST_F(WallTest, AHeadOnHitJustPastMinusOneIsStillPushedBack) {
  // Without the clamp the arc cosine is NaN, no rule applies and the car
  // runs on through the wall.
  RaceCore().car.direction = {1.00000012f, 0, 0};
  RaceCore().car.bodyDirection = RaceCore().car.direction;
  RaceCore().car.position = {kWallX - 40, kCarY, 19000};
  SetShownSpeed(150);
  CheckCarBodyHit();
  EXPECT_LT(RaceCore().car.position.x, kWallX - 40 - 37.5f);
  EXPECT_EQ(RaceCore().car.crashSlowdown, CrashSlowdown::kLong);
  EXPECT_NEAR(RaceCore().car.speed, 37.5 - 8 * kUnit, 1e-12);
}

TEST_F(WallTest, AwayFromTheWallsNothingHappens) {
  RaceCore().car.position = {0, kCarY, 19000};
  RaceCore().car.wallContact = 1;
  SetShownSpeed(250);
  CheckCarBodyHit();
  EXPECT_EQ(RaceCore().car.wallContact, 0);
  EXPECT_EQ(RaceCore().car.speed, 62.5);
  EXPECT_EQ(RaceCore().car.position.x, 0.0f);
}

TEST(CrashSlowdownTest, ShortAndLongSlowdownsRunOut) {
  for (CrashSlowdown kind : {CrashSlowdown::kShort, CrashSlowdown::kLong}) {
    SCOPED_TRACE(static_cast<int>(kind));
    StartCar(0);  // no course: no wall is hit
    RaceCore().car.crashSlowdown = kind;
    const int frames = kind == CrashSlowdown::kShort ? 120 : 240;
    for (int i = 1; i <= frames; ++i) CheckCarBodyHit();
    EXPECT_EQ(RaceCore().car.crashSlowdown, kind);
    EXPECT_EQ(RaceCore().car.crashSlowdownFrames, frames);
    CheckCarBodyHit();
    EXPECT_EQ(RaceCore().car.crashSlowdown, CrashSlowdown::kNone);
    EXPECT_EQ(RaceCore().car.crashSlowdownFrames, 0);
  }
}

TEST(CrashSpinTest, ThePhasesRiseSpinAndSettle) {
  StartCar(0);
  RaceCore().car.crashSpin = 1;
  RaceCore().car.driftLeft = DriftState::kDrifting;
  RaceCore().car.wallContact = 1;
  std::vector<int> phases;
  float lowestPitch = 0, highestLift = 0;
  while (RaceCore().car.crashSpin != 0 && phases.size() < 500) {
    UpdateCrashSpin();
    phases.push_back(RaceCore().car.crashSpin);
    lowestPitch = std::min(lowestPitch, RaceCore().car.crashPitch);
    highestLift = std::max(highestLift, RaceCore().car.crashLift);
    EXPECT_EQ(RaceCore().car.bodyDamaged, 1);
    EXPECT_EQ(RaceCore().car.driftLeft, DriftState::kNone);
    EXPECT_EQ(RaceCore().car.wallContact, 0);
  }
  // Rise: 7.5 a frame for 13 frames; the 14th would pass 100 and starts the
  // spin at lift 100 in the same frame. The spin adds 3 a frame to the yaw
  // from 23 to 200 (frame 73), where phases 3 and 4 follow at once; the
  // settle adds 1.5 from 201.5 until 240 (frame 99), which ends the spin.
  std::vector<int> expected(13, 1);
  expected.insert(expected.end(), 59, 2);
  expected.insert(expected.end(), 26, 4);
  expected.push_back(0);
  EXPECT_EQ(phases, expected);
  EXPECT_NEAR(lowestPitch, 14 * -1.8 + 0.6, 1e-4);  // the rise ends before the pitch reaches -27
  EXPECT_EQ(highestLift, 99.0f);                    // the spin frame that sets 100 also sinks 1
  EXPECT_EQ(RaceCore().car.crashPitch, 0.0f);
  EXPECT_EQ(RaceCore().car.crashYaw, 0.0f);
  EXPECT_EQ(RaceCore().car.crashLift, 0.0f);
  EXPECT_EQ(RaceCore().car.crashSound, 0);
  EXPECT_EQ(RaceCore().car.bodyDamaged, 1);  // until a pit stop
}

TEST(CrashSpinTest, TheSpinMatricesTurnThreeDegreesAUnit) {
  StartCar(0);
  RaceCore().car.crashSpin = 2;
  RaceCore().car.crashYaw = 27;  // + 3 this frame: 30 units, 90 degrees
  RaceCore().car.crashLift = 50;
  UpdateCrashSpin();
  const zt::Vector3 turned = zt::MakeTransformedVector({0, 0, 1}, RaceCore().car.crashYawMatrix);
  EXPECT_NEAR(turned.x, 1.0f, 1e-5);
  EXPECT_NEAR(turned.z, 0.0f, 1e-5);
  EXPECT_EQ(RaceCore().car.crashSound, 1);
}

}  // namespace
}  // namespace game::test
