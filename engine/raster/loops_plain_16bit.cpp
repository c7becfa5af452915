// Instantiates the loops of one colour type and path.
#include "engine/raster/loops.h"

namespace zt::raster {
LoopTable LoopTablePlain16() { return LoopTableOf<0, kPlain>::Table(); }
}  // namespace zt::raster
