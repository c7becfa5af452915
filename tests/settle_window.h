// After an engine start with a window: message passes until the main window
// is shown and active and a pass leaves no message waiting, so that a case
// starts after the window's first messages (the display server's included)
// instead of a guessed number of passes.
#pragma once

#include "engine/start/start_api.h"
#include "engine/window/main_window.h"
#include "engine/window/window_api.h"
#include "platform/window/window.h"
#include "tests/wait_until.h"

namespace zt::test {

inline bool SettleMainWindow() {
  return WaitUntil([] {
    ProcessWindowMessages();
    plat::MSG msg;
    return IsWindowActive() && plat::IsWindowVisible(GetMainWindowHwnd()) &&
           !plat::PeekMessageA(&msg, nullptr, 0, 0, plat::PM_NOREMOVE);
  });
}

}  // namespace zt::test
