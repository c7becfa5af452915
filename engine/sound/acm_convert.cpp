// Compressed WAVE and MP3 through the audio compression manager. The
// compressed data is read into memory once; the main ACM stream converts it
// packet by packet into the output block, and a second stream, the
// look-ahead decoder, converts the same data from its start towards the
// sound's loop start, so that a loop restart takes over its position instead
// of decoding everything before the loop point again.
//
// The files are outside input: the ID3 tags, every frame and the "data"
// chunk are checked against the stream, and memory is taken only for what
// the stream really holds.
#include "engine/sound/acm_convert.h"

#include <algorithm>
#include <cstring>

#include "engine/base/memory.h"
#include "engine/sound/sound_system.h"

namespace zt {

namespace {

// The library's functions, in the sound system's record.
const AcmLibrary& Acm() { return SoundCore().acm; }

// Compressed bytes per conversion call (more when one block is larger).
constexpr uint32_t kAcmPacketBytes = 2048;
// The look-ahead decoder rests once it is this close to the loop start; the
// rest is decoded when the loop restart lands on it.
constexpr int64_t kLookAheadSlackBytes = 0x2800;
// Without a metric from the library, an MP3 format with its 12 extra bytes.
constexpr uint32_t kMp3FormatBytes = 30;
constexpr uint16_t kMp3CodecDelay = 700;
constexpr int kId3HeaderBytes = 10;
constexpr int kId3v1Bytes = 128;

uint32_t LargestFormatBytes() {
  plat::DWORD bytes = 0;
  if (Acm().metrics(nullptr, plat::ACM_METRIC_MAX_SIZE_FORMAT, &bytes) != plat::MMSYSERR_NOERROR || bytes == 0)
    bytes = kMp3FormatBytes;
  return std::max<uint32_t>(bytes, sizeof(plat::WAVEFORMATEX));
}

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const unsigned char* p) {
  return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

bool OpenStream(AcmDecoder& d, const plat::WAVEFORMATEX& output, plat::HACMSTREAM* stream) {
  return Acm().streamOpen(stream, nullptr, d.source, &output, nullptr, 0, 0, plat::ACM_STREAMOPENF_NONREALTIME) ==
         plat::MMSYSERR_NOERROR;
}

void CloseStream(plat::HACMSTREAM* stream) {
  if (*stream) Acm().streamClose(*stream, 0);
  *stream = nullptr;
}

// One conversion call: prepare, convert with block alignment, unprepare.
// The PCM bytes produced, or -1 when the call fails; *taken gets the input
// used. With no input left the call asks the stream to give what it holds.
int ConvertPacket(plat::HACMSTREAM stream, unsigned char* in, uint32_t inBytes, unsigned char* out, uint32_t outBytes,
                  uint32_t* taken) {
  unsigned char none[1];  // a source the call may point at when there is no input
  plat::ACMSTREAMHEADER h{};
  h.cbStruct = sizeof h;
  h.pbSrc = inBytes ? in : none;
  h.cbSrcLength = inBytes;
  h.pbDst = out;
  h.cbDstLength = outBytes;
  if (Acm().prepareHeader(stream, &h, 0) != plat::MMSYSERR_NOERROR) return -1;
  plat::DWORD flags = plat::ACM_STREAMCONVERTF_BLOCKALIGN | (inBytes ? 0 : plat::ACM_STREAMCONVERTF_END);
  plat::MMRESULT result = Acm().convert(stream, &h, flags);
  Acm().unprepareHeader(stream, &h, 0);
  if (result != plat::MMSYSERR_NOERROR) return -1;
  *taken = std::min(h.cbSrcLengthUsed, inBytes);
  return static_cast<int>(std::min(h.cbDstLengthUsed, outBytes));
}

// Both streams, the output block's size and the scratch buffer; the source
// format and the data are in place.
int OpenAcmStreams(SoundConvertRecord* r, int blockBytes) {
  AcmDecoder& d = r->decoder.acm;
  if (!OpenStream(d, r->format, &d.stream) || !OpenStream(d, r->format, &d.lookAhead)) return -1;
  r->blockBytes = std::max(blockBytes, static_cast<int>(r->format.nBlockAlign));
  d.scratch = static_cast<unsigned char*>(MemAlloc(static_cast<uint32_t>(r->blockBytes)));
  if (!d.scratch) return -1;
  d.packetBytes = std::max<uint32_t>(kAcmPacketBytes, d.source->nBlockAlign);
  r->kind = kSoundConvertAcm;
  return 0;
}

// The output format: 16-bit PCM as the library suggests it for the source.
bool SuggestOutput(SoundConvertRecord* r) {
  plat::WAVEFORMATEX out{};
  out.wFormatTag = plat::WAVE_FORMAT_PCM;
  if (Acm().formatSuggest(nullptr, r->decoder.acm.source, &out, sizeof out, plat::ACM_FORMATSUGGESTF_WFORMATTAG) !=
      plat::MMSYSERR_NOERROR)
    return false;
  if (out.wFormatTag != plat::WAVE_FORMAT_PCM || out.nBlockAlign == 0 || out.nAvgBytesPerSec == 0) return false;
  out.cbSize = 0;
  r->format = out;
  return true;
}

// The look-ahead decoder's step: one packet towards the loop start, its
// output thrown away; restarted when the loop start moved behind it.
void AdvanceLookAhead(SoundConvertRecord* r) {
  AcmDecoder& d = r->decoder.acm;
  if (r->loopStartBytes < d.lookAheadOutput) {
    CloseStream(&d.lookAhead);
    d.lookAheadOffset = 0;
    d.lookAheadOutput = 0;
    d.lookAheadEnded = 0;
    if (!OpenStream(d, r->format, &d.lookAhead)) return;
  }
  if (!d.lookAhead || d.lookAheadEnded) return;
  const int64_t missing = r->loopStartBytes - d.lookAheadOutput;
  if (missing <= kLookAheadSlackBytes) return;
  uint32_t in = std::min(d.packetBytes, d.dataBytes - d.lookAheadOffset);
  uint32_t taken = 0;
  int out = ConvertPacket(d.lookAhead, d.data + d.lookAheadOffset, in, d.scratch,
                          static_cast<uint32_t>(std::min<int64_t>(missing, r->blockBytes)), &taken);
  if (out <= 0 && taken == 0) {
    d.lookAheadEnded = 1;
    return;
  }
  d.lookAheadOffset += taken;
  d.lookAheadOutput += std::max(out, 0);
}

// An MPEG 2.5 frame header: eleven sync bits, version bits 00, and a layer,
// bitrate and rate index a frame can have.
bool IsMpeg25Header(const unsigned char* p, uint32_t bytes) {
  if (bytes < 4 || p[0] != 0xFF || (p[1] & 0xF8) != 0xE0) return false;
  const int layerBits = (p[1] >> 1) & 3, bitrateIndex = p[2] >> 4, rateIndex = (p[2] >> 2) & 3;
  return layerBits != 0 && bitrateIndex != 15 && rateIndex != 3;
}

// The MP3 frames between the tags: the first frame's place, where the last
// one ends, and the sample frames they hold. -1 when a header is refused,
// a frame length is 0 or no frame is found, and when the audio is MPEG 2.5:
// the scan knows no MPEG 2.5 header, so it would step over the stream's own
// headers into its frames' data, where bytes that read as an MPEG-1 header
// turn up in a few files in a thousand (the whole file then opened as a frame
// or two of another rate). The graph decodes MPEG 2.5 instead.
int ScanMp3Frames(const unsigned char* audio, uint32_t bytes, uint32_t* first, uint32_t* end, int64_t* frames) {
  bool found = false;
  uint32_t i = 0;
  *frames = 0;
  *end = 0;
  while (i + 1 < bytes) {
    if (audio[i] != 0xFF) {
      ++i;
      continue;
    }
    if ((audio[i + 1] & 0xF0) != 0xF0) {
      if (!found && IsMpeg25Header(audio + i, bytes - i)) return -1;
      i += 2;  // the byte after a 0xFF that starts no header goes with it
      continue;
    }
    if (i + 4 > bytes) break;
    Mp3FrameHeader h;
    if (ParseMp3FrameHeader(audio + i, &h) != 0 || h.frameBytes == 0) return -1;
    if (!found) *first = i;
    found = true;
    *frames += h.frameSamples;
    const uint64_t frameEnd = static_cast<uint64_t>(i) + static_cast<uint64_t>(h.frameBytes);
    if (frameEnd >= bytes) {
      *end = bytes;
      return 0;
    }
    *end = static_cast<uint32_t>(frameEnd);
    i = static_cast<uint32_t>(frameEnd);
  }
  return found ? 0 : -1;
}

}  // namespace

int LoadAcmLibrary() {
  AcmLibrary& acm = SoundCore().acm;
  if (acm.module) return -1;
  acm.module = plat::LoadLibraryA("msacm32.dll");
  if (!acm.module) return -1;
  auto find = [&acm](auto* slot, const char* name) {
    *slot = reinterpret_cast<std::remove_reference_t<decltype(*slot)>>(plat::GetProcAddress(acm.module, name));
    return *slot != nullptr;
  };
  // Looked up in order; a missing one leaves the rest empty.
  bool all = find(&acm.formatSuggest, "acmFormatSuggest") && find(&acm.streamOpen, "acmStreamOpen") &&
             find(&acm.streamClose, "acmStreamClose") && find(&acm.metrics, "acmMetrics") &&
             find(&acm.prepareHeader, "acmStreamPrepareHeader") && find(&acm.convert, "acmStreamConvert") &&
             find(&acm.unprepareHeader, "acmStreamUnprepareHeader") && find(&acm.streamSize, "acmStreamSize");
  return all ? 0 : -1;
}

int FreeAcmLibrary() {
  AcmLibrary& acm = SoundCore().acm;
  if (!acm.module) return -1;
  plat::FreeLibrary(acm.module);
  acm = AcmLibrary{};
  return 0;
}

bool AcmLibraryLoaded() {
  const AcmLibrary& acm = SoundCore().acm;
  return acm.module && acm.formatSuggest && acm.streamOpen && acm.streamClose && acm.metrics && acm.prepareHeader &&
         acm.convert && acm.unprepareHeader && acm.streamSize;
}

int ParseMp3FrameHeader(const unsigned char* p, Mp3FrameHeader* out) {
  // kbit/s by version, layer and index (index 0, free format, is refused).
  // clang-format off
  static const int kBitrates[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  // clang-format on
  static const int kRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};
  if (p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) return -2;
  Mp3FrameHeader h{};
  h.version = (p[1] & 0x08) ? Mp3Version::kMpeg1 : Mp3Version::kMpeg2;
  const int layerBits = (p[1] >> 1) & 3;
  if (layerBits == 0) return -1;
  h.layer = static_cast<Mp3Layer>(3 - layerBits);
  h.bitrateIndex = p[2] >> 4;
  h.sampleRateIndex = (p[2] >> 2) & 3;
  if (h.bitrateIndex == 0 || h.bitrateIndex == 15 || h.sampleRateIndex == 3) return -1;
  h.padding = (p[2] >> 1) & 1;
  h.channels = (p[3] >> 6) == 3 ? 1 : 2;
  const int version = static_cast<int>(h.version), layer = static_cast<int>(h.layer);
  h.sampleRate = kRates[version][h.sampleRateIndex];
  h.bitrate = kBitrates[version][layer][h.bitrateIndex];
  if (h.layer == Mp3Layer::kLayer1) {
    h.frameBytes = (12000 * h.bitrate / h.sampleRate + h.padding) * 4;
    h.frameSamples = 384;
  } else if (h.layer == Mp3Layer::kLayer3 && h.version == Mp3Version::kMpeg2) {
    h.frameBytes = 72000 * h.bitrate / h.sampleRate + h.padding;
    h.frameSamples = 576;
  } else {
    h.frameBytes = 144000 * h.bitrate / h.sampleRate + h.padding;
    h.frameSamples = 1152;
  }
  *out = h;
  return 0;
}

int OpenAcmWaveConversion(SoundConvertRecord* r) {
  if (!AcmLibraryLoaded()) return -1;
  AcmDecoder& d = r->decoder.acm;
  const uint32_t largest = LargestFormatBytes();
  d.totalFrames = -1;
  d.source = static_cast<plat::WAVEFORMATEX*>(MemAlloc(largest));
  if (!d.source) return -1;
  auto* format = reinterpret_cast<unsigned char*>(d.source);
  uint32_t formatBytes = 0;
  if (FindWaveChunks(r, format, largest, &formatBytes) != 0) return CloseAcmConversion(r), -1;
  // The source format as read; its extra bytes must lie inside the chunk
  // and inside the largest format the library takes.
  plat::WAVEFORMATEX& s = *d.source;
  // clang-format off
  s = plat::WAVEFORMATEX{Le16(format),      Le16(format + 2),  Le32(format + 4), Le32(format + 8),
                         Le16(format + 12), Le16(format + 14), formatBytes >= 18 ? Le16(format + 16) : uint16_t{0}};
  // clang-format on
  if (formatBytes == 16 && s.wFormatTag == plat::WAVE_FORMAT_PCM && s.nChannels != 0)
    s.wBitsPerSample = static_cast<uint16_t>(s.nBlockAlign / s.nChannels * 8);
  if (18u + s.cbSize > std::max<uint32_t>(formatBytes, 18) || 18u + s.cbSize > largest)
    return CloseAcmConversion(r), -1;
  if (!SuggestOutput(r)) return CloseAcmConversion(r), -1;

  // The data chunk, as far as the stream holds it.
  d.dataBytes = r->dataBytes;
  d.data = static_cast<unsigned char*>(MemAlloc(std::max<uint32_t>(d.dataBytes, 1)));
  if (!d.data || !SeekConversionStream(r, r->dataPos) || !ReadConversionStream(r, d.data, d.dataBytes) ||
      OpenAcmStreams(r, static_cast<int>(r->format.nAvgBytesPerSec)) != 0)
    return CloseAcmConversion(r), -1;
  return 0;
}

int OpenAcmMp3Conversion(SoundConvertRecord* r) {
  if (!AcmLibraryLoaded()) return -1;
  AcmDecoder& d = r->decoder.acm;
  const int64_t length = ConversionStreamLength(r);
  if (length <= 0 || length > INT32_MAX) return -1;

  // An ID3v2 tag before the audio (and its footer), an ID3v1 tag after it.
  int64_t audioStart = 0, audioEnd = length;
  unsigned char id3[kId3HeaderBytes];
  if (length >= kId3HeaderBytes && SeekConversionStream(r, 0) && ReadConversionStream(r, id3, kId3HeaderBytes) &&
      std::memcmp(id3, "ID3", 3) == 0) {
    const int64_t size = ((id3[6] & 0x7F) << 21) | ((id3[7] & 0x7F) << 14) | ((id3[8] & 0x7F) << 7) | (id3[9] & 0x7F);
    audioStart = kId3HeaderBytes + size;
    if (id3[3] == 4 && (id3[5] & 0x10)) audioStart += kId3HeaderBytes;
  }
  unsigned char tag[3];
  if (length > kId3v1Bytes && SeekConversionStream(r, length - kId3v1Bytes) && ReadConversionStream(r, tag, 3) &&
      std::memcmp(tag, "TAG", 3) == 0)
    audioEnd = length - kId3v1Bytes;
  if (audioStart >= audioEnd) return -1;

  // The audio span in memory, scanned there; the frames move to its start.
  const auto span = static_cast<uint32_t>(audioEnd - audioStart);
  d.data = static_cast<unsigned char*>(MemAlloc(span));
  if (!d.data) return -1;
  uint32_t first = 0, end = 0;
  if (!SeekConversionStream(r, audioStart) || !ReadConversionStream(r, d.data, span) ||
      ScanMp3Frames(d.data, span, &first, &end, &d.totalFrames) != 0)
    return CloseAcmConversion(r), -1;
  Mp3FrameHeader h;
  ParseMp3FrameHeader(d.data + first, &h);
  r->dataPos = audioStart + first;
  r->dataBytes = end - first;
  d.dataBytes = r->dataBytes;
  std::memmove(d.data, d.data + first, d.dataBytes);

  const uint32_t largest = std::max(LargestFormatBytes(), kMp3FormatBytes);
  d.source = static_cast<plat::WAVEFORMATEX*>(MemAlloc(largest));
  if (!d.source) return CloseAcmConversion(r), -1;
  std::memset(d.source, 0, largest);
  plat::MPEGLAYER3WAVEFORMAT f{};
  f.wfx = plat::WAVEFORMATEX{plat::WAVE_FORMAT_MPEGLAYER3,
                             static_cast<plat::WORD>(h.channels),
                             static_cast<plat::DWORD>(h.sampleRate),
                             static_cast<plat::DWORD>(h.bitrate * 1000 / 8),
                             1,
                             0,
                             12};
  f.wID = plat::MPEGLAYER3_ID_MPEG;
  f.fdwFlags = static_cast<plat::DWORD>(h.padding);
  f.nBlockSize = static_cast<plat::WORD>(h.frameBytes);
  f.nFramesPerBlock = 1;
  f.nCodecDelay = kMp3CodecDelay;
  std::memcpy(d.source, &f, sizeof f);
  if (!SuggestOutput(r) ||
      OpenAcmStreams(r, static_cast<int>(static_cast<int64_t>(r->format.nAvgBytesPerSec) * 4 / 3)) != 0)
    return CloseAcmConversion(r), -1;
  return 0;
}

int FillAcmBlock(SoundConvertRecord* r) {
  AcmDecoder& d = r->decoder.acm;
  AdvanceLookAhead(r);
  // With the data used up the stream may still hold output (MPEG audio
  // keeps what it was fed until it decodes it): it is asked for that too.
  for (;;) {
    uint32_t in = std::min(d.packetBytes, d.dataBytes - d.readOffset);
    uint32_t taken = 0;
    int out =
        ConvertPacket(d.stream, d.data + d.readOffset, in, r->block, static_cast<uint32_t>(r->blockBytes), &taken);
    if (out < 0) return -1;
    d.readOffset += taken;
    if (out > 0) {
      r->blockLeft = out;
      return 0;
    }
    // A packet that gives nothing ends the data, unless the stream only
    // took it to complete a frame.
    if (taken == 0) return -1;
  }
}

int SeekAcmConversion(SoundConvertRecord* r, int64_t target) {
  AcmDecoder& d = r->decoder.acm;
  const int64_t blockStart = r->outputPos - r->blockOffset;
  if (target >= blockStart && target < r->outputPos + r->blockLeft) {
    // Inside the current block.
    const auto move = static_cast<int>(target - r->outputPos);
    r->blockOffset += move;
    r->blockLeft -= move;
    r->outputPos = target;
    r->ended = 0;
    return 0;
  }
  if (target < r->outputPos) {
    if (target < d.lookAheadOutput || !d.lookAhead) {
      // Behind the look-ahead decoder too: the main one starts again.
      CloseStream(&d.stream);
      if (!OpenStream(d, r->format, &d.stream)) {
        r->ended = 1;
        return -1;
      }
      d.readOffset = 0;
      r->outputPos = 0;
    } else {
      // The look-ahead decoder takes over where it is; a new one starts.
      std::swap(d.stream, d.lookAhead);
      d.readOffset = d.lookAheadOffset;
      r->outputPos = d.lookAheadOutput;
      CloseStream(&d.lookAhead);
      d.lookAheadOffset = 0;
      d.lookAheadOutput = 0;
      d.lookAheadEnded = 0;
      OpenStream(d, r->format, &d.lookAhead);
    }
    r->blockLeft = r->blockOffset = 0;
  }
  r->ended = 0;
  // Forward, block by block, until the target lies in the current block.
  while (target >= r->outputPos + r->blockLeft) {
    r->outputPos += r->blockLeft;
    r->blockLeft = r->blockOffset = 0;
    if (FillAcmBlock(r) != 0) {
      r->blockLeft = 0;
      r->ended = 1;
      return 0;
    }
  }
  const auto move = static_cast<int>(target - r->outputPos);
  r->blockOffset = move;
  r->blockLeft -= move;
  r->outputPos = target;
  return 0;
}

int64_t GetAcmConversionSize(SoundConvertRecord* r) {
  AcmDecoder& d = r->decoder.acm;
  if (d.totalFrames >= 0) return static_cast<int64_t>(r->format.nBlockAlign) * d.totalFrames;
  plat::DWORD out = 0;
  if (Acm().streamSize(d.stream, d.dataBytes, &out, plat::ACM_STREAMSIZEF_SOURCE) != plat::MMSYSERR_NOERROR) return 0;
  return out;
}

void CloseAcmConversion(SoundConvertRecord* r) {
  AcmDecoder& d = r->decoder.acm;
  if (Acm().streamClose) {
    CloseStream(&d.stream);
    CloseStream(&d.lookAhead);
  }
  if (d.source) MemFree(d.source);
  if (d.scratch) MemFree(d.scratch);
  if (d.data) MemFree(d.data);
  d = AcmDecoder{};
}

}  // namespace zt
