// The kernel family: threads, events, waits, locks, clocks, heap, modules,
// code pages and files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/error_text.h"
#include "platform/kernel/files.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/knobs.h"
#include "platform/kernel/path.h"
#include "tests/platform/temp_dir.h"
#include "tests/wait_until.h"

using namespace plat;

namespace {

// How long a test waits for a thread to end or an event to come: only a
// guard that turns a hang into a failure, never reached while the work goes
// on, however loaded the machine.
constexpr DWORD kEndGuardMilliseconds = zt::test::kWaitGuardSeconds * 1000;

DWORD SetFlag(void* p) {
  static_cast<std::atomic<int>*>(p)->store(1);
  return 42;
}

TEST(KernelThreads, SuspendedThreadRunsOnlyAfterResume) {
  std::atomic<int> ran{0};
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, SetFlag, &ran, CREATE_SUSPENDED, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(GetThreadId(t), id);
  EXPECT_EQ(WaitForSingleObject(t, 50), WAIT_TIMEOUT);
  EXPECT_EQ(ran.load(), 0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_LOWEST));
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_LOWEST);
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(ResumeThread(t), 0u);  // not suspended: nothing to do
  EXPECT_TRUE(CloseHandle(t));
  EXPECT_FALSE(CloseHandle(t));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

struct NicenessProbe {
  HANDLE release = nullptr;
  std::atomic<pid_t> tid{0};
};

DWORD ReportTidAndWait(void* p) {
  auto* probe = static_cast<NicenessProbe*>(p);
  probe->tid = gettid();
  WaitForSingleObject(probe->release, INFINITE);
  return 0;
}

// A lowered priority is the thread's real niceness, whether it was set before
// the thread first ran or while it runs: the loading threads and the file
// thread give way to the game's. A thread starts with its creator's niceness,
// and going below that takes privileges, so a case below the creator's is
// left out.
TEST(KernelThreads, ALoweredPriorityIsTheThreadsRealNiceness) {
  errno = 0;
  const int creator = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  ASSERT_EQ(errno, 0);
  const struct {
    int priority;
    int niceness;
  } cases[] = {
      {THREAD_PRIORITY_BELOW_NORMAL, 5},
      {THREAD_PRIORITY_LOWEST, 10},
      {THREAD_PRIORITY_IDLE, 19},
  };
  for (const auto& c : cases) {
    if (c.niceness < creator) continue;
    for (const bool running : {true, false}) {
      SCOPED_TRACE(testing::Message() << "priority " << c.priority
                                      << (running ? ", set while it runs" : ", set first"));
      NicenessProbe probe;
      probe.release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      ASSERT_NE(probe.release, nullptr);
      HANDLE t = CreateThread(nullptr, 0, ReportTidAndWait, &probe, running ? 0 : CREATE_SUSPENDED, nullptr);
      ASSERT_NE(t, nullptr);
      if (running) {
        ASSERT_TRUE(zt::test::WaitUntil([&] { return probe.tid.load() != 0; }));
        ASSERT_TRUE(SetThreadPriority(t, c.priority));
      } else {
        ASSERT_TRUE(SetThreadPriority(t, c.priority));
        EXPECT_EQ(ResumeThread(t), 1u);
        // The thread takes its priority before its start routine runs.
        ASSERT_TRUE(zt::test::WaitUntil([&] { return probe.tid.load() != 0; }));
      }
      EXPECT_EQ(GetThreadPriority(t), c.priority);
      errno = 0;
      EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(probe.tid.load())), c.niceness);
      EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), creator) << "the caller keeps its own";
      EXPECT_EQ(errno, 0);
      SetEvent(probe.release);
      EXPECT_EQ(WaitForSingleObject(t, kEndGuardMilliseconds), WAIT_OBJECT_0);
      CloseHandle(t);
      CloseHandle(probe.release);
    }
  }
}

struct SelfSuspend {
  std::atomic<int> stage{0};
  std::atomic<DWORD> countBefore{0xFFFFFFFEu};
};

DWORD SuspendSelf(void* p) {
  auto* s = static_cast<SelfSuspend*>(p);
  s->stage = 1;
  s->countBefore = SuspendThread(GetCurrentThread());
  s->stage = 2;
  return 0;
}

TEST(KernelThreads, ThreadSuspendsItselfUntilResumed) {
  SelfSuspend s;
  HANDLE t = CreateThread(nullptr, 0, SuspendSelf, &s, 0, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(zt::test::WaitUntil([&] { return s.stage.load() != 0; }));
  // The thread may still be on its way into the wait: resume until it counts.
  ASSERT_TRUE(zt::test::WaitUntil([&] { return ResumeThread(t) != 0; }));
  EXPECT_EQ(WaitForSingleObject(t, kEndGuardMilliseconds), WAIT_OBJECT_0);
  EXPECT_EQ(s.stage.load(), 2);
  EXPECT_EQ(s.countBefore.load(), 0u) << "the count before the suspension";
  CloseHandle(t);
}

DWORD WaitForTheEvent(void* event) {
  WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
  return 7;
}

// Another thread cannot be stopped here: the call says so with (DWORD)-1
// instead of a count, and neither the thread nor its count changes, whether
// it runs or waits to be resumed. A caller that took 0 for "was running, now
// stopped" would go on as if it held the thread still.
TEST(KernelThreads, SuspendingAnotherThreadFailsAndLeavesItsCount) {
  const DWORD kFailed = static_cast<DWORD>(-1);
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(go, nullptr);
  for (DWORD flags : {DWORD{0}, CREATE_SUSPENDED}) {
    SCOPED_TRACE(flags ? "created suspended" : "running");
    HANDLE t = CreateThread(nullptr, 0, WaitForTheEvent, go, flags, nullptr);
    ASSERT_NE(t, nullptr);
    SetLastError(0);
    EXPECT_EQ(SuspendThread(t), kFailed);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    SetEvent(go);
    // Created suspended, one resume (the count it was made with) lets it run.
    EXPECT_EQ(ResumeThread(t), flags ? 1u : 0u);
    EXPECT_EQ(WaitForSingleObject(t, kEndGuardMilliseconds), WAIT_OBJECT_0) << "the thread ran to its end";
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(ResumeThread(t), 0u);
    EXPECT_TRUE(CloseHandle(t));
    ResetEvent(go);
  }
  CloseHandle(go);
  // Nor a handle that is no thread.
  EXPECT_EQ(SuspendThread(nullptr), kFailed);
  EXPECT_EQ(ResumeThread(nullptr), kFailed);
  EXPECT_EQ(GetThreadPriority(nullptr), THREAD_PRIORITY_ERROR_RETURN);
}

TEST(KernelThreads, ThreadIdsAreDistinctAndNonZero) {
  DWORD mine = GetCurrentThreadId();
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(GetCurrentThreadId(), mine);
  DWORD other = 0;
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, mine);
}

TEST(KernelEvents, ManualAndAutoReset) {
  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays set
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_TIMEOUT);

  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);  // consumed by the wait

  HANDLE both[2] = {manual, automatic};
  SetEvent(automatic);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
  SetEvent(manual);
  SetEvent(automatic);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  CloseHandle(manual);
  CloseHandle(automatic);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(manual)) << "a closed handle";
  EXPECT_FALSE(ResetEvent(manual));
}

TEST(KernelEvents, WaitWakesWhenAnotherThreadSignals) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::thread signaller([&] {
    Sleep(20);
    SetEvent(e);
  });
  EXPECT_EQ(WaitForSingleObject(e, kEndGuardMilliseconds), WAIT_OBJECT_0);
  signaller.join();
  CloseHandle(e);
}

TEST(KernelLocks, CriticalSectionIsRecursiveAndExclusive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  bool otherGotIt = true;
  std::thread([&] { otherGotIt = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(otherGotIt);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread([&] {
    otherGotIt = TryEnterCriticalSection(&cs);
    if (otherGotIt) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(otherGotIt);
  DeleteCriticalSection(&cs);

  volatile LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedCompareExchange(&v, 9, 5), 5);
  EXPECT_EQ(v, 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 5), 9);
  EXPECT_EQ(InterlockedExchange(&v, 3), 9);
}

TEST(KernelClock, ManualClockAndWrap) {
  knobs::SetManualClock(true);
  DWORD t0 = timeGetTime();
  LARGE_INTEGER c0, c1, f;
  QueryPerformanceCounter(&c0);
  knobs::AdvanceManualClock(1234'000'000ull);
  EXPECT_EQ(timeGetTime() - t0, 1234u);
  EXPECT_EQ(GetTickCount() - t0, 1234u);
  QueryPerformanceCounter(&c1);
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  EXPECT_EQ(f.QuadPart, 10000000);
  EXPECT_EQ(c1.QuadPart - c0.QuadPart, 12340000);

  // The millisecond clock wraps at 2^32.
  knobs::SetMillisecondClockOffset(-static_cast<int64_t>(t0) - 1234 + 0xFFFFFFFFll);
  EXPECT_EQ(timeGetTime(), 0xFFFFFFFFu);
  knobs::AdvanceManualClock(2'000'000ull);
  EXPECT_EQ(timeGetTime(), 1u);
  knobs::SetMillisecondClockOffset(0);
  knobs::SetManualClock(false);

  knobs::SetPerformanceCounterAvailable(false);
  EXPECT_FALSE(QueryPerformanceFrequency(&f));
  EXPECT_EQ(f.QuadPart, 0);
  knobs::SetPerformanceCounterAvailable(true);

  TIMECAPS caps;
  EXPECT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
  EXPECT_EQ(caps.wPeriodMin, 1u);
  EXPECT_EQ(timeBeginPeriod(caps.wPeriodMin), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(caps.wPeriodMin), TIMERR_NOERROR);
}

// Virtual time: only the switching thread's sleeps move it, at once and by
// exactly their length; other threads read it but sleep in real time.
class VirtualTime : public ::testing::Test {
 protected:
  void TearDown() override {
    knobs::StopVirtualTime();
    knobs::SetMillisecondClockOffset(0);
  }
  static int64_t RealMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  static int64_t Counter() {
    LARGE_INTEGER c;
    EXPECT_TRUE(QueryPerformanceCounter(&c));
    return c.QuadPart;
  }
};

TEST_F(VirtualTime, SwitchingThreadSleepsMoveEveryClockAtOnce) {
  knobs::StartVirtualTime(5000);
  EXPECT_EQ(timeGetTime(), 5000u);
  EXPECT_EQ(GetTickCount(), 5000u);
  EXPECT_EQ(Counter(), 50'000'000);  // 100 ns ticks

  const uint64_t realBefore = knobs::RealSleepNanosecondsOfThisThread();
  Sleep(1000);
  EXPECT_EQ(knobs::RealSleepNanosecondsOfThisThread() - realBefore, 1'000'000u)
      << "a virtual second costs a real millisecond's sleep, no real second";
  EXPECT_EQ(timeGetTime(), 6000u);
  EXPECT_EQ(GetTickCount(), 6000u);
  EXPECT_EQ(Counter(), 60'000'000);
  Sleep(0);  // only yields
  EXPECT_EQ(timeGetTime(), 6000u);
  for (int i = 0; i < 60; ++i) Sleep(16);
  EXPECT_EQ(timeGetTime(), 6960u);

  knobs::AdvanceManualClock(2'500'000);  // 2.5 ms
  EXPECT_EQ(timeGetTime(), 6962u);
  EXPECT_EQ(Counter(), 69'625'000);

  knobs::StopVirtualTime();
  const int64_t before = RealMilliseconds();
  const DWORD now = timeGetTime();
  const int64_t after = RealMilliseconds();
  EXPECT_LE(static_cast<DWORD>(now - static_cast<DWORD>(before)), static_cast<DWORD>(after - before))
      << "the real clock again";
}

TEST_F(VirtualTime, OtherThreadsReadItButSleepForReal) {
  knobs::StartVirtualTime(100);
  DWORD seen = 0;
  uint64_t slept = 0;
  std::thread other([&] {
    const uint64_t before = knobs::RealSleepNanosecondsOfThisThread();
    Sleep(200);
    slept = knobs::RealSleepNanosecondsOfThisThread() - before;
    seen = timeGetTime();
  });
  other.join();
  EXPECT_EQ(slept, 200'000'000u) << "the whole sleep in real time";
  EXPECT_EQ(seen, 100u) << "another thread's sleep does not move virtual time";
  EXPECT_EQ(timeGetTime(), 100u);
  Sleep(30);
  EXPECT_EQ(timeGetTime(), 130u);
}

// A time-critical thread (the sound thread) runs before anything else when
// its sleep ends: however far one sleep of the switching thread moves virtual
// time, the thread wakes at each end of its own sleep, on the virtual clock.
TEST_F(VirtualTime, ATimeCriticalThreadHasItsTurnAtEachEndOfItsSleep) {
  knobs::StartVirtualTime(0);
  struct Shared {
    std::mutex lock;
    std::vector<DWORD> wakes;  // virtual milliseconds at each wake
    std::atomic<bool> stop{false};
  } shared;
  HANDLE t = CreateThread(
      nullptr, 0,
      [](void* p) -> DWORD {
        auto* s = static_cast<Shared*>(p);
        while (!s->stop) {
          {
            std::lock_guard locked(s->lock);
            s->wakes.push_back(timeGetTime());
          }
          Sleep(30);
        }
        return 0;
      },
      &shared, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_TIME_CRITICAL));
  ResumeThread(t);
  ASSERT_TRUE(zt::test::WaitUntil([&] {
    std::lock_guard locked(shared.lock);
    return !shared.wakes.empty();
  }));
  Sleep(1000);
  std::vector<DWORD> wakes;
  {
    std::lock_guard locked(shared.lock);
    wakes = shared.wakes;
  }
  shared.stop = true;
  EXPECT_EQ(WaitForSingleObject(t, kEndGuardMilliseconds), WAIT_OBJECT_0);
  CloseHandle(t);
  // Its real length may end a sleep early (before the switching thread
  // slept): then the thread only woke more often.
  ASSERT_GE(wakes.size(), 1000u / 30);
  for (size_t i = 1; i < wakes.size(); ++i) EXPECT_LE(wakes[i] - wakes[i - 1], 30u) << i;
  EXPECT_GE(wakes.back(), 1000u - 30);
  EXPECT_EQ(timeGetTime(), 1000u);
}

// A thread that counts its wakes, sleeping 30 ms between them, until told
// to stop: the shape of the sound thread. It is made suspended, for the test
// to set its priority before it first runs.
struct Sleeper {
  std::atomic<int> wakes{0};
  std::atomic<bool> stop{false};
};

HANDLE CreateSleeper(Sleeper* sleeper) {
  return CreateThread(
      nullptr, 0,
      [](void* p) -> DWORD {
        auto* s = static_cast<Sleeper*>(p);
        while (!s->stop) {
          s->wakes++;
          Sleep(30);
        }
        return 0;
      },
      sleeper, CREATE_SUSPENDED, nullptr);
}

void EndSleeper(Sleeper* sleeper, HANDLE thread) {
  sleeper->stop = true;
  EXPECT_EQ(WaitForSingleObject(thread, kEndGuardMilliseconds), WAIT_OBJECT_0);
  CloseHandle(thread);
}

// A thread raised to time-critical and lowered again sleeps in real time
// from then on, so virtual time no longer waits for its turn: the switching
// thread never sits out the half-second guard for it, whether the thread was
// lowered before it first ran or while a time-critical sleep was under way.
TEST_F(VirtualTime, AThreadLoweredFromTimeCriticalIsNoLongerWaitedFor) {
  enum class Lowered { BeforeItRuns, WhileItSleeps };
  for (Lowered when : {Lowered::BeforeItRuns, Lowered::WhileItSleeps}) {
    SCOPED_TRACE(when == Lowered::BeforeItRuns ? "lowered before it runs" : "lowered while it sleeps");
    knobs::StartVirtualTime(0);
    Sleeper shared;
    HANDLE t = CreateSleeper(&shared);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_TIME_CRITICAL));
    if (when == Lowered::BeforeItRuns) {
      ASSERT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_NORMAL));
    }
    ResumeThread(t);
    ASSERT_TRUE(zt::test::WaitUntil([&] { return shared.wakes > 0; }));
    if (when == Lowered::WhileItSleeps) {
      ASSERT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_NORMAL));
    }

    const uint32_t expiriesBefore = knobs::TurnGuardExpiries();
    for (int i = 0; i < 10; ++i) Sleep(100);
    EXPECT_EQ(timeGetTime(), 1000u);
    // It still runs, at its real pace.
    const int seen = shared.wakes;
    EXPECT_TRUE(zt::test::WaitUntil([&] { return shared.wakes > seen + 1; }));
    EXPECT_EQ(knobs::TurnGuardExpiries(), expiriesBefore) << "the switching thread waited for a turn never taken";

    EndSleeper(&shared, t);
    knobs::StopVirtualTime();
  }
}

// The same, lowered in the narrowest window there is: the thread's Sleep
// has read its priority as time-critical, and before its sleep reaches the
// clock another thread lowers it. The hook holds that window open and lowers
// the thread inside it, every run. The clock must go by its own record of the
// thread (gone once it is lowered), not by the priority Sleep saw, or the
// thread stays on record as awake and the switching thread sits out the
// guard for it.
TEST_F(VirtualTime, AThreadLoweredAsItsSleepBeginsIsNotWaitedFor) {
  struct Shared : Sleeper {
    HANDLE thread = nullptr;
    std::atomic<int> lowered{0};  // hook calls, each lowering the thread
  } shared;
  knobs::StartVirtualTime(0);
  shared.thread = CreateSleeper(&shared);
  ASSERT_NE(shared.thread, nullptr);
  ASSERT_TRUE(SetThreadPriority(shared.thread, THREAD_PRIORITY_TIME_CRITICAL));
  knobs::SetTimeCriticalSleepHook(
      [](uint32_t, void* user) {
        auto* s = static_cast<Shared*>(user);
        SetThreadPriority(s->thread, THREAD_PRIORITY_NORMAL);
        s->lowered++;
      },
      &shared);
  ResumeThread(shared.thread);
  ASSERT_TRUE(zt::test::WaitUntil([&] { return shared.lowered > 0; }));

  const uint32_t expiriesBefore = knobs::TurnGuardExpiries();
  for (int i = 0; i < 10; ++i) Sleep(100);
  EXPECT_EQ(timeGetTime(), 1000u);
  const int seen = shared.wakes;
  EXPECT_TRUE(zt::test::WaitUntil([&] { return shared.wakes > seen + 1; })) << "it still runs, at its real pace";
  EXPECT_EQ(knobs::TurnGuardExpiries(), expiriesBefore) << "the switching thread waited for a turn never taken";
  EXPECT_EQ(shared.lowered, 1) << "lowered, its sleeps no longer go by the virtual clock";

  knobs::SetTimeCriticalSleepHook(nullptr, nullptr);
  EndSleeper(&shared, shared.thread);
}

// The other families ask whether the clock is simulated (their waits then
// follow it instead of real time); the manual-clock knob leaves virtual
// time alone either way.
TEST_F(VirtualTime, ItIsSimulatedAndTheManualClockKnobLeavesItAlone) {
  EXPECT_FALSE(kernel::IsClockSimulated());
  knobs::SetManualClock(true);
  EXPECT_TRUE(kernel::IsClockSimulated());
  knobs::SetManualClock(false);
  EXPECT_FALSE(kernel::IsClockSimulated());
  knobs::StartVirtualTime(100);
  EXPECT_TRUE(kernel::IsClockSimulated());
  for (bool on : {false, true}) {
    knobs::SetManualClock(on);
    Sleep(10);
    EXPECT_TRUE(kernel::IsClockSimulated()) << on;
  }
  EXPECT_EQ(timeGetTime(), 120u) << "both sleeps moved virtual time";
  knobs::StopVirtualTime();
  EXPECT_FALSE(kernel::IsClockSimulated());
}

// The listener (the DirectSound family's audio clock) hears of every span
// virtual time moves on by, whether a sleep or the test's knob moved it.
TEST_F(VirtualTime, TheListenerIsToldOfEverySpan) {
  using Span = std::pair<uint64_t, uint64_t>;
  std::vector<Span> spans;
  kernel::SetVirtualClockListener(
      [](uint64_t from, uint64_t to, void* user) { static_cast<std::vector<Span>*>(user)->emplace_back(from, to); },
      &spans);
  knobs::StartVirtualTime(0);
  Sleep(30);
  knobs::AdvanceManualClock(2'500'000);
  kernel::SetVirtualClockListener(nullptr, nullptr);
  Sleep(10);
  EXPECT_EQ(spans, (std::vector<Span>{{0, 30'000'000}, {30'000'000, 32'500'000}}));
}

// A time-critical thread that stays awake waiting for something else than
// time (an event): the switching thread waits for its turn for half a second
// of real time, counts that, and then goes on without it, and does not wait
// for it again until it sleeps once more.
TEST_F(VirtualTime, AnAwakeTimeCriticalThreadIsGivenUpAfterTheGuard) {
  knobs::StartVirtualTime(0);
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(go, nullptr);
  HANDLE t = CreateThread(nullptr, 0, WaitForTheEvent, go, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_TIME_CRITICAL));
  ResumeThread(t);

  const uint32_t expiriesBefore = knobs::TurnGuardExpiries();
  Sleep(10);
  EXPECT_EQ(knobs::TurnGuardExpiries(), expiriesBefore + 1);
  EXPECT_EQ(timeGetTime(), 10u) << "the sleep still moved virtual time";
  Sleep(10);
  EXPECT_EQ(knobs::TurnGuardExpiries(), expiriesBefore + 1) << "a thread given up is not waited for again";
  EXPECT_EQ(timeGetTime(), 20u);

  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(t, kEndGuardMilliseconds), WAIT_OBJECT_0);
  CloseHandle(t);
  CloseHandle(go);
}

// A loop that sleeps while another thread works for 100 ms of real time
// sees time pass, but never faster than real time: each virtual millisecond
// a sleep moves costs a real millisecond's sleep, whatever the scheduler
// does.
TEST_F(VirtualTime, ASleepingWaitForAnotherThreadKeepsPaceWithRealTime) {
  knobs::StartVirtualTime(0);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done = true;
  });
  const uint64_t realBefore = knobs::RealSleepNanosecondsOfThisThread();
  DWORD start = timeGetTime();
  while (!done) Sleep(1);
  worker.join();
  const DWORD moved = timeGetTime() - start;
  EXPECT_EQ(knobs::RealSleepNanosecondsOfThisThread() - realBefore, uint64_t{moved} * 1'000'000u);
  EXPECT_GE(moved, 1u);
}

TEST_F(VirtualTime, APollingLoopStillSeesTimePass) {
  knobs::StartVirtualTime(0);
  Sleep(1);
  // Ten thousand reads in a row without a sleep move the clock 1 ms.
  for (int i = 1; i < 10000; ++i) ASSERT_EQ(timeGetTime(), 1u) << i;
  EXPECT_EQ(timeGetTime(), 2u);
  // So a loop that waits on the clock alone ends.
  DWORD start = timeGetTime();
  while (timeGetTime() - start < 100) {
  }
  EXPECT_EQ(timeGetTime() - start, 100u);
}

TEST_F(VirtualTime, WrapsWithTheMillisecondOffset) {
  // The engine's tick keeps 31 bits: 2^31 - 5 ms, then 10 ms of sleep.
  knobs::StartVirtualTime(0x7FFFFFFBull);
  EXPECT_EQ(timeGetTime() & 0x7FFFFFFFu, 0x7FFFFFFBu);
  Sleep(10);
  EXPECT_EQ(timeGetTime() & 0x7FFFFFFFu, 5u);
  // The full 32 bits wrap through the offset.
  knobs::StartVirtualTime(1000);
  knobs::SetMillisecondClockOffset(0xFFFFFFFFll - 1000 - 2);
  EXPECT_EQ(timeGetTime(), 0xFFFFFFFDu);
  Sleep(4);
  EXPECT_EQ(timeGetTime(), 1u);
  EXPECT_EQ(Counter(), 10'040'000) << "the offset moves only the millisecond clocks";
}

TEST(KernelClock, FileTimeConversions) {
  // 1970-01-01 00:00:00 UTC is 116444736000000000 in 100 ns units since 1601.
  SYSTEMTIME epoch{1970, 1, 4, 1, 0, 0, 0, 0};
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&epoch, &ft));
  EXPECT_EQ((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, 116444736000000000ull);

  SYSTEMTIME in{2011, 3, 0, 7, 9, 5, 2, 345}, out{};
  ASSERT_TRUE(SystemTimeToFileTime(&in, &ft));
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &out));
  EXPECT_EQ(out.wYear, 2011);
  EXPECT_EQ(out.wMonth, 3);
  EXPECT_EQ(out.wDay, 7);
  EXPECT_EQ(out.wDayOfWeek, 1);  // a Monday
  EXPECT_EQ(out.wHour, 9);
  EXPECT_EQ(out.wMinute, 5);
  EXPECT_EQ(out.wSecond, 2);
  EXPECT_EQ(out.wMilliseconds, 345);

  const char* oldTz = std::getenv("TZ");
  std::string saved = oldTz ? oldTz : "";
  setenv("TZ", "JST-9", 1);
  tzset();
  FILETIME local;
  ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &local));
  ASSERT_TRUE(FileTimeToSystemTime(&local, &out));
  EXPECT_EQ(out.wHour, 18);
  FILETIME back;
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
  EXPECT_EQ(back.dwLowDateTime, ft.dwLowDateTime);
  if (oldTz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

uint64_t FileTimeValue(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Times before 1970 (a file dated back to 1969, an archive entry from
// 1601): file times count from 1601, so they are valid and convert both ways
// to the same date, clock time and weekday.
TEST(KernelClock, FileTimesBeforeTheUnixEpoch) {
  constexpr uint64_t kEpoch = 116444736000000000ull;
  constexpr uint64_t kSecond = 10000000ull;
  const struct {
    uint64_t fileTime;
    SYSTEMTIME time;  // year, month, weekday, day, hour, minute, second, ms
  } cases[] = {
      {0, {1601, 1, 1, 1, 0, 0, 0, 0}},                      // where file times start: a Monday
      {kEpoch - 10000, {1969, 12, 3, 31, 23, 59, 59, 999}},  // the last millisecond before 1970
      {kEpoch - 1, {1969, 12, 3, 31, 23, 59, 59, 999}},      // and its last 100 ns
      {kEpoch - kSecond, {1969, 12, 3, 31, 23, 59, 59, 0}},  // a whole second before
      {kEpoch - kSecond / 2, {1969, 12, 3, 31, 23, 59, 59, 500}},
      {kEpoch - 86400 * kSecond, {1969, 12, 3, 31, 0, 0, 0, 0}},       // a day before
      {kEpoch - 70ull * 365 * 86400 * kSecond - 17 * 86400 * kSecond,  // 70 years with 17 leap days
       {1900, 1, 1, 1, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "file time " << c.fileTime);
    FILETIME ft{static_cast<DWORD>(c.fileTime), static_cast<DWORD>(c.fileTime >> 32)};
    SYSTEMTIME out{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &out));
    EXPECT_EQ(out.wYear, c.time.wYear);
    EXPECT_EQ(out.wMonth, c.time.wMonth);
    EXPECT_EQ(out.wDayOfWeek, c.time.wDayOfWeek);
    EXPECT_EQ(out.wDay, c.time.wDay);
    EXPECT_EQ(out.wHour, c.time.wHour);
    EXPECT_EQ(out.wMinute, c.time.wMinute);
    EXPECT_EQ(out.wSecond, c.time.wSecond);
    EXPECT_EQ(out.wMilliseconds, c.time.wMilliseconds);
    FILETIME back{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.time, &back));
    EXPECT_EQ(FileTimeValue(back), c.fileTime - c.fileTime % 10000) << "to the millisecond";
  }
}

TEST(KernelHeap, ReallocClearsGrowthAndFailureKnob) {
  HANDLE heap = GetProcessHeap();
  auto* p = static_cast<unsigned char*>(HeapAlloc(heap, 0, 8));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  std::memset(p, 0xAB, 8);
  p = static_cast<unsigned char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 64));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[7], 0xAB);
  for (int i = 8; i < 64; ++i) EXPECT_EQ(p[i], 0) << i;
  EXPECT_EQ(HeapSize(heap, 0, p), 64u);

  knobs::SetHeapFailAfter(1);
  void* ok = HeapAlloc(heap, 0, 4);
  EXPECT_NE(ok, nullptr);
  EXPECT_EQ(HeapAlloc(heap, 0, 4), nullptr);
  EXPECT_EQ(HeapReAlloc(heap, 0, p, 128), nullptr);
  knobs::SetHeapFailAfter(-1);
  // One failure alone: the allocations after it succeed.
  knobs::SetHeapFailOnce(1);
  void* first = HeapAlloc(heap, 0, 4);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(HeapAlloc(heap, 0, 4), nullptr);
  void* after[3];
  for (void*& block : after) {
    block = HeapAlloc(heap, 0, 4);
    EXPECT_NE(block, nullptr);
  }
  HeapFree(heap, 0, first);
  for (void* block : after) HeapFree(heap, 0, block);
  HeapFree(heap, 0, ok);
  HeapFree(heap, 0, p);
}

TEST(KernelModules, PseudoModulesByName) {
  HMODULE a = LoadLibraryA("winmm.dll");
  HMODULE b = LoadLibraryA("WINMM");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  auto fn = reinterpret_cast<DWORD (*)()>(GetProcAddress(a, "timeGetTime"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(GetProcAddress(a, "noSuchFunction"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_EQ(LoadLibraryA("nosuch.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  knobs::SetModuleAvailable("winmm.dll", false);
  EXPECT_EQ(LoadLibraryA("winmm.dll"), nullptr);
  knobs::SetModuleAvailable("winmm.dll", true);
  HMODULE c = LoadLibraryA("winmm.dll");
  EXPECT_NE(c, nullptr);
  FreeLibrary(c);
}

// ---------------------------------------------------------------- code pages

std::u16string ToWide(UINT cp, const std::string& s) {
  int n = MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::u16string w(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string ToMulti(UINT cp, const std::u16string& w, BOOL* usedDefault = nullptr) {
  int n = WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, usedDefault);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, usedDefault);
  return s;
}

// cp932's lead bytes are 0x81-0x9F and 0xE0-0xFC; the half-width katakana
// between them (0xA1-0xDF) and the unused 0x80, 0xA0 and 0xFD-0xFF are one
// byte each. A character is two bytes only when its trail byte is there: a
// lead byte before the terminator, or before the end of a buffer, is one.
TEST(KernelCodePage, Cp932LeadBytesAndCharacterSteps) {
  struct Lead {
    unsigned char byte;
    bool lead;
  };
  const Lead leads[] = {
      {0x00, false}, {0x41, false}, {0x5C, false}, {0x7F, false}, {0x80, false}, {0x81, true},
      {0x82, true},  {0x9F, true},  {0xA0, false}, {0xA1, false}, {0xB0, false}, {0xDF, false},
      {0xE0, true},  {0xEF, true},  {0xFC, true},  {0xFD, false}, {0xFE, false}, {0xFF, false},
  };
  for (const Lead& l : leads) {
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int(l.byte));
    EXPECT_EQ(IsCp932Lead(l.byte), l.lead);
    if (l.byte == 0) continue;  // the terminator itself: nothing to step over
    // Followed by a trail byte 0x5C ('\'), which a lead byte takes with it.
    const char text[] = {static_cast<char>(l.byte), '\\', 'x', '\0'};
    const size_t whole = l.lead ? 2 : 1;
    EXPECT_EQ(Cp932CharBytes(text), whole);
    EXPECT_EQ(Cp932CharBytes(text, text + 3), whole);
    EXPECT_EQ(Cp932CharBytes(text, text + 2), whole);
    // The trail byte cut off: the terminator right behind, or the end.
    const char cut[] = {static_cast<char>(l.byte), '\0'};
    EXPECT_EQ(Cp932CharBytes(cut), 1u);
    EXPECT_EQ(Cp932CharBytes(text, text + 1), 1u);
  }
  // Within a buffer the bound decides, not a zero byte: a lead byte takes a
  // zero trail byte with it.
  const char zeroTrail[] = {'\x83', '\0', 'a'};
  EXPECT_EQ(Cp932CharBytes(zeroTrail, zeroTrail + 3), 2u);
  EXPECT_EQ(Cp932CharBytes(zeroTrail), 1u);

  // A walk over "ソ\表z" and a lead byte at the end: the 0x5C inside "ソ"
  // (83 5C) and "表" (95 5C) is no separator.
  struct Walk {
    const char* name;
    std::string text;
    std::vector<size_t> steps;
  };
  const Walk walks[] = {
      {"separators", "\x83\x5C\\\x95\x5Cz", {2, 1, 2, 1}},
      {"katakana of one byte", "\xB1\\\xDF", {1, 1, 1}},
      {"a lead byte last", "a\xE0\x40\x81", {1, 2, 1}},
  };
  for (const Walk& w : walks) {
    SCOPED_TRACE(w.name);
    std::vector<size_t> terminated, bounded;
    for (const char* p = w.text.c_str(); *p; p += terminated.back()) terminated.push_back(Cp932CharBytes(p));
    const char* end = w.text.data() + w.text.size();
    for (const char* p = w.text.data(); p < end; p += bounded.back()) bounded.push_back(Cp932CharBytes(p, end));
    EXPECT_EQ(terminated, w.steps);
    EXPECT_EQ(bounded, w.steps);
  }
}

TEST(KernelCodePage, Cp932Conversions) {
  struct Case {
    std::string cp932;
    std::u16string utf16;
  } cases[] = {
      // clang-format off
      {"\x83\x5C", u"\u30BD"},            // a trail byte 0x5C
      {"\x81\x60", u"\uFF5E"},            // the system code page's wave dash
      {"\x87\x40", u"\u2460"},            // an NEC special character
      {"\xFA\x40", u"\u2170"},            // an IBM extension
      {"A\xB1z", u"A\uFF71z"},            // half-width katakana
      {"\x88\x9F\x82\xA0", u"\u4E9C\u3042"},
      // clang-format on
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToWide(932, c.cp932), c.utf16);
    EXPECT_EQ(ToWide(CP_ACP, c.cp932), c.utf16);
    BOOL usedDefault = TRUE;
    EXPECT_EQ(ToMulti(932, c.utf16, &usedDefault), c.cp932);
    EXPECT_FALSE(usedDefault);
  }
  // A character without a cp932 form becomes the default character.
  BOOL usedDefault = FALSE;
  EXPECT_EQ(ToMulti(932, u"a\u00E9b", &usedDefault), "a?b");
  EXPECT_TRUE(usedDefault);
  // Strict decoding refuses a broken pair.
  EXPECT_EQ(MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, "\x83", 1, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(GetACP(), 932u);
}

TEST(KernelCodePage, OtherAsianCodePagesDecodeAndStrictDecodingRefusesBrokenPairs) {
  struct Case {
    UINT codePage;
    std::string text;
    std::u16string utf16;
  } cases[] = {
      {936, "a\xC4\xE3", u"a\u4F60"},  // GBK
      {950, "a\xA7\x41", u"a\u4F60"},  // Big5
      {949, "a\xB0\xA1", u"a\uAC00"},  // Unified Hangul
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToWide(c.codePage, c.text), c.utf16) << c.codePage;
    char16_t out[8] = {};
    EXPECT_EQ(
        MultiByteToWideChar(c.codePage, MB_ERR_INVALID_CHARS, c.text.data(), static_cast<int>(c.text.size()), out, 8),
        static_cast<int>(c.utf16.size()))
        << c.codePage;
    // A lead byte without its trail byte.
    std::string cut = c.text.substr(0, c.text.size() - 1);
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(c.codePage, MB_ERR_INVALID_CHARS, cut.data(), static_cast<int>(cut.size()), out, 8),
              0)
        << c.codePage;
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION) << c.codePage;
    // Without the flag the broken pair becomes a replacement character.
    EXPECT_EQ(ToWide(c.codePage, cut), u"a\uFFFD") << c.codePage;
  }
}

TEST(KernelCodePage, Utf8AndBufferRules) {
  std::u16string w = ToWide(CP_UTF8, "\xF0\x9F\x98\x80x\xE3\x82\xBD");
  EXPECT_EQ(w, u"\U0001F600x\u30BD");
  EXPECT_EQ(ToMulti(CP_UTF8, w), "\xF0\x9F\x98\x80x\xE3\x82\xBD");
  // -1 counts the terminator; a too-small buffer fails.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
  char16_t small[2];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, small, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(MultiByteToWideChar(12345, 0, "abc", -1, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// ---------------------------------------------------------------- files

class KernelFiles : public TempDirTest {};

TEST_F(KernelFiles, CreateReadWriteSeek) {
  HANDLE f =
      CreateFileA("data.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(f, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(GetFileSize(f, nullptr), 10u);
  EXPECT_EQ(SetFilePointer(f, 4, nullptr, FILE_BEGIN), 4u);
  char buffer[16] = {};
  EXPECT_TRUE(ReadFile(f, buffer, 16, &n, nullptr));
  EXPECT_EQ(n, 6u);
  EXPECT_STREQ(buffer, "456789");
  EXPECT_EQ(SetFilePointer(f, -3, nullptr, FILE_END), 7u);
  EXPECT_EQ(SetFilePointer(f, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(SetFilePointer(f, 100, nullptr, FILE_BEGIN), 100u);  // beyond the end is allowed
  EXPECT_TRUE(ReadFile(f, buffer, 4, &n, nullptr));
  EXPECT_EQ(n, 0u);
  // Back to the start, both ways.
  EXPECT_EQ(SetFilePointer(f, 0, nullptr, FILE_BEGIN), 0u);
  EXPECT_TRUE(ReadFile(f, buffer, 2, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "01");
  LARGE_INTEGER zero{}, at{};
  at.QuadPart = 99;
  EXPECT_TRUE(SetFilePointerEx(f, zero, &at, FILE_BEGIN));
  EXPECT_EQ(at.QuadPart, 0);
  zero.QuadPart = -10;
  EXPECT_TRUE(SetFilePointerEx(f, zero, &at, FILE_END));
  EXPECT_EQ(at.QuadPart, 0);
  CloseHandle(f);

  EXPECT_EQ(CreateFileA("data.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  f = CreateFileA("data.bin", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(f);
  EXPECT_EQ(CreateFileA("missing.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(DeleteFileA("DATA.BIN"));
  EXPECT_EQ(GetFileAttributesA("data.bin"), INVALID_FILE_ATTRIBUTES);
}

std::string SystemText(DWORD code) {
  char text[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           sizeof text, nullptr);
  return std::string(text, n);
}

// Runs `body` in a child process (for limits and closed descriptors that
// must not reach the test program); true when it returned true there.
bool InChild(const std::function<bool()>& body) {
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) _exit(body() ? 0 : 1);
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A failed file call reports what the system reports for the same cause:
// its error code (the system's numbers, written out) and that code's text.
TEST_F(KernelFiles, ErrnoGivesTheSystemsCodeAndText) {
  struct Case {
    int error;
    DWORD code;
    const char* text;
  } cases[] = {
      {EIO, 1117, "The request could not be performed because of an I/O device error.\r\n"},
      {EROFS, 19, "The media is write protected.\r\n"},
      {EDQUOT, 1295, "The requested file operation failed because the storage quota was exceeded.\r\n"},
      {ENOSPC, 112, "There is not enough space on the disk.\r\n"},
      {EFBIG, 223, "The file size exceeds the limit allowed and cannot be saved.\r\n"},
      {ENAMETOOLONG, 206, "The filename or extension is too long.\r\n"},
      {ELOOP, 1921, "The name of the file cannot be resolved by the system.\r\n"},
      {EMFILE, 4, "The system cannot open the file.\r\n"},
      {ENFILE, 4, "The system cannot open the file.\r\n"},
      {EXDEV, 17, "The system cannot move the file to a different disk drive.\r\n"},
      {ENOTEMPTY, 145, "The directory is not empty.\r\n"},
      {EBUSY, 32, "The process cannot access the file because it is being used by another process.\r\n"},
      {EACCES, 5, "Access is denied.\r\n"},
      {EPERM, 5, "Access is denied.\r\n"},
      {ENOENT, 2, "The system cannot find the file specified.\r\n"},
      {ENOTDIR, 3, "The system cannot find the path specified.\r\n"},
      {EEXIST, 80, "The file exists.\r\n"},
      {EINVAL, 87, "The parameter is incorrect.\r\n"},
      // A cause nobody listed is a general failure, not a wrong parameter.
      {ECHRNG, 31, "A device attached to the system is not functioning.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strerror(c.error));
    EXPECT_EQ(detail::ErrorFromErrno(c.error), c.code);
    EXPECT_EQ(SystemText(c.code), c.text);
  }
  // The text's own edges: a code without one, a buffer too small for it.
  char small[8];
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 99999, 0, small, sizeof small, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, small, sizeof small, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(SystemText(ERROR_SUCCESS), "The operation completed successfully.\r\n");

  // The same causes met for real through the file calls.
  std::string longName(300, 'a');
  EXPECT_EQ(CreateFileA(longName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 206u);
  ASSERT_EQ(symlink("loop", "loop"), 0);
  EXPECT_EQ(CreateFileA("loop", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 1921u);
  ASSERT_TRUE(CreateDirectoryA("full", nullptr));
  HANDLE inside = CreateFileA("full\\one.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(inside, INVALID_HANDLE_VALUE);
  CloseHandle(inside);
  EXPECT_FALSE(RemoveDirectoryA("full"));
  EXPECT_EQ(GetLastError(), 145u);
  // Out of descriptors, in a child whose limit leaves none free.
  EXPECT_TRUE(InChild([] {
    rlimit none{3, 3};
    setrlimit(RLIMIT_NOFILE, &none);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    HANDLE f = CreateFileA("full\\one.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    return f == INVALID_HANDLE_VALUE && GetLastError() == 4;
  })) << "the open did not fail with code 4";
}

// A write the system refuses says why, as a read does; the failure knob
// named after the write leaves reads alone.
TEST_F(KernelFiles, RefusedWriteSaysWhyAndReadsStayAlone) {
  HANDLE f = CreateFileA("one.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(f, "kept", 4, &n, nullptr));
  CloseHandle(f);
  // Past the file size limit, in a child that has one.
  EXPECT_TRUE(InChild([] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit tiny{2, 2};
    setrlimit(RLIMIT_FSIZE, &tiny);
    HANDLE g = CreateFileA("big.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    SetLastError(0);
    BOOL ok = WriteFile(g, "1234", 4, &written, nullptr);
    return g != INVALID_HANDLE_VALUE && !ok && written == 2 && GetLastError() == 223;
  })) << "the refused write did not say code 223";

  knobs::SetFailingFileCall("WriteFile", ERROR_DISK_FULL);
  f = CreateFileA("one.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  char text[8] = {};
  EXPECT_TRUE(ReadFile(f, text, sizeof text, &n, nullptr));
  EXPECT_EQ(std::string(text, n), "kept");
  CloseHandle(f);
  knobs::SetFailingFileCall(nullptr, 0);
}

// A program started with its standard input closed gets descriptor 0 for
// the first file it opens: that is a file like any other.
TEST_F(KernelFiles, OpensWhenStandardInputIsClosed) {
  HANDLE f = CreateFileA("in.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(f, "zero", 4, &n, nullptr));
  CloseHandle(f);
  EXPECT_TRUE(InChild([] {
    close(0);
    HANDLE g = CreateFileA("in.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    char text[8] = {};
    DWORD got = 0;
    return g != INVALID_HANDLE_VALUE && ReadFile(g, text, sizeof text, &got, nullptr) && got == 4 &&
           std::string(text, got) == "zero";
  })) << "the file on descriptor 0 was not opened";
}

// The current folder's name however long it is, and a current folder that
// was removed under the program.
TEST_F(KernelFiles, CurrentFolderPastAPageAndAfterItsRemoval) {
  const std::string part(200, 'd');
  const int depth = 25;  // over 5,000 bytes below the scratch folder
  int entered = 0;
  for (; entered < depth; ++entered)
    if (mkdir(part.c_str(), 0700) != 0 || chdir(part.c_str()) != 0) break;
  if (entered == depth) {
    char* host = getcwd(nullptr, 0);
    ASSERT_NE(host, nullptr);
    const std::string expected = host;
    free(host);
    ASSERT_GT(expected.size(), 5000u);
    const DWORD needed = GetCurrentDirectoryA(0, nullptr);
    std::vector<char> name(needed + 1, '\x7f');
    EXPECT_EQ(GetCurrentDirectoryA(needed, name.data()), needed - 1);
    std::string back;
    EXPECT_TRUE(ResolveHostPath(name.data(), back));
    EXPECT_EQ(back, expected);
  } else {
    ADD_FAILURE() << "could not make folder " << entered;
  }
  for (int i = 0; i < entered; ++i) {
    ASSERT_EQ(chdir(".."), 0);
    ASSERT_EQ(rmdir(part.c_str()), 0);
  }

  // In a child with little memory: a call that kept growing its buffer for
  // a name the system cannot give must not take the machine's.
  ASSERT_TRUE(CreateDirectoryA("gone", nullptr));
  const std::string gone = dir() + "/gone";
  EXPECT_TRUE(InChild([&] {
    rlimit memory{1ull << 30, 1ull << 30};
    setrlimit(RLIMIT_AS, &memory);
    if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0) return false;
    char name[MAX_PATH] = "unchanged";
    SetLastError(0);
    const DWORD length = GetCurrentDirectoryA(MAX_PATH, name);
    return length == 0 && GetLastError() == ERROR_FILE_NOT_FOUND && std::string(name) == "unchanged";
  })) << "the removed folder was not reported as missing";
}

// The read-failure knob: opening the named file for reading, or reading
// from it, fails with the error given; other files, and opening it to write,
// stay as they are.
TEST_F(KernelFiles, ReadFailureKnobFailsOnlyTheNamedFile) {
  for (const char* name : {"one.dat", "two.dat"}) {
    HANDLE f = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(f, "data", 4, &n, nullptr));
    CloseHandle(f);
  }
  auto open = [](const char* name) { return CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr); };
  auto readAll = [](HANDLE f) {
    char text[8] = {};
    DWORD n = 9;
    BOOL ok = ReadFile(f, text, sizeof text, &n, nullptr);
    return ok ? std::string(text, n) : "(failed " + std::to_string(GetLastError()) + ", " + std::to_string(n) + ")";
  };
  knobs::SetFailingFileRead("CreateFileA", "one.dat", ERROR_ACCESS_DENIED);
  EXPECT_EQ(open("one.dat"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE other = open("two.dat");
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(readAll(other), "data");
  CloseHandle(other);
  HANDLE writing = CreateFileA("one.dat", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(writing, INVALID_HANDLE_VALUE);
  CloseHandle(writing);

  knobs::SetFailingFileRead("ReadFile", "one.dat", 1117);
  HANDLE one = open("one.dat");
  ASSERT_NE(one, INVALID_HANDLE_VALUE);
  EXPECT_EQ(readAll(one), "(failed 1117, 0)");
  CloseHandle(one);
  knobs::SetFailingFileRead("ReadFile", nullptr, 1117);
  other = open("two.dat");
  EXPECT_EQ(readAll(other), "(failed 1117, 0)");
  CloseHandle(other);

  knobs::SetFailingFileRead(nullptr, nullptr, 0);
  one = open("one.dat");
  EXPECT_EQ(readAll(one), "data");
  CloseHandle(one);
}

TEST_F(KernelFiles, MoveFileExReplacesOnlyWhenAsked) {
  auto write = [](const char* name, const char* text) {
    HANDLE f = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(f, text, static_cast<DWORD>(strlen(text)), &n, nullptr));
    CloseHandle(f);
  };
  auto read = [](const char* name) {
    HANDLE f = CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return std::string("(missing)");
    char buffer[64] = {};
    DWORD n = 0;
    ReadFile(f, buffer, sizeof buffer - 1, &n, nullptr);
    CloseHandle(f);
    return std::string(buffer, n);
  };
  write("old.txt", "old");
  write("new.txt", "new");
  EXPECT_FALSE(MoveFileExA("new.txt", "old.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // To a name that is free it moves, and says so.
  EXPECT_TRUE(MoveFileExA("new.txt", "free.txt", 0));
  EXPECT_EQ(read("free.txt"), "new");
  EXPECT_TRUE(MoveFileA("free.txt", "new.txt"));
  EXPECT_TRUE(MoveFileExA("NEW.TXT", "old.txt", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(read("old.txt"), "new");
  EXPECT_EQ(read("new.txt"), "(missing)");

  // The failure knob: the named call fails with the error given and the
  // files stay as they were.
  write("new.txt", "newer");
  knobs::SetFailingFileCall("MoveFileExA", ERROR_ACCESS_DENIED);
  EXPECT_FALSE(MoveFileExA("new.txt", "old.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  knobs::SetFailingFileCall("WriteFile", ERROR_DISK_FULL);
  HANDLE f = CreateFileA("other.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD n = 7;
  EXPECT_FALSE(WriteFile(f, "x", 1, &n, nullptr));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  CloseHandle(f);
  knobs::SetFailingFileCall("CreateFileA", ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateFileA("third.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_NE(CreateFileA("old.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  knobs::SetFailingFileCall(nullptr, 0);
  EXPECT_EQ(read("old.txt"), "new");
  EXPECT_EQ(read("new.txt"), "newer");
  EXPECT_EQ(read("third.txt"), "(missing)");

  // In a child that may open no more files: the rename is done, but the
  // folder cannot be opened to put it on the disk, and the call says so.
  EXPECT_TRUE(InChild([&] {
    const int lowest = ::open("/dev/null", O_RDONLY);
    if (lowest < 0) return false;
    ::close(lowest);
    rlimit files{static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) return false;
    SetLastError(0);
    const bool moved = MoveFileExA("new.txt", "old.txt", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    const DWORD code = GetLastError();
    struct stat st;
    return !moved && code == ERROR_TOO_MANY_OPEN_FILES && stat("new.txt", &st) != 0 && stat("old.txt", &st) == 0;
  })) << "a write-through move whose folder cannot be opened reported no failure";
}

TEST_F(KernelFiles, TempFilesAreNewAndPrivate) {
  char folder[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, folder), 0u);
  char a[MAX_PATH], b[MAX_PATH];
  ASSERT_NE(GetTempFileNameA(folder, "tmp", 0, a), 0u);
  ASSERT_NE(GetTempFileNameA(folder, "tmp", 0, b), 0u);
  EXPECT_STRNE(a, b);
  std::string host;
  ASSERT_TRUE(ResolveHostPath(a, host));
  struct stat st;
  ASSERT_EQ(stat(host.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  // A name already taken is passed over, and the file holding it is kept.
  // Take the name the next call tries first.
  const std::string last = b;
  const std::string number = last.substr(last.rfind("tmp") + 3);
  char takenName[MAX_PATH];
  std::snprintf(takenName, sizeof takenName, "%stmp%lX.TMP", last.substr(0, last.rfind('\\') + 1).c_str(),
                (std::stoul(number, nullptr, 16) + 1) & 0xFFFF);
  const std::string taken = takenName;
  HANDLE held = CreateFileA(taken.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(held, "kept", 4, &written, nullptr);
  CloseHandle(held);
  char c[MAX_PATH];
  const UINT stepped = GetTempFileNameA(folder, "tmp", 0, c);
  ASSERT_NE(stepped, 0u);
  EXPECT_STRNE(c, taken.c_str());
  EXPECT_STRNE(c, b);
  // The call steps one name on from the taken one (0 names no file).
  const UINT afterTaken = (std::stoul(number, nullptr, 16) + 2) & 0xFFFF;
  EXPECT_EQ(stepped, afterTaken != 0 ? afterTaken : 1u);
  std::string takenHost;
  ASSERT_TRUE(ResolveHostPath(taken.c_str(), takenHost));
  ASSERT_EQ(stat(takenHost.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4);
  // A folder that is not there is said so at once.
  SetLastError(0);
  EXPECT_EQ(GetTempFileNameA("Z:\\no\\such\\folder", "tmp", 0, c), 0u);
  const DWORD missing = GetLastError();
  EXPECT_TRUE(missing == ERROR_FILE_NOT_FOUND || missing == ERROR_PATH_NOT_FOUND) << missing;
  char tempPath[MAX_PATH];
  EXPECT_EQ(GetTempPathA(MAX_PATH, tempPath), 7u);
  EXPECT_STREQ(tempPath, "Z:\\tmp\\");
}

// Every one of the 65,535 names is tried before a folder is called full: with
// all taken but the one a call tries last (the one before its first, where the
// last call began), the call finds it; with that one taken too, it says so.
TEST_F(KernelFiles, AFolderIsFullOnlyWhenEveryTempNameIsTaken) {
  char folder[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, folder), 0u);
  char first[MAX_PATH];
  const UINT last = GetTempFileNameA(folder, "t", 0, first);
  ASSERT_NE(last, 0u);
  for (UINT number = 1; number <= 0xFFFF; ++number) {
    if (number == last) continue;
    char name[32];
    std::snprintf(name, sizeof name, "/t%X.TMP", number);
    const int fd = ::open((dir() + name).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    ASSERT_GE(fd, 0) << name << ": " << std::strerror(errno);
    ::close(fd);
  }
  std::string firstHost;
  ASSERT_TRUE(ResolveHostPath(first, firstHost));
  ASSERT_EQ(::unlink(firstHost.c_str()), 0);
  char found[MAX_PATH];
  EXPECT_EQ(GetTempFileNameA(folder, "t", 0, found), last);
  EXPECT_STREQ(found, first);
  SetLastError(0);
  EXPECT_EQ(GetTempFileNameA(folder, "t", 0, found), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
}

TEST_F(KernelFiles, FindWithWildcards) {
  for (const char* name : {"a.png", "B.PNG", "c.txt", "noext", "ab.png.bak", "\x83\x5C.png"}) {
    HANDLE f = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << name;
    CloseHandle(f);
  }
  ASSERT_TRUE(CreateDirectoryA("Sub", nullptr));
  auto list = [](const char* pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(pattern, &data);
    if (h == INVALID_HANDLE_VALUE) return names;
    do names.push_back(data.cFileName);
    while (FindNextFileA(h, &data));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(list("*.png"), (V{"B.PNG", "a.png", "\x83\x5C.png"}));
  EXPECT_EQ(list("?.PNG"), (V{"B.PNG", "a.png", "\x83\x5C.png"}));  // one double-byte character counts as one
  EXPECT_EQ(list("*.*"), (V{".", "..", "B.PNG", "Sub", "a.png", "ab.png.bak", "c.txt", "noext", "\x83\x5C.png"}));
  EXPECT_EQ(list("*."), (V{"Sub", "noext"}));
  EXPECT_EQ(list("sub"), (V{"Sub"}));
  EXPECT_EQ(list("*.jpg"), V{});
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA("Sub", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(FindNextFileA(h, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  FindClose(h);
  EXPECT_EQ(GetFileAttributesA("Sub") & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA("a.png") & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_NE(GetFileAttributesA("a.png"), INVALID_FILE_ATTRIBUTES);
  // The same attributes through a lookup and a search: a file its owner may
  // write is a normal one, a file without that permission a read-only one.
  ASSERT_EQ(::chmod((dir() + "/c.txt").c_str(), 0444), 0) << std::strerror(errno);
  const struct {
    const char* name;
    DWORD attributes;
  } attributeCases[] = {
      {"a.png", FILE_ATTRIBUTE_NORMAL},
      {"c.txt", FILE_ATTRIBUTE_READONLY},
      {"Sub", FILE_ATTRIBUTE_DIRECTORY},
  };
  for (const auto& c : attributeCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetFileAttributesA(c.name), c.attributes);
    HANDLE found = FindFirstFileA(c.name, &data);
    ASSERT_NE(found, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, c.attributes);
    FindClose(found);
  }
  // A folder made twice, and a search in a folder that is not there.
  EXPECT_FALSE(CreateDirectoryA("Sub", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(FindFirstFileA("Missing\\*.png", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // A name put there by another program with no cp932 form is not listed.
  const std::string emoji = dir() + "/\xF0\x9F\x98\x80.png";
  const int fd = ::open(emoji.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(list("*.png"), (V{"B.PNG", "a.png", "\x83\x5C.png"}));
}

// A successful open tells whether the file was there already, for the two
// dispositions that take either; the others succeed with no error at all.
TEST_F(KernelFiles, AnOpenSaysWhetherTheFileWasThere) {
  const struct {
    DWORD disposition;
    bool existed;
    DWORD error;
  } cases[] = {
      {CREATE_ALWAYS, false, ERROR_SUCCESS},    {CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS},
      {OPEN_ALWAYS, false, ERROR_SUCCESS},      {OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS},
      {CREATE_NEW, false, ERROR_SUCCESS},       {OPEN_EXISTING, true, ERROR_SUCCESS},
      {TRUNCATE_EXISTING, true, ERROR_SUCCESS},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << (c.existed ? ", there" : ", new"));
    const std::string name = "file" + std::to_string(round++) + ".txt";
    if (c.existed) {
      HANDLE first = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
      ASSERT_NE(first, INVALID_HANDLE_VALUE);
      CloseHandle(first);
    }
    SetLastError(12345);
    HANDLE f = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, c.disposition, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
    CloseHandle(f);
  }
  // A temporary file's name too long for a path is refused: from 260
  // characters on there is no room for its terminator. A given number makes
  // the name without a file ("tmp1.TMP", 8 characters after the separator).
  const struct {
    size_t folderLength;
    UINT unique;
    UINT result;
  } tempCases[] = {
      {MAX_PATH - 8, 0, 0},   // 261 to 264 characters, whatever number is drawn
      {MAX_PATH - 9, 1, 0},   // 260 characters
      {MAX_PATH - 10, 1, 1},  // 259 characters and the terminator: fits
  };
  for (const auto& c : tempCases) {
    SCOPED_TRACE(testing::Message() << "a folder of " << c.folderLength << " characters");
    // One byte past the caller's buffer, to see that nothing is written there.
    char name[MAX_PATH + 1];
    std::memset(name, '#', sizeof name);
    SetLastError(0);
    EXPECT_EQ(GetTempFileNameA(std::string(c.folderLength, 'a').c_str(), "tmp", c.unique, name), c.result);
    EXPECT_EQ(name[MAX_PATH], '#');
    if (c.result == 0) {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    } else {
      EXPECT_EQ(std::strlen(name), MAX_PATH - 1u);
    }
  }
}

// A file last written half a second before 1970 reads back with that date
// through its handle and through a search.
TEST_F(KernelFiles, AFileWrittenBefore1970KeepsItsDate) {
  HANDLE f = CreateFileA("old.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  const timespec times[2] = {{-1, 500000000}, {-1, 500000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir() + "/old.txt").c_str(), times, 0), 0) << std::strerror(errno);
  FILETIME written{};
  ASSERT_TRUE(GetFileTime(f, nullptr, nullptr, &written));
  CloseHandle(f);
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA("old.txt", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FindClose(h);
  for (const FILETIME& ft : {written, data.ftLastWriteTime}) {
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(std::vector<int>({st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds}),
              std::vector<int>({1969, 12, 31, 23, 59, 59, 500}));
  }
}

// File times from outside (archive entries) may have the top bit set: no
// valid time, refused rather than overflowing.
TEST(KernelClock, FileTimesWithTheTopBitAreRefused) {
  plat::FILETIME out{};
  plat::SYSTEMTIME st{};
  for (const plat::FILETIME bad : {plat::FILETIME{0xFFFFFFFFu, 0xFFFFFFFFu}, plat::FILETIME{0, 0x80000000u}}) {
    EXPECT_FALSE(plat::FileTimeToLocalFileTime(&bad, &out)) << bad.dwHighDateTime;
    EXPECT_FALSE(plat::LocalFileTimeToFileTime(&bad, &out)) << bad.dwHighDateTime;
    EXPECT_FALSE(plat::FileTimeToSystemTime(&bad, &st)) << bad.dwHighDateTime;
  }
  const plat::FILETIME good{0, 0x01D00000u};
  EXPECT_TRUE(plat::FileTimeToLocalFileTime(&good, &out));
  EXPECT_TRUE(plat::LocalFileTimeToFileTime(&out, &out));
  EXPECT_EQ(out.dwHighDateTime, good.dwHighDateTime);
}

}  // namespace
