// Device loss and reset: the device is thrown away and a new one made
// without ending the graphics system, so every handle stays valid and gets
// its device objects back. The engine never calls the device's Reset.
#pragma once

namespace zt {

// new_mode 1: the four values become the screen mode first.
int ResetGraphics(int width, int height, int bits, int refreshRate, int newMode);
// The activation code's entry after a loss: ResetGraphics keeping the mode.
int RestoreLostDevice();

}  // namespace zt
