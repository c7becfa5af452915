// For a forked child that runs another program. An exec that returns has
// failed, and an exit status alone does not say why (a program the user
// cannot reach through a closed folder looks like a missing one): the child
// says on stderr which program and why before it ends. Between a fork and an
// exec in a threaded program only async-signal-safe calls are sure to work,
// so the line is put together with write() and the error's untranslated
// description, which takes no lock.
#pragma once

#include <string.h>
#include <unistd.h>

#include <cerrno>

namespace zt::test {

// Writes "cannot run PATH: REASON" on stderr, REASON from errno as the
// failed exec left it, and ends the child with `status`.
[[noreturn]] inline void ExitExecFailed(const char* path, int status) {
  const char* reason = strerrordesc_np(errno);
  const char* parts[] = {"cannot run ", path, ": ", reason ? reason : "unknown error", "\n"};
  for (const char* part : parts) {
    const ssize_t written = write(2, part, strlen(part));
    (void)written;  // nowhere left to tell of a failed write
  }
  _exit(status);
}

}  // namespace zt::test
