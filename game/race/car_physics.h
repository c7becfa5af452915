// Moves the player car by one frame: steering into the travel direction
// (plain and drifting), the drift yaw of the body, the driving aids, then
// ground, walls, animation, the move, the lap judge, fuel and tyres.
#pragma once

namespace game {

void UpdateCarPhysics();
// The stick turned into steering amounts and a turned travel vector
// (motion), with the drift angle and yaw; the first steps of the car step.
void SteerCar();

}  // namespace game
