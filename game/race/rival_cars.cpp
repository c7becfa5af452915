/*
 * Steers, moves, judges and draws the computer-driven cars. UpdateRivals sets each car's speed,
 * then StepRival runs its steps in a fixed order: turn toward the waypoint, fit the heading to the
 * ground, turn the models, move, and judge the lap at the new position. The steps pass their
 * results through RivalBody, where motion is a heading while steering and the frame's displacement
 * from just before DriveRival. The ground step reads the probe that DriveRival placed on the
 * previous frame.
 */
#include "game/race/rival_cars.h"

#include <algorithm>
#include <cmath>

#include "engine/ZtLib.h"
#include "game/race/course.h"
#include "game/race/race_core.h"
#include "game/race/race_math.h"

namespace game {

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kWaypointRadius = 20000.0f;
// Squared: a waypoint is reached within about 316 units.
constexpr float kWaypointReachedSq = 100000.0f;
constexpr float kGroundProbe = 100.0f;  // above and below the probe point
constexpr float kJudgeProbe = 100.0f;
constexpr float kBodyPitchRun = 1.1f;  // the pitch follows the slope damped by this run

zt::Vector3 Add(zt::Vector3 a, zt::Vector3 b) { return zt::Vector3{a.x + b.x, a.y + b.y, a.z + b.z}; }

zt::Vector3 Along(zt::Vector3 base, zt::Vector3 dir, float amount) {
  return Add(base, zt::MakeScaledVector(dir, amount));
}

bool HitsBelow(int frame, zt::Vector3 p) {
  return zt::MV1HitTestLine(RaceCore().courseModels.course, frame, p, zt::Vector3{p.x, p.y - kJudgeProbe, p.z}).hit !=
         0;
}

// The four wheel centres from a body point, a facing and its side vectors.
void PlaceWheels(RivalBody& b, zt::Vector3 base, zt::Vector3 dir, zt::Vector3 left, zt::Vector3 right) {
  // Both axles are added along dir, so an axle behind the base point needs a negative offset.
  const zt::Vector3 front = Along(base, dir, b.frontAxle);
  const zt::Vector3 rear = Along(base, dir, b.rearAxle);
  b.wheels[kRivalFrontLeft] = Along(front, left, b.halfTrack);
  b.wheels[kRivalFrontRight] = Along(front, right, b.halfTrack);
  b.wheels[kRivalRearLeft] = Along(rear, left, b.halfTrack);
  b.wheels[kRivalRearRight] = Along(rear, right, b.halfTrack);
}

float SquaredDistance(zt::Vector3 a, float x, float y, float z) {
  const float dx = a.x - x, dy = a.y - y, dz = a.z - z;
  return dx * dx + dy * dy + dz * dz;
}

}  // namespace

void UpdateRivals(RunState runState) {
  const int count = std::clamp(RaceCore().rivalCount, 0, kMaxRivals);
  for (int i = 0; i < count; ++i) {
    RivalCar& rival = RaceCore().rivals[i];
    RivalDrive& d = rival.drive;
    d.displaySpeed = d.speed * 40 / 10;
    // Before the start a rival holds its speed but still steers and follows the ground.
    if (runState != RunState::kBeforeStart) {
      // displaySpeed was taken before the gain, so the speed can end up to one gain above the
      // limit: at a top speed of 200, 49.9 shows 199.6 and still grows.
      if (d.displaySpeed < d.topSpeed) d.speed += d.speedGain;
      if (d.speed < 0) d.speed = 0;
    }
    StepRival(rival);
  }
}

void StepRival(RivalCar& rival) {
  RivalBody& b = rival.body;
  // Takes out the slope that the last ground step put in, so steering turns in the plane;
  // FollowRivalGround brings the slope back.
  const zt::Vector3 flat{b.travelDirection.x, 0.0f, b.travelDirection.z};
  b.motion = UnitVectorOr(flat, b.motion);
  SteerRivalToWaypoint(rival);
  b.travelDirection = UnitVectorOr(b.motion, b.travelDirection);
  b.direction = UnitVectorOr(b.travelDirection, b.direction);
  // The ground step crosses the normal with travelLeft, so the side vectors must be renewed first.
  b.travelLeft = zt::MakeTransformedVector(b.travelDirection, b.travelLeftTurn);
  b.travelRight = zt::MakeTransformedVector(b.travelDirection, b.travelRightTurn);
  FollowRivalGround(rival);
  b.left = zt::MakeTransformedVector(b.direction, b.leftTurn);
  b.right = zt::MakeTransformedVector(b.direction, b.rightTurn);
  TurnRivalWheels(rival);
  PitchRivalBody(rival);
  b.motion = zt::MakeScaledVector(b.travelDirection, rival.drive.speed);
  DriveRival(rival, b.motion);
  JudgeRivalLap(rival);
}

// Looks for the waypoint's guide frame with a sphere around the car; without a hit, heading and
// waypoint stay as they are.
void SteerRivalToWaypoint(RivalCar& rival) {
  RivalBody& b = rival.body;
  RivalDrive& d = rival.drive;
  const int guide = RaceCore().courseModels.guide;
  const zt::ModelHitPolygonList list = zt::MV1HitTestSphere(guide, d.waypoint, b.position, kWaypointRadius);
  if (list.count > 0) {
    const zt::ModelHitPolygon& first = list.polygons[0];
    const zt::Vector3 toTarget = zt::MakeVectorDifference(first.position, b.position);
    zt::Vector3 to = zt::MakeUnitVector(toTarget.x, toTarget.y, toTarget.z);
    to.y = 0;
    // The sign of the flat cross product gives the side: heading (0, 0, 1) with the target at +x
    // gives 1, a right turn. The second test reads the heading already turned, so a right turn
    // that passes the target is answered by a left one in the same frame.
    if (b.motion.z * to.x - b.motion.x * to.z > 0) b.motion = zt::MakeTransformedVector(b.motion, b.waypointRightTurn);
    if (b.motion.z * to.x - b.motion.x * to.z < 0) b.motion = zt::MakeTransformedVector(b.motion, b.waypointLeftTurn);
    if (zt::GetSquaredLength(toTarget) < kWaypointReachedSq) {
      // Goes on from the frame that was hit; after the last frame the chain starts again at 0.
      d.waypoint = first.frame + 1;
      if (d.waypoint >= zt::MV1GetFrameCount(guide)) d.waypoint = 0;
    }
  }
  zt::MV1FreeHitPolygonList(list);
}

void FollowRivalGround(RivalCar& rival) {
  RivalBody& b = rival.body;
  const zt::Vector3 p = b.probeFrontRight;
  const zt::ModelHitPolygon ground =
      zt::MV1HitTestLine(RaceCore().courseModels.course, kCourseGroundFrame, zt::Vector3{p.x, p.y + kGroundProbe, p.z},
                         zt::Vector3{p.x, p.y - kGroundProbe, p.z});
  if (ground.hit == 0) return;
  // Normal and left vector span a plane whose perpendicular runs ahead along the slope: (0, 1, 0)
  // and (-1, 0, 0) give (0, 0, 1).
  b.travelDirection = UnitVectorOr(zt::MakeCrossVector(ground.normal, b.travelLeft), b.travelDirection);
  b.direction = b.travelDirection;
  const float h = ground.position.y;
  // Height is corrected in small steps, with a gap where the car rests. For a probe at 100 and a
  // ride height of 10, ground above 88 lifts by 2 and below 86 lowers by 1; above 140 the lift is
  // 12, below 58 the drop is 11.
  if (h > p.y - b.rideHeight - 2) b.position.y += 2;
  if (h > p.y + 40) b.position.y += 10;
  if (h < p.y - (b.rideHeight + 4)) b.position.y -= 1;
  if (h < p.y - 42) b.position.y -= 10;
}

void TurnRivalWheels(RivalCar& rival) {
  RivalBody& b = rival.body;
  const float target = std::atan2(b.direction.x, b.direction.z);
  float turn = target - b.yaw;
  if (turn > kPi) turn -= 2 * kPi;
  if (turn < -kPi) turn += 2 * kPi;
  b.yaw += std::clamp(turn, -kPi / 2, kPi / 2);
  for (int tyre : b.tyreModels) zt::MV1SetModelRotation(tyre, b.wheelSpin * kPi, b.yaw + kPi, 0.0f);
  const float ds = rival.drive.displaySpeed;
  // The two cases meet at display speed 200, where 200 * 0.01 / 10 is also 0.2 half turns, or 36
  // degrees a frame.
  b.wheelSpin -= ds > 200 ? 0.2f : ds * 0.01f / 10;
  // 100 half turns are 50 whole ones, so going back to 0 hardly shows.
  if (b.wheelSpin < -100) b.wheelSpin = 0;
}

void PitchRivalBody(RivalCar& rival) {
  RivalBody& b = rival.body;
  // Reads the yaw that TurnRivalWheels has just set, so it must run after it.
  b.pitch = std::atan2(b.direction.y, kBodyPitchRun);
  zt::MV1SetModelRotation(b.bodyModel, b.pitch, b.yaw + kPi, 0.0f);
  zt::MV1SetModelRotation(b.lowBodyModel, b.pitch, b.yaw + kPi, 0.0f);
}

void DriveRival(RivalCar& rival, zt::Vector3 motion) {
  RivalBody& b = rival.body;
  RivalDrive& d = rival.drive;
  b.previousPosition = b.position;
  b.position = Add(b.position, motion);
  b.movedPosition = b.position;
  if (d.spinState < 1) {
    d.spinDirection = b.direction;
    zt::MV1SetModelPosition(b.bodyModel, b.position);
    zt::MV1SetModelPosition(b.lowBodyModel, b.position);
    PlaceWheels(b, b.position, b.direction, b.left, b.right);
  } else {
    d.spinDirection =
        zt::MakeTransformedVector(zt::MakeTransformedVector(d.spinDirection, d.spinMatrixA), d.spinMatrixB);
    // The lift goes only into the models; position stays on the driving line for the ground and
    // lap steps.
    const zt::Vector3 lifted = Add(b.position, d.spinLift);
    zt::MV1SetModelPosition(b.bodyModel, lifted);
    zt::MV1SetModelPosition(b.lowBodyModel, lifted);
    PlaceWheels(b, lifted, d.spinDirection, zt::MakeTransformedVector(d.spinDirection, b.leftTurn),
                zt::MakeTransformedVector(d.spinDirection, b.rightTurn));
  }
  for (int i = 0; i < 4; ++i) zt::MV1SetModelPosition(b.tyreModels[i], b.wheels[i]);
  const zt::Vector3 front = Along(b.movedPosition, b.direction, b.frontAxle);
  b.probeFrontLeft = Along(front, b.travelLeft, b.halfTrack);
  b.probeFrontRight = Along(front, b.travelRight, b.halfTrack);
}

// A first frame (lap or check line) arms a car that is away, and a second frame then counts the
// crossing. Leaving all four frames returns it to away, so an arm is lost if the car is clear of
// them between the two, and standing on a line cannot count twice.
void JudgeRivalLap(RivalCar& rival) {
  RivalDrive& d = rival.drive;
  const zt::Vector3 p = rival.body.position;
  const bool a = HitsBelow(kLapLineFirstFrame, p);
  const bool b = HitsBelow(kLapLineSecondFrame, p);
  const bool c = HitsBelow(kCheckLineFirstFrame, p);
  const bool e = HitsBelow(kCheckLineSecondFrame, p);
  if (!a && !b && !c && !e) {
    d.lapState = RivalLap::kAway;
    return;
  }
  // Tested before the arming below, so a car that meets both lap frames at once is armed now and
  // counted on the next frame.
  if (b && d.lapState == RivalLap::kArmed) {
    d.laps += 1;
    d.lapState = RivalLap::kCounted;
    d.reverse = 0;
  }
  if (a && d.lapState == RivalLap::kAway) d.lapState = RivalLap::kArmed;
  // Over the second line the other way round: no lap.
  if (e && d.lapState == RivalLap::kArmed) {
    d.lapState = RivalLap::kCounted;
    d.reverse = 1;
  }
  if (c && d.lapState == RivalLap::kAway) d.lapState = RivalLap::kArmed;
}

// Full bodies are drawn up to about 1732 units, low ones up to 10000 and none beyond; tyres follow
// in a second pass for the full bodies alone.
void DrawRivals(float x, float y, float z) {
  const int count = std::clamp(RaceCore().rivalCount, 0, kMaxRivals);
  for (int i = 0; i < count; ++i) {
    const RivalBody& b = RaceCore().rivals[i].body;
    const float s = SquaredDistance(b.position, x, y, z);
    if (s <= kRivalFullDetail) {
      zt::MV1RenderModel(b.bodyModel);
    } else if (s <= kRivalLowDetail) {
      zt::MV1RenderModel(b.lowBodyModel);
    }
  }
  for (int i = 0; i < count; ++i) {
    const RivalBody& b = RaceCore().rivals[i].body;
    if (SquaredDistance(b.position, x, y, z) > kRivalFullDetail) continue;
    for (int tyre : b.tyreModels) zt::MV1RenderModel(tyre);
  }
}

}  // namespace game
