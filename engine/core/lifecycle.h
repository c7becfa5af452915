// Engine start and end, message processing once per frame, COM, and the
// fatal stop.
#pragma once

namespace zt {

// 0 on success (and at once when already started), -1 on failure.
int InitEngine();
// 0; nothing when the engine is not started.
int EndEngine();
// -1 once the program is to end, else 0.
int ProcessWindowMessages();

int InitEngineUnlocked();
int EndEngineUnlocked();

int InitializeCom();
int TerminateCom();

// Logs the message and "\n", runs engine end and ends the process with -1.
[[noreturn]] void ExitWithFatalError(const char* message);
[[noreturn]] void ExitWithFatalErrorFmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zt
