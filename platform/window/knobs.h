// Test knobs of the window family. They feed the same paths as the system
// would (SDL events pushed into SDL's queue, the display-change broadcast), so
// a test sees what the engine sees; the program itself never calls them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/window/window.h"

namespace plat::knobs {

// Focus gained or lost, minimised or restored, the close button, and a resize
// by the user (as the window manager would report it), for the next pump.
void PushWindowFocus(HWND window, bool focused);
void PushWindowMinimized(HWND window, bool minimized);
void PushWindowClose(HWND window);
void PushWindowResize(HWND window, int clientWidth, int clientHeight);
// A key press or release by its virtual-key code (with SDL's current modifier
// state, which tests may set), and typed text (UTF-8).
void PushKey(HWND window, WPARAM virtualKey, bool down);
void PushTextInput(HWND window, const char* utf8);
// A text-editing event of the system IME: the composition (UTF-8; empty ends
// it) with the cursor and selection length in characters.
void PushTextEditing(HWND window, const char* utf8, int start, int length);

// The desktop mode the family reports (EnumDisplaySettingsA, GetSystemMetrics,
// GetDeviceCaps); a change is broadcast as WM_DISPLAYCHANGE to the top-level
// windows. A width of 0 goes back to the display's own mode.
void SetDesktopMode(int width, int height, int bitsPerPixel);

// While on, every picture shown in a window (a Direct3D present, a GDI blit
// to a window's device context) is kept as a copy: top row first, A8R8G8B8
// words, alpha 255.
void SetPresentCapture(bool on);
bool GetPresentCapture(int* width, int* height, std::vector<uint32_t>* pixels);

// The icon the window shows (null for none) and an icon's pixels (false
// for a stock icon, which has none).
HICON GetShownWindowIcon(HWND window);
bool GetIconPixels(HICON icon, int* width, int* height, std::vector<uint32_t>* argb);

// The screen saver as SDL has it.
bool IsScreenSaverEnabled();

// Returns once the display server has handled every request of the family
// so far: the events those requests caused (a shown window's expose, a
// move's configure) are then in the queue the next message pass reads.
void SyncWithDisplay();

}  // namespace plat::knobs
