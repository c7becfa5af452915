#include "engine/window/screen_mode.h"

#include "platform/window/window.h"

namespace zt {

ScreenModeSettings g_ScreenMode;

int GetScreenSizeAndBits(int* width, int* height, int* bits) {
  int w = g_ScreenMode.width, h = g_ScreenMode.height;
  if (g_ScreenMode.emulate320x240 || g_ScreenMode.halfSize320x240) w = 320, h = 240;
  if (width) *width = w;
  if (height) *height = h;
  if (bits) *bits = g_ScreenMode.colorBits;
  return 0;
}

int GetLogicalScreenSize(int* width, int* height) {
  int w = g_ScreenMode.width ? g_ScreenMode.width : 640;
  int h = g_ScreenMode.height ? g_ScreenMode.height : 480;
  if ((g_ScreenMode.emulate320x240 || g_ScreenMode.halfSize320x240) && w == 640 && h == 480) w = 320, h = 240;
  if (width) *width = w;
  if (height) *height = h;
  return 0;
}

int GetScreenColorBits() { return g_ScreenMode.colorBits ? g_ScreenMode.colorBits : 16; }

namespace {
// Calls f with each listed mode of at least 16 bits until it returns true.
template <class F>
void ForEachMode(F f) {
  plat::DEVMODEA mode{};
  mode.dmSize = sizeof mode;
  for (plat::DWORD i = 0; plat::EnumDisplaySettingsA(nullptr, i, &mode); ++i) {
    if (mode.dmBitsPerPel < 16) continue;
    DisplayModeEntry e{static_cast<int>(mode.dmPelsWidth), static_cast<int>(mode.dmPelsHeight),
                       static_cast<int>(mode.dmBitsPerPel), static_cast<int>(mode.dmDisplayFrequency)};
    if (f(e)) return;
  }
}
}  // namespace

int GetDisplayModeCount() {
  int n = 0;
  ForEachMode([&](const DisplayModeEntry&) {
    ++n;
    return false;
  });
  return n;
}

DisplayModeEntry GetDisplayModeEntry(int index) {
  DisplayModeEntry found{-1, -1, -1, -1};
  int i = 0;
  ForEachMode([&](const DisplayModeEntry& e) {
    if (i++ != index) return false;
    found = e;
    return true;
  });
  return found;
}

int IsDisplayModeListed(int width, int height, int bits) {
  int listed = 0;
  ForEachMode([&](const DisplayModeEntry& e) {
    listed = e.width == width && e.height == height && e.colorBits == bits;
    return listed != 0;
  });
  return listed;
}

}  // namespace zt
