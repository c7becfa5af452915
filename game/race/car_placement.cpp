/*
 * Shows the car where the physics step has put it and spends its fuel and tyres. AnimateWheels and
 * UpdateBodyPitch set the yaw, pitch, dive, squat and roll, and PlaceCarModels adds the motion to
 * the position and builds the body matrix from those values, so it has to run after them. The
 * drawing functions read the wheel points, pitch and yaw that this leaves in the shared car state.
 * UseFuel and WearTyres drain their stores each frame and refill them on the same pit stop frame.
 */
#include "game/race/car_placement.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "game/base/base_core.h"
#include "game/base/frame_pacing.h"
#include "game/race/car_catalogue.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"
#include "game/race/race_vectors.h"

namespace game {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kTrailStoreEvery = 3;  // frames between stored trail points
constexpr int kTrailTimerCycle = 30;
constexpr int kTrailLifeFrames = 29;     // an entry older than this is emptied
constexpr int kStationaryService = 119;  // pit stop frame of the service
// An offset below this value marks a flame in motion; at this value it rests.
constexpr float kFlameRest = 10.0f;
constexpr double kFlameRevs = 2.6;

struct FrameInputs {
  bool throttle, brake, left, right;
};

// This frame's driving inputs from the record slot the car reads.
FrameInputs RecordedInputs() {
  const InputRecordSet& set = BaseCore().inputRecord.sets[RaceCore().settings.inputSet == 1 ? 1 : 0];
  const int i = InputRecordEntry();
  return {set.throttle[i] != 0, set.brake[i] != 0, set.steerLeft[i] > 0, set.steerRight[i] > 0};
}

// While this is false, AnimateWheels leaves the front wheel steering and the body roll as they
// were.
bool PlayerDrives() {
  return RaceCore().car.autopilot == AutopilotState::kOff && RaceCore().car.pitState == PitState::kOff;
}
bool Drifting() {
  return RaceCore().car.driftLeft != DriftState::kNone || RaceCore().car.driftRight != DriftState::kNone;
}
bool StrongDrift() {
  return RaceCore().car.driftLeft == DriftState::kStrong || RaceCore().car.driftRight == DriftState::kStrong;
}

// Zeroing a point is how an entry is deleted. Only the left side is tested, so both sides must be
// written and cleared together.
bool TrailEntryEmpty(int k) {
  const zt::Vector3& p = RaceCore().driftTrail.left[k];
  return p.x == 0.0f || p.y == 0.0f || p.z == 0.0f;
}

void SetRearSmoke(int frame, float opacity) {
  for (int t : {RaceCore().carModels.tyreRearLeft, RaceCore().carModels.tyreRearRight}) {
    zt::MV1SetFrameOpacity(t, frame, opacity);
    zt::MV1ShowFrame(t, frame, 1);
  }
}

void HideRearSmoke() {
  for (int t : {RaceCore().carModels.tyreRearLeft, RaceCore().carModels.tyreRearRight}) {
    zt::MV1ShowFrame(t, kTyreSmokeFirstFrame, 0);
    zt::MV1ShowFrame(t, kTyreSmokeSecondFrame, 0);
  }
}

// While drifting, a point pair is stored on timer values 0, 3, up to 27, which fills the ten slots
// once per 30-frame cycle. In a long drift, a slot after the first that is filled on frame f with
// age 0 is emptied on frame f + 29, one frame before it is written again.
void UpdateDriftTrail() {
  CarState& c = RaceCore().car;
  DriftTrail& t = RaceCore().driftTrail;
  if (Drifting()) {
    if (c.trailTimer % kTrailStoreEvery == 0) {
      t.left[c.trailIndex] = c.wheelRearLeft;
      t.right[c.trailIndex] = c.wheelRearRight;
      ++c.trailIndex;
      if (c.trailIndex >= kTrailPoints) {
        c.trailIndex = 0;
        t.age[0] = 0;
      }
    }
    // The cycle is a multiple of the store interval, so the points stay evenly spaced across the
    // wrap.
    if (++c.trailTimer >= kTrailTimerCycle) c.trailTimer = 0;
  } else {
    c.trailIndex = 0;
    c.trailTimer = 0;
  }
  // Runs outside a drift too, so the points left behind still age and vanish.
  for (int k = 0; k < kTrailPoints; ++k) {
    if (TrailEntryEmpty(k)) continue;
    if (++t.age[k] > kTrailLifeFrames) {
      t.left[k] = {0, 0, 0};
      t.right[k] = {0, 0, 0};
      t.age[k] = 0;
    }
  }
}

void ServiceBody() {
  CarState& c = RaceCore().car;
  c.bodyDamaged = 0;
  zt::MV1ShowFrame(RaceCore().carModels.body, kBodyIntactFrame, 1);
  zt::MV1ShowFrame(RaceCore().carModels.body, kBodyDamagedFrame, 0);
}

}  // namespace

void AnimateWheels() {
  CarState& c = RaceCore().car;
  const FrameInputs in = RecordedInputs();
  // PlaceCarModels works out the crash direction later in the step, so in a crash the yaw follows
  // the one from the frame before.
  const zt::Vector3 facing = c.crashSpin > 0 ? c.crashDirection : c.bodyDirection;
  const double yaw = std::atan2(static_cast<double>(facing.x), static_cast<double>(facing.z));
  c.travelYaw = std::atan2(static_cast<double>(c.direction.x), static_cast<double>(c.direction.z));

  // The body turns at most a quarter turn a frame.
  double d = yaw - c.modelYaw;
  // Takes the short way round: from 3.0 to -3.0 the raw difference is -6.0, which becomes about
  // 0.28.
  if (d > kPi) {
    d -= 2.0 * kPi;
  } else if (d < -kPi) {
    d += 2.0 * kPi;
  }
  c.modelYaw += std::clamp(d, -kPi / 2.0, kPi / 2.0);

  if (PlayerDrives()) {
    // The nose takes 20 frames of braking without throttle to dip fully to 0.02, and rises at the
    // same rate.
    if (in.brake && !in.throttle && c.speed > 0.0) {
      c.brakeDive = std::min(c.brakeDive + 0.001, 0.02);
    } else if (c.brakeDive > 0.0) {
      c.brakeDive -= 0.001;
    }
    // Comes on top of the step above, so at a standstill the dive fades twice as fast.
    if (c.speed == 0.0 && c.brakeDive > 0.0) c.brakeDive -= 0.001;
  }
  // Outside the demo, a result makes the nose dip five times faster while the car still rolls,
  // whoever drives.
  if (RaceCore().resultCode != ResultCode::kNone && RaceCore().settings.demo == 0 && c.speed > 0.0) {
    c.brakeDive = std::min(c.brakeDive + 0.005, 0.02);
  }

  // One dip and return: kShifted passes after one call, the squat climbs to 0.01 in about ten
  // frames and then falls back. The clamp to 0 stops rounding from leaving a small tilt.
  switch (c.shiftSquatState) {
    case SquatState::kShifted: c.shiftSquatState = SquatState::kRising; break;
    case SquatState::kRising:
      if (c.shiftSquat <= 0.01) c.shiftSquat += 0.001;
      if (c.shiftSquat >= 0.01) c.shiftSquatState = SquatState::kFalling;
      break;
    case SquatState::kFalling:
      if (c.shiftSquat >= 0.0) c.shiftSquat -= 0.001;
      if (c.shiftSquat <= 0.0) {
        c.shiftSquatState = SquatState::kIdle;
        c.shiftSquat = 0.0;
      }
      break;
    default: break;
  }

  // wheelSpin counts half turns. The rotations are set before spin and steering are updated below,
  // so the tyres show the previous frame's values.
  const float spin = static_cast<float>(c.wheelSpin * kPi);
  const float rearYaw = static_cast<float>(kPi + c.modelYaw);
  const float frontYaw = static_cast<float>(kPi + c.modelYaw + c.frontWheelSteer);
  zt::MV1SetModelRotation(RaceCore().carModels.tyreFrontLeft, spin, frontYaw, 0.0f);
  zt::MV1SetModelRotation(RaceCore().carModels.tyreFrontRight, spin, frontYaw, 0.0f);
  zt::MV1SetModelRotation(RaceCore().carModels.tyreRearLeft, spin, rearYaw, 0.0f);
  zt::MV1SetModelRotation(RaceCore().carModels.tyreRearRight, spin, rearYaw, 0.0f);

  if (PlayerDrives()) {
    // Front wheels move at half the steering rate, and stop when SteerCar sets the step to 0 for a
    // stick held part way. Left wins if both are pushed.
    const double step = c.steerStep * 0.5;
    if (in.left) {
      c.frontWheelSteer = std::max(c.frontWheelSteer - step, -c.steerLimit);
    } else if (in.right) {
      c.frontWheelSteer = std::min(c.frontWheelSteer + step, c.steerLimit);
    } else if (c.frontWheelSteer > 0.0) {
      c.frontWheelSteer = std::max(c.frontWheelSteer - step, 0.0);
    } else if (c.frontWheelSteer < 0.0) {
      c.frontWheelSteer = std::min(c.frontWheelSteer + step, 0.0);
    }
  }

  // Both parts meet at speed 200, where the wheel turns 0.2 half turns, or 36 degrees, a frame.
  c.wheelSpin -= c.displaySpeed > 200.0 ? 0.2 : c.displaySpeed * 0.001;
  // 100 units are 50 whole turns, so going back to 0 hardly shows.
  if (c.wheelSpin < -100.0) c.wheelSpin = 0.0;

  if (PlayerDrives()) {
    if (c.steerLeft > 0.0) c.bodyRoll = static_cast<float>(std::max(-c.steerLeft, -1.0));
    // Comes after the left side, so right decides the roll while both amounts are above 0.
    if (c.steerRight > 0.0) c.bodyRoll = static_cast<float>(std::min(c.steerRight, 1.0));
    if (c.steerLeft == 0.0 && c.steerRight == 0.0) {
      if (c.bodyRoll <= 0.0f) {
        c.bodyRoll = 0.0f;
      } else {
        c.bodyRoll -= 0.1f;
      }
    }
  }
}

void UpdateBodyPitch() {
  CarState& c = RaceCore().car;
  // The slope is measured against a fixed run of 1.1: a y of 0.11 gives about 5.7 degrees. The
  // shadow keeps the body's slope even in a crash, when the model follows the crash direction.
  c.shadowPitch = std::atan2(static_cast<double>(c.bodyDirection.y), 1.1);
  const zt::Vector3 facing = c.crashSpin > 0 ? c.crashDirection : c.bodyDirection;
  c.modelPitch = std::atan2(static_cast<double>(facing.y), 1.1);
  // Yaw is left at 0 here because PlaceCarModels later sets a full matrix that includes it.
  zt::MV1SetModelRotation(RaceCore().carModels.body,
                          static_cast<float>(c.modelPitch - c.brakeDive - c.shiftSquat - c.bounce), 0.0f,
                          c.bodyRoll / 10.0f);
}

void UpdateBounce() {
  CarState& c = RaceCore().car;
  // The formula gives exactly 0.01 at 300, so the cap joins without a jump.
  const double step = c.displaySpeed > 300.0 ? 0.01 : c.displaySpeed * 0.0001 / 3.0;
  if (c.bounceFalling == 0) {
    if (c.bounce < 0.01f) c.bounce = static_cast<float>(c.bounce + step);
    if (c.bounce >= 0.01f) c.bounceFalling = 1;
  }
  // Not an else: the call that reaches the top also takes the first step down. At speed 150 the
  // step is 0.005, so successive calls leave 0.005, 0.005 and about 0.
  if (c.bounceFalling == 1) {
    if (c.bounce > 0.0f) c.bounce = static_cast<float>(c.bounce - step);
    if (c.bounce <= 0.0f) c.bounceFalling = 0;
  }
}

void PlaceCarModels(zt::Vector3 motion) {
  CarState& c = RaceCore().car;
  const CarModels& m = RaceCore().carModels;
  c.position = VectorSum(c.position, motion);

  zt::Vector3 facing = c.bodyDirection;
  zt::Vector3 left = c.bodyLeft;
  zt::Vector3 right = c.bodyRight;
  zt::Vector3 bodyPosition = c.position;
  // Outside a crash the crash direction follows the body, so a spin starts from the current
  // heading. In a crash the travel direction is pitched, then yawed, and the side vectors are
  // rebuilt to match.
  if (c.crashSpin == 0) {
    c.crashDirection = c.bodyDirection;
  } else {
    c.crashDirection =
        zt::MakeTransformedVector(zt::MakeTransformedVector(c.direction, c.crashPitchMatrix), c.crashYawMatrix);
    facing = c.crashDirection;
    left = zt::MakeTransformedVector(facing, c.leftQuarterTurn);
    right = zt::MakeTransformedVector(facing, c.rightQuarterTurn);
    // Only the body is lifted; the wheels below are placed from the car's own position.
    bodyPosition = PointAbove(c.position, c.crashLift);
  }
  zt::MV1SetModelPosition(m.body, bodyPosition);
  if (RaceCore().carSpec.exhaustEffect > 0) {
    const InputRecordSet& set = BaseCore().inputRecord.sets[RaceCore().settings.inputSet == 1 ? 1 : 0];
    UpdateTurboFire(set.throttle[InputRecordEntry()], bodyPosition, facing,
                    static_cast<float>(c.modelPitch - c.brakeDive - c.shiftSquat), static_cast<float>(c.modelYaw + kPi),
                    c.revAngle);
  }
  const zt::Vector3 front = PointAlong(c.position, facing, RaceCore().carSpec.frontAxle);
  const zt::Vector3 rear = PointAlong(c.position, facing, RaceCore().carSpec.rearAxle);
  c.wheelFrontLeft = PointAlong(front, left, c.halfTrack);
  c.wheelFrontRight = PointAlong(front, right, c.halfTrack);
  c.wheelRearLeft = PointAlong(rear, left, c.halfTrack);
  c.wheelRearRight = PointAlong(rear, right, c.halfTrack);
  zt::MV1SetModelPosition(m.tyreFrontLeft, c.wheelFrontLeft);
  zt::MV1SetModelPosition(m.tyreFrontRight, c.wheelFrontRight);
  zt::MV1SetModelPosition(m.tyreRearLeft, c.wheelRearLeft);
  zt::MV1SetModelPosition(m.tyreRearRight, c.wheelRearRight);

  // The scale is read back so the new matrix keeps it. The order is scale, pitch, roll, yaw, then
  // move: rotating after the move would swing the car round the world's origin.
  const zt::Vector3 scale = zt::MV1GetModelScale(m.body);
  zt::Matrix4x4 body = zt::MakeScaleMatrix(scale.x, scale.y, scale.z);
  body = zt::MakeProductMatrix(
      body, zt::MakeRotationXMatrix(static_cast<float>(c.modelPitch - c.brakeDive - c.shiftSquat - c.bounce)));
  body = zt::MakeProductMatrix(body, zt::MakeRotationZMatrix(-c.bodyRoll / 10.0f));
  body = zt::MakeProductMatrix(body, zt::MakeRotationYMatrix(static_cast<float>(c.modelYaw + kPi)));
  body = zt::MakeProductMatrix(body, zt::MakeTranslationMatrix(bodyPosition.x, bodyPosition.y, bodyPosition.z));
  zt::MV1SetModelMatrix(m.body, body);

  // Uses the body direction and not the crash facing, so a spin does not throw the probe point
  // about.
  c.groundProbePoint =
      PointAlong(PointAlong(c.position, c.bodyDirection, RaceCore().carSpec.frontAxle), c.rightVector, c.halfTrack);

  UpdateDriftTrail();

  // The two smoke frames cross-fade, their opacities adding up to 1. A strong drift moves to the
  // second in 20 frames, a lesser one returns to the first in 50.
  if (Drifting() && c.displaySpeed > 100.0) {
    SetRearSmoke(kTyreSmokeFirstFrame, c.smokeFade);
    SetRearSmoke(kTyreSmokeSecondFrame, 1.0f - c.smokeFade);
    if (StrongDrift()) {
      c.smokeFade = std::max(c.smokeFade - 0.05f, 0.0f);
    } else {
      c.smokeFade = std::min(c.smokeFade + 0.02f, 1.0f);
    }
  } else {
    HideRearSmoke();
    c.smokeFade = 1.0f;
  }
}

void UseFuel(int gear, double revAngle, int speedInt) {
  CarState& c = RaceCore().car;
  const int use = RaceCore().carSpec.fuelUse;
  // Lower gears burn more: with sixSpeed 1, first gear adds 5 and sixth adds 0.
  const int gears = RaceCore().carSpec.sixSpeed - gear + 5;
  if (c.pitState == PitState::kOff && c.fuel > 0.0f && RaceCore().runState != RunState::kStopped) {
    if (speedInt > 0) {
      // With use 2, first gear of a six-speed car and revAngle 2 this is 12 / 1500, or 0.008 a
      // frame; standing it is 10 / 4000, or 0.0025. The last step may end just below 0, after
      // which the test above stops the drain.
      c.fuel = static_cast<float>(c.fuel - (use * use + 1 + gears + revAngle) / 1500.0);
    } else {
      c.fuel = static_cast<float>(c.fuel - (use + 1 + gears + revAngle) / 4000.0);
    }
  }
  // WearTyres makes the same test, so fuel, body and tyres are restored in one frame.
  if (c.pitStopFrames == kStationaryService && RaceCore().runState == RunState::kRunning) {
    c.fuel = 100.0f;
    ServiceBody();
  }
}

void WearTyres(int speedInt) {
  CarState& c = RaceCore().car;
  if (c.pitState == PitState::kOff && c.tyreLife > 0.0f) {
    // Wear per frame: 0.002 straight on at speed 200, 0.0015 when steering at 0.5, and at drift
    // angle 1 either 0.01 in a plain drift or 0.02 in the other drift states. SetGrip turns the
    // remaining life into steering limits.
    double wear;
    if (c.steerLeft == 0.0 && c.steerRight == 0.0) {
      wear = speedInt / 100000.0;
    } else if (!Drifting()) {
      wear = (std::max(c.steerLeft, c.steerRight) + 1.0) / 1000.0;
    } else {
      const double divisor =
          c.driftLeft == DriftState::kDrifting || c.driftRight == DriftState::kDrifting ? 200.0 : 100.0;
      wear = (c.driftAngle * c.driftAngle + 1.0) / divisor;
    }
    c.tyreLife = static_cast<float>(c.tyreLife - wear);
  }
  if (c.pitStopFrames == kStationaryService && RaceCore().runState == RunState::kRunning) c.tyreLife = 100.0f;
}

void UpdateBrakeGlow() {
  CarState& c = RaceCore().car;
  const bool braking = RecordedInputs().brake && c.displaySpeed > 0.0;
  // The glow needs 100 frames of braking to reach full red, and as many to fade.
  c.brakeGlow = std::clamp(c.brakeGlow + (braking ? 0.01 : -0.01), 0.0, 1.0);
  const CarModels& m = RaceCore().carModels;
  for (int t : {m.tyreFrontLeft, m.tyreFrontRight, m.tyreRearLeft, m.tyreRearRight}) {
    zt::MV1SetMaterialEmissive(t, 2, static_cast<float>(c.brakeGlow), 0.0f, 0.0f, 1.0f);
  }
}

void DrawCarShadowAndTrail(int pass) {
  const CarState& c = RaceCore().car;
  zt::SetDrawFilterMode(zt::kDrawFilterPoint);
  if (pass == 1) {
    const int shadow = RaceCore().carModels.shadow;
    zt::MV1SetModelPosition(
        shadow, {c.position.x, static_cast<float>(c.position.y + RaceCore().carSpec.shadowDrop), c.position.z});
    // Nearly a quarter turn is taken off the pitch, to which the slope is added.
    zt::MV1SetModelRotation(shadow, static_cast<float>(c.shadowPitch - 1.57), static_cast<float>(c.modelYaw + kPi),
                            0.0f);
    zt::MV1RenderModel(shadow);
  } else {
    TrailColour& tint = RaceCore().trailColour;
    // Applied before the tint is stepped, so a change shows at the next draw. Each draw of this
    // pass moves the tint: a strong drift brings blue to its floor in 16 draws and green in 22,
    // and a lesser drift undoes this at half the speed.
    zt::SetBrightnessRGB(255, tint.green, tint.blue);
    if (StrongDrift()) {
      tint.green = std::max(tint.green - 6, 127);
      tint.blue = std::max(tint.blue - 12, 63);
    } else if (Drifting()) {
      tint.green = std::min(tint.green + 3, 255);
      tint.blue = std::min(tint.blue + 6, 255);
    } else {
      tint.green = 255;
      tint.blue = 255;
    }
    for (int k = 0; k < kTrailPoints; ++k) {
      if (TrailEntryEmpty(k)) continue;
      zt::DrawGraphBillboard(RaceCore().driftTrail.left[k], 0.5f, 0.5f, 80.0f, 0.0f, RaceCore().carModels.auraImage, 1,
                             0);
      zt::DrawGraphBillboard(RaceCore().driftTrail.right[k], 0.5f, 0.5f, 80.0f, 0.0f, RaceCore().carModels.auraImage, 1,
                             0);
    }
    // Brightness and filter stay set for later drawing, so both are put back.
    zt::SetBrightnessRGB(255, 255, 255);
  }
  zt::SetDrawFilterMode(zt::kDrawFilterBilinear);
}

void PlaceSkidStreaks() {
  const CarState& c = RaceCore().car;
  const std::array<int, 4>& s = RaceCore().carModels.streaks;
  const float pitch = static_cast<float>(std::atan2(static_cast<double>(c.direction.y), 1.1) - 1.57);
  const float yaw =
      static_cast<float>(std::atan2(static_cast<double>(c.direction.x), static_cast<double>(c.direction.z)) + kPi);
  // Must match the streak order: the first two are the front pair, the last two the rear pair.
  const zt::Vector3 wheels[4] = {c.wheelFrontRight, c.wheelFrontLeft, c.wheelRearRight, c.wheelRearLeft};
  for (int k = 0; k < 4; ++k) {
    zt::MV1SetModelRotation(s[k], pitch, yaw, 0.0f);
    zt::Vector3 p = PointAlong(wheels[k], c.direction, -500.0);
    p.y -= 15.0f;
    zt::MV1SetModelPosition(s[k], p);
  }
  // The streaks are still moved in a crash, but not drawn.
  if (c.crashSpin != 0) return;
  const bool drifting = Drifting();
  // The front pair also shows in plain steering held at the grip limit; the rear pair needs a
  // drift.
  if (drifting || (std::max(c.steerLeft, c.steerRight) >= c.steerLimit && c.displaySpeed > 10.0)) {
    zt::MV1RenderModel(s[0]);
    zt::MV1RenderModel(s[1]);
  }
  if (drifting) {
    zt::MV1RenderModel(s[2]);
    zt::MV1RenderModel(s[3]);
  }
}

void UpdateTurboFire(int throttle, zt::Vector3 position, zt::Vector3 direction, float pitch, float yaw, double rev) {
  ExhaustFlame& f = RaceCore().exhaustFlame;
  bool fire = false;
  if (throttle == 1 && rev >= kFlameRevs && f.step != 3) f.step = 1;
  // The flame fires when the throttle is let go with the revs still high; if they drop first, it
  // stays armed.
  if (throttle == 0 && rev >= kFlameRevs && f.step == 1 && f.frames == 0) fire = true;
  if (f.step == 2) fire = true;
  if (fire) {
    f.offset = kFlameRest;
    f.step = 3;
  }
  // From firing, the offset leaves the calls at 4, 1, -2, -5 and -8. The fifth call moves to step
  // 4, and the sixth passes -10 and returns the flame to rest. The first call drops twice, because
  // the block below runs as well.
  if (f.step == 3) {
    ++f.frames;
    if (f.offset >= kFlameRest) f.offset -= 3.0f;
    if (f.frames == 5) {
      f.frames = 0;
      f.step = 4;
    }
  }
  if (f.offset < kFlameRest) {
    f.offset -= 3.0f;
    if (f.offset <= -10.0f) {
      f.offset = kFlameRest;
      f.step = 0;
    }
  }
  zt::MV1SetModelPosition(RaceCore().carModels.exhaustFlame, PointAlong(position, direction, f.offset));
  zt::MV1SetModelRotation(RaceCore().carModels.exhaustFlame, pitch, yaw, 0.0f);
}

}  // namespace game
