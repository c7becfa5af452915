// Loading threads and main-thread requests.
#pragma once

namespace zt {

int SetAsyncLoadFlag(int flag);
int GetAsyncLoadJobCount();

// Window start and end.
int InitAsyncLoad(unsigned int mainThreadId);
int TermAsyncLoad();
int StartAsyncLoadThreads(int logicalProcessorCount);
int StopAsyncLoadThreads();

// Removes the queued job in the slot: 0 when removed, -1 when the slot holds
// no job, -2 when refuseIfRunning is set and the job is running.
int RemoveAsyncLoadJob(int jobIndex, int refuseIfRunning);
// Runs the requests loading threads have made of the main thread; -1 on any
// other thread.
int ProcessMainThreadRequests();

}  // namespace zt
