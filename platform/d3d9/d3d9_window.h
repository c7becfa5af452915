// The seam between the Direct3D and DirectDraw stand-ins and the window
// family. The device draws through an OpenGL context made on the SDL window
// behind a window handle; the window family owns the windows and installs a
// resolver that turns a window handle into its SDL window. Windows the
// device draws into must be created with SDL_WINDOW_OPENGL.
//
// Until the window family provides them, the window handle and the two
// rectangle types are declared here.
#pragma once

#include "platform/kernel/kernel.h"

struct SDL_Window;

namespace plat {

struct HWND__;
using HWND = HWND__*;

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

struct POINT {
  LONG x;
  LONG y;
};

// Returns the SDL window behind a window handle, or null for an unknown one.
using WindowResolver = SDL_Window* (*)(HWND window);
// Installs the resolver (null removes it). Without one, no window resolves
// and device creation fails as it would for an invalid window.
void SetD3D9WindowResolver(WindowResolver resolver);
SDL_Window* ResolveD3D9Window(HWND window);

}  // namespace plat
