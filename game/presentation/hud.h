// The race's head-up display state. Built so far: the meter needle, whose
// shown angle is also the engine's rev value that the gear gains and the
// fuel use read.
#pragma once

#include <array>

namespace game {

struct HudState {
  int screenWidth, screenHeight, screenCentreX, screenCentreY;
  double needleDegrees;  // 0..140 scale
  double needleTarget;   // radians
  double needleShown;    // radians; kept from race to race
  std::array<double, 10> needleTrail;
  int needleTrailIndex;  // 0..9
  int gripColour[3];
  std::array<int, 8> lapLineOffset;  // lines 1..7
  int demoPulse;
  int demoPulseFalling;
};
extern HudState g_Hud;

constexpr double kDegreesToRadians = 0.01745329238474369;
constexpr double kNeedleTop = 1.6580627765506506;       // 95 degrees
constexpr double kNeedleRest = -0.7853981573134661;     // -45 degrees
constexpr double kNeedleStart = -0.5235987715423107;    // -30 degrees

// At every race start: the screen size and the needle, lap list and demo
// overlay start values.
void InitHud();
// Once per frame from the race sounds; the needle angle shown, in radians.
double UpdateMeterNeedles(int course, double displaySpeed, int runState, double gearTop, int driftLeft,
                          int driftRight);

}  // namespace game
