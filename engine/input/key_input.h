// Key-input handles: text fields edited from the character ring during
// message processing.
#pragma once

#include "engine/input/char_input.h"
#include "engine/input/input_api.h"

namespace zt {

KeyInputRecord* GetKeyInputRecord(int handle);
int UpdateKeyInputs();
int DeleteKeyInputSelection(KeyInputRecord* record);
int ResetKeyInputCursorBlink();
int RemoveAllKeyInputs();
// The Shift test of the edit loop (left 0x2A or right 0x36 held) asks the
// input layer's IsKeyDown; tests may put another query in its place (null
// puts IsKeyDown back).
void SetKeyDownQuery(int (*isKeyDown)(int keyCode));

}  // namespace zt
