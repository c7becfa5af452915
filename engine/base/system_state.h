// The engine's run state and the facts it learns about the system, in one
// record reached through SystemCore(): the start settings that say which
// subsystems run and how texts and files are read, whether the engine is
// starting, running or ending, and the processor, clock and system facts.
// The main window's settings and run state are engine/window's record
// (WindowCore()); the log and the memory manager keep records of their own.
#pragma once

#include <cstdint>

namespace zt {

constexpr int kPathBufferSize = 260;  // every engine path buffer holds this many bytes

struct SystemState {
  // Pre-start settings.
  int asyncLoad;                                // the loading-thread flag as the game set it (GetAsyncLoadFlag)
  bool plainFiles;                              // files are read from the folders, never from archives
  bool noWindow, noGraphics, noSound, noInput;  // subsystems left out of the start
  // Character set of the multibyte text functions (kCharSet*, text.h) and
  // the code page it stands for.
  int charSet;
  int codePage;

  // Run state.
  bool initialised;           // the start finished and the end has not begun
  bool initialising;          // the start is under way
  bool ending;                // the end is under way
  bool comInitialised;        // COM was started for the main thread (ended with it)
  unsigned int mainThreadId;  // the thread that made the main window; 0 before
  char startDirectory[kPathBufferSize];

  // System facts.
  int processorCount;
  bool mmxAvailable;
  int64_t performanceFrequency;  // performance-counter ticks per second
  bool performanceCounterAvailable;
  bool processorClockAvailable;
  uint64_t processorClock;  // time-stamp counter ticks per second

  // Facts recorded by the system information log.
  int osCode;  // kOs* (system_info.h)
  char osText[256];
  char processorName[256];
  int processorSpeedMHz;
  bool sseAvailable;
  bool sse2Available;
  uint32_t directXVersion;
};

SystemState& SystemCore();

// The character set index the text functions use (Shift-JIS rules while unset).
inline int EngineCharSet() { return SystemCore().charSet; }

}  // namespace zt
