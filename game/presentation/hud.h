// The race's head-up display: its pictures and fonts, the meter needle
// (whose shown angle is also the engine's rev value that the gear gains and
// the fuel use read), and the 2D drawing of meter, gauges, lap list, course
// map and the attract demo's overlay.
#pragma once

#include <array>

#include "game/race/race_frame.h"
#include "game/race/race_settings.h"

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

// Graph handles of the HUD, loaded once per race; -1 for a picture that
// failed to load (drawing it then does nothing).
struct HudImages {
  int meterBase, meterCover, needle;
  int badgeAutomatic, badgeManual;
  int fuelBase, fuelBar;
  int gripBase, grip;
  int lapLabel, timeLeftLabel;
  int courseMap, carMarker;
  int titleLogo, pressEnter, banner;
  // Loaded with the race and kept, never drawn.
  int kept[10];
  int courseKept[9];
};

constexpr double kDegreesToRadians = 0.01745329238474369;
constexpr double kNeedleTop = 1.6580627765506506;     // 95 degrees
constexpr double kNeedleRest = -0.7853981573134661;   // -45 degrees
constexpr double kNeedleStart = -0.5235987715423107;  // -30 degrees

// Once per loaded race (course 0..2, the game mode from the race settings):
// the HUD pictures and fonts, then the course pictures, the digits, the
// announcement logos and the result pictures.
void LoadHudImages(int course);
// The course title, route and race-kind pictures, kept but not drawn.
void LoadCourseHudImages(int course);

// At every race start: the screen size and the needle, lap list and demo
// overlay start values.
void InitHud();
// Once per frame from the race sounds; the needle angle shown, in radians.
// drifting: either side of the car drifts.
double UpdateMeterNeedles(int course, double displaySpeed, RunState runState, double gearTop, bool drifting);

// Lamp colour for a grip value; a value of 0 or less keeps the last colour.
void SetTireGripColor(int grip);
// Meter, needle and its trail, fuel gauge and grip lamp; nothing once the
// race has a result code.
void DrawHud(ResultCode resultCode, int fuel, int grip);
// Gear, speed, gearbox badge and lap counter.
void DrawGearSpeedLaps(int gear, float speed);
// The sliding lap-time list and the time left (Grand Prix) or the running
// total (Time Attack).
void DrawLapTimes(GameMode mode, int lap);
// The course map turned with the car, the car's point kept at one spot.
void DrawMinimap(double x, double z, double heading, int course);
// The attract demo's title, pulsing "press enter" and banner.
void DrawDemoOverlay();

// Pieces of the drawing above that hold its arithmetic.
// The ring slot of the needle angle age frames old (0 the newest), for a
// write index 0..9.
int NeedleTrailSlot(int writeIndex, int age);
// The x of the lap count's digits: further right as the count gains digits.
int LapCounterX(int lapCount);
// The course-map pixel that lands on the car's screen point, for a world x, z.
void MinimapPivot(double x, double z, int* cx, int* cy);
// The screen x of the car's point and the map's scale on a course; false for
// a course without a map.
bool MinimapPlacement(int course, int* screenX, double* scale);
// One frame of the "press enter" pulse (PresentationCore().hud.demoPulse, demoPulseFalling).
void StepDemoPulse();

}  // namespace game
