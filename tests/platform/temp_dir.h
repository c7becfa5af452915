// A fixture that runs each test in a new empty folder of its own.
#pragma once

#include <ftw.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    previous_ = previous;
    char pattern[] = "/tmp/zt_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    if (!previous_.empty()) (void)!chdir(previous_.c_str());
    if (!dir_.empty())
      nftw(dir_.c_str(), [](const char* path, const struct stat*, int, FTW*) { return ::remove(path); }, 16,
           FTW_DEPTH | FTW_PHYS);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string previous_;
  std::string dir_;
};
