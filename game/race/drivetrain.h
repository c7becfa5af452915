// The player car's step in every race frame: the start at GO, throttle,
// brake and gearbox turned into a change of speed, then the rest of the
// car step and the lamps; and the per-frame rebuild of the gear gains.
#pragma once

#include <array>

namespace game {

// Gear tops in km/h (entries 1..6) and base gains (slots 1..11) of the six-
// and five-speed cars; the gains are single-precision constants widened.
extern const std::array<double, 7> kSixSpeedGearTop;
extern const std::array<double, 7> kFiveSpeedGearTop;
extern const std::array<double, 12> kSixSpeedGains;
extern const std::array<double, 12> kFiveSpeedGains;

void UpdateDrivetrain();
// The gear blocks, rev limit, drift drag, creep and brake of one driving
// frame (speed never below 0 afterwards); UpdateDrivetrain runs them while
// the player drives.
void ApplyDriverInputs();
void RebuildGearGains();

}  // namespace game
