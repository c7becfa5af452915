// Instantiates the 16-bit triangle loops.
#include "engine/raster/shape_loops.h"

namespace zt::raster {
LoopTable LoopTableTriangle16() { return LoopTableOf<0, kTriangle, ShapeLoop>::Table(); }
}  // namespace zt::raster
