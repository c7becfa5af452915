#include "game/presentation/hud.h"

#include "game/presentation/result_screen.h"
#include "game/race/race_settings.h"
#include "game/startup/frame_pacing.h"
#include "game/startup/system_data.h"

namespace game {

HudState g_Hud = {};
int g_HudFont = -1;
int g_HudBigFont = -1;

void InitHud() {
  HudState& h = g_Hud;
  h.screenWidth = g_SystemData.screenWidth;
  h.screenHeight = g_SystemData.screenHeight;
  h.screenCentreX = h.screenWidth / 2;
  h.screenCentreY = h.screenHeight / 2;
  h.needleDegrees = 0.0;
  h.needleTarget = kNeedleStart;
  // needleShown carries over: the needle eases from where the last race left it.
  h.needleTrail.fill(0.0);
  h.needleTrailIndex = 0;
  h.gripColour[0] = 125;
  h.gripColour[1] = 255;
  h.gripColour[2] = 255;
  h.lapLineOffset.fill(-200);
  h.demoPulse = 250;
  h.demoPulseFalling = 1;
  InitResult();
}

double UpdateMeterNeedles(int course, double displaySpeed, int runState, double gearTop, int driftLeft,
                          int driftRight) {
  HudState& h = g_Hud;
  if ((runState != 0 || course == 0) && driftLeft <= 0 && driftRight <= 0) {
    // The needle follows the speed within the gear: up at once, down 3 degrees a frame.
    double v = 140.0 / gearTop * displaySpeed;
    if (h.needleDegrees <= v) {
      h.needleDegrees = v;
      h.needleTarget = (v - 45.0) * kDegreesToRadians;
      if (v - 45.0 > 95.0) {
        h.needleTarget = kNeedleTop;
        h.needleShown = kNeedleTop;
      }
      if (v < 0.0) h.needleTarget = kNeedleRest;
    } else {
      h.needleDegrees -= 3.0;
      h.needleTarget = (h.needleDegrees - 45.0) * kDegreesToRadians;
    }
  } else {
    // Before the start and in a drift the needle follows the throttle.
    h.needleDegrees += ButtonCount(g_RaceSettings.raceKeys[4]) > 0 ? 3.0 : -3.0;
    if (h.needleDegrees >= 180.0) h.needleDegrees -= 10.0;
    if (h.needleDegrees <= 0.0) h.needleDegrees = 0.0;
    h.needleTarget = (h.needleDegrees - 45.0) * kDegreesToRadians;
  }
  if (h.needleShown < h.needleTarget) h.needleShown += (h.needleTarget - h.needleShown) / 2.5;
  if (h.needleTarget < h.needleShown) h.needleShown -= (h.needleShown - h.needleTarget) / 2.5;
  h.needleTrail[h.needleTrailIndex] = h.needleShown;
  h.needleTrailIndex = (h.needleTrailIndex + 1) % 10;
  return h.needleShown;
}

}  // namespace game
