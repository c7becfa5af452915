/*
 * Moves the player car forward by one frame. SteerCar turns the recorded stick amounts into a left
 * and a right steering amount, rotates the travel vector by them and steps the drift states.
 * UpdateCarPhysics calls it first, lets the autopilot or pit lane take over, then yaws the body
 * and runs the collision, animation, placement, lap, fuel and tyre steps. The state is shared
 * through RaceCore().car, so a step sees what earlier ones wrote and the order matters. During
 * steering motion is a heading; just before placement it becomes the frame's displacement,
 * direction times speed.
 */
#include "game/race/car_physics.h"

#include <algorithm>
#include <numbers>

#include "engine/ZtLib.h"
#include "game/base/base_core.h"
#include "game/base/frame_pacing.h"
#include "game/race/autopilot.h"
#include "game/race/body_collision.h"
#include "game/race/car_catalogue.h"
#include "game/race/car_placement.h"
#include "game/race/drift_ground.h"
#include "game/race/lap_judge.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_math.h"
#include "game/race/race_settings.h"

namespace game {

namespace {

// The steering runs on the single-precision pi its tuning was made with.
constexpr double kSteerPi = std::numbers::pi_v<float>;
// A keyboard press of 1000 asks for 1.25, above any limit SetGrip gives, so a key always steers up
// to the limit.
constexpr double kStickFull = 800.0;  // stick amount that asks for steering 1.0

struct SteerInputs {
  double left, right;  // stick amounts, 0 released (a keyboard press is 1000)
  bool throttle, brake;
};

SteerInputs ReadSteerInputs() {
  const InputRecordSet& set = BaseCore().inputRecord.sets[RaceCore().settings.inputSet == 1 ? 1 : 0];
  const int i = InputRecordEntry();
  return {static_cast<double>(set.steerLeft[i]), static_cast<double>(set.steerRight[i]), set.throttle[i] != 0,
          set.brake[i] != 0};
}

bool PlainOrCounterSteer(DriftState s) { return s == DriftState::kDrifting || s == DriftState::kCounterSteer; }
bool CounterSteerOrStrong(DriftState s) { return s == DriftState::kCounterSteer || s == DriftState::kStrong; }

bool Drifting(const CarState& c) { return c.driftLeft != DriftState::kNone || c.driftRight != DriftState::kNone; }

void Turn(zt::Vector3& v, const zt::Matrix4x4& m) { v = zt::MakeTransformedVector(v, m); }

// Drift angle from the larger steering amount; equal amounts keep it.
void SetDriftAngle(CarState& c, double divisor) {
  // With equal amounts neither side leads, so the last angle stays, also when both are 0.
  if (c.steerLeft == c.steerRight) return;
  c.driftAngle = c.driftYawGain * std::max(c.steerLeft, c.steerRight) / divisor;
}

// One side of plain steering. own/other: this side's and the opposite
// side's amounts; pushed/otherPushed: the sticks.
void SteerPlainSide(CarState& c, double& own, const double& other, bool pushed, bool otherPushed,
                    const zt::Matrix4x4& turn) {
  const double step = c.steerStep;
  // A released side unwinds by one step, or by two when the opposite stick is pushed, and keeps
  // turning the car until it reaches 0.
  if (!pushed) {
    own -= step;
    if (otherPushed) own -= step;
    if (own < 0) own = 0;
    if (own > 0 && c.speed > 0) Turn(c.motion, turn);
  } else if (!otherPushed) {
    if (c.speed <= 0) {
      if (own > 0) own = std::max(own - step, 0.0);
    } else {
      // This side grows only once the opposite one is back at 0, so a change from left to right
      // passes through the centre.
      if (other == 0) own = std::min(own + step, c.steerLimit);
      Turn(c.motion, turn);
    }
  } else if (own > 0) {
    own = std::max(own - step, 0.0);
  }
}

// The angle, yaw and turn every drift state ends with.
void DriftTurn(CarState& c, const zt::Matrix4x4& turn) {
  // Once the race has a result or an end, angle and yaw freeze, but the travel vector still turns.
  if (RaceCore().resultCode == ResultCode::kNone && RaceCore().endKind == EndKind::kNone) {
    SetDriftAngle(c, c.driftAngleDivisor);
    c.driftYaw = std::min(c.driftYaw + 0.02, 1.0);
  }
  Turn(c.motion, turn);
}

// One drifting side (left shown in the names; the right mirrors it).
void SteerDriftSide(CarState& c, DriftState& state, DriftState& otherState, double& own, double& other, bool pushed,
                    bool otherPushed, const SteerInputs& in, const zt::Matrix4x4& turn) {
  const double step = c.steerStep;
  // With the factor at 1.2 and tyres at 100 the limit is 1.2, well beyond the 0.5 of plain
  // steering.
  const double limit = c.driftLimitFactor * c.driftLimitScale;
  if (state == DriftState::kDrifting) {
    if (pushed) own += in.throttle ? step / 3 : step;
    // The drift decays by itself, so it must be held. Pushed without throttle it gains 0.875 of a
    // step; with throttle 1/3 - 1/8, about 0.21, and below a third of the limit only about 0.04.
    own -= step * 0.125;
    if (own <= limit / 3) own -= step / 6;
    if (otherPushed) own -= (in.brake || in.throttle) ? step / 5 : step / 7;
    own = std::clamp(own, 0.0, limit);
    DriftTurn(c, turn);
    // The wait of more than 10 driftFrames keeps a drift from ending while its amount, angle or
    // yaw is still near 0.
    if (c.driftFrames > 10 && (own <= 0 || c.driftAngle <= 0 || c.driftYaw <= 0)) state = DriftState::kNone;
  } else if (state == DriftState::kCounterSteer) {
    if (pushed) {
      // The opposite amount has to be used up before this side builds; throttle slows both parts.
      if (other > 0) {
        other = std::max(other - (in.throttle ? step / 1.7 * 0.5 : step / 1.7), 0.0);
        own = std::max(own, 0.0);
      } else {
        own = std::min(own + (in.throttle ? step / 1.5 : step), limit);
      }
    } else if (own > 0) {
      state = DriftState::kDrifting;
    } else if (other > 0) {
      // The stick was released before this side gained anything, so the drift goes back to the
      // opposite side.
      state = DriftState::kNone;
      otherState = DriftState::kDrifting;
    } else {
      state = DriftState::kNone;
      otherState = DriftState::kNone;
    }
    DriftTurn(c, turn);
  } else if (state == DriftState::kStrong) {
    if (pushed) {
      if (other == 0) own = std::min(own + (in.throttle ? step * 1.5 * 0.5 : step * 1.5), limit);
      own = std::max(own, 0.0);
      other = std::max(other, 0.0);
    } else if (own > 0) {
      state = DriftState::kDrifting;
    } else {
      state = DriftState::kNone;
      otherState = DriftState::kNone;
    }
    DriftTurn(c, turn);
  }
}

void BuildSteerTurns(CarState& c, const CarSpec& spec, bool throttle) {
  const bool left = c.driftLeft != DriftState::kNone, right = c.driftRight != DriftState::kNone;
  // The added value makes the divisor smaller in a drift, which sharpens the turn. For a divisor
  // of 90 and steering 0.5, plain steering turns 0.9 degrees a frame (90 + 10) and a strong drift
  // about 0.97 (90 + 3).
  if (!left && !right) {
    c.turnAddPower = 10;
    c.turnAddCoast = 5;
  } else if (PlainOrCounterSteer(c.driftLeft) || PlainOrCounterSteer(c.driftRight)) {
    c.turnAddPower = 5;
    c.turnAddCoast = 0;
  } else if (c.driftLeft == DriftState::kStrong || c.driftRight == DriftState::kStrong) {
    c.turnAddPower = 3;
    c.turnAddCoast = -2;
  }
  // A negative angle turns to the left.
  c.leftTurnPower =
      zt::MakeRotationYMatrix(static_cast<float>(c.steerLeft * kSteerPi / (-spec.turnDivisorPower - c.turnAddPower)));
  c.rightTurnPower =
      zt::MakeRotationYMatrix(static_cast<float>(c.steerRight * kSteerPi / (spec.turnDivisorPower + c.turnAddPower)));
  c.leftTurnCoast =
      zt::MakeRotationYMatrix(static_cast<float>(c.steerLeft * kSteerPi / (-spec.turnDivisorCoast - c.turnAddCoast)));
  c.rightTurnCoast =
      zt::MakeRotationYMatrix(static_cast<float>(c.steerRight * kSteerPi / (spec.turnDivisorCoast + c.turnAddCoast)));
  c.activeLeftTurn = throttle ? c.leftTurnPower : c.leftTurnCoast;
  c.activeRightTurn = throttle ? c.rightTurnPower : c.rightTurnCoast;
}

// Worn tyres grip less: a smaller steering limit and drift scale.
void SetGrip(CarState& c) {
  const double t = c.tyreLife;
  // Both formulas meet at 70, where grip peaks with limit 0.5125 and scale 1.06. At 100 they give
  // 0.5 and 1.0, at 0 about 0.41 and 0.59.
  if (t <= 70) {
    c.steerLimit = 0.5125 - (70 - t) / 700;
    c.driftLimitScale = 1.06 - (70 - t) / 150;
  } else {
    c.steerLimit = (100 - t) / 2400 + 0.5;
    c.driftLimitScale = (100 - t) / 500 + 1.0;
  }
}

}  // namespace

void SteerCar() {
  CarState& c = RaceCore().car;
  const CarSpec& spec = RaceCore().carSpec;
  const SteerInputs in = ReadSteerInputs();
  const bool leftPushed = in.left > 0, rightPushed = in.right > 0;

  // Built before the amounts change, so this frame's turn uses the steering left by the last one.
  BuildSteerTurns(c, spec, in.throttle);

  // A half-pushed stick holds its amount: 240 asks for 0.3, and once the steering reaches 0.3 the
  // step becomes 0.
  if (in.right / kStickFull > c.steerRight || in.left / kStickFull > c.steerLeft)
    c.steerStep = spec.steerRate;
  else
    c.steerStep = 0;
  // Without this, released sticks would give a step of 0 and the steering would never unwind.
  if ((!leftPushed && !rightPushed) || Drifting(c)) c.steerStep = spec.steerRate;

  SetGrip(c);

  // Restarts from the heading without its slope, since motion still holds the last displacement.
  c.motion = UnitVectorOr({c.direction.x, 0.0f, c.direction.z}, c.motion);

  // The amounts and drift states stay as they are while the autopilot or pit lane drives.
  if (c.autopilot != AutopilotState::kOff || c.pitState != PitState::kOff) return;

  if (!Drifting(c)) {
    SteerPlainSide(c, c.steerLeft, c.steerRight, leftPushed, rightPushed, c.activeLeftTurn);
    SteerPlainSide(c, c.steerRight, c.steerLeft, rightPushed, leftPushed, c.activeRightTurn);
    SetDriftAngle(c, 1.0);
    c.driftLimitFactor = std::max(c.driftLimitFactor - 0.005, 0.9);
  } else {
    if (c.driftLeft != DriftState::kNone) {
      SteerDriftSide(c, c.driftLeft, c.driftRight, c.steerLeft, c.steerRight, leftPushed, rightPushed, in,
                     c.activeLeftTurn);
    }
    // Tested after the left side ran, so a drift handed from left to right is stepped again in
    // this frame.
    if (c.driftRight != DriftState::kNone) {
      SteerDriftSide(c, c.driftRight, c.driftLeft, c.steerRight, c.steerLeft, rightPushed, leftPushed, in,
                     c.activeRightTurn);
    }
  }
  // Set after the sides ran, so the wider limit counts from the next frame; plain steering takes
  // about 60 frames to bring it back to 0.9.
  if (CounterSteerOrStrong(c.driftLeft) || CounterSteerOrStrong(c.driftRight)) c.driftLimitFactor = 1.2;

  if (!Drifting(c)) {
    c.driftAngleDivisor = 1.2;
    if (c.driftYaw < 0.1)
      c.driftYaw += 0.002;
    else if (c.driftYaw > 0.1)
      c.driftYaw = 0.1;
  } else {
    // Falling from 1.2 to 1.0 over 20 frames lets the drift angle swell gradually.
    c.driftAngleDivisor = std::max(c.driftAngleDivisor - 0.01, 1.0);
  }
  if ((c.steerLeft == 0 && c.steerRight == 0) || !(c.driftYaw > 0)) c.driftYaw = 0;
}

void UpdateCarPhysics() {
  CarState& c = RaceCore().car;
  SteerCar();

  if ((c.autopilot != AutopilotState::kOff || c.pitState != PitState::kOff) && RaceCore().endKind == EndKind::kNone) {
    if (c.autopilot != AutopilotState::kOff)
      DriveAutopilot();
    else if (c.pitState != PitState::kOff)
      DrivePitLane();
  }

  c.direction = UnitVectorOr(c.motion, c.direction);
  c.bodyDirection = UnitVectorOr(c.direction, c.bodyDirection);
  c.leftVector = zt::MakeTransformedVector(c.direction, c.leftQuarterTurn);
  c.rightVector = zt::MakeTransformedVector(c.direction, c.rightQuarterTurn);

  FollowGround();

  // The yaw goes to the body alone, which was reset to the travel direction above, so it does not
  // add up over frames.
  const double yaw = c.driftYaw * c.driftAngle;
  if (c.steerLeft > c.steerRight)
    Turn(c.bodyDirection, zt::MakeRotationYMatrix(static_cast<float>(-yaw)));
  else if (c.steerRight > c.steerLeft)
    Turn(c.bodyDirection, zt::MakeRotationYMatrix(static_cast<float>(yaw)));

  // A standing car takes the heading its body shows, so it sets off the way it points.
  if (c.displaySpeed <= 0) {
    c.direction = c.bodyDirection;
    c.driftLeft = DriftState::kNone;
    c.driftRight = DriftState::kNone;
    c.steerLeft = 0;
    c.steerRight = 0;
    c.driftYaw = 0;
  }

  c.bodyLeft = zt::MakeTransformedVector(c.bodyDirection, c.leftQuarterTurn);
  c.bodyRight = zt::MakeTransformedVector(c.bodyDirection, c.rightQuarterTurn);

  CheckCarBodyHit();
  AnimateWheels();
  UpdateBodyPitch();
  if (c.crashSpin == 0)
    UpdateBounce();
  else
    UpdateCrashSpin();

  c.motion = zt::MakeScaledVector(c.direction, static_cast<float>(c.speed));
  PlaceCarModels(c.motion);
  JudgeLap();

  // Cut to a whole number, so 0.9 counts as standing in UseFuel.
  const int shownSpeed = static_cast<int>(c.displaySpeed);
  UseFuel(c.gear, c.revAngle, shownSpeed);
  WearTyres(shownSpeed);
}

}  // namespace game
