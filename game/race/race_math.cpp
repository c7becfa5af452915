/*
 * Normalises a vector with a fallback for zero length, and takes the dot product of two vectors.
 */
#include "game/race/race_math.h"

namespace game {

zt::Vector3 UnitVectorOr(zt::Vector3 v, zt::Vector3 previous) {
  if (v.x * v.x + v.y * v.y + v.z * v.z == 0.0f) return previous;
  return zt::MakeUnitVector(v.x, v.y, v.z);
}

float DotProduct(zt::Vector3 a, zt::Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace game
