// The screen mode as the window code reads it. These values and queries
// belong to the graphics system's state (screen size, colour bits, the
// 320 x 240 switches, hardware or software rendering); they live here until
// the graphics start exists, which takes them over together with the setter
// of the screen mode. Until then the screen is 640 x 480 at 16 bits unless a
// caller stores other values before engine start.
#pragma once

namespace zt {

struct ScreenModeSettings {
  int width;  // 0: 640
  int height;  // 0: 480
  int colorBits;  // 0: 16
  int refreshRate;
  int halfSize320x240;  // a 320 x 240 screen runs as 640 x 480
  int emulate320x240;
  int softwareOnly;  // software rendering asked for before the start
  int hardwareRendering;  // a Direct3D device is in use
};
extern ScreenModeSettings g_ScreenMode;

struct DisplayModeEntry {
  int width;
  int height;
  int colorBits;
  int refreshRate;
};

int GetScreenSizeAndBits(int* width, int* height, int* bits);
int GetLogicalScreenSize(int* width, int* height);
int GetScreenColorBits();
// The desktop's display modes of at least 16 bits per pixel, in the order the
// system lists them.
int GetDisplayModeCount();
DisplayModeEntry GetDisplayModeEntry(int index);
int IsDisplayModeListed(int width, int height, int bits);

}  // namespace zt
