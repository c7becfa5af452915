// The bloom pass of the race frame on a started engine: its screens come
// with the scene set-up only when bloom is on and go with the course, and
// the glow of a picture's bright parts is added twice over the picture,
// blurred, while darker parts add nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/device/device_core.h"
#include "engine/device/draw_settings.h"
#include "engine/device/graph_record.h"
#include "game/base/base_core.h"
#include "game/presentation/hud.h"
#include "game/presentation/presentation_core.h"
#include "game/presentation/race_drawing.h"
#include "game/race/course.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"
#include "game/race_loop/race_scene.h"
#include "tests/device/graph_fixture.h"

namespace game {
namespace {

class FrameDrawingTest : public zt::test::GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    ASSERT_EQ(StartWindowed(kWidth, kHeight, 32), 0);
    RaceCore().settings = {};
    RaceCore().settings.course = -1;  // no course models: only the screens matter here
    RaceCore().settings.screenWidth = kWidth;
    RaceCore().settings.screenHeight = kHeight;
    RaceCore().courseModels = {-1, -1, -1, -1, -1, -1, {-1, -1, -1}};
    PresentationCore().raceScreens = {-1, -1, -1, -1, 0};
  }
  void TearDown() override {
    DeleteCourse();
    GraphTest::TearDown();
  }

  static bool SizeOf(int graph, int* width, int* height) {
    zt::GraphRecord* record = zt::GetGraphRecord(graph, 1);
    if (!record) return false;
    *width = record->Width;
    *height = record->Height;
    return true;
  }
  static zt::test::LevelPixels Pixels(int graph) { return ReadLevel(FirstTexture(graph), 0); }
  static int Red(uint32_t argb) { return static_cast<int>((argb >> 16) & 0xFF); }

  static constexpr int kWidth = 320, kHeight = 240;
};

TEST_F(FrameDrawingTest, BloomScreensComeWithTheSceneOnlyWhenBloomIsOn) {
  struct Case {
    int bloom, width, height;
  } cases[] = {{0, 320, 240}, {1, 320, 240}, {1, 300, 230}};  // 300 x 230: eighths rounded down
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bloom << " " << c.width << "x" << c.height);
    RaceCore().settings.bloomEnabled = c.bloom;
    RaceCore().settings.screenWidth = c.width;
    RaceCore().settings.screenHeight = c.height;
    ASSERT_EQ(InitRaceScene(), 0);
    const RaceScreens r = PresentationCore().raceScreens;
    int w = 0, h = 0;
    if (c.bloom == 0) {
      for (int screen : {r.bloomA, r.bloomB, r.bloomC, r.bloomD}) EXPECT_FALSE(SizeOf(screen, &w, &h));
    } else {
      for (int screen : {r.bloomA, r.bloomB}) {
        ASSERT_TRUE(SizeOf(screen, &w, &h));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
      }
      for (int screen : {r.bloomC, r.bloomD}) {
        ASSERT_TRUE(SizeOf(screen, &w, &h));
        EXPECT_EQ(w, c.width / 8);
        EXPECT_EQ(h, c.height / 8);
      }
    }
    DeleteCourse();
    for (int screen : {r.bloomA, r.bloomB, r.bloomC, r.bloomD}) EXPECT_FALSE(SizeOf(screen, &w, &h));
    EXPECT_EQ(PresentationCore().raceScreens.bloomA, -1);
    EXPECT_EQ(PresentationCore().raceScreens.bloomD, -1);
  }
}

// A black picture with a white square and, far enough from it to take none
// of its glow, a light grey one (200, below the glow's threshold of 230),
// each 64 pixels wide on the eighth-grid.
TEST_F(FrameDrawingTest, BloomAddsTheBlurredBrightPartsTwice) {
  RaceCore().settings.bloomEnabled = 1;
  ASSERT_EQ(InitRaceScene(), 0);
  const RaceScreens& r = PresentationCore().raceScreens;
  const int frame = zt::MakeDrawableGraph(kWidth, kHeight, 0);
  ASSERT_NE(frame, -1);
  zt::SetDrawTarget(r.bloomA);
  zt::ClearDrawTarget(nullptr);
  zt::DrawRectangleFilled(32, 80, 96, 144, zt::PackScreenColor(255, 255, 255));
  zt::DrawRectangleFilled(240, 80, 304, 144, zt::PackScreenColor(200, 200, 200));
  zt::SetDrawFilterMode(zt::kDrawFilterPoint);
  zt::SetBlendModeAndParam(zt::kBlendModeNone, 255);

  DrawBloom(frame, kWidth, kHeight);
  EXPECT_EQ(zt::GetDrawTarget(), frame);
  EXPECT_EQ(zt::GetDrawFilterMode(), zt::kDrawFilterPoint);
  EXPECT_EQ(zt::DeviceCore().drawSettings.BlendMode, 0);
  EXPECT_EQ(zt::DeviceCore().drawSettings.BlendParam, 255);

  const zt::test::LevelPixels out = Pixels(frame);
  const zt::test::LevelPixels glow = Pixels(r.bloomD);
  ASSERT_EQ(out.width, kWidth);
  ASSERT_EQ(glow.width, kWidth / 8);
  // The white square stays white; the grey one keeps its grey and sheds no
  // glow; far from both the picture stays black.
  EXPECT_EQ(Red(out.At(64, 112)), 255);
  EXPECT_EQ(Red(out.At(272, 112)), 200);
  EXPECT_EQ(Red(out.At(236, 112)), 0);
  EXPECT_EQ(Red(out.At(310, 112)), 0);
  EXPECT_EQ(Red(out.At(300, 8)), 0);
  // Beside the white square the black picture takes twice the blurred glow,
  // stretched eight times with the bilinear filter.
  int checked = 0;
  for (int x = 97; x < 140; ++x) {
    const double u = (x + 0.5) / 8.0 - 0.5, v = (112 + 0.5) / 8.0 - 0.5;
    const int u0 = static_cast<int>(std::floor(u)), v0 = static_cast<int>(std::floor(v));
    const double fu = u - u0, fv = v - v0;
    auto texel = [&](int tx, int ty) {
      return Red(glow.At(std::clamp(tx, 0, glow.width - 1), std::clamp(ty, 0, glow.height - 1)));
    };
    const double once = (1 - fv) * ((1 - fu) * texel(u0, v0) + fu * texel(u0 + 1, v0)) +
                        fv * ((1 - fu) * texel(u0, v0 + 1) + fu * texel(u0 + 1, v0 + 1));
    if (once < 8 || once > 120) continue;
    SCOPED_TRACE(x);
    EXPECT_NEAR(Red(out.At(x, 112)), 2 * once, 6);
    ++checked;
  }
  EXPECT_GT(checked, 8);
  zt::DeleteGraphHandle(frame);
}

// The overlay marks a race whose keys are being recorded with a red square
// in the top left corner, outside the demo only, and leaves the filter mode
// at nearest.
TEST_F(FrameDrawingTest, TheOverlayMarksARecordedRace) {
  const int frame = zt::MakeDrawableGraph(kWidth, kHeight, 0);
  ASSERT_NE(frame, -1);
  PresentationCore().hud.screenWidth = kWidth;
  PresentationCore().hud.screenHeight = kHeight;
  RaceCore().endKind = EndKind::kTimeOver;  // nothing but the mark: no panel, no logos
  struct Case {
    int recorded, demo;
    bool marked;
  } cases[] = {{1, 0, true}, {0, 0, false}, {1, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.recorded << " " << c.demo);
    BaseCore().inputRecord.recordedFlag = static_cast<uint8_t>(c.recorded);
    RaceCore().settings.demo = c.demo;
    zt::SetDrawTarget(frame);
    zt::ClearDrawTarget(nullptr);
    DrawRaceOverlay();
    EXPECT_EQ(zt::GetDrawFilterMode(), zt::kDrawFilterPoint);
    const zt::test::LevelPixels out = Pixels(frame);
    EXPECT_EQ(out.At(0, 0) & 0xFFFFFF, c.marked ? 0xFF0000u : 0u);
    EXPECT_EQ(out.At(9, 9) & 0xFFFFFF, c.marked ? 0xFF0000u : 0u);
    EXPECT_EQ(out.At(10, 10) & 0xFFFFFF, 0u);
  }
  BaseCore().inputRecord.recordedFlag = 0;
  RaceCore().endKind = EndKind::kNone;
  zt::DeleteGraphHandle(frame);
}

}  // namespace
}  // namespace game
