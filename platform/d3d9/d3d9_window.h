// The seam between the Direct3D stand-in and the window family. The device
// draws through an OpenGL context made on the SDL window behind a window
// handle (the window family makes every window with SDL_WINDOW_OPENGL).
#pragma once

#include "platform/window/window.h"

struct SDL_Window;

namespace plat {

// Returns the SDL window behind a window handle, or null for an unknown one.
using WindowResolver = SDL_Window* (*)(HWND window);
// Replaces the window family's lookup (null goes back to it); tests drawing
// into SDL windows of their own install one.
void SetD3D9WindowResolver(WindowResolver resolver);
SDL_Window* ResolveD3D9Window(HWND window);

}  // namespace plat
