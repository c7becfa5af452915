// Moving and placing the player car once its direction and speed for the
// frame are fixed: body and tyre models, body animation (slope pitch, brake
// dive, shift squat, bounce, roll), wheel spin and steering, the drift trail
// and tyre smoke, the turbo's exhaust flame, and the fuel and tyre life
// spent; plus the brake glow, shadow, trail and skid streak drawing the 3D
// scene calls.
#pragma once

#include <array>
#include <cstdint>

#include "engine/ZtLib.h"

namespace game {

constexpr int kTrailPoints = 10;

// The drift trail: rear-left and rear-right wheel points, one age per entry;
// an entry whose left point has any coordinate 0 is empty.
struct DriftTrail {
  std::array<zt::Vector3, kTrailPoints> left;
  std::array<zt::Vector3, kTrailPoints> right;
  std::array<int32_t, kTrailPoints> age;
};

// Green and blue levels (0..255) of the trail's tint.
struct TrailColour {
  int32_t green, blue;
};

// Called by the car physics step in this order.
void AnimateWheels();
void UpdateBodyPitch();
void UpdateBounce();
void PlaceCarModels(zt::Vector3 motion);
void UseFuel(int gear, double revAngle, int speedInt);
void WearTyres(int speedInt);

// The turbo car's exhaust flame: step 0 idle, 1 armed, 3 firing, 4 fading.
struct ExhaustFlame {
  int16_t step;
  int frames;
  float offset;
};

// Places the exhaust flame model and steps its animation; called by the
// car model placement.
// throttle: this frame's recorded throttle byte; position, direction: the
// body's; pitch and yaw of the flame model; rev: the rev value.
void UpdateTurboFire(int throttle, zt::Vector3 position, zt::Vector3 direction, float pitch, float yaw, double rev);

// Called by the 3D race drawing.
void UpdateBrakeGlow();
// Pass 1 draws the shadow, any other pass the drift trail.
void DrawCarShadowAndTrail(int pass);
void PlaceSkidStreaks();

}  // namespace game
