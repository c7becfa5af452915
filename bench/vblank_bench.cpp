// Frame pacing of the vertical-blank clock: the engine's frame (wait for the
// blank through DirectDraw, then present) at 60 Hz. The reported frame time
// should sit at one refresh period (16.67 ms) with the processor mostly idle.
#include <benchmark/benchmark.h>

#include "platform/com/com.h"
#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/vblank.h"

namespace {

void BM_WaitForVerticalBlank60Hz(benchmark::State& state) {
  plat::knobs::SetRefreshRate(60);
  plat::CoInitializeEx(nullptr, plat::COINIT_MULTITHREADED);
  void* object = nullptr;
  if (plat::CoCreateInstance(plat::CLSID_DirectDraw7, nullptr, plat::CLSCTX_ALL, plat::IID_IDirectDraw7, &object) !=
      plat::S_OK) {
    state.SkipWithError("no DirectDraw object");
    return;
  }
  auto* dd = static_cast<plat::IDirectDraw7*>(object);
  dd->Initialize(nullptr);
  dd->WaitForVerticalBlank(plat::DDWAITVB_BLOCKBEGIN, nullptr);
  for (auto _ : state) dd->WaitForVerticalBlank(plat::DDWAITVB_BLOCKBEGIN, nullptr);
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  dd->Release();
  plat::CoUninitialize();
  plat::knobs::SetRefreshRate(0);
}
BENCHMARK(BM_WaitForVerticalBlank60Hz)->Iterations(60)->UseRealTime()->Unit(benchmark::kMillisecond);

// A present after each wait must not wait a second time.
void BM_PacedPresentations(benchmark::State& state) {
  plat::knobs::SetRefreshRate(60);
  int64_t lastShown = -1;
  plat::vblank::WaitForNextBegin();
  for (auto _ : state) {
    plat::vblank::WaitForNextBegin();
    plat::vblank::PacePresentation(&lastShown);
  }
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  plat::knobs::SetRefreshRate(0);
}
BENCHMARK(BM_PacedPresentations)->Iterations(60)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
