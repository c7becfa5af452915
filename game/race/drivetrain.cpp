#include "game/race/drivetrain.h"

#include <algorithm>

#include "engine/ZtLib.h"
#include "game/base/base_core.h"
#include "game/base/frame_pacing.h"
#include "game/race/car_catalogue.h"
#include "game/race/car_physics.h"
#include "game/race/drift_ground.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_result.h"
#include "game/race/race_settings.h"

namespace game {

// Entry 0 and the slots a gearbox lacks are 0; the last gear's top is the
// car's own top speed, filled in at the start.
const std::array<double, 7> kSixSpeedGearTop = {0, 70, 130, 180, 230, 280, 0};
const std::array<double, 7> kFiveSpeedGearTop = {0, 80, 150, 200, 280, 0, 0};
const std::array<double, 12> kSixSpeedGains = {0,      0.184f, 0.184f, 0.123f, 0.104f, 0.063f,
                                               0.053f, 0.170f, 0.103f, 0.093f, 0.053f, 0.043f};
const std::array<double, 12> kFiveSpeedGains = {0, 0.184f, 0.184f, 0.123f, 0.063f, 0.053f,
                                                0, 0.184f, 0.123f, 0.063f, 0.053f, 0};

namespace {

constexpr int kShiftLockFrames = 6;
constexpr double kUpShiftMargin = 20.0;    // km/h below the gear's top
constexpr double kDownShiftMargin = 50.0;  // km/h below the lower gear's top

// This frame's driving inputs from the input record.
struct DriverInputs {
  bool throttle, brake, shiftUp, shiftDown;
};

DriverInputs ReadDriverInputs() {
  const InputRecordSet& set = BaseCore().inputRecord.sets[RaceCore().settings.inputSet == 1 ? 1 : 0];
  int i = InputRecordEntry();
  return {set.throttle[i] != 0, set.brake[i] != 0, set.shiftUp[i] != 0, set.shiftDown[i] != 0};
}

bool SixSpeed() { return RaceCore().carSpec.sixSpeed == 1; }
bool Drifting(const CarState& c) { return c.driftLeft != DriftState::kNone || c.driftRight != DriftState::kNone; }

int TopGear() { return SixSpeed() ? 6 : 5; }

// What gear g adds this frame under throttle: the straight slot with little
// steering, the cornering slot with some, and with full lock above the
// brake line a reduced cornering gain (none below it). A crash slowdown
// takes the cornering column whatever the steering.
double GearGain(const CarState& c, int g, double shownSpeed) {
  const auto& gain = c.gearGain;
  if (g == 1) return gain[1];
  const int corner = g + 5;  // slots 7..11 are the cornering gains of gears 2..6
  if (c.crashSlowdown != CrashSlowdown::kNone) return g == 2 ? gain[3] : gain[corner];
  const double half = c.steerLimit * 0.5;
  const double most = std::max(c.steerLeft, c.steerRight);
  if (most < half) return gain[g];
  if (most < c.steerLimit) return gain[corner];
  if (g == 2) return gain[3];
  if (!(shownSpeed > c.brakeTurnLine)) return 0.0;
  if (!SixSpeed()) return gain[corner];
  return g == 3 ? gain[corner] / 1.5 : gain[corner] * 0.5;
}

void MarkShift(CarState& c) {
  c.shiftSound = 1;
  c.shiftSquatState = SquatState::kShifted;
}

// A manual shift blocks further shifts for the next six frames, counted
// from this shift (also when the previous lock ran out in this frame).
void LockShifts(CarState& c) {
  c.shiftLock = 1;
  c.shiftLockFrames = 0;
}

void RunGearBlock(CarState& c, int g, const DriverInputs& in, double ds) {
  if (!in.throttle || (c.fuel <= 0 && ds >= 100)) {
    c.speed -= c.coastDrag;
  } else if (!in.brake && ds < c.gearTop[g]) {
    c.speed += GearGain(c, g, ds);
  }

  const bool overTop = g <= 4 ? ds >= c.gearTop[g] : (g == 5 && SixSpeed() && ds > c.gearTop[5]);
  if (overTop) c.speed -= c.overTopDrag;

  const bool canGoUp = g < TopGear();
  if (c.gearbox == Gearbox::kManual) {
    if (in.shiftDown && c.shiftLock == 0 && g > 1) {
      c.gear = static_cast<int16_t>(g - 1);
      LockShifts(c);
      MarkShift(c);
    }
    if (in.shiftUp && c.shiftLock == 0 && canGoUp) {
      c.gear = static_cast<int16_t>(g + 1);
      LockShifts(c);
      MarkShift(c);
    }
  } else {
    if (ds >= c.gearTop[g] - kUpShiftMargin && canGoUp) {
      c.gear = static_cast<int16_t>(g + 1);
      MarkShift(c);
    } else if (g >= 2 && ds < c.gearTop[g - 1] - kDownShiftMargin) {
      c.gear = static_cast<int16_t>(g - 1);
      MarkShift(c);
    }
  }
}

void SetLamps(const CarState& c, const DriverInputs& in) {
  // The brake lamps answer the player's driving only: not the autopilot's,
  // the pit driver's, nor the keys that step through the result screen.
  const bool braking = in.brake && !in.throttle && c.autopilot == AutopilotState::kOff &&
                       c.pitState == PitState::kOff && RaceCore().resultScreen.step == ResultStep::kNone;
  zt::MV1SetMaterialEmissive(RaceCore().carModels.body, 0, braking ? 1.0f : 0.1f, 0.0f, 0.0f, 0.0f);
  const float head = RaceCore().lampSwitch == 1 ? 1.0f : 0.1f;
  zt::MV1SetMaterialEmissive(RaceCore().carModels.body, 2, head, head, head, 0.0f);
}

}  // namespace

void ApplyDriverInputs() {
  CarState& c = RaceCore().car;
  const DriverInputs in = ReadDriverInputs();
  const double ds = c.displaySpeed;  // every test reads the speed the frame began with

  if (RaceCore().settings.retireEnabled == 1 && RaceCore().settings.watchOnly != 1 &&
      ButtonCount(RaceCore().settings.raceKeys[9]) > 0) {
    RaceCore().endKind = EndKind::kRetired;
  }

  // An up-shift lets the next gear's block run in the same frame.
  for (int g = 1; g <= 6; ++g) {
    if (c.gear == g) RunGearBlock(c, g, in, ds);
  }

  const double top = c.gearTop[c.gear];
  if (ds < top - 40) {
    c.revLimitLoss = 0;
  } else if (c.revLimitLoss < 0.03) {
    // Over the gear's top (a manual gear held too long) the loss stays 0.03.
    c.revLimitLoss = std::min(0.03 - (top - ds) / 1000, 0.03);
  }

  if (Drifting(c) && ds >= c.brakeTurnLine - 40) {
    double m = std::max(c.steerLeft, c.steerRight);
    c.speed -= m * m * m * c.coastDrag * 0.5;
  }

  if (c.gearbox == Gearbox::kAutomatic && ds < 5 && !in.brake) c.speed += 0.1;

  if (in.brake && !in.throttle) {
    if (ds > c.brakeTurnLine)
      c.speed -= Drifting(c) ? c.brakeDrag / 1.5 : c.brakeDrag;
    else if (ds < c.brakeTurnLine)
      c.speed -= Drifting(c) ? c.brakeDrag / 4.5 : c.brakeDrag / 3;
  }

  if (c.speed < 0) c.speed = 0;
}

void UpdateDrivetrain() {
  CarState& c = RaceCore().car;
  if (RaceCore().phase == RacePhase::kGo) {
    RaceCore().runState = RunState::kRunning;
    if (RaceCore().settings.demo == 1) {
      if (c.autopilot == AutopilotState::kOff) c.autopilot = AutopilotState::kSearching;
    } else {
      c.autopilot = AutopilotState::kOff;
    }
    RaceCore().phase = RacePhase::kRacing;
  }
  if (RaceCore().runState == RunState::kRunning) RaceCore().phase = RacePhase::kRacing;

  c.displaySpeed = c.speed * 40 / 10;

  if (c.shiftLock == 0) {
    c.shiftLockFrames = 0;
  } else if (++c.shiftLockFrames > kShiftLockFrames) {
    c.shiftLock = 0;
  }

  if (RaceCore().runState == RunState::kRunning && c.autopilot == AutopilotState::kOff &&
      c.pitState == PitState::kOff) {
    ApplyDriverInputs();
    DriftAndGround();
  }

  UpdateCarPhysics();
  SetLamps(c, ReadDriverInputs());
}

void RebuildGearGains() {
  CarState& c = RaceCore().car;
  const CarSpec& spec = RaceCore().carSpec;
  const bool six = SixSpeed();

  enum Target { kFall, kMid, kHigh };
  Target target;
  if (c.gear == TopGear()) {
    target = kHigh;
  } else if (c.powerBandMode == PowerBand::kFlat) {
    target = kMid;
  } else if (c.powerBandMode == PowerBand::kPeaked) {
    target = c.revAngle < 4.4204328 ? kFall : c.revAngle < 5.3699328 ? kMid : c.revAngle < 6.2474328 ? kHigh : kFall;
  } else {
    target = c.revAngle < 5.3699328 ? kFall : c.revAngle < 6.2474328 ? kMid : kHigh;
  }
  switch (target) {
    case kMid:
      if (c.boostFactor > 1.2) c.boostFactor -= 0.1;
      if (c.boostFactor < 1.2) c.boostFactor += 0.1;
      break;
    case kHigh:
      if (c.boostFactor < 1.6) c.boostFactor += 0.1;
      break;
    case kFall:
      if (c.boostFactor > -0.5) c.boostFactor -= 0.1;
      break;
  }

  if (c.fuel <= 0 && c.displaySpeed >= 100) {
    for (int slot = 1; slot <= 11; ++slot) c.gearGain[slot] = 0;
    return;
  }

  double fuelTerm = 0, tyreTerm = 0;
  const int car = RaceCore().settings.car;
  if (six) {
    if (car == 0 || car == 1)
      fuelTerm = (100 - c.fuel) / 20000.0;
    else
      fuelTerm = (100 - c.fuel) / 60000.0;
    if (car == 1)
      tyreTerm = (100 - c.tyreLife) / 5000.0;
    else if (car != 0)
      tyreTerm = (100 - c.tyreLife) / 2000.0;
  }
  const std::array<double, 12>& base = six ? kSixSpeedGains : kFiveSpeedGains;
  for (int slot = 1; slot <= 11; ++slot) {
    if (!six && (slot == 6 || slot == 11)) continue;
    const double k = slot <= 6 ? c.boostFactor : c.boostFactor - 0.1;
    c.gearGain[slot] = base[slot] + c.driftBoost * k - spec.powerOffset - c.revLimitLoss + fuelTerm - tyreTerm;
  }
}

}  // namespace game
