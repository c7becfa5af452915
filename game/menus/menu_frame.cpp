/*
 * Sets up, runs and tears down the menu as a whole. MainMenuFrame draws the backdrop and help bar,
 * hands the frame to the page named in MenusCore().frame.page, and then plays the sounds that were
 * asked for. Pages switch by writing that field, so a new page is first drawn on the following
 * frame. InitMainMenu must run before the first frame, since it loads the fonts and images the
 * pages draw with.
 */
#include "game/menus/menu_frame.h"

#include <cstring>

#include "engine/ZtLib.h"
#include "game/base/base_core.h"
#include "game/base/frame_pacing.h"
#include "game/menus/car_select.h"
#include "game/menus/course_select.h"
#include "game/menus/menus_core.h"
#include "game/menus/mode_select.h"
#include "game/menus/title_scene.h"
#include "game/presentation/hud_digits.h"
#include "game/presentation/presentation_core.h"
#include "game/race/race_core.h"

namespace game {

namespace {

// The help lines the scrolling bar picks from.
const char* const kHelpLines[] = {
    "操作説明　X = アクセル Z = ブレーキ A = ビューチェンジ ←,→ = ステアリング ↑,↓ = ギアダウン、アップ",
};

uint32_t White() { return zt::PackScreenColor(255, 255, 255); }

}  // namespace

void RequestMenuSound(int sound) {
  if (PresentationCore().menuSounds.request[sound] == 0) PresentationCore().menuSounds.request[sound] = 1;
}

void InitMainMenu() {
  InitModeSelect();
  MenusCore().frame.startRequest = 0;
  RaceCore().selection.gameMode = GameMode::kGrandPrix;
  MenusCore().frame.page = MenuPage::kMode;
  MenusCore().frame.width = BaseCore().systemData.screenWidth;
  MenusCore().frame.height = BaseCore().systemData.screenHeight;
  MenusCore().frame.selectorPulse = 255;
  MenusCore().frame.selectorFalling = 0;
  MenusCore().frame.font = zt::CreateFontToHandle(nullptr, 16, zt::kFontDefault, zt::kFontTypeAntialiasEdge,
                                                  zt::kFontDefault, zt::kFontDefault, 0, zt::kFontNewHandle);
  MenusCore().frame.largeFont = zt::CreateFontToHandle(nullptr, 32, zt::kFontDefault, zt::kFontTypeAntialiasEdge,
                                                       zt::kFontDefault, zt::kFontDefault, 0, zt::kFontNewHandle);
  LoadModeSelectImages();
  MenusCore().frame.selectorImage = zt::LoadGraphFile("GameData\\Graph\\Menu\\typebox.png", 1);
  MenusCore().frame.dimImage = zt::LoadGraphFile("GameData\\Graph\\Menu\\Not.png", 1);
  InitCourseSelect();
  InitCarSelect();
  LoadDigitImages();
}

void EndMainMenu() {
  zt::DeleteFontHandle(MenusCore().frame.font);
  DeleteModeSelectImages();
  zt::DeleteGraphHandle(MenusCore().frame.selectorImage);
  zt::DeleteGraphHandle(MenusCore().frame.dimImage);
  EndCourseSelect();
  EndCarSelect();
  DeleteHudImages();
}

// Input is read before the page runs so that its keys belong to this frame, and the backdrop goes
// first because the page is drawn over it.
void MainMenuFrame() {
  zt::SetDrawTarget(zt::kDrawTargetBack);
  zt::ClearDrawTarget(nullptr);
  UpdateInput();
  DrawBackdrop(MenusCore().frame.width, MenusCore().frame.height);
  DrawControlsHelp(MenusCore().frame.width);
  switch (MenusCore().frame.page) {
    case MenuPage::kMode: ModeSelect(); break;
    case MenuPage::kCourse: CourseSelect(MenusCore().frame.width, MenusCore().frame.height); break;
    case MenuPage::kCar: CarSelect(MenusCore().frame.width, MenusCore().frame.height); break;
    // This page draws nothing of its own; the flag reports the finished choice, one frame after
    // the confirm key on the car page.
    case MenuPage::kStart: MenusCore().frame.startRequest = 1; break;
    default: break;
  }
  PlayMenuSounds();
  zt::PresentFrame();
}

// Pulses the box by lowering green and blue together, which tints it towards red. The value falls
// by 10 a frame until it is 0 or less, then climbs; a step from 245 to 255 is cut back to 245 and
// starts the next fall. Full brightness is restored so that the tint doesn't reach later drawing.
void DrawMenuSelector(int offsetX, int offsetY, float scale) {
  int& g = MenusCore().frame.selectorPulse;
  zt::SetBrightnessRGB(255, g, g);
  zt::DrawGraphRotated(MenusCore().frame.width / 2 - offsetX, MenusCore().frame.height / 2 - offsetY, scale, 0.0,
                       MenusCore().frame.selectorImage, 1, 0);
  zt::SetBrightnessRGB(255, 255, 255);
  if (!MenusCore().frame.selectorFalling) {
    if (g < 250) g += 10;
    if (g >= 250) {
      MenusCore().frame.selectorFalling = 1;
      g -= 10;
    }
  } else {
    if (g > 0) g -= 10;
    if (g <= 0) MenusCore().frame.selectorFalling = 0;
  }
}

int PlayMenuSounds() {
  for (int h : PresentationCore().menuSounds.effects) zt::SetSoundHandleVolume(255, h);
  zt::SetSoundHandleVolume(255, PresentationCore().menuSounds.music);
  for (int i = 0; i < 4; ++i) {
    if (PresentationCore().menuSounds.request[i] == 1) {
      zt::PlaySoundHandle(PresentationCore().menuSounds.effects[i], zt::kPlayTypeBack, zt::kPlayFromTheTop);
      // Clearing the flag lets RequestMenuSound take the next request for this sound.
      PresentationCore().menuSounds.request[i] = 0;
    }
  }
  // Starts the looped music again if it has stopped while the title is in kDecided.
  if (MenusCore().title.state == TitleState::kDecided &&
      zt::IsSoundHandlePlaying(PresentationCore().menuSounds.music) == 0)
    zt::PlaySoundHandle(PresentationCore().menuSounds.music, zt::kPlayTypeLoop, zt::kPlayFromTheTop);
  return 0;
}

void DrawControlsHelp(int width) {
  BackdropState& b = PresentationCore().backdrop;
  if (b.helpState == 0) {
    // The list has one entry, so the index has to be 0.
    const char* line = kHelpLines[zt::GetRandomUpTo(0)];
    std::strncpy(b.helpText, line, sizeof b.helpText - 1);
    // strncpy writes no terminator when the line fills the space it is given.
    b.helpText[sizeof b.helpText - 1] = '\0';
    b.helpState = 1;
  }
  if (b.helpState == 1) {
    zt::DrawRectangle(0, 0, width, 30, zt::PackScreenColor(0, 0, 0), 1);
    zt::DrawFontStringFormat(b.helpX, 5, White(), MenusCore().frame.font, "%s", b.helpText);
    b.helpX -= 2;
    // At width 640 the text runs from 640 to -1282, which is 961 frames at 2 a frame; the frame
    // after that picks a line anew.
    if (b.helpX < -640 - width) {
      b.helpX = width;
      b.helpState = 0;
    }
  }
}

}  // namespace game
