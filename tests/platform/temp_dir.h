// A fixture that runs each test in a new empty folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/test_util.h"

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<zt::test::ScratchCurrentDir>();
    ASSERT_TRUE(folder_->entered());
  }
  void TearDown() override { folder_.reset(); }
  const std::string& dir() const { return folder_->host(); }

 private:
  std::unique_ptr<zt::test::ScratchCurrentDir> folder_;
};
