// The title frame against a picture ImageMagick composes from the same
// files: "Top2.png" over the screen and "PRESSENTER.png" centred at
// (400, 470) at the frame's blink brightness. The bottom text line is masked.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/base/base_core.h"
#include "game/menus/menu_frame.h"
#include "game/menus/menus_core.h"
#include "game/menus/title_scene.h"
#include "tests/game/game_harness.h"
#include "tests/game/picture_oracle.h"

namespace game {
namespace {

TEST(TitlePicture, MatchesTheComposedFiles) {
  harness::GameRun run;
  int width = 0, height = 0, drawnBlink = -1;
  std::vector<uint32_t> pixels;
  run.onPresent = [&](harness::GameRun& r, size_t) {
    if (MenusCore().notice.step == 1 && MenusCore().notice.level >= 20 && BaseCore().input.counters[5] == 0 &&
        drawnBlink < 0)
      r.Press('X');
    if (MenusCore().notice.step == 3 && MenusCore().notice.level >= 20 && BaseCore().input.counters[5] == 0)
      r.Press('X');
    bool title = MenusCore().notice.step == 5 && MenusCore().title.width != 0 &&
                 MenusCore().title.state == TitleState::kPressEnter;
    if (title && MenusCore().title.idle == 40 && drawnBlink < 0) {
      // The frame drew the level before this frame's blink step.
      drawnBlink = MenusCore().title.blinkFalling ? MenusCore().title.blink + 5 : MenusCore().title.blink - 5;
      r.Capture(&width, &height, &pixels);
      r.Close();
    }
  };
  ASSERT_EQ(run.Run(), 0);
  ASSERT_EQ(width, 800);
  ASSERT_EQ(height, 600);
  ASSERT_GT(drawnBlink, 0);

  std::string dir = harness::MakePictureFolder();
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(harness::WritePpm(dir + "/frame.ppm", width, height, pixels));
  std::string menu = harness::MenuPictures();
  char factor[32];
  std::snprintf(factor, sizeof factor, "%.6f", drawnBlink / 255.0);
  std::string compose = "convert '" + menu + "Tittle/Top2.png' \\( '" + menu +
                        "PRESSENTER.png' -channel RGB -evaluate multiply " + factor +
                        " +channel \\) -geometry +240+446 -composite '" + dir + "/expected.png'";
  ASSERT_EQ(std::system(compose.c_str()), 0);
  // Text masked: the credit line along the bottom.
  std::string report;
  double error =
      harness::MeanAbsoluteError(dir + "/expected.png", dir + "/frame.ppm", "-crop 800x575+0+0 +repage", &report);
  ASSERT_GE(error, 0.0) << report;
  EXPECT_LT(error, 0.02) << report << " (pictures in " << dir << ")";
  if (error >= 0 && error < 0.02) std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace game
