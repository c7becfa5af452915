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
  plat::CRITICAL_SECTION section;
};

EngineApiLock g_Lock;
// Two threads entering for the first time at once must not both create it.
std::mutex g_CreateMutex;

void CreateLock() {
  std::lock_guard guard(g_CreateMutex);
  if (g_Lock.created.load(std::memory_order_acquire)) return;
  for (EngineApiWaiter& w : g_Lock.queue)
    w = EngineApiWaiter{0, plat::CreateEventA(nullptr, plat::TRUE, plat::FALSE, nullptr)};
  plat::InitializeCriticalSection(&g_Lock.section);
  g_Lock.depth = 0;
  g_Lock.locked = 0;
  g_Lock.owner = kNoOwner;
  g_Lock.waiterCount = 0;
  g_Lock.pollCount = 0;
  g_Lock.created.store(1, std::memory_order_release);
}

// With the critical section held.
void Take(plat::DWORD me) {
  g_Lock.depth++;
  g_Lock.locked = 1;
  g_Lock.owner = me;
  plat::LeaveCriticalSection(&g_Lock.section);
}

}  // namespace

void LockEngineApi() {
  if (!g_Lock.created.load(std::memory_order_acquire)) CreateLock();
  plat::DWORD me = plat::GetCurrentThreadId();
  for (;;) {
    plat::EnterCriticalSection(&g_Lock.section);
    int32_t n = g_Lock.waiterCount;
    if (!g_Lock.locked) {
      if (n == 0) return Take(me);
      if (g_Lock.queue[0].threadId == me) {
        if (n != 1) {
          plat::HANDLE kept = g_Lock.queue[0].event;
          std::memmove(&g_Lock.queue[0], &g_Lock.queue[1], sizeof(EngineApiWaiter) * static_cast<size_t>(n - 1));
          g_Lock.queue[n - 1] = EngineApiWaiter{0, kept};
        }
        g_Lock.waiterCount = n - 1;
        return Take(me);
      }
      // Free, but others wait: a thread that is not first in the queue queues.
    } else if (g_Lock.owner == me) {
      return Take(me);
    }
    if (n < kEngineApiMaxWaiters) {
      g_Lock.queue[n].threadId = me;
      plat::HANDLE event = g_Lock.queue[n].event;
      g_Lock.waiterCount = n + 1;
      plat::LeaveCriticalSection(&g_Lock.section);
      plat::WaitForSingleObject(event, plat::INFINITE);
      plat::ResetEvent(event);
      continue;
    }
    g_Lock.pollCount++;
    plat::LeaveCriticalSection(&g_Lock.section);
    plat::Sleep(1);
  }
}

void UnlockEngineApi() {
  plat::HANDLE wake = nullptr;
  plat::EnterCriticalSection(&g_Lock.section);
  if (g_Lock.depth == 1) {
    g_Lock.locked = 0;
    g_Lock.owner = kNoOwner;
    if (g_Lock.waiterCount >= 1) wake = g_Lock.queue[0].event;
  }
  g_Lock.depth--;
  plat::LeaveCriticalSection(&g_Lock.section);
  if (wake) {
    plat::SetEvent(wake);
    plat::Sleep(0);
  }
}

void DestroyEngineApiLock() {
  std::lock_guard guard(g_CreateMutex);
  if (!g_Lock.created.load(std::memory_order_acquire)) return;
  g_Lock.created.store(0, std::memory_order_release);
  for (EngineApiWaiter& w : g_Lock.queue) {
    if (w.event) plat::CloseHandle(w.event);
    w = EngineApiWaiter{0, nullptr};
  }
  plat::DeleteCriticalSection(&g_Lock.section);
}

int IsEngineApiLockCreated() { return g_Lock.created.load(std::memory_order_acquire); }

int GetEngineApiWaiterCount() {
  if (!IsEngineApiLockCreated()) return 0;
  plat::EnterCriticalSection(&g_Lock.section);
  int n = g_Lock.waiterCount;
  plat::LeaveCriticalSection(&g_Lock.section);
  return n;
}

int GetEngineApiPollCount() {
  if (!IsEngineApiLockCreated()) return 0;
  plat::EnterCriticalSection(&g_Lock.section);
  int n = g_Lock.pollCount;
  plat::LeaveCriticalSection(&g_Lock.section);
  return n;
}

uint32_t GetEngineApiWaiterThread(int index) {
  if (!IsEngineApiLockCreated() || index < 0 || index >= kEngineApiMaxWaiters) return 0;
  plat::EnterCriticalSection(&g_Lock.section);
  uint32_t id = g_Lock.queue[index].threadId;
  plat::LeaveCriticalSection(&g_Lock.section);
  return id;
}

uint32_t GetEngineApiLockOwner() {
  if (!IsEngineApiLockCreated()) return kNoOwner;
  plat::EnterCriticalSection(&g_Lock.section);
  uint32_t owner = g_Lock.owner;
  plat::LeaveCriticalSection(&g_Lock.section);
  return owner;
}

}  // namespace zt
