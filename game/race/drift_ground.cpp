#include "game/race/drift_ground.h"

#include <algorithm>

#include "engine/ZtLib.h"
#include "game/base/base_core.h"
#include "game/base/frame_pacing.h"
#include "game/race/car_catalogue.h"
#include "game/race/course.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_math.h"
#include "game/race/race_settings.h"

namespace game {

namespace {

constexpr int kDriftWindowFrames = 15;
constexpr double kDriftStartSpeed = 30.0;  // km/h
constexpr float kPitMarkerProbe = 500.0f;
constexpr float kGroundProbeHalf = 100.0f;
constexpr double kDriftBoostMax = 0.005f;
constexpr double kWallBoostLoss = 7.5e-5;

// Boost a drift earns per frame, by its age and angle: strongest at the
// start and in its second second, half in between, nothing after two.
double DriftBoostStep(int frames, double angle, int tyreClass) {
  if (frames > 120) return 0;
  const bool half = frames >= 20 && frames <= 60;
  if (angle > 0.45) return half ? 8e-7f : 1.6e-6f;
  if (!(angle < 0.45)) return 0;
  if (tyreClass == 2 || tyreClass == 3) {
    return half ? (3 - tyreClass) * 5e-8 + 4.5e-7 : (3 - tyreClass) * 1e-7 + 9e-7;
  }
  return half ? 5.5e-7 : 1.1e-6;
}

}  // namespace

void DriftAndGround() {
  CarState& c = RaceCore().car;
  const int course = RaceCore().courseModels.course;

  const zt::Vector3 below = {c.position.x, c.position.y - kPitMarkerProbe, c.position.z};
  c.onPitMarker = zt::MV1HitTestLine(course, kPitEntryFirstFrame, c.position, below).hit == 1 ? 1 : 0;

  const InputRecordSet& set = BaseCore().inputRecord.sets[RaceCore().settings.inputSet == 1 ? 1 : 0];
  const int i = InputRecordEntry();
  const bool left = set.steerLeft[i] > 0, right = set.steerRight[i] > 0;
  const bool throttle = set.throttle[i] != 0, brake = set.brake[i] != 0;

  // Braking while steering with the throttle off opens the window; the
  // throttle must come before it runs out.
  if (left && !right && !throttle && brake) c.driftWindowLeft = kDriftWindowFrames;
  if (right && !left && !throttle && brake) c.driftWindowRight = kDriftWindowFrames;
  if (c.driftWindowLeft > 0) --c.driftWindowLeft;
  if (c.driftWindowRight > 0) --c.driftWindowRight;

  const bool launch = !brake && throttle && c.displaySpeed >= kDriftStartSpeed;
  if (c.driftWindowLeft > 0 && launch) {
    if (c.steerRight == 0 && c.driftLeft == DriftState::kNone)
      c.driftLeft = DriftState::kDrifting;
    else if (c.driftLeft == DriftState::kDrifting)
      c.driftLeft = DriftState::kStrong;
    c.driftWindowLeft = 0;
  }
  if (c.driftWindowRight > 0 && launch) {
    if (c.steerLeft == 0 && c.driftRight == DriftState::kNone)
      c.driftRight = DriftState::kDrifting;
    else if (c.driftRight == DriftState::kDrifting)
      c.driftRight = DriftState::kStrong;
    c.driftWindowRight = 0;
  }

  const bool drifting = c.driftLeft != DriftState::kNone || c.driftRight != DriftState::kNone;
  c.driftFrames = drifting ? c.driftFrames + 1 : 0;

  if (drifting && c.onPitMarker == 0)
    c.driftBoost += DriftBoostStep(c.driftFrames, c.driftAngle, RaceCore().carSpec.tyreClass);
  if (c.wallContact == 1) c.driftBoost -= kWallBoostLoss;
  c.driftBoost = std::clamp(c.driftBoost, 0.0, kDriftBoostMax);
}

void FollowGround() {
  CarState& c = RaceCore().car;
  const zt::Vector3 p = c.groundProbePoint;
  const zt::ModelHitPolygon hit =
      zt::MV1HitTestLine(RaceCore().courseModels.course, kCourseGroundFrame, {p.x, p.y + kGroundProbeHalf, p.z},
                         {p.x, p.y - kGroundProbeHalf, p.z});
  if (hit.hit != 1) return;  // over a gap the car keeps its height and direction

  // Along the surface: the normal crossed with the side vector. A normal
  // parallel to the side vector gives no direction; the car keeps its own.
  const zt::Vector3 along = zt::MakeCrossVector(hit.normal, c.leftVector);
  if (along.x != 0.0f || along.y != 0.0f || along.z != 0.0f) {
    c.direction = along;
    c.bodyDirection = along;
  }

  const double lift = c.shadowPitch < 0 ? 10.0 : 2.0;  // nose down sits higher
  const float target = static_cast<float>(hit.position.y + RaceCore().carSpec.rideHeight + lift);
  if (RaceCore().runState != RunState::kBeforeStart) {
    c.position.y = target;
  } else if (c.position.y < target) {
    c.position.y = std::min(c.position.y + 1.0f, target);
  } else if (c.position.y > target) {
    c.position.y = std::max(c.position.y - 1.0f, target);
  }
}

}  // namespace game
