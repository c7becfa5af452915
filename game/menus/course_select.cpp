/*
 * Drives the course page and also holds the logo and timer steps that the car page borrows.
 * CourseSelect draws the three courses while they slide in, then advances the selected course's
 * pictures and logo, and last reads the keys. Course, lap setting and music are written straight
 * to RaceCore().selection; slide, fades and handles are kept in MenusCore().coursePage.
 * InitCourseSelect has to load the images before the first frame, and EndCourseSelect releases
 * them.
 */
#include "game/menus/course_select.h"

#include <initializer_list>

#include "engine/ZtLib.h"
#include "game/base/frame_pacing.h"
#include "game/menus/car_select.h"
#include "game/menus/menu_frame.h"
#include "game/menus/menus_core.h"
#include "game/menus/mode_select.h"
#include "game/presentation/hud_digits.h"
#include "game/race/race_core.h"

namespace game {

// Indexed by lapSetting, here and on the car page, so both pages clamp it to 0..2.
const char* const kLapSettingNames[3] = {"NORMAL", "LONG", "SUPER LONG"};

namespace {

constexpr int kSlideStart = -1500;

const char* const kBarFiles[3] = {"GameData\\Graph\\Menu\\CourseBar\\Beginner.png",
                                  "GameData\\Graph\\Menu\\CourseBar\\Advanced.png",
                                  "GameData\\Graph\\Menu\\CourseBar\\Expert.png"};
const char* const kMapFiles[3] = {"GameData\\Graph\\Menu\\CourseBar\\BegMap.png",
                                  "GameData\\Graph\\Menu\\CourseBar\\AdvMap.png",
                                  "GameData\\Graph\\Menu\\CourseBar\\ExpMap.png"};
const char* const kThumb1Files[3] = {"GameData\\Graph\\Menu\\CourseBar\\Begthum1.png",
                                     "GameData\\Graph\\Menu\\CourseBar\\Advthum1.png",
                                     "GameData\\Graph\\Menu\\CourseBar\\Expthum1.png"};
const char* const kThumb2Files[3] = {"GameData\\Graph\\Menu\\CourseBar\\Begthum2.png",
                                     "GameData\\Graph\\Menu\\CourseBar\\Advthum2.png",
                                     "GameData\\Graph\\Menu\\CourseBar\\Expthum2.png"};
const char* const kLogoFiles[3] = {"GameData\\Graph\\Menu\\CourseBar\\Beginner_logo.png",
                                   "GameData\\Graph\\Menu\\CourseBar\\Advanced_logo.png",
                                   "GameData\\Graph\\Menu\\CourseBar\\Expert_logo.png"};

uint32_t Colour(int r, int g, int b) { return zt::PackScreenColor(r, g, b); }

// CourseSelect calls this after drawing the numbers, so a new lap setting shows in its name on the
// next frame and in the lap counts one frame later.
void SetShownLaps() {
  for (int c = 0; c < 3; ++c) MenusCore().coursePage.shownLaps[c] = kCourseLaps[c][RaceCore().selection.lapSetting];
}

}  // namespace

void ResetLogo(PictureCycle* cycle) {
  cycle->logoScale = 0.1f;
  cycle->logoPhase = LogoPhase::kGrowingIn;
  cycle->logoAlpha = 0;
  cycle->timer = 0;
}

// Runs two phases after a ResetLogo. Alpha rises by 10 from 0 and gets past 255 on the 26th call,
// at 260, which switches the phase; then it falls by 20 and reaches 0 after 13 more. The scale
// grows to about 0.5 in the first phase and about 1.0 in the second. Once done, further calls
// change nothing until the next reset.
void StepLogo(PictureCycle* c) {
  if (c->logoPhase == LogoPhase::kGrowingIn) {
    if (c->logoAlpha < 255) c->logoAlpha += 10;
    if (c->logoScale < 0.5f) c->logoScale += 0.05f;
    if (c->logoAlpha >= 255) c->logoPhase = LogoPhase::kGrowingOut;
  } else if (c->logoPhase == LogoPhase::kGrowingOut) {
    if (c->logoAlpha > 0) c->logoAlpha -= 20;
    if (c->logoScale < 1.0f) c->logoScale += 0.1f;
    if (c->logoAlpha <= 0) c->logoPhase = LogoPhase::kDone;
  }
}

// Puts each course back to its map alone at full alpha, as the fades of a course that loses the
// selection would otherwise stay where they were.
void ResetCoursePictures() {
  ResetLogo(&MenusCore().coursePage.cycle);
  for (auto& a : MenusCore().coursePage.alpha) {
    a[0] = 255;
    a[1] = 0;
    a[2] = 0;
  }
}

void InitCourseSelect() {
  CourseSelectPage& p = MenusCore().coursePage;
  GameSelection& s = RaceCore().selection;
  s.bgmFollowsCourse = 1;
  s.bgm = 1;
  s.course = 0;
  s.lapSetting = 0;
  s.recordVariant = 0;
  // CourseSelect shows these counts during the first slide-in, before SetShownLaps has run.
  p.shownLaps[0] = 7;
  p.shownLaps[1] = 4;
  p.shownLaps[2] = 2;
  p.slide = kSlideStart;
  p.selector = 0;
  ResetCoursePictures();
  for (int i = 0; i < 3; ++i) {
    p.bars[i] = zt::LoadGraphFile(kBarFiles[i], 1);
    p.maps[i] = zt::LoadGraphFile(kMapFiles[i], 1);
    p.thumbs1[i] = zt::LoadGraphFile(kThumb1Files[i], 1);
    p.thumbs2[i] = zt::LoadGraphFile(kThumb2Files[i], 1);
    p.logos[i] = zt::LoadGraphFile(kLogoFiles[i], 1);
  }
  p.heading = zt::LoadGraphFile("GameData\\Graph\\Menu\\CourseSelect.png", 1);
}

void EndCourseSelect() {
  CourseSelectPage& p = MenusCore().coursePage;
  for (int i = 0; i < 3; ++i)
    for (int h : {p.bars[i], p.maps[i], p.thumbs1[i], p.thumbs2[i], p.logos[i]}) zt::DeleteGraphHandle(h);
  zt::DeleteGraphHandle(p.heading);
}

void DrawCoursePictures(int w, int h) {
  CourseSelectPage& p = MenusCore().coursePage;
  // The order must match the second index of alpha, since one loop variable picks both.
  const int* layers[3] = {p.maps, p.thumbs1, p.thumbs2};
  for (int layer = 0; layer < 3; ++layer) {
    for (int i = 0; i < 3; ++i) {
      zt::SetBlendModeAndParam(zt::kBlendModeAlpha, p.alpha[i][layer]);
      zt::DrawGraphRotated(w / 2 - 250 + 250 * i, h / 2 + 70 + p.slide, 0.7, 0.0, layers[layer][i], 1, 0);
    }
  }
  zt::SetBlendModeAndParam(zt::kBlendModeNone, 0);
}

// Takes the selected course from map to first thumbnail, second thumbnail and back by the frame
// timer. Frames 31 to 80, 112 to 161 and 193 to 242 each make 50 steps of 5. The map stops at 5
// after the first fade, so the last one brings it from 5 to exactly 255 at frame 242, where the
// timer restarts.
void UpdateCoursePictures(int w, int h) {
  CourseSelectPage& p = MenusCore().coursePage;
  int course = RaceCore().selection.course;
  StepLogo(&p.cycle);
  int& t = p.cycle.timer;
  int* a = p.alpha[course];
  ++t;
  if (t >= 31 && t <= 80) {
    if (a[0] > 0) a[0] -= 5;
    if (a[1] < 255) a[1] += 5;
  }
  if (t >= 112 && t <= 161) {
    if (a[1] > 0) a[1] -= 5;
    if (a[2] < 255) a[2] += 5;
  }
  if (t > 192) {
    if (a[2] > 0) a[2] -= 5;
    if (a[0] < 255) a[0] += 5;
    if (a[0] >= 255) {
      t = 0;
      a[0] = 255;
      a[1] = 0;
      a[2] = 0;
    }
  }
  zt::SetBlendModeAndParam(zt::kBlendModeAlpha, p.cycle.logoAlpha);
  zt::DrawGraphRotated(w / 2 - 250 + 250 * course, h / 2 + 70, p.cycle.logoScale, 0.0, p.logos[course], 1, 0);
  zt::SetBlendModeAndParam(zt::kBlendModeNone, 0);
}

void DrawLapAndBgmChoice(int w, int h) {
  GameSelection& s = RaceCore().selection;
  int slide = MenusCore().coursePage.slide;
  zt::DrawFontStringFormat(w / 2 - 400 + slide, h / 2 + 190, Colour(255, 255, 255), MenusCore().frame.font, "%s",
                           "上下キーで周回数変更");
  zt::DrawFontStringFormat(w / 2 - 400 + slide, h / 2 + 210, Colour(255, 255, 255), MenusCore().frame.font, "%s",
                           "ビューチェンジでレースBGM変更");
  // An index outside 0..4 falls back to entry 0 for the text and colour, leaving s.bgm itself as
  // it was.
  const RaceMusic& m = kRaceMusic[s.bgm >= 0 && s.bgm < 5 ? s.bgm : 0];
  zt::DrawFontStringFormat(w / 2 - 400 + slide, h / 2 + 230, Colour(m.red, m.green, m.blue), MenusCore().frame.font,
                           "%s", m.text);
  // While following, courses 0 to 2 give music 1 to 3. This comes after the text is drawn, so the
  // shown name catches up a frame later.
  if (s.bgmFollowsCourse == 1) s.bgm = s.course + 1;
}

void CourseSelect(int w, int h) {
  CourseSelectPage& p = MenusCore().coursePage;
  GameSelection& s = RaceCore().selection;
  zt::DrawGraphRotated(p.slide + 240, 60, 1.0, 0.0, p.heading, 1, 0);
  for (int i = 0; i < 3; ++i)
    zt::DrawGraphRotated(w / 2 - 250 + 250 * i, h / 2 - 120 + p.slide, 0.7, 0.0, p.bars[i], 1, 0);
  DrawCoursePictures(w, h);
  for (int i = 0; i < 3; ++i) DrawNumber(2, p.shownLaps[i], w / 2 - 320 + 250 * i, h / 2 - 80 + p.slide);
  if (p.slide < 0) p.slide += 100;
  if (p.slide < 0) return;
  for (int i = 0; i < 3; ++i)
    if (i != s.course)
      zt::DrawGraphRotatedXY(w / 2 - 250 + 250 * i, h / 2, 175, 100, 0.7, 1.9, 0.0, MenusCore().frame.dimImage, 1, 0);
  UpdateCoursePictures(w, h);
  zt::DrawFontStringFormat(0, h / 2 - 210, Colour(255, 255, 255), MenusCore().frame.font, "%s",
                           kLapSettingNames[s.lapSetting]);
  DrawMenuSelector(p.selector + 250, 120, 0.7f);
  p.selector = StepTowards(p.selector, -250 * s.course, 50);
  SetShownLaps();
  DrawLapAndBgmChoice(w, h);
  if (MenuKeyPressed(kMenuViewChange)) {
    // Following has to end here, or DrawLapAndBgmChoice would overwrite the pick on the next
    // frame.
    s.bgmFollowsCourse = 0;
    if (++s.bgm > 4) s.bgm = 0;
  }
  if (MenuKeyPressed(kMenuLeft)) {
    if (--s.course < 0) {
      s.course = 0;
    } else {
      RequestMenuSound(kSelectSound);
      ResetCoursePictures();
    }
  }
  if (MenuKeyPressed(kMenuRight)) {
    if (++s.course > 2) {
      s.course = 2;
    } else {
      RequestMenuSound(kSelectSound);
      ResetCoursePictures();
    }
  }
  if (MenuKeyPressed(kMenuDown) && --s.lapSetting < 0) s.lapSetting = 0;
  if (MenuKeyPressed(kMenuUp) && ++s.lapSetting > 2) s.lapSetting = 2;
  if (MenuKeyPressed(kMenuConfirm)) {
    ResetCoursePictures();
    // Must come after the keys above have settled course and lap setting, because in Time Attack
    // the car page doesn't fill the table itself.
    UpdateBestTimeTable();
    MenusCore().frame.page = MenuPage::kCar;
    RequestMenuSound(kOkSound);
    p.slide = kSlideStart;
  }
  if (MenuKeyPressed(kMenuCancel)) {
    ResetCoursePictures();
    MenusCore().frame.page = MenuPage::kMode;
    RequestMenuSound(kCancelSound);
    p.slide = kSlideStart;
    s.course = 0;
    s.lapSetting = 0;
    // With this set, s.bgm returns to the music of course 0 the next time the page has slid in.
    s.bgmFollowsCourse = 1;
  }
}

}  // namespace game
