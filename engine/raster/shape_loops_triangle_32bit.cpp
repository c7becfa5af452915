// Instantiates the 32-bit triangle loops.
#include "engine/raster/shape_loops.h"

namespace zt::raster {
LoopTable LoopTableTriangle32() { return LoopTableOf<1, kTriangle, ShapeLoop>::Table(); }
}  // namespace zt::raster
