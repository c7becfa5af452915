// Instantiates the loops of one colour type and path.
#include "engine/raster/loops.h"

namespace zt::raster {
LoopTable LoopTable12() { return LoopTableOf<1, 2>::Table(); }
}  // namespace zt::raster
