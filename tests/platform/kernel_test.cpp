#include <gtest/gtest.h>

#include "platform/kernel/kernel.h"

// File times from outside (archive entries) may have the top bit set: no
// valid time, refused rather than overflowing.
TEST(KernelClock, FileTimesWithTheTopBitAreRefused) {
  const plat::FILETIME bad{0xFFFFFFFFu, 0xFFFFFFFFu};
  plat::FILETIME out{};
  plat::SYSTEMTIME st{};
  EXPECT_FALSE(plat::FileTimeToLocalFileTime(&bad, &out));
  EXPECT_FALSE(plat::LocalFileTimeToFileTime(&bad, &out));
  EXPECT_FALSE(plat::FileTimeToSystemTime(&bad, &st));
  const plat::FILETIME good{0, 0x01D00000u};
  EXPECT_TRUE(plat::FileTimeToLocalFileTime(&good, &out));
  EXPECT_TRUE(plat::LocalFileTimeToFileTime(&out, &out));
  EXPECT_EQ(out.dwHighDateTime, good.dwHighDateTime);
}
