/*
 * Gives sound buffers one set of calls over two back ends: a DirectSound buffer, or a block of
 * memory with its own play state. The mode setting picks the back end when a buffer is made; from
 * then on the calls go by store, which is set for memory buffers alone. Making a buffer sets
 * valid, and without it the other calls answer -1. CreateSoundHandleBuffers builds on them to
 * equip a sound handle: one ring for a stream, or for data in memory a set of buffers duplicated
 * from its own first one or from a shared sound's.
 */
#include "engine/sound/sound_buffer.h"

#include <cmath>
#include <cstring>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/section_lock.h"
#include "engine/sound/sound_handle.h"
#include "engine/sound/sound_stream.h"
#include "engine/sound/sound_system.h"

namespace zt {

namespace {

using plat::DWORD;

// Asked only while a buffer is being made; a later change of the setting leaves existing buffers
// on the back end they have.
bool SoftwareMode() { return SoundCore().softwareBufferMode != 0; }

int Result(plat::HRESULT hr) { return plat::SUCCEEDED(hr) ? 0 : -1; }

// Falls back to 1 so that a format without a block size cannot cause a division by zero.
uint32_t BlockAlign(const SoundBufferRecord* b) { return b->format.nBlockAlign ? b->format.nBlockAlign : 1; }

// The software mode's linear factor (256 = 0 dB) of a level in hundredths
// of a decibel, truncated toward zero.
int FactorOf(int hundredths) { return static_cast<int>(256 * std::pow(10.0, hundredths / 1000.0) / 0.9999999999); }

}  // namespace

// The record must not hold a buffer already; release it first. valid is set last, so a failed call
// leaves the record unusable but free for another try.
int SoundBufferCreate(SoundBufferRecord* b, const plat::DSBUFFERDESC* d) {
  if (b->valid || !d) return -1;
  if (SoftwareMode()) {
    // A memory buffer counts in frames and needs the format for that; the device path also takes a
    // descriptor without one.
    if (!d->lpwfxFormat) return -1;
    b->store = static_cast<unsigned char*>(MemAlloc(d->dwBufferBytes));
    if (!b->store) return -1;
    b->format = *d->lpwfxFormat;
    b->playing = 0;
    b->position = 0;
    b->loop = 0;
    b->volumeFactor = 255;
    b->panFactor = 0;
    // -1 means the data's own rate.
    b->frequency = -1;
    // Length and position of a memory buffer are in frames, not bytes: 4096 bytes of 4-byte frames
    // make 1024.
    b->length = d->dwBufferBytes / BlockAlign(b);
  } else {
    if (!SoundCore().directSound) return -1;
    plat::IDirectSoundBuffer* made = nullptr;
    if (plat::FAILED(SoundCore().directSound->CreateSoundBuffer(d, &made, nullptr))) return -1;
    b->buffer = made;
    if (d->lpwfxFormat) b->format = *d->lpwfxFormat;
  }
  b->valid = 1;
  return 0;
}

int SoundBufferDuplicate(SoundBufferRecord* b, SoundBufferRecord* source) {
  if (b->valid || !source->valid) return -1;
  if (SoftwareMode()) {
    // A store of its own, the samples not copied.
    b->store = static_cast<unsigned char*>(MemAlloc(BlockAlign(source) * source->length));
    if (!b->store) return -1;
    b->format = source->format;
    b->length = source->length;
    b->playing = 0;
    b->position = 0;
    b->loop = 0;
    b->volumeFactor = 255;
    b->panFactor = 0;
    b->frequency = -1;
  } else {
    if (!SoundCore().directSound) return -1;
    plat::IDirectSoundBuffer* made = nullptr;
    // DirectSound duplicates share the source's sample memory, so samples written through one are
    // heard from the other; the memory path above differs in this.
    if (plat::FAILED(SoundCore().directSound->DuplicateSoundBuffer(source->buffer, &made))) return -1;
    b->buffer = made;
    b->format = source->format;
  }
  b->valid = 1;
  return 0;
}

int SoundBufferRelease(SoundBufferRecord* b) {
  if (!b->valid) return -1;
  if (b->store) MemFree(b->store);
  // store also selects the back end, so it has to be cleared before the record can serve for a
  // device buffer.
  b->store = nullptr;
  if (b->buffer) b->buffer->Release();
  b->buffer = nullptr;
  b->valid = 0;
  return 0;
}

int SoundBufferPlay(SoundBufferRecord* b, int loop) {
  if (!b->valid) return -1;
  b->loop = loop;
  if (b->store) {
    // Only the flag changes; position stays, so play goes on from wherever it was left or set.
    b->playing = 1;
    return 0;
  }
  return Result(b->buffer->Play(0, 0, loop ? plat::DSBPLAY_LOOPING : 0));
}

int SoundBufferStop(SoundBufferRecord* b) {
  if (!b->valid) return -1;
  if (b->store) {
    b->playing = 0;
    return 0;
  }
  return Result(b->buffer->Stop());
}

// status may be null when only validity matters. A memory buffer reports just 1, the value of
// DirectSound's playing bit, and does not show looping, which the device reports in a bit of its
// own.
int SoundBufferGetStatus(SoundBufferRecord* b, DWORD* status) {
  if (!b->valid) return -1;
  DWORD s;
  if (b->store)
    s = b->playing ? 1 : 0;
  else if (plat::FAILED(b->buffer->GetStatus(&s)))
    return -1;
  if (status) *status = s;
  return 0;
}

int SoundBufferLock(SoundBufferRecord* b, uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2,
                    uint32_t* bytes2) {
  if (!b->valid) return -1;
  if (!b->store) {
    DWORD n1 = 0, n2 = 0;
    if (plat::FAILED(b->buffer->Lock(offset, bytes, part1, &n1, part2, &n2, 0))) return -1;
    *bytes1 = n1;
    *bytes2 = n2;
    return 0;
  }
  const uint32_t align = BlockAlign(b);
  // Works in whole frames. With 1000 frames of 4 bytes, offset 3600 and 800 bytes, start is 900
  // and frames 200: part 1 gets the last 400 bytes, part 2 the first 400. Without a wrap part 2 is
  // null with size 0, so callers must test it. bytes may be at most the buffer's size.
  uint32_t start = offset / align, frames = bytes / align;
  if (start >= b->length && b->length) start %= b->length;
  if (start + frames > b->length) {
    uint32_t first = b->length - start;
    *part1 = b->store + static_cast<size_t>(start) * align;
    *bytes1 = first * align;
    *part2 = b->store;
    *bytes2 = (frames - first) * align;
  } else {
    *part1 = b->store + static_cast<size_t>(start) * align;
    *bytes1 = bytes;
    *part2 = nullptr;
    *bytes2 = 0;
  }
  return 0;
}

int SoundBufferUnlock(SoundBufferRecord* b, void* part1, uint32_t bytes1, void* part2, uint32_t bytes2) {
  if (!b->valid) return -1;
  // The lock gave out pointers straight into store, so the samples are already in place.
  if (b->store) return 0;
  return Result(b->buffer->Unlock(part1, bytes1, part2, bytes2));
}

int SoundBufferSetFrequency(SoundBufferRecord* b, int frequency) {
  if (!b->valid) return -1;
  // 0 asks for the data's own rate, as it does in DirectSound; a memory buffer keeps that as -1.
  if (b->store) b->frequency = frequency == 0 ? -1 : frequency;
  // A device without frequency control keeps the data's rate.
  else
    b->buffer->SetFrequency(static_cast<DWORD>(frequency));
  return 0;
}

// A memory buffer answers -1 while it plays at its own rate, so the result is not always a value
// in Hz.
int SoundBufferGetFrequency(SoundBufferRecord* b, int* frequency) {
  if (!b->valid) return -1;
  if (b->store) {
    *frequency = b->frequency;
    return 0;
  }
  DWORD f;
  if (plat::FAILED(b->buffer->GetFrequency(&f))) return -1;
  *frequency = static_cast<int>(f);
  return 0;
}

// The device takes the pan as given; a memory buffer keeps a signed factor instead, negative to
// the left, with 256 at full side and 0 in the centre.
int SoundBufferSetPan(SoundBufferRecord* b, int pan) {
  if (!b->valid) return -1;
  if (!b->store) {
    b->buffer->SetPan(pan);
    return 0;
  }
  if (pan <= -10000)
    b->panFactor = -256;
  else if (pan >= 10000)
    b->panFactor = 256;
  else if (pan == 0)
    b->panFactor = 0;
  else {
    int magnitude = FactorOf(-std::abs(pan));
    b->panFactor = pan < 0 ? -magnitude : magnitude;
  }
  return 0;
}

int SoundBufferGetPan(SoundBufferRecord* b, int* pan) {
  if (!b->valid) return -1;
  if (b->store) {
    *pan = b->panFactor;
    return 0;
  }
  plat::LONG p;
  if (plat::FAILED(b->buffer->GetPan(&p))) return -1;
  *pan = p;
  return 0;
}

int SoundBufferSetVolume(SoundBufferRecord* b, int volume) {
  if (!b->valid) return -1;
  if (!b->store) {
    b->buffer->SetVolume(volume);
    return 0;
  }
  // The ends are set apart from the formula: -10000 and below must give true silence, and levels
  // above 0 must not amplify.
  if (volume <= -10000)
    b->volumeFactor = 0;
  else if (volume >= 0)
    b->volumeFactor = 256;
  else
    b->volumeFactor = FactorOf(volume);
  return 0;
}

int SoundBufferGetVolume(SoundBufferRecord* b, int* volume) {
  if (!b->valid) return -1;
  if (b->store) {
    // Turns the factor back into hundredths of a decibel; 0 is caught first because its logarithm
    // is minus infinity. Truncation in both directions makes the way back inexact: -1000 is stored
    // as 25 and read as -1010.
    if (b->volumeFactor <= 0)
      *volume = -10000;
    else if (b->volumeFactor == 256)
      *volume = 0;
    else
      *volume = static_cast<int>(1000 * std::log10(b->volumeFactor / 256.0));
    return 0;
  }
  plat::LONG v;
  if (plat::FAILED(b->buffer->GetVolume(&v))) return -1;
  *volume = v;
  return 0;
}

int SoundBufferGetPosition(SoundBufferRecord* b, uint32_t* playCursor, uint32_t* writeCursor) {
  if (!b->valid) return -1;
  if (b->store) {
    // A memory buffer has a single position, so both cursors get the same byte offset. Either
    // pointer may be null.
    if (playCursor) *playCursor = BlockAlign(b) * b->position;
    if (writeCursor) *writeCursor = BlockAlign(b) * b->position;
    return 0;
  }
  DWORD play, write;
  if (plat::FAILED(b->buffer->GetCurrentPosition(&play, &write))) return -1;
  if (playCursor) *playCursor = play;
  if (writeCursor) *writeCursor = write;
  return 0;
}

int SoundBufferSetPosition(SoundBufferRecord* b, uint32_t offset) {
  if (!b->valid) return -1;
  if (b->store) {
    // An offset inside a frame goes down to that frame's start: byte 10 with 4-byte frames is
    // frame 2.
    b->position = offset / BlockAlign(b);
    return 0;
  }
  return Result(b->buffer->SetCurrentPosition(offset));
}

uint32_t StreamRingBytes(const plat::WAVEFORMATEX& format) {
  uint32_t align = format.nBlockAlign ? format.nBlockAlign : 1;
  // One second of data, limited to the low 24 bits and then rounded up to whole frames: 100000
  // bytes with 6-byte frames become 100002.
  uint32_t bytes = format.nAvgBytesPerSec & 0xFFFFFF;
  return (bytes + align - 1) / align * align;
}

int CreateSoundHandleBuffers(int shareHandle, const plat::WAVEFORMATEX* format, int bytes, int kind, int count,
                             int handle, int onLoadingJob) {
  if (!SoundCore().directSound) return -1;
  SoundHandleRecord* h = GetSoundRecordForJob(handle, onLoadingJob);
  if (!h) return -1;
  SoundHandleRecord* share = nullptr;
  // With a shared sound the caller's format and size are ignored and taken from it, since
  // duplicates must match their source. Only memory sounds can share, and the source needs a valid
  // first buffer.
  if (shareHandle != -1) {
    share = GetSoundRecord(shareHandle);
    if (!share || kind != kSoundBuffersMemory || !share->buffers[0].valid) return -1;
    format = &share->format;
    bytes = static_cast<int>(share->dataBytes);
  }
  plat::WAVEFORMATEX f = *format;
  const DWORD location = SoundCore().softwareLocation == 1 ? plat::DSBCAPS_LOCSOFTWARE : plat::DSBCAPS_STATIC;
  plat::DSBUFFERDESC d{sizeof d, 0, 0, 0, &f, {}};

  if (kind == kSoundBuffersStreamRing) {
    d.dwFlags = plat::DSBCAPS_CTRLFREQUENCY | plat::DSBCAPS_CTRLPAN | plat::DSBCAPS_CTRLVOLUME |
                plat::DSBCAPS_GLOBALFOCUS | plat::DSBCAPS_GETCURRENTPOSITION2 | location;
    d.dwBufferBytes = StreamRingBytes(f);
    // One bad file must not end the program: its load fails. A format whose
    // ring would hold no first fill or no chunk cannot stream at all.
    StreamRingGeometry geometry;
    // The geometry is tested before the buffer is made, so a format that cannot stream leaves
    // nothing to release.
    if (!GetStreamRingGeometry(f, &geometry) || SoundBufferCreate(&h->buffers[0], &d) != 0)
      return WriteLog("ストリーム風サウンドバッファの作成に失敗しました\n");
    h->bufferCount = 1;
  } else {
    if (count < 1) count = 1;
    if (count > kMaxSoundBuffers) count = kMaxSoundBuffers;
    d.dwBufferBytes = static_cast<DWORD>(bytes);
    // Source of the duplicates: the shared sound's first buffer, or this handle's own, which the
    // first round of the loop creates.
    SoundBufferRecord* source = share ? &share->buffers[0] : &h->buffers[0];
    int made = 0;
    for (int i = 0; i < count; ++i) {
      SoundBufferRecord* b = &h->buffers[i];
      if (i > 0 || share) {
        if (SoundBufferDuplicate(b, source) == 0) {
          ++made;
          continue;
        }
        // A failed duplicate ends the loop with the buffers made so far: if the third of five
        // fails, the sound has two. Only the first buffer of a sharing sound goes on to be created
        // anew, as there would otherwise be none.
        if (!(share && i == 0)) break;
      }
      // With frequency control first; a device without it still gets buffers.
      d.dwFlags = plat::DSBCAPS_CTRLFREQUENCY | plat::DSBCAPS_CTRLPAN | plat::DSBCAPS_CTRLVOLUME |
                  plat::DSBCAPS_GLOBALFOCUS | location;
      if (SoundBufferCreate(b, &d) != 0) {
        d.dwFlags = plat::DSBCAPS_CTRLPAN | plat::DSBCAPS_CTRLVOLUME | location;
        if (SoundBufferCreate(b, &d) != 0) {
          for (int j = 0; j < i; ++j) SoundBufferRelease(&h->buffers[j]);
          return WriteLog("DirectSoundBuffer の作成に失敗しました\n");
        }
      }
      ++made;
    }
    // May be less than the count asked for, so later code has to go by bufferCount.
    h->bufferCount = made;
  }
  h->kind = kind;
  if (kind == kSoundBuffersStreamRing) {
    // The sound thread walks the stream list.
    SectionLock locked(SoundCore().soundHandles.lock);
    // Linked only once the ring exists, so a walk of the list cannot find this stream without its
    // buffer.
    LinkHandleList(&SoundCore().streamListHead, &h->streamNode, handle, &h->header);
  }
  return 0;
}

}  // namespace zt
