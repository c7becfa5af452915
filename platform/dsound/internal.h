// Shared parts of the DirectSound family: the voices the mixer plays, the
// output (one SDL audio device), the family's one lock and its state record.
#pragma once

#include <SDL2/SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/dsound/family_hooks.h"
#include "platform/dsound/knobs.h"

namespace plat::dsound {

// Gains are 16.16 fixed point: 65536 passes a sample unchanged.
constexpr int32_t kUnityGain = 65536;
// Playback positions are 32.32 fixed point in sample frames.
constexpr int kPhaseShift = 32;

// The mixer's view of one secondary buffer, guarded by the family lock.
// Duplicates share `samples` and nothing else.
struct Voice {
  std::shared_ptr<uint8_t[]> samples;
  DWORD bytes = 0;
  DWORD frames = 0;  // whole frames in `bytes`; a partial frame at the end never plays
  WAVEFORMATEX format{};
  DWORD flags = 0;
  bool playing = false;
  bool looping = false;
  // Known to hold only silence (a small buffer of its own, checked at its
  // unlock): the mixer moves it on without adding it.
  bool silent = false;
  uint64_t phase = 0;  // play position
  uint64_t step = 0;   // frames of this buffer per output frame
  LONG volume = 0;
  LONG pan = 0;
  DWORD frequency = 0;  // 0: the format's own rate
  int32_t gainLeft = kUnityGain;
  int32_t gainRight = kUnityGain;
};

// A span of sample memory that a Lock handed out and no Unlock has given
// back yet: its writer may be copying there, so the mixer reads none of it.
// Kept per memory, not per voice: duplicates play the same bytes.
struct OpenLock {
  const void* buffer = nullptr;  // the buffer that locked it
  const uint8_t* begin = nullptr;
  const uint8_t* end = nullptr;
};

// The gain of a volume in hundredths of a decibel (-10000 silent).
int32_t GainOfAttenuation(LONG hundredthsOfDecibel);
// Recomputes the voice's gains and step for the output rate.
void UpdateVoiceGains(Voice* voice);
void UpdateVoiceStep(Voice* voice, DWORD outputRate);

// Adds `frames` output frames of the voice to `sum` (interleaved, 1 or 2
// channels) and moves it on; a voice that plays once stops at its end with
// its position back at 0. A pass that would read bytes of an open lock (a
// writer that fell behind the play cursor and is still copying there) adds
// nothing and moves the voice on, as a pass of a silent buffer does.
void MixVoice(Voice* voice, int32_t* sum, int frames, int outputChannels, const std::vector<OpenLock>& openLocks);

// ---------------------------------------------------------------- the family's state
// Output frames SDL asks for at a time: about 12 ms at 44100 Hz.
constexpr Uint16 kPeriodFrames = 512;

// The family's state: the output, the buffers' list, SDL's audio start and
// the knobs. Each lock sits above the fields it guards. The device mutex
// comes first: the request mutex, the SDL mutex and the family lock are
// taken under it, never it under them.
struct State {
  // The family lock: the mixer and every method that touches a voice, the
  // buffers' list or the output take it, and no other lock of the family is
  // taken under it.
  std::mutex lock;
  // DirectSound's primary format before SetFormat: 22050 Hz, 8-bit stereo.
  WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 22050, 44100, 2, 8, 0};
  // The format the open device runs at; while it differs from `format` (a
  // reopen is on its way) the device plays silence.
  WAVEFORMATEX deviceFormat{};
  SDL_AudioDeviceID device = 0;
  int periodFrames = kPeriodFrames;
  std::vector<Voice*> voices;  // playing, in the order they started
  std::vector<OpenLock> openLocks;
  std::vector<int32_t> sum;      // a mixing pass's sums
  std::vector<uint8_t> scratch;  // the bytes of passes no device takes (the manual clock)
  bool manualClock = false;
  knobs::AudioTap tap = nullptr;
  void* tapUser = nullptr;
  std::vector<std::pair<MixerSource, void*>> sources;
  std::vector<IDirectSoundBuffer*> liveBuffers;  // primary and secondary
  // Numbers the sound-observation knob names secondary buffers by, in
  // creation order, never reused.
  int lastSerial = 0;

  // Serialises opening and closing the SDL device; the mixer never takes it,
  // so SDL may wait for its audio thread while it is held.
  std::mutex deviceMutex;

  // The opener's requests (users, and a change it has not acted on yet).
  std::mutex requestMutex;
  std::condition_variable requested;
  bool pending = false;
  bool openerStarted = false;
  int users = 0;

  // SDL's audio subsystem, started once by this family.
  std::mutex sdlMutex;
  bool sdlUp = false;
  bool silenceTold = false;  // the one line saying the sound runs silent went out

  // The knobs' settings and what they count; atomics, read without a lock.
  std::atomic<bool> soundDevicesHidden{false};  // the look for a sound device finds none
  std::atomic<bool> deviceAvailable{true};
  std::atomic<bool> frequencyControl{true};
  std::atomic<int> refuseDuplicate{0};    // the duplicate to refuse, counted down
  std::atomic<long> createFailAfter{-1};  // buffer creations to succeed first; -1 never fail
  std::atomic<long> lockFailAfter{-1};    // buffer locks to succeed first; -1 never fail
  std::atomic<int> liveBufferCount{0};    // buffer objects not yet destroyed
  std::mutex capsMutex;                   // guards the caps override
  bool capsOverridden = false;
  DSCAPS capsOverride{};
};

// Never destroyed: SDL's audio thread and the opener thread may still run
// while the program ends.
State& GetState();

// ---------------------------------------------------------------- the output
// The family lock (`State::lock`).
std::mutex& FamilyLock();
// The open locks of every buffer (the family lock held).
std::vector<OpenLock>& OpenLocksLocked();

// A DirectSound object or buffer that needs the device: the first user opens
// it (false: no device, not even SDL's dummy one), the last closes it.
bool AddOutputUser();
void RemoveOutputUser();

// The output format (the primary format) and the frames one mixing period
// holds. Callers hold the family lock.
const WAVEFORMATEX& OutputFormatLocked();
int OutputPeriodFramesLocked();
// Reopens the device in a new format (PCM, 1 or 2 channels, 8 or 16 bits);
// DSERR_BADFORMAT for another one. Called without the family lock.
HRESULT SetOutputFormat(const WAVEFORMATEX& format);

// Playing voices, mixed in the order they started. Callers hold the lock.
void StartVoiceLocked(Voice* voice);
void StopVoiceLocked(Voice* voice);

// SDL's audio subsystem, started once by this family; false when not even
// SDL's dummy driver starts.
bool EnsureSdlAudio();
// The name of SDL's output device in cp932 and the driver's name.
void DescribeOutputDevice(char* name, size_t nameSize, char* module, size_t moduleSize);

// ---------------------------------------------------------------- knobs the objects read
bool DeviceAvailable();
bool FrequencyControlAvailable();
void GetDeviceCaps(DSCAPS* caps);
// True when this duplicate is the one to refuse; counts the call.
bool TakeDuplicateRefusal();
// True when this buffer creation or lock is to fail; counts the call.
bool TakeBufferCreateFailure();
bool TakeBufferLockFailure();
void CountLiveBuffer(int delta);

// The family's objects: the DirectSound object (for the class factory and
// DirectSoundCreate) and the buffer objects.
HRESULT CreateDirectSoundObject(const IID& iid, void** object);
// True when the pointer is a live buffer object of this family.
bool IsFamilyBuffer(IDirectSoundBuffer* buffer);
HRESULT CreateSecondaryBuffer(const DSBUFFERDESC& description, IDirectSoundBuffer** out);
HRESULT CreatePrimaryBuffer(IDirectSound* owner, DWORD flags, IDirectSoundBuffer** out);
HRESULT DuplicateBuffer(IDirectSoundBuffer* original, IDirectSoundBuffer** out);
// The cooperative level of a DirectSound object of this family.
DWORD CooperativeLevelOf(IDirectSound* owner);

}  // namespace plat::dsound
