// Places where other families of the stand-in take part in the window
// family's work. Each family registers its hooks when the families are
// registered (platform_families.h), so the window family calls none of them
// directly and links without them.
#pragma once

#include "platform/window/window.h"

namespace plat {

// The IME family: text events of the pump and the default handling of the
// composition message.
struct TextInputHooks {
  // An editing event (a composition shown or changed) for a window.
  void (*translateEditing)(HWND window, const char* utf8, int start);
  // Typed text; true when the IME took it as a composition's result, so the
  // pump posts no WM_CHAR for it.
  bool (*takeTextInput)(HWND window, const char* utf8);
  // DefWindowProcA of WM_IME_COMPOSITION.
  LRESULT (*defaultImeMessage)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};
void SetTextInputHooks(const TextInputHooks* hooks);

// Run by PeekMessageA on the calling thread before it reads the queue (the
// WinSock family posts socket events here).
using PeekPollHook = void (*)();
void AddPeekPollHook(PeekPollHook hook);

// DeleteObject's part for objects another family made (the GDI family's DIB
// sections): true when the object is one, with the result stored.
using GdiObjectDeleter = bool (*)(HGDIOBJ object, BOOL* result);
void SetGdiObjectDeleter(GdiObjectDeleter deleter);

}  // namespace plat
