// The game program itself asked to end by a signal before its engine
// starts. Its window opens on the suite's display, which refuses a second
// one of the game's: the program's cases run one at a time with the other
// game cases.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/game/program_child.h"
#include "tests/wait_until.h"

namespace {

using zt::test::Display;
using zt::test::kGame;
using zt::test::LinkDataArchives;
using zt::test::NewInstallFolder;
using zt::test::RunTheGameInChild;

// SIGTERM before the engine starts is a quit like any other: the program
// takes the signal in its first line, and the engine start's first message
// pass sees it. Here it comes while the program reads its records, before
// its engine starts: the records file is a pipe, and the program's open of
// it meets the test's. The pipe is no file of records, so it is kept aside
// as damaged and the defaults are saved whole in its place. The game runs
// on the suite's display, as a player's does: its engine starts whole.
TEST(ProgramStart, ASigtermBeforeTheEngineStartsEndsWithZero) {
  const std::string folder = NewInstallFolder();
  ASSERT_NE(folder, "");
  ASSERT_TRUE(LinkDataArchives(folder));
  const std::string records = folder + "/VL_System.dat";
  ASSERT_EQ(mkfifo(records.c_str(), 0600), 0);
  const int program = open((kGame + "/vantorel").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(program, 0);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(out[0]);
    RunTheGameInChild(program, folder, out[1], Display::kTheSuites, [] {});
  }
  close(out[1]);
  close(program);
  // Without a reader the open fails at once (ENXIO); it succeeds once the
  // program has opened the pipe to read its records.
  int writer = -1;
  int status = 0;
  bool ended = false;
  ASSERT_TRUE(zt::test::WaitUntil([&] {
    writer = open(records.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ended = writer < 0 && waitpid(child, &status, WNOHANG) == child;
    return writer >= 0 || ended;
  }));
  ASSERT_FALSE(ended) << "the program ended before it read its records";
  kill(child, SIGTERM);
  close(writer);
  std::string err;
  char buffer[1024];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                              : "status " + std::to_string(WEXITSTATUS(status)))
      << "\n"
      << err;
  EXPECT_EQ(err.find("ZtLib:"), std::string::npos) << err;
  struct stat saved {};
  EXPECT_EQ(stat(records.c_str(), &saved), 0);
  EXPECT_TRUE(S_ISREG(saved.st_mode));
  EXPECT_EQ(saved.st_size, 564);
  ASSERT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
}

}  // namespace
