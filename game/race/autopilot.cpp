#include "game/race/autopilot.h"

#include <algorithm>

#include "engine/ZtLib.h"
#include "game/race/car_catalogue.h"
#include "game/race/course.h"
#include "game/race/lap_judge.h"
#include "game/race/race_core.h"
#include "game/race/race_settings.h"

namespace game {

namespace {

constexpr float kSearchRadius = 2000.0f;
constexpr float kFollowRadius = 20000.0f;
constexpr float kWaypointReachedSq = 100000.0f;  // about 316 units
constexpr int kSearchPolygons = 10;              // the nearest of the chain are enough to place the car on it

// Holds the course's cruising speed: fast on the open Beginner course,
// slower and braking harder on the tight Expert course.
void HoldCruiseSpeed(CarState& car) {
  const int course = RaceCore().settings.course;
  const double cruise = course == 0 ? 200 : 150;
  if (car.displaySpeed < cruise) {
    car.speed += car.gearGain[car.gear];
  } else {
    car.speed -= course == 2 ? 2 * car.brakeDrag : car.brakeDrag;
  }
}

}  // namespace

void DriveAutopilot() {
  CarState& car = RaceCore().car;
  const int guide = RaceCore().courseModels.guide;
  const zt::ModelHitPolygonList list =
      car.autopilot == AutopilotState::kSearching
          ? zt::MV1HitTestSphere(guide, zt::kWholeModelFrame, car.position, kSearchRadius)
          : zt::MV1HitTestSphere(guide, car.waypoint, car.position, kFollowRadius);
  if (list.count > 0) {
    if (car.autopilot == AutopilotState::kSearching) {
      int farthest = 0;
      const int n = std::min(list.count, kSearchPolygons);
      for (int i = 0; i < n; ++i) farthest = std::max(farthest, list.polygons[i].frame);
      car.waypoint = farthest + 2;
      if (RaceCore().guideChainLength > 0 && car.waypoint >= RaceCore().guideChainLength)
        car.waypoint -= RaceCore().guideChainLength;
      car.autopilot = AutopilotState::kFollowing;
    } else if (car.autopilot == AutopilotState::kFollowing) {
      const zt::ModelHitPolygon& first = list.polygons[0];
      const zt::Vector3 to = zt::MakeVectorDifference(first.position, car.position);
      const zt::Vector3 unit = zt::MakeUnitVector(to.x, to.y, to.z);
      const zt::Vector3 h = car.motion;
      const float side = h.z * unit.x - h.x * unit.z;
      if (side > 0) {
        car.motion = zt::MakeTransformedVector(car.motion, car.rightDegree);
      } else if (side < 0) {
        car.motion = zt::MakeTransformedVector(car.motion, car.leftDegree);
      }
      if (zt::GetSquaredLength(to) <= kWaypointReachedSq) {
        car.waypoint = first.frame + 1;
        if (car.waypoint >= RaceCore().guideChainLength) car.waypoint = 0;
      }
    }
  }
  zt::MV1FreeHitPolygonList(list);

  if (car.autopilot == AutopilotState::kOff) return;
  car.steerLeft = 0;
  car.steerRight = 0;
  car.driftLeft = DriftState::kNone;
  car.driftRight = DriftState::kNone;
  HoldCruiseSpeed(car);
  ShiftForDriver();
}

}  // namespace game
