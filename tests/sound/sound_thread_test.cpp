// The sound thread in a program of its own (the sound system started without
// the engine's window and graphics), small enough for the ThreadSanitizer
// run: what the thread refills is what direct refills give, and EndSound
// ends it in the middle of its work with nothing left running.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/ZtLib.h"
#include "engine/base/libraries.h"
#include "engine/base/log.h"
#include "engine/base/system_state.h"
#include "engine/sound/sound_handle.h"
#include "engine/sound/sound_stream.h"
#include "engine/sound/sound_system.h"
#include "engine/window/window_state.h"
#include "platform/com/com.h"
#include "platform/dsound/knobs.h"
#include "tests/platform/audio_tap.h"
#include "tests/sound/thread_pass.h"
#include "tests/test_util.h"
#include "tests/tool_output.h"

namespace zt {
namespace {

using Heard = plat::test::Heard;

class SoundThread : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(test::HaveTool("sox"));
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    dir_ = new test::TempFolder("zt_sound_thread");
    g_log.disabled = 1;
    plat::RegisterKernelFamily();
    plat::RegisterComFamily();
    plat::RegisterDirectSoundFamily();
    LoadEarlyLibraries();
    plat::CoInitializeEx(nullptr, 0);
    // 3 s of a sweep: a stream-like sound when loaded with data type 3.
    ASSERT_TRUE(test::MakeWithTool(
        "sox -R -n -r 44100 -c 2 -b 16 '" + dir_->File("sweep.wav") + "' synth 3 sine 200-4000 sine 300",
        dir_->File("sweep.wav")));
  }
  static void TearDownTestSuite() {
    plat::CoUninitialize();
    FreeOptionalLibraries();
    delete dir_;
  }
  void TearDown() override {
    plat::knobs::SetAudioOutputTap(nullptr, nullptr);
    plat::knobs::SetManualAudioClock(false);
    EndSound();
  }
  static void StartSound(int processors) {
    EndSound();
    SystemCore().processorCount = processors;
    ASSERT_EQ(InitSound(), 0);
    ASSERT_EQ(SoundCore().soundThread != nullptr, processors > 1);
  }
  static int LoadSweep() {
    SoundLoadParams params;
    GetSoundLoadParams(&params);
    params.dataType = kSoundDataFileStream;
    int h = LoadSoundMemBase(&params, (dir_->windows() + "\\sweep.wav").c_str(), 1, -1, 0, 0);
    SetSoundHandleVolume(255, h);
    return h;
  }

  static test::TempFolder* dir_;
};

test::TempFolder* SoundThread::dir_ = nullptr;

TEST_F(SoundThread, RefillsWhatDirectRefillsGive) {
  auto play = [](bool thread) {
    StartSound(thread ? 4 : 1);
    Heard heard;
    plat::knobs::SetManualAudioClock(true);
    plat::knobs::SetAudioOutputTap(&Heard::Tap, &heard);
    int h = LoadSweep();
    EXPECT_EQ(GetSoundRecord(h)->kind, kSoundBuffersStreamRing);
    PlaySoundHandle(h, kPlayTypeBack, kPlayFromTheTop);
    for (int done = 0; done < 4 * 44100; done += 2048) {
      plat::knobs::MixAudioFrames(2048);
      if (thread)
        test::WaitForSoundThreadPass();
      else
        RefillAllStreamSounds();
    }
    plat::knobs::SetAudioOutputTap(nullptr, nullptr);
    return heard.samples;
  };
  std::vector<int16_t> direct = play(false);
  std::vector<int16_t> threaded = play(true);
  ASSERT_EQ(direct.size(), threaded.size());
  EXPECT_TRUE(direct == threaded);
  EXPECT_NE(direct[2 * 44100], 0) << "the sound was heard";
}

TEST_F(SoundThread, EndSoundWaitsForTheThreadInTheMiddleOfItsWork) {
  for (int round = 0; round < 12; ++round) {
    StartSound(4);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(PlaySoundHandle(LoadSweep(), kPlayTypeLoop, kPlayFromTheTop), kPlayResume);
    // Ended at once, or after one to three passes of its work.
    for (int pass = 0; pass < round % 4; ++pass) test::WaitForSoundThreadPass();
    // The program's end is already reported: the stop still waits.
    WindowCore().run.quit = 1;
    EXPECT_EQ(EndSound(), 0);
    WindowCore().run.quit = 0;
    EXPECT_EQ(SoundCore().soundThread, nullptr);
    EXPECT_EQ(SoundCore().threadStopState.load(), SoundThreadStop::kEnded);
    EXPECT_EQ(plat::knobs::GetLiveSoundBufferCount(), 0);
  }
}

}  // namespace
}  // namespace zt
