#include "game/race_loop/race_loop.h"

namespace game {

int g_RaceLoopState = 0;
LoadingScreen g_LoadingScreen = {-1, -1, -1, 255, 0, 0, 0};

int RunRaceLoop() {
  g_RaceLoopState = 3;
  return 0;
}
void LoadRace() {}
void LoadLoadingScreen() {}
void DrawLoadingScreen() {}
void StepLoadingBlink(LoadingScreen*) {}

}  // namespace game
