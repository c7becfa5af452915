// Steering, drift start and drift boost of the player car on synthetic
// states, and the ground follow on small courses built in the test.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/math/math_api.h"
#include "game/race/car_physics.h"
#include "game/race/drift_ground.h"
#include "game/race/race_core.h"
#include "game/race/race_math.h"
#include "tests/game/car_test_support.h"
#include "tests/game/course_fixture.h"

namespace game::test {
namespace {

// The float literal is deliberate: 0.04f widened to double is about 9e-10 below 0.04, which the
// 1e-12 tolerances below would reject.
constexpr double kStep = 0.04f;  // every car's steering rate

TEST(SteeringTest, AKeyboardPressReachesTheLimitInThirteenFrames) {
  StartCar(0);
  // The car has to be moving, because at speed 0 SteerCar drains the steering even while the stick
  // is held.
  RaceCore().car.speed = 20;
  SetPad({.throttle = true, .left = 1000});
  for (int frame = 1; frame <= 15; ++frame) {
    SteerCar();
    SCOPED_TRACE(frame);
    // Twelve steps of 0.04 give 0.48, still under the limit; the thirteenth would give 0.52 and is
    // cut to exactly 0.5, where it stays.
    if (frame < 13) {
      EXPECT_NEAR(RaceCore().car.steerLeft, kStep * frame, 1e-12);
      EXPECT_LT(RaceCore().car.steerLeft, 0.5);
    } else {
      EXPECT_EQ(RaceCore().car.steerLeft, 0.5);  // fresh tyres: the plain limit
    }
    EXPECT_EQ(RaceCore().car.steerRight, 0.0);
    // The turn takes the amount the frame began with: from the second frame on.
    if (frame > 1) {
      EXPECT_LT(RaceCore().car.motion.x, 0.0f);
    }
  }
}

TEST(SteeringTest, TurnAngleFromTheTurnDivisors) {
  const struct {
    bool throttle;
    int16_t driftLeft;
    double divisor;  // car 0: 135 with throttle, 130 without, plus the drift state's addition
  } cases[] = {{true, 0, 135 + 10}, {false, 0, 130 + 5}};
  for (const auto& c : cases) {
    StartCar(0);
    RaceCore().car.speed = 20;
    // The steering is preset because the turn uses the amount from the start of the frame; from 0
    // a single call would not turn the car.
    RaceCore().car.steerLeft = 0.5;
    SetPad({.throttle = c.throttle, .left = 1000});
    SteerCar();
    // A larger divisor means a gentler turn: half steering gives 0.5 * 180 / 145, about 0.62
    // degrees a frame with throttle, and 0.5 * 180 / 135, about 0.67, without. The minus sign
    // makes a left turn point to -x.
    const double angle = 0.5 * static_cast<double>(std::numbers::pi_v<float>) / -c.divisor;
    EXPECT_NEAR(RaceCore().car.motion.x, std::sin(angle), 1e-6);
    EXPECT_NEAR(RaceCore().car.motion.z, std::cos(angle), 1e-6);
  }
}

TEST(SteeringTest, TurnAdditionsByDriftState) {
  // The additions go onto the car's turn divisors, so a smaller one turns tighter. In state 3 the
  // coasting divisor of car 0 becomes 130 - 2 = 128, against 130 + 5 = 135 without a drift. The
  // side of the drift makes no difference.
  const struct {
    int16_t left, right;
    double power, coast;
  } cases[] = {{0, 0, 10, 5}, {1, 0, 5, 0}, {0, 2, 5, 0}, {3, 0, 3, -2}, {0, 3, 3, -2}};
  for (const auto& c : cases) {
    StartCar(0);
    RaceCore().car.driftLeft = static_cast<DriftState>(c.left);
    RaceCore().car.driftRight = static_cast<DriftState>(c.right);
    SetPad({});
    SteerCar();
    EXPECT_EQ(RaceCore().car.turnAddPower, c.power);
    EXPECT_EQ(RaceCore().car.turnAddCoast, c.coast);
  }
}

TEST(SteeringTest, StandingStillTheStickOnlyDrainsTheSteering) {
  StartCar(0);
  RaceCore().car.steerLeft = 0.3;
  RaceCore().car.speed = 0;
  SetPad({.left = 1000});
  SteerCar();
  // One step comes off although left is held, and the motion stays straight along +z.
  EXPECT_NEAR(RaceCore().car.steerLeft, 0.3 - kStep, 1e-12);
  EXPECT_EQ(RaceCore().car.motion.x, 0.0f);
  EXPECT_EQ(RaceCore().car.motion.z, 1.0f);

  // A whole step at a standstill: the travel direction and the facing agree.
  StartCar(0);
  RaceCore().car.steerRight = 0.2;
  RaceCore().car.driftAngle = 0.3;
  RaceCore().car.driftYaw = 0.5;
  // The body starts about 6 degrees off +z, so that the step has a difference to remove.
  RaceCore().car.bodyDirection = {0.1f, 0, 0.995f};
  SetPad({.right = 1000});
  UpdateCarPhysics();
  EXPECT_EQ(RaceCore().car.direction.x, RaceCore().car.bodyDirection.x);
  EXPECT_EQ(RaceCore().car.direction.z, RaceCore().car.bodyDirection.z);
  // The whole step clears the steering at once: draining 0.2 at 0.04 a frame would take five
  // frames.
  EXPECT_EQ(RaceCore().car.steerRight, 0.0);
  EXPECT_EQ(RaceCore().car.driftYaw, 0.0);
}

TEST(SteeringTest, ReleasingWhileTheOtherSideIsPushedDrainsTwiceAsFast) {
  const struct {
    Pad pad;
    double left, right;
  } cases[] = {
      {{}, 0.4 - kStep, 0},
      {{.right = 1000}, 0.4 - 2 * kStep, 0},  // and the right side waits for the left to reach 0
      {{.left = 1000, .right = 1000}, 0.4 - kStep, 0},
  };
  // From 0.4, a released stick leaves 0.36 and a push to the other side 0.32. With both sides
  // pushed it drains at the plain rate, as if neither were.
  for (const auto& c : cases) {
    StartCar(0);
    RaceCore().car.speed = 20;
    RaceCore().car.steerLeft = 0.4;
    SetPad(c.pad);
    SteerCar();
    EXPECT_NEAR(RaceCore().car.steerLeft, c.left, 1e-12);
    EXPECT_EQ(RaceCore().car.steerRight, c.right);
  }
}

TEST(SteeringTest, GripCurvesFromTyreLife) {
  // Both curves peak at tyre life 70, so slightly worn tyres steer better than new ones. From 100
  // to 70 they rise in a straight line, with 85 halfway: (0.5 + 0.5125) / 2 = 0.50625. From 70 to
  // 0 they fall in a straight line: at 40 the limit is 0.5125 - 0.1 * 30 / 70, about 0.4696, and
  // the drift scale is 1.06 - 0.2 = 0.86.
  const struct {
    float tyreLife;
    double steerLimit, driftLimitScale;
  } cases[] = {
      {100, 0.5, 1.0}, {85, 0.50625, 1.03}, {70, 0.5125, 1.06}, {40, 0.46964285714, 0.86}, {0, 0.4125, 0.59333333333}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tyreLife);
    StartCar(0);
    RaceCore().car.tyreLife = c.tyreLife;
    SetPad({});
    SteerCar();
    EXPECT_NEAR(RaceCore().car.steerLimit, c.steerLimit, 1e-9);
    EXPECT_NEAR(RaceCore().car.driftLimitScale, c.driftLimitScale, 1e-9);
  }
}

TEST(SteeringTest, ADriftHoldsItsSteeringAndBuildsItsYaw) {
  StartCar(1);  // tyre class 3: drift yaw gain 1.2
  RaceCore().car.speed = 25;
  RaceCore().car.driftLeft = DriftState::kDrifting;
  RaceCore().car.steerLeft = 0.3;
  RaceCore().car.driftAngleDivisor = 1.2;
  SetPad({.throttle = true, .left = 1000});
  SteerCar();
  // A third of a step is added for holding the stick and an eighth of a step taken off, which
  // leaves about 0.3083.
  const double steer = 0.3 + kStep / 3 - kStep * 0.125;  // above a third of the drift limit
  EXPECT_NEAR(RaceCore().car.steerLeft, steer, 1e-12);
  // The yaw gain and the divisor are both 1.2 here and cancel, so the angle equals the steering.
  // The divisor from the start of the frame counts; the 1.19 it drops to afterwards would give
  // about 0.3109.
  EXPECT_NEAR(RaceCore().car.driftAngle, 1.2 * steer / 1.2, 1e-12);
  EXPECT_NEAR(RaceCore().car.driftYaw, 0.02, 1e-12);
  EXPECT_NEAR(RaceCore().car.driftAngleDivisor, 1.19, 1e-12);
  EXPECT_EQ(RaceCore().car.driftLeft, DriftState::kDrifting);

  // Counter-steering with the brake pulls it down; a drift older than ten
  // frames ends once the steering is gone.
  RaceCore().car.steerLeft = 0.01;
  RaceCore().car.driftFrames = 11;
  SetPad({.brake = true, .right = 1000});
  SteerCar();
  EXPECT_EQ(RaceCore().car.steerLeft, 0.0);
  EXPECT_EQ(RaceCore().car.driftLeft, DriftState::kNone);
}

TEST(SteeringTest, StrongDriftRaisesTheDriftLimit) {
  StartCar(0);
  RaceCore().car.speed = 25;
  RaceCore().car.driftLeft = DriftState::kStrong;
  RaceCore().car.steerLeft = 0.3;
  SetPad({.left = 1000});
  SteerCar();
  // A strong drift steers at one and a half times the plain rate: 0.3 + 0.06 = 0.36.
  EXPECT_NEAR(RaceCore().car.steerLeft, 0.3 + kStep * 1.5, 1e-12);
  EXPECT_EQ(RaceCore().car.driftLimitFactor, 1.2);
  // Letting go of the stick for one frame is enough to lose the strong state, although plenty of
  // steering is left; the drift itself goes on.
  SetPad({});
  SteerCar();
  EXPECT_EQ(RaceCore().car.driftLeft, DriftState::kDrifting);  // released: back to a plain drift
}

// ------------------------------------------------------------ drift start

// Brake while steering left with the throttle off, then wait, then throttle.
bool DriftStartsAfter(int waitFrames, double kmh) {
  StartCar(0);
  // A start leaves both windows open. Closed here, they can only be opened by the brake frame
  // below.
  RaceCore().car.driftWindowLeft = RaceCore().car.driftWindowRight = 0;
  // The speed condition is tested through displaySpeed alone; the car's speed is not set to match.
  RaceCore().car.displaySpeed = kmh;
  SetPad({.brake = true, .left = 1000});
  DriftAndGround();
  SetPad({});
  // The loop runs one frame fewer than waitFrames, because the throttle frame is itself counted. A
  // wait of 13 means 12 idle frames and the throttle on the 13th; a wait of 1 puts the throttle
  // straight after the brake.
  for (int i = 1; i < waitFrames; ++i) DriftAndGround();
  SetPad({.throttle = true, .left = 1000});
  DriftAndGround();
  return RaceCore().car.driftLeft == DriftState::kDrifting;
}

TEST(DriftTest, TheThrottleMustComeWithinThirteenFramesAt30OrMore) {
  const struct {
    int wait;
    double kmh;
    bool drift;
  } cases[] = {{1, 100, true}, {13, 100, true}, {14, 100, false}, {1, 30, true}, {1, 29, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.wait << " frames at " << c.kmh);
    EXPECT_EQ(DriftStartsAfter(c.wait, c.kmh), c.drift);
  }
}

TEST(DriftTest, TheRightSideMirrorsAndARepeatMakesItStrong) {
  StartCar(0);
  RaceCore().car.driftWindowLeft = RaceCore().car.driftWindowRight = 0;  // past the start's open windows
  RaceCore().car.displaySpeed = 80;
  SetPad({.brake = true, .right = 1000});
  DriftAndGround();
  // The throttle alone starts the drift; the side was fixed by the window that the brake frame
  // opened, so no steering is needed now.
  SetPad({.throttle = true});
  DriftAndGround();
  EXPECT_EQ(RaceCore().car.driftRight, DriftState::kDrifting);
  EXPECT_EQ(RaceCore().car.driftLeft, DriftState::kNone);
  // The start uses up its window, so the strong drift below needs a new brake frame first.
  EXPECT_EQ(RaceCore().car.driftWindowRight, 0);
  SetPad({.brake = true, .right = 1000});
  DriftAndGround();
  SetPad({.throttle = true});
  DriftAndGround();
  EXPECT_EQ(RaceCore().car.driftRight, DriftState::kStrong);

  // Steering the other way blocks the start but uses up the window.
  StartCar(0);
  RaceCore().car.driftWindowLeft = RaceCore().car.driftWindowRight = 0;
  RaceCore().car.displaySpeed = 80;
  // What blocks the start is the steering the car still carries to the right, not the stick: the
  // pad of the throttle frame steers neither way.
  RaceCore().car.steerRight = 0.1;
  SetPad({.brake = true, .left = 1000});
  DriftAndGround();
  SetPad({.throttle = true});
  DriftAndGround();
  EXPECT_EQ(RaceCore().car.driftLeft, DriftState::kNone);
  EXPECT_EQ(RaceCore().car.driftWindowLeft, 0);
}

TEST(DriftTest, BoostByDriftAgeAngleAndTyreClass) {
  // The gain depends on age and angle first. At 0.5 it is 1.6e-6 up to frame 19, half of that from
  // 20 to 60, full again from 61 to 120, and nothing at 121. Below 0.45 the tyre class counts too:
  // at 0.3 class 3 earns 9e-7, class 2 adds 1e-7, and classes 1 and 0 earn 1.1e-6, all halved at
  // frame 30.
  const struct {
    int frames;  // after this frame's count
    double angle;
    int tyreClass;
    double boost;
  } cases[] = {
      // clang-format off
      {10, 0.5, 0, 1.6e-6f}, {19, 0.5, 3, 1.6e-6f}, {20, 0.5, 3, 8e-7f}, {60, 0.5, 3, 8e-7f},
      {61, 0.5, 3, 1.6e-6f}, {120, 0.5, 3, 1.6e-6f}, {121, 0.5, 3, 0},
      {10, 0.3, 3, 9e-7},  {10, 0.3, 2, 1e-7 + 9e-7}, {10, 0.3, 1, 1.1e-6}, {10, 0.3, 0, 1.1e-6},
      {30, 0.3, 3, 4.5e-7}, {30, 0.3, 2, 5e-8 + 4.5e-7}, {30, 0.3, 1, 5.5e-7},
      {10, 0.45, 3, 0},  // exactly 0.45 earns nothing
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, angle " << c.angle << ", class " << c.tyreClass);
    StartCar(0);
    // This replaces the tyre class of car 0, so it has to come after StartCar.
    RaceCore().carSpec.tyreClass = c.tyreClass;
    RaceCore().car.driftLeft = DriftState::kDrifting;
    // One less than the row's age, because DriftAndGround counts the frame before it works out the
    // boost: 19 becomes 20 and already earns the halved rate.
    RaceCore().car.driftFrames = c.frames - 1;
    RaceCore().car.driftAngle = c.angle;
    // Starting well inside the range of 0 to 0.005 keeps either limit from hiding the gain.
    RaceCore().car.driftBoost = 0.001;
    SetPad({});
    DriftAndGround();
    EXPECT_EQ(RaceCore().car.driftFrames, c.frames);
    // The tolerance is only a few rounding steps of a double near 0.001, so the f suffixes in the
    // table matter: 1.6e-6f and 1.6e-6 differ by about 2e-14, far more than is allowed here.
    EXPECT_NEAR(RaceCore().car.driftBoost - 0.001, c.boost, 1e-18);
  }
}

TEST(DriftTest, WallContactCostsBoostWithinItsRange) {
  StartCar(0);
  RaceCore().car.wallContact = 1;
  RaceCore().car.driftBoost = 1e-4;
  SetPad({});
  DriftAndGround();
  EXPECT_NEAR(RaceCore().car.driftBoost, 1e-4 - 7.5e-5, 1e-18);
  DriftAndGround();
  // The first frame left 2.5e-5, less than the 7.5e-5 a contact costs, so the second stops at 0
  // instead of going negative.
  EXPECT_EQ(RaceCore().car.driftBoost, 0.0);
  RaceCore().car.wallContact = 0;
  RaceCore().car.driftBoost = 0.006;
  DriftAndGround();
  // The upper limit is a float widened to double; a plain 0.005 would not compare equal.
  EXPECT_EQ(RaceCore().car.driftBoost, static_cast<double>(0.005f));
  // No drift, no count.
  EXPECT_EQ(RaceCore().car.driftFrames, 0);
}

// ------------------------------------------------------------ ground follow

TEST(VectorGuardTest, AZeroVectorKeepsThePreviousDirection) {
  const zt::Vector3 previous = {0, 0, 1};
  // A zero vector has no direction to normalise, so the fallback is returned. The second call has
  // length 5 and gives 3/5 and 4/5.
  const zt::Vector3 kept = UnitVectorOr({0, 0, 0}, previous);
  EXPECT_EQ(kept.z, 1.0f);
  const zt::Vector3 unit = UnitVectorOr({3, 0, 4}, previous);
  EXPECT_FLOAT_EQ(unit.x, 0.6f);
  EXPECT_FLOAT_EQ(unit.z, 0.8f);
}

class GroundTest : public CourseTest {
 protected:
  void SetUp() override {
    CourseTest::SetUp();
    StartCar(0);
    RaceCore().courseModels.course = Load(StraightCourse(), "straight.mqo");
    RaceCore().car.position = {0, 30, 500};
    // The ground is looked up below this point, not below the car's position, so tests move the
    // two apart.
    RaceCore().car.groundProbePoint = {40, 30, 560};
  }
};

TEST_F(GroundTest, HeightAboveTheGroundAndTheStartApproach) {
  // The road lies at height 0, so a level car belongs at 20 and a nose-down one at 28. Before the
  // start the car closes in from either side by at most 1 a frame, and from 20.5 it stops at 20,
  // not 19.5.
  const struct {
    int runState;
    double shadowPitch;
    float y, expected;
  } cases[] = {
      // clang-format off
      {1, 0.0, 30, 18 + 2},        // running: set at once
      {1, -0.05, 30, 18 + 10},     // nose down sits higher
      {0, 0.0, 30, 29},            // before the start: a unit a frame
      {0, 0.0, 10, 11},
      {0, 0.0, 20.5f, 20},         // without passing the target
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "run " << c.runState << " y " << c.y);
    RaceCore().runState = static_cast<RunState>(c.runState);
    RaceCore().car.shadowPitch = c.shadowPitch;
    RaceCore().car.position.y = c.y;
    FollowGround();
    EXPECT_FLOAT_EQ(RaceCore().car.position.y, c.expected);
    EXPECT_FLOAT_EQ(RaceCore().car.direction.z, 1.0f);
  }
}

TEST_F(GroundTest, OverAGapTheCarKeepsItsHeightAndDirection) {
  // Only the probe point leaves the road; the car's own position is still above it, which shows
  // that the probe alone decides.
  RaceCore().car.groundProbePoint = {5000, 30, 500};
  // The slight climb would be flattened to 0 if the car were aligned to the level road, so its
  // survival shows that the direction was left alone.
  RaceCore().car.direction = {0.6f, 0.1f, 0.8f};
  FollowGround();
  EXPECT_EQ(RaceCore().car.position.y, 30.0f);
  EXPECT_EQ(RaceCore().car.direction.y, 0.1f);
}

TEST_F(GroundTest, ASlopeTiltsTheTravelDirection) {
  // A 10 degree ramp rising along +z.
  zt::gamedata::MqoModel ramp;
  ramp.AddMaterial({});
  // Over its length of 2000 the ramp climbs about 352.7.
  const double rise = std::tan(10.0 * std::numbers::pi / 180.0) * 2000;
  ramp.AddObject("ground").AddQuadFacing(zt::gamedata::Vec3{0, 1, 0}, {-1000, 0, 0}, {1000, 0, 0}, {1000, rise, 2000},
                                         {-1000, rise, 2000}, 0);
  RaceCore().courseModels.course = Load(ramp, "ramp.mqo");
  RaceCore().car.groundProbePoint = {0, 200, 1000};
  FollowGround();
  EXPECT_NEAR(RaceCore().car.direction.y, std::sin(10.0 * std::numbers::pi / 180.0), 1e-5);
  EXPECT_NEAR(RaceCore().car.direction.z, std::cos(10.0 * std::numbers::pi / 180.0), 1e-5);
  // The body tilts along with the travel direction, so the car does not stay level on a slope.
  EXPECT_EQ(RaceCore().car.bodyDirection.y, RaceCore().car.direction.y);
  // The probe at z 1000 is halfway up the ramp, at about 176.3, and the car sits 20 above that.
  // Measured at the car's own z of 500 the height would be only about 108.2.
  EXPECT_NEAR(RaceCore().car.position.y, rise / 2 + 20, 1e-2);
}

TEST_F(GroundTest, ANormalAlongTheSideVectorKeepsTheDirection) {
  // The cross product of the ground normal and a side vector parallel to it
  // is zero; normalising it would make the car's position NaN for good.
  RaceCore().car.leftVector = {0, 1, 0};
  RaceCore().car.direction = {0, 0, 1};
  FollowGround();
  EXPECT_EQ(RaceCore().car.direction.z, 1.0f);
  SetPad({});
  // The car needs to move for a bad direction to reach its position. The two speeds agree, as the
  // shown km/h are four times the speed.
  RaceCore().car.speed = 10;
  RaceCore().car.displaySpeed = 40;
  UpdateCarPhysics();
  EXPECT_TRUE(std::isfinite(RaceCore().car.position.x) && std::isfinite(RaceCore().car.position.z));
  // The fixture put the car at z 500, so this also proves that it still drives forward along the
  // direction it kept.
  EXPECT_GT(RaceCore().car.position.z, 500.0f);
}

}  // namespace
}  // namespace game::test
