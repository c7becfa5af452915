// Instantiates the loops of one colour type and path.
#include "engine/raster/loops.h"

namespace zt::raster {
LoopTable LoopTable01() { return LoopTableOf<0, 1>::Table(); }
}  // namespace zt::raster
