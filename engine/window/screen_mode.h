// The screen mode as the window code reads it. The graphics layer
// (engine/device) owns these values: its screen-mode setter stores them, its
// start and end change them and it decides hardware or software rendering.
// They live here, below the graphics layer, because the window code reads
// them before the graphics system exists (the full-screen test at engine
// start, window creation and sizing) and while it runs (hit tests, the menu,
// the inactive wait). A value of 0 means "not set yet": the graphics start
// makes the screen 640 x 480 at 16 bits.
#pragma once

#include "platform/window/window.h"

namespace zt {

struct ScreenModeSettings {
  int ScreenWidth;   // 0: 640
  int ScreenHeight;  // 0: 480
  int ColorBits;     // 0: 16
  int RefreshRate;   // Hz, 0: the adapter's default
  // A 320 x 240 screen served by a 640 x 480 one drawn at double size.
  int HalfSize320x240;
  // The 320 x 240 emulation of the draw settings (set when a 320 x 240
  // display mode could only be had as 640 x 480).
  int Emulate320x240;
  int SoftwareOnly;       // software rendering asked for before the start
  int HardwareRendering;  // a Direct3D device is in use
  int InFlip;             // 1 while the screen is being presented
};
bool UsingHardwareRendering();

int GetScreenSizeAndBits(int* width, int* height, int* bits);
int GetLogicalScreenSize(int* width, int* height);
int GetScreenColorBits();

// The desktop's display modes of at least 16 bits per pixel, in the order the
// system lists them. The list is built on first use and kept until
// FreeDisplayModeList (the end of Direct3D), so the next query sees the
// system's modes afresh.
struct DisplayModeEntry {
  int width;
  int height;
  int colorBits;
  int refreshRate;
};
struct DisplayModeList {
  int built;
  int count;
  DisplayModeEntry* entries;  // process heap
};
int EnumDisplayModes(int* count, DisplayModeEntry** list);
void FreeDisplayModeList();
int GetDisplayModeCount();
// All four -1 for an index outside the list.
DisplayModeEntry GetDisplayModeEntry(int index);
// The refresh rate is not compared.
int IsDisplayModeListed(int width, int height, int bits);

// What the window code asks of the graphics layer above it; engine start
// installs the hooks. Without them the window code changes only its own
// state.
struct GraphicsWindowHooks {
  // The screen mode changed with the window mode: the values -1 keep the
  // current ones, force 1 rebuilds even when nothing changed.
  int (*changeScreenMode)(int width, int height, int bits, int force, int refreshRate);
  // The device's dialog-box mode (a menu over a full-screen device).
  int (*setDeviceDialogBoxMode)(int on);
};
// Null removes every hook.
void SetGraphicsWindowHooks(const GraphicsWindowHooks* hooks);
const GraphicsWindowHooks& GetGraphicsWindowHooks();

}  // namespace zt
