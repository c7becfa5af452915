// Clocks: the millisecond clocks, the performance counter, local and system
// time, FILETIME conversions.
#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/knobs.h"

namespace plat {

namespace {

constexpr int64_t kPerformanceFrequency = 10000000;           // 100 ns ticks
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000;  // 1970-01-01 in FILETIME units

// A loop that polls the clock without ever sleeping (the start's timer
// comparison) would wait forever on a clock that only sleeps move: after
// this many reads in a row by the switching thread, virtual time moves on by
// a millisecond, as the loop's own running time would move a real clock.
constexpr uint32_t kIdleReadsPerMillisecond = 10000;
constexpr uint64_t kNanosecondsPerMillisecond = 1000000;
// Real time a virtual sleep of the switching thread pauses for, whatever its
// length.
constexpr uint64_t kRealPausePerSleep = 1000000;  // ns
// How long the switching thread waits for a time-critical thread's turn to
// end; a turn that takes longer goes on beside it, as on a real clock.
constexpr auto kTurnGuard = std::chrono::milliseconds(500);

// Where the clocks come from: the system's monotonic clock, a manual clock
// that only the knob moves, or virtual time that the switching thread's
// sleeps and the present pacing move.
enum class ClockSource { Real, Manual, Virtual };

// Time-critical threads under virtual time. Such a thread (the sound
// thread feeding a stream) runs before anything else while it is awake, so
// on a real clock it keeps up with the output whatever the other threads do.
// Virtual time can run many times faster than real time, and a sleep
// measured in real time would then end far too late: instead its sleep ends
// when virtual time reaches its end, and the switching thread moves virtual
// time neither past that end nor at all while such a thread is awake (until
// it sleeps again or ends), as the scheduler would have.
struct TurnThread {
  uint64_t wake = 0;     // virtual time its sleep ends at
  uint64_t session = 0;  // the StartVirtualTime its sleep began under
  bool sleeping = false;
  bool released = false;  // the switching thread handed it its turn
  // Awake for longer than the guard above (it waits for something else than
  // time, or for a lock the switching thread holds): not waited for until it
  // sleeps again.
  bool givenUp = false;
  // No longer time-critical while its sleep still holds the record: not
  // waited for, and dropped when that sleep ends.
  bool forgotten = false;
};

// The clocks' state. Every thread reads the clocks, so the readings and
// settings are atomics; the time-critical threads' turns are guarded by
// `turnMutex`.
struct ClockRecord {
  std::atomic<ClockSource> source{ClockSource::Real};           // where the readings come from
  std::atomic<uint64_t> setNanoseconds{0};                      // the manual or virtual reading
  std::atomic<DWORD> switchingThread{0};                        // the thread whose sleeps move virtual time
  std::atomic<uint32_t> idleReads{0};                           // its clock reads since virtual time last moved
  std::atomic<kernel::VirtualClockListener> listener{nullptr};  // told of each virtual span
  std::atomic<void*> listenerUser{nullptr};                     // the listener's argument
  std::atomic<int64_t> millisecondOffset{0};                    // added to the millisecond clocks
  std::atomic<bool> performanceCounter{true};                   // false: as on a machine without one
  std::atomic<int> timerPeriods{0};                             // timeBeginPeriod calls not yet ended

  std::mutex turnMutex;                        // guards turnThreads and virtualSession
  std::condition_variable turnChanged;         // a turn record, the session or the source changed
  std::map<DWORD, TurnThread> turnThreads;     // the time-critical threads, by thread id
  uint64_t virtualSession = 0;                 // StartVirtualTime calls
  std::atomic<uint32_t> turnGuardExpiries{0};  // waits for a turn that the guard ended
  std::atomic<knobs::TimeCriticalSleepHook> timeCriticalSleepHook{nullptr};  // the test's hook
  std::atomic<void*> timeCriticalSleepHookUser{nullptr};                     // its argument
};

// Never destroyed: a thread still running at exit (the sound thread) may
// read the clocks after the static destructors.
ClockRecord& ClockState() {
  static auto* state = new ClockRecord();
  return *state;
}

// Real time this thread has asked the system to sleep for, in ns: per
// thread (so outside the record), so that a test counts its own thread's
// sleeps while others run.
thread_local uint64_t t_realSleepNanoseconds = 0;

void SleepReal(uint64_t nanoseconds) {
  t_realSleepNanoseconds += nanoseconds;
  timespec ts{static_cast<time_t>(nanoseconds / 1000000000ull), static_cast<long>(nanoseconds % 1000000000ull)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

uint64_t RealMonotonicNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

bool OnSwitchingThread() {
  const ClockRecord& c = ClockState();
  return c.source.load() == ClockSource::Virtual && c.switchingThread.load() == GetCurrentThreadId();
}

// Set while this thread runs the listener (per thread, so outside the
// record): the listener works under its family's lock, so time it moves (or
// a clock read there) never calls it again on this thread.
thread_local bool t_inListener = false;

void TellListener(uint64_t from, uint64_t to) {
  ClockRecord& c = ClockState();
  c.idleReads.store(0);
  auto listener = c.listener.load();
  if (!listener || t_inListener) return;
  t_inListener = true;
  listener(from, to, c.listenerUser.load());
  t_inListener = false;
}

void AdvanceVirtualBy(uint64_t nanoseconds) {
  if (nanoseconds == 0) return;
  uint64_t before = ClockState().setNanoseconds.fetch_add(nanoseconds);
  TellListener(before, before + nanoseconds);
}

// Awake, or handed its turn and about to wake.
bool Awake(const TurnThread& t) { return !t.sleeping || t.released; }

bool AnyTurnThreadAwake() {
  for (const auto& [thread, t] : ClockState().turnThreads)
    if (Awake(t) && !t.givenUp && !t.forgotten) return true;
  return false;
}

// Moves virtual time forward to `time` on the switching thread, stopping at
// the end of each time-critical sleep on the way for that thread's turn.
void AdvanceVirtualWithTurns(uint64_t time) {
  ClockRecord& c = ClockState();
  for (;;) {
    uint64_t from, to = time;
    DWORD next = 0;  // the thread whose turn comes at `to`
    {
      std::unique_lock turns(c.turnMutex);
      if (!c.turnChanged.wait_for(turns, kTurnGuard, [] { return !AnyTurnThreadAwake(); })) {
        c.turnGuardExpiries.fetch_add(1);
        for (auto& [thread, t] : c.turnThreads)
          if (Awake(t)) t.givenUp = true;
      }
      for (auto& [thread, t] : c.turnThreads) {
        if (t.sleeping && !t.released && !t.forgotten && t.wake <= to) {
          to = t.wake;
          next = thread;
        }
      }
      // Moved under the lock: a sleep that begins from now on ends after
      // `to`, so the span below never passes one unseen.
      from = c.setNanoseconds.load();
      while (from < to && !c.setNanoseconds.compare_exchange_weak(from, to)) {
      }
    }
    if (from < to) TellListener(from, to);
    if (next == 0) return;
    // Its turn (unless its real length woke it meanwhile); the next round
    // waits until it sleeps again.
    std::lock_guard turns(c.turnMutex);
    if (auto it = c.turnThreads.find(next); it != c.turnThreads.end() && it->second.sleeping) {
      it->second.released = true;
      c.turnChanged.notify_all();
    }
  }
}

uint64_t MonotonicNanoseconds() {
  ClockRecord& c = ClockState();
  switch (c.source.load()) {
    case ClockSource::Real: return RealMonotonicNanoseconds();
    case ClockSource::Manual: break;
    case ClockSource::Virtual:
      if (!t_inListener && OnSwitchingThread() && c.idleReads.fetch_add(1) + 1 >= kIdleReadsPerMillisecond)
        AdvanceVirtualBy(kNanosecondsPerMillisecond);
      break;
  }
  return c.setNanoseconds.load();
}

DWORD MillisecondClock() {
  int64_t ms = static_cast<int64_t>(MonotonicNanoseconds() / 1000000ull) + ClockState().millisecondOffset.load();
  return static_cast<DWORD>(static_cast<uint64_t>(ms));
}

uint64_t ToFileTimeValue(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
FILETIME FromFileTimeValue(uint64_t v) { return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

void FromTm(const tm& t, WORD milliseconds, SYSTEMTIME* out) {
  out->wYear = static_cast<WORD>(t.tm_year + 1900);
  out->wMonth = static_cast<WORD>(t.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(t.tm_wday);
  out->wDay = static_cast<WORD>(t.tm_mday);
  out->wHour = static_cast<WORD>(t.tm_hour);
  out->wMinute = static_cast<WORD>(t.tm_min);
  out->wSecond = static_cast<WORD>(t.tm_sec);
  out->wMilliseconds = milliseconds;
}

// Offset of local time from UTC, in seconds, at the given UTC time.
int64_t LocalOffsetSeconds(time_t utc) {
  tm local;
  localtime_r(&utc, &local);
  return local.tm_gmtoff;
}

}  // namespace

DWORD GetTickCount() { return MillisecondClock(); }
DWORD timeGetTime() { return MillisecondClock(); }

MMRESULT timeBeginPeriod(UINT period) {
  if (period == 0) return TIMERR_NOCANDO;
  ClockState().timerPeriods++;
  return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT period) {
  if (period == 0) return TIMERR_NOCANDO;
  ClockState().timerPeriods--;
  return TIMERR_NOERROR;
}

MMRESULT timeGetDevCaps(TIMECAPS* caps, UINT size) {
  if (!caps || size < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
  caps->wPeriodMin = 1;
  caps->wPeriodMax = 1000000;
  return TIMERR_NOERROR;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return FALSE;
  if (!ClockState().performanceCounter) {
    count->QuadPart = 0;
    return FALSE;
  }
  count->QuadPart = static_cast<LONGLONG>(MonotonicNanoseconds() / 100);
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  ClockRecord& c = ClockState();
  if (!frequency) return FALSE;
  frequency->QuadPart = c.performanceCounter ? kPerformanceFrequency : 0;
  return c.performanceCounter ? TRUE : FALSE;
}

void GetSystemTimeAsFileTime(FILETIME* out) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t v =
      static_cast<uint64_t>(ts.tv_sec) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100 + kUnixEpochAsFileTime;
  *out = FromFileTimeValue(v);
}

void GetLocalTime(SYSTEMTIME* out) {
  FILETIME utc, local;
  GetSystemTimeAsFileTime(&utc);
  FileTimeToLocalFileTime(&utc, &local);
  FileTimeToSystemTime(&local, out);
}

namespace {
// Moves a file time by the local offset (direction 1: to local, -1: to UTC).
BOOL ShiftByLocalOffset(const FILETIME* in, FILETIME* out, int direction) {
  if (!in || !out) return FALSE;
  uint64_t v = ToFileTimeValue(*in);
  if (v >= 0x8000000000000000ull) {  // as Win32: no valid file time
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  time_t seconds = static_cast<time_t>((static_cast<int64_t>(v) - kUnixEpochAsFileTime) / 10000000);
  *out = FromFileTimeValue(v + static_cast<uint64_t>(direction * LocalOffsetSeconds(seconds) * 10000000));
  return TRUE;
}
}  // namespace

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) { return ShiftByLocalOffset(utc, local, 1); }

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc) { return ShiftByLocalOffset(local, utc, -1); }

BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* out) {
  if (!time || !out) return FALSE;
  uint64_t v = ToFileTimeValue(*time);
  if (v >= 0x8000000000000000ull) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t sinceEpoch = static_cast<int64_t>(v) - kUnixEpochAsFileTime;
  int64_t seconds = sinceEpoch / 10000000;
  int64_t rest = sinceEpoch % 10000000;
  if (rest < 0) {
    rest += 10000000;
    seconds -= 1;
  }
  time_t t = static_cast<time_t>(seconds);
  tm parts;
  if (!gmtime_r(&t, &parts)) return FALSE;
  FromTm(parts, static_cast<WORD>(rest / 10000), out);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* out) {
  if (!time || !out || time->wMonth < 1 || time->wMonth > 12 || time->wDay < 1 || time->wDay > 31 || time->wHour > 23 ||
      time->wMinute > 59 || time->wSecond > 59 || time->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  tm parts{};
  parts.tm_year = time->wYear - 1900;
  parts.tm_mon = time->wMonth - 1;
  parts.tm_mday = time->wDay;
  parts.tm_hour = time->wHour;
  parts.tm_min = time->wMinute;
  parts.tm_sec = time->wSecond;
  time_t t = timegm(&parts);
  uint64_t v = static_cast<uint64_t>(static_cast<int64_t>(t) * 10000000 + kUnixEpochAsFileTime) +
               static_cast<uint64_t>(time->wMilliseconds) * 10000ull;
  *out = FromFileTimeValue(v);
  return TRUE;
}

namespace kernel {

uint64_t ClockNanoseconds() { return MonotonicNanoseconds(); }

bool IsClockSimulated() { return ClockState().source.load() != ClockSource::Real; }

void SleepUntilClock(uint64_t time) {
  ClockRecord& c = ClockState();
  ClockSource source = c.source.load();
  if (source == ClockSource::Manual) {
    uint64_t now = c.setNanoseconds.load();
    while (now < time && !c.setNanoseconds.compare_exchange_weak(now, time)) {
    }
    return;
  }
  if (source == ClockSource::Virtual) {
    if (OnSwitchingThread()) {
      AdvanceVirtualWithTurns(time);
      sched_yield();
      return;
    }
    // Another thread waits as long in real time as virtual time is short of
    // the target now.
    uint64_t now = c.setNanoseconds.load();
    if (time <= now) return;
    SleepReal(time - now);
    return;
  }
  if (const uint64_t now = RealMonotonicNanoseconds(); time > now) t_realSleepNanoseconds += time - now;
  timespec ts{static_cast<time_t>(time / 1000000000ull), static_cast<long>(time % 1000000000ull)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

bool SleepOnVirtualClock(uint32_t milliseconds) {
  if (milliseconds == INFINITE || !OnSwitchingThread()) return false;
  AdvanceVirtualWithTurns(ClockState().setNanoseconds.load() + milliseconds * kNanosecondsPerMillisecond);
  if (milliseconds == 0) {
    sched_yield();
    return true;
  }
  // The sleep still gives the processor up for a moment of real time, so a
  // loop that sleeps while another thread works (a load, the engine lock)
  // sees virtual time pass about as fast as real time instead of racing
  // ahead by a millisecond per turn of the scheduler.
  SleepReal(kRealPausePerSleep);
  return true;
}

bool SleepTimeCriticalOnVirtualClock(uint32_t thread, uint32_t milliseconds) {
  ClockRecord& c = ClockState();
  if (milliseconds == 0 || milliseconds == INFINITE || c.source.load() != ClockSource::Virtual) return false;
  const auto realEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  if (auto hook = c.timeCriticalSleepHook.load()) hook(thread, c.timeCriticalSleepHookUser.load());
  std::unique_lock turns(c.turnMutex);
  // The record, not the priority the caller read before this lock, says
  // whether the thread is still time-critical: lowered in between, its record
  // is gone, and one made here would keep it waited for as never forgotten.
  auto record = c.turnThreads.find(thread);
  if (record == c.turnThreads.end()) return false;
  TurnThread& t = record->second;
  t.wake = c.setNanoseconds.load() + milliseconds * kNanosecondsPerMillisecond;
  t.session = c.virtualSession;
  t.sleeping = true;
  t.released = t.givenUp = false;
  c.turnChanged.notify_all();
  // Its real length ends it too: while the switching thread waits for
  // something else than time, the thread goes on at its real pace.
  c.turnChanged.wait_until(turns, realEnd, [&] {
    return t.released || c.source.load() != ClockSource::Virtual || t.session != c.virtualSession;
  });
  t.sleeping = t.released = false;
  if (t.forgotten) c.turnThreads.erase(thread);
  return true;
}

void NoteTimeCriticalThread(uint32_t thread) {
  ClockRecord& c = ClockState();
  std::lock_guard turns(c.turnMutex);
  // Awake (it runs until it sleeps), or raised again before a sleep begun
  // while it was lowered has ended.
  c.turnThreads.try_emplace(thread).first->second.forgotten = false;
}

void ForgetTimeCriticalThread(uint32_t thread) {
  ClockRecord& c = ClockState();
  std::lock_guard turns(c.turnMutex);
  auto it = c.turnThreads.find(thread);
  if (it == c.turnThreads.end()) return;
  // Lowered by another thread while it sleeps: that sleep still holds the
  // record and drops it when it ends, at its real length.
  if (it->second.sleeping) {
    it->second.forgotten = true;
  } else {
    c.turnThreads.erase(it);
  }
  c.turnChanged.notify_all();
}

void SleepRealNanoseconds(uint64_t nanoseconds) { SleepReal(nanoseconds); }

void SetVirtualClockListener(VirtualClockListener listener, void* user) {
  ClockRecord& c = ClockState();
  c.listener.store(nullptr);
  c.listenerUser.store(user);
  c.listener.store(listener);
}

}  // namespace kernel

namespace knobs {
void SetManualClock(bool on) {
  ClockRecord& c = ClockState();
  ClockSource source = c.source.load();
  if (on && source == ClockSource::Real) {
    c.setNanoseconds = RealMonotonicNanoseconds();
    c.source = ClockSource::Manual;
  } else if (!on && source == ClockSource::Manual) {
    c.source = ClockSource::Real;
  }
}
void AdvanceManualClock(uint64_t nanoseconds) {
  ClockRecord& c = ClockState();
  if (c.source.load() == ClockSource::Virtual) {
    AdvanceVirtualBy(nanoseconds);
  } else {
    c.setNanoseconds += nanoseconds;
  }
}
void StartVirtualTime(uint64_t startMilliseconds) {
  ClockRecord& c = ClockState();
  c.source = ClockSource::Real;
  c.setNanoseconds = startMilliseconds * kNanosecondsPerMillisecond;
  c.idleReads = 0;
  c.switchingThread = GetCurrentThreadId();
  std::lock_guard turns(c.turnMutex);
  c.virtualSession++;
  c.source = ClockSource::Virtual;
  c.turnChanged.notify_all();
}
void StopVirtualTime() {
  ClockRecord& c = ClockState();
  if (c.source.load() == ClockSource::Virtual) c.source = ClockSource::Real;
  // Time-critical sleepers go back to their real length.
  std::lock_guard turns(c.turnMutex);
  c.turnChanged.notify_all();
}
uint32_t TurnGuardExpiries() { return ClockState().turnGuardExpiries.load(); }
void SetTimeCriticalSleepHook(TimeCriticalSleepHook hook, void* user) {
  ClockRecord& c = ClockState();
  c.timeCriticalSleepHook.store(nullptr);
  c.timeCriticalSleepHookUser.store(user);
  c.timeCriticalSleepHook.store(hook);
}
uint64_t RealSleepNanosecondsOfThisThread() { return t_realSleepNanoseconds; }
void SetMillisecondClockOffset(int64_t milliseconds) { ClockState().millisecondOffset = milliseconds; }
void SetPerformanceCounterAvailable(bool available) { ClockState().performanceCounter = available; }
}  // namespace knobs

}  // namespace plat
