#include "engine/core/lifecycle.h"

#include <cstdarg>

#include "engine/core/async_load.h"
#include "engine/core/log.h"
#include "engine/core/memory.h"
#include "engine/core/system_state.h"
#include "engine/core/text.h"
#include "platform/kernel/kernel.h"

namespace zt {

int EndEngineUnlocked() {
  if (!g_WinSys.initialised) return 0;
  g_WinSys.ending = 1;
  g_WinSys.initialised = 0;
  return 0;
}

void ExitWithFatalError(const char* message) {
  WriteLog(message);
  WriteLog("\n");
  if (IsAsyncLoadThread()) {
    // Engine end stops the loading threads and waits for each of them, this
    // one included: from here it would never finish. End the process after
    // the memory report instead.
    DumpAllocatedMemory();
    plat::ExitProcess(static_cast<plat::UINT>(-1));
  }
  EndEngineUnlocked();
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
