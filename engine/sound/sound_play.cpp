// Playing and tuning sound handles. A memory sound's buffers play in turn, so
// repeated plays of one handle overlap; volume, pan and frequency apply to
// every buffer and are kept for the buffers that play later.
#include <cmath>

#include "engine/base/log.h"
#include "engine/base/section_lock.h"
#include "engine/sound/sound_handle.h"
#include "engine/sound/sound_stream.h"
#include "engine/window/message_loop.h"

namespace zt {

namespace {

// A ready handle while the sound system runs, or null.
SoundHandleRecord* Ready(int handle) { return SoundCore().directSound ? GetSoundRecord(handle) : nullptr; }

// Streamed handles go to sound_stream.cpp for play, stop and position; the others work on their
// own buffers here.
bool IsStreamLike(const SoundHandleRecord* h) { return h->kind == kSoundBuffersStreamRing; }

// Null when the current slot holds no buffer, so callers test the result before they ask it for a
// position, volume, pan or frequency.
SoundBufferRecord* CurrentBuffer(SoundHandleRecord* h) {
  SoundBufferRecord* b = &h->buffers[h->currentBuffer];
  return b->valid ? b : nullptr;
}

// Goes over all kMaxSoundBuffers slots and lets the valid flag decide, so it does not depend on
// bufferCount.
template <class Apply>
void ForEachBuffer(SoundHandleRecord* h, Apply apply) {
  for (int i = 0; i < kMaxSoundBuffers; ++i)
    if (h->buffers[i].valid) apply(&h->buffers[i]);
}

// The next buffer of a memory sound made ready to play. 1: it plays already
// and stays as it is.
int PrepareNextSoundBuffer(SoundHandleRecord* h, int topPosition) {
  // Stays 0 when there is no current buffer or its position cannot be read, so the next buffer
  // then starts at the top.
  uint32_t cursor = 0;
  if (SoundBufferRecord* b = CurrentBuffer(h)) SoundBufferGetPosition(b, &cursor, nullptr);
  // Round robin: with three buffers, index 2 is followed by 0. With a single buffer the index
  // stays 0 and the sound restarts itself, which is why the cursor was read beforehand.
  h->currentBuffer = h->currentBuffer + 1 >= h->bufferCount ? 0 : h->currentBuffer + 1;
  SoundBufferRecord* next = CurrentBuffer(h);
  plat::DWORD status;
  if (!next || SoundBufferGetStatus(next, &status) != 0) return -1;
  if (status & plat::DSBSTATUS_PLAYING) {
    // The index has already moved on here, so this buffer counts as the current one from now on.
    if (topPosition == kPlayResume) return 1;
    SoundBufferStop(next);
  }
  // Without the top position the sound goes on where the last buffer stood.
  SoundBufferSetPosition(next, topPosition == kPlayFromTheTop ? 0 : cursor);
  // A value set for the next play wins over the kept one. The three flags are cleared below, so it
  // serves one play and the kept value returns after it.
  SoundBufferSetVolume(next, h->nextVolumeSet ? h->nextVolume : h->volume);
  SoundBufferSetPan(next, h->nextPanSet ? h->nextPan : h->pan);
  SoundBufferSetFrequency(next, h->nextFrequencySet ? h->nextFrequency : h->frequency);
  h->nextVolumeSet = h->nextPanSet = h->nextFrequencySet = 0;
  return 0;
}

// Differs from the plain -1 so that SetSoundHandleLoopTime can tell this failure from the other
// refusals.
constexpr int kLoopConversionFailed = -2;

// The loop point of source 0 in sample frames (kSoundNoLoopPoint clears it); a memory sound
// becomes stream-like first. -2 when that conversion failed.
int SetLoopPoint(int sample, int handle) {
  if (!Ready(handle) || sample < kSoundNoLoopPoint) return -1;
  SectionLock locked(SoundCore().soundHandles.lock);
  SoundHandleRecord* h = GetSoundRecord(handle);
  // The loop point must lie inside the sound: with 44100 samples the last one accepted is 44099.
  if (!h || GetSoundHandleTotalSamples(handle) <= sample) return -1;
  if (sample == kSoundNoLoopPoint) {
    h->sources[0].loopStart = 0;
    h->sources[0].loopCount = 0;
    return 0;
  }
  if (ConvertMemoryToStreamSound(handle) < 0) return kLoopConversionFailed;
  // Fetched again, so that nothing below relies on a pointer taken before the conversion.
  h = GetSoundRecord(handle);
  if (!h) return -1;
  if (h->sourceCount >= 2)
    return WriteLog("二つ以上の音声ファイルから作成されたサウンドハンドルにループポイントを指定する事は出来ません\n");
  h->sources[0].loopStart = static_cast<uint32_t>(sample);
  SetConversionLoopStart(&h->sources[0].conversion, sample);
  // 255 is the count that AdvanceStreamSource treats as endless, so each end of the data leads
  // back to loopStart.
  h->sources[0].loopCount = 255;
  // A stream filled before the loop point (a load fills it) may hold its
  // end and silence already.
  DropQueuedStreamData(handle);
  return 0;
}

// Sets the buffers that exist now and keeps the value in the record, from which the next play sets
// up its buffer. The volume is expected in the range -10000 to 0; both callers clamp it first.
int StoreVolume(int handle, int volume) {
  SoundHandleRecord* h = Ready(handle);
  if (!h) return -1;
  ForEachBuffer(h, [&](SoundBufferRecord* b) { SoundBufferSetVolume(b, volume); });
  h->volume = volume;
  return 0;
}

}  // namespace

int PlaySoundHandle(int handle, int playType, int topPosition) {
  if (!SoundCore().directSound) return -1;
  WaitWhileInactive();
  // Looked up after the wait, so no record pointer is held across it.
  SoundHandleRecord* h = GetSoundRecord(handle);
  if (!h) return -1;
  if (IsStreamLike(h)) return PlayStreamSound(handle, playType, topPosition);
  if (h->bufferCount < 1) return -1;
  int prepared = PrepareNextSoundBuffer(h, topPosition);
  if (prepared < 0) return -1;
  // The buffer is already playing and is left alone; this path returns at once, even for
  // kPlayTypeWait.
  if (prepared == 1) return 0;
  if (SoundBufferPlay(CurrentBuffer(h), playType == kPlayTypeLoop ? 1 : 0) != 0) return -1;
  // Waiting keeps the window messages flowing. The handle is looked up anew on each pass, so one
  // deleted meanwhile gives -1 and ends the loop, as does a non-zero result of the message call.
  if (playType == kPlayTypeWait) {
    while (ProcessWindowMessagesUnlocked() == 0 && IsSoundHandlePlaying(handle) == 1) plat::Sleep(1);
  }
  return 0;
}

int StopSoundHandle(int handle) {
  SoundHandleRecord* h = Ready(handle);
  if (!h) return -1;
  if (IsStreamLike(h)) return StopStreamSound(handle);
  for (int i = 0; i < kMaxSoundBuffers; ++i) {
    SoundBufferRecord* b = &h->buffers[i];
    if (!b->valid) continue;
    // Cleared for silent buffers as well, so that no mark of earlier playing outlives the stop.
    h->suspended[i] = h->wasPlaying[i] = 0;
    plat::DWORD status;
    if (SoundBufferGetStatus(b, &status) != 0) return -1;
    if (status & plat::DSBSTATUS_PLAYING) SoundBufferStop(b);
  }
  return 0;
}

// One playing buffer is enough, since repeated plays overlap. A buffer whose status cannot be read
// counts as silent.
int IsSoundHandlePlaying(int handle) {
  SoundHandleRecord* h = Ready(handle);
  if (!h) return -1;
  if (IsStreamLike(h)) return IsStreamSoundPlaying(handle);
  int playing = 0;
  ForEachBuffer(h, [&](SoundBufferRecord* b) {
    plat::DWORD status;
    if (SoundBufferGetStatus(b, &status) == 0 && (status & plat::DSBSTATUS_PLAYING)) playing = 1;
  });
  return playing;
}

// Maps 0 to 255 onto a logarithmic scale: 255 gives 0, 128 gives -299 and 1 gives -2406. Zero and
// below go straight to -10000, because the logarithm of 0 has no finite value.
int SetSoundHandleVolume(int volume, int handle) {
  int v;
  if (volume >= 256) volume = 255;
  if (volume <= 0) {
    v = -10000;
  } else {
    v = static_cast<int>(1000 * std::log10(volume / 255.0));  // toward zero
    if (v < -10000) v = -10000;
  }
  return StoreVolume(handle, v);
}

// Shifts 0 to 10000 down to the buffer's range: 7000 becomes -3000, while 12000 would become 2000
// and is held at 0.
int SetSoundHandleVolumeRaw(int volume, int handle) {
  int v = volume - 10000;
  return StoreVolume(handle, v < -10000 ? -10000 : (v > 0 ? 0 : v));
}

int SetSoundHandlePan(int pan, int handle) {
  SoundHandleRecord* h = Ready(handle);
  if (!h) return -1;
  pan = pan < -10000 ? -10000 : (pan > 10000 ? 10000 : pan);
  ForEachBuffer(h, [&](SoundBufferRecord* b) { SoundBufferSetPan(b, pan); });
  h->pan = pan;
  return 0;
}

int SetSoundHandleFrequency(int frequency, int handle) {
  SoundHandleRecord* h = Ready(handle);
  if (!h) return -1;
  // 0 is DirectSound's value for the rate a buffer was created with.
  if (frequency == kSoundOwnFrequency) frequency = 0;
  ForEachBuffer(h, [&](SoundBufferRecord* b) { SoundBufferSetFrequency(b, frequency); });
  h->frequency = frequency;
  return 0;
}

// For a stream this sets where the next fill starts decoding; for a memory sound it moves the
// cursor of the current buffer and leaves overlapping ones where they are.
int SetSoundHandlePosition(int byteOffset, int handle) {
  SoundHandleRecord* h = Ready(handle);
  if (!h) return -1;
  if (IsStreamLike(h)) return SetStreamStartPosition(byteOffset, handle);
  if (!CurrentBuffer(h) || byteOffset < 0) return -1;
  return SoundBufferSetPosition(CurrentBuffer(h), static_cast<uint32_t>(byteOffset));
}

int SetSoundHandleLoopTime(int milliseconds, int handle) {
  SoundHandleRecord* h = Ready(handle);
  if (!h) return -1;
  // The marker for no loop point must pass through unchanged, as it is not a time that could be
  // converted.
  int sample = milliseconds == kSoundNoLoopPoint
                   ? kSoundNoLoopPoint
                   : MillisecondsToSamples(static_cast<int>(h->format.nSamplesPerSec), milliseconds);
  // A memory sound that could not become stream-like has no loop point: the
  // caller hears it.
  return SetLoopPoint(sample, handle) == kLoopConversionFailed ? -1 : 0;
}

// Unlike the setter in milliseconds, this one reports each refusal of SetLoopPoint as -1.
int SetSoundHandleLoopSamples(int sample, int handle) { return SetLoopPoint(sample, handle) == 0 ? 0 : -1; }

int GetSoundHandleTotalSamples(int handle) {
  SoundHandleRecord* h = Ready(handle);
  if (!h) return -1;
  if (IsStreamLike(h)) return static_cast<int>(h->totalSamples);
  // Bytes to frames: 176400 bytes with 4 bytes a frame are 44100. A format without a frame size
  // gives 0 instead of a division by zero.
  return h->format.nBlockAlign ? static_cast<int>(h->dataBytes / h->format.nBlockAlign) : 0;
}

int GetSoundHandleTotalTime(int handle) {
  SoundHandleRecord* h = Ready(handle);
  if (!h) return -1;
  return SamplesToMilliseconds(GetSoundHandleTotalSamples(handle), static_cast<int>(h->format.nSamplesPerSec));
}

// The result is in bytes for both kinds; GetSoundHandleTime gives milliseconds.
int GetSoundHandlePosition(int handle) {
  SoundHandleRecord* h = Ready(handle);
  if (!h) return -1;
  if (IsStreamLike(h)) return GetStreamPlayPosition(handle);
  if (!CurrentBuffer(h)) return -1;
  uint32_t cursor;
  if (SoundBufferGetPosition(CurrentBuffer(h), &cursor, nullptr) != 0) return -1;
  return static_cast<int>(cursor);
}

int GetSoundHandleTime(int handle) {
  SoundHandleRecord* h = Ready(handle);
  if (!h) return -1;
  if (IsStreamLike(h)) return GetStreamPlayTime(handle);
  // The frame size is a divisor below, so zero is refused here.
  if (!CurrentBuffer(h) || !h->format.nBlockAlign) return -1;
  uint32_t cursor;
  if (SoundBufferGetPosition(CurrentBuffer(h), &cursor, nullptr) != 0) return -1;
  return SamplesToMilliseconds(static_cast<int>(cursor / h->format.nBlockAlign),
                               static_cast<int>(h->format.nSamplesPerSec));
}

int GetSoundHandleVolumeRaw(int handle) {
  SoundHandleRecord* h = Ready(handle);
  int volume;
  // Read from the current buffer, not from the record, so a value given for one play shows up here
  // too.
  if (!h || !CurrentBuffer(h) || SoundBufferGetVolume(CurrentBuffer(h), &volume) != 0) return -1;
  // Undoes the shift of SetSoundHandleVolumeRaw: -3000 is reported as 7000.
  return volume + 10000;
}

int GetSoundHandlePan(int handle) {
  SoundHandleRecord* h = Ready(handle);
  int pan;
  if (!h || !CurrentBuffer(h) || SoundBufferGetPan(CurrentBuffer(h), &pan) != 0) return -1;
  return pan;
}

int GetSoundHandleFrequency(int handle) {
  SoundHandleRecord* h = Ready(handle);
  int frequency;
  if (!h || !CurrentBuffer(h) || SoundBufferGetFrequency(CurrentBuffer(h), &frequency) != 0) return -1;
  return frequency;
}

int DeleteSoundHandle(int handle, int) {
  if (!SoundCore().directSound) return -1;
  return DeleteHandle(&SoundCore().soundHandles, handle);
}

int DeleteAllSoundHandles() {
  if (!SoundCore().directSound || !SoundCore().soundHandles.initialised) return -1;
  return DeleteAllHandles(&SoundCore().soundHandles);
}

}  // namespace zt
