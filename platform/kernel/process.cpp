// Process end, the quit signals, the debugger output and the processor facts.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/kernel/kernel.h"
#include "platform/kernel/knobs.h"
#include "platform/kernel/quit_signals.h"

namespace plat {

namespace {
// The debugger-output test knob: where OutputDebugStringA's text goes, and
// the lock that guards it. A test knob alone in its file.
std::mutex g_sinkMutex;
knobs::DebugOutputSink g_sink = nullptr;
void* g_sinkUser = nullptr;

// A quit signal not yet handed to the windows: a signal handler may touch
// nothing but a lock-free atomic in static storage.
std::atomic<int> g_quitSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnQuitSignal(int) { g_quitSignal.store(1, std::memory_order_relaxed); }
}  // namespace

void TakeQuitSignals() {
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  // A read or write under way goes on once the handler returns, so a file
  // being saved as the signal comes is saved whole.
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

namespace kernel {

bool TakeQuitSignal() { return g_quitSignal.exchange(0) != 0; }
void KeepQuitSignal() { g_quitSignal.store(1); }

}  // namespace kernel

void ExitProcess(UINT exitCode) {
  std::fflush(nullptr);
  _exit(static_cast<int>(exitCode & 0xFF));
}

void OutputDebugStringA(const char* text) {
  if (!text) return;
  std::lock_guard lock(g_sinkMutex);
  if (g_sink) g_sink(text, g_sinkUser);
}

void GetSystemInfo(SYSTEM_INFO* info) {
  if (!info) return;
  *info = SYSTEM_INFO{};
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  long page = sysconf(_SC_PAGESIZE);
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  long count = sysconf(_SC_NPROCESSORS_ONLN);
  info->dwNumberOfProcessors = count > 0 ? static_cast<DWORD>(count) : 1;
  info->dwActiveProcessorMask =
      info->dwNumberOfProcessors >= 64 ? ~DWORD_PTR{0} : (DWORD_PTR{1} << info->dwNumberOfProcessors) - 1;
  info->dwProcessorType = 8664;  // PROCESSOR_AMD_X8664
  info->dwAllocationGranularity = 65536;
  info->lpMinimumApplicationAddress = reinterpret_cast<void*>(0x10000);
  info->lpMaximumApplicationAddress = reinterpret_cast<void*>(0x7FFFFFFEFFFF);
}

namespace knobs {
void SetDebugOutputSink(DebugOutputSink sink, void* user) {
  std::lock_guard lock(g_sinkMutex);
  g_sink = sink;
  g_sinkUser = user;
}
}  // namespace knobs

}  // namespace plat
