// The draw-state commit and the vertex batch: every blend mode and blend
// image drawn through PrepareDraw, CommitBlendState and the batch and read
// back against the blend written out on the CPU; the automatic alpha rules;
// the batch's capacity, formats and flushes.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>

#include "engine/base/async_load.h"
#include "engine/device/device_core.h"
#include "tests/device/state_fixture.h"
#include "tests/wait_until.h"

namespace zt::test {
namespace {

// Colours as floats 0..1, channel order red, green, blue.
struct Rgb {
  double r, g, b;
};
Rgb ToRgb(uint32_t argb) { return {Channel(argb, 2) / 255.0, Channel(argb, 1) / 255.0, Channel(argb, 0) / 255.0}; }

void ExpectPixel(uint32_t got, Rgb want, const char* what) {
  auto byte = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
  EXPECT_NEAR(Channel(got, 2), byte(want.r), 2) << what << " red";
  EXPECT_NEAR(Channel(got, 1), byte(want.g), 2) << what << " green";
  EXPECT_NEAR(Channel(got, 0), byte(want.b), 2) << what << " blue";
}

Rgb Each(Rgb s, Rgb d, const std::function<double(double, double)>& f) {
  return {f(s.r, d.r), f(s.g, d.g), f(s.b, d.b)};
}

constexpr uint32_t kDest = 0xFFC86432;   // the cleared back buffer
constexpr uint32_t kTexel = 0xFF2878DC;  // the drawn texture
constexpr int kParam = 128;

// What each blend mode gives for an opaque texel s over d with parameter a.
Rgb BlendOnCpu(int mode, Rgb s, Rgb d, double a) {
  switch (mode) {
    case 0:
    case 6:
    case 14: return s;
    case 1:
    case 7: return Each(s, d, [a](double x, double y) { return x * a + y * (1 - a); });
    case 2:
    case 5: return Each(s, d, [a](double x, double y) { return y + x * a; });
    case 3:
    case 15: return Each(s, d, [a](double x, double y) { return y - x * a; });
    case 4: return Each(s, d, [](double x, double y) { return x * y; });
    case 8: return d;
    case 9: return Each(s, d, [](double x, double y) { return x * (1 - y); });
    case 10: return Each(s, d, [a](double x, double y) { return (1 - x) * a + y * (1 - a); });
    case 11: return Each(s, d, [a](double x, double y) { return y * (x * a + 1 - a); });
    case 12: return Each(s, d, [a](double x, double y) { return std::min(1.0, 4 * x) * a + y * (1 - a); });
    case 13: return Each(s, d, [a](double x, double y) { return y + std::min(1.0, 4 * x) * a; });
    default: return d;
  }
}

TEST_F(StateCacheTest, EveryBlendModeDrawsAsItsBlendOnTheCpu) {
  plat::IDirect3DTexture9* texture = SolidTexture(kTexel);
  double a = kParam / 255.0;
  for (int mode = 0; mode < kBlendModeCount; ++mode) {
    SCOPED_TRACE(mode);
    // Mode 7 keeps the factors of the draws before it: mode 1's alpha
    // blending, which an opaque draw between them leaves as it is.
    if (mode == 7) {
      SetBlendModeAndParam(kBlendModeAlpha, kParam);
      DrawSprite(0, 0, 2, 2, texture, 0);
      SetBlendModeAndParam(kBlendModeNone, kParam);
      DrawSprite(0, 0, 2, 2, texture, 0);
    }
    SetBlendModeAndParam(mode, kParam);
    ClearBackBuffer(kDest);
    DrawSprite(10, 10, 16, 16, texture, 0);
    auto pixels = ReadBack(64, 64);
    ExpectPixel(pixels[15 * 64 + 15], BlendOnCpu(mode, ToRgb(kTexel), ToRgb(kDest), a), "inside");
    ExpectPixel(pixels[30 * 64 + 30], ToRgb(kDest), "outside");
  }
}

TEST_F(StateCacheTest, MultiplySendsZeroAsSourceAndSourceColourAsDestination) {
  plat::IDirect3DTexture9* texture = SolidTexture(kTexel);
  SetBlendModeAndParam(kBlendModeMul, 255);
  plat::knobs::SetCallRecording(true);
  DrawSprite(0, 0, 4, 4, texture, 0);
  auto calls = plat::knobs::TakeRecordedCalls();
  auto has = [&](const std::string& text) {
    return std::any_of(calls.begin(), calls.end(), [&](const auto& c) { return c.Text() == text; });
  };
  EXPECT_TRUE(has("SetRenderState(19, 1)"));  // SRCBLEND ZERO
  EXPECT_TRUE(has("SetRenderState(20, 3)"));  // DESTBLEND SRCCOLOR
}

TEST_F(StateCacheTest, BlendImagesMixAndCutAsTheirKindsSay) {
  plat::IDirect3DTexture9* texture = SolidTexture(kTexel, 16);
  // The blend image: colour (R 250, G 10, B 90); alpha rising by 16 a column.
  plat::IDirect3DTexture9* blend =
      MakeTexture(16, 16, [](int x, int) { return static_cast<uint32_t>(x * 16 + 8) << 24 | 0xFA0A5A; });
  GraphDrawInfo info{};
  info.ready = 1;
  info.width = info.height = 16;
  info.texture = blend;
  info.textureWidth = info.textureHeight = 16;
  int graph = fakes_.Add(info);

  // Kind 0: the blend image's colour mixed in at the ratio.
  int ratio[1] = {64};
  ASSERT_EQ(SetBlendImage(graph, 0, ratio), 0);
  ClearBackBuffer(kDest);
  DrawSprite(0, 0, 16, 16, texture, 0);
  EXPECT_EQ(DeviceCore().vertexBatch.Kind, kBatchTwoTexture);
  auto pixels = ReadBack(16, 16);
  double r = 64 / 255.0;
  ExpectPixel(pixels[8 * 16 + 8],
              Each(ToRgb(0xFFFA0A5A), ToRgb(kTexel), [r](double b, double t) { return b * r + t * (1 - r); }),
              "ratio 64");

  // Kind 1: the border; the blend image's alpha against it.
  struct Border {
    int border, range, n, subtractFactor;  // the factor alpha when stage 0 subtracts, else -1
    int addFactor;
  };
  const Border cases[] = {
      {100, 200, 1, -1, 55},  // B 512, s 200, t 312: stage 0 adds (312 - 256) x 255 / 256
      {128, 32, 4, 97, -1},   // B 1280, s 642, t 638: stage 0 subtracts 255 - 638 x 255 / 1024
  };
  for (const Border& c : cases) {
    SCOPED_TRACE(c.range);
    int parameters[2] = {c.border, c.range};
    ASSERT_EQ(SetBlendImage(graph, 1, parameters), 0);
    ClearBackBuffer(kDest);
    DrawSprite(0, 0, 16, 16, texture, 0);
    EXPECT_EQ(Channel(StateCache().Stage.TextureFactor, 3), c.subtractFactor >= 0 ? c.subtractFactor : c.addFactor);
    pixels = ReadBack(16, 16);
    for (int x : {0, 5, 9, 15}) {
      double ba = (x * 16 + 8) / 255.0;
      double first = c.subtractFactor >= 0 ? ba - c.subtractFactor / 255.0 : ba + c.addFactor / 255.0;
      double alpha = std::clamp(std::clamp(first, 0.0, 1.0) * c.n, 0.0, 1.0);
      ExpectPixel(
          pixels[8 * 16 + x],
          Each(ToRgb(kTexel), ToRgb(kDest), [alpha](double t, double d) { return t * alpha + d * (1 - alpha); }),
          "border");
    }
  }

  // Border parameter 255 draws nothing; border 0 with range 1 everything.
  int none[2] = {255, 1};
  SetBlendImage(graph, 1, none);
  ClearBackBuffer(kDest);
  DrawSprite(0, 0, 16, 16, texture, 0);
  EXPECT_EQ(StateCache().DrawSuppressed, 1);
  pixels = ReadBack(16, 16);
  ExpectPixel(pixels[8 * 16 + 8], ToRgb(kDest), "border 255");
  int all[2] = {0, 1};
  SetBlendImage(graph, 1, all);
  ClearBackBuffer(kDest);
  DrawSprite(0, 0, 16, 16, texture, 0);
  pixels = ReadBack(16, 16);
  ExpectPixel(pixels[8 * 16 + 1], ToRgb(kTexel), "border 0 range 1");
  ExpectPixel(pixels[8 * 16 + 15], ToRgb(kTexel), "border 0 range 1");

  // The Part's worked numbers: border 128, range 255.
  int worked[2] = {128, 255};
  SetBlendImage(graph, 1, worked);
  DrawSprite(0, 0, 16, 16, texture, 0);
  EXPECT_EQ(StateCache().Stage.Stages[0].AlphaOp, plat::D3DTOP_SUBTRACT);
  EXPECT_EQ(Channel(StateCache().Stage.TextureFactor, 3), 1);

  ASSERT_EQ(SetBlendImage(-1, 0, nullptr), 0);
  DrawSprite(0, 0, 16, 16, texture, 0);
  EXPECT_EQ(DeviceCore().vertexBatch.Kind, kBatchTextured);
  EXPECT_EQ(SetBlendImage(0x7ABCDEF, 0, ratio), -1);  // not a graph
}

// The times-four modes' program with a ratio blend image: stage 0 takes the
// blend colour b, stage 1 subtracts the draw texel t (b is above t in every
// channel here), stage 2 scales that by the texture factor, whose colour is
// black (the ratio sits in its alpha), stage 3 adds t again and stage 4
// scales by four. So the colour is four times t alone, blended as the mode
// says; small colours keep it below white.
TEST_F(StateCacheTest, TheTimesFourModesWithARatioBlendImageScaleTheDrawTexel) {
  constexpr uint32_t kDark = 0xFF141E0A, kBlend = 0xFF3C3228;  // (20, 30, 10) and (60, 50, 40)
  plat::IDirect3DTexture9* texture = SolidTexture(kDark, 16);
  GraphDrawInfo info{};
  info.ready = 1;
  info.width = info.height = 16;
  info.texture = SolidTexture(kBlend, 16);
  info.textureWidth = info.textureHeight = 16;
  int ratio[1] = {64};
  ASSERT_EQ(SetBlendImage(fakes_.Add(info), 0, ratio), 0);
  for (int mode : {12, 13}) {
    SCOPED_TRACE(mode);
    SetBlendModeAndParam(mode, kParam);
    ClearBackBuffer(kDest);
    DrawSprite(0, 0, 16, 16, texture, 0);
    EXPECT_EQ(DeviceCore().vertexBatch.Kind, kBatchTwoTexture);
    ExpectPixel(ReadBack(16, 16)[8 * 16 + 8], BlendOnCpu(mode, ToRgb(kDark), ToRgb(kDest), kParam / 255.0), "mode");
  }
  ASSERT_EQ(SetBlendImage(-1, 0, nullptr), 0);
}

TEST_F(StateCacheTest, AlphaChannelsAndAlphaTestsFollowTheAutomaticRules) {
  plat::IDirect3DTexture9* half = SolidTexture(0x80FFFFFF);
  uint8_t alphaChannel[16] = {};
  alphaChannel[1] = 1;
  uint8_t alphaTested[16] = {};
  alphaTested[7] = 1;
  const StageStateBlock& s = StateCache().Stage;

  // Mode 0 with an alpha channel and the transparent flag blends.
  SetBlendModeAndParam(kBlendModeNone, 0);
  ClearBackBuffer(0xFF000000u);
  DrawSprite(0, 0, 4, 4, half, kDrawTransparent, alphaChannel);
  EXPECT_EQ(s.AlphaBlendEnable, 1);
  EXPECT_EQ(s.SrcBlend, plat::D3DBLEND_SRCALPHA);
  EXPECT_EQ(s.DestBlend, plat::D3DBLEND_INVSRCALPHA);
  ExpectPixel(ReadBack(4, 4)[5], Rgb{128 / 255.0, 128 / 255.0, 128 / 255.0}, "half alpha");

  // Bilinear filtering blends an alpha-tested edge instead of testing it,
  // unless the draw keeps the test (whole-pixel positions).
  DeviceCore().drawSettings.FilterMode = DrawFilter::Bilinear;
  DrawSprite(0, 0, 4, 4, half, kDrawTransparent, alphaTested);
  EXPECT_EQ(StateCache().TextureAlphaKey, 1);
  EXPECT_EQ(s.AlphaTestEnable, 0);
  EXPECT_EQ(s.AlphaBlendEnable, 1);
  DrawSprite(0, 0, 4, 4, half, kDrawTransparent | kDrawKeepAlphaTest, alphaTested);
  EXPECT_EQ(s.AlphaTestEnable, 1);
  EXPECT_EQ(s.AlphaRef, 16);
  EXPECT_EQ(s.AlphaFunc, plat::D3DCMP_GREATER);
  DeviceCore().drawSettings.FilterMode = DrawFilter::Point;

  // With Z on, an opaque draw tests alpha > 0 so that clear texels write no depth.
  DeviceCore().drawSettings.Depth2D[0] = 1;
  DrawSprite(0, 0, 4, 4, half, 0);
  EXPECT_EQ(s.AlphaTestEnable, 1);
  EXPECT_EQ(s.AlphaRef, 0);
  EXPECT_EQ(s.AlphaFunc, plat::D3DCMP_GREATER);
  DeviceCore().drawSettings.Depth2D[0] = 0;

  // The alpha-test setting of the draw settings overrides the rule.
  SetAlphaTestModeAndParam(plat::D3DCMP_LESS, 300);
  DrawSprite(0, 0, 4, 4, half, 0);
  EXPECT_EQ(s.AlphaTestEnable, 1);
  EXPECT_EQ(s.AlphaFunc, plat::D3DCMP_LESS);
  EXPECT_EQ(s.AlphaRef, 255);
}

// An image with alpha-tested texels keeps its test only in modes 0 and 8;
// other modes draw its clear texels too, by their own blend: mode 9 turns
// the destination under a clear white texel into its inverse.
TEST_F(StateCacheTest, OnlyModes0And8KeepAnImagesAlphaTest) {
  plat::IDirect3DTexture9* clear = SolidTexture(0x00FFFFFFu);
  uint8_t alphaTested[16] = {};
  alphaTested[7] = 1;
  struct Case {
    int mode;
    bool tested;
  };
  const Case cases[] = {{0, true}, {8, true}, {9, false}, {1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    SetBlendModeAndParam(c.mode, 255);
    ClearBackBuffer(kDest);
    DrawSprite(0, 0, 4, 4, clear, kDrawTransparent, alphaTested);
    EXPECT_EQ(StateCache().Stage.AlphaTestEnable, c.tested ? 1 : 0);
    const Rgb d = ToRgb(kDest);
    const Rgb want = c.mode == 9 ? Rgb{1 - d.r, 1 - d.g, 1 - d.b} : d;
    ExpectPixel(ReadBack(4, 4)[5], want, "clear texel");
  }
}

TEST_F(StateCacheTest, UntexturedDrawsOfTheTimesFourModesAndTheSubtractiveRow) {
  SetBrightnessRGB(40, 20, 10);
  SetBlendModeAndParam(kBlendModeAlphaX4, 255);
  ClearBackBuffer(0xFF000000u);
  DrawSprite(0, 0, 4, 4, nullptr, kDrawModulateColor);
  EXPECT_EQ(DeviceCore().vertexBatch.Kind, kBatchUntextured);
  ExpectPixel(ReadBack(4, 4)[5], Rgb{160 / 255.0, 80 / 255.0, 40 / 255.0}, "four times the diffuse colour");
  SetBrightnessRGB(255, 255, 255);

  // Mode 3 without a texture uses its fixed row.
  SetBlendModeAndParam(kBlendModeSub, 255);
  DrawSprite(0, 0, 4, 4, nullptr, 0);
  EXPECT_EQ(StateCache().Stage.Stages[0].ColorOp, plat::D3DTOP_SELECTARG1);
  EXPECT_EQ(StateCache().Stage.Stages[0].ColorArg1, static_cast<int16_t>(plat::D3DTA_DIFFUSE));
  EXPECT_EQ(StateCache().Stage.Stages[1].ColorOp, plat::D3DTOP_DISABLE);
}

class NoBlendOpTest : public StateCacheTest {
 protected:
  void SetUp() override {
    plat::knobs::SetBlendOpCap(false);
    StateCacheTest::SetUp();
  }
};

TEST_F(NoBlendOpTest, SubtractiveModeFallsBackToInvertedDestinationWithAdd) {
  ASSERT_EQ(DeviceCore().d3d.BlendOpSupported, 0);
  plat::IDirect3DTexture9* texture = SolidTexture(kTexel);
  SetBlendModeAndParam(kBlendModeSub, 255);
  DrawSprite(0, 0, 4, 4, texture, 0);
  const StageStateBlock& s = StateCache().Stage;
  EXPECT_EQ(s.SrcBlend, plat::D3DBLEND_INVDESTCOLOR);
  EXPECT_EQ(s.DestBlend, plat::D3DBLEND_ZERO);
  EXPECT_EQ(s.BlendOp, plat::D3DBLENDOP_ADD);
  ClearBackBuffer(kDest);
  DrawSprite(10, 10, 8, 8, texture, 0);
  ExpectPixel(ReadBack(32, 32)[14 * 32 + 14], BlendOnCpu(9, ToRgb(kTexel), ToRgb(kDest), 1.0), "inverted destination");
}

// Under flat shading a triangle takes the colour of its first vertex: the
// other vertices of a sprite (1, 2, 4 and 5 of its six) give it nothing.
TEST_F(StateCacheTest, FlatShadingTakesEachTrianglesFirstVertex) {
  ClearBackBuffer(0xFF000000u);
  BeginSceneIfNeeded();
  PrepareDraw(nullptr, nullptr, 0);
  ASSERT_EQ(DeviceCore().vertexBatch.Kind, kBatchUntextured);
  auto* v = static_cast<BatchVertex2D*>(AppendBatchVertices(0, plat::D3DPT_TRIANGLELIST, kBatchUntextured, 6));
  ASSERT_NE(v, nullptr);
  const float xs[6] = {0, 32, 0, 32, 32, 0}, ys[6] = {0, 0, 32, 0, 32, 32};
  for (int i = 0; i < 6; ++i) v[i] = {xs[i] - 0.5f, ys[i] - 0.5f, 0, 1, i % 3 == 0 ? 0xFFFFFFFFu : 0xFFFF0000u};
  auto pixels = ReadBack(32, 32);
  for (int y = 0; y < 32; y += 3)
    for (int x = 0; x < 32; x += 3) ASSERT_EQ(pixels[y * 32 + x] & 0xFFFFFF, 0xFFFFFFu) << x << ", " << y;
}

// A frame of equal sprites: the state goes to the device once, and the
// sprites go in as few DrawPrimitiveUP calls as the batch's array allows.
TEST_F(StateCacheTest, AThousandEqualSpritesSendEachStateOnce) {
  plat::IDirect3DTexture9* texture = SolidTexture(kTexel);
  SetBlendModeAndParam(kBlendModeAlpha, 200);
  DrawSprite(0, 0, 1, 1, nullptr, 0);  // some other state first
  FlushVertexBatch(0);
  plat::knobs::SetCallRecording(true);
  for (int i = 0; i < 1000; ++i)
    DrawSprite(static_cast<float>(i % 600), static_cast<float>(i / 600 * 8), 8, 8, texture, kDrawTransparent);
  FlushVertexBatch(0);
  std::map<std::string, int> seen;
  int draws = 0;
  for (const auto& c : plat::knobs::TakeRecordedCalls()) {
    if (c.method == "DrawPrimitiveUP") {
      ++draws;
      continue;
    }
    EXPECT_EQ(++seen[c.Text()], 1) << c.Text() << " was sent again";
  }
  // 2,340 textured vertices a batch, less one: 389 sprites a draw.
  EXPECT_EQ(draws, 3);
  std::ostringstream bound;
  bound << "SetTexture(0, " << static_cast<const void*>(static_cast<plat::IDirect3DBaseTexture9*>(texture)) << ")";
  EXPECT_EQ(seen.count(bound.str()), 1u);
}

TEST_F(StateCacheTest, TheBatchKeepsBelowItsCapacityAndSplitsOrRefusesWhatCannotFit) {
  BeginSceneIfNeeded();
  FlushVertexBatch(0);
  plat::knobs::SetCallRecording(true);
  for (int i = 0; i < 3224; ++i) ASSERT_NE(AppendBatchVertices(0, plat::D3DPT_POINTLIST, kBatchUntextured, 1), nullptr);
  EXPECT_EQ(DeviceCore().vertexBatch.Count, 3224);
  EXPECT_EQ(plat::knobs::RecordedCallCount("DrawPrimitiveUP"), 0u);
  ASSERT_NE(AppendBatchVertices(0, plat::D3DPT_POINTLIST, kBatchUntextured, 1), nullptr);
  auto calls = plat::knobs::TakeRecordedCalls();
  ASSERT_EQ(Count(calls, "DrawPrimitiveUP"), 1u);
  for (const auto& c : calls) {
    if (c.method == "DrawPrimitiveUP") {
      EXPECT_EQ(c.arguments, "1, 3224, 20");
    }
  }
  EXPECT_EQ(DeviceCore().vertexBatch.Count, 1);
  FlushVertexBatch(0);
  plat::knobs::TakeRecordedCalls();

  // A draw larger than the array is refused, never written past its end.
  EXPECT_EQ(AppendBatchVertices(0, plat::D3DPT_TRIANGLELIST, kBatchTextured, 2340), nullptr);
  EXPECT_EQ(AppendBatchVertices(1, plat::D3DPT_TRIANGLELIST, kBatchTwoTexture, 3), nullptr);  // no such format
  std::vector<BatchVertex3D> many(5000, BatchVertex3D{0, 0, 0, 0xFFFFFFFFu});
  EXPECT_EQ(AddBatchVertices(1, plat::D3DPT_TRIANGLELIST, kBatchUntextured, many.data(), 5000), 0);
  FlushVertexBatch(0);
  int total = 0;
  for (const auto& c : plat::knobs::TakeRecordedCalls()) {
    if (c.method != "DrawPrimitiveUP") continue;
    int primitives = std::stoi(c.arguments.substr(c.arguments.find(", ") + 2));
    EXPECT_LE(primitives * 3, 4095);
    total += primitives;
  }
  EXPECT_EQ(total, 5000 / 3);
  EXPECT_EQ(AddBatchVertices(1, plat::D3DPT_TRIANGLESTRIP, kBatchUntextured, many.data(), 5000), -1);

  // A line list of an odd count draws count / 2 lines.
  AddBatchVertices(1, plat::D3DPT_LINELIST, kBatchUntextured, many.data(), 5);
  FlushVertexBatch(0);
  calls = plat::knobs::TakeRecordedCalls();
  for (const auto& c : calls) {
    if (c.method == "DrawPrimitiveUP") {
      EXPECT_EQ(c.arguments, "2, 2, 16");
    }
  }
}

TEST_F(StateCacheTest, AThreeDimensionalBatchIsDrawnWithTheIdentityWorld) {
  Matrix4x4 world = MakeTranslationMatrix(5, 6, 7);
  SetWorldMatrix(&world);
  BeginSceneIfNeeded();
  std::vector<BatchVertex3D> line = {{0, 0, 0, 0xFFFFFFFFu}, {1, 1, 1, 0xFFFFFFFFu}};
  AddBatchVertices(1, plat::D3DPT_LINELIST, kBatchUntextured, line.data(), 2);
  plat::knobs::SetCallRecording(true);
  FlushVertexBatch(0);
  std::string order;
  for (const auto& c : plat::knobs::TakeRecordedCalls())
    if (c.method == "SetTransform" || c.method == "DrawPrimitiveUP") order += c.Text() + " ";
  EXPECT_EQ(order, "SetTransform(256) DrawPrimitiveUP(2, 1, 16) SetTransform(256) ");
  plat::D3DMATRIX after{};
  device_->GetTransform(plat::D3DTS_WORLD, &after);
  EXPECT_EQ(after._41, 5.0f);
  EXPECT_EQ(after._43, 7.0f);
}

std::atomic<int> g_flushResult{1};

TEST_F(StateCacheTest, AFlushFromALoadingThreadDrawsOnTheMainThread) {
  BeginSceneIfNeeded();
  DrawSprite(0, 0, 4, 4, nullptr, 0);
  ASSERT_GT(DeviceCore().vertexBatch.Count, 0);
  g_flushResult = 1;
  AsyncLoadJob* job = AllocAsyncLoadJob(0);
  job->entry = [](AsyncLoadJob*) { g_flushResult = FlushVertexBatch(1); };
  plat::knobs::SetCallRecording(true);
  AddAsyncLoadJob(job, "CreateGraph");
  ASSERT_TRUE(WaitUntil([] { return g_flushResult.load() != 1; }, [] { ProcessWindowMessages(); }));
  EXPECT_EQ(g_flushResult.load(), 0);
  EXPECT_EQ(DeviceCore().vertexBatch.Count, 0);
  EXPECT_EQ(plat::knobs::RecordedCallCount("DrawPrimitiveUP"), 1u);
  EXPECT_EQ(plat::knobs::WrongThreadCalls(), wrongThreadCallsBefore_);
}

// Rows of the stage-program table as the blend columns and kinds describe
// them: (coordinate index, colour op, arg 1, arg 2, alpha op, arg 1, arg 2)
// per used stage.
TEST(StageRows, BlendImageProgramsStageByStage) {
  using R = std::vector<std::vector<int>>;
  constexpr int T = plat::D3DTA_TEXTURE, D = plat::D3DTA_DIFFUSE, C = plat::D3DTA_CURRENT, F = plat::D3DTA_TFACTOR,
                S = plat::D3DTA_SPECULAR;
  constexpr int SEL1 = plat::D3DTOP_SELECTARG1, SEL2 = plat::D3DTOP_SELECTARG2, MOD = plat::D3DTOP_MODULATE,
                MOD4 = plat::D3DTOP_MODULATE4X, ADD = plat::D3DTOP_ADD, SUB = plat::D3DTOP_SUBTRACT,
                BF = plat::D3DTOP_BLENDFACTORALPHA;
  struct Case {
    int variant, am, cm, column, kind;
    R stages;
  };
  const Case cases[] = {
      // A blend graph of kind 0 mixed in at the factor, then the vertex colour.
      {0, 1, 0, 1, 0, {{0, SEL1, T, -1, SEL1, T, -1}, {1, BF, C, T, BF, C, T}, {0, MOD, C, D, MOD, C, D}}},
      {2,
       0,
       0,
       1,
       3,
       {{1, SEL1, T, -1, SEL1, T, -1},
        {0, SUB, C, T, SUB, C, T},
        {0, MOD, C, F, MOD, C, F},
        {0, ADD, C, T, ADD, C, T},
        {0, MOD4, C, D, MOD, C, D}}},
      // A border graph (kind 1) with the texture's alpha.
      {1,
       1,
       0,
       2,
       0,
       {{0, SEL2, -1, D, ADD, T, F},
        {1, SEL1, C, -1, MOD, S, C},
        {1, SEL1, T, -1, MOD, T, C},
        {0, SEL1, C, -1, MOD, D, C}}},
      {0, 0, 0, 2, 0, {{0, SEL2, -1, D, MOD, T, F}, {1, SEL1, T, -1, MOD, C, D}}},
      {2, 1, 1, 2, 2, {{0, SEL2, -1, D, ADD, T, F}, {1, MOD, T | 0x10, D, MOD, T, C}, {1, SEL1, C, -1, MOD, D, C}}},
  };
  for (const Case& c : cases) {
    const StageRow& row = GetStageRow(c.variant, c.am, c.cm, c.column, c.kind);
    ASSERT_EQ(row.Count, static_cast<int>(c.stages.size())) << c.column << "/" << c.kind;
    for (int i = 0; i < row.Count; ++i) {
      const StageRecord& r = row.Stages[i];
      std::vector<int> got = {r.TexCoordIndex, r.ColorOp,   r.ColorArg1, r.ColorArg2,
                              r.AlphaOp,       r.AlphaArg1, r.AlphaArg2};
      EXPECT_EQ(got, c.stages[static_cast<size_t>(i)]) << "column " << c.column << " kind " << c.kind << " stage " << i;
      EXPECT_EQ(r.ResultToTemp, 0);
    }
    EXPECT_EQ(row.Stages[row.Count].ColorOp, plat::D3DTOP_DISABLE);
    EXPECT_EQ(row.Stages[row.Count].TexCoordIndex, -1);
  }
  EXPECT_EQ(GetStageRow(0, 0, 0, 1, 1).Count, 0);  // never selected
}

TEST_F(StateCacheTest, AddressModesComeFromTheSettingsOnlyWhenTheDrawAsks) {
  DeviceCore().drawSettings.AddressModes[0][2] = plat::D3DTADDRESS_WRAP;
  DeviceCore().drawSettings.AddressModes[1][2] = plat::D3DTADDRESS_MIRROR;
  BeginSceneIfNeeded();
  PrepareDraw(nullptr, nullptr, kDrawAddressModes);
  plat::DWORD u = 0, v = 0;
  device_->GetSamplerState(2, plat::D3DSAMP_ADDRESSU, &u);
  device_->GetSamplerState(2, plat::D3DSAMP_ADDRESSV, &v);
  EXPECT_EQ(u, plat::D3DTADDRESS_WRAP);
  EXPECT_EQ(v, plat::D3DTADDRESS_MIRROR);
  // Without the flag samplers 0..3 clamp; the others keep theirs.
  SetTextureAddressUVW(plat::D3DTADDRESS_WRAP, 4);
  PrepareDraw(nullptr, nullptr, 0);
  device_->GetSamplerState(2, plat::D3DSAMP_ADDRESSU, &u);
  EXPECT_EQ(u, plat::D3DTADDRESS_CLAMP);
  device_->GetSamplerState(4, plat::D3DSAMP_ADDRESSU, &u);
  EXPECT_EQ(u, plat::D3DTADDRESS_WRAP);
  // The modes a draw took are known per axis: a later setter that swaps
  // them reaches the device.
  PrepareDraw(nullptr, nullptr, kDrawAddressModes);
  SetTextureAddressU(plat::D3DTADDRESS_MIRROR, 2);
  SetTextureAddressV(plat::D3DTADDRESS_WRAP, 2);
  device_->GetSamplerState(2, plat::D3DSAMP_ADDRESSU, &u);
  device_->GetSamplerState(2, plat::D3DSAMP_ADDRESSV, &v);
  EXPECT_EQ(u, plat::D3DTADDRESS_MIRROR);
  EXPECT_EQ(v, plat::D3DTADDRESS_WRAP);
}

// A lit draw turns lighting on whether or not its lights changed; an unlit
// one turns it off.
TEST_F(StateCacheTest, LitDrawsTurnLightingOnAndOthersOff) {
  BeginSceneIfNeeded();
  auto lighting = [this] {
    plat::DWORD on = 2;
    device_->GetRenderState(plat::D3DRS_LIGHTING, &on);
    return on;
  };
  DeviceCore().drawSettings.LightsChanged = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    PrepareDraw(nullptr, nullptr, 0);
    EXPECT_EQ(lighting(), plat::FALSE);
    PrepareDraw(nullptr, nullptr, kDrawLighting);
    EXPECT_EQ(lighting(), plat::TRUE);
  }
  DeviceCore().drawSettings.LightingOff = 1;
  PrepareDraw(nullptr, nullptr, kDrawLighting);
  EXPECT_EQ(lighting(), plat::FALSE) << "lighting switched off in the settings";
  DeviceCore().drawSettings.LightingOff = 0;
}

TEST_F(StateCacheTest, TheBlendGraphMustCoverTheDrawnGraph) {
  EXPECT_EQ(CheckBlendGraphSize(8, 8), -1);  // no blend graph
  GraphDrawInfo info{};
  info.ready = 1;
  info.width = 64;
  info.height = 32;
  info.texture = SolidTexture(0xFFFFFFFFu);
  int graph = fakes_.Add(info);
  int ratio[1] = {0};
  ASSERT_EQ(SetBlendImage(graph, 0, ratio), 0);
  EXPECT_EQ(CheckBlendGraphSize(64, 32), 0);
  EXPECT_EQ(CheckBlendGraphSize(64, 33), -1);
  EXPECT_EQ(CheckBlendGraphSize(65, 1), -1);
}

TEST_F(StateCacheTest, AFullStageBlockIsCommittedOnceAndTheNextDrawBuildsItsOwn) {
  plat::IDirect3DTexture9* texture = SolidTexture(0xFF00FF00u);
  GraphDrawInfo info{};
  info.ready = 1;
  info.texture = texture;
  int graph = fakes_.Add(info);
  StageStateBlock block{};
  block.AlphaBlendEnable = 0;
  block.TextureFactor = 0xFFFFFFFFu;
  block.SrcBlend = block.DestBlend = block.BlendOp = -1;
  block.StageCount = 2;
  auto record = [](intptr_t graph, int coord, int16_t op, int16_t arg) {
    StageRecord r{};
    r.Texture.graph = graph;
    r.TexCoordIndex = coord;
    r.ResultToTemp = coord;
    r.AlphaOp = r.ColorOp = op;
    r.AlphaArg1 = r.ColorArg1 = arg;
    r.AlphaArg2 = r.ColorArg2 = -1;
    return r;
  };
  block.Stages[0] = record(graph, 0, plat::D3DTOP_SELECTARG1, plat::D3DTA_TEXTURE);
  block.Stages[1] = record(0, -1, plat::D3DTOP_DISABLE, -1);
  ASSERT_EQ(SetUserDrawState(&block, 0, 1), 0);
  plat::IDirect3DBaseTexture9* bound = nullptr;
  device_->GetTexture(0, &bound);
  EXPECT_EQ(bound, texture);
  if (bound) bound->Release();
  EXPECT_EQ(StateCache().BlendDirty, 1);
  EXPECT_EQ(StateCache().TexturesDirty, 1);
  // An installed block is applied at every commit until it is removed.
  SetStageStateBlock(&block, 0);
  EXPECT_EQ(StateCache().BlockInstalled, 1);
  DrawSprite(0, 0, 4, 4, nullptr, 0);
  EXPECT_EQ(StateCache().Stage.Stages[0].ColorOp, plat::D3DTOP_SELECTARG1);
  EXPECT_EQ(StateCache().Stage.Stages[0].Texture.texture, texture);
  SetStageStateBlock(nullptr, 0);
  SetBlendModeAndParam(kBlendModeAlpha, 100);
  DrawSprite(0, 0, 4, 4, nullptr, 0);
  EXPECT_EQ(StateCache().Stage.Stages[0].Texture.texture, nullptr);
  EXPECT_EQ(StateCache().Stage.Stages[0].ColorOp, plat::D3DTOP_SELECTARG2);
}

}  // namespace
}  // namespace zt::test
