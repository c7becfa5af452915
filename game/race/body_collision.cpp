#include "game/race/body_collision.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/ZtLib.h"
#include "game/race/car_catalogue.h"
#include "game/race/course.h"
#include "game/race/drivetrain.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_math.h"
#include "game/race/race_settings.h"
#include "game/race/race_vectors.h"

namespace game {

namespace {

constexpr int kRumblePad = zt::kInputTypePad1;
constexpr int kRumblePower = 1000;
constexpr int kRumbleMs = 400;
constexpr int kShortSlowdownFrames = 120;
constexpr int kLongSlowdownFrames = 240;
constexpr float kCrashUnit = 0.05235988f;  // radians per crash angle unit (3 degrees)

// Pushes the car out of one wall polygon and charges the impact.
void HitWall(CarState& c, zt::Vector3 normal, double shownSpeed) {
  const double unit = c.wallDragUnit;
  const double a = ImpactAngleDegrees(normal, c.direction);
  const double dot = DotProduct(c.direction, normal);
  const double k = a <= 90 ? c.speed * dot + 1 : -c.speed * dot + 1;
  c.position = PointAlong(c.position, normal, k);

  if (a <= 90) {
    if (shownSpeed > 30) c.speed -= 5 * unit;
  } else if (a <= 100) {
    if (shownSpeed > 30) c.speed -= 2 * unit;
  } else if (a <= 125) {
    if (shownSpeed > 20) c.speed -= 5 * unit;
    if (c.crashSlowdown == CrashSlowdown::kNone && a > 110) c.crashSlowdown = CrashSlowdown::kShort;
    if (shownSpeed >= 200 && c.crashSpin == 0) c.crashSpin = 1;
  } else {
    if (shownSpeed > 20) c.speed -= 8 * unit;
    if (c.crashSlowdown == CrashSlowdown::kNone)
      c.crashSlowdown = shownSpeed >= 100 ? CrashSlowdown::kLong : CrashSlowdown::kShort;
    if (shownSpeed >= 200 && c.crashSpin == 0) c.crashSpin = 1;
  }
}

// The spin phases: the pitch rises 0.6 a frame to its mark while the body
// turns 3 units a frame; at 200 the next phase takes over.
void SpinAround(CarState& c, double pitchMark) {
  c.crashPitch = std::min(c.crashPitch + 0.6, pitchMark);
  c.crashYaw += 3.0f;
  if (c.crashYaw >= 200) {
    c.crashYaw = 200;
    ++c.crashSpin;
  }
  c.crashLift = std::max(c.crashLift - 1.0f, 0.0f);
}

}  // namespace

double ImpactAngleDegrees(zt::Vector3 normal, zt::Vector3 direction) {
  // Two unit vectors can give a dot product a rounding step beyond +-1,
  // whose arc cosine is not a number and would fail every angle test.
  const double dot = std::clamp(static_cast<double>(DotProduct(normal, direction)), -1.0, 1.0);
  return std::acos(dot) * 180.0 / std::numbers::pi;
}

void CheckCarBodyHit() {
  CarState& c = RaceCore().car;
  const CarSpec& spec = RaceCore().carSpec;
  const bool feedback = RaceCore().runState == RunState::kRunning && RaceCore().settings.demo != 1;
  const zt::ModelHitPolygonList list = zt::MV1HitTestCapsule(
      RaceCore().courseModels.course, kCourseWallFrame, PointAlong(c.position, c.bodyDirection, spec.noseReach),
      PointAlong(c.position, c.bodyDirection, spec.tailReach), static_cast<float>(spec.bodyRadius));
  if (list.count <= 0) {
    c.wallContact = 0;
  } else {
    c.wallContact = 1;
    if (feedback) zt::BeginPadRumble(kRumblePad, kRumblePower, kRumbleMs);
  }

  const double shownSpeed = c.displaySpeed;  // every polygon judges the speed the frame began with
  for (int i = 0; i < list.count; ++i) {
    if (feedback) RaceCore().hitSoundRequest = 1;
    HitWall(c, zt::MV1GetHitPolygon(list, i).normal, shownSpeed);
  }
  zt::MV1FreeHitPolygonList(list);

  if (c.crashSlowdown == CrashSlowdown::kNone) {
    c.crashSlowdownFrames = 0;
  } else {
    ++c.crashSlowdownFrames;
    const int limit = c.crashSlowdown == CrashSlowdown::kShort ? kShortSlowdownFrames : kLongSlowdownFrames;
    if (c.crashSlowdownFrames > limit) {
      c.crashSlowdown = CrashSlowdown::kNone;
      c.crashSlowdownFrames = 0;
    }
  }

  RebuildGearGains();
}

void UpdateCrashSpin() {
  CarState& c = RaceCore().car;
  c.driftLeft = DriftState::kNone;
  c.driftRight = DriftState::kNone;
  c.wallContact = 0;
  c.bodyDamaged = 1;
  if (c.crashSound == 0) c.crashSound = 1;
  zt::MV1ShowFrame(RaceCore().carModels.body, kBodyIntactFrame, 0);
  zt::MV1ShowFrame(RaceCore().carModels.body, kBodyDamagedFrame, 1);

  // Each phase hands over to the next within the frame once its end holds.
  if (c.crashSpin == 1) {  // rise
    c.crashPitch = std::max(c.crashPitch - 1.8, -27.0);
    c.crashYaw = std::min(c.crashYaw + 1.5, 20.0);
    if (c.crashLift + 7.5 > 100) {
      c.crashLift = 100;
      c.crashSpin = 2;
    } else {
      c.crashLift += 7.5f;
    }
  }
  if (c.crashSpin == 2) SpinAround(c, 0.0);   // the nose comes up level ...
  if (c.crashSpin == 3) SpinAround(c, 27.0);  // ... and on up while the turn completes
  if (c.crashSpin == 4) {                     // settle
    c.crashPitch = std::max(c.crashPitch - 0.3, 0.0);
    c.crashYaw += 1.5f;
    if (c.crashYaw >= 240) {
      c.crashYaw = 240;
      c.crashSpin = 5;
    }
    c.crashLift = std::max(c.crashLift - 1.5f, 0.0f);
  }
  if (c.crashSpin == 5) {
    c.crashPitch = 0;
    c.crashYaw = 0;
    c.crashLift = 0;
    c.crashSpin = 0;
    c.crashSound = 0;
  }

  c.crashPitchMatrix = zt::MakeAxisRotationMatrix(c.leftVector, c.crashPitch * kCrashUnit);
  c.crashYawMatrix = zt::MakeRotationYMatrix(c.crashYaw * kCrashUnit);
}

}  // namespace game
