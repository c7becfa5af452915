#include "platform/ddraw/vblank.h"

#include <SDL2/SDL.h>
#include <atomic>

#include "platform/kernel/clock.h"
#include "platform/window/window.h"

namespace plat::vblank {

namespace {

// The refresh-rate test knob (0: the display's), the blank waited for last
// and the waits made: three atomics read on any thread without a lock, the
// blanks' whole state.
std::atomic<int> g_knobRate{0};
std::atomic<int64_t> g_lastWaited{-1};
std::atomic<uint64_t> g_waits{0};

// The kernel's clock, so that the manual-clock knob moves the blanks with
// the performance counter the engine measures them by.
int64_t Monotonic() { return static_cast<int64_t>(kernel::ClockNanoseconds()); }

void SleepUntil(int64_t time) { kernel::SleepUntilClock(static_cast<uint64_t>(time)); }

}  // namespace

int RefreshRateHz() {
  int rate = g_knobRate.load();
  if (rate > 0) return rate;
  // The display mode as the window family reports it (a mode change
  // included), once SDL runs.
  if (SDL_WasInit(SDL_INIT_VIDEO)) {
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    if (EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode) && mode.dmDisplayFrequency > 1) {
      return static_cast<int>(mode.dmDisplayFrequency);
    }
  }
  return 60;
}

int64_t PeriodNanoseconds() { return 1000000000 / RefreshRateHz(); }

int64_t Now() { return Monotonic(); }

int64_t IndexAt(int64_t time) { return time / PeriodNanoseconds(); }

namespace {

// Sleeps until the next blank begins; returns its index.
int64_t SleepToNextBegin() {
  int64_t period = PeriodNanoseconds();
  int64_t next = Now() / period + 1;
  SleepUntil(next * period);
  return next;
}

}  // namespace

int64_t WaitForNextBegin() {
  int64_t next = SleepToNextBegin();
  g_lastWaited.store(next);
  g_waits.fetch_add(1);
  return next;
}

void WaitForEnd() {
  int64_t period = PeriodNanoseconds();
  int64_t now = Now();
  int64_t index = now / period;
  int64_t end = index * period + period / 20;
  if (now >= end) end += period;
  SleepUntil(end);
  g_lastWaited.store(end / period);
  g_waits.fetch_add(1);
}

bool InBlank(int64_t time) {
  int64_t period = PeriodNanoseconds();
  return time % period < period / 20;
}

uint32_t ScanLine(int64_t time, uint32_t lines) {
  int64_t period = PeriodNanoseconds();
  int64_t blank = period / 20;
  int64_t phase = time % period;
  if (phase < blank) return 0;
  return static_cast<uint32_t>((phase - blank) * lines / (period - blank));
}

int64_t LastWaitedIndex() { return g_lastWaited.load(); }

uint64_t WaitCount() { return g_waits.load(); }

void PacePresentation(int64_t* lastShown) {
  int64_t current = IndexAt(Now());
  if (*lastShown >= current && LastWaitedIndex() != current) current = SleepToNextBegin();
  *lastShown = current;
}

}  // namespace plat::vblank

namespace plat::knobs {
void SetRefreshRate(int hz) { vblank::g_knobRate.store(hz > 0 ? hz : 0); }
}  // namespace plat::knobs
