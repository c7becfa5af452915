// The head-up display: its arithmetic as tables (lamp colours, the needle
// trail's ring, the lap counter, the course map's mapping, the demo pulse),
// the lap list's slide with the engine running, the meter drawn at a known
// needle angle against a picture ImageMagick composes from the same files,
// and when the race overlay shows the display at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/ZtLib.h"
#include "game/base/base_core.h"
#include "game/presentation/hud.h"
#include "game/presentation/hud_digits.h"
#include "game/presentation/presentation_core.h"
#include "game/presentation/race_camera.h"
#include "game/presentation/race_drawing.h"
#include "game/presentation/result_screen.h"
#include "game/race/car_catalogue.h"
#include "game/race/course.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"
#include "game/race/race_timing.h"
#include "platform/window/knobs.h"
#include "tests/game/picture_oracle.h"

namespace game {
namespace {

TEST(HudTables, GripLampColour) {
  struct Case {
    int grip, r, g, b;
  } cases[] = {
      // clang-format off
      {100, 120, 255, 240}, {71, 4, 255, 8},   {70, 0, 255, 0}, {51, 228, 255, 0},
      {50, 255, 250, 0},    {1, 255, 5, 0},    {150, 320, 255, 640},
      // clang-format on
  };
  for (const Case& c : cases) {
    PresentationCore().hud.gripColour[0] = PresentationCore().hud.gripColour[1] = PresentationCore().hud.gripColour[2] =
        -7;
    SetTireGripColor(c.grip);
    EXPECT_EQ(PresentationCore().hud.gripColour[0], c.r) << c.grip;
    EXPECT_EQ(PresentationCore().hud.gripColour[1], c.g) << c.grip;
    EXPECT_EQ(PresentationCore().hud.gripColour[2], c.b) << c.grip;
  }
  // A worn-out tyre keeps whatever the lamp showed last.
  for (int grip : {0, -1, -500}) {
    SetTireGripColor(60);
    SetTireGripColor(grip);
    EXPECT_EQ(PresentationCore().hud.gripColour[0], 120) << grip;
    EXPECT_EQ(PresentationCore().hud.gripColour[1], 255) << grip;
    EXPECT_EQ(PresentationCore().hud.gripColour[2], 0) << grip;
  }
}

TEST(HudTables, NeedleTrailRingWrapsBackwards) {
  struct Case {
    int writeIndex, age, slot;
  } cases[] = {{5, 0, 4}, {5, 4, 0}, {5, 5, 9}, {5, 9, 5}, {0, 0, 9}, {0, 9, 0}, {3, 3, 9}, {9, 9, 9}, {1, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(NeedleTrailSlot(c.writeIndex, c.age), c.slot) << c.writeIndex << " " << c.age;
}

TEST(HudTables, TrailFollowsTheNeedleUpdates) {
  // After n updates the newest entry is the last angle shown, whatever n
  // is modulo 10.
  PresentationCore().hud = {};
  for (int n = 1; n <= 23; ++n) {
    double shown = UpdateMeterNeedles(0, 2.0 * n, RunState::kRunning, 140.0, false);
    EXPECT_EQ(PresentationCore().hud.needleTrail[NeedleTrailSlot(PresentationCore().hud.needleTrailIndex, 0)], shown)
        << n;
  }
}

TEST(HudTables, LapCounterMovesRightWithItsDigits) {
  struct Case {
    int laps, x;
  } cases[] = {{1, 90}, {9, 90}, {10, 125}, {20, 125}, {99, 125}, {100, 150}, {0, 90}};
  for (const Case& c : cases) EXPECT_EQ(LapCounterX(c.laps), c.x) << c.laps;
}

TEST(HudTables, CourseMapPivotForWorldPositions) {
  // Worked by hand: cx = trunc(655 - (35080 - trunc(x)) / 143.5),
  // cy = trunc(709 - (trunc(z) + 47470) / 143.8), cut toward zero.
  struct Case {
    double x, z;
    int cx, cy;
  } cases[] = {
      // clang-format off
      {35080.0, -47470.0, 655, 709},    // the maps' reference point
      {0.0, 0.0, 410, 378},             // 655 - 244.46, 709 - 330.11
      {-1000.7, 0.9, 403, 378},         // world values cut before the division
      {100000.0, -100000.0, 1107, 1074},
      {-100000.0, 60000.0, -286, -38},  // -286.32 and -38.36 cut toward zero, not down
      // clang-format on
  };
  for (const Case& c : cases) {
    int cx = 0, cy = 0;
    MinimapPivot(c.x, c.z, &cx, &cy);
    EXPECT_EQ(cx, c.cx) << c.x;
    EXPECT_EQ(cy, c.cy) << c.z;
  }
  struct Placement {
    int course;
    bool drawn;
    int x;
    double scale;
  } placements[] = {{0, true, 110, 0.7}, {1, true, 70, 0.4}, {2, true, 70, 0.3}, {3, false, 0, 0}, {-1, false, 0, 0}};
  for (const Placement& p : placements) {
    int x = 0;
    double scale = 0;
    EXPECT_EQ(MinimapPlacement(p.course, &x, &scale), p.drawn) << p.course;
    if (!p.drawn) continue;
    EXPECT_EQ(x, p.x) << p.course;
    EXPECT_EQ(scale, p.scale) << p.course;
  }
}

TEST(HudTables, DemoPulseFallsAndRises) {
  InitHud();
  std::vector<int> seen;
  for (int i = 0; i < 52; ++i) {
    StepDemoPulse();
    seen.push_back(PresentationCore().hud.demoPulse);
  }
  EXPECT_EQ(seen[0], 240);
  EXPECT_EQ(seen[23], 10);
  EXPECT_EQ(seen[24], 0);  // falls to 0, then turns
  EXPECT_EQ(PresentationCore().hud.demoPulse, 220);
  EXPECT_EQ(seen[25], 10);
  EXPECT_EQ(seen[48], 240);
  // Reaching 250 turns it in the same step: 250 itself is never drawn again.
  EXPECT_EQ(seen[49], 240);
  EXPECT_EQ(seen[50], 230);
}

// The engine running with a window, the race's HUD pictures loaded from the
// generated data.
class HudDrawing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(chdir(ZT_GAME_DIR), 0);
    zt::SetArchiveFileExtension("vntl");
    zt::SetLogFileOutput(0);
    zt::ChangeWindowMode(1);
    zt::SetWindowTitle(("ZtHudTest" + std::to_string(getpid())).c_str());
    ASSERT_EQ(zt::SetScreenMode(800, 600, 32, 60), 0);
    ASSERT_GE(zt::InitEngine(), 0);
    BaseCore().systemData.screenWidth = 800;
    BaseCore().systemData.screenHeight = 600;
    RaceCore().settings = {};
    RaceCore().settings.solo = 1;
    RaceCore().settings.gameMode = GameMode::kTimeAttack;
    LoadHudImages(0);
    started_ = true;
  }
  static void TearDownTestSuite() {
    if (started_) zt::EndEngine();
  }
  void SetUp() override {
    ASSERT_TRUE(started_);
    InitHud();
  }
  static bool started_;
};
bool HudDrawing::started_ = false;

TEST_F(HudDrawing, PicturesAndFontsLoad) {
  const HudImages& m = PresentationCore().hudImages;
  for (int h : {m.meterBase, m.meterCover, m.needle, m.badgeAutomatic, m.badgeManual, m.fuelBase, m.fuelBar, m.gripBase,
                m.grip, m.lapLabel, m.timeLeftLabel, m.courseMap, m.carMarker, m.titleLogo, m.pressEnter, m.banner})
    EXPECT_GE(h, 0);
  // Time Attack keeps three more pictures than the Grand Prix.
  for (int i = 0; i < 10; ++i) EXPECT_GE(m.kept[i], 0) << i;
  for (int i = 0; i < 8; ++i) EXPECT_GE(m.courseKept[i], 0) << i;
  EXPECT_EQ(m.courseKept[8], -1);
  // A course without a title picture still loads the rest of its group.
  LoadCourseHudImages(3);
  for (int i = 0; i < 7; ++i) EXPECT_GE(PresentationCore().hudImages.courseKept[i], 0) << i;
  EXPECT_EQ(PresentationCore().hudImages.courseKept[7], -1);
  EXPECT_GE(PresentationCore().hudFont, 0);
  EXPECT_GE(PresentationCore().hudBigFont, 0);
  EXPECT_NE(PresentationCore().hudFont, PresentationCore().hudBigFont);
  EXPECT_GE(PresentationCore().digitImages.set2[9], 0);
}

TEST_F(HudDrawing, LapListSlidesInAndScrollsFromLapEight) {
  RaceCore().car = {};
  RaceCore().timing = {};
  // Lap 1: its line slides from -200 to 10 in seven frames, then stays.
  RaceCore().car.lap = 1;
  const int expected[] = {-170, -140, -110, -80, -50, -20, 10, 10};
  for (int frame = 0; frame < 8; ++frame) {
    DrawLapTimes(GameMode::kTimeAttack, 1);
    EXPECT_EQ(PresentationCore().hud.lapLineOffset[1], expected[frame]) << frame;
  }
  // The seventh line slides like the others.
  DrawLapTimes(GameMode::kTimeAttack, 7);
  EXPECT_EQ(PresentationCore().hud.lapLineOffset[7], -170);
  // Lap 3 moves only its own line.
  DrawLapTimes(GameMode::kTimeAttack, 3);
  EXPECT_EQ(PresentationCore().hud.lapLineOffset[3], -170);
  EXPECT_EQ(PresentationCore().hud.lapLineOffset[2], -200);
  EXPECT_EQ(PresentationCore().hud.lapLineOffset[1], 10);
  // From lap 8 the crossing restarts the bottom line's slide; the others stay.
  for (int i = 1; i <= 7; ++i) PresentationCore().hud.lapLineOffset[i] = 10;
  RaceCore().car.lapCrossed = 1;
  DrawLapTimes(GameMode::kTimeAttack, 8);
  EXPECT_EQ(PresentationCore().hud.lapLineOffset[7], -170);
  EXPECT_EQ(PresentationCore().hud.lapLineOffset[6], 10);
  RaceCore().car.lapCrossed = 2;  // handled: the slide goes on
  DrawLapTimes(GameMode::kTimeAttack, 8);
  EXPECT_EQ(PresentationCore().hud.lapLineOffset[7], -140);
  // Before the first crossing nothing slides.
  InitHud();
  DrawLapTimes(GameMode::kGrandPrix, 0);
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(PresentationCore().hud.lapLineOffset[i], -200);
}

// Draws on a black back screen and returns the presented picture.
std::vector<uint32_t> DrawAlone(const std::function<void()>& draw) {
  constexpr int kBackScreen = -2;
  zt::SetDrawTarget(kBackScreen);
  zt::ClearDrawTarget(nullptr);
  draw();
  plat::knobs::SetPresentCapture(true);
  zt::PresentFrame();
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  EXPECT_TRUE(plat::knobs::GetPresentCapture(&width, &height, &pixels));
  plat::knobs::SetPresentCapture(false);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  pixels.resize(800 * 600);
  return pixels;
}

std::vector<uint32_t> DrawOneHud(ResultCode resultCode, int fuel, int grip) {
  return DrawAlone([=] { DrawHud(resultCode, fuel, grip); });
}

TEST_F(HudDrawing, MeterMatchesTheComposedFiles) {
  // A needle at rest on its angle: no trail.
  const double angle = 0.6;
  PresentationCore().hud.needleShown = PresentationCore().hud.needleTarget = angle;
  std::vector<uint32_t> pixels = DrawOneHud(ResultCode::kNone, 50, 100);
  std::string dir = harness::MakePictureFolder();
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(harness::WritePpm(dir + "/frame.ppm", 800, 600, pixels));

  const std::string race = std::string(ZT_GAME_DIR) + "/GameData/Graph/Race/";
  // Centred pictures at 0.47 around (680, 480); the needle's point
  // (205, 150) on (695, 491), squeezed to 0.5 x 0.4 and turned clockwise.
  auto centred = [&](const std::string& file, double scale, int x, int y) {
    return " \\( '" + race + file + "' -filter Point -resize " + std::to_string(scale * 100) +
           "% -set page '+%[fx:" + std::to_string(x) + "-floor(w/2)]+%[fx:" + std::to_string(y) + "-floor(h/2)]' \\)";
  };
  char needle[256];
  std::snprintf(needle, sizeof needle,
                " \\( '%smeterPointer.png' -virtual-pixel transparent -filter Point -define "
                "distort:viewport=800x600+0+0 -distort SRT '205,150 0.5,0.4 %.6f 695,491' +repage \\)",
                race.c_str(), angle * 180.0 / M_PI);
  std::string compose = "convert -size 800x600 xc:black" + centred("meterbase.png", 0.47, 680, 480) + needle +
                        centred("meterbase2.png", 0.47, 680, 480) + " -background black -layers flatten '" + dir +
                        "/expected.png'";
  ASSERT_EQ(std::system(compose.c_str()), 0) << compose;
  // The meter's square (the fuel gauge and the lamp lie above it), and the
  // needle's own corner of it. A slight blur on both sides keeps the
  // nearest-texel sampling phase out of the figure.
  const std::string meter = "-crop 220x220+570+370 +repage -blur 0x1";
  const std::string needleArea = "-crop 90x70+605+420 +repage -blur 0x1";
  std::string report, needleReport;
  double error = harness::MeanAbsoluteError(dir + "/expected.png", dir + "/frame.ppm", meter, &report);
  double needleError = harness::MeanAbsoluteError(dir + "/expected.png", dir + "/frame.ppm", needleArea, &needleReport);
  ASSERT_GE(error, 0.0) << report;
  ASSERT_GE(needleError, 0.0) << needleReport;
  EXPECT_LT(error, 0.02) << report << " (pictures in " << dir << ")";
  EXPECT_LT(needleError, 0.035) << needleReport << " (pictures in " << dir << ")";
  // The needle drawn 1.2 radians further on is told apart.
  PresentationCore().hud.needleShown = PresentationCore().hud.needleTarget = angle + 1.2;
  std::vector<uint32_t> moved = DrawOneHud(ResultCode::kNone, 50, 100);
  ASSERT_TRUE(harness::WritePpm(dir + "/moved.ppm", 800, 600, moved));
  double movedError = harness::MeanAbsoluteError(dir + "/expected.png", dir + "/moved.ppm", needleArea, &report);
  EXPECT_GT(movedError, needleError + 0.015) << report << " (pictures in " << dir << ")";
  if (error >= 0 && error < 0.02 && needleError < 0.035 && movedError > needleError + 0.015)
    std::system(("rm -rf '" + dir + "'").c_str());
}

// The lit pixels of a window of the picture: their count and the centre of
// their bounding box.
struct Lit {
  int count = 0;
  double x = 0, y = 0;
  int red = 0;  // pixels clearly red (the warning colour)
  int width = 0;
  double meanRed = 0, meanBlue = 0;  // over the lit pixels
};
Lit LitIn(const std::vector<uint32_t>& pixels, int x0, int y0, int x1, int y1) {
  Lit lit;
  int left = 9999, top = 9999, right = -1, bottom = -1;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      uint32_t p = pixels[static_cast<size_t>(y) * 800 + x];
      int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (r < 60 && g < 60 && b < 60) continue;
      ++lit.count;
      lit.red += r > 150 && g < 60 && b < 60;
      lit.meanRed += r, lit.meanBlue += b;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  if (lit.count) {
    lit.x = (left + right) / 2.0, lit.y = (top + bottom) / 2.0, lit.width = right - left + 1;
    lit.meanRed /= lit.count, lit.meanBlue /= lit.count;
  }
  return lit;
}

TEST_F(HudDrawing, ElementsLandWhereThePlayerLooks) {
  // Centres worked from the layout: digits of 48 x 72 at 0.8, 34.29 pixels
  // apart, pictures centred on their point (their contents are centred).
  const HudImages saved = PresentationCore().hudImages;
  const DigitImages digits = PresentationCore().digitImages;
  PresentationCore().hudImages.lapLabel = PresentationCore().hudImages.timeLeftLabel = -1;  // the digits alone
  RaceCore().car = {};
  RaceCore().timing = {};
  RaceCore().lapCount = 7;
  RaceCore().car.lap = 2;
  RaceCore().car.gearbox = static_cast<Gearbox>(2);  // no badge
  struct Case {
    const char* what;
    int x0, y0, x1, y1;
    double x, y;  // expected centre; x < 0: nothing lit
  };
  auto check = [](const std::vector<uint32_t>& pixels, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      Lit lit = LitIn(pixels, c.x0, c.y0, c.x1, c.y1);
      if (c.x < 0) {
        EXPECT_EQ(lit.count, 0) << c.what;
        continue;
      }
      EXPECT_GT(lit.count, 30) << c.what;
      EXPECT_NEAR(lit.x, c.x, 5) << c.what;
      EXPECT_NEAR(lit.y, c.y, 5) << c.what;
    }
  };
  check(DrawAlone([] { DrawGearSpeedLaps(3, 123.7f); }),
        {{"gear 3 at (700, 485)", 660, 440, 740, 530, 700, 485},
         {"speed 123 ending at (718, 360)", 600, 320, 760, 400, 684, 360},
         {"lap 2 and lap count 7, x 93 and 158", 0, 40, 300, 120, 125.5, 80},
         {"nothing else", 0, 130, 599, 599, -1, 0}});
  RaceCore().car.lap = 0;
  RaceCore().lapCount = 100;
  check(DrawAlone([] { DrawGearSpeedLaps(3, 0.0f); }),
        {{"lap 1 before the first crossing at 93, count 100 ending at 218", 0, 40, 300, 120, 155.5, 80}});
  // The badges alone.
  for (int& h : PresentationCore().digitImages.set1) h = -1;
  for (int& h : PresentationCore().digitImages.set2) h = -1;
  for (Gearbox gearbox : {Gearbox::kAutomatic, Gearbox::kManual}) {
    RaceCore().car.gearbox = gearbox;
    check(DrawAlone([] { DrawGearSpeedLaps(3, 0.0f); }), {{"badge at (700, 520)", 600, 440, 799, 599, 700, 520}});
  }
  RaceCore().car.gearbox = static_cast<Gearbox>(5);
  check(DrawAlone([] { DrawGearSpeedLaps(3, 0.0f); }), {{"no badge", 0, 0, 799, 599, -1, 0}});
  PresentationCore().digitImages = digits;

  // The time left: three, two and one digits all centred near x 398; red
  // only below 10.
  for (int left : {150, 45, 10, 5}) {
    RaceCore().timing.timeLimit = left;
    std::vector<uint32_t> pixels = DrawAlone([] { DrawLapTimes(GameMode::kGrandPrix, 0); });
    Lit lit = LitIn(pixels, 300, 0, 500, 110);
    EXPECT_NEAR(lit.x, 398, 5) << left;
    EXPECT_NEAR(lit.y, 50, 5) << left;
    if (left > 9)
      EXPECT_EQ(lit.red, 0) << left;
    else
      EXPECT_GT(lit.red, lit.count / 2) << left;
  }
  // The running total in Time Attack: 01'23'456, nine glyphs from x 482 to 754 at y 70.
  RaceCore().timing.totalTime = 83456;
  // Its label (the result panel's) small above the digits' right half.
  check(DrawAlone([] { DrawLapTimes(GameMode::kTimeAttack, 0); }),
        {{"total time", 450, 46, 799, 110, 618, 70}, {"total-time label", 450, 0, 799, 45, 710, 30}});

  // The car marker on the course map's spot, the map itself elsewhere.
  PresentationCore().hudImages = saved;
  PresentationCore().hudImages.courseMap = -1;
  for (int course : {0, 1, 2}) {
    int x = course == 0 ? 110 : 70;
    check(DrawAlone([course] { DrawMinimap(1000.0, -2000.0, 0.4, course); }),
          {{"car marker", 0, 380, 250, 540, static_cast<double>(x), 460}});
  }
  check(DrawAlone([] { DrawMinimap(1000.0, -2000.0, 0.4, 3); }), {{"no map on course 3", 0, 0, 799, 599, -1, 0}});
  PresentationCore().hudImages = saved;

  // The demo overlay: banner on top, title and the pulsing label at the left.
  check(DrawAlone([] { DrawDemoOverlay(); }), {{"banner", 0, 0, 799, 120, 400, 40},
                                               {"title logo", 0, 400, 399, 525, 180, 470},
                                               {"press enter", 0, 545, 399, 599, 180, 570}});
  // The banner at its own size: 600 pixels wide with dark ends.
  int bannerWidth = LitIn(DrawAlone([] { DrawDemoOverlay(); }), 0, 0, 799, 120).width;
  EXPECT_GT(bannerWidth, 500);
  EXPECT_LE(bannerWidth, 600);
  PresentationCore().hudImages = saved;
}

TEST_F(HudDrawing, GripLampTakesTheGripColour) {
  // Fresh tyres light the lamp cyan-white (120, 255, 240), worn ones orange
  // (255, 150, 0): the lamp's blue goes and its red comes.
  Lit fresh = LitIn(DrawAlone([] { DrawHud(ResultCode::kNone, 40, 100); }), 650, 150, 750, 250);
  Lit worn = LitIn(DrawAlone([] { DrawHud(ResultCode::kNone, 40, 30); }), 650, 150, 750, 250);
  ASSERT_GT(fresh.count, 100);
  ASSERT_GT(worn.count, 100);
  EXPECT_GT(fresh.meanBlue, worn.meanBlue + 40);
  EXPECT_GT(worn.meanRed, fresh.meanRed + 20);
}

TEST_F(HudDrawing, EmptyTankIsWrittenInRed) {
  Lit full = LitIn(DrawAlone([] { DrawHud(ResultCode::kNone, 40, 100); }), 600, 270, 799, 330);
  EXPECT_EQ(full.red, 0);
  Lit empty = LitIn(DrawAlone([] { DrawHud(ResultCode::kNone, 0, 100); }), 600, 270, 799, 330);
  EXPECT_GT(empty.red, 20);
}

// The race overlay shows the display only once the race runs (phase 2 on)
// and while no result screen is up, and the lap list and running total
// only to a driver who is not just watching.
TEST_F(HudDrawing, TheOverlayShowsTheDisplayWhileTheRaceRunsWithoutAResultScreen) {
  const RaceSettings settings = RaceCore().settings;
  RaceCore().car = {};
  RaceCore().car.fuel = 50;
  RaceCore().car.tyreLife = 100;
  RaceCore().car.gear = 3;
  RaceCore().car.displaySpeed = 120;
  RaceCore().car.lap = 1;
  RaceCore().timing = {};
  RaceCore().timing.totalTime = 83456;
  RaceCore().endKind = EndKind::kNone;
  RaceCore().resultCode = ResultCode::kNone;
  RaceCore().runState = RunState::kBeforeStart;
  BaseCore().inputRecord.recordedFlag = 0;
  RaceCore().settings.demo = 0;
  RaceCore().settings.gameMode = GameMode::kTimeAttack;  // Time Attack: the running total at the top right
  struct Case {
    const char* what;
    int phase;
    ResultStep step;
    int watchOnly;
    bool display, total;
  } cases[] = {
      {"racing", 5, ResultStep::kNone, 0, true, true},
      {"the opening", 2, ResultStep::kNone, 0, true, true},
      {"watching", 5, ResultStep::kNone, 1, true, false},
      {"before the opening", 1, ResultStep::kNone, 0, false, false},
      {"a result screen up", 5, ResultStep::kPanel, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RaceCore().phase = static_cast<RacePhase>(c.phase);
    PresentationCore().sequence.openingFrames = 0;
    PresentationCore().sequence.countdownFrames = kCountdownFrameCap;  // past the count logos
    RaceCore().resultScreen.step = c.step;  // with no result frames yet it draws nothing itself
    RaceCore().settings.watchOnly = c.watchOnly;
    std::vector<uint32_t> pixels = DrawAlone([] { DrawRaceOverlay(); });
    EXPECT_EQ(LitIn(pixels, 650, 150, 750, 250).count > 100, c.display) << "the grip lamp";
    EXPECT_EQ(LitIn(pixels, 450, 46, 799, 110).count > 30, c.total) << "the running total";
  }
  RaceCore().resultScreen.step = ResultStep::kNone;
  RaceCore().phase = RacePhase::kNone;
  RaceCore().settings = settings;
}

TEST_F(HudDrawing, NothingOnceTheRaceHasAResult) {
  std::vector<uint32_t> pixels = DrawOneHud(ResultCode::kRecord, 50, 100);
  int lit = 0;
  for (uint32_t p : pixels) lit += (p & 0xFFFFFF) != 0;
  EXPECT_EQ(lit, 0);
  pixels = DrawOneHud(ResultCode::kNone, 50, 100);
  lit = 0;
  for (uint32_t p : pixels) lit += (p & 0xFFFFFF) != 0;
  EXPECT_GT(lit, 1000);
}

}  // namespace
}  // namespace game
