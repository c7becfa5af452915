// The game program itself, started by a test as a player starts it: a
// scratch folder to start it in, the built data linked there, and the forked
// child that runs it. The test program defines ZT_GAME_DIR, the build
// tree's game folder.
#pragma once

#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

#include "tests/exec_failure.h"

namespace zt::test {

inline const std::string kGame = ZT_GAME_DIR;
inline const char* const kArchives[] = {"Graph.vntl", "Model.vntl", "Sound.vntl"};

// A fresh folder to start the game in, open to the plain user; "" when it
// cannot be made.
inline std::string NewInstallFolder() {
  char name[] = "/tmp/vl_program_XXXXXX";
  if (!mkdtemp(name) || chmod(name, 0777) != 0) return "";
  return name;
}

// A GameData folder in `folder` of links to the built data archives.
inline bool LinkDataArchives(const std::string& folder) {
  if (mkdir((folder + "/GameData").c_str(), 0755) != 0) return false;
  for (const char* archive : kArchives)
    if (symlink((kGame + "/GameData/" + archive).c_str(), (folder + "/GameData/" + archive).c_str()) != 0) return false;
  return true;
}

// Where the child's game shows its window.
enum class Display {
  kNone,       // no display: only SDL's offscreen driver, named, draws
  kTheSuites,  // the display the test runs on (the suite's Xvfb)
};

// In a forked child: runs the program opened as `program` in `folder`, its
// stderr into `err`; `beforeExec` runs in between (a change of user). Ends
// the child when the program cannot be run.
[[noreturn]] inline void RunTheGameInChild(int program, const std::string& folder, int err, Display display,
                                           const std::function<void()>& beforeExec) {
  dup2(err, 2);
  if (display == Display::kNone) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // Without a display only a driver named so draws: a start that went on
    // past a broken install runs on there until the kill.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
  }
  if (chdir(folder.c_str()) != 0) _exit(120);
  beforeExec();
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // after a change of user, which clears it
  char name[] = "vantorel";
  char* argv[] = {name, nullptr};
  fexecve(program, argv, environ);
  ExitExecFailed((kGame + "/vantorel").c_str(), 122);
}

}  // namespace zt::test
