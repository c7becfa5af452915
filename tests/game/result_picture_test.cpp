// The result panel once its lines stand, drawn by the game's own functions
// on a started engine, against a picture ImageMagick composes from the same
// files: the title at 0.7, the labels at 0.4, the digit sprites at 0.5 where
// the time writer places them, and in a Grand Prix stage the next-stage
// picture. The game-over form shows dashes for both times.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/base/base_core.h"
#include "game/presentation/hud.h"
#include "game/presentation/hud_digits.h"
#include "game/presentation/presentation_core.h"
#include "game/presentation/result_screen.h"
#include "game/race/race_core.h"
#include "game/race/race_settings.h"
#include "game/race/race_timing.h"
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
  // An 800 x 600 engine reading the game's archives, the result pictures
  // loaded and every presented picture kept.
  void StartWithResultPictures() {
    zt::SetArchiveFileExtension("vntl");  // as the game starts
    ASSERT_EQ(StartWindowed(kWidth, kHeight, 32), 0);
    BaseCore().systemData.screenWidth = kWidth;
    BaseCore().systemData.screenHeight = kHeight;
    ASSERT_EQ(LoadResultImages(), 0);
    plat::knobs::SetPresentCapture(true);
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
    const char* strip = glyphs[i].strip == GlyphStrip::kDigit ? "Num1.png" : "Num_Symbol1.png";
    const std::string piece =
        "'" + RacePictures() + strip + "' -crop 48x72+" + std::to_string(48 * glyphs[i].piece) + "+0 +repage";
    out += Place(piece, 24, 36, glyphs[i].x, y);
  }
  return out;
}

// The picture just presented.
bool Presented(std::vector<uint32_t>* pixels) {
  zt::PresentFrame();
  int width = 0, height = 0;
  return plat::knobs::GetPresentCapture(&width, &height, pixels) && width == kWidth && height == kHeight;
}

// The whole picture, and the region where the times stand, against the
// composite (ImageMagick options after the black canvas).
void ExpectLikeComposite(const std::vector<uint32_t>& pixels, const std::string& layers, const std::string& timesCrop,
                         const std::string& canvas = "xc:black") {
  const std::string dir = harness::MakePictureFolder();
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(harness::WritePpm(dir + "/frame.ppm", kWidth, kHeight, pixels));
  const std::string compose = "convert -size 800x600 " + canvas + layers + " '" + dir + "/expected.png'";
  ASSERT_EQ(std::system(compose.c_str()), 0) << compose;
  std::string report, timesReport;
  const double error = harness::MeanAbsoluteError(dir + "/expected.png", dir + "/frame.ppm", "", &report);
  // Digits in place of dashes, or a wrong group, show most in the times alone.
  const double timesError = harness::MeanAbsoluteError(dir + "/expected.png", dir + "/frame.ppm",
                                                       "-crop " + timesCrop + " +repage", &timesReport);
  ASSERT_GE(error, 0.0) << report;
  ASSERT_GE(timesError, 0.0) << timesReport;
  EXPECT_LT(error, 0.002) << report << " (pictures in " << dir << ")";
  EXPECT_LT(timesError, 0.004) << timesReport << " (pictures in " << dir << ")";
  if (error >= 0 && error < 0.002 && timesError < 0.004) std::system(("rm -rf '" + dir + "'").c_str());
}

void StartPanel(ResultStep step) {
  InitResult();
  RaceCore().resultScreen.step = step;
  // The title in place; the lines one step from theirs.
  RaceCore().resultScreen.titleOffset = 0;
  RaceCore().resultScreen.panelOffset = 25;
  ASSERT_EQ(zt::SetDrawTarget(zt::kDrawTargetBack), 0);
  zt::ClearDrawTarget(nullptr);
}

struct PanelCase {
  const char* name;
  int mode, stage, gameOver;
};

TEST_F(ResultPictureTest, PanelsMatchTheComposedFiles) {
  ASSERT_NO_FATAL_FAILURE(StartWithResultPictures());
  LoadDigitImages();

  const PanelCase cases[] = {
      {"Time Attack", 1, 0, 0},
      {"Grand Prix stage 1 with the next-stage picture", 0, 1, 0},
      {"game over: dashes", 0, 1, 1},
  };
  const int total = 83456, best = 41234;  // 1:23.456 and 0:41.234
  for (const PanelCase& c : cases) {
    SCOPED_TRACE(c.name);
    RaceCore().settings.gameMode = static_cast<GameMode>(c.mode);
    RaceCore().settings.grandPrixStage = c.stage;
    RaceCore().timing.totalTime = total;
    RaceCore().timing.bestLap = best;
    StartPanel(ResultStep::kPanel);
    SplitMilliseconds(total);
    RaceCore().resultScreen.resultTime = PresentationCore().timeParts;
    DrawResultPanel(static_cast<GameMode>(c.mode), c.gameOver);
    ASSERT_EQ(RaceCore().resultScreen.panelOffset, 0);
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(Presented(&pixels));
    const int style = c.gameOver ? 4 : 0;
    const std::string race = RacePictures();
    std::string layers =
        Place("'" + race + "RESULT.png'", 420, 84, 400, 100) + PlaceTime(456, 235, 150, 1, 23, style, 0) +
        Place("'" + race + "totaltime.png'", 240, 40, 520, 235) + PlaceTime(234, 345, 450, 0, 41, style, 0) +
        Place("'" + race + "bestlap.png'", 200, 40, 300, 345);
    if (c.mode == 0 && !c.gameOver) layers += Place("'" + race + "CountLogo/GAMEOVER2.png'", 420, 84, 400, 470);
    ExpectLikeComposite(pixels, layers, "500x160+100+200");
  }

  // The Grand Prix totals: three stages and their sum, which passes an hour
  // and so shows the hours group.
  RaceCore().settings.grandPrixStage = 3;
  RaceCore().timing.stageTimes = {0, 1500000, 1800000, 700123};
  StartPanel(ResultStep::kTotals);
  DrawGrandPrixTotals();
  std::vector<uint32_t> pixels;
  ASSERT_TRUE(Presented(&pixels));
  const std::string race = RacePictures();
  std::string layers = Place("'" + race + "RESULT.png'", 420, 84, 400, 100) + PlaceTime(0, 210, 410, 25, 0, 0, 0) +
                       Place("'" + race + "Stage1.png'", 160, 40, 260, 210) + PlaceTime(0, 270, 410, 30, 0, 0, 0) +
                       Place("'" + race + "Stage2.png'", 160, 40, 260, 270) + PlaceTime(123, 330, 410, 11, 40, 0, 0) +
                       Place("'" + race + "Stage3.png'", 160, 40, 260, 330) + PlaceTime(123, 420, 410, 6, 40, 0, 1) +
                       Place("'" + race + "totaltime.png'", 240, 40, 240, 420);
  ExpectLikeComposite(pixels, layers, "400x260+300+180");
}

TEST_F(ResultPictureTest, GameOverPictureFadesInWithAlpha) {
  ASSERT_NO_FATAL_FAILURE(StartWithResultPictures());
  InitResult();
  RaceCore().resultScreen.step = ResultStep::kGameOver;
  // Over grey, where blending by opacity and adding differ: frame 40 draws
  // at 120 of 255; from frame 85 on the picture is opaque.
  const std::string gameOver = "'" + RacePictures() + "CountLogo/GAMEOVER.png'";
  for (int frame : {40, 600}) {
    SCOPED_TRACE(frame);
    RaceCore().resultScreen.gameOverFrames = frame - 1;
    ASSERT_EQ(zt::SetDrawTarget(zt::kDrawTargetBack), 0);
    zt::DrawRectangle(0, 0, kWidth, kHeight, zt::PackScreenColor(96, 96, 96), 1);
    DrawGameOver();
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(Presented(&pixels));
    char opacity[16];
    std::snprintf(opacity, sizeof opacity, "%.6f", std::min(3 * frame, 255) / 255.0);
    const std::string faded = gameOver + " -channel A -evaluate multiply " + opacity + " +channel";
    ExpectLikeComposite(pixels, Place(faded, 720, 180, 400, 300), "720x180+40+210", "xc:'rgb(96,96,96)'");
  }
  EXPECT_EQ(RaceCore().resultScreen.step, ResultStep::kGameOver);
}

// Rows (below the credits title) holding a pixel of the heading yellow or of
// the names' white, left of the middle.
void CreditRows(const std::vector<uint32_t>& pixels, std::vector<int>* yellow, std::vector<int>* white) {
  for (int y = 180; y < kHeight; ++y) {
    bool isYellow = false, isWhite = false;
    for (int x = 0; x < kWidth / 2; ++x) {
      const uint32_t p = pixels[static_cast<size_t>(y) * kWidth + x];
      const int r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
      isYellow |= r > 200 && g > 200 && b < 60;
      isWhite |= r > 200 && g > 200 && b > 200;
    }
    if (isYellow) yellow->push_back(y);
    if (isWhite) white->push_back(y);
  }
}

TEST_F(ResultPictureTest, CreditLinesStandWhereTheirFramesPutThem) {
  ASSERT_NO_FATAL_FAILURE(StartWithResultPictures());
  // The HUD's font, as the race loads it.
  PresentationCore().hudFont =
      zt::CreateFontToHandle(nullptr, zt::kFontDefault, zt::kFontDefault, zt::kFontTypeAntialiasEdge, zt::kFontDefault,
                             zt::kFontDefault, 0, zt::kFontNewHandle);
  ASSERT_NE(PresentationCore().hudFont, -1);
  InitResult();
  RaceCore().resultScreen.step = ResultStep::kCredits;

  struct Case {
    int frame;                           // the credits frame drawn
    int yellowFrom, whiteFrom, whiteTo;  // -1: none expected
  };
  // Headings at h/2 - 100; names from h/2 - 60 down to h/2 (a text's top
  // row is where it is drawn; its letters start a little below).
  const Case cases[] = {
      // clang-format off
      {29, -1, -1, -1},
      {30, 200, 240, 300},
      {300, 200, 240, 240},
      {840, -1, 300, 300},
      {1080, -1, -1, -1},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    RaceCore().resultScreen.creditsFrames = c.frame - 1;
    ASSERT_EQ(zt::SetDrawTarget(zt::kDrawTargetBack), 0);
    zt::ClearDrawTarget(nullptr);
    DrawCredits();
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(Presented(&pixels));
    std::vector<int> yellow, white;
    CreditRows(pixels, &yellow, &white);
    const int lineHeight = 24;
    if (c.yellowFrom < 0) {
      EXPECT_TRUE(yellow.empty());
    } else {
      ASSERT_FALSE(yellow.empty());
      EXPECT_GE(yellow.front(), c.yellowFrom);
      EXPECT_LT(yellow.back(), c.yellowFrom + lineHeight);
    }
    if (c.whiteFrom < 0) {
      EXPECT_TRUE(white.empty());
    } else {
      ASSERT_FALSE(white.empty());
      EXPECT_GE(white.front(), c.whiteFrom);
      EXPECT_LT(white.front(), c.whiteFrom + lineHeight / 2);
      EXPECT_LT(white.back(), c.whiteTo + lineHeight);
    }
  }
}

}  // namespace
}  // namespace game
