// Two per-frame checks of the player car against the course's collision
// model: when a drift starts and what it earns, and the ground under the
// front-right wheel that sets the height and tilts the travel direction.
#pragma once

namespace game {

void DriftAndGround();
void FollowGround();

}  // namespace game
