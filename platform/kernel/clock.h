// The kernel's monotonic clock for the other families: the clock behind the
// millisecond clocks and the performance counter, manual-clock knob included,
// so that every clock a program can read moves together.
#pragma once

#include <cstdint>

namespace plat::kernel {

// Nanoseconds on the kernel's monotonic clock.
uint64_t ClockNanoseconds();
// Whether the clock moves only as the program's sleeps and waits (virtual
// time) or a test (the manual clock) move it, not by itself.
bool IsClockSimulated();
// Sleeps until the clock reads `time`. Under the manual clock nothing else
// moves time, so the sleep itself advances it to `time`; under virtual time
// the switching thread's sleep does, and other threads sleep as long in real
// time as the clock is short of `time` when they start.
void SleepUntilClock(uint64_t time);

// Sleep's part in virtual time: on the switching thread the sleep moves
// virtual time on by `milliseconds` at once, pauses a millisecond of real
// time at most (0 only yields) and true is returned; elsewhere (and for
// INFINITE) false, and the caller sleeps for real.
bool SleepOnVirtualClock(uint32_t milliseconds);

// Sleep's part for a time-critical thread (`thread`, its id) under virtual
// time: the sleep ends when virtual time has moved on by `milliseconds`, or
// after that long in real time, whichever comes first, and true is
// returned. The switching thread moves virtual time neither past the end of
// such a sleep nor at all while such a thread is awake, until it sleeps
// again or ends (half a second of real time at most). Without virtual time
// (and for 0 or INFINITE), or when the thread is no longer noted as
// time-critical (lowered since the caller read its priority), false, and the
// caller sleeps for real.
bool SleepTimeCriticalOnVirtualClock(uint32_t thread, uint32_t milliseconds);
// A thread made time-critical (awake until its first sleep), and one ending
// or lowered below time-critical: virtual time no longer waits for its turns.
void NoteTimeCriticalThread(uint32_t thread);
void ForgetTimeCriticalThread(uint32_t thread);

// Sleeps for `nanoseconds` of real time, whatever clock is on (Sleep's own
// real sleep), counted for the knob RealSleepNanosecondsOfThisThread.
void SleepRealNanoseconds(uint64_t nanoseconds);

// Told each span virtual time moves on by, on the thread that moved it
// (nanoseconds on this clock), never again from inside itself on that
// thread. One listener: the DirectSound family's manual audio clock; null
// removes it.
using VirtualClockListener = void (*)(uint64_t from, uint64_t to, void* user);
void SetVirtualClockListener(VirtualClockListener listener, void* user);

}  // namespace plat::kernel
