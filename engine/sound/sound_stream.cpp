/*
 * Plays long sounds through a ring buffer that loops without end while decoded data is written
 * ahead of its play cursor. A handle holds a list of sources of one format; starting it claims the
 * ring, makes a first fill and sets the ring playing, and a background thread then tops it up.
 * Each refill first turns the cursor's movement into a played position, then decodes into the
 * locked stretch, following loops and source changes as it goes. Handles may share one ring, and
 * just the handle that has claimed it may fill it. The sound handle lock guards this work and is
 * entered again by nested calls, so it has to stay re-entrant.
 */
#include "engine/sound/sound_stream.h"

#include <cstring>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/section_lock.h"
#include "engine/files/files.h"
#include "engine/files/memory_stream.h"
#include "engine/sound/soft_sound.h"
#include "engine/window/message_loop.h"

namespace zt {

namespace {

constexpr int kPlayTypeLoopBit = 2;
// A loop count with this value never runs out; SetLoopPoint stores the same number.
constexpr uint8_t kLoopEndless = 255;
// Leads are measured in 1/512 s; below 3/8 s a refill tops the lead up to
// 3/8 s instead of adding one chunk.
constexpr uint64_t kLeadUnitsPerSecond = 512;
constexpr uint64_t kLeadTopUp = 192;
// Short against the roughly 3/4 s of data kept ahead, so a few late passes do not let the cursor
// catch up.
constexpr plat::DWORD kSoundThreadSleepMs = 30;

// A critical section may be entered again by the thread that holds it. The refill path needs that:
// the thread, RefillAllStreamSounds and RefillStreamSound each take it.
plat::CRITICAL_SECTION& SoundLock() { return SoundCore().soundHandles.lock; }

// Distance going forward around a ring of `ring` bytes.
uint32_t RingForward(uint32_t from, uint32_t to, uint32_t ring) { return to >= from ? to - from : ring - from + to; }

// True when `mark` lies in the stretch played going forward from `from` to
// `to` (from excluded, to included).
bool InStretch(uint32_t mark, uint32_t from, uint32_t to, uint32_t ring) {
  // With a ring of 1000, from 900 and to 100, the stretch is 200 long: mark 50 lies 150 ahead and
  // is inside, mark 900 lies 0 ahead and is not.
  uint32_t d = RingForward(from, mark, ring);
  return d != 0 && d <= RingForward(from, to, ring);
}

// Remembers a restart written at `position` of a ring of `ring` bytes: one
// more of the newest run when it keeps that run's period, else a run of its
// own. With every run taken (restarts at ever other distances), the newest
// run is given up for it: the audio stays whole, only the played position
// misses the restarts given up.
void PushBoundary(SoundHandleRecord* h, uint32_t position, uint32_t resetBytes, uint32_t ring) {
  // RingBytesOf gives 0 when the ring's owner is gone; the remainder below would then divide by
  // zero.
  if (ring == 0) return;
  if (h->boundaryPending > 0) {
    StreamBoundaryRun& last = h->boundaries[h->boundaryPending - 1];
    // The last restart of the run, in 64 bits so the product cannot wrap. Position 900, period 200
    // and count 3 in a ring of 1000 give 1300, so 300; a new restart at 500 then fits the run.
    uint32_t newest = static_cast<uint32_t>((last.position + uint64_t{last.count - 1} * last.period) % ring);
    uint32_t gap = RingForward(newest, position, ring);
    // A run of one has no period yet and takes any gap above 0. A gap of 0 must not become a
    // period, because period 0 marks a single restart when the run is read back.
    if (last.resetBytes == resetBytes && gap > 0 && (last.count == 1 || gap == last.period)) {
      last.period = gap;
      last.count++;
      return;
    }
  }
  // When full, the index stays on the last slot, so older runs, which the cursor reaches first,
  // are kept.
  int at = h->boundaryPending < kMaxStreamBoundaryRuns ? h->boundaryPending++ : kMaxStreamBoundaryRuns - 1;
  h->boundaries[at] = StreamBoundaryRun{position, 0, 1, resetBytes};
}

// The ring position where the next byte goes. Start 900 with 100 and 50 bytes used in a ring of
// 1000 gives 1050, so 50.
uint32_t RegionReached(const StreamRingRegion& r, uint32_t ring) {
  uint32_t at = r.start + r.used[0] + r.used[1];
  return at >= ring ? at - ring : at;
}

uint32_t RegionLeft(const StreamRingRegion& r) { return r.size[0] - r.used[0] + r.size[1] - r.used[1]; }

uint32_t RegionWritten(const StreamRingRegion& r) { return r.used[0] + r.used[1]; }

// A stretch that runs past the ring's end comes back as two parts, the second one at the ring's
// start. On failure nothing is locked, so the caller must not unlock.
bool LockRegion(SoundBufferRecord* ring, uint32_t at, uint32_t bytes, StreamRingRegion* r) {
  *r = StreamRingRegion{};
  r->start = at;
  void *p1 = nullptr, *p2 = nullptr;
  uint32_t n1 = 0, n2 = 0;
  if (bytes == 0 || SoundBufferLock(ring, at, bytes, &p1, &n1, &p2, &n2) != 0) return false;
  r->part[0] = static_cast<unsigned char*>(p1);
  r->size[0] = n1;
  r->part[1] = static_cast<unsigned char*>(p2);
  // A missing second part gets size 0, so the fill loops find no room there and never touch the
  // null pointer.
  r->size[1] = p2 ? n2 : 0;
  return true;
}

// Hands back the sizes that were locked, even if fewer bytes were written.
void UnlockRegion(SoundBufferRecord* ring, const StreamRingRegion& r) {
  SoundBufferUnlock(ring, r.part[0], r.size[0], r.part[1], r.size[1]);
}

// A dataOwner of -1 means the handle has a ring of its own. Otherwise the owner is looked up by
// number, and the result may be null.
SoundHandleRecord* RingOwner(SoundHandleRecord* h) { return h->dataOwner == -1 ? h : GetSoundRecord(h->dataOwner); }

// A handle on another's ring measures its position with the owner's ring.
uint32_t RingBytesOf(SoundHandleRecord* h) {
  SoundHandleRecord* owner = RingOwner(h);
  return owner ? owner->ringBytes : 0;
}

// A ring whose status cannot be read counts as stopped.
bool RingPlays(SoundBufferRecord* ring) {
  plat::DWORD status = 0;
  return SoundBufferGetStatus(ring, &status) == 0 && (status & plat::DSBSTATUS_PLAYING);
}

// Back to the start: the next refill begins with the first source.
void StartOver(SoundHandleRecord* h) {
  h->streamEnded = 0;
  h->sourcePosition = 0;
  h->playedBytes = 0;
  h->boundaryPending = 0;
  h->loopCounter = 0;
  h->currentSource = 0;
  // StartStreamRefill does nothing while this is set, so it must be cleared for the ring to be
  // filled afresh.
  h->refillActive = 0;
}

// Done at each play because the ring may still carry the settings of another handle that shares
// it. Values meant for the next play win and are then used up.
void ApplyPlaySettings(SoundHandleRecord* h, SoundBufferRecord* ring) {
  SoundBufferSetVolume(ring, h->nextVolumeSet ? h->nextVolume : h->volume);
  SoundBufferSetPan(ring, h->nextPanSet ? h->nextPan : h->pan);
  SoundBufferSetFrequency(ring, h->nextFrequencySet ? h->nextFrequency : h->frequency);
  h->nextVolumeSet = h->nextPanSet = h->nextFrequencySet = 0;
}

// Everything a source holds, released; the source slot is left zeroed.
void ReleaseSource(StreamSoundSource* s, bool closeCallersStream) {
  // Copied before the conversion is closed, so the caller's stream can still be closed last, after
  // the decoder that reads from it.
  StreamFunctions callers = s->conversion.streamFunctions;
  StreamHandle callersStream = s->conversion.stream;
  if (s->conversion.valid) CloseSoundConversion(&s->conversion);
  // The order follows who reads from whom: the conversion reads the memory stream, and that reads
  // the image.
  if (s->stream) CloseMemoryStream(s->stream);
  if (s->image) MemFree(s->image);
  if (closeCallersStream && callersStream && callers.Close) callers.Close(callersStream);
  std::memset(s, 0, sizeof *s);
}

// The stop of a stream-like handle; the caller holds the sound lock.
int StopStreamRecord(int handle, SoundHandleRecord* h) {
  // The position is brought up to date while this handle may still hold the ring; once another
  // handle uses it, the cursor says nothing about this one.
  UpdateStreamPlayPosition(handle, -1, 1);
  SoundBufferRecord* ring;
  // Another handle uses the ring, so this one is not playing, and stopping it succeeds without
  // touching the ring.
  if (ClaimStreamBuffer(handle, h, &ring, 0) != 0) return 0;
  // A handle on a borrowed ring gives up its claim. An owner stays the user of its own ring until
  // a forced claim takes it over.
  if (h->dataOwner != -1) {
    if (SoundHandleRecord* owner = RingOwner(h)) owner->currentUser = -1;
  }
  plat::DWORD status;
  if (SoundBufferGetStatus(ring, &status) != 0) return -1;
  if (status & plat::DSBSTATUS_PLAYING) SoundBufferStop(ring);
  // A stopped stream is not one the activation hook restarts.
  h->suspended[0] = h->wasPlaying[0] = 0;
  return 0;
}

// Opens the next source's decoder over the stream as its data type asks.
int OpenSource(StreamSoundSource* s, const SoundLoadParams* p, const StreamFunctions* functions, StreamHandle stream,
               int* tookCopy) {
  // Whatever is opened is stored in the slot at once, so after a failure ReleaseSource can free
  // it.
  auto openOver = [&](const unsigned char* image, int bytes) {
    MemoryStream* memory = OpenMemoryStream(image, static_cast<uint32_t>(bytes));
    if (!memory) return -1;
    s->stream = reinterpret_cast<StreamHandle>(memory);
    s->streamFunctions = *GetMemoryStreamFunctions();
    return OpenSoundConversion(&s->conversion, &s->streamFunctions, s->stream, p->decoderDisableMask,
                               p->vorbisBytesPerSample, p->decoderOption);
  };
  // The file is held in memory as it is and decoded while it plays. tookCopy becomes 1, telling
  // the caller that its stream is no longer needed.
  if (s->dataType == StreamSourceType::kFileImage) {
    if (ReadWholeStream(functions, stream, &s->image, &s->imageBytes) < 0)
      return WriteLogFmt("音声データの読み込みに失敗しました");
    if (openOver(s->image, s->imageBytes) < 0) return WriteLogFmt("音声データのオープンに失敗しました");
    *tookCopy = 1;
    return 0;
  }
  // Here the decoder reads the caller's stream directly. tookCopy is 0, and the stream must stay
  // open as long as the source exists.
  if (s->dataType == StreamSourceType::kCallerStream) {
    if (OpenSoundConversion(&s->conversion, functions, stream, p->decoderDisableMask, p->vorbisBytesPerSample,
                            p->decoderOption) < 0)
      return WriteLogFmt("音声データのオープンに失敗しました");
    *tookCopy = 0;
    return 0;
  }
  if (s->dataType != StreamSourceType::kPcmImage) return -1;
  // Decoded once here: the source then reads plain PCM from a WAVE image.
  unsigned char* file;
  int fileBytes;
  if (ReadWholeStream(functions, stream, &file, &fileBytes) < 0)
    return WriteLogFmt("音声データの読み込みに失敗しました");
  MemoryStream* memory = OpenMemoryStream(file, static_cast<uint32_t>(fileBytes));
  SoundConvertRecord once;
  plat::WAVEFORMATEX format;
  unsigned char* pcm = nullptr;
  int pcmBytes = 0;
  // The tests run in order, so nothing is opened without a memory stream and nothing is converted
  // after a failed open. The clean-up below runs for each outcome.
  bool converted = memory &&
                   OpenSoundConversion(&once, GetMemoryStreamFunctions(), reinterpret_cast<StreamHandle>(memory),
                                       p->decoderDisableMask, p->vorbisBytesPerSample, p->decoderOption) == 0 &&
                   ConvertSoundAtOnce(&once, &format, &pcm, &pcmBytes) == 0;
  if (once.valid) CloseSoundConversion(&once);
  if (memory) CloseMemoryStream(reinterpret_cast<StreamHandle>(memory));
  MemFree(file);
  if (!converted) return WriteLogFmt("音声データの変換に失敗しました");
  // The decoded samples are wrapped as a WAVE image so that this type reads through the same path
  // as a file image. The image belongs to the slot and is freed with it.
  int built = BuildWaveImage(&s->image, &s->imageBytes, &format, sizeof format, pcm, pcmBytes);
  MemFree(pcm);
  if (built < 0 || openOver(s->image, s->imageBytes) < 0) return WriteLogFmt("音声データの変換に失敗しました");
  *tookCopy = 1;
  return 0;
}

// The fill of one region from the current source onwards, through as many
// restarts and source changes as it has room for: a loop shorter than what
// plays between two refills must still be written whole. P: play cursor.
void FillRegion(SoundHandleRecord* h, StreamRingRegion* region, uint32_t playCursor) {
  // Advances in a row that brought no data: past one round of the list the
  // sources have nothing to give (an empty loop of a damaged file).
  int idle = 0;
  // sourceEnded stops the loop too, since AdvanceStreamSource has by then written the silence that
  // follows the data.
  while (RegionLeft(*region) > 0 && !h->sourceEnded) {
    StreamSoundSource& s = h->sources[h->currentSource];
    uint32_t got = DecodeIntoRing(region, &s.conversion, RegionLeft(*region));
    // Counted in bytes of decoded data, including any silence that completed a broken frame.
    h->sourcePosition += static_cast<int>(got);
    if (got > 0) {
      idle = 0;
      continue;
    }
    // With one source the limit is 2: two advances without data are tried, and the third empty
    // round leaves the loop. Without the limit an empty loop would spin here with the lock held.
    if (++idle > h->sourceCount + 1 || AdvanceStreamSource(h, region, playCursor) < 0) break;
  }
}

}  // namespace

// Sizes in whole frames. For 44100 Hz, 16-bit stereo the first fill and the lead mark are 132300
// bytes, and the chunk is 22048, as an eighth of a second (22050) is rounded down to a multiple of
// 4.
bool GetStreamRingGeometry(const plat::WAVEFORMATEX& f, StreamRingGeometry* g) {
  const uint64_t a = f.nBlockAlign, b = f.nAvgBytesPerSec;
  *g = StreamRingGeometry{};
  if (a == 0) return false;
  g->ring = StreamRingBytes(f);
  g->firstFill = static_cast<uint32_t>(3 * b / 4 / a * a);
  g->chunk = static_cast<uint32_t>(b / 8 / a * a);
  g->leadMark = static_cast<uint32_t>((3 * b / 4 + a - 1) / a * a);
  // A chunk is written when at most the lead mark is queued, so both together must stay below the
  // ring size, or the write would run into data not yet played.
  return g->ring && g->firstFill && g->chunk && static_cast<uint64_t>(g->leadMark) + g->chunk < g->ring &&
         g->firstFill < g->ring;
}

// The buffer becomes the caller's, to be released with MemFree. It is handed out only on success.
int ReadWholeStream(const StreamFunctions* functions, StreamHandle stream, unsigned char** data, int* size) {
  if (functions->Seek(stream, 0, 2) != 0) return -1;
  int32_t length = functions->Tell(stream);
  if (length < 0 || functions->Seek(stream, 0, 0) != 0) return -1;
  // The extra byte keeps the request above zero for an empty stream.
  auto* bytes = static_cast<unsigned char*>(MemAlloc(static_cast<uint32_t>(length) + 1));
  if (!bytes) return WriteLogFmt("ストリームの読み込みに必要なメモリの確保に失敗しました");
  // A short read is no failure: the size reported is what was actually read.
  size_t got = length ? functions->Read(bytes, 1, static_cast<size_t>(length), stream) : 0;
  *data = bytes;
  *size = static_cast<int>(got);
  return 0;
}

// Opens one more source and appends it to the handle. The first source fixes the format and
// decides whether the handle gets its own ring or borrows one; later sources must match that
// format exactly.
int AddSreamSound(const SoundLoadParams* params, const StreamFunctions* functions, StreamHandle stream,
                  uint8_t loopCount, int handle, int dataType, int* tookCopy, int shareHandle, int onLoadingJob) {
  if (!SoundCore().directSound) return -1;
  SoundHandleRecord* h = GetSoundRecordForJob(handle, onLoadingJob);
  if (!h) return -1;
  if (h->sourceCount > 0) {
    if (h->kind != kSoundBuffersStreamRing)
      return WriteLog("ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\n");
    SoundBufferRecord* ring;
    // A claim that is refused means another handle has the ring, so this one cannot be playing and
    // may be extended.
    if (ClaimStreamBuffer(handle, h, &ring, 0) == 0 && RingPlays(ring))
      return WriteLog("既に再生中のストリームサウンドデータにデータを追加しようとしました\n");
    if (h->sourceCount >= kMaxStreamSources) return WriteLog("ストリーム風サウンドの制御データ領域がいっぱいです\n");
  }
  int tookDummy;
  if (!tookCopy) tookCopy = &tookDummy;

  // The new source is opened in its slot, which nothing reads until the
  // source count includes it.
  StreamSoundSource* s = &h->sources[h->sourceCount];
  std::memset(s, 0, sizeof *s);
  s->dataType = static_cast<StreamSourceType>(dataType);
  s->loopEnd = 0xFFFFFFFF;
  // Loading starts at the beginning, wherever the caller left the stream.
  functions->Seek(stream, 0, 0);
  if (OpenSource(s, params, functions, stream, tookCopy) < 0) {
    ReleaseSource(s, false);
    return -1;
  }
  plat::WAVEFORMATEX format;
  GetConversionFormat(&s->conversion, &format);
  if (h->sourceCount > 0 && std::memcmp(&format, &h->format, sizeof format) != 0) {
    // The caller's stream is left open on failure; closing it remains the caller's task.
    ReleaseSource(s, false);
    return WriteLogFmt("フォーマットの違う音声データは同時に使うことは出来ません");
  }

  // Taken after the opening and decoding above, so that a long load does not hold up the refills
  // of other streams.
  SectionLock locked(SoundLock());
  if (h->sourceCount == 0) {
    h->format = format;
    SoundHandleRecord* share = shareHandle != kSoundNoShare ? GetSoundRecord(shareHandle) : nullptr;
    // The lender must own its ring, so borrowing never goes more than one step deep, and the
    // formats must be equal. If a condition fails, the handle gets a ring of its own.
    if (share && share->kind == kSoundBuffersStreamRing && share->dataOwner == -1 &&
        std::memcmp(&share->format, &format, sizeof format) == 0) {
      h->kind = kSoundBuffersStreamRing;
      h->bufferCount = 1;
      h->dataOwner = shareHandle;
      // A borrowed ring is measured through its owner; see RingBytesOf.
      h->ringBytes = 0;
      // As long as this count is not 0, TermStreamSoundRecord puts off the owner's deletion, which
      // keeps the ring alive for its borrowers.
      share->shareCount++;
      // Puts the borrower on the list that RefillAllStreamSounds walks.
      LinkHandleList(&SoundCore().streamListHead, &h->streamNode, handle, &h->header);
    } else {
      if (CreateSoundHandleBuffers(-1, &format, 0, kSoundBuffersStreamRing, 1, handle, onLoadingJob) < 0) {
        ReleaseSource(s, false);
        return -1;
      }
      h->dataOwner = -1;
      h->ringBytes = StreamRingBytes(format);
      h->frequency = static_cast<int>(format.nSamplesPerSec);
    }
    h->shareCount = 0;
    h->currentUser = -1;
    h->deletePending = 0;
  }
  s->loopCount = loopCount;
  // From here on the slot counts as a source, so its setup must be complete before this.
  h->sourceCount++;
  uint64_t total = 0;
  for (int i = 0; i < h->sourceCount; ++i) {
    int bytes = GetSoundConversionSize(&h->sources[i].conversion);
    // Each source is counted once, without its repeats. A source whose size is unknown or zero
    // adds nothing.
    if (bytes > 0) total += static_cast<uint32_t>(bytes) / h->format.nBlockAlign;
  }
  // Held at the largest int, because readers such as GetSoundHandleTotalSamples return it as one.
  h->totalSamples = total > INT32_MAX ? INT32_MAX : static_cast<uint32_t>(total);
  return 0;
}

int AddStreamSoundFromStream(const StreamFunctions* functions, StreamHandle stream, uint8_t loopCount, int handle,
                             int dataType, int* tookCopy, int shareHandle) {
  SoundLoadParams params;
  GetSoundLoadParams(&params);
  return AddSreamSound(&params, functions, stream, loopCount, handle, dataType, tookCopy, shareHandle, 0);
}

int AddStreamSoundFile(const SoundLoadParams* params, const char* file, uint8_t loopCount, int handle, int dataType,
                       int shareHandle, int onLoadingJob) {
  StreamHandle f = FileOpen(file, 0, 1, 0);
  if (!f) return WriteLogFmt("右記のＷＡＶファイルのロードに失敗しました：%s \n", file);
  int tookCopy = 0;
  if (AddSreamSound(params, GetFileStreamFunctions(), f, loopCount, handle, dataType, &tookCopy, shareHandle,
                    onLoadingJob) < 0) {
    FileClose(f);
    return WriteLogFmt("右記のＷＡＶファイルのセットアップに失敗しました：%s \n", file);
  }
  // With a copy taken the file is no longer read. Without one it stays open and is closed when the
  // source is released, as the flag below asks.
  if (tookCopy) FileClose(f);
  SoundHandleRecord* h = GetSoundRecordForJob(handle, onLoadingJob);
  h->sourceClosesStream[h->sourceCount - 1] = 1;
  return 0;
}

// A type that would read the caller's stream directly is turned into a file image here, because
// the memory stream is closed before this function returns.
int AddStreamSoundImage(const SoundLoadParams* params, const void* image, int bytes, uint8_t loopCount, int handle,
                        int dataType, int shareHandle, int onLoadingJob) {
  MemoryStream* memory = bytes >= 0 ? OpenMemoryStream(image, static_cast<uint32_t>(bytes)) : nullptr;
  if (!memory) return WriteLog("ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました \n");
  auto stream = reinterpret_cast<StreamHandle>(memory);
  int tookCopy = 0;
  // The image is the caller's: the source always keeps a copy.
  int result = AddSreamSound(params, GetMemoryStreamFunctions(), stream, loopCount, handle,
                             dataType == kSoundDataFileStream ? kSoundDataFileImage : dataType, &tookCopy, shareHandle,
                             onLoadingJob);
  CloseMemoryStream(stream);
  if (result < 0) return WriteLog("ＷＡＶファイルのストリームイメージのセットアップに失敗しました \n");
  SoundHandleRecord* h = GetSoundRecordForJob(handle, onLoadingJob);
  h->sourceClosesStream[h->sourceCount - 1] = 1;
  return 0;
}

// A ring has one user at a time, noted in its owner's record. A free ring or one already held by
// this handle is granted; one held by another gives -1, or with force that user is stopped first.
// The ring pointer is set even when the claim is refused.
int ClaimStreamBuffer(int handle, SoundHandleRecord* h, SoundBufferRecord** ring, int force) {
  if (h->kind != kSoundBuffersStreamRing) {
    // A handle of another kind has nothing to share, so its first buffer is always granted.
    if (ring) *ring = &h->buffers[0];
    return 0;
  }
  SoundHandleRecord* owner = RingOwner(h);
  if (!owner) return -1;
  if (ring) *ring = &owner->buffers[0];
  if (owner->currentUser != -1 && owner->currentUser != handle) {
    if (!force) return -1;
    int user = owner->currentUser;
    // This call claims without force for the handle that already holds the ring, so it does not
    // come back here a second time.
    if (SoundHandleRecord* other = GetSoundRecord(user)) StopStreamRecord(user, other);
  }
  owner->currentUser = handle;
  return 0;
}

// Turns the cursor's movement since the last call into playedBytes. The caller passes a cursor it
// has just read, or a negative value to have it read here.
int UpdateStreamPlayPosition(int handle, int64_t cursor, int onLoadingJob) {
  SoundHandleRecord* h = GetSoundRecordForJob(handle, onLoadingJob);
  SoundBufferRecord* ring;
  if (!h || h->kind != kSoundBuffersStreamRing || ClaimStreamBuffer(handle, h, &ring, 0) != 0 || !h->refillActive)
    return 0;
  uint32_t x = 0;
  if (cursor < 0) {
    if (SoundBufferGetPosition(ring, &x, nullptr) != 0) return 0;
  } else {
    x = static_cast<uint32_t>(cursor);
  }
  const uint32_t ring_bytes = RingBytesOf(h);
  // A full turn of the ring looks the same as no movement, so calls must come more often than the
  // ring takes to play through.
  if (x == h->lastCursor || ring_bytes == 0) return 0;
  // The restarts the cursor went over lie at the head of the queue; the
  // position counts from the last of them. One where the cursor stood before
  // counts too: everything played since lies behind it.
  const uint32_t played = RingForward(h->lastCursor, x, ring_bytes);
  bool passed = false;
  uint32_t lastPassed = 0, resetBytes = 0;
  while (h->boundaryPending > 0) {
    StreamBoundaryRun& run = h->boundaries[0];
    const uint32_t first = RingForward(h->lastCursor, run.position, ring_bytes);
    // A restart exactly at the cursor has not been heard yet. It stays queued, and the next call
    // finds it at distance 0.
    if (first >= played) break;
    // Counts the passed restarts without stepping through them. With the first at distance 100,
    // period 200 and 1000 bytes played, 899 / 200 + 1 gives 5: those at 100, 300, 500, 700 and
    // 900.
    uint32_t n = run.period ? (played - 1 - first) / run.period + 1 : 1;
    if (n > run.count) n = run.count;
    passed = true;
    lastPassed = static_cast<uint32_t>((run.position + uint64_t{n - 1} * run.period) % ring_bytes);
    resetBytes = run.resetBytes;
    // The cursor stopped within the run: the passed restarts are cut off its front, and the runs
    // behind it cannot have been reached.
    if (n < run.count) {
      run.position = static_cast<uint32_t>((run.position + uint64_t{n} * run.period) % ring_bytes);
      run.count -= n;
      break;
    }
    h->boundaryPending--;
    std::memmove(h->boundaries, h->boundaries + 1, h->boundaryPending * sizeof h->boundaries[0]);
  }
  if (passed)
    h->playedBytes = resetBytes + RingForward(lastPassed, x, ring_bytes);
  else
    h->playedBytes += played;
  h->lastCursor = x;
  return 0;
}

// Fills the first part, then the second, and returns the bytes written, completed to a whole
// frame. 0 tells FillRegion that the source has run dry.
uint32_t DecodeIntoRing(StreamRingRegion* r, SoundConvertRecord* conversion, uint32_t bytes) {
  uint32_t written = 0;
  for (int i = 0; i < 2 && written < bytes; ++i) {
    uint32_t room = r->size[i] - r->used[i];
    if (room > bytes - written) room = bytes - written;
    if (room == 0) continue;
    int got = StepSoundConversion(conversion, r->part[i] + r->used[i], static_cast<int>(room));
    if (got <= 0) break;
    r->used[i] += static_cast<uint32_t>(got);
    written += static_cast<uint32_t>(got);
    // Stops after a short step. Going on to the second part would leave a hole in the first, and
    // RegionReached takes the written bytes to be without gaps.
    if (static_cast<uint32_t>(got) < room) break;
  }
  // A source cut inside a frame (a damaged file) must not shift every frame
  // after it: the frame is completed with silence.
  const uint32_t align = conversion->format.nBlockAlign;
  if (align > 1 && written % align != 0) {
    // With 4-byte frames and 10 bytes written, 2 bytes of padding make it 12.
    uint32_t pad = align - written % align;
    for (int i = 0; i < 2 && pad > 0; ++i) {
      uint32_t room = r->size[i] - r->used[i];
      uint32_t n = room < pad ? room : pad;
      // 8-bit PCM is unsigned, so its silence lies at mid-scale and not at 0.
      std::memset(r->part[i] + r->used[i], conversion->format.wBitsPerSample == 8 ? 0x7F : 0, n);
      r->used[i] += n;
      pad -= n;
      written += n;
    }
  }
  return written;
}

// Continues behind what is already written and stops at the end of the region, even if more bytes
// are asked for.
void FillRingSilence(const SoundHandleRecord* h, StreamRingRegion* r, uint32_t bytes) {
  const int fill = h->format.wBitsPerSample == 8 ? 0x7F : 0;
  for (int i = 0; i < 2 && bytes > 0; ++i) {
    uint32_t room = r->size[i] - r->used[i];
    uint32_t n = room < bytes ? room : bytes;
    std::memset(r->part[i] + r->used[i], fill, n);
    r->used[i] += n;
    bytes -= n;
  }
}

// Chooses what follows when the current source runs dry: its loop point, another repeat, the next
// source, the start of the list, or the end. Returns -1 at the end, which makes FillRegion stop;
// otherwise the chosen source has been moved to its position.
int AdvanceStreamSource(SoundHandleRecord* h, StreamRingRegion* region, uint32_t playCursor) {
  const uint32_t align = h->format.nBlockAlign;
  const uint32_t ring = RingBytesOf(h);
  h->loopCounter++;
  StreamSoundSource& s = h->sources[h->currentSource];
  if (s.loopCount == kLoopEndless) {
    h->sourcePosition = static_cast<int>(align * s.loopStart);
    // Notes where in the ring the loop begins again, so that the reported position falls back to
    // the loop point when the cursor gets there, not already now.
    PushBoundary(h, RegionReached(*region, ring), align * s.loopStart, ring);
  } else if (h->loopCounter <= static_cast<int8_t>(s.loopCount)) {
    h->sourcePosition = 0;
  } else {
    const bool last = h->currentSource == h->sourceCount - 1;
    h->loopCounter = 0;
    if (last) {
      h->streamEnded = 1;
      // Looping the whole list starts again at its first source, with a boundary that sets the
      // position back to 0.
      if (h->playType == kPlayTypeLoop) {
        h->currentSource = 0;
        PushBoundary(h, RegionReached(*region, ring), 0, ring);
      } else {
        h->sourceEnded = 1;
        // The two values span the stretch the cursor still has to cross. RefillStreamSound stops
        // the ring once it has passed endPosition.
        h->endPosition = RegionReached(*region, ring);
        h->endCursor = playCursor;
        StreamRingGeometry g;
        GetStreamRingGeometry(h->format, &g);
        uint32_t left = RegionLeft(*region);
        // Without this the cursor would run from the last data into old sound left in the ring.
        FillRingSilence(h, region, left < g.chunk ? left : g.chunk);
        return -1;
      }
    } else {
      h->currentSource++;
    }
    h->sourcePosition = 0;
  }
  // The decoder is positioned in frames, while sourcePosition is in bytes: 176400 bytes of 4-byte
  // frames are frame 44100.
  SeekSoundConversion(&h->sources[h->currentSource].conversion, h->sourcePosition / static_cast<int>(align));
  return 0;
}

// Does one refill step for a handle that holds its ring: the first fill, the next piece of data,
// or silence after the end. A result of -1 also covers the ordinary case that enough is queued.
int RefillStreamSound(int handle, int onLoadingJob) {
  SoundHandleRecord* h = GetSoundRecordForJob(handle, onLoadingJob);
  if (!h) return -1;
  if (h->kind != kSoundBuffersStreamRing) return 0;
  SectionLock locked(SoundLock());
  SoundBufferRecord* ring;
  if (ClaimStreamBuffer(handle, h, &ring, 0) != 0 || !h->refillActive || h->sourceCount == 0) return 0;
  // One reading of the cursor serves the position and the refill.
  uint32_t p = 0;
  SoundBufferGetPosition(ring, &p, nullptr);
  UpdateStreamPlayPosition(handle, p, onLoadingJob);
  StreamRingGeometry g;
  if (!GetStreamRingGeometry(h->format, &g)) return -1;
  const uint32_t b = h->format.nAvgBytesPerSec, a = h->format.nBlockAlign;
  const bool playing = RingPlays(ring);
  const bool firstFill = h->writePosition == kStreamRingNotFilled;
  // A stopped stream is not refilled; one not filled yet gets its first fill.
  if (!playing && !firstFill) return 0;
  // The cursor ran past the write position since the last refill (refills
  // came too late): what it plays there is a ring old. Writing goes on from
  // the cursor at once, or the queued-data test would see a full ring.
  if (!firstFill && RingForward(h->refillCursor, h->writePosition, g.ring) < RingForward(h->refillCursor, p, g.ring))
    h->writePosition = p;
  h->refillCursor = p;

  // More than the lead mark still queued: nothing to do.
  auto queuedEnough = [&] {
    // The room from the write position forward to the cursor, compared with the room left when
    // exactly the lead mark is queued. With ring 1000 and mark 300 the limit is 700; a room of 600
    // means 400 are queued, which is enough. A distance of 0 counts as an empty ring.
    uint32_t d = RingForward(h->writePosition, p, g.ring);
    return d != 0 && d < RingForward(h->writePosition, h->refillBoundary, g.ring);
  };
  StreamRingRegion region;
  if (h->sourceEnded) {
    // Silence follows the data until the play cursor has passed its end.
    if (InStretch(h->endPosition, h->endCursor, p, g.ring)) {
      SoundBufferStop(ring);
      h->sourceEnded = 0;
      StartOver(h);
      // Set again after StartOver has cleared it, so PlayStreamSound can still see that the stream
      // ran to its end.
      h->streamEnded = 1;
      return 0;
    }
    h->endCursor = p;
    if (queuedEnough()) return -1;
    if (!LockRegion(ring, h->writePosition, g.chunk, &region)) return -1;
    FillRingSilence(h, &region, g.chunk);
    UnlockRegion(ring, region);
    h->writePosition += RegionWritten(region);
  } else if (firstFill) {
    // Position 0 matches the cursor, which StartStreamRefill has just set there.
    if (!LockRegion(ring, 0, g.firstFill, &region)) return -1;
    FillRegion(h, &region, p);
    UnlockRegion(ring, region);
    h->writePosition = RegionWritten(region);
    // With the mark at 0, queuedEnough does not hold back the next refill while the cursor is
    // still within the first fill.
    h->refillBoundary = 0;
    return 0;
  } else {
    if (queuedEnough()) return -1;
    // At 176400 bytes a second, 44100 queued bytes are 128 units. 64 are missing to 192, which is
    // 22050 bytes, or 22048 in whole frames.
    uint64_t lead = static_cast<uint64_t>(RingForward(p, h->writePosition, g.ring)) * kLeadUnitsPerSecond / b;
    uint32_t chunk =
        lead < kLeadTopUp ? static_cast<uint32_t>((kLeadTopUp - lead) * b / kLeadUnitsPerSecond / a * a) : g.chunk;
    if (!LockRegion(ring, h->writePosition, chunk, &region)) return -1;
    FillRegion(h, &region, p);
    UnlockRegion(ring, region);
    h->writePosition += RegionWritten(region);
  }
  // One subtraction is enough, since a refill writes less than a full ring.
  if (h->writePosition >= g.ring) h->writePosition -= g.ring;
  // The mark lies one lead mark behind the write position, going around the ring's end where
  // needed.
  h->refillBoundary =
      h->writePosition >= g.leadMark ? h->writePosition - g.leadMark : h->writePosition + g.ring - g.leadMark;
  return 0;
}

int RefillAllStreamSounds() {
  if (!SoundCore().directSound || !SoundCore().soundHandles.initialised) return -1;
  SectionLock locked(SoundLock());
  for (HandleListNode* n = SoundCore().streamListHead.next; n && n != &SoundCore().streamListTail;) {
    HandleListNode* next = n->next;
    // The node points at the record's header, so the cast needs the header to be the first member.
    // Handles without an active refill are skipped.
    if (reinterpret_cast<SoundHandleRecord*>(n->record)->refillActive) RefillStreamSound(n->handle, 0);
    n = next;
  }
  return 0;
}

// Prepares the ring and makes the first fill on the spot, so there is sound in it before it is set
// playing. A handle already being refilled keeps what its ring holds, which lets a stopped stream
// resume.
int StartStreamRefill(int handle, int onLoadingJob) {
  if (!SoundCore().directSound) return -1;
  SoundHandleRecord* h = GetSoundRecordForJob(handle, onLoadingJob);
  if (!h || h->kind != kSoundBuffersStreamRing || h->sourceCount == 0) return 0;
  SectionLock locked(SoundLock());
  SoundBufferRecord* ring;
  if (ClaimStreamBuffer(handle, h, &ring, 0) != 0) return 0;
  if ((RingPlays(ring) && !onLoadingJob) || h->refillActive) return 0;
  SoundBufferSetPosition(ring, 0);
  // This mark makes RefillStreamSound take its first-fill path, which is also the one path that
  // works on a stopped ring.
  h->writePosition = kStreamRingNotFilled;
  h->refillBoundary = 0xFFFFFFFF;
  h->lastCursor = h->refillCursor = 0;
  h->sourceEnded = 0;
  // Decoding begins at the stored position, which may have been moved by SetStreamStartPosition or
  // DropQueuedStreamData.
  SeekSoundConversion(&h->sources[h->currentSource].conversion,
                      h->sourcePosition / static_cast<int>(h->format.nBlockAlign));
  // Must be set before the call below, which returns at once without it.
  h->refillActive = 1;
  RefillStreamSound(handle, onLoadingJob);
  return 0;
}

int PlayStreamSound(int handle, int playType, int topPosition) {
  {
    SectionLock locked(SoundLock());
    SoundHandleRecord* h = GetSoundRecord(handle);
    SoundBufferRecord* ring;
    // A forced claim: another handle playing on this ring is stopped and gives way.
    if (!h || ClaimStreamBuffer(handle, h, &ring, 1) != 0) return -1;
    if (topPosition == kPlayResume && RingPlays(ring)) return -1;
    StopStreamRecord(handle, h);
    // What is queued beyond the end was written for the old play type, so a change between looping
    // and not looping starts afresh.
    if ((playType & kPlayTypeLoopBit) != (h->playType & kPlayTypeLoopBit) && h->streamEnded) StartOver(h);
    if (topPosition == kPlayFromTheTop) {
      h->streamEnded = 0;
      // When nothing has been played yet, the ring still holds the first fill from loading, and it
      // is used as it is.
      if (h->playedBytes != 0) StartOver(h);
    }
    // Set before the refill starts, because AdvanceStreamSource reads it to choose between looping
    // and ending.
    h->playType = playType;
    StartStreamRefill(handle, 0);
    ApplyPlaySettings(h, ring);
    // The ring itself always loops, whatever the play type; the end of the sound is brought about
    // by RefillStreamSound.
    if (SoundBufferPlay(ring, 1) != 0) return -1;
  }
  // The lock has been released by now. Waiting with it held would keep the sound thread from
  // refilling, and the sound would never end.
  if (playType == kPlayTypeWait) {
    while (ProcessWindowMessagesUnlocked() == 0 && IsStreamSoundPlaying(handle) == 1) plat::Sleep(1);
  }
  return 0;
}

int StopStreamSound(int handle) {
  SectionLock locked(SoundLock());
  SoundHandleRecord* h = GetSoundRecord(handle);
  if (!h) return -1;
  return StopStreamRecord(handle, h);
}

int IsStreamSoundPlaying(int handle) {
  SectionLock locked(SoundLock());
  SoundHandleRecord* h = GetSoundRecord(handle);
  if (!h) return -1;
  SoundBufferRecord* ring;
  // The ring may be playing, but for another handle; then this one counts as stopped.
  if (ClaimStreamBuffer(handle, h, &ring, 0) != 0) return 0;
  return RingPlays(ring) ? 1 : 0;
}

int SetStreamStartPosition(int byteOffset, int handle) {
  SectionLock locked(SoundLock());
  SoundHandleRecord* h = GetSoundRecord(handle);
  // With several sources a single offset would not tell which source it falls into, so just one is
  // allowed.
  if (!h || h->kind != kSoundBuffersStreamRing || byteOffset < 0 || h->sourceCount >= 2) return -1;
  if (static_cast<uint32_t>(byteOffset) / h->format.nBlockAlign > h->totalSamples) return -1;
  // Whole frames only: a position inside a frame would shift every frame.
  byteOffset -= byteOffset % h->format.nBlockAlign;
  h->loopCounter = 0;
  h->boundaryPending = 0;
  h->currentSource = 0;
  // Both positions move together, so the new place is reported even before the stream plays again.
  h->playedBytes = static_cast<uint32_t>(byteOffset);
  h->sourcePosition = byteOffset;
  // Makes the next play fill the ring afresh instead of going on with data from the old place.
  h->refillActive = 0;
  return 0;
}

// Throws away what is queued ahead of a stopped stream with one source. A playing ring is left
// alone, as is one that another handle holds.
void DropQueuedStreamData(int handle) {
  SectionLock locked(SoundLock());
  SoundHandleRecord* h = GetSoundRecord(handle);
  SoundBufferRecord* ring;
  if (!h || h->kind != kSoundBuffersStreamRing || h->sourceCount != 1 || !h->refillActive ||
      ClaimStreamBuffer(handle, h, &ring, 0) != 0 || RingPlays(ring))
    return;
  // Must come before refillActive is cleared, or the played bytes not yet counted would be lost.
  UpdateStreamPlayPosition(handle, -1, 0);
  // Decoding starts again where playing stands; the next play refills.
  h->sourcePosition = static_cast<int>(h->playedBytes);
  h->sourceEnded = 0;
  h->boundaryPending = 0;
  h->loopCounter = 0;
  h->refillActive = 0;
}

int GetStreamPlayPosition(int handle) {
  SectionLock locked(SoundLock());
  SoundHandleRecord* h = GetSoundRecord(handle);
  if (!h) return -1;
  UpdateStreamPlayPosition(handle, -1, 0);
  return static_cast<int>(h->playedBytes);
}

int GetStreamPlayTime(int handle) {
  SectionLock locked(SoundLock());
  SoundHandleRecord* h = GetSoundRecord(handle);
  if (!h || !h->format.nBlockAlign) return -1;
  UpdateStreamPlayPosition(handle, -1, 0);
  const int rate = static_cast<int>(h->format.nSamplesPerSec);
  int ms = SamplesToMilliseconds(static_cast<int>(h->playedBytes / h->format.nBlockAlign), rate);
  int total = SamplesToMilliseconds(static_cast<int>(h->totalSamples), rate);
  // Capped because playedBytes runs on through finite repeats: a 2 s source in its second round
  // would otherwise report more than its total.
  return ms < total ? ms : total;
}

// Releases what a stream handle holds. Returns 1 when other handles still play on its ring: the
// deletion is then only noted, and the last borrower to go carries it out.
int TermStreamSoundRecord(int handle, SoundHandleRecord* h) {
  StopStreamRecord(handle, h);
  if (h->dataOwner != -1) {
    if (SoundHandleRecord* owner = GetSoundRecord(h->dataOwner)) {
      owner->shareCount--;
      if (owner != h && owner->deletePending && owner->shareCount == 0)
        DeleteHandle(&SoundCore().soundHandles, h->dataOwner);
    }
    // Cleared so that a second call cannot lower the owner's count again.
    h->dataOwner = -1;
  }
  if (h->shareCount != 0) {
    h->deletePending = 1;
    return 1;
  }
  if (h->streamNode.previous) UnlinkHandleList(&h->streamNode);
  h->streamNode = HandleListNode{};
  // A caller's stream is closed only if the handle was told to do so and the source really reads
  // from it; sources with a copy have no use for it any more.
  for (int i = 0; i < h->sourceCount; ++i)
    ReleaseSource(&h->sources[i],
                  h->sourceClosesStream[i] && h->sources[i].dataType == StreamSourceType::kCallerStream);
  h->sourceCount = 0;
  if (h->buffers[0].valid) SoundBufferRelease(&h->buffers[0]);
  return 0;
}

// One pass refills the streams under the lock and then mixes the soft sound players after this
// scope has released it, so mixing does not hold up other users of the handles.
plat::DWORD SoundThreadMain(void*) {
  while (SoundCore().threadStopState.load(std::memory_order_acquire) != SoundThreadStop::kAsked) {
    if (!SoundCore().initialised) break;
    {
      SectionLock locked(SoundLock());
      RefillAllStreamSounds();
    }
    MixAllSoftSoundPlayers();
    SoundCore().threadPasses.fetch_add(1, std::memory_order_release);
    plat::Sleep(kSoundThreadSleepMs);
  }
  // Also reached when the sound system is no longer initialised, not just after a request to stop.
  SoundCore().threadStopState.store(SoundThreadStop::kEnded, std::memory_order_release);
  return 0;
}

int StartSoundThread() {
  SoundCore().threadStopState.store(SoundThreadStop::kRunning, std::memory_order_release);
  plat::DWORD id = 0;
  // Created suspended, so that its handle, id and priority are in place before it runs its first
  // pass.
  plat::HANDLE thread = plat::CreateThread(nullptr, 0, &SoundThreadMain, nullptr, plat::CREATE_SUSPENDED, &id);
  if (!thread) return -1;
  SoundCore().soundThread = thread;
  SoundCore().soundThreadId = id;
  plat::SetThreadPriority(thread, plat::THREAD_PRIORITY_TIME_CRITICAL);
  plat::ResumeThread(thread);
  return 0;
}

// Asks the thread to stop and waits until it has really ended. The caller must not hold the sound
// lock, since the thread may need it to finish its pass.
int StopSoundThread() {
  if (!SoundCore().soundThread) return 0;
  SoundCore().threadStopState.store(SoundThreadStop::kAsked, std::memory_order_release);
  // Messages keep flowing while the thread finishes its pass, but the wait
  // itself is for the thread: everything it touches is freed after this.
  bool pumpEnded = false;
  while (plat::WaitForSingleObject(SoundCore().soundThread, 2) == plat::WAIT_TIMEOUT) {
    // Once the message call returns non-zero it is not called again, but the wait goes on.
    if (!pumpEnded && !IsWaitWhileInactiveNeeded()) pumpEnded = ProcessWindowMessagesUnlocked() != 0;
  }
  plat::CloseHandle(SoundCore().soundThread);
  // Cleared, so a second call finds no thread and returns at once.
  SoundCore().soundThread = nullptr;
  SoundCore().soundThreadId = 0;
  return 0;
}

}  // namespace zt
