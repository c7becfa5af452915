// Instantiates the 32-bit rotated blit loops.
#include "engine/raster/shape_loops.h"

namespace zt::raster {
LoopTable LoopTableRotate32() { return LoopTableOf<1, kRotate, ShapeLoop>::Table(); }
}  // namespace zt::raster
