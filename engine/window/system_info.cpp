/*
 * Gathers facts about the processor, the operating system and the timers, logs them and stores
 * them in the shared system state for the rest of the engine. OutputSystemInfo drives most of it:
 * it asks for the system version, raises the timer resolution, reads the CPUID data and then
 * measures the clock. The winmm functions are looked up at run time, so the timer code also copes
 * with their absence. Recording the performance counter and bringing a window to the foreground
 * are separate entry points.
 */
#include "engine/window/system_info.h"

#include <cpuid.h>
#include <x86intrin.h>

#include <cstring>

#include "engine/base/libraries.h"
#include "engine/base/log.h"
#include "engine/base/numbers.h"
#include "engine/base/system_state.h"
#include "engine/base/text.h"
#include "engine/window/window_state.h"

namespace zt {

namespace {

constexpr const char* kEngineVersion = "3.08c";
constexpr uint32_t kDirectXVersion7 = 0x70000;

// Filled from zeroed memory, so both texts stay terminated: vendor holds 12 characters and brand
// 48, each with one byte to spare.
struct ProcessorFacts {
  int level;  // 0 no CPUID, 1 CPUID, 3 MMX, 4 MMX and SSE, 5 MMX, SSE and SSE2
  int timeStampCounter;
  char vendor[13];
  char brand[49];
};

ProcessorFacts ReadProcessor() {
  ProcessorFacts f{};
  unsigned a, b, c, d;
  // Without CPUID the zeroed record goes back as it is, with level 0 and empty texts.
  if (__get_cpuid_max(0, nullptr) == 0) return f;
  __cpuid(0, a, b, c, d);
  // CPUID leaf 0 spreads the vendor text over EBX, EDX and ECX in that order, so "GenuineIntel"
  // arrives as "Genu", "ineI" and "ntel".
  std::memcpy(f.vendor, &b, 4);
  std::memcpy(f.vendor + 4, &d, 4);
  std::memcpy(f.vendor + 8, &c, 4);
  __cpuid(1, a, b, c, d);
  f.timeStampCounter = (d >> 4) & 1;
  f.level = 1;
  // The tests are nested, so a level implies those below it: SSE2 counts only on a processor that
  // also reports MMX and SSE.
  if (d & (1u << 23)) {
    f.level = 3;
    if (d & (1u << 25)) {
      f.level = 4;
      if (d & (1u << 26)) f.level = 5;
    }
  }
  // The brand text takes three extended leaves of 16 bytes each. They are read only when the
  // processor reports the last of them; otherwise brand stays empty.
  if (static_cast<unsigned>(__get_cpuid_max(0x80000000u, nullptr)) >= 0x80000004u) {
    for (unsigned i = 0; i < 3; ++i) {
      __cpuid(0x80000002u + i, a, b, c, d);
      std::memcpy(f.brand + 16 * i, &a, 4);
      std::memcpy(f.brand + 16 * i + 4, &b, 4);
      std::memcpy(f.brand + 16 * i + 8, &c, 4);
      std::memcpy(f.brand + 16 * i + 12, &d, 4);
    }
  }
  return f;
}

unsigned int MinimumTimerPeriod() {
  auto getDevCaps = LibraryFn<plat::MMRESULT (*)(plat::TIMECAPS*, plat::UINT)>(kFnTimeGetDevCaps);
  plat::TIMECAPS caps{};
  // 0 stands for "no usable timer", either because the function was not found or because the query
  // failed; both period functions then do nothing.
  if (!getDevCaps || getDevCaps(&caps, sizeof caps) != plat::TIMERR_NOERROR) return 0;
  return caps.wPeriodMin;
}

// Time-stamp ticks per second over about 100 ms of the millisecond clock.
uint64_t MeasureProcessorClock() {
  int start = GetTickMilliseconds();
  uint64_t t0 = __rdtsc();
  while (GetTickMilliseconds() - start < 100) plat::Sleep(1);
  uint64_t ticks = __rdtsc() - t0;
  return ticks;
}

}  // namespace

int DescribeOsVersion(const plat::OSVERSIONINFOA& v, char* text, int textSize) {
  const char* name = "";
  int code = 0;
  const char* extra = "";
  if (v.dwPlatformId == plat::VER_PLATFORM_WIN32s) {
    name = "3.1";
    code = kOsWin32s;
  } else if (v.dwPlatformId == plat::VER_PLATFORM_WIN32_WINDOWS) {
    if (v.dwMinorVersion == 0) {
      name = "95";
      code = kOsWindows95;
      if (v.szCSDVersion[0] == 'C') extra = "OSR2";
    } else if (v.dwMinorVersion == 10) {
      name = "98";
      code = kOsWindows98;
      if (v.szCSDVersion[0] == 'A') extra = "SE";
    } else if (v.dwMinorVersion == 90) {
      name = "Me";
      code = kOsWindowsMe;
    }
  } else if (v.dwPlatformId == plat::VER_PLATFORM_WIN32_NT) {
    // clang-format off
    if (v.dwMajorVersion == 3) name = "NT 3.51", code = kOsWindowsNt351;
    else if (v.dwMajorVersion == 4) name = "4.0", code = kOsWindowsNt4;
    else if (v.dwMajorVersion == 5 && v.dwMinorVersion == 0) name = "2000", code = kOsWindows2000;
    else if (v.dwMajorVersion == 5 && v.dwMinorVersion == 1) name = "XP", code = kOsWindowsXp;
    else if (v.dwMajorVersion == 6 && v.dwMinorVersion == 0) name = "Vista", code = kOsWindowsVista;
    else if (v.dwMajorVersion == 6 && v.dwMinorVersion == 1) name = "7", code = kOsWindows7;
    // clang-format on
  }
  // One byte larger than the field, so the terminator fits even when the service text fills it.
  char service[sizeof v.szCSDVersion + 1];
  std::memcpy(service, v.szCSDVersion, sizeof v.szCSDVersion);
  service[sizeof v.szCSDVersion] = 0;  // a record without terminator ends at its size
  FormatText(text, static_cast<size_t>(textSize), "Windows%s%s ( Build %d %s )", name, extra,
             static_cast<int>(v.dwBuildNumber), service);
  return code;
}

int OutputSystemInfo() {
  char line[256];
  WriteLog("システムの情報を出力します\n");
  AddLogIndent();
  FormatText(line, sizeof line, "ＺＴライブラリ Ver%s\n", kEngineVersion);
  WriteLog(line);

  plat::SYSTEM_INFO si;
  plat::GetSystemInfo(&si);
  SystemCore().processorCount = static_cast<int>(si.dwNumberOfProcessors);
  WriteLogFmt("論理プロセッサの数 : %d", SystemCore().processorCount);

  WriteLog("ＯＳ  ");
  plat::OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  plat::GetVersionExA(&version);
  SystemCore().osCode = DescribeOsVersion(version, SystemCore().osText, sizeof SystemCore().osText);
  WriteLogFmt("%s", SystemCore().osText);

  // A fixed value is stored; the system is not asked.
  SystemCore().directXVersion = kDirectXVersion7;
  // Comes before the clock measurement, whose wait loop sleeps 1 ms at a time and so ends closer
  // to 100 ms with the finer period.
  BeginFinestTimerPeriod();

  ProcessorFacts cpu = ReadProcessor();
  // Without winmm the millisecond clock does not run, so the clock is not measured.
  if (cpu.timeStampCounter && GetTickMilliseconds() >= 0) {
    uint64_t ticks = MeasureProcessorClock();
    // The ticks cover about a tenth of a second: 300,000,000 ticks give 3000 MHz here and
    // 3,000,000,000 ticks per second in the next line.
    SystemCore().processorSpeedMHz = static_cast<int>(ticks / 100000);
    SystemCore().processorClock = ticks * 10;
    SystemCore().processorClockAvailable = true;
    WriteLogFmt("ＣＰＵ動作速度：大体%.2fGHz", SystemCore().processorSpeedMHz / 1000.0);
  }
  // From level 3 on the default branch adds up the features: level 4 sets the MMX and SSE flags,
  // level 5 the SSE2 flag too.
  switch (cpu.level) {
    case 0: WriteLog("ＣＰＵＩＤ命令は使えません\n"); break;
    case 1: WriteLog("ＭＭＸは使えません\n"); break;
    default:
      WriteLog("ＭＭＸ命令を使用します\n");
      SystemCore().mmxAvailable = true;
      if (cpu.level >= 4) {
        WriteLog("ＳＳＥ命令が使用可能です\n");
        SystemCore().sseAvailable = true;
      }
      if (cpu.level >= 5) {
        WriteLog("ＳＳＥ２命令が使用可能です\n");
        SystemCore().sse2Available = true;
      }
      break;
  }
  if (cpu.level > 0) {
    WriteLog("ＣＰＵベンダ：");
    WriteLog(cpu.vendor);
    WriteLog("\n");
    if (cpu.brand[0]) {
      WriteLogFmt("ＣＰＵ名：%s", cpu.brand);
      CopyTextN(SystemCore().processorName, cpu.brand, sizeof SystemCore().processorName - 1);
    }
  }
  SubLogIndent();
  return 0;
}

void RecordPerformanceFrequency() {
  plat::LARGE_INTEGER frequency;
  plat::QueryPerformanceFrequency(&frequency);
  SystemCore().performanceFrequency = frequency.QuadPart;
  // A frequency of 0 means there is no counter, so code that divides by the frequency can test
  // this flag first.
  SystemCore().performanceCounterAvailable = frequency.QuadPart != 0 ? 1 : 0;
}

// Windows expects each timeBeginPeriod to be matched by a timeEndPeriod with the same value.
// EndFinestTimerPeriod gets that value by asking for the minimum again, so nothing has to be
// stored between the two.
unsigned int BeginFinestTimerPeriod() {
  unsigned int period = MinimumTimerPeriod();
  auto beginPeriod = LibraryFn<plat::MMRESULT (*)(plat::UINT)>(kFnTimeBeginPeriod);
  if (period && beginPeriod) beginPeriod(period);
  return period;
}

void EndFinestTimerPeriod() {
  unsigned int period = MinimumTimerPeriod();
  auto endPeriod = LibraryFn<plat::MMRESULT (*)(plat::UINT)>(kFnTimeEndPeriod);
  if (period && endPeriod) endPeriod(period);
}

int BringWindowToForeground(plat::HWND window, int topmost) {
  plat::DWORD foregroundThread = plat::GetWindowThreadProcessId(plat::GetForegroundWindow(), nullptr);
  plat::DWORD windowThread = plat::GetWindowThreadProcessId(window, nullptr);
  // Windows limits which threads may change the foreground window. Sharing the input state with
  // the current foreground thread and setting the lock timeout to 0 lift that limit for the call
  // below; both are undone afterwards.
  plat::AttachThreadInput(foregroundThread, windowThread, plat::TRUE);
  plat::DWORD timeout = 0;
  // The old timeout is read before it is overwritten, as it is a setting of the whole user session
  // and has to be put back. When setting, the value itself travels in the pointer argument, hence
  // the cast further down.
  plat::SystemParametersInfoA(plat::SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
  plat::SystemParametersInfoA(plat::SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
  plat::SetForegroundWindow(window);
  int result = plat::SystemParametersInfoA(plat::SPI_SETFOREGROUNDLOCKTIMEOUT, 0,
                                           reinterpret_cast<void*>(static_cast<uintptr_t>(timeout)), 0);
  result = plat::AttachThreadInput(foregroundThread, windowThread, plat::FALSE);
  if (topmost == 1)
    result = plat::SetWindowPos(WindowCore().run.mainWindow, plat::HWND_TOPMOST, 0, 0, 0, 0,
                                plat::SWP_NOMOVE | plat::SWP_NOSIZE | plat::SWP_NOREDRAW);
  return result;
}

}  // namespace zt
