// The drawing functions read back from the screen, in hardware mode (the
// Direct3D renderers through the vertex batch) and in software mode (the
// rasteriser onto the software screen), against pictures computed here.
#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <numbers>
#include <string>

#include "engine/base/memory.h"
#include "engine/device/device_core.h"
#include "engine/device/device_reset.h"
#include "engine/device/direct3d.h"
#include "engine/device/graph_views.h"
#include "engine/device/graphics_system.h"
#include "engine/device/state_cache.h"
#include "engine/graphics/graph_draw.h"
#include "engine/graphics/graph_render.h"
#include "engine/graphics/graphics_core.h"
#include "engine/window/window_state.h"
#include "platform/d3d9/d3d9_knobs.h"
#include "tests/graphics/draw_fixture.h"

namespace zt::test {
namespace {

constexpr uint32_t kBack = 0x203040;

// Both renderers: hardware (true) and software (false).
class BothModes : public DrawTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    Start(GetParam());
  }
};

INSTANTIATE_TEST_SUITE_P(Modes, BothModes, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Hardware" : "Software"; });

class Hardware : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    Start(true);
  }
};

// ---------------------------------------------------------------- whole texels

// A graph drawn at its own size lands texel for texel, whatever the filter:
// no half-texel blur, nothing outside its rectangle.
TEST_P(BothModes, OneToOneDrawsArePixelExact) {
  const int even = Graph(36, 22, 1), odd = Graph(37, 23, 2);
  struct Case {
    const char* what;
    int graph, x, y, w, h;
    std::function<int()> draw;
  };
  const Case cases[] = {
      {"DrawGraphAt", odd, 13, 7, 37, 23, [&] { return DrawGraphAt(13, 7, odd, 0); }},
      {"DrawGraphAtFloat", even, 50, 40, 36, 22, [&] { return DrawGraphAtFloat(50.0f, 40.0f, even, 0); }},
      {"DrawGraphStretched at size", odd, 3, 100, 37, 23, [&] { return DrawGraphStretched(3, 100, 40, 123, odd, 1); }},
      {"DrawGraphRotated even", even, 100, 60, 36, 22, [&] { return DrawGraphRotated(118, 71, 1.0, 0.0, even, 0, 0); }},
      {"DrawGraphRotated odd", odd, 200, 60, 37, 23, [&] { return DrawGraphRotated(218, 71, 1.0, 0.0, odd, 0, 0); }},
      {"DrawGraphRotatedAbout", odd, 150, 150, 37, 23,
       [&] { return DrawGraphRotatedAbout(160, 155, 10, 5, 1.0, 0.0, odd, 0, 0); }},
      {"DrawGraphPart", odd, 250, 10, 37, 23, [&] { return DrawGraphPart(250, 10, 0, 0, 37, 23, odd, 0, 0); }},
  };
  for (int filter : {0, 1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (filter ? " bilinear" : " point"));
      SetDrawFilterMode(filter);
      Fill(kBack);
      ASSERT_EQ(c.draw(), 0);
      const int seed = c.graph == even ? 1 : 2;
      std::string first;
      EXPECT_EQ(Mismatches(
                    Read(),
                    [&](int x, int y) -> int64_t {
                      const int gx = x - c.x, gy = y - c.y;
                      return gx >= 0 && gy >= 0 && gx < c.w && gy < c.h ? static_cast<int64_t>(Pattern(gx, gy, seed))
                                                                        : -1;
                    },
                    kBack, &first),
                0)
          << first;
    }
  }
}

// Swapped corners mirror the graph; DrawGraphMirrored is the same draw.
TEST_P(BothModes, SwappedCornersMirror) {
  const int graph = Graph(30, 20, 3);
  for (int filter : {0, 1}) {
    SetDrawFilterMode(filter);
    for (int way = 0; way < 3; ++way) {
      SCOPED_TRACE(way);
      Fill(kBack);
      // Left-right, top-bottom, and the mirror function.
      if (way == 0) {
        ASSERT_EQ(DrawGraphStretched(40, 10, 10, 30, graph, 0), 0);
      }
      if (way == 1) {
        ASSERT_EQ(DrawGraphStretched(10, 30, 40, 10, graph, 0), 0);
      }
      if (way == 2) {
        ASSERT_EQ(DrawGraphMirrored(10, 10, graph, 0), 0);
      }
      std::string first;
      EXPECT_EQ(Mismatches(
                    Read(),
                    [&](int x, int y) -> int64_t {
                      int gx = x - 10, gy = y - 10;
                      if (gx < 0 || gy < 0 || gx >= 30 || gy >= 20) return -1;
                      if (way != 1) gx = 29 - gx;
                      if (way == 1) gy = 19 - gy;
                      return Pattern(gx, gy, 3);
                    },
                    kBack, &first),
                0)
          << first;
    }
  }
}

// Twice the size: every texel covers exactly 2 x 2 pixels with point filtering.
TEST_P(BothModes, DoubleSizeStretchRepeatsTexels) {
  const int graph = Graph(16, 12, 4);
  SetDrawFilterMode(kDrawFilterPoint);
  Fill(kBack);
  ASSERT_EQ(DrawGraphStretched(20, 30, 52, 54, graph, 0), 0);
  std::string first;
  EXPECT_EQ(Mismatches(
                Read(),
                [&](int x, int y) -> int64_t {
                  const int gx = x - 20, gy = y - 30;
                  return gx >= 0 && gy >= 0 && gx < 32 && gy < 24 ? static_cast<int64_t>(Pattern(gx / 2, gy / 2, 4))
                                                                  : -1;
                },
                kBack, &first),
            0)
      << first;
}

// A graph partly outside the draw area shows only its part inside, with
// the texels where they would be unclipped.
TEST_P(BothModes, DrawAreaClipsKeepingTexelsInPlace) {
  const int graph = Graph(40, 30, 5);
  SetDrawFilterMode(kDrawFilterBilinear);
  Fill(kBack);
  ASSERT_EQ(SetDrawAreaRect(50, 50, 200, 150), 0);
  ASSERT_EQ(DrawGraphAt(30, 40, graph, 0), 0);                     // over the top-left corner
  ASSERT_EQ(DrawGraphStretched(180, 130, 220, 160, graph, 0), 0);  // over the bottom-right corner
  ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);                       // wholly outside
  SetDrawAreaRect(0, 0, kWidth, kHeight);
  std::string first;
  EXPECT_EQ(Mismatches(
                Read(),
                [&](int x, int y) -> int64_t {
                  if (x < 50 || y < 50 || x >= 200 || y >= 150) return -1;
                  if (x < 70 && y < 70) return Pattern(x - 30, y - 40, 5);
                  if (x >= 180 && y >= 130) return Pattern(x - 180, y - 130, 5);
                  return -1;
                },
                kBack, &first),
            0)
      << first;
}

// ---------------------------------------------------------------- boxes and clears

// The outline covers the box's outer ring of pixels: row 10 from column 10
// to 19, columns 10 and 19, row 19.
TEST_P(BothModes, BoxOutlineCoversTheBoxEdge) {
  Fill(kBack);
  ASSERT_EQ(DrawRectangleOutline(10, 10, 20, 20, PackScreenColor(255, 255, 0)), 0);
  ASSERT_EQ(DrawRectangle(33, 22, 40, 30, PackScreenColor(0, 255, 255), 0), 0);
  std::string first;
  EXPECT_EQ(Mismatches(
                Read(),
                [&](int x, int y) -> int64_t {
                  auto ring = [&](int l, int t, int r, int b) {
                    return x >= l && x < r && y >= t && y < b && (x == l || x == r - 1 || y == t || y == b - 1);
                  };
                  if (ring(10, 10, 20, 20)) return 0xFFFF00;
                  if (ring(33, 22, 40, 30)) return 0x00FFFF;
                  return -1;
                },
                kBack, &first),
            0)
      << first;
}

// Filled boxes take their corners in any order and stay inside the draw area.
TEST_P(BothModes, FilledBoxesAreOrderedAndClipped) {
  Fill(kBack);
  ASSERT_EQ(DrawRectangleFilled(30, 25, 10, 5, PackScreenColor(255, 0, 0)), 0);
  ASSERT_EQ(SetDrawAreaRect(100, 100, 120, 110), 0);
  ASSERT_EQ(DrawRectangleFilled(90, 90, 200, 200, PackScreenColor(0, 255, 0)), 0);
  ASSERT_EQ(DrawRectangleFilled(0, 0, 50, 50, PackScreenColor(0, 0, 255)), 0);  // outside: nothing
  SetDrawAreaRect(0, 0, kWidth, kHeight);
  std::string first;
  EXPECT_EQ(Mismatches(
                Read(),
                [&](int x, int y) -> int64_t {
                  if (x >= 10 && x < 30 && y >= 5 && y < 25) return 0xFF0000;
                  if (x >= 100 && x < 120 && y >= 100 && y < 110) return 0x00FF00;
                  return -1;
                },
                kBack, &first),
            0)
      << first;
}

// The clear takes the background colour (black here), over the rectangle
// only; a rectangle whose left is negative clears everything.
TEST_P(BothModes, ClearDrawTargetWithARectangle) {
  Fill(0xFFFFFF);
  const plat::RECT rect{5, 6, 30, 20};
  ASSERT_EQ(ClearDrawTarget(&rect), 0);
  std::string first;
  EXPECT_EQ(Mismatches(
                Read(), [&](int x, int y) -> int64_t { return x >= 5 && x < 30 && y >= 6 && y < 20 ? 0 : 0xFFFFFF; }, 0,
                &first),
            0)
      << first;
  const plat::RECT negative{-1, 6, 30, 20};
  ASSERT_EQ(ClearDrawTarget(&negative), 0);
  EXPECT_EQ(Mismatches(
                Read(), [](int, int) -> int64_t { return 0; }, 0, &first),
            0)
      << first;
}

// ---------------------------------------------------------------- software mode

// Software draws land in the software screen and reach the window when the
// screen is shown.
TEST_F(DrawTest, SoftwareDrawsReachTheWindow) {
  Start(false);
  const int graph = Graph(24, 16, 6);
  Fill(kBack);
  ASSERT_EQ(DrawGraphAt(100, 50, graph, 0), 0);
  plat::knobs::SetPresentCapture(true);
  ASSERT_EQ(RefreshWindowFromScreen(), 0);
  int w = 0, h = 0;
  std::vector<uint32_t> shown;
  ASSERT_TRUE(plat::knobs::GetPresentCapture(&w, &h, &shown));
  ASSERT_EQ(w, kWidth);
  ASSERT_EQ(h, kHeight);
  Screen window{w, h, shown};
  std::string first;
  EXPECT_EQ(Mismatches(
                window,
                [&](int x, int y) -> int64_t {
                  const int gx = x - 100, gy = y - 50;
                  return gx >= 0 && gy >= 0 && gx < 24 && gy < 16 ? static_cast<int64_t>(Pattern(gx, gy, 6)) : -1;
                },
                kBack, &first),
            0)
      << first;
}

// A repaint of the window while the back screen is drawn on shows the last
// frame again, in both modes.
TEST_P(BothModes, RepaintShowsTheScreenAgain) {
  const int graph = Graph(24, 16, 17);
  Fill(kBack);
  ASSERT_EQ(DrawGraphAt(60, 40, graph, 0), 0);
  ASSERT_EQ(PresentFrame(), 0);
  plat::knobs::SetPresentCapture(true);
  ASSERT_TRUE(plat::InvalidateRect(WindowCore().run.mainWindow, nullptr, plat::FALSE));
  ASSERT_TRUE(plat::UpdateWindow(WindowCore().run.mainWindow));
  int w = 0, h = 0;
  std::vector<uint32_t> shown;
  ASSERT_TRUE(plat::knobs::GetPresentCapture(&w, &h, &shown));
  ASSERT_EQ(w, kWidth);
  Screen window{w, h, shown};
  std::string first;
  EXPECT_EQ(Mismatches(
                window,
                [&](int x, int y) -> int64_t {
                  const int gx = x - 60, gy = y - 40;
                  return gx >= 0 && gy >= 0 && gx < 24 && gy < 16 ? static_cast<int64_t>(Pattern(gx, gy, 17)) : -1;
                },
                kBack, &first),
            0)
      << first;
}

// A software quad over a rectangle maps the graph onto it: at its size
// texel for texel, at twice its size every texel on 2 x 2 pixels, and with
// the corners given right to left, mirrored (the rasteriser samples each
// pixel at its left edge, so the mirrored graph lies one column to the
// right: column 116 takes texel 0).
TEST_F(DrawTest, SoftwareQuadsMapTheGraph) {
  Start(false);
  const int graph = Graph(16, 12, 19);
  Fill(kBack);
  ASSERT_EQ(DrawGraphQuad(10, 10, 26, 10, 26, 22, 10, 22, graph, 0), 0);
  ASSERT_EQ(DrawGraphQuadFloat(40.5f, 10.9f, 72.2f, 10.9f, 72.2f, 34.5f, 40.5f, 34.5f, graph, 0), 0);
  ASSERT_EQ(DrawGraphQuad(116, 60, 100, 60, 100, 72, 116, 72, graph, 0), 0);
  std::string first;
  EXPECT_EQ(Mismatches(
                Read(),
                [&](int x, int y) -> int64_t {
                  auto in = [&](int l, int t, int w, int h) { return x >= l && y >= t && x < l + w && y < t + h; };
                  if (in(10, 10, 16, 12)) return Pattern(x - 10, y - 10, 19);
                  if (in(40, 10, 32, 24)) return Pattern((x - 40) / 2, (y - 10) / 2, 19);
                  if (in(101, 60, 16, 12)) return Pattern(116 - x, y - 60, 19);
                  return -1;
                },
                kBack, &first),
            0)
      << first;
}

// The rotated software draw turns about the truncated position.
TEST_F(DrawTest, SoftwareRotationTurnsAboutTheTruncatedPixel) {
  Start(false);
  const int graph = Graph(4, 4, 7);
  Fill(kBack);
  ASSERT_EQ(DrawGraphRotatedFloat(10.9f, 20.9f, 1.0, 0.0, graph, 0, 0), 0);
  const Screen a = Read();
  Fill(kBack);
  ASSERT_EQ(DrawGraphRotated(10, 20, 1.0, 0.0, graph, 0, 0), 0);
  EXPECT_EQ(Read().pixels, a.pixels);
}

// Vertex lists and billboards are not drawn in software mode (0); a graph
// the rasteriser cannot draw onto the screen is reported.
TEST_F(DrawTest, SoftwareModeRefusalsAndNoOps) {
  Start(false);
  const UserVertex2D v[3] = {
      {0, 0, 0, 1, 0xFFFFFFFF, 0, 0}, {10, 0, 0, 1, 0xFFFFFFFF, 0, 0}, {0, 10, 0, 1, 0xFFFFFFFF, 0, 0}};
  Fill(kBack);
  EXPECT_EQ(DrawVertices2D(v, 3, kPrimitiveTriangleList, kNoTextureGraph, 0), 0);
  const int graph = Graph(8, 8, 8);
  EXPECT_EQ(DrawGraphBillboard(Vector3{0, 0, 0}, 0.5f, 0.5f, 10.0f, 0.0f, graph, 0, 0), 0);
  EXPECT_EQ(Mismatches(
                Read(), [](int, int) -> int64_t { return -1; }, kBack),
            0);

  // A 16-bit graph cannot go onto the 32-bit screen.
  GraphRecord* record = GetGraphRecord(graph, 0);
  ASSERT_NE(record, nullptr);
  MEMIMG sixteen{};
  ASSERT_EQ(InitMemImg(&sixteen, 8, 8, -1, 0, kMemImgR5G6B5, 0, 0, 1, nullptr), 0);
  MEMIMG kept = record->SoftView;
  record->SoftView = sixteen;
  EXPECT_EQ(DrawGraphAt(10, 10, graph, 0), -1);
  EXPECT_EQ(DrawGraphRotated(10, 10, 1.0, 0.5, graph, 0, 0), -1);
  record->SoftView = kept;
  // Nor can anything be drawn onto an image with alpha.
  MEMIMG withAlpha{};
  ASSERT_EQ(InitMemImg(&withAlpha, 8, 8, -1, 0, kMemImgX8R8G8B8, 0, 1, 1, nullptr), 0);
  MEMIMG* target = DeviceCore().softScreens.DrawTargetMemImg;
  DeviceCore().softScreens.DrawTargetMemImg = &withAlpha;
  EXPECT_EQ(DrawRectangleFilled(0, 0, 4, 4, 0), -1);
  EXPECT_EQ(DrawRectangleOutline(0, 0, 4, 4, 0), -1);
  EXPECT_EQ(DrawGraphAt(0, 0, graph, 0), -1);
  DeviceCore().softScreens.DrawTargetMemImg = target;
  ReleaseMemImg(&withAlpha);
  ReleaseMemImg(&sixteen);
}

// ---------------------------------------------------------------- hardware only

// A 3 x 3 graph turned a quarter turn about a whole pixel lands on whole
// pixels: its corners at x - 2 .. x + 1 and y - 2 .. y + 1.
TEST_F(Hardware, QuarterTurnSnapsToWholePixels) {
  const int graph = Graph(3, 3, 9);
  SetDrawFilterMode(kDrawFilterPoint);
  Fill(kBack);
  FlushVertexBatch(0);
  ASSERT_EQ(DrawGraphRotated(100, 80, 1.0, std::numbers::pi / 2, graph, 0, 0), 0);
  ASSERT_EQ(DeviceCore().vertexBatch.Count, 6);
  auto* v = reinterpret_cast<BatchVertex2DTex*>(DeviceCore().vertexBatch.WritePointer) - 6;
  // Top-left, top-right and bottom-left corners of the graph.
  EXPECT_FLOAT_EQ(v[0].x, 101.0f);
  EXPECT_FLOAT_EQ(v[0].y, 78.0f);
  EXPECT_FLOAT_EQ(v[1].x, 101.0f);
  EXPECT_FLOAT_EQ(v[1].y, 81.0f);
  EXPECT_FLOAT_EQ(v[2].x, 98.0f);
  EXPECT_FLOAT_EQ(v[2].y, 78.0f);
  // It covers exactly the 3 x 3 pixels from (98, 78). (Its pixel centres
  // lie on texel edges, so which of two texels a point sample takes is the
  // rasteriser's choice.)
  const Screen s = Read();
  for (int y = 78; y < 81; ++y)
    for (int x = 98; x < 101; ++x) EXPECT_NE(s.At(x, y), kBack) << x << ", " << y;
  EXPECT_EQ(s.At(97, 80), kBack);
  EXPECT_EQ(s.At(101, 80), kBack);
  EXPECT_EQ(s.At(99, 77), kBack);
  EXPECT_EQ(s.At(99, 81), kBack);
}

// Unturned, the centre rule places an even graph at (x - w / 2 - 0.5 + X)
// and an odd one at (x - w / 2 + X).
TEST_F(Hardware, RotatedCentreRule) {
  const int even = Graph(4, 2, 1), odd = Graph(3, 5, 2);
  FlushVertexBatch(0);
  ASSERT_EQ(DrawGraphRotated(50, 60, 1.0, 0.0, even, 0, 0), 0);
  auto* v = reinterpret_cast<BatchVertex2DTex*>(DeviceCore().vertexBatch.WritePointer) - 6;
  EXPECT_FLOAT_EQ(v[0].x, 47.5f);
  EXPECT_FLOAT_EQ(v[0].y, 58.5f);
  EXPECT_FLOAT_EQ(v[3].x, 51.5f);
  EXPECT_FLOAT_EQ(v[3].y, 60.5f);
  ASSERT_EQ(DrawGraphRotated(50, 60, 1.0, 0.0, odd, 0, 0), 0);
  v = reinterpret_cast<BatchVertex2DTex*>(DeviceCore().vertexBatch.WritePointer) - 6;
  EXPECT_FLOAT_EQ(v[0].x, 48.5f);
  EXPECT_FLOAT_EQ(v[0].y, 57.5f);
  EXPECT_FLOAT_EQ(v[3].x, 51.5f);
  EXPECT_FLOAT_EQ(v[3].y, 62.5f);
  // Another scale at a whole pixel: about the middle, from the texel corner.
  ASSERT_EQ(DrawGraphRotated(50, 60, 2.0, 0.0, odd, 0, 0), 0);
  v = reinterpret_cast<BatchVertex2DTex*>(DeviceCore().vertexBatch.WritePointer) - 6;
  EXPECT_FLOAT_EQ(v[0].x, 46.5f);
  EXPECT_FLOAT_EQ(v[0].y, 54.5f);
  EXPECT_FLOAT_EQ(v[3].x, 52.5f);
  EXPECT_FLOAT_EQ(v[3].y, 64.5f);
  EXPECT_EQ(DrawGraphRotated(50, 60, 0.0, 0.0, odd, 0, 0), -1);
}

// Turned about a point of the graph: that point stays at (x, y).
TEST_F(Hardware, TurnAboutAPointKeepsIt) {
  const int graph = Graph(20, 16, 15);
  FlushVertexBatch(0);
  ASSERT_EQ(DrawGraphRotatedAbout(100, 100, 0, 0, 1.0, std::numbers::pi / 2, graph, 0, 0), 0);
  auto* v = reinterpret_cast<BatchVertex2DTex*>(DeviceCore().vertexBatch.WritePointer) - 6;
  EXPECT_NEAR(v[0].x, 99.5f, 0.01f);
  EXPECT_NEAR(v[0].y, 99.5f, 0.01f);
  ASSERT_EQ(DrawGraphRotatedAboutFloat(100, 100, 20, 16, 1.0, std::numbers::pi / 2, graph, 0, 0), 0);
  v = reinterpret_cast<BatchVertex2DTex*>(DeviceCore().vertexBatch.WritePointer) - 6;
  EXPECT_NEAR(v[3].x, 99.5f, 0.01f);  // the bottom-right corner
  EXPECT_NEAR(v[3].y, 99.5f, 0.01f);
  FlushVertexBatch(0);
}

// Two scales and a turn, mirrored: the graph's left and right swap.
TEST_F(Hardware, TwoScalesTurnedAndMirrored) {
  const int graph = Graph(20, 16, 16, [](int x, int) { return x < 10 ? 0xFF0000u : 0x0000FFu; });
  SetDrawFilterMode(kDrawFilterPoint);
  for (int mirror : {0, 1}) {
    SCOPED_TRACE(mirror);
    Fill(0);
    ASSERT_EQ(DrawGraphRotatedXY(100, 100, 10, 8, 2.0, 1.5, std::numbers::pi, graph, 0, mirror), 0);
    // Half a turn: the graph's left half lies right of (100, 100).
    const Screen s = Read();
    EXPECT_EQ(s.At(110, 98), mirror ? 0x0000FFu : 0xFF0000u);
    EXPECT_EQ(s.At(89, 98), mirror ? 0xFF0000u : 0x0000FFu);
  }
}

// Two scales and a quarter turn: the x scale runs down the screen.
TEST_F(Hardware, TwoScalesTurned) {
  const int graph = Graph(20, 16, 14, [](int, int) { return 0xFFFFFFu; });
  SetDrawFilterMode(kDrawFilterPoint);
  Fill(0);
  ASSERT_EQ(DrawGraphRotatedXY(100, 100, 0, 0, 2.0, 1.0, std::numbers::pi / 2, graph, 0, 0), 0);
  const Screen s = Read();
  int left = kWidth, right = -1, top = kHeight, bottom = -1;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (s.At(x, y) == 0xFFFFFFu) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  EXPECT_NEAR(right - left + 1, 16, 1);
  EXPECT_NEAR(bottom - top + 1, 40, 1);
  EXPECT_NEAR(right, 99, 1);  // turned about its top-left corner at (100, 100)
  EXPECT_NEAR(top, 100, 1);
}

// Draws are clipped by the viewport and on the CPU: no draw switches the
// scissor test on.
TEST_F(Hardware, NoDrawEnablesTheScissorTest) {
  const int graph = Graph(40, 30, 18);
  plat::knobs::SetCallRecording(true);
  ASSERT_EQ(SetDrawAreaRect(20, 20, 100, 90), 0);
  EXPECT_EQ(DrawGraphAt(10, 10, graph, 0), 0);
  EXPECT_EQ(DrawGraphStretched(90, 80, 150, 120, graph, 0), 0);
  EXPECT_EQ(DrawGraphRotated(50, 50, 1.5, 0.4, graph, 0, 0), 0);
  EXPECT_EQ(DrawGraphQuad(0, 0, 60, 10, 70, 70, 5, 50, graph, 0), 0);
  EXPECT_EQ(DrawRectangleFilled(0, 0, 200, 200, PackScreenColor(1, 2, 3)), 0);
  EXPECT_EQ(DrawGraphPart(30, 30, 5, 5, 10, 10, graph, 0, 1), 0);
  FlushVertexBatch(0);
  SetDrawAreaRect(0, 0, kWidth, kHeight);
  const std::string enable = std::to_string(static_cast<int>(plat::D3DRS_SCISSORTESTENABLE)) + ", 1";
  for (const auto& call : plat::knobs::TakeRecordedCalls())
    EXPECT_FALSE(call.method == "SetRenderState" && call.arguments == enable) << call.Text();
  plat::knobs::SetCallRecording(false);
}

// A quad that is a parallelogram within a pixel costs two triangles in the
// batch; a trapezoid is drawn as the 8 x 8 grid.
TEST_F(Hardware, ParallelogramOrGrid) {
  const int graph = Graph(32, 32, 10);
  FlushVertexBatch(0);
  plat::knobs::SetCallRecording(true);
  ASSERT_EQ(DrawGraphQuad(20, 20, 60, 30, 55.5f, 70, 15.5f, 60, graph, 0), 0);
  EXPECT_EQ(DeviceCore().vertexBatch.Count, 6);
  FlushVertexBatch(0);
  Fill(0);
  FlushVertexBatch(0);
  EXPECT_EQ(plat::knobs::RecordedCallCount("DrawIndexedPrimitiveUP"), 0u);
  plat::knobs::TakeRecordedCalls();
  ASSERT_EQ(DrawGraphQuad(20, 20, 60, 20, 70, 60, 10, 60, graph, 0), 0);
  EXPECT_EQ(DeviceCore().vertexBatch.Count, 0);
  EXPECT_GE(plat::knobs::RecordedCallCount("DrawIndexedPrimitiveUP"), 1u);
  // Sides that differ by exactly one pixel make no parallelogram either.
  ASSERT_EQ(DrawGraphQuad(100, 20, 140, 20, 141, 60, 100, 60, graph, 0), 0);
  EXPECT_EQ(DeviceCore().vertexBatch.Count, 0);
  ASSERT_EQ(DrawGraphQuad(100, 20, 140, 20, 140.5f, 60, 100, 60, graph, 0), 0);
  EXPECT_EQ(DeviceCore().vertexBatch.Count, 6);
  plat::knobs::SetCallRecording(false);
  // The trapezoid's middle row runs from x 15 to 65.
  FlushVertexBatch(0);
  const Screen s = Read();
  EXPECT_NE(s.At(16, 40), 0u);
  EXPECT_NE(s.At(63, 40), 0u);
  EXPECT_EQ(s.At(13, 40), 0u);
  EXPECT_EQ(s.At(67, 40), 0u);
}

// The alpha test set by the caller keeps the texels whose alpha passes its
// comparison with the reference, whatever the draw would choose itself. A
// white graph over black whose columns carry alphas about the reference: a
// kept texel blends to the grey of its alpha, a refused one leaves the black.
TEST_F(Hardware, TheAlphaTestKeepsTheTexelsItsComparisonPasses) {
  constexpr int kReference = 128;
  const int alphas[] = {32, 127, 128, 129, 255};
  constexpr int kColumns = static_cast<int>(std::size(alphas)), kRows = 4;
  pictures_.emplace_back();
  BASEIMAGE* image = &pictures_.back();
  ASSERT_EQ(AllocBaseImageARGB8(kColumns, kRows, image), 0);
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kColumns; ++x)
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(image->pixels) + y * image->pitch)[x] =
          static_cast<uint32_t>(alphas[x]) << 24 | 0xFFFFFFu;
  const int graph = CreateGraphFromBaseImagePair(image, nullptr, 0);
  ASSERT_NE(graph, -1);
  struct Case {
    const char* name;
    int comparison;
    bool (*passes)(int alpha, int reference);
  };
  const Case cases[] = {
      {"never", kCompareNever, [](int, int) { return false; }},
      {"less", kCompareLess, [](int a, int r) { return a < r; }},
      {"equal", kCompareEqual, [](int a, int r) { return a == r; }},
      {"less or equal", kCompareLessEqual, [](int a, int r) { return a <= r; }},
      {"greater", kCompareGreater, [](int a, int r) { return a > r; }},
      {"not equal", kCompareNotEqual, [](int a, int r) { return a != r; }},
      {"greater or equal", kCompareGreaterEqual, [](int a, int r) { return a >= r; }},
      {"always", kCompareAlways, [](int, int) { return true; }},
  };
  SetDrawFilterMode(kDrawFilterPoint);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fill(0);
    ASSERT_EQ(SetAlphaTestModeAndParam(c.comparison, kReference), 0);
    ASSERT_EQ(DrawGraphAt(20, 30, graph, 1), 0);
    ASSERT_EQ(SetAlphaTestModeAndParam(kAlphaTestAuto, 0), 0);
    const Screen s = Read();
    for (int x = 0; x < kColumns; ++x) {
      const int grey = c.passes(alphas[x], kReference) ? alphas[x] : 0;
      for (int y = 0; y < kRows; ++y) {
        const uint32_t got = s.At(20 + x, 30 + y);
        EXPECT_NEAR(static_cast<int>(got >> 16), grey, 1) << "alpha " << alphas[x] << " row " << y;
        EXPECT_EQ(got >> 16, got & 0xFF) << "alpha " << alphas[x] << " row " << y;
      }
    }
  }
}

// Blend mode 3 on a device without the reverse-subtract operation:
// destination - source x parameter through two inversions, and the blend
// mode and parameter afterwards as before.
TEST_F(DrawTest, SubtractiveBlendWithoutTheBlendOperation) {
  plat::knobs::SetBlendOpCap(false);
  Start(true);
  ASSERT_EQ(DeviceCore().d3d.BlendOpSupported, 0);
  const int graph = Graph(20, 10, 0, [](int, int) { return 0x306090u; });
  for (int param : {255, 128}) {
    SCOPED_TRACE(param);
    Fill(0xC08040);
    SetBlendModeAndParam(kBlendModeSub, param);
    ASSERT_EQ(DrawGraphAt(30, 40, graph, 0), 0);
    EXPECT_EQ(DeviceCore().drawSettings.BlendMode, 3);
    EXPECT_EQ(DeviceCore().drawSettings.BlendParam, param);
    const Screen s = Read();
    auto channel = [&](int dst, int src) { return std::max(0, dst - src * param / 255); };
    const uint32_t got = s.At(35, 45);
    EXPECT_NEAR(static_cast<int>(got >> 16), channel(0xC0, 0x30), 2);
    EXPECT_NEAR(static_cast<int>(got >> 8 & 0xFF), channel(0x80, 0x60), 2);
    EXPECT_NEAR(static_cast<int>(got & 0xFF), channel(0x40, 0x90), 2);
    EXPECT_EQ(s.At(29, 45), 0xC08040u);  // outside: inverted twice
    EXPECT_EQ(s.At(50, 45), 0xC08040u);
  }
  // Turned, the graph lies wholly inside the inverted rectangle: every
  // pixel is the destination or the destination less the graph.
  Fill(0xC08040);
  SetBlendModeAndParam(kBlendModeSub, 255);
  ASSERT_EQ(DrawGraphRotated(100, 100, 1.5, 0.7, graph, 0, 0), 0);
  SetBlendModeAndParam(kBlendModeNone, 0);
  const Screen s = Read();
  int subtracted = 0;
  for (uint32_t p : s.pixels) {
    p &= 0xFFFFFF;
    if (p == 0x902000u) ++subtracted;
    EXPECT_TRUE(p == 0xC08040u || p == 0x902000u) << std::hex << p;
    if (p != 0xC08040u && p != 0x902000u) break;
  }
  EXPECT_GT(subtracted, 300);
}

// The caller's vertices with brightness: their colours scaled in a copy,
// whose size cannot overflow and which graphics end frees.
TEST_F(Hardware, VertexListsScaleColoursInACopy) {
  const UserVertex2D tri[3] = {{9.5f, 9.5f, 0, 1, 0xFFFFFFFF, 0, 0},
                               {49.5f, 9.5f, 0, 1, 0xFFFFFFFF, 0, 0},
                               {9.5f, 49.5f, 0, 1, 0xFFFFFFFF, 0, 0}};
  Fill(0);
  SetBrightnessRGB(128, 255, 64);
  ASSERT_EQ(DrawVertices2D(tri, 3, kPrimitiveTriangleList, kNoTextureGraph, 0), 0);
  EXPECT_EQ(tri[0].diffuse, 0xFFFFFFFFu);  // the caller's array is left alone
  const Screen s = Read();
  EXPECT_EQ(s.At(12, 12), 0x80FF40u);
  EXPECT_EQ(s.At(45, 45), 0u);
  // A textured fan after a box (another vertex format): the graph 1:1.
  const int graph = Graph(16, 12, 13);
  const UserVertex2D fan[4] = {{99.5f, 99.5f, 0, 1, 0xFFFFFFFF, 0, 0},
                               {115.5f, 99.5f, 0, 1, 0xFFFFFFFF, 1, 0},
                               {115.5f, 111.5f, 0, 1, 0xFFFFFFFF, 1, 1},
                               {99.5f, 111.5f, 0, 1, 0xFFFFFFFF, 0, 1}};
  const int pieceWidth = GraphViews(GetGraphRecord(graph, 0))[0].Piece->TextureWidth;
  const int pieceHeight = GraphViews(GetGraphRecord(graph, 0))[0].Piece->TextureHeight;
  UserVertex2D scaled[4];
  for (int i = 0; i < 4; ++i) {
    scaled[i] = fan[i];
    scaled[i].u *= 16.0f / static_cast<float>(pieceWidth);
    scaled[i].v *= 12.0f / static_cast<float>(pieceHeight);
  }
  SetBrightnessRGB(255, 255, 255);
  SetDrawFilterMode(kDrawFilterPoint);
  Fill(0);
  ASSERT_EQ(DrawVertices2D(scaled, 4, kPrimitiveTriangleFan, graph, 0), 0);
  std::string first;
  EXPECT_EQ(Mismatches(
                Read(),
                [&](int x, int y) -> int64_t {
                  const int gx = x - 100, gy = y - 100;
                  return gx >= 0 && gy >= 0 && gx < 16 && gy < 12 ? static_cast<int64_t>(Pattern(gx, gy, 13)) : -1;
                },
                0, &first),
            0)
      << first;
  // Alpha blending with parameter 128 over white: the copy's alpha is the
  // parameter, whatever the brightness.
  SetBrightnessRGB(255, 255, 255);
  Fill(0xFFFFFF);
  const UserVertex2D black[3] = {{9.5f, 9.5f, 0, 1, 0xFF000000, 0, 0},
                                 {49.5f, 9.5f, 0, 1, 0xFF000000, 0, 0},
                                 {9.5f, 49.5f, 0, 1, 0xFF000000, 0, 0}};
  SetBlendModeAndParam(kBlendModeAlpha, 128);
  ASSERT_EQ(DrawVertices2D(black, 3, kPrimitiveTriangleList, kNoTextureGraph, 0), 0);
  SetBlendModeAndParam(kBlendModeNone, 0);
  EXPECT_NEAR(static_cast<int>(Read().At(12, 12) & 0xFF), 127, 2);
  SetBrightnessRGB(128, 255, 64);
  EXPECT_EQ(DrawVertices2D(tri, 0x7FFFFFFF, kPrimitiveTriangleList, kNoTextureGraph, 0), -1);
  EXPECT_EQ(DrawVertices2D(tri, -3, kPrimitiveTriangleList, kNoTextureGraph, 0), -1);
  EXPECT_EQ(DrawVertices2D(tri, 3, kPrimitiveTriangleList, 12345, 0), -1);
  SetBrightnessRGB(255, 255, 255);
  const int blocks = GetAllocatedMemoryCount();
  FreeDrawVerticesScratch();
  EXPECT_EQ(GetAllocatedMemoryCount(), blocks - 1);
}

// A multisampled drawable graph is drawn through its multisample surface;
// moving the draw target (or an extra render-target slot) away resolves it
// into the texture, so the graph drawn onto the screen shows what was drawn
// into it.
TEST_F(Hardware, AMultisampledGraphShowsWhatWasDrawnIntoItOnceTheTargetMovesOn) {
  plat::knobs::OfferMultiSampling(true);
  GraphicsCore().graphCreate.Settings.words[kGraphWordMultiSampleType] = 4;
  const int graph = MakeDrawableGraph(40, 30, 0);
  GraphicsCore().graphCreate.Settings.words[kGraphWordMultiSampleType] = 0;
  ASSERT_EQ(IsGraphMultisampled(graph), 1);
  ASSERT_EQ(SetDrawTarget(graph), 0);
  SetBlendModeAndParam(kBlendModeNone, 0);
  ASSERT_EQ(DrawRectangleFilled(0, 0, 40, 30, PackScreenColor(0xC0, 0x60, 0x30)), 0);
  ASSERT_EQ(DrawRectangleFilled(10, 5, 20, 15, PackScreenColor(0x20, 0xA0, 0xE0)), 0);
  ASSERT_EQ(SetDrawTarget(kDrawTargetBack), 0);
  Fill(kBack);
  ASSERT_EQ(DrawGraphAt(100, 50, graph, 0), 0);
  std::string first;
  EXPECT_EQ(Mismatches(
                Read(),
                [](int x, int y) -> int64_t {
                  if (x < 100 || x >= 140 || y < 50 || y >= 80) return -1;
                  return x >= 110 && x < 120 && y >= 55 && y < 65 ? 0x20A0E0 : 0xC06030;
                },
                kBack, &first),
            0)
      << first;

  // An extra render-target slot is resolved when it lets go of the graph.
  ASSERT_EQ(StateCache().ProgrammableShadersInUse, 1);
  ASSERT_EQ(SetRenderTargetGraph(1, graph), 0);
  plat::knobs::SetCallRecording(true);
  ASSERT_EQ(SetRenderTargetGraph(1, -1), 0);
  EXPECT_EQ(plat::knobs::RecordedCallCount("StretchRect"), 1u);
  plat::knobs::SetCallRecording(false);
}

// Boxes of the colour x 4 modes without a texture sample the 8 x 8 white
// graph, so they show four times their colour; the graph comes back with a
// reset device, and is made again after a graphics restart deleted it.
TEST_F(Hardware, UntexturedColourTimesFourBoxesSampleTheWhiteGraph) {
  auto box = [&](const char* when, int mode) {
    SCOPED_TRACE(when);
    SCOPED_TRACE(mode);
    ASSERT_EQ(SetDrawTarget(kDrawTargetBack), 0);
    Fill(kBack);
    SetBlendModeAndParam(mode, 255);
    ASSERT_EQ(DrawRectangleFilled(20, 30, 60, 50, PackScreenColor(40, 20, 10)), 0);
    FlushVertexBatch(0);
    // (The stand-in, like many drivers, samples white without a texture:
    // the bound texture itself shows the white graph.)
    plat::IDirect3DBaseTexture9* bound = nullptr;
    ASSERT_EQ(DeviceCore().d3d.Device->GetTexture(0, &bound), plat::D3D_OK);
    ASSERT_NE(bound, nullptr);
    plat::D3DSURFACE_DESC desc{};
    static_cast<plat::IDirect3DTexture9*>(bound)->GetLevelDesc(0, &desc);
    bound->Release();
    EXPECT_EQ(desc.Width, 8u);
    EXPECT_EQ(desc.Height, 8u);
    SetBlendModeAndParam(kBlendModeNone, 0);
    const Screen s = Read();
    // Mode 13 adds onto the background.
    const uint32_t want = mode == 12 ? 0xA05028u : 0xA05028u + kBack;
    EXPECT_EQ(s.At(20, 30), want);
    EXPECT_EQ(s.At(59, 49), want);
    EXPECT_EQ(s.At(60, 49), kBack);
  };
  box("first use", 12);
  box("made", 13);
  ASSERT_EQ(ResetGraphics(kWidth, kHeight, 32, 0, 0), 0);
  box("after a device reset", 12);
  ASSERT_EQ(ChangeScreenMode(-1, -1, -1, 1, -1), 0);
  box("after a graphics restart", 12);
}

// A lost device draws nothing and says so; the clear answers 0.
TEST_F(Hardware, LostDeviceDrawsReportFailure) {
  const int graph = Graph(8, 8, 11);
  const UserVertex2D tri[3] = {
      {0, 0, 0, 1, 0xFFFFFFFF, 0, 0}, {4, 0, 0, 1, 0xFFFFFFFF, 0, 0}, {0, 4, 0, 1, 0xFFFFFFFF, 0, 0}};
  plat::knobs::SetDevicesLost(true);
  EXPECT_EQ(DrawGraphAt(10, 10, graph, 0), -1);
  EXPECT_EQ(DrawGraphAtFloat(10, 10, graph, 0), -1);
  EXPECT_EQ(DrawGraphStretched(10, 10, 30, 30, graph, 0), -1);
  EXPECT_EQ(DrawGraphRotated(10, 10, 1.0, 0.3, graph, 0, 0), -1);
  EXPECT_EQ(DrawGraphQuad(0, 0, 5, 0, 6, 5, 0, 5, graph, 0), -1);
  EXPECT_EQ(DrawGraphBillboard(Vector3{0, 0, 0}, 0.5f, 0.5f, 1.0f, 0.0f, graph, 0, 0), -1);
  EXPECT_EQ(DrawVertices2D(tri, 3, kPrimitiveTriangleList, graph, 0), -1);
  EXPECT_EQ(DrawRectangleFilled(0, 0, 10, 10, 0), -1);
  EXPECT_EQ(DrawRectangleOutline(0, 0, 10, 10, 0), -1);
  EXPECT_EQ(ClearDrawTarget(nullptr), 0);
  plat::knobs::SetDevicesLost(false);
}

// Invalid graphs and blend graphs too small are refused; suppressed drawing
// and an empty draw area draw nothing and answer 0.
TEST_F(Hardware, ChecksComeInOrder) {
  const int graph = Graph(8, 8, 12), small = Graph(4, 4, 13);
  EXPECT_EQ(DrawGraphAt(0, 0, 0x12345, 0), -1);
  EXPECT_EQ(DrawGraphPart(0, 0, 0, 0, 0, 8, graph, 0, 0), -1);
  ASSERT_EQ(SetBlendGraph(small, kBlendGraphRatio, 128), 0);
  EXPECT_EQ(DrawGraphAt(0, 0, graph, 0), -1);
  ASSERT_EQ(SetBlendGraph(kNoBlendGraph, kBlendGraphRatio), 0);
  // With an empty draw area every graph draw answers 0 before it looks at
  // its graph.
  ASSERT_EQ(SetDrawAreaRect(10, 10, 10, 20), 0);
  const int bad = 0x12345;
  const std::function<int()> draws[] = {
      [&] { return DrawGraphAt(0, 0, bad, 0); },
      [&] { return DrawGraphAtFloat(0, 0, bad, 0); },
      [&] { return DrawGraphStretched(0, 0, 5, 5, bad, 0); },
      [&] { return DrawGraphStretchedFloat(0, 0, 5, 5, bad, 0); },
      [&] { return DrawGraphRotated(0, 0, 1.0, 0.5, bad, 0, 0); },
      [&] { return DrawGraphRotatedFloat(0, 0, 1.0, 0.5, bad, 0, 0); },
      [&] { return DrawGraphQuad(0, 0, 5, 0, 5, 5, 0, 5, bad, 0); },
      [&] { return DrawGraphQuadFloat(0, 0, 5, 0, 5, 5, 0, 5, bad, 0); },
      [&] {
        return DrawGraphBillboard(Vector3{0, 0, 0}, 0.5f, 0.5f, 1.0f, 0.0f, bad, 0, 0);
      },
      [&] { return DrawRectangleFilled(0, 0, 5, 5, 0); },
      [&] { return DrawRectangleOutline(0, 0, 5, 5, 0); },
  };
  for (size_t i = 0; i < std::size(draws); ++i) EXPECT_EQ(draws[i](), 0) << i;
  SetDrawAreaRect(0, 0, kWidth, kHeight);
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(draws[i](), -1) << i;
  // DrawGraphPart gives back the draw area, also for an invalid graph.
  EXPECT_EQ(DrawGraphPart(5, 5, 0, 0, 4, 4, 0x12345, 0, 1), -1);
  EXPECT_EQ(DeviceCore().drawSettings.DrawArea[2], kWidth);
  EXPECT_EQ(DeviceCore().drawSettings.DrawAreaF[3], static_cast<float>(kHeight));
}

}  // namespace
}  // namespace zt::test
