// Instantiates the 32-bit fill and line loops.
#include "engine/raster/shape_loops.h"

namespace zt::raster {
LoopTable LoopTableFill32() { return LoopTableOf<1, kFill, ShapeLoop>::Table(); }
LoopTable LoopTableLine32() { return LoopTableOf<1, kLine, ShapeLoop>::Table(); }
}  // namespace zt::raster
