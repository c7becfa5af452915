/*
 * Holds the one SystemState, zeroed before any code runs, behind SystemCore().
 */
#include "engine/base/system_state.h"

namespace zt {

namespace {

SystemState g_system;

}  // namespace

SystemState& SystemCore() { return g_system; }

}  // namespace zt
