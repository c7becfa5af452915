/*
 * Serialises callers with a recursive lock that passes to queued waiters in arrival order. One
 * critical section guards the bookkeeping and is held only for brief updates, not while a thread
 * sleeps. A thread that cannot enter takes a queue place and waits on its event; the outermost
 * unlock frees the lock and signals the first place, whose thread loops back, removes itself and
 * takes ownership. The first entry builds the events and the section, and until then the queries
 * return fixed defaults.
 */
#include "engine/base/engine_lock.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/kernel/kernel.h"

namespace zt {

namespace {

constexpr plat::DWORD kNoOwner = 0xFFFFFFFFu;

struct EngineApiWaiter {
  plat::DWORD threadId;
  plat::HANDLE event;  // belongs to the queue position, moves with it
};

struct EngineApiLock {
  int32_t depth;
  uint32_t locked;
  plat::DWORD owner;
  EngineApiWaiter queue[kEngineApiMaxWaiters];
  int32_t waiterCount;
  int32_t pollCount;  // entries that found the queue full
  std::atomic<int> created;
  // Two threads entering for the first time at once must not both create it.
  std::mutex createMutex;
  plat::CRITICAL_SECTION section;
};

// Not in base's record: the lock guards every public call from the first
// one on, before the engine starts and after it ends, and is made lazily.
EngineApiLock g_lock;

void CreateLock() {
  std::lock_guard guard(g_lock.createMutex);
  if (g_lock.created.load(std::memory_order_acquire)) return;
  // Manual-reset events stay signalled until the waiter resets them, so a wake that arrives
  // between queueing and waiting is not lost.
  for (EngineApiWaiter& w : g_lock.queue)
    w = EngineApiWaiter{0, plat::CreateEventA(nullptr, plat::TRUE, plat::FALSE, nullptr)};
  plat::InitializeCriticalSection(&g_lock.section);
  g_lock.depth = 0;
  g_lock.locked = 0;
  g_lock.owner = kNoOwner;
  g_lock.waiterCount = 0;
  g_lock.pollCount = 0;
  // Stored last: a thread that reads 1 here skips the mutex and must find the events and the
  // section ready.
  g_lock.created.store(1, std::memory_order_release);
}

// With the critical section held.
void Take(plat::DWORD me) {
  g_lock.depth++;
  g_lock.locked = 1;
  g_lock.owner = me;
  plat::LeaveCriticalSection(&g_lock.section);
}

}  // namespace

void LockEngineApi() {
  if (!g_lock.created.load(std::memory_order_acquire)) CreateLock();
  plat::DWORD me = plat::GetCurrentThreadId();
  for (;;) {
    plat::EnterCriticalSection(&g_lock.section);
    int32_t n = g_lock.waiterCount;
    if (!g_lock.locked) {
      if (n == 0) return Take(me);
      if (g_lock.queue[0].threadId == me) {
        // With waiters A, B, C, the last two move to places 0 and 1, and A's event goes to place
        // 2, the next one to be filled. Each place thus keeps an event of its own.
        if (n != 1) {
          plat::HANDLE kept = g_lock.queue[0].event;
          std::memmove(&g_lock.queue[0], &g_lock.queue[1], sizeof(EngineApiWaiter) * static_cast<size_t>(n - 1));
          g_lock.queue[n - 1] = EngineApiWaiter{0, kept};
        }
        g_lock.waiterCount = n - 1;
        return Take(me);
      }
      // Free, but others wait: a thread that is not first in the queue queues.
    } else if (g_lock.owner == me) {
      return Take(me);
    }
    if (n < kEngineApiMaxWaiters) {
      g_lock.queue[n].threadId = me;
      plat::HANDLE event = g_lock.queue[n].event;
      g_lock.waiterCount = n + 1;
      plat::LeaveCriticalSection(&g_lock.section);
      plat::WaitForSingleObject(event, plat::INFINITE);
      plat::ResetEvent(event);
      continue;
    }
    // A polling thread holds no place, so arrival order counts only from the moment it gets into
    // the queue.
    g_lock.pollCount++;
    plat::LeaveCriticalSection(&g_lock.section);
    plat::Sleep(1);
  }
}

void UnlockEngineApi() {
  plat::HANDLE wake = nullptr;
  plat::EnterCriticalSection(&g_lock.section);
  // Only the outermost unlock releases: after two entries by the owner, the first unlock just
  // lowers the depth from 2 to 1.
  if (g_lock.depth == 1) {
    g_lock.locked = 0;
    g_lock.owner = kNoOwner;
    if (g_lock.waiterCount >= 1) wake = g_lock.queue[0].event;
  }
  g_lock.depth--;
  plat::LeaveCriticalSection(&g_lock.section);
  // Signalled outside the section, so the woken thread does not run straight into it. Newcomers
  // cannot overtake meanwhile, because they queue while the waiter count is nonzero.
  if (wake) {
    plat::SetEvent(wake);
    plat::Sleep(0);
  }
}

void DestroyEngineApiLock() {
  std::lock_guard guard(g_lock.createMutex);
  if (!g_lock.created.load(std::memory_order_acquire)) return;
  g_lock.created.store(0, std::memory_order_release);
  for (EngineApiWaiter& w : g_lock.queue) {
    if (w.event) plat::CloseHandle(w.event);
    w = EngineApiWaiter{0, nullptr};
  }
  plat::DeleteCriticalSection(&g_lock.section);
}

int IsEngineApiLockCreated() { return g_lock.created.load(std::memory_order_acquire); }

int GetEngineApiWaiterCount() {
  if (!IsEngineApiLockCreated()) return 0;
  plat::EnterCriticalSection(&g_lock.section);
  int n = g_lock.waiterCount;
  plat::LeaveCriticalSection(&g_lock.section);
  return n;
}

int GetEngineApiPollCount() {
  if (!IsEngineApiLockCreated()) return 0;
  plat::EnterCriticalSection(&g_lock.section);
  int n = g_lock.pollCount;
  plat::LeaveCriticalSection(&g_lock.section);
  return n;
}

// Meaningful only for an index below the waiter count: when a sole waiter leaves, entry 0 keeps
// its id.
uint32_t GetEngineApiWaiterThread(int index) {
  if (!IsEngineApiLockCreated() || index < 0 || index >= kEngineApiMaxWaiters) return 0;
  plat::EnterCriticalSection(&g_lock.section);
  uint32_t id = g_lock.queue[index].threadId;
  plat::LeaveCriticalSection(&g_lock.section);
  return id;
}

uint32_t GetEngineApiLockOwner() {
  if (!IsEngineApiLockCreated()) return kNoOwner;
  plat::EnterCriticalSection(&g_lock.section);
  uint32_t owner = g_lock.owner;
  plat::LeaveCriticalSection(&g_lock.section);
  return owner;
}

}  // namespace zt
