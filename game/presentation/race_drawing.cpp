#include "game/presentation/race_drawing.h"

namespace game {

RaceScreens g_RaceScreens = {-1, -1, -1, -1, -1, 0};
ExhaustFlame g_ExhaustFlame = {0, 0, 10.0f};

void DrawRaceFrame() {}
void DrawRace3D() {}
void DrawRaceOverlay() {}
void UpdateTurboFire(int, zt::Vector3, zt::Vector3, float, float, double) {}

}  // namespace game
