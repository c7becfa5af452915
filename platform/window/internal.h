// Shared state of the window family. One lock guards the registries and the
// queues; it is never held while a window or timer procedure runs. Window
// records are never freed (a destroyed window stays as a dead record), so a
// procedure that destroys its own window leaves its callers a valid record.
#pragma once

#include <SDL2/SDL.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel/codepage.h"
#include "platform/window/family_hooks.h"
#include "platform/window/sdl_window.h"
#include "platform/window/window.h"

namespace plat::win {

struct WindowClass {
  std::string name;
  UINT style = 0;
  WNDPROC procedure = nullptr;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HICON smallIcon = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  int windows = 0;
};

struct Size {
  int width;
  int height;
};

struct Window {
  HWND handle = nullptr;
  bool alive = true;
  std::string classKey;
  std::string title;  // cp932
  DWORD style = 0;
  DWORD exStyle = 0;
  WNDPROC procedure = nullptr;
  HINSTANCE instance = nullptr;
  intptr_t userData = 0;
  DWORD thread = 0;
  SDL_Window* sdl = nullptr;
  Uint32 sdlId = 0;
  RECT client{};  // client area in screen coordinates
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool hasUpdate = false;
  bool eraseUpdate = false;
  RECT update{};              // client coordinates
  HICON shownIcon = nullptr;  // the class icon last put on the SDL window
  // Sizes and positions this process asked SDL for, whose notifications are
  // echoes rather than changes made by the user.
  std::vector<Size> requestedSizes;
  std::vector<POINT> requestedPositions;
};

struct Timer {
  HWND window;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC procedure;
  DWORD thread;
  DWORD due;
};

struct ThreadQueue {
  std::deque<MSG> posted;
  bool quit = false;
  int quitCode = 0;
};

// An instance lock: the abstract socket bound to a class's name while this
// process has windows of the class.
struct ClassLock {
  int fd = -1;  // -1: another process holds the name
  int references = 0;
};

struct DisplayMode {
  int width;
  int height;
  int bits;
  int refresh;
};

// A stock cursor; its address is its handle.
struct CursorObject {
  int id;
  SDL_SystemCursor system;
  SDL_Cursor* sdl;  // made on first use, on the SDL thread
};

// An icon; its address is its handle. The stock icon has no pixels.
struct IconObject {
  int id;
  int width = 0, height = 0;
  std::vector<uint32_t> argb{};
};

// SDL's video, started once (EnsureSdlVideo).
struct VideoStart {
  std::mutex mutex;  // guards `tried` and `up`; taken alone or under the state's lock
  bool tried = false;
  bool up = false;
  std::atomic<DWORD> sdlThread{0};  // the thread it started on, which pumps its events
};

// Screen modes, system parameters, cursors, icons and the clipboard.
struct DisplayState {
  // Set and read by the program's thread, without the lock.
  bool overrideDesktop = false;  // the knob's desktop mode stands for SDL's
  DisplayMode desktop{};
  bool changed = false;  // ChangeDisplaySettingsA set a mode
  DisplayMode current{};
  DWORD foregroundLockTimeout = 200000;
  BOOL screenSaverRunning = FALSE;

  CursorObject cursors[4] = {
      {IDC_ARROW, SDL_SYSTEM_CURSOR_ARROW, nullptr},
      {IDC_IBEAM, SDL_SYSTEM_CURSOR_IBEAM, nullptr},
      {IDC_WAIT, SDL_SYSTEM_CURSOR_WAIT, nullptr},
      {IDC_CROSS, SDL_SYSTEM_CURSOR_CROSSHAIR, nullptr},
  };
  CursorObject* appliedCursor = nullptr;  // the one SDL shows (the SDL thread's)
  // Under the state's lock: the display count (the cursor shows at 0 and
  // above), the current cursor, the clipboard's owner thread and what
  // GetClipboardData handed out.
  int cursorCount = 0;
  HCURSOR cursor = reinterpret_cast<HCURSOR>(&cursors[0]);
  DWORD clipboardOwner = 0;
  HGLOBAL clipboardData = nullptr;

  // The program's registered icons by resource id; they live to the end.
  std::mutex iconMutex;
  std::map<int, IconObject*> iconResources;
};

struct State {
  std::recursive_mutex mutex;
  std::map<std::string, WindowClass> classes;  // by lower-case name
  std::map<uintptr_t, Window*> windows;        // live windows by handle value
  std::vector<Window*> dead;
  uintptr_t nextHandle = 0x10000;
  ATOM nextAtom = 0xC000;
  std::map<DWORD, ThreadQueue> queues;
  std::vector<Timer> timers;
  UINT_PTR nextThreadTimerId = 0x7FFF0000;
  HWND active = nullptr;
  std::map<std::string, ClassLock> classLocks;  // by class key
  std::set<void*> gdiObjects;                   // live window DCs and brushes
  // What the other families registered (family_hooks.h, sdl_window.h),
  // added under the lock. The pump reads the handlers and text-input hooks
  // on the SDL thread, and every peek the poll hooks, without it.
  std::vector<SdlEventHandler> eventHandlers;
  TextInputHooks textInput{};
  std::atomic<PeekPollHook> peekPollHooks[4]{};
  std::atomic<GdiObjectDeleter> gdiDeleter{nullptr};  // the GDI family's objects' deleter

  VideoStart video;
  DisplayState display;
};

// Never destroyed: a thread still running at exit may post to a queue or
// look a window up after the static destructors.
State& GetState();

// Live window of a handle (under the lock), or null.
Window* FindWindowRecord(HWND window);
Window* FindWindowBySdlId(Uint32 id);
std::string LowerAscii(const char* text);

// The frame the stand-in gives a style (pixels on each side).
RECT FrameInsets(DWORD style, DWORD exStyle);
RECT WindowRectOf(const Window& w);

// Sends (calls the procedure at once) or posts a message.
LRESULT Send(Window* w, UINT message, WPARAM wParam, LPARAM lParam);
void Post(Window* w, UINT message, WPARAM wParam, LPARAM lParam);
void PostToThread(DWORD thread, const MSG& msg, bool front);

// Client area moves and resizes that this process makes; WM_MOVE/WM_SIZE are
// sent when the client origin or size changes.
void ApplyClientRect(Window* w, const RECT& client, bool redraw);
void InvalidateWhole(Window* w, bool erase);

// Activation: `send` delivers the messages at once (calls made by the
// program), otherwise they are posted (changes reported by SDL).
void SetActive(Window* w, bool send);
void ClearActive(Window* w, bool minimized, bool send);

// Whether a window manager manages the window (false on a bare X server).
bool HasWindowManager(SDL_Window* window);
// Marks the window events the test knobs push, which count whatever the
// window manager.
constexpr Sint32 kPushedEventMark = 0x5A54;

// SDL events into messages; runs inside PeekMessageA on the SDL thread.
void PumpSdlEvents();
bool IsSdlThread();

// Display modes.
DisplayMode CurrentDisplayMode();

// Instance locks keyed by class name (abstract unix sockets).
void AcquireClassLock(const std::string& classKey);
void ReleaseClassLock(const std::string& classKey);
bool IsClassLockedElsewhere(const std::string& classKey);

// Lossy text conversions (unmappable characters become '?').

// Cursor visibility follows the display count and the current cursor.
void ApplyCursor();
// Puts the icon (a class icon) on the window's SDL window; stock icons have
// no pixels and change nothing there.
void ShowWindowIcon(Window* w, HICON icon);

}  // namespace plat::win
