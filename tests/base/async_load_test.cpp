// Loading threads: the job queue, scheduling, main-thread requests and the
// hand-over with handle deletion.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/async_load.h"
#include "engine/base/fatal.h"
#include "engine/base/handle.h"
#include "engine/base/memory.h"
#include "engine/base/system_state.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/knobs.h"
#include "tests/base/log_fixture.h"
#include "tests/wait_until.h"

using namespace zt;

namespace {

// ---------------------------------------------------------------- packing

TEST(AsyncArgs, PackAndUnpackInOrder) {
  int local = 0;
  const unsigned char blob[3] = {1, 2, 3};
  auto pack = [&](unsigned char* buffer, uint32_t* offset) {
    PackAsyncArgInt(buffer, offset, -7);
    PackAsyncArgPointer(buffer, offset, &local);
    PackAsyncArgString(buffer, offset, nullptr);
    PackAsyncArgString(buffer, offset, "");
    PackAsyncArgString(buffer, offset, "ソフト");
    PackAsyncArgBlob(buffer, offset, blob, 3);
  };
  uint32_t size = 0;
  pack(nullptr, &size);  // the measuring pass
  EXPECT_EQ(size, 4u + 8u + 2u + (2u + 1u) + (2u + 7u) + (2u + 3u));
  std::vector<unsigned char> buffer(size);
  uint32_t written = 0;
  pack(buffer.data(), &written);
  EXPECT_EQ(written, size);

  uint32_t offset = 0;
  EXPECT_EQ(UnpackAsyncArgInt(buffer.data(), &offset), -7);
  EXPECT_EQ(UnpackAsyncArgPointer(buffer.data(), &offset), &local);  // the whole pointer
  EXPECT_EQ(UnpackAsyncArgString(buffer.data(), &offset), nullptr);
  const char* empty = UnpackAsyncArgString(buffer.data(), &offset);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  EXPECT_STREQ(UnpackAsyncArgString(buffer.data(), &offset), "ソフト");
  uint32_t blobSize = 0;
  const auto* b = static_cast<const unsigned char*>(UnpackAsyncArgBlob(buffer.data(), &offset, &blobSize));
  EXPECT_EQ(blobSize, 3u);
  EXPECT_EQ(std::memcmp(b, blob, 3), 0);
  EXPECT_EQ(offset, size);
}

TEST(AsyncArgs, LengthsThatDoNotFitAreRefused) {
  std::vector<unsigned char> big(70000, 'x');
  uint32_t offset = 0;
  EXPECT_EQ(PackAsyncArgBlob(nullptr, &offset, big.data(), 65533), 0);  // 65535 with its length
  offset = 0;
  EXPECT_EQ(PackAsyncArgBlob(nullptr, &offset, big.data(), 65534), -1);
  EXPECT_EQ(offset, 0u);
  big.back() = 0;
  EXPECT_EQ(PackAsyncArgString(nullptr, &offset, reinterpret_cast<const char*>(big.data())), -1);

  // A string's length field counts its terminator and itself: 65,532
  // characters is the longest that fits, and it comes back whole.
  std::string longest(65532, 's');
  offset = 0;
  ASSERT_EQ(PackAsyncArgString(nullptr, &offset, longest.c_str()), 0);
  std::vector<unsigned char> buffer(offset);
  uint32_t written = 0;
  ASSERT_EQ(PackAsyncArgString(buffer.data(), &written, longest.c_str()), 0);
  uint32_t read = 0;
  EXPECT_EQ(std::string(UnpackAsyncArgString(buffer.data(), &read)), longest);
  offset = 0;
  EXPECT_EQ(PackAsyncArgString(nullptr, &offset, (longest + 's').c_str()), -1);
  EXPECT_EQ(offset, 0u);
}

// ---------------------------------------------------------------- the pool

struct JobRecord {
  HandleHeader header;
  int order;  // enqueue order
};

HandleManager g_manager{};

class AsyncLoadTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    plat::knobs::SetManualClock(false);
    blocks_ = GetAllocatedMemoryCount();
    ASSERT_EQ(InitHandleManager(&manager_, HandleTypeBits(kHandleGraph), sizeof(JobRecord), 4096, nullptr, nullptr,
                                "グラフィック"),
              0);
    ASSERT_EQ(InitAsyncLoad(plat::GetCurrentThreadId()), 0);
    EXPECT_EQ(InitAsyncLoad(plat::GetCurrentThreadId()), -1);
  }
  void TearDown() override {
    if (started_) StopAsyncLoadThreads();
    TermHandleManager(&manager_);
    EXPECT_EQ(TermAsyncLoad(), 0);
    EXPECT_EQ(TermAsyncLoad(), -1);
    EXPECT_EQ(GetAllocatedMemoryCount(), blocks_) << "the loader leaked";
    LogTest::TearDown();
  }
  void Start(int processors) {
    ASSERT_EQ(StartAsyncLoadThreads(processors), 0);
    started_ = true;
  }
  // Queues a job for a new handle; the entry gets the handle and an order number.
  int Queue(AsyncLoadEntry entry, int order) {
    int h = CreateHandle(&manager_);
    uint32_t size = 0;
    PackAsyncArgInt(nullptr, &size, h);
    PackAsyncArgInt(nullptr, &size, order);
    AsyncLoadJob* job = AllocAsyncLoadJob(size);
    uint32_t offset = 0;
    PackAsyncArgInt(job->Arguments(), &offset, h);
    PackAsyncArgInt(job->Arguments(), &offset, order);
    job->entry = entry;
    AddAsyncLoadJob(job, "CreateGraph", &manager_, h);
    return h;
  }
  // Stands in for message processing until every job has ended.
  static void PumpUntilIdle() {
    ASSERT_TRUE(test::WaitUntil([] { return GetAsyncLoadJobCount() == 0; }, [] { ProcessMainThreadRequests(); }));
  }

  HandleManager& manager_ = g_manager;
  int blocks_ = 0;
  bool started_ = false;
};

// Shared observations of the jobs.
struct Observed {
  std::mutex mutex;
  std::vector<int> startOrder;
  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};
  std::atomic<int> requestsServed{0};
  std::atomic<int> requestsOffMain{0};
  std::atomic<int> processOnWorker{0};
  std::atomic<int> finished{0};
  unsigned mainThread = 0;
  void Enter() {
    int now = ++running;
    int seen = maxRunning.load();
    while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
    }
  }
};
Observed* g_observed = nullptr;

int ServeOnMain(MainThreadRequest* request) {
  if (plat::GetCurrentThreadId() != g_observed->mainThread) ++g_observed->requestsOffMain;
  ++g_observed->requestsServed;
  return request->workerIndex + 1000;
}

void StressEntry(AsyncLoadJob* job) {
  uint32_t offset = 0;
  int handle = UnpackAsyncArgInt(job->Arguments(), &offset);
  int order = UnpackAsyncArgInt(job->Arguments(), &offset);
  g_observed->Enter();
  {
    std::lock_guard lock(g_observed->mutex);
    g_observed->startOrder.push_back(order);
  }
  if (ProcessMainThreadRequests() == -1) ++g_observed->processOnWorker;
  for (int i = 0; i < 1 + order % 3; ++i) {
    --g_observed->running;  // a worker waiting for the main thread does not count as running
    MainThreadRequest request{ServeOnMain, -1, 0};
    int result = RequestMainThreadCall(&request);
    g_observed->Enter();
    EXPECT_EQ(result, request.workerIndex + 1000);
  }
  --g_observed->running;
  ++g_observed->finished;
  SubHandleAsyncCount(&g_manager, handle);
}

TEST_F(AsyncLoadTest, StressWithMainThreadRequests) {
  Observed observed;
  observed.mainThread = plat::GetCurrentThreadId();
  g_observed = &observed;
  Start(4);  // three jobs at a time
  const int kJobs = 400;
  std::vector<int> handles;
  for (int i = 0; i < kJobs; ++i) {
    handles.push_back(Queue(StressEntry, i));
    EXPECT_EQ(GetReadyHandleRecord(&manager_, handles.back()), nullptr) << "pending until its job ends";
  }
  PumpUntilIdle();
  EXPECT_EQ(observed.finished.load(), kJobs);
  EXPECT_EQ(static_cast<int>(observed.startOrder.size()), kJobs);
  EXPECT_LE(observed.maxRunning.load(), 3);
  EXPECT_GE(observed.requestsServed.load(), kJobs);
  EXPECT_EQ(observed.requestsOffMain.load(), 0);
  EXPECT_EQ(observed.processOnWorker.load(), kJobs);
  for (int h : handles) EXPECT_NE(GetReadyHandleRecord(&manager_, h), nullptr);
  g_observed = nullptr;
}

TEST_F(AsyncLoadTest, OldestJobFirstAndTiesToTheHigherSlot) {
  Observed observed;
  observed.mainThread = plat::GetCurrentThreadId();
  g_observed = &observed;
  plat::knobs::SetManualClock(true);
  // Queued before any worker exists: nothing can start early.
  for (int i = 0; i < 6; ++i) {
    Queue(StressEntry, i);
    if (i != 2) plat::knobs::AdvanceManualClock(1000000);  // jobs 2 and 3 share one millisecond
  }
  Start(2);                     // one job at a time
  ProcessMainThreadRequests();  // tops the running workers up
  PumpUntilIdle();
  plat::knobs::SetManualClock(false);
  EXPECT_EQ(observed.startOrder, (std::vector<int>{0, 1, 3, 2, 4, 5}));
  EXPECT_EQ(observed.maxRunning.load(), 1);
  g_observed = nullptr;
}

// Before the loader starts and after it ends nothing is queued and nothing is
// served: a loading screen that waits for the count to reach 0 ends.
TEST(AsyncLoadStopped, CountsNothingAndServesNothing) {
  EXPECT_EQ(GetAsyncLoadJobCount(), 0);
  EXPECT_EQ(GetMainThreadRequestCount(), 0);
  EXPECT_EQ(GetPostedMainThreadCallCount(), 0);
  EXPECT_EQ(ProcessMainThreadRequests(), -1);
  EXPECT_EQ(PostMainThreadCall([] {}), -1);
}

// The high-resolution count on the performance counter, as the engine's start
// sets it up, while the test lives.
struct PerformanceCounterOn {
  PerformanceCounterOn()
      : available(SystemCore().performanceCounterAvailable), frequency(SystemCore().performanceFrequency) {
    plat::LARGE_INTEGER f;
    plat::QueryPerformanceFrequency(&f);
    SystemCore().performanceFrequency = f.QuadPart;
    SystemCore().performanceCounterAvailable = 1;
  }
  ~PerformanceCounterOn() {
    SystemCore().performanceCounterAvailable = available;
    SystemCore().performanceFrequency = frequency;
  }
  decltype(SystemCore().performanceCounterAvailable) available;
  decltype(SystemCore().performanceFrequency) frequency;
};

int TakeThreeMilliseconds(MainThreadRequest*) {
  plat::knobs::AdvanceManualClock(3000000);
  ++g_observed->requestsServed;
  return 0;
}

void OneLongRequestEntry(AsyncLoadJob* job) {
  uint32_t offset = 0;
  const int handle = UnpackAsyncArgInt(job->Arguments(), &offset);
  MainThreadRequest request{TakeThreeMilliseconds, -1, 0};
  RequestMainThreadCall(&request);
  SubHandleAsyncCount(&g_manager, handle);
}

// A message pass serves requests for about 2 ms: the first whatever it
// takes, the next ones only while the time lasts, so that a frame stays short
// however much the loading threads ask of it.
TEST_F(AsyncLoadTest, APassServesRequestsForAboutTwoMilliseconds) {
  PerformanceCounterOn counter;
  plat::knobs::SetManualClock(true);
  Observed observed;
  g_observed = &observed;
  Start(3);  // two jobs run at once
  Queue(OneLongRequestEntry, 0);
  Queue(OneLongRequestEntry, 1);
  ASSERT_TRUE(test::WaitUntil([] { return GetMainThreadRequestCount() == 2; }));
  EXPECT_EQ(ProcessMainThreadRequests(), 0);
  EXPECT_EQ(observed.requestsServed, 1);
  EXPECT_EQ(GetMainThreadRequestCount(), 1);
  PumpUntilIdle();
  EXPECT_EQ(observed.requestsServed, 2);
  g_observed = nullptr;
  plat::knobs::SetManualClock(false);
}

// A worker is woken only when it has something to do: a job to take, or its
// own request served. While the jobs wait on the main thread every worker
// sleeps, however long the main thread takes to serve them, and a message
// pass that serves one request of two (each takes 3 ms, the pass about 2)
// wakes no one for the other. Each worker is woken twice: for its job, and
// once its request has been served.
TEST_F(AsyncLoadTest, WorkersSleepWhileTheirJobsWaitOnTheMainThread) {
  struct Case {
    const char* name;
    int processors;
    int jobs;
  };
  const Case cases[] = {
      {"one job, one at a time", 2, 1},
      {"two jobs, up to seven at a time", 8, 2},
  };
  PerformanceCounterOn counter;
  plat::knobs::SetManualClock(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Observed observed;
    g_observed = &observed;
    Start(c.processors);
    const uint32_t wakesBefore = GetAsyncLoadWakeCount();
    for (int i = 0; i < c.jobs; ++i) Queue(OneLongRequestEntry, i);
    ASSERT_TRUE(test::WaitUntil([&] {
      return GetMainThreadRequestCount() == c.jobs && GetAsyncLoadRunningCount() == 0;
    })) << "the workers went on waking one another while the jobs waited on the main thread";
    EXPECT_EQ(GetAsyncLoadWakeCount() - wakesBefore, static_cast<uint32_t>(c.jobs));

    EXPECT_EQ(ProcessMainThreadRequests(), 0);  // serves the first request alone
    EXPECT_EQ(observed.requestsServed, 1);
    PumpUntilIdle();
    ASSERT_TRUE(test::WaitUntil([] { return GetAsyncLoadRunningCount() == 0; }));
    EXPECT_EQ(observed.requestsServed, c.jobs);
    EXPECT_EQ(GetAsyncLoadWakeCount() - wakesBefore, static_cast<uint32_t>(2 * c.jobs));
    StopAsyncLoadThreads();
    started_ = false;
    DeleteAllHandles(&manager_);
    g_observed = nullptr;
  }
  plat::knobs::SetManualClock(false);
}

void QuietEntry(AsyncLoadJob* job) {
  uint32_t offset = 0;
  const int handle = UnpackAsyncArgInt(job->Arguments(), &offset);
  ++g_observed->finished;
  SubHandleAsyncCount(&g_manager, handle);
}

// One job at a time, none asking the main thread: each ends while the next
// waits in the slot above it, and every one of them runs.
TEST_F(AsyncLoadTest, AJobThatEndsLeavesTheJobsAboveItQueued) {
  Observed observed;
  g_observed = &observed;
  plat::knobs::SetManualClock(true);
  for (int i = 0; i < 6; ++i) {
    Queue(QuietEntry, i);
    plat::knobs::AdvanceManualClock(1000000);  // the lowest slot is the oldest
  }
  Start(2);  // one job at a time
  PumpUntilIdle();
  plat::knobs::SetManualClock(false);
  EXPECT_EQ(observed.finished.load(), 6);
  g_observed = nullptr;
}

// A job queued just as the worker's last one ends is taken without a message
// pass: the worker that finds the queue empty gives up its running place in
// the same step, so a job queued meanwhile wakes a worker. The main thread
// waits without serving anything, as a load that blocks on its job does.
TEST_F(AsyncLoadTest, AJobQueuedAsTheLastOneEndsIsTakenWithoutAMessagePass) {
  Observed observed;
  g_observed = &observed;
  Start(2);  // one job at a time
  constexpr int kJobs = 3000;
  for (int i = 0; i < kJobs; ++i) {
    Queue(QuietEntry, i);
    // Not test::WaitUntil: its pause between looks lets the worker settle
    // before the next job is queued, and the window this case aims at closes.
    const int64_t guard = test::MonotonicNanoseconds() + test::kWaitGuardSeconds * 1000000000;
    while (GetAsyncLoadJobCount() != 0 && test::MonotonicNanoseconds() < guard) plat::Sleep(0);
    ASSERT_EQ(GetAsyncLoadJobCount(), 0) << "job " << i << " was never taken";
  }
  PumpUntilIdle();
  g_observed = nullptr;
}

// A job that waits for the test's signal before it asks the main thread.
std::atomic<int> g_stage{0};
void BlockingEntry(AsyncLoadJob* job) {
  uint32_t offset = 0;
  int handle = UnpackAsyncArgInt(job->Arguments(), &offset);
  g_stage = 1;
  MainThreadRequest request{[](MainThreadRequest*) { return 0; }, -1, 0};
  RequestMainThreadCall(&request);
  g_stage = 2;
  SubHandleAsyncCount(&g_manager, handle);
}

void NeverRunEntry(AsyncLoadJob*) { ADD_FAILURE() << "a cancelled job ran"; }

TEST_F(AsyncLoadTest, DeletingCancelsQueuedJobsAndWaitsForRunningOnes) {
  g_stage = 0;
  int running = Queue(BlockingEntry, 0);
  int queued = Queue(NeverRunEntry, 1);
  EXPECT_EQ(GetAsyncLoadJobCount(), 2);
  EXPECT_EQ(DeleteHandle(&manager_, queued), 0);
  EXPECT_EQ(GetAsyncLoadJobCount(), 1);

  Start(2);
  ProcessMainThreadRequests();
  ASSERT_TRUE(test::WaitUntil([] { return g_stage.load() != 0; }));
  HandleHeader* r = GetHandleRecord(&manager_, running);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(RemoveAsyncLoadJob(r->jobIndex, 1), -2);  // running: kept
  EXPECT_EQ(DeleteHandle(&manager_, running), 0);     // serves the job's request and waits for it
  EXPECT_EQ(g_stage.load(), 2);
  EXPECT_EQ(GetHandleRecord(&manager_, running), nullptr);
  PumpUntilIdle();
  EXPECT_EQ(RemoveAsyncLoadJob(12345, 1), -1);  // an empty slot
}

// A job that makes a record of the manager (as a model's job makes its
// textures among the graphs), is queued for no handle of that manager, then
// does with the record what the case says. g_madeStage: 1 once the record
// is made, 2 once the job's work is over.
enum class ThenTheJob { kEnds, kAsksTheMainThread, kAsksThenDeletesIt, kAsksTheMainThreadToDeleteIt };
std::atomic<ThenTheJob> g_then{ThenTheJob::kEnds};
std::atomic<int> g_made{-1};
std::atomic<int> g_madeStage{0};
std::atomic<int> g_jobsDelete{-100};  // what the job's own deletion of the record gave

int DeleteTheMadeRecord(MainThreadRequest*) { return DeleteHandle(&g_manager, g_made); }

void MakingEntry(AsyncLoadJob*) {
  g_made = CreateHandle(&g_manager);
  g_madeStage = 1;
  MainThreadRequest nothing{[](MainThreadRequest*) { return 0; }, -1, 0};
  MainThreadRequest deletion{DeleteTheMadeRecord, -1, 0};
  switch (g_then.load()) {
    case ThenTheJob::kEnds: break;
    case ThenTheJob::kAsksTheMainThread: RequestMainThreadCall(&nothing); break;
    case ThenTheJob::kAsksThenDeletesIt:
      RequestMainThreadCall(&nothing);
      g_jobsDelete = DeleteHandle(&g_manager, g_made);
      break;
    case ThenTheJob::kAsksTheMainThreadToDeleteIt: g_jobsDelete = RequestMainThreadCall(&deletion); break;
  }
  g_madeStage = 2;
}

// What a running job made stays the job's until it ends: the main thread's
// deletion of it, one by one or all at once, serves the job's requests and
// waits for its end; the job's own deletion, and one the main thread makes
// in the job's own request, do not wait (either would wait for ever).
TEST_F(AsyncLoadTest, ARecordARunningJobMadeIsDeletedOnlyOnceTheJobHasEnded) {
  enum class Close { kDeleteIt, kDeleteAll, kServeTheRequests };
  struct Case {
    const char* name;
    ThenTheJob then;
    Close close;
    int closeResult;  // of the main thread's deletion
    int jobsDelete;   // of the job's own, or the one it asked for
  };
  // clang-format off
  const Case cases[] = {
      {"ended",                                ThenTheJob::kEnds,                        Close::kDeleteIt,         0, -100},
      {"waiting on the main thread",           ThenTheJob::kAsksTheMainThread,           Close::kDeleteIt,         0, -100},
      {"waiting on the main thread, all",      ThenTheJob::kAsksTheMainThread,           Close::kDeleteAll,        0, -100},
      {"deleting it itself afterwards",        ThenTheJob::kAsksThenDeletesIt,           Close::kDeleteIt,        -1,    0},
      {"deleting it itself afterwards, all",   ThenTheJob::kAsksThenDeletesIt,           Close::kDeleteAll,        0,    0},
      {"asking the main thread to delete it",  ThenTheJob::kAsksTheMainThreadToDeleteIt, Close::kServeTheRequests, 0,    0},
  };
  // clang-format on
  Start(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_then = c.then;
    g_made = -1;
    g_madeStage = 0;
    g_jobsDelete = -100;
    AsyncLoadJob* job = AllocAsyncLoadJob(0);
    job->entry = MakingEntry;
    AddAsyncLoadJob(job, "MV1LoadModel");
    // The job is held where the case leaves it: on its request, which only
    // the main thread's close serves, or at its end.
    if (c.then == ThenTheJob::kEnds) {
      ASSERT_TRUE(test::WaitUntil([] { return GetAsyncLoadJobCount() == 0; }));
    } else {
      ASSERT_TRUE(test::WaitUntil([] { return GetMainThreadRequestCount() == 1; }));
      ASSERT_EQ(g_madeStage.load(), 1);
    }
    ASSERT_NE(GetHandleRecord(&manager_, g_made), nullptr);

    int result = 0;
    switch (c.close) {
      case Close::kDeleteIt: result = DeleteHandle(&manager_, g_made); break;
      case Close::kDeleteAll: result = DeleteAllHandles(&manager_); break;
      case Close::kServeTheRequests: PumpUntilIdle(); break;
    }
    EXPECT_EQ(result, c.closeResult);
    EXPECT_EQ(g_madeStage.load(), 2) << "the close returned before the job had ended";
    EXPECT_EQ(g_jobsDelete.load(), c.jobsDelete);
    EXPECT_EQ(GetHandleRecord(&manager_, g_made), nullptr);
    EXPECT_EQ(manager_.count, 0);
    PumpUntilIdle();
  }
}

TEST_F(AsyncLoadTest, DeleteAllCancelsQueuedJobs) {
  for (int i = 0; i < 50; ++i) Queue(NeverRunEntry, i);
  EXPECT_EQ(DeleteAllHandles(&manager_), 0);
  EXPECT_EQ(GetAsyncLoadJobCount(), 0);
  EXPECT_EQ(manager_.count, 0);
}

// One job for three handles (as a divided graph's pieces): every one pending
// from the queueing on; deleting one of them before the job ran neither
// cancels the job nor leaves the others pending for ever.
std::atomic<int> g_sharedRuns{0};
void SharedEntry(AsyncLoadJob* job) {
  uint32_t offset = 0;
  for (int i = 0; i < 3; ++i) SubHandleAsyncCount(&g_manager, UnpackAsyncArgInt(job->Arguments(), &offset));
  ++g_sharedRuns;
}

TEST_F(AsyncLoadTest, JobOfSeveralHandlesSurvivesTheDeletionOfOne) {
  g_sharedRuns = 0;
  int handles[3];
  for (int& h : handles) h = CreateHandle(&manager_);
  uint32_t size = 0;
  for (int h : handles) PackAsyncArgInt(nullptr, &size, h);
  AsyncLoadJob* job = AllocAsyncLoadJob(size);
  uint32_t offset = 0;
  for (int h : handles) PackAsyncArgInt(job->Arguments(), &offset, h);
  job->entry = SharedEntry;
  AddAsyncLoadJobForHandles(job, "CreateDivGraph", &manager_, handles, 3);
  for (int h : handles) EXPECT_EQ(GetReadyHandleRecord(&manager_, h), nullptr);
  EXPECT_EQ(RemoveAsyncLoadJob(job->slot, kRefuseRunningOrSharedJob), -2);

  Start(2);
  EXPECT_EQ(DeleteHandle(&manager_, handles[1]), 0);  // waits for the job
  EXPECT_EQ(g_sharedRuns.load(), 1);
  PumpUntilIdle();
  EXPECT_NE(GetReadyHandleRecord(&manager_, handles[0]), nullptr);
  EXPECT_NE(GetReadyHandleRecord(&manager_, handles[2]), nullptr);
  EXPECT_EQ(GetHandleRecord(&manager_, handles[1]), nullptr);
}

TEST_F(AsyncLoadTest, DeleteAllCancelsJobsOfSeveralHandles) {
  int handles[2] = {CreateHandle(&manager_), CreateHandle(&manager_)};
  AsyncLoadJob* job = AllocAsyncLoadJob(0);
  job->entry = NeverRunEntry;
  AddAsyncLoadJobForHandles(job, "CreateDivGraph", &manager_, handles, 2);
  EXPECT_EQ(DeleteAllHandles(&manager_), 0);
  EXPECT_EQ(GetAsyncLoadJobCount(), 0);
  EXPECT_EQ(manager_.count, 0);
}

// ---------------------------------------------------------------- engine end's settle

// A second manager whose deletions say whether the record was still pending.
HandleManager g_otherManager{};
std::atomic<int> g_otherDeleted{0};
std::atomic<int> g_otherDeletedPending{0};
int CountOtherDeletion(HandleHeader* record) {
  ++g_otherDeleted;
  if (PendingLoads(record) != 0) ++g_otherDeletedPending;
  return 0;
}

// Queues a job for one new handle of the manager.
int QueueFor(HandleManager* manager, AsyncLoadEntry entry) {
  int h = CreateHandle(manager);
  uint32_t size = 0;
  PackAsyncArgInt(nullptr, &size, h);
  AsyncLoadJob* job = AllocAsyncLoadJob(size);
  uint32_t offset = 0;
  PackAsyncArgInt(job->Arguments(), &offset, h);
  job->entry = entry;
  AddAsyncLoadJob(job, "CreateGraph", manager, h);
  return h;
}

// Queues one job for two new handles of the manager, as a divided graph's.
void QueueShared(HandleManager* manager, AsyncLoadEntry entry, int handles[2]) {
  handles[0] = CreateHandle(manager);
  handles[1] = CreateHandle(manager);
  AsyncLoadJob* job = AllocAsyncLoadJob(0);
  job->entry = entry;
  AddAsyncLoadJobForHandles(job, "CreateDivGraph", manager, handles, 2);
}

// Jobs no worker has taken when the engine ends are cancelled as their
// failed loads would end: each handle they were queued for, of whichever
// manager, a job's own or one of several, loses its pending mark and then
// is deleted; a job queued for no handle is simply dropped.
TEST_F(AsyncLoadTest, SettlingCancelsQueuedJobsAsTheirFailedLoadsWouldEnd) {
  ASSERT_EQ(InitHandleManager(&g_otherManager, HandleTypeBits(kHandleSound), sizeof(HandleHeader), 64, nullptr,
                              &CountOtherDeletion, "サウンド"),
            0);
  g_otherDeleted = 0;
  g_otherDeletedPending = 0;
  for (int i = 0; i < 3; ++i) Queue(NeverRunEntry, i);
  int shared[2];
  QueueShared(&manager_, NeverRunEntry, shared);
  for (int i = 0; i < 2; ++i) QueueFor(&g_otherManager, NeverRunEntry);
  int sharedOther[2];
  QueueShared(&g_otherManager, NeverRunEntry, sharedOther);
  AsyncLoadJob* handleless = AllocAsyncLoadJob(0);
  handleless->entry = NeverRunEntry;
  AddAsyncLoadJob(handleless, "MV1LoadModel");
  ASSERT_EQ(GetAsyncLoadJobCount(), 8);

  EXPECT_EQ(SettleAsyncLoadJobs(), 0);
  EXPECT_EQ(GetAsyncLoadJobCount(), 0);
  EXPECT_EQ(manager_.count, 0);
  EXPECT_EQ(g_otherManager.count, 0);
  EXPECT_EQ(g_otherDeleted.load(), 4);
  EXPECT_EQ(g_otherDeletedPending.load(), 0) << "a handle was deleted while its cancelled job still owned it";
  EXPECT_EQ(TermHandleManager(&g_otherManager), 0);
}

// What a job does once the main thread has served the request it waits on
// when the engine ends. g_settleStage: 1 once it waits, 2 once it has ended.
enum class ThenItsJob { kLoads, kFails, kQueuesAnother, kDeletesAPieceOfAQueuedSharedJob, kSettlesInItsRequest };
std::atomic<ThenItsJob> g_afterRequest{ThenItsJob::kLoads};
std::atomic<int> g_settleStage{0};
std::atomic<int> g_settledJobsDelete{-100};
std::atomic<int> g_settleInRequestLeft{-1};  // the jobs left when a settle in the job's own request returned
std::atomic<int> g_queuedByTheJob[2] = {-1, -1};

int SettleInTheRequest(MainThreadRequest*) {
  SettleAsyncLoadJobs();
  g_settleInRequestLeft = GetAsyncLoadJobCount();
  return 0;
}

void SettledEntry(AsyncLoadJob* job) {
  uint32_t offset = 0;
  int handle = UnpackAsyncArgInt(job->Arguments(), &offset);
  g_settleStage = 1;
  MainThreadRequest request{[](MainThreadRequest*) { return 0; }, -1, 0};
  if (g_afterRequest == ThenItsJob::kSettlesInItsRequest) request.function = SettleInTheRequest;
  RequestMainThreadCall(&request);
  switch (g_afterRequest.load()) {
    case ThenItsJob::kLoads:
    case ThenItsJob::kSettlesInItsRequest: SubHandleAsyncCount(&g_manager, handle); break;
    case ThenItsJob::kFails:
      SubHandleAsyncCount(&g_manager, handle);
      g_settledJobsDelete = DeleteHandle(&g_manager, handle);
      break;
    case ThenItsJob::kQueuesAnother:
      g_queuedByTheJob[0] = QueueFor(&g_manager, NeverRunEntry);
      SubHandleAsyncCount(&g_manager, handle);
      break;
    case ThenItsJob::kDeletesAPieceOfAQueuedSharedJob: {
      // Deleting a piece of a job of several handles waits for that job,
      // which no worker takes any more: the settle's cancellation ends the
      // wait.
      int pieces[2];
      QueueShared(&g_manager, NeverRunEntry, pieces);
      g_queuedByTheJob[0] = pieces[0];
      g_queuedByTheJob[1] = pieces[1];
      DeleteHandle(&g_manager, pieces[0]);
      SubHandleAsyncCount(&g_manager, handle);
      break;
    }
  }
  g_settleStage = 2;
}

// A job that runs when the engine ends is waited for, its request served by
// the settle itself (the message pass serves none after the quit message);
// it ends before the settle returns, with its manager up, whatever it does
// then: loads, fails and deletes its own handle, queues another job (which
// is cancelled, never run), or waits for a job queued after the settle
// began. A settle that runs inside the job's own request (a fatal stop
// there) does not wait for that job, which could not end first.
TEST_F(AsyncLoadTest, SettlingWaitsForRunningJobsAndServesTheirRequests) {
  struct Case {
    const char* name;
    ThenItsJob then;
    int recordsLeft;  // of the manager, once the job has ended
  };
  // clang-format off
  const Case cases[] = {
      {"loads",                                    ThenItsJob::kLoads,                           1},
      {"fails",                                    ThenItsJob::kFails,                           0},
      {"queues another job",                       ThenItsJob::kQueuesAnother,                   1},
      {"deletes a piece of a queued shared job",   ThenItsJob::kDeletesAPieceOfAQueuedSharedJob, 1},
      {"settles in its own request",               ThenItsJob::kSettlesInItsRequest,             1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_afterRequest = c.then;
    g_settleStage = 0;
    g_settledJobsDelete = -100;
    g_settleInRequestLeft = -1;
    g_queuedByTheJob[0] = g_queuedByTheJob[1] = -1;
    Start(2);
    const int handle = Queue(SettledEntry, 0);
    ASSERT_TRUE(test::WaitUntil([] { return GetMainThreadRequestCount() == 1; }));
    ASSERT_EQ(g_settleStage.load(), 1);

    if (c.then == ThenItsJob::kSettlesInItsRequest) {
      PumpUntilIdle();
      EXPECT_EQ(g_settleInRequestLeft.load(), 1) << "the settle in the job's request waited for that job";
    } else {
      EXPECT_EQ(SettleAsyncLoadJobs(), 0);
      EXPECT_EQ(GetAsyncLoadJobCount(), 0);
      EXPECT_EQ(g_settleStage.load(), 2) << "the settle returned before the job had ended";
    }
    EXPECT_EQ(g_settleStage.load(), 2);
    EXPECT_EQ(manager_.count, c.recordsLeft);
    EXPECT_EQ(GetHandleRecord(&manager_, handle) != nullptr, c.recordsLeft == 1);
    EXPECT_EQ(g_settledJobsDelete.load(), c.then == ThenItsJob::kFails ? 0 : -100);
    for (const auto& queued : g_queuedByTheJob) EXPECT_EQ(GetHandleRecord(&manager_, queued), nullptr);
    StopAsyncLoadThreads();
    started_ = false;
    DeleteAllHandles(&manager_);
    if (HasFatalFailure()) return;
  }
}

TEST_F(AsyncLoadTest, FullQueueReusesTheLowestFreeSlot) {
  std::vector<AsyncLoadJob*> jobs;
  for (int i = 0; i < kAsyncLoadQueueSize; ++i) {
    AsyncLoadJob* job = AllocAsyncLoadJob(0);
    job->entry = NeverRunEntry;
    AddAsyncLoadJob(job, "MV1LoadModel");
    ASSERT_EQ(job->slot, i);
  }
  EXPECT_EQ(RemoveAsyncLoadJob(5, 1), 0);
  EXPECT_EQ(RemoveAsyncLoadJob(9, 1), 0);
  EXPECT_EQ(RemoveAsyncLoadJob(9, 1), -1);
  AsyncLoadJob* again = AllocAsyncLoadJob(0);
  AddAsyncLoadJob(again, "MV1LoadModel");
  EXPECT_EQ(again->slot, 5);
  EXPECT_EQ(std::string(again->name), "MV1LoadModel");
  EXPECT_EQ(GetAsyncLoadJobCount(), kAsyncLoadQueueSize - 1);
  for (int i = 0; i < kAsyncLoadQueueSize; ++i) RemoveAsyncLoadJob(i, 0);
  EXPECT_EQ(GetAsyncLoadJobCount(), 0);
}

TEST_F(AsyncLoadTest, RunLimitFollowsTheProcessorCount) {
  // One or two processors: one job at a time; eight: seven.
  for (int processors : {1, 2, 8}) {
    Observed observed;
    observed.mainThread = plat::GetCurrentThreadId();
    g_observed = &observed;
    for (int i = 0; i < 40; ++i) Queue(StressEntry, i);
    Start(processors);
    PumpUntilIdle();
    EXPECT_LE(observed.maxRunning.load(), processors <= 2 ? 1 : 7) << processors;
    EXPECT_EQ(observed.finished.load(), 40);
    StopAsyncLoadThreads();
    started_ = false;
    DeleteAllHandles(&manager_);
    g_observed = nullptr;
  }
}

// A death test's child is a new process that runs the fixture's set-up again,
// in a scratch folder of its own; a fatal stop ends it without the fixture's
// tear-down, so its end removes that folder (its log is written by then).
class AsyncLoadDeathTest : public AsyncLoadTest {
 protected:
  void SetUp() override {
    AsyncLoadTest::SetUp();
    g_childFolder = dir();
  }
  static void RemoveTheChildsFolder() { test::RemoveTree(g_childFolder); }
  static inline std::string g_childFolder;
};

TEST_F(AsyncLoadDeathTest, RequestFromAnotherThreadIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MainThreadRequest request{[](MainThreadRequest*) { return 0; }, -1, 0};
  EXPECT_EXIT(
      {
        SetFatalEndHook(&RemoveTheChildsFolder);
        RequestMainThreadCall(&request);
      },
      ::testing::ExitedWithCode(255), "");
}

// Engine end as far as the loading threads go: the settle, a subsystem's end
// deleting its handles, the stop and the pool's end.
void EndTheLoadingThreads() {
  SettleAsyncLoadJobs();
  DeleteAllHandles(&g_manager);
  StopAsyncLoadThreads();
  TermAsyncLoad();
}

void AskForAFatalRequest(AsyncLoadJob*) {
  MainThreadRequest request{[](MainThreadRequest*) {
                              ExitWithFatalError("w");
                              return 0;
                            },
                            -1, 0};
  RequestMainThreadCall(&request);
}

// A fatal stop inside a job's request ends the engine from within that
// request: nothing waits for that job, whose request never returns. The stop
// leaves its worker waiting, a handle it was queued for stays its own (the
// handle's deletion says -1), and the process ends with -1 and its line. The
// child is killed by an alarm (a failure) rather than left waiting forever
// once the runner's time limit has killed the parent.
TEST_F(AsyncLoadDeathTest, AFatalStopInAJobsRequestEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool forAHandle : {false, true}) {
    SCOPED_TRACE(forAHandle ? "a job queued for a handle" : "a job queued for no handle");
    EXPECT_EXIT(
        {
          alarm(120);
          SetFatalEndHook([] {
            EndTheLoadingThreads();
            RemoveTheChildsFolder();
          });
          Start(2);
          if (forAHandle) {
            Queue(&AskForAFatalRequest, 0);
          } else {
            AsyncLoadJob* job = AllocAsyncLoadJob(0);
            job->entry = &AskForAFatalRequest;
            AddAsyncLoadJob(job, "FatalRequestTest");
          }
          for (;;) ProcessMainThreadRequests();
        },
        ::testing::ExitedWithCode(255), "(^|\n)ZtLib: w\n");
  }
}

}  // namespace
