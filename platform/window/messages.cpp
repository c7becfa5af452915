// The message queue: posting, peeking with its pump of SDL events, dispatch,
// default handling, timers.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/kernel/quit_signals.h"
#include "platform/window/family_hooks.h"
#include "platform/window/internal.h"
#include "platform/window/knobs.h"
#include "platform/window/sdl_window.h"

namespace plat {

using namespace win;

namespace {

// Turns SDL events into window messages and runs the message loop's calls: peeking, translating,
// dispatching, default handling and timers. PeekMessageA drives it: on the SDL thread it pumps and
// translates events, then it looks for posted messages, a pending quit, a window to paint and a
// due timer, in that order. DispatchMessageA passes the result to the window procedure, and what
// that declines usually ends in DefWindowProcA. Queues, timers and windows sit in the shared state
// under its lock, which is released before timer callbacks run. The knobs at the end push SDL
// events, so tests go through the same translation.
bool InFilter(UINT message, UINT filterMin, UINT filterMax) {
  if (filterMin == 0 && filterMax == 0) return true;
  return message >= filterMin && message <= filterMax;
}

// A null filter takes everything, a filter of -1 takes only messages without a window, and any
// other value must match exactly.
bool WindowMatches(HWND msgWindow, HWND filter) {
  if (filter == nullptr) return true;
  if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return msgWindow == nullptr;
  return msgWindow == filter;
}

WPARAM MouseKeyState() {
  // Buttons and modifiers are read when the event is translated, not when it happened, so after a
  // batch of events they show the latest state SDL has pumped.
  Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);
  SDL_Keymod mod = SDL_GetModState();
  WPARAM keys = 0;
  if (buttons & SDL_BUTTON_LMASK) keys |= MK_LBUTTON;
  if (buttons & SDL_BUTTON_RMASK) keys |= MK_RBUTTON;
  if (buttons & SDL_BUTTON_MMASK) keys |= MK_MBUTTON;
  if (mod & KMOD_SHIFT) keys |= MK_SHIFT;
  if (mod & KMOD_CTRL) keys |= MK_CONTROL;
  return keys;
}

Window* EventWindow(Uint32 windowId) {
  Window* w = windowId ? FindWindowBySdlId(windowId) : nullptr;
  // An event with no window id, or with one that matches no window, goes to the foreground window.
  // The result is still null when there is none.
  if (!w) w = FindWindowRecord(GetForegroundWindow());
  return w;
}

bool RemoveRemembered(std::vector<Size>& list, int width, int height) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].width == width && list[i].height == height) {
      // Entries before the match go too, since a later echo means theirs will not come any more.
      // With 640x480, 800x600 and 1024x768 remembered, an event of 800x600 leaves only 1024x768.
      list.erase(list.begin(), list.begin() + static_cast<long>(i) + 1);
      return true;
    }
  }
  return false;
}

bool RemoveRemembered(std::vector<POINT>& list, int x, int y) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].x == x && list[i].y == y) {
      list.erase(list.begin(), list.begin() + static_cast<long>(i) + 1);
      return true;
    }
  }
  return false;
}

// The user resized the window: the procedure sees WM_SIZING with the
// proposed window rectangle and may change it, as during a frame drag.
void UserResize(Window* w, int width, int height) {
  int oldWidth = w->client.right - w->client.left;
  int oldHeight = w->client.bottom - w->client.top;
  // The edge is inferred from what changed: 640x480 to 800x480 counts as a drag of the right edge,
  // and a change of both sizes as one of the bottom right corner. The top left corner stays put.
  WPARAM edge = width != oldWidth && height != oldHeight ? WMSZ_BOTTOMRIGHT
                : width != oldWidth                      ? WMSZ_RIGHT
                                                         : WMSZ_BOTTOM;
  RECT f = FrameInsets(w->style, w->exStyle);
  RECT proposed = WindowRectOf(*w);
  // SDL reports the client size, but WM_SIZING carries the outer rectangle, so the frame is added
  // here and taken off again after the procedure has had its say.
  proposed.right = proposed.left + f.left + width + f.right;
  proposed.bottom = proposed.top + f.top + height + f.bottom;
  Send(w, WM_SIZING, edge, reinterpret_cast<LPARAM>(&proposed));
  // The procedure may have destroyed the window while handling WM_SIZING; the record can still be
  // read, but must not be resized.
  if (!w->alive) return;
  RECT client{proposed.left + f.left, proposed.top + f.top, proposed.right - f.right, proposed.bottom - f.bottom};
  // A procedure that shrinks the rectangle below the frame's own size gets an empty client area,
  // not a negative one.
  if (client.right < client.left) client.right = client.left;
  if (client.bottom < client.top) client.bottom = client.top;
  ApplyClientRect(w, client, true);
}

void TranslateWindowEvent(const SDL_WindowEvent& e) {
  Window* w = FindWindowBySdlId(e.windowID);
  if (!w) return;
  bool focusEvent = e.event == SDL_WINDOWEVENT_FOCUS_GAINED || e.event == SDL_WINDOWEVENT_FOCUS_LOST;
  // Without a window manager the focus moves whenever any program shows a
  // window; a shown window then stays active.
  if (focusEvent && e.data2 != kPushedEventMark && !HasWindowManager(w->sdl)) return;
  switch (e.event) {
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      // Focus on a hidden or minimised window does not activate it; for a minimised one the
      // restore event below does that.
      if (w->visible && !w->minimized) SetActive(w, true);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST: ClearActive(w, w->minimized, true); break;
    case SDL_WINDOWEVENT_MINIMIZED:
      // A repeated event is dropped, so the program gets one WM_SIZE for each time the window is
      // minimised.
      if (w->minimized) break;
      w->minimized = true;
      Post(w, WM_SIZE, SIZE_MINIMIZED, 0);
      ClearActive(w, true, true);
      break;
    case SDL_WINDOWEVENT_MAXIMIZED:
      w->maximized = true;
      Post(w, WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(w->client.right - w->client.left, w->client.bottom - w->client.top));
      break;
    case SDL_WINDOWEVENT_RESTORED:
      // A restore that ends neither state is ignored, so no WM_SIZE is posted for it.
      if (!w->minimized && !w->maximized) break;
      w->maximized = false;
      if (w->minimized) {
        // Cleared before the repaint is requested and the window activated: TakePaint passes over
        // minimised windows, and the focus case above refuses to activate them. Minimising left
        // the client rectangle alone, so it supplies the size to report.
        w->minimized = false;
        Post(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(w->client.right - w->client.left, w->client.bottom - w->client.top));
        InvalidateWhole(w, true);
        SetActive(w, true);
      } else {
        Post(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(w->client.right - w->client.left, w->client.bottom - w->client.top));
      }
      break;
    case SDL_WINDOWEVENT_SHOWN: w->visible = true; break;
    case SDL_WINDOWEVENT_HIDDEN: w->visible = false; break;
    case SDL_WINDOWEVENT_EXPOSED: InvalidateWhole(w, true); break;
    case SDL_WINDOWEVENT_MOVED:
      // Three cases: a position the record already has is no news, one this process asked for is
      // an echo, and only what remains is a move from outside. Sizes below are sorted the same
      // way.
      if (e.data1 == w->client.left && e.data2 == w->client.top) break;
      if (RemoveRemembered(w->requestedPositions, e.data1, e.data2)) break;
      // Both right and bottom are computed from the old rectangle, before the assignment replaces
      // it, so the size is kept.
      w->client = RECT{e.data1, e.data2, e.data1 + (w->client.right - w->client.left),
                       e.data2 + (w->client.bottom - w->client.top)};
      Post(w, WM_MOVE, 0, MAKELPARAM(e.data1, e.data2));
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      if (e.data1 == w->client.right - w->client.left && e.data2 == w->client.bottom - w->client.top) break;
      if (RemoveRemembered(w->requestedSizes, e.data1, e.data2)) break;
      UserResize(w, e.data1, e.data2);
      break;
    // Closing takes the long way round: SC_CLOSE reaches DefWindowProcA, which sends WM_CLOSE,
    // whose default destroys the window. The program can step in at either message.
    case SDL_WINDOWEVENT_CLOSE: Post(w, WM_SYSCOMMAND, SC_CLOSE, 0); break;
    default: break;
  }
}

void TranslateKey(const SDL_KeyboardEvent& e) {
  Window* w = EventWindow(e.windowID);
  KeyInfo key;
  if (!w || !KeyFromScancode(e.keysym.scancode, &key)) return;
  bool down = e.type == SDL_KEYDOWN;
  // A key is a system key while left Alt is held, and so are F10 and left Alt itself. Left Alt is
  // tested by its key code as well, since the modifier may already be clear when its release
  // arrives. Right Alt is the extended VK_MENU and stays an ordinary key.
  bool alt =
      (e.keysym.mod & KMOD_LALT) != 0 || key.virtualKey == VK_F10 || (key.virtualKey == VK_MENU && !key.extended);
  UINT message = alt ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
  // The Win32 layout: repeat count 1 in the low word, the scan code from bit 16, then flags for
  // extended (24), Alt held (29), previously down (30) and released (31). A key with scan code
  // 0x1E gives 0x001E0001 when first pressed and 0xC01E0001 when released.
  uintptr_t lParam = 1u | (static_cast<uintptr_t>(key.scanCode) << 16);
  if (key.extended) lParam |= 1u << 24;
  if (e.keysym.mod & KMOD_LALT) lParam |= 1u << 29;
  if (!down || e.repeat) lParam |= 1u << 30;
  if (!down) lParam |= 1u << 31;
  // The step through DWORD keeps the value to 32 unsigned bits, so the release flag in bit 31 is
  // not sign-extended where LPARAM is wider.
  Post(w, message, key.virtualKey, static_cast<LPARAM>(static_cast<DWORD>(lParam)));
}

void TranslateText(const SDL_TextInputEvent& e) {
  // Left Alt turns keys into system keys (WM_SYSCHAR); AltGr still types.
  if (SDL_GetModState() & KMOD_LALT) return;
  Window* w = EventWindow(e.windowID);
  if (!w) return;
  // Text that ends a composition is its result, delivered by the IME family.
  const TextInputHooks& hooks = GetState().textInput;
  if (hooks.takeTextInput && hooks.takeTextInput(w->handle, e.text)) return;
  std::string text = Utf8ToCp932Text(e.text);
  // Each cp932 byte is its own WM_CHAR, so a double-byte character arrives as two messages, lead
  // byte first. The cast keeps a byte such as 0x82 from becoming a negative number.
  for (char c : text) Post(w, WM_CHAR, static_cast<unsigned char>(c), 1);
}

void TranslateMouse(const SDL_Event& e) {
  Uint32 id = e.type == SDL_MOUSEMOTION  ? e.motion.windowID
              : e.type == SDL_MOUSEWHEEL ? e.wheel.windowID
                                         : e.button.windowID;
  // Unlike keys, mouse events do not fall back to the foreground window; their coordinates would
  // mean nothing there.
  Window* w = id ? FindWindowBySdlId(id) : nullptr;
  if (!w) return;
  UINT message = WM_MOUSEMOVE;
  int x = 0, y = 0;
  if (e.type == SDL_MOUSEMOTION) {
    x = e.motion.x;
    y = e.motion.y;
  } else if (e.type == SDL_MOUSEWHEEL) {
    int sx, sy;
    // WM_MOUSEWHEEL carries screen coordinates, while the other mouse messages carry client ones.
    // One wheel step counts as 120, so two steps back give -240.
    SDL_GetGlobalMouseState(&sx, &sy);
    Post(w, WM_MOUSEWHEEL, MAKEWPARAM(static_cast<int>(MouseKeyState()), e.wheel.y * 120), MAKELPARAM(sx, sy));
    return;
  } else {
    bool down = e.type == SDL_MOUSEBUTTONDOWN;
    x = e.button.x;
    y = e.button.y;
    switch (e.button.button) {
      case SDL_BUTTON_LEFT: message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
      case SDL_BUTTON_RIGHT: message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
      case SDL_BUTTON_MIDDLE: message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
      default: return;
    }
  }
  // WM_SETCURSOR goes first and at once, so the cursor is settled before the program reads the
  // mouse message. Its handler may destroy the window, hence the check before posting.
  Send(w, WM_SETCURSOR, reinterpret_cast<WPARAM>(w->handle),
       MAKELPARAM(static_cast<int>(HTCLIENT), static_cast<int>(message)));
  if (w->alive) Post(w, message, MouseKeyState(), MAKELPARAM(x, y));
}

// The program is asked to end (a signal): as by the close button of each
// window. False when it has no window yet.
bool CloseEveryWindow() {
  // The windows are copied under the lock and posted to after it is released, so the walk does not
  // depend on the map staying unchanged.
  std::vector<Window*> all;
  {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    for (auto& [handle, w] : s.windows) all.push_back(w);
  }
  for (Window* w : all) Post(w, WM_SYSCOMMAND, SC_CLOSE, 0);
  return !all.empty();
}

void Translate(const SDL_Event& e) {
  switch (e.type) {
    case SDL_WINDOWEVENT: TranslateWindowEvent(e.window); break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: TranslateKey(e.key); break;
    case SDL_TEXTINPUT: TranslateText(e.text); break;
    case SDL_TEXTEDITING:
      if (Window* w = EventWindow(e.edit.windowID); w && GetState().textInput.translateEditing)
        GetState().textInput.translateEditing(w->handle, e.edit.text, e.edit.start);
      break;
    case SDL_TEXTEDITING_EXT:
      if (Window* w = EventWindow(e.editExt.windowID); w && GetState().textInput.translateEditing)
        GetState().textInput.translateEditing(w->handle, e.editExt.text, e.editExt.start);
      // SDL allocates the text of the extended event and leaves freeing it to the receiver. It is
      // freed even when no window or hook took it, and nothing may use the text after this point.
      SDL_free(e.editExt.text);
      break;
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL: TranslateMouse(e); break;
    case SDL_QUIT: CloseEveryWindow(); break;
    default: break;
  }
}

// A due timer of this thread matching the filter, as a WM_TIMER message.
bool TakeTimer(HWND filter, MSG* msg, bool remove) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  DWORD now = GetTickCount();
  DWORD thread = GetCurrentThreadId();
  for (Timer& t : s.timers) {
    if (t.thread != thread || !WindowMatches(t.window, filter)) continue;
    // The signed difference survives the wrap of the tick counter: with due at 0xFFFFFFF0 and now
    // at 5 the difference is 21, so the timer is due. A plain comparison would get this wrong.
    if (static_cast<int32_t>(now - t.due) < 0) continue;
    *msg = MSG{t.window, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.procedure), now, {}};
    // The next period starts now, so missed periods are not made up: a 50 ms timer due at 1000 and
    // taken at 1230 fires once and is next due at 1280. When the message is only peeked at, the
    // timer stays due.
    if (remove) t.due = now + t.elapse;
    return true;
  }
  return false;
}

// The update region is left as it is, so WM_PAINT comes back on every matching peek until
// BeginPaint clears it. Hidden and minimised windows keep their region and are reported once they
// can be seen.
bool TakePaint(HWND filter, MSG* msg) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  DWORD thread = GetCurrentThreadId();
  for (auto& [handle, w] : s.windows) {
    if (w->thread != thread || !w->hasUpdate || !w->visible || w->minimized) continue;
    if (!WindowMatches(w->handle, filter)) continue;
    *msg = MSG{w->handle, WM_PAINT, 0, 0, GetTickCount(), {}};
    return true;
  }
  return false;
}

}  // namespace

namespace win {

void PumpSdlEvents() {
  // A quit signal that came before the first window waits for it.
  if (kernel::TakeQuitSignal() && !CloseEveryWindow()) kernel::KeepQuitSignal();
  SDL_PumpEvents();
  SDL_Event events[64];
  // Events are read in batches of 64 until the queue is empty, which also picks up events that the
  // handlers push meanwhile.
  for (;;) {
    int n = SDL_PeepEvents(events, 64, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    if (n <= 0) break;
    for (int i = 0; i < n; ++i) {
      // Handlers see each event before it is translated; Translate frees the text of extended
      // editing events, so the order matters.
      for (SdlEventHandler h : GetState().eventHandlers) h(events[i]);
      Translate(events[i]);
    }
  }
}

}  // namespace win

void AddSdlEventHandler(SdlEventHandler handler) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  // A handler registered twice is kept once. The pump walks this list without the lock and
  // push_back may move its storage, so register handlers while no pump is running.
  if (std::find(s.eventHandlers.begin(), s.eventHandlers.end(), handler) == s.eventHandlers.end())
    s.eventHandlers.push_back(handler);
}

void SetTextInputHooks(const TextInputHooks* hooks) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  s.textInput = hooks ? *hooks : TextInputHooks{};
}

void AddPeekPollHook(PeekPollHook hook) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  // Hooks fill the four slots from the front, and one already present is not added again. With all
  // four taken, a further hook is not stored.
  for (auto& slot : s.peekPollHooks) {
    if (slot.load() == hook) return;
    if (!slot.load()) {
      // Pairs with the acquire load in PeekMessageA, which reads the slots without the lock: a
      // thread that sees the hook also sees what was written before it was registered.
      slot.store(hook, std::memory_order_release);
      return;
    }
  }
}

// ---------------------------------------------------------------- queue

BOOL PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (!msg) return FALSE;
  // Only the SDL thread pumps; other threads just see what has been posted to them.
  if (IsSdlThread()) PumpSdlEvents();
  for (auto& hook : GetState().peekPollHooks)
    if (PeekPollHook poll = hook.load(std::memory_order_acquire)) poll();
  bool remove = (removeFlags & PM_REMOVE) != 0;
  DWORD thread = GetCurrentThreadId();
  State& s = GetState();
  {
    std::lock_guard lock(s.mutex);
    ThreadQueue& q = s.queues[thread];
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
      if (!WindowMatches(it->hwnd, window) || !InFilter(it->message, filterMin, filterMax)) continue;
      *msg = *it;
      if (remove) q.posted.erase(it);
      return TRUE;
    }
    // WM_QUIT belongs to no window, so a peek for one particular window does not return it and the
    // quit stays pending.
    bool threadFilter = window == nullptr || window == reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
    // The quit is a flag looked at after the queue, so matching messages already posted are
    // delivered first, whatever order the calls were made in.
    if (q.quit && threadFilter && InFilter(WM_QUIT, filterMin, filterMax)) {
      *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), {}};
      if (remove) q.quit = false;
      return TRUE;
    }
  }
  // Paint and timer messages are made on demand and come last, so neither can hold up posted
  // messages, and painting goes before timers.
  if (InFilter(WM_PAINT, filterMin, filterMax) && TakePaint(window, msg)) return TRUE;
  if (InFilter(WM_TIMER, filterMin, filterMax) && TakeTimer(window, msg, remove)) return TRUE;
  return FALSE;
}

BOOL TranslateMessage(const MSG* msg) {
  // Makes characters for the keys handled below: Backspace, Tab, Enter, Escape, Ctrl with a
  // letter, and letters or digits pressed as system keys. Ordinary typed text arrives through
  // TranslateText, and a key outside this set returns FALSE. Ctrl+C gives 'C' - 'A' + 1 = 3, and
  // Alt+A gives a lower-case 'a'.
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  bool system = msg->message == WM_SYSKEYDOWN;
  bool ctrl = (SDL_GetModState() & KMOD_CTRL) != 0;
  WPARAM vk = msg->wParam;
  int c = 0;
  // clang-format off
  if (vk == VK_BACK) c = 8;
  else if (vk == VK_TAB) c = 9;
  else if (vk == VK_RETURN) c = 13;
  else if (vk == VK_ESCAPE) c = 27;
  else if (ctrl && !system && vk >= 'A' && vk <= 'Z') c = static_cast<int>(vk - 'A' + 1);
  // clang-format on
  else if (system && ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')))
    c = vk >= 'A' && vk <= 'Z' ? static_cast<int>(vk - 'A' + 'a') : static_cast<int>(vk);
  if (c == 0) return FALSE;
  MSG out{msg->hwnd, system ? WM_SYSCHAR : WM_CHAR, static_cast<WPARAM>(c), msg->lParam, msg->time, msg->pt};
  Window* w = FindWindowRecord(msg->hwnd);
  // Put at the front of the queue, so the character is read before messages that were already
  // waiting behind the key press.
  PostToThread(w ? w->thread : GetCurrentThreadId(), out, true);
  return TRUE;
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    TIMERPROC procedure = nullptr;
    {
      State& s = GetState();
      std::lock_guard lock(s.mutex);
      // The procedure is run only if a timer with the same window, id and procedure still exists,
      // so a WM_TIMER taken before KillTimer does nothing when dispatched after it. The call comes
      // after the lock is released, so the callback may set or kill timers.
      for (const Timer& t : s.timers)
        if (t.window == msg->hwnd && t.id == msg->wParam && reinterpret_cast<LPARAM>(t.procedure) == msg->lParam)
          procedure = t.procedure;
    }
    if (procedure) procedure(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  Window* w = FindWindowRecord(msg->hwnd);
  // A window's procedure runs on its own thread only; a message dispatched from another one is
  // dropped.
  if (!w || w->thread != GetCurrentThreadId()) return 0;
  return Send(w, msg->message, msg->wParam, msg->lParam);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!window) return PostThreadMessageA(GetCurrentThreadId(), message, wParam, lParam);
  State& s = GetState();
  // Held from the lookup to the post, so the window cannot leave the registry in between. The
  // mutex is recursive, so nested locking on the same thread is allowed.
  std::lock_guard lock(s.mutex);
  Window* w = FindWindowRecord(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Post(w, message, wParam, lParam);
  return TRUE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  PostToThread(threadId, MSG{nullptr, message, wParam, lParam, GetTickCount(), {}}, false);
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  ThreadQueue& q = s.queues[GetCurrentThreadId()];
  // Only a flag and a code are kept, so calls made before the quit is read merge: exit codes 1 and
  // then 2 give one WM_QUIT with 2.
  q.quit = true;
  q.quitCode = exitCode;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = FindWindowRecord(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (w->thread != GetCurrentThreadId()) {
    // Messages are only sent within the window's own thread here.
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  return Send(w, message, wParam, lParam);
}

LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return procedure ? procedure(window, message, wParam, lParam) : 0;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Beginning and ending the paint clears the update region; without it TakePaint would report
      // the same window again and again.
      BeginPaint(window, &ps);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = reinterpret_cast<HBRUSH>(GetClassLongPtrA(window, GCLP_HBRBACKGROUND));
      // Returning 0 without a class brush makes BeginPaint set fErase, leaving the background to
      // the painter.
      if (!brush) return 0;
      RECT r;
      GetClientRect(window, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, brush);
      return 1;
    }
    case WM_SETCURSOR: {
      // The low word is the hit-test code and the high word the mouse message, as TranslateMouse
      // packs them.
      if (LOWORD(static_cast<uintptr_t>(lParam)) != HTCLIENT) return FALSE;
      HCURSOR cursor = reinterpret_cast<HCURSOR>(GetClassLongPtrA(window, GCLP_HCURSOR));
      if (!cursor) return FALSE;
      SetCursor(cursor);
      return TRUE;
    }
    case WM_NCHITTEST: return HTCLIENT;
    case WM_IME_COMPOSITION: {
      auto imeDefault = GetState().textInput.defaultImeMessage;
      return imeDefault ? imeDefault(window, message, wParam, lParam) : 0;
    }
    case WM_SYSKEYDOWN:
      // Bit 29 is the Alt flag set by TranslateKey, so F4 closes the window only together with
      // left Alt.
      if (wParam == VK_F4 && (static_cast<uintptr_t>(lParam) & (1u << 29)))
        PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_SYSCOMMAND:
      // Windows reserves the low four bits of the command, so they are masked off: 0xF063 is
      // handled as 0xF060, SC_CLOSE.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE: SendMessageA(window, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(window, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(window, SW_SHOWMAXIMIZED); break;
        case SC_RESTORE: ShowWindow(window, SW_RESTORE); break;
        default: break;
      }
      return 0;
    default: return 0;
  }
}

BOOL IsDialogMessageA(HWND, MSG*) { return FALSE; }
int TranslateAcceleratorA(HWND, HACCEL, MSG*) { return 0; }

// ---------------------------------------------------------------- timers

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  DWORD thread = GetCurrentThreadId();
  if (window) {
    Window* w = FindWindowRecord(window);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // A window's timer belongs to the window's thread, whichever thread sets it, since TakeTimer
    // gives a timer only to its own thread.
    thread = w->thread;
  } else {
    // Without a window the caller's id is ignored and a fresh one is returned, which KillTimer
    // needs together with a null window.
    id = s.nextThreadTimerId++;
  }
  // An interval of 0 would be due at every peek, and a loop that reads until the queue is empty
  // would not end.
  if (elapse < USER_TIMER_MINIMUM) elapse = USER_TIMER_MINIMUM;
  Timer timer{window, id, elapse, procedure, thread, GetTickCount() + elapse};
  for (Timer& t : s.timers) {
    // Setting a timer again with the same window and id replaces it and starts its period afresh.
    if (t.window == window && t.id == id) {
      t = timer;
      // For a window timer the result only signals success, since the caller's own id may be 0.
      return window ? 1 : id;
    }
  }
  s.timers.push_back(timer);
  return window ? 1 : id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  for (auto it = s.timers.begin(); it != s.timers.end(); ++it) {
    if (it->window == window && it->id == id) {
      s.timers.erase(it);
      // A WM_TIMER of it that waits in a queue is not delivered any more.
      return TRUE;
    }
  }
  return FALSE;
}

// ---------------------------------------------------------------- knobs

namespace knobs {

namespace {
void PushWindowEvent(HWND window, Uint8 event, int data1 = 0, int data2 = 0) {
  Window* w = FindWindowRecord(window);
  if (!w || !w->sdlId) return;
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = w->sdlId;
  e.window.event = event;
  e.window.data1 = data1;
  // The focus, minimise and close knobs leave data2 at 0, so it carries the mark that lets
  // TranslateWindowEvent accept a pushed focus change without a window manager. A resize uses the
  // field for its height.
  e.window.data2 = data2 ? data2 : kPushedEventMark;
  SDL_PushEvent(&e);
}
}  // namespace

void PushWindowFocus(HWND window, bool focused) {
  PushWindowEvent(window, focused ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST);
}

void PushWindowMinimized(HWND window, bool minimized) {
  PushWindowEvent(window, minimized ? SDL_WINDOWEVENT_MINIMIZED : SDL_WINDOWEVENT_RESTORED);
}

void PushWindowClose(HWND window) { PushWindowEvent(window, SDL_WINDOWEVENT_CLOSE); }

void PushWindowResize(HWND window, int clientWidth, int clientHeight) {
  // Goes through the same checks as a real resize, so pushing the size the window already has
  // produces no message.
  PushWindowEvent(window, SDL_WINDOWEVENT_SIZE_CHANGED, clientWidth, clientHeight);
}

void PushKey(HWND window, WPARAM virtualKey, bool down) {
  Window* w = FindWindowRecord(window);
  SDL_Scancode scancode = ScancodeFromVirtualKey(virtualKey);
  if (!w || scancode == SDL_SCANCODE_UNKNOWN) return;
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = w->sdlId;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = scancode;
  e.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
  e.key.keysym.mod = static_cast<Uint16>(SDL_GetModState());  // as SDL fills it from the keyboard
  SDL_PushEvent(&e);
}

void PushTextEditing(HWND window, const char* utf8, int start, int length) {
  Window* w = FindWindowRecord(window);
  if (!w || !utf8) return;
  SDL_Event e{};
  // The plain event holds its text in a fixed array that also needs room for the terminator, hence
  // the strict comparison. Longer text goes into a copy made with SDL's allocator, which Translate
  // frees.
  if (std::strlen(utf8) < sizeof e.edit.text) {
    e.type = SDL_TEXTEDITING;
    e.edit.windowID = w->sdlId;
    std::strncpy(e.edit.text, utf8, sizeof e.edit.text - 1);
    e.edit.start = start;
    e.edit.length = length;
  } else {
    e.type = SDL_TEXTEDITING_EXT;
    e.editExt.windowID = w->sdlId;
    e.editExt.text = SDL_strdup(utf8);
    e.editExt.start = start;
    e.editExt.length = length;
  }
  SDL_PushEvent(&e);
}

void PushTextInput(HWND window, const char* utf8) {
  Window* w = FindWindowRecord(window);
  if (!w || !utf8) return;
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = w->sdlId;
  // The event was zeroed above and at most one byte less than the array is copied, so the text
  // stays terminated; anything longer is cut there.
  std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
  SDL_PushEvent(&e);
}

}  // namespace knobs

}  // namespace plat
