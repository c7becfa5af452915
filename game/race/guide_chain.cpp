/*
 * Places a car on a waypoint chain and steers it along by sphere queries against the chain model.
 * The search only reads the car and returns a frame number; following queries just the frame in
 * car.waypoint, so that must be set first, then turns car.motion and advances the waypoint.
 */
#include "game/race/guide_chain.h"

#include <algorithm>

#include "engine/ZtLib.h"
#include "game/race/car_catalogue.h"

namespace game {

namespace {

constexpr float kSearchRadius = 2000.0f;
constexpr float kFollowRadius = 20000.0f;
constexpr float kWaypointReachedSq = 100000.0f;  // about 316 units
constexpr int kSearchPolygons = 10;

}  // namespace

std::optional<int> SearchGuideChain(int model, const CarState& car) {
  const zt::ModelHitPolygonList list = zt::MV1HitTestSphere(model, zt::kWholeModelFrame, car.position, kSearchRadius);
  std::optional<int> farthest;
  if (list.count > 0) {
    farthest = 0;
    const int n = std::min(list.count, kSearchPolygons);
    for (int i = 0; i < n; ++i) farthest = std::max(*farthest, list.polygons[i].frame);
  }
  zt::MV1FreeHitPolygonList(list);
  return farthest;
}

bool FollowGuideChain(CarState& car, int model, ChainSide side, std::optional<int> ringLength) {
  const zt::ModelHitPolygonList list = zt::MV1HitTestSphere(model, car.waypoint, car.position, kFollowRadius);
  const bool found = list.count > 0;
  if (found) {
    const zt::ModelHitPolygon& first = list.polygons[0];
    const zt::Vector3 to = zt::MakeVectorDifference(first.position, car.position);
    const zt::Vector3 way = side == ChainSide::kUnitWay ? zt::MakeUnitVector(to.x, to.y, to.z) : to;
    const zt::Vector3 h = car.motion;
    // Positive: the polygon lies to the right of the heading (x to the
    // right of a car heading +z).
    const float cross = h.z * way.x - h.x * way.z;
    // Heading (0, 0, 1) with way.x = 5 gives 5, a right turn; exactly 0 leaves the heading alone.
    if (cross > 0) {
      car.motion = zt::MakeTransformedVector(car.motion, car.rightDegree);
    } else if (cross < 0) {
      car.motion = zt::MakeTransformedVector(car.motion, car.leftDegree);
    }
    // Measured on the raw difference, since a unit vector's length of 1 would always pass.
    if (zt::GetSquaredLength(to) <= kWaypointReachedSq) {
      car.waypoint = first.frame + 1;
      // On a ring of 40, frame 39 gives 40, which wraps to 0.
      if (ringLength && car.waypoint >= *ringLength) car.waypoint = 0;
    }
  }
  // Freed after the last use of first, which refers into the list.
  zt::MV1FreeHitPolygonList(list);
  return found;
}

}  // namespace game
