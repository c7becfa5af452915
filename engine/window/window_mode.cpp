/*
 * Switches the main window between window and full-screen mode and keeps its style, size, zoom,
 * cursor and menu in step with the shared window state. ChangeWindowMode records the mode, has
 * ApplyWindowStyle restyle and place the window, and then lets the graphics layer follow through
 * its hook. The zoom and resize setters store their values and call ApplyWindowStyle again while
 * in window mode. FitWindowToClient sizes the window from its measured frame, and AdjustSizingRect
 * corrects the rectangle while the user drags an edge. A window marked as the user's own is not
 * restyled or resized here.
 */
#include "engine/window/window_mode.h"

#include "engine/base/libraries.h"
#include "engine/base/log.h"
#include "engine/base/system_state.h"
#include "engine/window/screen_mode.h"
#include "engine/window/window_state.h"

namespace zt {

namespace {

using plat::DWORD;

// One selectable look of the window: the style pair for window mode and the pair for full screen.
struct StyleRow {
  DWORD windowStyle;
  DWORD windowExStyle;
  DWORD fullScreenStyle;
  DWORD fullScreenExStyle;
};

constexpr DWORD kPopup = plat::WS_POPUP;
constexpr DWORD kCaptioned = plat::WS_POPUP | plat::WS_CAPTION | plat::WS_SYSMENU | plat::WS_MINIMIZEBOX;
constexpr DWORD kEdges = plat::WS_EX_WINDOWEDGE | plat::WS_EX_CLIENTEDGE;
constexpr DWORD kTopmost = plat::WS_EX_TOPMOST;

// Row 0 is the one in use; the zero row ends the table.
const StyleRow kStyles[] = {
    {kCaptioned, kEdges, kPopup, kTopmost},
    {plat::WS_POPUP | plat::WS_SYSMENU, kEdges, kPopup, kTopmost},
    {plat::WS_POPUP | plat::WS_SYSMENU, 0, kPopup, kTopmost},
    {kCaptioned, plat::WS_EX_TOOLWINDOW, kPopup, kTopmost},
    {plat::WS_POPUP | plat::WS_SYSMENU, plat::WS_EX_TOOLWINDOW, kPopup, kTopmost},
    {plat::WS_POPUP | plat::WS_CAPTION | plat::WS_SYSMENU, plat::WS_EX_WINDOWEDGE, kPopup, kTopmost},
    {kCaptioned, kEdges, kPopup, kTopmost},
    {kCaptioned | plat::WS_MAXIMIZEBOX, kEdges, kPopup, kTopmost},
    {kCaptioned | plat::WS_MAXIMIZEBOX | plat::WS_MAXIMIZE, kEdges, kPopup, kTopmost},
    {kCaptioned, plat::WS_EX_WINDOWEDGE, kPopup, kTopmost},
    {0, 0, 0, 0},
};
// Leaves out the closing zero row, so an index can't select it.
constexpr int kStyleRows = 10;

// An index outside the table falls back to row 0.
const StyleRow& CurrentRow() {
  int i = WindowCore().styleIndex;
  return kStyles[i >= 0 && i < kStyleRows ? i : 0];
}

bool HasOwnWindow() { return WindowCore().run.mainWindow && !WindowCore().userWindow; }

// The screen size the window is made for (640 x 480 for the emulated or halved 320 x 240).
void ScreenSizeForWindow(int* width, int* height) {
  GetLogicalScreenSize(width, height);
  // The logical size reads 320 x 240 in these two cases, but the window has to cover the 640 x 480
  // that is really shown.
  if (WindowCore().screenMode.Emulate320x240 || WindowCore().screenMode.HalfSize320x240) *width = 640, *height = 480;
}

}  // namespace

void ReadClientRectOnScreen(plat::RECT* out) {
  plat::RECT client;
  // A client rectangle starts at 0, 0, so its right and bottom are the width and height; adding
  // the converted origin gives screen coordinates.
  plat::GetClientRect(WindowCore().run.mainWindow, &client);
  plat::POINT origin{0, 0};
  plat::ClientToScreen(WindowCore().run.mainWindow, &origin);
  *out = plat::RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
}

namespace {
bool Is320x240() {
  int w, h;
  GetLogicalScreenSize(&w, &h);
  return w == 320 && h == 240;
}
}  // namespace

// Compares only width and height with the listed modes, not the colour depth. 320 x 240 also
// passes without being listed, since UseHalfSizeFor320x240 can serve it from 640 x 480, unless
// software rendering was asked for.
int CanRunFullScreen() {
  int w, h;
  GetLogicalScreenSize(&w, &h);
  for (int i = 0, n = GetDisplayModeCount(); i < n; ++i) {
    DisplayModeEntry e = GetDisplayModeEntry(i);
    if (e.width == w && e.height == h) return 1;
  }
  return Is320x240() && !WindowCore().screenMode.SoftwareOnly ? 1 : 0;
}

// The logical size still reads 320 x 240 afterwards, because GetLogicalScreenSize maps 640 x 480
// back while HalfSize320x240 is set. A second call therefore writes the same values again.
void UseHalfSizeFor320x240() {
  if (!Is320x240()) return;
  WindowCore().screenMode.HalfSize320x240 = 1;
  WindowCore().screenMode.ScreenWidth = 640;
  WindowCore().screenMode.ScreenHeight = 480;
}

DWORD WindowModeStyle() {
  DWORD style = CurrentRow().windowStyle;
  if (WindowCore().modeChangeAllowed) style |= plat::WS_MAXIMIZEBOX;
  // Setting the style replaces all its bits, so visibility has to be part of the value while the
  // window is meant to be shown.
  if (WindowCore().visibleStyle) style |= plat::WS_VISIBLE;
  if (WindowCore().resizable) style |= plat::WS_THICKFRAME;
  return style;
}

DWORD WindowModeExStyle() {
  DWORD ex = CurrentRow().windowExStyle;
  if (WindowCore().hiddenWindow) ex |= plat::WS_EX_TRANSPARENT;
  if (WindowCore().layeredWindow) ex |= plat::WS_EX_LAYERED;
  return ex;
}

DWORD FullScreenStyle() { return CurrentRow().fullScreenStyle; }
DWORD FullScreenExStyle() { return CurrentRow().fullScreenExStyle; }

// Returns 0 when the mode is already set, and -1, with the mode unchanged, when full screen can't
// be had. Otherwise the result is that of the graphics hook, or 0 without a window of its own or
// without a hook.
int ChangeWindowMode(int windowMode) {
  WriteLog("ChangeWindowMode実行 \n");
  if (windowMode == WindowCore().windowMode) return 0;
  if (windowMode == 0 && !WindowCore().userWindow) {
    // Tested before any state changes, so a refusal leaves the present mode intact.
    if (!CanRunFullScreen()) return -1;
    UseHalfSizeFor320x240();
  }
  WindowCore().visibleStyle = true;
  SetWindowModeFlag(windowMode);
  if (!WindowCore().run.mainWindow || WindowCore().userWindow) return 0;

  // Stays set while both the window and the screen mode change, and is cleared whatever the hook
  // returns.
  WindowCore().run.modeChangeInProgress = 1;
  ApplyWindowStyle();
  // The graphics system follows with the current mode; its result is the
  // result of the switch.
  auto changeScreenMode = GetGraphicsWindowHooks().changeScreenMode;
  // The -1 values keep the current size, depth and refresh rate; force is 1 because none of them
  // differs and the rebuild would otherwise have no cause.
  int result = changeScreenMode ? changeScreenMode(-1, -1, -1, 1, -1) : 0;
  WindowCore().run.modeChangeInProgress = 0;
  // IsMenuShown reads this in full screen, so the menu starts hidden until the cursor is found
  // near the top.
  if (windowMode == 0) WindowCore().run.menuInArea = 0;
  return result;
}

// Records the mode and attaches or removes the menu, but leaves style and size alone;
// ApplyWindowStyle has to follow for a window that exists.
int SetWindowModeFlag(int flag) {
  WindowCore().windowMode = flag;
  WriteLog(flag ? "ウインドウモードフラグが立てられました\n" : "ウインドウモードフラグが倒されました\n");
  if (WindowCore().menuInUse && WindowCore().run.mainWindow) {
    plat::SetMenu(WindowCore().run.mainWindow, flag ? WindowCore().menu : nullptr);
    WindowCore().run.menuAttached = flag;
  }
  return 0;
}

int ApplyWindowStyle() {
  auto& r = WindowCore().run;
  if (!HasOwnWindow()) return 0;
  plat::HWND hwnd = r.mainWindow;
  if (WindowCore().windowMode) {
    WriteLog("ウインドウスタイルをウインドウモード用に変更します... ");
    // The same two values go to the window and to AdjustWindowRectEx below, so the computed frame
    // matches the one the window gets.
    DWORD ex = WindowModeExStyle(), style = WindowModeStyle();
    plat::SetWindowLongPtrA(hwnd, plat::GWL_EXSTYLE, static_cast<intptr_t>(ex));
    plat::SetWindowLongPtrA(hwnd, plat::GWL_STYLE, static_cast<intptr_t>(style));
    int cw, ch;
    // A fixed size comes first, then the present client size when stretching is off, and otherwise
    // the logical screen times the zoom: 640 x 480 at 1.5 gives 960 x 720.
    if (WindowCore().fixedSize) {
      cw = WindowCore().fixedWidth;
      ch = WindowCore().fixedHeight;
    } else if (WindowCore().noStretch) {
      plat::RECT c;
      plat::GetClientRect(hwnd, &c);
      cw = c.right;
      ch = c.bottom;
    } else {
      int sw, sh;
      double zx, zy;
      GetLogicalScreenSize(&sw, &sh);
      GetWindowZoomRate(&zx, &zy);
      cw = static_cast<int>(sw * zx);
      ch = static_cast<int>(sh * zy);
    }
    plat::RECT rect{0, 0, cw, ch};
    plat::AdjustWindowRectEx(&rect, style, plat::FALSE, ex);
    int w = rect.right - rect.left, h = rect.bottom - rect.top;
    // Centres the window on the desktop, then shifts it by the frame's left and top overhang,
    // which are negative. With a 1920 x 1080 desktop and an adjusted rectangle of -8, -31, 648,
    // 488 the window is 656 x 519, x is 632 - 8 = 624 and y is 280 - 31 = 249.
    int x = rect.left + (r.desktopWidth - w) / 2, y = rect.top + (r.desktopHeight - h) / 2;
    if (WindowCore().explicitPosition) x = WindowCore().positionX, y = WindowCore().positionY;
    // Takes the window out of the topmost group that full screen put it in; the next call leaves
    // the order of windows alone.
    plat::SetWindowPos(hwnd, plat::HWND_NOTOPMOST, x, y, w, h, 0);
    plat::SetWindowPos(hwnd, nullptr, x, y, w, h, plat::SWP_NOZORDER);
    ReadClientRectOnScreen(&r.clientRect);
    // A client area starting left of or above the desktop origin is moved back to it: with
    // clientRect.top at -10, y grows by 10. The rectangle is then read again, as cursor positions
    // are computed from it.
    if (r.clientRect.left < 0 || r.clientRect.top < 0) {
      if (r.clientRect.left < 0) x -= r.clientRect.left;
      if (r.clientRect.top < 0) y -= r.clientRect.top;
      plat::SetWindowPos(hwnd, nullptr, x, y, w, h, plat::SWP_NOZORDER);
      ReadClientRectOnScreen(&r.clientRect);
    }
    SetCursorVisibleWish(1);
    WriteLog("完了\n");
  } else {
    WriteLog("ウインドウスタイルをフルスクリーンモード用に変更します... ");
    int w, h;
    ScreenSizeForWindow(&w, &h);
    plat::SetWindowLongPtrA(hwnd, plat::GWL_EXSTYLE, static_cast<intptr_t>(FullScreenExStyle()));
    plat::SetWindowLongPtrA(hwnd, plat::GWL_STYLE, static_cast<intptr_t>(FullScreenStyle()));
    // The full-screen window has no frame and sits at 0, 0, so its client area is the whole screen
    // size.
    r.clientRect = plat::RECT{0, 0, w, h};
    plat::ShowWindow(hwnd, plat::SW_SHOW);
    plat::UpdateWindow(hwnd);
    plat::SetWindowPos(hwnd, plat::HWND_TOPMOST, 0, 0, w, h, plat::SWP_NOREDRAW);
    SetCursorVisibleWish(0);
    WriteLog("完了\n");
  }
  plat::SetActiveWindow(hwnd);
  // Posted rather than sent, so the cursor is set again once the message loop runs.
  plat::PostMessageA(hwnd, plat::WM_SETCURSOR, reinterpret_cast<plat::WPARAM>(hwnd), 0);
  return 0;
}

int SetWindowResizable(int resizable, int stretchToWindow) {
  // Only the value 1 turns stretching on; anything else lets the client area differ from the
  // zoomed screen.
  int noStretch = stretchToWindow == 1 ? 0 : 1;
  bool changed = resizable != WindowCore().resizable || noStretch != WindowCore().noStretch;
  WindowCore().resizable = resizable;
  WindowCore().noStretch = noStretch;
  if (changed && WindowCore().windowMode) ApplyWindowStyle();
  return 0;
}

int SetWindowZoomRate(double x, double y) {
  // A missing vertical rate takes the horizontal one, so (2, 0) means 2 in both directions. A rate
  // still not positive is stored as 1.
  if (y <= 0.0) y = x;
  if (x == WindowCore().zoomX && y == WindowCore().zoomY) return 0;
  WindowCore().zoomX = x > 0.0 ? x : 1.0;
  WindowCore().zoomY = y > 0.0 ? y : 1.0;
  // A fixed size would win over the zoom in ApplyWindowStyle, so it is dropped here.
  WindowCore().fixedSize = false;
  if (WindowCore().windowMode) ApplyWindowStyle();
  return 0;
}

// Full screen reports 1 in both directions, while the stored rates are kept for the return to
// window mode. Rates not yet set are changed to 1 in the state itself, which also keeps
// GetCursorClientPosition from dividing by zero.
double GetWindowZoomRate(double* x, double* y) {
  if (WindowCore().zoomX <= 0.0) WindowCore().zoomX = 1.0;
  if (WindowCore().zoomY <= 0.0) WindowCore().zoomY = 1.0;
  double rx = WindowCore().windowMode ? WindowCore().zoomX : 1.0;
  double ry = WindowCore().windowMode ? WindowCore().zoomY : 1.0;
  if (x) *x = rx;
  if (y) *y = ry;
  return rx;
}

int FitWindowToClient() {
  auto& r = WindowCore().run;
  if (WindowCore().userWindow || !r.mainWindow) return 0;
  int sw, sh;
  double zx, zy;
  if (WindowCore().windowMode)
    GetLogicalScreenSize(&sw, &sh);
  else
    ScreenSizeForWindow(&sw, &sh);
  GetWindowZoomRate(&zx, &zy);
  int targetWidth = static_cast<int>(sw * zx), targetHeight = static_cast<int>(sh * zy);

  plat::RECT window, client;
  plat::GetWindowRect(r.mainWindow, &window);
  if (!plat::GetClientRect(r.mainWindow, &client)) return 0;
  // Only the far edges are refreshed, from the measured size; left and top keep their last known
  // position.
  r.clientRect.right = r.clientRect.left + client.right;
  r.clientRect.bottom = r.clientRect.top + client.bottom;

  int cw, ch;
  if (WindowCore().fixedSize) {
    cw = WindowCore().fixedWidth;
    ch = WindowCore().fixedHeight;
    // For a window the user may resize, the fixed size is only a starting size and is dropped
    // after use. During engine start the drop is only noted as deferred, so the size lasts through
    // the remaining start steps.
    if (WindowCore().resizable || WindowCore().noStretch) {
      if (SystemCore().initialising)
        WindowCore().fixedSizeClearDeferred = true;
      else
        WindowCore().fixedSize = false;
    }
    // A fixed size can't exceed the zoomed screen: 800 x 600 against a target of 640 x 480 becomes
    // 640 x 480.
    if (cw > targetWidth) cw = targetWidth;
    if (ch > targetHeight) ch = targetHeight;
  } else if (!WindowCore().noStretch) {
    cw = targetWidth;
    ch = targetHeight;
  } else {
    cw = client.right < targetWidth ? client.right : targetWidth;
    ch = client.bottom < targetHeight ? client.bottom : targetHeight;
  }

  // The frame is measured instead of computed, so it includes whatever the system draws: a window
  // of 656 x 519 around a client area of 640 x 480 has a frame of 16 x 39.
  int frameWidth = (window.right - window.left) - client.right;
  int frameHeight = (window.bottom - window.top) - client.bottom;
  int x = window.left, y = window.top;
  int w = frameWidth + cw, h = frameHeight + ch;
  if (WindowCore().explicitPosition) {
    x = WindowCore().positionX;
    y = WindowCore().positionY;
    // An explicit position is used once; during engine start it is kept for later calls.
    if (!SystemCore().initialising) WindowCore().explicitPosition = false;
    if (WindowCore().layeredWindow) {
      int lw, lh;
      GetLogicalScreenSize(&lw, &lh);
      w = lw;
      h = r.captionHeight + lh;
    }
  }
  plat::MoveWindow(r.mainWindow, x, y, w, h, plat::TRUE);
  // A window still without the visible style gets it only now, after it has been sized, and
  // ApplyWindowStyle then shows it in place.
  if (WindowCore().windowMode && !WindowCore().visibleStyle) {
    WindowCore().visibleStyle = true;
    ApplyWindowStyle();
  }
  return 0;
}

int SetDwmComposition(int enable) {
  auto& r = WindowCore().run;
  int enabledNow = r.compositionOff ? 0 : 1;
  if ((enable ? 1 : 0) == enabledNow) return 0;
  auto dwmEnableComposition = LibraryFn<plat::HRESULT (*)(plat::UINT)>(kFnDwmEnableComposition);
  // The state is recorded only when the function exists; without it compositionOff keeps its value
  // and the next call tries again.
  if (dwmEnableComposition) {
    dwmEnableComposition(enable ? 1 : 0);
    r.compositionOff = enable ? 0 : 1;
  }
  return 0;
}

int GetCursorClientPosition(int* x, int* y) {
  plat::POINT p{0, 0};
  plat::GetCursorPos(&p);
  int cx = p.x, cy = p.y;
  if (WindowCore().windowMode) {
    double zx, zy;
    GetWindowZoomRate(&zx, &zy);
    // Undoes the window's offset and zoom: with the client area at x = 100 and a zoom of 2, a
    // cursor at 500 is at 200 on the logical screen. Full screen returns the position as the
    // system gives it.
    cx = static_cast<int>((p.x - WindowCore().run.clientRect.left) / zx);
    cy = static_cast<int>((p.y - WindowCore().run.clientRect.top) / zy);
  }
  if (x) *x = cx;
  if (y) *y = cy;
  return 0;
}

// Windows keeps a display counter and shows the cursor while it is 0 or more. ShowCursor reveals
// the counter only by changing it, so each branch steps once and then corrects to exactly 0 or -1.
// Showing from 2 goes to 3 and back down to 0; hiding from -3 goes to -4 and back up to -1.
void SetCursorDisplayCount(int shown) {
  int count;
  if (shown) {
    do count = plat::ShowCursor(plat::TRUE);
    while (count < 0);
    while (count > 0) count = plat::ShowCursor(plat::FALSE);
  } else {
    do count = plat::ShowCursor(plat::FALSE);
    while (count >= 0);
    while (count < -1) count = plat::ShowCursor(plat::TRUE);
  }
}

int SetCursorVisibleWish(int wish) {
  auto& r = WindowCore().run;
  // A wish of -1 keeps the stored one and only works the result out again. It also skips the early
  // return below, so the counter is corrected even when nothing seems to have changed.
  if (wish != -1) r.cursorWish = wish;
  // A visible menu needs the cursor, so it overrides a wish to hide it.
  int shown = r.cursorWish == 1 || IsMenuShown() ? 1 : 0;
  if (wish != -1 && shown == r.cursorShown) return 0;
  SetCursorDisplayCount(shown);
  if (r.mainWindow)
    plat::PostMessageA(r.mainWindow, plat::WM_SETCURSOR, reinterpret_cast<plat::WPARAM>(r.mainWindow), 0);
  r.cursorShown = shown;
  return 0;
}

// ---------------------------------------------------------------- menu
// A menu is never set up in this system (and the platform has none); these
// act only while one is in use.

int IsMenuShown() {
  if (!WindowCore().run.mainWindow || !WindowCore().menuInUse) return 0;
  // Hiding wins over every reason to show the menu that follows.
  if (WindowCore().menuHidden) return 0;
  return WindowCore().menuAlwaysShown || WindowCore().windowMode || WindowCore().run.menuInArea ? 1 : 0;
}

int ShowWindowMenu(int show) {
  auto& r = WindowCore().run;
  if (!WindowCore().menuInUse) return 0;
  // Recorded before the window test, so a choice made early still counts once the window exists.
  WindowCore().menuHidden = show ? 0 : 1;
  if (!r.mainWindow) return 0;
  int shown = IsMenuShown();
  if (shown == r.lastMenuShown) return 0;
  plat::SetMenu(r.mainWindow, shown ? WindowCore().menu : nullptr);
  r.menuAttached = shown;
  // Adding or removing the menu bar changes the client area, so a window is laid out again to get
  // its intended size back.
  if (WindowCore().windowMode) ApplyWindowStyle();
  plat::UpdateWindow(r.mainWindow);
  r.lastMenuShown = shown;
  return 0;
}

int UpdateFullScreenMenu() {
  auto& r = WindowCore().run;
  if (!WindowCore().menuInUse || WindowCore().windowMode) return 0;
  plat::POINT p{0, 0};
  plat::GetCursorPos(&p);
  if (WindowCore().screenMode.HardwareRendering) {
    if (WindowCore().menu && !r.menuAttached) {
      plat::SetMenu(r.mainWindow, WindowCore().menu);
      r.menuAttached = 1;
    }
    // In the top 60 pixels the cursor is left as it is, as that is where the menu is used.
    if (p.y > 60) SetCursorVisibleWish(-1);
  } else {
    // Has to be set before the calls below, since both decide through IsMenuShown, which reads it
    // in full screen.
    r.menuInArea = p.y < 60 ? 1 : 0;
    if (auto setDialogBoxMode = GetGraphicsWindowHooks().setDeviceDialogBoxMode) setDialogBoxMode(0);
    SetCursorVisibleWish(-1);
    // Passes the present setting back in, so menuHidden keeps its meaning and only the attached
    // menu follows the cursor.
    ShowWindowMenu(WindowCore().menuHidden ? 0 : 1);
  }
  return 0;
}

int GetMenuItemText(int, char*) {
  // The menu item table is built from a menu at window creation; without a
  // menu it holds no item.
  return -1;
}

namespace {

constexpr int kMinimumClientSide = 128;

// A corner belongs to two edges: a drag at the top left counts as both left and top in these
// tests.
bool IsLeftEdge(plat::WPARAM edge) {
  return edge == plat::WMSZ_LEFT || edge == plat::WMSZ_TOPLEFT || edge == plat::WMSZ_BOTTOMLEFT;
}
bool IsTopEdge(plat::WPARAM edge) {
  return edge == plat::WMSZ_TOP || edge == plat::WMSZ_TOPLEFT || edge == plat::WMSZ_TOPRIGHT;
}
bool IsRightEdge(plat::WPARAM edge) {
  return edge == plat::WMSZ_RIGHT || edge == plat::WMSZ_TOPRIGHT || edge == plat::WMSZ_BOTTOMRIGHT;
}
bool IsBottomEdge(plat::WPARAM edge) {
  return edge == plat::WMSZ_BOTTOM || edge == plat::WMSZ_BOTTOMLEFT || edge == plat::WMSZ_BOTTOMRIGHT;
}

}  // namespace

// Corrects the proposed window rectangle during a drag. With stretching the client area keeps the
// screen's proportions and the new zoom is written to zoomX and zoomY; without it the zoom is only
// read, as the upper limit of the size. The screen sides must not be 0, since both are divisors.
void AdjustSizingRect(plat::WPARAM edge, plat::RECT* rect, const SizingGeometry& g, double* zoomX, double* zoomY) {
  int sw = g.screenWidth, sh = g.screenHeight;
  int cw = (rect->right - rect->left) - g.frameWidth;
  int ch = (rect->bottom - rect->top) - g.frameHeight;
  // Limits the client area so that, with its frame, it is no larger than the desktop.
  if (cw + g.frameWidth > g.desktopWidth) cw = g.desktopWidth - g.frameWidth;
  if (ch + g.frameHeight > g.desktopHeight) ch = g.desktopHeight - g.frameHeight;

  if (g.stretch) {
    bool widthDecides;
    // clang-format off
    if (edge == plat::WMSZ_LEFT || edge == plat::WMSZ_RIGHT) widthDecides = true;
    else if (edge == plat::WMSZ_TOP || edge == plat::WMSZ_BOTTOM) widthDecides = false;
    else widthDecides = static_cast<double>(cw) / sw > static_cast<double>(ch) / sh;
    // clang-format on
    double zoom;
    if (widthDecides) {
      if (cw > g.desktopWidth - g.frameWidth) cw = g.desktopWidth - g.frameWidth;
      zoom = static_cast<double>(cw) / sw;
      // The other side follows from the proportions: a 640 x 480 screen dragged to a width of 800
      // gets a zoom of 1.25 and a height of 600.
      ch = cw * sh / sw;
    } else {
      if (ch > g.desktopHeight - g.frameHeight) ch = g.desktopHeight - g.frameHeight;
      zoom = static_cast<double>(ch) / sh;
      cw = ch * sw / sh;
    }
    // When either side falls below the minimum, the screen's shorter side is set to it and the
    // longer one is derived. For 640 x 480 that is a height of 128 and a width of 170, rounded
    // down, and the zoom is taken anew from that width.
    if (cw < kMinimumClientSide || ch < kMinimumClientSide) {
      if (sw > sh) {
        ch = kMinimumClientSide;
        cw = sw * kMinimumClientSide / sh;
      } else {
        cw = kMinimumClientSide;
        ch = sh * kMinimumClientSide / sw;
      }
      zoom = static_cast<double>(cw) / sw;
    }
    *zoomX = *zoomY = zoom;
    // clang-format off
    if (IsLeftEdge(edge)) rect->left = rect->right - cw - g.frameWidth;
    else rect->right = rect->left + cw + g.frameWidth;
    // The edge opposite the dragged one stays put. When only a side edge is dragged, the bottom
    // moves to fit the derived height.
    if (IsTopEdge(edge)) rect->top = rect->bottom - ch - g.frameHeight;
    else rect->bottom = rect->top + ch + g.frameHeight;
    // clang-format on
    return;
  }

  // Without stretching the window may be made smaller than the zoomed screen but not larger, as
  // there would be no picture to fill the rest.
  int maxWidth = static_cast<int>(sw * *zoomX), maxHeight = static_cast<int>(sh * *zoomY);
  if (cw > maxWidth) {
    // The excess is taken back from the dragged edge: with a limit of 640, a client width of 700
    // reached by pulling the right edge pulls that edge back by 60 and leaves the left one alone.
    if (IsRightEdge(edge))
      rect->right = rect->left + maxWidth + g.frameWidth;
    else
      rect->left = rect->right - maxWidth - g.frameWidth;
  }
  if (ch > maxHeight) {
    if (IsBottomEdge(edge))
      rect->bottom = rect->top + maxHeight + g.frameHeight;
    else
      rect->top = rect->bottom - maxHeight - g.frameHeight;
  }
}

}  // namespace zt
