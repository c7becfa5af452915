#include "engine/window/screen_mode.h"

#include "platform/kernel/kernel.h"

namespace zt {

ScreenModeSettings g_ScreenMode;

namespace {

GraphicsWindowHooks g_windowHooks{};

struct DisplayModeList {
  int built;
  int count;
  DisplayModeEntry* entries;  // process heap
};
DisplayModeList g_modes{};

bool Uses320x240() { return g_ScreenMode.Emulate320x240 || g_ScreenMode.HalfSize320x240; }

// Calls f with each listed mode of at least 16 bits.
template <class F>
void ForEachSystemMode(F f) {
  plat::DEVMODEA mode{};
  mode.dmSize = sizeof mode;
  for (plat::DWORD i = 0; plat::EnumDisplaySettingsA(nullptr, i, &mode); ++i) {
    if (mode.dmBitsPerPel < 16) continue;
    f(DisplayModeEntry{static_cast<int>(mode.dmPelsWidth), static_cast<int>(mode.dmPelsHeight),
                       static_cast<int>(mode.dmBitsPerPel), static_cast<int>(mode.dmDisplayFrequency)});
  }
}

void EnsureDisplayModeList() {
  if (!g_modes.built) EnumDisplayModes(nullptr, nullptr);
}

}  // namespace

int GetScreenSizeAndBits(int* width, int* height, int* bits) {
  int w = g_ScreenMode.ScreenWidth, h = g_ScreenMode.ScreenHeight;
  if (Uses320x240()) w = 320, h = 240;
  if (width) *width = w;
  if (height) *height = h;
  if (bits) *bits = g_ScreenMode.ColorBits;
  return 0;
}

int GetLogicalScreenSize(int* width, int* height) {
  int w = g_ScreenMode.ScreenWidth ? g_ScreenMode.ScreenWidth : 640;
  int h = g_ScreenMode.ScreenHeight ? g_ScreenMode.ScreenHeight : 480;
  if (Uses320x240() && w == 640 && h == 480) w = 320, h = 240;
  if (width) *width = w;
  if (height) *height = h;
  return 0;
}

int GetScreenColorBits() { return g_ScreenMode.ColorBits ? g_ScreenMode.ColorBits : 16; }

// Two passes, as the list is a block of its exact size: count, then store.
int EnumDisplayModes(int* count, DisplayModeEntry** list) {
  FreeDisplayModeList();
  int n = 0;
  ForEachSystemMode([&](const DisplayModeEntry&) { ++n; });
  if (n > 0) {
    g_modes.entries = static_cast<DisplayModeEntry*>(
        plat::HeapAlloc(plat::GetProcessHeap(), 0, sizeof(DisplayModeEntry) * static_cast<size_t>(n)));
  }
  if (g_modes.entries) {
    int stored = 0;
    ForEachSystemMode([&](const DisplayModeEntry& e) {
      if (stored < n) g_modes.entries[stored++] = e;
    });
    g_modes.count = stored;
  }
  g_modes.built = 1;
  if (count) *count = g_modes.count;
  if (list) *list = g_modes.entries;
  return 0;
}

void FreeDisplayModeList() {
  if (g_modes.entries) plat::HeapFree(plat::GetProcessHeap(), 0, g_modes.entries);
  g_modes = DisplayModeList{};
}

int GetDisplayModeCount() {
  EnsureDisplayModeList();
  return g_modes.count;
}

DisplayModeEntry GetDisplayModeEntry(int index) {
  EnsureDisplayModeList();
  if (index < 0 || index >= g_modes.count) return DisplayModeEntry{-1, -1, -1, -1};
  return g_modes.entries[index];
}

int IsDisplayModeListed(int width, int height, int bits) {
  EnsureDisplayModeList();
  for (int i = 0; i < g_modes.count; ++i) {
    const DisplayModeEntry& e = g_modes.entries[i];
    if (e.width == width && e.height == height && e.colorBits == bits) return 1;
  }
  return 0;
}

void SetGraphicsWindowHooks(const GraphicsWindowHooks* hooks) {
  g_windowHooks = hooks ? *hooks : GraphicsWindowHooks{};
}

const GraphicsWindowHooks& GetGraphicsWindowHooks() { return g_windowHooks; }

}  // namespace zt
