#include "engine/model/hit_tests.h"

#include "engine/base/numbers.h"

namespace zt {

float GetVectorLength(Vector3 v) {
  float q = v.x * v.x + v.y * v.y + v.z * v.z;
  return q < 1e-7f ? 0.0f : GetSqrtFloat(q);
}

}  // namespace zt
