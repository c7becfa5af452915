/*
 * Answers questions about the screen mode held in the shared window state and keeps a cached list
 * of the system's display modes. The size getters turn a stored 640 x 480 back into 320 x 240
 * while either 320 x 240 setting is on. The first query fills the mode list, and later ones read
 * the cache until it is freed or enumerated again. The hooks kept here are how the window code
 * reaches the graphics layer.
 */
#include "engine/window/screen_mode.h"

#include "engine/window/window_state.h"
#include "platform/kernel/kernel.h"

namespace zt {

bool UsingHardwareRendering() { return WindowCore().screenMode.HardwareRendering != 0; }

namespace {

bool Uses320x240() { return WindowCore().screenMode.Emulate320x240 || WindowCore().screenMode.HalfSize320x240; }

// Calls f with each listed mode of at least 16 bits.
template <class F>
void ForEachSystemMode(F f) {
  plat::DEVMODEA mode{};
  // The system requires the structure size before the first call.
  mode.dmSize = sizeof mode;
  for (plat::DWORD i = 0; plat::EnumDisplaySettingsA(nullptr, i, &mode); ++i) {
    if (mode.dmBitsPerPel < 16) continue;
    f(DisplayModeEntry{static_cast<int>(mode.dmPelsWidth), static_cast<int>(mode.dmPelsHeight),
                       static_cast<int>(mode.dmBitsPerPel), static_cast<int>(mode.dmDisplayFrequency)});
  }
}

void EnsureDisplayModeList() {
  if (!WindowCore().displayModes.built) EnumDisplayModes(nullptr, nullptr);
}

}  // namespace

// Reports the stored values as they are, so a mode not yet set comes back as 0, where
// GetLogicalScreenSize fills in defaults. Each pointer may be null.
int GetScreenSizeAndBits(int* width, int* height, int* bits) {
  int w = WindowCore().screenMode.ScreenWidth, h = WindowCore().screenMode.ScreenHeight;
  if (Uses320x240()) w = 320, h = 240;
  if (width) *width = w;
  if (height) *height = h;
  if (bits) *bits = WindowCore().screenMode.ColorBits;
  return 0;
}

int GetLogicalScreenSize(int* width, int* height) {
  int w = WindowCore().screenMode.ScreenWidth ? WindowCore().screenMode.ScreenWidth : 640;
  int h = WindowCore().screenMode.ScreenHeight ? WindowCore().screenMode.ScreenHeight : 480;
  // The 640 x 480 test limits this to the size that serves 320 x 240; a stored 800 x 600 is
  // returned unchanged.
  if (Uses320x240() && w == 640 && h == 480) w = 320, h = 240;
  if (width) *width = w;
  if (height) *height = h;
  return 0;
}

int GetScreenColorBits() { return WindowCore().screenMode.ColorBits ? WindowCore().screenMode.ColorBits : 16; }

// Two passes, as the list is a block of its exact size: count, then store.
int EnumDisplayModes(int* count, DisplayModeEntry** list) {
  FreeDisplayModeList();
  int n = 0;
  ForEachSystemMode([&](const DisplayModeEntry&) { ++n; });
  if (n > 0) {
    WindowCore().displayModes.entries = static_cast<DisplayModeEntry*>(
        plat::HeapAlloc(plat::GetProcessHeap(), 0, sizeof(DisplayModeEntry) * static_cast<size_t>(n)));
  }
  if (WindowCore().displayModes.entries) {
    int stored = 0;
    ForEachSystemMode([&](const DisplayModeEntry& e) {
      // The second pass may list more modes than the first counted, so storing stops at n, the
      // size of the block.
      if (stored < n) WindowCore().displayModes.entries[stored++] = e;
    });
    WindowCore().displayModes.count = stored;
  }
  // Set even when no mode was found or the allocation failed: later queries then see an empty list
  // instead of enumerating again.
  WindowCore().displayModes.built = 1;
  if (count) *count = WindowCore().displayModes.count;
  if (list) *list = WindowCore().displayModes.entries;
  return 0;
}

void FreeDisplayModeList() {
  if (WindowCore().displayModes.entries) plat::HeapFree(plat::GetProcessHeap(), 0, WindowCore().displayModes.entries);
  // Clears built as well, so the next query enumerates again. Pointers handed out by
  // EnumDisplayModes are invalid from here on.
  WindowCore().displayModes = DisplayModeList{};
}

int GetDisplayModeCount() {
  EnsureDisplayModeList();
  return WindowCore().displayModes.count;
}

DisplayModeEntry GetDisplayModeEntry(int index) {
  EnsureDisplayModeList();
  if (index < 0 || index >= WindowCore().displayModes.count) return DisplayModeEntry{-1, -1, -1, -1};
  return WindowCore().displayModes.entries[index];
}

int IsDisplayModeListed(int width, int height, int bits) {
  EnsureDisplayModeList();
  for (int i = 0; i < WindowCore().displayModes.count; ++i) {
    const DisplayModeEntry& e = WindowCore().displayModes.entries[i];
    if (e.width == width && e.height == height && e.colorBits == bits) return 1;
  }
  return 0;
}

void SetGraphicsWindowHooks(const GraphicsWindowHooks* hooks) {
  WindowCore().graphicsHooks = hooks ? *hooks : GraphicsWindowHooks{};
}

const GraphicsWindowHooks& GetGraphicsWindowHooks() { return WindowCore().graphicsHooks; }

}  // namespace zt
