// Rival cars: computer-driven cars that follow the guide chain, keep to the
// ground, count their laps over the judge frames and are drawn with a detail
// chosen by distance. They run only in a race that is not solo; the game's
// races all are, so nothing sets them up there.
#pragma once

#include <array>

#include "engine/ZtLib.h"
#include "game/race/race_frame.h"

namespace game {

constexpr int kMaxRivals = 5;
// Squared distances (units^2) of the two detail levels.
constexpr float kRivalFullDetail = 3000000.0f;
constexpr float kRivalLowDetail = 100000000.0f;

// Where a rival is against the judge frames.
enum class RivalLap { kAway = 0, kArmed = 1, kCounted = 2 };

struct RivalDrive {
  RivalLap lapState;
  int laps;
  int reverse;         // 1 when the last judge crossing was the other way
  int waypoint;        // guide frame headed for
  float speed;         // units per frame
  float displaySpeed;  // speed x 40 / 10
  float speedGain;     // per frame below the top speed
  float topSpeed;      // display units
  int spinState;       // 1 or more while a crash spin is shown
  zt::Vector3 spinLift;
  zt::Vector3 spinDirection;
  zt::Matrix4x4 spinMatrixA, spinMatrixB;
};

enum RivalWheel { kRivalFrontLeft = 0, kRivalFrontRight = 1, kRivalRearLeft = 2, kRivalRearRight = 3 };

struct RivalBody {
  int bodyModel;
  int lowBodyModel;
  std::array<int, 4> tyreModels;  // by RivalWheel
  float frontAxle, rearAxle;      // along the direction
  float halfTrack;
  float rideHeight;
  float yaw, pitch;  // radians
  float wheelSpin;   // half turns
  zt::Vector3 direction, travelDirection, motion;
  zt::Vector3 position, movedPosition, previousPosition;
  std::array<zt::Vector3, 4> wheels;  // by RivalWheel
  zt::Vector3 probeFrontLeft, probeFrontRight;
  zt::Vector3 travelLeft, travelRight;                                 // of the travel direction
  zt::Vector3 left, right;                                             // of the direction
  zt::Matrix4x4 travelLeftTurn, travelRightTurn, leftTurn, rightTurn;  // quarter turns
  zt::Matrix4x4 waypointLeftTurn, waypointRightTurn;                   // small turns
};

struct RivalCar {
  RivalDrive drive;
  RivalBody body;
};

// One frame for every rival; runState is the player's run state.
void UpdateRivals(RunState runState);
void StepRival(RivalCar& rival);
void SteerRivalToWaypoint(RivalCar& rival);
void FollowRivalGround(RivalCar& rival);
void JudgeRivalLap(RivalCar& rival);
void TurnRivalWheels(RivalCar& rival);
void PitchRivalBody(RivalCar& rival);
void DriveRival(RivalCar& rival, zt::Vector3 motion);
// Every rival, with a detail chosen by its distance from (x, y, z).
void DrawRivals(float x, float y, float z);

}  // namespace game
