// Window classes, windows, their geometry and styles, activation and the
// instance lock behind FindWindowA.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/window/internal.h"
#include "platform/window/presenter.h"
#include "platform/window/sdl_window.h"

namespace plat {

namespace win {

namespace {

// Stands for a window of another process found through its class lock.
HWND const kForeignWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0xFFF1));
// Stands for the desktop: a window that always exists and is nobody's.
HWND const kDesktopWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0xFFF2));

// Frame widths in pixels that FrameInsets adds up. They are fixed numbers, so the outer rectangles
// reported to the program do not depend on the decorations the desktop really draws.
constexpr int kCaption = 19;
constexpr int kFixedFrame = 3;
constexpr int kSizingFrame = 4;
constexpr int kBorder = 1;
constexpr int kClientEdge = 2;
constexpr size_t kRememberedRequests = 8;

// Appends a value and drops the oldest once the list passes kRememberedRequests: the ninth entry
// pushes out the first. ApplyClientRect keeps its recent position and size requests to SDL this
// way.
template <class T>
void Remember(std::vector<T>& list, const T& value) {
  list.push_back(value);
  if (list.size() > kRememberedRequests) list.erase(list.begin());
}

// Translates the styles for SDL_CreateWindow. The window starts hidden whatever the style says,
// because ShowWindow is what makes it visible and keeps the record's `visible` in step.
Uint32 SdlFlagsOf(DWORD style, DWORD exStyle) {
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
  // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME together, so the whole mask is compared. A
  // plain non-zero test would take a window with only a thin border for one with a title bar.
  if ((style & WS_CAPTION) != WS_CAPTION) flags |= SDL_WINDOW_BORDERLESS;
  if (style & WS_THICKFRAME) flags |= SDL_WINDOW_RESIZABLE;
  if (exStyle & WS_EX_TOPMOST) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  if (exStyle & WS_EX_TOOLWINDOW) flags |= SDL_WINDOW_SKIP_TASKBAR;
  return flags;
}

// Repeats on a living SDL window the style bits that are switched after creation. WS_EX_TOOLWINDOW
// is not among them: its taskbar flag is applied by SdlFlagsOf at creation only.
void ApplyStyleToSdl(Window* w) {
  if (!w->sdl) return;
  SDL_SetWindowBordered(w->sdl, (w->style & WS_CAPTION) == WS_CAPTION ? SDL_TRUE : SDL_FALSE);
  SDL_SetWindowResizable(w->sdl, (w->style & WS_THICKFRAME) ? SDL_TRUE : SDL_FALSE);
  SDL_SetWindowAlwaysOnTop(w->sdl, (w->exStyle & WS_EX_TOPMOST) ? SDL_TRUE : SDL_FALSE);
}

// ---------------------------------------------------------------- instance locks

sockaddr_un LockAddress(const std::string& classKey, socklen_t* length) {
  // FNV-1a of the lower-case class name and the X display: windows are found
  // on their own desktop only, so programs on another display (a second
  // session, a headless test server) never see each other. The user id keeps
  // users apart.
  uint64_t hash = 1469598103934665603ull;
  // The key must arrive in lower case already, as the keys of the class map do. Nothing is folded
  // here, and a different spelling would give a different lock.
  for (unsigned char c : classKey) hash = (hash ^ c) * 1099511628211ull;
  const char* display = std::getenv("DISPLAY");
  // A separator between the two strings: without it, class "a" on display "b:0" would hash the
  // same as class "ab" on display ":0".
  hash = (hash ^ 0xFFu) * 1099511628211ull;
  for (const char* p = display ? display : ""; *p; ++p)
    hash = (hash ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The longest name is 13 characters of prefix, 10 digits of user id, a dash and 16 hex digits,
  // 40 in all, which fits both this buffer and sun_path.
  char name[96];
  int n = std::snprintf(name, sizeof name, "ztlib-window-%u-%016llx", static_cast<unsigned>(getuid()),
                        static_cast<unsigned long long>(hash));
  address.sun_path[0] = 0;  // abstract name: nothing on disk, gone with the process
  // The text is copied without its terminator, and the length stops right after it. Abstract names
  // are compared over their full length, so counting the zero padding would make it part of the
  // name.
  std::memcpy(address.sun_path + 1, name, static_cast<size_t>(n));
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(n));
  return address;
}

// A socket bound to the class's name, or -1 when the name is taken.
int BindClassName(const std::string& classKey) {
  // Binding alone is the lock; the socket neither listens nor accepts. Close-on-exec matters
  // because a program started from this one would otherwise inherit the descriptor and keep the
  // name taken after this process has gone.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  socklen_t length;
  sockaddr_un address = LockAddress(classKey, &length);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Counts the windows of a class in this process; the first one binds the name and the others share
// the descriptor. Called with the state mutex held. If the bind fails, the count still rises with
// fd at -1, and no new attempt is made until the count has gone back to zero.
void AcquireClassLock(const std::string& classKey) {
  ClassLock& lock = GetState().classLocks[classKey];
  if (lock.references++ == 0) lock.fd = BindClassName(classKey);  // -1: held by another process
}

// Closing the last descriptor frees the abstract name at once for other processes. The entry is
// erased too, so the next AcquireClassLock starts from zero and binds again.
void ReleaseClassLock(const std::string& classKey) {
  auto& locks = GetState().classLocks;
  auto it = locks.find(classKey);
  if (it == locks.end()) return;
  if (--it->second.references > 0) return;
  if (it->second.fd >= 0) close(it->second.fd);
  locks.erase(it);
}

// Answers by trying to take the name and giving it straight back. An entry of our own with fd -1
// does not settle the question, since another process held the name when we tried; it may have
// left since, so the probe runs.
bool IsClassLockedElsewhere(const std::string& classKey) {
  const auto& locks = GetState().classLocks;
  auto it = locks.find(classKey);
  if (it != locks.end() && it->second.fd >= 0) return false;  // ours
  int probe = BindClassName(classKey);
  if (probe < 0) return true;
  close(probe);
  return false;
}

// ---------------------------------------------------------------- registry

State& GetState() {
  // Allocated once and never deleted, so the state outlives the destruction of other static
  // objects at exit.
  static State* state = new State();
  return *state;
}

// Folds A to Z without consulting the locale, so keys are the same whatever setlocale was given. A
// null text gives an empty key, which RegisterClassExA refuses to register.
std::string LowerAscii(const char* text) {
  std::string s(text ? text : "");
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

Window* FindWindowRecord(HWND window) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  auto it = s.windows.find(reinterpret_cast<uintptr_t>(window));
  return it == s.windows.end() ? nullptr : it->second;
}

// A walk over the windows, as the map is keyed by handle. DestroyWindow takes the record out of
// the map, so an SDL event that arrives late for a destroyed window finds nothing.
Window* FindWindowBySdlId(Uint32 id) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  for (auto& [key, w] : s.windows)
    if (w->sdlId == id) return w;
  return nullptr;
}

// The distance from client area to outer edge on each side. The widest frame wins, so
// WS_THICKFRAME is tested before the caption. A caption with a thick frame gives 4 left, right and
// below, and 4 + 19 = 23 on top; a caption alone gives 3 and 22. WS_EX_CLIENTEDGE adds 2 to every
// side.
RECT FrameInsets(DWORD style, DWORD exStyle) {
  int border = 0;
  // clang-format off
  if (style & WS_THICKFRAME) border = kSizingFrame;
  else if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_DLGFRAME)) border = kFixedFrame;
  else if (style & WS_BORDER) border = kBorder;
  // clang-format on
  if (exStyle & WS_EX_CLIENTEDGE) border += kClientEdge;
  int top = border + ((style & WS_CAPTION) == WS_CAPTION ? kCaption : 0);
  return RECT{border, top, border, border};
}

// Only the client rectangle is stored; the outer one is derived each time. With insets 4 and 23, a
// client area of (104,123)-(744,603) gives (100,100)-(748,607). A style change therefore alters
// the outer rectangle while the client area stays put.
RECT WindowRectOf(const Window& w) {
  RECT f = FrameInsets(w.style, w.exStyle);
  return RECT{w.client.left - f.left, w.client.top - f.top, w.client.right + f.right, w.client.bottom + f.bottom};
}

// The SDL thread is the one whose call to EnsureSdlVideo started the video. Before that the answer
// is false for every thread.
bool IsSdlThread() {
  const VideoStart& v = GetState().video;
  return v.up && v.sdlThread.load() == GetCurrentThreadId();
}

// ---------------------------------------------------------------- messages to windows

LRESULT Send(Window* w, UINT message, WPARAM wParam, LPARAM lParam) {
  // Runs the window procedure directly on the calling thread, without a queue and without
  // comparing that thread to the window's own. The procedure may destroy the window before it
  // returns, so callers that go on must look at `alive` again. A window that is dead or has no
  // procedure answers 0.
  if (!w || !w->alive || !w->procedure) return 0;
  return w->procedure(w->handle, message, wParam, lParam);
}

void Post(Window* w, UINT message, WPARAM wParam, LPARAM lParam) {
  // Queues the message for the thread that created the window, behind what is already posted
  // there. The tick count is taken now, so the message carries the time of posting and not of
  // retrieval.
  if (!w || !w->alive) return;
  MSG msg{w->handle, message, wParam, lParam, GetTickCount(), {}};
  PostToThread(w->thread, msg, false);
}

void PostToThread(DWORD thread, const MSG& msg, bool front) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  // The queue is made on first use, so a message can be posted to a thread that has not asked for
  // any yet.
  ThreadQueue& q = s.queues[thread];
  if (front)
    q.posted.push_front(msg);
  else
    q.posted.push_back(msg);
}

// Marks the whole client area for painting, in client coordinates that start at 0,0. A pending
// erase is kept: a later call without `erase` does not cancel it. The rectangle comes from
// `client`, so that must be set before this is called.
void InvalidateWhole(Window* w, bool erase) {
  w->hasUpdate = true;
  w->eraseUpdate = w->eraseUpdate || erase;
  w->update = RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
}

// The common path for changes of position and size made by the program: it updates the record,
// tells SDL and then the window procedure, and only about what really changed. A negative size
// becomes zero.
void ApplyClientRect(Window* w, const RECT& client, bool redraw) {
  bool moved = client.left != w->client.left || client.top != w->client.top;
  int width = std::max<LONG>(0, client.right - client.left);
  int height = std::max<LONG>(0, client.bottom - client.top);
  // Both comparisons need the old rectangle, so they stand before the assignment below.
  bool sized = width != w->client.right - w->client.left || height != w->client.bottom - w->client.top;
  w->client = RECT{client.left, client.top, client.left + width, client.top + height};
  if (moved && w->sdl) {
    // The request goes on the list before SDL is asked, so it is already noted when SDL acts on
    // it.
    Remember(w->requestedPositions, POINT{client.left, client.top});
    SDL_SetWindowPosition(w->sdl, client.left, client.top);
  }
  if (sized && w->sdl) {
    Remember(w->requestedSizes, Size{width, height});
    // SDL windows are at least one pixel wide and high, while the record may hold zero. An empty
    // client area is thus a 1x1 window for SDL but still 0x0 for the program.
    SDL_SetWindowSize(w->sdl, std::max(1, width), std::max(1, height));
  }
  // The record is already new here, so a procedure that calls GetClientRect from WM_MOVE or
  // WM_SIZE reads the values it is being told about.
  if (moved) Send(w, WM_MOVE, 0, MAKELPARAM(client.left, client.top));
  if (sized) {
    if (redraw) InvalidateWhole(w, true);
    // Width goes in the low 16 bits and height in the high ones: 640x480 is 0x01E00280.
    Send(w, WM_SIZE, w->minimized ? SIZE_MINIMIZED : (w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED),
         MAKELPARAM(width, height));
  }
}

// ---------------------------------------------------------------- activation

namespace {
// With `send` the procedure has finished when this returns; without it the message waits in the
// queue of the window's own thread.
void Deliver(Window* w, bool send, UINT message, WPARAM wParam, LPARAM lParam) {
  if (send)
    Send(w, message, wParam, lParam);
  else
    Post(w, message, wParam, lParam);
}
}  // namespace

// Makes `w` the active window and tells both sides. If A was active and B takes over, A gets
// WA_INACTIVE naming B, then B gets WA_ACTIVE naming A. If none was active, the program itself is
// coming to the front, and B gets WM_ACTIVATEAPP before its WM_ACTIVATE. Nothing is delivered when
// `w` is active already.
void SetActive(Window* w, bool send) {
  State& s = GetState();
  Window* previous = nullptr;
  {
    std::lock_guard lock(s.mutex);
    if (s.active == w->handle) return;
    previous = s.active ? FindWindowRecord(s.active) : nullptr;
    // Set before any message goes out, so a procedure that asks GetForegroundWindow sees the new
    // window, and one that activates the same window again returns at the test above instead of
    // recursing.
    s.active = w->handle;
  }
  // The high word of wParam tells whether the window is minimized, the low word which way the
  // activation goes.
  if (previous)
    Deliver(previous, send, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, previous->minimized ? 1 : 0),
            reinterpret_cast<LPARAM>(w->handle));
  else
    Deliver(w, send, WM_ACTIVATEAPP, TRUE, 0);
  Deliver(w, send, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, w->minimized ? 1 : 0),
          reinterpret_cast<LPARAM>(previous ? previous->handle : nullptr));
}

// The counterpart of SetActive for when no window of ours follows. It does nothing unless `w` is
// the active one, so ShowWindow can call it for any window it hides or minimizes. WM_ACTIVATEAPP
// comes last here and first in SetActive.
void ClearActive(Window* w, bool minimized, bool send) {
  State& s = GetState();
  {
    std::lock_guard lock(s.mutex);
    if (s.active != w->handle) return;
    s.active = nullptr;
  }
  Deliver(w, send, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, minimized ? 1 : 0), 0);
  Deliver(w, send, WM_ACTIVATEAPP, FALSE, 0);
}

}  // namespace win

using namespace win;

// ---------------------------------------------------------------- SDL access

namespace {

// Whether something listens on the local X display's socket (":N", ":N.S",
// "unix:N"): an X server there that SDL could not open refused the program
// (the X library writes the server's reason to stderr). -1 when the display
// is not a local one.
int LocalXServerListens(const std::string& display) {
  std::string number = display.rfind("unix:", 0) == 0 ? display.substr(5) : display;
  if (number.empty() || number[0] != ':') return -1;
  // Cuts the leading colon and the screen: for ":99.0" the dot is at 3, so two characters are
  // taken and "99" leads to the socket X99.
  number = number.substr(1, number.find('.') == std::string::npos ? std::string::npos : number.find('.') - 1);
  if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  const std::string path = "/tmp/.X11-unix/X" + number;
  // The abstract name first, as the X library tries it, then the file.
  for (bool abstract : {true, false}) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Without a socket there is no telling, so the answer is "unknown" and not "nobody listens".
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
    // The abstract name has a zero byte in front that counts towards the length: the 17 characters
    // of "/tmp/.X11-unix/X0" make 18 there and 17 for the file.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    close(fd);
    // A connection is proof enough that a server is there; nothing is sent over it.
    if (connected) return 1;
  }
  return 0;
}

// What the X library and the other display libraries write to stderr while
// SDL's video starts, kept in a file of its own: a display that does not
// open is told in the one "window:" line, with the reason the X server gave,
// and anything said on the way to a display that opens is passed on as it
// was.
class StderrCapture {
 public:
  // The redirection is made on the descriptor, so it also catches libraries that write to it
  // without stdio, and the output of other threads. Flushing first lets text buffered earlier
  // reach the real stderr. If a step fails, stderr is left or put back as it was and Take returns
  // an empty text.
  StderrCapture() {
    std::fflush(stderr);
    file_ = memfd_create("zt-window-stderr", MFD_CLOEXEC);
    saved_ = file_ < 0 ? -1 : fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved_ < 0 || dup2(file_, STDERR_FILENO) < 0) Restore();
  }
  ~StderrCapture() { Restore(); }
  // Stops the capture; what was written meanwhile.
  std::string Take() {
    // Comes first because Restore flushes stdio while the descriptor still leads to the file;
    // reading earlier would miss what was buffered.
    Restore();
    std::string text;
    if (file_ < 0) return text;
    char buffer[4096];
    // Reads with an offset of its own: the file's shared position stands behind the last byte
    // written, so a plain read would return nothing.
    for (off_t at = 0;;) {
      const ssize_t n = pread(file_, buffer, sizeof buffer, at);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
      at += n;
    }
    close(file_);
    file_ = -1;
    return text;
  }

 private:
  void Restore() {
    // `saved_` also tells whether a capture is running, which lets Take and then the destructor
    // both call this: the second call returns here.
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  int file_ = -1;
  int saved_ = -1;
};

// The first line of what was said that is not blank, without its line end.
std::string FirstSaidLine(const std::string& said) {
  // Walks line by line: "\n  No protocol specified\r\n" first yields an empty line, then "No
  // protocol specified" with the spaces in front and the carriage return cut off.
  for (size_t at = 0; at < said.size();) {
    size_t end = said.find('\n', at);
    if (end == std::string::npos) end = said.size();
    std::string line = said.substr(at, end - at);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) return line.substr(line.find_first_not_of(" \t"));
    at = end + 1;
  }
  return "";
}

// Why the display named in DISPLAY or WAYLAND_DISPLAY did not open, for the
// one line that says so; `said` is what the display libraries wrote while
// they tried (an X server that refuses a program gives its reason there).
std::string NoDisplayReason(const char* x, const char* wayland, const std::string& said) {
  // Builds one sentence from up to two parts. With DISPLAY ":5", no server there and
  // WAYLAND_DISPLAY "wayland-0" it reads: no X server at ":5", and cannot open the Wayland display
  // "wayland-0".
  std::string reason;
  if (x && x[0]) {
    const std::string name = "\"" + std::string(x) + "\"";
    const std::string told = FirstSaidLine(said);
    switch (LocalXServerListens(x)) {
      case 1: reason = "the X server at " + name + " refused the program" + (told.empty() ? "" : ": " + told); break;
      case 0: reason = "no X server at " + name; break;
      default: reason = "cannot open the display " + name + (told.empty() ? "" : ": " + told); break;
    }
  }
  if (wayland && wayland[0])
    reason += std::string(reason.empty() ? "" : ", and ") + "cannot open the Wayland display \"" + wayland + "\"";
  return reason;
}

}  // namespace

// Starts SDL's video on the first call and remembers the outcome, failure included, so later
// windows fail at once and the reason is printed a single time. The mutex is held throughout, so a
// second thread waits for the result of the first. The thread that succeeds here is the one
// IsSdlThread recognizes.
bool EnsureSdlVideo() {
  VideoStart& v = GetState().video;
  std::lock_guard lock(v.mutex);
  if (v.tried) return v.up;
  v.tried = true;
  // The screen-saver switch belongs to the program (SystemParametersInfoA),
  // the close button to the window procedure.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // The click that brings a window to the front also reaches the program as a mouse click.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // Compositions longer than an event's 32 bytes come whole (the IME family).
  SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
  // The quit signals are the kernel family's (SDL takes none it finds
  // taken): a program that did not take them at its entry has them from its
  // first window on.
  TakeQuitSignals();
  // A video driver named in SDL_VIDEODRIVER is the user's choice ("offscreen"
  // draws with no display at all, as the test runs do). Else a display must
  // be named: SDL would try Wayland's default socket (libwayland writes its
  // own line to stderr when there is none) and then drivers that show
  // nothing ("offscreen", "dummy"), and the program would run on with no
  // window anybody can see. With an X display and no Wayland one, X is the
  // display to open.
  const bool named = SDL_GetHint(SDL_HINT_VIDEODRIVER) != nullptr;
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as not set.
  const bool displayNamed = (x && x[0]) || (wayland && wayland[0]);
  if (!named && !displayNamed) {
    std::fprintf(stderr,
                 "window: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so no window can be "
                 "shown; scripts/run.sh runs the game inside Xvfb\n");
    return false;
  }
  // `named` was read before this hint is written, so the choice made here is not mistaken for the
  // user's in the tests below.
  if (!named && x && x[0] && (!wayland || !wayland[0])) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  std::optional<StderrCapture> capture;
  if (!named) capture.emplace();
  const bool started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  const char* driver = started ? SDL_GetCurrentVideoDriver() : nullptr;
  const std::string chosen = driver ? driver : "";
  // Ends the capture before this function prints anything of its own; otherwise its messages would
  // land in the captured file.
  const std::string said = capture ? capture->Take() : "";
  // A driver that shows nothing counts as a failure unless the user named it. SDL did start in
  // that case, so the subsystem is shut down again to balance the init.
  if (!named && (!started || chosen == "offscreen" || chosen == "dummy")) {
    if (started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    std::fprintf(stderr, "window: %s; no window can be shown\n", NoDisplayReason(x, wayland, said).c_str());
    return false;
  }
  if (!said.empty()) std::fwrite(said.data(), 1, said.size(), stderr);
  // Reached only with a driver named by the user, as the other failures have returned above.
  // Nothing was captured then, and SDL's own error is the reason to give.
  if (!started) {
    std::fprintf(stderr, "window: SDL's video does not start: %s\n", SDL_GetError());
    return false;
  }
  // Stored before `up` is set, because IsSdlThread looks at the thread only once `up` is true.
  v.sdlThread = GetCurrentThreadId();
  v.up = true;
  return true;
}

SDL_Window* GetSdlWindow(HWND window) {
  Window* w = FindWindowRecord(window);
  return w ? w->sdl : nullptr;
}

HWND GetWindowOfSdlWindow(SDL_Window* window) {
  if (!window) return nullptr;
  Window* w = FindWindowBySdlId(SDL_GetWindowID(window));
  return w ? w->handle : nullptr;
}

// ---------------------------------------------------------------- classes

ATOM RegisterClassExA(const WNDCLASSEXA* c) {
  // The structure must state exactly the size this build knows, and the name must not be empty,
  // since it becomes the key for every later lookup.
  if (!c || c->cbSize != sizeof(WNDCLASSEXA) || !c->lpszClassName || !c->lpszClassName[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  // Names that differ only in ASCII case are the same class: after "Game", registering "GAME"
  // fails. The original spelling is kept in `name`.
  std::string key = LowerAscii(c->lpszClassName);
  if (s.classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  WindowClass& wc = s.classes[key];
  wc.name = c->lpszClassName;
  wc.style = c->style;
  wc.procedure = c->lpfnWndProc;
  wc.instance = c->hInstance;
  wc.icon = c->hIcon;
  wc.smallIcon = c->hIconSm;
  wc.cursor = c->hCursor;
  wc.background = c->hbrBackground;
  // The atom is simply the next number. It is not noted in the class, which is found by name from
  // here on.
  return s.nextAtom++;
}

BOOL UnregisterClassA(const char* className, HINSTANCE) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  auto it = s.classes.find(LowerAscii(className));
  if (it == s.classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // The count is raised in CreateWindowExA and lowered in DestroyWindow. Refusing here keeps the
  // class in place for ClassOf as long as a window refers to it.
  if (it->second.windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  s.classes.erase(it);
  return TRUE;
}

namespace {
// Returns a pointer into the class map, so the caller must hold the state mutex for as long as it
// uses the result.
WindowClass* ClassOf(Window* w) {
  State& s = GetState();
  auto it = s.classes.find(w->classKey);
  return it == s.classes.end() ? nullptr : &it->second;
}
}  // namespace

uintptr_t GetClassLongPtrA(HWND window, int index) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  Window* w = FindWindowRecord(window);
  WindowClass* wc = w ? ClassOf(w) : nullptr;
  if (!wc) return 0;
  switch (index) {
    case GCLP_HICON: return reinterpret_cast<uintptr_t>(wc->icon);
    case GCLP_HICONSM: return reinterpret_cast<uintptr_t>(wc->smallIcon);
    case GCLP_HCURSOR: return reinterpret_cast<uintptr_t>(wc->cursor);
    case GCLP_HBRBACKGROUND: return reinterpret_cast<uintptr_t>(wc->background);
    default: return 0;
  }
}

// Changes the class, and so what all its windows share, although a single window names it. Returns
// the former value, or 0 with the last error set when the window or the index is not known.
uintptr_t SetClassLongPtrA(HWND window, int index, uintptr_t value) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  Window* w = FindWindowRecord(window);
  WindowClass* wc = w ? ClassOf(w) : nullptr;
  if (!wc) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  uintptr_t old = 0;
  switch (index) {
    case GCLP_HICON:
      old = reinterpret_cast<uintptr_t>(wc->icon);
      wc->icon = reinterpret_cast<HICON>(value);
      // SDL keeps icons per window, so a new class icon is handed to each living window of the
      // class and not just the one named.
      for (auto& [handle, other] : s.windows)
        if (other->alive && other->classKey == w->classKey) ShowWindowIcon(other, wc->icon);
      break;
    case GCLP_HICONSM:
      old = reinterpret_cast<uintptr_t>(wc->smallIcon);
      wc->smallIcon = reinterpret_cast<HICON>(value);
      break;
    case GCLP_HCURSOR:
      old = reinterpret_cast<uintptr_t>(wc->cursor);
      wc->cursor = reinterpret_cast<HCURSOR>(value);
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
  return old;
}

// ---------------------------------------------------------------- windows

HWND CreateWindowExA(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x, int y, int width,
                     int height, HWND, HMENU, HINSTANCE instance, void* param) {
  // Builds the record and the SDL window first, registers them, and only then talks to the window
  // procedure. Failures up to the registration just delete the record; after it, DestroyWindow has
  // to undo the work.
  State& s = GetState();
  Window* w = new Window();
  HICON classIcon = nullptr;
  {
    std::lock_guard lock(s.mutex);
    auto it = s.classes.find(LowerAscii(className));
    if (it == s.classes.end()) {
      delete w;
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    // Runs with the state mutex held and takes the video mutex inside it; code that needs both
    // must lock them in this order. An unknown class has returned before this point, so it does
    // not start the video.
    if (!EnsureSdlVideo()) {
      delete w;
      SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
      return nullptr;
    }
    w->classKey = it->first;
    w->procedure = it->second.procedure;
    classIcon = it->second.icon;
  }
  w->title = windowName ? windowName : "";
  // Visibility lives in `visible`, and GetWindowLongPtrA adds the bit back. The parameter `style`
  // keeps it for the ShowWindow call at the end.
  w->style = style & ~WS_VISIBLE;
  w->exStyle = exStyle;
  w->instance = instance;
  w->thread = GetCurrentThreadId();
  // A default x decides for y as well, and a default width for the height, whatever those were.
  if (x == CW_USEDEFAULT) x = y = 0;
  if (width == CW_USEDEFAULT) width = 640, height = 480;
  RECT f = FrameInsets(w->style, exStyle);
  // The size asked for is the outer one. 648x507 with a caption and a thick frame leaves 648 - 4 -
  // 4 = 640 by 507 - 23 - 4 = 480 for the client area.
  int cw = std::max(0, width - f.left - f.right);
  int ch = std::max(0, height - f.top - f.bottom);
  if (cw > kMaxWindowClientSize || ch > kMaxWindowClientSize) {
    delete w;
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  w->client = RECT{x + f.left, y + f.top, x + f.left + cw, y + f.top + ch};

  std::string utf8 = Cp932ToUtf8Text(w->title.data(), w->title.size());
  Uint32 flags = SdlFlagsOf(w->style, exStyle);
  // Tries with OpenGL first and, if that fails, once more without it, so a system lacking OpenGL
  // still gets a window.
  w->sdl = SDL_CreateWindow(utf8.c_str(), w->client.left, w->client.top, std::max(1, cw), std::max(1, ch), flags);
  if (!w->sdl)
    w->sdl = SDL_CreateWindow(utf8.c_str(), w->client.left, w->client.top, std::max(1, cw), std::max(1, ch),
                              flags & ~SDL_WINDOW_OPENGL);
  if (!w->sdl) {
    delete w;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  w->sdlId = SDL_GetWindowID(w->sdl);
  ShowWindowIcon(w, classIcon);
  {
    std::lock_guard lock(s.mutex);
    // Handles go up by 16 and are not given back, so an old handle does not come to mean a newer
    // window.
    w->handle = reinterpret_cast<HWND>(s.nextHandle);
    s.nextHandle += 0x10;
    s.windows[reinterpret_cast<uintptr_t>(w->handle)] = w;
    s.classes[w->classKey].windows++;
    AcquireClassLock(w->classKey);
  }
  // The window is registered by now, so the procedure can use its handle in calls made from these
  // messages. Both creation messages carry the caller's `param` itself in lParam. Zero from
  // WM_NCCREATE or -1 from WM_CREATE calls the creation off.
  if (!Send(w, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(param))) {
    DestroyWindow(w->handle);
    return nullptr;
  }
  if (Send(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(param)) == -1) {
    DestroyWindow(w->handle);
    return nullptr;
  }
  // The procedure may have destroyed the window during WM_CREATE without returning -1; the record
  // is still readable then, but the handle is dead. The return below checks again for the same
  // reason.
  if (!w->alive) return nullptr;
  Send(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cw, ch));
  Send(w, WM_MOVE, 0, MAKELPARAM(w->client.left, w->client.top));
  InvalidateWhole(w, true);
  if (style & WS_VISIBLE) ShowWindow(w->handle, SW_SHOW);
  return w->alive ? w->handle : nullptr;
}

// Only the thread that created the window may destroy it. The procedure hears of it first, while
// the handle still works, and the record, timers, messages and SDL window go afterwards.
BOOL DestroyWindow(HWND window) {
  Window* w = FindWindowRecord(window);
  if (!w || w->thread != GetCurrentThreadId()) {
    SetLastError(w ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  State& s = GetState();
  {
    std::lock_guard lock(s.mutex);
    // The window stops being active without WM_ACTIVATE or WM_ACTIVATEAPP; the first thing it
    // hears is WM_DESTROY.
    if (s.active == window) s.active = nullptr;
  }
  Send(w, WM_DESTROY, 0, 0);
  Send(w, WM_NCDESTROY, 0, 0);
  std::lock_guard lock(s.mutex);
  if (!w->alive) return TRUE;  // destroyed again from its own WM_DESTROY
  w->alive = false;
  s.windows.erase(reinterpret_cast<uintptr_t>(window));
  // The record is set aside and not deleted, because callers further up the stack may still hold
  // it, as CreateWindowExA does when it looks at `alive` after a message.
  s.dead.push_back(w);
  auto& timers = s.timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.window == window; }),
               timers.end());
  // Messages for the window are removed from the queues of all threads, so none is dispatched to a
  // handle that no longer exists.
  for (auto& [thread, q] : s.queues)
    q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(), [&](const MSG& m) { return m.hwnd == window; }),
                   q.posted.end());
  auto c = s.classes.find(w->classKey);
  if (c != s.classes.end()) c->second.windows--;
  ReleaseClassLock(w->classKey);
  // The presenter goes while the SDL window still exists.
  DestroyPresenter(window);
  if (w->sdl) SDL_DestroyWindow(w->sdl);
  w->sdl = nullptr;
  w->sdlId = 0;
  return TRUE;
}

BOOL IsWindow(HWND window) {
  return window == kForeignWindow || window == kDesktopWindow || FindWindowRecord(window) ? TRUE : FALSE;
}

HWND GetDesktopWindow() { return kDesktopWindow; }

BOOL IsWindowVisible(HWND window) {
  Window* w = FindWindowRecord(window);
  return w && w->visible ? TRUE : FALSE;
}

BOOL IsIconic(HWND window) {
  Window* w = FindWindowRecord(window);
  return w && w->minimized ? TRUE : FALSE;
}

// Looks among our own windows first; a null class or title matches anything, and titles must match
// exactly. A window of another process is known only by its class lock, which says nothing of its
// title, so that search is made only when no title is asked for.
HWND FindWindowA(const char* className, const char* windowName) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  std::string key = className ? LowerAscii(className) : std::string();
  for (auto& [handle, w] : s.windows) {
    if (className && w->classKey != key) continue;
    if (windowName && w->title != windowName) continue;
    return w->handle;
  }
  if (className && !windowName && IsClassLockedElsewhere(key)) return kForeignWindow;
  return nullptr;
}

BOOL SetWindowTextA(HWND window, const char* text) {
  Window* w = FindWindowRecord(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The record keeps the program's own bytes, which GetWindowTextA hands back; the conversion to
  // UTF-8 is for SDL alone.
  w->title = text ? text : "";
  if (w->sdl) SDL_SetWindowTitle(w->sdl, Cp932ToUtf8Text(w->title.data(), w->title.size()).c_str());
  return TRUE;
}

int GetWindowTextA(HWND window, char* buffer, int size) {
  Window* w = FindWindowRecord(window);
  if (!w || !buffer || size <= 0) return 0;
  // One byte is kept for the terminator: with a size of 5, "Window" becomes "Wind" and 4 is
  // returned.
  size_t n = std::min(w->title.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, w->title.data(), n);
  buffer[n] = 0;
  return static_cast<int>(n);
}

intptr_t GetWindowLongPtrA(HWND window, int index) {
  Window* w = FindWindowRecord(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<intptr_t>(w->procedure);
    case GWLP_HINSTANCE: return reinterpret_cast<intptr_t>(w->instance);
    case GWL_STYLE:
      // The visible and minimized bits are put together from the flags, as the stored style does
      // not hold them. Passing through LONG extends the sign, so a style with the top bit set
      // comes out negative, as a 32-bit long would.
      return static_cast<intptr_t>(
          static_cast<LONG>(w->style | (w->visible ? WS_VISIBLE : 0) | (w->minimized ? WS_MINIMIZE : 0)));
    case GWL_EXSTYLE: return static_cast<intptr_t>(static_cast<LONG>(w->exStyle));
    case GWLP_USERDATA: return w->userData;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
}

intptr_t SetWindowLongPtrA(HWND window, int index, intptr_t value) {
  Window* w = FindWindowRecord(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  intptr_t old = GetWindowLongPtrA(window, index);
  switch (index) {
    case GWLP_WNDPROC: w->procedure = reinterpret_cast<WNDPROC>(value); break;
    case GWLP_USERDATA: w->userData = value; break;
    case GWL_STYLE: {
      DWORD style = static_cast<DWORD>(value);
      // The two state bits are stripped because `visible` and `minimized` hold them; a stored copy
      // would go stale with the next ShowWindow.
      w->style = style & ~(WS_VISIBLE | WS_MINIMIZE);
      ApplyStyleToSdl(w);
      // Setting WS_VISIBLE shows the window but does not activate it, hence SW_SHOWNA.
      if ((style & WS_VISIBLE) && !w->visible) ShowWindow(window, SW_SHOWNA);
      break;
    }
    case GWL_EXSTYLE:
      w->exStyle = static_cast<DWORD>(value);
      ApplyStyleToSdl(w);
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
  return old;
}

// Keeps SDL, the record's flags and the messages to the program in step. The result tells whether
// the window was visible before, not whether the call worked.
BOOL ShowWindow(HWND window, int command) {
  Window* w = FindWindowRecord(window);
  if (!w) return FALSE;
  BOOL wasVisible = w->visible ? TRUE : FALSE;
  switch (command) {
    case SW_HIDE:
      if (w->sdl) SDL_HideWindow(w->sdl);
      w->visible = false;
      ClearActive(w, w->minimized, true);
      break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
      if (w->sdl) {
        SDL_ShowWindow(w->sdl);
        SDL_MinimizeWindow(w->sdl);
      }
      w->visible = true;
      // WM_SIZE goes out only when the state changes, so minimizing twice tells the program once.
      if (!w->minimized) {
        w->minimized = true;
        Send(w, WM_SIZE, SIZE_MINIMIZED, 0);
      }
      ClearActive(w, true, true);
      break;
    case SW_SHOWMAXIMIZED:
      if (w->sdl) {
        SDL_ShowWindow(w->sdl);
        SDL_MaximizeWindow(w->sdl);
      }
      w->visible = true;
      w->minimized = false;
      w->maximized = true;
      Send(w, WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(w->client.right - w->client.left, w->client.bottom - w->client.top));
      SetActive(w, true);
      break;
    default: {
      // Only these two commands undo minimizing or maximizing. SW_SHOW on a minimized window
      // leaves it minimized, and the test at the end then keeps it from becoming active.
      bool restore = command == SW_RESTORE || command == SW_SHOWNORMAL;
      if (w->sdl) {
        SDL_ShowWindow(w->sdl);
        if (restore && (w->minimized || w->maximized)) SDL_RestoreWindow(w->sdl);
      }
      w->visible = true;
      if (restore && (w->minimized || w->maximized)) {
        w->minimized = w->maximized = false;
        Send(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(w->client.right - w->client.left, w->client.bottom - w->client.top));
      }
      // A window that was hidden has to be painted anew; one that was visible already keeps
      // whatever update it had pending.
      if (!wasVisible) InvalidateWhole(w, true);
      if (command != SW_SHOWNA && command != SW_SHOWNOACTIVATE && !w->minimized) SetActive(w, true);
      break;
    }
  }
  return wasVisible;
}

BOOL UpdateWindow(HWND window) {
  Window* w = FindWindowRecord(window);
  if (!w) return FALSE;
  // Paints at once by calling the procedure, bypassing the queue. A hidden window keeps its
  // pending update.
  if (w->hasUpdate && w->visible) Send(w, WM_PAINT, 0, 0);
  return TRUE;
}

// Works in three steps: stacking order, then geometry, then showing or hiding, so a window that is
// shown appears at its new place. The rectangle given is the outer one and is turned into a client
// rectangle for ApplyClientRect.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  Window* w = FindWindowRecord(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!(flags & SWP_NOZORDER)) {
    if (insertAfter == HWND_TOPMOST)
      w->exStyle |= WS_EX_TOPMOST;
    else if (insertAfter == HWND_NOTOPMOST)
      w->exStyle &= ~WS_EX_TOPMOST;
    if (w->sdl) {
      SDL_SetWindowAlwaysOnTop(w->sdl, (w->exStyle & WS_EX_TOPMOST) ? SDL_TRUE : SDL_FALSE);
      // SDL cannot place a window behind a particular other one, so any `insertAfter` besides the
      // two excluded here raises it to the front.
      if (insertAfter != HWND_BOTTOM && insertAfter != HWND_NOTOPMOST && w->visible) SDL_RaiseWindow(w->sdl);
    }
  }
  RECT current = WindowRectOf(*w);
  RECT target = current;
  if (!(flags & SWP_NOMOVE)) {
    // The far edges move by the difference first, while the old left and top are still there. From
    // 100..748 to x = 50, right becomes 698 and the width stays 648.
    target.right += x - target.left;
    target.bottom += y - target.top;
    target.left = x;
    target.top = y;
  }
  if (!(flags & SWP_NOSIZE)) {
    // Measured from the left and top after the move, so moving and sizing in one call combine
    // correctly.
    target.right = target.left + std::max(0, width);
    target.bottom = target.top + std::max(0, height);
  }
  RECT f = FrameInsets(w->style, w->exStyle);
  RECT client{target.left + f.left, target.top + f.top, target.right - f.right, target.bottom - f.bottom};
  // An outer size smaller than the frame leaves an empty client area, not one turned inside out.
  if (client.right < client.left) client.right = client.left;
  if (client.bottom < client.top) client.bottom = client.top;
  ApplyClientRect(w, client, !(flags & SWP_NOREDRAW));
  if (flags & SWP_SHOWWINDOW) ShowWindow(window, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
  return TRUE;
}

// A null `insertAfter` would mean "to the top", so SWP_NOZORDER is needed to keep the stacking as
// it is.
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(window, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : SWP_NOREDRAW));
}

BOOL GetWindowRect(HWND window, RECT* rect) {
  Window* w = FindWindowRecord(window);
  if (!w || !rect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = WindowRectOf(*w);
  return TRUE;
}

BOOL GetClientRect(HWND window, RECT* rect) {
  Window* w = FindWindowRecord(window);
  if (!w || !rect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
  return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point) {
  Window* w = FindWindowRecord(window);
  if (!w || !point) return FALSE;
  // The stored client rectangle is in screen coordinates, so its corner is all there is to add.
  point->x += w->client.left;
  point->y += w->client.top;
  return TRUE;
}

// Goes from a wanted client area to the outer size for CreateWindowExA, with the same insets:
// {0,0,640,480} with a caption and a thick frame becomes {-4,-23,644,484}, which is 648x507. The
// menu flag is ignored.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL, DWORD exStyle) {
  if (!rect) return FALSE;
  RECT f = FrameInsets(style, exStyle);
  rect->left -= f.left;
  rect->top -= f.top;
  rect->right += f.right;
  rect->bottom += f.bottom;
  return TRUE;
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) {
  Window* w = FindWindowRecord(window);
  if (processId) *processId = w ? static_cast<DWORD>(getpid()) : 0;
  return w ? w->thread : 0;
}

// ---------------------------------------------------------------- activation and foreground

HWND GetForegroundWindow() {
  // Knows the windows of this process only: null means that none of ours is active.
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  return s.active;
}

// Refuses windows of other threads. A hidden or minimized window is not activated, yet the
// previously active one is still returned.
HWND SetActiveWindow(HWND window) {
  HWND previous = GetForegroundWindow();
  Window* w = FindWindowRecord(window);
  if (!w || w->thread != GetCurrentThreadId()) return nullptr;
  if (w->visible && !w->minimized) SetActive(w, true);
  return previous;
}

BOOL SetForegroundWindow(HWND window) {
  Window* w = FindWindowRecord(window);
  if (!w) return FALSE;
  if (w->sdl && w->visible) SDL_RaiseWindow(w->sdl);
  // The raise above works for a window of any thread, but activation sends messages straight to
  // the procedure, so it is kept to the window's own thread.
  if (w->visible && !w->minimized && w->thread == GetCurrentThreadId()) SetActive(w, true);
  return TRUE;
}

BOOL BringWindowToTop(HWND window) {
  Window* w = FindWindowRecord(window);
  if (!w) return FALSE;
  // Only raises the window; the active window in the record is not touched here.
  if (w->sdl && w->visible) SDL_RaiseWindow(w->sdl);
  return TRUE;
}

// One display, one input queue: attaching is a no-op that succeeds.
BOOL AttachThreadInput(DWORD, DWORD, BOOL) { return TRUE; }

// ---------------------------------------------------------------- absent facilities

int SetWindowRgn(HWND, HRGN, BOOL) {
  // This and the functions below fail openly with an error code, so a caller that checks the
  // result can tell that nothing was done.
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL SetMenu(HWND, HMENU) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}
BOOL DrawMenuBar(HWND) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}
BOOL DestroyMenu(HMENU) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}
BOOL UnhookWindowsHookEx(HHOOK) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}

}  // namespace plat
