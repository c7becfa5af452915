// Test knobs of the DirectSound family; the program itself never calls them.
// The real code runs under every knob: a knob changes what the family
// answers, or lets a test drive the audio clock and hear the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dsound/dsound.h"

namespace plat::knobs {

// No output device: DirectSoundCreate, Initialize and CoCreateInstance's
// object fail with DSERR_NODRIVER and the enumeration lists nothing.
void SetSoundDeviceAvailable(bool available);

// The output's look for a sound device (an ALSA card's device node, a
// PulseAudio or PipeWire server) finds none, as on a machine without them:
// unless SDL_AUDIODRIVER names a driver, the output opens on SDL's dummy
// driver and says so once on stderr. Takes effect when SDL's audio next
// starts (SDL keeps its driver until the last output closes).
void HideSoundDevices(bool hidden);

// The capabilities GetCaps reports (flags and secondary sample-rate range);
// null goes back to the family's own.
void SetSoundDeviceCaps(const DSCAPS* caps);

// Buffers asked for with DSBCAPS_CTRLFREQUENCY are refused with
// DSERR_CONTROLUNAVAIL, as on devices that cannot change the rate.
void SetFrequencyControlAvailable(bool available);

// The n-th DuplicateSoundBuffer call from now on (1 = the next one) is
// refused with DSERR_ALLOCATED; 0 refuses none.
void RefuseDuplicateNumber(int n);

// After `successes` more successful calls every further CreateSoundBuffer of
// a secondary buffer (DSERR_OUTOFMEMORY) or Lock (DSERR_BUFFERLOST) fails,
// until the knob is set back to -1.
void SetBufferCreateFailAfter(long successes);
void SetBufferLockFailAfter(long successes);

// The manual audio clock: while it is on, the SDL device plays silence and
// nothing moves until a test mixes frames itself. While virtual time is on
// as well (platform/kernel/knobs.h), every step of the virtual clock mixes
// the output frames that span holds at the output rate, on the thread that
// moved the clock, so the buffers play along with the clocks the program
// reads (the frame count is taken from the clock's absolute reading, so no
// fraction is lost over many steps).
void SetManualAudioClock(bool on);
// Mixes `frames` output frames now, as the device would, feeding the tap.
void MixAudioFrames(int frames);

// Every mixed output frame, as the bytes the device gets (the primary
// format), goes to the tap (null: none). It is called on the mixing thread
// under the family's lock.
using AudioTap = void (*)(const void* bytes, size_t size, void* user);
void SetAudioOutputTap(AudioTap tap, void* user);

// The output format the device runs at now (the primary format).
WAVEFORMATEX GetAudioOutputFormat();

// Buffer objects alive now (primary, secondaries and duplicates).
int GetLiveSoundBufferCount();

// Sound observation: what each secondary buffer is doing, as far as
// DirectSound knows it. The program only learns this through GetStatus,
// GetCurrentPosition and the Get methods of the controls it asked for; the
// knob reads it all at once, for every buffer, without changing anything.
// Loop points inside the sound are the engine's own (it refills a looping
// buffer); here `looping` is the DSBPLAY_LOOPING flag of the last Play.
struct SoundBufferState {
  IDirectSoundBuffer* buffer;
  int serial;       // 1, 2, ... in creation order, never reused
  int duplicateOf;  // the original's serial for a duplicate, else 0
  WAVEFORMATEX format;
  DWORD bytes;
  DWORD flags;  // DSBCAPS_ flags it was made with
  bool playing;
  bool looping;
  DWORD frequency;  // the rate it plays at: SetFrequency's, else the format's
  LONG volume;      // hundredths of a decibel, 0 loudest
  LONG pan;
  DWORD playPosition;  // bytes, as GetCurrentPosition's play cursor
  int plays, stops;    // Play and Stop calls that succeeded
  // Locks that succeeded, and those of them that reached into the span from
  // the play cursor to the write cursor while the buffer played: the bytes
  // the mixer takes when it next runs, which a writer must leave alone.
  int locks, locksIntoNextMix;
};
// Live secondary buffers in creation order.
std::vector<SoundBufferState> GetSoundBufferStates();
// One buffer; false when it is no live secondary buffer of this family.
bool GetSoundBufferState(IDirectSoundBuffer* buffer, SoundBufferState* out);

}  // namespace plat::knobs
