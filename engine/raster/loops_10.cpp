// Instantiates the loops of one colour type and path.
#include "engine/raster/loops.h"

namespace zt::raster {
LoopTable LoopTable10() { return LoopTableOf<1, 0>::Table(); }
}  // namespace zt::raster
