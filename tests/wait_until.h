// Waiting in a test for work another thread does: the test names the event
// it expects and polls for it, with a deadline only as a guard against a
// hang. The guard is the system's monotonic clock, never the kernel family's
// clocks, which a test may have made manual or virtual; it is long enough
// that no machine at any load reaches it while the work still goes on.
// (POSIX time calls: libstdc++'s <chrono> cannot be compiled for cp932.)
#pragma once

#include <time.h>

#include <cstdint>

namespace zt::test {

constexpr int64_t kWaitGuardSeconds = 60;

inline int64_t MonotonicNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Runs `step` (a message pass, a refresh, nothing) until `done` holds;
// false when the guard ran out first. Between turns the thread gives the
// processor up for a moment, so that the thread it waits for can run on a
// loaded machine.
template <class Done, class Step>
bool WaitUntil(Done&& done, Step&& step) {
  const int64_t guard = MonotonicNanoseconds() + kWaitGuardSeconds * 1000000000;
  while (!done()) {
    if (MonotonicNanoseconds() > guard) return done();
    step();
    timespec pause{0, 200000};
    nanosleep(&pause, nullptr);
  }
  return true;
}

template <class Done>
bool WaitUntil(Done&& done) {
  return WaitUntil(done, [] {});
}

}  // namespace zt::test
