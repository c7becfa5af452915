// The fatal stop: log the message, say it on stderr, end the engine and end
// the process with exit code -1.
#pragma once

namespace zt {

// Logs the message and "\n", says it on stderr in one line ("ZtLib: " and the
// message in UTF-8, whether the log is on or off), runs engine end through the
// hook engine start installed (nothing before the engine started) and ends
// the process with -1. Off the main thread (a loading thread, say) the process
// ends after the memory report without engine end, which only the main
// thread can finish.
[[noreturn]] void ExitWithFatalError(const char* message);
[[noreturn]] void ExitWithFatalErrorFmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The fatal stop's line on stderr: "ZtLib: " and the message (cp932, its
// line ends dropped) in UTF-8, for every stop that ends the process.
void TellFatalStop(const char* message);

// Engine end as the fatal stop runs it (the engine lock already held); null
// removes it.
void SetFatalEndHook(void (*endEngine)());

}  // namespace zt
