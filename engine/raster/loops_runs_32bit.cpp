// Instantiates the loops of one colour type and path.
#include "engine/raster/loops.h"

namespace zt::raster {
LoopTable LoopTableRuns32() { return LoopTableOf<1, kRuns>::Table(); }
}  // namespace zt::raster
