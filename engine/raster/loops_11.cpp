// Instantiates the loops of one colour type and path.
#include "engine/raster/loops.h"

namespace zt::raster {
LoopTable LoopTable11() { return LoopTableOf<1, 1>::Table(); }
}  // namespace zt::raster
