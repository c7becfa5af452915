// A fixture that runs each test in a new empty folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tests/test_util.h"

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    previous_ = previous;
    folder_ = std::make_unique<zt::test::TempFolder>();
    ASSERT_FALSE(folder_->path().empty());
    ASSERT_EQ(chdir(folder_->path().c_str()), 0);
  }
  void TearDown() override {
    if (!previous_.empty()) (void)!chdir(previous_.c_str());
    folder_.reset();
  }
  const std::string& dir() const { return folder_->path(); }

 private:
  std::string previous_;
  std::unique_ptr<zt::test::TempFolder> folder_;
};
