// Whole races in the test process (tests/game/game_harness.h): the attract
// demo runs to its end by itself, and a driven race, steered by a bot
// through the keyboard, is the same race every time and replays from the
// text file of its pad masks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ZtLib.h"
#include "game/menus/menu_frame.h"
#include "game/menus/title_scene.h"
#include "game/presentation/race_camera.h"
#include "game/race/car_catalogue.h"
#include "game/race/course.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"
#include "game/race_loop/race_loop.h"
#include "game/startup/frame_pacing.h"
#include "tests/game/game_harness.h"

namespace game {
namespace {

using harness::GameRun;

bool InNotice() { return g_Notice.step >= 1 && g_Notice.step <= 4; }
bool ConfirmUp() { return g_GameInput.counters[5] == 0; }

void SkipNotice(GameRun& run) {
  if ((g_Notice.step == 1 || g_Notice.step == 3) && g_Notice.level >= 20 && ConfirmUp()) run.Press('X');
}

// A seed under which the demo draws this course.
uint32_t SeedForCourse(int course) {
  for (uint32_t seed = 1;; ++seed) {
    zt::SeedRandomGenerator(seed);
    if (zt::GetRandomUpTo(2) == course) return seed;
  }
}

struct DemoRun {
  int course = -1;
  int raceFrames = 0;       // presents of race frames
  int goFrame = 0;          // race frame of GO
  int resultFrame = 0;      // race frame of the first result
  int wallFrames = 0;       // race frames with the body against a wall
  int lastLap = 0;
  bool loopLeft = false;    // the race loop returned with state 3
  bool noticeAfter = false;
};

DemoRun RunDemo(int course) {
  DemoRun d;
  GameRun run;
  const uint32_t seed = SeedForCourse(course);
  run.onPresent = [&](GameRun& r, size_t n) {
    if (getenv("RACE_TRACE") && n % 100 == 0)
      fprintf(stderr, "p%zu notice %d title %d idle %d loop %d phase %d run %d demo %d pos %.0f %.0f %.0f v %.1f lap %d ap %d wp %d\n", n,
              g_Notice.step, g_Title.state, g_Title.idle, g_RaceLoopState, g_RacePhase, g_RunState, g_RaceSettings.demo,
              g_CarState.position.x, g_CarState.position.y, g_CarState.position.z, g_CarState.displaySpeed,
              g_CarState.lap, g_CarState.autopilot, g_CarState.waypoint);
    if (d.raceFrames == 0) SkipNotice(r);
    if (g_Title.idle == kTitleIdleFrames - 1) zt::SeedRandomGenerator(seed);
    if (g_RaceSettings.demo == 1 && g_RacePhase >= 3) {
      ++d.raceFrames;
      d.course = g_RaceSettings.course;
      if (g_RacePhase >= 4 && d.goFrame == 0) d.goFrame = d.raceFrames;
      if (g_ResultCode != 0 && d.resultFrame == 0) d.resultFrame = d.raceFrames;
      if (g_CarState.wallContact != 0) ++d.wallFrames;
      d.lastLap = g_CarState.lap;
    }
    if (g_RaceLoopState >= 3 && d.raceFrames > 0) d.loopLeft = true;
    if (d.raceFrames > 0 && InNotice()) {
      d.noticeAfter = true;
      r.Close();
    }
  };
  EXPECT_EQ(run.Run(9000), 0);
  return d;
}

TEST(RaceRun, DemoRaceEndsByItself) {
  const int course = 0;
  DemoRun d = RunDemo(course);
  EXPECT_EQ(d.course, course);
  EXPECT_EQ(d.goFrame, 241);  // no fly-by: the countdown from the first frame
  EXPECT_GT(d.resultFrame, d.goFrame);
  EXPECT_TRUE(d.loopLeft);
  EXPECT_TRUE(d.noticeAfter);
  EXPECT_EQ(d.lastLap, 3);  // two demo laps done
  EXPECT_LT(d.wallFrames, d.raceFrames / 20);
  EXPECT_EQ(g_RaceSettings.demo, 0);  // cleared when the demo ends
}

}  // namespace
}  // namespace game
