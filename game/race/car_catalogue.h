// The five cars: their parameter blocks and model files, the loading and
// set-up of the player car's models for a race, and CarState, the one
// record of the player car that every race module reads and writes.
//
// Units: lengths in world units; speed in world units per frame (the shown
// km/h is speed x 40 / 10); angles in radians unless noted; every rate is per
// race frame at 60 frames a second. Tables used from 1 are allocated with
// their index range (entry 0 unused).
#pragma once

#include <array>
#include <cstdint>

#include "engine/ZtLib.h"
#include "game/race/race_settings.h"

namespace game {

constexpr int kCarCount = 5;  // 0 SC430, 1 GT-R, 2 HSV010, 3 NSX, 4 CT9A

// Frames of the car models that the race relies on. The body model shows
// one of its two bodies. The tyre models' two smoke layers show only while
// the car drifts, faded against each other (the first at smokeFade, the
// second at 1 - smokeFade); their last frame is drawn after everything it
// may be seen through.
constexpr int kBodyIntactFrame = 0;
constexpr int kBodyDamagedFrame = 1;
constexpr int kTyreSmokeFirstFrame = 3;
constexpr int kTyreSmokeSecondFrame = 4;
constexpr int kTyreDrawnLastFrame = 5;

// One car's parameters; fractions are the single-precision constants widened.
struct CarSpec {
  double frontAxle, rearAxle;  // wheel centres along the body direction
  double halfTrack;            // the car state uses this + 2.0
  double tyreScale;
  double rideHeight;  // car position above the ground
  double shadowDrop;  // shadow model below the car position
  double shadowScaleX, shadowScaleY;
  int32_t secondColourLayer;  // no car sets it
  int32_t exhaustEffect;      // > 0: the exhaust flame runs
  int32_t engineSoundSet;
  int32_t tyreClass;                        // drift class 0..3
  int32_t sixSpeed;                         // 1 six gears, 0 five
  double noseReach, tailReach, bodyRadius;  // the body capsule
  double turnDivisorPower, turnDivisorCoast;
  double steerRate;
  double powerOffset;  // subtracted from every gear gain
  double brakeOffset;  // brake drag is 0.25 - this
  int32_t fuelUse;     // consumption class
  float topSpeed;      // km/h, the top of the last gear
};

// One side's drift.
enum class DriftState : int16_t { kNone = 0, kDrifting = 1, kCounterSteer = 2, kStrong = 3 };

enum class CrashSlowdown : int16_t { kNone = 0, kShort = 1, kLong = 2 };

// The rev bands that steer the boost below the top gear: kFlat holds it at
// 1.2, kPeaked falls off again above the high band, kHighRevs (every race
// the game runs) rises with the revs.
enum class PowerBand : int16_t { kFlat = 0, kPeaked = 1, kHighRevs = 2 };

// The body's squat after a shift.
enum class SquatState : int32_t { kIdle = 0, kShifted = 1, kRising = 2, kFalling = 3 };

// Where the car is against a line of two judge frames (lap or checkpoint
// line, pit entry).
enum class LineCrossing : int32_t { kAway = 0, kOverFirst = 1, kOverSecond = 2 };

// Who drives while the player does not: the autopilot, and the pit driver.
enum class AutopilotState : int32_t {
  kOff = 0,
  kSearching = 1,  // looking for the guide chain
  kFollowing = 2,
};
enum class PitState : int32_t {
  kOff = 0,        // the player drives
  kSearching = 1,  // pit entered, searching the lane
  kLane = 2,       // lane at 100 km/h
  kSlowLane = 3,   // 50 km/h
  kStopping = 4,   // stopping and standing in the box
  kExit = 5,       // leaving at up to 300 km/h
};

struct CarState {
  // Placement and direction.
  zt::Vector3 position;
  zt::Vector3 direction;                // unit travel direction (y follows slopes)
  zt::Vector3 bodyDirection;            // facing of the body: direction turned by the drift angle
  zt::Vector3 leftVector, rightVector;  // direction turned -pi/2 and +pi/2 about Y
  zt::Vector3 bodyLeft, bodyRight;      // the same for bodyDirection
  zt::Vector3 motion;                   // the steering work vector, at the step's end this frame's move
  zt::Vector3 wheelFrontLeft, wheelFrontRight, wheelRearLeft, wheelRearRight;
  zt::Vector3 groundProbePoint;  // front-right wheel point for the ground follow
  double modelYaw, travelYaw, modelPitch, shadowPitch;
  zt::Matrix4x4 leftQuarterTurn, rightQuarterTurn;  // about Y by -pi/2, +pi/2
  zt::Matrix4x4 leftDegree, rightDegree;            // about Y by -/+0.0174533 (autopilot)
  // Steering turns rebuilt every frame; the active pair is the throttle or
  // the coasting pair.
  zt::Matrix4x4 leftTurnPower, rightTurnPower, leftTurnCoast, rightTurnCoast;
  zt::Matrix4x4 activeLeftTurn, activeRightTurn;

  // Copied from the car's block by ApplyCarSpec.
  double halfTrack;  // the block's halfTrack + 2.0
  float shadowScaleX, shadowScaleY;

  // Drivetrain.
  double speed;         // never below 0
  double displaySpeed;  // speed x 40 / 10, km/h
  int16_t gear;         // 1..5 or 1..6
  Gearbox gearbox;
  int16_t shiftLock;  // 1 for 6 frames after a manual or autopilot shift
  int32_t shiftLockFrames;
  std::array<double, 7> gearTop;    // 1..6: top km/h of each gear
  std::array<double, 12> gearGain;  // 1..11: 1-6 straight, 7-11 cornering of gears 2-6
  double overTopDrag, brakeDrag, coastDrag, brakeTurnLine, wallDragUnit;
  double revLimitLoss;  // 0..0.03 near the gear top
  double revAngle;      // rev value the race sounds compute each frame
  double boostFactor;
  double driftBoost;  // 0..0.005
  PowerBand powerBandMode;
  float fuel, tyreLife;  // 0..100
  int32_t bodyDamaged;   // 1 after a crash until a pit stop

  // Steering and drift.
  double steerLeft, steerRight;  // each >= 0
  double steerLimit, driftLimitScale;
  double steerStep;
  double turnAddPower, turnAddCoast;
  DriftState driftLeft, driftRight;
  int32_t driftWindowLeft, driftWindowRight;
  int32_t driftFrames;
  double driftAngle, driftYaw, driftYawGain, driftAngleDivisor, driftLimitFactor;
  uint8_t onPitMarker;
  int16_t wallContact;
  CrashSlowdown crashSlowdown;
  int32_t crashSlowdownFrames;
  int32_t crashSpin;                      // 0 none, 1..5 the spin phases
  float crashPitch, crashYaw, crashLift;  // angles in units of 3 degrees
  zt::Matrix4x4 crashPitchMatrix, crashYawMatrix;
  zt::Vector3 crashDirection;

  // Body and wheel animation.
  double brakeDive, shiftSquat;
  SquatState shiftSquatState;
  double frontWheelSteer;
  float bounce;
  int32_t bounceFalling;
  float bodyRoll;
  double wheelSpin;  // half-turns
  double brakeGlow;
  float smokeFade;
  int32_t trailIndex, trailTimer;

  // Race progress.
  int32_t lap, lapCrossed, checkpointLogo;
  LineCrossing lapLineState;  // of the lap line and the checkpoint line; kOverSecond also past it
  int32_t reverseCount;       // backward crossings still to undo
  LineCrossing pitEntryState;
  AutopilotState autopilot;
  int32_t waypoint;
  PitState pitState;
  int32_t pitStopFrames;

  // Sound flags for the race sounds.
  int32_t shiftSound, crashSound;
};

// Handles of the player car's models and pictures for one race.
struct CarModels {
  int body;
  int tyreFrontLeft, tyreFrontRight, tyreRearLeft, tyreRearRight;
  int auraImage;                      // drift trail picture
  int shadow;                         // car shadow
  std::array<int, 4> streaks;         // skid streaks: the second shadow model and three copies
  int exhaustFlame;                   // car 4 only, else -1
  std::array<int, 2> colourTextures;  // colour 0 and colour 1
};

// Loads the body and the four tyres of the car; another index loads nothing.
void LoadCarModels(int car, int* body, int* tyreFrontRight, int* tyreRearLeft, int* tyreRearRight, int* tyreFrontLeft);
// Fills RaceCore().carSpec for the car; another index leaves it as it was.
void SetCarSpec(int car);
void LoadCarColorImages(int colour, int car);
void LoadRaceModels();
void ApplyCarSpec();
void SetupCarModel();
void InitCarState();
// Releases the body, tyre and exhaust flame models when the race is left
// (the shadow models go with the course) and marks their handles -1.
void ReleaseRaceModels();

}  // namespace game
