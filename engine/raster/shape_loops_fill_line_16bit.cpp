// Instantiates the 16-bit fill and line loops.
#include "engine/raster/shape_loops.h"

namespace zt::raster {
LoopTable LoopTableFill16() { return LoopTableOf<0, kFill, ShapeLoop>::Table(); }
LoopTable LoopTableLine16() { return LoopTableOf<0, kLine, ShapeLoop>::Table(); }
}  // namespace zt::raster
