// Driving along a guide chain: a model whose frame k is a few polygons
// around waypoint k (the course's guide chain, which the autopilot drives,
// and the pit chain, which the pit driver drives). A driver searches for
// the chain near the car, then follows it: each frame it turns the car one
// degree toward the chain's polygon nearest its waypoint and steps the
// waypoint on when that polygon is near enough.
#pragma once

#include <optional>

namespace game {

struct CarState;

// How a driver tells on which side of the car's heading the polygon lies:
// both take the cross product of the heading with the way to the polygon,
// and the sign agrees except where the car heads almost exactly at it, where
// the rounding decides. Each driver keeps its own sum.
enum class ChainSide {
  kUnitWay,  // the autopilot's: the way made a unit vector first
  kWay,      // the pit driver's: the way as it is
};

// The search: the chain within a short reach of the car, over all its
// frames. The farthest waypoint among the first ten polygons the query
// lists (the nearest of the chain are enough to place the car on it); none
// when the chain is out of reach.
std::optional<int> SearchGuideChain(int model, const CarState& car);

// One frame of following: the car's waypoint frame within a long reach of
// the car; false when out of reach (then nothing changes). Turns
// car.motion one degree toward the first polygon the query lists and, when
// that polygon is near enough, sets car.waypoint to the next after it;
// on a ring of `ringLength` waypoints the one after the last is 0, a chain
// without a ring length (the pit lane, which ends) counts on.
bool FollowGuideChain(CarState& car, int model, ChainSide side, std::optional<int> ringLength);

}  // namespace game
