/*
 * Runs the first menu page, with two pictures side by side and a selector box that glides between
 * them. ModeSelect draws and, once the slide-in is over, reads the keys, writing the mode into
 * RaceCore().selection and the next page into MenusCore().frame. The course and car pages move
 * their selectors with StepTowards as well.
 */
#include "game/menus/mode_select.h"

#include "engine/ZtLib.h"
#include "game/base/frame_pacing.h"
#include "game/menus/car_select.h"
#include "game/menus/menu_frame.h"
#include "game/menus/menus_core.h"
#include "game/race/race_core.h"

namespace game {

namespace {
constexpr int kSlideStart = -1500, kSlideStep = 100;
}  // namespace

// Stops on the target rather than passing it: from -30 towards 0 by 50 gives 0. The step must be
// positive, or the position would move away.
int StepTowards(int position, int target, int step) {
  if (position < target) return position + step > target ? target : position + step;
  if (position > target) return position - step < target ? target : position - step;
  return position;
}

void InitModeSelect() {
  MenusCore().modePage.grandPrixScale = 0.8;
  MenusCore().modePage.timeAttackScale = 0.8;
  MenusCore().modePage.slide = kSlideStart;
  MenusCore().modePage.selector = 0;
}

void LoadModeSelectImages() {
  MenusCore().modePage.grandPrixImage = zt::LoadGraphFile("GameData\\Graph\\Menu\\MainMenuBar\\GrandPrix.png", 1);
  MenusCore().modePage.timeAttackImage = zt::LoadGraphFile("GameData\\Graph\\Menu\\MainMenuBar\\TimeAttack.png", 1);
  MenusCore().modePage.headingImage = zt::LoadGraphFile("GameData\\Graph\\Menu\\ModeSelect.png", 1);
}

void DeleteModeSelectImages() {
  zt::DeleteGraphHandle(MenusCore().modePage.grandPrixImage);
  zt::DeleteGraphHandle(MenusCore().modePage.timeAttackImage);
  zt::DeleteGraphHandle(MenusCore().modePage.headingImage);
}

void ModeSelect() {
  ModeSelectPage& m = MenusCore().modePage;
  int w = MenusCore().frame.width, h = MenusCore().frame.height;
  // A reference, so the key handling below changes the race selection itself.
  GameMode& mode = RaceCore().selection.gameMode;
  zt::DrawGraphRotated(m.slide + 210, 60, 1.0, 0.0, m.headingImage, 1, 0);
  zt::DrawGraphRotated(w / 2 - 200, h / 2 - 30 + m.slide, m.grandPrixScale, 0.0, m.grandPrixImage, 1, 0);
  zt::DrawGraphRotated(w / 2 + 200, h / 2 - 30 + m.slide, m.timeAttackScale, 0.0, m.timeAttackImage, 1, 0);
  if (m.slide < 0) m.slide += kSlideStep;
  // The slide takes 15 frames, and until it ends neither the selector nor the keys are handled.
  if (m.slide < 0) return;
  if (mode == GameMode::kGrandPrix)
    zt::DrawGraphRotated(w / 2 + 200, h / 2 - 30, m.timeAttackScale, 0.0, MenusCore().frame.dimImage, 1, 0);
  else
    zt::DrawGraphRotated(w / 2 - 200, h / 2 - 30, m.grandPrixScale, 0.0, MenusCore().frame.dimImage, 1, 0);
  DrawMenuSelector(m.selector + 200, 30, 0.8f);
  uint32_t white = zt::PackScreenColor(255, 255, 255);
  zt::DrawFontStringFormat(
      w / 2 - 365, h / 2 + 110, white, MenusCore().frame.largeFont, "%s",
      mode == GameMode::kGrandPrix ? "制限時間内に全3コースを走り切れ！" : "コースを選んでタイムを競え！");
  // DrawMenuSelector subtracts its offset from the centre, so 0 + 200 puts the box at w / 2 - 200
  // and -400 + 200 puts it at w / 2 + 200, a move of eight frames.
  m.selector = StepTowards(m.selector, -400 * static_cast<int>(mode), 50);
  // Left stops at the Grand Prix, right at Time Attack; only a move sounds.
  if (MenuKeyPressed(kMenuLeft) && mode != GameMode::kGrandPrix) {
    mode = GameMode::kGrandPrix;
    RequestMenuSound(kSelectSound);
  }
  if (MenuKeyPressed(kMenuRight) && mode != GameMode::kTimeAttack) {
    mode = GameMode::kTimeAttack;
    RequestMenuSound(kSelectSound);
  }
  if (MenuKeyPressed(kMenuConfirm)) {
    if (mode == GameMode::kGrandPrix) {
      MenusCore().frame.page = MenuPage::kCar;
      // The Grand Prix goes past the course page, which fills this table for Time Attack, so it is
      // filled here.
      UpdateBestTimeTable();
    } else {
      MenusCore().frame.page = MenuPage::kCourse;
    }
    RequestMenuSound(kOkSound);
    // Set on leaving, so that the page slides in again when the player comes back.
    m.slide = kSlideStart;
  }
}

}  // namespace game
