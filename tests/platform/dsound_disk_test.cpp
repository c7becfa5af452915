// The DirectSound family's output reaches the device byte for byte: under
// SDL's "disk" driver, which writes everything the device plays into a file,
// the file holds exactly what the output tap saw, in order, from the first
// sound on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>

#include "platform/dsound/dsound.h"
#include "platform/dsound/knobs.h"
#include "tests/test_util.h"
#include "tests/wait_until.h"

namespace plat {
namespace {

zt::test::TempFolder g_folder("zt_dsound_disk");
const std::string g_file = g_folder.File("out.raw");
const bool kDiskDriver = (setenv("SDL_AUDIODRIVER", "disk", 1), setenv("SDL_DISKAUDIOFILE", g_file.c_str(), 1),
                          setenv("SDL_DISKAUDIODELAY", "2", 1), true);

// What the output played, appended on SDL's audio thread.
struct Heard {
  std::mutex mutex;
  std::string bytes;
};

void Tap(const void* bytes, size_t size, void* user) {
  auto* heard = static_cast<Heard*>(user);
  std::lock_guard lock(heard->mutex);
  heard->bytes.append(static_cast<const char*>(bytes), size);
}

// The bytes the file holds from its first sound on. SDL plays silence of
// its own until an opened device is started, so the sound starts where the
// first byte other than zero is.
size_t SoundWritten(const std::string& file) {
  const size_t sound = file.find_first_not_of('\0');
  return sound == std::string::npos ? 0 : file.size() - sound;
}

TEST(DirectSoundDisk, TheDeviceGetsWhatTheTapSaw) {
  RegisterDirectSoundFamily();
  Heard tapped;
  knobs::SetAudioOutputTap(&Tap, &tapped);
  IDirectSound* ds = nullptr;
  ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
  ASSERT_EQ(ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), DS_OK);
  DSBUFFERDESC pd{sizeof pd, DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr, {}};
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&pd, &primary, nullptr), DS_OK);
  WAVEFORMATEX out{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  ASSERT_EQ(primary->SetFormat(&out), DS_OK);

  // Noise at another rate with a volume and a pan, so the mixer's work shows.
  WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 32000, 64000, 2, 16, 0};
  DSBUFFERDESC d{sizeof d, DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN, 64000, 0, &f, {}};
  IDirectSoundBuffer* b = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
  void *p1, *p2;
  DWORD n1, n2;
  ASSERT_EQ(b->Lock(0, 64000, &p1, &n1, &p2, &n2, 0), DS_OK);
  std::mt19937 random(7);
  for (DWORD i = 0; i < n1; ++i) static_cast<uint8_t*>(p1)[i] = static_cast<uint8_t>(random());
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  b->SetVolume(-300);
  b->SetPan(1200);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // The disk driver paces itself by the real clock, as a device would, and
  // writes a period after the mixer has made it: the file itself is waited
  // for until it holds 0.3 s from its first sound on.
  EXPECT_TRUE(zt::test::WaitUntil([] { return SoundWritten(zt::test::ReadFileText(g_file)) >= 44100u * 4 * 3 / 10; }))
      << "the device wrote no sound";
  b->Release();
  primary->Release();
  ds->Release();  // the last user closes the device and its file
  knobs::SetAudioOutputTap(nullptr, nullptr);
  const std::string& heard = tapped.bytes;

  std::string file = zt::test::ReadFileText(g_file);
  ASSERT_GE(file.size(), 44100u * 4 / 10) << "the device played too little";
  // The file starts where the 44100 Hz device opened. SDL plays silence of
  // its own until an opened device is started, and the device may open
  // after the noise began (it opens on the family's own thread), so the
  // mixed bytes are found from the first sound on. The file may miss the
  // last period, mixed but not yet written when the device closed.
  const size_t sound = file.find_first_not_of('\0');
  ASSERT_NE(sound, std::string::npos) << "the device played silence only";
  auto at = std::search(heard.begin(), heard.end(), file.begin() + static_cast<long>(sound), file.end());
  ASSERT_NE(at, heard.end()) << "the device got other bytes than the tap";
  EXPECT_LE(heard.end() - (at + static_cast<long>(file.size() - sound)), 4 * 2048);
}

}  // namespace
}  // namespace plat
