// The race's sounds in the whole program (tests/game/game_harness.h), heard
// on game time: the output follows the virtual clock, and after each race
// frame the DirectSound stand-in's buffers show what the player would hear.
// From the menus into the first Grand Prix stage, the bot driving: the start
// sequence's count and start signal, the engine following the rev needle, the
// looping race music, the brake noise and the squeals; and the mix the
// player hears, never clamped at full scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/ZtLib.h"
#include "engine/sound/sound_handle.h"
#include "game/base/frame_pacing.h"
#include "game/presentation/presentation_core.h"
#include "game/presentation/race_camera.h"
#include "game/presentation/race_sounds.h"
#include "game/race/car_catalogue.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"
#include "platform/d3d9/d3d9_knobs.h"
#include "platform/dsound/knobs.h"
#include "tests/game/game_harness.h"
#include "tests/game/race_drivers.h"
#include "tests/game/race_sound_watch.h"

namespace game {
namespace {

constexpr int kSilent = -10000;  // hundredths of a decibel

using Heard = test::HandleSound;
Heard Observe(int handle) { return test::ObserveHandle(handle); }

// The mixed output as the device gets it (16-bit samples): its loudest
// sample and how many sat at full scale, where the sum was clamped.
struct OutputPeak {
  int peak = 0;
  long atFullScale = 0;
  static void Tap(const void* bytes, size_t size, void* user) {
    auto* o = static_cast<OutputPeak*>(user);
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i + 1 < size; i += 2) {
      int s = static_cast<int16_t>(p[i] | (p[i + 1] << 8));
      o->peak = std::max(o->peak, std::abs(s));
      if (s >= 32767 || s <= -32768) ++o->atFullScale;
    }
  }
};

TEST(RaceSoundsRun, AGrandPrixStartsOnTheCountAndRacesWithTheEngineOnTheNeedle) {
  constexpr int kRacingFrames = 600;
  plat::knobs::SetManualAudioClock(true);
  plat::knobs::SetRasterizationSkipped(true);
  OutputPeak output;
  plat::knobs::SetAudioOutputTap(&OutputPeak::Tap, &output);
  harness::GameRun run;
  run.capturePictures = false;
  harness::Bot bot;
  harness::PadKeys keys;
  int stage = 0;
  int raceFrames = 0, racingFrames = 0;
  int countPlays = 0, goPlays = 0;
  std::vector<int> countFrames, goFrames;
  std::vector<std::string> faults;
  int lowest = 1 << 30, highest = 0, brakeFrames = 0;
  bool musicLoops = true;
  auto fault = [&](const std::string& what) {
    if (faults.size() < 10) faults.push_back("race frame " + std::to_string(raceFrames) + ": " + what);
  };
  run.onPresent = [&](harness::GameRun& r, size_t) {
    if (stage < 3) {
      harness::ToGrandPrix(r, &stage);
      return;
    }
    if (RaceCore().phase < RacePhase::kOpening) return;
    ++raceFrames;
    const RaceSounds& s = PresentationCore().raceSounds;
    const CarState& c = RaceCore().car;

    Heard count = Observe(s.countHandle), go = Observe(s.goHandle);
    if (count.plays > countPlays) countFrames.push_back(PresentationCore().sequence.countdownFrames);
    if (go.plays > goPlays) goFrames.push_back(PresentationCore().sequence.countdownFrames);
    countPlays = count.plays;
    goPlays = go.plays;

    Heard engine = Observe(s.engineHandle);
    if (!engine.playing || !engine.looping) fault("the engine is silent");
    const int pitch = EnginePitch(RaceCore().carSpec.engineSoundSet, c.revAngle);
    if (engine.frequency != pitch)
      fault("engine at " + std::to_string(engine.frequency) + " Hz, needle gives " + std::to_string(pitch));
    lowest = std::min(lowest, engine.frequency);
    highest = std::max(highest, engine.frequency);
    Heard music = Observe(s.bgmHandle);
    musicLoops = musicLoops && music.playing && music.looping;

    const bool braking = ButtonCount(RaceCore().settings.raceKeys[5]) > 0 && c.displaySpeed > 40;
    Heard brake = Observe(s.brakeHandle);
    if (brake.playing != braking) fault(braking ? "no brake noise" : "brake noise without braking");
    brakeFrames += brake.playing ? 1 : 0;
    Heard squeal = Observe(s.squealHandleA);
    if (s.squealVolumeA <= 0 && squeal.volume != kSilent) fault("a squeal heard at volume 0");

    if (RaceCore().phase != RacePhase::kRacing) return;
    ++racingFrames;
    const bool last = racingFrames >= kRacingFrames;
    keys.Apply(r, last ? 0 : bot.Decide());
    if (last) r.Close();
  };
  const int result = run.Run(20000);
  plat::knobs::SetAudioOutputTap(nullptr, nullptr);
  plat::knobs::SetRasterizationSkipped(false);
  plat::knobs::SetManualAudioClock(false);
  ASSERT_EQ(result, 0);
  ASSERT_EQ(racingFrames, kRacingFrames);

  std::vector<int> everyCountFrame;
  for (int f = 1; f <= 59; ++f) everyCountFrame.push_back(f);
  EXPECT_EQ(countFrames, everyCountFrame) << "the count restarts in each of the countdown's first 59 frames";
  EXPECT_EQ(goFrames, (std::vector<int>{241}));
  EXPECT_EQ(faults, std::vector<std::string>{});
  EXPECT_TRUE(musicLoops) << "the race music plays, looping, from the first frame";
  // Inside the needle's sweep for the car's sound set, and revving.
  EXPECT_GE(lowest, EnginePitch(RaceCore().carSpec.engineSoundSet, -0.7853981573134661));
  EXPECT_LE(highest, EnginePitch(RaceCore().carSpec.engineSoundSet, 1.6580627765506506));
  EXPECT_GT(highest, EnginePitch(RaceCore().carSpec.engineSoundSet, 0.5));
  EXPECT_GT(brakeFrames, 0) << "the bot brakes for the bends";
  // Menus, countdown (three beeps in phase over the music and the engine)
  // and the race with its brake noise and squeals: heard, never clamped.
  EXPECT_EQ(output.atFullScale, 0);
  EXPECT_LT(output.peak, 32767);
  EXPECT_GT(output.peak, 32767 / 10);
}

}  // namespace
}  // namespace game
