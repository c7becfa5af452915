// Loading threads and main-thread requests.
//
// While the asynchronous-load flag is set, a loading call creates its handle,
// packs its arguments into a job, queues the job under the public function's
// name, marks the handle pending and returns at once; one of 32 worker threads
// later runs the job. Work that must happen on the main thread (every device
// call) is handed over as a MainThreadRequest and run from message processing.
#pragma once

#include <cstdint>

#include "engine/base/base_api.h"
#include "engine/base/handle.h"

namespace zt {

constexpr int kAsyncLoadWorkerCount = 32;
constexpr int kAsyncLoadQueueSize = 32768;

struct AsyncLoadJob;
using AsyncLoadEntry = void (*)(AsyncLoadJob* job);

// 16-byte aligned, so that the arguments behind it start on a 16-byte
// boundary (the memory manager's blocks are aligned so).
struct alignas(16) AsyncLoadJob {
  int slot;
  int running;
  int enqueueTime;
  uint32_t serial;  // this queueing of a job, told from every other one (never 0)
  char name[32];
  AsyncLoadEntry entry;
  uint32_t argumentSize;
  int handleCount;         // the handles it was queued for
  HandleManager* manager;  // theirs, or null
  // The packed argument bytes follow.
  unsigned char* Arguments() { return reinterpret_cast<unsigned char*>(this + 1); }
};

// Embed this as the first member of a request that needs more fields.
struct MainThreadRequest {
  int (*function)(MainThreadRequest* request);
  int workerIndex;
  int result;
};

// Window start and end.
int InitAsyncLoad(unsigned int mainThreadId);
int TermAsyncLoad();
int StartAsyncLoadThreads(int logicalProcessorCount);
// Waits until every worker has exited, serving the main thread's requests
// meanwhile. On the main thread it leaves alone the worker whose request the
// main thread runs now (a fatal stop in that request ends the engine): that
// worker cannot exit before the request returns, which it never does, and
// the process ends right after.
int StopAsyncLoadThreads();
// Engine end's first step, before anything a job may use goes: from here no
// worker takes a job. A job no worker has taken is cancelled as its failed
// load would end: each handle it was queued for loses its pending mark and
// is deleted. Every running job is waited for, serving the main thread's
// requests meanwhile (the message pass serves none once the quit message has
// come), and a job a running job queues meanwhile is cancelled alike. The
// job whose request the calling main thread runs now is not waited for: it
// cannot end first.
int SettleAsyncLoadJobs();

// Jobs. A job's entry function unpacks its arguments in packing order, runs
// the load, clears the handle's pending mark (SubHandleAsyncCount) and deletes
// the handle when the load failed; the worker frees the job afterwards.
AsyncLoadJob* AllocAsyncLoadJob(uint32_t argumentBytes);
// Queues the job. With a manager, the handle is marked pending under the
// queue's lock, before any worker can take the job.
int AddAsyncLoadJob(AsyncLoadJob* job, const char* name, HandleManager* manager = nullptr, int handle = -1);
// Queues one job for several handles of one manager (a divided graph's
// pieces), each marked pending under the queue's lock. Deleting one of them
// never cancels such a job, since the others wait for it: the deletion waits
// for the job as for a running one.
int AddAsyncLoadJobForHandles(AsyncLoadJob* job, const char* name, HandleManager* manager, const int* handles,
                              int count);
// What RemoveAsyncLoadJob leaves in place (-2, nothing changes).
enum AsyncJobRefusal {
  kRemoveAnyJob = 0,
  kRefuseRunningJob = 1,
  kRefuseRunningOrSharedJob = 2,  // also a job queued for several handles
};
// 0 when the job was removed and freed, -1 when the slot holds no job, -2 when
// refused.
int RemoveAsyncLoadJob(int slot, int refuse);
// Wakes at most one sleeping worker, and only one that has something to do:
// a worker whose main-thread request has been served, else one for a job no
// worker has taken (or for the pool's stop). `allowance` 1 lets one worker
// more than the run limit run, for a worker about to give up its place.
int WakeAsyncLoadWorker(int allowance);

// Argument packing. With a null buffer only the offset advances (the measuring
// pass). Integers take 4 bytes, pointers their full 8; a blob or text is a u16
// length that counts itself, then the bytes. A blob or text too long for that
// length is refused with -1 (and a log line) instead of wrapping.
int PackAsyncArgInt(unsigned char* buffer, uint32_t* offset, int32_t value);
int PackAsyncArgPointer(unsigned char* buffer, uint32_t* offset, const void* value);
int PackAsyncArgBlob(unsigned char* buffer, uint32_t* offset, const void* data, uint32_t size);
int PackAsyncArgString(unsigned char* buffer, uint32_t* offset, const char* text);
int32_t UnpackAsyncArgInt(const unsigned char* buffer, uint32_t* offset);
void* UnpackAsyncArgPointer(const unsigned char* buffer, uint32_t* offset);
const void* UnpackAsyncArgBlob(const unsigned char* buffer, uint32_t* offset, uint32_t* size = nullptr);
const char* UnpackAsyncArgString(const unsigned char* buffer, uint32_t* offset);

// Runs the request's function on the main thread and returns its result; only
// a worker may call it.
int RequestMainThreadCall(MainThreadRequest* request);
// Hands `function` to the main thread without waiting for it: it runs at the
// main thread's next ProcessMainThreadRequests, after the requests. A
// function posted again before it has run runs once. For work a loading
// thread must leave to the main thread while it holds a lock the main
// thread may wait on. 0, or -1 when the pool is not initialised or too many
// different functions wait.
int PostMainThreadCall(void (*function)());
// Runs the requests loading threads have made of the main thread, for about
// 2 ms at most, then the posted calls; -1 on any other thread.
int ProcessMainThreadRequests();

// What a job makes (a model's textures and base, a font's glyph graphs) is
// the job's until it ends: it may have asked the main thread for work on it.
// The serial of the job the calling loading thread runs, or 0 on any other
// thread.
uint32_t CurrentAsyncLoadJobSerial();
// Waits until the job with this serial has ended, serving the main thread's
// requests meanwhile when called on the main thread. Returns at once when
// that job does not run, on the job's own thread, and on the main thread
// while it runs one of that job's requests (the job cannot end before the
// request does).
void AwaitAsyncLoadJob(uint32_t serial);
// Whether AwaitAsyncLoadJob would wait now.
int MustAwaitAsyncLoadJob(uint32_t serial);
// 1 on the main thread while it runs a request of the running job in this
// queue slot: that job cannot let go of its handles before the request ends.
int IsAsyncLoadJobInThisThreadsRequest(int slot);

// 1 on a loading thread.
int IsAsyncLoadThread();
// For tests: the requests loading threads have made of the main thread and
// wait on now, the posted calls not yet run, the workers counted as running
// (not asleep), and the wakes of workers since the loader was initialised.
int GetMainThreadRequestCount();
int GetPostedMainThreadCallCount();
int GetAsyncLoadRunningCount();
uint32_t GetAsyncLoadWakeCount();

}  // namespace zt
