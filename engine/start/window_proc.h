// The engine's main window procedure: the window's own messages, and the
// messages each subsystem handles (typed characters, the IME, sockets).
#pragma once

#include "platform/window/window.h"

namespace zt {

plat::LRESULT MainWindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam);

}  // namespace zt
