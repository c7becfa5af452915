// Engine start and end, and message processing once per frame. Part of
// ZtLib.h.
#pragma once

namespace zt {

// 0 on success (and at once when already started), -1 on failure.
int InitEngine();
// 0; nothing when the engine is not started.
int EndEngine();
// -1 once the program is to end, else 0.
int ProcessWindowMessages();

}  // namespace zt
