// Graphs held in several texture pieces, blend graphs, copies of the screen
// into graphs, graphs read back through the read lock, billboards and the composed drawing forms (part, turned about
// a point, two scales), read back against pictures computed here.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/device/device_core.h"
#include "engine/device/direct3d.h"
#include "engine/device/render_state.h"
#include "engine/graphics/graph_render.h"
#include "platform/d3d9/d3d9_knobs.h"
#include "tests/graphics/draw_fixture.h"

namespace zt::test {
namespace {

constexpr uint32_t kBack = 0x203040;

int64_t At(int x, int y, int left, int top, int w, int h, const std::function<uint32_t(int, int)>& texel) {
  const int gx = x - left, gy = y - top;
  return gx >= 0 && gy >= 0 && gx < w && gy < h ? static_cast<int64_t>(texel(gx, gy)) : -1;
}

class Pieces : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    // Textures of at most 32 x 32: a 50 x 40 graph takes four pieces.
    plat::knobs::SetMaxTextureSize(32, 32);
    Start(true);
  }
};

// Across the seams of its pieces a graph still lands texel for texel, also
// clipped and with bilinear filtering, and twice its size with point
// filtering.
TEST_F(Pieces, SeamsLandOnWholeTexels) {
  const int graph = Graph(50, 40, 1);
  ASSERT_GT(GetGraphRecord(graph, 0)->ViewCount, 1);
  auto texel = [](int x, int y) { return Pattern(x, y, 1); };
  for (int filter : {0, 1}) {
    SCOPED_TRACE(filter);
    SetDrawFilterMode(filter);
    Fill(kBack);
    ASSERT_EQ(DrawGraphAt(10, 20, graph, 0), 0);
    ASSERT_EQ(DrawGraphRotated(125, 40, 1.0, 0.0, graph, 0, 0), 0);
    ASSERT_EQ(SetDrawAreaRect(0, 100, 40, 200), 0);
    ASSERT_EQ(DrawGraphAt(-5, 90, graph, 0), 0);
    SetDrawAreaRect(0, 0, kWidth, kHeight);
    std::string first;
    EXPECT_EQ(Mismatches(
                  Read(),
                  [&](int x, int y) -> int64_t {
                    if (int64_t v = At(x, y, 10, 20, 50, 40, texel); v >= 0) return v;
                    if (int64_t v = At(x, y, 100, 20, 50, 40, texel); v >= 0) return v;
                    if (x < 40 && y >= 100) return At(x, y, -5, 90, 50, 40, texel);
                    return -1;
                  },
                  kBack, &first),
              0)
        << first;
  }
  SetDrawFilterMode(kDrawFilterPoint);
  Fill(kBack);
  ASSERT_EQ(DrawGraphStretched(200, 100, 300, 180, graph, 0), 0);
  std::string first;
  EXPECT_EQ(Mismatches(
                Read(),
                [&](int x, int y) -> int64_t {
                  return At(x, y, 200, 100, 100, 80, [](int gx, int gy) { return Pattern(gx / 2, gy / 2, 1); });
                },
                kBack, &first),
            0)
      << first;
}

// A deformed graph of several pieces: each piece's corners lie on the
// quad, so a rectangle given as a quad covers just that rectangle.
TEST_F(Pieces, QuadOfSeveralPiecesCoversItsCorners) {
  const int graph = Graph(50, 40, 2);
  SetDrawFilterMode(kDrawFilterPoint);
  Fill(kBack);
  ASSERT_EQ(DrawGraphQuad(19.5f, 29.5f, 119.5f, 29.5f, 119.5f, 109.5f, 19.5f, 109.5f, graph, 0), 0);
  std::string first;
  EXPECT_EQ(Mismatches(
                Read(),
                [&](int x, int y) -> int64_t {
                  return At(x, y, 20, 30, 100, 80, [](int gx, int gy) { return Pattern(gx / 2, gy / 2, 2); });
                },
                kBack, &first),
            0)
      << first;
}

class Forms : public DrawTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    Start(GetParam());
  }
};

INSTANTIATE_TEST_SUITE_P(Modes, Forms, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Hardware" : "Software"; });

// The composed forms reduce to whole-texel draws: a part, a part stretched,
// a turn about a point by 0, two scales without a turn.
TEST_P(Forms, ComposedFormsLandOnWholeTexels) {
  const int graph = Graph(20, 16, 3);
  auto texel = [](int x, int y) { return Pattern(x, y, 3); };
  SetDrawFilterMode(kDrawFilterPoint);
  Fill(kBack);
  ASSERT_EQ(DrawGraphPart(10, 10, 4, 2, 8, 6, graph, 0, 0), 0);
  ASSERT_EQ(DrawGraphPart(30, 10, 4, 2, 8, 6, graph, 0, 1), 0);
  ASSERT_EQ(DrawGraphPartStretchedFloat(50, 10, 66, 22, 4, 2, 8, 6, graph, 0), 0);
  ASSERT_EQ(DrawGraphRotatedAbout(100, 100, 5, 3, 1.0, 0.0, graph, 0, 0), 0);
  ASSERT_EQ(DrawGraphRotatedXY(150, 100, 0, 0, 2.0, 1.0, 0.0, graph, 0, 0), 0);
  ASSERT_EQ(DrawGraphRotatedAboutFloat(200, 150, 0, 0, 2.0, 0.0, graph, 0, 1), 0);
  ASSERT_EQ(DrawGraphRotatedAboutFloat(260, 60, 4, 6, 1.0, 0.0, graph, 0, 1), 0);
  std::string first;
  EXPECT_EQ(
      Mismatches(
          Read(),
          [&](int x, int y) -> int64_t {
            if (int64_t v = At(x, y, 10, 10, 8, 6, [&](int gx, int gy) { return texel(gx + 4, gy + 2); }); v >= 0)
              return v;
            // Mirrored: the part's rectangle of the mirrored graph.
            if (int64_t v = At(x, y, 30, 10, 8, 6, [&](int gx, int gy) { return texel(11 - gx, gy + 2); }); v >= 0)
              return v;
            if (int64_t v = At(x, y, 50, 10, 16, 12, [&](int gx, int gy) { return texel(gx / 2 + 4, gy / 2 + 2); });
                v >= 0)
              return v;
            if (int64_t v = At(x, y, 95, 97, 20, 16, texel); v >= 0) return v;
            if (int64_t v = At(x, y, 150, 100, 40, 16, [&](int gx, int gy) { return texel(gx / 2, gy); }); v >= 0)
              return v;
            if (int64_t v = At(x, y, 256, 54, 20, 16, [&](int gx, int gy) { return texel(19 - gx, gy); }); v >= 0)
              return v;
            return At(x, y, 200, 150, 40, 32, [&](int gx, int gy) { return texel(19 - gx / 2, gy / 2); });
          },
          kBack, &first),
      0)
      << first;
}

// The screen copied into a graph and drawn again gives the same pixels; a
// graph one pixel off the rectangle's size is refused.
TEST_P(Forms, ScreenCopiedIntoAGraph) {
  const int graph = Graph(24, 18, 4);
  Fill(kBack);
  ASSERT_EQ(DrawGraphAt(40, 30, graph, 0), 0);
  const int copy = MakeDrawableGraph(24, 18, 0);
  ASSERT_NE(copy, -1);
  ASSERT_EQ(CopyScreenToGraph(40, 30, 64, 48, copy, 0), 0);
  EXPECT_EQ(CopyScreenToGraph(40, 30, 65, 48, copy, 0), -1);
  EXPECT_EQ(CopyDrawSurfaceToGraph(kDrawTargetBack, 40, 30, 64, 48, 1, 0, copy, 0), -1);  // past its right edge
  ASSERT_EQ(DrawGraphAt(200, 100, copy, 0), 0);
  std::string first;
  EXPECT_EQ(Mismatches(
                Read(),
                [&](int x, int y) -> int64_t {
                  auto texel = [](int gx, int gy) { return Pattern(gx, gy, 4); };
                  if (int64_t v = At(x, y, 40, 30, 24, 18, texel); v >= 0) return v;
                  return At(x, y, 200, 100, 24, 18, texel);
                },
                kBack, &first),
            0)
      << first;
}

// A graph as the source of a copy: its pixels, not the screen's. In
// hardware mode the source must be a drawable graph (a render target); a
// copy from another graph fails and says so.
TEST_P(Forms, CopyFromAGraph) {
  const int loaded = Graph(24, 18, 12);
  const int source = MakeDrawableGraph(24, 18, 0), copy = MakeDrawableGraph(24, 18, 0);
  ASSERT_NE(source, -1);
  ASSERT_NE(copy, -1);
  ASSERT_EQ(SetDrawTarget(source), 0);
  ASSERT_EQ(DrawGraphAt(0, 0, loaded, 0), 0);
  ASSERT_EQ(SetDrawTarget(kDrawTargetBack), 0);
  Fill(kBack);
  ASSERT_EQ(CopyDrawSurfaceToGraph(source, 0, 0, 24, 18, 0, 0, copy, 0), 0);
  ASSERT_EQ(DrawGraphAt(100, 50, copy, 0), 0);
  std::string first;
  EXPECT_EQ(
      Mismatches(
          Read(),
          [&](int x, int y) { return At(x, y, 100, 50, 24, 18, [](int gx, int gy) { return Pattern(gx, gy, 12); }); },
          kBack, &first),
      0)
      << first;
  EXPECT_EQ(CopyDrawSurfaceToGraph(loaded, 0, 0, 24, 18, 0, 0, copy, 0), GetParam() ? -1 : 0);
}

// The rectangle of a read lock as 0xRRGGBB words, whatever the layout of the
// surface read; empty when the lock is refused.
std::vector<uint32_t> ReadLocked(const plat::RECT& rect, int graph) {
  BASEIMAGE locked{};
  if (LockDrawSurfaceRead(&rect, &locked, graph, 1, 0) != 0) return {};
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  BASEIMAGE argb{};
  std::vector<uint32_t> words;
  if (AllocBaseImageARGB8(w, h, &argb) == 0 && BlitBaseImageRect(0, 0, w, h, 0, 0, &locked, &argb) == 0)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) words.push_back(GetBaseImagePixelPacked(&argb, x, y) & 0xFFFFFF);
  FreeBaseImage(&argb);
  UnlockDrawSurfaceRead();
  return words;
}

// A drawable graph made the draw target is read back, not the screen behind
// it: named by its handle and as the current target (-1), and the rectangle
// is bounded by the graph's size.
TEST_P(Forms, AGraphReadsBackItsOwnPixels) {
  const uint32_t kBlue = 0x0000FF, kRed = 0xFF0000;
  Fill(kBlue);
  const int graph = MakeDrawableGraph(16, 16, 0);
  ASSERT_NE(graph, -1);
  ASSERT_EQ(SetDrawTarget(graph), 0);
  ASSERT_EQ(DrawRectangleFilled(0, 0, 16, 16, PackScreenColor(255, 0, 0)), 0);
  for (int named : {graph, -1}) {
    SCOPED_TRACE(named);
    const std::vector<uint32_t> words = ReadLocked({0, 0, 16, 16}, named);
    ASSERT_EQ(words.size(), 256u);
    EXPECT_EQ(std::count(words.begin(), words.end(), kRed), 256);
    EXPECT_EQ(ReadLocked({4, 5, 16, 16}, named).size(), 12u * 11u);  // right and bottom at its edges
    EXPECT_TRUE(ReadLocked({0, 0, 17, 16}, named).empty());
    EXPECT_TRUE(ReadLocked({0, 0, 16, 17}, named).empty());
  }
  // The back screen named while the graph is the target is still the screen.
  const std::vector<uint32_t> screen = ReadLocked({0, 0, 16, 16}, kDrawTargetBack);
  EXPECT_EQ(std::count(screen.begin(), screen.end(), kBlue), 256);
  ASSERT_EQ(SetDrawTarget(kDrawTargetBack), 0);
}

// The screen copy with a drawable graph as the draw target copies that
// graph, also into a graph that is no render target (which the copy reaches
// through the read lock).
TEST_P(Forms, CopyFromAGraphTargetIntoALoadedGraph) {
  const int pattern = Graph(24, 18, 7), loaded = Graph(24, 18, 3);
  const int source = MakeDrawableGraph(24, 18, 0);
  ASSERT_NE(source, -1);
  ASSERT_EQ(SetDrawTarget(source), 0);
  ASSERT_EQ(DrawGraphAt(0, 0, pattern, 0), 0);
  ASSERT_EQ(SetDrawTarget(kDrawTargetBack), 0);
  Fill(kBack);
  ASSERT_EQ(SetDrawTarget(source), 0);
  ASSERT_EQ(CopyScreenToGraph(0, 0, 24, 18, loaded, 0), 0);
  ASSERT_EQ(SetDrawTarget(kDrawTargetBack), 0);
  ASSERT_EQ(DrawGraphAt(100, 50, loaded, 0), 0);
  std::string first;
  EXPECT_EQ(
      Mismatches(
          Read(),
          [&](int x, int y) { return At(x, y, 100, 50, 24, 18, [](int gx, int gy) { return Pattern(gx, gy, 7); }); },
          kBack, &first),
      0)
      << first;
}

class HardwareForms : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    Start(true);
  }
};

// With a blend graph the graph is drawn in two-texture vertices whose blend
// coordinates lay the blend graph over the graph corner to corner; a vertex
// list in between does not lose it.
TEST_F(HardwareForms, BlendGraphCoordinates) {
  const int graph = Graph(16, 8, 5), blend = Graph(32, 16, 6);
  const GraphRecord* b = GetGraphRecord(blend, 0);
  const float bw = static_cast<float>(GraphViews(const_cast<GraphRecord*>(b))[0].Piece->TextureWidth);
  const float bh = static_cast<float>(GraphViews(const_cast<GraphRecord*>(b))[0].Piece->TextureHeight);
  ASSERT_EQ(SetBlendGraph(blend, kBlendGraphRatio, 128), 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) {
      const UserVertex2D tri[3] = {
          {0, 0, 0, 1, 0xFFFFFFFF, 0, 0}, {4, 0, 0, 1, 0xFFFFFFFF, 0, 0}, {0, 4, 0, 1, 0xFFFFFFFF, 0, 0}};
      ASSERT_EQ(DrawVertices2D(tri, 3, kPrimitiveTriangleList, kNoTextureGraph, 0), 0);
    }
    FlushVertexBatch(0);
    ASSERT_EQ(DrawGraphAt(30, 40, graph, 0), 0);
    ASSERT_EQ(DeviceCore().vertexBatch.Kind, kBatchTwoTexture);
    ASSERT_EQ(DeviceCore().vertexBatch.Count, 6);
    auto* v = reinterpret_cast<BatchVertex2DTwoTex*>(DeviceCore().vertexBatch.WritePointer) - 6;
    EXPECT_FLOAT_EQ(v[0].x, 29.5f);
    EXPECT_FLOAT_EQ(v[0].u1, 0.0f);
    EXPECT_FLOAT_EQ(v[3].x, 45.5f);
    EXPECT_FLOAT_EQ(v[3].u1, 16.0f / bw);
    EXPECT_FLOAT_EQ(v[3].v1, 8.0f / bh);
    EXPECT_FLOAT_EQ(v[0].rhw, 1.0f);
  }
  ASSERT_EQ(SetBlendGraph(kNoBlendGraph, kBlendGraphRatio), 0);
  FlushVertexBatch(0);
}

// A blended billboard is projected on the CPU into two-texture vertices.
TEST_F(HardwareForms, BlendedBillboardIsProjected) {
  const int graph = Graph(16, 16, 8), blend = Graph(16, 16, 9);
  ASSERT_EQ(SetBlendGraph(blend, kBlendGraphRatio, 200), 0);
  FlushVertexBatch(0);
  ASSERT_EQ(DrawGraphBillboard(Vector3{160, 120, 0}, 0.5f, 0.5f, 40.0f, 0.0f, graph, 0, 0), 0);
  EXPECT_EQ(DeviceCore().vertexBatch.Kind, kBatchTwoTexture);
  EXPECT_EQ(DeviceCore().vertexBatch.Is3D, 0);
  ASSERT_EQ(DeviceCore().vertexBatch.Count, 6);
  Vector3 centre{};
  ProjectToScreen(&centre, Vector3{160, 120, 0});
  auto* v = reinterpret_cast<BatchVertex2DTwoTex*>(DeviceCore().vertexBatch.WritePointer) - 6;
  EXPECT_NEAR((v[0].x + v[3].x) * 0.5f, centre.x, 0.01f);
  EXPECT_NEAR((v[0].y + v[3].y) * 0.5f, centre.y, 0.01f);
  ASSERT_EQ(SetBlendGraph(kNoBlendGraph, kBlendGraphRatio), 0);
  FlushVertexBatch(0);
}

// A deformed graph with a blend graph is drawn at once, inside its corners.
TEST_F(HardwareForms, BlendedQuadDrawsInsideItsCorners) {
  const int graph = Graph(32, 32, 10), blend = Graph(32, 32, 11);
  Fill(kBack);
  ASSERT_EQ(SetBlendGraph(blend, kBlendGraphRatio, 255), 0);
  ASSERT_EQ(DrawGraphQuad(40, 40, 100, 40, 110, 90, 30, 90, graph, 0), 0);
  ASSERT_EQ(SetBlendGraph(kNoBlendGraph, kBlendGraphRatio), 0);
  const Screen s = Read();
  EXPECT_NE(s.At(70, 65), kBack);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (x < 29 || x > 111 || y < 39 || y > 91) {
        ASSERT_EQ(s.At(x, y), kBack) << x << ", " << y;
      }
    }
  }
}

// A billboard prepares its own draw state: drawn transparent after an
// opaque draw, its transparent (black) texels leave the screen alone.
TEST_F(HardwareForms, BillboardHonoursTransparency) {
  const int opaque = Graph(8, 8, 13);
  const int ring =
      Graph(16, 16, 14, [](int x, int y) { return x < 4 || x >= 12 || y < 4 || y >= 12 ? 0u : 0xE0C020u; });
  SetDrawFilterMode(kDrawFilterPoint);
  Fill(kBack);
  ASSERT_EQ(DrawGraphAt(0, 0, opaque, 0), 0);
  ASSERT_EQ(DrawGraphBillboard(Vector3{160, 120, 0}, 0.5f, 0.5f, 64.0f, 0.0f, ring, 1, 0), 0);
  Vector3 centre{};
  ProjectToScreen(&centre, Vector3{160, 120, 0});
  const Screen s = Read();
  const int cx = static_cast<int>(centre.x), cy = static_cast<int>(centre.y);
  EXPECT_EQ(s.At(cx, cy), 0xE0C020u);
  int black = 0;
  for (int y = cy - 40; y < cy + 40; ++y)
    for (int x = cx - 40; x < cx + 40; ++x) black += s.At(x, y) == 0 ? 1 : 0;
  EXPECT_EQ(black, 0);
}

// A billboard facing the default camera shows around its projected place,
// and its rectangle mode gives the bounding box widened by a pixel.
TEST_F(HardwareForms, BillboardFacesTheCamera) {
  const int graph = Graph(16, 16, 7, [](int, int) { return 0xE0C020u; });
  Fill(kBack);
  Vector3 centre{};
  ProjectToScreen(&centre, Vector3{160, 120, 0});
  ASSERT_EQ(DrawGraphBillboard(Vector3{160, 120, 0}, 0.5f, 0.5f, 40.0f, 0.0f, graph, 0, 0), 0);
  plat::RECT rect{};
  ASSERT_EQ(RenderGraphBillboard(Vector3{160, 120, 0}, 0.5f, 0.5f, 40.0f, 0.0f, GetGraphRecord(graph, 0), nullptr, 0, 0,
                                 0, &rect),
            0);
  const Screen s = Read();
  const int cx = static_cast<int>(centre.x), cy = static_cast<int>(centre.y);
  EXPECT_EQ(s.At(cx, cy), 0xE0C020u);
  EXPECT_EQ(s.At(cx, rect.top - 2), kBack);
  EXPECT_EQ(s.At(rect.left - 2, cy), kBack);
  EXPECT_EQ(s.At(rect.right + 1, cy), kBack);
  // The rectangle holds the drawn pixels.
  int left = kWidth, right = -1;
  for (int x = 0; x < kWidth; ++x)
    if (s.At(x, cy) == 0xE0C020u) {
      left = std::min(left, x);
      right = std::max(right, x);
    }
  EXPECT_GE(left, rect.left);
  EXPECT_LE(right, rect.right);
  EXPECT_NEAR(right - left + 1, rect.right - rect.left - 2, 2);
}

}  // namespace
}  // namespace zt::test
