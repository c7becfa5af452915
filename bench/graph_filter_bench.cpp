// The game's bloom chain (clip the darker pixels to black, reduce by 8, blur
// 16 pixels wide) on an 800 x 600 screen through the CPU filters; the
// benchmark's time is the milliseconds per chain.
#include <benchmark/benchmark.h>

#include <random>

#include "engine/graphics/graph_filter_ops.h"

namespace {

void BM_BloomChainCpu(benchmark::State& state) {
  using namespace zt;
  constexpr int kWidth = 800, kHeight = 600;
  BASEIMAGE screen{}, bright{}, small{}, blurred{};
  AllocBaseImageARGB8(kWidth, kHeight, &screen);
  AllocBaseImageARGB8(kWidth, kHeight, &bright);
  AllocBaseImageARGB8(kWidth / 8, kHeight / 8, &small);
  AllocBaseImageARGB8(kWidth / 8, kHeight / 8, &blurred);
  std::mt19937 random(1);
  auto* pixels = static_cast<uint8_t*>(screen.pixels);
  for (int i = 0; i < screen.pitch * kHeight; ++i) pixels[i] = static_cast<uint8_t>(random());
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

}  // namespace

BENCHMARK_MAIN();
