// The whole game from WinMain as a player meets it (tests/game/game_harness.h):
// the attract demo left alone on each course, a Time Attack record driven by
// the bot through the menus, the result and the game-over picture, and its
// key timeline replayed without the bot, and a Grand Prix whose driver stops
// after GO. The Direct3D stand-in skips its rasterisation (the game still
// runs every frame's drawing code) except for one loading-screen frame of
// each attract demo, which is set against its pictures; the other pictures
// are the comparison tests' business.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/ZtLib.h"
#include "game/base/frame_pacing.h"
#include "game/base/system_data.h"
#include "game/menus/car_select.h"
#include "game/menus/course_select.h"
#include "game/menus/menu_frame.h"
#include "game/menus/menus_core.h"
#include "game/menus/mode_select.h"
#include "game/menus/title_scene.h"
#include "game/presentation/presentation_core.h"
#include "game/presentation/race_drawing.h"
#include "game/presentation/race_sounds.h"
#include "game/presentation/result_screen.h"
#include "game/race/car_catalogue.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"
#include "game/race/race_timing.h"
#include "game/race_loop/race_loop.h"
#include "platform/d3d9/d3d9_knobs.h"
#include "platform/window/knobs.h"
#include "tests/game/game_harness.h"
#include "tests/game/picture_oracle.h"
#include "tests/game/race_drivers.h"

namespace game {
namespace {

using harness::GameRun;

constexpr char kRecords[] = "VL_System.dat";
constexpr plat::WPARAM kConfirmKey = 'X';  // also the throttle

// Rasterisation stays skipped for the life of a case.
class NoPictures {
 public:
  NoPictures() { plat::knobs::SetRasterizationSkipped(true); }
  ~NoPictures() { plat::knobs::SetRasterizationSkipped(false); }
};

int Word(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<int>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                          static_cast<uint32_t>(bytes[at + 3]) << 24);
}

// Every key the script gave and the close button, so that a run can be
// replayed without its script: in the menus by present, in the race by race
// frame (the loading screen runs as many frames as the loading threads take).
struct KeyEvent {
  enum Op { kPress, kHold, kRelease, kClose } op;
  int part;  // 0 menus, 1 race
  size_t tick;
  plat::WPARAM key;
  bool operator==(const KeyEvent&) const = default;
};

class Keys {
 public:
  void At(GameRun& run, int part, size_t tick) {
    run_ = &run;
    part_ = part;
    tick_ = tick;
  }
  void Press(plat::WPARAM key) { Do({KeyEvent::kPress, part_, tick_, key}); }
  void Hold(plat::WPARAM key) { Do({KeyEvent::kHold, part_, tick_, key}); }
  void Release(plat::WPARAM key) { Do({KeyEvent::kRelease, part_, tick_, key}); }
  void Close() { Do({KeyEvent::kClose, part_, tick_, 0}); }
  // Holds exactly the pad keys of a mask (harness::PadBit).
  void Pad(uint32_t mask) {
    static const struct {
      uint32_t bit;
      plat::WPARAM key;
    } kPad[] = {{harness::kPadLeft, plat::VK_LEFT},
                {harness::kPadRight, plat::VK_RIGHT},
                {harness::kPadThrottle, kConfirmKey},
                {harness::kPadBrake, 'Z'}};
    for (const auto& k : kPad) {
      const bool want = (mask & k.bit) != 0, have = (pad_ & k.bit) != 0;
      if (want && !have) Hold(k.key);
      if (!want && have) Release(k.key);
    }
    pad_ = mask;
  }
  const std::vector<KeyEvent>& log() const { return log_; }

  // Gives the run the events logged for this moment.
  static void Replay(GameRun& run, int part, size_t tick, const std::vector<KeyEvent>& log, size_t* next) {
    for (; *next < log.size() && log[*next].part == part && log[*next].tick == tick; ++*next) Apply(run, log[*next]);
  }

 private:
  static void Apply(GameRun& run, const KeyEvent& e) {
    switch (e.op) {
      case KeyEvent::kPress: run.Press(e.key); break;
      case KeyEvent::kHold: run.Hold(e.key); break;
      case KeyEvent::kRelease: run.Release(e.key); break;
      case KeyEvent::kClose: run.Close(); break;
    }
  }
  void Do(const KeyEvent& e) {
    log_.push_back(e);
    Apply(*run_, e);
  }
  GameRun* run_ = nullptr;
  int part_ = 0;
  size_t tick_ = 0;
  uint32_t pad_ = 0;
  std::vector<KeyEvent> log_;
};

// From the opening notice to the start request of a Time Attack on the
// Expert course, NORMAL laps, car 2, automatic gearbox, one key at a time,
// each once the page takes it. `stage` ends at 9.
void ToTimeAttack(Keys& keys, int* stage, int* wait) {
  if (*wait > 0) {
    --*wait;
    return;
  }
  auto press = [&](plat::WPARAM key) {
    keys.Press(key);
    *wait = 2;
    ++*stage;
  };
  const bool up = harness::ConfirmUp();
  switch (*stage) {
    case 0:
      if ((MenusCore().notice.step == 1 || MenusCore().notice.step == 3) && MenusCore().notice.level >= 20 && up)
        keys.Press(kConfirmKey);
      if (up && harness::OnTitle() && MenusCore().title.idle == 3) keys.Press(kConfirmKey);
      if (up && MenusCore().title.state == TitleState::kChoiceOpen && MenusCore().title.slide == 0)
        keys.Press(kConfirmKey);
      if (MenusCore().frame.width != 0) *stage = 1;
      break;
    case 1:
      if (MenusCore().frame.page == MenuPage::kMode && MenusCore().modePage.slide == 0 && up)
        press(plat::VK_RIGHT);  // Time Attack
      break;
    case 2: press(kConfirmKey); break;
    case 3:
      if (MenusCore().frame.page == MenuPage::kCourse && MenusCore().coursePage.slide == 0 && up)
        press(plat::VK_RIGHT);  // Advanced
      break;
    case 4: press(plat::VK_RIGHT); break;  // Expert
    case 5: press(kConfirmKey); break;
    case 6:
      if (MenusCore().frame.page == MenuPage::kCar && MenusCore().carPage.slide == 0 && up)
        press(plat::VK_RIGHT);  // car 2
      break;
    case 7: press(kConfirmKey); break;
    default: break;
  }
}

struct RecordRun {
  RaceSettings chosen{};
  Gearbox gearbox = static_cast<Gearbox>(-1);
  std::vector<int> trace;  // where the game was at each present, for a replay that parts
  std::vector<uint8_t> before, after;
  std::vector<KeyEvent> keys;
  int exitCode = -1;
  int runningFrames = 0;
  int raceFrames = 0;  // from the race's start to the notice after it
  int lapAtResult = 0;
  int resultCode = 0;
  int gameOverFrames = 0;     // frames with the game-over picture up
  int finishMusicStarts = 0;  // frames in which the finish music began
  int finishWordFrame = -1;   // race frame of the first finish word
  int finishMusicFrame = -1;  // race frame the finish music began in
  bool panelShown = false;
  bool noticeAfter = false;
};

int Where() {
  return MenusCore().notice.step * 100000 + static_cast<int>(MenusCore().title.state) * 10000 +
         MenusCore().title.cursor * 10 + static_cast<int>(MenusCore().frame.page) +
         7 * static_cast<int>(RaceCore().phase);
}

// With no replay the bot drives and the throttle is held from the result on;
// with one, only the logged keys are given.
RecordRun TimeAttackRecord(const std::vector<KeyEvent>* replay) {
  RecordRun out;
  NoPictures quiet;
  GameRun run;
  run.capturePictures = false;
  harness::Bot bot;
  Keys keys;
  int stage = 0, wait = 0, raceFrames = 0;
  size_t next = 0;
  bool musicWasPlaying = false, inRace = false;
  run.onPresent = [&](GameRun& r, size_t present) {
    if (!inRace && RaceCore().phase >= RacePhase::kOpening) {
      inRace = true;
      out.before = r.ReadFile(kRecords);
      out.chosen = RaceCore().settings;
      out.gearbox = RaceCore().car.gearbox;
    }
    if (inRace && stage == 8) ++raceFrames;
    const int part = inRace ? 1 : 0;
    const size_t tick = inRace ? static_cast<size_t>(raceFrames) : present;
    keys.At(r, part, tick);
    if (replay) Keys::Replay(r, part, tick, *replay, &next);
    if (stage < 8) {
      if (out.trace.size() < 5000) out.trace.push_back(Where());
      if (!replay) ToTimeAttack(keys, &stage, &wait);
      if (MenusCore().frame.startRequest == 1) stage = 8;
      return;
    }
    if (!inRace) return;
    if (stage == 8) {
      out.raceFrames = raceFrames;
      if (RaceCore().resultScreen.finishShown >= 1 && out.finishWordFrame < 0) out.finishWordFrame = raceFrames;
      const bool music = zt::IsSoundHandlePlaying(PresentationCore().raceSounds.finishBgmHandle) == 1;
      if (music && !musicWasPlaying) {
        ++out.finishMusicStarts;
        if (out.finishMusicFrame < 0) out.finishMusicFrame = raceFrames;
      }
      musicWasPlaying = music;
      if (RaceCore().resultScreen.step == ResultStep::kGameOver) ++out.gameOverFrames;
      if (RaceCore().resultScreen.step == ResultStep::kPanel) out.panelShown = true;
      if (RaceCore().resultCode != ResultCode::kNone && out.resultCode == 0) {
        out.resultCode = static_cast<int>(RaceCore().resultCode);
        out.runningFrames = RaceCore().runningFrames;
        out.lapAtResult = RaceCore().car.lap;
      }
      if (!replay) {
        if (RaceCore().resultCode == ResultCode::kNone) {
          if (RaceCore().phase == RacePhase::kRacing) keys.Pad(bot.Decide());
        } else {
          keys.Pad(harness::kPadThrottle);  // held through the result panel
        }
      }
      if (RaceCore().loopState >= RaceLoopState::kLeave && harness::InNotice()) {
        out.noticeAfter = true;
        stage = 9;
        if (!replay) {
          keys.Pad(0);
          keys.Close();
        }
      }
    }
  };
  out.exitCode = run.Run(40000);
  out.after = run.ReadFile(kRecords);
  out.keys = keys.log();
  return out;
}

TEST(GameEndToEnd, TimeAttackRecordAndItsReplay) {
  RecordRun a = TimeAttackRecord(nullptr);
  EXPECT_EQ(a.exitCode, 0);
  EXPECT_EQ(a.chosen.gameMode, GameMode::kTimeAttack);
  EXPECT_EQ(a.chosen.course, 2);
  EXPECT_EQ(a.chosen.lapSetting, 0);
  EXPECT_EQ(a.chosen.car, 2);
  EXPECT_EQ(a.gearbox, Gearbox::kAutomatic);
  EXPECT_EQ(a.resultCode, 1) << "a new best against the default";
  EXPECT_EQ(a.lapAtResult, 3) << "two laps driven";
  EXPECT_TRUE(a.panelShown);
  EXPECT_EQ(a.gameOverFrames, 600);
  EXPECT_TRUE(a.noticeAfter);
  EXPECT_EQ(a.finishMusicStarts, 1);
  EXPECT_EQ(a.finishMusicFrame, a.finishWordFrame);

  // Only the best time of this course, lap setting and car changed, and it
  // holds the race's time on the virtual clock.
  ASSERT_EQ(a.before.size(), 564u);
  ASSERT_EQ(a.after.size(), 564u);
  constexpr size_t kBest = 0x078 + 4 * 2;
  for (size_t i = 0; i < a.before.size(); ++i) {
    if (i >= kBest && i < kBest + 4) continue;
    ASSERT_EQ(a.before[i], a.after[i]) << "byte " << i;
  }
  EXPECT_NE(Word(a.before, kBest), Word(a.after, kBest));
  EXPECT_NEAR(Word(a.after, kBest), a.runningFrames * 1000.0 / 60.0, 1000.0 / 60.0);

  // The same keys at the same frames without the bot: the same file and the
  // same number of frames.
  RecordRun b = TimeAttackRecord(&a.keys);
  size_t parted = 0;
  while (parted < a.trace.size() && parted < b.trace.size() && a.trace[parted] == b.trace[parted]) ++parted;
  EXPECT_EQ(parted, a.trace.size()) << "the replay parted at present " << parted + 1 << ": "
                                    << (parted < a.trace.size() ? a.trace[parted] : -1) << " against "
                                    << (parted < b.trace.size() ? b.trace[parted] : -1);
  EXPECT_EQ(b.exitCode, 0);
  EXPECT_EQ(b.after, a.after);
  EXPECT_EQ(b.raceFrames, a.raceFrames);
  EXPECT_EQ(b.runningFrames, a.runningFrames);
}

// A Grand Prix whose driver lets go of everything after GO: the time runs
// out, the retire word shows, then the result panel with dashes and the
// game-over picture; the file is saved again with the same bytes.
TEST(GameEndToEnd, AGrandPrixDriverWhoStopsGetsTheGameOver) {
  NoPictures quiet;
  GameRun run;
  run.capturePictures = false;
  int stage = 0;
  bool inRace = false;
  std::vector<uint8_t> before;
  unsigned long identityBefore = 0;
  EndKind endKind = EndKind::kNone;
  int endKindThreeAt = -1, retireFrom = -1, gameOverFrames = 0, panelStep = 0;
  bool noticeAfter = false;
  run.onPresent = [&](GameRun& r, size_t) {
    if (stage < 3) {
      harness::ToGrandPrix(r, &stage);
      return;
    }
    if (!inRace && RaceCore().phase >= RacePhase::kOpening) {
      inRace = true;
      before = r.ReadFile(kRecords);
      identityBefore = r.FileIdentity(kRecords);
    }
    if (!inRace) return;
    if (RaceCore().endKind == EndKind::kStoodOut && endKind != EndKind::kStoodOut)
      endKindThreeAt = RaceCore().timing.endFrames;
    if (RaceCore().endKind > endKind) endKind = RaceCore().endKind;
    if (RaceCore().resultScreen.retireShown == 1 && retireFrom < 0) retireFrom = RaceCore().timing.endFrames;
    if (RaceCore().resultScreen.step == ResultStep::kPanel && panelStep == 0) panelStep = 1;
    if (RaceCore().resultScreen.step == ResultStep::kPanel && RaceCore().resultScreen.panelOffset <= 0)
      r.Press(kConfirmKey);  // through the panel
    if (RaceCore().resultScreen.step == ResultStep::kGameOver) ++gameOverFrames;
    if (RaceCore().loopState >= RaceLoopState::kLeave && harness::InNotice()) {
      noticeAfter = true;
      r.Close();
    }
  };
  EXPECT_EQ(run.Run(40000), 0);
  // Time over, then once the car has stood 180 end frames the end kind 3
  // (the counter reads 181 after that frame's clock), and the retire word
  // from the next frame's overlay on.
  EXPECT_EQ(endKind, EndKind::kStoodOut);
  EXPECT_EQ(endKindThreeAt, 181);
  EXPECT_EQ(retireFrom, 182);
  EXPECT_EQ(panelStep, 1);
  EXPECT_GT(gameOverFrames, 0);
  EXPECT_TRUE(noticeAfter);
  EXPECT_EQ(run.ReadFile(kRecords), before);
  EXPECT_NE(run.FileIdentity(kRecords), identityBefore) << "saved again";
}

// The longest run: a Grand Prix driven by the bot through its three stages,
// the throttle held through every result panel; the next-stage picture
// between the stages, the credits, the totals panel and the game-over
// picture; the stage times' sum stored as the Grand Prix best; fuel, tyres
// and damage carried from stage to stage.
TEST(GameEndToEnd, AGrandPrixToTheCredits) {
  NoPictures quiet;
  GameRun run;
  run.capturePictures = false;
  harness::Bot bot;
  harness::PadKeys keys;
  struct Car {
    float fuel, tyreLife;
    int damaged;
  };
  std::vector<Car> stageEnds, stageStarts;
  std::vector<int> stages, nextStagePanels;
  std::vector<int> endings;  // end kind x 100 + lap of a stage that did not finish
  int stage = 0, creditsFrames = 0, totalsFrames = 0, gameOverFrames = 0, lastStage = 0;
  RacePhase lastPhase = RacePhase::kNone;
  bool noticeAfter = false, inRace = false;
  std::array<int32_t, kStageCount + 1> stageTimes{};  // used from 1
  run.onPresent = [&](GameRun& r, size_t) {
    if (stage < 3) {
      harness::ToGrandPrix(r, &stage);
      return;
    }
    // A stage's race begins with its opening (phase 2).
    if (RaceCore().phase == RacePhase::kOpening && lastPhase != RacePhase::kOpening) {
      lastStage = RaceCore().settings.grandPrixStage;
      stages.push_back(lastStage);
      stageStarts.push_back({RaceCore().car.fuel, RaceCore().car.tyreLife, RaceCore().car.bodyDamaged});
      bot = harness::Bot{};  // it reads the guide chain of the course it first drives
      keys.Apply(r, 0);
      inRace = true;
      stageEnds.emplace_back();
    } else if (inRace) {
      stageEnds.back() = {RaceCore().car.fuel, RaceCore().car.tyreLife,
                          RaceCore().car.bodyDamaged};  // as the stage leaves it
    }
    lastPhase = RaceCore().phase;
    if (!inRace) return;
    if (RaceCore().resultCode == ResultCode::kNone && RaceCore().endKind == EndKind::kNone) {
      if (RaceCore().phase == RacePhase::kRacing) keys.Apply(r, bot.Decide());
    } else {
      keys.Apply(r, harness::kPadThrottle);
    }
    const ResultStep step = RaceCore().resultScreen.step;
    if (step == ResultStep::kPanel && RaceCore().settings.grandPrixStage <= 2 &&
        (nextStagePanels.empty() || nextStagePanels.back() != RaceCore().settings.grandPrixStage))
      nextStagePanels.push_back(RaceCore().settings.grandPrixStage);
    if (step == ResultStep::kCredits) ++creditsFrames;
    if (step == ResultStep::kTotals) ++totalsFrames;
    if (step == ResultStep::kGameOver) ++gameOverFrames;
    if (RaceCore().settings.grandPrixStage == 3) stageTimes = RaceCore().timing.stageTimes;
    if (RaceCore().endKind != EndKind::kNone && endings.size() < stages.size())
      endings.push_back(static_cast<int>(RaceCore().endKind) * 100 + RaceCore().car.lap);
    if (RaceCore().loopState >= RaceLoopState::kLeave && harness::InNotice()) {
      keys.Apply(r, 0);
      noticeAfter = true;
      r.Close();
    }
  };
  // The guard only stops a script that never ends: on a loaded machine the
  // loading screens between the stages alone run to well over 10,000
  // presents, so it stands far above the 30,000 or so a whole Grand Prix
  // takes otherwise.
  constexpr size_t kGuard = 200000;
  EXPECT_EQ(run.Run(kGuard), 0);
  ASSERT_LT(run.Presents() - run.LoadingPresents(), kGuard)
      << "closed by the present guard after " << run.Presents() << " presents, " << run.LoadingPresents()
      << " of them on a loading screen";
  EXPECT_TRUE(endings.empty()) << "stage " << endings.size() << " ended by end kind " << endings.back() / 100
                               << " on lap " << endings.back() % 100;
  EXPECT_EQ(stages, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(nextStagePanels, (std::vector<int>{1, 2}));
  EXPECT_EQ(creditsFrames, 1110);
  EXPECT_GT(totalsFrames, 0);
  EXPECT_GT(gameOverFrames, 0);
  EXPECT_TRUE(noticeAfter);
  // The carry-over: each stage starts with the car as the last one left it.
  ASSERT_EQ(stageStarts.size(), 3u);
  ASSERT_EQ(stageEnds.size(), 3u);
  for (int k = 1; k < 3; ++k) {
    SCOPED_TRACE(k);
    // Seen after the opening's first frame, which burns a little at idle.
    EXPECT_NEAR(stageStarts[k].fuel, stageEnds[k - 1].fuel, 0.01);
    EXPECT_FLOAT_EQ(stageStarts[k].tyreLife, stageEnds[k - 1].tyreLife);
    EXPECT_EQ(stageStarts[k].damaged, stageEnds[k - 1].damaged);
  }
  EXPECT_LT(stageEnds[0].fuel, 100.0f) << "the first stage used fuel";
  // Car 1, NORMAL laps: entry 1 of the Grand Prix bests of variant 0.
  const std::vector<uint8_t> file = run.ReadFile(kRecords);
  ASSERT_EQ(file.size(), 564u);
  const size_t best = offsetof(SystemData, grandPrixBest) + 4 * (1 + 5 * 0);
  EXPECT_GT(stageTimes[1], 0);
  EXPECT_GT(stageTimes[3], 0);
  EXPECT_EQ(Word(file, best), stageTimes[1] + stageTimes[2] + stageTimes[3]);
}

// A loading-screen frame of the attract demo against ImageMagick's
// composite of the course's background stretched over the screen, the title
// logo centred 70 pixels above the middle and the demo caption at 0.7
// centred 90 below it, over the part where the two lie; with
// `withPictures` false the background alone (the control). `folder` receives
// the scratch folder.
double DemoLoadingError(int course, const std::vector<uint32_t>& pixels, bool withPictures, std::string* folder,
                        std::string* report) {
  const std::string dir = *folder = harness::MakePictureFolder();
  if (dir.empty() || !harness::WritePpm(dir + "/frame.ppm", 800, 600, pixels)) return -1;
  const std::string graph = std::string(ZT_GAME_DIR) + "/GameData/Graph/";
  std::string compose = "convert '" + graph + "Load/Load" + std::to_string(course + 1) + ".png' -resize '800x600!'";
  if (withPictures) {
    compose += " -gravity center '" + graph + "Menu/VNTL.png' -geometry +0-70 -composite \\( '" + graph +
               "Load/DemoPlay.png' -resize 70% \\) -geometry +0+90 -composite +gravity";
  }
  if (std::system((compose + " '" + dir + "/expected.png'").c_str()) != 0) return -1;
  const double error =
      harness::MeanAbsoluteError(dir + "/expected.png", dir + "/frame.ppm", "-crop 520x300+140+140 +repage", report);
  *report += " (pictures in " + dir + ")";
  return error;
}

// The attract demo, left alone, on each course: the loading screen shows the
// title logo and the demo caption over the course's background, the race
// ends by itself, the picture and music fade out, the notice comes back, the
// records file is not written after the start and the player's sounds stay
// silent.
TEST(GameEndToEnd, TheAttractDemoOnEachCourse) {
  for (int course = 0; course < 3; ++course) {
    SCOPED_TRACE(course);
    NoPictures quiet;
    GameRun run;
    run.capturePictures = false;
    uint32_t seed = 1;
    for (;; ++seed) {
      zt::SeedRandomGenerator(seed);
      if (zt::GetRandomUpTo(2) == course) break;
    }
    unsigned long identity = 0;
    std::vector<uint8_t> atStart;
    int raceCourse = -1, raceFrames = 0, fadeFrames = 0, lastFade = -1, lastMusic = -1;
    bool fadeBy3 = true, musicBy3 = true, playerSounds = false, noticeAfter = false;
    // One loading frame drawn and kept: drawing starts at the first present
    // that sees the demo chosen, and the next loading frame is taken.
    size_t drawnFrom = 0;
    std::vector<uint32_t> loading;
    run.onPresent = [&](GameRun& r, size_t present) {
      if (RaceCore().settings.demo == 1 && loading.empty()) {
        int w = 0, h = 0;
        if (drawnFrom && present > drawnFrom && zt::GetAsyncLoadFlag() == 1 && r.Capture(&w, &h, &loading)) {
          if (w != 800 || h != 600) loading.assign(1, 0);
          plat::knobs::SetRasterizationSkipped(true);
          plat::knobs::SetPresentCapture(false);
        } else if (!drawnFrom) {
          drawnFrom = present;
          plat::knobs::SetRasterizationSkipped(false);
          plat::knobs::SetPresentCapture(true);
        }
      }
      if (present == 1) {
        identity = r.FileIdentity(kRecords);
        atStart = r.ReadFile(kRecords);
      }
      if (raceFrames == 0 && (MenusCore().notice.step == 1 || MenusCore().notice.step == 3) &&
          MenusCore().notice.level >= 20 && harness::ConfirmUp())
        r.Press(kConfirmKey);
      if (MenusCore().title.idle == kTitleIdleFrames - 1) zt::SeedRandomGenerator(seed);
      if (RaceCore().settings.demo == 1 && RaceCore().phase >= RacePhase::kCountdown) {
        ++raceFrames;
        raceCourse = RaceCore().settings.course;
        const RaceSounds& s = PresentationCore().raceSounds;
        for (int h : {s.engineHandle, s.brakeHandle, s.squealHandleA, s.squealHandleB, s.countHandle, s.checkHandle})
          if (zt::IsSoundHandlePlaying(h) == 1) playerSounds = true;
        if (RaceCore().resultCode == ResultCode::kNoRecord) {
          const int fade = PresentationCore().raceScreens.frameFade;
          if (lastFade >= 0 && fade > 0 && lastFade - fade != 3) fadeBy3 = false;
          if (lastMusic >= 0 && s.bgmVolume > 0 && lastMusic - s.bgmVolume != 3) musicBy3 = false;
          lastFade = fade;
          lastMusic = s.bgmVolume;
          ++fadeFrames;
        }
      }
      if (raceFrames > 0 && harness::InNotice()) {
        noticeAfter = true;
        r.Close();
      }
    };
    EXPECT_EQ(run.Run(20000), 0);
    EXPECT_EQ(raceCourse, course);
    EXPECT_GT(fadeFrames, 10);
    EXPECT_TRUE(fadeBy3);
    EXPECT_TRUE(musicBy3);
    EXPECT_FALSE(playerSounds);
    EXPECT_TRUE(noticeAfter);
    EXPECT_NE(identity, 0u);
    EXPECT_EQ(run.FileIdentity(kRecords), identity) << "written after the start";
    EXPECT_EQ(run.ReadFile(kRecords), atStart);
    ASSERT_EQ(loading.size(), 800u * 600u) << "a loading frame of 800 x 600 drawn";
    std::string dir, controlDir, report, controlReport;
    const double error = DemoLoadingError(course, loading, true, &dir, &report);
    const double control = DemoLoadingError(course, loading, false, &controlDir, &controlReport);
    ASSERT_GE(error, 0.0) << report;
    EXPECT_LT(error, 0.015) << report;
    EXPECT_GT(control, 3 * error) << controlReport;
    if (!::testing::Test::HasFailure()) std::system(("rm -rf '" + dir + "' '" + controlDir + "'").c_str());
  }
}

}  // namespace
}  // namespace game
