/*
 * Runs a program to its end under ptrace and returns its system calls, exit status and combined
 * output. RunTraced forks a child that stops itself before execve, then resumes it from one call
 * stop to the next. An entry stop records the number, arguments and path and asks the callback for
 * a verdict; the matching exit stop adds the result and appends the call. A failed call needs both
 * halves: SkipCall at the entry, SetResult at the exit.
 */
#include "tests/tools/traced_run.h"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/exec_failure.h"

namespace zt::test {

namespace {

#if defined(__x86_64__) || defined(__aarch64__)
constexpr bool kTraceable = true;
#else
constexpr bool kTraceable = false;
#endif

// Which argument of a call names a path (the old one of a rename).
int PathArgument(int64_t number) {
  switch (number) {
#ifdef SYS_open
    // AArch64 has no open, rename or unlink call, only the forms that take a directory descriptor
    // first, hence the guards and the 1 for those forms.
    case SYS_open:
#endif
#ifdef SYS_rename
    case SYS_rename:
#endif
#ifdef SYS_unlink
    case SYS_unlink:
#endif
      return 0;
    case SYS_openat:
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_unlinkat:
    case SYS_mkdirat: return 1;
    default: return -1;
  }
}

// A zero-terminated string in the traced program's memory.
std::string ReadString(pid_t pid, uint64_t address) {
  char buffer[4096];
  iovec local{buffer, sizeof buffer - 1}, remote{reinterpret_cast<void*>(address), sizeof buffer - 1};
  // The read lands in this process without touching the registers of the stopped program. At most
  // 4095 bytes are asked for, so the terminator below fits, and a longer path is cut.
  ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
  if (n <= 0) return {};
  buffer[n] = 0;
  return buffer;
}

// Skips the call at its entry stop: the kernel runs no call and the exit
// stop then sets the result.
bool SkipCall(pid_t pid) {
#if defined(__x86_64__)
  user_regs_struct regs;
  iovec v{&regs, sizeof regs};
  if (ptrace(PTRACE_GETREGSET, pid, NT_PRSTATUS, &v) != 0) return false;
  regs.orig_rax = static_cast<unsigned long long>(-1);
  return ptrace(PTRACE_SETREGSET, pid, NT_PRSTATUS, &v) == 0;
#elif defined(__aarch64__)
  // On AArch64 the number of the call under way has a register set of its own.
  int number = -1;
  iovec v{&number, sizeof number};
  return ptrace(PTRACE_SETREGSET, pid, NT_ARM_SYSTEM_CALL, &v) == 0;
#else
  (void)pid;
  return false;
#endif
}

// Valid only at the exit stop, since the kernel writes its own result for the skipped call after
// the entry stop.
bool SetResult(pid_t pid, int64_t result) {
#if defined(__x86_64__)
  user_regs_struct regs;
  iovec v{&regs, sizeof regs};
  if (ptrace(PTRACE_GETREGSET, pid, NT_PRSTATUS, &v) != 0) return false;
  regs.rax = static_cast<unsigned long long>(result);
  return ptrace(PTRACE_SETREGSET, pid, NT_PRSTATUS, &v) == 0;
#elif defined(__aarch64__)
  user_regs_struct regs;
  iovec v{&regs, sizeof regs};
  if (ptrace(PTRACE_GETREGSET, pid, NT_PRSTATUS, &v) != 0) return false;
  regs.regs[0] = static_cast<unsigned long long>(result);
  return ptrace(PTRACE_SETREGSET, pid, NT_PRSTATUS, &v) == 0;
#else
  (void)pid;
  (void)result;
  return false;
#endif
}

std::string ReadOutput(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  // The child wrote through a duplicate of this descriptor, and duplicates share one offset, which
  // now stands at the end.
  lseek(fd, 0, SEEK_SET);
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

}  // namespace

TracedRun RunTraced(const std::string& program, const std::vector<std::string>& arguments, const FailingCall& failing) {
  TracedRun run;
  if (!kTraceable) {
    run.output = "system calls are traced on x86-64 and AArch64 only";
    return run;
  }
  char outputName[] = "/tmp/zt_traced_XXXXXX";
  int output = mkstemp(outputName);
  if (output < 0) return run;
  // The file lives on without a name until its last descriptor closes, so no return path has to
  // remove it.
  unlink(outputName);
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings, so words must not change from here until execve.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  // LeakSanitizer cannot work under ptrace: a sanitized program run here
  // checks no leaks (its own runs outside the tracer still do).
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) environment.emplace_back(*e);
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The last setting of a repeated option wins, so this overrides a detect_leaks=1 the caller set
  // and keeps the other options.
  environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t child = fork();
  if (child < 0) {
    close(output);
    return run;
  }
  if (child == 0) {
    dup2(output, 1);
    dup2(output, 2);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    // Holds the child until the parent has set its options, so that execve already runs under
    // them.
    raise(SIGSTOP);
    execve(argv[0], argv.data(), envp.data());
    ExitExecFailed(argv[0], 127);
  }
  int status = 0;
  bool ok =
      waitpid(child, &status, 0) == child && WIFSTOPPED(status) &&
      ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC) == 0;
  int deliver = 0;      // a signal the program is to get on resuming
  int failWith = 0;     // the error of the call under way, when it is made to fail
  bool inCall = false;  // between a call's entry stop and its exit stop
  TracedCall current{};
  while (ok) {
    if (ptrace(PTRACE_SYSCALL, child, nullptr, deliver) != 0 || waitpid(child, &status, 0) != child) {
      ok = false;
      break;
    }
    deliver = 0;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    // PTRACE_O_TRACESYSGOOD adds 0x80 to the signal of a call stop: 5 | 128 = 133, which a plain
    // SIGTRAP cannot be mistaken for.
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      // An exec event, or a signal meant for the program.
      if (status >> 16 == 0 && WSTOPSIG(status) != SIGTRAP) deliver = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) {
      ok = false;
      break;
    }
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      current = TracedCall{static_cast<int64_t>(info.entry.nr), {}, 0, {}};
      std::memcpy(current.arguments, info.entry.args, sizeof current.arguments);
      int pathAt = PathArgument(current.number);
      if (pathAt >= 0) current.path = ReadString(child, current.arguments[pathAt]);
      // The call under way is not yet in run.calls, so the callback sees only finished ones.
      failWith = failing ? failing(run.calls, current) : 0;
      if (failWith != 0 && !SkipCall(child)) ok = false;
      inCall = true;
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && inCall) {
      // The kernel returns errors negated: a verdict of EIO (5) is recorded and returned as -5,
      // which the C library turns into -1 with errno 5.
      current.result = failWith != 0 ? -failWith : info.exit.rval;
      if (failWith != 0 && !SetResult(child, -failWith)) ok = false;
      // A call that never returns, such as exit_group, has no exit stop and so is not recorded.
      run.calls.push_back(current);
      inCall = false;
      failWith = 0;
    }
  }
  if (!ok) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  // A program ended by a signal counts as not traced and has status -1, though its calls and
  // output are kept.
  run.traced = ok && WIFEXITED(status);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.output = ReadOutput(output);
  close(output);
  return run;
}

}  // namespace zt::test
