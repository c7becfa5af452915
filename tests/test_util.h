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
  nftw(path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
       FTW_DEPTH | FTW_PHYS);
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

// A whole file as bytes in a string (empty when it cannot be read).
inline std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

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
