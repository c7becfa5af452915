// The mode page once it has slid in, against a picture ImageMagick composes
// from the same files: the backdrop at blend level 230 over black, the
// heading, both bars at 0.8, the dimming image over Time Attack and the
// selector box on the Grand Prix at the frame's pulse tint, the whole
// picture and the box alone. The help line along the top and the
// description text are masked (fonts are not the oracle's business).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/base/base_core.h"
#include "game/menus/menu_frame.h"
#include "game/menus/menus_core.h"
#include "game/menus/mode_select.h"
#include "game/menus/title_scene.h"
#include "game/presentation/presentation_core.h"
#include "game/race/race_core.h"
#include "platform/window/window.h"
#include "tests/game/game_harness.h"
#include "tests/game/picture_oracle.h"

namespace game {
namespace {

constexpr plat::WPARAM kConfirmKey = 'X';

// Confirms through the notice and the title; whether the menus are up.
bool WalkToMenus(harness::GameRun& r) {
  if (MenusCore().frame.width != 0) return true;
  const bool confirmUp = BaseCore().input.counters[5] == 0;
  if ((MenusCore().notice.step == 1 || MenusCore().notice.step == 3) && MenusCore().notice.level >= 20 && confirmUp)
    r.Press(kConfirmKey);
  if (MenusCore().notice.step == 5 && MenusCore().title.width != 0 && confirmUp) {
    if (MenusCore().title.state == TitleState::kPressEnter && MenusCore().title.idle == 3) r.Press(kConfirmKey);
    if (MenusCore().title.state == TitleState::kChoiceOpen && MenusCore().title.slide == 0) r.Press(kConfirmKey);
  }
  return false;
}

// The frame against the composite in dir, both prepared by the ImageMagick
// options given (masks, a crop); whether the mean difference is below bound.
bool MatchesComposite(const std::string& dir, const std::string& prepare, double bound) {
  std::string report;
  const double error = harness::MeanAbsoluteError(dir + "/expected.png", dir + "/frame.ppm", prepare, &report);
  EXPECT_GE(error, 0.0) << report;
  EXPECT_LT(error, bound) << prepare << ": " << report << " (pictures in " << dir << ")";
  return error >= 0.0 && error < bound;
}

TEST(ModePagePicture, AfterTheSlideInMatchesTheComposedFiles) {
  harness::GameRun run;
  int width = 0, height = 0, menuFrames = 0, slideDoneAt = -1, pulseDrawn = -1, pulseBefore = -1;
  std::vector<uint32_t> pixels;
  run.onPresent = [&](harness::GameRun& r, size_t) {
    if (!WalkToMenus(r)) return;
    ++menuFrames;
    // The light streaks start at random; kept dark, the picture is fixed.
    for (int& a : PresentationCore().backdrop.fallActive) a = 0;
    for (int& a : PresentationCore().backdrop.riseActive) a = 0;
    if (slideDoneAt < 0 && MenusCore().modePage.slide == 0) slideDoneAt = menuFrames;
    // Four frames after the slide-in the box has pulsed away from white:
    // the frame drew the pulse the previous frame left.
    if (slideDoneAt > 0 && menuFrames == slideDoneAt + 4) {
      pulseDrawn = pulseBefore;
      r.Capture(&width, &height, &pixels);
      r.Close();
    }
    pulseBefore = MenusCore().frame.selectorPulse;
  };
  ASSERT_EQ(run.Run(), 0);
  ASSERT_EQ(width, 800);
  ASSERT_EQ(height, 600);
  ASSERT_EQ(RaceCore().selection.gameMode, GameMode::kGrandPrix);
  ASSERT_GT(pulseDrawn, 0);
  ASSERT_LT(pulseDrawn, 255);

  std::string dir = harness::MakePictureFolder();
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(harness::WritePpm(dir + "/frame.ppm", width, height, pixels));
  std::string menu = harness::MenuPictures();
  char backdrop[32], tint[32];
  std::snprintf(backdrop, sizeof backdrop, "%.6f", 230 / 255.0);
  std::snprintf(tint, sizeof tint, "%.6f", pulseDrawn / 255.0);
  // Centred pictures: 350 x 200 bars at 0.8 are 280 x 160 around (200, 270)
  // and (600, 270); the 400 x 80 heading around (210, 60).
  auto bar = [&](const std::string& file, const char* extra, const char* at) {
    return " \\( '" + menu + file + "' -filter Point -resize 280x160! " + extra + " \\) -geometry " + at +
           " -composite";
  };
  std::string compose =
      "convert '" + menu + "VNTLback.png' -channel RGB -evaluate multiply " + backdrop + " +channel '" + menu +
      "ModeSelect.png' -geometry +10+20 -composite" + bar("MainMenuBar/GrandPrix.png", "", "+60+190") +
      bar("MainMenuBar/TimeAttack.png", "", "+460+190") + bar("Not.png", "", "+460+190") +
      bar("typebox.png", (std::string("-channel GB -evaluate multiply ") + tint + " +channel").c_str(), "+60+190") +
      " '" + dir + "/expected.png'";
  ASSERT_EQ(std::system(compose.c_str()), 0) << compose;
  // The game draws unfiltered (nearest texel), as the point filter scales.
  const std::string masks = "-fill black -draw 'rectangle 0,0 799,30' -draw 'rectangle 0,400 799,455'";
  const bool whole = MatchesComposite(dir, masks, 0.003);
  // The selector box alone, where a wrong tint shows.
  const bool box = MatchesComposite(dir, masks + " -crop 280x160+60+190 +repage", 0.002);
  if (whole && box) std::system(("rm -rf '" + dir + "'").c_str());
}

// The right end of the white description text: the last column of the text
// band (y 400..455) holding a white pixel.
int DescriptionEnd(const std::vector<uint32_t>& pixels, int width) {
  int end = -1;
  for (int y = 400; y < 456; ++y)
    for (int x = 0; x < width; ++x) {
      uint32_t p = pixels[static_cast<size_t>(y) * width + x];
      if (((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) > 200 && (p & 0xFF) > 200 && x > end) end = x;
    }
  return end;
}

TEST(ModePagePicture, DescriptionFollowsTheMode) {
  // "制限時間内に全3コースを走り切れ！" is three characters longer than
  // "コースを選んでタイムを競え！": at 32 pixels a character its line ends
  // 64 to 160 pixels further right.
  harness::GameRun run;
  int width = 0, height = 0, stage = 0, grandPrixEnd = -1, timeAttackEnd = -1;
  std::vector<uint32_t> pixels;
  run.onPresent = [&](harness::GameRun& r, size_t) {
    if (!WalkToMenus(r)) return;
    for (int& a : PresentationCore().backdrop.fallActive) a = 0;
    for (int& a : PresentationCore().backdrop.riseActive) a = 0;
    if (stage == 0 && MenusCore().modePage.slide == 0) {
      r.Capture(&width, &height, &pixels);
      grandPrixEnd = DescriptionEnd(pixels, width);
      r.Press(plat::VK_RIGHT);
      stage = 1;
    } else if (stage == 1 && RaceCore().selection.gameMode == GameMode::kTimeAttack) {
      stage = 2;  // the frame that took the key drew the text before it
    } else if (stage == 2) {
      r.Capture(&width, &height, &pixels);
      timeAttackEnd = DescriptionEnd(pixels, width);
      r.Close();
      stage = 3;
    }
  };
  ASSERT_EQ(run.Run(), 0);
  ASSERT_EQ(stage, 3);
  ASSERT_GT(timeAttackEnd, 35 + 10 * 32) << "no description drawn";
  EXPECT_GE(grandPrixEnd - timeAttackEnd, 64);
  EXPECT_LE(grandPrixEnd - timeAttackEnd, 160);
}

}  // namespace
}  // namespace game
