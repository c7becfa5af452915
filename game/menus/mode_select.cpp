#include "game/menus/mode_select.h"

#include "engine/ZtLib.h"
#include "game/base/frame_pacing.h"
#include "game/menus/car_select.h"
#include "game/menus/menu_frame.h"

namespace game {

ModeSelectPage g_ModeSelect;

namespace {
constexpr int kLeft = 1, kRight = 2, kConfirm = 5;
constexpr int kSlideStart = -1500, kSlideStep = 100;
}  // namespace

int StepTowards(int position, int target, int step) {
  if (position < target) return position + step > target ? target : position + step;
  if (position > target) return position - step < target ? target : position - step;
  return position;
}

void InitModeSelect() {
  g_ModeSelect.grandPrixScale = 0.8;
  g_ModeSelect.timeAttackScale = 0.8;
  g_ModeSelect.slide = kSlideStart;
  g_ModeSelect.selector = 0;
}

void LoadModeSelectImages() {
  g_ModeSelect.grandPrixImage = zt::LoadGraphFile("GameData\\Graph\\Menu\\MainMenuBar\\GrandPrix.png", 1);
  g_ModeSelect.timeAttackImage = zt::LoadGraphFile("GameData\\Graph\\Menu\\MainMenuBar\\TimeAttack.png", 1);
  g_ModeSelect.headingImage = zt::LoadGraphFile("GameData\\Graph\\Menu\\ModeSelect.png", 1);
}

void DeleteModeSelectImages() {
  zt::DeleteGraphHandle(g_ModeSelect.grandPrixImage);
  zt::DeleteGraphHandle(g_ModeSelect.timeAttackImage);
  zt::DeleteGraphHandle(g_ModeSelect.headingImage);
}

void ModeSelect() {
  ModeSelectPage& m = g_ModeSelect;
  int w = g_Menu.width, h = g_Menu.height;
  int& mode = g_GameSelection.gameMode;
  zt::DrawGraphRotated(m.slide + 210, 60, 1.0, 0.0, m.headingImage, 1, 0);
  zt::DrawGraphRotated(w / 2 - 200, h / 2 - 30 + m.slide, m.grandPrixScale, 0.0, m.grandPrixImage, 1, 0);
  zt::DrawGraphRotated(w / 2 + 200, h / 2 - 30 + m.slide, m.timeAttackScale, 0.0, m.timeAttackImage, 1, 0);
  if (m.slide < 0) m.slide += kSlideStep;
  if (m.slide < 0) return;
  if (mode == kGrandPrix)
    zt::DrawGraphRotated(w / 2 + 200, h / 2 - 30, m.timeAttackScale, 0.0, g_Menu.dimImage, 1, 0);
  else
    zt::DrawGraphRotated(w / 2 - 200, h / 2 - 30, m.grandPrixScale, 0.0, g_Menu.dimImage, 1, 0);
  DrawMenuSelector(m.selector + 200, 30, 0.8f);
  uint32_t white = zt::PackScreenColor(255, 255, 255);
  zt::DrawFontStringFormat(w / 2 - 365, h / 2 + 110, white, g_Menu.largeFont, "%s",
                           mode == kGrandPrix ? "制限時間内に全3コースを走り切れ！" : "コースを選んでタイムを競え！");
  m.selector = StepTowards(m.selector, -400 * mode, 50);
  if (MenuKeyPressed(kLeft)) {
    if (--mode < 0)
      mode = 0;
    else
      RequestMenuSound(kSelectSound);
  }
  if (MenuKeyPressed(kRight)) {
    if (++mode > 1)
      mode = 1;
    else
      RequestMenuSound(kSelectSound);
  }
  if (MenuKeyPressed(kConfirm)) {
    if (mode == kGrandPrix) {
      g_Menu.page = MenuPage::kCar;
      UpdateBestTimeTable();
    } else {
      g_Menu.page = MenuPage::kCourse;
    }
    RequestMenuSound(kOkSound);
    m.slide = kSlideStart;
  }
}

}  // namespace game
