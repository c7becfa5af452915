// The family's entry points: format suggestion, metrics and conversion
// streams over the decoders of decoders.h.
#include "platform/acm/acm.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/acm/decoders.h"
#include "platform/acm/knobs.h"

namespace plat {

namespace {

// Turns compressed or PCM sound into 16-bit PCM behind the system's acm calls. acmFormatSuggest
// and acmStreamOpen both go through DecoderFor, which checks the source and picks a decoder, and
// SuggestedFor, which fixes the destination. An open stream is a heap object whose address serves
// as the handle, and the set of live streams decides whether a handle counts. A caller opens,
// prepares a header, converts as often as needed, unprepares and closes; conversion refuses an
// unprepared header. Decoded sound waits in the stream's pending buffer, so output too large for
// one destination continues in the next call.
struct AcmStream {
  std::unique_ptr<acm::Decoder> decoder;
  // Output that did not fit the last destination.
  std::vector<uint8_t> pending;
  size_t pendingOffset = 0;
};

// The family's state: the open streams and the codecs the knob took away,
// under one lock, and the conversion knob's setting and count.
struct AcmRecord {
  std::mutex mutex;  // guards the two sets
  std::set<AcmStream*> liveStreams;
  std::set<WORD> unavailableCodecs;        // format tags
  std::atomic<long> convertFailAfter{-1};  // conversions to succeed first; -1 never fail
  std::atomic<long> convertCount{0};       // conversions asked for
};

// Never destroyed: a loading thread may still convert sound while the
// program ends.
AcmRecord& AcmState() {
  static auto* state = new AcmRecord();
  return *state;
}
// Neither accessor locks, so the caller holds the mutex for as long as it uses the set. The mutex
// is not recursive: CodecAvailable and StreamOf take it themselves and must not be called with it
// held.
std::set<AcmStream*>& LiveStreams() { return AcmState().liveStreams; }
std::set<WORD>& UnavailableCodecs() { return AcmState().unavailableCodecs; }

bool CodecAvailable(WORD tag) {
  std::lock_guard lock(AcmState().mutex);
  return UnavailableCodecs().count(tag) == 0;
}

// The handle's stream, or null for a handle that is not open. Callers use a
// stream from one thread at a time, as with the system's own.
AcmStream* StreamOf(HACMSTREAM handle) {
  // The pointer is only compared with the set's members, so a stale or made-up handle is never
  // dereferenced.
  auto* s = reinterpret_cast<AcmStream*>(handle);
  std::lock_guard lock(AcmState().mutex);
  return LiveStreams().count(s) ? s : nullptr;
}

constexpr DWORD kMaxChannels = 8;
constexpr DWORD kMaxRate = 384000;

std::unique_ptr<acm::Decoder> DecoderFor(const WAVEFORMATEX* s) {
  // Later code divides by these values. A mu-law source with no channels and a zero block align
  // would pass MakeG711Decoder's own check, and its OutputFor would then divide by zero.
  if (s->nChannels < 1 || s->nChannels > kMaxChannels || s->nSamplesPerSec < 1 || s->nSamplesPerSec > kMaxRate ||
      s->nBlockAlign == 0)
    return nullptr;
  if (!CodecAvailable(s->wFormatTag)) return nullptr;
  // A PCM source's cbSize is not part of its format.
  if (s->wFormatTag == WAVE_FORMAT_PCM) {
    WAVEFORMATEX plain = *s;
    plain.cbSize = 0;
    // The copy dies when this function returns, so a converter must take its values and not keep
    // the pointer.
    return acm::MakePcmConverter(&plain);
  }
  if (sizeof(WAVEFORMATEX) + s->cbSize > kAcmLargestFormatBytes) return nullptr;
  return acm::MakeDecoder(s);
}

// The one destination every stream gives: 16-bit PCM in the source's
// channels and rate.
WAVEFORMATEX SuggestedFor(const WAVEFORMATEX* s) {
  // Stereo at 44100 Hz gives a block align of 4 and 176400 bytes per second.
  auto align = static_cast<WORD>(s->nChannels * 2);
  return WAVEFORMATEX{WAVE_FORMAT_PCM, s->nChannels, s->nSamplesPerSec, s->nSamplesPerSec * align, align, 16, 0};
}

}  // namespace

namespace acm {

// Chooses by tag alone; the maker called may still return null for the details. Plain PCM from
// DecoderFor does not pass through here, as it goes to MakePcmConverter with cbSize cleared.
std::unique_ptr<Decoder> MakeDecoder(const WAVEFORMATEX* s) {
  switch (s->wFormatTag) {
    case WAVE_FORMAT_MULAW:
    case WAVE_FORMAT_ALAW: return MakeG711Decoder(s);
    case WAVE_FORMAT_PCM:
    case WAVE_FORMAT_IEEE_FLOAT:
    case WAVE_FORMAT_EXTENSIBLE: return MakePcmConverter(s);
    case WAVE_FORMAT_IMA_ADPCM: return MakeImaAdpcmDecoder(s);
    case WAVE_FORMAT_ADPCM: return MakeMsAdpcmDecoder(s);
    case WAVE_FORMAT_GSM610: return MakeGsmDecoder(s);
    case WAVE_FORMAT_MPEG:
    case WAVE_FORMAT_MPEGLAYER3: return MakeMpegDecoder(s);
    default: return nullptr;
  }
}

}  // namespace acm

MMRESULT acmMetrics(HACMOBJ, UINT metric, void* value) {
  if (!value) return MMSYSERR_INVALPARAM;
  if (metric != ACM_METRIC_MAX_SIZE_FORMAT) return MMSYSERR_NOTSUPPORTED;
  DWORD bytes = kAcmLargestFormatBytes;
  // Copied bytewise, so the caller's pointer needs room for a DWORD but no particular alignment.
  std::memcpy(value, &bytes, sizeof bytes);
  return MMSYSERR_NOERROR;
}

MMRESULT acmFormatSuggest(HACMDRIVER, const WAVEFORMATEX* source, WAVEFORMATEX* destination, DWORD destinationBytes,
                          DWORD flags) {
  // Sixteen bytes reach to the end of wBitsPerSample, the last field read below. A caller with
  // such a short structure gets everything but cbSize.
  if (!source || !destination || destinationBytes < 16) return MMSYSERR_INVALPARAM;
  constexpr DWORD kKnown = ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS |
                           ACM_FORMATSUGGESTF_NSAMPLESPERSEC | ACM_FORMATSUGGESTF_WBITSPERSAMPLE;
  if (flags & ~kKnown) return MMSYSERR_INVALFLAG;
  // The decoder is built only to learn whether the source is accepted, and is freed at once.
  if (!DecoderFor(source)) return ACMERR_NOTPOSSIBLE;
  WAVEFORMATEX suggested = SuggestedFor(source);
  // Each flag turns a field the caller filled in into a demand. Rate and channels are never
  // converted, so asking for 22050 Hz from a 44100 Hz source is refused; fields without their flag
  // are overwritten.
  if (((flags & ACM_FORMATSUGGESTF_WFORMATTAG) && destination->wFormatTag != WAVE_FORMAT_PCM) ||
      ((flags & ACM_FORMATSUGGESTF_NCHANNELS) && destination->nChannels != suggested.nChannels) ||
      ((flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) && destination->nSamplesPerSec != suggested.nSamplesPerSec) ||
      ((flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) && destination->wBitsPerSample != 16))
    return ACMERR_NOTPOSSIBLE;
  std::memcpy(destination, &suggested, std::min<DWORD>(destinationBytes, sizeof suggested));
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamOpen(HACMSTREAM* stream, HACMDRIVER, const WAVEFORMATEX* source, const WAVEFORMATEX* destination,
                       void* filter, DWORD_PTR, DWORD_PTR, DWORD flags) {
  const bool query = flags & ACM_STREAMOPENF_QUERY;
  // Cleared before any check, so a failed open or a query leaves a null handle behind.
  if (stream) *stream = nullptr;
  if ((!stream && !query) || !source || !destination || filter) return MMSYSERR_INVALPARAM;
  if (flags & ~(ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_NONREALTIME)) return MMSYSERR_INVALFLAG;
  WAVEFORMATEX wanted = SuggestedFor(source);
  // nAvgBytesPerSec and cbSize are not compared; a wrong value there does not stop the open.
  if (destination->wFormatTag != WAVE_FORMAT_PCM || destination->nChannels != wanted.nChannels ||
      destination->nSamplesPerSec != wanted.nSamplesPerSec || destination->wBitsPerSample != 16 ||
      destination->nBlockAlign != wanted.nBlockAlign)
    return ACMERR_NOTPOSSIBLE;
  auto decoder = DecoderFor(source);
  if (!decoder) return ACMERR_NOTPOSSIBLE;
  // A query answers only after the decoder was really built, so it also covers formats the codec
  // itself refuses. The unused decoder is freed on return.
  if (query) return MMSYSERR_NOERROR;
  auto* s = new AcmStream{};
  s->decoder = std::move(decoder);
  {
    std::lock_guard lock(AcmState().mutex);
    // From here the handle owns the stream, and acmStreamClose is what frees it.
    LiveStreams().insert(s);
  }
  *stream = reinterpret_cast<HACMSTREAM>(s);
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM handle, DWORD flags) {
  if (flags) return MMSYSERR_INVALFLAG;
  auto* s = reinterpret_cast<AcmStream*>(handle);
  {
    std::lock_guard lock(AcmState().mutex);
    // Erasing first decides who owns the stream: of two closes of one handle only the first finds
    // it, and the second gets an error instead of deleting twice. The delete then runs outside the
    // lock.
    if (!LiveStreams().erase(s)) return MMSYSERR_INVALHANDLE;
  }
  delete s;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamSize(HACMSTREAM handle, DWORD input, DWORD* output, DWORD flags) {
  AcmStream* s = StreamOf(handle);
  if (!s) return MMSYSERR_INVALHANDLE;
  if (!output) return MMSYSERR_INVALPARAM;
  // Kept in 64 bits so that a result too large for a DWORD is seen and not wrapped: 0x80000000
  // bytes of mono mu-law would need 0x100000000 bytes of PCM, and that is refused. For mono IMA
  // blocks of 256 bytes (505 samples, 1010 PCM bytes), 1000 source bytes give 3 blocks or 3030
  // bytes, while 3000 PCM bytes round up to 3 blocks or 768 source bytes.
  uint64_t size;
  if (flags == ACM_STREAMSIZEF_SOURCE)
    size = s->decoder->OutputFor(input);
  else if (flags == ACM_STREAMSIZEF_DESTINATION)
    size = s->decoder->InputFor(input);
  else
    return MMSYSERR_INVALFLAG;
  // Less than one block converts to nothing; more than 4 GiB does not fit.
  if ((input && size == 0) || size > UINT32_MAX) return ACMERR_NOTPOSSIBLE;
  *output = static_cast<DWORD>(size);
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM handle, ACMSTREAMHEADER* header, DWORD) {
  if (!StreamOf(handle)) return MMSYSERR_INVALHANDLE;
  // The buffer pointers are checked here and not again in acmStreamConvert, which goes by the
  // PREPARED bit.
  if (!header || header->cbStruct < sizeof(ACMSTREAMHEADER) || !header->pbSrc || !header->pbDst)
    return MMSYSERR_INVALPARAM;
  if (header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) return MMSYSERR_NOERROR;
  // An assignment, not an OR, so a DONE bit left from earlier use goes too. Preparing a header
  // twice returns above and keeps its status.
  header->fdwStatus = ACMSTREAMHEADER_STATUSF_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM handle, ACMSTREAMHEADER* header, DWORD) {
  if (!StreamOf(handle)) return MMSYSERR_INVALHANDLE;
  if (!header || header->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
  if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
  // Clears this bit alone; DONE stays readable after the header is unprepared.
  header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM handle, ACMSTREAMHEADER* header, DWORD flags) {
  AcmStream* s = StreamOf(handle);
  if (!s) return MMSYSERR_INVALHANDLE;
  if (!header || header->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
  if (flags & ~(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END))
    return MMSYSERR_INVALFLAG;
  if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
  AcmRecord& a = AcmState();
  // Counts calls that passed the checks above, including those the knob then makes fail.
  ++a.convertCount;
  long left = a.convertFailAfter.load();
  if (left == 0) return MMSYSERR_ERROR;
  // With the knob at 2, two calls pass (2 to 1, 1 to 0) and the third fails. Zero stays zero, so
  // later calls fail too; a negative value is never counted down.
  if (left > 0) a.convertFailAfter = left - 1;

  header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
  // A new start drops both the decoder's state and the undelivered output; keeping either would
  // let the old sound run into the new.
  if (flags & ACM_STREAMCONVERTF_START) {
    s->decoder->Restart();
    s->pending.clear();
    s->pendingOffset = 0;
  }
  const bool end = flags & ACM_STREAMCONVERTF_END;
  size_t used = 0, written = 0;
  const size_t srcBytes = header->cbSrcLength, dstBytes = header->cbDstLength;
  // Alternates between emptying pending into the destination and decoding one more unit. With
  // 1010-byte units from 256-byte blocks and a destination of 1500, the first unit is copied
  // whole, the second gives 490 bytes, and its other 520 open the next call.
  for (;;) {
    size_t waiting = s->pending.size() - s->pendingOffset;
    if (waiting) {
      size_t n = std::min(waiting, dstBytes - written);
      std::memcpy(header->pbDst + written, s->pending.data() + s->pendingOffset, n);
      written += n;
      s->pendingOffset += n;
      if (s->pendingOffset < s->pending.size()) break;  // the destination is full
    }
    s->pending.clear();
    s->pendingOffset = 0;
    // Stops before decoding a unit that has no room, which would take input too early.
    if (written == dstBytes) break;
    size_t took = s->decoder->Step(header->pbSrc + used, srcBytes - used, end, &s->pending);
    used += took;
    // A decoder that keeps its input (MPEG audio) goes on giving output with
    // nothing new taken; one that neither takes nor gives is done.
    if (s->pending.empty() && took == 0) break;
  }
  // Counts what the decoder took, even if part of its sound still waits in pending. The caller
  // offers the rest again: of 600 bytes in 256-byte blocks, 512 are used and 88 come back.
  header->cbSrcLengthUsed = static_cast<DWORD>(used);
  header->cbDstLengthUsed = static_cast<DWORD>(written);
  header->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
  return MMSYSERR_NOERROR;
}

void RegisterAcmFamily() {
  const ModuleExport exports[] = {
      {"acmFormatSuggest", ExportOf(&acmFormatSuggest)},
      {"acmStreamOpen", ExportOf(&acmStreamOpen)},
      {"acmStreamClose", ExportOf(&acmStreamClose)},
      {"acmMetrics", ExportOf(&acmMetrics)},
      {"acmStreamPrepareHeader", ExportOf(&acmStreamPrepareHeader)},
      {"acmStreamConvert", ExportOf(&acmStreamConvert)},
      {"acmStreamUnprepareHeader", ExportOf(&acmStreamUnprepareHeader)},
      {"acmStreamSize", ExportOf(&acmStreamSize)},
  };
  RegisterPseudoModule("msacm32.dll", exports, std::size(exports));
}

namespace knobs {

// Affects later suggestions and opens; a stream already open keeps its decoder.
void SetAcmCodecAvailable(WORD formatTag, bool available) {
  std::lock_guard lock(AcmState().mutex);
  if (available)
    UnavailableCodecs().erase(formatTag);
  else
    UnavailableCodecs().insert(formatTag);
}
// Replaces whatever was left of an earlier countdown.
void SetAcmConvertFailAfter(long successes) { AcmState().convertFailAfter = successes; }
// Queries and failed opens never enter the set, so a count above zero means streams not yet
// closed.
int GetLiveAcmStreamCount() {
  std::lock_guard lock(AcmState().mutex);
  return static_cast<int>(LiveStreams().size());
}
long GetAcmConvertCount() { return AcmState().convertCount.load(); }

}  // namespace knobs

}  // namespace plat
