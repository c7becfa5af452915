// The DirectSound family under SDL's dummy audio driver: object and buffer
// rules and their error codes, Lock's two parts, duplicates, the mixer's
// exactness, gains and pitch (heard through the output tap on the manual
// audio clock), the knobs, and calls from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/dsound/dsound.h"
#include "platform/dsound/knobs.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/knobs.h"
#include "platform/window/window.h"
#include "tests/platform/audio_tap.h"
#include "tests/wait_until.h"

namespace plat {
namespace {

// The zero tells setenv to keep a value that is already there, so a driver named in the
// environment wins over "dummy". The comma expression runs during static initialisation, before
// any test can open the output.
const bool kDummyDriver = (setenv("SDL_AUDIODRIVER", "dummy", 0), true);

// Derives the block size and the byte rate from the other three, so a format made here is
// consistent in itself: 44100 Hz, 2 channels and 16 bits give a block of 4 and 176400 bytes per
// second. Tests that want an inconsistent format change one field afterwards.
WAVEFORMATEX Pcm(DWORD rate, WORD channels, WORD bits) {
  WORD block = static_cast<WORD>(channels * bits / 8);
  return WAVEFORMATEX{WAVE_FORMAT_PCM, channels, rate, rate * block, block, bits, 0};
}

constexpr DWORD kAllControls = DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS;

using Heard = plat::test::Heard;

// A DirectSound object at priority level with a 44100 Hz 16-bit stereo
// output, on the manual audio clock with the tap on.
class DirectSoundFamily : public ::testing::Test {
 protected:
  // The order matters: SetFormat on the primary buffer is refused below the priority level, so the
  // level comes first. The manual clock and the tap come last. From then on the output advances
  // when a test asks for frames, and the results can be compared sample by sample.
  void SetUp() override {
    RegisterDirectSoundFamily();
    ASSERT_EQ(DirectSoundCreate(nullptr, &ds_, nullptr), DS_OK);
    ASSERT_EQ(ds_->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), DS_OK);
    DSBUFFERDESC d{sizeof d, DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr, {}};
    ASSERT_EQ(ds_->CreateSoundBuffer(&d, &primary_, nullptr), DS_OK);
    WAVEFORMATEX out = Pcm(44100, 2, 16);
    ASSERT_EQ(primary_->SetFormat(&out), DS_OK);
    knobs::SetManualAudioClock(true);
    knobs::SetAudioOutputTap(&Heard::Tap, &heard_);
  }
  // The knobs outlive a single test, so each one goes back to its neutral value here, even when a
  // test has stopped at a failed assertion. The tap goes first, because it points into this
  // fixture. Buffers are released before the object that made them, and the live count of zero
  // then catches a reference that a test leaked.
  void TearDown() override {
    knobs::SetAudioOutputTap(nullptr, nullptr);
    knobs::SetManualAudioClock(false);
    knobs::SetFrequencyControlAvailable(true);
    knobs::RefuseDuplicateNumber(0);
    knobs::SetBufferCreateFailAfter(-1);
    knobs::SetBufferLockFailAfter(-1);
    knobs::SetSoundDeviceAvailable(true);
    knobs::SetSoundDeviceCaps(nullptr);
    for (IDirectSoundBuffer* b : buffers_) b->Release();
    if (primary_) primary_->Release();
    if (ds_) ds_->Release();
    EXPECT_EQ(knobs::GetLiveSoundBufferCount(), 0);
  }
  // The fixture owns the buffer and releases it in TearDown. A test that releases one early must
  // also take it out of buffers_, or it would be released twice. The format is copied because the
  // description wants a pointer to a format that isn't const. After a failure the result is null
  // and the test still runs on.
  IDirectSoundBuffer* Make(const WAVEFORMATEX& f, DWORD bytes, DWORD flags = kAllControls) {
    WAVEFORMATEX format = f;
    DSBUFFERDESC d{sizeof d, flags, bytes, 0, &format, {}};
    IDirectSoundBuffer* b = nullptr;
    EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
    if (b) buffers_.push_back(b);
    return b;
  }
  // Writes from offset 0 and copies only the first part, so `bytes` must not exceed the buffer's
  // size: such a lock never wraps, and its second part stays empty.
  static void Fill(IDirectSoundBuffer* b, const void* data, DWORD bytes) {
    void *p1, *p2;
    DWORD n1, n2;
    ASSERT_EQ(b->Lock(0, bytes, &p1, &n1, &p2, &n2, 0), DS_OK);
    std::memcpy(p1, data, n1);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  }
  // Returns just the frames of this call, because the samples heard earlier are dropped first. The
  // output is stereo, so the result holds two values for each frame, left before right. The
  // samples are read straight after the mix, which relies on the tap having run by the time
  // MixAudioFrames returns.
  std::vector<int16_t> Mix(int frames) {
    heard_.samples.clear();
    knobs::MixAudioFrames(frames);
    return heard_.samples;
  }

  IDirectSound* ds_ = nullptr;
  IDirectSoundBuffer* primary_ = nullptr;
  // Holds one reference for each entry, given back in TearDown.
  std::vector<IDirectSoundBuffer*> buffers_;
  Heard heard_;
};

// The fixed seed makes the samples the same on every run. Noise shows a shifted, swapped or
// repeated frame, which a constant or a slow wave could hide.
std::vector<int16_t> Noise(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<int16_t> v(n);
  for (auto& s : v) s = static_cast<int16_t>(random());
  return v;
}

TEST_F(DirectSoundFamily, ObjectMadeThroughComNeedsInitialize) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  IDirectSound* made = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound, reinterpret_cast<void**>(&made)),
            S_OK);
  DSCAPS caps{};
  caps.dwSize = sizeof caps;
  EXPECT_EQ(made->GetCaps(&caps), DSERR_UNINITIALIZED);
  EXPECT_EQ(made->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), DSERR_UNINITIALIZED);
  // Any GUID that names no sound device would do here; the interface's own is simply at hand. The
  // failed call must leave the object uninitialized, since the next Initialize is expected to
  // succeed.
  GUID other = IID_IDirectSound;
  EXPECT_EQ(made->Initialize(&other), DSERR_NODRIVER);
  EXPECT_EQ(made->Initialize(nullptr), DS_OK);
  EXPECT_EQ(made->Initialize(nullptr), DSERR_ALREADYINITIALIZED);
  EXPECT_EQ(made->GetCaps(&caps), DS_OK);
  EXPECT_EQ(caps.dwMaxSecondarySampleRate, 200000u);
  EXPECT_EQ(made->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DSERR_INVALIDPARAM);
  // The cooperative levels run from 1 to 4, so 9 names none of them.
  EXPECT_EQ(made->SetCooperativeLevel(GetDesktopWindow(), 9), DSERR_INVALIDPARAM);
  // The primary format needs the priority level.
  EXPECT_EQ(made->SetCooperativeLevel(GetDesktopWindow(), DSSCL_NORMAL), DS_OK);
  DSBUFFERDESC d{sizeof d, DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr, {}};
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_EQ(made->CreateSoundBuffer(&d, &primary, nullptr), DS_OK);
  WAVEFORMATEX f = Pcm(22050, 1, 8);
  EXPECT_EQ(primary->SetFormat(&f), DSERR_PRIOLEVELNEEDED);
  // The primary buffer stands for the output: nobody writes, tunes or
  // positions it.
  LONG level;
  DWORD play, write, frequency;
  void *p1, *p2;
  DWORD n1, n2;
  // The object is still at the normal level here, so this error shows that the null pointer is
  // checked before the level; the other order would give DSERR_PRIOLEVELNEEDED.
  EXPECT_EQ(primary->SetFormat(nullptr), DSERR_INVALIDPARAM);
  EXPECT_EQ(primary->GetVolume(&level), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(primary->SetVolume(0), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(primary->GetPan(&level), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(primary->GetFrequency(&frequency), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(primary->GetCurrentPosition(&play, &write), DSERR_UNSUPPORTED);
  EXPECT_EQ(primary->Lock(0, 4, &p1, &n1, &p2, &n2, 0), DSERR_PRIOLEVELNEEDED);
  // The output has no end to play to, so the primary buffer accepts Play only with the looping
  // flag.
  EXPECT_EQ(primary->Play(0, 0, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(primary->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  primary->Release();
  made->Release();
  CoUninitialize();
}

TEST_F(DirectSoundFamily, BufferDescriptionsAndFormats) {
  struct Case {
    const char* name;
    WAVEFORMATEX format;
    DWORD bytes;
    DWORD flags;
    HRESULT expected;
  };
  // Each of these three formats is wrong in a single field, so a refusal can come only from the
  // check under test. Here the block should be 4 for two 16-bit channels, while the byte rate
  // stays at the correct 176400.
  WAVEFORMATEX badAlign = Pcm(44100, 2, 16);
  badAlign.nBlockAlign = 2;
  WAVEFORMATEX badRate = Pcm(44100, 2, 16);
  badRate.nAvgBytesPerSec = 1000;
  // Rate, block and byte rate fit 32-bit samples, which are accepted as PCM; the format tag alone
  // makes this one bad.
  WAVEFORMATEX floatFormat = Pcm(44100, 1, 32);
  floatFormat.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  // The limits are tried from both sides: 200000 Hz is taken and 200001 is not. Sizes are whole
  // frames wherever the format is meant to be good, such as 600 bytes for 100 frames of 6 bytes,
  // so that size is no second reason to refuse.
  const Case cases[] = {
      {"8-bit mono", Pcm(11025, 1, 8), 100, 0, DS_OK},
      {"24-bit stereo", Pcm(96000, 2, 24), 600, 0, DS_OK},
      {"32-bit at the top rate", Pcm(200000, 2, 32), 800, 0, DS_OK},
      {"three channels", Pcm(44100, 3, 16), 600, 0, DSERR_BADFORMAT},
      {"12 bits", Pcm(44100, 1, 12), 600, 0, DSERR_BADFORMAT},
      {"rate below 100", Pcm(99, 1, 16), 600, 0, DSERR_BADFORMAT},
      {"rate above 200000", Pcm(200001, 1, 16), 600, 0, DSERR_BADFORMAT},
      {"block align", badAlign, 600, 0, DSERR_BADFORMAT},
      {"bytes per second", badRate, 600, 0, DSERR_BADFORMAT},
      {"float", floatFormat, 600, 0, DSERR_BADFORMAT},
      {"too small", Pcm(44100, 1, 8), 3, 0, DSERR_INVALIDPARAM},
      {"hardware and software", Pcm(44100, 1, 8), 100, DSBCAPS_LOCHARDWARE | DSBCAPS_LOCSOFTWARE, DSERR_INVALIDPARAM},
      {"3D", Pcm(44100, 1, 16), 100, DSBCAPS_CTRL3D, DSERR_CONTROLUNAVAIL},
  };
  for (const Case& c : cases) {
    WAVEFORMATEX f = c.format;
    DSBUFFERDESC d{sizeof d, c.flags, c.bytes, 0, &f, {}};
    IDirectSoundBuffer* b = nullptr;
    EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), c.expected) << c.name;
    // These buffers don't go through Make, so they are released here; otherwise the live count in
    // TearDown would not reach zero.
    if (b) b->Release();
  }
  // The older description without the 3D algorithm is taken; another size is not.
  WAVEFORMATEX f = Pcm(44100, 1, 16);
  // The older struct lacks the trailing GUID, and dwSize is what tells the two layouts apart. The
  // cast therefore works only while that size is right, and a size of 12, which fits neither
  // layout, has to be refused.
  DSBUFFERDESC1 old{sizeof old, 0, 100, 0, &f};
  IDirectSoundBuffer* b = nullptr;
  EXPECT_EQ(ds_->CreateSoundBuffer(reinterpret_cast<DSBUFFERDESC*>(&old), &b, nullptr), DS_OK);
  if (b) b->Release();
  old.dwSize = 12;
  EXPECT_EQ(ds_->CreateSoundBuffer(reinterpret_cast<DSBUFFERDESC*>(&old), &b, nullptr), DSERR_INVALIDPARAM);
}

TEST_F(DirectSoundFamily, ControlsNeedTheirFlagsAndRanges) {
  // The plain buffer asks for none of the control flags, so its setters and getters are refused
  // whatever the value. The full one has them all, so its refusals come from the range alone.
  IDirectSoundBuffer* plain = Make(Pcm(22050, 1, 16), 4410, DSBCAPS_STATIC);
  IDirectSoundBuffer* full = Make(Pcm(22050, 1, 16), 4410);
  LONG value;
  DWORD frequency;
  EXPECT_EQ(plain->SetVolume(-100), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(plain->SetPan(100), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(plain->SetFrequency(44100), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(plain->GetVolume(&value), DSERR_CONTROLUNAVAIL);
  // The refused values lie one step outside the ranges: volume runs from -10000 to 0, pan from
  // -10000 to 10000, and frequency from 100 to 200000.
  EXPECT_EQ(full->SetVolume(-10001), DSERR_INVALIDPARAM);
  EXPECT_EQ(full->SetVolume(1), DSERR_INVALIDPARAM);
  EXPECT_EQ(full->SetPan(10001), DSERR_INVALIDPARAM);
  EXPECT_EQ(full->SetFrequency(99), DSERR_INVALIDPARAM);
  EXPECT_EQ(full->SetFrequency(200001), DSERR_INVALIDPARAM);
  EXPECT_EQ(full->SetVolume(-2406), DS_OK);
  EXPECT_EQ(full->GetVolume(&value), DS_OK);
  EXPECT_EQ(value, -2406);
  EXPECT_EQ(full->SetPan(-10000), DS_OK);
  EXPECT_EQ(full->GetPan(&value), DS_OK);
  EXPECT_EQ(value, -10000);
  EXPECT_EQ(full->SetFrequency(200000), DS_OK);
  EXPECT_EQ(full->GetFrequency(&frequency), DS_OK);
  EXPECT_EQ(frequency, 200000u);
  // DSBFREQUENCY_ORIGINAL is no rate but a request to return to the rate of the buffer's own
  // format, 22050 here. It must be recognised before the range check, since its value 0 lies below
  // 100.
  EXPECT_EQ(full->SetFrequency(DSBFREQUENCY_ORIGINAL), DS_OK);
  EXPECT_EQ(full->GetFrequency(&frequency), DS_OK);
  EXPECT_EQ(frequency, 22050u);
  EXPECT_EQ(full->SetFormat(nullptr), DSERR_INVALIDCALL);
}

TEST_F(DirectSoundFamily, LockHandsOutTheBuffersOwnMemoryInTwoParts) {
  IDirectSoundBuffer* b = Make(Pcm(44100, 2, 16), 1000);
  void *p1, *p2, *q1, *q2;
  DWORD n1, n2, m1, m2;
  // Starting at byte 600 of 1000, the first part has the 400 bytes up to the end and the second
  // the remaining 600 from the start. The second part therefore begins at the buffer's first byte,
  // 600 below the first part.
  ASSERT_EQ(b->Lock(600, 1000, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n1, 400u);
  EXPECT_EQ(n2, 600u);
  EXPECT_EQ(static_cast<uint8_t*>(p1) - static_cast<uint8_t*>(p2), 600);
  std::memset(p1, 0x11, n1);
  std::memset(p2, 0x22, n2);
  EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  // The same memory again, whole.
  ASSERT_EQ(b->Lock(0, 0, &q1, &m1, &q2, &m2, DSBLOCK_ENTIREBUFFER), DS_OK);
  // The flag overrides the requested length of 0. Byte 599 is the last one written through the
  // second part and byte 600 the first one written through the first, so both parts are shown to
  // be views of one memory.
  EXPECT_EQ(q1, p2);
  EXPECT_EQ(m1, 1000u);
  EXPECT_EQ(q2, nullptr);
  EXPECT_EQ(m2, 0u);
  EXPECT_EQ(static_cast<uint8_t*>(q1)[599], 0x22);
  EXPECT_EQ(static_cast<uint8_t*>(q1)[600], 0x11);
  // Unlock checks what it is handed: a pointer outside the buffer and a length one byte too long
  // are both refused, and the correct Unlock that follows still succeeds.
  uint8_t foreign[8];
  EXPECT_EQ(b->Unlock(foreign, 8, nullptr, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Unlock(q1, 1001, nullptr, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Unlock(q1, m1, q2, m2), DS_OK);
  EXPECT_EQ(b->Lock(1000, 4, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Lock(0, 1001, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  // This lock would wrap, and with nowhere to report the second part it has to fail; otherwise the
  // caller would not learn of 600 of its bytes.
  EXPECT_EQ(b->Lock(600, 1000, &p1, &n1, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
  // A lock that ends at the buffer's end is one part: no second one is needed.
  ASSERT_EQ(b->Lock(600, 400, &p1, &n1, nullptr, nullptr, 0), DS_OK);
  EXPECT_EQ(n1, 400u);
  EXPECT_EQ(b->Unlock(p1, n1, nullptr, 0), DS_OK);
}

TEST_F(DirectSoundFamily, UnityPlaysSampleForSample) {
  std::vector<int16_t> stereo = Noise(2 * 3000, 1);
  // The format equals the output's, 3000 frames of 4 bytes, with no gain or rate change. The
  // comparison can therefore be exact, with no tolerance for rounding.
  IDirectSoundBuffer* b = Make(Pcm(44100, 2, 16), 12000);
  Fill(b, stereo.data(), 12000);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  std::vector<int16_t> out = Mix(3000);
  EXPECT_EQ(out, stereo);
  // It played once: stopped, its cursor back at the start.
  DWORD status, play, write;
  EXPECT_EQ(b->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  EXPECT_EQ(play, 0u);
  // Ten frames of stereo make 20 zeros: a buffer that has played to its end adds nothing more.
  EXPECT_EQ(Mix(10), std::vector<int16_t>(20, 0));

  // A mono buffer sounds on both sides alike.
  std::vector<int16_t> mono = Noise(500, 2);
  IDirectSoundBuffer* m = Make(Pcm(44100, 1, 16), 1000);
  Fill(m, mono.data(), 1000);
  ASSERT_EQ(m->Play(0, 0, 0), DS_OK);
  out = Mix(500);
  for (size_t i = 0; i < mono.size(); ++i) {
    ASSERT_EQ(out[2 * i], mono[i]) << i;
    ASSERT_EQ(out[2 * i + 1], mono[i]) << i;
  }
}

TEST_F(DirectSoundFamily, LoopingWrapsAndTheWriteCursorLeadsByAPeriod) {
  std::vector<int16_t> data = Noise(2 * 100, 3);
  IDirectSoundBuffer* b = Make(Pcm(44100, 2, 16), 400);
  Fill(b, data.data(), 400);
  DWORD play, write;
  // Byte 203 lies inside the frame of bytes 200 to 203, so the cursor lands on 200, which is frame
  // 50. While the buffer is stopped, the write cursor stands at the play cursor.
  ASSERT_EQ(b->SetCurrentPosition(203), DS_OK);  // rounds down to a frame
  EXPECT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  EXPECT_EQ(play, 200u);
  EXPECT_EQ(write, 200u);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  std::vector<int16_t> out = Mix(250);
  for (int i = 0; i < 250; ++i) {
    // Only the left channel is compared. Starting from frame 50 of 100, output frame 50 is the
    // first one to read frame 0 again.
    ASSERT_EQ(out[2 * i], data[2 * ((50 + i) % 100)]) << i;
  }
  EXPECT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  // 50 + 250 frames are exactly three times round the ring, so the play cursor is back at byte 0.
  EXPECT_EQ(play, ((50 + 250) % 100) * 4u);
  WAVEFORMATEX f{};
  DSBCAPS caps{};
  caps.dwSize = sizeof caps;
  ASSERT_EQ(primary_->GetCaps(&caps), DS_OK);
  DWORD periodFrames = caps.dwBufferBytes / 4;
  // The period is read from the primary buffer's size and not written down here, since it belongs
  // to the output. It may be longer than this ring of 100 frames, hence the remainder: a period of
  // 1024 frames would put the write cursor 24 frames on, at byte 96.
  EXPECT_EQ(write, (play / 4 + periodFrames) % 100 * 4);
  DWORD status;
  EXPECT_EQ(b->GetStatus(&status), DS_OK);
  EXPECT_EQ(status & (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  EXPECT_EQ(primary_->GetFormat(&f, sizeof f, nullptr), DS_OK);
  EXPECT_EQ(f.nSamplesPerSec, 44100u);
}

// The observation knob counts the locks that reach into what the mixer takes
// next, the span from the play cursor to the write cursor of a playing
// buffer: a writer there races the mixer.
TEST_F(DirectSoundFamily, LocksIntoTheNextMixAreCounted) {
  // One second of sound. The ring has to be much longer than a period, or the spans below would
  // wrap into each other.
  const DWORD ring = 4 * 44100;
  IDirectSoundBuffer* b = Make(Pcm(44100, 2, 16), ring);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // Moves the play cursor off zero, so that the span starting 400 bytes behind it has a valid
  // offset. On the manual clock both cursors then stand still, and the offsets worked out once
  // hold for every case.
  Mix(1000);
  DWORD play, write;
  ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  ASSERT_EQ(play, 4000u);
  const DWORD next = write - play;  // one period, well inside the ring
  // Spans are half open, so touching an edge isn't reaching in. From the write cursor, ring - next
  // bytes end just before the play cursor; four bytes more take in the frame at the play cursor,
  // which the mixer reads next.
  struct Case {
    const char* what;
    DWORD offset, bytes;
    bool intoNextMix;
  };
  // clang-format off
  const Case cases[] = {
      {"at the play cursor",                    play,              4,                 true},
      {"the last frame before the write cursor", write - 4,         4,                 true},
      {"from the write cursor on",              write,             ring / 2,          false},
      {"up to the play cursor from behind",     play - 400,        400,               false},
      {"round the ring up to the play cursor",  write,             ring - next,       false},
      {"round the ring onto the play cursor",   write,             ring - next + 4,   true},
      {"the whole ring",                        0,                 ring,              true},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The counters add up over the buffer's life, so each case compares them before and after its
    // own lock.
    knobs::SoundBufferState before{};
    ASSERT_TRUE(knobs::GetSoundBufferState(b, &before));
    void *p1, *p2;
    DWORD n1, n2;
    ASSERT_EQ(b->Lock(c.offset, c.bytes, &p1, &n1, &p2, &n2, 0), DS_OK) << c.what;
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK) << c.what;
    knobs::SoundBufferState after{};
    ASSERT_TRUE(knobs::GetSoundBufferState(b, &after));
    EXPECT_EQ(after.locks, before.locks + 1) << c.what;
    EXPECT_EQ(after.locksIntoNextMix, before.locksIntoNextMix + (c.intoNextMix ? 1 : 0)) << c.what;
  }
  // A stopped buffer is not mixed: any span may be written.
  knobs::SoundBufferState before{}, after{};
  ASSERT_TRUE(knobs::GetSoundBufferState(b, &before));
  ASSERT_EQ(b->Stop(), DS_OK);
  void *p1, *p2;
  DWORD n1, n2;
  // The same span as the first case above, which was counted while the buffer played.
  ASSERT_EQ(b->Lock(play, 4, &p1, &n1, &p2, &n2, 0), DS_OK);
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  ASSERT_TRUE(knobs::GetSoundBufferState(b, &after));
  EXPECT_EQ(after.locksIntoNextMix, before.locksIntoNextMix);
}

// The mixer reads nothing that a Lock handed out until its Unlock, since the
// writer may be copying there: a pass that would reach into an open lock, on
// the buffer or on a duplicate sharing its memory, adds nothing and moves on;
// a pass clear of it plays.
TEST_F(DirectSoundFamily, APassReadsNothingOfAnOpenLock) {
  // The five cases mix two passes of 100 frames each and one more follows, 1100 frames in all.
  // With 4000 in the ring, neither the passes nor the locks up to 400 frames ahead reach the end,
  // so nothing here has to wrap.
  const DWORD frames = 4000, ring = frames * 4;
  std::vector<int16_t> data = Noise(2 * frames, 12);
  IDirectSoundBuffer* b = Make(Pcm(44100, 2, 16), ring);
  Fill(b, data.data(), ring);
  IDirectSoundBuffer* copy = nullptr;
  ASSERT_EQ(ds_->DuplicateSoundBuffer(b, &copy), DS_OK);
  buffers_.push_back(copy);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // A pass of 100 frames from a play cursor at byte `play`.
  auto pass = [&](DWORD play) {
    // Turns a byte position into an index of 16-bit samples: byte 400 is sample 200, which is
    // frame 100. The 100 frames from there must lie inside the data, since the slice doesn't wrap.
    return std::vector<int16_t>(data.begin() + play / 2, data.begin() + play / 2 + 2 * 100);
  };
  // Offsets count in bytes from the play cursor. The pass reads frames 0 to 99, yet a lock on
  // frame 100 silences it too: interpolation takes the next frame as a neighbour, and that counts
  // as reading even when the rates are equal.
  struct Case {
    const char* what;
    IDirectSoundBuffer* locker;
    DWORD fromPlay, bytes;
    bool silent;
  };
  // clang-format off
  const Case cases[] = {
      {"at the play cursor",                       b,    0,       4, true},
      {"the pass's last frame",                    b,    99 * 4,  4, true},
      {"the frame the last one leans towards",     b,    100 * 4, 4, true},
      {"well past the pass",                       b,    400 * 4, 4, false},
      {"at the play cursor, through a duplicate",  copy, 0,       4, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    DWORD play, after;
    ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
    void *p1, *p2;
    DWORD n1, n2;
    ASSERT_EQ(c.locker->Lock(play + c.fromPlay, c.bytes, &p1, &n1, &p2, &n2, 0), DS_OK) << c.what;
    // A touched pass is silent as a whole: with only its last frame locked, the 99 frames before
    // it are not played either.
    EXPECT_EQ(Mix(100), c.silent ? std::vector<int16_t>(2 * 100, 0) : pass(play)) << c.what;
    ASSERT_EQ(b->GetCurrentPosition(&after, nullptr), DS_OK);
    EXPECT_EQ(after, play + 100 * 4) << c.what << ": the voice moves on";
    ASSERT_EQ(c.locker->Unlock(p1, n1, p2, n2), DS_OK) << c.what;
    // The first pass after the Unlock starts where the silent one ended, so the skipped sound is
    // lost and not played late.
    EXPECT_EQ(Mix(100), pass(after)) << c.what << ": unlocked";
  }
  // A buffer that ends with a lock open takes the lock with it.
  DWORD play;
  ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
  void *p1, *p2;
  DWORD n1, n2;
  ASSERT_EQ(copy->Lock(play, 4, &p1, &n1, &p2, &n2, 0), DS_OK);
  copy->Release();
  // The test has given back this reference itself, so TearDown must not do it again.
  std::erase(buffers_, copy);
  EXPECT_EQ(Mix(100), pass(play));
}

TEST_F(DirectSoundFamily, VolumeAndPanScaleBy20DecibelsPerDecade) {
  std::vector<int16_t> loud(2 * 10, 20000);
  IDirectSoundBuffer* b = Make(Pcm(44100, 2, 16), 40);
  Fill(b, loud.data(), 40);
  // A gain is 10 to the power of value / 2000: -600 gives 0.501187 and -2000 gives 0.1. A positive
  // pan lowers the left side, a negative one the right, and the volume multiplies both. At -10000
  // a sample of 20000 would come to 0.2, which is silence in 16 bits.
  struct Case {
    LONG volume, pan;
    double left, right;
  };
  const Case cases[] = {
      {0, 0, 1.0, 1.0},    {-600, 0, 0.501187, 0.501187}, {-2000, 0, 0.1, 0.1},         {-10000, 0, 0.0, 0.0},
      {0, 2000, 0.1, 1.0}, {0, -600, 1.0, 0.501187},      {-600, 10000, 0.0, 0.501187},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(b->SetVolume(c.volume), DS_OK);
    ASSERT_EQ(b->SetPan(c.pan), DS_OK);
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    // Four of the ten frames are taken, so the buffer is still playing afterwards. Each case then
    // stops and rewinds it, so that the next one starts from the same state.
    std::vector<int16_t> out = Mix(4);
    EXPECT_NEAR(out[0], 20000 * c.left, 2) << c.volume << " " << c.pan;
    EXPECT_NEAR(out[1], 20000 * c.right, 2) << c.volume << " " << c.pan;
    ASSERT_EQ(b->Stop(), DS_OK);
    ASSERT_EQ(b->SetCurrentPosition(0), DS_OK);
  }
}

TEST_F(DirectSoundFamily, WideSamplesPlayTheirTopSixteenBits) {
  // Each sample's low bytes differ from its top two, so a mixer that takes
  // the wrong bytes, or shifts them wrongly, is heard.
  const int16_t tops[] = {12345, -12345, 32767, -32768, 1, -1};
  for (WORD bits : {WORD{24}, WORD{32}}) {
    const size_t sampleBytes = bits / 8;
    std::vector<uint8_t> data;
    for (int16_t top : tops) {
      // Samples are little-endian, so the filler goes first: at 24 bits 12345 (0x3039) becomes A5
      // 39 30. The filler also tells cutting from rounding: 1 followed by A5 is about 1.64 and
      // would round to 2, while 1 is expected.
      for (size_t k = 0; k + 2 < sampleBytes; ++k) data.push_back(static_cast<uint8_t>(0xA5 + k));
      data.push_back(static_cast<uint8_t>(top & 0xFF));
      data.push_back(static_cast<uint8_t>((top >> 8) & 0xFF));
    }
    const auto bytes = static_cast<DWORD>(data.size());
    IDirectSoundBuffer* b = Make(Pcm(44100, 2, bits), bytes);
    Fill(b, data.data(), bytes);
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    EXPECT_EQ(Mix(3), std::vector<int16_t>(std::begin(tops), std::end(tops))) << bits << " bits";
  }
}

TEST_F(DirectSoundFamily, SumsClampToSixteenBits) {
  // Each buffer holds four frames, so the first two are still playing when the third joins at the
  // second frame. If the sum were clamped after each buffer, that frame would come out as 32767 -
  // 30000 = 2767.
  std::vector<int16_t> high(2 * 4, 30000), low(2 * 4, -30000);
  IDirectSoundBuffer* a = Make(Pcm(44100, 2, 16), 16);
  IDirectSoundBuffer* b = Make(Pcm(44100, 2, 16), 16);
  IDirectSoundBuffer* c = Make(Pcm(44100, 2, 16), 16);
  Fill(a, high.data(), 16);
  Fill(b, high.data(), 16);
  Fill(c, low.data(), 16);
  a->Play(0, 0, 0);
  b->Play(0, 0, 0);
  EXPECT_EQ(Mix(1), (std::vector<int16_t>{32767, 32767}));
  c->Play(0, 0, 0);
  // 30000 + 30000 - 30000: the sum is clamped once, at the end.
  EXPECT_EQ(Mix(1), (std::vector<int16_t>{30000, 30000}));
}

// Zero crossings per second of the left channel.
double PitchOf(const std::vector<int16_t>& stereo, int rate) {
  int crossings = 0;
  // The samples alternate left and right, so steps of two compare each left sample with the left
  // one before it.
  for (size_t i = 2; i < stereo.size(); i += 2)
    if ((stereo[i - 2] < 0) != (stereo[i] < 0)) ++crossings;
  // A full wave crosses zero twice, hence the division by two; the rest is the length in seconds.
  // With 88200 values at 44100 Hz, one second, 2000 crossings give 1000 Hz.
  return crossings / 2.0 / (stereo.size() / 2.0 / rate);
}

TEST_F(DirectSoundFamily, FrequencyMovesThePitchAndEightBitDataIsCentred) {
  // One second of a 1000 Hz sine at 44100 Hz in 8 bits.
  std::vector<uint8_t> sine(44100);
  for (size_t i = 0; i < sine.size(); ++i)
    sine[i] = static_cast<uint8_t>(std::lround(128 + 100 * std::sin(2 * M_PI * 1000 * (i + 0.5) / 44100)));
  // The second holds exactly 1000 waves, so the loop joins without a jump that would add
  // crossings.
  IDirectSoundBuffer* b = Make(Pcm(44100, 1, 8), 44100);
  Fill(b, sine.data(), 44100);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  std::vector<int16_t> out = Mix(44100);
  EXPECT_NEAR(PitchOf(out, 44100), 1000, 2);
  // 8-bit samples are unsigned with their middle at 128, and the mixer widens them by 256. The
  // first sample is 135, so 7 * 256 = 1792 is expected.
  EXPECT_EQ(out[0], (sine[0] - 128) * 256);
  // The engine's fastest note: 119741 Hz on a 44100 Hz buffer.
  ASSERT_EQ(b->SetFrequency(119741), DS_OK);
  out = Mix(44100);
  // 1000 * 119741 / 44100 is about 2715. One second of output reads 119741 frames, so the loop
  // wraps while it is stepped at this rate.
  EXPECT_NEAR(PitchOf(out, 44100), 2715, 3);
  ASSERT_EQ(b->SetFrequency(22050), DS_OK);
  out = Mix(44100);
  EXPECT_NEAR(PitchOf(out, 44100), 500, 2);
}

TEST_F(DirectSoundFamily, InterpolationLiesBetweenNeighbours) {
  const int16_t data[4] = {0, 1000, 2000, 3000};
  IDirectSoundBuffer* b = Make(Pcm(44100, 1, 16), 8);
  Fill(b, data, 8);
  ASSERT_EQ(b->SetFrequency(22050), DS_OK);  // half a frame per output frame
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  std::vector<int16_t> out = Mix(8);
  // The odd outputs fall halfway between two frames: the second is (0 + 1000) / 2. The last one,
  // at position 3.5, has no frame after it, since a buffer played once doesn't lean towards its
  // start, so it holds 3000.
  const int16_t expected[] = {0, 500, 1000, 1500, 2000, 2500, 3000, 3000};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[2 * i], expected[i]) << i;
}

TEST_F(DirectSoundFamily, DuplicatesShareSamplesNotState) {
  std::vector<int16_t> data = Noise(2 * 50, 4);
  IDirectSoundBuffer* original = Make(Pcm(44100, 2, 16), 200);
  ASSERT_EQ(original->SetVolume(-600), DS_OK);
  IDirectSoundBuffer* copy = nullptr;
  ASSERT_EQ(ds_->DuplicateSoundBuffer(original, &copy), DS_OK);
  buffers_.push_back(copy);
  LONG volume;
  EXPECT_EQ(copy->GetVolume(&volume), DS_OK);
  // The duplicate starts with the volume its original had at that moment; from then on each
  // changes alone.
  EXPECT_EQ(volume, -600);
  ASSERT_EQ(copy->SetVolume(0), DS_OK);
  EXPECT_EQ(original->GetVolume(&volume), DS_OK);
  EXPECT_EQ(volume, -600);
  Fill(original, data.data(), 200);  // written through one, heard through the other
  ASSERT_EQ(copy->Play(0, 0, 0), DS_OK);
  DWORD status;
  EXPECT_EQ(original->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, 0u);
  // The comparison is exact because the copy was set to volume 0 and the original, at -600, isn't
  // playing.
  EXPECT_EQ(Mix(50), data);
  // The copy outlives its original.
  original->Release();
  std::erase(buffers_, original);
  ASSERT_EQ(copy->Play(0, 0, 0), DS_OK);
  EXPECT_EQ(Mix(50), data);
  IDirectSoundBuffer* none = nullptr;
  EXPECT_EQ(ds_->DuplicateSoundBuffer(primary_, &none), DSERR_INVALIDCALL);
}

TEST_F(DirectSoundFamily, ASilentLoopStaysSilentOnlyUntilItIsWritten) {
  // A small looping buffer of silence (a keep-alive loop) is heard as
  // silence; once written, through itself or a duplicate, it is heard again.
  std::vector<int16_t> quiet(2 * 100, 0), data = Noise(2 * 100, 9);
  IDirectSoundBuffer* loop = Make(Pcm(44100, 2, 16), 400);
  Fill(loop, quiet.data(), 400);
  ASSERT_EQ(loop->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(Mix(250), std::vector<int16_t>(500, 0));
  DWORD play;
  ASSERT_EQ(loop->GetCurrentPosition(&play, nullptr), DS_OK);
  EXPECT_EQ(play, 50u * 4) << "it still moves on";
  Fill(loop, data.data(), 400);
  std::vector<int16_t> heard = Mix(100);
  // The loop stands at frame 50, which is sample 100, so the second half of the data is heard
  // before the first. Mixing 100 frames brings the cursor round to frame 50 again, and the same
  // expectation serves for the duplicate below.
  std::vector<int16_t> expected(data.begin() + 100, data.end());
  expected.insert(expected.end(), data.begin(), data.begin() + 100);
  EXPECT_EQ(heard, expected);

  Fill(loop, quiet.data(), 400);
  IDirectSoundBuffer* copy = nullptr;
  ASSERT_EQ(ds_->DuplicateSoundBuffer(loop, &copy), DS_OK);
  buffers_.push_back(copy);
  // The duplicate is written but never played. If the mixer keeps any note that a loop is silent,
  // a write through any buffer sharing the memory has to undo it.
  Fill(copy, data.data(), 400);  // shared memory: the original plays it
  heard = Mix(100);
  EXPECT_EQ(heard, expected);
}

TEST_F(DirectSoundFamily, KnobsRefuseWhatTheyName) {
  knobs::SetFrequencyControlAvailable(false);
  WAVEFORMATEX f = Pcm(44100, 1, 16);
  DSBUFFERDESC d{sizeof d, kAllControls, 100, 0, &f, {}};
  IDirectSoundBuffer* b = nullptr;
  EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), DSERR_CONTROLUNAVAIL);
  d.dwFlags = DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME;
  ASSERT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
  buffers_.push_back(b);

  // The number counts attempts from here on: the second is refused, and the third succeeds again.
  knobs::RefuseDuplicateNumber(2);
  IDirectSoundBuffer *d1 = nullptr, *d2 = nullptr, *d3 = nullptr;
  EXPECT_EQ(ds_->DuplicateSoundBuffer(b, &d1), DS_OK);
  EXPECT_EQ(ds_->DuplicateSoundBuffer(b, &d2), DSERR_ALLOCATED);
  EXPECT_EQ(ds_->DuplicateSoundBuffer(b, &d3), DS_OK);
  buffers_.push_back(d1);
  buffers_.push_back(d3);
  EXPECT_EQ(knobs::GetLiveSoundBufferCount(), 4);  // primary, b and two duplicates

  // One creation still succeeds before the failures begin, and -1 switches the knob off. The Lock
  // knob below counts alike, so its 0 makes the very next Lock fail.
  knobs::SetBufferCreateFailAfter(1);
  IDirectSoundBuffer *c1 = nullptr, *c2 = nullptr;
  EXPECT_EQ(ds_->CreateSoundBuffer(&d, &c1, nullptr), DS_OK);
  EXPECT_EQ(ds_->CreateSoundBuffer(&d, &c2, nullptr), DSERR_OUTOFMEMORY);
  buffers_.push_back(c1);
  knobs::SetBufferCreateFailAfter(-1);

  knobs::SetBufferLockFailAfter(0);
  void *p1, *p2;
  DWORD n1, n2;
  EXPECT_EQ(b->Lock(0, 10, &p1, &n1, &p2, &n2, 0), DSERR_BUFFERLOST);
  knobs::SetBufferLockFailAfter(-1);
  EXPECT_EQ(b->Lock(0, 10, &p1, &n1, &p2, &n2, 0), DS_OK);
}

// The counter comes in through the context pointer, and TRUE asks for the enumeration to go on, so
// a second device would be counted too.
BOOL CountDevice(GUID* guid, const char* description, const char* module, void* context) {
  EXPECT_NE(guid, nullptr);
  EXPECT_NE(description[0], 0);
  EXPECT_NE(module, nullptr);
  ++*static_cast<int*>(context);
  return TRUE;
}

TEST_F(DirectSoundFamily, DsoundDllListsOneDeviceUnlessThereIsNone) {
  HMODULE dll = LoadLibraryA("dsound.dll");
  ASSERT_NE(dll, nullptr);
  auto enumerate =
      reinterpret_cast<HRESULT (*)(LPDSENUMCALLBACKA, void*)>(GetProcAddress(dll, "DirectSoundEnumerateA"));
  auto create =
      reinterpret_cast<HRESULT (*)(const GUID*, IDirectSound**, IUnknown*)>(GetProcAddress(dll, "DirectSoundCreate"));
  ASSERT_NE(enumerate, nullptr);
  ASSERT_NE(create, nullptr);
  int devices = 0;
  EXPECT_EQ(enumerate(&CountDevice, &devices), DS_OK);
  EXPECT_EQ(devices, 1);
  // Having no device isn't an error for the enumeration, which succeeds without calling back; only
  // creating an object fails, and it leaves the pointer null. TearDown makes the device available
  // again.
  knobs::SetSoundDeviceAvailable(false);
  devices = 0;
  EXPECT_EQ(enumerate(&CountDevice, &devices), DS_OK);
  EXPECT_EQ(devices, 0);
  IDirectSound* none = nullptr;
  EXPECT_EQ(create(nullptr, &none, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(none, nullptr);
  FreeLibrary(dll);
}

TEST_F(DirectSoundFamily, ManyThreadsWhileTheDeviceMixes) {
  // Here the device's own thread has to mix while the others call in, so the manual clock is off.
  knobs::SetManualAudioClock(false);
  knobs::SetAudioOutputTap(nullptr, nullptr);
  std::vector<int16_t> data = Noise(2 * 2000, 5);
  IDirectSoundBuffer* shared = Make(Pcm(44100, 2, 16), 8000);
  Fill(shared, data.data(), 8000);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread works on a duplicate of its own, so the samples are shared and the controls
    // aren't. Failures are gathered in an atomic counter and checked once after the join, when no
    // thread uses the fixture any more.
    threads.emplace_back([&, t] {
      IDirectSoundBuffer* mine = nullptr;
      if (ds_->DuplicateSoundBuffer(shared, &mine) != DS_OK) {
        ++failures;
        return;
      }
      for (int i = 0; i < 300; ++i) {
        DWORD play, write, status;
        if (mine->Play(0, 0, (i & 1) ? DSBPLAY_LOOPING : 0) != DS_OK) ++failures;
        // Stays between 20000 and 72000 Hz, inside the permitted range, and changes while the
        // mixer may be stepping at the old rate.
        mine->SetFrequency(20000 + 1000 * static_cast<DWORD>(t + i % 50));
        mine->SetVolume(-(i % 100) * 10);
        mine->GetCurrentPosition(&play, &write);
        mine->GetStatus(&status);
        // A cursor has to be below the 8000 bytes of the ring at any moment: 8000 itself would
        // mean that a position was seen before it had wrapped.
        if (play >= 8000 || write >= 8000) ++failures;
        if (i % 7 == 0) mine->Stop();
        if (i % 50 == 0) plat::Sleep(1);
      }
      mine->Release();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
}

// The device opens and reopens on a thread of its own; a new primary format
// while a sound plays reaches the device, and the sound goes on in it.
TEST_F(DirectSoundFamily, APrimaryFormatChangeWhilePlayingReopensTheDeviceInIt) {
  knobs::SetManualAudioClock(false);
  // The tap sorts samples into those of the sound and all others. Since it hears the device's
  // thread while the test reads the counts, both sides take the lock.
  struct Count {
    std::mutex lock;
    size_t constant = 0, other = 0;
    static void Tap(const void* bytes, size_t size, void* user) {
      auto* c = static_cast<Count*>(user);
      std::lock_guard locked(c->lock);
      const auto* p = static_cast<const int16_t*>(bytes);
      for (size_t i = 0; i < size / 2; ++i) (p[i] == 1000 ? c->constant : c->other)++;
    }
    size_t Heard() {
      std::lock_guard locked(lock);
      return constant;
    }
  } count;
  knobs::SetAudioOutputTap(&Count::Tap, &count);
  // A constant survives resampling: between equal neighbours interpolation gives 1000 at any rate.
  // Anything else after the change to 22050 Hz, a gap of zeros included, lands in `other`.
  std::vector<int16_t> data(2 * 4000, 1000);
  IDirectSoundBuffer* b = Make(Pcm(44100, 2, 16), 16000);
  Fill(b, data.data(), 16000);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  auto heardAtLeast = [&](size_t n) { return zt::test::WaitUntil([&] { return count.Heard() >= n; }); };
  ASSERT_TRUE(heardAtLeast(2000)) << "the device never started";
  WAVEFORMATEX slower = Pcm(22050, 2, 16);
  ASSERT_EQ(primary_->SetFormat(&slower), DS_OK);
  EXPECT_EQ(knobs::GetAudioOutputFormat().nSamplesPerSec, 22050u);
  // Counting from here on demands new samples after the change; the total alone already stood at
  // 2000 or more.
  size_t before = count.Heard();
  EXPECT_TRUE(heardAtLeast(before + 2000)) << "silent after the format change";
  // The counter is local to this test, so the tap lets go of it before it ends.
  knobs::SetAudioOutputTap(nullptr, nullptr);
  std::lock_guard locked(count.lock);
  EXPECT_EQ(count.other, 0u);
}

TEST_F(DirectSoundFamily, ObservationSeesEachBuffersControls) {
  IDirectSoundBuffer* a = Make(Pcm(22050, 1, 16), 4410);
  IDirectSoundBuffer* b = nullptr;
  ASSERT_EQ(ds_->DuplicateSoundBuffer(a, &b), DS_OK);
  buffers_.push_back(b);
  std::vector<knobs::SoundBufferState> states = knobs::GetSoundBufferStates();
  // The primary buffer isn't listed, and the two sounds come in the order they were made. A
  // duplicate names its original by serial, with 0 for a buffer that is no duplicate.
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].buffer, a);
  EXPECT_EQ(states[1].buffer, b);
  EXPECT_GT(states[1].serial, states[0].serial);
  EXPECT_EQ(states[1].duplicateOf, states[0].serial);
  EXPECT_EQ(states[0].duplicateOf, 0);
  EXPECT_EQ(states[0].bytes, 4410u);
  EXPECT_EQ(states[0].frequency, 22050u);
  EXPECT_FALSE(states[0].playing);

  ASSERT_EQ(a->SetFrequency(11025), DS_OK);
  ASSERT_EQ(a->SetVolume(-600), DS_OK);
  ASSERT_EQ(a->SetPan(300), DS_OK);
  ASSERT_EQ(a->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  knobs::SoundBufferState s{};
  ASSERT_TRUE(knobs::GetSoundBufferState(a, &s));
  EXPECT_TRUE(s.playing);
  EXPECT_TRUE(s.looping);
  EXPECT_EQ(s.frequency, 11025u);
  EXPECT_EQ(s.volume, -600);
  EXPECT_EQ(s.pan, 300);
  EXPECT_EQ(s.plays, 1);
  // 441 output frames at 44100 Hz are 110.25 frames of a buffer at 11025 Hz.
  Mix(441);
  ASSERT_TRUE(knobs::GetSoundBufferState(a, &s));
  // Positions are whole frames: 110.25 is cut to 110, times 2 bytes. The fraction must not show up
  // as a byte offset inside a frame.
  EXPECT_EQ(s.playPosition, 220u);
  ASSERT_EQ(a->Stop(), DS_OK);
  ASSERT_TRUE(knobs::GetSoundBufferState(a, &s));
  EXPECT_FALSE(s.playing);
  EXPECT_EQ(s.stops, 1);
  EXPECT_EQ(s.playPosition, 220u);
  // Played once, a buffer stops by itself at its end.
  ASSERT_EQ(a->SetFrequency(DSBFREQUENCY_ORIGINAL), DS_OK);
  ASSERT_EQ(a->Play(0, 0, 0), DS_OK);
  // At half a buffer frame per output frame, 8820 frames could read 4410, twice the 2205 the
  // buffer holds, so it reaches its end wherever it started.
  Mix(8820);
  ASSERT_TRUE(knobs::GetSoundBufferState(a, &s));
  EXPECT_FALSE(s.playing);
  EXPECT_FALSE(s.looping);
  EXPECT_EQ(s.frequency, 22050u);
  EXPECT_EQ(s.plays, 2);
  // The duplicate kept its own state all along.
  ASSERT_TRUE(knobs::GetSoundBufferState(b, &s));
  EXPECT_EQ(s.plays, 0);
  EXPECT_EQ(s.volume, 0);

  EXPECT_FALSE(knobs::GetSoundBufferState(primary_, &s)) << "the primary buffer is the output, no sound";
  EXPECT_FALSE(knobs::GetSoundBufferState(nullptr, &s));
}

// Under virtual time the manual audio clock moves with the switching
// thread's sleeps: 44.1 output frames per millisecond, none lost to rounding.
TEST_F(DirectSoundFamily, TheManualAudioClockFollowsVirtualTime) {
  IDirectSoundBuffer* b = Make(Pcm(44100, 1, 16), 88200);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  knobs::StartVirtualTime(1000);
  heard_.samples.clear();
  Sleep(10);
  EXPECT_EQ(heard_.samples.size(), 441u * 2);  // stereo output
  // Ten sleeps of 1 ms are 44.1 frames each. Cutting each to 44 would give 440 in total, so the
  // fraction has to be carried over for the sum to reach 441.
  for (int i = 0; i < 10; ++i) Sleep(1);
  EXPECT_EQ(heard_.samples.size(), 882u * 2);
  knobs::SoundBufferState s{};
  ASSERT_TRUE(knobs::GetSoundBufferState(b, &s));
  // The buffer is mono, 2 bytes a frame, so 882 frames at the output's own rate are 1764 bytes.
  EXPECT_EQ(s.playPosition, 882u * 2);
  // Another thread's sleep moves neither clock.
  std::thread([] { Sleep(20); }).join();
  EXPECT_EQ(heard_.samples.size(), 882u * 2);
  // Off the manual audio clock, virtual time mixes nothing itself: over a
  // virtual 100 s the device mixes only as much as real time lets it (a
  // 10th of a second more for the periods it runs ahead).
  knobs::SetManualAudioClock(false);
  // Atomic because, with the manual clock off, the tap may run on the device's thread while this
  // one sleeps.
  std::atomic<size_t> mixed{0};
  knobs::SetAudioOutputTap(
      [](const void*, size_t size, void* user) { *static_cast<std::atomic<size_t>*>(user) += size; }, &mixed);
  const int64_t realStart = zt::test::MonotonicNanoseconds();
  Sleep(100000);
  const int64_t realMilliseconds = (zt::test::MonotonicNanoseconds() - realStart) / 1000000;
  knobs::SetAudioOutputTap(nullptr, nullptr);
  knobs::StopVirtualTime();
  // 441 * 4 / 10 is the 176.4 bytes of one millisecond. If no real time passed, 17640 bytes would
  // be allowed, while mixing the whole virtual 100 s would make 17640000, so the two can't be
  // confused.
  EXPECT_LE(mixed.load(), static_cast<size_t>(realMilliseconds + 100) * 441 * 4 / 10)
      << "the device, not virtual time, played on";
}

}  // namespace
}  // namespace plat
