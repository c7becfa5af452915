// The game's bloom chain (clip the darker pixels to black, reduce by 8, blur
// 16 pixels wide) on an 800 x 600 screen, through the CPU filters and on the
// device (pixel-shader passes on drawable graphs, with the engine started in
// a window; each chain ends with the blurred graph read back, so that the
// time includes the rendering and not only the issuing). The benchmark's
// time is the milliseconds per chain.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "engine/ZtLib.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_filter.h"
#include "engine/graphics/graph_filter_shader.h"

namespace {

constexpr int kWidth = 800, kHeight = 600;

void RandomPixels(zt::BASEIMAGE* image) {
  std::mt19937 random(1);
  auto* pixels = static_cast<uint8_t*>(image->pixels);
  for (int i = 0; i < image->pitch * image->height; ++i) pixels[i] = static_cast<uint8_t>(random());
}

void BM_BloomChainCpu(benchmark::State& state) {
  using namespace zt;
  BASEIMAGE screen{}, bright{}, small{}, blurred{};
  AllocBaseImageARGB8(kWidth, kHeight, &screen);
  AllocBaseImageARGB8(kWidth, kHeight, &bright);
  AllocBaseImageARGB8(kWidth / 8, kHeight / 8, &small);
  AllocBaseImageARGB8(kWidth / 8, kHeight / 8, &blurred);
  RandomPixels(&screen);
  const float black[4] = {0, 0, 0, 1};
  for (auto _ : state) {
    SoftFilterBrightClip(&screen, &bright, kWidth, kHeight, 2, 230, black);
    SoftFilterDownScale(&bright, &small, kWidth, kHeight, 8);
    SoftFilterGauss(&small, &blurred, kWidth / 8, kHeight / 8, 16, 9.0f);
    benchmark::DoNotOptimize(blurred.pixels);
  }
  for (BASEIMAGE* image : {&screen, &bright, &small, &blurred}) FreeBaseImage(image);
}
BENCHMARK(BM_BloomChainCpu)->Unit(benchmark::kMillisecond);

struct DeviceGraphs {
  int screen = -1, bright = -1, small = -1, blurred = -1;
};
DeviceGraphs g_graphs;

void BM_BloomChainDevice(benchmark::State& state) {
  using namespace zt;
  for (auto _ : state) {
    FilterGraphToGraph(g_graphs.screen, g_graphs.bright, kFilterBrightClip, kBrightClipDarker, 230, 1, 0, 255);
    FilterGraphToGraph(g_graphs.bright, g_graphs.small, kFilterDownScale, 8);
    FilterGraphToGraph(g_graphs.small, g_graphs.blurred, kFilterGauss, 16, 900);
    BASEIMAGE result{};
    CopyGraphToBaseImage(g_graphs.blurred, &result, nullptr);
    FreeBaseImage(&result);
  }
}

// The engine in a window with drawable graphs for the chain; false when the
// device path is not available here.
bool StartDevice() {
  using namespace zt;
  ChangeWindowMode(1);
  SetScreenMode(kWidth, kHeight, 32, 0);
  SetLogFileOutput(0);
  if (InitEngine() != 0) return false;
  if (!FilterShadersUsable()) {
    EndEngine();
    return false;
  }
  BASEIMAGE picture{};
  AllocBaseImageARGB8(kWidth, kHeight, &picture);
  RandomPixels(&picture);
  int loaded = CreateGraphFromBaseImagePair(&picture, nullptr, 0);
  FreeBaseImage(&picture);
  g_graphs.screen = MakeDrawableGraph(kWidth, kHeight, 1);
  g_graphs.bright = MakeDrawableGraph(kWidth, kHeight, 1);
  g_graphs.small = MakeDrawableGraph(kWidth / 8, kHeight / 8, 1);
  g_graphs.blurred = MakeDrawableGraph(kWidth / 8, kHeight / 8, 1);
  const int copy[4] = {0, 1, 2, 3};
  return ApplyGraphFilterBlend(1, loaded, loaded, g_graphs.screen, 255, kBlendRgbaMix, 0, 0, kWidth, kHeight, 0, 0, 0,
                               0, copy) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bool device = StartDevice();
  if (device) benchmark::RegisterBenchmark("BM_BloomChainDevice", &BM_BloomChainDevice)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  if (device) zt::EndEngine();
  return 0;
}
