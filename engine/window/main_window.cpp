/*
 * Starts and ends the main window together with the services that share its life: async loading,
 * file handles, the timer period and the screen saver setting. CreateMainWindow clears the run
 * block, measures the machine, creates or adopts a window and last starts the load threads;
 * TerminateMainWindow takes these down again and pumps messages until its own window is gone.
 * Title, icon and class name are kept outside the run block, so they can be set before the window
 * exists. Their setters store the value first and touch the window only if there is one.
 */
#include "engine/window/main_window.h"

#include <climits>
#include <cstring>

#include "engine/base/async_load.h"
#include "engine/base/libraries.h"
#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/numbers.h"
#include "engine/base/system_state.h"
#include "engine/base/text.h"
#include "engine/files/files.h"
#include "engine/window/message_loop.h"
#include "engine/window/screen_mode.h"
#include "engine/window/system_info.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_state.h"
#include "platform/kernel/sysinfo.h"

namespace zt {

namespace {

constexpr int kDefaultIcon = 32512;
constexpr double kBytesPerMegabyte = 1048576.0;

void RecordMemory() {
  auto& r = WindowCore().run;
  // The Ex call fills 64-bit sizes, so it is tried first where the system has it.
  if (SystemCore().osCode >= kOsWindows2000) {
    plat::MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (plat::GlobalMemoryStatusEx(&status)) {
      r.totalPhysicalMemory = status.ullTotalPhys;
      r.availablePhysicalMemory = status.ullAvailPhys;
    }
  }
  // The run block was zeroed at the start, so a total of 0 means nothing was measured yet: an
  // older system, or a failed Ex call.
  if (r.totalPhysicalMemory == 0) {
    plat::MEMORYSTATUS status{};
    status.dwLength = sizeof status;
    plat::GlobalMemoryStatus(&status);
    r.totalPhysicalMemory = status.dwTotalPhys;
    r.availablePhysicalMemory = status.dwAvailPhys;
  }
  double total = static_cast<double>(r.totalPhysicalMemory) / kBytesPerMegabyte;
  double available = static_cast<double>(r.availablePhysicalMemory) / kBytesPerMegabyte;
  WriteLogFmt("メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", total, available);
  char text[64];
  FormatText(text, sizeof text, "%.2fMB\n", available);
  if (!g_log.disabled) plat::OutputDebugStringA(text);
}

// Multiplies bits per pixel by planes because a device may split its colours across planes: 32
// bits on 1 plane give 32, 1 bit on 4 planes gives 4. The null window stands for the whole screen,
// and its device context must be released.
int DesktopBits() {
  plat::HDC dc = plat::GetDC(nullptr);
  int bits = plat::GetDeviceCaps(dc, plat::BITSPIXEL) * plat::GetDeviceCaps(dc, plat::PLANES);
  plat::ReleaseDC(nullptr, dc);
  return bits;
}

// Which of the two clocks changes more often within a second (up to 60 changes).
void TestTimers(unsigned int minimumPeriod) {
  // Looked up at run time; without it there is nothing to compare, and performanceCounterAvailable
  // keeps its value.
  auto timeGetTime = LibraryFn<plat::DWORD (*)()>(kFnTimeGetTime);
  if (!timeGetTime) return;
  WriteLog("タイマーの精度を検査します\n");
  int timerChanges = 0, counterChanges = 0;
  plat::DWORD start = timeGetTime(), lastTime = start;
  plat::LARGE_INTEGER lastCount;
  plat::QueryPerformanceCounter(&lastCount);
  // A busy wait of at most about one second. The unsigned difference stays right when the
  // millisecond count wraps: from 0xFFFFFFF0 to 0x10 is 32.
  while (timeGetTime() - start < 1000 && timerChanges < 60 && counterChanges < 60) {
    plat::DWORD t = timeGetTime();
    if (t != lastTime) {
      ++timerChanges;
      lastTime = t;
    }
    plat::LARGE_INTEGER count;
    plat::QueryPerformanceCounter(&count);
    if (count.QuadPart != lastCount.QuadPart) {
      ++counterChanges;
      lastCount = count;
    }
  }
  WriteLogFmt("精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d", timerChanges,
              counterChanges);
  WriteLog(" ");
  // A tie keeps the performance counter; the multimedia timer must show strictly more changes to
  // win. Clearing the flag is how the choice reaches the rest of the engine.
  if (timerChanges > counterChanges) {
    WriteLogFmt("Multi Media Timer を使用します Timer 精度 : %d.00 ms ", static_cast<int>(minimumPeriod));
    SystemCore().performanceCounterAvailable = false;
  } else {
    WriteLogFmt("パフォーマンスカウンターを使用します タイマー精度 : %lf KHz ",
                static_cast<double>(SystemCore().performanceFrequency) / 1000.0);
  }
  WriteLog(" ");
}

void ChooseCharacterSet() {
  // A character set chosen beforehand is kept, and codePage is then left alone too.
  if (SystemCore().charSet != kCharSetDefault) return;
  plat::UINT cp = plat::GetOEMCP();
  switch (cp) {
    case 932: SystemCore().charSet = kCharSetShiftJis; break;
    case 949: SystemCore().charSet = kCharSetKorean; break;
    case 950: SystemCore().charSet = kCharSetTraditionalChinese; break;
    case 936: SystemCore().charSet = kCharSetSimplifiedChinese; break;
    default:
      SystemCore().charSet = kCharSetShiftJis;
      // An unlisted code page is not stored: 437 ends as the Shift JIS set with codePage 0.
      cp = 0;
      break;
  }
  SystemCore().codePage = static_cast<int>(cp);
}

plat::HICON LoadWindowIcon() {
  // An id of 0 means no icon was chosen. The default id is looked up in the program's own module,
  // just like a chosen one.
  int id = WindowCore().iconId ? WindowCore().iconId : kDefaultIcon;
  return plat::LoadIconA(WindowCore().run.module, plat::MAKEINTRESOURCEA(id));
}

void EnableImeForWindow(int enable) {
  auto enableIme = LibraryFn<plat::BOOL (*)(plat::HWND, plat::BOOL)>(kFnWINNLSEnableIME);
  if (enableIme) enableIme(WindowCore().run.mainWindow, enable ? plat::TRUE : plat::FALSE);
}

// Creates the engine's own window (window mode or full screen); null on failure.
plat::HWND CreateOwnWindow(int screenWidth, int screenHeight) {
  auto& r = WindowCore().run;
  if (WindowCore().windowMode) {
    WriteLog("ウインドウモード起動用のウインドウを作成します\n");
    // Only a wish for now; CreateMainWindow passes it to SetCursorVisibleWish once the window
    // exists.
    r.cursorWish = 1;
    int cw, ch;
    int sw, sh;
    GetLogicalScreenSize(&sw, &sh);
    // Without stretching, the fixed size is taken directly and the zoom rate stays as it was.
    if (WindowCore().fixedSize && WindowCore().noStretch) {
      cw = WindowCore().fixedWidth;
      ch = WindowCore().fixedHeight;
    } else {
      // Here a fixed size is turned into a zoom rate, and the client size is derived from the rate
      // below. A fixed 1280x960 over a 640x480 screen gives 2.0 by 2.0. The casts keep the
      // division from dropping the fraction.
      if (WindowCore().fixedSize)
        SetWindowZoomRate(static_cast<double>(WindowCore().fixedWidth) / sw,
                          static_cast<double>(WindowCore().fixedHeight) / sh);
      double zx, zy;
      GetWindowZoomRate(&zx, &zy);
      cw = static_cast<int>(sw * zx);
      ch = static_cast<int>(sh * zy);
    }
    plat::DWORD style = WindowModeStyle(), ex = WindowModeExStyle();
    plat::RECT rect{0, 0, cw, ch};
    plat::AdjustWindowRectEx(&rect, style, plat::FALSE, ex);
    // The client area began at 0,0 and the frame grew outwards, so top is now negative. With a top
    // of -31 the caption and upper border take 31 pixels.
    r.captionHeight = -rect.top;
    int w = rect.right - rect.left, h = rect.bottom - rect.top;
    // The same shift goes to opposite edges, so the outer size is unchanged. On a 1920 wide
    // desktop with left -8, right 648 and w 656, the shift is 632: x is 624, right is 1280, and
    // right - x is 656 again.
    int x = rect.left + (r.desktopWidth - w) / 2, y = rect.top + (r.desktopHeight - h) / 2;
    int right = rect.right + (r.desktopWidth - w) / 2, bottom = rect.bottom + (r.desktopHeight - h) / 2;
    // An explicit position is the outer top left corner, frame included, not that of the client
    // area.
    if (WindowCore().explicitPosition) {
      x = WindowCore().positionX;
      y = WindowCore().positionY;
      right = x + w;
      bottom = y + h;
    }
    return plat::CreateWindowExA(ex, WindowCore().className, WindowCore().windowTitle, style, x, y, right - x,
                                 bottom - y, nullptr, WindowCore().menu, r.module, nullptr);
  }
  WriteLog("フルスクリーンモード用のウインドウを作成します\n");
  r.cursorWish = 0;
  return plat::CreateWindowExA(FullScreenExStyle(), WindowCore().className, WindowCore().windowTitle, FullScreenStyle(),
                               0, 0, screenWidth, screenHeight, nullptr, nullptr, r.module, nullptr);
}

}  // namespace

// Returns 0 on success, and -1 for a refused second start, a failed window creation or load
// threads that did not start. Each of these failures also sets the quit flag, so the message pump
// reports the end as well.
int CreateMainWindow(const MainWindowStart& start) {
  // Keep the settings and facts outside the run block; zero the run block.
  WindowCore().run = WindowState::Run{};
  auto& r = WindowCore().run;

  r.module = plat::GetModuleHandleA(nullptr);
  // Must be recorded before the pump is used, which compares thread ids to decide who may process
  // messages.
  SystemCore().mainThreadId = plat::GetCurrentThreadId();
  InitAsyncLoad(SystemCore().mainThreadId);
  InitFileHandles();

  if (plat::HMODULE user32 = plat::LoadLibraryA("user32")) {
    // FreeLibrary only gives back the reference taken by LoadLibraryA; the stored address stays
    // usable as long as user32 remains loaded for the program's other window calls.
    r.updateLayeredWindow = plat::GetProcAddress(user32, "UpdateLayeredWindow");
    plat::FreeLibrary(user32);
  }

  // The class name is also the key of the double start check, so two programs with the same title
  // and no class name of their own count as the same program.
  if (!WindowCore().className[0])
    CopyText(WindowCore().className, WindowCore().windowTitle[0] ? WindowCore().windowTitle : "Z604215T");

  RecordMemory();

  r.desktopWidth = plat::GetSystemMetrics(plat::SM_CXSCREEN);
  r.desktopHeight = plat::GetSystemMetrics(plat::SM_CYSCREEN);
  r.desktopBits = DesktopBits();

  int screenWidth, screenHeight;
  GetLogicalScreenSize(&screenWidth, &screenHeight);
  // Matters for full screen only; in window mode CreateOwnWindow works out its size from the
  // logical screen size.
  if (WindowCore().screenMode.Emulate320x240 || WindowCore().screenMode.HalfSize320x240)
    screenWidth = 640, screenHeight = 480;

  RecordPerformanceFrequency();

  // The finest period has to be in force before TestTimers, because it decides how often
  // timeGetTime changes. TerminateMainWindow ends it.
  r.timerPeriod = BeginFinestTimerPeriod();
  if (SystemCore().performanceCounterAvailable) TestTimers(r.timerPeriod);

  SeedRandomGenerator(static_cast<uint32_t>(GetTickMilliseconds()));
  // This setting is system-wide and not tied to the process, so it holds until TerminateMainWindow
  // turns the screen saver on again.
  plat::SystemParametersInfoA(plat::SPI_SETSCREENSAVEACTIVE, plat::FALSE, nullptr, plat::SPIF_SENDWININICHANGE);
  ChooseCharacterSet();

  if (!SystemCore().noWindow) {
    WriteLog("ソフトの二重起動検査... ");
    // Searches by class name alone, and must come before CreateOwnWindow, which would otherwise
    // supply the match itself.
    if (plat::FindWindowA(WindowCore().className, nullptr)) {
      if (!WindowCore().doubleStartAllowed) {
        WriteLog("二重起動されています、ソフトを終了します\n");
        SetQuitFlag();
        return -1;
      }
      WriteLog("二重起動されていますが続行します\n");
    } else {
      WriteLog("二重起動はされていませんでした\n");
    }
    // With a menu in use its item table would be built here; the platform
    // has no menus.

    if (WindowCore().userWindow) {
      r.mainWindow = WindowCore().userWindowHandle;
      // Kept so that TerminateMainWindow can give the adopted window its procedure back.
      r.userWindowProc = reinterpret_cast<plat::WNDPROC>(plat::GetWindowLongPtrA(r.mainWindow, plat::GWLP_WNDPROC));
    } else {
      // Stays set until the window is shown and fitted, since CreateWindowExA already sends
      // messages to the window procedure before it returns.
      r.windowCreation = 1;
      WriteLog("ウインドウクラスを登録します... ");
      plat::WNDCLASSEXA wc{};
      wc.cbSize = sizeof wc;
      wc.style = plat::CS_HREDRAW | plat::CS_VREDRAW;
      wc.lpfnWndProc = start.windowProc;
      wc.hInstance = r.module;
      wc.hIcon = LoadWindowIcon();
      wc.hCursor = plat::LoadCursorA(nullptr, plat::MAKEINTRESOURCEA(plat::IDC_ARROW));
      // With a null brush the system does not erase the background, which would flicker between
      // frames.
      wc.hbrBackground = static_cast<plat::HBRUSH>(plat::GetStockObject(plat::NULL_BRUSH));
      wc.lpszClassName = WindowCore().className;
      if (plat::RegisterClassExA(&wc))
        WriteLog("登録に成功しました\n");
      else
        SetQuitFlag();

      // Comes after the class name was chosen, so this default title never serves as the class
      // name.
      if (!WindowCore().windowTitle[0]) CopyText(WindowCore().windowTitle, "ZtLib");
      r.mainWindow = CreateOwnWindow(screenWidth, screenHeight);
      if (!r.mainWindow) {
        SetQuitFlag();
        WriteLog("ウインドウの作成に失敗しました\n");
        return -1;
      }
      WriteLog("ウインドウの作成に成功しました\n");
      if (!WindowCore().hiddenWindow) {
        plat::ShowWindow(r.mainWindow, plat::SW_SHOW);
        plat::UpdateWindow(r.mainWindow);
      } else {
        plat::ShowWindow(r.mainWindow, plat::SW_HIDE);
      }
    }

    // Set after creation, so that anything the window procedure did to these values meanwhile is
    // overwritten.
    r.closeRequested = 0;
    r.windowDestroyed = 0;
    r.active = 1;
    if (!WindowCore().windowMode) {
      WriteLog("カーソルを不可視にしました\n");
      plat::SetCursor(nullptr);
    }
    WriteLog("ＩＭＥを無効にしました\n");
    if (!start.imeEnabled) EnableImeForWindow(0);
    // The message pump later tests the cursor against this rectangle and clips it there.
    if (WindowCore().windowMode) ReadClientRectOnScreen(&r.clientRect);

    SetCursorVisibleWish(r.cursorWish);
    SystemCore().ending = false;
    if (!WindowCore().userWindow) {
      if (!WindowCore().hiddenWindow) {
        plat::BringWindowToTop(r.mainWindow);
        FitWindowToClient();
      }
      r.windowCreation = 0;
    }
  }

  // Reached with or without a window, as loading does not depend on one.
  if (StartAsyncLoadThreads(SystemCore().processorCount) < 0) {
    WriteLog("非同期読み込み処理を行うスレッドの立ち上げに失敗しました\n");
    SetQuitFlag();
    return -1;
  }
  return 0;
}

int TerminateMainWindow() {
  auto& r = WindowCore().run;
  // With noWindow set a null handle is normal, and the services below still have to be ended.
  if (!r.mainWindow && !SystemCore().noWindow) return 0;
  plat::SystemParametersInfoA(plat::SPI_SETSCREENSAVEACTIVE, plat::TRUE, nullptr, plat::SPIF_SENDWININICHANGE);

  if (SystemCore().noWindow) {
    SetQuitFlag();
  } else {
    EnableImeForWindow(1);
    r.cursorWish = 1;
    if (!r.cursorShown) {
      SetCursorDisplayCount(1);
      plat::PostMessageA(r.mainWindow, plat::WM_SETCURSOR, reinterpret_cast<plat::WPARAM>(r.mainWindow), 0);
      r.cursorShown = 1;
    }
    // Hooks come off before hookLibrary is freed, or the system could call a hook procedure in
    // unloaded code.
    if (r.keyboardHook) plat::UnhookWindowsHookEx(static_cast<plat::HHOOK>(r.keyboardHook));
    for (void*& hook : r.messageHooks) {
      if (hook) plat::UnhookWindowsHookEx(static_cast<plat::HHOOK>(hook));
      hook = nullptr;
    }
    r.keyboardHook = nullptr;
    if (r.hookLibrary) plat::FreeLibrary(r.hookLibrary);
    r.hookLibrary = nullptr;
    if (WindowCore().menu) {
      // Detached first, because the window would otherwise keep a handle to a destroyed menu.
      plat::SetMenu(r.mainWindow, nullptr);
      plat::DestroyMenu(WindowCore().menu);
      WindowCore().menu = nullptr;
      WindowCore().menuInUse = false;
      r.menuAttached = 0;
    }
    FitWindowToClient();

    if (WindowCore().userWindow) {
      // An adopted window belongs to its creator: it gets its procedure back and is not closed, so
      // the quit flag is set directly.
      plat::SetWindowLongPtrA(r.mainWindow, plat::GWLP_WNDPROC, reinterpret_cast<intptr_t>(r.userWindowProc));
      SetQuitFlag();
    } else {
      if (!r.closeRequested) {
        // Prevents a second WM_CLOSE, and also lets RunMessageLoop return while the window is
        // inactive, where it would otherwise stay parked.
        r.closeRequested = 1;
        plat::PostMessageA(r.mainWindow, plat::WM_CLOSE, 0, 0);
      }
      // A class cannot be unregistered while one of its windows exists, so messages are pumped
      // until the window is destroyed or quit is set.
      while (ProcessWindowMessagesUnlocked() == 0 && !r.windowDestroyed) {
      }
      plat::UnregisterClassA(WindowCore().className, r.module);
    }
    if (r.savedScreenPixels) {
      // The saved screen image and its graph are released here (graphics).
      r.savedScreenPixels = nullptr;
    }
    // The run block owns these path strings.
    for (int i = 0; i < r.droppedFileCount; ++i) MemFree(r.droppedFiles[i]);
    r.droppedFileCount = 0;
  }

  // The threads stop before the file handles and load state go away.
  StopAsyncLoadThreads();
  TermFileHandles();
  TermAsyncLoad();
  EndFinestTimerPeriod();
  return 0;
}

// ---------------------------------------------------------------- settings and queries

int SetWindowTitle(const char* text) {
  if (!text) text = "";
  // The terminator needs a byte too: a 256 byte buffer takes 255 bytes of text. A longer title
  // leaves the old one in place.
  if (std::strlen(text) >= sizeof WindowCore().windowTitle) return WriteLogFmt("ウインドウのタイトルが長すぎます");
  CopyText(WindowCore().windowTitle, text);
  if (WindowCore().run.mainWindow) plat::SetWindowTextA(WindowCore().run.mainWindow, WindowCore().windowTitle);
  return 0;
}

int SetWindowIcon(int resourceId) {
  // Stored first, because LoadWindowIcon reads it.
  WindowCore().iconId = resourceId;
  if (WindowCore().run.mainWindow)
    plat::SetClassLongPtrA(WindowCore().run.mainWindow, plat::GCLP_HICON,
                           reinterpret_cast<uintptr_t>(LoadWindowIcon()));
  return 0;
}

int IsQuitRequested() { return WindowCore().run.quit; }
plat::HWND GetMainWindowHwnd() { return WindowCore().run.mainWindow; }
int IsWindowMode() { return WindowCore().windowMode; }
int IsWindowActive() { return WindowCore().run.active; }
int IsBackgroundRunEnabled() { return WindowCore().runWhileInactive; }
int IsCloseRequested() { return WindowCore().run.closeRequested; }
int IsMmxAvailable() { return SystemCore().mmxAvailable; }

int GetDesktopScreenInfo(int* width, int* height, int* colorBits) {
  const auto& r = WindowCore().run;
  // Before initialisation the recorded values are not filled in, so the system is asked directly.
  // Afterwards the values from the start are returned, which a later change of screen mode does
  // not affect.
  bool live = !SystemCore().initialised;
  if (width) *width = live ? plat::GetSystemMetrics(plat::SM_CXSCREEN) : r.desktopWidth;
  if (height) *height = live ? plat::GetSystemMetrics(plat::SM_CYSCREEN) : r.desktopHeight;
  if (colorBits) *colorBits = live ? DesktopBits() : r.desktopBits;
  return 0;
}

// ---------------------------------------------------------------- clipboard

int ReadClipboardText(char* destination) { return ReadClipboardText(destination, INT_MAX); }

// Returns 0 after a copy, a sufficient buffer size when destination is null, and -1 on failure or
// when there is no text. destinationSize counts bytes, terminator included.
int ReadClipboardText(char* destination, int destinationSize) {
  if (destination && destinationSize <= 0) return -1;
  if (!plat::OpenClipboard(WindowCore().run.mainWindow)) return -1;
  int result = -1;
  if (plat::IsClipboardFormatAvailable(plat::CF_TEXT)) {
    plat::HGLOBAL data = plat::GetClipboardData(plat::CF_TEXT);
    const char* text = data ? static_cast<const char*>(plat::GlobalLock(data)) : nullptr;
    if (text) {
      if (destination) {
        // As much as fits, in whole characters.
        int length = 0;
        while (text[length]) {
          int width = CharBytesAt(text + length);
          // With a size of 4, 3 bytes are usable: after two single bytes, a two-byte character
          // gives 2 + 2 = 4 > 3 and is left out whole.
          if (length + width > destinationSize - 1) break;
          length += width;
        }
        std::memcpy(destination, text, static_cast<size_t>(length));
        destination[length] = '\0';
        result = 0;
      } else {
        // The block may be larger than its text, so this is an upper bound, not the exact length.
        result = static_cast<int>(plat::GlobalSize(data)) + 1;
      }
      plat::GlobalUnlock(data);
    }
  }
  plat::CloseClipboard();
  return result;
}

int WriteClipboardText(const char* text) {
  if (!text) text = "";
  size_t length = std::strlen(text);
  plat::HGLOBAL block = plat::GlobalAlloc(plat::GMEM_FIXED, length + 1);
  if (!block) return -1;
  // Copies the terminator as well, since CF_TEXT data ends at a null byte.
  std::memcpy(plat::GlobalLock(block), text, length + 1);
  plat::GlobalUnlock(block);
  if (!plat::OpenClipboard(WindowCore().run.mainWindow)) {
    // The block still belongs to this function here. Once SetClipboardData accepts it the system
    // owns it, so the normal path does not free it.
    plat::GlobalFree(block);
    return 0;
  }
  plat::EmptyClipboard();
  plat::SetClipboardData(plat::CF_TEXT, block);
  plat::CloseClipboard();
  return 0;
}

}  // namespace zt
