#include "game/presentation/race_sounds.h"

#include "game/presentation/hud.h"
#include "game/race/car_catalogue.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"

namespace game {

RaceSounds g_RaceSounds = {};

void UpdateRaceSounds() {
  CarState& c = g_CarState;
  // The rev value is the needle shown this frame; the next frame's gear
  // gains and this frame's fuel use read it.
  double top = c.gear >= 1 && c.gear <= 6 ? c.gearTop[c.gear] : c.gearTop[1];
  c.revAngle = UpdateMeterNeedles(g_RaceSettings.course, c.displaySpeed, g_RunState, top, c.driftLeft, c.driftRight);
  // (the music, engine, brake, squeal, crash, gear, count, start-signal,
  // check and finish sounds and the demo's fade-out, not built yet)
}

}  // namespace game
