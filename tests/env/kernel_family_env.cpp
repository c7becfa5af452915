// Tests of the engine's foundation run with the kernel family registered, as
// the engine runs after its start.
#include "platform/kernel/kernel.h"

namespace {
const bool kRegistered = (plat::RegisterKernelFamily(), true);
}  // namespace
