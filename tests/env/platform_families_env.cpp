// Tests that use the stand-in's families without engine start register them
// all first, as engine start does.
#include "platform/platform_families.h"

namespace {
const bool kRegistered = (plat::RegisterPlatformFamilies(), true);
}  // namespace
