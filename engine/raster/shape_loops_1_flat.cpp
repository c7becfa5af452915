// Instantiates the 32-bit fill and line loops.
#include "engine/raster/shape_loops.h"

namespace zt::raster {
LoopTable LoopTable15() { return LoopTableOf<1, kFill, ShapeLoop>::Table(); }
LoopTable LoopTable16() { return LoopTableOf<1, kLine, ShapeLoop>::Table(); }
}  // namespace zt::raster
