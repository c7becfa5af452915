// Helpers every test program may use: scratch folders, whole-file reads and
// ordered-text checks.
#pragma once

#include <ftw.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include "platform/kernel/path.h"

namespace zt::test {

// Removes a folder and everything in it, without a shell.
inline void RemoveTree(const std::string& path) {
  if (path.empty()) return;
  nftw(
      path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16, FTW_DEPTH | FTW_PHYS);
}

// A new empty folder under /tmp, removed with everything in it at the end.
class TempFolder {
 public:
  explicit TempFolder(const char* prefix = "zt_test") {
    std::string pattern = std::string("/tmp/") + prefix + "_XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempFolder() { RemoveTree(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The host path ("/tmp/zt_test_...").
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // The folder as the engine sees it ("Z:\tmp\zt_test_...").
  std::string windows() const {
    std::string w;
    plat::HostToWindowsPath(path_, w);
    return w;
  }

 private:
  std::string path_;
};

// A new scratch folder that is the current directory while this lives; the
// previous one is restored at the end. The stand-in's path cache is flushed
// at both changes, so the engine sees the folder at once.
class ScratchCurrentDir {
 public:
  explicit ScratchCurrentDir(const char* prefix = "zt_test") : folder_(prefix) {
    if (char* old = getcwd(nullptr, 0)) {
      previous_ = old;
      free(old);
    }
    entered_ = !folder_.path().empty() && chdir(folder_.path().c_str()) == 0;
    plat::FlushPathCache();
  }
  ~ScratchCurrentDir() {
    if (!previous_.empty()) (void)!chdir(previous_.c_str());
    plat::FlushPathCache();
  }
  ScratchCurrentDir(const ScratchCurrentDir&) = delete;
  ScratchCurrentDir& operator=(const ScratchCurrentDir&) = delete;

  bool entered() const { return entered_; }
  // The host path ("/tmp/zt_test_...").
  const std::string& host() const { return folder_.path(); }
  // The folder as the engine sees it ("Z:\tmp\zt_test_...").
  std::string windows() const { return folder_.windows(); }

 private:
  TempFolder folder_;
  std::string previous_;
  bool entered_ = false;
};

// A whole file as bytes in a string (empty when it cannot be read).
inline std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a shell command line of the test itself (never the engine), to make
// test data or reference output with outside tools; true on exit status 0.
inline bool RunCommand(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
inline bool HaveTool(const char* name) { return RunCommand(std::string("command -v ") + name); }

// Whether the pieces occur in the text in this order.
inline ::testing::AssertionResult InOrder(const std::string& text, std::initializer_list<const char*> pieces) {
  size_t at = 0;
  for (const char* piece : pieces) {
    size_t found = text.find(piece, at);
    if (found == std::string::npos) return ::testing::AssertionFailure() << "missing or out of order: " << piece;
    at = found + std::strlen(piece);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace zt::test
