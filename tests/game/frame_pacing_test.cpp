// WaitFrame on the virtual clock: the schedule of a cycle, late frames, the
// first call, and the 31-bit counter's wrap.
#include <gtest/gtest.h>

#include <vector>

#include "engine/ZtLib.h"
#include "engine/base/libraries.h"
#include "game/base/base_core.h"
#include "game/base/frame_pacing.h"
#include "platform/kernel/knobs.h"

namespace game {
namespace {

class WaitFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zt::LoadEarlyLibraries();
    BaseCore().frameClock = {};
  }
  void TearDown() override {
    plat::knobs::StopVirtualTime();
    plat::knobs::SetMillisecondClockOffset(0);
  }
  static void Work(int milliseconds) { plat::knobs::AdvanceManualClock(uint64_t(milliseconds) * 1000000); }
  static int Now() { return zt::GetTickMilliseconds(); }
  // Runs frames that each take work[i % size] ms; the tick after each wait.
  std::vector<int> Frames(int count, std::vector<int> work) {
    std::vector<int> ends;
    for (int i = 0; i < count; ++i) {
      Work(work[i % work.size()]);
      WaitFrame();
      ends.push_back(Now());
    }
    return ends;
  }
};

TEST_F(WaitFrameTest, OneMillisecondFramesMakeSixtyASecond) {
  plat::knobs::StartVirtualTime(500000);
  int start = Now();
  WaitFrame();  // the first call starts the cycle and never sleeps
  EXPECT_EQ(Now(), start);
  std::vector<int> ends = Frames(120, {1});
  // Frame k of the cycle ends at trunc(k x 1000 / 60) ms after its start.
  for (int k = 1; k < 60; ++k) EXPECT_EQ(ends[k - 1] - start, static_cast<int>(k * 16.666666666666668)) << k;
  EXPECT_EQ(ends[59] - start, 1000);  // the next cycle starts 1000 ms after this one
  EXPECT_EQ(ends[119] - start, 2000);
  EXPECT_EQ(BaseCore().frameClock.frameIndex, 1);
}

TEST_F(WaitFrameTest, LateFrameIsCaughtUpWithinTheCycle) {
  plat::knobs::StartVirtualTime(500000);
  int start = Now();
  WaitFrame();
  std::vector<int> work(60, 1);
  work[4] = 40;  // the fifth frame takes 40 ms
  std::vector<int> ends = Frames(60, work);
  EXPECT_EQ(ends[3] - start, 66);
  EXPECT_EQ(ends[4] - start, 106);  // late: no sleep
  EXPECT_EQ(ends[5] - start, 107);  // still behind 100 ms: no sleep
  EXPECT_EQ(ends[6] - start, 116);  // caught up with its slot
  EXPECT_EQ(ends[59] - start, 1000);
}

TEST_F(WaitFrameTest, CounterWrapCostsNoLongWait) {
  // The 31-bit tick wraps 500 ms into the run.
  plat::knobs::SetMillisecondClockOffset(0x7FFFFFFFll - 500 - 500000);
  plat::knobs::StartVirtualTime(500000);
  int start = Now();
  WaitFrame();
  std::vector<int> ends = Frames(180, {1});
  int previous = start;
  for (size_t i = 0; i < ends.size(); ++i) {
    int step = TickDifference(ends[i], previous);
    EXPECT_GE(step, 1) << i;
    EXPECT_LE(step, 17) << i;
    previous = ends[i];
  }
  EXPECT_LT(ends[179], start);  // it did wrap
  EXPECT_EQ(TickDifference(ends[179], start), 3000);
}

TEST_F(WaitFrameTest, NoWaitExceedsOneCycle) {
  plat::knobs::StartVirtualTime(500000);
  WaitFrame();
  Frames(3, {1});
  // The clock jumps back an hour (a cycle start now lies in the future).
  BaseCore().frameClock.cycleStart += 3600000;
  int before = Now();
  WaitFrame();
  EXPECT_LE(Now() - before, 1000);
  BaseCore().frameClock.frameIndex = 0;
  before = Now();
  WaitFrame();
  EXPECT_LE(Now() - before, 1000);
}

}  // namespace
}  // namespace game
