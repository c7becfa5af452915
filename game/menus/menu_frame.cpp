#include "game/menus/menu_frame.h"

#include <cstring>

#include "engine/ZtLib.h"
#include "game/base/frame_pacing.h"
#include "game/base/system_data.h"
#include "game/menus/car_select.h"
#include "game/menus/course_select.h"
#include "game/menus/mode_select.h"
#include "game/menus/title_scene.h"
#include "game/presentation/hud_digits.h"

namespace game {

MenuState g_Menu;

namespace {

constexpr int kBackScreen = -2;
constexpr int kPlayBack = 1, kPlayLoop = 3;

// The help lines the scrolling bar picks from.
const char* const kHelpLines[] = {
    "操作説明　X = アクセル Z = ブレーキ A = ビューチェンジ ←,→ = ステアリング ↑,↓ = ギアダウン、アップ",
};

uint32_t White() { return zt::PackScreenColor(255, 255, 255); }

}  // namespace

void RequestMenuSound(int sound) {
  if (g_MenuSounds.request[sound] == 0) g_MenuSounds.request[sound] = 1;
}

void InitMainMenu() {
  InitModeSelect();
  g_Menu.startRequest = 0;
  g_GameSelection.gameMode = kGrandPrix;
  g_Menu.page = MenuPage::kMode;
  g_Menu.width = g_SystemData.screenWidth;
  g_Menu.height = g_SystemData.screenHeight;
  g_Menu.selectorPulse = 255;
  g_Menu.selectorFalling = 0;
  g_Menu.font = zt::CreateFontToHandle(nullptr, 16, -1, 3, -1, -1, 0, -1);
  g_Menu.largeFont = zt::CreateFontToHandle(nullptr, 32, -1, 3, -1, -1, 0, -1);
  LoadModeSelectImages();
  g_Menu.selectorImage = zt::LoadGraphFile("GameData\\Graph\\Menu\\typebox.png", 1);
  g_Menu.dimImage = zt::LoadGraphFile("GameData\\Graph\\Menu\\Not.png", 1);
  InitCourseSelect();
  InitCarSelect();
  LoadDigitImages();
}

void EndMainMenu() {
  zt::DeleteFontHandle(g_Menu.font);
  DeleteModeSelectImages();
  zt::DeleteGraphHandle(g_Menu.selectorImage);
  zt::DeleteGraphHandle(g_Menu.dimImage);
  EndCourseSelect();
  EndCarSelect();
  DeleteHudImages();
}

void MainMenuFrame() {
  zt::SetDrawTarget(kBackScreen);
  zt::ClearDrawTarget(nullptr);
  UpdateInput();
  DrawBackdrop(g_Menu.width, g_Menu.height);
  DrawControlsHelp(g_Menu.width);
  switch (g_Menu.page) {
    case MenuPage::kMode: ModeSelect(); break;
    case MenuPage::kCourse: CourseSelect(g_Menu.width, g_Menu.height); break;
    case MenuPage::kCar: CarSelect(g_Menu.width, g_Menu.height); break;
    case MenuPage::kStart: g_Menu.startRequest = 1; break;
    default: break;
  }
  PlayMenuSounds();
  zt::PresentFrame();
}

void DrawMenuSelector(int offsetX, int offsetY, float scale) {
  int& g = g_Menu.selectorPulse;
  zt::SetBrightnessRGB(255, g, g);
  zt::DrawGraphRotated(g_Menu.width / 2 - offsetX, g_Menu.height / 2 - offsetY, scale, 0.0, g_Menu.selectorImage, 1, 0);
  zt::SetBrightnessRGB(255, 255, 255);
  if (!g_Menu.selectorFalling) {
    if (g < 250) g += 10;
    if (g >= 250) {
      g_Menu.selectorFalling = 1;
      g -= 10;
    }
  } else {
    if (g > 0) g -= 10;
    if (g <= 0) g_Menu.selectorFalling = 0;
  }
}

int PlayMenuSounds() {
  for (int h : g_MenuSounds.effects) zt::SetSoundHandleVolume(255, h);
  zt::SetSoundHandleVolume(255, g_MenuSounds.music);
  for (int i = 0; i < 4; ++i) {
    if (g_MenuSounds.request[i] == 1) {
      zt::PlaySoundHandle(g_MenuSounds.effects[i], kPlayBack, 1);
      g_MenuSounds.request[i] = 0;
    }
  }
  if (g_Title.state == TitleState::kDecided && zt::IsSoundHandlePlaying(g_MenuSounds.music) == 0)
    zt::PlaySoundHandle(g_MenuSounds.music, kPlayLoop, 1);
  return 0;
}

void DrawControlsHelp(int width) {
  BackdropState& b = g_Backdrop;
  if (b.helpState == 0) {
    const char* line = kHelpLines[zt::GetRandomUpTo(0)];
    std::strncpy(b.helpText, line, sizeof b.helpText - 1);
    b.helpText[sizeof b.helpText - 1] = '\0';
    b.helpState = 1;
  }
  if (b.helpState == 1) {
    zt::DrawRectangle(0, 0, width, 30, zt::PackScreenColor(0, 0, 0), 1);
    zt::DrawFontStringFormat(b.helpX, 5, White(), g_Menu.font, "%s", b.helpText);
    b.helpX -= 2;
    if (b.helpX < -640 - width) {
      b.helpX = width;
      b.helpState = 0;
    }
  }
}

}  // namespace game
