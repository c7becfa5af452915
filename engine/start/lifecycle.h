// Engine start and end, and message processing once per frame: the one
// ordered list of every subsystem's start and end steps.
#pragma once

#include "engine/start/start_api.h"

namespace zt {

int InitEngineUnlocked();
int EndEngineUnlocked();

}  // namespace zt
