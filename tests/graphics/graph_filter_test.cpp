// The filter entry points on a started engine: graphs filtered in place and
// into other graphs match the CPU operations run on the same pixels.
#include "engine/graphics/graph_filter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/device/device_api.h"
#include "engine/device/graphics_system.h"
#include "tests/graphics/graphics_fixture.h"

namespace zt::test {
namespace {

class GraphFilterTest : public GraphicsTest {
 protected:
  int LoadPattern(const std::string& name, int width, int height, int seed) {
    std::vector<uint32_t> argb = Speckled(width, height, seed);
    for (size_t i = 0; i < argb.size(); ++i) argb[i] = (argb[i] & 0xFFFFFFu) | (uint32_t(64 + (i * 7) % 192) << 24);
    return LoadGraphFile(WriteImage(name, width, height, argb, "PNG32").c_str(), 1);
  }
  // The graph's pixels as the filters read them.
  static BASEIMAGE Read(int graph) {
    BASEIMAGE image{};
    EXPECT_EQ(CopyGraphToBaseImage(graph, &image, nullptr), 0);
    return image;
  }
  static uint32_t Word(const BASEIMAGE& image, int x, int y) {
    const uint8_t* p = static_cast<const uint8_t*>(image.pixels) + y * image.pitch + x * 4;
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
  // Every channel of the graph within 2 of the expected image.
  static int Differences(int graph, const BASEIMAGE& expected, int width, int height) {
    LevelPixels level = Pixels(graph);
    int bad = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        uint32_t a = level.At(x, y), b = Word(expected, x, y);
        for (int shift = 0; shift < 32; shift += 8)
          if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > 2) {
            if (bad++ < 3) ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << a << " want " << b;
            break;
          }
      }
    return bad;
  }
};

TEST_F(GraphFilterTest, FiltersInPlaceGiveTheCpuResult) {
  ASSERT_EQ(Start(), 0);
  // Graphics start's Invert self-test found in-place filtering sound.
  EXPECT_EQ(g_Graphics.InPlaceFilterWorks, 1);
  struct Case {
    const char* name;
    std::function<int(int)> filter;
    std::function<void(const BASEIMAGE*, BASEIMAGE*)> cpu;
  } cases[] = {
      {"invert", [](int g) { return FilterGraph(g, kFilterInvert); },
       [](const BASEIMAGE* s, BASEIMAGE* d) { SoftFilterInvert(s, d, 24, 16); }},
      {"mono", [](int g) { return FilterGraph(g, kFilterMono, 40, -60); },
       [](const BASEIMAGE* s, BASEIMAGE* d) { SoftFilterMono(s, d, 24, 16, 40 * 100.0f / 255, -60 * 100.0f / 255); }},
      {"gauss", [](int g) { return FilterGraph(g, kFilterGauss, 16, 900); },
       [](const BASEIMAGE* s, BASEIMAGE* d) { SoftFilterGauss(s, d, 24, 16, 16, 9.0f); }},
      {"hsb", [](int g) { return FilterGraph(g, kFilterHsb, 0, 90, 40, -20); },
       [](const BASEIMAGE* s, BASEIMAGE* d) {
         SoftFilterHsb(s, d, 24, 16, 0, 90, 40 * 100.0f / 255, -20 * 100.0f / 255);
       }},
      {"level", [](int g) { return FilterGraph(g, kFilterLevel, 30, 220, 120, 10, 240); },
       [](const BASEIMAGE* s, BASEIMAGE* d) { SoftFilterLevel(s, d, 24, 16, 30, 220, 1.2f, 10, 240); }},
  };
  int seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int graph = LoadPattern(std::string(c.name) + ".png", 24, 16, seed++);
    ASSERT_GE(graph, 0);
    BASEIMAGE before = Read(graph), expected{};
    AllocBaseImageARGB8(24, 16, &expected);
    c.cpu(&before, &expected);
    ASSERT_EQ(c.filter(graph), 0);
    EXPECT_EQ(Differences(graph, expected, 24, 16), 0);
    FreeBaseImage(&before);
    FreeBaseImage(&expected);
  }
}

// Without Direct3D the graphs are software images: the same filters apply.
TEST_F(GraphFilterTest, SoftwareModeGraphsAreFilteredToo) {
  SetHardwareRenderFlag(0);
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(g_ScreenMode.HardwareRendering, 0);
  int graph = LoadPattern("soft.png", 20, 12, 13);
  ASSERT_GE(graph, 0);
  BASEIMAGE before = Read(graph), expected{}, after{};
  AllocBaseImageARGB8(20, 12, &expected);
  SoftFilterMono(&before, &expected, 20, 12, 0, 0);
  ASSERT_EQ(FilterGraph(graph, kFilterMono, 0, 0), 0);
  after = Read(graph);
  int bad = 0;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x) bad += (Word(after, x, y) & 0xFFFFFF) != (Word(expected, x, y) & 0xFFFFFF);
  EXPECT_EQ(bad, 0);
  EXPECT_NE(Word(before, 3, 3) & 0xFFFFFF, Word(after, 3, 3) & 0xFFFFFF);
  for (BASEIMAGE* image : {&before, &expected, &after}) FreeBaseImage(image);
}

TEST_F(GraphFilterTest, TheBloomChainIntoSmallerGraphs) {
  ASSERT_EQ(Start(), 0);
  int screen = LoadPattern("screen.png", 100, 60, 9);
  int bright = LoadPattern("bright.png", 100, 60, 10);
  int small = LoadPattern("small.png", 16, 8, 11);
  int blurred = LoadPattern("blurred.png", 16, 8, 12);
  ASSERT_GE(screen, 0);
  ASSERT_GE(blurred, 0);
  BASEIMAGE input = Read(screen), clipped{}, reduced{}, expected{};
  AllocBaseImageARGB8(100, 60, &clipped);
  AllocBaseImageARGB8(12, 7, &reduced);
  AllocBaseImageARGB8(12, 7, &expected);
  const float black[4] = {0, 0, 0, 1};
  SoftFilterBrightClip(&input, &clipped, 100, 60, 2, 230, black);
  SoftFilterDownScale(&clipped, &reduced, 100, 60, 8);
  SoftFilterGauss(&reduced, &expected, 12, 7, 16, 9.0f);

  ASSERT_EQ(FilterGraphToGraph(screen, bright, kFilterBrightClip, 2, 230, 1, 0, 255), 0);
  ASSERT_EQ(FilterGraphToGraph(bright, small, kFilterDownScale, 8), 0);
  // 100 x 60 by 8 leaves 12 x 7: the rest of the small graph is untouched.
  LevelPixels small1 = Pixels(small);
  BASEIMAGE smallBefore = Read(blurred);
  EXPECT_NE(small1.At(13, 0), 0u);
  ASSERT_EQ(ApplyGraphFilterBlend(0, small, -1, blurred, 0, kFilterGauss, 0, 0, 12, 7, 0, 0, 0, 0,
                                  std::vector<int>{16, 900}.data()),
            0);
  EXPECT_EQ(Differences(blurred, expected, 12, 7), 0);
  EXPECT_EQ(Pixels(blurred).At(14, 7), Word(smallBefore, 14, 7));
  for (BASEIMAGE* image : {&input, &clipped, &reduced, &expected, &smallBefore}) FreeBaseImage(image);
}

TEST_F(GraphFilterTest, RefusalsAndNothingLeftAfterClipping) {
  ASSERT_EQ(Start(), 0);
  int graph = LoadPattern("g.png", 16, 8, 4);
  ASSERT_GE(graph, 0);
  EXPECT_EQ(FilterGraph(graph, 10), -1);                                  // no such filter
  EXPECT_EQ(FilterGraph(-5, kFilterInvert), -1);                          // no such graph
  EXPECT_EQ(FilterGraph(graph, kFilterBrightClip, 3, 100, 0, 0, 0), -1);  // comparison 2 or 5 only
  const int none[5] = {};
  EXPECT_EQ(ApplyGraphFilterBlend(0, graph, -1, graph, 0, kFilterInvert, 4, 0, 4, 8, 0, 0, 0, 0, none), -1);
  BASEIMAGE before = Read(graph);
  // Wholly outside the destination: nothing to do, and nothing drawn.
  EXPECT_EQ(ApplyGraphFilterBlend(0, graph, -1, graph, 0, kFilterInvert, 0, 0, 16, 8, 0, 0, 16, 0, none), 0);
  EXPECT_EQ(Differences(graph, before, 16, 8), 0);
  // A blend graph smaller than the source rectangle is refused.
  int tiny = LoadPattern("tiny.png", 4, 4, 5);
  EXPECT_EQ(ApplyGraphFilterBlend(1, graph, tiny, graph, 255, kBlendMultiple, 0, 0, 16, 8, 0, 0, 0, 0, none), -1);
  FreeBaseImage(&before);
}

TEST_F(GraphFilterTest, BlendsMixTheBlendGraphIn) {
  ASSERT_EQ(Start(), 0);
  int source = LoadPattern("s.png", 16, 8, 6), blend = LoadPattern("b.png", 16, 8, 7);
  ASSERT_GE(source, 0);
  ASSERT_GE(blend, 0);
  BASEIMAGE s = Read(source), b = Read(blend), expected{};
  AllocBaseImageARGB8(16, 8, &expected);
  SoftBlend(&s, &b, &expected, 16, 8, kBlendScreen, 200 / 255.0f);
  const int none[5] = {};
  ASSERT_EQ(ApplyGraphFilterBlend(1, source, blend, source, 200, kBlendScreen, 0, 0, 16, 8, 0, 0, 0, 0, none), 0);
  EXPECT_EQ(Differences(source, expected, 16, 8), 0);
  for (BASEIMAGE* image : {&s, &b, &expected}) FreeBaseImage(image);
}

}  // namespace
}  // namespace zt::test
