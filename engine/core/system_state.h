// The engine's platform state block. Members owned by other parts of the core
// (the log, the memory manager) keep their own blocks and survive the reset
// of this one at window creation.
#pragma once

#include <cstdint>

namespace zt {

constexpr int kPathBufferSize = 260;  // every engine path buffer holds this many bytes

struct WindowSystemState {
  // Pre-start settings.
  int windowMode;
  int asyncLoad;
  int plainFiles;
  int noWindow, noGraphics, noSound, noInput;
  // Character set index of the multibyte text functions (0 default,
  // 1 Shift-JIS, 2 Korean, 3 traditional Chinese, 4 simplified Chinese) and
  // the code page it stands for.
  int charSet;
  int codePage;

  // Run state.
  int initialised;
  int initialising;
  int ending;
  char startDirectory[kPathBufferSize];

  // System facts.
  int processorCount;
  int mmxAvailable;
  int64_t performanceFrequency;
  int performanceCounterAvailable;
  int processorClockAvailable;
  uint64_t processorClock;  // time-stamp counter ticks per second
};

extern WindowSystemState g_WinSys;

// The character set index the text functions use (Shift-JIS rules while unset).
inline int EngineCharSet() { return g_WinSys.charSet; }

}  // namespace zt
