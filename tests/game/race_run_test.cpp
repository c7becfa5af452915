// Whole races in the test process (tests/game/game_harness.h): the attract
// demo runs to its end by itself, and a driven race, steered by a bot
// through the keyboard, is the same race every time and replays from the
// text file of its pad masks.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/ZtLib.h"
#include "engine/base/memory.h"
#include "engine/device/device_core.h"
#include "engine/device/graph_record.h"
#include "engine/model/model_core.h"
#include "engine/model/model_system.h"
#include "engine/sound/sound_system.h"
#include "game/base/frame_pacing.h"
#include "game/base/system_data.h"
#include "game/menus/car_select.h"
#include "game/menus/course_select.h"
#include "game/menus/menu_frame.h"
#include "game/menus/menus_core.h"
#include "game/menus/mode_select.h"
#include "game/menus/title_scene.h"
#include "game/presentation/race_camera.h"
#include "game/presentation/race_drawing.h"
#include "game/race/car_catalogue.h"
#include "game/race/course.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"
#include "game/race/race_timing.h"
#include "game/race_loop/race_loop.h"
#include "platform/d3d9/d3d9_knobs.h"
#include "tests/game/game_harness.h"
#include "tests/game/race_drivers.h"

namespace game {
namespace {

using harness::GameRun;

using harness::ConfirmUp;
using harness::InNotice;
using harness::OnTitle;
using harness::SkipNotice;
using harness::ToGrandPrix;

// A seed under which the demo draws this course.
uint32_t SeedForCourse(int course) {
  for (uint32_t seed = 1;; ++seed) {
    zt::SeedRandomGenerator(seed);
    if (zt::GetRandomUpTo(2) == course) return seed;
  }
}

// The picture matters little to these cases and llvmpipe would set their
// pace (a drawn race frame takes about 50 ms there): the Direct3D stand-in
// skips its rasterisation and the window copy except for the race frames a
// case looks at, which are drawn and captured. The game still runs every
// frame's drawing code, so the fade, the overlay's start sequence and every
// other state the drawing advances move as in a drawn race.
class DrawOnly {
 public:
  explicit DrawOnly(std::vector<int> frames) : frames_(std::move(frames)) { Draw(false); }
  ~DrawOnly() { plat::knobs::SetRasterizationSkipped(false); }
  DrawOnly(const DrawOnly&) = delete;
  DrawOnly& operator=(const DrawOnly&) = delete;
  // After the present of race frame `frame` (1 the first).
  void AfterRaceFrame(int frame) { Draw(std::find(frames_.begin(), frames_.end(), frame + 1) != frames_.end()); }

 private:
  static void Draw(bool on) {
    plat::knobs::SetRasterizationSkipped(!on);
    plat::knobs::SetPresentCapture(on);
  }
  std::vector<int> frames_;
};

struct DemoRun {
  int course = -1;
  int raceFrames = 0;   // presents of race frames
  int goFrame = 0;      // race frame of GO
  int resultFrame = 0;  // race frame of the first result
  int wallFrames = 0;   // race frames with the body against a wall
  int lastLap = 0;
  int litPixels = -1;     // pixels not black in the picture of race frame 30
  bool loopLeft = false;  // the race loop returned with state 3
  bool noticeAfter = false;
};

DemoRun RunDemo(int course) {
  DemoRun d;
  GameRun run;
  run.capturePictures = false;
  const uint32_t seed = SeedForCourse(course);
  DrawOnly drawn({30});  // the race fades in by 10 a frame
  run.onPresent = [&](GameRun& r, size_t) {
    if (d.raceFrames == 0) SkipNotice(r);
    if (MenusCore().title.idle == kTitleIdleFrames - 1) zt::SeedRandomGenerator(seed);
    if (RaceCore().settings.demo == 1 && RaceCore().phase >= RacePhase::kCountdown) {
      ++d.raceFrames;
      if (d.raceFrames == 30) {  // faded in
        int w = 0, h = 0;
        std::vector<uint32_t> pixels;
        if (r.Capture(&w, &h, &pixels)) {
          d.litPixels = 0;
          for (uint32_t p : pixels) d.litPixels += (p & 0xFFFFFF) > 0x101010 ? 1 : 0;
        }
      }
      drawn.AfterRaceFrame(d.raceFrames);
      d.course = RaceCore().settings.course;
      if (RaceCore().phase >= RacePhase::kGo && d.goFrame == 0) d.goFrame = d.raceFrames;
      if (RaceCore().resultCode != ResultCode::kNone && d.resultFrame == 0) d.resultFrame = d.raceFrames;
      if (RaceCore().car.wallContact != 0) ++d.wallFrames;
      d.lastLap = RaceCore().car.lap;
    }
    if (RaceCore().loopState >= RaceLoopState::kLeave && d.raceFrames > 0) d.loopLeft = true;
    if (d.raceFrames > 0 && InNotice()) {
      d.noticeAfter = true;
      r.Close();
    }
  };
  // The guard counts loading-screen presents too, which run as fast as the
  // loading threads let them.
  EXPECT_EQ(run.Run(200000), 0);
  return d;
}

// The demo draws its course at random; on each it races its laps on the
// autopilot and leaves by itself.
class DemoOnCourse : public ::testing::TestWithParam<int> {};

TEST_P(DemoOnCourse, RacesItsLapsAndEndsByItself) {
  const int course = GetParam();
  static const int kDemoLaps[] = {2, 1, 1};
  DemoRun d = RunDemo(course);
  EXPECT_EQ(d.course, course);
  EXPECT_EQ(d.goFrame, 241);  // no fly-by: the countdown from the first frame
  EXPECT_GT(d.resultFrame, d.goFrame);
  EXPECT_TRUE(d.loopLeft);
  EXPECT_TRUE(d.noticeAfter);
  EXPECT_EQ(d.lastLap, kDemoLaps[course] + 1);
  EXPECT_LT(d.wallFrames, d.raceFrames / 20);
  EXPECT_EQ(RaceCore().settings.demo, 0);  // cleared when the demo ends
  EXPECT_GT(d.litPixels, 800 * 600 / 5);   // the course under the camera, faded in
}

INSTANTIATE_TEST_SUITE_P(RaceRun, DemoOnCourse, ::testing::Values(0, 1, 2));

// What a race could leave behind when it is released.
struct LiveCounts {
  int models, modelBases, graphs, sounds;
  uint32_t memoryBytes;
  int memoryBlocks;
  bool operator==(const LiveCounts&) const = default;
};

LiveCounts CountLive() {
  return {zt::ModelCore().system.modelManager.count,
          zt::ModelCore().system.baseManager.count,
          zt::DeviceCore().graphHandles.count,
          zt::SoundCore().soundHandles.count,
          zt::GetAllocatedMemorySize(),
          zt::GetAllocatedMemoryCount()};
}

void PrintTo(const LiveCounts& c, std::ostream* os) {
  *os << "models " << c.models << ", model bases " << c.modelBases << ", graphs " << c.graphs << ", sounds " << c.sounds
      << ", memory " << c.memoryBytes << " bytes in " << c.memoryBlocks << " blocks";
}

// The attract loop runs races for as long as nobody plays: each demo race
// must give back every model, graph, sound and byte it took. The title's
// idle wait is cut short and each demo is ended a few frames after its
// start (by the loop state its own end sets); the counts are read on the
// opening notice that follows each demo. The demos take the three courses in
// turn, so that every course's load and release cycle runs twice or more
// after the first race (a cycle's loading is the dear part: seven of them
// instead of twenty random ones).
TEST(RaceRun, DemoRacesOnEachCourseLeaveNoHandleOrMemoryBehind) {
  constexpr int kRaces = 7;
  uint32_t seeds[3];
  for (int course = 0; course < 3; ++course) seeds[course] = SeedForCourse(course);
  GameRun run;
  run.capturePictures = false;
  DrawOnly drawn({});
  std::vector<LiveCounts> after;
  int raceFrames = 0;
  std::vector<int> courses;
  run.onPresent = [&](GameRun& r, size_t) {
    // The race clock counts the race's frames from its start (its loading
    // screen still shows the last race's phase).
    if (RaceCore().settings.demo == 1 && RaceCore().timing.raceFrames > 0) {
      if (++raceFrames == 1) courses.push_back(RaceCore().settings.course);
      if (raceFrames == 5) RaceCore().loopState = RaceLoopState::kLeave;
      return;
    }
    if (InNotice()) {
      if (raceFrames > 0) {
        after.push_back(CountLive());
        raceFrames = 0;
        if (static_cast<int>(after.size()) == kRaces) r.Close();
      }
      SkipNotice(r);
    }
    if (OnTitle() && MenusCore().title.idle > 2 && MenusCore().title.idle < kTitleIdleFrames - 2)
      MenusCore().title.idle = kTitleIdleFrames - 2;
    // The demo draws its course at the title's last idle frame.
    if (OnTitle() && MenusCore().title.idle == kTitleIdleFrames - 1) zt::SeedRandomGenerator(seeds[after.size() % 3]);
  };
  EXPECT_EQ(run.Run(400000), 0);
  ASSERT_EQ(static_cast<int>(after.size()), kRaces);
  // The first race on each course may leave the engine's lasting caches
  // filled; once every course has run, nothing grows.
  for (int i = 3; i < kRaces; ++i) EXPECT_EQ(after[i], after[2]) << "after demo race " << i + 1;
  EXPECT_EQ(courses, (std::vector<int>{0, 1, 2, 0, 1, 2, 0}));
}

// ------------------------------------------------------------- driven races

struct DrivenRace {
  std::vector<uint32_t> masks;               // the keys held for each next frame
  std::vector<std::vector<uint8_t>> states;  // the car after each racing frame
};

// Races frames frames after GO, driven by the bot or (with replay) by the
// masks given.
DrivenRace Drive(int frames, const std::vector<uint32_t>* replay) {
  DrivenRace d;
  GameRun run;
  harness::Bot bot;
  harness::PadKeys keys;
  run.capturePictures = false;
  DrawOnly drawn({});
  int raceFrames = 0;
  int stage = 0;
  run.onPresent = [&](GameRun& r, size_t) {
    if (stage < 3) {
      ToGrandPrix(r, &stage);
      return;
    }
    if (RaceCore().phase < RacePhase::kOpening) return;
    drawn.AfterRaceFrame(++raceFrames);
    if (RaceCore().phase != RacePhase::kRacing) return;
    d.states.push_back(harness::CarStateBytes());
    int f = static_cast<int>(d.states.size());
    uint32_t mask = 0;
    if (replay) {
      mask = f - 1 < static_cast<int>(replay->size()) ? (*replay)[f - 1] : 0;
    } else {
      mask = bot.Decide();
    }
    d.masks.push_back(mask);
    // The keys go up before the window closes: the next run starts with none held.
    keys.Apply(r, f >= frames ? 0 : mask);
    if (f >= frames) r.Close();
  };
  EXPECT_EQ(run.Run(20000), 0);
  return d;
}

TEST(RaceRun, BotRaceIsBitIdenticalTwiceAndItsReplayFileReproducesIt) {
  constexpr int kFrames = 900;
  DrivenRace a = Drive(kFrames, nullptr);
  ASSERT_EQ(static_cast<int>(a.states.size()), kFrames);
  // The bot drove: it moved off, shifted up and steered.
  EXPECT_GE(RaceCore().car.gear, 3);
  int steering = 0;
  for (uint32_t m : a.masks) steering += (m & (harness::kPadLeft | harness::kPadRight)) ? 1 : 0;
  EXPECT_GT(steering, 0);

  DrivenRace b = Drive(kFrames, nullptr);
  ASSERT_EQ(b.states.size(), a.states.size());
  for (size_t f = 0; f < a.states.size(); ++f) {
    ASSERT_EQ(a.states[f], b.states[f]) << "the bot's second race parts at frame " << f + 1;
  }
  EXPECT_EQ(a.masks, b.masks);

  // The replay file: one decimal mask a line.
  char path[] = "/tmp/vl_replay_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string text = harness::MasksToText(a.masks);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  std::string read;
  {
    FILE* f = std::fopen(path, "rb");
    ASSERT_NE(f, nullptr);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) read.append(buffer, n);
    std::fclose(f);
  }
  std::remove(path);
  std::vector<uint32_t> masks = harness::TextToMasks(read);
  ASSERT_EQ(masks, a.masks);

  DrivenRace c = Drive(kFrames, &masks);
  ASSERT_EQ(c.states.size(), a.states.size());
  for (size_t f = 0; f < a.states.size(); ++f) {
    ASSERT_EQ(a.states[f], c.states[f]) << "the replay parts from the bot's race at frame " << f + 1;
  }
}

// From the opening notice through the title, the mode page (Time Attack),
// the course page (course, NORMAL laps) and the car page to the start.
// Keys are pressed at least three presents apart, so each is one press.
class ToTimeAttack {
 public:
  explicit ToTimeAttack(int course) : course_(course) {}
  // False while the menus still run.
  bool Step(GameRun& r, size_t present) {
    auto press = [&](plat::WPARAM key) {
      if (present < last_ + 3) return;
      r.Press(key);
      last_ = present;
    };
    const GameSelection& s = RaceCore().selection;
    if (MenusCore().frame.width == 0) {
      SkipNotice(r);
      if (!ConfirmUp()) return false;
      if (OnTitle() && MenusCore().title.idle == 3) r.Press('X');
      if (MenusCore().title.state == TitleState::kChoiceOpen && MenusCore().title.slide == 0) r.Press('X');
    } else if (MenusCore().frame.page == MenuPage::kMode && MenusCore().modePage.slide == 0) {
      press(s.gameMode == GameMode::kTimeAttack ? 'X' : plat::VK_RIGHT);
    } else if (MenusCore().frame.page == MenuPage::kCourse && MenusCore().coursePage.slide >= 0) {
      press(s.course < course_ ? plat::VK_RIGHT : 'X');
    } else if (MenusCore().frame.page == MenuPage::kCar && MenusCore().carPage.slide == 0) {
      press('X');
    }
    return MenusCore().frame.page == MenuPage::kStart || RaceCore().phase >= RacePhase::kOpening;
  }

 private:
  int course_;
  size_t last_ = 0;
};

struct TimeAttackRun {
  int course = -1, lapSetting = -1;
  GameMode gameMode = GameMode::kGrandPrix;
  int result = 0;
  int totalTime = 0;      // ms
  int runningFrames = 0;  // frames with the car running, GO to the finish
  int wallFrames = 0;
  int laps = 0;
  int limitMargin = 1 << 30;  // least frames left of the Grand Prix limit
};

// A Time Attack race on the course, driven by the bot to its result.
TimeAttackRun BotTimeAttack(int course) {
  TimeAttackRun t;
  GameRun run;
  run.capturePictures = false;
  DrawOnly drawn({});
  harness::Bot bot;
  harness::PadKeys keys;
  ToTimeAttack menus(course);
  bool racing = false;
  run.onPresent = [&](GameRun& r, size_t present) {
    if (!racing) {
      racing = menus.Step(r, present);
      return;
    }
    if (RaceCore().phase < RacePhase::kOpening) return;
    const RaceTiming& timing = RaceCore().timing;
    if (RaceCore().runState == RunState::kRunning) {
      ++t.runningFrames;
      // Time Attack keeps the limit and its extensions without counting it
      // down: the Grand Prix would have counted a second every 60 frames.
      t.limitMargin = std::min(t.limitMargin, timing.timeLimit * 60 - t.runningFrames);
      if (RaceCore().car.wallContact != 0) ++t.wallFrames;
    }
    t.laps = RaceCore().car.lap;
    if (RaceCore().resultCode != ResultCode::kNone || RaceCore().endKind != EndKind::kNone) {
      t.course = RaceCore().settings.course;
      t.lapSetting = RaceCore().settings.lapSetting;
      t.gameMode = RaceCore().settings.gameMode;
      t.result = static_cast<int>(RaceCore().resultCode);
      t.totalTime = timing.totalTime;
      keys.Apply(r, 0);
      r.Close();
      return;
    }
    keys.Apply(r, RaceCore().phase == RacePhase::kRacing ? bot.Decide() : 0);
  };
  EXPECT_EQ(run.Run(200000), 0);  // loading-screen presents count too
  return t;
}

class BotOnCourse : public ::testing::TestWithParam<int> {};

// The courses are drivable as the menus hand them over: the bot finishes
// NORMAL laps with a record against the default best times, on a pace that
// the Grand Prix's time limit and extensions would have let through.
TEST_P(BotOnCourse, FinishesATimeAttackWithARecordInsideTheGrandPrixLimit) {
  const int course = GetParam();
  static const int kNormalLaps[] = {7, 4, 2};
  TimeAttackRun t = BotTimeAttack(course);
  EXPECT_EQ(t.course, course);
  EXPECT_EQ(t.gameMode, GameMode::kTimeAttack);
  EXPECT_EQ(t.lapSetting, 0);
  EXPECT_EQ(t.laps, kNormalLaps[course] + 1);
  EXPECT_EQ(t.result, 1);  // a record
  EXPECT_GT(t.totalTime, 0);
  EXPECT_LT(t.totalTime, GetBestTime(static_cast<int>(GameMode::kTimeAttack), 0, 1, 0, course));
  EXPECT_GT(t.limitMargin, 0);
  EXPECT_LT(t.wallFrames, t.runningFrames / 50);
}

INSTANTIATE_TEST_SUITE_P(RaceRun, BotOnCourse, ::testing::Values(0, 1, 2));

}  // namespace
}  // namespace game
