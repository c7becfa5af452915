// The services message processing runs for the subsystems, in the engine's
// fixed order; engine start installs them as the pump's hooks.
#pragma once

namespace zt {

// Each pass while the window is parked (inactive or minimised).
void ServeParkedPass();
// After the message loop of every call.
void ServeFrameTail();

}  // namespace zt
