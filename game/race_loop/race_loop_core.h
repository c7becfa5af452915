// The race loop's whole state in one record, reached through RaceLoopCore():
// the loading screen (race_loop.h) and the race scene's lamps
// (race_scene.h). Main thread only.
#pragma once

#include "game/race_loop/race_loop.h"
#include "game/race_loop/race_scene.h"

namespace game {

struct RaceLoopCoreState {
  LoadingScreen loadingScreen = {-1, -1, -1, 255, 0, 0, 0};
  RaceLamps lamps = {{-1, -1}, {-1, -1}};
};

RaceLoopCoreState& RaceLoopCore();

}  // namespace game
