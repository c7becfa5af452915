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
// After `successes` more successful heap allocations the next one fails and
// the ones after it succeed again: a block missing in the middle of a build.
void SetHeapFailOnce(long successes);

// The clocks (timeGetTime, GetTickCount, the performance counter) read a
// manual clock while it is on; it starts at the real time of the switch.
void SetManualClock(bool on);
void AdvanceManualClock(uint64_t nanoseconds);
// Offset added to the millisecond clocks, to reach their wrap points.
void SetMillisecondClockOffset(int64_t milliseconds);

// Virtual time, for running a program faster than real time yet with every
// clock it reads telling the same story. Normally timeGetTime/GetTickCount,
// the performance counter and the vertical-blank clock (DirectDraw's wait,
// the Direct3D present pacing, the raster status) follow the system's
// monotonic clock and Sleep blocks for real. While virtual time is on they
// all read one virtual clock that starts at `startMilliseconds` (plus the
// millisecond offset above for timeGetTime/GetTickCount; the performance
// counter reads start x 10000) and moves only when:
//   - the thread that called StartVirtualTime (the switching thread) calls
//     Sleep(n): the clock moves on by exactly n ms at once and Sleep returns
//     after 1 ms of real time at most, so that a loop sleeping while another
//     thread works sees time pass about as in reality (Sleep(0) and
//     Sleep(INFINITE) behave as usual);
//   - that thread waits for a vertical blank or a present is paced: the
//     clock moves to the blank's start (a present that repaints a window
//     while answering WM_PAINT is not paced on this clock or the manual
//     one: the display server chooses when those come);
//   - a test calls AdvanceManualClock;
//   - that thread reads the clock 10,000 times in a row without any of the
//     above (a loop polling it without sleeping): the clock moves 1 ms.
// Other threads read the same virtual clock, but their sleeps and waits take
// real time and never move it, with one exception: a thread running at
// THREAD_PRIORITY_TIME_CRITICAL (the sound thread), which on a real clock
// runs before anything else while it is awake. Its Sleep(n) ends when
// virtual time has moved on by n ms (or after n ms of real time), and the
// switching thread moves virtual time neither past that point nor at all
// while the thread is awake, until it sleeps again (half a second of real
// time at most), so that it keeps pace with virtual time however fast that
// runs. Wall-clock time (GetSystemTimeAsFileTime,
// GetLocalTime) stays real. StopVirtualTime goes back to the real clocks;
// SetManualClock changes nothing while virtual time is on.
void StartVirtualTime(uint64_t startMilliseconds);
void StopVirtualTime();
// How many times the switching thread has stopped waiting for a
// time-critical thread's turn because the half second ran out, since the
// program started.
uint32_t TurnGuardExpiries();
// Real time the calling thread has asked the system to sleep for, in
// nanoseconds, since it started: Sleep's real sleeps, the real pause of a
// virtual one, and the clock's waits (a vertical blank's). What a span of
// virtual time costs in real time, counted as asked, whatever the machine's
// pace.
uint64_t RealSleepNanosecondsOfThisThread();
// Called on a time-critical thread's Sleep under virtual time after Sleep
// has read the thread's priority and before the clock takes the thread's
// record (null: none). Another thread may lower the priority in that window;
// a test lowers it from the hook to make the window as wide as it likes.
using TimeCriticalSleepHook = void (*)(uint32_t thread, void* user);
void SetTimeCriticalSleepHook(TimeCriticalSleepHook hook, void* user);
// A zero frequency and a failing QueryPerformanceCounter, as on machines
// without a performance counter.
void SetPerformanceCounterAvailable(bool available);

// The named file call ("CreateFileA" for creating or truncating a file,
// "WriteFile", "FlushFileBuffers", "MoveFileExA") fails with the error given,
// without touching the file system, until the knob is cleared with null.
void SetFailingFileCall(const char* call, unsigned long error);
// The same for reading: "CreateFileA" opening an existing file for reading
// (OPEN_EXISTING, no write access) or "ReadFile" fails with the error given,
// for files whose last name part is `fileName` (null: every file), until the
// knob is cleared with a null call. Nothing is read.
void SetFailingFileRead(const char* call, const char* fileName, unsigned long error);

}  // namespace plat::knobs
