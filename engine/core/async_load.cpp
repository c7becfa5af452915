#include "engine/core/async_load.h"

namespace zt {

// No loading threads run yet: there is never a queued job or a request.
int RemoveAsyncLoadJob(int, int) { return -1; }
int ProcessMainThreadRequests() { return 0; }

}  // namespace zt
