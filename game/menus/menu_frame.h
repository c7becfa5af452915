// What the menu pages share: the choices they leave for the race, the menu
// frame with its animated backdrop and scrolling help line, the pulsing
// selector box, the menu sounds and music, and the backdrop images that the
// title's choice window uses too.
#pragma once

namespace game {

enum GameMode { kGrandPrix = 0, kTimeAttack = 1 };

struct GameSelection {
  int gameMode;          // GameMode
  int course;            // 0 Beginner, 1 Advanced, 2 Expert
  int lapSetting;        // 0 NORMAL, 1 LONG, 2 SUPER LONG
  int bgm;               // race music 0..4, 0 none
  int bgmFollowsCourse;  // 1: bgm = course + 1 on every frame of the course page
  int recordVariant;     // course variant of the best times shown (always 0)
  int car;               // 0..4
  int gearbox;           // 0 automatic, 1 manual
};
extern GameSelection g_GameSelection;

enum MenuPageId { kModePage = 0, kCoursePage = 1, kCarPage = 2, kStartPage = 3 };

struct MenuState {
  int page;          // MenuPageId
  int startRequest;  // 1 once the start page was reached
  int font;          // menu and help-line font, size 16
  int largeFont;     // size 32
  int selectorImage, dimImage;
  int selectorPulse, selectorFalling;
  int width, height;
};
extern MenuState g_Menu;

struct BackdropState {
  int backImage, windowImage, maskImage, lightImage;
  int lampImages[6];  // loaded for the race scene's lamps, drawn nowhere
  int windowPulse, windowPulseRising;
  int helpX, helpState;
  char helpText[180];
  int fallX[4], fallActive[4];
  int riseX[3], riseActive[3];
};
extern BackdropState g_Backdrop;

enum MenuSound { kSelectSound = 0, kOkSound = 1, kCancelSound = 2, kEngineStartSound = 3 };
struct MenuSounds {
  int effects[4];  // select, OK, cancel, engine start
  int music;       // "gear.ogg", looping from kMenuMusicLoopMs
  int request[4];  // MenuSoundRequest: 1 plays the effect in this frame
};
extern MenuSounds g_MenuSounds;
constexpr int kMenuMusicLoopMs = 16346;

void InitMainMenu();
void EndMainMenu();
void MainMenuFrame();
void DrawMenuSelector(int offsetX, int offsetY, float scale);
// Asks for a menu sound once; a request already pending stays one.
void RequestMenuSound(int sound);

int LoadMenuSounds();
int PlayMenuSounds();
int DeleteMenuSounds();

int LoadBackdrop();
void DrawBackdrop(int width, int height);
void DrawControlsHelp(int width);

// The race scene's two lamp lights and two lamp models. Nothing in the game
// makes them, so they stay -1 and the engine refuses every call on them;
// their set-up still turns the headlamp switch off at each race.
struct RaceLamps {
  int lights[2];
  int models[2];
};
extern RaceLamps g_RaceLamps;

// Called by the race scene's set-up with the race's light mode.
void SetRaceLights(int lightMode);
void SetLampModels(int lightMode);

}  // namespace game
