// Instantiates the loops of one colour type and path.
#include "engine/raster/loops.h"

namespace zt::raster {
LoopTable LoopTablePlain32() { return LoopTableOf<1, kPlain>::Table(); }
}  // namespace zt::raster
