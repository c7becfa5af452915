// The race's 3D camera and the start of the race: the opening fly-by, the
// countdown to GO, the in-car and chase views, the pit-stop camera, the
// orbit after the result, and the attract demo's orbit and trackside spots.
#pragma once

#include "engine/ZtLib.h"
#include "game/race/race_frame.h"

namespace game {

enum class CameraView { kInCar = 0, kChase = 1 };

// The player's camera. The scene setup gives it its start values before
// every race.
struct RaceCamera {
  zt::Vector3 eye, target;
  CameraView view;
  double targetAhead;   // target ahead of the car
  double targetHeight;  // target above the car
  double eyeAhead;      // eye ahead of the car (negative behind)
  double eyeHeight;     // eye above the car
  int finishStep;       // orbit after the result, -1 before it starts
  float finishSide;     // sideways offset of the orbiting eye, to the right
  int pitStep;          // 0..4
  float pitSlide;
  float farClip;
};

// The fly-by before the countdown; offsets from the car along bodyDirection
// (ahead), Y (height) and leftVector (side).
struct OpeningCamera {
  int step;  // 0..2
  float targetAhead, targetHeight, eyeAhead, eyeHeight, eyeSide;
  zt::Vector3 eye, target;
};

// The attract demo's cameras: an orbit around the car and trackside spots.
struct DemoCamera {
  int orbitStep;               // 0..3
  double ahead, side, height;  // along bodyDirection, bodyLeft, up
  zt::Vector3 orbitEye, orbitTarget;
  zt::Vector3 eye, target;
};

// The start counters. Only the race loading clears the frame counts.
struct RaceSequence {
  int openingFrames;      // frames spent in the fly-by
  int countdownFrames;    // frames since the countdown began, held at 600
  int countSoundRequest;  // the race sounds play the count sound and clear it
  int goSoundRequest;     // the same for the start signal
};

constexpr int kCountdownFrameCap = 600;
constexpr int kCountdownGoAfter = 240;  // GO once more frames than this have passed
constexpr int kCountSoundFrames = 60;   // the count sound is asked for below this

// Before the first frame of every race: phase 2 (3 in the demo, which skips
// the fly-by) and the fly-by's start offsets.
void StartRaceSequence(int demo);
// From the scene setup: the demo orbit's start.
void ResetRaceCamera(int course);
// Once per frame from the race overlay: fly-by length, countdown, GO.
void UpdateCountdown();
// Once per frame from the 3D drawing: places the camera.
void UpdateRaceCamera(RacePhase phase);

void UpdateOpeningCamera(int course, zt::Vector3 position, zt::Vector3 leftVector, zt::Vector3 bodyDirection,
                         float tailReach);
void UpdateDemoOrbitCamera(zt::Vector3 position, zt::Vector3 bodyDirection, zt::Vector3 bodyLeft,
                           zt::Vector3 bodyRight);
void PickTracksideCamera(zt::Vector3 position, zt::Vector3 direction, zt::Vector3 bodyLeft, zt::Vector3 bodyRight);

}  // namespace game
