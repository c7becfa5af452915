// Small vector sums of the race's placement and camera code, in single
// precision as the engine's vectors are.
#pragma once

#include "engine/ZtLib.h"

namespace game {

inline zt::Vector3 VectorSum(zt::Vector3 a, zt::Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

// p + d * s, the scale taken as single precision.
inline zt::Vector3 PointAlong(zt::Vector3 p, zt::Vector3 d, double s) {
  return VectorSum(p, zt::MakeScaledVector(d, static_cast<float>(s)));
}

// p raised by h.
inline zt::Vector3 PointAbove(zt::Vector3 p, double h) { return {p.x, p.y + static_cast<float>(h), p.z}; }

}  // namespace game
