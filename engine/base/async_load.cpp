#include "engine/base/async_load.h"

#include <atomic>
#include <bitset>
#include <cstring>

#include "engine/base/fatal.h"
#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/numbers.h"
#include "engine/base/section_lock.h"
#include "engine/base/system_state.h"
#include "engine/base/text.h"
#include "platform/kernel/kernel.h"

namespace zt {

namespace {

constexpr int kRequestQueueSize = kAsyncLoadWorkerCount;  // each worker has at most one request
constexpr int kRequestBudgetMicroseconds = 2000;
// Different functions posted at once; a function posted again waits in its
// first place.
constexpr int kPostedCallSlots = 8;
using PostedCall = void (*)();

struct AsyncLoadWorker {
  plat::HANDLE thread;
  // Set once for each wake (auto-reset). A wake that comes after the worker
  // marked itself asleep but before it waits is kept, so no waker waits for
  // the worker to settle.
  plat::HANDLE wake;
  plat::DWORD threadId;
  int exited;
  int busy;
  int waitingForMainThread;
  int suspended;
  int suspendTime;
  AsyncLoadJob* currentJob;
  int requestRunning;  // the main thread runs its request now
};

struct AsyncLoadState {
  int initialised;
  plat::CRITICAL_SECTION lock;
  unsigned int mainThreadId;
  AsyncLoadJob* jobs[kAsyncLoadQueueSize];
  int jobCount;
  int untakenJobs;  // of those, the ones no worker has taken yet
  int highWater;    // one past the highest slot in use
  AsyncLoadWorker workers[kAsyncLoadWorkerCount];
  int threadsStarted;
  int runLimit;
  int runningCount;
  uint32_t wakes;  // workers woken since the loader was initialised
  int stop;
  MainThreadRequest* requests[kRequestQueueSize];
  int requestCount;
  PostedCall posted[kPostedCallSlots];
  int postedCount;
  uint32_t lastSerial;  // kept across a new start, so that no record made before names a later job
};

// The loading queue is a record of its own with its own lock: loading threads
// read it while the main thread runs the engine.
AsyncLoadState g_async;
// The worker this thread is, -1 on any other thread (per thread).
thread_local int t_workerIndex = -1;

// Removes and frees the job in a slot; the lock is held.
int RemoveJobLocked(int slot, int refuse) {
  if (slot < 0 || slot >= kAsyncLoadQueueSize || !g_async.jobs[slot]) return -1;
  AsyncLoadJob* job = g_async.jobs[slot];
  if (refuse != kRemoveAnyJob && job->running) return -2;
  if (refuse == kRefuseRunningOrSharedJob && job->handleCount > 1) return -2;
  g_async.jobCount--;
  if (!job->running) g_async.untakenJobs--;
  if (slot == g_async.highWater - 1) {
    int s = slot - 1;
    while (s >= 0 && !g_async.jobs[s]) --s;
    g_async.highWater = s + 1;
  }
  g_async.jobs[slot] = nullptr;
  MemFree(job);
  return 0;
}

// Marks the calling worker suspended and gives up its running place; the lock
// is held. The caller suspends itself after leaving the lock.
void MarkSuspendedLocked(AsyncLoadWorker& w) {
  w.suspended = 1;
  w.suspendTime = GetTickMilliseconds();
  g_async.runningCount--;
}

// Waits until a wake comes (a wake that came already ends the wait at once).
void SleepUntilWoken(AsyncLoadWorker& w) { plat::WaitForSingleObject(w.wake, plat::INFINITE); }

// The stop flag is read by the workers without the lock.
bool Stopping() { return std::atomic_ref<int>(g_async.stop).load(std::memory_order_acquire) != 0; }
void SetStopping(int value) { std::atomic_ref<int>(g_async.stop).store(value, std::memory_order_release); }

// Whether a worker that holds no job, woken now, would find something to do:
// a job that the running workers holding none will not all take first, or
// the pool's stop. The lock is held. A worker woken with nothing to do
// would find nothing and, giving up its place, wake the next: while a job
// waits on the main thread, idle workers would wake one another without end.
bool IdleWorkerHasWork() {
  if (Stopping()) return true;
  int looking = 0;  // running, holding no job: each takes one when there is one
  for (int i = 0; i < g_async.threadsStarted; ++i) {
    const AsyncLoadWorker& w = g_async.workers[i];
    if (!w.exited && !w.suspended && !w.busy) ++looking;
  }
  return g_async.untakenJobs > looking;
}

// Wakes at most one sleeping worker that has something to do, while fewer
// than the run limit plus `allowance` run (a worker about to sleep passes 1,
// as it still counts as running); the lock is held. First a worker whose
// main-thread request has been served (it holds a job), the one with the
// oldest job (on equal times the lower worker); else, when there is work
// for it, the worker that has slept longest. Whether one was woken.
bool WakeWorkerLocked(int allowance) {
  if (g_async.threadsStarted == 0) return false;
  if (g_async.runningCount >= g_async.runLimit + allowance) return false;
  int chosen = -1;
  for (int i = 0; i < g_async.threadsStarted; ++i) {
    const AsyncLoadWorker& w = g_async.workers[i];
    if (w.exited || !w.suspended || !w.busy || w.waitingForMainThread || !w.currentJob) continue;
    if (chosen < 0 || w.currentJob->enqueueTime < g_async.workers[chosen].currentJob->enqueueTime) chosen = i;
  }
  if (chosen < 0 && IdleWorkerHasWork()) {
    for (int i = 0; i < g_async.threadsStarted; ++i) {
      const AsyncLoadWorker& w = g_async.workers[i];
      if (w.exited || !w.suspended || w.waitingForMainThread) continue;
      if (chosen < 0 || w.suspendTime < g_async.workers[chosen].suspendTime) chosen = i;
    }
  }
  if (chosen < 0) return false;
  AsyncLoadWorker& w = g_async.workers[chosen];
  w.suspended = 0;
  g_async.runningCount++;
  g_async.wakes++;
  plat::SetEvent(w.wake);
  return true;
}

// Ends the calling worker because the pool is stopping.
plat::DWORD ExitWorker(AsyncLoadWorker& w) {
  SectionLock locked(g_async.lock);
  w.exited = 1;
  g_async.runningCount--;
  return 0;
}

plat::DWORD AsyncLoadWorkerMain(void* parameter) {
  int index = static_cast<int>(reinterpret_cast<intptr_t>(parameter));
  t_workerIndex = index;
  AsyncLoadWorker& w = g_async.workers[index];
  // The pool's start counts it asleep: it runs from its first wake.
  SleepUntilWoken(w);
  for (;;) {
    if (Stopping()) return ExitWorker(w);

    AsyncLoadJob* job = nullptr;
    bool queueWasEmpty;
    {
      SectionLock locked(g_async.lock);
      // Read again under the lock: once engine end's settle has set it and
      // taken the lock, no worker takes a job, however late it got here.
      if (Stopping()) break;
      queueWasEmpty = g_async.highWater == 0;
      for (int slot = 0; slot < g_async.highWater; ++slot) {
        AsyncLoadJob* candidate = g_async.jobs[slot];
        if (!candidate || candidate->running) continue;
        // The oldest job; on equal times the higher slot.
        if (!job || candidate->enqueueTime <= job->enqueueTime) job = candidate;
      }
      if (job) {
        job->running = 1;
        g_async.untakenJobs--;
        w.busy = 1;
        w.currentJob = job;
      } else {
        // Nothing to take: the running place is given up under the same
        // lock as the look at the queue. A job queued after the look and
        // before a later give-up would find this worker still counted as
        // running, wake no one, and wait for the next message pass. The
        // place goes to a worker whose request has been served, if one
        // waits for it.
        if (!queueWasEmpty) WakeAsyncLoadWorker(1);
        MarkSuspendedLocked(w);
      }
    }

    if (job) {
      job->entry(job);
      SectionLock locked(g_async.lock);
      RemoveJobLocked(job->slot, kRemoveAnyJob);
      w.busy = 0;
      w.currentJob = nullptr;
    } else {
      SleepUntilWoken(w);
    }
  }
  return ExitWorker(w);
}

bool OnMainThread() { return plat::GetCurrentThreadId() == g_async.mainThreadId; }

// Whether the worker's job waits on the request the calling thread runs now,
// so that it cannot end before that request does. Read under the lock.
bool WaitsOnThisThread(const AsyncLoadWorker& w) { return w.currentJob && w.requestRunning && OnMainThread(); }

// The queue slots of jobs taken off the queue before they ran.
using CancelledSlots = std::bitset<kAsyncLoadQueueSize>;

bool IsCancelledSlot(int jobIndex, const void* context) {
  return jobIndex >= 0 && jobIndex < kAsyncLoadQueueSize && static_cast<const CancelledSlots*>(context)->test(jobIndex);
}

// Takes off the queue the jobs no worker has taken, those queued for no
// handle and those of one manager (the first such job's), then ends that
// manager's handles they were queued for. false when no such job was left.
bool CancelQueuedJobsOfOneManager() {
  CancelledSlots cancelled;
  HandleManager* manager = nullptr;
  bool any = false;
  {
    SectionLock locked(g_async.lock);
    for (int slot = 0; slot < g_async.highWater; ++slot) {
      const AsyncLoadJob* job = g_async.jobs[slot];
      if (!job || job->running) continue;
      if (job->manager) {
        if (!manager) manager = job->manager;
        if (job->manager != manager) continue;
        cancelled.set(static_cast<size_t>(slot));
      }
      any = true;
      RemoveJobLocked(slot, kRemoveAnyJob);
    }
  }
  if (manager) DeleteHandlesOfCancelledJobs(manager, &IsCancelledSlot, &cancelled);
  return any;
}

// Whether a job is left that engine end waits for: every one but the job
// whose request the main thread runs now, when called there.
bool JobsLeftToSettle() {
  SectionLock locked(g_async.lock);
  int left = g_async.jobCount;
  for (int i = 0; i < g_async.threadsStarted; ++i)
    if (WaitsOnThisThread(g_async.workers[i])) --left;
  return left > 0;
}

}  // namespace

int SetAsyncLoadFlag(int flag) {
  SystemCore().asyncLoad = flag;
  return 0;
}

int GetAsyncLoadFlag() { return SystemCore().asyncLoad; }

int GetAsyncLoadJobCount() {
  if (!g_async.initialised) return 0;
  SectionLock locked(g_async.lock);
  return g_async.jobCount;
}

int IsAsyncLoadThread() { return t_workerIndex >= 0 ? 1 : 0; }

int GetMainThreadRequestCount() {
  if (!g_async.initialised) return 0;
  SectionLock locked(g_async.lock);
  return g_async.requestCount;
}

int GetAsyncLoadRunningCount() {
  if (!g_async.initialised) return 0;
  SectionLock locked(g_async.lock);
  return g_async.runningCount;
}

uint32_t GetAsyncLoadWakeCount() {
  if (!g_async.initialised) return 0;
  SectionLock locked(g_async.lock);
  return g_async.wakes;
}

int GetPostedMainThreadCallCount() {
  if (!g_async.initialised) return 0;
  SectionLock locked(g_async.lock);
  return g_async.postedCount;
}

int InitAsyncLoad(unsigned int mainThreadId) {
  if (g_async.initialised) return -1;
  const uint32_t lastSerial = g_async.lastSerial;
  std::memset(&g_async, 0, sizeof g_async);
  g_async.lastSerial = lastSerial;
  g_async.mainThreadId = mainThreadId;
  plat::InitializeCriticalSection(&g_async.lock);
  g_async.initialised = 1;
  return 0;
}

int TermAsyncLoad() {
  if (!g_async.initialised) return -1;
  {
    SectionLock locked(g_async.lock);
    for (int slot = 0; slot < g_async.highWater; ++slot) RemoveJobLocked(slot, kRemoveAnyJob);
  }
  plat::DeleteCriticalSection(&g_async.lock);
  g_async.initialised = 0;
  return 0;
}

int StartAsyncLoadThreads(int logicalProcessorCount) {
  g_async.runLimit = logicalProcessorCount - 1 < 1 ? 1 : logicalProcessorCount - 1;
  SetStopping(0);
  for (int i = 0; i < kAsyncLoadWorkerCount; ++i) {
    AsyncLoadWorker& w = g_async.workers[i];
    w = AsyncLoadWorker{};
    w.wake = plat::CreateEventA(nullptr, plat::FALSE, plat::FALSE, nullptr);
    if (!w.wake) return -1;
    w.thread = plat::CreateThread(nullptr, 0, AsyncLoadWorkerMain, reinterpret_cast<void*>(static_cast<intptr_t>(i)),
                                  plat::CREATE_SUSPENDED, &w.threadId);
    if (!w.thread) {
      plat::CloseHandle(w.wake);
      w.wake = nullptr;
      return -1;
    }
    plat::SetThreadPriority(w.thread, plat::THREAD_PRIORITY_LOWEST);
    {
      SectionLock locked(g_async.lock);
      w.suspended = 1;
      w.suspendTime = GetTickMilliseconds();
      g_async.threadsStarted = i + 1;
    }
    // It goes straight to sleep until its first wake.
    plat::ResumeThread(w.thread);
  }
  return 0;
}

int StopAsyncLoadThreads() {
  SetStopping(1);
  for (int i = 0; i < g_async.threadsStarted; ++i) {
    AsyncLoadWorker& w = g_async.workers[i];
    bool leftWaiting = false;
    for (;;) {
      {
        SectionLock locked(g_async.lock);
        if (w.exited) break;
        // The main thread runs this worker's request below us (a fatal stop
        // in it ends the engine): the request never returns, so the worker
        // never exits. It stays suspended, touching nothing of ours, until
        // the process ends right after; no wake resumes it, as it waits for
        // the main thread.
        leftWaiting = WaitsOnThisThread(w);
        if (leftWaiting) break;
      }
      ProcessMainThreadRequests();
      {
        SectionLock locked(g_async.lock);
        if (g_async.runningCount == 0) WakeAsyncLoadWorker(0);
      }
      plat::Sleep(1);
    }
    if (leftWaiting) continue;
    plat::WaitForSingleObject(w.thread, plat::INFINITE);
    plat::CloseHandle(w.thread);
    w.thread = nullptr;
    plat::CloseHandle(w.wake);
    w.wake = nullptr;
  }
  SectionLock locked(g_async.lock);
  g_async.threadsStarted = 0;
  return 0;
}

int SettleAsyncLoadJobs() {
  if (!g_async.initialised) return 0;
  // A worker takes no job once it sees the flag; one taken already runs to
  // its end. StopAsyncLoadThreads later finds the pool stopping.
  SetStopping(1);
  for (;;) {
    while (CancelQueuedJobsOfOneManager()) {
    }
    if (!JobsLeftToSettle()) break;
    ProcessMainThreadRequests();
    plat::Sleep(0);
  }
  return 0;
}

AsyncLoadJob* AllocAsyncLoadJob(uint32_t argumentBytes) {
  uint32_t size = static_cast<uint32_t>(sizeof(AsyncLoadJob)) + argumentBytes;
  auto* job =
      argumentBytes <= 0x7FFFFFFFu - sizeof(AsyncLoadJob) ? static_cast<AsyncLoadJob*>(MemAlloc(size)) : nullptr;
  if (!job) {
    WriteLogFmt("非同期読み込みデータを格納するメモリ領域 %dByte の確保に失敗しました", static_cast<int>(size));
    return nullptr;
  }
  std::memset(job, 0, sizeof *job);
  job->argumentSize = argumentBytes;
  return job;
}

int AddAsyncLoadJobForHandles(AsyncLoadJob* job, const char* name, HandleManager* manager, const int* handles,
                              int count) {
  plat::EnterCriticalSection(&g_async.lock);
  if (g_async.jobCount >= kAsyncLoadQueueSize) {
    plat::LeaveCriticalSection(&g_async.lock);
    ExitWithFatalError("非同期読み込みデータの数が許容量を越えました終了します");
  }
  int slot;
  if (g_async.highWater < kAsyncLoadQueueSize) {
    slot = g_async.highWater++;
  } else {
    slot = 0;
    while (g_async.jobs[slot]) ++slot;
  }
  job->slot = slot;
  job->serial = ++g_async.lastSerial;
  if (job->serial == 0) job->serial = ++g_async.lastSerial;
  job->running = 0;
  job->enqueueTime = GetTickMilliseconds();
  job->handleCount = manager ? count : 0;
  job->manager = manager;
  CopyTextN(job->name, name ? name : "", static_cast<int>(sizeof job->name) - 1);
  g_async.jobs[slot] = job;
  g_async.jobCount++;
  g_async.untakenJobs++;
  for (int i = 0; manager && i < count; ++i) AddHandleAsyncCount(manager, handles[i], slot);
  WakeAsyncLoadWorker(0);
  plat::LeaveCriticalSection(&g_async.lock);
  return 0;
}

int AddAsyncLoadJob(AsyncLoadJob* job, const char* name, HandleManager* manager, int handle) {
  return AddAsyncLoadJobForHandles(job, name, manager, &handle, manager ? 1 : 0);
}

int RemoveAsyncLoadJob(int slot, int refuse) {
  if (!g_async.initialised) return -1;
  SectionLock locked(g_async.lock);
  return RemoveJobLocked(slot, refuse);
}

int WakeAsyncLoadWorker(int allowance) {
  SectionLock locked(g_async.lock);
  WakeWorkerLocked(allowance);
  return 0;
}

// ---------------------------------------------------------------- argument packing

namespace {

void Put(unsigned char* buffer, uint32_t* offset, const void* bytes, uint32_t size) {
  if (buffer) std::memcpy(buffer + *offset, bytes, size);
  *offset += size;
}

int PackLength(unsigned char* buffer, uint32_t* offset, uint32_t length, const char* what) {
  if (length > 0xFFFFu) {
    WriteLogFmt("非同期読み込みの%sが長すぎます( %u Byte )", what, length);
    return -1;
  }
  uint16_t l = static_cast<uint16_t>(length);
  Put(buffer, offset, &l, 2);
  return 0;
}

uint16_t ReadLength(const unsigned char* buffer, uint32_t* offset) {
  uint16_t l;
  std::memcpy(&l, buffer + *offset, 2);
  *offset += 2;
  return l;
}

}  // namespace

int PackAsyncArgInt(unsigned char* buffer, uint32_t* offset, int32_t value) {
  Put(buffer, offset, &value, 4);
  return 0;
}

int PackAsyncArgPointer(unsigned char* buffer, uint32_t* offset, const void* value) {
  Put(buffer, offset, &value, sizeof value);
  return 0;
}

int PackAsyncArgBlob(unsigned char* buffer, uint32_t* offset, const void* data, uint32_t size) {
  if (PackLength(buffer, offset, size + 2 < size ? 0x10000u : size + 2, "データ") < 0) return -1;
  Put(buffer, offset, data, size);
  return 0;
}

int PackAsyncArgString(unsigned char* buffer, uint32_t* offset, const char* text) {
  if (!text) return PackLength(buffer, offset, 2, "文字列");
  size_t n = std::strlen(text) + 1;
  if (PackLength(buffer, offset, n + 2 > 0xFFFFu ? 0x10000u : static_cast<uint32_t>(n + 2), "文字列") < 0) return -1;
  Put(buffer, offset, text, static_cast<uint32_t>(n));
  return 0;
}

int32_t UnpackAsyncArgInt(const unsigned char* buffer, uint32_t* offset) {
  int32_t v;
  std::memcpy(&v, buffer + *offset, 4);
  *offset += 4;
  return v;
}

void* UnpackAsyncArgPointer(const unsigned char* buffer, uint32_t* offset) {
  void* v;
  std::memcpy(&v, buffer + *offset, sizeof v);
  *offset += sizeof v;
  return v;
}

const void* UnpackAsyncArgBlob(const unsigned char* buffer, uint32_t* offset, uint32_t* size) {
  uint16_t l = ReadLength(buffer, offset);
  const void* data = buffer + *offset;
  uint32_t n = l >= 2 ? l - 2u : 0u;
  *offset += n;
  if (size) *size = n;
  return data;
}

const char* UnpackAsyncArgString(const unsigned char* buffer, uint32_t* offset) {
  uint16_t l = ReadLength(buffer, offset);
  if (l <= 2) return nullptr;
  const char* text = reinterpret_cast<const char*>(buffer + *offset);
  *offset += l - 2u;
  return text;
}

// ---------------------------------------------------------------- main-thread requests

int RequestMainThreadCall(MainThreadRequest* request) {
  int index = t_workerIndex;
  plat::EnterCriticalSection(&g_async.lock);
  if (g_async.requestCount >= kRequestQueueSize) {
    plat::LeaveCriticalSection(&g_async.lock);
    ExitWithFatalError("非同期読み込みスレッドからメインスレッドへの処理依頼数が許容量を越えました終了します");
  }
  if (index < 0) {
    plat::LeaveCriticalSection(&g_async.lock);
    ExitWithFatalError("非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました");
  }
  request->result = 0;
  request->workerIndex = index;
  g_async.requests[g_async.requestCount++] = request;
  AsyncLoadWorker& w = g_async.workers[index];
  w.waitingForMainThread = 1;
  WakeAsyncLoadWorker(1);  // another worker may take the place this one frees
  MarkSuspendedLocked(w);
  plat::LeaveCriticalSection(&g_async.lock);
  SleepUntilWoken(w);
  return request->result;
}

int PostMainThreadCall(void (*function)()) {
  if (!g_async.initialised || !function) return -1;
  SectionLock locked(g_async.lock);
  for (int i = 0; i < g_async.postedCount; ++i)
    if (g_async.posted[i] == function) return 0;
  if (g_async.postedCount == kPostedCallSlots) return -1;
  g_async.posted[g_async.postedCount++] = function;
  return 0;
}

int ProcessMainThreadRequests() {
  if (!g_async.initialised || !OnMainThread()) return -1;
  // Requests are taken under the lock and run without it: a request's
  // function may itself need the lock (through handle or loader calls).
  uint64_t start = GetHiResCount(0);
  for (bool first = true;; first = false) {
    MainThreadRequest* request = nullptr;
    {
      SectionLock locked(g_async.lock);
      if (g_async.requestCount == 0) break;
      if (!first && GetHiResCount(0) - start > kRequestBudgetMicroseconds) break;
      request = g_async.requests[0];
      g_async.requestCount--;
      std::memmove(g_async.requests, g_async.requests + 1, sizeof(g_async.requests[0]) * g_async.requestCount);
      g_async.workers[request->workerIndex].requestRunning = 1;
    }
    int result = request->function(request);
    SectionLock locked(g_async.lock);
    request->result = result;
    g_async.workers[request->workerIndex].requestRunning = 0;
    g_async.workers[request->workerIndex].waitingForMainThread = 0;
    WakeAsyncLoadWorker(0);
  }

  // Taken all at once and run without the lock; what they post meanwhile
  // waits for the next pass.
  PostedCall posted[kPostedCallSlots];
  int postedCount;
  {
    SectionLock locked(g_async.lock);
    postedCount = g_async.postedCount;
    std::memcpy(posted, g_async.posted, sizeof(posted[0]) * static_cast<size_t>(postedCount));
    g_async.postedCount = 0;
  }
  for (int i = 0; i < postedCount; ++i) posted[i]();

  SectionLock locked(g_async.lock);
  if (g_async.jobCount > 0 && g_async.threadsStarted > 0) {
    int target = g_async.runLimit - 1 == 0 ? 1 : g_async.runLimit - 1;
    if (g_async.jobCount < target) target = g_async.jobCount;
    // A job counts here while a worker waits with it on this thread; no one
    // is woken for it, and the top-up ends at the first wake that finds no
    // worker with something to do.
    while (g_async.runningCount < target && WakeWorkerLocked(0)) {
    }
  }
  return 0;
}

uint32_t CurrentAsyncLoadJobSerial() {
  if (t_workerIndex < 0) return 0;
  // Written by this thread alone, under the lock.
  const AsyncLoadJob* job = g_async.workers[t_workerIndex].currentJob;
  return job ? job->serial : 0;
}

int MustAwaitAsyncLoadJob(uint32_t serial) {
  if (serial == 0 || !g_async.initialised) return 0;
  SectionLock locked(g_async.lock);
  for (int i = 0; i < g_async.threadsStarted; ++i) {
    const AsyncLoadWorker& w = g_async.workers[i];
    if (!w.currentJob || w.currentJob->serial != serial) continue;
    if (i == t_workerIndex) return 0;
    if (WaitsOnThisThread(w)) return 0;
    return 1;
  }
  return 0;
}

int IsAsyncLoadJobInThisThreadsRequest(int slot) {
  if (!g_async.initialised) return 0;
  SectionLock locked(g_async.lock);
  for (int i = 0; i < g_async.threadsStarted; ++i) {
    const AsyncLoadWorker& w = g_async.workers[i];
    if (WaitsOnThisThread(w) && w.currentJob->slot == slot) return 1;
  }
  return 0;
}

void AwaitAsyncLoadJob(uint32_t serial) {
  // The requests are served here, not by the message pump: the pump serves
  // none once the quit message has come, and the job may wait on one.
  while (MustAwaitAsyncLoadJob(serial)) {
    ProcessMainThreadRequests();
    plat::Sleep(0);
  }
}

}  // namespace zt
