// Whether a window manager runs, and the round trip to the display server
// that tests wait on. Without a window manager (a bare X server such as Xvfb)
// SDL gives every window it shows the input focus, so windows of other
// processes take the focus from ours and, when they go, leave it with no
// window at all; such focus changes are not the user switching programs.
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <mutex>

#include "platform/window/internal.h"
#include "platform/window/knobs.h"

namespace plat::win {

namespace {

// The window named by the property (of type WINDOW) on `owner`, or None.
::Window ReadWindowProperty(Display* display, ::Window owner, Atom property) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  ::Window result = None;
  if (XGetWindowProperty(display, owner, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
          Success &&
      type == XA_WINDOW && format == 32 && count == 1 && data)
    result = *reinterpret_cast<::Window*>(data);
  if (data) XFree(data);
  return result;
}

}  // namespace

bool HasWindowManager(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info)) return true;
  if (info.subsystem != SDL_SYSWM_X11) return true;  // other systems always manage windows
  Display* display = info.info.x11.display;
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  ::Window wm = ReadWindowProperty(display, DefaultRootWindow(display), check);
  // A window manager names its own window there, and that window names itself.
  return wm != None && ReadWindowProperty(display, wm, check) == wm;
}

}  // namespace plat::win

namespace plat::knobs {

void SyncWithDisplay() {
  SDL_Window* any = nullptr;
  {
    win::State& s = win::GetState();
    std::lock_guard lock(s.mutex);
    for (const auto& [handle, w] : s.windows)
      if (w->sdl) {
        any = w->sdl;
        break;
      }
  }
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!any || !SDL_GetWindowWMInfo(any, &info) || info.subsystem != SDL_SYSWM_X11) return;
  XSync(info.info.x11.display, False);
}

}  // namespace plat::knobs
