// The fatal stop: log the message, end the engine and end the process with
// exit code -1.
#pragma once

namespace zt {

// Logs the message and "\n", runs engine end through the hook engine start
// installed (nothing before the engine started) and ends the process with -1.
// Off the main thread (a loading thread, say) the process ends after the
// memory report without engine end, which only the main thread can finish.
[[noreturn]] void ExitWithFatalError(const char* message);
[[noreturn]] void ExitWithFatalErrorFmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Engine end as the fatal stop runs it (the engine lock already held); null
// removes it.
void SetFatalEndHook(void (*endEngine)());

}  // namespace zt
