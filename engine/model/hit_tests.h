// Plain single-precision geometry that the collision queries and the
// software lighting rest on.
#pragma once

#include "engine/math/math_api.h"

namespace zt {

// The length, or 0 when the squared length is below 1e-7.
float GetVectorLength(Vector3 v);

}  // namespace zt
