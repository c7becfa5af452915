// Vector helpers of the race simulation.
#pragma once

#include "engine/ZtLib.h"

namespace game {

// The unit vector of v; a zero-length v (a ground normal parallel to the side
// vector, a car standing on a waypoint) keeps the previous direction instead
// of spreading non-numbers through the rest of the race.
zt::Vector3 UnitVectorOr(zt::Vector3 v, zt::Vector3 previous);

float DotProduct(zt::Vector3 a, zt::Vector3 b);

}  // namespace game
