// The cached setters: each sends only real changes and everything under the
// force flag, flushes the batch before a real change, and keeps the rules
// of its own (filters, address modes, lights, viewport, grid strips).
#include <functional>
#include <utility>

#include "engine/device/device_core.h"
#include "engine/math/matrix.h"
#include "tests/device/state_fixture.h"

namespace zt::test {
namespace {

// One row of the table-driven setter test. Values 0 and 1 must map to settings that the setter's
// own comparison sees as different, otherwise the change step sends nothing and the row fails.
struct SetterCase {
  const char* name;
  const char* method;           // the device call the setter makes
  std::function<int(int)> set;  // with value 0 or 1 (two different values)
};

// Two lights built here differ in Position.x alone, so a SetLight sent between them shows that the
// cache compares the light's contents and not just its index. Fields not named stay zero.
plat::D3DLIGHT9 PointLight(float x) {
  plat::D3DLIGHT9 l{};
  l.Type = plat::D3DLIGHT_POINT;
  l.Diffuse = {1, 1, 1, 1};
  l.Position = {x, 2, 3};
  l.Range = 100;
  l.Attenuation0 = 1;
  return l;
}

// A row needs no knowledge of what the device holds at the start, because the test first sets
// value 0 as its own baseline. Rows whose setter covers several stages or states may send more
// than one call per change.
std::vector<SetterCase> SetterCases() {
  auto rs = "SetRenderState";
  return {
      {"ZEnable", rs, [](int v) { return SetZEnableCached(v); }},
      {"ZWrite", rs, [](int v) { return SetZWriteCached(v); }},
      {"ZFunc", rs, [](int v) { return SetZFuncCached(v ? plat::D3DCMP_LESS : plat::D3DCMP_GREATER); }},
      {"DepthBias", rs, [](int v) { return SetDepthBiasCached(v ? 0x3F000000u : 0u); }},
      {"FillMode", rs, [](int v) { return SetFillModeCached(v ? plat::D3DFILL_WIREFRAME : plat::D3DFILL_SOLID); }},
      {"ShadeMode", rs, [](int v) { return SetShadeModeCached(v ? plat::D3DSHADE_GOURAUD : plat::D3DSHADE_FLAT); }},
      {"CullMode", rs, [](int v) { return SetCullModeCached(v ? 2 : 1); }},
      {"Specular", rs, [](int v) { return SetSpecularCached(v); }},
      {"DiffuseSource", rs, [](int v) { return SetDiffuseSourceCached(v); }},
      {"SpecularSource", rs, [](int v) { return SetSpecularSourceCached(v); }},
      {"Lighting", rs, [](int v) { return SetLightingCached(v); }},
      {"FogEnable", rs, [](int v) { return SetFogEnableCached(v); }},
      {"FogMode", rs, [](int v) { return SetFogModeCached(v ? 1 : 2); }},
      {"FogColor", rs, [](int v) { return SetFogColorCached(v ? 0xFF102030u : 0xFF000000u); }},
      {"FogDensity", rs, [](int v) { return SetFogDensity(v ? 0.5f : 0.25f); }},
      {"FogStartEnd", rs, [](int v) { return SetFogStartEnd(v ? 2.0f : 1.0f, v ? 20.0f : 10.0f); }},
      {"Material", "SetMaterial",
       [](int v) {
         // The rest of the material stays zero in both variants, so Power is the only difference
         // the cache can notice.
         plat::D3DMATERIAL9 m{};
         m.Power = v ? 5.0f : 7.0f;
         return SetMaterialCached(m);
       }},
      {"Light", "SetLight", [](int v) { return SetLightCached(2, PointLight(v ? 1.0f : 5.0f)); }},
      {"LightEnable", "LightEnable", [](int v) { return SetLightEnableCached(6, v); }},
      {"FilterMode", "SetSamplerState", [](int v) { return SetTextureFilterMode(v ? 1 : 2); }},
      {"Anisotropy", "SetSamplerState", [](int v) { return SetMaxAnisotropyCached(v ? 4 : 2); }},
      {"AddressU", "SetSamplerState",
       [](int v) { return SetTextureAddressU(v ? plat::D3DTADDRESS_WRAP : plat::D3DTADDRESS_MIRROR, 3); }},
      {"AddressUVW", "SetSamplerState",
       [](int v) { return SetTextureAddressUVW(v ? plat::D3DTADDRESS_WRAP : plat::D3DTADDRESS_MIRROR, -1); }},
      {"Viewport", "SetViewport", [](int v) { return SetViewportRect(0, 0, v ? 100 : 200, 100); }},
      {"Scissor", "SetScissorRect",
       [](int v) {
         return SetScissorRectCached(plat::RECT{0, 0, v ? 10 : 20, 10});
       }},
      {"TextureTransform", "SetTransform",
       [](int v) {
         // Only the x scale differs, 2 against 3, so a single changed matrix element has to count
         // as a change.
         Matrix4x4 m = MakeScaleMatrix(v ? 2.0f : 3.0f, 1, 1);
         return SetTextureTransformCached(1, 1, m);
       }},
  };
}

TEST_F(StateCacheTest, EachCachedSetterSendsOnlyRealChangesAndEverythingWhenForced) {
  for (const SetterCase& c : SetterCases()) {
    SCOPED_TRACE(c.name);
    // Brings cache and device to value 0 before recording starts. Without it the first recorded
    // set could be a real change, depending on what the fixture or an earlier row left behind.
    c.set(0);
    plat::knobs::SetCallRecording(true);
    // Taking the calls also empties the list, so each later check sees just the calls made since
    // the previous take.
    plat::knobs::TakeRecordedCalls();
    EXPECT_EQ(c.set(0), 0);
    EXPECT_EQ(Count(plat::knobs::TakeRecordedCalls(), c.method), 0u) << "an unchanged value was sent";
    EXPECT_EQ(c.set(1), 0);
    // At least one call and not exactly one: AddressUVW on stage -1 or a filter mode reaches
    // several sampler states with one setter call.
    EXPECT_GE(Count(plat::knobs::TakeRecordedCalls(), c.method), 1u) << "a change was not sent";
    // The value is already 1 here, so any call recorded now comes from the force flag and not from
    // a change.
    StateCache().Force = 1;
    c.set(1);
    // Must be cleared before the next row, otherwise its unchanged value would be sent too and the
    // first check would fail.
    StateCache().Force = 0;
    EXPECT_GE(Count(plat::knobs::TakeRecordedCalls(), c.method), 1u) << "the force flag did not re-send";
    plat::knobs::SetCallRecording(false);
  }
}

// A setter draws what the batch holds before a real change, so that batched
// vertices are drawn with the state they were queued under; an unchanged
// value leaves the batch alone.
TEST_F(StateCacheTest, ARealChangeDrawsTheBatchFirstAndNoChangeKeepsIt) {
  // Fixes the cached depth function, so that the same call after the sprite is certain to be no
  // change.
  SetZFuncCached(plat::D3DCMP_LESS);
  ClearBackBuffer(0);
  DrawSprite(0, 0, 4, 4, nullptr, 0);
  // An assertion and not an expectation: with an empty batch the flush checks below would prove
  // nothing.
  ASSERT_GT(DeviceCore().vertexBatch.Count, 0);
  SetZFuncCached(plat::D3DCMP_LESS);
  EXPECT_GT(DeviceCore().vertexBatch.Count, 0);
  plat::knobs::SetCallRecording(true);
  SetZFuncCached(plat::D3DCMP_GREATER);
  EXPECT_EQ(DeviceCore().vertexBatch.Count, 0);
  auto calls = plat::knobs::TakeRecordedCalls();
  ASSERT_GE(calls.size(), 2u);
  // Positions are stored as i + 1, so 0 means the call was not found. A draw at index 0 and a
  // state change at index 1 give 1 and 2.
  size_t draw = 0, state = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].method == "DrawPrimitiveUP") draw = i + 1;
    // Render state 23 is D3DRS_ZFUNC and 5 is D3DCMP_GREATER, the change made above. The text is
    // matched in full so that other render states sent along the way are not mistaken for it.
    if (calls[i].Text() == "SetRenderState(23, 5)") state = i + 1;
  }
  EXPECT_GT(draw, 0u);
  // Together with the check that draw is above 0, this also proves that the state call was found,
  // since a missing one would leave 0.
  EXPECT_GT(state, draw);
}

TEST_F(StateCacheTest, KeySettersOnlyMarkTheBlendStateDirty) {
  BeginSceneIfNeeded();
  // Preparing a draw commits whatever blend state is pending, which gives the test a clean flag to
  // start from.
  PrepareDraw(nullptr, nullptr, 0);
  ASSERT_EQ(StateCache().BlendDirty, 0);
  plat::knobs::SetCallRecording(true);
  // Asks for the blend mode already in the cache, so nothing may become dirty. Only the mode 1
  // request that follows is allowed to raise the flag.
  SetBlendKeys(StateCache().BlendMode, 0, 0);
  EXPECT_EQ(StateCache().BlendDirty, 0);
  SetBlendKeys(1, 0, 0);
  SetAlphaTestKeys(plat::D3DCMP_GREATER, 7);
  EXPECT_EQ(StateCache().BlendDirty, 1);
  // The key setters record the wish and leave the device alone. The device work waits for
  // CommitBlendState, so several key changes before a draw cost one commit.
  EXPECT_EQ(plat::knobs::TakeRecordedCalls().size(), 0u);
  // The result tells whether there was work: 0 when dirty state was committed, -1 when the flag
  // was already clear. Here -1 is therefore not a failure.
  EXPECT_EQ(CommitBlendState(1, nullptr, 0), 0);
  EXPECT_EQ(StateCache().BlendDirty, 0);
  // Nothing dirty: nothing to do.
  EXPECT_EQ(CommitBlendState(1, nullptr, 0), -1);
  // The override is applied by the commit.
  EXPECT_EQ(StateCache().Stage.AlphaTestEnable, 1);
  EXPECT_EQ(StateCache().Stage.AlphaFunc, plat::D3DCMP_GREATER);
  EXPECT_EQ(StateCache().Stage.AlphaRef, 7);
}

// Each draw filter mode's three sampler filters on every used stage; a
// texture transform for all stages reaches the four used ones only.
TEST_F(StateCacheTest, EachFilterModeSetsItsThreeFiltersAndTransformsReachTheUsedStages) {
  // Mode 2 stands between 0 and 1 on purpose of coverage: it sets the mip filter to LINEAR, so
  // mode 1 has to bring it back to NONE. Directly after mode 0 the mip filter would already be
  // NONE and a forgotten write would pass.
  struct Case {
    int mode;
    plat::DWORD mag, min, mip;
  } cases[] = {
      {0, plat::D3DTEXF_POINT, plat::D3DTEXF_POINT, plat::D3DTEXF_NONE},
      {2, plat::D3DTEXF_LINEAR, plat::D3DTEXF_ANISOTROPIC, plat::D3DTEXF_LINEAR},
      {1, plat::D3DTEXF_LINEAR, plat::D3DTEXF_LINEAR, plat::D3DTEXF_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(SetTextureFilterMode(c.mode), 0);
    for (plat::DWORD s = 0; s < 4; ++s) {
      // 99 is no valid filter value, so a read that leaves the variable untouched cannot match by
      // accident.
      plat::DWORD mag = 99, min = 99, mip = 99;
      device_->GetSamplerState(s, plat::D3DSAMP_MAGFILTER, &mag);
      device_->GetSamplerState(s, plat::D3DSAMP_MINFILTER, &min);
      device_->GetSamplerState(s, plat::D3DSAMP_MIPFILTER, &mip);
      EXPECT_EQ(mag, c.mag) << "stage " << s;
      EXPECT_EQ(min, c.min) << "stage " << s;
      EXPECT_EQ(mip, c.mip) << "stage " << s;
    }
  }
  Matrix4x4 scale{};
  scale.m[0] = scale.m[5] = scale.m[10] = 2.0f;
  scale.m[15] = 1.0f;
  // Stage -1 addresses the used stages together, and the 1 switches the transform on.
  ASSERT_EQ(SetTextureTransformCached(-1, 1, scale), 0);
  // Runs one stage past the used ones: stages 0 to 3 must report COUNT3, while stage 4 must still
  // be disabled.
  for (plat::DWORD s = 0; s < 5; ++s) {
    plat::DWORD flags = 99;
    device_->GetTextureStageState(s, plat::D3DTSS_TEXTURETRANSFORMFLAGS, &flags);
    EXPECT_EQ(flags, s < 4 ? plat::DWORD{plat::D3DTTFF_COUNT3} : plat::DWORD{plat::D3DTTFF_DISABLE}) << "stage " << s;
  }
  SetTextureTransformCached(-1, 0, scale);
}

TEST_F(StateCacheTest, SamplerFiltersFollowTheDrawFilterModeAgainAfterADirectChange) {
  // Goes through mode 2 first so that the mip filter is LINEAR and mode 1 has something to undo,
  // in the cache as well as on the device.
  SetTextureFilterMode(2);
  SetTextureFilterMode(1);
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(StateCache().Samplers[s].MipFilter, plat::D3DTEXF_NONE);
    plat::DWORD mip = 99;
    device_->GetSamplerState(static_cast<plat::DWORD>(s), plat::D3DSAMP_MIPFILTER, &mip);
    EXPECT_EQ(mip, plat::D3DTEXF_NONE);
  }
  SetSamplerFilter(0, kSamplerMagFilter, plat::D3DTEXF_POINT);
  // A direct filter change leaves the stages in a mix that none of the modes 0 to 2 describes.
  // Marking the mode as 3 makes the next draw's mode differ from the cached one, so its filters
  // are sent again.
  EXPECT_EQ(StateCache().FilterMode, 3);
  // Bilinear is what was in force before the direct change. If the cache still claimed that mode,
  // PrepareDraw would see no difference and stage 0 would keep its POINT filter.
  DeviceCore().drawSettings.FilterMode = DrawFilter::Bilinear;
  BeginSceneIfNeeded();
  PrepareDraw(nullptr, nullptr, 0);
  plat::DWORD mag = 0;
  device_->GetSamplerState(0, plat::D3DSAMP_MAGFILTER, &mag);
  EXPECT_EQ(mag, plat::D3DTEXF_LINEAR);
  // A mode outside the known ones is refused with -1.
  EXPECT_EQ(SetTextureFilterMode(7), -1);
}

TEST_F(StateCacheTest, AddressModesForAllStagesSendAllEightWhenOneDiffers) {
  SetTextureAddressU(plat::D3DTADDRESS_CLAMP, -1);
  // Makes stage 5 the single odd one out: the other seven already hold CLAMP when the next request
  // for all stages arrives.
  SetTextureAddressU(plat::D3DTADDRESS_WRAP, 5);
  plat::knobs::SetCallRecording(true);
  EXPECT_EQ(SetTextureAddressU(plat::D3DTADDRESS_CLAMP, -1), 0);
  auto calls = plat::knobs::TakeRecordedCalls();
  // One differing stage is enough to send all eight, including the seven that already match. The
  // comparison decides for the whole group, not stage by stage.
  ASSERT_EQ(Count(calls, "SetSamplerState"), 8u);
  // The arguments are stage, sampler state and value: 1 is D3DSAMP_ADDRESSU and 3 is
  // D3DTADDRESS_CLAMP.
  EXPECT_EQ(calls.front().Text(), "SetSamplerState(7, 1, 3)");  // stages from 7 down to 0
  EXPECT_EQ(calls.back().Text(), "SetSamplerState(0, 1, 3)");
  EXPECT_EQ(SetTextureAddressU(plat::D3DTADDRESS_CLAMP, -1), 0);
  EXPECT_EQ(plat::knobs::TakeRecordedCalls().size(), 0u);
  // Valid stages are 0 to 7, with -1 for all of them. 8 and -2 are the nearest values outside and
  // are refused.
  EXPECT_EQ(SetTextureAddressV(plat::D3DTADDRESS_CLAMP, 8), -1);
  EXPECT_EQ(SetTextureAddressUVW(plat::D3DTADDRESS_CLAMP, -2), -1);
}

TEST_F(StateCacheTest, TheHighestEnabledLightFollowsEnablesAndLightsBeyondTheCacheAreRefused) {
  SetLightCached(3, PointLight(1));
  SetLightEnableCached(3, 1);
  EXPECT_EQ(StateCache().MaxLightIndex, 3);
  SetLightEnableCached(0, 0);
  SetLightEnableCached(3, 0);
  // With lights 0 and 3 both off the index rests at 0, so 0 does not tell whether light 0 is
  // enabled.
  EXPECT_EQ(StateCache().MaxLightIndex, 0);
  SetLightEnableCached(1, 1);
  SetLightEnableCached(5, 1);
  // Switching off the highest light must search downwards for the next enabled one: from 5 past 4,
  // 3 and 2 to 1.
  SetLightEnableCached(5, 0);
  EXPECT_EQ(StateCache().MaxLightIndex, 1);

  // Index 256 and up was sent to the device without being cached: refused now.
  plat::knobs::SetCallRecording(true);
  EXPECT_EQ(SetLightCached(256, PointLight(1)), -1);
  EXPECT_EQ(SetLightEnableCached(300, 1), -1);
  EXPECT_EQ(SetDeviceLight(256, 1, nullptr), -1);
  EXPECT_EQ(SetLightCached(-1, PointLight(1)), -1);
  auto calls = plat::knobs::TakeRecordedCalls();
  // A refused light must not reach the device either, otherwise the device would hold a light the
  // cache knows nothing about.
  EXPECT_EQ(Count(calls, "SetLight") + Count(calls, "LightEnable"), 0u);
  // The message says that light number 256 cannot be used. The search compares bytes, so this file
  // and the log must use the same encoding.
  EXPECT_NE(Log().find("ライト番号 256 は使用できません"), std::string::npos);
}

TEST_F(StateCacheTest, TheViewportComparesItsRectangleOnlyAndEndsTheScene) {
  plat::D3DVIEWPORT9 v{10, 20, 100, 50, 0.0f, 1.0f};
  SetViewportCached(v);
  BeginSceneIfNeeded();
  plat::knobs::SetCallRecording(true);
  // Changes the depth range alone. The rectangle still matches the cache, so the setter answers 0,
  // sends nothing and leaves the scene open.
  v.MinZ = 0.5f;
  EXPECT_EQ(SetViewportCached(v), 0);
  EXPECT_EQ(Count(plat::knobs::TakeRecordedCalls(), "SetViewport"), 0u);
  EXPECT_EQ(StateCache().InScene, 1);
  // One pixel more in width, 101 against 100, is a real change: the viewport is sent and the open
  // scene ended.
  v.Width = 101;
  SetViewportCached(v);
  auto calls = plat::knobs::TakeRecordedCalls();
  EXPECT_EQ(Count(calls, "SetViewport"), 1u);
  EXPECT_EQ(Count(calls, "EndScene"), 1u);
  EXPECT_EQ(StateCache().InScene, 0);
}

// Before the device's dialog-box mode changes, an open scene is closed.
TEST_F(StateCacheTest, TheDialogBoxModeEndsAnOpenSceneFirst) {
  BeginSceneIfNeeded();
  plat::knobs::SetCallRecording(true);
  EXPECT_EQ(EndSceneAndSetDialogBoxMode(0), 0);
  auto calls = plat::knobs::TakeRecordedCalls();
  // Exactly two calls, so the checks by index below fix the order as well: EndScene first, then
  // the mode.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "EndScene");
  EXPECT_EQ(calls[1].method, "SetDialogBoxMode");
  EXPECT_EQ(StateCache().InScene, 0);
  // The same mode again is still sent, so this setting is not cached. Only the EndScene depends on
  // whether a scene is open.
  EXPECT_EQ(EndSceneAndSetDialogBoxMode(0), 0);
  calls = plat::knobs::TakeRecordedCalls();
  EXPECT_EQ(Count(calls, "EndScene"), 0u) << "no scene was open";
  EXPECT_EQ(Count(calls, "SetDialogBoxMode"), 1u);
}

// A grid is one joined strip of 16-bit indices drawn from a buffer of 1000:
// rows that do not fit start a new draw at a row boundary, and a row wider
// than the buffer (500 columns and more) is drawn in pieces instead of
// overrunning it.
TEST_F(StateCacheTest, VertexGridsAreDrawnAsJoinedStripsWithinTheIndexBuffer) {
  // The vertex as the grid drawing reads it from memory, so field order and sizes matter. With rhw
  // at 1 the positions are screen pixels already, which lets the coverage check below compare them
  // with pixel coordinates.
  struct GridVertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
  };
  // Spreads the columns evenly from x 0 to width and puts rows 4 pixels apart. It needs at least
  // two columns, since it divides by columns - 1. For 100 columns, 10 rows and width 400 the last
  // vertex lies at (400, 36).
  auto grid = [](int columns, int rows, float width) {
    std::vector<GridVertex> v;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c) v.push_back({c * width / (columns - 1), r * 4.0f, 0, 1, 0xFFFFFFFFu, 0, 0});
    return v;
  };
  auto primitives = [](const std::vector<plat::knobs::RecordedCall>& calls) {
    std::vector<int> counts;
    for (const auto& c : calls) {
      if (c.method != "DrawIndexedPrimitiveUP") continue;
      // (type, min, vertices, primitives, format, stride)
      size_t at = 0;
      // Skips three separators to reach the fourth argument, the primitive count. stoi then stops
      // at the following comma.
      for (int i = 0; i < 3; ++i) at = c.arguments.find(", ", at) + 2;
      counts.push_back(std::stoi(c.arguments.substr(at)));
    }
    return counts;
  };
  BeginSceneIfNeeded();
  plat::knobs::SetCallRecording(true);
  // The smallest grid: one row pair with 4 indices. A strip of n indices makes n - 2 triangles,
  // hence 2.
  auto small = grid(2, 2, 4);
  EXPECT_EQ(DrawVertexGridStrips(2, small.data(), 2), 0);
  EXPECT_EQ(primitives(plat::knobs::TakeRecordedCalls()), std::vector<int>{2});

  // The white pixels of the screen: those inside the grid's rectangle it
  // missed, and those outside it (with a pixel's margin) it reached.
  auto coverage = [&](int right, int bottom) {
    auto pixels = ReadBack();
    int holes = 0, strays = 0;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) {
        // The mask drops the top byte, so only the colour decides whether a pixel is white.
        bool white = (pixels[y * 640 + x] & 0xFFFFFF) == 0xFFFFFFu;
        // Pixels on the right and bottom borders count as neither hole nor stray, because edge
        // rounding may go either way. For right = 400, x up to 398 must be white and x from 402 on
        // must not be.
        if (x < right - 1 && y < bottom && !white) ++holes;
        if ((x > right + 1 || y > bottom + 1) && white) ++strays;
      }
    return std::pair<int, int>(holes, strays);
  };

  // 100 columns: 202 indices per row pair with the join; four pairs fit.
  auto wide = grid(100, 10, 400);
  ClearBackBuffer(0xFF000000u);
  // Ten rows make nine row pairs, split 4 + 4 + 1. Four pairs take 4 * 200 + 3 + 4 = 807 indices;
  // a fifth would bring that to 1009, more than the buffer's 1000.
  EXPECT_EQ(DrawVertexGridStrips(100, wide.data(), 10), 0);
  auto counts = primitives(plat::knobs::TakeRecordedCalls());
  // Four row pairs with three joins and four repeats of their last index,
  // twice; then the last pair alone.
  EXPECT_EQ(counts, (std::vector<int>{4 * 200 + 3 + 4 - 2, 4 * 200 + 3 + 4 - 2, 200 - 2}));
  EXPECT_EQ(coverage(400, 36), std::make_pair(0, 0));  // x 0..400, y 0..36

  // 600 columns: no row pair fits the buffer.
  auto widest = grid(600, 3, 599);
  // Wipes the previous grid to black, otherwise its white pixels would hide holes in this one.
  ClearBackBuffer(0xFF000000u);
  BeginSceneIfNeeded();  // the read-back above ended the scene
  // One row pair would need 1200 indices, so it is cut by columns. The pieces of 499 and 102
  // columns add up to 601, one more than 600, because column 498 is in both. Without that shared
  // column the strip between 498 and 499 would stay undrawn.
  EXPECT_EQ(DrawVertexGridStrips(600, widest.data(), 3), 0);
  counts = primitives(plat::knobs::TakeRecordedCalls());
  // A piece holds 499 columns (998 indices); pieces overlap by one column,
  // so each row pair is columns 0..498 and 498..599.
  EXPECT_EQ(counts, (std::vector<int>{2 * 499 - 2, 2 * 102 - 2, 2 * 499 - 2, 2 * 102 - 2}));
  auto pixels = ReadBack();
  EXPECT_EQ(pixels[3 * 640 + 300] & 0xFFFFFF, 0xFFFFFFu);  // drawn across the piece joins
  // Pixels are indexed as y * 640 + x, so this is (598, 6): the second row pair and its second
  // piece, just inside the right edge.
  EXPECT_EQ(pixels[6 * 640 + 598] & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(coverage(599, 8), std::make_pair(0, 0));  // x 0..599, y 0..8
  // A single column has no width to build triangles from, so it is refused.
  EXPECT_EQ(DrawVertexGridStrips(1, small.data(), 2), -1);
  // 300 * 300 is 90000 vertices, while a 16-bit index reaches 65535 at most. The refusal has to
  // come before any vertex is read, since widest holds only 1800.
  EXPECT_EQ(DrawVertexGridStrips(300, widest.data(), 300), -1);  // beyond 16-bit indices
}

// The doors model drawing and the light, mask and filter code call reach the
// same device states as the cached setters.
TEST_F(StateCacheTest, TheDoorsSetTheirDeviceStates) {
  // A door to call, the render state it should reach and the value the device must report
  // afterwards. Reading the device back checks the effect, not just the cache.
  struct Case {
    const char* name;
    std::function<int()> call;
    plat::D3DRENDERSTATETYPE state;
    plat::DWORD want;
  };
  // Arguments are not always device values: z enable takes 1 for on and 2 for off, and cull 1 and
  // 2 become CCW and CW. The depth bias is passed as the bit pattern of a float, here 0.25.
  const Case cases[] = {
      {"cull", [] { return SetDeviceCullMode(2); }, plat::D3DRS_CULLMODE, plat::D3DCULL_CW},
      {"cull ccw", [] { return SetDeviceCullMode(1); }, plat::D3DRS_CULLMODE, plat::D3DCULL_CCW},
      {"shade", [] { return SetDeviceShadeMode(plat::D3DSHADE_GOURAUD); }, plat::D3DRS_SHADEMODE,
       plat::D3DSHADE_GOURAUD},
      {"z enable", [] { return SetDeviceZEnable(1); }, plat::D3DRS_ZENABLE, plat::TRUE},
      {"z enable 2", [] { return SetDeviceZEnable(2); }, plat::D3DRS_ZENABLE, plat::FALSE},
      {"z write", [] { return SetDeviceZWrite(1); }, plat::D3DRS_ZWRITEENABLE, plat::TRUE},
      {"z func", [] { return SetDeviceZFunc(plat::D3DCMP_GREATER); }, plat::D3DRS_ZFUNC, plat::D3DCMP_GREATER},
      {"depth bias", [] { return SetDeviceDepthBias(0x3E800000u); }, plat::D3DRS_DEPTHBIAS, 0x3E800000u},
      {"fill", [] { return SetDeviceFillMode(plat::D3DFILL_WIREFRAME); }, plat::D3DRS_FILLMODE,
       plat::D3DFILL_WIREFRAME},
      {"specular", [] { return SetDeviceSpecular(0); }, plat::D3DRS_SPECULARENABLE, plat::FALSE},
      {"diffuse source", [] { return SetDiffuseFromVertex(1); }, plat::D3DRS_DIFFUSEMATERIALSOURCE,
       plat::D3DMCS_COLOR1},
      {"specular source", [] { return SetSpecularFromVertex(1); }, plat::D3DRS_SPECULARMATERIALSOURCE,
       plat::D3DMCS_COLOR2},
      {"lighting", [] { return SetDeviceLighting(0); }, plat::D3DRS_LIGHTING, plat::FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), 0);
    // A start value that no row expects, so a failed read shows up as a mismatch.
    plat::DWORD value = 12345;
    device_->GetRenderState(c.state, &value);
    EXPECT_EQ(value, c.want);
  }
  plat::D3DMATERIAL9 m{};
  m.Power = 3;
  EXPECT_EQ(SetDeviceMaterial(&m), 0);
  plat::D3DMATERIAL9 got{};
  device_->GetMaterial(&got);
  EXPECT_EQ(got.Power, 3.0f);
  // The modes are given in the order U, V, W and then the stage. Three different modes are used,
  // so reading back W as BORDER also shows that they were not swapped.
  SetDeviceTextureAddress(plat::D3DTADDRESS_WRAP, plat::D3DTADDRESS_MIRROR, plat::D3DTADDRESS_BORDER, 6);
  plat::DWORD w = 0;
  device_->GetSamplerState(6, plat::D3DSAMP_ADDRESSW, &w);
  EXPECT_EQ(w, plat::D3DTADDRESS_BORDER);
  // The anisotropy is at least 1; the set-up's viewport spans depth 0..1.
  SetMaxAnisotropyCached(0);
  // Starts at 0, the value requested, so the expected 1 can only come from the device.
  plat::DWORD anisotropy = 0;
  device_->GetSamplerState(0, plat::D3DSAMP_MAXANISOTROPY, &anisotropy);
  EXPECT_EQ(anisotropy, 1u);
  plat::D3DVIEWPORT9 v{};
  device_->GetViewport(&v);
  EXPECT_EQ(v.MinZ, 0.0f);
  EXPECT_EQ(v.MaxZ, 1.0f);
  // A texture transform from model code is switched off by the next draw.
  Matrix4x4 scale = MakeScaleMatrix(2, 2, 1);
  // The on flag comes first and the stage last here, unlike SetTextureTransformCached, which takes
  // the stage first.
  SetDeviceTextureTransform(1, &scale, -1);
  plat::DWORD flags = 0;
  device_->GetTextureStageState(0, plat::D3DTSS_TEXTURETRANSFORMFLAGS, &flags);
  EXPECT_EQ(flags, plat::D3DTTFF_COUNT3);
  BeginSceneIfNeeded();
  // PrepareDraw clears the transform, so one set by model code does not leak into draws that go
  // through it.
  PrepareDraw(nullptr, nullptr, 0);
  device_->GetTextureStageState(0, plat::D3DTSS_TEXTURETRANSFORMFLAGS, &flags);
  EXPECT_EQ(flags, plat::D3DTTFF_DISABLE);
}

// Without a device every setter does nothing and gives its result.
TEST_F(DeviceTest, WithoutADeviceTheSettersAnswerAndDoNothing) {
  // Has to come before the start: with the flag at 0 the start still succeeds but creates no
  // device, which is the condition under test.
  SetHardwareRenderFlag(0);
  ASSERT_EQ(StartWindowed(), 0);
  ASSERT_EQ(DeviceCore().d3d.Device, nullptr);
  plat::D3DLIGHT9 light = PointLight(1);
  plat::D3DMATERIAL9 material{};
  Matrix4x4 m = kIdentityMatrix;
  // The expected answer differs by setter: some report 0 without a device, others -1. Callers may
  // rely on either, so the table fixes the present results.
  struct Case {
    const char* name;
    std::function<int()> call;
    int result;
  };
  // Some rows add up several setters to check them at once. The z row expects -4, four setters
  // answering -1. The lambdas that capture by reference use the locals above, which outlive the
  // table.
  const Case cases[] = {
      {"lighting", [] { return SetLightingCached(1); }, 0},
      {"filter mode", [] { return SetTextureFilterMode(1); }, -1},
      {"anisotropy", [] { return SetMaxAnisotropyCached(2); }, -1},
      {"blend keys", [] { return SetBlendKeys(1, 0, 0); }, -1},
      {"factor key", [] { return SetColorFromFactorKey(1); }, -1},
      {"alpha test keys", [] { return SetAlphaTestKeys(1, 1); }, -1},
      {"modulate keys", [] { return SetColorModulateKey(1) + SetAlphaModulateKey(1); }, -2},
      {"blend image keys", [] { return SetBlendImageKeys(0, nullptr); }, -1},
      {"texture", [] { return SetCurrentTexture(nullptr); }, -1},
      {"blend texture", [] { return SetBlendTextureState(nullptr, 1, 1); }, -1},
      {"z", [] { return SetZEnableCached(1) + SetZWriteCached(1) + SetZFuncCached(2) + SetDepthBiasCached(1); }, -4},
      {"fill", [] { return SetFillModeCached(2); }, -1},
      {"shade", [] { return SetShadeModeCached(2); }, 0},
      {"cull", [] { return SetCullModeCached(2); }, 0},
      {"specular", [] { return SetSpecularCached(1) + SetDiffuseSourceCached(1) + SetSpecularSourceCached(1); }, 0},
      {"ambient", [] { return SetAmbientColor(1); }, 0},
      {"light", [&] { return SetLightCached(1, light) + SetLightEnableCached(1, 1); }, 0},
      {"material", [&] { return SetMaterialCached(material); }, 0},
      {"address", [] { return SetTextureAddressU(1, 0) + SetTextureAddressUVW(1, -1); }, 0},
      {"fog",
       [] {
         // Five fog setters, and the sum is 0 because they answer 0 without a device.
         return SetFogEnableCached(1) + SetFogModeCached(1) + SetFogColorCached(1) + SetFogStartEnd(1, 2) +
                SetFogDensity(1);
       },
       0},
      {"viewport", [] { return SetViewportRect(0, 0, 1, 1); }, -1},
      {"scissor",
       [] {
         return SetScissorRectCached(plat::RECT{0, 0, 1, 1});
       },
       -1},
      {"render target", [] { return SetRenderTargetCached(nullptr, 0); }, -1},
      {"commit", [] { return CommitBlendState(1, nullptr, 0); }, -1},
      {"flush", [] { return FlushVertexBatch(0); }, -1},
      {"world", [&] { return SetWorldMatrix(&m) + SetDeviceWorldMatrix(&m); }, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.result) << c.name;
  // Lighting 1 and depth function 2 were requested above, yet the cache keeps 0. Had it stored
  // them, a later device would never get those values, because setting them again would look like
  // no change.
  EXPECT_EQ(StateCache().Lighting, 0);
  EXPECT_EQ(StateCache().ZFunc, 0);
}

}  // namespace
}  // namespace zt::test
