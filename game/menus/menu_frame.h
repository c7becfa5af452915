// What the menu pages share: the menu frame with its scrolling help line,
// the pulsing selector box and the menu sounds' requests. The choices they
// leave for the race are the race settings'; the backdrop and the menu
// sounds, which the race loop releases and loads again, are with the other
// things shown and played.
#pragma once

#include "game/presentation/menu_assets.h"
#include "game/race/race_settings.h"

namespace game {

enum class MenuPage { kMode = 0, kCourse = 1, kCar = 2, kStart = 3 };

struct MenuState {
  MenuPage page;
  int startRequest;  // 1 once the start page was reached
  int font;          // menu and help-line font, size 16
  int largeFont;     // size 32
  int selectorImage, dimImage;
  int selectorPulse, selectorFalling;
  int width, height;
};

void InitMainMenu();
void EndMainMenu();
void MainMenuFrame();
void DrawMenuSelector(int offsetX, int offsetY, float scale);
// Asks for a menu sound once; a request already pending stays one.
void RequestMenuSound(int sound);

int PlayMenuSounds();
void DrawControlsHelp(int width);

}  // namespace game
