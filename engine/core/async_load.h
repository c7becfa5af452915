// Loading threads and main-thread requests: the parts the handle manager uses.
#pragma once

namespace zt {

// Removes the queued job in the slot. Returns -1 or more when it was removed
// (or was not there), -2 when the job is running and cannot be removed.
int RemoveAsyncLoadJob(int jobIndex, int cancelHandle);
// Runs the requests that loading threads have made of the main thread.
int ProcessMainThreadRequests();

}  // namespace zt
