#include "game/race/car_placement.h"

namespace game {

DriftTrail g_DriftTrail = {};
TrailColour g_TrailColour = {255, 255};

void AnimateWheels() {}
void UpdateBodyPitch() {}
void UpdateBounce() {}
void PlaceCarModels(zt::Vector3) {}
void UseFuel(int, double, int) {}
void WearTyres(int) {}
void UpdateBrakeGlow() {}
void DrawCarShadowAndTrail(int) {}
void PlaceSkidStreaks() {}

}  // namespace game
