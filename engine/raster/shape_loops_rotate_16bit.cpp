// Instantiates the 16-bit rotated blit loops.
#include "engine/raster/shape_loops.h"

namespace zt::raster {
LoopTable LoopTableRotate16() { return LoopTableOf<0, kRotate, ShapeLoop>::Table(); }
}  // namespace zt::raster
