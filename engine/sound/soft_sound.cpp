/*
 * Streams queued PCM out through looping sound buffers and, apart from that, records output PCM
 * into a WAVE file. Queued frames wait in a player's ring; a mixer pass reads the play cursor,
 * moves frames into the buffer until about twice the lead stands ahead of it, and makes up any
 * shortfall with silence. A player is created first, then queued to and started in either order,
 * and the mixer passes over it until it is started. Players are guarded by the handle table's
 * lock; the capture has its own and runs start, write, finish.
 */
#include "engine/sound/soft_sound.h"

#include <cstring>
#include <mutex>

#include "engine/base/memory.h"
#include "engine/base/numbers.h"
#include "engine/base/section_lock.h"

namespace zt {

namespace {

// 12 bytes for the RIFF size and its two tags, 8 + 18 for the format chunk, 8 for the head of the
// data chunk.
constexpr uint32_t kCaptureHeaderBytes = 46;
constexpr uint32_t kCaptureFrameBytes = 4;  // 16-bit stereo

plat::CRITICAL_SECTION& SoftLock() { return SoundCore().softSoundHandles.lock; }

plat::CRITICAL_SECTION& CaptureSection() {
  // The section is made on first use, and call_once keeps two threads that get here together from
  // initialising it twice.
  auto& capture = SoundCore().capture;
  std::call_once(capture.lockMade, [&capture] { plat::InitializeCriticalSection(&capture.lock); });
  return capture.lock;
}

// Distance travelled forward round a ring of size bytes: from 900 to 100 in a ring of 1000 it is
// 200. Equal places give 0, never a full lap.
uint32_t Forward(uint32_t from, uint32_t to, uint32_t size) { return to >= from ? to - from : size - from + to; }

// Low byte first whatever the host's byte order, as WAVE files want it: 0x01020304 is stored as 04
// 03 02 01.
void Put32(unsigned char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put16(unsigned char* at, uint16_t v) {
  at[0] = static_cast<unsigned char>(v);
  at[1] = static_cast<unsigned char>(v >> 8);
}

// n bytes out of the player's queue into the locked parts, then s bytes of
// silence after them.
void WriteQueued(SoftSoundHandleRecord* p, void* part1, uint32_t size1, void* part2, uint32_t size2, uint32_t n,
                 uint32_t s) {
  // 8-bit PCM is unsigned, so its quiet level lies mid-range and not at 0.
  const int silence = p->format.wBitsPerSample == 8 ? 0x7F : 0;
  unsigned char* parts[2] = {static_cast<unsigned char*>(part1), static_cast<unsigned char*>(part2)};
  uint32_t sizes[2] = {size1, part2 ? size2 : 0};
  for (int i = 0; i < 2; ++i) {
    // n and s carry over from part to part. With parts of 250 and 150 bytes, n = 300 and s = 100,
    // the first part takes 250 bytes of data, the second 50 of data and 100 of silence.
    uint32_t data = n < sizes[i] ? n : sizes[i];
    if (data) ReadRingBuffer(&p->ring, parts[i], static_cast<int>(data), 0);
    n -= data;
    uint32_t quiet = sizes[i] - data < s ? sizes[i] - data : s;
    if (quiet) std::memset(parts[i] + data, silence, quiet);
    s -= quiet;
  }
}

}  // namespace

int MixSoftSoundPlayer(SoftSoundHandleRecord* p) {
  if (!SoundCore().initialised || !SoundCore().directSound) return -1;
  SectionLock locked(SoftLock());
  if (!p->isPlayer || !p->active || !p->buffer.valid) return 0;
  const uint32_t a = p->format.nBlockAlign, size = static_cast<uint32_t>(p->bufferBytes);
  const uint32_t w = static_cast<uint32_t>(p->writePosition), lead = static_cast<uint32_t>(p->leadBytes);
  uint32_t cursor;
  if (SoundBufferGetPosition(&p->buffer, &cursor, nullptr) != 0) return 0;
  if (p->endMarker >= 0 && !p->endPassed) {
    // The marker counts as passed once the cursor has moved at least as far as the marker lay
    // ahead at the last look. In a ring of 1000 with endCursor 900 and endMarker 100, d is 200; a
    // cursor now at 150 has moved 250, so the data has played out.
    uint32_t d = Forward(static_cast<uint32_t>(p->endCursor), static_cast<uint32_t>(p->endMarker), size);
    if (d != 0 && d <= Forward(static_cast<uint32_t>(p->endCursor), cursor, size))
      p->endPassed = 1;
    else
      p->endCursor = static_cast<int>(cursor);
  }
  // More than the lead queued: nothing to do.
  uint32_t t = w >= lead ? w - lead : w + size - lead;
  // A cursor between w and t has more than the lead in front of it. With size 1000, lead 200 and w
  // 500, t is 300: a cursor at 100 has 400 bytes queued and the pass ends, one at 400 has only
  // 100. A cursor exactly at w counts as an empty buffer, not a full one, which is what lets the
  // first pass fill it.
  uint32_t ahead = Forward(w, cursor, size);
  if (ahead != 0 && ahead < Forward(w, t, size)) return 0;
  // Refills to twice the lead: in the same example 400 - 100 bytes, or 75 frames of 4 bytes.
  int64_t frames = (2 * static_cast<int64_t>(lead) - Forward(cursor, w, size)) / a;
  if (frames <= 0) return 0;
  int64_t silent = 0;
  if (frames > p->queuedFrames) {
    silent = frames - p->queuedFrames;
    frames = p->queuedFrames;
  }
  void *part1, *part2;
  uint32_t size1, size2;
  const auto bytes = static_cast<uint32_t>((frames + silent) * a);
  // The queue and the write position are untouched up to here, so a failed lock only costs this
  // pass and the next one tries again.
  if (SoundBufferLock(&p->buffer, w, bytes, &part1, &size1, &part2, &size2) != 0) return 0;
  // Only the first silence sets the marker, at the byte where the data ends; later silent passes
  // must not move it. Data that arrives after the marker was passed clears it, so that the next
  // dry spell can be marked.
  if (silent > 0 && p->endMarker < 0) {
    p->endMarker = static_cast<int>((w + frames * a) % size);
    p->endCursor = static_cast<int>(cursor);
    p->endPassed = 0;
  } else if (p->endPassed && frames > 0) {
    p->endPassed = 0;
    p->endCursor = 0;
    p->endMarker = -1;
  }
  p->queuedFrames -= static_cast<int>(frames);
  WriteQueued(p, part1, size1, part2, size2, static_cast<uint32_t>(frames * a), static_cast<uint32_t>(silent * a));
  SoundBufferUnlock(&p->buffer, part1, size1, part2, size2);
  // One subtraction is enough to wrap, because bytes is at most twice the lead and
  // CreateSoftSoundPlayer keeps that within the buffer.
  uint32_t next = w + bytes;
  p->writePosition = static_cast<int>(next >= size ? next - size : next);
  return 0;
}

int MixAllSoftSoundPlayers() {
  if (!SoundCore().directSound || !SoundCore().softSoundHandles.initialised) return -1;
  // MixSoftSoundPlayer enters the same lock again on this thread, which a critical section allows.
  SectionLock locked(SoftLock());
  for (HandleListNode* n = SoundCore().playerListHead.next; n && n != &SoundCore().playerListTail; n = n->next) {
    // The list node holds the address of the record's header, so header has to stay the first
    // member for this cast to work.
    auto* p = reinterpret_cast<SoftSoundHandleRecord*>(n->record);
    if (p->active) MixSoftSoundPlayer(p);
  }
  return 0;
}

void BuildOutputCaptureHeader(unsigned char header[46], uint32_t frames) {
  std::memcpy(header, "RIFF", 4);
  // The RIFF size leaves out its own tag and size field: 46 - 8 = 38 bytes of header plus the
  // data, so 78 for 10 frames.
  Put32(header + 4, kCaptureFrameBytes * frames + 38);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  Put32(header + 16, 18);
  Put16(header + 20, plat::WAVE_FORMAT_PCM);
  Put16(header + 22, 2);
  Put32(header + 24, 44100);
  Put32(header + 28, 176400);
  Put16(header + 32, 4);
  Put16(header + 34, 16);
  Put16(header + 36, 0);
  std::memcpy(header + 38, "data", 4);
  Put32(header + 42, kCaptureFrameBytes * frames);
}

int StartOutputCapture(const char* path) {
  SectionLock locked(CaptureSection());
  if (SoundCore().capture.active) return -1;
  plat::HANDLE file = plat::CreateFileA(path, plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_ALWAYS,
                                        plat::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == plat::INVALID_HANDLE_VALUE) return -1;
  unsigned char header[kCaptureHeaderBytes];
  // The frame count is not known yet; this header holds the place until FinishOutputCapture writes
  // the final one over it.
  BuildOutputCaptureHeader(header, 0);
  plat::DWORD written = 0;
  plat::WriteFile(file, header, kCaptureHeaderBytes, &written, nullptr);
  SoundCore().capture.file = file;
  SoundCore().capture.frames = 0;
  SoundCore().capture.active = 1;
  return 0;
}

void WriteOutputCapture(const void* bytes, size_t size) {
  SectionLock locked(CaptureSection());
  if (!SoundCore().capture.active) return;
  // Only whole frames are written: of 10 bytes the last 2 are dropped, which keeps the channels
  // aligned.
  size -= size % kCaptureFrameBytes;
  plat::DWORD written = 0;
  plat::WriteFile(SoundCore().capture.file, bytes, static_cast<plat::DWORD>(size), &written, nullptr);
  // Counts what WriteFile reports as written, not what was asked for, since the final header's
  // sizes come from this number.
  SoundCore().capture.frames += written / kCaptureFrameBytes;
}

int FinishOutputCapture() {
  SectionLock locked(CaptureSection());
  if (!SoundCore().capture.active) return -1;
  unsigned char header[kCaptureHeaderBytes];
  BuildOutputCaptureHeader(header, SoundCore().capture.frames);
  plat::SetFilePointer(SoundCore().capture.file, 0, nullptr, plat::FILE_BEGIN);
  plat::DWORD written = 0;
  plat::WriteFile(SoundCore().capture.file, header, kCaptureHeaderBytes, &written, nullptr);
  plat::CloseHandle(SoundCore().capture.file);
  SoundCore().capture.file = nullptr;
  SoundCore().capture.frames = 0;
  SoundCore().capture.active = 0;
  return 0;
}

SoftSoundHandleRecord* GetSoftSoundRecord(int handle) {
  return HandleRecord<SoftSoundHandleRecord>(&SoundCore().softSoundHandles, handle);
}

int CreateSoftSoundPlayer(const plat::WAVEFORMATEX* format, int bufferBytes, int leadBytes) {
  if (!SoundCore().directSound || !format || format->nBlockAlign == 0) return -1;
  const int a = format->nBlockAlign;
  bufferBytes -= bufferBytes % a;
  leadBytes -= leadBytes % a;
  // The mixer fills up to twice the lead ahead of the cursor, so a smaller buffer would have it
  // overwrite data not yet played. The check comes after both sizes are rounded down to whole
  // frames.
  if (leadBytes <= 0 || bufferBytes < 2 * leadBytes) return -1;
  int handle = CreateHandle(&SoundCore().softSoundHandles);
  if (handle < 0) return -1;
  SoftSoundHandleRecord* p = GetSoftSoundRecord(handle);
  p->isPlayer = 1;
  p->format = *format;
  InitRingBuffer(&p->ring);
  plat::WAVEFORMATEX f = *format;
  plat::DSBUFFERDESC d{sizeof d,
                       plat::DSBCAPS_CTRLFREQUENCY | plat::DSBCAPS_CTRLPAN | plat::DSBCAPS_CTRLVOLUME |
                           plat::DSBCAPS_GLOBALFOCUS | plat::DSBCAPS_GETCURRENTPOSITION2,
                       static_cast<plat::DWORD>(bufferBytes),
                       0,
                       &f,
                       {}};
  if (SoundBufferCreate(&p->buffer, &d) != 0) {
    DeleteHandle(&SoundCore().softSoundHandles, handle);
    return -1;
  }
  p->bufferBytes = bufferBytes;
  p->leadBytes = leadBytes;
  p->writePosition = 0;
  // -1 stands for no marker, as 0 is a valid place in the buffer.
  p->endMarker = -1;
  // Linked last, so the mixer cannot meet a player whose buffer and sizes are not set yet.
  SectionLock locked(SoftLock());
  LinkHandleList(&SoundCore().playerListHead, &p->playerNode, handle, &p->header);
  return handle;
}

int QueueSoftSoundPlayerFrames(int handle, const void* frames, int count) {
  SectionLock locked(SoftLock());
  SoftSoundHandleRecord* p = GetSoftSoundRecord(handle);
  if (!p || !p->isPlayer || count < 0) return -1;
  int64_t bytes = static_cast<int64_t>(count) * p->format.nBlockAlign;
  // Space for all the bytes is reserved before the first copy, so a call queues every frame or
  // none.
  if (bytes > INT32_MAX / 2 || ReserveRingBuffer(&p->ring, static_cast<int>(bytes)) < 0) return -1;
  auto* from = static_cast<const unsigned char*>(frames);
  int left = static_cast<int>(bytes);
  // Each round copies at most up to the end of the ring's storage. With capacity 1000, writePos
  // 900 and 300 bytes to add, 100 go to the end and 200 to the front.
  while (left > 0) {
    RingBufferWrapIndices(&p->ring);
    int room = p->ring.capacity - p->ring.writePos;
    int n = left < room ? left : room;
    std::memcpy(p->ring.data + p->ring.writePos, from, static_cast<size_t>(n));
    p->ring.writePos += n;
    p->ring.held += n;
    from += n;
    left -= n;
  }
  p->queuedFrames += count;
  return 0;
}

int StartSoftSoundPlayer(int handle) {
  SectionLock locked(SoftLock());
  SoftSoundHandleRecord* p = GetSoftSoundRecord(handle);
  if (!p || !p->isPlayer) return -1;
  p->active = 1;
  // Looped, because the buffer is a ring that the mixer keeps refilling ahead of the cursor.
  return SoundBufferPlay(&p->buffer, 1);
}

}  // namespace zt
