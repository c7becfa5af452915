#include "game/presentation/race_sounds.h"

namespace game {

RaceSounds g_RaceSounds = {};

void UpdateRaceSounds() {}

}  // namespace game
