// Sound buffers: a thin layer over one DirectSound secondary buffer with
// create, duplicate, release, play, stop, status, lock, unlock, frequency,
// pan, volume and cursor operations, every one answering 0 or -1. In the
// software-buffer mode (reached only by tests) a record holds its own sample
// store and play state instead; nothing sends such a store to a device.
#pragma once

#include <cstdint>

#include "platform/dsound/dsound.h"

namespace zt {

struct SoundBufferRecord {
  int valid;
  plat::IDirectSoundBuffer* buffer;
  unsigned char* store;  // software-buffer mode
  int playing;           // software-buffer mode
  uint32_t position;     // software-buffer mode: play cursor in frames
  int loop;              // loop flag of the last play
  int panFactor;         // software-buffer mode: 0 centre, +-256 one side only
  int volumeFactor;      // software-buffer mode: 256 = 0 dB
  int frequency;         // software-buffer mode: Hz, -1 the data's own rate
  uint32_t length;       // frames
  plat::WAVEFORMATEX format;
};

int SoundBufferCreate(SoundBufferRecord* b, const plat::DSBUFFERDESC* description);
int SoundBufferDuplicate(SoundBufferRecord* b, SoundBufferRecord* source);
int SoundBufferRelease(SoundBufferRecord* b);
int SoundBufferPlay(SoundBufferRecord* b, int loop);
int SoundBufferStop(SoundBufferRecord* b);
int SoundBufferGetStatus(SoundBufferRecord* b, plat::DWORD* status);
int SoundBufferLock(SoundBufferRecord* b, uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2,
                    uint32_t* bytes2);
int SoundBufferUnlock(SoundBufferRecord* b, void* part1, uint32_t bytes1, void* part2, uint32_t bytes2);
int SoundBufferSetFrequency(SoundBufferRecord* b, int frequency);
int SoundBufferGetFrequency(SoundBufferRecord* b, int* frequency);
int SoundBufferSetPan(SoundBufferRecord* b, int pan);
int SoundBufferGetPan(SoundBufferRecord* b, int* pan);
int SoundBufferSetVolume(SoundBufferRecord* b, int volume);
int SoundBufferGetVolume(SoundBufferRecord* b, int* volume);
int SoundBufferGetPosition(SoundBufferRecord* b, uint32_t* playCursor, uint32_t* writeCursor);
int SoundBufferSetPosition(SoundBufferRecord* b, uint32_t offset);

// Buffer kinds of a sound handle.
constexpr int kSoundBuffersMemory = 0;
constexpr int kSoundBuffersStreamRing = 1;

// The buffers of one sound handle: up to `count` buffers holding `bytes` of
// PCM (kind 0), or the ring of a stream-like sound (kind 1). With a share
// handle the buffers duplicate that handle's first buffer. onLoadingJob 1
// accepts a handle a loading job still owns.
int CreateSoundHandleBuffers(int shareHandle, const plat::WAVEFORMATEX* format, int bytes, int kind, int count,
                             int handle, int onLoadingJob);
// A stream ring's size: the low 24 bits of the bytes per second, rounded up
// to whole blocks.
uint32_t StreamRingBytes(const plat::WAVEFORMATEX& format);

}  // namespace zt
