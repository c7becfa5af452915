// The menu music as the player hears it: the game runs in the menus, its
// sound output goes through the DirectSound stand-in's tap on the virtual
// clock, and what came out is set against "gear.ogg" as oggdec decodes it.
// After the file's end the music must go on from 16,346 ms, not from its
// start and not after a gap, and the game must not start it again. The
// backdrop's light streaks are watched over the same frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "game/base/base_core.h"
#include "game/menus/menu_frame.h"
#include "game/menus/menus_core.h"
#include "game/menus/title_scene.h"
#include "game/presentation/presentation_core.h"
#include "platform/dsound/knobs.h"
#include "tests/game/game_harness.h"
#include "tests/platform/audio_tap.h"
#include "tests/test_util.h"

namespace game {
namespace {

constexpr plat::WPARAM kConfirmKey = 'X';
constexpr int64_t kRate = 44100;

// The file decoded by another program: interleaved 16-bit stereo.
std::vector<int16_t> DecodeWithOggdec(const std::string& ogg) {
  char tmpl[] = "/tmp/vl_music_XXXXXX";
  if (!mkdtemp(tmpl)) return {};
  std::string raw = std::string(tmpl) + "/gear.raw";
  std::string command = "oggdec -Q -R -b 16 -e 0 -s 1 -o '" + raw + "' '" + ogg + "'";
  std::vector<int16_t> samples;
  if (std::system(command.c_str()) == 0) {
    std::ifstream f(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
    samples.resize(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] =
          static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
  return samples;
}

// Mean absolute difference per sample between `frames` stereo frames of
// the output from frame `at` and of the file from frame `from`.
double Difference(const std::vector<int16_t>& out, int64_t at, const std::vector<int16_t>& file, int64_t from,
                  int64_t frames) {
  double sum = 0;
  for (int64_t i = 0; i < 2 * frames; ++i) sum += std::abs(out[2 * at + i] - file[2 * from + i]);
  return sum / static_cast<double>(2 * frames);
}

double Loudness(const std::vector<int16_t>& file, int64_t from, int64_t frames) {
  double sum = 0;
  for (int64_t i = 0; i < 2 * frames; ++i) sum += std::abs(file[2 * from + i]);
  return sum / static_cast<double>(2 * frames);
}

// The music's buffer: a looping one (the effects play once) that is not one
// of those the engine itself keeps looping from its start.
const plat::knobs::SoundBufferState* MusicBuffer(const std::vector<plat::knobs::SoundBufferState>& states,
                                                 const std::vector<int>& engineOwn) {
  for (const auto& s : states)
    if (s.looping && std::find(engineOwn.begin(), engineOwn.end(), s.serial) == engineOwn.end()) return &s;
  return nullptr;
}

// The backdrop's light streaks over the menu frames: each moves 25 pixels a
// frame while it crosses and goes back to its start when it has crossed;
// each starts at random (3 in 1001 a frame), so over the music's 49 s every
// one of the seven starts at least once.
struct StreakWatch {
  bool seen = false;
  BackdropState last{};
  int starts[7] = {};
  std::vector<std::string> faults;

  void Frame(int width) {
    const BackdropState& b = PresentationCore().backdrop;
    if (seen) {
      for (int k = 0; k < 4; ++k)
        Follow(k, last.fallActive[k], b.fallActive[k], last.fallX[k], b.fallX[k], 25, -100 * (k + 1));
      for (int k = 0; k < 3; ++k)
        Follow(4 + k, last.riseActive[k], b.riseActive[k], last.riseX[k], b.riseX[k], -25, width + 100 * (k + 1));
    }
    last = b;
    seen = true;
  }
  void Follow(int streak, int wasActive, int active, int wasX, int x, int step, int home) {
    // A streak that crossed may start again in the same frame, from home.
    bool crossedAndRestarted = wasActive && active && x == home;
    if ((!wasActive && active) || crossedAndRestarted) ++starts[streak];
    if (!wasActive && x != wasX) faults.push_back("streak " + std::to_string(streak) + " moved while resting");
    if (wasActive && active && !crossedAndRestarted && x != wasX + step)
      faults.push_back("streak " + std::to_string(streak) + " stepped " + std::to_string(x - wasX));
    if (wasActive && !active && x != home)
      faults.push_back("streak " + std::to_string(streak) + " rests at " + std::to_string(x));
  }
};

TEST(MenuMusic, PlaysToItsEndThenLoopsFrom16346Ms) {
  ASSERT_TRUE(zt::test::HaveTool("oggdec")) << "vorbis-tools is needed (scripts/install-deps.sh)";
  const std::vector<int16_t> file = DecodeWithOggdec(std::string(ZT_GAME_DIR) + "/GameData/Sound/BGM/gear.ogg");
  const int64_t total = static_cast<int64_t>(file.size() / 2);
  const int64_t loop = kMenuMusicLoopMs * kRate / 1000;
  ASSERT_GT(total, loop + 5 * kRate);

  plat::test::Heard heard;
  plat::knobs::SetManualAudioClock(true);
  plat::knobs::SetAudioOutputTap(&plat::test::Heard::Tap, &heard);
  harness::GameRun run;
  int64_t startEstimate = -1;  // output frame near the music's first one
  int musicPlays = -1;
  bool playingAtTheEnd = false;
  std::vector<TitleState> titleStates;
  std::vector<int> engineOwn;
  // Only sound is looked at: the frames run without pictures, many times
  // faster than real time, and the sound thread keeps pace on the virtual
  // clock.
  run.capturePictures = false;
  run.drawFrames = false;
  StreakWatch streaks;
  run.onPresent = [&](harness::GameRun& r, size_t n) {
    if (MenusCore().frame.width != 0) streaks.Frame(MenusCore().frame.width);
    auto states = plat::knobs::GetSoundBufferStates();
    if (n == 1)
      for (const auto& s : states) engineOwn.push_back(s.serial);
    bool confirmUp = BaseCore().input.counters[5] == 0;
    if ((MenusCore().notice.step == 1 || MenusCore().notice.step == 3) && MenusCore().notice.level >= 20 && confirmUp)
      r.Press(kConfirmKey);
    if (MenusCore().notice.step == 5 && MenusCore().title.width != 0 && MenusCore().frame.width == 0 && confirmUp) {
      if (MenusCore().title.state == TitleState::kPressEnter && MenusCore().title.idle == 3) r.Press(kConfirmKey);
      if (MenusCore().title.state == TitleState::kChoiceOpen && MenusCore().title.slide == 0) r.Press(kConfirmKey);
    }
    const plat::knobs::SoundBufferState* music = MusicBuffer(states, engineOwn);
    if (startEstimate < 0 && music && music->playing) {
      startEstimate = static_cast<int64_t>(heard.samples.size() / 2);
      titleStates.push_back(MenusCore().title.state);
    }
    if (startEstimate >= 0 && static_cast<int64_t>(heard.samples.size() / 2) > startEstimate + total + 3 * kRate) {
      musicPlays = music ? music->plays : -1;
      playingAtTheEnd = music && music->playing;
      r.Close();
    }
  };
  int result = run.Run(6000);
  plat::knobs::SetAudioOutputTap(nullptr, nullptr);
  plat::knobs::SetManualAudioClock(false);
  ASSERT_EQ(result, 0);
  plat::WAVEFORMATEX format = plat::knobs::GetAudioOutputFormat();
  ASSERT_EQ(format.nSamplesPerSec, 44100u);
  ASSERT_EQ(format.nChannels, 2);
  ASSERT_EQ(format.wBitsPerSample, 16);
  ASSERT_GE(startEstimate, 0) << "the music never started";
  EXPECT_EQ(titleStates, (std::vector<TitleState>{TitleState::kDecided}))
      << "the music starts once the title's choice is decided";

  // Where the music's first frame lies in the output: a stretch 20 s in,
  // where nothing else sounds, found within two frames' worth of the
  // estimate.
  const int64_t probe = 20 * kRate, probeFrames = 4096;
  int64_t start = -1;
  double best = 1e30;
  for (int64_t s = startEstimate - 4 * 735; s <= startEstimate + 735; ++s) {
    if (s < 0) continue;
    double d = Difference(heard.samples, s + probe, file, probe, probeFrames);
    if (d < best) best = d, start = s;
  }
  const double loud = Loudness(file, probe, probeFrames);
  ASSERT_LT(best, 0.02 * loud) << "the output never carries the music (start near " << startEstimate << ")";
  ASSERT_GE(static_cast<int64_t>(heard.samples.size() / 2), start + total + 2 * kRate);

  // The last second of the file plays whole, then the loop from 16,346 ms
  // follows without a gap, for two seconds.
  EXPECT_LT(Difference(heard.samples, start + total - kRate, file, total - kRate, kRate),
            0.02 * Loudness(file, total - kRate, kRate));
  EXPECT_LT(Difference(heard.samples, start + total, file, loop, 2 * kRate), 0.02 * Loudness(file, loop, 2 * kRate))
      << "after the end the music goes on from 16,346 ms";
  EXPECT_GT(Difference(heard.samples, start + total, file, 0, 2 * kRate), 0.2 * Loudness(file, 0, 2 * kRate))
      << "not from the file's start";
  // The game started it once and it plays on, looping.
  EXPECT_EQ(musicPlays, 1);
  EXPECT_TRUE(playingAtTheEnd);

  EXPECT_EQ(streaks.faults, std::vector<std::string>{});
  int allStarts = 0;
  for (int k = 0; k < 7; ++k) {
    EXPECT_GE(streaks.starts[k], 1) << "streak " << k << " never started";
    allStarts += streaks.starts[k];
  }
  // About 2,900 frames, most of them resting: some 60 starts in all.
  EXPECT_GT(allStarts, 20);
  EXPECT_LT(allStarts, 150);
}

}  // namespace
}  // namespace game
