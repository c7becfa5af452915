// The lap judge over the course's hidden line frames (lap line, checkpoint
// line, pit entry) and the pit driver that takes the car through the pit
// lane and its box stop.
#pragma once

namespace game {

constexpr int kPitStopServiceFrame = 119;  // stationary frames before the service
constexpr int kPitStopFrames = 120;        // ... and before the car leaves the box

// Every frame after the move.
void JudgeLap();
// In place of the player's steering while the pit lane drives.
void DrivePitLane();
// The automatic shift of the car's own drivers (autopilot, pit lane): up at
// the gear's top - 20, down below the lower gear's top - 50, each shift
// locking further shifts for a few frames.
void ShiftForDriver();

}  // namespace game
