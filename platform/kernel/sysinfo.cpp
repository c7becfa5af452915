/*
 * Answers version and memory queries by filling structures the caller owns. The two calls that
 * return a result first check the size field the caller must have set; a mismatch sets the last
 * error and fills nothing. GlobalMemoryStatus goes through GlobalMemoryStatusEx and copies its
 * figures.
 */
#include "platform/kernel/sysinfo.h"

#include <sys/sysinfo.h>

#include <cstring>

namespace plat {

namespace {
// The user part of a 64-bit address space.
constexpr ULONGLONG kVirtualSpace = 0x7FFFFFFE0000ull;
}  // namespace

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 1;
  info->dwBuildNumber = 7601;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  std::strcpy(info->szCSDVersion, "Service Pack 1");
  return TRUE;
}

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
  if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct sysinfo si;
  if (sysinfo(&si) != 0) return FALSE;
  // sysinfo(2) counts memory in units of mem_unit bytes; a unit of 0 is taken as 1.
  ULONGLONG unit = si.mem_unit ? si.mem_unit : 1;
  status->ullTotalPhys = static_cast<ULONGLONG>(si.totalram) * unit;
  status->ullAvailPhys = (static_cast<ULONGLONG>(si.freeram) + si.bufferram) * unit;
  status->ullTotalPageFile = status->ullTotalPhys + static_cast<ULONGLONG>(si.totalswap) * unit;
  status->ullAvailPageFile = status->ullAvailPhys + static_cast<ULONGLONG>(si.freeswap) * unit;
  status->ullTotalVirtual = kVirtualSpace;
  status->ullAvailVirtual = kVirtualSpace;
  status->ullAvailExtendedVirtual = 0;
  // The available share is cut to a whole percent, so the load rounds up: 255 available of 1000
  // gives 100 - 25 = 75. A total of 0 skips the division.
  status->dwMemoryLoad =
      status->ullTotalPhys ? static_cast<DWORD>(100 - status->ullAvailPhys * 100 / status->ullTotalPhys) : 0;
  return TRUE;
}

void GlobalMemoryStatus(MEMORYSTATUS* status) {
  if (!status) return;
  MEMORYSTATUSEX ex{};
  ex.dwLength = sizeof ex;
  // ex starts zeroed, so a failed query leaves every memory figure 0.
  GlobalMemoryStatusEx(&ex);
  status->dwLength = sizeof *status;
  status->dwMemoryLoad = ex.dwMemoryLoad;
  status->dwTotalPhys = ex.ullTotalPhys;
  status->dwAvailPhys = ex.ullAvailPhys;
  status->dwTotalPageFile = ex.ullTotalPageFile;
  status->dwAvailPageFile = ex.ullAvailPageFile;
  status->dwTotalVirtual = ex.ullTotalVirtual;
  status->dwAvailVirtual = ex.ullAvailVirtual;
}

}  // namespace plat
