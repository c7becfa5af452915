// The filter entry points on a started engine: graphs filtered in place and
// into other graphs match the CPU operations run on the same pixels.
#include "engine/graphics/graph_filter.h"
#include "engine/device/device_core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/device/device_api.h"
#include "engine/device/draw_settings.h"
#include "engine/device/graphics_system.h"
#include "engine/device/render_state.h"
#include "engine/device/shaders.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_filter_shader.h"
#include "engine/window/window_state.h"
#include "tests/graphics/graphics_fixture.h"

namespace zt::test {
namespace {

class GraphFilterTest : public GraphicsTest {
 protected:
  // The speckled pattern with alpha from 64 up.
  static std::vector<uint32_t> PatternPixels(int width, int height, int seed) {
    std::vector<uint32_t> argb = Speckled(width, height, seed);
    for (size_t i = 0; i < argb.size(); ++i) argb[i] = (argb[i] & 0xFFFFFFu) | (uint32_t(64 + (i * 7) % 192) << 24);
    return argb;
  }
  int LoadPattern(const std::string& name, int width, int height, int seed) {
    return LoadGraphFile(WriteImage(name, width, height, PatternPixels(width, height, seed), "PNG32").c_str(), 1);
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
  EXPECT_EQ(DeviceCore().graphics.InPlaceFilterWorks, 1);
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
      {"hsb", [](int g) { return FilterGraph(g, kFilterHsb, kHsbShiftHue, 90, 40, -20); },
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
  ASSERT_EQ(WindowCore().screenMode.HardwareRendering, 0);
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

  ASSERT_EQ(FilterGraphToGraph(screen, bright, kFilterBrightClip, kBrightClipDarker, 230, 1, 0, 255), 0);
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
  EXPECT_EQ(FilterGraph(graph, 10), -1);          // no such filter
  EXPECT_EQ(FilterGraph(-5, kFilterInvert), -1);  // no such graph
  EXPECT_EQ(FilterGraph(graph, kFilterBrightClip, 3, 100, 0, 0, 0),
            -1);  // kBrightClipDarker or kBrightClipBrighter only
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

// A type past the last filter or blend (or below the first) is refused
// before any work: -1, every graph as it was and no work texture made. In
// place and into another graph, loaded or drawable, on the device's passes
// and on the CPU.
TEST_F(GraphFilterTest, ATypeOutsideTheNamedOnesIsRefusedAndChangesNothing) {
  for (int hardware : {1, 0}) {
    SCOPED_TRACE(hardware ? "textures" : "software");
    SetHardwareRenderFlag(hardware);
    ASSERT_EQ(Start(), 0);
    const int graph = LoadPattern("p.png", 16, 8, 7), other = LoadPattern("q.png", 16, 8, 8);
    const int drawable = MakeDrawableGraph(16, 8, 0);
    ASSERT_GE(graph, 0);
    ASSERT_GE(other, 0);
    ASSERT_GE(drawable, 0);
    const int none[5] = {};
    // Something other than black in the drawable graph, so that a write shows.
    ASSERT_EQ(FilterGraphToGraph(other, drawable, kFilterInvert), 0);
    struct Case {
      const char* name;
      std::function<int()> call;
    };
    const Case cases[] = {
        {"in place", [&] { return FilterGraph(graph, kFilterPremultipliedAlpha + 1); }},
        {"into a loaded graph", [&] { return FilterGraphToGraph(graph, other, kFilterPremultipliedAlpha + 1); }},
        {"into a drawable graph", [&] { return FilterGraphToGraph(graph, drawable, kFilterPremultipliedAlpha + 1); }},
        {"below the first", [&] { return FilterGraphToGraph(graph, drawable, kFilterMono - 1, 0, 0); }},
        {"blend",
         [&] {
           return ApplyGraphFilterBlend(1, graph, other, drawable, 255, kBlendMultipleAOnly + 1, 0, 0, 16, 8, 0, 0, 0,
                                        0, none);
         }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      BASEIMAGE before[3] = {Read(graph), Read(other), Read(drawable)};
      const int graphs = DeviceCore().graphHandles.count;
      EXPECT_EQ(c.call(), -1);
      EXPECT_EQ(DeviceCore().graphHandles.count, graphs);
      int index = 0;
      for (int g : {graph, other, drawable}) {
        BASEIMAGE after = Read(g);
        int changed = 0;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 16; ++x) changed += Word(after, x, y) != Word(before[index], x, y);
        EXPECT_EQ(changed, 0) << "graph " << index;
        FreeBaseImage(&after);
        FreeBaseImage(&before[index++]);
      }
    }
    EndEngine();
  }
  SetHardwareRenderFlag(1);
}

// A rectangle of a graph is read into a new image of its size when it lies
// inside the graph and is at least one pixel wide and high; any other is
// refused and makes no image. On textures and on the software screen's
// images alike.
TEST_F(GraphFilterTest, CopiesRectanglesOfAtLeastOnePixelInsideTheGraph) {
  for (int hardware : {1, 0}) {
    SCOPED_TRACE(hardware ? "textures" : "software");
    SetHardwareRenderFlag(hardware);
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(WindowCore().screenMode.HardwareRendering, hardware);
    const std::vector<uint32_t> argb = PatternPixels(16, 8, 6);
    const int graph = LoadPattern("rect.png", 16, 8, 6);
    ASSERT_GE(graph, 0);
    struct Case {
      plat::RECT rect;
      bool taken;
    } cases[] = {
        // clang-format off
        {{0, 0, 16, 8}, true},   {{3, 2, 10, 7}, true},   {{15, 7, 16, 8}, true},  {{0, 4, 16, 5}, true},
        {{0, 4, 16, 4}, false},  {{5, 0, 5, 8}, false},   {{0, 0, 0, 0}, false},   {{6, 5, 4, 6}, false},
        {{2, 6, 9, 3}, false},   {{0, 0, 17, 8}, false},  {{0, 0, 16, 9}, false},  {{-1, 0, 4, 4}, false},
        {{0, -1, 4, 4}, false},  {{16, 8, 17, 9}, false},
        // clang-format on
    };
    for (const Case& c : cases) {
      const plat::RECT& r = c.rect;
      SCOPED_TRACE(::testing::Message() << r.left << "," << r.top << " - " << r.right << "," << r.bottom);
      BASEIMAGE image{};
      ASSERT_EQ(CopyGraphToBaseImage(graph, &image, &r), c.taken ? 0 : -1);
      if (!c.taken) {
        EXPECT_EQ(image.pixels, nullptr);
        continue;
      }
      ASSERT_EQ(image.width, r.right - r.left);
      ASSERT_EQ(image.height, r.bottom - r.top);
      int bad = 0;
      for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
          const uint32_t want = argb[static_cast<size_t>((r.top + y) * 16 + r.left + x)];
          // The software screen's images keep no alpha.
          const uint32_t mask = hardware ? 0xFFFFFFFFu : 0xFFFFFFu;
          bad += (Word(image, x, y) & mask) != (want & mask);
        }
      EXPECT_EQ(bad, 0);
      FreeBaseImage(&image);
    }
    BASEIMAGE none{};
    EXPECT_EQ(CopyGraphToBaseImage(-5, &none, nullptr), -1);
    EXPECT_EQ(CopyGraphToBaseImage(graph, nullptr, nullptr), -1);
    EndEngine();
  }
  SetHardwareRenderFlag(1);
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

// ---------------------------------------------------------------- the device path

class ShaderFilterTest : public GraphFilterTest {
 protected:
  void SetUp() override {
    GraphFilterTest::SetUp();
    ASSERT_EQ(Start(), 0);
    // These tests are about the pixel-shader passes.
    ASSERT_EQ(FilterShadersUsable(), 1);
  }
  // Alpha through every value, 0 included (pixels that show nothing).
  int LoadAlphaPattern(const std::string& name, int width, int height, int seed) {
    std::vector<uint32_t> argb = Speckled(width, height, seed);
    for (size_t i = 0; i < argb.size(); ++i) argb[i] = (argb[i] & 0xFFFFFFu) | (uint32_t((i * 37) % 256) << 24);
    return LoadGraphFile(WriteImage(name, width, height, argb, "PNG32").c_str(), 1);
  }
  // A drawable graph holding a loaded pattern.
  int DrawablePattern(const std::string& name, int width, int height, int seed) {
    int loaded = LoadPattern(name, width, height, seed);
    int graph = MakeDrawableGraph(width, height, 1);
    EXPECT_GE(graph, 0);
    const int copy[4] = {kRgbaMixSourceRed, kRgbaMixSourceGreen, kRgbaMixSourceBlue, kRgbaMixSourceAlpha};
    EXPECT_EQ(
        ApplyGraphFilterBlend(1, loaded, loaded, graph, 255, kBlendRgbaMix, 0, 0, width, height, 0, 0, 0, 0, copy), 0);
    return graph;
  }
  // Channels further apart than 2, the first few reported.
  static int Compare(const BASEIMAGE& got, const BASEIMAGE& want, int width, int height) {
    int bad = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        uint32_t a = Word(got, x, y), b = Word(want, x, y);
        for (int shift = 0; shift < 32; shift += 8)
          if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > 2) {
            if (bad++ < 3) ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << a << " want " << b;
            break;
          }
      }
    return bad;
  }
  static int Compare(int graph, const BASEIMAGE& want, int width, int height) {
    BASEIMAGE got = Read(graph);
    int bad = Compare(got, want, width, height);
    FreeBaseImage(&got);
    return bad;
  }
};

// Every filter on the device against its CPU definition, into a drawable
// graph (so that the pass draws straight into the destination).
TEST_F(ShaderFilterTest, EveryFilterMatchesTheCpuDefinition) {
  const int w = 37, h = 21;
  int source = LoadPattern("src.png", w, h, 21);
  int gradient = LoadPattern("gradient.png", 29, 3, 22);
  ASSERT_GE(source, 0);
  ASSERT_GE(gradient, 0);
  BASEIMAGE in = Read(source), ramp = Read(gradient);
  const float black[4] = {0, 0, 0, 1}, tint[4] = {0.2f, 0.4f, 0.6f, 0.8f};
  auto color = [](int r, int g, int b) { return static_cast<int>(PackScreenColor(r, g, b)); };
  using Cpu = std::function<void(const BASEIMAGE*, BASEIMAGE*)>;
  struct Case {
    const char* name;
    int type;
    std::vector<int> params;
    int divisor;
    Cpu cpu;
  } cases[] = {
      // clang-format off
      {"mono", kFilterMono, {40, -60}, 1, [&](auto s, auto d) { SoftFilterMono(s, d, w, h, 40 * 100.0f / 255, -60 * 100.0f / 255); }},
      {"grey", kFilterMono, {0, 0}, 1, [&](auto s, auto d) { SoftFilterMono(s, d, w, h, 0, 0); }},
      {"gauss 8", kFilterGauss, {8, 250}, 1, [&](auto s, auto d) { SoftFilterGauss(s, d, w, h, 8, 2.5f); }},
      {"gauss 16", kFilterGauss, {16, 900}, 1, [&](auto s, auto d) { SoftFilterGauss(s, d, w, h, 16, 9.0f); }},
      {"gauss 32", kFilterGauss, {20, 3000}, 1, [&](auto s, auto d) { SoftFilterGauss(s, d, w, h, 32, 30.0f); }},
      {"gauss 0", kFilterGauss, {16, 0}, 1, [&](auto s, auto d) { SoftFilterGauss(s, d, w, h, 16, 0.0f); }},
      {"down 2", kFilterDownScale, {1}, 2, [&](auto s, auto d) { SoftFilterDownScale(s, d, w, h, 2); }},
      {"down 4", kFilterDownScale, {3}, 4, [&](auto s, auto d) { SoftFilterDownScale(s, d, w, h, 4); }},
      {"down 8", kFilterDownScale, {8}, 8, [&](auto s, auto d) { SoftFilterDownScale(s, d, w, h, 8); }},
      {"clip fill less", kFilterBrightClip, {kBrightClipDarker, 120, 1, color(0, 0, 0), 255}, 1,
       [&](auto s, auto d) { SoftFilterBrightClip(s, d, w, h, 2, 120, black); }},
      {"clip fill greater", kFilterBrightClip, {kBrightClipBrighter, 90, 1, color(51, 102, 153), 204}, 1,
       [&](auto s, auto d) { SoftFilterBrightClip(s, d, w, h, 5, 90, tint); }},
      {"clip less", kFilterBrightClip, {kBrightClipDarker, 120, 0, 0, 0}, 1,
       [&](auto s, auto d) { SoftFilterBrightClip(s, d, w, h, 2, 120, nullptr); }},
      {"clip greater", kFilterBrightClip, {kBrightClipBrighter, 90, 0, 0, 0}, 1,
       [&](auto s, auto d) { SoftFilterBrightClip(s, d, w, h, 5, 90, nullptr); }},
      {"hsb shift", kFilterHsb, {kHsbShiftHue, 90, 40, -20}, 1,
       [&](auto s, auto d) { SoftFilterHsb(s, d, w, h, 0, 90, 40 * 100.0f / 255, -20 * 100.0f / 255); }},
      {"hsb shift back", kFilterHsb, {kHsbShiftHue, -150, -100, 60}, 1,
       [&](auto s, auto d) { SoftFilterHsb(s, d, w, h, 0, -150, -100 * 100.0f / 255, 60 * 100.0f / 255); }},
      {"hsb set", kFilterHsb, {kHsbSetHue, 0, 30, 10}, 1,
       [&](auto s, auto d) { SoftFilterHsb(s, d, w, h, 1, 0, 30 * 100.0f / 255, 10 * 100.0f / 255); }},
      {"invert", kFilterInvert, {}, 1, [&](auto s, auto d) { SoftFilterInvert(s, d, w, h); }},
      {"level", kFilterLevel, {30, 220, 120, 10, 240}, 1,
       [&](auto s, auto d) { SoftFilterLevel(s, d, w, h, 30, 220, 1.2f, 10, 240); }},
      {"level gamma", kFilterLevel, {0, 255, 45, 0, 255}, 1,
       [&](auto s, auto d) { SoftFilterLevel(s, d, w, h, 0, 255, 0.45f, 0, 255); }},
      // An empty input range: a step at the minimum, not a division by zero.
      {"level step", kFilterLevel, {100, 100, 100, 20, 230}, 1,
       [&](auto s, auto d) { SoftFilterLevel(s, d, w, h, 100, 100, 1.0f, 20, 230); }},
      {"two colour", kFilterTwoColor, {100, color(10, 20, 30), 40, color(250, 240, 230), 220}, 1,
       [&](auto s, auto d) {
         const float dark[4] = {10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 40 / 255.0f};
         const float bright[4] = {250 / 255.0f, 240 / 255.0f, 230 / 255.0f, 220 / 255.0f};
         SoftFilterTwoColor(s, d, w, h, 100, dark, bright);
       }},
      {"gradient", kFilterGradientMap, {gradient, 0}, 1,
       [&](auto s, auto d) { SoftFilterGradientMap(s, d, w, h, &ramp, 0); }},
      {"gradient reversed", kFilterGradientMap, {gradient, 1}, 1,
       [&](auto s, auto d) { SoftFilterGradientMap(s, d, w, h, &ramp, 1); }},
      {"premultiplied", kFilterPremultipliedAlpha, {}, 1,
       [&](auto s, auto d) { SoftFilterPremultipliedAlpha(s, d, w, h); }},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int dest = MakeDrawableGraph(w, h, 1);
    ASSERT_GE(dest, 0);
    BASEIMAGE expected = Read(dest);  // what BrightClip without fill keeps
    c.cpu(&in, &expected);
    std::vector<int> params = c.params;
    params.resize(5);
    ASSERT_EQ(ApplyGraphFilterBlend(0, source, -1, dest, 0, c.type, 0, 0, w, h, 0, 0, 0, 0, params.data()), 0);
    EXPECT_EQ(Compare(dest, expected, w / c.divisor, h / c.divisor), 0);
    FreeBaseImage(&expected);
    DeleteGraphAnyThread(dest);
  }
  EXPECT_FALSE(LogHas("フィルター用シェーダーの作成に失敗しました"));
  FreeBaseImage(&in);
  FreeBaseImage(&ramp);
}

// Every blend and channel mix on the device against the CPU, with alphas
// down to 0 (where the blends that weigh by alpha leave nothing to show).
TEST_F(ShaderFilterTest, EveryBlendMatchesTheCpuDefinition) {
  const int w = 23, h = 17;
  int source = LoadAlphaPattern("s.png", w, h, 31), blend = LoadAlphaPattern("b.png", w, h, 32);
  ASSERT_GE(source, 0);
  ASSERT_GE(blend, 0);
  BASEIMAGE s = Read(source), b = Read(blend);
  for (int type = 0; type < kBlendTypeCount; ++type) {
    if (type == kBlendRgbaMix) continue;
    for (int ratio : {255, 140, 0}) {
      SCOPED_TRACE("type " + std::to_string(type) + " ratio " + std::to_string(ratio));
      int dest = MakeDrawableGraph(w, h, 1);
      BASEIMAGE expected{};
      AllocBaseImageARGB8(w, h, &expected);
      ZeroBaseImageRect(&expected, 0, 0, w, h);
      SoftBlend(&s, &b, &expected, w, h, type, ratio / 255.0f);
      ASSERT_EQ(ApplyGraphFilterBlend(1, source, blend, dest, ratio, type, 0, 0, w, h, 0, 0, 0, 0, nullptr), 0);
      EXPECT_EQ(Compare(dest, expected, w, h), 0);
      FreeBaseImage(&expected);
      DeleteGraphAnyThread(dest);
    }
  }
  // Channel mixes: from one graph (the shader pack), R = G = B with the
  // alpha of the other graph, R, G, B in order, any other mix, and a
  // selector naming no channel (its channel is 0).
  constexpr int kNoChannel = 8;
  const std::vector<std::vector<int>> mixes = {
      {kRgbaMixSourceBlue, kRgbaMixSourceGreen, kRgbaMixSourceRed, kRgbaMixSourceAlpha},
      {kRgbaMixBlendAlpha, kRgbaMixBlendRed, kRgbaMixBlendRed, kRgbaMixBlendGreen},
      {kRgbaMixSourceGreen, kRgbaMixSourceGreen, kRgbaMixSourceGreen, kRgbaMixBlendAlpha},
      {kRgbaMixBlendBlue, kRgbaMixBlendBlue, kRgbaMixBlendBlue, kRgbaMixSourceRed},
      {kRgbaMixSourceRed, kRgbaMixSourceGreen, kRgbaMixSourceBlue, kRgbaMixBlendRed},
      {kRgbaMixBlendRed, kRgbaMixBlendGreen, kRgbaMixBlendBlue, kRgbaMixSourceAlpha},
      {kRgbaMixSourceRed, kRgbaMixBlendGreen, kRgbaMixSourceAlpha, kRgbaMixBlendBlue},
      {kNoChannel, kRgbaMixSourceGreen, kRgbaMixBlendBlue, kRgbaMixSourceBlue}};
  for (const auto& mix : mixes) {
    SCOPED_TRACE(::testing::PrintToString(mix));
    int dest = MakeDrawableGraph(w, h, 1);
    BASEIMAGE expected{};
    AllocBaseImageARGB8(w, h, &expected);
    ZeroBaseImageRect(&expected, 0, 0, w, h);
    SoftBlendRgbaMix(&s, &b, &expected, w, h, mix.data());
    ASSERT_EQ(ApplyGraphFilterBlend(1, source, blend, dest, 255, kBlendRgbaMix, 0, 0, w, h, 0, 0, 0, 0, mix.data()), 0);
    EXPECT_EQ(Compare(dest, expected, w, h), 0);
    FreeBaseImage(&expected);
    DeleteGraphAnyThread(dest);
  }
  EXPECT_FALSE(LogHas("フィルター用シェーダーの作成に失敗しました"));
  for (BASEIMAGE* image : {&s, &b}) FreeBaseImage(image);
}

// In place: the pass reads the graph it draws into (the device samples a
// copy), and with in-place filtering off it goes through a work texture.
TEST_F(ShaderFilterTest, InPlaceDownScaleAndGaussGiveTheCpuResult) {
  const int w = 40, h = 24;
  for (int inPlace : {1, 0}) {
    DeviceCore().graphics.InPlaceFilterWorks = inPlace;
    struct Case {
      const char* name;
      std::function<int(int)> filter;
      std::function<void(const BASEIMAGE*, BASEIMAGE*)> cpu;
      int width, height;
    } cases[] = {
        {"down 4", [](int g) { return FilterGraph(g, kFilterDownScale, 4); },
         [&](const BASEIMAGE* s, BASEIMAGE* d) { SoftFilterDownScale(s, d, w, h, 4); }, w / 4, h / 4},
        {"down 8", [](int g) { return FilterGraph(g, kFilterDownScale, 8); },
         [&](const BASEIMAGE* s, BASEIMAGE* d) { SoftFilterDownScale(s, d, w, h, 8); }, w / 8, h / 8},
        {"gauss", [](int g) { return FilterGraph(g, kFilterGauss, 16, 900); },
         [&](const BASEIMAGE* s, BASEIMAGE* d) { SoftFilterGauss(s, d, w, h, 16, 9.0f); }, w, h},
        {"hsb", [](int g) { return FilterGraph(g, kFilterHsb, kHsbShiftHue, 45, 20, 20); },
         [&](const BASEIMAGE* s, BASEIMAGE* d) {
           SoftFilterHsb(s, d, w, h, 0, 45, 20 * 100.0f / 255, 20 * 100.0f / 255);
         },
         w, h},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (inPlace ? " in place" : " through a work texture"));
      int graph = DrawablePattern("p.png", w, h, 40);
      BASEIMAGE before = Read(graph), expected = Read(graph);
      c.cpu(&before, &expected);
      ASSERT_EQ(c.filter(graph), 0);
      // The reduced image at the corner; the rest of the graph as it was.
      EXPECT_EQ(Compare(graph, expected, w, h), 0);
      FreeBaseImage(&before);
      FreeBaseImage(&expected);
      DeleteGraphAnyThread(graph);
    }
  }
}

// The blur's taps stop at the graph's own edges: the pixels beside it in a
// shared texture (a divided image) do not bleed in.
TEST_F(ShaderFilterTest, GaussRepeatsTheEdgesOfAGraphInASharedTexture) {
  std::vector<uint32_t> argb(40 * 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 40; ++x) argb[y * 40 + x] = x < 20 ? 0xFF000000u | Pattern(x, y, 5) : 0xFFFFFFFFu;
  argb[0] = 0xFFFFFFFFu;
  int handles[2] = {-1, -1};
  ASSERT_EQ(LoadGraphFileDivided(WriteImage("two.png", 40, 16, argb, "PNG32").c_str(), 2, 2, 1, 20, 16, handles, 1), 0);
  for (int piece : {0, 1}) {
    SCOPED_TRACE(piece);
    BASEIMAGE in = Read(handles[piece]), expected{};
    AllocBaseImageARGB8(20, 16, &expected);
    SoftFilterGauss(&in, &expected, 20, 16, 32, 40.0f);
    int dest = MakeDrawableGraph(20, 16, 1);
    ASSERT_EQ(FilterGraphToGraph(handles[piece], dest, kFilterGauss, 32, 4000), 0);
    EXPECT_EQ(Compare(dest, expected, 20, 16), 0);
    FreeBaseImage(&in);
    FreeBaseImage(&expected);
  }
}

// BrightClip without fill leaves the clipped pixels as the destination has
// them, also when the pass draws into a work texture that an earlier filter
// left other pixels in, and into a graph that is no render target.
TEST_F(ShaderFilterTest, BrightClipWithoutFillKeepsTheDestinationsPixels) {
  const int w = 30, h = 20;
  DeviceCore().graphics.InPlaceFilterWorks = 0;  // every in-place pass through a work texture
  int graph = DrawablePattern("a.png", w, h, 50);
  ASSERT_EQ(FilterGraph(graph, kFilterInvert), 0);  // leaves its result in the work texture
  ASSERT_EQ(FilterGraph(graph, kFilterInvert), 0);
  BASEIMAGE before = Read(graph), expected = Read(graph);
  SoftFilterBrightClip(&before, &expected, w, h, 2, 128, nullptr);
  ASSERT_EQ(FilterGraph(graph, kFilterBrightClip, kBrightClipDarker, 128, 0, 0, 0), 0);
  EXPECT_EQ(Compare(graph, expected, w, h), 0);

  int source = LoadPattern("c.png", w, h, 51), loaded = LoadPattern("d.png", w, h, 52);
  BASEIMAGE in = Read(source), kept = Read(loaded);
  SoftFilterBrightClip(&in, &kept, w, h, 5, 100, nullptr);
  ASSERT_EQ(FilterGraphToGraph(source, loaded, kFilterBrightClip, kBrightClipBrighter, 100, 0, 0, 0), 0);
  EXPECT_EQ(Compare(loaded, kept, w, h), 0);
  for (BASEIMAGE* image : {&before, &expected, &in, &kept}) FreeBaseImage(image);
}

// A filter leaves the draw settings and the draw target as it found them.
TEST_F(ShaderFilterTest, DrawStateIsLeftAsItWas) {
  int source = LoadPattern("s.png", 16, 16, 60);
  int target = MakeDrawableGraph(64, 32, 1);
  ASSERT_EQ(SetDrawTarget(target), 0);
  SetDrawAreaRect(4, 4, 40, 20);
  SetBlendModeAndParam(kBlendModeAlpha, 128);
  SetDrawFilterMode(kDrawFilterAnisotropic);
  SetAlphaTestModeAndParam(kCompareGreater, 30);
  const DrawSettings before = DeviceCore().drawSettings;
  const plat::D3DVIEWPORT9 viewport = StateCache().Viewport;
  plat::IDirect3DSurface9* renderTarget = StateCache().RenderTargets[0];
  ASSERT_EQ(FilterGraph(source, kFilterGauss, 8, 300), 0);
  EXPECT_EQ(DeviceCore().drawSettings.BlendMode, before.BlendMode);
  EXPECT_EQ(DeviceCore().drawSettings.BlendParam, before.BlendParam);
  EXPECT_EQ(DeviceCore().drawSettings.FilterMode, before.FilterMode);
  EXPECT_EQ(DeviceCore().drawSettings.AlphaTestFunc, before.AlphaTestFunc);
  EXPECT_EQ(DeviceCore().drawSettings.AlphaTestRef, before.AlphaTestRef);
  EXPECT_EQ(DeviceCore().drawSettings.DrawTargets[0], target);
  EXPECT_EQ(StateCache().RenderTargets[0], renderTarget);
  EXPECT_EQ(std::memcmp(&StateCache().Viewport, &viewport, sizeof viewport), 0);
  EXPECT_EQ(GetUserPixelShader(), 0);
}

// Every program is in the engine's shader archive under its file name and
// makes a pixel shader (the archive LZ-codes members where that pays: they
// reach the device through the archive reader).
TEST_F(ShaderFilterTest, EveryFilterProgramIsInTheShaderArchive) {
  // clang-format off
  std::vector<std::string> files = {
      "Mono.pso", "Gauss_08Pixel_PS.pso", "Gauss_16Pixel_PS.pso", "Gauss_32Pixel_PS.pso", "DownScaleX2.pso",
      "DownScaleX4.pso", "DownScaleX8.pso", "BrightClipLess.pso", "BrightClipFillLess.pso", "BrightClipGreater.pso",
      "BrightClipFillGreater.pso", "Hsb_RGB_TO_HSB.pso", "Hsb_HSB_TO_RGB.pso", "Hsb_HSB_HLOCK.pso", "Invert.pso",
      "Level.pso", "TwoColor.pso", "GradientMap.pso", "GradientMapRev.pso", "PremultipliedAlpha.pso",
      "BasBF_Normal.pso", "BasBF_Multiple.pso", "BasBF_Difference.pso", "BasBF_Add.pso", "BasBF_Screen.pso",
      "BasBF_Overlay.pso", "BasBF_Dodge.pso", "BasBF_Burn.pso", "BasBF_Darken.pso", "BasBF_Lighten.pso",
      "BasBF_SoftLight.pso", "BasBF_HardLight.pso", "BasBF_Exclusion.pso", "BasBF_Normal_AlphaCh.pso",
      "BasBF_Add_AlphaCh.pso", "BasBF_Multiple_AOnly.pso", "RGBAMix_Base.pso"};
  // clang-format on
  const char letters[] = "RGBA";
  for (int a = 0; a < 4; ++a) {
    for (int c = 0; c < 3; ++c)
      files.push_back(std::string("RGBAMix_S") + letters[c] + "S" + letters[c] + "S" + letters[c] + "B" + letters[a] +
                      ".pso");
    files.push_back(std::string("RGBAMix_SRSGSBB") + letters[a] + ".pso");
  }
  for (const std::string& file : files) {
    int shader = LoadArchivePixelShader(0, file.c_str());
    EXPECT_GE(shader, 0) << file;
    EXPECT_EQ(SelectUserPixelShader(shader), 0) << file;
  }
  SelectUserPixelShader(0);
}

}  // namespace
}  // namespace zt::test
