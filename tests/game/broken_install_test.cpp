// The program itself started on a broken install: its data missing,
// damaged, cut short or unreadable. Each start ends at once with status 255
// and one line on stderr that names the file and how to make the data,
// before any window (the program runs here without a display).
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/files/archive.h"
#include "tests/game/game_lines.h"
#include "tests/game/program_child.h"
#include "tools/archive_writer.h"

namespace {

using zt::test::Display;
using zt::test::kArchives;
using zt::test::kGame;
using zt::test::LinkDataArchives;
using zt::test::NewInstallFolder;
using zt::test::RunTheGameInChild;
using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

void WriteAll(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

uint32_t Load32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The archive with its root directory's entries placed past the end of its
// file table: a member list that does not read whole, in an archive whose
// head and header block are where the writer left them. (Header: +12 the
// header block's offset, +20 the directory table's within it; the root's
// record comes first there, its first entry at +12.)
Bytes WithRootEntriesPastTheTable(Bytes archive) {
  unsigned char key[zt::kArchiveKeySize];
  zt::MakeArchiveKey(nullptr, key);
  uint8_t head[24];
  std::memcpy(head, archive.data(), sizeof head);
  zt::XorArchiveData(sizeof head, head, 0, key);
  const uint64_t first = static_cast<uint64_t>(Load32(head + 12)) + Load32(head + 20) + 12;
  uint8_t word[4] = {0xFF, 0xFF, 0xFF, 0x0F};
  zt::XorArchiveData(sizeof word, word, first, key);
  std::memcpy(archive.data() + first, word, sizeof word);
  return archive;
}

struct Started {
  int status = -1;      // the exit status, or -1 when the program did not exit
  bool wentOn = false;  // it wrote its records file: its start went past the data
  std::string err;
};

constexpr std::filesystem::perms kReadableByAll =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read |
    std::filesystem::perms::others_read;

// A sanitized build's leak checker reads its suppressions file when the
// program ends; the plain user may not reach the one in the tree (a home of
// mode 0700), and the checker would add a line of its own to the program's
// stderr. The file is copied into `folder` and `options` gets LSAN_OPTIONS
// pointing there; it stays empty when no suppressions file is named. False
// when the copy cannot be made.
bool LeakOptionsForPlainUser(const std::string& folder, std::string* options) {
  const char* inherited = std::getenv("LSAN_OPTIONS");
  if (!inherited) return true;
  const std::string all = inherited;
  const std::string key = "suppressions=";
  for (size_t from = 0; from <= all.size();) {
    const size_t end = std::min(all.find(':', from), all.size());
    if (all.compare(from, key.size(), key) == 0) {
      const std::string copy = folder + "/lsan.supp";
      std::error_code failed;
      std::filesystem::copy_file(all.substr(from + key.size(), end - from - key.size()), copy, failed);
      if (!failed) std::filesystem::permissions(copy, kReadableByAll, failed);
      if (failed) return false;
      *options = all.substr(0, from + key.size()) + copy + all.substr(end);
      return true;
    }
    from = end + 1;
  }
  return true;
}

// Starts the game in `folder` without a display, on SDL's offscreen driver;
// as "nobody" when asked and this test runs as root, so that file modes bind
// it as they bind a player. That user may not pass through the folders that
// hold the tree (a home of mode 0700 or 0750): the program is opened before
// the change of user and started from that opening, and its data lies in
// `folder` (CopyDataArchives). A game that goes on past a broken install
// would run on without a window: once it writes its records file, which its
// start does after the data, it is stopped.
Started StartGame(const std::string& folder, bool plainUser) {
  const std::string path = kGame + "/vantorel";
  Started s;
  const bool dropsRoot = plainUser && geteuid() == 0;
  std::string leakOptions;
  if (dropsRoot && !LeakOptionsForPlainUser(folder, &leakOptions)) return s;
  const int program = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const int watch = inotify_init1(IN_CLOEXEC);
  int out[2];
  if (program < 0 || watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0 ||
      pipe(out) != 0)
    return s;
  pid_t child = fork();
  if (child < 0) return s;
  if (child == 0) {
    close(out[0]);
    RunTheGameInChild(program, folder, out[1], Display::kNone, [&] {
      if (!leakOptions.empty()) setenv("LSAN_OPTIONS", leakOptions.c_str(), 1);
      if (dropsRoot && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(121);
    });
  }
  close(out[1]);
  pollfd waits[2] = {{out[0], POLLIN, 0}, {watch, POLLIN, 0}};
  for (bool open = true; open;) {
    if (poll(waits, 2, -1) < 0) continue;
    if (waits[1].revents & POLLIN) {
      alignas(inotify_event) char events[4096];
      const ssize_t n = read(watch, events, sizeof events);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        if (e->len > 0 && std::strncmp(e->name, "VL_System.dat", 13) == 0 && !s.wentOn) {
          s.wentOn = true;
          kill(child, SIGKILL);
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    if (waits[0].revents & (POLLIN | POLLHUP)) {
      char buffer[1024];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n > 0)
        s.err.append(buffer, static_cast<size_t>(n));
      else
        open = false;
    }
  }
  close(out[0]);
  close(watch);
  close(program);
  int status = 0;
  if (waitpid(child, &status, 0) == child && WIFEXITED(status)) s.status = WEXITSTATUS(status);
  return s;
}

// A GameData folder in `folder` of copies of the built data archives, open
// to every user whatever the umask: the plain user reads them there, where
// links would lead back into the tree.
bool CopyDataArchives(const std::string& folder) {
  namespace fs = std::filesystem;
  constexpr fs::perms kPassable =
      kReadableByAll | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  std::error_code failed;
  fs::create_directory(folder + "/GameData", failed);
  if (!failed) fs::permissions(folder + "/GameData", kPassable, failed);
  for (const char* archive : kArchives) {
    const std::string inside = std::string("/GameData/") + archive;
    if (!failed) fs::copy_file(kGame + inside, folder + inside, failed);
    if (!failed) fs::permissions(folder + inside, kReadableByAll, failed);
  }
  return !failed;
}

constexpr char kHowToMake[] = "scripts/run.sh builds the game's data in build/game and starts the game there";

TEST(BrokenInstall, EndsWithStatus255AndOneLineNamingTheFile) {
  struct Case {
    const char* name;
    // What happens to the folder after the archives are linked in (copied
    // for the plain user).
    std::function<void(const std::string& folder)> breakIt;
    bool plainUser;  // started as "nobody" when this test runs as root
    std::string line;
  };
  auto replace = [](const char* archive, const std::function<Bytes(Bytes)>& change) {
    return [=](const std::string& folder) {
      const std::string path = folder + "/GameData/" + archive;
      const Bytes whole = ReadAll(kGame + "/GameData/" + archive);
      unlink(path.c_str());
      WriteAll(path, change(whole));
    };
  };
  const Case cases[] = {
      {"no GameData folder",
       [](const std::string& folder) { ASSERT_EQ(std::system(("rm -rf '" + folder + "/GameData'").c_str()), 0); },
       false, std::string("VANTOREL: there is no GameData folder in the folder the game started in; ") + kHowToMake},
      {"Model.vntl damaged at its head",
       replace("Model.vntl",
               [](Bytes b) {
                 std::memset(b.data(), 0, 64);
                 return b;
               }),
       false,
       std::string("VANTOREL: GameData/Model.vntl is damaged (it does not open as an archive, or it is cut short); "
                   "delete it, and ") +
           kHowToMake},
      {"Model.vntl with its member list past its table", replace("Model.vntl", WithRootEntriesPastTheTable), false,
       std::string("VANTOREL: GameData/Model.vntl is damaged (a file entry lies outside the header block); delete "
                   "it, and ") +
           kHowToMake},
      {"Graph.vntl cut in half",
       replace("Graph.vntl",
               [](Bytes b) {
                 b.resize(b.size() / 2);
                 return b;
               }),
       false,
       std::string("VANTOREL: GameData/Graph.vntl is damaged (it does not open as an archive, or it is cut short); "
                   "delete it, and ") +
           kHowToMake},
      {"Sound.vntl missing", [](const std::string& folder) { unlink((folder + "/GameData/Sound.vntl").c_str()); },
       false,
       std::string("VANTOREL: GameData/Sound.vntl is missing (nor is there a folder GameData/Sound); ") + kHowToMake},
      {"Sound.vntl unreadable",
       [&](const std::string& folder) {
         replace("Sound.vntl", [](Bytes b) { return b; })(folder);
         chmod((folder + "/GameData/Sound.vntl").c_str(), 0);
       },
       true, "VANTOREL: GameData/Sound.vntl cannot be read (Access is denied.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = NewInstallFolder();
    ASSERT_NE(folder, "");
    ASSERT_TRUE(c.plainUser ? CopyDataArchives(folder) : LinkDataArchives(folder));
    c.breakIt(folder);
    const Started s = StartGame(folder, c.plainUser);
    EXPECT_FALSE(s.wentOn) << "the start went on past the broken install and wrote its records file";
    EXPECT_EQ(s.status, 255);
    EXPECT_EQ(s.err, c.line + "\n");
    ASSERT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
  }
}

// The game's data packed as one archive, "GameData.vntl", that stands for the
// whole tree: made once, from copies of the data folders (the packer takes
// no linked folders), its files stored as they are so the packing is quick.
const Bytes& WholeTreeArchive() {
  static const Bytes archive = [] {
    char name[] = "/tmp/vl_whole_XXXXXX";
    if (!mkdtemp(name)) return Bytes();
    const std::filesystem::path scratch = name;
    std::error_code failed;
    std::filesystem::create_directory(scratch / "GameData", failed);
    for (const char* folder : {"Graph", "Model", "Sound"})
      if (!failed)
        std::filesystem::copy(kGame + "/GameData/" + folder, scratch / "GameData" / folder,
                              std::filesystem::copy_options::recursive, failed);
    zt::ArchiveWriterOptions stored;
    stored.compress = false;
    std::string error;
    Bytes made;
    if (!failed &&
        zt::PackFolder((scratch / "GameData").string(), (scratch / "GameData.vntl").string(), stored, nullptr, &error))
      made = ReadAll((scratch / "GameData.vntl").string());
    std::filesystem::remove_all(scratch, failed);
    return made;
  }();
  return archive;
}

// An install whose data is one archive of the whole GameData tree, with no
// GameData folder: the engine reads every "GameData\..." path out of it, so
// the start goes on; a damaged one is refused with its line, unless a
// GameData folder beside it stands for the tree (the engine then reads the
// folder).
TEST(BrokenInstall, AnArchiveOfTheWholeTreeStandsForTheGameDataFolder) {
  ASSERT_FALSE(WholeTreeArchive().empty()) << "the data could not be packed";
  struct Case {
    const char* name;
    std::function<Bytes(Bytes)> change;  // what becomes of the archive
    bool folderBeside;                   // a whole GameData folder of the data archives beside it
    bool wentOn;
    std::string line;  // the one line on stderr, when the start ends
  };
  auto headZeroed = [](Bytes b) {
    std::memset(b.data(), 0, 64);
    return b;
  };
  const Case cases[] = {
      {"the archive alone", [](Bytes b) { return b; }, false, true, ""},
      {"the archive damaged at its head", headZeroed, false, false,
       std::string("VANTOREL: GameData.vntl is damaged (it does not open as an archive, or it is cut short); delete "
                   "it, and ") +
           kHowToMake},
      {"the archive with its member list past its table", WithRootEntriesPastTheTable, false, false,
       std::string("VANTOREL: GameData.vntl is damaged (a file entry lies outside the header block); delete it, "
                   "and ") +
           kHowToMake},
      {"the archive damaged beside a whole folder", headZeroed, true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = NewInstallFolder();
    ASSERT_NE(folder, "");
    WriteAll(folder + "/GameData.vntl", c.change(WholeTreeArchive()));
    if (c.folderBeside) {
      ASSERT_TRUE(LinkDataArchives(folder));
    }
    const Started s = StartGame(folder, false);
    EXPECT_EQ(s.wentOn, c.wentOn);
    if (c.wentOn) {
      // Past the start the game runs on without a display until the kill
      // reaches it; what its window, sound and device layers say by then
      // depends on the machine's pace (a slow kill lets libwayland's and
      // the device's complaints through).
      EXPECT_EQ(game::test::GameLines(s.err), "") << s.err;
    } else {
      EXPECT_EQ(s.status, 255);
      EXPECT_EQ(s.err, c.line + "\n");
    }
    ASSERT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
  }
}

}  // namespace
