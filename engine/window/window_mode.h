// Window mode and full screen, the window's styles, size and position, the
// zoom rates, the cursor and the (optional) window menu.
#pragma once

#include "engine/window/window_api.h"
#include "platform/window/window.h"

namespace zt {

int SetWindowModeFlag(int flag);
int ApplyWindowStyle();
int FitWindowToClient();
int SetDwmComposition(int enable);

// The style and extended style of the current style row in window mode (with
// the flags' additions) and in full screen.
plat::DWORD WindowModeStyle();
plat::DWORD WindowModeExStyle();
plat::DWORD FullScreenStyle();
plat::DWORD FullScreenExStyle();

// The main window's client rectangle in screen coordinates.
void ReadClientRectOnScreen(plat::RECT* out);
// Whether full screen is possible: a display mode of the logical screen size
// exists, or the screen is 320 x 240 and hardware rendering is allowed.
int CanRunFullScreen();
// A 320 x 240 screen runs as 640 x 480 with the half-size flag.
void UseHalfSizeFor320x240();

// The system's cursor display count brought to 0 (shown) or -1 (hidden):
// repeated hides or shows do not pile up.
void SetCursorDisplayCount(int shown);
// 1 show, 0 hide, -1 keep the wish and apply it again.
int SetCursorVisibleWish(int wish);

// Frame dragging: the proposed window rectangle of a WM_SIZING for the edge
// is changed in place so that the client area keeps the screen's proportions
// (stretched drawing) or does not outgrow the screen times the zoom rates.
struct SizingGeometry {
  int screenWidth, screenHeight;
  int frameWidth, frameHeight;  // window size minus client size
  int desktopWidth, desktopHeight;
  int stretch;  // drawn stretched and no fixed size
};
void AdjustSizingRect(plat::WPARAM edge, plat::RECT* rect, const SizingGeometry& geometry, double* zoomX,
                      double* zoomY);

int IsMenuShown();
int ShowWindowMenu(int show);
int UpdateFullScreenMenu();
int GetMenuItemText(int commandId, char* destination);

}  // namespace zt
