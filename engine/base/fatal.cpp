#include "engine/base/fatal.h"

#include <cstdarg>

#include "engine/base/async_load.h"
#include "engine/base/engine_lock.h"
#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/system_state.h"
#include "engine/base/text.h"
#include "platform/kernel/kernel.h"

namespace zt {

namespace {
// Engine end as engine start installs it: base sits below the code it ends.
void (*g_fatalEnd)() = nullptr;
}  // namespace

void SetFatalEndHook(void (*endEngine)()) { g_fatalEnd = endEngine; }

void ExitWithFatalError(const char* message) {
  WriteLog(message);
  WriteLog("\n");
  const unsigned int mainThread = SystemCore().mainThreadId;
  bool offMainThread = mainThread != 0 && plat::GetCurrentThreadId() != mainThread;
  if (IsAsyncLoadThread() || offMainThread) {
    // Engine end stops the loading threads and waits for each of them, and
    // only the main thread can take its window down: from a loading thread
    // (or any other) it would never finish. End the process after the memory
    // report instead.
    DumpAllocatedMemory();
    plat::ExitProcess(static_cast<plat::UINT>(-1));
  }
  if (g_fatalEnd) g_fatalEnd();
  DestroyEngineApiLock();
  plat::ExitProcess(static_cast<plat::UINT>(-1));
}

void ExitWithFatalErrorFmt(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  FormatTextV(buffer, sizeof buffer, format, args);
  va_end(args);
  ExitWithFatalError(buffer);
}

}  // namespace zt
