// The car body as a capsule against the course walls: push-back, the speed
// an impact costs, crash slowdown, and the scripted crash spin.
#pragma once

#include "engine/ZtLib.h"

namespace game {

// Angle in degrees between a unit wall normal and a unit direction: 180 is
// head-on, below 90 the car moves away from the wall.
double ImpactAngleDegrees(zt::Vector3 normal, zt::Vector3 direction);

void CheckCarBodyHit();
void UpdateCrashSpin();

}  // namespace game
