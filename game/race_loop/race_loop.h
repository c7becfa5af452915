// The race loop: loads a race behind the loading screen and runs its starts
// and frames until the loop state asks to leave; in the Grand Prix it loads
// and runs the next stage in the same loop.
#pragma once

#include "game/race/race_frame.h"

namespace game {

// The loading screen: its three pictures, the caption's blink level and
// direction, and the screen size.
struct LoadingScreen {
  int background, banner, caption;
  int blink;        // 0..255
  int blinkRising;  // 0 falling, 1 rising
  int screenWidth, screenHeight;
};

// Returns at once without loading anything when the program is ending or
// Escape is held. `demo`: 1 runs the title's attract demo.
int RunRaceLoop(int demo);
// Makes the race settings, loads the race on the loading threads behind the
// loading screen and prepares the scene.
void LoadRace(int demo);
// Paces, samples and records the inputs, advances the car, draws, runs the
// race clock and sounds, saves a record the result screen asked for, and
// presents the picture.
void RaceFrame();
void LoadLoadingScreen();
void DrawLoadingScreen();
// The caption's blink, one frame.
void StepLoadingBlink(LoadingScreen* screen);

}  // namespace game
