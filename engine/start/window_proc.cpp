/*
 * Turns the main window's messages into changes of the shared run state and calls into the
 * subsystems. A case that returns has answered its message for good; one that breaks goes on to
 * the default procedure afterwards. Work that must not happen in the middle of a message is only
 * recorded: a close during the start, a mode change, and an activation that arrives while messages
 * are being processed.
 */
#include "engine/start/window_proc.h"

#include "engine/base/async_load.h"
#include "engine/base/log.h"
#include "engine/base/numbers.h"
#include "engine/base/system_state.h"
#include "engine/device/device_core.h"
#include "engine/device/draw_settings.h"
#include "engine/device/graph_record.h"
#include "engine/device/graphics_system.h"
#include "engine/graphics/graphics_api.h"
#include "engine/graphics/mask_screen.h"
#include "engine/input/char_input.h"
#include "engine/input/ime.h"
#include "engine/input/input.h"
#include "engine/movie/movie_handle.h"
#include "engine/network/network.h"
#include "engine/sound/music.h"
#include "engine/start/activation.h"
#include "engine/window/main_window.h"
#include "engine/window/message_loop.h"
#include "engine/window/screen_mode.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_state.h"

namespace zt {

namespace {

using plat::LPARAM;
using plat::LRESULT;
using plat::WPARAM;

// A window supplied by the program keeps its own procedure behind this one, so what is not
// answered here must reach that procedure and not the system default.
LRESULT CallDefault(plat::HWND hwnd, plat::UINT message, WPARAM wParam, LPARAM lParam) {
  if (WindowCore().userWindow)
    return plat::CallWindowProcA(WindowCore().run.userWindowProc, hwnd, message, wParam, lParam);
  return plat::DefWindowProcA(hwnd, message, wParam, lParam);
}

void RefreshWindowRect() { plat::GetWindowRect(WindowCore().run.mainWindow, &WindowCore().run.windowRect); }

void OnActivation(WPARAM wParam, int fromActivateApp) {
  auto& r = WindowCore().run;
  if (!r.quit && !r.closeRequested) {
    // Loading jobs finish before the activation state changes. Their main-thread requests have to
    // be served inside the wait, because a job waiting for such a request would otherwise never
    // end and this loop with it.
    while (GetAsyncLoadJobCount() > 0) {
      ProcessMainThreadRequests();
      // With one processor a real sleep of 2 ms gives the loading thread time to run; with more,
      // Sleep(0) merely yields.
      plat::Sleep(SystemCore().processorCount <= 1 ? 2 : 0);
    }
  }
  // The deferred entries form a ring: the write index wraps to 0 after the last slot and
  // deferredCount tells full from empty. Window creation bypasses the ring, since SetActiveState
  // then just stores the flag. With a full ring the change is applied directly and not dropped.
  if (r.insideMessageProcessing && !r.windowCreation && r.deferredCount < r.kDeferredCapacity) {
    r.deferred[r.deferredWrite] = {static_cast<uint32_t>(wParam), static_cast<uint32_t>(fromActivateApp)};
    r.deferredWrite = (r.deferredWrite + 1) % r.kDeferredCapacity;
    r.deferredCount++;
    return;
  }
  SetActiveState(wParam, fromActivateApp);
}

void OnPaint(plat::HWND hwnd) {
  auto& r = WindowCore().run;
  plat::PAINTSTRUCT ps;
  plat::HDC dc = plat::BeginPaint(hwnd, &ps);
  if (!dc) return;
  // In full screen the BeginPaint and EndPaint pair alone is wanted: it validates the region,
  // without which Windows would keep sending WM_PAINT.
  if (!WindowCore().windowMode) {
    plat::EndPaint(hwnd, &ps);
    return;
  }
  r.painting = 1;
  if (!r.active && r.savedScreenPixels && !WindowCore().runWhileInactive && !r.minimised) RedrawSavedScreen();
  // Until the engine is up there is no frame to show, so the damaged area gets the background
  // colour, or black when none is set. Only the created brush is deleted; a stock object needs no
  // deletion.
  if (!SystemCore().initialised) {
    // No window region exists on this platform.
    plat::HBRUSH brush = nullptr;
    if (WindowCore().backgroundColorSet)
      brush = plat::CreateSolidBrush(
          plat::RGB(WindowCore().backgroundRed, WindowCore().backgroundGreen, WindowCore().backgroundBlue));
    if (brush) {
      plat::FillRect(dc, &ps.rcPaint, brush);
      plat::DeleteObject(brush);
    } else {
      plat::FillRect(dc, &ps.rcPaint, static_cast<plat::HBRUSH>(plat::GetStockObject(plat::BLACK_BRUSH)));
    }
  }
  // Drawing to the back screen, the last frame is shown again: at once for
  // the whole window, at most every so often for a part of it. A repaint
  // never waits for the vertical blank.
  if (SystemCore().initialised && CurrentDrawTarget() == kDrawTargetBack) {
    plat::RECT client{};
    plat::GetClientRect(hwnd, &client);
    if (UpdatePaintRefresh(ps.rcPaint, client, GetTickMilliseconds())) {
      // The setting is saved and put back, so the program's own choice of waiting survives the
      // repaint.
      const int noWait = DeviceCore().graphics.NoVSyncWait;
      DeviceCore().graphics.NoVSyncWait = 1;
      RefreshWindowFromScreen();
      DeviceCore().graphics.NoVSyncWait = noWait;
    }
  }
  r.painting = 0;
  plat::EndPaint(hwnd, &ps);
}

// Does nothing while the cursor is shown. When hidden, the shape is cleared again on every
// WM_SETCURSOR and handled mouse message, as Windows can put the class cursor back.
void ApplyCursorRule() {
  if (WindowCore().run.cursorShown) return;
  plat::SetCursor(nullptr);
  SetCursorDisplayCount(0);
}

// Follows a desktop mode change made from outside; the engine's own changes and full screen are
// skipped. A larger desktop is accepted, but a smaller one, 24 bits, or a drop to 8 bits ends the
// program. From 1280 x 720 at 32 bits, 1920 x 1080 at 32 bits continues, while 1024 x 768 closes
// because 1024 is below 1280.
void OnDisplayChange(WPARAM wParam, LPARAM lParam) {
  auto& r = WindowCore().run;
  if (!WindowCore().windowMode || r.modeChangeInProgress) return;
  int width, height, bits;
  GetScreenSizeAndBits(&width, &height, &bits);
  int newBits = static_cast<int>(wParam);
  int newWidth = plat::LOWORD(static_cast<uintptr_t>(lParam));
  int newHeight = plat::HIWORD(static_cast<uintptr_t>(lParam));
  if (newBits == bits && newWidth == width && newHeight == height) return;
  bool cannotFollow = newBits == 24 || (newBits == 8 && bits != 8) || newWidth < width || newHeight < height;
  if (cannotFollow) {
    WriteLog("復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します\n");
    WriteLog("またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します\n");
    // The flag makes repeated display changes post a single WM_CLOSE, and it also stops
    // OnActivation from waiting for loading jobs.
    if (!r.closeRequested) {
      r.closeRequested = 1;
      plat::PostMessageA(r.mainWindow, plat::WM_CLOSE, 0, 0);
    }
    return;
  }
  CheckMovieSystemInit();
  ResumeAllMovies();
}

void OnSizing(WPARAM edge, plat::RECT* rect) {
  auto& r = WindowCore().run;
  plat::RECT window, client;
  plat::GetWindowRect(r.mainWindow, &window);
  plat::GetClientRect(r.mainWindow, &client);
  SizingGeometry g{};
  GetLogicalScreenSize(&g.screenWidth, &g.screenHeight);
  // A client rectangle starts at 0,0, so its right and bottom are its size and the difference is
  // the frame. An outer width of 656 with a client width of 640 gives 16.
  g.frameWidth = (window.right - window.left) - client.right;
  g.frameHeight = (window.bottom - window.top) - client.bottom;
  g.desktopWidth = r.desktopWidth;
  g.desktopHeight = r.desktopHeight;
  g.stretch = !WindowCore().noStretch && !WindowCore().fixedSize;
  GetWindowZoomRate(nullptr, nullptr);  // resets unset rates to 1.0
  AdjustSizingRect(edge, rect, g, &WindowCore().zoomX, &WindowCore().zoomY);
}

// The client rectangle follows a move (lParam of WM_MOVE: the client origin).
void UpdateClientRectOnMove(LPARAM lParam) {
  auto& r = WindowCore().run;
  plat::RECT client;
  plat::GetClientRect(r.mainWindow, &client);
  // The coordinates are read as signed, because a window on a monitor left of or above the primary
  // one has a negative origin. An origin of 100,50 with a 640 x 480 client gives 100,50,740,530.
  r.clientRect.left = plat::GET_X_LPARAM(lParam);
  r.clientRect.top = plat::GET_Y_LPARAM(lParam);
  r.clientRect.right = r.clientRect.left + client.right;
  r.clientRect.bottom = r.clientRect.top + client.bottom;
  // While the front screen is the draw target the mask screen is switched off
  // and back so that it follows the window.
  if (CurrentDrawTarget() == kDrawTargetFront) {
    const int masked = IsMaskScreenEnabled();
    EnableMaskScreen(0);
    EnableMaskScreen(masked);
  }
}

}  // namespace

LRESULT MainWindowProc(plat::HWND hwnd, plat::UINT message, WPARAM wParam, LPARAM lParam) {
  auto& r = WindowCore().run;
  // A message hook callback would be called here; none is registered.
  switch (message) {
    case plat::WM_CREATE:
      // A window region would be set here; the platform has none.
      break;
    case plat::WM_DESTROY:
      // Destroying the program's own window does not end the engine here. For the engine's window
      // the quit flag is set even when noQuitMessage suppresses the posted WM_QUIT.
      if (!WindowCore().userWindow) {
        WriteLog("ウインドウが破棄されようとしています\n");
        r.windowDestroyed = 1;
        if (!WindowCore().noQuitMessage) plat::PostQuitMessage(0);
        SetQuitFlag();
        WriteLog("ソフトを終了する準備が整いました\n");
      }
      break;
    case plat::WM_MOVE:
      RefreshWindowRect();
      if (WindowCore().windowMode && !r.modeChangeInProgress) UpdateClientRectOnMove(lParam);
      break;
    case plat::WM_SIZE:
      RefreshWindowRect();
      r.minimised = wParam == plat::SIZE_MINIMIZED ? 1 : 0;
      if (wParam == plat::SIZE_MAXIMIZED) {
        // Maximising in window mode is taken as a request to switch modes, recorded here as a
        // flag; every other size change refits the window.
        if (WindowCore().modeChangeAllowed && !r.modeChangeInProgress && !r.windowCreation && WindowCore().windowMode)
          r.modeChangeRequest = 1;
      } else {
        FitWindowToClient();
      }
      break;
    case plat::WM_ACTIVATE: OnActivation(wParam, 0); break;
    case plat::WM_PAINT: OnPaint(hwnd); break;
    case plat::WM_CLOSE:
      if (WindowCore().userWindow) break;
      // A close asked for while the engine starts (the close button, a
      // signal) would take the window from the start's later steps, which
      // then fail: it is held and served when the start ends, as a quit.
      if (SystemCore().initialising) {
        r.closeHeld = 1;
        return 0;
      }
      WriteLog("ウインドウを閉じようとしています\n");
      // A blocked close leaves the window standing until the engine itself is ending. Both
      // outcomes return 0, since the default procedure would destroy the window regardless.
      if (!(WindowCore().closeBlocked && !SystemCore().ending)) plat::DestroyWindow(hwnd);
      return 0;
    case plat::WM_ACTIVATEAPP:
      // Only deactivation is taken from here; activation comes through WM_ACTIVATE. If both
      // messages report the same loss, SetActiveState returns early on the second.
      if (wParam == 0) OnActivation(wParam, 1);
      break;
    case plat::WM_SETCURSOR:
      // With Direct3D in full screen and a menu in use, the menu bar would be
      // shown over the caption area (no menus on this platform).
      ApplyCursorRule();
      break;
    case plat::WM_DISPLAYCHANGE: OnDisplayChange(wParam, lParam); break;
    case plat::WM_NCHITTEST:
      // In hardware full screen, screen rows 0 to 7 count as menu and not client area; row 8 gets
      // the default answer.
      if (WindowCore().screenMode.HardwareRendering && !WindowCore().windowMode && plat::GET_Y_LPARAM(lParam) < 8)
        return plat::HTMENU;
      break;
    case plat::WM_KEYDOWN:
      if (!IsCharBufferFull()) {
        int character = CharacterForKeyDown(wParam);
        if (character != -1) PushCharBuffer(static_cast<unsigned char>(character));
      }
      break;
    case plat::WM_CHAR: {
      int character = CharacterForCharMessage(wParam);
      if (character != -1) PushCharBuffer(static_cast<unsigned char>(character));
      break;
    }
    case plat::WM_SYSCHAR:
      // Character 13 here is Alt+Enter. Returning 0 keeps it from the default procedure, which
      // would beep.
      if (wParam == 13 && WindowCore().modeChangeAllowed) {
        r.modeChangeRequest = 1;
        return 0;
      }
      break;
    case plat::WM_IME_STARTCOMPOSITION:
    case plat::WM_IME_ENDCOMPOSITION:
    case plat::WM_IME_COMPOSITION:
    case plat::WM_IME_SETCONTEXT:
    case plat::WM_IME_NOTIFY: return HandleImeMessage(hwnd, message, wParam, lParam);
    case plat::WM_COMMAND:
      // Menu and toolbar commands; neither exists here.
      break;
    case plat::WM_SYSCOMMAND:
      // Windows uses the low four bits of wParam itself, so they are masked off before comparing:
      // 0xF102 becomes 0xF100, SC_KEYMENU. Answering without the default procedure is what
      // suppresses the key menu, the screen saver and monitor power-off.
      if ((wParam & 0xFFF0) == plat::SC_KEYMENU && WindowCore().systemKeyLock) return 0;
      if ((wParam & 0xFFF0) == plat::SC_SCREENSAVE || (wParam & 0xFFF0) == plat::SC_MONITORPOWER) return 1;
      break;
    case plat::WM_MOUSEMOVE:
    case plat::WM_LBUTTONDOWN:
    case plat::WM_LBUTTONUP:
    case plat::WM_RBUTTONDOWN:
    case plat::WM_RBUTTONUP:
    case plat::WM_MBUTTONDOWN:
    case plat::WM_MBUTTONUP: ApplyCursorRule(); break;
    case plat::WM_SIZING:
      if (WindowCore().windowMode && !WindowCore().userWindow) OnSizing(wParam, reinterpret_cast<plat::RECT*>(lParam));
      break;
    case plat::WM_MOVING:
      RefreshWindowRect();
      // lParam points at the proposed rectangle. Overwriting it with the current one, refreshed
      // just above, pins a full-screen window in place.
      if (!WindowCore().windowMode) *reinterpret_cast<plat::RECT*>(lParam) = r.windowRect;
      break;
    case plat::MM_MCINOTIFY: HandleMidiMciNotify(); break;
    case kNetWorkMessage: return HandleNetWorkMessage(hwnd, message, wParam, lParam);
    default: break;
  }
  return CallDefault(hwnd, message, wParam, lParam);
}

}  // namespace zt
