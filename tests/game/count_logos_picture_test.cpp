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
#include "game/presentation/count_logos.h"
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
    if (!previous_.empty()) EXPECT_EQ(chdir(previous_.c_str()), 0);
    if (!folder_.empty()) std::system(("rm -rf '" + folder_ + "'").c_str());
  }

  zt::test::FastVerticalBlank fastBlank_;
  std::string folder_, previous_;
  bool started_ = false;
};

TEST_F(LogoPicture, CountdownThreeAtFullOpacity) {
  LoadCountLogos(1);
  ASSERT_GE(g_CountLogoImages.count[0], 0);
  ResetCountLogos();
  zt::SetDrawTarget(-2);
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
