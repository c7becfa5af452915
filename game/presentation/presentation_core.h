// What the game shows and plays in one record, reached through
// PresentationCore(): the digit sprites and the time the writers split
// (hud_digits.h), the menus' backdrop and sounds (menu_assets.h), the head-up
// display's state, pictures and fonts (hud.h), the race screens
// (race_drawing.h), the cameras and the start sequence (race_camera.h), the
// announcement logos (count_logos.h), the result pictures (result_screen.h)
// and the race sounds (race_sounds.h). Main thread only.
#pragma once

#include "game/presentation/count_logos.h"
#include "game/presentation/hud.h"
#include "game/presentation/hud_digits.h"
#include "game/presentation/menu_assets.h"
#include "game/presentation/race_camera.h"
#include "game/presentation/race_drawing.h"
#include "game/presentation/race_sounds.h"
#include "game/presentation/result_screen.h"

namespace game {

struct PresentationCoreState {
  TimeParts timeParts = {};  // the last time SplitMilliseconds split
  DigitImages digitImages = {};
  BackdropState backdrop = {};
  MenuSounds menuSounds = {};

  HudState hud = {};
  HudImages hudImages = {};
  // The HUD's text font (lap list, "EMPTY", result panels, credits), made by
  // LoadHudImages; -1 until then. hudBigFont is made alongside and unused.
  int hudFont = -1;
  int hudBigFont = -1;
  RaceScreens raceScreens = {-1, -1, -1, -1, 0};

  RaceCamera camera = {};
  OpeningCamera openingCamera = {};
  DemoCamera demoCamera = {};
  RaceSequence sequence = {};

  CountLogoImages countLogoImages = {};
  LogoState logos = {};
  ResultImages resultImages = {-1, -1, -1, -1, -1, -1, {-1, -1, -1}};
  RaceSounds raceSounds = {};
};

PresentationCoreState& PresentationCore();

}  // namespace game
