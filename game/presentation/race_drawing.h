// Composing one race frame: the 3D scene under the race camera, the 2D
// overlay, and the copy of the composed frame onto the back screen with the
// fade brightness; and the exhaust flame's placement.
#pragma once

#include <cstdint>

#include "engine/ZtLib.h"

namespace game {

// The bloom screens (made only when bloom is switched on, which nothing in
// the game does) and the final copy's brightness (0 before each race). The
// frame is composed in the course's third race screen.
struct RaceScreens {
  int bloomA, bloomB, bloomC, bloomD;
  int frameFade;
};

void DrawRaceFrame();
void DrawRace3D();
void DrawRaceOverlay();
// The bloom pass's screens: A and B of the screen size, C and D an eighth of
// it each way. Made by the scene set-up when bloom is on; the course's
// release deletes them.
void MakeBloomScreens(int width, int height);
// The glow of screen A's bright parts: A copied into `target` (a screen of
// width x height), then its bright parts, scaled down by 8 and blurred, added
// twice over it. Draws into `target` and leaves it the draw target.
void DrawBloom(int target, int width, int height);

}  // namespace game
