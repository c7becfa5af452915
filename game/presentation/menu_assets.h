// The menus' animated backdrop (whose images the title's choice window uses
// too) and the menu sounds and music. The title and the menus load them; the
// race loop releases the sounds while a race runs and loads both again.
#pragma once

namespace game {

struct BackdropState {
  int backImage, windowImage, maskImage, lightImage;
  int lampImages[6];  // loaded for the race scene's lamps, drawn nowhere
  int windowPulse, windowPulseRising;
  int helpX, helpState;
  char helpText[180];
  int fallX[4], fallActive[4];
  int riseX[3], riseActive[3];
};

enum MenuSound { kSelectSound = 0, kOkSound = 1, kCancelSound = 2, kEngineStartSound = 3 };
struct MenuSounds {
  int effects[4];  // select, OK, cancel, engine start
  int music;       // "gear.ogg", looping from kMenuMusicLoopMs
  int request[4];  // MenuSoundRequest: 1 plays the effect in this frame
};
constexpr int kMenuMusicLoopMs = 16346;

int LoadMenuSounds();
int DeleteMenuSounds();

int LoadBackdrop();
void DrawBackdrop(int width, int height);

}  // namespace game
