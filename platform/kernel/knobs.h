// Test knobs of the kernel family. Tests use them to see or steer what the
// engine gets from the system; the program itself never calls them.
#pragma once

#include <cstdint>

namespace plat::knobs {

// Everything written with OutputDebugStringA goes to the sink (null: dropped).
using DebugOutputSink = void (*)(const char* text, void* user);
void SetDebugOutputSink(DebugOutputSink sink, void* user);

// A pseudo-module made unavailable behaves as a missing DLL.
void SetModuleAvailable(const char* name, bool available);

// After `successes` more successful heap allocations every further one fails,
// until the knob is set back to -1.
void SetHeapFailAfter(long successes);

// The clocks (timeGetTime, GetTickCount, the performance counter) read a
// manual clock while it is on; it starts at the real time of the switch.
void SetManualClock(bool on);
void AdvanceManualClock(uint64_t nanoseconds);
// Offset added to the millisecond clocks, to reach their wrap points.
void SetMillisecondClockOffset(int64_t milliseconds);
// A zero frequency and a failing QueryPerformanceCounter, as on machines
// without a performance counter.
void SetPerformanceCounterAvailable(bool available);

// The named file call ("CreateFileA" for creating or truncating a file,
// "WriteFile", "FlushFileBuffers", "MoveFileExA") fails with the error given,
// without touching the file system, until the knob is cleared with null.
void SetFailingFileCall(const char* call, unsigned long error);

}  // namespace plat::knobs
