#include "engine/base/system_state.h"

namespace zt {
WindowSystemState g_WinSys;
}  // namespace zt
