// SSE2 row kernels for the most used loops. Each gives, pixel for pixel, the
// result of the scalar rule; it handles a prefix of the row and returns how
// many pixels it did, the scalar loop does the rest.
#pragma once

#include <cstdint>

#include "engine/raster/variant.h"

namespace zt::raster {

template <Variant V>
constexpr bool HasSimdRow() {
  return false;
}
template <Variant V>
inline int SimdRow(uint8_t*, const uint8_t*, int, const Ctx&) {
  return 0;
}

}  // namespace zt::raster
