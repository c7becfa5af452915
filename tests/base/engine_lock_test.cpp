// The engine lock: first come first served, recursive for its owner, at most
// 4096 threads queued on events.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/base/engine_lock.h"
#include "platform/kernel/kernel.h"
#include "tests/wait_until.h"

namespace zt {
namespace {

// Threads are run against the engine lock to check who gets in, in what order, and what the owner
// and waiter counts read meanwhile. The main thread takes the lock first, starts the others, and
// waits here until the waiter count shows that they have queued, so the expected order does not
// hang on thread start timing. Each thread then records itself while it holds the lock. The
// fixture destroys the lock after each test, so the next one starts without it.
void WaitForWaiters(int n) {
  ASSERT_TRUE(test::WaitUntil([n] { return GetEngineApiWaiterCount() >= n; })) << "waiters " << n;
}

class EngineLockTest : public ::testing::Test {
 protected:
  void TearDown() override { DestroyEngineApiLock(); }
};

TEST_F(EngineLockTest, WaitersGetItInQueueOrderEvenAgainstACallerAtTheRelease) {
  std::mutex mutex;
  std::vector<int> order;
  auto enter = [&](int tag) {
    LockEngineApi();
    {
      std::lock_guard guard(mutex);
      order.push_back(tag);
    }
    UnlockEngineApi();
  };
  LockEngineApi();
  std::thread first(enter, 1);
  WaitForWaiters(1);
  // Started only once the first thread is counted as waiting; otherwise the two could queue in
  // either order.
  std::thread second(enter, 2);
  WaitForWaiters(2);
  // The lock is free for a moment after this release, but a newcomer queues
  // behind the two waiters.
  UnlockEngineApi();
  enter(3);
  first.join();
  second.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(GetEngineApiLockOwner(), 0xFFFFFFFFu);
}

TEST_F(EngineLockTest, OwnerNestsAndOnlyTheOutermostLeaveLetsAWaiterIn) {
  LockEngineApi();
  LockEngineApi();
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    LockEngineApi();
    acquired = true;
    UnlockEngineApi();
  });
  WaitForWaiters(1);
  // Two enters need two leaves: this one takes the depth from 2 to 1, so the owner and the waiter
  // count must stay as they were.
  UnlockEngineApi();
  EXPECT_EQ(GetEngineApiLockOwner(), plat::GetCurrentThreadId());
  EXPECT_EQ(GetEngineApiWaiterCount(), 1);
  EXPECT_FALSE(acquired);
  UnlockEngineApi();
  waiter.join();
  EXPECT_TRUE(acquired);
}

struct LimitRun {
  std::atomic<int> next{0};
  std::vector<uint32_t> order;
};
// The thread entry gets no argument here, so it finds the run through this pointer. The run lives
// on the test's stack, so all threads must end before the test returns.
LimitRun* g_run = nullptr;

plat::DWORD EnterAndRecord(void*) {
  LockEngineApi();
  g_run->order[static_cast<size_t>(g_run->next++)] = plat::GetCurrentThreadId();
  UnlockEngineApi();
  return 0;
}

TEST_F(EngineLockTest, TheThreadBeyond4096WaitersPollsAndComesLast) {
  LimitRun run;
  // Sized beforehand, because the threads write by index and never grow the vector.
  run.order.resize(kEngineApiMaxWaiters + 1);
  g_run = &run;
  LockEngineApi();
  std::vector<plat::HANDLE> threads;
  for (int i = 0; i < kEngineApiMaxWaiters; ++i) {
    plat::HANDLE t = plat::CreateThread(nullptr, 65536, EnterAndRecord, nullptr, 0, nullptr);
    ASSERT_NE(t, nullptr);
    threads.push_back(t);
  }
  WaitForWaiters(kEngineApiMaxWaiters);
  std::vector<uint32_t> queued;
  // The main thread still holds the lock, so nobody leaves the queue while its order is copied.
  for (int i = 0; i < kEngineApiMaxWaiters; ++i) queued.push_back(GetEngineApiWaiterThread(i));

  plat::DWORD lateId = 0;
  plat::HANDLE late = plat::CreateThread(nullptr, 65536, EnterAndRecord, nullptr, 0, &lateId);
  ASSERT_NE(late, nullptr);
  // It found the queue full and polls, outside the queue.
  ASSERT_TRUE(test::WaitUntil([] { return GetEngineApiPollCount() >= 2; }));
  EXPECT_EQ(GetEngineApiWaiterCount(), kEngineApiMaxWaiters);
  for (uint32_t id : queued) ASSERT_NE(id, lateId);

  UnlockEngineApi();
  for (plat::HANDLE t : threads) {
    plat::WaitForSingleObject(t, plat::INFINITE);
    plat::CloseHandle(t);
  }
  plat::WaitForSingleObject(late, plat::INFINITE);
  plat::CloseHandle(late);
  ASSERT_EQ(run.next.load(), kEngineApiMaxWaiters + 1);
  for (int i = 0; i < kEngineApiMaxWaiters; ++i)
    ASSERT_EQ(run.order[static_cast<size_t>(i)], queued[static_cast<size_t>(i)]);
  // 4,096 queued threads fill indices 0 to 4095, which leaves index 4096 for the late one.
  EXPECT_EQ(run.order.back(), lateId);
  g_run = nullptr;
}

TEST_F(EngineLockTest, TeardownAndRecreation) {
  EXPECT_FALSE(IsEngineApiLockCreated());
  LockEngineApi();
  EXPECT_TRUE(IsEngineApiLockCreated());
  UnlockEngineApi();
  DestroyEngineApiLock();
  EXPECT_FALSE(IsEngineApiLockCreated());
  LockEngineApi();
  EXPECT_EQ(GetEngineApiLockOwner(), plat::GetCurrentThreadId());
  UnlockEngineApi();
}

}  // namespace
}  // namespace zt
