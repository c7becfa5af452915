// Every engine start measures the display's refresh over about eleven
// vertical blanks. Tests that start the engine run the stand-in's
// vertical-blank clock fast, so that the measurement costs a few short
// sleeps instead of a fifth of a second; only the pacing test keeps 60 Hz.
#pragma once

#include "platform/ddraw/vblank.h"

namespace zt::test {

constexpr int kFastRefreshRate = 10000;  // Hz

// Until the returned guard goes out of scope.
struct FastVerticalBlank {
  FastVerticalBlank() { plat::knobs::SetRefreshRate(kFastRefreshRate); }
  ~FastVerticalBlank() { plat::knobs::SetRefreshRate(0); }
  FastVerticalBlank(const FastVerticalBlank&) = delete;
  FastVerticalBlank& operator=(const FastVerticalBlank&) = delete;
};

}  // namespace zt::test
