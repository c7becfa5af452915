// A fixture that points the engine log at a new folder and reads it back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/base/libraries.h"
#include "engine/base/log.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/knobs.h"
#include "tests/platform/temp_dir.h"

class LogTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    zt::LoadEarlyLibraries();
    char current[plat::MAX_PATH];
    ASSERT_GT(plat::GetCurrentDirectoryA(sizeof current, current), 0u);
    zt::g_log.disabled = 0;
    zt::g_log.datedName = 0;
    zt::g_log.noTimeStamp = 0;
    zt::SetLogDirectory(current);
    plat::knobs::SetManualClock(true);
    zt::OpenLogFile();
  }
  void TearDown() override {
    plat::knobs::SetManualClock(false);
    zt::SetLogDirectory("");
    TempDirTest::TearDown();
  }
  // The whole log file as bytes.
  static std::string ReadLog(const char* name = "Log.txt") { return zt::test::ReadFileText(name); }
  static void AdvanceMs(uint64_t ms) { plat::knobs::AdvanceManualClock(ms * 1000000ull); }
};
