// The DirectSound family's output on a machine without a sound device: no
// ALSA card, no PulseAudio or PipeWire server, no driver named in
// SDL_AUDIODRIVER. The output runs silently on SDL's dummy driver and says so
// in one line on stderr; alsa-lib, never asked, writes nothing. A program of
// its own: SDL picks its audio driver once per process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/dsound/knobs.h"
#include "platform/window/window.h"
#include "tests/test_util.h"
#include "tests/wait_until.h"

namespace plat {
namespace {

std::atomic<size_t> g_heardBytes{0};
void Tap(const void*, size_t size, void*) { g_heardBytes += size; }

TEST(DirectSoundSilent, WithoutASoundDeviceOneLineAndNothingFromAlsa) {
  zt::test::TempFolder folder("zt_dsound_silent");
  // Nothing chosen by the user; ALSA's own configuration an empty file, so
  // that no card of this machine's could answer even if it were asked.
  unsetenv("SDL_AUDIODRIVER");
  const std::string emptyConfig = folder.File("asound.conf");
  std::FILE* config = std::fopen(emptyConfig.c_str(), "w");
  ASSERT_NE(config, nullptr);
  std::fclose(config);
  setenv("ALSA_CONFIG_PATH", emptyConfig.c_str(), 1);
  knobs::HideSoundDevices(true);

  // stderr into a file while the output opens, plays and closes.
  const std::string errors = folder.File("stderr.txt");
  std::fflush(stderr);
  const int saved = dup(2);
  std::FILE* sink = std::fopen(errors.c_str(), "w");
  ASSERT_NE(sink, nullptr);
  dup2(fileno(sink), 2);

  RegisterDirectSoundFamily();
  knobs::SetAudioOutputTap(&Tap, nullptr);
  IDirectSound* ds = nullptr;
  bool played = false;
  if (DirectSoundCreate(nullptr, &ds, nullptr) == DS_OK) {
    ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY);
    DSBUFFERDESC pd{sizeof pd, DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr, {}};
    IDirectSoundBuffer* primary = nullptr;
    WAVEFORMATEX out{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    if (ds->CreateSoundBuffer(&pd, &primary, nullptr) == DS_OK && primary->SetFormat(&out) == DS_OK) {
      WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0};
      DSBUFFERDESC d{sizeof d, 0, 8820, 0, &f, {}};
      IDirectSoundBuffer* b = nullptr;
      if (ds->CreateSoundBuffer(&d, &b, nullptr) == DS_OK) {
        b->Play(0, 0, DSBPLAY_LOOPING);
        // The device runs: its mixer has fed the tap a tenth of a second.
        played = zt::test::WaitUntil([] { return g_heardBytes >= 17640u; });
        b->Release();
      }
    }
    if (primary) primary->Release();
    ds->Release();  // the last user closes the device
  }
  knobs::SetAudioOutputTap(nullptr, nullptr);
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(sink);
  knobs::HideSoundDevices(false);

  EXPECT_TRUE(played) << "the output never played";
  std::vector<std::string> lines;
  std::istringstream text(zt::test::ReadFileText(errors));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u) << zt::test::ReadFileText(errors);
  EXPECT_EQ(lines[0],
            "dsound: no sound device (no ALSA card, no PulseAudio or PipeWire server); the sound plays silently "
            "through SDL's dummy audio driver");
}

}  // namespace
}  // namespace plat
