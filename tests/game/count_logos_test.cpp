// The announcement logos frame by frame: which pictures each call hands to
// the engine, where, at what scale, and under which blend mode and
// parameter as the engine's draw settings hold them at that moment (a
// parameter above 255 reaches the engine as 255). No engine runs: the
// graph handles are stand-ins that draw nothing, so only the calls count.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "engine/ZtLib.h"
#include "engine/device/device_core.h"
#include "engine/device/draw_settings.h"
#include "game/presentation/count_logos.h"
#include "game/presentation/presentation_core.h"

namespace game {
namespace {

// The centre of this screen is (400, 300), the point the countdown, finish, retire and pit rows
// settle on; the extension and final-lap words sit at (400, 200).
constexpr int kW = 800, kH = 600;

// One layer as the observer received it, with the blend and brightness settings copied at that
// instant, because the draw call changes them again before it returns.
struct Seen {
  LogoLayer layer;
  int mode, param;
  int red, green, blue;
};
// Global because the observer is a plain function that can capture nothing. Frame empties it
// before a call and copies it afterwards.
std::vector<Seen> g_seen;

void Watch(const LogoLayer& layer) {
  const zt::DrawSettings& ds = zt::DeviceCore().drawSettings;
  // Brightness is stored blue first, so index 2 goes into red and index 0 into blue.
  g_seen.push_back(Seen{layer, ds.BlendMode, ds.BlendParam, ds.Brightness[2], ds.Brightness[1], ds.Brightness[0]});
}

// Graph handles that name each picture in the records below.
enum : int {
  // The values run on from 9001 to 9017, so no two pictures share a handle and a layer drawn with
  // the wrong picture fails the graph comparison.
  kFinish1 = 9001,
  kFinish2,
  kFinish3,
  kExt1,
  kExt2,
  kExt3,
  kRetire1,
  kRetire2,
  kRetire3,
  kLapsToGo,
  kFinalLap,
  kPitIn,
  kPitOut,
  kCount3,
  kCount2,
  kCount1,
  kGo
};

// Puts known handles and start values in place before a case and routes the drawn layers into
// g_seen. The logos keep their progress in PresentationCore between calls, so a case has to make
// its calls in order from the first, even when it checks only a few of them.
class CountLogos : public ::testing::Test {
 protected:
  void SetUp() override {
    zt::InitDrawSettings();
    // The last two groups, the win and lose words, stay at -1 because no case here expects them to
    // be drawn.
    PresentationCore().countLogoImages = CountLogoImages{{kFinish1, kFinish2, kFinish3},
                                                         {kExt1, kExt2, kExt3},
                                                         {kRetire1, kRetire2, kRetire3},
                                                         kLapsToGo,
                                                         kFinalLap,
                                                         kPitIn,
                                                         kPitOut,
                                                         {kCount3, kCount2, kCount1},
                                                         kGo,
                                                         {-1, -1, -1},
                                                         {-1, -1, -1}};
    // The logo state is global and outlives a case, so without this reset a case would start
    // wherever the previous one stopped.
    ResetCountLogos();
    g_seen.clear();
    SetLogoLayerObserver(&Watch);
  }
  // Takes the observer off again so that later tests in the same program do not go on filling
  // g_seen.
  void TearDown() override { SetLogoLayerObserver(nullptr); }

  // The layers of one call.
  template <typename Call>
  static std::vector<Seen> Frame(Call call) {
    // Emptying the list first makes the result hold this call's layers alone; an empty result
    // means the call drew nothing. The list is returned by value, so the next call cannot alter
    // it.
    g_seen.clear();
    call();
    return g_seen;
  }
};

// Layer expectations: picture, centre or point, scales, blend.
struct Layer {
  // Brightness, the rotation of cx and cy and the number field are not part of this; the cases
  // that care about them look at Seen directly.
  int graph, x, y;
  double xScale, yScale;
  int mode, param;
};

// Compares one recorded layer with its expected row. The checks are non-fatal, so one run reports
// every field that differs, and the trace counts layers from 1. The scales get a small tolerance
// because they are built up by repeated fractional steps.
void ExpectLayer(const Seen& seen, const Layer& want, int frame, size_t index) {
  SCOPED_TRACE(::testing::Message() << "frame " << frame << " layer " << index + 1);
  EXPECT_EQ(seen.layer.graph, want.graph);
  EXPECT_EQ(seen.layer.x, want.x);
  EXPECT_EQ(seen.layer.y, want.y);
  EXPECT_NEAR(seen.layer.xScale, want.xScale, 1e-5);
  EXPECT_NEAR(seen.layer.yScale, want.yScale, 1e-5);
  EXPECT_EQ(seen.mode, want.mode);
  EXPECT_EQ(seen.param, want.param);
}

// The numbers BlendMode holds while a layer is drawn. Mode 0 is what the logos leave behind, and
// what the pit sign is drawn with.
constexpr int kAlpha = 1, kAdd = 2;

// Samples the whole countdown. "3" has frames 41 to 100, "2" 101 to 160, "1" 161 to 220 and "GO!"
// 221 to 400. The digits share one motion, so the row for 120 repeats the one for 60 with another
// picture.
TEST_F(CountLogos, CountdownPicturesRiseGlowAndFall) {
  std::map<int, std::vector<Seen>> frames;
  // Draws the frames in sequence and keeps them all, since positions, scales and opacities step on
  // from the frame before; drawing only the sampled frames would give other values.
  for (int f = 1; f <= 420; ++f) frames[f] = Frame([&] { DrawCountdownLogos(kW, kH, f); });

  struct Row {
    int frame;
    std::vector<Layer> layers;
  };
  // The word moves 20 pixels and gains 30 opacity a frame: frame 46 is five steps after 41, so y
  // is 100 + 5 * 20 = 200 and the parameter 5 * 30 = 150. The glow follows the same path four
  // frames later, gaining 20 a frame. An empty row means that nothing may be drawn.
  const Row rows[] = {
      {40, {}},
      // "3" enters from 200 pixels above the centre, both layers unseen.
      {41, {{kCount3, 400, 100, 0.6, 0.6, kAlpha, 0}, {kCount3, 400, 100, 0.6, 0.6, kAdd, 0}}},
      {42, {{kCount3, 400, 120, 0.6, 0.6, kAlpha, 30}, {kCount3, 400, 100, 0.6, 0.6, kAdd, 0}}},
      {46, {{kCount3, 400, 200, 0.6, 0.6, kAlpha, 150}, {kCount3, 400, 120, 0.6, 0.6, kAdd, 20}}},
      // 270 reaches the engine as 255; the next step settles it.
      {50, {{kCount3, 400, 280, 0.6, 0.6, kAlpha, 255}, {kCount3, 400, 200, 0.6, 0.6, kAdd, 100}}},
      {60, {{kCount3, 400, 300, 0.6, 0.6, kAlpha, 255}, {kCount3, 400, 300, 0.6, 0.6, kAdd, 255}}},
      {66, {{kCount3, 400, 300, 0.6, 0.6, kAlpha, 255}, {kCount3, 400, 300, 0.7, 0.7, kAdd, 225}}},
      // The glow has faded and swollen to its limit; the word alone.
      {76, {{kCount3, 400, 300, 0.6, 0.6, kAlpha, 255}, {kCount3, 400, 300, 1.4, 1.4, kAdd, 0}}},
      {81, {{kCount3, 400, 320, 0.6, 0.6, kAlpha, 225}, {kCount3, 400, 300, 1.4, 1.4, kAdd, 0}}},
      {100, {{kCount3, 400, 500, 0.6, 0.6, kAlpha, 0}, {kCount3, 400, 300, 1.4, 1.4, kAdd, 0}}},
      {101, {{kCount2, 400, 100, 0.6, 0.6, kAlpha, 0}, {kCount2, 400, 100, 0.6, 0.6, kAdd, 0}}},
      {120, {{kCount2, 400, 300, 0.6, 0.6, kAlpha, 255}, {kCount2, 400, 300, 0.6, 0.6, kAdd, 255}}},
      {161, {{kCount1, 400, 100, 0.6, 0.6, kAlpha, 0}, {kCount1, 400, 100, 0.6, 0.6, kAdd, 0}}},
      {220, {{kCount1, 400, 500, 0.6, 0.6, kAlpha, 0}, {kCount1, 400, 300, 1.4, 1.4, kAdd, 0}}},
      // "GO!" grows from 0.1 while its glow shrinks from 1.4.
      {221,
       {{kGo, 400, 300, 0.1, 0.1, kAlpha, 0}, {kGo, 400, 300, 1.4, 1.4, kAdd, 0}, {kGo, 400, 300, 0.6, 0.6, kAdd, 0}}},
      {223,
       {{kGo, 400, 300, 0.3, 0.3, kAlpha, 60}, {kGo, 400, 300, 1.4, 1.4, kAdd, 0}, {kGo, 400, 300, 0.6, 0.6, kAdd, 0}}},
      {230,
       {{kGo, 400, 300, 0.6, 0.6, kAlpha, 255},
        {kGo, 400, 300, 0.9, 0.9, kAdd, 100},
        {kGo, 400, 300, 0.6, 0.6, kAdd, 0}}},
      {280,
       {{kGo, 400, 300, 0.6, 0.6, kAlpha, 255},
        {kGo, 400, 300, 0.6, 0.6, kAdd, 255},
        {kGo, 400, 300, 0.6, 0.6, kAdd, 0}}},
      // The word drops away; the third layer flashes at 240 and fades by 15.
      {281,
       {{kGo, 400, 320, 0.6, 0.6, kAlpha, 215},
        {kGo, 400, 300, 0.65, 0.65, kAdd, 245},
        {kGo, 400, 300, 0.7, 0.7, kAdd, 240}}},
      {282,
       {{kGo, 400, 340, 0.6, 0.6, kAlpha, 175},
        {kGo, 400, 300, 0.7, 0.7, kAdd, 235},
        {kGo, 400, 300, 0.8, 0.8, kAdd, 225}}},
      {400,
       {{kGo, 400, 500, 0.6, 0.6, kAlpha, 0}, {kGo, 400, 300, 1.3, 1.3, kAdd, 0}, {kGo, 400, 300, 1.6, 1.6, kAdd, 0}}},
      {401, {}},
  };
  for (const Row& row : rows) {
    const std::vector<Seen>& seen = frames[row.frame];
    // Stops the case on a wrong layer count, as the loop below indexes row.layers by the recorded
    // layers.
    ASSERT_EQ(seen.size(), row.layers.size()) << "frame " << row.frame;
    for (size_t i = 0; i < seen.size(); ++i) ExpectLayer(seen[i], row.layers[i], row.frame, i);
  }
  // The call leaves the engine drawing normally.
  EXPECT_EQ(zt::DeviceCore().drawSettings.BlendMode, 0);
  // The countdown leaves the parameter at 0, whereas the laps, finish and retire logos leave it at
  // 255.
  EXPECT_EQ(zt::DeviceCore().drawSettings.BlendParam, 0);
  // After "GO!" the state is back at the digits' start values, scale 0.6 and no offset or opacity,
  // so another countdown can begin without a reset.
  const LogoState::Countdown& c = PresentationCore().logos.countdown;
  EXPECT_FLOAT_EQ(c.s1, 0.6f);
  EXPECT_FLOAT_EQ(c.s2, 0.6f);
  EXPECT_EQ(c.c1 + c.c2 + c.y1 + c.y2, 0);
}

// The last frame of a picture must already store what the next one starts from. After frame 100
// that is 0.6 for both scales, for "2"; after frame 220 it is 0.1 for the word and 1.4 for the
// glow, the values "GO!" shows at frame 221.
TEST_F(CountLogos, CountdownLeavesTheStartValuesForTheNextPicture) {
  for (int f = 1; f <= 100; ++f) DrawCountdownLogos(kW, kH, f);
  LogoState::Countdown c = PresentationCore().logos.countdown;
  EXPECT_FLOAT_EQ(c.s1, 0.6f);
  EXPECT_FLOAT_EQ(c.s2, 0.6f);
  EXPECT_EQ(c.c1 + c.c2 + c.y1 + c.y2, 0);
  for (int f = 101; f <= 220; ++f) DrawCountdownLogos(kW, kH, f);
  c = PresentationCore().logos.countdown;
  EXPECT_FLOAT_EQ(c.s1, 0.1f);
  EXPECT_FLOAT_EQ(c.s2, 1.4f);
  EXPECT_EQ(c.c1 + c.c2 + c.y1 + c.y2, 0);
}

// checkpointLogo raised with lapCrossed 1: the glow comes up, the word
// settles, blinks from count 20 and hands over to the laps-to-go count.
TEST_F(CountLogos, ExtensionGlowsBlinksAndHandsOver) {
  // The logo clears this variable itself when it ends, so the same one has to be passed to each
  // call.
  int flag = 1;
  struct Row {
    int call;
    int e1, e2, e3;
    double s2;
  };
  // The glow layers gain 40 a call, so call 8 has 7 * 40 = 280, sent as 255. From call 9 the
  // second layer loses 30 a call and grows by 0.04, reaching 0.5 + 8 * 0.04 = 0.82 at call 16
  // before it settles at 0.8. The blink switches the word every five calls: off from 36, on from
  // 41, off from 46.
  const Row rows[] = {
      {1, 0, 0, 0, 0.5},      {2, 0, 40, 40, 0.5},  {8, 0, 255, 255, 0.5}, {9, 255, 225, 240, 0.54},
      {16, 255, 15, 0, 0.82}, {17, 255, 0, 0, 0.8}, {35, 255, 0, 0, 0.8},  {36, 0, 0, 0, 0.8},
      {41, 255, 0, 0, 0.8},   {46, 0, 0, 0, 0.8},   {75, 255, 0, 0, 0.8},
  };
  std::map<int, std::vector<Seen>> calls;
  for (int k = 1; k <= 76; ++k) {
    // Leaves a red brightness before the call. Blue is index 0, so the check below passes only if
    // the call put white back.
    zt::SetBrightnessRGB(255, 0, 0);
    calls[k] = Frame([&] { DrawExtensionLogo(kW, kH, flag, 1); });
    EXPECT_EQ(zt::DeviceCore().drawSettings.Brightness[0], 255) << "brightness white after call " << k;
    // One call before the end the flag must still be up and the laps count not yet started. The
    // hand-over belongs to call 75, which still draws its three layers; call 76 is the first empty
    // one.
    if (k == 74) {
      EXPECT_EQ(flag, 1);
      EXPECT_EQ(PresentationCore().logos.laps.step, 0);
    }
  }
  for (const Row& row : rows) {
    const std::vector<Seen>& seen = calls[row.call];
    ASSERT_EQ(seen.size(), 3u) << "call " << row.call;
    ExpectLayer(seen[0], {kExt1, 400, 200, 0.5, 0.5, kAlpha, row.e1}, row.call, 0);
    ExpectLayer(seen[1], {kExt2, 400, 200, row.s2, row.s2, kAdd, row.e2}, row.call, 1);
    ExpectLayer(seen[2], {kExt3, 400, 200, 0.5, 0.5, kAdd, row.e3}, row.call, 2);
  }
  EXPECT_TRUE(calls[76].empty());
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(PresentationCore().logos.laps.step, 1);
  // The logo's own state is back at its start as well, so the next raised flag plays it from the
  // beginning.
  EXPECT_EQ(PresentationCore().logos.extension.step, 0);
  EXPECT_EQ(PresentationCore().logos.extension.frames, 0);
  EXPECT_FLOAT_EQ(PresentationCore().logos.extension.s2, 0.5f);
}

// Runs the logo to its 75th call under different laps states and checks what the hand-over does to
// laps.step: it goes from 0 to 1 only when a lap was crossed, and a step already under way is
// kept.
TEST_F(CountLogos, ExtensionHandOverCases) {
  struct Case {
    const char* what;
    int lapCrossed;
    int lapsStepBefore;
    int lapsStepAfter;
  };
  const Case cases[] = {
      {"a checkpoint shows no laps count", 0, 0, 0},
      {"a counted lap starts the laps count", 1, 0, 1},
      {"a running laps count is not restarted", 1, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetCountLogos();
    int flag = 1;
    // A flag raised again while the logo runs is absorbed by it.
    for (int k = 1; k <= 75; ++k) {
      if (k == 30) flag = 1;
      // Written again before each call, so the value checked after the loop shows what the last
      // call alone did to it.
      PresentationCore().logos.laps.step = c.lapsStepBefore;
      DrawExtensionLogo(kW, kH, flag, c.lapCrossed);
    }
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(PresentationCore().logos.extension.step, 0);
    EXPECT_EQ(PresentationCore().logos.laps.step, c.lapsStepAfter);
  }
  // Without the flag nothing shows; a new flag starts the logo again.
  int flag = 0;
  EXPECT_TRUE(Frame([&] { DrawExtensionLogo(kW, kH, flag, 1); }).empty());
  flag = 1;
  EXPECT_EQ(Frame([&] { DrawExtensionLogo(kW, kH, flag, 1); }).size(), 3u);
  EXPECT_EQ(PresentationCore().logos.extension.step, 1);
}

// Two or more laps to go: the number and the word slide left together,
// pause, and leave to the left while fading.
TEST_F(CountLogos, LapsToGoSlidesAndLeaves) {
  // Step 1 is what the extension logo's hand-over sets; starting from it here tests this logo by
  // itself.
  PresentationCore().logos.laps.step = 1;
  struct Row {
    int call;
    int step;  // the step the call drew in
    int param;
    int numberX;
  };
  // Step 1 adds 16 opacity and moves 20 pixels left a call, stopping at 200. Its sixteenth
  // increase makes 256, sent as 255, and step 3 takes 50 off that sum, which is why call 69
  // expects 206 and not 205. The picture is invisible from call 74 but is still drawn until it has
  // slid to x = 10 at call 77.
  const Row rows[] = {
      {1, 1, 0, 400},    {2, 1, 16, 380},   {11, 1, 160, 200}, {16, 1, 240, 200}, {17, 2, 255, 200}, {18, 2, 255, 200},
      {67, 2, 255, 191}, {68, 3, 255, 190}, {69, 3, 206, 170}, {74, 3, 0, 70},    {77, 3, 0, 10},
  };
  std::map<int, std::vector<Seen>> calls;
  std::map<int, int> stepOf;
  for (int k = 1; k <= 78; ++k) {
    // Read before the call, because the call may move on to the next step after drawing.
    stepOf[k] = PresentationCore().logos.laps.step;
    calls[k] = Frame([&] { DrawLapsToGoLogo(kW, kH, 3); });
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "call " << row.call);
    EXPECT_EQ(stepOf[row.call], row.step);
    const std::vector<Seen>& seen = calls[row.call];
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].layer.number, 3);
    EXPECT_EQ(seen[0].layer.x, row.numberX);
    EXPECT_EQ(seen[0].layer.y, 195);
    EXPECT_EQ(seen[0].mode, kAlpha);
    EXPECT_EQ(seen[0].param, row.param);
    // The word keeps 220 pixels to the right of the number, so both slide as one.
    ExpectLayer(seen[1], {kLapsToGo, row.numberX + 220, 200, 0.5, 0.5, kAlpha, row.param}, row.call, 1);
  }
  EXPECT_TRUE(calls[78].empty());
  // The logo switches itself off and clears its offset and opacity, ready for the next hand-over.
  EXPECT_EQ(PresentationCore().logos.laps.step, 0);
  EXPECT_EQ(PresentationCore().logos.laps.l1, 0);
  EXPECT_EQ(PresentationCore().logos.laps.xOffset, 0.0f);
  EXPECT_EQ(zt::DeviceCore().drawSettings.BlendMode, 0);
  EXPECT_EQ(zt::DeviceCore().drawSettings.BlendParam, 255);
}

// Two laps to go is still a count; one or none is the final lap.
TEST_F(CountLogos, LapsToGoPicksCountOrFinalLap) {
  const struct {
    int lapsToGo;
    int graph;
  } cases[] = {{9, kLapsToGo}, {2, kLapsToGo}, {1, kFinalLap}, {0, kFinalLap}};
  // The word is the last layer in both forms, so back() finds it whether a number was drawn before
  // it or not.
  for (const auto& c : cases) {
    ResetCountLogos();
    PresentationCore().logos.laps.step = 1;
    std::vector<Seen> seen = Frame([&] { DrawLapsToGoLogo(kW, kH, c.lapsToGo); });
    ASSERT_FALSE(seen.empty()) << c.lapsToGo;
    EXPECT_EQ(seen.back().layer.graph, c.graph) << c.lapsToGo;
    if (c.graph == kLapsToGo) {
      EXPECT_EQ(seen.front().layer.number, c.lapsToGo);
    }
  }
  // An idle laps logo draws nothing whatever the count.
  ResetCountLogos();
  EXPECT_TRUE(Frame([&] { DrawLapsToGoLogo(kW, kH, 3); }).empty());
}

// One lap to go: the final-lap word shrinks from 2.0 to about 0.6, creeps
// down to 0.55, then swells while fading.
TEST_F(CountLogos, FinalLapShrinksThenSwells) {
  PresentationCore().logos.laps.step = 1;
  struct Row {
    int call, step, param;
    double scale;
  };
  // The scale drops by 0.2 a call to 2.0 - 7 * 0.2 = 0.6 at call 8, then by 0.001 a call from call
  // 18, giving 0.6 - 51 * 0.001 = 0.549 at call 68. After that it grows by 0.3 a call while the
  // opacity falls by 50, so call 73 has 0.549 + 5 * 0.3 = 2.049 and 6.
  const Row rows[] = {
      {1, 1, 0, 2.0},      {2, 1, 16, 1.8},     {8, 1, 112, 0.6},    {16, 1, 240, 0.6}, {17, 2, 255, 0.6},
      {18, 2, 255, 0.599}, {68, 3, 255, 0.549}, {69, 3, 206, 0.849}, {73, 3, 6, 2.049},
  };
  std::map<int, std::vector<Seen>> calls;
  std::map<int, int> stepOf;
  for (int k = 1; k <= 74; ++k) {
    stepOf[k] = PresentationCore().logos.laps.step;
    calls[k] = Frame([&] { DrawLapsToGoLogo(kW, kH, 1); });
  }
  for (const Row& row : rows) {
    EXPECT_EQ(stepOf[row.call], row.step) << "call " << row.call;
    ASSERT_EQ(calls[row.call].size(), 1u) << "call " << row.call;
    ExpectLayer(calls[row.call][0], {kFinalLap, 400, 200, row.scale, row.scale, kAlpha, row.param}, row.call, 0);
  }
  // Unlike the laps count, which goes on sliding unseen, this word ends as soon as its opacity
  // runs out, and its scale returns to 2.0.
  EXPECT_TRUE(calls[74].empty());
  EXPECT_FLOAT_EQ(PresentationCore().logos.laps.finalScale, 2.0f);
  EXPECT_EQ(PresentationCore().logos.laps.l2, 0);
}

TEST_F(CountLogos, PitSignBlinksTenOnTenOff) {
  struct Case {
    int pitState;
    int graph;  // -1: nothing
  };
  // Takes both ends of each range of states: 1 and 4 show the pit-in sign, 5 and 7 the pit-out
  // sign, and 0 none.
  const Case cases[] = {{0, -1}, {1, kPitIn}, {4, kPitIn}, {5, kPitOut}, {7, kPitOut}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pitState " << c.pitState);
    ResetCountLogos();
    for (int frame = 0; frame < 120; ++frame) {
      // The index passed in wraps at 60, and 120 frames cover the wrap: frame 59 is hidden and
      // frame 60, index 0, shows the sign again. Index 25 gives 25 / 10 = 2, an even ten, so the
      // sign is shown.
      const int index = frame % 60;
      std::vector<Seen> seen = Frame([&] { DrawPitLogo(kW, kH, index, static_cast<PitState>(c.pitState)); });
      const bool shown = c.graph != -1 && (index / 10) % 2 == 0;
      ASSERT_EQ(seen.size(), shown ? 1u : 0u) << "frame " << frame;
      if (shown) ExpectLayer(seen[0], {c.graph, 400, 300, 0.5, 0.5, 0, 255}, frame, 0);
    }
  }
}

TEST_F(CountLogos, FinishFlashesThenSettles) {
  struct Row {
    int call, f1, f2, f3;
    double s2;
  };
  // Both glows climb by 40 a call to 280, sent as 255. The third then falls by 40 from the full
  // sum, 240 and 200, while the second falls by 20 from 255, 235 and 215. The second also grows by
  // 0.04 a call, to 0.9 + 13 * 0.04 = 1.42 at call 21, and then rests at 1.4.
  const Row rows[] = {
      {1, 0, 0, 0, 0.9},         {2, 0, 40, 40, 0.9},   {8, 0, 255, 255, 0.9}, {9, 255, 235, 240, 0.94},
      {10, 255, 215, 200, 0.98}, {21, 255, 0, 0, 1.42}, {22, 255, 0, 0, 1.4},
  };
  std::map<int, std::vector<Seen>> calls;
  for (int k = 1; k <= 30; ++k) calls[k] = Frame([&] { DrawFinishLogo(kW, kH); });
  for (const Row& row : rows) {
    const std::vector<Seen>& seen = calls[row.call];
    ASSERT_EQ(seen.size(), 3u);
    ExpectLayer(seen[0], {kFinish1, 400, 300, 0.9, 0.9, kAlpha, row.f1}, row.call, 0);
    ExpectLayer(seen[1], {kFinish2, 400, 300, row.s2, row.s2, kAdd, row.f2}, row.call, 1);
    ExpectLayer(seen[2], {kFinish3, 400, 300, 0.9, 0.9, kAdd, row.f3}, row.call, 2);
    EXPECT_EQ(seen[0].layer.cx, -1);
    for (int i : {1, 2}) {
      // Half of the finish picture's 650 by 196, so a growing layer spreads evenly about its
      // middle.
      EXPECT_EQ(seen[i].layer.cx, 325);
      EXPECT_EQ(seen[i].layer.cy, 98);
    }
  }
  // The finish logo does not end itself: after thirty calls it is still in step 1 and still drawn.
  EXPECT_EQ(PresentationCore().logos.finish.step, 1);
  EXPECT_EQ(zt::DeviceCore().drawSettings.BlendMode, 0);
  EXPECT_EQ(zt::DeviceCore().drawSettings.BlendParam, 255);
}

TEST_F(CountLogos, RetireFadesInThenFlashes) {
  struct Row {
    int call, r1, r2, r3;
    double y2;  // layer 2's y scale, layer 3's scales
  };
  // The second layer fades in by 5 a call, 51 * 5 = 255 at call 52. At call 53 the word appears at
  // full opacity, the second layer starts losing 10 a call, and the third rises by 40 a call to
  // its peak at call 59, then falls by 40 from 255 (215, 175).
  const Row rows[] = {
      {1, 0, 0, 0, 0.9},
      {2, 0, 5, 0, 0.9},
      {52, 0, 255, 0, 0.9},
      {53, 255, 245, 40, 0.91},
      {59, 255, 185, 255, 0.97},
      {60, 255, 175, 215, 0.98},
      {61, 255, 165, 175, 0.99},
      {67, 255, 105, 0, 1.05},
      // Both growing scales stop at 1.5.
      {130, 255, 0, 0, 1.5},
  };
  std::map<int, std::vector<Seen>> calls;
  for (int k = 1; k <= 130; ++k) {
    // A tinted brightness is left in place before each call, so the green check below fails unless
    // the call sets white before it draws.
    zt::SetBrightnessRGB(255, 10, 10);
    calls[k] = Frame([&] { DrawRetireLogo(kW, kH); });
  }
  for (const Row& row : rows) {
    const std::vector<Seen>& seen = calls[row.call];
    ASSERT_EQ(seen.size(), 3u);
    ExpectLayer(seen[0], {kRetire1, 400, 300, 0.9, 0.9, kAlpha, row.r1}, row.call, 0);
    // The second layer stretches in height only; its width stays at 0.9 while the third grows both
    // ways.
    ExpectLayer(seen[1], {kRetire2, 400, 300, 0.9, row.y2, kAlpha, row.r2}, row.call, 1);
    ExpectLayer(seen[2], {kRetire3, 400, 300, row.y2, row.y2, kAlpha, row.r3}, row.call, 2);
    for (int i : {1, 2}) {
      EXPECT_EQ(seen[i].layer.cx, 375);
      EXPECT_EQ(seen[i].layer.cy, 80);
    }
    for (const Seen& s : seen) EXPECT_EQ(s.green, 255) << "drawn in white, call " << row.call;
  }
  EXPECT_EQ(PresentationCore().logos.retire.step, 2);
  EXPECT_EQ(zt::DeviceCore().drawSettings.BlendMode, 0);
  EXPECT_EQ(zt::DeviceCore().drawSettings.BlendParam, 255);
}

TEST_F(CountLogos, ResetGivesEveryLogoItsStartValues) {
  // Fills the state with non-zero values first, so a field that the reset misses would show up in
  // the sums below.
  PresentationCore().logos = LogoState{{1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7, 8},    {1, 2, 3, 4, 5},
                                       {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 1};
  ResetCountLogos();
  const LogoState& s = PresentationCore().logos;
  EXPECT_EQ(s.finish.f1 + s.finish.f2 + s.finish.f3 + s.finish.step, 0);
  // The three scales are checked as a sum: 3 * 0.9 = 2.7 here and for retire, 3 * 0.5 = 1.5 for
  // the extension and 3 * 0.6 = 1.8 for the countdown, in line with the first rows of their cases.
  EXPECT_FLOAT_EQ(s.finish.s1 + s.finish.s2 + s.finish.s3, 2.7f);
  EXPECT_EQ(s.extension.e1 + s.extension.e2 + s.extension.e3 + s.extension.step + s.extension.frames, 0);
  EXPECT_FLOAT_EQ(s.extension.s1 + s.extension.s2 + s.extension.s3, 1.5f);
  EXPECT_EQ(s.laps.l1 + s.laps.l2 + s.laps.step, 0);
  EXPECT_EQ(s.laps.xOffset, 0.0f);
  EXPECT_EQ(s.laps.finalScale, 2.0f);
  EXPECT_EQ(s.retire.r1 + s.retire.r2 + s.retire.r3 + s.retire.step, 0);
  EXPECT_FLOAT_EQ(s.retire.x1 + s.retire.y2 + s.retire.s3, 2.7f);
  EXPECT_EQ(s.countdown.c1 + s.countdown.c2 + s.countdown.c3, 0);
  EXPECT_EQ(s.countdown.y1 + s.countdown.y2 + s.countdown.y3, 0);
  EXPECT_FLOAT_EQ(s.countdown.s1 + s.countdown.s2 + s.countdown.s3, 1.8f);
  EXPECT_EQ(s.pitVisible, 0);
}

}  // namespace
}  // namespace game
