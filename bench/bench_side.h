// One side of a peer row in a process of its own. The benchmarks with a
// small main take "--side NAME" (and what else a row names, "--scene NAME"),
// run that side alone and print its figure as one line that bench/compare.sh
// reads:
//   side NAME cpu_ns VALUE per UNIT
// The figure is the CPU time of every thread of the process per unit of
// work: llvmpipe rasterises, and the decoders work, on threads of their own,
// and a side that moves work onto such a thread has not made it cheaper.
// Kept free of <chrono> and of anything else that cannot be read under the
// engine's code page (text_bench is compiled with it).
#pragma once

#include <malloc.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace bench {

// The value of "--name=value" or "--name value", or "" when it is not given.
inline std::string Option(int argc, char** argv, const char* name) {
  const size_t length = std::strlen(name);
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strncmp(a, "--", 2) != 0 || std::strncmp(a + 2, name, length) != 0) continue;
    if (a[2 + length] == '=') return a + 3 + length;
    if (a[2 + length] == '\0' && i + 1 < argc) return argv[i + 1];
  }
  return "";
}

inline double ClockSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// glibc's allocator keeps blocks above its thresholds (128 KiB at start)
// out of the heap: each is mapped when allocated and given back when freed,
// and a heap whose free top passes the trim threshold is cut back. Freeing
// one large mapped block raises both thresholds for the rest of the process.
// llvmpipe allocates and frees such blocks every frame: in a process that
// has not yet freed a large block they come back as fresh pages each frame,
// and a frame costs three to ten times the CPU time it costs afterwards
// (page faults and the copies into new pages, on the drawing thread). A
// program that has loaded anything has moved past that state; a small
// benchmark may or may not have, by accident of its allocation history.
// The programs that draw set both thresholds at start, the same for every
// side, so that every run measures the steady state.
inline void SteadyAllocator() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

// CPU time of all the process's threads.
inline double ProcessCpuSeconds() { return ClockSeconds(CLOCK_PROCESS_CPUTIME_ID); }
inline double WallSeconds() { return ClockSeconds(CLOCK_MONOTONIC); }

inline void PrintSide(const std::string& side, double cpuSecondsPerUnit, const char* unit) {
  std::printf("side %s cpu_ns %.6g per %s\n", side.c_str(), cpuSecondsPerUnit * 1e9, unit);
  std::fflush(stdout);
}

// A scratch folder holding a link to the game's generated data in gameDir
// (the build tree's game folder); the game writes its records file there.
// "" when it cannot be made.
inline std::string GameScratchFolder(const std::string& gameDir) {
  char pattern[] = "/tmp/vl_bench_XXXXXX";
  if (!mkdtemp(pattern)) return "";
  const std::string folder = pattern;
  const std::string data = gameDir + "/GameData";
  if (symlink(data.c_str(), (folder + "/GameData").c_str()) != 0) return "";
  return folder;
}

// Runs `body` in a process of its own (a fork of this one, so that each run
// starts as fresh as the first) and returns the figures it sent back through
// a pipe: a trivially copyable record. A child that could not send them
// gives the record as default-built.
template <typename Body>
auto InFreshProcess(Body body) -> decltype(body()) {
  using Figures = decltype(body());
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return {};
  }
  if (pid == 0) {
    close(fds[0]);
    const Figures f = body();
    const ssize_t written = write(fds[1], &f, sizeof f);
    _exit(written == static_cast<ssize_t>(sizeof f) ? 0 : 1);
  }
  close(fds[1]);
  Figures f{};
  Figures got;
  if (read(fds[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got)) f = got;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return f;
}

}  // namespace bench
