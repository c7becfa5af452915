// The gearbox, throttle, brake and gains of the player car, frame by frame
// on synthetic states, against the worked numbers of the car's tuning.
#include <gtest/gtest.h>

#include "game/race/car_placement.h"
#include "game/race/drivetrain.h"
#include "game/race/race_core.h"
#include "tests/game/car_test_support.h"

namespace game::test {
namespace {

// One frame of the automatic gearbox: the gear and shown speed before it, and the gear expected
// after it. Car 0 has six speeds and car 4 has five.
struct ShiftCase {
  int car;
  int gear;
  double kmh;
  int expected;
};

// Automatic: up at the gear's top - 20, down below the lower gear's top - 50.
TEST(DrivetrainTest, AutomaticShiftPoints) {
  const ShiftCase cases[] = {
      // Six-speed: up at 50, 110, 160, 210, 260 ...
      // clang-format off
      {0, 1, 50, 2}, {0, 1, 49.9, 1}, {0, 2, 110, 3}, {0, 2, 109.9, 2}, {0, 3, 160, 4}, {0, 3, 159.9, 3},
      {0, 4, 210, 5}, {0, 4, 209.9, 4}, {0, 5, 260, 6}, {0, 5, 259.9, 5}, {0, 6, 400, 6},
      // ... and down below 20, 80, 130, 180, 230.
      {0, 2, 19.9, 1}, {0, 2, 20, 2}, {0, 3, 79.9, 2}, {0, 3, 80, 3}, {0, 4, 129.9, 3}, {0, 4, 130, 4},
      {0, 5, 179.9, 4}, {0, 5, 180, 5}, {0, 6, 229.9, 5}, {0, 6, 230, 6},
      // Five-speed: up at 60, 130, 180, 260; fifth is the top.
      {4, 1, 60, 2}, {4, 2, 130, 3}, {4, 3, 180, 4}, {4, 4, 260, 5}, {4, 5, 400, 5}, {4, 5, 229.9, 4},
      // clang-format on
  };
  for (const ShiftCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "car " << c.car << " gear " << c.gear << " at " << c.kmh);
    StartCar(c.car);
    RaceCore().car.gear = static_cast<int16_t>(c.gear);
    SetShownSpeed(c.kmh);
    SetPad({.throttle = true});
    ApplyDriverInputs();
    EXPECT_EQ(RaceCore().car.gear, c.expected);
    // The sound and the squat must be set off by a change of gear and stay idle without one.
    EXPECT_EQ(RaceCore().car.shiftSound, c.expected != c.gear ? 1 : 0);
    EXPECT_EQ(RaceCore().car.shiftSquatState, c.expected != c.gear ? SquatState::kShifted : SquatState::kIdle);
  }
}

// At 50 km/h the speed is 50 / 4 = 12.5 and first gear shifts up. First gear's gain is still
// added, and second gear's block then sees the new gear and adds its own, so the frame gains
// twice.
TEST(DrivetrainTest, AnUpShiftRunsTheNextGearsBlockInTheSameFrame) {
  StartCar(0);
  SetShownSpeed(50);
  SetPad({.throttle = true});
  ApplyDriverInputs();
  // First gear's gain and second gear's gain (no steering: the straight slots).
  EXPECT_DOUBLE_EQ(RaceCore().car.speed, 12.5 + RaceCore().car.gearGain[1] + RaceCore().car.gearGain[2]);
}

// The second argument of StartCar picks the manual gearbox. With the up-shift held, frame 1 shifts
// to second, frames 2 to 7 are locked, and frame 8 shifts to third. The same spacing puts the next
// shift at frame 15, which gives seven entries of 2, seven of 3 and two of 4.
TEST(DrivetrainTest, ManualShiftLocksFurtherShiftsForSixFrames) {
  StartCar(0, 1);
  SetPad({.shiftUp = true});
  std::vector<int> gears;
  for (int frame = 1; frame <= 16; ++frame) {
    UpdateDrivetrain();
    gears.push_back(RaceCore().car.gear);
  }
  // Held on every frame: shifts at frames 1, 8 and 15.
  const std::vector<int> expected = {2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 4, 4};
  EXPECT_EQ(gears, expected);

  // Down then up in one frame: the down-shift locks the up-shift out.
  StartCar(0, 1);
  RaceCore().car.gear = 3;
  SetPad({.shiftUp = true, .shiftDown = true});
  UpdateDrivetrain();
  // Had both shifts run, the gear would be back at 3.
  EXPECT_EQ(RaceCore().car.gear, 2);
  // Manual never shifts by itself, and not past the top or below first.
  StartCar(4, 1);
  RaceCore().car.gear = 5;
  SetShownSpeed(300);
  SetPad({.throttle = true, .shiftUp = true});
  ApplyDriverInputs();
  EXPECT_EQ(RaceCore().car.gear, 5);
  StartCar(0, 1);
  SetPad({.shiftDown = true});
  ApplyDriverInputs();
  EXPECT_EQ(RaceCore().car.gear, 1);
}

// One frame of driving from a given state. The drift and crash fields hold raw enum values that
// the loop casts. The expected change is a plain function pointer, so its lambdas cannot capture
// and must take the gains and drags from the car state passed in.
struct SpeedCase {
  const char* name;
  int car, gear;
  double kmh;
  Pad pad;
  double steer;  // steerLeft
  int16_t drift, crash;
  float fuel;
  double (*expectedChange)(const CarState&);
};

// One driving frame's change of speed, with the slot or drag the rules pick.
TEST(DrivetrainTest, SpeedChangeOfOneFrame) {
  const SpeedCase cases[] = {
      // clang-format off
      {"gear 3 straight", 0, 3, 150, {.throttle = true}, 0, 0, 0, 100,
       [](const CarState& c) { return c.gearGain[3]; }},
      {"gear 3 mid steering", 0, 3, 150, {.throttle = true}, 0.3, 0, 0, 100,
       [](const CarState& c) { return c.gearGain[8]; }},
      {"gear 3 full lock above 130", 0, 3, 150, {.throttle = true}, 0.5, 0, 0, 100,
       [](const CarState& c) { return c.gearGain[8] / 1.5; }},
      {"gear 4 full lock above 130 (six-speed)", 0, 4, 170, {.throttle = true}, 0.5, 0, 0, 100,
       [](const CarState& c) { return c.gearGain[9] * 0.5; }},
      {"gear 4 full lock above 130 (five-speed)", 4, 4, 170, {.throttle = true}, 0.5, 0, 0, 100,
       [](const CarState& c) { return c.gearGain[9]; }},
      {"gear 3 full lock below 130", 0, 3, 120, {.throttle = true}, 0.5, 0, 0, 100,
       [](const CarState&) { return 0.0; }},
      {"gear 2 full lock", 0, 2, 100, {.throttle = true}, 0.5, 0, 0, 100,
       [](const CarState& c) { return c.gearGain[3]; }},
      {"gear 3 crash slowdown", 0, 3, 150, {.throttle = true}, 0, 0, 1, 100,
       [](const CarState& c) { return c.gearGain[8]; }},
      {"coasting", 0, 3, 150, {}, 0, 0, 0, 100, [](const CarState& c) { return -c.coastDrag; }},
      {"throttle and brake together", 0, 3, 100, {.throttle = true, .brake = true}, 0, 0, 0, 100,
       [](const CarState&) { return 0.0; }},
      {"brake above 130", 0, 4, 150, {.brake = true}, 0, 0, 0, 100,
       [](const CarState& c) { return -c.coastDrag - c.brakeDrag; }},
      {"brake below 130", 0, 3, 100, {.brake = true}, 0, 0, 0, 100,
       [](const CarState& c) { return -c.coastDrag - c.brakeDrag / 3; }},
      {"brake above 130 drifting", 0, 4, 150, {.brake = true}, 0.2, 1, 0, 100,
       [](const CarState& c) { return -c.coastDrag - 0.2 * 0.2 * 0.2 * c.coastDrag * 0.5 - c.brakeDrag / 1.5; }},
      {"brake below 130 drifting", 0, 3, 80, {.brake = true}, 0.2, 1, 0, 100,
       [](const CarState& c) { return -c.coastDrag - c.brakeDrag / 4.5; }},
      {"over the top of gear 4, then fifth's gain", 0, 4, 235, {.throttle = true}, 0, 0, 0, 100,
       [](const CarState& c) { return -c.overTopDrag + c.gearGain[5]; }},
      {"over the top of gear 5 (six-speed), then sixth's gain", 0, 5, 281, {.throttle = true}, 0, 0, 0, 100,
       [](const CarState& c) { return -c.overTopDrag + c.gearGain[6]; }},
      {"at the top of sixth: no gain", 0, 6, 320, {.throttle = true}, 0, 0, 0, 100,
       [](const CarState&) { return 0.0; }},
      {"fifth of the five-speed has no over-top drag", 4, 5, 330, {.throttle = true}, 0, 0, 0, 100,
       [](const CarState&) { return 0.0; }},
      {"empty tank at 100: throttle coasts", 0, 3, 100, {.throttle = true}, 0, 0, 0, 0,
       [](const CarState& c) { return -c.coastDrag; }},
      {"empty tank below 100 still gains", 0, 3, 90, {.throttle = true}, 0, 0, 0, 0,
       [](const CarState& c) { return c.gearGain[3]; }},
      {"creep", 0, 1, 4, {}, 0, 0, 0, 100, [](const CarState& c) { return -c.coastDrag + 0.1; }},
      // clang-format on
  };
  for (const SpeedCase& c : cases) {
    SCOPED_TRACE(c.name);
    StartCar(c.car);
    RaceCore().car.gear = static_cast<int16_t>(c.gear);
    // With the limit at 0.5, a steer of 0.5 is full lock, 0.3 is mid steering and 0 is straight.
    RaceCore().car.steerLimit = 0.5;
    RaceCore().car.steerLeft = c.steer;
    RaceCore().car.driftLeft = static_cast<DriftState>(c.drift);
    RaceCore().car.crashSlowdown = static_cast<CrashSlowdown>(c.crash);
    RaceCore().car.fuel = c.fuel;
    SetShownSpeed(c.kmh);
    SetPad(c.pad);
    const double before = RaceCore().car.speed;
    ApplyDriverInputs();
    // The expected change is worked out after the frame, from the gains and drags the car holds
    // then. The tolerance covers the rounding of subtracting two speeds.
    EXPECT_NEAR(RaceCore().car.speed - before, c.expectedChange(RaceCore().car), 1e-12);
  }
}

TEST(DrivetrainTest, SpeedNeverFallsBelowZero) {
  StartCar(0);
  RaceCore().car.gear = 2;
  // 0.1 km/h is a speed of just 0.025, and braking from it must end at exactly zero, not at a
  // small negative value.
  SetShownSpeed(0.1);
  SetPad({.brake = true});
  ApplyDriverInputs();
  EXPECT_EQ(RaceCore().car.speed, 0.0);
}

// First gear's top is 70. Close below it the loss is 0.03 less a thousandth for each km/h still
// missing: 0.02 at 60 and 0.029 at 69. From the top on it stays at 0.03. All steps run on the same
// car, so the last one, at 20 km/h, also proves that the loss goes back to zero.
TEST(DrivetrainTest, RevLimitLossNearTheGearTop) {
  StartCar(0, 1);  // manual: first gear stays
  SetPad({});
  const struct {
    double kmh, loss;
  } steps[] = {{29, 0}, {40, 0}, {60, 0.03 - 10.0 / 1000}, {69, 0.03 - 1.0 / 1000}, {75, 0.03}, {72, 0.03}, {20, 0}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.kmh);
    SetShownSpeed(step.kmh);
    ApplyDriverInputs();
    EXPECT_NEAR(RaceCore().car.revLimitLoss, step.loss, 1e-15);
  }
}

// On go, UpdateDrivetrain starts the run, moves the phase on to racing and sets the autopilot by
// the demo switch. Both halves begin with the autopilot in the opposite state to the expected one,
// so a missing write would fail.
TEST(DrivetrainTest, GoStartsTheRunAndHandsTheDemoToTheAutopilot) {
  StartCar(0);
  RaceCore().runState = RunState::kBeforeStart;
  RaceCore().phase = RacePhase::kGo;
  RaceCore().car.autopilot = AutopilotState::kSearching;
  RaceCore().car.speed = 12.5;
  UpdateDrivetrain();
  EXPECT_EQ(RaceCore().car.displaySpeed, 50.0);  // km/h: speed x 40 / 10
  EXPECT_EQ(RaceCore().runState, RunState::kRunning);
  EXPECT_EQ(RaceCore().phase, RacePhase::kRacing);
  EXPECT_EQ(RaceCore().car.autopilot, AutopilotState::kOff);

  StartCar(0);
  RaceCore().settings.demo = 1;
  RaceCore().runState = RunState::kBeforeStart;
  RaceCore().phase = RacePhase::kGo;
  RaceCore().car.autopilot = AutopilotState::kOff;
  UpdateDrivetrain();
  EXPECT_EQ(RaceCore().car.autopilot, AutopilotState::kSearching);
}

TEST(DrivetrainTest, ThePitDriverTakesOverFromThePlayer) {
  StartCar(0);
  RaceCore().car.pitState = PitState::kLane;  // in the lane: up to 100 km/h on the gear's straight gain
  SetShownSpeed(40);
  // Brake and full left are held on purpose. If the player were still read, the car would slow
  // down and steer; instead it gains slot 1 from a speed of 40 / 4 = 10 and stays straight.
  SetPad({.brake = true, .left = 1000});
  UpdateDrivetrain();
  EXPECT_NEAR(RaceCore().car.speed, 10 + RaceCore().car.gearGain[1], 1e-12);
  EXPECT_EQ(RaceCore().car.steerLeft, 0.0);
}

TEST(DrivetrainTest, BeforeGoThePlayersInputsDoNothing) {
  StartCar(0);
  RaceCore().runState = RunState::kBeforeStart;
  // The opening phase is not yet go, so the run must not start and the throttle must have no
  // effect.
  RaceCore().phase = RacePhase::kOpening;
  SetPad({.throttle = true});
  UpdateDrivetrain();
  EXPECT_EQ(RaceCore().car.speed, 0.0);
  EXPECT_EQ(RaceCore().phase, RacePhase::kOpening);
}

// ------------------------------------------------------------ gear gains

struct GainCase {
  const char* name;
  int car, gear;
  float fuel, tyreLife;
  double revAngle, driftBoost;
  double boostBefore, boostAfter;
  double fuelTerm, tyreTerm;
};

// The boost factor moves by 0.1 per rebuild. Low revs lower it, but not below -0.5; at a rev angle
// of 5.5 it falls from 1.5 to 1.4 but holds at 1.2; high revs raise it. Burnt fuel adds gain and
// worn tyres cost some: car 1 at 50 fuel and 40 tyre life gets 50 / 20000 = 0.0025 more and 60 /
// 5000 = 0.012 less. Car 0 has the fuel term alone, and the five-speed has neither.
TEST(DrivetrainTest, GearGainsRebuiltFromBoostFuelAndTyres) {
  const GainCase cases[] = {
      {"low revs fall", 0, 3, 100, 100, 0.0, 0, 0.0, -0.1, 0, 0},
      {"falling stops at -0.5", 0, 3, 100, 100, 0.0, 0, -0.5, -0.5, 0, 0},
      {"mid band", 0, 3, 100, 100, 5.5, 0, 1.5, 1.4, 0, 0},
      {"high band", 0, 3, 100, 100, 6.3, 0.004, 1.0, 1.1, 0, 0},
      {"top gear rises to 1.6", 0, 6, 100, 100, 0.0, 0.004, 1.55, 1.65, 0, 0},
      {"car 0 fuel term", 0, 3, 50, 40, 5.5, 0, 1.2, 1.2, 50.0 / 20000, 0},
      {"car 1 fuel and tyre terms", 1, 3, 50, 40, 5.5, 0, 1.2, 1.2, 50.0 / 20000, 60.0 / 5000},
      {"car 3 fuel and tyre terms", 3, 3, 40, 50, 5.5, 0, 1.2, 1.2, 60.0 / 60000, 50.0 / 2000},
      {"five-speed: none", 4, 3, 40, 50, 5.5, 0, 1.2, 1.2, 0, 0},
  };
  for (const GainCase& c : cases) {
    SCOPED_TRACE(c.name);
    StartCar(c.car);
    RaceCore().car.gear = static_cast<int16_t>(c.gear);
    RaceCore().car.fuel = c.fuel;
    RaceCore().car.tyreLife = c.tyreLife;
    RaceCore().car.revAngle = c.revAngle;
    RaceCore().car.driftBoost = c.driftBoost;
    RaceCore().car.boostFactor = c.boostBefore;
    // A marker that no rebuild would produce. The six-speed must overwrite it in both slots, while
    // the five-speed has no sixth gear and must leave it.
    RaceCore().car.gearGain[6] = -7;
    RaceCore().car.gearGain[11] = -7;
    RebuildGearGains();
    const CarState& s = RaceCore().car;
    EXPECT_NEAR(s.boostFactor, c.boostAfter, 1e-12);
    const bool six = c.car != 4;
    const auto& base = six ? kSixSpeedGains : kFiveSpeedGains;
    for (int slot = 1; slot <= 11; ++slot) {
      if (!six && (slot == 6 || slot == 11)) {
        EXPECT_EQ(s.gearGain[slot], -7) << slot;  // the five-speed leaves them alone
        continue;
      }
      // The steering slots 7 to 11 work with a boost 0.1 lower. In the high band row the boost
      // becomes 1.1, so a drift boost of 0.004 adds 0.0044 to the straight slots and 0.004 to the
      // others. Rows with no drift boost are not affected by it.
      const double k = slot <= 6 ? s.boostFactor : s.boostFactor - 0.1;
      EXPECT_NEAR(s.gearGain[slot],
                  base[slot] + c.driftBoost * k - RaceCore().carSpec.powerOffset + c.fuelTerm - c.tyreTerm, 1e-12)
          << slot;
    }
  }
}

// 100 km/h is the lowest speed at which an empty tank cuts the gains. The second rebuild, at 99,
// must bring them back, which shows that the zeros do not carry over from one call to the next.
TEST(DrivetrainTest, AnEmptyTankAtSpeedZeroesEveryGain) {
  StartCar(2);
  RaceCore().car.fuel = 0;
  RaceCore().car.displaySpeed = 100;
  RebuildGearGains();
  for (int slot = 1; slot <= 11; ++slot) EXPECT_EQ(RaceCore().car.gearGain[slot], 0.0) << slot;
  RaceCore().car.displaySpeed = 99;
  RebuildGearGains();
  EXPECT_GT(RaceCore().car.gearGain[1], 0.0);
}

// What the driver does in frame f of the scripted run: away under throttle,
// a left bend, a brake-and-steer into the drift window with the throttle
// after it, a manual up-shift and a right bend.
Pad ScriptedPad(int f) {
  Pad p;
  p.throttle = f < 150 || (f >= 166 && f < 230) || f >= 240;
  p.left = f >= 100 && f < 150 ? 1000 : 0;
  p.brake = (f >= 150 && f < 166) || (f >= 230 && f < 240);
  // Right is 600 in frames 150 to 199, so it overlaps the braking up to 165 and then the throttle.
  // From 240 on it is at the full 1000.
  p.right = f >= 150 && f < 200 ? 600 : f >= 240 ? 1000 : 0;
  p.shiftUp = f == 205;
  p.shiftDown = f == 232;
  return p;
}

// The whole car step over the script, with the pad in the chosen set; the
// other set holds everything the script does not do.
CarState RunScript(int inputSet) {
  StartCar(2, 1);
  RaceCore().settings.inputSet = static_cast<int8_t>(inputSet);
  ApplyCarSpec();
  InitCarState();
  RaceCore().runState = RunState::kRunning;
  for (int f = 0; f < 300; ++f) {
    const Pad pad = ScriptedPad(f);
    Pad other;
    other.throttle = !pad.throttle;
    other.brake = !pad.brake;
    // The unused set gets the complement of the script: 0 becomes 1000, 600 becomes 400, and each
    // button is inverted. A read from the wrong set would therefore change the run.
    other.left = 1000 - pad.left;
    other.right = 1000 - pad.right;
    other.shiftUp = !pad.shiftUp;
    other.shiftDown = !pad.shiftDown;
    // Without a second argument SetPad fills the first set; with 1 it fills the second.
    SetPad(inputSet == 1 ? other : pad);
    SetPad(inputSet == 1 ? pad : other, 1);
    // The run's own power band, so that the two runs differ only in the set.
    if (f == 0) RaceCore().car.powerBandMode = PowerBand::kFlat;
    UpdateDrivetrain();
    AnimateWheels();
    UpdateBrakeGlow();
  }
  return RaceCore().car;
}

// The second input set: chosen by the race settings, it drives the whole car
// step (throttle, brake, shifts, steering, drift window, wheels, brake glow)
// as the first set does, and the first set is not read.
TEST(InputSets, TheSecondSetDrivesTheCarAsTheFirstDoes) {
  // First the power band alone: with the second set chosen, ApplyCarSpec picks the flat band and
  // InitCarState must keep it.
  StartCar(2, 1);
  RaceCore().settings.inputSet = 1;
  ApplyCarSpec();
  EXPECT_EQ(RaceCore().car.powerBandMode, PowerBand::kFlat);
  InitCarState();
  EXPECT_EQ(RaceCore().car.powerBandMode, PowerBand::kFlat);

  const CarState first = RunScript(0);
  const CarState second = RunScript(1);
  // These two guard the comparison below, which would also hold for two cars that never moved or
  // never drifted.
  EXPECT_GT(first.displaySpeed, 60.0) << "the script drives off";
  EXPECT_GT(first.driftFrames, 0) << "and drifts";
  // Exact equality is intended: both runs do the same arithmetic on the same inputs, so even a
  // last-digit difference means that the sets are treated differently.
  EXPECT_EQ(second.speed, first.speed);
  EXPECT_EQ(second.gear, first.gear);
  EXPECT_EQ(second.position.x, first.position.x);
  EXPECT_EQ(second.position.z, first.position.z);
  EXPECT_EQ(second.direction.x, first.direction.x);
  EXPECT_EQ(second.steerLeft, first.steerLeft);
  EXPECT_EQ(second.steerRight, first.steerRight);
  EXPECT_EQ(second.driftFrames, first.driftFrames);
  EXPECT_EQ(second.driftLeft, first.driftLeft);
  EXPECT_EQ(second.driftRight, first.driftRight);
  EXPECT_EQ(second.frontWheelSteer, first.frontWheelSteer);
  EXPECT_EQ(second.brakeGlow, first.brakeGlow);
}

}  // namespace
}  // namespace game::test
