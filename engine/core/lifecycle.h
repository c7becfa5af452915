// Engine start and end, and the fatal stop.
#pragma once

namespace zt {

int EndEngineUnlocked();

// Logs the message and "\n", runs engine end and ends the process with -1.
[[noreturn]] void ExitWithFatalError(const char* message);
[[noreturn]] void ExitWithFatalErrorFmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zt
