// The SDL side of a window, for the families that draw into it (the Direct3D
// family makes its OpenGL context on the SDL window) or read SDL's devices
// (the input family's keyboard and joysticks). Every window is created with
// SDL_WINDOW_OPENGL.
#pragma once

#include <SDL2/SDL.h>

#include "platform/window/window.h"

namespace plat {

// The SDL window behind a window handle, or null for an invalid handle.
SDL_Window* GetSdlWindow(HWND window);
// The window handle of an SDL window, or null.
HWND GetWindowOfSdlWindow(SDL_Window* window);
// Makes sure SDL's video subsystem runs; false when there is no display. The
// first thread that calls it is the thread that pumps SDL events.
bool EnsureSdlVideo();

// Families that need SDL events the window family does not turn into messages
// (joysticks, audio devices) see every event first, in the pump.
using SdlEventHandler = void (*)(const SDL_Event& event);
void AddSdlEventHandler(SdlEventHandler handler);

}  // namespace plat

namespace plat::win {

// SDL's keys as virtual keys and back.
struct KeyInfo {
  WPARAM virtualKey;
  BYTE scanCode;
  bool extended;
};
bool KeyFromScancode(SDL_Scancode scancode, KeyInfo* out);
SDL_Scancode ScancodeFromVirtualKey(WPARAM virtualKey);

}  // namespace plat::win
