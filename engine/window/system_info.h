// The system information log at engine start, and bringing a window to the
// foreground.
#pragma once

#include "platform/kernel/sysinfo.h"
#include "platform/window/window.h"

namespace zt {

// Operating system codes (compared as numbers: below kOsWindowsNt351 the
// Windows 9x family, from kOsWindows2000 on Windows 2000 or later).
constexpr int kOsWin32s = 0;
constexpr int kOsWindows95 = 1;
constexpr int kOsWindows98 = 2;
constexpr int kOsWindowsMe = 3;
constexpr int kOsWindowsNt351 = 0x104;
constexpr int kOsWindowsNt4 = 0x105;
constexpr int kOsWindows2000 = 0x106;
constexpr int kOsWindowsXp = 0x107;
constexpr int kOsWindowsVista = 0x108;
constexpr int kOsWindows7 = 0x109;

// Logs the engine version, processors, system version, processor features
// and clock, and records them in the system state.
int OutputSystemInfo();
// The operating system code of a version record, with its text ("Windows"
// and the version's name, then the build number and the service text, as
// "WindowsXP ( Build 2600 Service Pack 3 )") into a buffer of textSize bytes.
int DescribeOsVersion(const plat::OSVERSIONINFOA& version, char* text, int textSize);
int BringWindowToForeground(plat::HWND window, int topmost);

// The performance counter's frequency, and whether there is one.
void RecordPerformanceFrequency();

// The multimedia timer at its finest period (timeGetDevCaps, then
// timeBeginPeriod with the minimum); returns that period, 0 without winmm.
unsigned int BeginFinestTimerPeriod();
// timeEndPeriod with the minimum period.
void EndFinestTimerPeriod();

}  // namespace zt
