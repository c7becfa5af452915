// Painting, device contexts and the few GDI objects the window code uses.
#include <algorithm>
#include <atomic>
#include <set>

#include "platform/window/family_hooks.h"
#include "platform/window/internal.h"
#include "platform/window/presenter.h"

namespace plat {

using namespace win;

namespace {

// Tracks which part of each window needs repainting and hands out the device contexts and brushes
// that window procedures ask for. InvalidateRect grows a window's update rectangle, BeginPaint
// takes and clears it, and EndPaint gives back the context that BeginPaint got from GetDC. Handles
// are the addresses of heap objects listed in the shared state's set, and a handle is looked up
// there before it is used as a context or deleted. Stock brushes are the exception: they live in a
// static array and are not in the set.
struct DeviceContext {
  HWND window;  // null: the screen
};

enum class GdiKind { Brush };
struct GdiObject {
  GdiKind kind;
  COLORREF color;
  bool stock;
  bool null;
};

// The stock objects, constants: GetStockObject hands out their addresses.
GdiObject g_stock[6] = {
    {GdiKind::Brush, RGB(255, 255, 255), true, false}, {GdiKind::Brush, RGB(192, 192, 192), true, false},
    {GdiKind::Brush, RGB(128, 128, 128), true, false}, {GdiKind::Brush, RGB(64, 64, 64), true, false},
    {GdiKind::Brush, RGB(0, 0, 0), true, false},       {GdiKind::Brush, 0, true, true},
};

// Window DCs and brushes alive (the state's lock held).
std::set<void*>& LiveObjects() { return GetState().gdiObjects; }

// The pointer is only compared with the set's entries, so a stale handle yields null without being
// read. The lock is released on return, so the context must not be released elsewhere while the
// caller uses it.
DeviceContext* ContextOf(HDC dc) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  return LiveObjects().count(dc) ? reinterpret_cast<DeviceContext*>(dc) : nullptr;
}

// Rectangles that do not overlap give an empty result rather than a negative size: 0..10 and
// 20..30 give left 20 and right 10, and right is then raised to 20.
RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// The caller holds the state's lock. A rectangle outside the client area leaves the window
// untouched, the erase flag included.
void InvalidateOne(Window* w, const RECT* rect, bool erase) {
  RECT whole{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
  RECT r = rect ? Intersect(*rect, whole) : whole;
  if (IsEmpty(r)) return;
  if (w->hasUpdate) {
    // One bounding rectangle stands for the whole region, so (0,0,10,10) joined with (50,50,60,60)
    // becomes (0,0,60,60), and the area between is repainted too.
    w->update = RECT{std::min(w->update.left, r.left), std::min(w->update.top, r.top),
                     std::max(w->update.right, r.right), std::max(w->update.bottom, r.bottom)};
  } else {
    w->update = r;
    w->hasUpdate = true;
  }
  // An erase request sticks until BeginPaint; a later call without erase does not cancel it.
  w->eraseUpdate = w->eraseUpdate || erase;
}

}  // namespace

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  // A null window means every live window, each in full; the rectangle is ignored.
  if (!window) {
    for (auto& [handle, w] : s.windows) InvalidateOne(w, nullptr, erase != FALSE);
    return TRUE;
  }
  Window* w = FindWindowRecord(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  InvalidateOne(w, rect, erase != FALSE);
  return TRUE;
}

BOOL GetUpdateRect(HWND window, RECT* rect, BOOL) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  Window* w = FindWindowRecord(window);
  if (!w) return FALSE;
  if (rect) *rect = w->hasUpdate ? w->update : RECT{};
  return w->hasUpdate ? TRUE : FALSE;
}

namespace {
// BeginPaint calls of this thread not yet ended: a picture shown meanwhile
// is a repaint. Per thread, so outside the family's state.
thread_local int t_paintDepth = 0;
}  // namespace

bool win::InsidePaint() { return t_paintDepth > 0; }

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  Window* w = FindWindowRecord(window);
  if (!w || !paint) return nullptr;
  // Counted only once the arguments have passed, so a call that returns null here needs no
  // EndPaint.
  ++t_paintDepth;
  *paint = PAINTSTRUCT{};
  bool erase;
  {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    // The region is taken and cleared before WM_ERASEBKGND is sent, so an invalidation made by
    // that handler survives for the next paint.
    paint->rcPaint = w->hasUpdate ? w->update : RECT{};
    erase = w->eraseUpdate;
    w->hasUpdate = false;
    w->eraseUpdate = false;
    w->update = RECT{};
  }
  paint->hdc = GetDC(window);
  // Sent without the lock, as it runs the window procedure. A result of 0 means the background was
  // not erased, which fErase passes on to the painter.
  if (erase && paint->hdc)
    paint->fErase = Send(w, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint->hdc), 0) ? FALSE : TRUE;
  return paint->hdc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
  if (t_paintDepth > 0) --t_paintDepth;
  if (paint && paint->hdc) ReleaseDC(window, paint->hdc);
  return TRUE;
}

HDC GetDC(HWND window) {
  if (window && !FindWindowRecord(window)) return nullptr;
  auto* dc = new DeviceContext{window};
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  LiveObjects().insert(dc);
  return reinterpret_cast<HDC>(dc);
}

int ReleaseDC(HWND, HDC dc) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  // Leaving the set decides who deletes: a second release of the same context finds nothing and
  // returns 0.
  if (!LiveObjects().erase(dc)) return 0;
  delete reinterpret_cast<DeviceContext*>(dc);
  return 1;
}

HWND WindowFromDC(HDC dc) {
  DeviceContext* c = ContextOf(dc);
  return c ? c->window : nullptr;
}

int GetDeviceCaps(HDC dc, int index) {
  if (!ContextOf(dc)) return 0;
  DisplayMode mode = CurrentDisplayMode();
  switch (index) {
    case HORZRES: return mode.width;
    case VERTRES: return mode.height;
    case BITSPIXEL: return mode.bits;
    case PLANES: return 1;
    case VREFRESH: return mode.refresh;
    default: return 0;
  }
}

HGDIOBJ GetStockObject(int index) {
  // The index is the array position: 0 is white, 4 is black and 5 is the null brush.
  if (index < 0 || index >= static_cast<int>(sizeof g_stock / sizeof g_stock[0])) return nullptr;
  return reinterpret_cast<HGDIOBJ>(&g_stock[index]);
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto* brush = new GdiObject{GdiKind::Brush, color, false, false};
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  LiveObjects().insert(brush);
  return reinterpret_cast<HBRUSH>(brush);
}

void SetGdiObjectDeleter(GdiObjectDeleter deleter) { GetState().gdiDeleter.store(deleter); }

BOOL DeleteObject(HGDIOBJ object) {
  BOOL deleted;
  // The other family's deleter is asked first, before this function takes the state's lock.
  GdiObjectDeleter other = GetState().gdiDeleter.load();
  if (other && other(object, &deleted)) return deleted;  // bitmaps belong to the GDI family
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  auto* o = reinterpret_cast<GdiObject*>(object);
  if (o >= g_stock && o < g_stock + sizeof g_stock / sizeof g_stock[0]) return TRUE;  // stock objects stay
  if (!LiveObjects().erase(object)) return FALSE;
  delete o;
  return TRUE;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (!ContextOf(dc) || !rect || !brush) return 0;
  return 1;
}

}  // namespace plat
