/*
 * Turns a sound stream into PCM, using the first decoder that accepts the data.
 * OpenSoundConversion settles the kind, the output format and the block size; from then on kind
 * picks the union member and the routine behind a fill, a seek, a size query or a close.
 * StepSoundConversion serves requests of any length from the shared block, refilled by FillBlock,
 * or lets a decoder write directly into the destination. The block counters and outputPos must
 * change together, since a seek measures its distance from outputPos. The stream's own position is
 * part of the decoding state.
 */
#include "engine/sound/sound_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/base/memory.h"
#include "engine/sound/acm_convert.h"
#include "engine/sound/graph_mp3.h"

namespace zt {

namespace {

// A "fmt " chunk is at least the 16 bytes of the basic header; anything
// beyond this is not a wave format header.
constexpr uint32_t kMaxFormatChunkBytes = 1024;
constexpr uint32_t kMaxChannels = 8;
constexpr uint32_t kMaxSampleRate = 384000;

int64_t Tell(SoundConvertRecord* r) { return r->streamFunctions.Tell(r->stream); }
bool SeekTo(SoundConvertRecord* r, int64_t position) { return SeekConversionStream(r, position); }
bool ReadExact(SoundConvertRecord* r, void* buffer, size_t bytes) { return ReadConversionStream(r, buffer, bytes); }
int64_t StreamLength(SoundConvertRecord* r) { return ConversionStreamLength(r); }

// Built byte by byte, so host byte order and alignment do not matter. The casts precede the shifts
// because 0x80 shifted by 24 does not fit a signed int.
uint32_t ReadLe32(const unsigned char* p) {
  return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t ReadLe16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

struct ChunkHead {
  char id[4];
  uint32_t size;
  int64_t dataPos;  // where its contents start
};

bool ReadChunkHead(SoundConvertRecord* r, ChunkHead* head) {
  unsigned char bytes[8];
  if (!ReadExact(r, bytes, 8)) return false;
  std::memcpy(head->id, bytes, 4);
  head->size = ReadLe32(bytes + 4);
  head->dataPos = Tell(r);
  return true;
}

bool IsChunk(const ChunkHead& head, const char* id) { return std::memcmp(head.id, id, 4) == 0; }

// Moves past a chunk (and its pad byte) when that stays inside the stream.
bool SkipChunk(SoundConvertRecord* r, const ChunkHead& head, int64_t length) {
  // The sum is made in 64 bits, so a size of 0xFFFFFFFF cannot wrap to a small offset. Contents at
  // 20 with size 17 lead to 20 + 17 + 1 = 38.
  int64_t next = head.dataPos + head.size + (head.size & 1);
  if (next > length) return false;
  return SeekTo(r, next);
}

// A format the decoder can hand out as PCM: the fields agree with each other
// and lie in ranges a sound can have.
bool ConsistentFormat(const plat::WAVEFORMATEX& f) {
  if (f.nChannels < 1 || f.nChannels > kMaxChannels) return false;
  if (f.nSamplesPerSec < 1 || f.nSamplesPerSec > kMaxSampleRate) return false;
  if (f.wBitsPerSample < 8 || f.wBitsPerSample % 8 != 0) return false;
  // 16-bit stereo at 44100 Hz must state a block of 4 and 176400 bytes per second. Buffer sizes
  // are taken from these fields, so a header that contradicts itself is refused.
  return f.nBlockAlign == f.nChannels * (f.wBitsPerSample / 8) && f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

// The PCM and float WAVE try.
int OpenPcmWave(SoundConvertRecord* r) {
  unsigned char bytes[18] = {};
  uint32_t formatBytes = 0;
  if (FindWaveChunks(r, bytes, sizeof bytes, &formatBytes) != 0) return -1;
  // Only the header itself is kept; whatever follows it in the chunk is not.
  plat::WAVEFORMATEX source{ReadLe16(bytes),      ReadLe16(bytes + 2),  ReadLe32(bytes + 4), ReadLe32(bytes + 8),
                            ReadLe16(bytes + 12), ReadLe16(bytes + 14), ReadLe16(bytes + 16)};
  // An extension that runs past its chunk is refused: an 18-byte chunk with cbSize 22 would need
  // 40 bytes.
  if (formatBytes >= 18 && 18u + source.cbSize > formatBytes) return -1;
  // With the bare 16-byte header the sample width is worked out from the block: 4 bytes over 2
  // channels give 16 bits. The channel test guards the division.
  if (formatBytes == 16 && source.wFormatTag == plat::WAVE_FORMAT_PCM && source.nChannels != 0)
    source.wBitsPerSample = static_cast<uint16_t>(source.nBlockAlign / source.nChannels * 8);
  source.cbSize = 0;
  if (!ConsistentFormat(source)) return -1;

  PcmWaveDecoder& d = r->decoder.pcm;
  d = PcmWaveDecoder{};
  d.source = source;
  if (source.wFormatTag == plat::WAVE_FORMAT_PCM) {
    if (source.wBitsPerSample > 32) return -1;
    r->format = source;
  } else if (source.wFormatTag == plat::WAVE_FORMAT_IEEE_FLOAT) {
    if (source.wBitsPerSample != 32 && source.wBitsPerSample != 64) return -1;
    d.isFloat = 1;
    auto block = static_cast<uint16_t>(source.nChannels * 2);
    r->format = plat::WAVEFORMATEX{
        plat::WAVE_FORMAT_PCM, source.nChannels, source.nSamplesPerSec, block * source.nSamplesPerSec, block, 16, 0};
  } else {
    return -1;
  }

  if (d.isFloat) {
    // One second of source has as many frames as one second of output, so a full float buffer
    // converts to exactly blockBytes and cannot overrun the block.
    d.floatBufferBytes = source.nAvgBytesPerSec;
    d.floatBuffer = static_cast<unsigned char*>(MemAlloc(d.floatBufferBytes));
    if (!d.floatBuffer) return -1;
  }
  r->blockBytes = static_cast<int>(r->format.nAvgBytesPerSec);
  r->kind = kSoundConvertPcmWave;
  return 0;
}

// Values are clamped before the cast, which is undefined outside the 16-bit range: 1.0 scales to
// 32768 and becomes 32767, while 0.5 becomes 16384. NaN would pass both range tests, so it is
// caught first.
int16_t FloatToPcm16(double s) {
  double v = s * 32768.0;
  if (std::isnan(v)) return 0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<int16_t>(v);  // toward zero
}

// One block of the data chunk; float data comes out as 16-bit PCM.
int FillPcmBlock(SoundConvertRecord* r) {
  PcmWaveDecoder& d = r->decoder.pcm;
  // Progress is read from the stream's position, not from a counter. A seek therefore only has to
  // move the stream, and nothing else may move it between two fills.
  int64_t done = Tell(r) - r->dataPos;
  int64_t rest = static_cast<int64_t>(r->dataBytes) - done;
  if (done < 0 || rest <= 0) return -1;
  if (!d.isFloat) {
    size_t want = static_cast<size_t>(std::min<int64_t>(rest, r->blockBytes));
    size_t got = r->streamFunctions.Read(r->block, 1, want, r->stream);
    if (got == 0) return -1;
    r->blockLeft = static_cast<int>(got);
    return 0;
  }
  const uint32_t sourceBlock = d.source.nBlockAlign;
  size_t want = static_cast<size_t>(std::min<int64_t>(rest, d.floatBufferBytes));
  size_t got = r->streamFunctions.Read(d.floatBuffer, 1, want, r->stream);
  // Only whole frames are converted and a broken one at the end is dropped: 1003 bytes of 8-byte
  // frames give 125 frames.
  size_t frames = got / sourceBlock;
  if (frames == 0) return -1;
  const size_t samples = frames * d.source.nChannels;
  auto* out = reinterpret_cast<int16_t*>(r->block);
  for (size_t i = 0; i < samples; ++i) {
    double s;
    if (d.source.wBitsPerSample == 32) {
      float f;
      std::memcpy(&f, d.floatBuffer + 4 * i, 4);
      s = f;
    } else {
      std::memcpy(&s, d.floatBuffer + 8 * i, 8);
    }
    int16_t v = FloatToPcm16(s);
    std::memcpy(out + i, &v, 2);
  }
  r->blockLeft = static_cast<int>(frames * r->format.nBlockAlign);
  return 0;
}

int FillBlock(SoundConvertRecord* r) {
  switch (r->kind) {
    case kSoundConvertPcmWave: return FillPcmBlock(r);
    case kSoundConvertOgg: return FillOggBlock(r);
    case kSoundConvertAcm: return FillAcmBlock(r);
    case kSoundConvertGraphMp3: return FillGraphPcmBlock(r);
    default: return -1;
  }
}

// The kind tells which union member is live, so it must be set before this runs. The shared block
// is freed separately.
void CloseDecoder(SoundConvertRecord* r) {
  switch (r->kind) {
    case kSoundConvertPcmWave:
      if (r->decoder.pcm.floatBuffer) MemFree(r->decoder.pcm.floatBuffer);
      r->decoder.pcm.floatBuffer = nullptr;
      break;
    case kSoundConvertOgg: CloseOggConversion(r); break;
    case kSoundConvertAcm: CloseAcmConversion(r); break;
    case kSoundConvertGraphMp3: CloseGraphConversion(r); break;
    default: break;
  }
}

}  // namespace

int64_t ConversionStreamLength(SoundConvertRecord* r) {
  int64_t here = Tell(r);
  r->streamFunctions.Seek(r->stream, 0, 2);
  int64_t length = Tell(r);
  SeekTo(r, here);
  return length;
}

bool SeekConversionStream(SoundConvertRecord* r, int64_t position) {
  // The stream functions take a 32-bit offset, so a position past INT32_MAX is refused instead of
  // being cut by the cast.
  if (position < 0 || position > INT32_MAX) return false;
  return r->streamFunctions.Seek(r->stream, static_cast<int32_t>(position), 0) == 0;
}

bool ReadConversionStream(SoundConvertRecord* r, void* buffer, size_t bytes) {
  return r->streamFunctions.Read(buffer, 1, bytes, r->stream) == bytes;
}

// Expects the stream at its start and, on success, leaves it on the first data byte, where
// FillPcmBlock begins to read.
int FindWaveChunks(SoundConvertRecord* r, unsigned char* format, uint32_t capacity, uint32_t* formatBytes) {
  const int64_t length = StreamLength(r);
  unsigned char riff[12];
  if (!ReadExact(r, riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return -1;
  ChunkHead head;
  if (!ReadChunkHead(r, &head)) return -1;
  if (IsChunk(head, "bext") && (!SkipChunk(r, head, length) || !ReadChunkHead(r, &head))) return -1;
  if (!IsChunk(head, "fmt ") || head.size < 16 || head.size > kMaxFormatChunkBytes || head.dataPos + head.size > length)
    return -1;
  r->formatChunkPos = head.dataPos;
  r->formatChunkBytes = head.size;
  *formatBytes = head.size;
  std::memset(format, 0, capacity);
  if (!ReadExact(r, format, std::min(head.size, capacity))) return -1;
  if (!SkipChunk(r, head, length)) return -1;
  // Every turn moves forward by at least the eight bytes of a chunk head, so even empty chunks
  // cannot keep the walk going forever.
  for (;;) {
    if (!ReadChunkHead(r, &head)) return -1;
    if (IsChunk(head, "data")) break;
    if (!SkipChunk(r, head, length)) return -1;
  }
  // A size that claims more than the stream holds is cut to it.
  r->dataPos = head.dataPos;
  // With the data at 44 in a stream of 544 bytes, a claimed size of 1000 becomes 500.
  r->dataBytes = static_cast<uint32_t>(std::min<int64_t>(head.size, length - head.dataPos));
  return 0;
}

int OpenSoundConversion(SoundConvertRecord* r, const StreamFunctions* functions, StreamHandle stream,
                        uint32_t disableMask, int vorbisBytesPerSample, int decoderOption) {
  std::memset(r, 0, sizeof *r);
  r->vorbisBytesPerSample = vorbisBytesPerSample == 1 ? 1 : 2;
  r->decoderOption = decoderOption;
  r->streamFunctions = *functions;
  r->stream = stream;
  if (!SeekTo(r, 0)) return -1;

  bool open = false;
  if (!(disableMask & kSoundDecoderPcmWave)) {
    open = OpenPcmWave(r) == 0;
    if (!open) {
      if (r->decoder.pcm.floatBuffer) MemFree(r->decoder.pcm.floatBuffer);
      SeekTo(r, 0);
    }
  }
  if (!open && !(disableMask & kSoundDecoderAcmWave)) {
    // The decoders share one union, so what a failed try left there is wiped before the next one
    // uses its own fields. The stream is rewound for the same reason.
    std::memset(&r->decoder, 0, sizeof r->decoder);
    open = OpenAcmWaveConversion(r) == 0;
    if (!open) SeekTo(r, 0);
  }
  if (!open && !(disableMask & kSoundDecoderOgg)) {
    std::memset(&r->decoder, 0, sizeof r->decoder);
    open = OpenOggConversion(r) == 0;
    if (!open) SeekTo(r, 0);
  }
  if (!open && !(disableMask & kSoundDecoderAcmMp3)) {
    std::memset(&r->decoder, 0, sizeof r->decoder);
    open = OpenAcmMp3Conversion(r) == 0;
    if (!open) SeekTo(r, 0);
  }
  // The graph is the last resort: it decodes the whole file now.
  if (!open && !(disableMask & kSoundDecoderGraphMp3)) {
    std::memset(&r->decoder, 0, sizeof r->decoder);
    open = DecodeMp3WithGraph(r) == 0;
  }
  if (!open) return -1;

  // The accepted decoder has set blockBytes by now. If the allocation fails, the decoder is closed
  // directly, because CloseSoundConversion refuses a record that is not yet valid.
  r->block = static_cast<unsigned char*>(MemAlloc(static_cast<uint32_t>(std::max(r->blockBytes, 1))));
  if (!r->block) {
    CloseDecoder(r);
    return -1;
  }
  r->blockLeft = r->blockOffset = 0;
  r->outputPos = 0;
  r->valid = 1;
  return 0;
}

namespace {

// A reader that writes PCM straight into a destination that holds a block,
// so that a large request skips the detour through the block: Ogg Vorbis
// decodes into it, and the graph's PCM is in memory already. Null for the
// kinds that go through the block.
using DirectReader = int (*)(SoundConvertRecord* record, void* destination, int bytes);

DirectReader DirectReaderOf(SoundConvertKind kind) {
  switch (kind) {
    case kSoundConvertOgg: return &ReadOggPcm;
    case kSoundConvertGraphMp3: return &ReadGraphPcm;
    default: return nullptr;
  }
}

}  // namespace

int StepSoundConversion(SoundConvertRecord* r, void* destination, int bytes) {
  if (!r->valid) return -1;
  if (r->ended || bytes <= 0) return 0;
  auto* out = static_cast<unsigned char*>(destination);
  const DirectReader direct = DirectReaderOf(r->kind);
  int delivered = 0;
  // For 10000 bytes from full 4096-byte blocks the copies are 4096, 4096 and 1808, which leaves
  // 2288 bytes for the next call.
  while (delivered < bytes) {
    if (r->blockLeft == 0) {
      r->blockOffset = 0;
      // Only an empty block allows the direct route, since bytes still waiting in it come first in
      // the output. The rest of the request must also have room for a whole block.
      if (direct && bytes - delivered >= r->blockBytes) {
        int got = direct(r, out + delivered, bytes - delivered);
        if (got == 0) {
          r->ended = 1;
          break;
        }
        r->outputPos += got;
        delivered += got;
        continue;
      }
      if (FillBlock(r) != 0) {
        // The flag stays set until a seek clears it, so later calls return 0 at once. Bytes
        // already copied in this call are still reported.
        r->ended = 1;
        break;
      }
    }
    int n = std::min(r->blockLeft, bytes - delivered);
    std::memcpy(out + delivered, r->block + r->blockOffset, static_cast<size_t>(n));
    r->blockOffset += n;
    r->blockLeft -= n;
    r->outputPos += n;
    delivered += n;
  }
  return delivered;
}

int SeekSoundConversion(SoundConvertRecord* r, int64_t frame) {
  if (!r->valid || frame < 0) return -1;
  int64_t target = static_cast<int64_t>(r->format.nBlockAlign) * frame;
  // A target within 15 bytes of outputPos counts as reached: with 4-byte frames that is up to 3
  // frames either way, and nothing in the record changes.
  if (std::llabs(target - r->outputPos) <= 15) return 0;
  switch (r->kind) {
    case kSoundConvertPcmWave: {
      // The source's own frame size: float data is wider than what it gives.
      int64_t source = std::min<int64_t>(frame * r->decoder.pcm.source.nBlockAlign, r->dataBytes);
      // Frame 1000 of 32-bit float stereo lies 8000 bytes into the data, while outputPos becomes
      // 4000. A frame past the end lands on dataBytes, where the next fill finds nothing.
      SeekTo(r, r->dataPos + source);
      r->outputPos = target;
      r->blockLeft = r->blockOffset = 0;
      break;
    }
    case kSoundConvertOgg: SeekOggConversion(r, frame); break;
    case kSoundConvertAcm: SeekAcmConversion(r, target); return 0;
    case kSoundConvertGraphMp3:
      r->decoder.graph.readOffset = r->outputPos = std::min(target, r->decoder.graph.bytes);
      r->blockLeft = r->blockOffset = 0;
      break;
    default: return -1;
  }
  r->ended = 0;
  return 0;
}

int GetSoundConversionSize(SoundConvertRecord* r) {
  if (!r->valid) return -1;
  int64_t size = -1;
  switch (r->kind) {
    case kSoundConvertPcmWave: {
      const PcmWaveDecoder& d = r->decoder.pcm;
      // Float data counts whole frames only: 8004 bytes of 8-byte frames are 1000 frames, or 4000
      // bytes of 16-bit stereo.
      size =
          d.isFloat ? static_cast<int64_t>(r->dataBytes / d.source.nBlockAlign) * r->format.nBlockAlign : r->dataBytes;
      break;
    }
    case kSoundConvertOgg: size = GetOggConversionSize(r); break;
    case kSoundConvertAcm: size = GetAcmConversionSize(r); break;
    case kSoundConvertGraphMp3: size = r->decoder.graph.bytes; break;
    default: break;
  }
  return size < 0 || size > INT32_MAX ? -1 : static_cast<int>(size);
}

int ConvertSoundAtOnce(SoundConvertRecord* r, plat::WAVEFORMATEX* format, unsigned char** pcm, int* bytes) {
  int size = GetSoundConversionSize(r);
  if (size < 0) return -1;
  auto* data = static_cast<unsigned char*>(MemAlloc(static_cast<uint32_t>(std::max(size, 1))));
  if (!data) return -1;
  SeekSoundConversion(r, 0);
  int got;
  if (r->kind == kSoundConvertPcmWave && !r->decoder.pcm.isFloat) {
    // Plain PCM needs no decoding, so one read fetches it all. The stream is placed explicitly
    // because SeekSoundConversion leaves it alone when outputPos is already within 15 bytes of 0.
    SeekTo(r, r->dataPos);
    got = size ? static_cast<int>(r->streamFunctions.Read(data, 1, static_cast<size_t>(size), r->stream)) : 0;
    // The stream was read past the decoder: the output position follows it,
    // so that a later seek or step starts from where the data really stands.
    r->outputPos = got;
    r->blockLeft = r->blockOffset = 0;
  } else {
    got = StepSoundConversion(r, data, size);
    if (got < 0) got = 0;
  }
  *format = r->format;
  *pcm = data;
  *bytes = got;
  return 0;
}

// A second close finds valid at 0 and returns -1, so nothing is freed twice.
int CloseSoundConversion(SoundConvertRecord* r) {
  if (!r->valid) return -1;
  if (r->block) MemFree(r->block);
  r->block = nullptr;
  CloseDecoder(r);
  r->valid = 0;
  return 0;
}

int SetConversionLoopStart(SoundConvertRecord* r, int64_t frame) {
  r->loopStartBytes = static_cast<int64_t>(r->format.nBlockAlign) * frame;
  return 0;
}

int GetConversionFormat(const SoundConvertRecord* r, plat::WAVEFORMATEX* format) {
  *format = r->format;
  return 0;
}

}  // namespace zt
