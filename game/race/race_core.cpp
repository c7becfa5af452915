/*
 * Holds the one race record; RaceCore() hands out a reference, not a copy.
 */
#include "game/race/race_core.h"

namespace game {

namespace {

RaceCoreState g_race;

}  // namespace

RaceCoreState& RaceCore() { return g_race; }

}  // namespace game
