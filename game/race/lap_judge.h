// The lap judge over the course's hidden line frames (lap line, checkpoint
// line, pit entry) and the pit driver that takes the car through the pit
// lane and its box stop.
#pragma once

namespace game {

constexpr int kPitStopServiceFrame = 119;  // stationary frames before the service
constexpr int kPitStopFrames = 120;        // ... and before the car leaves the box

// pitState values.
enum PitState {
  kPitOff = 0,        // the player drives
  kPitSearching = 1,  // pit entered, searching the lane
  kPitLane = 2,       // lane at 100 km/h
  kPitSlowLane = 3,   // 50 km/h
  kPitStopping = 4,   // stopping and standing in the box
  kPitExit = 5,       // leaving at up to 300 km/h
};

// Every frame after the move.
void JudgeLap();
// In place of the player's steering while the pit lane drives.
void DrivePitLane();
// The automatic shift of the car's own drivers (autopilot, pit lane): up at
// the gear's top - 20, down below the lower gear's top - 50, each shift
// locking further shifts for a few frames.
void ShiftForDriver();

}  // namespace game
