// Instantiates the loops of one colour type and path.
#include "engine/raster/loops.h"

namespace zt::raster {
LoopTable LoopTableStretch32() { return LoopTableOf<1, kStretch>::Table(); }
}  // namespace zt::raster
