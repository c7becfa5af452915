#include "engine/image/image_core.h"

namespace zt {

// Constant-initialised, no constructor run at start-up: the atomics' defaults
// and the once-flags hold for any other file's start-up code.
constinit ImageCoreState g_imageCore;

}  // namespace zt
