/*
 * Holds the race loop's single state record and hands out references.
 */
#include "game/race_loop/race_loop_core.h"

namespace game {

namespace {

RaceLoopCoreState g_raceLoop;

}  // namespace

RaceLoopCoreState& RaceLoopCore() { return g_raceLoop; }

}  // namespace game
