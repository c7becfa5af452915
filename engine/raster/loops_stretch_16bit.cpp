// Instantiates the loops of one colour type and path.
#include "engine/raster/loops.h"

namespace zt::raster {
LoopTable LoopTableStretch16() { return LoopTableOf<0, kStretch>::Table(); }
}  // namespace zt::raster
