/*
 * Drives one menu page that slides in, shows three or two cars side by side and moves a selection
 * over them. CarSelect draws first and reads the keys last, so the effect of a key is drawn on the
 * next frame. The choice goes into RaceCore().selection, while slide, page counter, fades and
 * image handles stay in MenusCore().carPage. selection.car and pageCounter must name the same
 * page, because some of the drawing looks at one and some at the other.
 */
#include "game/menus/car_select.h"

#include <initializer_list>

#include "engine/ZtLib.h"
#include "game/base/frame_pacing.h"
#include "game/menus/menu_frame.h"
#include "game/menus/menus_core.h"
#include "game/menus/mode_select.h"
#include "game/presentation/hud_digits.h"
#include "game/presentation/presentation_core.h"
#include "game/race/race_core.h"

namespace game {

// The row number is the car number used in selection.car, alpha, bestTime and the handle arrays,
// so rows can't be reordered on their own. Rows 0 to 2 make the first page, 3 and 4 the second.
const CarEntry kCars[5] = {
    {"SC430", "GameData\\Graph\\Menu\\CarBar\\SC430.png", "GameData\\Graph\\Menu\\CarBar\\SC430_2.png",
     "GameData\\Graph\\Menu\\CarBar\\SC_logo.png", 320},
    {"GT-R", "GameData\\Graph\\Menu\\CarBar\\GT-R.png", "GameData\\Graph\\Menu\\CarBar\\GT-R_2.png",
     "GameData\\Graph\\Menu\\CarBar\\GTR_logo.png", 330},
    {"HSV010", "GameData\\Graph\\Menu\\CarBar\\HSV.png", "GameData\\Graph\\Menu\\CarBar\\HSV_2.png",
     "GameData\\Graph\\Menu\\CarBar\\HSV_logo.png", 340},
    {"NSX", "GameData\\Graph\\Menu\\CarBar\\NSX.png", "GameData\\Graph\\Menu\\CarBar\\NSX_2.png",
     "GameData\\Graph\\Menu\\CarBar\\NSX_logo.png", 345},
    {"CT9A", "GameData\\Graph\\Menu\\CarBar\\Evo.png", "GameData\\Graph\\Menu\\CarBar\\Evo_2.png",
     "GameData\\Graph\\Menu\\CarBar\\Evo_logo.png", 325},
};

namespace {

constexpr int kSlideStart = -1500;

// Cars shown in slots 0..2 and the slot frame each uses.
struct ShownPage {
  int first, count;
  int frame[3];
};
// Car 3 gets frame 2 and car 4 frame 1; the -1 fills a slot that the count of 2 keeps the loops
// from reaching.
const ShownPage kPages[2] = {{0, 3, {0, 1, 2}}, {3, 2, {2, 1, -1}}};

const ShownPage& PageOf(int car) { return kPages[car <= 2 ? 0 : 1]; }
const ShownPage& ShownByCounter() { return kPages[MenusCore().carPage.pageCounter <= 2 ? 0 : 1]; }

// Centre of a slot, 250 apart around the middle: for w = 640, slots 0, 1 and 2 lie at 70, 320 and
// 570.
int SlotX(int w, int slot) { return w / 2 - 250 + 250 * slot; }

uint32_t Colour(int r, int g, int b) { return zt::PackScreenColor(r, g, b); }

}  // namespace

// Called as the selected car changes, since UpdateCarPictures moves the fade of that one car alone
// and the car left behind would stay half faded.
void ResetCarPictures() {
  ResetLogo(&MenusCore().carPage.cycle);
  for (auto& a : MenusCore().carPage.alpha) {
    a[0] = 255;
    a[1] = 0;
  }
}

void InitCarSelect() {
  CarSelectPage& p = MenusCore().carPage;
  RaceCore().selection.car = 1;
  RaceCore().selection.gearbox = Gearbox::kAutomatic;
  p.pageCounter = 0;
  // Fifteen frames of 100 bring this to 0, and CarSelect ignores the keys until then.
  p.slide = kSlideStart;
  p.selector = 0;
  ResetCarPictures();
  for (int c = 0; c < 5; ++c) {
    p.pictures1[c] = zt::LoadGraphFile(kCars[c].picture1, 1);
    p.pictures2[c] = zt::LoadGraphFile(kCars[c].picture2, 1);
    p.logos[c] = zt::LoadGraphFile(kCars[c].logo, 1);
  }
  p.frames[0] = zt::LoadGraphFile("GameData\\Graph\\Menu\\CarBar\\Beginner.png", 1);
  p.frames[1] = zt::LoadGraphFile("GameData\\Graph\\Menu\\CarBar\\Advanced.png", 1);
  p.frames[2] = zt::LoadGraphFile("GameData\\Graph\\Menu\\CarBar\\Expert.png", 1);
  p.heading = zt::LoadGraphFile("GameData\\Graph\\Menu\\CarSelect.png", 1);
  p.gearAt = zt::LoadGraphFile("GameData\\Graph\\Race\\Gear_AT.png", 1);
  p.gearMt = zt::LoadGraphFile("GameData\\Graph\\Race\\Gear_MT.png", 1);
}

void EndCarSelect() {
  CarSelectPage& p = MenusCore().carPage;
  for (int c = 0; c < 5; ++c)
    for (int h : {p.pictures1[c], p.pictures2[c], p.logos[c]}) zt::DeleteGraphHandle(h);
  for (int h : {p.frames[0], p.frames[1], p.frames[2], p.heading, p.gearAt, p.gearMt}) zt::DeleteGraphHandle(h);
}

// Draws the first pictures of the page, then the second ones over them, each with its own car's
// alpha. The blend mode goes back to none at the end so that later drawing isn't faded.
void DrawCarPictures(int car, int w, int h) {
  CarSelectPage& p = MenusCore().carPage;
  const ShownPage& page = PageOf(car);
  for (int layer = 0; layer < 2; ++layer) {
    for (int slot = 0; slot < page.count; ++slot) {
      int c = page.first + slot;
      zt::SetBlendModeAndParam(zt::kBlendModeAlpha, p.alpha[c][layer]);
      zt::DrawGraphRotated(SlotX(w, slot), h / 2 + 70 + p.slide, 0.7, 0.0, layer == 0 ? p.pictures1[c] : p.pictures2[c],
                           1, 0);
    }
  }
  zt::SetBlendModeAndParam(zt::kBlendModeNone, 0);
}

// Fades the selected car between its two pictures by a frame timer. Frames 31 to 80 make 50 steps
// of 5, which leaves the first at 5 and the second at 250. From frame 112 the fade runs backwards,
// and the first reaches 255 at frame 161, where the timer starts over. The logo isn't restarted
// there, so it zooms once per selection.
void UpdateCarPictures(int car, int w, int h) {
  CarSelectPage& p = MenusCore().carPage;
  StepLogo(&p.cycle);
  int& t = p.cycle.timer;
  int* a = p.alpha[car];
  ++t;
  if (t >= 31 && t <= 80) {
    if (a[0] > 0) a[0] -= 5;
    if (a[1] < 255) a[1] += 5;
  }
  if (t > 111) {
    if (a[1] > 0) a[1] -= 5;
    if (a[0] < 255) a[0] += 5;
    if (a[0] >= 255) {
      t = 0;
      a[0] = 255;
      a[1] = 0;
    }
  }
  zt::SetBlendModeAndParam(zt::kBlendModeAlpha, p.cycle.logoAlpha);
  zt::DrawGraphRotated(SlotX(w, car - PageOf(car).first), h / 2 + 70, p.cycle.logoScale, 0.0, p.logos[car], 1, 0);
  zt::SetBlendModeAndParam(zt::kBlendModeNone, 0);
}

void CarSelect(int w, int h) {
  CarSelectPage& p = MenusCore().carPage;
  GameSelection& s = RaceCore().selection;
  uint32_t white = Colour(255, 255, 255);
  zt::DrawGraphRotated(p.slide + 190, 60, 1.0, 0.0, p.heading, 1, 0);
  const ShownPage& shown = ShownByCounter();
  for (int slot = 0; slot < shown.count; ++slot) {
    zt::DrawGraphRotated(SlotX(w, slot), h / 2 - 120 + p.slide, 0.7, 0.0, p.frames[shown.frame[slot]], 1, 0);
    DrawNumber(2, kCars[shown.first + slot].topSpeed, w / 2 - 320 + 250 * slot, h / 2 - 80 + p.slide);
  }
  DrawCarPictures(s.car, w, h);
  if (p.slide < 0) p.slide += 100;
  if (p.slide < 0) return;
  int selectedSlot = s.car - PageOf(s.car).first;
  for (int slot = 0; slot < shown.count; ++slot)
    if (shown.first + slot != s.car)
      zt::DrawGraphRotatedXY(SlotX(w, slot), h / 2, 175, 100, 0.7, 1.9, 0.0, MenusCore().frame.dimImage, 1, 0);
  int badge = s.gearbox == Gearbox::kAutomatic ? p.gearAt : s.gearbox == Gearbox::kManual ? p.gearMt : -1;
  zt::DrawGraphRotated(SlotX(w, selectedSlot) + 60, h / 2 - 30, 0.5, 0.0, badge, 1, 0);
  if (s.gameMode == GameMode::kGrandPrix)
    zt::DrawFontStringFormat(p.slide, h / 2 - 210, white, MenusCore().frame.font, "%s", kLapSettingNames[s.lapSetting]);
  UpdateCarPictures(s.car, w, h);
  DrawMenuSelector(p.selector + 250, 120, 0.7f);
  // DrawMenuSelector subtracts its offset from the centre, so the target falls as the slot rises:
  // car 2 gives -500 + 250 = -250, which is slot 2, and car 3 gives 0 + 250, slot 0 of the second
  // page.
  int target = s.car <= 2 ? -250 * s.car : (3 - s.car) * 250;
  p.selector = StepTowards(p.selector, target, 50);
  zt::DrawFontStringFormat(p.slide, h / 2 + 190, white, MenusCore().frame.font, "%s",
                           "ビューチェンジでトランスミッション変更");
  if (s.gameMode == GameMode::kGrandPrix)
    zt::DrawFontStringFormat(p.slide, h / 2 + 210, white, MenusCore().frame.font, "%s", "上下キーで周回数変更");
  zt::DrawFontStringFormat(w / 2 + 130 + p.slide, h / 2 + 210, white, MenusCore().frame.font, "%s",
                           "このクルマのベストタイム");
  const int* best = p.bestTime[s.car];
  DrawTime(2, best[3], h / 2 + 250, w / 2 + 60, best[1], best[2], 0, best[0]);

  if (MenuKeyPressed(kMenuLeft)) {
    --s.car;
    // Reaching 2 by a step left means coming from car 3, so this turns back to the first page.
    if (s.car == 2) {
      p.pageCounter = 0;
      ResetCarPictures();
    } else {
      if (s.car < 0) {
        s.car = 0;
      } else {
        RequestMenuSound(kSelectSound);
        ResetCarPictures();
      }
      if (p.pageCounter > 1 && s.car <= 1) p.pageCounter = 0;
    }
  }
  if (MenuKeyPressed(kMenuRight)) {
    ++s.car;
    // At car 2 a press to the right raises the counter and leaves the car alone until the counter
    // is 3. Starting from 0, the third press turns the page and selects car 3.
    if (p.pageCounter <= 2 && s.car > 2) {
      s.car = 2;
      if (++p.pageCounter == 3) {
        s.car = 3;
        ResetCarPictures();
      }
    } else if (p.pageCounter > 2 && s.car > 4) {
      s.car = 4;
    } else {
      RequestMenuSound(kSelectSound);
      ResetCarPictures();
    }
  }
  if (MenuKeyPressed(kMenuViewChange))
    s.gearbox = s.gearbox == Gearbox::kAutomatic ? Gearbox::kManual : Gearbox::kAutomatic;
  if (s.gameMode == GameMode::kGrandPrix) {
    if (MenuKeyPressed(kMenuDown) && --s.lapSetting < 0) s.lapSetting = 0;
    if (MenuKeyPressed(kMenuUp) && ++s.lapSetting > 2) s.lapSetting = 2;
    // The lap setting may just have changed, so the times are fetched again. Time Attack arrives
    // here with the table already filled by CourseSelect.
    UpdateBestTimeTable();
  }
  if (MenuKeyPressed(kMenuConfirm)) {
    MenusCore().frame.page = MenuPage::kStart;
    RequestMenuSound(kOkSound);
    p.slide = kSlideStart;
  }
  if (MenuKeyPressed(kMenuCancel)) {
    MenusCore().frame.page = s.gameMode == GameMode::kTimeAttack ? MenuPage::kCourse : MenuPage::kMode;
    RequestMenuSound(kCancelSound);
    ResetCarPictures();
    p.slide = kSlideStart;
    s.car = 1;
    p.pageCounter = 0;
  }
}

}  // namespace game
