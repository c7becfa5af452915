#include "game/presentation/race_camera.h"

namespace game {

RaceCamera g_RaceCamera = {};
OpeningCamera g_OpeningCamera = {};
DemoCamera g_DemoCamera = {};
RaceSequence g_RaceSequence = {};

void StartRaceSequence(int) {}
void ResetRaceCamera(int) {}
void UpdateCountdown() {}
void UpdateRaceCamera(int) {}
void UpdateOpeningCamera(int, zt::Vector3, zt::Vector3, zt::Vector3, float) {}
void UpdateDemoOrbitCamera(zt::Vector3, zt::Vector3, zt::Vector3, zt::Vector3) {}
void PickTracksideCamera(zt::Vector3, zt::Vector3, zt::Vector3, zt::Vector3) {}

}  // namespace game
