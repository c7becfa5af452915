// The engine lock: a fair (first come, first served) lock, recursive for its
// owner, that serialises engine start, engine end and message processing.
// Up to 4096 threads wait on events in a queue; further ones poll every
// millisecond until a place frees.
#pragma once

#include <cstdint>

namespace zt {

constexpr int kEngineApiMaxWaiters = 4096;

void LockEngineApi();
void UnlockEngineApi();
// Closes the events and the critical section when they exist; the next
// entry creates them anew. No thread may be inside or waiting.
void DestroyEngineApiLock();

// For tests: whether the lock exists, the number of queued waiters, the
// thread id in a queue entry, the owner (0xFFFFFFFF when free), and how
// often a thread found the queue full and polled since the lock was made.
int IsEngineApiLockCreated();
int GetEngineApiWaiterCount();
int GetEngineApiPollCount();
uint32_t GetEngineApiWaiterThread(int index);
uint32_t GetEngineApiLockOwner();

}  // namespace zt
