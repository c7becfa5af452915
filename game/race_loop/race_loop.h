// The race loop: loads a race behind the loading screen and runs its starts
// and frames until the loop state asks to leave; in the Grand Prix it loads
// and runs the next stage in the same loop.
#pragma once

namespace game {

// 0 racing, 1 restart, 2 next Grand Prix stage, 3 or more leave the loop.
extern int g_RaceLoopState;

// The loading screen: its three pictures, the caption's blink level and
// direction, and the screen size.
struct LoadingScreen {
  int background, banner, caption;
  int blink;         // 0..255
  int blinkRising;   // 0 falling, 1 rising
  int screenWidth, screenHeight;
};
extern LoadingScreen g_LoadingScreen;

// Returns at once without loading anything when the program is ending or
// Escape is held.
int RunRaceLoop();
// Makes the race settings, loads the race on the loading threads behind the
// loading screen and prepares the scene.
void LoadRace();
void LoadLoadingScreen();
void DrawLoadingScreen();
// The caption's blink, one frame.
void StepLoadingBlink(LoadingScreen* screen);

}  // namespace game
