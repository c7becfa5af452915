// The race's sounds in a started engine on the generated game data: the race
// records are set as a race frame leaves them, UpdateRaceSounds runs once per
// frame, the output advances by a frame's worth of samples (the audio clock
// is the test's), and what each sound does is read from the DirectSound
// stand-in's buffers: playing or not, looping, rate, volume, plays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "engine/ZtLib.h"
#include "engine/sound/sound_handle.h"
#include "game/base/base_core.h"
#include "game/presentation/hud.h"
#include "game/presentation/presentation_core.h"
#include "game/presentation/race_camera.h"
#include "game/presentation/race_sounds.h"
#include "game/presentation/result_screen.h"
#include "game/race/car_catalogue.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"
#include "game/race/race_timing.h"
#include "game/race_loop/race_loop.h"
#include "platform/dsound/knobs.h"
#include "tests/game/game_records.h"
#include "tests/game/race_sound_watch.h"
#include "tests/test_util.h"

namespace game {
namespace {

const bool kDummyDriver = (setenv("SDL_AUDIODRIVER", "dummy", 1), true);

constexpr int kOutputFramesPerGameFrame = 44100 / 60;
constexpr int kSilent = -10000;  // hundredths of a decibel

zt::test::ScratchCurrentDir* g_here = nullptr;

using Heard = test::HandleSound;
Heard Observe(int handle) { return test::ObserveHandle(handle); }

// One engine in window mode for the whole program, in a folder that holds
// the generated archives, as the game's own folder does.
class RaceSoundsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_here = new zt::test::ScratchCurrentDir("vl_race_sounds");
    ASSERT_TRUE(g_here->entered());
    ASSERT_EQ(
        system(("mkdir -p GameData && ln -s '" + std::string(ZT_GAME_DIR) + "/GameData/Sound.vntl' GameData/Sound.vntl")
                   .c_str()),
        0);
    zt::SetArchiveFileExtension("vntl");
    zt::SetWindowTitle(("VlRaceSounds" + std::to_string(getpid())).c_str());
    zt::ChangeWindowMode(1);
    ASSERT_EQ(zt::InitEngine(), 0);
    plat::knobs::SetManualAudioClock(true);
  }
  static void TearDownTestSuite() {
    plat::knobs::SetManualAudioClock(false);
    zt::EndEngine();
    delete g_here;
  }

  // Music only where a case listens to it: decoding a piece takes a while.
  void SetUp() override { StartRace(0, 0); }
  void TearDown() override { zt::DeleteAllSoundHandles(); }

  // The records as a loaded race has them before its first frame, for the
  // car, then the race's sounds loaded and tuned.
  static void StartRace(int bgm, int stage, int car = 1) {
    zt::DeleteAllSoundHandles();
    harness::ResetRaceRun();
    RaceCore().settings.raceKeys = kRaceKeys;
    RaceCore().settings.solo = 1;
    RaceCore().settings.course = 1;
    RaceCore().settings.car = car;
    RaceCore().settings.gameMode = stage > 0 ? GameMode::kGrandPrix : GameMode::kTimeAttack;
    RaceCore().settings.grandPrixStage = stage;
    RaceCore().settings.bgm = bgm;
    RaceCore().settings.musicVolume = RaceCore().settings.effectVolume = 255;
    SetCarSpec(car);
    RaceCore().car.gear = 1;
    for (int g = 1; g <= 6; ++g) RaceCore().car.gearTop[g] = 50.0 * g;
    BaseCore().input = {};
    PresentationCore().sequence = {};
    RaceCore().timing.bestLap = kNoBestLap;
    RaceCore().phase = RacePhase::kCountdown;
    InitHud();
    PresentationCore().hud.needleShown = kNeedleRest;
    LoadRaceSounds();
    InitRaceSoundVolumes();
  }

  // One race frame's sounds, then a frame of output and the pump's refill.
  static void Frame() {
    UpdateRaceSounds();
    plat::knobs::MixAudioFrames(kOutputFramesPerGameFrame);
    zt::ProcessWindowMessages();
  }
  static void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }
  static void HoldButton(int raceKey, int frames) {
    BaseCore().input.counters[RaceCore().settings.raceKeys[raceKey]] = frames;
  }
  static const RaceSounds& S() { return PresentationCore().raceSounds; }
};

TEST_F(RaceSoundsTest, EveryFileLoadsAndTheLoopingSoundsLoopPastTheirLeadIn) {
  StartRace(1, 0);
  const RaceSounds& r = S();
  for (int h : {r.engineHandle, r.brakeHandle, r.squealHandleA, r.squealHandleB, r.hitHandle, r.crashHandle,
                r.gearHandle, r.countHandle, r.goHandle, r.checkHandle, r.okHandle, r.afterFireHandle, r.auraHandle,
                r.selectHandle, r.cancelHandle, r.bgmHandle, r.finishBgmHandle})
    EXPECT_GE(h, 0);
  EXPECT_NE(r.squealHandleA, r.squealHandleB);
  // One-shot effects keep their three buffers; the looping ones play from
  // 400 ms after their first end.
  EXPECT_EQ(Observe(r.countHandle).buffers, 3);
  EXPECT_EQ(Observe(r.engineHandle).buffers, 3);
  for (int h : {r.brakeHandle, r.squealHandleA, r.squealHandleB}) {
    zt::SoundHandleRecord* rec = zt::GetSoundRecord(h);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->sources[0].loopStart, 400u * 44100 / 1000);
    EXPECT_EQ(rec->sources[0].loopCount, 255);
  }
  // Full volume for the effects and music, silence for the squeals.
  for (int h : {r.engineHandle, r.brakeHandle, r.gearHandle, r.countHandle, r.okHandle, r.bgmHandle, r.finishBgmHandle})
    EXPECT_EQ(Observe(h).volume, 0);
  EXPECT_EQ(Observe(r.squealHandleA).volume, kSilent);
  EXPECT_EQ(Observe(r.squealHandleB).volume, kSilent);
  EXPECT_EQ(r.squealVolumeA, 0);
  EXPECT_EQ(r.bgmVolume, 255);
  // Nothing plays before the first frame.
  EXPECT_EQ(Observe(r.engineHandle).plays, 0);
  EXPECT_EQ(Observe(r.bgmHandle).plays, 0);
}

TEST_F(RaceSoundsTest, MusicAndFinishPieceFollowTheMusicChoice) {
  struct Case {
    int bgm, stage;
    const char* finish;
    int loopMs;
  };
  const Case cases[] = {
      // clang-format off
      {1, 0, "BlueSky_F.ogg", 65120},
      {2, 2, "Gen-ou_F.ogg", 34353},
      {3, 1, "lost_shrine_F.ogg", 56882},
      {3, 3, "gear_F.ogg", 56882},
      {4, 3, "scramble_F.ogg", 31021},
      // clang-format on
  };
  // A finish piece's length in samples, as a handle of its own reports it.
  std::map<std::string, int> lengths;
  auto length = [&](const std::string& name) {
    if (!lengths.count(name)) {
      int h = zt::LoadSoundHandle(("GameData\\Sound\\BGM\\" + name).c_str(), 1, zt::kSoundNoShare);
      lengths[name] = zt::GetSoundHandleTotalSamples(h);
      zt::DeleteSoundHandle(h, 0);
    }
    return lengths[name];
  };
  for (const Case& c : cases) {
    StartRace(c.bgm, c.stage);
    const RaceSounds& r = S();
    SCOPED_TRACE("music " + std::to_string(c.bgm) + " stage " + std::to_string(c.stage));
    zt::SoundHandleRecord* music = zt::GetSoundRecord(r.bgmHandle);
    ASSERT_NE(music, nullptr);
    EXPECT_EQ(music->sources[0].loopStart, static_cast<uint32_t>(static_cast<int64_t>(c.loopMs) * 44100 / 1000));
    EXPECT_EQ(music->sources[0].loopCount, 255);
    EXPECT_GT(zt::GetSoundHandleTotalSamples(r.bgmHandle), static_cast<int>(music->sources[0].loopStart));
    EXPECT_EQ(zt::GetSoundHandleTotalSamples(r.finishBgmHandle), length(c.finish));
  }
  // No music, and a choice the table does not have: neither handle, and
  // every frame runs without them.
  for (int bgm : {0, 5, -1}) {
    StartRace(bgm, 0);
    EXPECT_EQ(S().bgmHandle, -1) << bgm;
    EXPECT_EQ(S().finishBgmHandle, -1) << bgm;
    Frames(2);
    EXPECT_TRUE(Observe(S().engineHandle).playing);
  }
}

TEST_F(RaceSoundsTest, EnginePitchAtTheNeedlesEnds) {
  // The cars' sound sets 0, 1 and 2, and set 3, which no car has.
  struct Case {
    int car, set, atRest, atTop;
  };
  const Case cases[] = {
      // clang-format off
      {0, 0, 16438, 89741},
      {1, 1, 26438, 99741},
      {2, 2, 46438, 119741},
      {3, 2, 46438, 119741},
      {4, 1, 26438, 99741},
      {0, 3, 46168, 67491},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("car " + std::to_string(c.car) + " set " + std::to_string(c.set));
    StartRace(0, 0, c.car);
    if (c.set == 3) RaceCore().carSpec.engineSoundSet = 3;
    ASSERT_EQ(RaceCore().carSpec.engineSoundSet, c.set);
    // Standing before the start, throttle up: the needle rests.
    Frame();
    EXPECT_DOUBLE_EQ(RaceCore().car.revAngle, kNeedleRest);
    Heard engine = Observe(S().engineHandle);
    EXPECT_TRUE(engine.playing && engine.looping);
    EXPECT_EQ(engine.frequency, c.atRest);
    // Running past the gear's top: the needle is at its end at once.
    RaceCore().runState = RunState::kRunning;
    RaceCore().car.displaySpeed = RaceCore().car.gearTop[1] + 1;
    Frame();
    EXPECT_DOUBLE_EQ(RaceCore().car.revAngle, kNeedleTop);
    EXPECT_EQ(Observe(S().engineHandle).frequency, c.atTop);
    EXPECT_EQ(Observe(S().engineHandle).plays, 1) << "started once, looping";
  }
  EXPECT_EQ(EnginePitch(0, 0.0), 40000);
  EXPECT_EQ(EnginePitch(1, 0.0), 50000);
  EXPECT_EQ(EnginePitch(2, 0.0), 70000);
  EXPECT_EQ(EnginePitch(3, 0.0), 40000);
  EXPECT_EQ(EnginePitch(4, 1.0), -1);
}

TEST_F(RaceSoundsTest, SquealsSoundOnlyInAFastDriftAndFadeInFiveFrames) {
  CarState& c = RaceCore().car;
  RaceCore().runState = RunState::kRunning;
  c.displaySpeed = 41;
  c.driftLeft = DriftState::kDrifting;
  c.steerLeft = 1.0;
  c.steerRight = 0.25;
  Frame();
  // Louder than the effect volume is the effect volume.
  EXPECT_EQ(S().squealVolumeA, 255);
  EXPECT_EQ(S().squealVolumeB, 125);
  EXPECT_EQ(Observe(S().squealHandleA).frequency, 52000);
  EXPECT_EQ(Observe(S().squealHandleB).frequency, 58100);
  EXPECT_EQ(Observe(S().squealHandleA).volume, 0);
  EXPECT_FALSE(Observe(S().squealHandleA).playing) << "the volumes of the frame before decide";
  Frame();
  EXPECT_TRUE(Observe(S().squealHandleA).playing && Observe(S().squealHandleA).looping);
  EXPECT_TRUE(Observe(S().squealHandleB).playing);

  // Out of the drift: 255 to 0 in five frames, pitches kept; the squeal
  // stops in the frame after it reached 0.
  c.driftLeft = DriftState::kNone;
  std::vector<int> volumes;
  for (int i = 0; i < 5; ++i) {
    Frame();
    volumes.push_back(S().squealVolumeA);
    EXPECT_TRUE(Observe(S().squealHandleA).playing);
  }
  EXPECT_EQ(volumes, (std::vector<int>{204, 153, 102, 51, 0}));
  EXPECT_EQ(Observe(S().squealHandleA).volume, kSilent);
  EXPECT_EQ(Observe(S().squealHandleA).frequency, 52000);
  EXPECT_EQ(S().squealVolumeB, 0);
  Frame();
  EXPECT_FALSE(Observe(S().squealHandleA).playing);
  EXPECT_FALSE(Observe(S().squealHandleB).playing);

  // At 40 km/h a drift is silent.
  c.driftLeft = DriftState::kDrifting;
  c.displaySpeed = 40;
  Frames(2);
  EXPECT_EQ(S().squealVolumeA, 0);
  EXPECT_FALSE(Observe(S().squealHandleA).playing);

  // A drift without steering: A at 0, B below 0, which is silence; the
  // pitches at their lowest.
  c.displaySpeed = 80;
  c.driftLeft = DriftState::kNone;
  c.driftRight = DriftState::kDrifting;
  c.steerLeft = c.steerRight = 0;
  Frame();
  EXPECT_EQ(S().squealVolumeA, 0);
  EXPECT_EQ(S().squealVolumeB, -25);
  EXPECT_EQ(Observe(S().squealHandleA).frequency, 44000);
  EXPECT_EQ(Observe(S().squealHandleB).frequency, 50100);
  EXPECT_EQ(Observe(S().squealHandleB).volume, kSilent);
  Frame();
  EXPECT_FALSE(Observe(S().squealHandleB).playing);
}

TEST_F(RaceSoundsTest, BrakeNoiseAbove40KmhWhileTheBrakeIsHeld) {
  CarState& c = RaceCore().car;
  RaceCore().runState = RunState::kRunning;
  HoldButton(5, 3);
  c.displaySpeed = 40;
  Frame();
  EXPECT_FALSE(Observe(S().brakeHandle).playing);
  EXPECT_TRUE(Observe(S().engineHandle).playing) << "a race that starts running starts its engine";
  c.displaySpeed = 40.01;
  Frames(3);
  Heard brake = Observe(S().brakeHandle);
  EXPECT_TRUE(brake.playing && brake.looping);
  EXPECT_EQ(brake.plays, 1);
  HoldButton(5, 0);
  Frame();
  EXPECT_FALSE(Observe(S().brakeHandle).playing) << "released: silent in the same frame";
}

TEST_F(RaceSoundsTest, CountRestartsInEachOfItsFramesAndTheStartSignalSoundsOnceAtGo) {
  // The start sequence as the overlay runs it: the countdown's requests.
  std::vector<int> countFrames, goFrames;
  int countPlays = 0, goPlays = 0;
  for (int f = 1; f <= 300; ++f) {
    UpdateCountdown();
    Frame();
    if (RaceCore().phase == RacePhase::kGo) RaceCore().phase = RacePhase::kRacing;  // the car's step takes GO on
    const int frame = PresentationCore().sequence.countdownFrames;
    Heard count = Observe(S().countHandle), go = Observe(S().goHandle);
    if (count.plays > countPlays) countFrames.push_back(frame);
    if (go.plays > goPlays) goFrames.push_back(frame);
    countPlays = count.plays;
    goPlays = go.plays;
    if (frame == 59) {
      // All three buffers sound: each start takes the next one from the top.
      zt::SoundHandleRecord* rec = zt::GetSoundRecord(S().countHandle);
      int playing = 0;
      for (int b = 0; b < 3; ++b) {
        plat::knobs::SoundBufferState s;
        ASSERT_TRUE(plat::knobs::GetSoundBufferState(rec->buffers[b].buffer, &s));
        playing += s.playing ? 1 : 0;
        if (b == rec->currentBuffer) {
          EXPECT_LE(s.playPosition, 2u * kOutputFramesPerGameFrame) << "the newest start is a frame old";
        }
      }
      EXPECT_EQ(playing, 3);
    }
  }
  std::vector<int> expected;
  for (int f = 1; f <= 59; ++f) expected.push_back(f);
  EXPECT_EQ(countFrames, expected);
  EXPECT_EQ(goFrames, (std::vector<int>{241}));
  EXPECT_EQ(PresentationCore().sequence.countSoundRequest, 0);
  EXPECT_EQ(PresentationCore().sequence.goSoundRequest, 0);
}

TEST_F(RaceSoundsTest, CrashAndGearSoundOncePerEvent) {
  CarState& c = RaceCore().car;
  RaceCore().runState = RunState::kRunning;
  c.crashSound = 1;
  Frame();
  EXPECT_EQ(c.crashSound, 2);
  Frames(3);
  EXPECT_EQ(Observe(S().crashHandle).plays, 1);
  EXPECT_TRUE(Observe(S().crashHandle).playing);
  EXPECT_FALSE(Observe(S().crashHandle).looping);

  for (int shift = 1; shift <= 2; ++shift) {
    c.shiftSound = 1;
    Frame();
    EXPECT_EQ(c.shiftSound, 0);
    EXPECT_EQ(Observe(S().gearHandle).plays, shift);
  }
  // The result screen silences a shift.
  RaceCore().resultScreen.step = ResultStep::kPanel;
  Frame();
  EXPECT_FALSE(Observe(S().gearHandle).playing);
}

TEST_F(RaceSoundsTest, TheHitSoundPlaysOncePerRequestAndNeverUnasked) {
  RaceCore().runState = RunState::kRunning;
  // A race without contact: never a hit.
  Frames(30);
  EXPECT_EQ(Observe(S().hitHandle).plays, 0);
  EXPECT_FALSE(Observe(S().hitHandle).playing);

  // A contact asks once; the request is taken in that frame.
  RaceCore().hitSoundRequest = 1;
  Frame();
  EXPECT_EQ(RaceCore().hitSoundRequest, 0);
  EXPECT_EQ(Observe(S().hitHandle).plays, 1);
  EXPECT_TRUE(Observe(S().hitHandle).playing);
  EXPECT_FALSE(Observe(S().hitHandle).looping);
  // It plays out and does not start again by itself.
  for (int frame = 0; frame < 600 && Observe(S().hitHandle).playing; ++frame) Frame();
  ASSERT_FALSE(Observe(S().hitHandle).playing) << "still playing after ten seconds";
  Frames(30);
  EXPECT_EQ(Observe(S().hitHandle).plays, 1);

  // A second contact, a second hit.
  RaceCore().hitSoundRequest = 1;
  Frame();
  EXPECT_EQ(RaceCore().hitSoundRequest, 0);
  EXPECT_EQ(Observe(S().hitHandle).plays, 2);
}

TEST_F(RaceSoundsTest, CheckSoundLastsAsLongAsItsLogo) {
  CarState& c = RaceCore().car;
  RaceCore().runState = RunState::kRunning;
  c.checkpointLogo = 1;
  Frames(30);
  Heard check = Observe(S().checkHandle);
  EXPECT_TRUE(check.playing);
  EXPECT_EQ(check.plays, 1) << "not restarted while it sounds";
  c.checkpointLogo = 0;
  Frame();
  EXPECT_FALSE(Observe(S().checkHandle).playing);
  // The last lap's crossing sets the result in the same frame: no chime.
  c.checkpointLogo = 1;
  RaceCore().resultCode = ResultCode::kRecord;
  Frame();
  EXPECT_FALSE(Observe(S().checkHandle).playing);
}

// How a race ends, frame by frame: the music stops at the finish, the
// engine at the first result panel (in the last Grand Prix stage with the
// result), the finish music starts once in the finish word's first frame.
TEST_F(RaceSoundsTest, TheEndOfARace) {
  for (int stage : {1, 3}) {
    SCOPED_TRACE("stage " + std::to_string(stage));
    StartRace(stage, stage);
    CarState& c = RaceCore().car;
    Frames(2);
    EXPECT_TRUE(Observe(S().bgmHandle).playing && Observe(S().bgmHandle).looping);
    EXPECT_TRUE(Observe(S().engineHandle).playing);
    RaceCore().runState = RunState::kRunning;
    HoldButton(5, 1);
    c.displaySpeed = 120;
    Frames(2);
    EXPECT_TRUE(Observe(S().brakeHandle).playing);
    EXPECT_EQ(Observe(S().bgmHandle).plays, 1) << "the music runs on, never again from the top";

    // The last lap: run state 2 and the result, a new best time or not.
    RaceCore().runState = RunState::kStopped;
    RaceCore().resultCode = stage == 1 ? ResultCode::kRecord : ResultCode::kNoRecord;
    Frame();
    EXPECT_FALSE(Observe(S().bgmHandle).playing);
    EXPECT_FALSE(Observe(S().brakeHandle).playing) << "the result silences the brake";
    EXPECT_EQ(Observe(S().engineHandle).playing, stage != 3);
    EXPECT_EQ(Observe(S().finishBgmHandle).plays, 0);

    RaceCore().resultScreen.finishShown = 1;
    Frame();
    EXPECT_EQ(RaceCore().resultScreen.finishShown, 2);
    Frames(30);
    EXPECT_EQ(Observe(S().finishBgmHandle).plays, 1);
    EXPECT_EQ(Observe(S().bgmHandle).plays, 1) << "the race's music started again after the finish";
    EXPECT_TRUE(Observe(S().finishBgmHandle).playing);
    EXPECT_FALSE(Observe(S().finishBgmHandle).looping);
    EXPECT_EQ(Observe(S().engineHandle).playing, stage != 3) << "the car drives on after the finish";

    // The first panel stops the engine; advancing a panel chimes once.
    RaceCore().resultScreen.step = ResultStep::kPanel;
    Frame();
    EXPECT_FALSE(Observe(S().engineHandle).playing);
    EXPECT_FALSE(Observe(S().bgmHandle).playing);
    RaceCore().resultScreen.panelAdvanced = 1;
    Frame();
    EXPECT_EQ(RaceCore().resultScreen.panelAdvanced, 0);
    Frames(2);
    EXPECT_EQ(Observe(S().okHandle).plays, 1);
    EXPECT_EQ(Observe(S().engineHandle).plays, 1);
  }

  // Time over: the music stops, and no finish music follows.
  StartRace(2, 1);
  Frames(2);
  RaceCore().runState = RunState::kRunning;
  Frame();
  RaceCore().endKind = EndKind::kTimeOver;
  RaceCore().runState = RunState::kStopped;
  Frame();
  EXPECT_FALSE(Observe(S().bgmHandle).playing);
  RaceCore().resultCode = ResultCode::kNoRecord;
  RaceCore().resultScreen.finishShown = 1;
  Frames(5);
  EXPECT_EQ(Observe(S().finishBgmHandle).plays, 0);
}

TEST_F(RaceSoundsTest, TheDemoPlaysMusicOnlyAndFadesItAfterItsEnd) {
  StartRace(2, 0);
  RaceCore().settings.demo = 1;
  RaceCore().settings.gameMode = GameMode::kTimeAttack;
  CarState& c = RaceCore().car;
  // Everything that would sound in a driven race.
  c.crashSound = 1;
  c.shiftSound = 1;
  c.checkpointLogo = 1;
  c.displaySpeed = 120;
  c.driftLeft = DriftState::kDrifting;
  c.steerLeft = 1;
  HoldButton(5, 1);
  for (int f = 1; f <= 250; ++f) {
    UpdateCountdown();
    if (RaceCore().phase == RacePhase::kGo) {
      RaceCore().phase = RacePhase::kRacing;
      RaceCore().runState = RunState::kRunning;
    }
    // The throttle counts for nothing in the first 180 frames.
    HoldButton(4, f >= 100 && f < 170 ? 1 : 0);
    Frame();
    ++RaceCore().timing.raceFrames;
  }
  EXPECT_EQ(RaceCore().resultCode, ResultCode::kNone);
  EXPECT_TRUE(Observe(S().bgmHandle).playing);
  for (int h : {S().engineHandle, S().brakeHandle, S().squealHandleA, S().squealHandleB, S().crashHandle,
                S().gearHandle, S().countHandle, S().goHandle, S().checkHandle})
    EXPECT_EQ(Observe(h).plays, 0) << "handle " << h;

  // The throttle ends the demo; the music falls by 3 a frame from the next
  // frame on and is silent 85 frames after.
  HoldButton(4, 1);
  Frame();
  EXPECT_EQ(RaceCore().resultCode, ResultCode::kNoRecord);
  EXPECT_EQ(RaceCore().runState, RunState::kStopped);
  EXPECT_EQ(S().bgmVolume, 252);
  EXPECT_EQ(Observe(S().bgmHandle).volume, 0);
  HoldButton(4, 0);
  Frame();
  EXPECT_EQ(RaceCore().resultCode, ResultCode::kNoRecord) << "the demo's end is no record";
  EXPECT_EQ(S().bgmVolume, 249);
  std::vector<int> levels;
  levels.push_back(Observe(S().bgmHandle).volume);
  for (int f = 2; f <= 85; ++f) {
    Frame();
    levels.push_back(Observe(S().bgmHandle).volume);
    EXPECT_TRUE(Observe(S().bgmHandle).playing) << "the demo's music is faded, not stopped";
  }
  EXPECT_EQ(S().bgmVolume, -3);
  EXPECT_EQ(levels.front(), static_cast<int>(1000 * std::log10(252 / 255.0)));
  EXPECT_EQ(levels[83], static_cast<int>(1000 * std::log10(3 / 255.0)));
  EXPECT_EQ(levels.back(), kSilent) << "255 - 3 x 85 = 0";
  for (size_t i = 1; i < levels.size(); ++i) EXPECT_LT(levels[i], levels[i - 1]);
}

}  // namespace
}  // namespace game
