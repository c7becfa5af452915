// The audio compression manager's decoders fed arbitrary formats and
// packets: the format (a tag from the family's list and fuzzed fields and
// extra bytes), then packets and destinations of fuzzed sizes, with and
// without the end flag, so that a wrong block size, header check or
// pending-output copy shows as a bad access.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/acm/acm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plat;
  // clang-format off
  static const WORD kTags[] = {WAVE_FORMAT_PCM,       WAVE_FORMAT_IEEE_FLOAT, WAVE_FORMAT_ADPCM,
                               WAVE_FORMAT_ALAW,      WAVE_FORMAT_MULAW,      WAVE_FORMAT_IMA_ADPCM,
                               WAVE_FORMAT_GSM610,    WAVE_FORMAT_MPEG,       WAVE_FORMAT_MPEGLAYER3,
                               WAVE_FORMAT_EXTENSIBLE};
  // clang-format on
  if (size < 20 || size > (1u << 18)) return 0;
  // Header: tag choice, channels, rate choice, block align (2), bits,
  // extra bytes count; then the extra bytes; then the packets.
  std::vector<BYTE> format(kAcmLargestFormatBytes + 8, 0);
  static const DWORD kRates[] = {8000, 11025, 22050, 24000, 44100, 48000, 7, 96000};
  WAVEFORMATEX f{};
  f.wFormatTag = kTags[data[0] % std::size(kTags)];
  f.nChannels = data[1] % 4;
  f.nSamplesPerSec = kRates[data[2] % std::size(kRates)];
  f.nBlockAlign = static_cast<WORD>(data[3] | (data[4] << 8));
  f.wBitsPerSample = data[5];
  f.nAvgBytesPerSec = f.nSamplesPerSec * std::max<WORD>(f.nBlockAlign, 1);
  const size_t extra = std::min<size_t>(data[6], kAcmLargestFormatBytes - sizeof f);
  f.cbSize = static_cast<WORD>(extra);
  size_t at = 7;
  if (size < at + extra) return 0;
  std::memcpy(format.data(), &f, sizeof f);
  std::memcpy(format.data() + sizeof f, data + at, extra);
  at += extra;
  const auto* source = reinterpret_cast<const WAVEFORMATEX*>(format.data());
  WAVEFORMATEX out{};
  out.wFormatTag = WAVE_FORMAT_PCM;
  if (acmFormatSuggest(nullptr, source, &out, sizeof out, ACM_FORMATSUGGESTF_WFORMATTAG) != MMSYSERR_NOERROR) return 0;
  HACMSTREAM stream = nullptr;
  if (acmStreamOpen(&stream, nullptr, source, &out, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR)
    return 0;
  DWORD bound = 0;
  acmStreamSize(stream, static_cast<DWORD>(size - at), &bound, ACM_STREAMSIZEF_SOURCE);
  std::vector<BYTE> dst(70000);
  uint32_t sum = 0;
  for (int calls = 0; calls < 4000; ++calls) {
    const size_t left = size - at;
    const size_t give = left ? std::min<size_t>(left, 1 + data[at % size] * 37) : 0;
    const size_t room = 1 + (data[(at + calls) % size] * 263) % 65536;
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    // A copy of exactly `give` bytes, so that reading past it is caught.
    std::vector<BYTE> packet(data + at, data + at + give);
    h.pbSrc = packet.data();
    h.cbSrcLength = static_cast<DWORD>(give);
    h.pbDst = dst.data();
    h.cbDstLength = static_cast<DWORD>(room);
    acmStreamPrepareHeader(stream, &h, 0);
    const DWORD flags = ACM_STREAMCONVERTF_BLOCKALIGN | (give ? 0 : ACM_STREAMCONVERTF_END) |
                        (calls == 3 ? ACM_STREAMCONVERTF_START : 0);
    if (acmStreamConvert(stream, &h, flags) != MMSYSERR_NOERROR) break;
    acmStreamUnprepareHeader(stream, &h, 0);
    if (h.cbSrcLengthUsed > give || h.cbDstLengthUsed > room) __builtin_trap();
    if (h.cbDstLengthUsed) sum += dst[h.cbDstLengthUsed - 1];
    at += h.cbSrcLengthUsed;
    if (!give && !h.cbDstLengthUsed) break;
  }
  acmStreamClose(stream, 0);
  return sum == 0x12345678 ? 1 : 0;
}
