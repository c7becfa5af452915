// The window family under a real X server (Xvfb): messages, timers,
// geometry, activation, input, display modes, the screen saver and the
// clipboard.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/kernel/knobs.h"
#include "platform/kernel/sysinfo.h"
#include "platform/window/knobs.h"
#include "platform/window/sdl_window.h"
#include "platform/window/window.h"

namespace plat {
namespace {

// Drives windows, messages, input, display modes, the clipboard, COM apartments and system queries
// through their Win32 calls, and checks some results against SDL or the host. RecordingProc, the
// procedure of the window classes made here, appends each message to g_seen before handling it. A
// window test typically calls Create, lets the first messages out with Drain, clears g_seen,
// causes one event, drains again and reads the record with CountSeen and LastSeen. The record is
// shared by the tests, so SetUp empties it.
struct Seen {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<Seen> g_seen;
LRESULT g_sizingResult = 0;
// The rectangle proposed by the last WM_SIZING, copied before RecordingProc changes it.
RECT g_sizingRect{};

// WM_SIZING carries a pointer to a rectangle that the sender reads back, so the answer is written
// in place and the message does not go on to DefWindowProcA.
LRESULT RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  g_seen.push_back(Seen{hwnd, message, wParam, lParam});
  if (message == WM_SIZING) {
    auto* r = reinterpret_cast<RECT*>(lParam);
    g_sizingRect = *r;
    r->bottom = r->top + (r->right - r->left);  // keep it square
    return g_sizingResult;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

int CountSeen(UINT message) {
  int n = 0;
  for (const Seen& s : g_seen) n += s.message == message;
  return n;
}

// Searches from the newest entry back and gives null when there is none. The pointer leads into
// g_seen, so use it before clearing the record or pumping more messages, as either can leave it
// dangling.
const Seen* LastSeen(UINT message) {
  for (auto it = g_seen.rbegin(); it != g_seen.rend(); ++it)
    if (it->message == message) return &*it;
  return nullptr;
}

// Dispatches everything waiting once the display server has answered every
// request so far, until a round trip brings nothing new (what a handler does
// may ask the server again).
void Drain() {
  // The cap ends the exchange if handlers keep asking the server for something new in every round.
  for (int round = 0; round < 20; ++round) {
    knobs::SyncWithDisplay();
    MSG msg;
    // Only looks, so the message found here is still there for the loop below to remove and
    // dispatch.
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) return;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
}

// Each test gets a freshly registered class and tracks one window, the last one made by Create.
// Windows made in another way must be destroyed by the test itself.
class WindowFamily : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EnsureSdlVideo()) << "needs a display (run under xvfb-run)";
    // The process id keeps the class name different from that of another test process running at
    // the same time.
    className = "ZtPlatformTest" + std::to_string(getpid());
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = className.c_str();
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(IDC_ARROW));
    ASSERT_NE(RegisterClassExA(&wc), 0);
    g_seen.clear();
  }
  void TearDown() override {
    // The window goes before its class, because a class that still has windows cannot be
    // unregistered. IsWindow is asked since some tests destroy the window themselves and leave the
    // old handle here.
    if (window && IsWindow(window)) DestroyWindow(window);
    Drain();
    UnregisterClassA(className.c_str(), nullptr);
    knobs::SetDesktopMode(0, 0, 0);
  }
  // Makes a window with an outer rectangle of 340 x 270 at (100, 50). With the default styles its
  // client area is 330 x 241 at (105, 74), the numbers that other tests build on.
  HWND Create(DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU, DWORD ex = WS_EX_CLIENTEDGE) {
    window =
        CreateWindowExA(ex, className.c_str(), "test", style, 100, 50, 340, 270, nullptr, nullptr, nullptr, nullptr);
    return window;
  }
  std::string className;
  HWND window = nullptr;
};

TEST_F(WindowFamily, CreationSendsCreateSizeMoveAndShowingActivates) {
  ASSERT_NE(Create(), nullptr);
  // Frame of a caption window with a client edge: 3 + 2 on each side, 19 more on top.
  RECT client, rect;
  ASSERT_TRUE(GetClientRect(window, &client));
  ASSERT_TRUE(GetWindowRect(window, &rect));
  EXPECT_EQ(client.right, 340 - 10);
  EXPECT_EQ(client.bottom, 270 - 10 - 19);
  EXPECT_EQ(rect.left, 100);
  EXPECT_EQ(rect.top, 50);
  POINT origin{0, 0};
  // The client origin lies inside the frame: 100 + 5 = 105 across and 50 + 5 + 19 = 74 down.
  ClientToScreen(window, &origin);
  EXPECT_EQ(origin.x, 105);
  EXPECT_EQ(origin.y, 74);
  EXPECT_EQ(CountSeen(WM_CREATE), 1);
  const Seen* size = LastSeen(WM_SIZE);
  ASSERT_NE(size, nullptr);
  // WM_SIZE and WM_MOVE describe the client area, not the outer rectangle, with width or x in the
  // low word and height or y in the high word.
  EXPECT_EQ(size->lParam, MAKELPARAM(330, 241));
  EXPECT_EQ(LastSeen(WM_MOVE)->lParam, MAKELPARAM(105, 74));

  // Shown without any focus event, the window is the active one.
  g_seen.clear();
  ShowWindow(window, SW_SHOW);
  EXPECT_EQ(GetForegroundWindow(), window);
  // Nothing was pumped since ShowWindow, so the activation messages must have been sent before it
  // returned.
  ASSERT_NE(LastSeen(WM_ACTIVATE), nullptr);
  EXPECT_EQ(LastSeen(WM_ACTIVATE)->wParam, WPARAM{WA_ACTIVE});
  EXPECT_EQ(LastSeen(WM_ACTIVATEAPP)->wParam, WPARAM{TRUE});

  SDL_Window* sdl = GetSdlWindow(window);
  ASSERT_NE(sdl, nullptr);
  EXPECT_TRUE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_OPENGL);
  EXPECT_EQ(GetWindowOfSdlWindow(sdl), window);
  // The SDL window covers the client area alone, so its size is 330 x 241 rather than 340 x 270.
  int w, h;
  SDL_GetWindowSize(sdl, &w, &h);
  EXPECT_EQ(w, 330);
  EXPECT_EQ(h, 241);
}

// A client area up to 16384 pixels wide or high is made; one pixel more is
// refused, as SDL refuses such a window.
TEST_F(WindowFamily, ClientAreaAbove16384IsRefused) {
  struct Case {
    // Each limit is tried on one axis with the other at 1, which shows that width and height are
    // checked separately and not by area.
    int clientWidth, clientHeight;
    bool made;
  } cases[] = {{16384, 1, true}, {1, 16384, true}, {16385, 1, false}, {1, 16385, false}, {100000, 100000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.clientWidth) + " x " + std::to_string(c.clientHeight));
    SetLastError(0);
    // A popup has no frame: its rectangle is its client area.
    HWND made = CreateWindowExA(0, className.c_str(), "big", WS_POPUP, 0, 0, c.clientWidth, c.clientHeight, nullptr,
                                nullptr, nullptr, nullptr);
    EXPECT_EQ(made != nullptr, c.made);
    if (!made) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
      continue;
    }
    RECT client;
    ASSERT_TRUE(GetClientRect(made, &client));
    EXPECT_EQ(client.right, c.clientWidth);
    EXPECT_EQ(client.bottom, c.clientHeight);
    // This window is not held in the fixture's member, so TearDown would not destroy it.
    DestroyWindow(made);
  }
}

TEST_F(WindowFamily, AdjustWindowRectMatchesTheWindowsFrame) {
  // The expected rectangles are the 100 x 100 client area grown by the frame. A caption window has
  // 3 on each side and 19 more on top, giving -3 and -22. A thick frame has 4, and with 2 for the
  // client edge this makes -6, and -25 on top. A plain border adds 1.
  struct Case {
    DWORD style, ex;
    RECT expected;
  } cases[] = {
      {WS_POPUP, 0, {0, 0, 100, 100}},
      {WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, {-3, -22, 103, 103}},
      {WS_POPUP | WS_CAPTION | WS_THICKFRAME, WS_EX_CLIENTEDGE, {-6, -25, 106, 106}},
      {WS_POPUP | WS_BORDER, 0, {-1, -1, 101, 101}},
  };
  for (const Case& c : cases) {
    RECT r{0, 0, 100, 100};
    AdjustWindowRectEx(&r, c.style, FALSE, c.ex);
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
  }
}

TEST_F(WindowFamily, SetWindowPosSendsMoveAndSizeOnlyOnChange) {
  ASSERT_NE(Create(), nullptr);
  g_seen.clear();
  // The same rectangle that Create used, so neither message may be sent.
  SetWindowPos(window, nullptr, 100, 50, 340, 270, SWP_NOZORDER);
  EXPECT_EQ(CountSeen(WM_SIZE), 0);
  EXPECT_EQ(CountSeen(WM_MOVE), 0);
  MoveWindow(window, 10, 20, 410, 330, TRUE);
  EXPECT_EQ(CountSeen(WM_MOVE), 1);
  EXPECT_EQ(CountSeen(WM_SIZE), 1);
  // The client area is the new size less the frame: 410 - 10 = 400 and 330 - 10 - 19 = 301.
  EXPECT_EQ(LastSeen(WM_SIZE)->lParam, MAKELPARAM(400, 301));
  RECT r;
  GetWindowRect(window, &r);
  EXPECT_EQ(r.right - r.left, 410);
  EXPECT_EQ(r.bottom - r.top, 330);
}

TEST_F(WindowFamily, PostedMessagesComeFirstThenQuitThenPaintThenTimers) {
  ASSERT_NE(Create(), nullptr);
  ShowWindow(window, SW_SHOW);
  Drain();
  // With the clock held still, the timer falls due only when the test advances it, however long
  // the calls between take.
  knobs::SetManualClock(true);
  bool called = false;
  // The timer procedure is a plain function pointer, so its lambda cannot capture the local flag
  // and reaches it through a static.
  static bool* s_called;
  s_called = &called;
  // The timer and the paint are requested before the posts, so the order checked below cannot come
  // from the order of the calls.
  SetTimer(window, 7, 20, [](HWND, UINT, UINT_PTR, DWORD) { *s_called = true; });
  InvalidateRect(window, nullptr, FALSE);
  PostMessageA(window, WM_USER + 1, 0, 0);
  PostThreadMessageA(GetCurrentThreadId(), WM_USER + 2, 0, 0);
  PostQuitMessage(3);
  // The clock counts nanoseconds: 20'000'000 is the timer's period of 20 ms.
  knobs::AdvanceManualClock(20'000'000);

  MSG msg;
  // A window filter sees only that window's messages; (HWND)-1 only thread messages.
  ASSERT_TRUE(PeekMessageA(&msg, reinterpret_cast<HWND>(static_cast<intptr_t>(-1)), 0, 0, PM_NOREMOVE));
  // PM_NOREMOVE leaves both peeked messages queued, so the loop below still meets them in their
  // normal order.
  EXPECT_EQ(msg.message, WM_USER + 2u);
  ASSERT_TRUE(PeekMessageA(&msg, window, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_USER + 1u);

  std::vector<UINT> order;
  // PeekMessageA returns true for WM_QUIT as well, unlike GetMessageA, so the loop goes on to the
  // paint and the timer.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    order.push_back(msg.message);
    DispatchMessageA(&msg);
    // A paint that nobody validates would be handed out again without end; this turns such a hang
    // into a failed size check.
    if (order.size() > 10) break;
  }
  // Put back before the ASSERT, which would leave the test at once and keep the clock manual for
  // later tests.
  knobs::SetManualClock(false);
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(order[0], WM_USER + 1u);
  EXPECT_EQ(order[1], WM_USER + 2u);
  EXPECT_EQ(order[2], WM_QUIT);
  EXPECT_EQ(order[3], WM_PAINT);  // validated by the default procedure
  EXPECT_EQ(order[4], WM_TIMER);
  EXPECT_TRUE(called);
}

TEST_F(WindowFamily, TimerProcedureRunsOnItsPeriodAndStopsWhenKilled) {
  ASSERT_NE(Create(), nullptr);
  Drain();
  knobs::SetManualClock(true);
  static int s_calls;
  static UINT_PTR s_id;
  // The statics outlive the test body, so the count is reset for a repeated run in the same
  // process.
  s_calls = 0;
  SetTimer(window, 32767, 32, [](HWND, UINT message, UINT_PTR id, DWORD) {
    EXPECT_EQ(message, WM_TIMER);
    s_id = id;
    ++s_calls;
  });
  // Takes what is waiting and returns when the queue is empty, so each call shows exactly what was
  // due at the current clock.
  auto pump = [] {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  };
  pump();
  EXPECT_EQ(s_calls, 0);
  // 31 ms of the 32 ms period: one short, so nothing may fire. The next step of 1 ms completes it.
  knobs::AdvanceManualClock(31'000'000);
  pump();
  EXPECT_EQ(s_calls, 0);
  knobs::AdvanceManualClock(1'000'000);
  pump();
  EXPECT_EQ(s_calls, 1);
  EXPECT_EQ(s_id, UINT_PTR{32767});
  // The clock has not moved, so the same period must not fire a second time.
  pump();
  EXPECT_EQ(s_calls, 1);
  knobs::AdvanceManualClock(32'000'000);
  pump();
  EXPECT_EQ(s_calls, 2);
  EXPECT_TRUE(KillTimer(window, 32767));
  // 100 ms would cover three more periods, but the killed timer leaves the count at 2.
  knobs::AdvanceManualClock(100'000'000);
  pump();
  EXPECT_EQ(s_calls, 2);
  knobs::SetManualClock(false);
}

TEST_F(WindowFamily, PaintCarriesTheInvalidRectangleUntilValidated) {
  ASSERT_NE(Create(), nullptr);
  ShowWindow(window, SW_SHOW);
  // Showing the window can make all of it invalid. Draining lets the default procedure validate
  // that first, so only the part set below remains.
  Drain();
  RECT part{10, 20, 30, 40};
  InvalidateRect(window, &part, FALSE);
  RECT update;
  ASSERT_TRUE(GetUpdateRect(window, &update, FALSE));
  EXPECT_EQ(update.left, 10);
  EXPECT_EQ(update.bottom, 40);
  PAINTSTRUCT ps;
  // BeginPaint hands the invalid rectangle over in rcPaint and validates it, which is why
  // GetUpdateRect finds nothing afterwards.
  ASSERT_NE(BeginPaint(window, &ps), nullptr);
  EXPECT_EQ(ps.rcPaint.left, 10);
  EXPECT_EQ(ps.rcPaint.top, 20);
  EXPECT_EQ(ps.rcPaint.right, 30);
  EXPECT_EQ(ps.rcPaint.bottom, 40);
  EndPaint(window, &ps);
  EXPECT_FALSE(GetUpdateRect(window, &update, FALSE));
}

TEST_F(WindowFamily, FocusAndMinimiseReportedThroughThePump) {
  ASSERT_NE(Create(), nullptr);
  ShowWindow(window, SW_SHOW);
  Drain();
  g_seen.clear();
  // The pushed event only waits in the queue; the activation messages come once Drain pumps it.
  knobs::PushWindowFocus(window, false);
  Drain();
  ASSERT_NE(LastSeen(WM_ACTIVATE), nullptr);
  // Only the low word holds the activation state; the high word tells whether the window is
  // minimised.
  EXPECT_EQ(LOWORD(LastSeen(WM_ACTIVATE)->wParam), WA_INACTIVE);
  EXPECT_EQ(LastSeen(WM_ACTIVATEAPP)->wParam, WPARAM{FALSE});
  EXPECT_EQ(GetForegroundWindow(), nullptr);

  g_seen.clear();
  knobs::PushWindowFocus(window, true);
  Drain();
  EXPECT_EQ(LastSeen(WM_ACTIVATE)->wParam, WPARAM{WA_ACTIVE});
  EXPECT_EQ(GetForegroundWindow(), window);

  g_seen.clear();
  knobs::PushWindowMinimized(window, true);
  Drain();
  EXPECT_TRUE(IsIconic(window));
  EXPECT_EQ(LastSeen(WM_SIZE)->wParam, SIZE_MINIMIZED);
  // Minimising also deactivates, without a focus event of its own, and the 1 in the high word
  // marks the window as minimised.
  EXPECT_EQ(LastSeen(WM_ACTIVATE)->wParam, MAKEWPARAM(WA_INACTIVE, 1));

  g_seen.clear();
  knobs::PushWindowMinimized(window, false);
  Drain();
  EXPECT_FALSE(IsIconic(window));
  EXPECT_EQ(LastSeen(WM_SIZE)->wParam, SIZE_RESTORED);
  // Restoring activates the window again, also without a pushed focus event.
  EXPECT_EQ(LastSeen(WM_ACTIVATE)->wParam, WPARAM{WA_ACTIVE});
}

TEST_F(WindowFamily, CloseButtonEndsInDestroyThroughDefaultHandling) {
  ASSERT_NE(Create(), nullptr);
  ShowWindow(window, SW_SHOW);
  knobs::PushWindowClose(window);
  Drain();
  // One message leads to the next: RecordingProc passes each to DefWindowProcA, which turns the
  // close command into WM_CLOSE and that into the destruction. A count of one each shows that no
  // step is repeated.
  EXPECT_EQ(CountSeen(WM_SYSCOMMAND), 1);
  EXPECT_EQ(CountSeen(WM_CLOSE), 1);
  EXPECT_EQ(CountSeen(WM_DESTROY), 1);
  EXPECT_FALSE(IsWindow(window));
}

TEST_F(WindowFamily, UserResizeOffersSizingAndAppliesTheAnswer) {
  ASSERT_NE(Create(WS_POPUP | WS_CAPTION | WS_THICKFRAME, 0), nullptr);
  ShowWindow(window, SW_SHOW);
  Drain();
  RECT before;
  GetWindowRect(window, &before);
  g_seen.clear();
  // The size pushed is that of the client area, as SDL measures its windows.
  knobs::PushWindowResize(window, 500, 300);
  Drain();
  ASSERT_EQ(CountSeen(WM_SIZING), 1);
  const Seen* sizing = LastSeen(WM_SIZING);
  EXPECT_EQ(sizing->wParam, WMSZ_BOTTOMRIGHT);
  // Proposed: the window grown to a 500 x 300 client, top-left kept.
  EXPECT_EQ(g_sizingRect.left, before.left);
  // A thick frame without a client edge takes 4 on each side, so 500 becomes 508. The height gains
  // the caption too: 300 + 8 + 19 = 327.
  EXPECT_EQ(g_sizingRect.right - g_sizingRect.left, 500 + 8);
  EXPECT_EQ(g_sizingRect.bottom - g_sizingRect.top, 300 + 8 + 19);
  // The procedure made the window square: the client is 500 x (508 - 27).
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, 500);
  EXPECT_EQ(client.bottom, 508 - 27);
  // RecordingProc set the height to the width of 508, and taking off 8 + 19 leaves 481. The size
  // message must carry this answer, not the 300 first proposed.
  EXPECT_EQ(LastSeen(WM_SIZE)->lParam, MAKELPARAM(500, 481));
}

TEST_F(WindowFamily, ControlAndAltLettersTranslateToControlCodesAndSystemCharacters) {
  ASSERT_NE(Create(), nullptr);
  ShowWindow(window, SW_SHOW);
  Drain();
  struct Case {
    SDL_Keymod modifiers;
    WPARAM key;
    UINT keyMessage, charMessage;
    WPARAM character;
  };
  // Control turns a letter into its place in the alphabet: A is 1, V is 22 (0x16) and Z is 26
  // (0x1A). Alt keeps the character itself, in lower case as Shift is not held, but moves both
  // messages to their system kinds.
  const Case cases[] = {
      // clang-format off
      {KMOD_LCTRL, 'A', WM_KEYDOWN, WM_CHAR, 1},
      {KMOD_LCTRL, 'V', WM_KEYDOWN, WM_CHAR, 0x16},
      {KMOD_LCTRL, 'Z', WM_KEYDOWN, WM_CHAR, 0x1A},
      {KMOD_LALT, 'A', WM_SYSKEYDOWN, WM_SYSCHAR, 'a'},
      {KMOD_LALT, '7', WM_SYSKEYDOWN, WM_SYSCHAR, '7'},
      // clang-format on
  };
  for (const Case& c : cases) {
    g_seen.clear();
    SDL_SetModState(c.modifiers);  // held while the press is translated
    knobs::PushKey(window, c.key, true);
    Drain();
    SDL_SetModState(KMOD_NONE);
    knobs::PushKey(window, c.key, false);
    Drain();
    const Seen* down = LastSeen(c.keyMessage);
    ASSERT_NE(down, nullptr) << c.key;
    EXPECT_EQ(down->wParam, c.key);
    const Seen* character = LastSeen(c.charMessage);
    ASSERT_NE(character, nullptr) << c.key;
    EXPECT_EQ(character->wParam, c.character) << c.key;
    // The other kind of character message must be absent, so that one key press is not reported
    // twice.
    EXPECT_EQ(LastSeen(c.charMessage == WM_CHAR ? WM_SYSCHAR : WM_CHAR), nullptr) << c.key;
  }
}

TEST_F(WindowFamily, KeysAndTypedTextBecomeKeyAndCharacterMessages) {
  ASSERT_NE(Create(), nullptr);
  ShowWindow(window, SW_SHOW);
  Drain();
  g_seen.clear();
  knobs::PushKey(window, VK_RETURN, true);
  knobs::PushKey(window, VK_RETURN, false);
  knobs::PushKey(window, VK_LEFT, true);
  knobs::PushTextInput(window, "a\xE3\x81\x82");  // "a" and HIRAGANA A
  Drain();
  std::vector<Seen> keys, chars;
  // Key and character messages come interleaved in the record, so they are split to check the
  // order within each kind.
  for (const Seen& s : g_seen) {
    if (s.message == WM_KEYDOWN || s.message == WM_KEYUP) keys.push_back(s);
    if (s.message == WM_CHAR) chars.push_back(s);
  }
  // Return down, Return up and Left down. The typed text adds characters but no key messages.
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].message, WM_KEYDOWN);
  EXPECT_EQ(keys[0].wParam, VK_RETURN);
  // Bits 16 to 23 of lParam hold the scan code, 0x1C for Return.
  EXPECT_EQ((static_cast<uintptr_t>(keys[0].lParam) >> 16) & 0xFF, 0x1Cu);
  EXPECT_EQ(keys[1].message, WM_KEYUP);
  // Bit 31 is set when the key is being released.
  EXPECT_NE(static_cast<uintptr_t>(keys[1].lParam) & (1u << 31), 0u);
  EXPECT_EQ(keys[2].wParam, VK_LEFT);
  EXPECT_NE(static_cast<uintptr_t>(keys[2].lParam) & (1u << 24), 0u);  // extended key
  // Return makes a carriage return; the text arrives as cp932 bytes (82 A0 for the kana).
  ASSERT_EQ(chars.size(), 4u);
  EXPECT_EQ(chars[0].wParam, 13u);
  EXPECT_EQ(chars[1].wParam, WPARAM{'a'});
  EXPECT_EQ(chars[2].wParam, 0x82u);
  EXPECT_EQ(chars[3].wParam, 0xA0u);
}

TEST_F(WindowFamily, DesktopDepthIsBytesPerPixelTimesEight) {
  // Xvfb runs a 24-bit deep screen, stored at 4 bytes per pixel.
  SDL_DisplayMode desktop;
  ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), SDL_BYTESPERPIXEL(desktop.format) * 8);
  // The fixed value is checked only on a 24-bit screen, so the test also holds on a display with
  // another depth.
  if (SDL_BITSPERPIXEL(desktop.format) == 24) {
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
  }
  EXPECT_EQ(GetDeviceCaps(screen, PLANES), 1);
  EXPECT_EQ(GetDeviceCaps(screen, HORZRES), desktop.w);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), desktop.w);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), desktop.h);

  // The desktop's size is listed at 32 and at 16 bits.
  bool at32 = false, at16 = false;
  DEVMODEA mode{};
  // The list ends at the first index that is refused. Modes of other sizes are skipped, as only
  // the depths offered at the desktop's size matter.
  for (DWORD i = 0; EnumDisplaySettingsA(nullptr, i, &mode); ++i) {
    if (static_cast<int>(mode.dmPelsWidth) != desktop.w || static_cast<int>(mode.dmPelsHeight) != desktop.h) continue;
    at32 |= mode.dmBitsPerPel == 32;
    at16 |= mode.dmBitsPerPel == 16;
  }
  EXPECT_TRUE(at32);
  EXPECT_TRUE(at16);
}

TEST_F(WindowFamily, DisplayChangesAreBroadcast) {
  ASSERT_NE(Create(), nullptr);
  Drain();
  g_seen.clear();
  DEVMODEA mode{};
  mode.dmSize = sizeof mode;
  mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL;
  mode.dmPelsWidth = 12345;
  mode.dmPelsHeight = 99;
  mode.dmBitsPerPel = 16;
  // A size that no display offers is refused, and the count of zero below shows that the refusal
  // is not broadcast either.
  EXPECT_EQ(ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN), DISP_CHANGE_BADMODE);
  DEVMODEA desktop{};
  ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &desktop));
  mode.dmPelsWidth = desktop.dmPelsWidth;
  mode.dmPelsHeight = desktop.dmPelsHeight;
  // CDS_TEST only asks whether the mode would be accepted, so nothing changes and no window is
  // told.
  EXPECT_EQ(ChangeDisplaySettingsA(&mode, CDS_TEST), DISP_CHANGE_SUCCESSFUL);
  Drain();
  EXPECT_EQ(CountSeen(WM_DISPLAYCHANGE), 0);
  EXPECT_EQ(ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN), DISP_CHANGE_SUCCESSFUL);
  HDC screen = GetDC(nullptr);
  // The depth reported for the screen follows the mode that was set, not the depth of the real
  // desktop.
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 16);
  ReleaseDC(nullptr, screen);
  Drain();
  ASSERT_EQ(CountSeen(WM_DISPLAYCHANGE), 1);
  EXPECT_EQ(LastSeen(WM_DISPLAYCHANGE)->wParam, 16u);
  EXPECT_EQ(LastSeen(WM_DISPLAYCHANGE)->lParam,
            MAKELPARAM(static_cast<int>(desktop.dmPelsWidth), static_cast<int>(desktop.dmPelsHeight)));
  // A null mode returns to the desktop's own settings, which is a change too and is broadcast as
  // the second one.
  EXPECT_EQ(ChangeDisplaySettingsA(nullptr, 0), DISP_CHANGE_SUCCESSFUL);
  Drain();
  EXPECT_EQ(CountSeen(WM_DISPLAYCHANGE), 2);
  EXPECT_EQ(LastSeen(WM_DISPLAYCHANGE)->wParam, WPARAM{desktop.dmBitsPerPel});

  // A change of the desktop itself reaches the windows in the same way, with the depth in wParam
  // and the size in lParam.
  knobs::SetDesktopMode(1024, 768, 24);
  Drain();
  EXPECT_EQ(LastSeen(WM_DISPLAYCHANGE)->wParam, 24u);
  EXPECT_EQ(LastSeen(WM_DISPLAYCHANGE)->lParam, MAKELPARAM(1024, 768));
}

TEST_F(WindowFamily, ScreenSaverSwitchAndForegroundTimeout) {
  EXPECT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDWININICHANGE));
  // The switch is checked twice: here by its effect, then by what the matching query reports.
  EXPECT_FALSE(knobs::IsScreenSaverEnabled());
  BOOL active = TRUE;
  SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0);
  EXPECT_FALSE(active);
  EXPECT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, SPIF_SENDWININICHANGE));
  EXPECT_TRUE(knobs::IsScreenSaverEnabled());

  // The old value is read first and put back at the end, so the setting does not leak into later
  // tests.
  DWORD timeout = 0;
  SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
  // When setting, the pointer argument carries the number itself and not an address; when reading,
  // it is the address of the variable to fill.
  SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void*>(uintptr_t{1234}), 0);
  DWORD now = 0;
  SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &now, 0);
  EXPECT_EQ(now, 1234u);
  SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void*>(uintptr_t{timeout}), 0);
}

TEST_F(WindowFamily, ClipboardTextIsCp932HereAndUtf8OnTheSystem) {
  ASSERT_NE(Create(), nullptr);
  const char cp932[] = "ABC\x82\xA0";  // "ABC" and HIRAGANA A
  // sizeof counts the final null, so the block has 6 bytes. CF_TEXT needs that null to mark its
  // end.
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, sizeof cp932);
  std::memcpy(GlobalLock(block), cp932, sizeof cp932);
  ASSERT_TRUE(OpenClipboard(window));
  EXPECT_TRUE(EmptyClipboard());
  // On success the clipboard owns the block, so the test must not free it.
  EXPECT_NE(SetClipboardData(CF_TEXT, block), nullptr);
  EXPECT_TRUE(CloseClipboard());

  char* utf8 = SDL_GetClipboardText();
  EXPECT_STREQ(utf8, "ABC\xE3\x81\x82");
  // SDL allocates the text it returns, and the caller has to release it with SDL_free.
  SDL_free(utf8);

  SDL_SetClipboardText("x\xE3\x81\x84");  // "x" and HIRAGANA I (82 A2)
  ASSERT_TRUE(OpenClipboard(window));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  HGLOBAL data = GetClipboardData(CF_TEXT);
  ASSERT_NE(data, nullptr);
  EXPECT_STREQ(static_cast<const char*>(GlobalLock(data)), "x\x82\xA2");
  // Four bytes: "x", 82, A2 and the final null. The block stays the clipboard's, so it is not
  // freed here.
  EXPECT_EQ(GlobalSize(data), 4u);
  CloseClipboard();
}

TEST_F(WindowFamily, CursorShowsWhileTheCountIsNotNegative) {
  ASSERT_NE(Create(), nullptr);
  // ShowCursor returns the new count. It starts at 0, so one hide gives -1 and the cursor
  // vanishes; one show brings it back to 0 and to view.
  EXPECT_EQ(ShowCursor(FALSE), -1);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  EXPECT_EQ(ShowCursor(TRUE), 0);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
  // Setting no cursor hides it even though the count is 0. The call returns the cursor it
  // replaced, which is set again below so that later tests find it unchanged.
  HCURSOR arrow = SetCursor(nullptr);
  EXPECT_NE(arrow, nullptr);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  SetCursor(arrow);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}

TEST_F(WindowFamily, ProgramIconResourceShowsOnTheWindow) {
  std::vector<uint32_t> pixels(32 * 32);
  // Every pixel is opaque and the colours vary from one to the next, so shifted or swapped rows
  // would show in the comparison. Pixel 0 is FF000000 and pixel 1 is FF9E3779; bits that spill
  // past the colour are covered by the FF on top.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
  RegisterIconResource(108, 32, 32, pixels.data());
  // Only the program's module has resources; stock icons stay stock.
  EXPECT_EQ(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(109)), nullptr);
  HICON stock = LoadIconA(nullptr, MAKEINTRESOURCEA(IDI_APPLICATION));
  EXPECT_NE(stock, nullptr);
  EXPECT_FALSE(knobs::GetIconPixels(stock, nullptr, nullptr, nullptr));
  HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(108));
  ASSERT_NE(icon, nullptr);
  int w = 0, h = 0;
  std::vector<uint32_t> got;
  ASSERT_TRUE(knobs::GetIconPixels(icon, &w, &h, &got));
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  EXPECT_EQ(got, pixels);

  ASSERT_NE(Create(), nullptr);
  // The fixture's class is registered without an icon, so its windows start with none.
  EXPECT_EQ(knobs::GetShownWindowIcon(window), nullptr);
  // Changing the class also changes a window that already exists, without making it anew.
  SetClassLongPtrA(window, GCLP_HICON, reinterpret_cast<uintptr_t>(icon));
  EXPECT_EQ(knobs::GetShownWindowIcon(window), icon);

  // A class made with the icon shows it from the start.
  std::string other = className + "Icon";
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = RecordingProc;
  wc.lpszClassName = other.c_str();
  wc.hIcon = icon;
  ASSERT_NE(RegisterClassExA(&wc), 0);
  HWND second = CreateWindowExA(0, other.c_str(), "icon", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(knobs::GetShownWindowIcon(second), icon);
  // The fixture knows neither this window nor its class, so both are removed here, the window
  // first.
  DestroyWindow(second);
  Drain();
  UnregisterClassA(other.c_str(), nullptr);
}

TEST_F(WindowFamily, ClassesRefuseDuplicatesAndUnregisterOnlyWithoutWindows) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = RecordingProc;
  wc.lpszClassName = className.c_str();
  // SetUp has already registered this name, so a second registration has to fail.
  EXPECT_EQ(RegisterClassExA(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  ASSERT_NE(Create(), nullptr);
  EXPECT_FALSE(UnregisterClassA(className.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  // Found by class in any case, by class and title.
  std::string upper = className;
  // toupper is defined only for values that fit an unsigned char, so a plain char, which may be
  // negative, is converted first.
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(FindWindowA(upper.c_str(), nullptr), window);
  EXPECT_EQ(FindWindowA(className.c_str(), "test"), window);
  EXPECT_EQ(FindWindowA(className.c_str(), "other"), nullptr);
  DestroyWindow(window);
  EXPECT_EQ(FindWindowA(className.c_str(), nullptr), nullptr);
  // Without windows the class goes, once.
  EXPECT_TRUE(UnregisterClassA(className.c_str(), nullptr));
  // TearDown tries to unregister the class once more; it ignores the result, so the failure there
  // does no harm.
  EXPECT_FALSE(UnregisterClassA(className.c_str(), nullptr));
}

TEST_F(WindowFamily, AbsentFacilitiesReportFailure) {
  ASSERT_NE(Create(), nullptr);
  EXPECT_EQ(SetWindowRgn(window, nullptr, FALSE), 0);
  EXPECT_FALSE(SetMenu(window, nullptr));
  EXPECT_FALSE(DrawMenuBar(window));
  MSG msg{};
  EXPECT_EQ(TranslateAcceleratorA(window, nullptr, &msg), 0);
  EXPECT_FALSE(IsDialogMessageA(window, &msg));
  HMODULE user32 = LoadLibraryA("user32");
  // Holds both when the library cannot be loaded and when it loads without this function.
  EXPECT_EQ(user32 ? GetProcAddress(user32, "UpdateLayeredWindow") : nullptr, nullptr);
  EXPECT_EQ(LoadLibraryA("dwmapi.dll"), nullptr);
}

// What the display libraries say while the video starts is kept aside (a
// display that refuses the program is told in one line); then standard
// output and standard error are the files they were, so that what the program
// says later reaches its terminal or the files it was given. 0 when they are,
// 1 when not, 2 when the video does not start.
int StreamsAfterTheVideoStarts() {
  struct stat before[2] = {}, after[2] = {};
  bool same = fstat(STDOUT_FILENO, &before[0]) == 0 && fstat(STDERR_FILENO, &before[1]) == 0;
  // Both streams are recorded before this call, as the start of the video is what might redirect
  // them.
  if (!EnsureSdlVideo()) return 2;
  same = same && fstat(STDOUT_FILENO, &after[0]) == 0 && fstat(STDERR_FILENO, &after[1]) == 0;
  // Device and inode together identify a file, so equal pairs mean that the descriptor leads where
  // it did before. The loop stops at the first stream that differs.
  for (int i = 0; same && i < 2; ++i) same = after[i].st_dev == before[i].st_dev && after[i].st_ino == before[i].st_ino;
  return same ? 0 : 1;
}

TEST(WindowFamilyStart, TheStandardStreamsAreAsTheyWereOnceTheVideoHasStarted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new process, whose video has not started
  // The function's result becomes the exit code of the child process, so a failure report shows
  // whether a stream changed (1) or the video did not start (2).
  EXPECT_EXIT(std::exit(StreamsAfterTheVideoStarts()), ::testing::ExitedWithCode(0), "");
}

TEST(ComFamily, ApartmentsNestAndCreationNeedsARegisteredClass) {
  int reserved = 0;  // must be null: refused, and no apartment is joined
  EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
  // S_OK and not S_FALSE proves that the refused call above joined nothing.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  // The mode cannot change while the thread is in an apartment. This failed call does not count,
  // so the two CoUninitialize calls below match the two successful joins.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
  const CLSID clsid{0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
  const IID iid{0x87654321, 3, 4, {8, 7, 6, 5, 4, 3, 2, 1}};
  // Starts as a value that is not null, so the check below proves that a failed creation clears
  // it.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  // Its address stands in for a created object; being static, it can be used by a lambda that
  // captures nothing. The test only compares the pointer and never calls through it.
  static int s_made;
  RegisterComClass(clsid, [](const IID&, void** out) {
    ++s_made;
    *out = &s_made;
    return S_OK;
  });
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, &object), S_OK);
  EXPECT_EQ(object, &s_made);
  CoUninitialize();
  CoUninitialize();
  // The class is still registered, but the thread has left its apartment, and that is checked
  // first.
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, &object), CO_E_NOTINITIALIZED);
}

TEST(ComFamily, OneMultithreadedApartmentServesEveryThread) {
  // Differs from the id in the test above, which expects its class not to be registered yet when
  // it starts.
  const CLSID clsid{0x12345679, 1, 2, {1, 2, 3, 4, 5, 6, 7, 9}};
  static int s_object;
  RegisterComClass(clsid, [](const IID&, void** out) {
    *out = &s_object;
    return S_OK;
  });
  // What a thread that joined no apartment gets from CoCreateInstance.
  auto createOnAnotherThread = [&] {
    HRESULT hr = E_FAIL;
    // The thread is joined before hr is read, so the reference stays valid and the value is
    // complete.
    std::thread([&] {
      void* object = nullptr;
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, &object);
    }).join();
    return hr;
  };
  EXPECT_EQ(createOnAnotherThread(), CO_E_NOTINITIALIZED);
  // A single-threaded apartment belongs to its thread alone.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(createOnAnotherThread(), CO_E_NOTINITIALIZED);
  CoUninitialize();
  // The multithreaded one takes in every thread until its last holder leaves.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  EXPECT_EQ(createOnAnotherThread(), S_OK);
  HRESULT joined = E_FAIL;
  // The new thread has joined nothing itself, so its choice is no change of mode. Its
  // CoUninitialize ends only its own apartment and leaves the shared one alone.
  std::thread([&] {
    joined = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CoUninitialize();
  }).join();
  EXPECT_EQ(joined, S_OK) << "a thread may still choose an apartment of its own";
  // Two joins were made, so one holder remains after this call and other threads are still served.
  // The next call removes the last one.
  CoUninitialize();
  EXPECT_EQ(createOnAnotherThread(), S_OK);
  CoUninitialize();
  EXPECT_EQ(createOnAnotherThread(), CO_E_NOTINITIALIZED);
}

TEST(SystemInfo, FixedVersionAndMemoryFromTheSystem) {
  OSVERSIONINFOA v{};
  // The caller must state the structure's size beforehand, and a wrong one is refused. The memory
  // query below is held to the same rule.
  v.dwOSVersionInfoSize = 100;
  EXPECT_FALSE(GetVersionExA(&v));
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExA(&v));
  // The version is a fixed answer, 6.1 build 7601, and does not depend on the host.
  EXPECT_EQ(v.dwMajorVersion, 6u);
  EXPECT_EQ(v.dwMinorVersion, 1u);
  EXPECT_EQ(v.dwBuildNumber, 7601u);
  EXPECT_EQ(v.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_STREQ(v.szCSDVersion, "Service Pack 1");

  MEMORYSTATUSEX m{};
  m.dwLength = 60;
  EXPECT_FALSE(GlobalMemoryStatusEx(&m));
  m.dwLength = sizeof m;
  ASSERT_TRUE(GlobalMemoryStatusEx(&m));
  long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  // Both factors are widened before multiplying, as the product can pass 32 bits: 2,000,000 pages
  // of 4096 bytes are 8,192,000,000.
  EXPECT_EQ(m.ullTotalPhys, static_cast<ULONGLONG>(pages) * static_cast<ULONGLONG>(pageSize));
  // Free memory changes from moment to moment, so only its bounds can be checked.
  EXPECT_LE(m.ullAvailPhys, m.ullTotalPhys);
  EXPECT_LE(m.dwMemoryLoad, 100u);
}

}  // namespace
}  // namespace plat
