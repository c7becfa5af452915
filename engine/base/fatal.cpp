#include "engine/base/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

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

void TellFatalStop(const char* message) {
  // The log may be off, as a program that says its own failures on the
  // terminal switches it: the terminal is then the only place the reason
  // reaches. The engine's texts are in the system's code page (cp932), the
  // terminal's is UTF-8.
  std::string line = message;
  const int wide = plat::MultiByteToWideChar(plat::CP_ACP, 0, message, -1, nullptr, 0);
  std::vector<plat::WCHAR> text(static_cast<size_t>(wide > 0 ? wide : 0));
  if (wide > 0 && plat::MultiByteToWideChar(plat::CP_ACP, 0, message, -1, text.data(), wide) == wide) {
    const int bytes = plat::WideCharToMultiByte(plat::CP_UTF8, 0, text.data(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0 &&
        plat::WideCharToMultiByte(plat::CP_UTF8, 0, text.data(), -1, utf8.data(), bytes, nullptr, nullptr) == bytes)
      line = utf8.c_str();
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::fprintf(stderr, "ZtLib: %s\n", line.c_str());
}

void ExitWithFatalError(const char* message) {
  WriteLog(message);
  WriteLog("\n");
  TellFatalStop(message);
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
