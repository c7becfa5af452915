// Instantiates the 16-bit fill and line loops.
#include "engine/raster/shape_loops.h"

namespace zt::raster {
LoopTable LoopTable05() { return LoopTableOf<0, kFill, ShapeLoop>::Table(); }
LoopTable LoopTable06() { return LoopTableOf<0, kLine, ShapeLoop>::Table(); }
}  // namespace zt::raster
