// The kernel's monotonic clock for the other families: the clock behind the
// millisecond clocks and the performance counter, manual-clock knob included,
// so that every clock a program can read moves together.
#pragma once

#include <cstdint>

namespace plat::kernel {

// Nanoseconds on the kernel's monotonic clock.
uint64_t ClockNanoseconds();
// Sleeps until the clock reads `time`. Under the manual clock nothing else
// moves time, so the sleep itself advances it to `time`.
void SleepUntilClock(uint64_t time);

}  // namespace plat::kernel
