#include "engine/core/async_load.h"

#include "engine/core/system_state.h"

namespace zt {

// Placeholder until the loading threads exist: every load runs on the
// caller's thread, so there is never a queued job or a request.
int SetAsyncLoadFlag(int flag) {
  g_WinSys.asyncLoad = flag ? 1 : 0;
  return 0;
}
int GetAsyncLoadJobCount() { return 0; }
int InitAsyncLoad(unsigned int) { return 0; }
int TermAsyncLoad() { return 0; }
int StartAsyncLoadThreads(int) { return 0; }
int StopAsyncLoadThreads() { return 0; }
int RemoveAsyncLoadJob(int, int) { return -1; }
int ProcessMainThreadRequests() { return 0; }

}  // namespace zt
