// The input layer's whole state in one record, reached through InputCore():
// the keyboard and pads (input.h) and the character ring with the IME's
// composition and the text fields (char_input.h). Main thread only.
#pragma once

#include "engine/input/char_input.h"
#include "engine/input/input.h"

namespace zt {

struct InputCoreState {
  InputState devices;
  CharInputState text;
};

InputCoreState& InputCore();

}  // namespace zt
