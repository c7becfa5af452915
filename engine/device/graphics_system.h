// The graphics system's life: start, end, the release of every Direct3D
// object, the software screen, the screen-mode change with its fall-backs,
// the GDI display-mode change, and the small screen queries.
//
// The screen size, colour bits, refresh rate, SoftwareOnly and
// HardwareRendering of the graphics state live in WindowCore().screenMode
// (engine/window/screen_mode.h), where the window code reads them; the
// display-mode list lives there too.
#pragma once

#include <cstdint>

#include "engine/device/device_api.h"
#include "engine/image/memimg.h"
#include "engine/window/screen_mode.h"
#include "engine/window/window_state.h"
#include "platform/ddraw/ddraw.h"
#include "platform/window/window.h"

namespace zt {

struct GraphicsSystemState {
  int Initialised;
  // The window shows the screen scaled into ScaledRect; nothing sets it.
  int WindowScaling;
  plat::RECT ScaledRect;
  // Rectangles of the last whole-screen presentation; a partial repaint is
  // scaled through LastPresentSource.
  plat::RECT LastPresentSource;
  plat::RECT LastPresentDest;
  int64_t RefreshPeriodMicros;  // measured display refresh period, -1 unknown
  int64_t LastVBlankMicros;     // the last vertical blank waited for
  // A mode change re-creates the device instead of restarting the graphics
  // system; nothing sets it.
  int ResetOnModeChange;
  // The no-vertical-sync flag: presentation neither waits for the vertical
  // blank nor paces the swap chain (SetVSyncWaitEnabled).
  int NoVSyncWait;
  // Whether filtering a graph onto itself gives a correct result here: set
  // by the self-test at graphics start, read by the graph filters.
  int InPlaceFilterWorks;
  // 1 while the presentation draws the on-screen log: a presentation asked
  // for meanwhile does nothing.
  int DrawingScreenLog;
};
// The instance is DeviceCore().graphics (device_core.h).

// The software renderer's screens: the screen itself, the text path's two
// work images, the image software drawing currently draws into and the
// blend image it blends with (null: none).
struct SoftwareScreens {
  MEMIMG PrimaryMemImg;
  MEMIMG TextWorkImage;
  MEMIMG TextWorkImageAlpha;
  MEMIMG* DrawTargetMemImg;
  MEMIMG* BlendMemImg;
};
// The instance is DeviceCore().softScreens (device_core.h).

int InitGraphics();
int TerminateGraphics();
int TerminateDirect3D();
void ReleaseDeviceObjects();
int CreatePrimaryMemImg();
// Values of -1 keep the current ones; force 1 rebuilds even when nothing
// changed (the window-mode switch).
int ChangeScreenMode(int width, int height, int bits, int force, int refreshRate);
int ChangeDisplayModeGDI();
plat::IDirectDraw7* GetDirectDrawObject();
int SetDeviceDialogBoxMode(int on);
int EndSceneAndSetDialogBoxMode(int on);

}  // namespace zt
