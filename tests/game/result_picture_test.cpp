// The result panel once its lines stand, drawn by the game's own functions
// on a started engine, against a picture ImageMagick composes from the same
// files: the title at 0.7, the labels at 0.4, the digit sprites at 0.5 where
// the time writer places them, and in a Grand Prix stage the next-stage
// picture. The game-over form shows dashes for both times.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "game/presentation/hud_digits.h"
#include "game/presentation/result_screen.h"
#include "game/race/race_settings.h"
#include "game/race/race_timing.h"
#include "game/startup/system_data.h"
#include "tests/device/device_fixture.h"
#include "tests/game/picture_oracle.h"

namespace game {
namespace {

constexpr int kWidth = 800, kHeight = 600;

class ResultPictureTest : public zt::test::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // The game reads its pictures through "GameData" beside it.
    const std::string data = folder_.path() + "/GameData";
    mkdir(data.c_str(), 0755);
    for (const char* archive : {"Graph.vntl"}) {
      std::string from = std::string(ZT_GAME_DIR) + "/GameData/" + archive;
      ASSERT_EQ(symlink(from.c_str(), (data + "/" + archive).c_str()), 0);
    }
    char cwd[4096];
    previous_ = getcwd(cwd, sizeof cwd) ? cwd : ".";
    ASSERT_EQ(chdir(folder_.path().c_str()), 0);
  }
  void TearDown() override {
    DeleteResultImages();
    DeleteHudImages();
    DeviceTest::TearDown();
    EXPECT_EQ(chdir(previous_.c_str()), 0);
  }
  std::string previous_;
};

std::string RacePictures() { return std::string(ZT_GAME_DIR) + "/GameData/Graph/Race/"; }

// A picture centred on (x, y) at a size, point-sampled as the game's
// nearest-texel drawing is.
std::string Place(const std::string& source, int width, int height, int x, int y) {
  return " \\( " + source + " -filter Point -resize " + std::to_string(width) + "x" + std::to_string(height) +
         "! \\) -geometry +" + std::to_string(x - width / 2) + "+" + std::to_string(y - height / 2) + " -composite";
}

// The digit sprites of a size-1 time, where the time writer lays them.
std::string PlaceTime(int ms, int y, int x, int minutes, int seconds, int style, int hours) {
  Glyph glyphs[kMaxTimeGlyphs];
  const int n = LayoutTime(1, ms, x, minutes, seconds, style, hours, glyphs);
  std::string out;
  for (int i = 0; i < n; ++i) {
    const char* strip = glyphs[i].strip == kDigitStrip ? "Num1.png" : "Num_Symbol1.png";
    const std::string piece = "'" + RacePictures() + strip + "' -crop 48x72+" + std::to_string(48 * glyphs[i].piece) +
                              "+0 +repage";
    out += Place(piece, 24, 36, glyphs[i].x, y);
  }
  return out;
}

struct PanelCase {
  const char* name;
  int mode, stage, gameOver;
};

TEST_F(ResultPictureTest, PanelMatchesTheComposedFiles) {
  zt::SetArchiveFileExtension("vntl");  // as the game starts
  ASSERT_EQ(StartWindowed(kWidth, kHeight, 32), 0);
  g_SystemData.screenWidth = kWidth;
  g_SystemData.screenHeight = kHeight;
  LoadDigitImages();
  ASSERT_EQ(LoadResultImages(), 0);
  plat::knobs::SetPresentCapture(true);

  const PanelCase cases[] = {
      {"Time Attack", 1, 0, 0},
      {"Grand Prix stage 1 with the next-stage picture", 0, 1, 0},
      {"game over: dashes", 0, 1, 1},
  };
  const int total = 83456, best = 41234;
  for (const PanelCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_RaceSettings.gameMode = c.mode;
    g_RaceSettings.grandPrixStage = c.stage;
    g_RaceTiming.totalTime = total;
    g_RaceTiming.bestLap = best;
    InitResult();
    SplitMilliseconds(total);
    g_ResultScreen.resultTime = g_TimeParts;
    g_ResultScreen.step = 1;
    // The title in place; the lines one step from theirs.
    g_ResultScreen.titleOffset = 0;
    g_ResultScreen.panelOffset = 25;
    ASSERT_EQ(zt::SetDrawTarget(-2), 0);
    zt::ClearDrawTarget(nullptr);
    DrawResultPanel(c.mode, c.gameOver);
    ASSERT_EQ(g_ResultScreen.panelOffset, 0);
    zt::PresentFrame();
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(plat::knobs::GetPresentCapture(&width, &height, &pixels));
    ASSERT_EQ(width, kWidth);
    ASSERT_EQ(height, kHeight);

    const std::string dir = harness::MakePictureFolder();
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(harness::WritePpm(dir + "/frame.ppm", width, height, pixels));
    const int style = c.gameOver ? 4 : 0;
    const std::string race = RacePictures();
    std::string compose = "convert -size 800x600 xc:black" + Place("'" + race + "RESULT.png'", 420, 84, 400, 100) +
                          PlaceTime(456, 235, 150, 1, 23, style, 0) +
                          Place("'" + race + "totaltime.png'", 240, 40, 520, 235) +
                          PlaceTime(234, 345, 450, 0, 41, style, 0) +
                          Place("'" + race + "bestlap.png'", 200, 40, 300, 345);
    if (c.mode == 0 && !c.gameOver) compose += Place("'" + race + "CountLogo/GAMEOVER2.png'", 420, 84, 400, 470);
    compose += " '" + dir + "/expected.png'";
    ASSERT_EQ(std::system(compose.c_str()), 0) << compose;
    std::string report, timesReport;
    const double error = harness::MeanAbsoluteError(dir + "/expected.png", dir + "/frame.ppm", "", &report);
    // The two times alone, where digits in place of dashes would show.
    const double timesError = harness::MeanAbsoluteError(dir + "/expected.png", dir + "/frame.ppm",
                                                         "-crop 500x160+100+200 +repage", &timesReport);
    ASSERT_GE(error, 0.0) << report;
    ASSERT_GE(timesError, 0.0) << timesReport;
    EXPECT_LT(error, 0.002) << report << " (pictures in " << dir << ")";
    EXPECT_LT(timesError, 0.004) << timesReport << " (pictures in " << dir << ")";
    if (error >= 0 && error < 0.002 && timesError < 0.004) std::system(("rm -rf '" + dir + "'").c_str());
  }
}

}  // namespace
}  // namespace game
