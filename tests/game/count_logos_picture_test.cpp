// The countdown's "3" as the engine draws it, set against a picture
// ImageMagick composes from the same file: at frame 76 the word stands at
// the centre at full opacity and scale 0.6 while its glow layer has faded
// to nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/ZtLib.h"
#include "engine/device/graph_record.h"
#include "game/presentation/count_logos.h"
#include "game/presentation/presentation_core.h"
#include "platform/window/knobs.h"
#include "tests/fast_vblank.h"
#include "tests/game/picture_oracle.h"

namespace game {
namespace {

// The engine started as the game starts it, in a scratch folder that links
// the generated archives.
class LogoPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vl_logos_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    folder_ = tmpl;
    ASSERT_EQ(mkdir((folder_ + "/GameData").c_str(), 0755), 0);
    std::string from = std::string(ZT_GAME_DIR) + "/GameData/Graph.vntl";
    ASSERT_EQ(symlink(from.c_str(), (folder_ + "/GameData/Graph.vntl").c_str()), 0);
    char cwd[4096];
    previous_ = getcwd(cwd, sizeof cwd) ? cwd : ".";
    ASSERT_EQ(chdir(folder_.c_str()), 0);
    zt::SetArchiveFileExtension("vntl");
    zt::ChangeWindowMode(1);
    zt::SetLogFileOutput(0);
    ASSERT_EQ(zt::SetScreenMode(800, 600, 16, 60), 0);
    ASSERT_EQ(zt::InitEngine(), 0);
    started_ = true;
    plat::knobs::SetPresentCapture(true);
  }
  void TearDown() override {
    plat::knobs::SetPresentCapture(false);
    if (started_) zt::EndEngine();
    if (!previous_.empty()) {
      EXPECT_EQ(chdir(previous_.c_str()), 0);
    }
    if (!folder_.empty()) std::system(("rm -rf '" + folder_ + "'").c_str());
  }

  zt::test::FastVerticalBlank fastBlank_;
  std::string folder_, previous_;
  bool started_ = false;
};

// Every slot holds its own picture in either game mode (the pictures'
// sizes tell them apart), the unused win and lose words included.
TEST_F(LogoPicture, LoadsEveryPictureIntoItsSlot) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(::testing::Message() << "game mode " << mode);
    PresentationCore().countLogoImages = {{-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, -1,           -1,          -1,
                                          -1,           {-1, -1, -1}, -1,           {-1, -1, -1}, {-1, -1, -1}};
    LoadCountLogos(static_cast<GameMode>(mode));
    const CountLogoImages& g = PresentationCore().countLogoImages;
    struct Slot {
      const char* what;
      int graph, width, height;
    };
    const Slot slots[] = {
        {"finish 1", g.finish[0], 650, 196},
        {"finish 2", g.finish[1], 650, 196},
        {"finish 3", g.finish[2], 650, 196},
        {"extension 1", g.extension[0], 700, 160},
        {"extension 2", g.extension[1], 700, 160},
        {"extension 3", g.extension[2], 700, 160},
        {"retire 1", g.retire[0], 750, 160},
        {"retire 2", g.retire[1], 750, 160},
        {"retire 3", g.retire[2], 750, 160},
        {"laps to go", g.lapsToGo, 500, 100},
        {"final lap", g.finalLap, 600, 140},
        {"pit in", g.pitIn, 500, 150},
        {"pit out", g.pitOut, 500, 150},
        {"count 3", g.count[0], 300, 300},
        {"count 2", g.count[1], 300, 300},
        {"count 1", g.count[2], 300, 300},
        {"go", g.go, 500, 300},
    };
    for (const Slot& slot : slots) {
      int width = 0, height = 0;
      EXPECT_EQ(zt::GetGraphHandleSize(slot.graph, &width, &height), 0) << slot.what;
      EXPECT_EQ(width, slot.width) << slot.what;
      EXPECT_EQ(height, slot.height) << slot.what;
    }
    for (int graph : {g.youWin[0], g.youWin[1], g.youWin[2], g.youLose[0], g.youLose[1], g.youLose[2]}) {
      int width = 0, height = 0;
      EXPECT_EQ(zt::GetGraphHandleSize(graph, &width, &height), 0);
    }
    // The extension's glow layers share one file in the Grand Prix, yet
    // each is a graph of its own.
    EXPECT_NE(g.extension[1], g.extension[2]);
  }
}

TEST_F(LogoPicture, CountdownThreeAtFullOpacity) {
  LoadCountLogos(GameMode::kTimeAttack);
  ASSERT_GE(PresentationCore().countLogoImages.count[0], 0);
  ResetCountLogos();
  zt::SetDrawTarget(zt::kDrawTargetBack);
  for (int f = 1; f <= 76; ++f) {
    zt::ClearDrawTarget(nullptr);
    DrawCountdownLogos(800, 600, f);
  }
  ASSERT_EQ(zt::PresentFrame(), 0);
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  ASSERT_TRUE(plat::knobs::GetPresentCapture(&width, &height, &pixels));
  ASSERT_EQ(width, 800);
  ASSERT_EQ(height, 600);

  std::string dir = harness::MakePictureFolder();
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(harness::WritePpm(dir + "/frame.ppm", width, height, pixels));
  // 300 x 300 at 0.6: 180 x 180 centred on (400, 300).
  std::string picture = std::string(ZT_GAME_DIR) + "/GameData/Graph/Race/CountLogo/Count3.png";
  std::string compose = "convert -size 800x600 xc:black \\( '" + picture +
                        "' -resize 180x180 \\) -geometry +310+210 -composite '" + dir + "/expected.png'";
  ASSERT_EQ(std::system(compose.c_str()), 0);
  std::string report;
  double error =
      harness::MeanAbsoluteError(dir + "/expected.png", dir + "/frame.ppm", "-crop 240x240+280+180 +repage", &report);
  ASSERT_GE(error, 0.0) << report;
  EXPECT_LT(error, 0.02) << report << " (pictures in " << dir << ")";
  if (error >= 0 && error < 0.02) std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace game
