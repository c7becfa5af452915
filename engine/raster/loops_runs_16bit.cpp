// Instantiates the loops of one colour type and path.
#include "engine/raster/loops.h"

namespace zt::raster {
LoopTable LoopTableRuns16() { return LoopTableOf<0, kRuns>::Table(); }
}  // namespace zt::raster
