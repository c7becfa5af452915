// Instantiates the 16-bit rotated blit loops.
#include "engine/raster/shape_loops.h"

namespace zt::raster {
LoopTable LoopTable04() { return LoopTableOf<0, kRotate, ShapeLoop>::Table(); }
}  // namespace zt::raster
