// The quit signals the kernel family takes (TakeQuitSignals), as the window
// family hands them on to the windows.
#pragma once

namespace plat::kernel {

// Whether a quit signal has come since the last take; the take clears it.
bool TakeQuitSignal();
// Puts a taken signal back: there was no window to hand it to yet.
void KeepQuitSignal();

}  // namespace plat::kernel
