// Instantiates the loops of one colour type and path.
#include "engine/raster/loops.h"

namespace zt::raster {
LoopTable LoopTable00() { return LoopTableOf<0, 0>::Table(); }
}  // namespace zt::raster
