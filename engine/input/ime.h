// The IME: composition, clauses, attributes and candidate list read from the
// IME messages, and the refresh that restores a composition after
// reactivation.
#pragma once

#include "engine/input/char_input.h"
#include "engine/input/input_api.h"

namespace zt {

plat::LRESULT HandleImeMessage(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam);
// Activation: with the IME enabled and open, the next update applies the
// IME state again.
void RequestImeRefresh();
// The refresh steps, run at the start of UpdateKeyInputs.
void RunImeRefresh();
// Step 2 of the edit: a composition longer than the limits is cut back.
void LimitComposition(const KeyInputRecord* record);

}  // namespace zt
