// Runs a program under ptrace, recording the system calls it makes, and can
// make one of them fail as a failing disk would: the call is skipped and
// returns the error. The program itself runs unchanged (no knob, no
// preloaded library), so a test sees the calls a user's run makes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zt::test {

struct TracedCall {
  int64_t number;         // the system call number (SYS_...)
  uint64_t arguments[6];  // as the call received them
  int64_t result;         // the value returned, or -errno
  std::string path;       // the path a call that takes one named (openat, rename*), or empty
};

struct TracedRun {
  bool traced = false;  // false when the program could not be run or traced (the reason in output)
  int status = -1;      // the exit status
  std::string output;   // what it printed, standard output and error together
  std::vector<TracedCall> calls;
};

// Decides, at the entry of each call, given the calls made so far, whether
// it fails; the error to return (an errno value), or 0 to let it run.
using FailingCall = std::function<int(const std::vector<TracedCall>& before, const TracedCall& call)>;

// Runs `program` with `arguments` in the current directory. Only x86-64 and
// AArch64 are traced; elsewhere the result says it was not traced.
TracedRun RunTraced(const std::string& program, const std::vector<std::string>& arguments,
                    const FailingCall& failing = nullptr);

}  // namespace zt::test
