// Threads, events, waits and critical sections.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/objects.h"

namespace plat {

namespace {

using detail::KernelObject;
using detail::ObjectKind;
using detail::ObjectRef;
using detail::WaitCondition;
using detail::WaitMutex;

// This thread's id, given on its first ask (per thread).
thread_local DWORD t_threadId = 0;

// An event that waits can take. manualReset is set at creation and decides in Consume whether a
// satisfied wait clears the signal.
struct EventObject : KernelObject {
  static constexpr ObjectKind kKind = ObjectKind::Event;
  EventObject() : KernelObject(kKind) {}
  bool manualReset = false;
  bool signalled = false;  // guarded by WaitMutex()
};

// A thread made by CreateThread. The running thread holds a reference of its own, so the object
// outlives a handle that is closed while the thread still runs.
struct ThreadObject : KernelObject {
  static constexpr ObjectKind kKind = ObjectKind::Thread;
  ThreadObject() : KernelObject(kKind) {}
  pthread_t thread{};
  LPTHREAD_START_ROUTINE start = nullptr;
  void* param = nullptr;
  DWORD id = 0;
  // 0 until the thread itself stores its kernel id in ThreadTrampoline.
  std::atomic<pid_t> tid{0};
  std::atomic<int> priority{THREAD_PRIORITY_NORMAL};
  // Suspend count and exit state are guarded by WaitMutex().
  DWORD suspendCount = 0;
  bool finished = false;
  DWORD exitCode = STILL_ACTIVE;
};

// The thread object of this thread, once it has one (per thread).
thread_local ThreadObject* t_self = nullptr;

// Stands for whichever thread uses it; ResolveThread turns it into that thread's object.
HANDLE const kCurrentThreadPseudo = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// Best effort: lowering a thread's niceness always works, raising it needs
// privileges that a game does not have, so higher priorities stay normal.
void ApplyPriority(pid_t tid, int priority) {
  // The thread has not stored its id yet, and to setpriority an id of 0 would mean the caller.
  // ThreadTrampoline applies the stored priority later.
  if (tid == 0) return;
  int nice = 0;
  // clang-format off
  if (priority <= THREAD_PRIORITY_IDLE) nice = 19;
  else if (priority <= THREAD_PRIORITY_LOWEST) nice = 10;
  else if (priority < THREAD_PRIORITY_NORMAL) nice = 5;
  // clang-format on
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

// Call with WaitMutex() held. Whatever is not an event is read as a thread, which holds because
// AcquireWaitable yields just these two kinds.
bool IsSignalled(KernelObject* object) {
  if (object->kind == ObjectKind::Event) return static_cast<EventObject*>(object)->signalled;
  return static_cast<ThreadObject*>(object)->finished;
}

// Takes the signal a wait was satisfied by, under the same lock as the check. Only an auto-reset
// event changes; a finished thread stays signalled for every later wait.
void Consume(KernelObject* object) {
  if (object->kind == ObjectKind::Event) {
    auto* event = static_cast<EventObject*>(object);
    if (!event->manualReset) event->signalled = false;
  }
}

// The object comes back with a reference that the caller must release, or null if the handle is
// neither an event nor a thread.
KernelObject* AcquireWaitable(HANDLE h) {
  if (KernelObject* o = detail::AcquireObject(h, ObjectKind::Event)) return o;
  return detail::AcquireObject(h, ObjectKind::Thread);
}

// Runs on the new thread: publishes its ids, applies a priority set while tid was still 0, waits
// out a suspended start, then runs the start routine and reports its end to waiters.
void* ThreadTrampoline(void* arg) {
  auto* self = static_cast<ThreadObject*>(arg);
  t_self = self;
  t_threadId = self->id;
  self->tid = static_cast<pid_t>(syscall(SYS_gettid));
  ApplyPriority(self->tid, self->priority);
  {
    std::unique_lock lock(WaitMutex());
    // A thread created suspended starts with a count of 1 and stays here until ResumeThread brings
    // it to 0. The predicate also covers wakes meant for other threads.
    WaitCondition().wait(lock, [&] { return self->suspendCount == 0; });
  }
  DWORD code = self->start(self->param);
  kernel::ForgetTimeCriticalThread(self->id);
  {
    // Signalled under the lock: a waiter cannot see the thread finished
    // before the thread is done with the shared condition.
    std::lock_guard lock(WaitMutex());
    self->exitCode = code;
    self->finished = true;
    detail::NotifyWaiters(self);
  }
  // This may be the last reference, so self must not be touched afterwards.
  detail::ReleaseObject(self);  // the thread's own reference
  return nullptr;
}

// Adds a reference for the pseudo-handle too, so callers release the result the same way in both
// cases. The pseudo-handle gives null on a thread that CreateThread did not make, as t_self is
// unset there.
ThreadObject* ResolveThread(HANDLE h) {
  if (h == kCurrentThreadPseudo) {
    if (t_self) t_self->references.fetch_add(1);
    return t_self;
  }
  return detail::Acquire<ThreadObject>(h);
}

}  // namespace

// ---------------------------------------------------------------- threads

HANDLE CreateThread(void*, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, void* param, DWORD flags, DWORD* threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* t = new ThreadObject();
  t->start = start;
  t->param = param;
  t->id = detail::NextThreadId();
  t->suspendCount = (flags & CREATE_SUSPENDED) ? 1 : 0;
  // Taken before pthread_create, since the new thread may finish and drop it before that call
  // returns.
  t->references.fetch_add(1);  // held by the running thread
  HANDLE h = detail::RegisterObject(t);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Detached because nobody joins it: its end is seen through finished and the exit code.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // A size of 0 keeps the pthread default; a small one is raised, so 4096 becomes 65536.
  if (stackSize) pthread_attr_setstacksize(&attr, stackSize < 65536 ? 65536 : stackSize);
  int rc = pthread_create(&t->thread, &attr, ThreadTrampoline, t);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // The trampoline never ran, so the reference meant for it is dropped here; the handle is
    // closed separately.
    detail::ReleaseObject(t);
    CloseHandle(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId) *threadId = t->id;
  return h;
}

// A thread can suspend only itself: the call raises its count and blocks here until others have
// resumed it to 0, then returns the count from before, such as 0 for a first suspension. A handle
// to another thread fails.
DWORD SuspendThread(HANDLE thread) {
  ThreadObject* t = ResolveThread(thread);
  if (!t) return static_cast<DWORD>(-1);
  DWORD before;
  if (t != t_self) {
    detail::ReleaseObject(t);
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<DWORD>(-1);
  }
  {
    std::unique_lock lock(WaitMutex());
    before = t->suspendCount++;
    WaitCondition().wait(lock, [&] { return t->suspendCount == 0; });
  }
  detail::ReleaseObject(t);
  return before;
}

// Returns the count from before the call. From 2 it goes to 1 and the thread stays suspended; from
// 1 to 0 it runs on; a count of 0 stays 0.
DWORD ResumeThread(HANDLE thread) {
  ThreadObject* t = ResolveThread(thread);
  if (!t) return static_cast<DWORD>(-1);
  DWORD before;
  {
    std::lock_guard lock(WaitMutex());
    before = t->suspendCount;
    if (t->suspendCount > 0) t->suspendCount--;
  }
  // All suspended threads share one condition, so all are woken and each checks its own count.
  if (before == 1) WaitCondition().notify_all();
  detail::ReleaseObject(t);
  return before;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  ThreadObject* t = ResolveThread(thread);
  if (!t) return FALSE;
  // The field keeps the exact value for GetThreadPriority, even where the niceness stays the same.
  t->priority = priority;
  ApplyPriority(t->tid, priority);
  // A lowered thread's sleeps take real time again: virtual time must not
  // wait for a turn it never takes.
  if (priority >= THREAD_PRIORITY_TIME_CRITICAL) {
    kernel::NoteTimeCriticalThread(t->id);
  } else {
    kernel::ForgetTimeCriticalThread(t->id);
  }
  detail::ReleaseObject(t);
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  ThreadObject* t = ResolveThread(thread);
  // A thread without an object of its own has normal priority; any other unresolved handle is an
  // error.
  if (!t) return thread == kCurrentThreadPseudo ? THREAD_PRIORITY_NORMAL : THREAD_PRIORITY_ERROR_RETURN;
  int p = t->priority;
  detail::ReleaseObject(t);
  return p;
}

// Gives STILL_ACTIVE until the trampoline stores the real code under the same lock.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  ThreadObject* t = ResolveThread(thread);
  if (!t) return FALSE;
  {
    std::lock_guard lock(WaitMutex());
    if (exitCode) *exitCode = t->exitCode;
  }
  detail::ReleaseObject(t);
  return TRUE;
}

HANDLE GetCurrentThread() { return kCurrentThreadPseudo; }

// Threads from CreateThread already have their id from the trampoline, the same one CreateThread
// reported; others draw one here on the first call.
DWORD GetCurrentThreadId() {
  if (t_threadId == 0) t_threadId = detail::NextThreadId();
  return t_threadId;
}

DWORD GetThreadId(HANDLE thread) {
  if (thread == kCurrentThreadPseudo) return GetCurrentThreadId();
  ObjectRef<ThreadObject> t(thread);
  return t ? t->id : 0;
}

// Tries the virtual clock first, then its path for time-critical threads, and sleeps in real time
// only if both decline.
void Sleep(DWORD milliseconds) {
  if (kernel::SleepOnVirtualClock(milliseconds)) return;
  if (t_self && t_self->priority.load() >= THREAD_PRIORITY_TIME_CRITICAL &&
      kernel::SleepTimeCriticalOnVirtualClock(t_self->id, milliseconds))
    return;
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  // Widened before multiplying: 5000 ms is 5,000,000,000 ns, more than 32 bits hold.
  kernel::SleepRealNanoseconds(static_cast<uint64_t>(milliseconds) * 1000000u);
}

// ---------------------------------------------------------------- events and waits

HANDLE CreateEventA(void*, BOOL manualReset, BOOL initialState, const char*) {
  auto* e = new EventObject();
  e->manualReset = manualReset != 0;
  e->signalled = initialState != 0;
  return detail::RegisterObject(e);
}

// Setting an event that is already set adds nothing: an auto-reset event then still satisfies just
// one wait.
BOOL SetEvent(HANDLE event) {
  ObjectRef<EventObject> e(event);
  if (!e) return FALSE;
  std::lock_guard lock(WaitMutex());
  e->signalled = true;
  detail::NotifyWaiters(e.get());
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  ObjectRef<EventObject> e(event);
  if (!e) return FALSE;
  std::lock_guard lock(WaitMutex());
  e->signalled = false;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) { return WaitForMultipleObjects(1, &h, TRUE, milliseconds); }

// Holds a reference to each object, then sleeps on a condition variable of its own until ready()
// succeeds or time runs out. Checking and consuming happen under WaitMutex(), so two waiters
// cannot take the same auto-reset signal.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<KernelObject*> objects;
  objects.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    KernelObject* o = AcquireWaitable(handles[i]);
    if (!o) {
      // Gives back the references gathered so far before failing.
      for (KernelObject* held : objects) detail::ReleaseObject(held);
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(o);
  }

  DWORD result = WAIT_TIMEOUT;
  auto ready = [&]() -> bool {
    if (waitAll) {
      // All objects are checked before any is consumed, so a wait that is not yet satisfied takes
      // no signal away from others.
      for (KernelObject* o : objects)
        if (!IsSignalled(o)) return false;
      for (KernelObject* o : objects) Consume(o);
      result = WAIT_OBJECT_0;
      return true;
    }
    // The lowest signalled index wins: with objects 1 and 2 signalled, the result is WAIT_OBJECT_0
    // + 1 and object 2 keeps its signal.
    for (DWORD i = 0; i < count; ++i) {
      if (IsSignalled(objects[i])) {
        Consume(objects[i]);
        result = WAIT_OBJECT_0 + i;
        return true;
      }
    }
    return false;
  };
  {
    std::condition_variable woken;
    std::unique_lock lock(WaitMutex());
    for (KernelObject* o : objects) o->waiters.push_back(&woken);
    if (milliseconds == INFINITE) {
      woken.wait(lock, ready);
    } else {
      // The deadline is fixed once, so wakes that satisfy nothing do not lengthen the wait. With 0
      // ms the state is still checked, since the predicate runs before any waiting.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
      woken.wait_until(lock, deadline, ready);
    }
    // woken lives on this stack, so it must leave each list before the lock is released.
    for (KernelObject* o : objects) std::erase(o->waiters, &woken);
  }
  for (KernelObject* o : objects) detail::ReleaseObject(o);
  return result;
}

// ---------------------------------------------------------------- critical sections

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::lock) &&
              alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION));

namespace {

pthread_mutex_t* LockOf(CRITICAL_SECTION* cs) { return std::launder(reinterpret_cast<pthread_mutex_t*>(cs->lock)); }

}  // namespace

// Recursive, so the owning thread may enter again and must leave as many times as it entered.
void InitializeCriticalSection(CRITICAL_SECTION* cs) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(new (cs->lock) pthread_mutex_t, &attr);
  pthread_mutexattr_destroy(&attr);
  cs->initialised = 1;
}

// The flag makes a second delete do nothing.
void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  if (!cs->initialised) return;
  pthread_mutex_destroy(LockOf(cs));
  cs->initialised = 0;
}

void EnterCriticalSection(CRITICAL_SECTION* cs) { pthread_mutex_lock(LockOf(cs)); }
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) { return pthread_mutex_trylock(LockOf(cs)) == 0; }
void LeaveCriticalSection(CRITICAL_SECTION* cs) { pthread_mutex_unlock(LockOf(cs)); }

// Increment and decrement return the new value, the exchange the old one.
LONG InterlockedIncrement(volatile LONG* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(volatile LONG* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(volatile LONG* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
// Returns the old value either way: a failed compare writes it into comparand, and on success the
// two are equal. With 7 in target and comparand 7, exchange 9 is stored and 7 returned; with 8 in
// target nothing is stored and 8 is returned.
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

}  // namespace plat
