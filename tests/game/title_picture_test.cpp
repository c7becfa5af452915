// The title frame against a picture ImageMagick composes from the same
// files: "Top2.png" over the screen and "PRESSENTER.png" centred at
// (400, 470) at the frame's blink brightness. The bottom text line is masked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/menus/title_scene.h"
#include "game/menus/menu_frame.h"
#include "game/startup/frame_pacing.h"
#include "tests/game/game_harness.h"

namespace game {
namespace {

void WritePpm(const std::string& path, int w, int h, const std::vector<uint32_t>& argb) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "P6\n%d %d\n255\n", w, h);
  for (uint32_t p : argb) {
    unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                            static_cast<unsigned char>(p)};
    std::fwrite(rgb, 1, 3, f);
  }
  std::fclose(f);
}

std::string Shell(const std::string& command) {
  std::string out;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

TEST(TitlePicture, MatchesTheComposedFiles) {
  harness::GameRun run;
  int width = 0, height = 0, drawnBlink = -1;
  std::vector<uint32_t> pixels;
  run.onPresent = [&](harness::GameRun& r, size_t) {
    if (g_Notice.step == 1 && g_Notice.level >= 20 && g_GameInput.counters[5] == 0 && drawnBlink < 0)
      r.Press('X');
    if (g_Notice.step == 3 && g_Notice.level >= 20 && g_GameInput.counters[5] == 0) r.Press('X');
    bool title = g_Notice.step == 5 && g_Title.width != 0 && g_Title.state == 0;
    if (title && g_Title.idle == 40 && drawnBlink < 0) {
      // The frame drew the level before this frame's blink step.
      drawnBlink = g_Title.blinkFalling ? g_Title.blink + 5 : g_Title.blink - 5;
      r.Capture(&width, &height, &pixels);
      r.Close();
    }
  };
  ASSERT_EQ(run.Run(), 0);
  ASSERT_EQ(width, 800);
  ASSERT_EQ(height, 600);
  ASSERT_GT(drawnBlink, 0);

  char tmpl[] = "/tmp/vl_title_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  WritePpm(dir + "/frame.ppm", width, height, pixels);
  std::string menu = std::string(ZT_GAME_DIR) + "/GameData/Graph/Menu/";
  char factor[32];
  std::snprintf(factor, sizeof factor, "%.6f", drawnBlink / 255.0);
  // Text masked: the credit line along the bottom.
  std::string compose = "convert '" + menu + "Tittle/Top2.png' \\( '" + menu +
                        "PRESSENTER.png' -channel RGB -evaluate multiply " + factor +
                        " +channel \\) -geometry +240+446 -composite -crop 800x575+0+0 +repage '" + dir +
                        "/expected.png' && convert '" + dir + "/frame.ppm' -crop 800x575+0+0 +repage '" + dir +
                        "/frame.png' && compare -metric MAE '" + dir + "/expected.png' '" + dir +
                        "/frame.png' null: 2>&1";
  std::string metric = Shell(compose);
  // "1234.5 (0.0188)": the normalised mean absolute error in brackets.
  size_t open = metric.find('(');
  ASSERT_NE(open, std::string::npos) << metric;
  double error = std::atof(metric.c_str() + open + 1);
  EXPECT_LT(error, 0.02) << metric << " (pictures in " << dir << ")";
  if (error < 0.02) std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace game
