// Instantiates the loops of one colour type and path.
#include "engine/raster/loops.h"

namespace zt::raster {
LoopTable LoopTable02() { return LoopTableOf<0, 2>::Table(); }
}  // namespace zt::raster
