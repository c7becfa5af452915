// Screen metrics, display modes, system parameters, the cursor and the
// clipboard.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/window/internal.h"
#include "platform/window/knobs.h"
#include "platform/window/sdl_window.h"

namespace plat {

using namespace win;

namespace {

// The display's part of the family's state.
DisplayState& Display() { return GetState().display; }

// Counts storage bits, so a format of 4 bytes per pixel gives 32 and one of 2 bytes gives 16. A
// format without a byte size falls back to 32.
int BitsOf(Uint32 format) {
  int bytes = SDL_BYTESPERPIXEL(format);
  return bytes > 0 ? bytes * 8 : 32;
}

// The mode set by the SetDesktopMode knob comes first and needs no SDL. If SDL cannot answer, an
// empty mode is returned; callers check its width before using it.
DisplayMode DesktopMode() {
  DisplayState& d = Display();
  if (d.overrideDesktop) return d.desktop;
  SDL_DisplayMode m;
  if (!EnsureSdlVideo() || SDL_GetDesktopDisplayMode(0, &m) != 0) return DisplayMode{};
  return DisplayMode{m.w, m.h, BitsOf(m.format), m.refresh_rate};
}

// The display's modes, each at 32 and 16 bits per pixel, the desktop's first.
std::vector<DisplayMode> ListModes() {
  std::vector<DisplayMode> modes;
  // Adds a size at both depths and skips entries already present. A desktop of 1920x1080 at 60 Hz
  // takes indexes 0 (32 bits) and 1 (16 bits), and the same mode from SDL's list adds nothing.
  auto add = [&](int w, int h, int refresh) {
    for (int bits : {32, 16}) {
      DisplayMode m{w, h, bits, refresh};
      bool seen = std::any_of(modes.begin(), modes.end(), [&](const DisplayMode& o) {
        return o.width == w && o.height == h && o.bits == bits && o.refresh == refresh;
      });
      if (!seen) modes.push_back(m);
    }
  };
  DisplayMode desktop = DesktopMode();
  if (desktop.width > 0) add(desktop.width, desktop.height, desktop.refresh);
  if (EnsureSdlVideo()) {
    int n = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < n; ++i) {
      SDL_DisplayMode m;
      if (SDL_GetDisplayMode(0, i, &m) == 0) add(m.w, m.h, m.refresh_rate);
    }
  }
  return modes;
}

// Gathers the windows under the lock and posts after releasing it, so Post is not called with the
// state mutex held. The depth travels in wParam, the width in the low word of lParam and the
// height in the high word.
void BroadcastDisplayChange(const DisplayMode& mode) {
  std::vector<Window*> all;
  {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    for (auto& [handle, w] : s.windows) all.push_back(w);
  }
  for (Window* w : all) Post(w, WM_DISPLAYCHANGE, static_cast<WPARAM>(mode.bits), MAKELPARAM(mode.width, mode.height));
}

bool SameMode(const DisplayMode& a, const DisplayMode& b) {
  return a.width == b.width && a.height == b.height && a.bits == b.bits && a.refresh == b.refresh;
}

void FillDevMode(const DisplayMode& m, DEVMODEA* out) {
  std::memset(out, 0, sizeof *out);
  // Eight bytes: the seven letters and the terminator.
  std::memcpy(out->dmDeviceName, "DISPLAY", 8);
  out->dmSize = sizeof(DEVMODEA);
  // Tells the caller which fields hold values; the others stay zero.
  out->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
  out->dmBitsPerPel = static_cast<DWORD>(m.bits);
  out->dmPelsWidth = static_cast<DWORD>(m.width);
  out->dmPelsHeight = static_cast<DWORD>(m.height);
  out->dmDisplayFrequency = static_cast<DWORD>(m.refresh);
}

// ---------------------------------------------------------------- the stock icon

// The stock icon, a constant: LoadIconA hands out its address.
IconObject g_applicationIcon{IDI_APPLICATION};

// ---------------------------------------------------------------- global memory blocks

constexpr uint64_t kGlobalMagic = 0x5A74476C6F62616CULL;
// Sits directly before the bytes the caller sees; the handle is the address just after it.
struct GlobalHeader {
  uint64_t magic;
  size_t size;
};

// Steps back from the handle to its header and checks the mark, giving null for a null handle or a
// wrong mark. The bytes before a non-null handle must be readable, as they are for a live block
// from GlobalAlloc.
GlobalHeader* HeaderOf(HGLOBAL memory) {
  if (!memory) return nullptr;
  auto* h = reinterpret_cast<GlobalHeader*>(static_cast<char*>(memory) - sizeof(GlobalHeader));
  return h->magic == kGlobalMagic ? h : nullptr;
}

}  // namespace

namespace win {

// d.current counts only while changed is set; otherwise the desktop mode is asked for afresh.
DisplayMode CurrentDisplayMode() {
  DisplayState& d = Display();
  return d.changed ? d.current : DesktopMode();
}

// Brings SDL's cursor into line with the recorded handle and show count. On other threads it does
// nothing, and the recorded state waits for the next call on the SDL thread.
void ApplyCursor() {
  if (!IsSdlThread()) return;
  DisplayState& d = Display();
  CursorObject* c = nullptr;
  // A handle is the address of an entry in cursors. A null or unknown handle matches none, which
  // leaves c null and hides the cursor.
  for (CursorObject& o : d.cursors)
    if (reinterpret_cast<HCURSOR>(&o) == d.cursor) c = &o;
  bool shown = d.cursorCount >= 0 && c;
  // The SDL cursor is made on first use and kept in the entry; appliedCursor saves setting the
  // same one again.
  if (c && c != d.appliedCursor) {
    if (!c->sdl) c->sdl = SDL_CreateSystemCursor(c->system);
    if (c->sdl) SDL_SetCursor(c->sdl);
    d.appliedCursor = c;
  }
  if (shown != (SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE)) SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
}

}  // namespace win

// ---------------------------------------------------------------- metrics and modes

int GetSystemMetrics(int index) {
  DisplayMode mode = CurrentDisplayMode();
  switch (index) {
    case SM_CXSCREEN: return mode.width;
    case SM_CYSCREEN: return mode.height;
    case SM_CXVSCROLL: return 16;
    case SM_CYCAPTION: return 19;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CYMENU: return 19;
    case SM_CXFRAME:
    case SM_CYFRAME: return 4;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    // Reports at least one monitor once SDL video is up, and 0 without it.
    case SM_CMONITORS: return EnsureSdlVideo() ? std::max(1, SDL_GetNumVideoDisplays()) : 0;
    default: return 0;
  }
}

// Callers count modeNumber up from 0 until FALSE comes back. The list is built anew on each call;
// the current and registry settings bypass it, the latter giving the desktop mode.
BOOL EnumDisplaySettingsA(const char*, DWORD modeNumber, DEVMODEA* mode) {
  if (!mode) return FALSE;
  if (modeNumber == ENUM_CURRENT_SETTINGS || modeNumber == ENUM_REGISTRY_SETTINGS) {
    DisplayMode m = modeNumber == ENUM_CURRENT_SETTINGS ? CurrentDisplayMode() : DesktopMode();
    if (m.width <= 0) return FALSE;
    FillDevMode(m, mode);
    return TRUE;
  }
  std::vector<DisplayMode> modes = ListModes();
  if (modeNumber >= modes.size()) return FALSE;
  FillDevMode(modes[modeNumber], mode);
  return TRUE;
}

// Checks the wanted mode against the list, then records it and tells the windows; no SDL display
// mode is switched here. A null mode returns to the desktop's.
LONG ChangeDisplaySettingsA(DEVMODEA* mode, DWORD flags) {
  DisplayState& d = Display();
  DisplayMode before = CurrentDisplayMode();
  DisplayMode wanted;
  if (!mode) {
    wanted = DesktopMode();
  } else {
    // Fields not named in dmFields keep their current values: from 1920x1080 at 32 bits, a request
    // naming only a depth of 16 looks for 1920x1080 at 16 bits.
    wanted = before;
    if (mode->dmFields & DM_PELSWIDTH) wanted.width = static_cast<int>(mode->dmPelsWidth);
    if (mode->dmFields & DM_PELSHEIGHT) wanted.height = static_cast<int>(mode->dmPelsHeight);
    if (mode->dmFields & DM_BITSPERPEL) wanted.bits = static_cast<int>(mode->dmBitsPerPel);
    // A frequency of 0 or 1 means the default rate, so any rate matches. The first match is taken,
    // and as the desktop's entries lead the list, its rate wins at its own size.
    bool anyRefresh = !(mode->dmFields & DM_DISPLAYFREQUENCY) || mode->dmDisplayFrequency <= 1;
    std::vector<DisplayMode> modes = ListModes();
    auto it = std::find_if(modes.begin(), modes.end(), [&](const DisplayMode& m) {
      return m.width == wanted.width && m.height == wanted.height && m.bits == wanted.bits &&
             (anyRefresh || m.refresh == static_cast<int>(mode->dmDisplayFrequency));
    });
    if (it == modes.end()) return DISP_CHANGE_BADMODE;
    // Takes over the entry's refresh rate too, which the request may have left open.
    wanted = *it;
  }
  // A test stops here, after the mode was checked but before any state changes.
  if (flags & CDS_TEST) return DISP_CHANGE_SUCCESSFUL;
  // Cleared for a null mode, so that CurrentDisplayMode follows the desktop again instead of a
  // stored copy.
  d.changed = mode != nullptr;
  d.current = wanted;
  if (!SameMode(before, wanted)) BroadcastDisplayChange(wanted);
  return DISP_CHANGE_SUCCESSFUL;
}

// ---------------------------------------------------------------- system parameters

BOOL SystemParametersInfoA(UINT action, UINT uiParam, void* pvParam, UINT) {
  DisplayState& d = Display();
  switch (action) {
    case SPI_GETSCREENSAVEACTIVE:
      if (!pvParam) return FALSE;
      *static_cast<BOOL*>(pvParam) = EnsureSdlVideo() && SDL_IsScreenSaverEnabled() ? TRUE : FALSE;
      return TRUE;
    case SPI_SETSCREENSAVEACTIVE:
      if (!EnsureSdlVideo()) return FALSE;
      if (uiParam)
        SDL_EnableScreenSaver();
      else
        SDL_DisableScreenSaver();
      return TRUE;
    case SPI_SCREENSAVERRUNNING:
      // The old value must be written out before the next line replaces it; a null pvParam skips
      // that.
      if (pvParam) *static_cast<BOOL*>(pvParam) = d.screenSaverRunning;
      d.screenSaverRunning = uiParam ? TRUE : FALSE;
      return TRUE;
    case SPI_GETFOREGROUNDLOCKTIMEOUT:
      if (!pvParam) return FALSE;
      *static_cast<DWORD*>(pvParam) = d.foregroundLockTimeout;
      return TRUE;
    case SPI_SETFOREGROUNDLOCKTIMEOUT:
      // The timeout is carried in the pointer value itself, whereas the matching get writes
      // through the pointer.
      d.foregroundLockTimeout = static_cast<DWORD>(reinterpret_cast<uintptr_t>(pvParam));
      return TRUE;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
}

// ---------------------------------------------------------------- cursor and icons

HCURSOR LoadCursorA(HINSTANCE instance, const char* name) {
  if (instance) return nullptr;  // no resources
  // The name is an integer id carried in a pointer, not text to read.
  auto id = static_cast<int>(reinterpret_cast<uintptr_t>(name));
  // Handles are addresses of these entries and ApplyCursor compares them, so the entries must stay
  // where they are.
  for (CursorObject& c : Display().cursors)
    if (c.id == id) return reinterpret_cast<HCURSOR>(&c);
  return nullptr;
}

// A null instance offers just the stock icon; the program's own module offers the icons given to
// RegisterIconResource. An id not found gives null.
HICON LoadIconA(HINSTANCE instance, const char* name) {
  auto id = static_cast<int>(reinterpret_cast<uintptr_t>(name));
  if (instance) {
    if (instance != GetModuleHandleA(nullptr)) return nullptr;  // no other module has resources
    DisplayState& d = Display();
    std::lock_guard lock(d.iconMutex);
    auto it = d.iconResources.find(id);
    return it == d.iconResources.end() ? nullptr : reinterpret_cast<HICON>(it->second);
  }
  return id == IDI_APPLICATION ? reinterpret_cast<HICON>(&g_applicationIcon) : nullptr;
}

// Copies width * height pixels, 1024 for a 32x32 icon, so the caller's array need not outlive the
// call. A non-positive size or null pixels register nothing.
void RegisterIconResource(int id, int width, int height, const uint32_t* argb) {
  if (width <= 0 || height <= 0 || !argb) return;
  auto* icon = new IconObject{id, width, height, std::vector<uint32_t>(argb, argb + size_t(width) * height)};
  DisplayState& d = Display();
  std::lock_guard lock(d.iconMutex);
  // operator[] makes a null slot for a new id, and deleting null does nothing, so adding and
  // replacing share one path.
  IconObject*& slot = d.iconResources[id];
  delete slot;
  slot = icon;
}

namespace win {

// Records the handle even if there is no SDL window yet or the icon has no pixels, so
// GetShownWindowIcon still reports it.
void ShowWindowIcon(Window* w, HICON icon) {
  w->shownIcon = icon;
  auto* object = reinterpret_cast<IconObject*>(icon);
  if (!w->sdl || !object || object->argb.empty()) return;
  // The surface borrows the icon's pixels at 4 bytes each, so freeing it below leaves them in
  // place.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(object->argb.data(), object->width, object->height, 32,
                                                            object->width * 4, SDL_PIXELFORMAT_ARGB8888);
  if (!surface) return;
  SDL_SetWindowIcon(w->sdl, surface);
  SDL_FreeSurface(surface);
}

}  // namespace win

// Swaps the handle under the lock and applies it after the lock is released. A null cursor hides
// the pointer.
HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR previous;
  {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    previous = s.display.cursor;
    s.display.cursor = cursor;
  }
  ApplyCursor();
  return previous;
}

// Keeps a counter rather than a flag, so hides and shows must balance: two hides from 0 give -2,
// and it takes two shows to see the cursor again. Returns the new count.
int ShowCursor(BOOL show) {
  int count;
  {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    count = show ? ++s.display.cursorCount : --s.display.cursorCount;
  }
  ApplyCursor();
  return count;
}

BOOL GetCursorPos(POINT* point) {
  if (!point || !EnsureSdlVideo()) return FALSE;
  int x, y;
  // Gives screen coordinates, not ones relative to a window.
  SDL_GetGlobalMouseState(&x, &y);
  *point = POINT{x, y};
  return TRUE;
}

// SDL confines the mouse per window, so the screen rectangle is applied to each window whose
// client area holds it whole. For other windows, or a null rectangle, the limit is lifted.
BOOL ClipCursor(const RECT* rect) {
  if (!IsSdlThread()) return FALSE;
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  for (auto& [handle, w] : s.windows) {
    if (!w->sdl) continue;
    bool inside = rect && rect->left >= w->client.left && rect->top >= w->client.top &&
                  rect->right <= w->client.right && rect->bottom <= w->client.bottom;
    if (inside) {
      // SDL wants client coordinates and a size: with the client area at (100, 50), the rectangle
      // (110, 60)-(310, 210) becomes x 10, y 10, 200 by 150.
      SDL_Rect r{rect->left - w->client.left, rect->top - w->client.top, rect->right - rect->left,
                 rect->bottom - rect->top};
      SDL_SetWindowMouseRect(w->sdl, &r);
    } else {
      SDL_SetWindowMouseRect(w->sdl, nullptr);
    }
  }
  return TRUE;
}

// ---------------------------------------------------------------- global memory and clipboard

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  // One allocation holds header and data. Of the flags only GMEM_ZEROINIT has an effect; blocks
  // never move, which lets GlobalLock return the handle itself.
  void* block = (flags & GMEM_ZEROINIT) ? std::calloc(1, sizeof(GlobalHeader) + bytes)
                                        : std::malloc(sizeof(GlobalHeader) + bytes);
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* h = static_cast<GlobalHeader*>(block);
  h->magic = kGlobalMagic;
  h->size = bytes;
  return h + 1;
}

void* GlobalLock(HGLOBAL memory) { return HeaderOf(memory) ? memory : nullptr; }
BOOL GlobalUnlock(HGLOBAL) { return FALSE; }  // no lock count kept: "no longer locked"

SIZE_T GlobalSize(HGLOBAL memory) {
  GlobalHeader* h = HeaderOf(memory);
  return h ? h->size : 0;
}

// Null means the block was freed; getting the handle back means it was not recognised. A null
// handle also returns null.
HGLOBAL GlobalFree(HGLOBAL memory) {
  GlobalHeader* h = HeaderOf(memory);
  if (!h) return memory;
  h->magic = 0;
  std::free(h);
  return nullptr;
}

// Ownership belongs to the calling thread, not to a window. The same thread may open again, but
// one CloseClipboard ends it; another thread is refused until then.
BOOL OpenClipboard(HWND) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  DWORD me = GetCurrentThreadId();
  if (s.display.clipboardOwner && s.display.clipboardOwner != me) return FALSE;
  if (!EnsureSdlVideo()) return FALSE;
  s.display.clipboardOwner = me;
  return TRUE;
}

BOOL CloseClipboard() {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  if (s.display.clipboardOwner != GetCurrentThreadId()) return FALSE;
  // Frees the block GetClipboardData handed out, so its text must be copied before closing.
  if (s.display.clipboardData) GlobalFree(s.display.clipboardData);
  s.display.clipboardData = nullptr;
  s.display.clipboardOwner = 0;
  return TRUE;
}

BOOL EmptyClipboard() {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  if (s.display.clipboardOwner != GetCurrentThreadId()) return FALSE;
  SDL_SetClipboardText("");
  return TRUE;
}

// Unlike reading or writing, this works without opening the clipboard first.
BOOL IsClipboardFormatAvailable(UINT format) {
  if (format != CF_TEXT || !EnsureSdlVideo()) return FALSE;
  return SDL_HasClipboardText() ? TRUE : FALSE;
}

HGLOBAL GetClipboardData(UINT format) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  if (s.display.clipboardOwner != GetCurrentThreadId() || format != CF_TEXT || !SDL_HasClipboardText()) return nullptr;
  char* utf8 = SDL_GetClipboardText();
  if (!utf8) return nullptr;
  std::string text = Utf8ToCp932Text(utf8);
  SDL_free(utf8);
  // Each call replaces the block of the one before, so an earlier handle ends here. The clipboard
  // keeps ownership, and callers must not free the result.
  if (s.display.clipboardData) GlobalFree(s.display.clipboardData);
  // One byte more than the text, for the terminator that c_str() supplies.
  s.display.clipboardData = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  if (s.display.clipboardData) std::memcpy(s.display.clipboardData, text.c_str(), text.size() + 1);
  return s.display.clipboardData;
}

HGLOBAL SetClipboardData(UINT format, HGLOBAL memory) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  GlobalHeader* h = HeaderOf(memory);
  // A refusal here leaves the block untouched and still the caller's.
  if (s.display.clipboardOwner != GetCurrentThreadId() || format != CF_TEXT || !h) return nullptr;
  const char* text = static_cast<const char*>(memory);
  size_t length = strnlen(text, h->size);  // a block without terminator ends at its size
  std::string utf8 = Cp932ToUtf8Text(text, length);
  int rc = SDL_SetClipboardText(utf8.c_str());
  // The text has been converted and passed to SDL, so the block is no longer needed. The handle
  // returned on success only signals success and must not be used again.
  GlobalFree(memory);
  return rc == 0 ? memory : nullptr;
}

// ---------------------------------------------------------------- knobs

namespace knobs {

// A positive width replaces the real desktop with a made-up one at 60 Hz; 0 or less brings the
// real one back. Either way a mode set by ChangeDisplaySettingsA is dropped, and windows are told
// if the current mode differs as a result.
void SetDesktopMode(int width, int height, int bitsPerPixel) {
  DisplayState& d = Display();
  DisplayMode before = CurrentDisplayMode();
  d.overrideDesktop = width > 0;
  d.desktop = DisplayMode{width, height, bitsPerPixel, 60};
  d.changed = false;
  DisplayMode after = CurrentDisplayMode();
  if (!SameMode(before, after)) BroadcastDisplayChange(after);
}

bool IsScreenSaverEnabled() { return EnsureSdlVideo() && SDL_IsScreenSaverEnabled(); }

HICON GetShownWindowIcon(HWND window) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  Window* w = FindWindowRecord(window);
  return w ? w->shownIcon : nullptr;
}

// Each output pointer may be null, and the pixels are copied out. An icon without pixels gives
// false and writes nothing.
bool GetIconPixels(HICON icon, int* width, int* height, std::vector<uint32_t>* argb) {
  auto* object = reinterpret_cast<IconObject*>(icon);
  if (!object || object->argb.empty()) return false;
  if (width) *width = object->width;
  if (height) *height = object->height;
  if (argb) *argb = object->argb;
  return true;
}

}  // namespace knobs

}  // namespace plat
