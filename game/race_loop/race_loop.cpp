#include "game/race_loop/race_loop.h"

namespace game {

int g_RaceLoopState = 0;

void RunRaceLoop() { g_RaceLoopState = 3; }

}  // namespace game
