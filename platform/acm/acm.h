// Audio compression manager family of the platform stand-in: the
// pseudo-module "msacm32.dll" with format suggestion, the largest-format
// metric and conversion streams from compressed WAVE formats and MPEG audio
// to 16-bit PCM.
//
// - Decoders: G.711 mu-law and A-law, IMA ADPCM, MS ADPCM (coefficients
//   taken from the format), GSM 6.10 in its WAVE framing (libgsm), MPEG
//   audio Layers I-III (libmpg123 in feed mode), and a PCM converter from
//   WAVE_FORMAT_EXTENSIBLE and 24/32-bit PCM or float to 16 bits.
// - Every stream is non-real-time and converts to 16-bit PCM in the source's
//   channels and rate; no resampling. A source format the family cannot
//   decode is refused with ACMERR_NOTPOSSIBLE.
// - A conversion never writes beyond cbDstLength: output that does not fit
//   waits inside the stream for the next call. cbSrcLengthUsed counts the
//   input the stream took (whole blocks for the block codecs; MPEG audio
//   takes everything it is given and keeps what it has not decoded yet).
// - Source formats are outside input: block headers are checked (IMA step
//   index at most 88, MS ADPCM predictor within the coefficient count, a
//   block align that holds its header); a damaged block decodes as silence.
#pragma once

#include <cstdint>

#include "platform/kernel/kernel.h"
#include "platform/kernel/wave_format.h"

namespace plat {

using HACMSTREAM = struct HACMSTREAM__*;
using HACMDRIVER = struct HACMDRIVER__*;
using HACMOBJ = void*;

constexpr MMRESULT ACMERR_BASE = 512;
constexpr MMRESULT ACMERR_NOTPOSSIBLE = ACMERR_BASE + 0;
constexpr MMRESULT ACMERR_BUSY = ACMERR_BASE + 1;
constexpr MMRESULT ACMERR_UNPREPARED = ACMERR_BASE + 2;
constexpr MMRESULT ACMERR_CANCELED = ACMERR_BASE + 3;

// Format tags of the sources the family decodes.
constexpr WORD WAVE_FORMAT_ADPCM = 0x0002;
constexpr WORD WAVE_FORMAT_ALAW = 0x0006;
constexpr WORD WAVE_FORMAT_MULAW = 0x0007;
constexpr WORD WAVE_FORMAT_IMA_ADPCM = 0x0011;
constexpr WORD WAVE_FORMAT_GSM610 = 0x0031;
constexpr WORD WAVE_FORMAT_MPEG = 0x0050;
constexpr WORD WAVE_FORMAT_MPEGLAYER3 = 0x0055;
constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// acmMetrics.
constexpr UINT ACM_METRIC_MAX_SIZE_FORMAT = 50;
// acmFormatSuggest: which destination fields the caller fixed.
constexpr DWORD ACM_FORMATSUGGESTF_WFORMATTAG = 0x00010000;
constexpr DWORD ACM_FORMATSUGGESTF_NCHANNELS = 0x00020000;
constexpr DWORD ACM_FORMATSUGGESTF_NSAMPLESPERSEC = 0x00040000;
constexpr DWORD ACM_FORMATSUGGESTF_WBITSPERSAMPLE = 0x00080000;
// acmStreamOpen.
constexpr DWORD ACM_STREAMOPENF_QUERY = 0x00000001;
constexpr DWORD ACM_STREAMOPENF_ASYNC = 0x00000002;
constexpr DWORD ACM_STREAMOPENF_NONREALTIME = 0x00000004;
// acmStreamSize: the given size is the source's or the destination's.
constexpr DWORD ACM_STREAMSIZEF_SOURCE = 0x00000000;
constexpr DWORD ACM_STREAMSIZEF_DESTINATION = 0x00000001;
// acmStreamConvert.
constexpr DWORD ACM_STREAMCONVERTF_BLOCKALIGN = 0x00000004;
constexpr DWORD ACM_STREAMCONVERTF_START = 0x00000010;
constexpr DWORD ACM_STREAMCONVERTF_END = 0x00000020;
// ACMSTREAMHEADER status.
constexpr DWORD ACMSTREAMHEADER_STATUSF_DONE = 0x00010000;
constexpr DWORD ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;
constexpr DWORD ACMSTREAMHEADER_STATUSF_INQUEUE = 0x00100000;

// Pointers at full width; the reserved words are the 64-bit layout's.
struct ACMSTREAMHEADER {
  DWORD cbStruct;
  DWORD fdwStatus;
  DWORD_PTR dwUser;
  BYTE* pbSrc;
  DWORD cbSrcLength;
  DWORD cbSrcLengthUsed;
  DWORD_PTR dwSrcUser;
  BYTE* pbDst;
  DWORD cbDstLength;
  DWORD cbDstLengthUsed;
  DWORD_PTR dwDstUser;
  DWORD dwReservedDriver[15];
};

#pragma pack(push, 1)
struct ADPCMCOEFSET {
  int16_t iCoef1;
  int16_t iCoef2;
};
struct ADPCMWAVEFORMAT {
  WAVEFORMATEX wfx;
  WORD wSamplesPerBlock;
  WORD wNumCoef;
  ADPCMCOEFSET aCoef[1];  // wNumCoef of them
};
struct IMAADPCMWAVEFORMAT {
  WAVEFORMATEX wfx;
  WORD wSamplesPerBlock;
};
struct GSM610WAVEFORMAT {
  WAVEFORMATEX wfx;
  WORD wSamplesPerBlock;
};
constexpr WORD MPEGLAYER3_ID_MPEG = 1;
constexpr DWORD MPEGLAYER3_FLAG_PADDING_ISO = 0;
constexpr DWORD MPEGLAYER3_FLAG_PADDING_ON = 1;
constexpr DWORD MPEGLAYER3_FLAG_PADDING_OFF = 2;
struct MPEGLAYER3WAVEFORMAT {
  WAVEFORMATEX wfx;
  WORD wID;
  DWORD fdwFlags;
  WORD nBlockSize;
  WORD nFramesPerBlock;
  WORD nCodecDelay;
};
struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  WORD wValidBitsPerSample;
  DWORD dwChannelMask;
  BYTE SubFormat[16];  // a GUID in its file layout
};
#pragma pack(pop)
static_assert(sizeof(MPEGLAYER3WAVEFORMAT) == 30, "MPEGLAYER3WAVEFORMAT keeps its file layout");
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40, "WAVEFORMATEXTENSIBLE keeps its file layout");

// The largest format the family takes: MS ADPCM with 32 coefficient pairs.
constexpr DWORD kAcmLargestFormatBytes = sizeof(WAVEFORMATEX) + 4 + 32 * sizeof(ADPCMCOEFSET);

MMRESULT acmMetrics(HACMOBJ object, UINT metric, void* value);
MMRESULT acmFormatSuggest(HACMDRIVER driver, const WAVEFORMATEX* source, WAVEFORMATEX* destination,
                          DWORD destinationBytes, DWORD flags);
MMRESULT acmStreamOpen(HACMSTREAM* stream, HACMDRIVER driver, const WAVEFORMATEX* source,
                       const WAVEFORMATEX* destination, void* filter, DWORD_PTR callback, DWORD_PTR instance,
                       DWORD flags);
MMRESULT acmStreamClose(HACMSTREAM stream, DWORD flags);
MMRESULT acmStreamSize(HACMSTREAM stream, DWORD input, DWORD* output, DWORD flags);
MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags);
MMRESULT acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags);
MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags);

// "msacm32.dll" with the functions above.
void RegisterAcmFamily();

}  // namespace plat
