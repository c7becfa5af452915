// Stream-like sounds and the sound thread. A stream-like sound plays through
// one ring of about a second that is refilled while it plays, from one to
// three sources played one after another (each a file read while it plays,
// a compressed file image in memory, or a PCM WAVE image in memory). The
// sound thread refills every 30 ms on machines with more than one logical
// processor; otherwise the message pump refills once per pass.
//
// Ring geometry, with B the bytes per second and A the block align:
//   R (ring)      low 24 bits of B, rounded up to whole blocks  (~1 s)
//   F (first fill) 3B/4 rounded down to whole blocks            (0.75 s)
//   E (chunk)      B/8 rounded down to whole blocks              (0.125 s)
//   G (lead mark)  3B/4 rounded up to whole blocks
// No refill happens while more than G is queued ahead of the play cursor.
#pragma once

#include <cstdint>

#include "engine/sound/sound_handle.h"

namespace zt {

// writePosition of a ring that has not had its first fill.
constexpr uint32_t kStreamRingNotFilled = static_cast<uint32_t>(-800);

struct StreamRingGeometry {
  uint32_t ring, firstFill, chunk, leadMark;
};
// False for a format whose ring, first fill or chunk would be empty, or
// whose ring cannot hold the lead mark and a chunk.
bool GetStreamRingGeometry(const plat::WAVEFORMATEX& format, StreamRingGeometry* geometry);

// A locked stretch of a ring: part 0 from `start`, part 1 from the ring's
// start when it wraps; `used` is what was written into each.
struct StreamRingRegion {
  uint32_t start;
  unsigned char* part[2];
  uint32_t size[2];
  uint32_t used[2];
};

// Sources. tookCopy: 1 when the source holds a copy of the stream's bytes
// (the caller may close its stream), 0 when it reads the caller's stream.
int AddSreamSound(const SoundLoadParams* params, const StreamFunctions* functions, StreamHandle stream,
                  uint8_t loopCount, int handle, int dataType, int* tookCopy, int shareHandle, int onLoadingJob);
int AddStreamSoundFromStream(const StreamFunctions* functions, StreamHandle stream, uint8_t loopCount, int handle,
                             int dataType, int* tookCopy, int shareHandle);
int AddStreamSoundFile(const SoundLoadParams* params, const char* file, uint8_t loopCount, int handle, int dataType,
                       int shareHandle, int onLoadingJob);
int AddStreamSoundImage(const SoundLoadParams* params, const void* image, int bytes, uint8_t loopCount, int handle,
                        int dataType, int shareHandle, int onLoadingJob);
// The whole stream in a new MemAlloc block.
int ReadWholeStream(const StreamFunctions* functions, StreamHandle stream, unsigned char** data, int* size);

// Rewinds the ring and makes the first fill; 0, -1 only without sound.
int StartStreamRefill(int handle, int onLoadingJob);
int PlayStreamSound(int handle, int playType, int topPosition);
int StopStreamSound(int handle);
int IsStreamSoundPlaying(int handle);
int SetStreamStartPosition(int byteOffset, int handle);
// A stopped single-source stream forgets what its ring holds ahead of the
// play cursor: the next play decodes again from the played position, so a
// loop point set since then takes effect even where the earlier fill had
// already run past the sound's end.
void DropQueuedStreamData(int handle);
// Played bytes and milliseconds (capped at the sound's length).
int GetStreamPlayPosition(int handle);
int GetStreamPlayTime(int handle);

// The ring the handle plays on (its own, or its owner's), claimed for it.
// Without force a ring another handle plays on is refused; with force that
// handle is stopped.
int ClaimStreamBuffer(int handle, SoundHandleRecord* record, SoundBufferRecord** ring, int force);
// cursor -1 reads the ring's play cursor.
int UpdateStreamPlayPosition(int handle, int64_t cursor, int onLoadingJob);
// 0, or -1 for an invalid handle and when no refill is due.
int RefillStreamSound(int handle, int onLoadingJob);
// Every stream whose refill is active; -1 without sound.
int RefillAllStreamSounds();
// The current source gave no more data: repeat it, loop it, go on to the
// next, loop the list, or end. -1 when the last source has ended.
int AdvanceStreamSource(SoundHandleRecord* record, StreamRingRegion* region, uint32_t playCursor);
// Bytes decoded into the region's free part.
uint32_t DecodeIntoRing(StreamRingRegion* region, SoundConvertRecord* conversion, uint32_t bytes);
void FillRingSilence(const SoundHandleRecord* record, StreamRingRegion* region, uint32_t bytes);

// A memory sound's end of its sources and ring (the manager's delete
// callback's part for stream-like sounds); 1 keeps the record while other
// handles still play on its ring.
int TermStreamSoundRecord(int handle, SoundHandleRecord* record);

// The sound thread: started by InitSound with more than one logical
// processor, stopped by EndSound.
plat::DWORD SoundThreadMain(void* unused);
int StartSoundThread();
// Asks the thread to stop and waits until it has left; 0 when none ran.
int StopSoundThread();

}  // namespace zt
