// IMA ADPCM and MS ADPCM: blocks of blockAlign bytes, each opening with a
// header per channel. A header that is out of range (a step index above 88,
// a predictor beyond the coefficient count) makes its block silent: the
// file is damaged there, and whatever it would decode to is noise.
#include "platform/acm/adpcm_decoder.h"

#include <algorithm>
#include <cstring>

namespace plat::acm {

namespace {

int16_t Le16(const BYTE* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

// ---------------------------------------------------------------- IMA ADPCM
// clang-format off
constexpr int kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// clang-format on
constexpr int kImaIndexChange[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
constexpr int kImaMaxStepIndex = 88;

class ImaAdpcmDecoder : public BlockDecoder {
 public:
  using BlockDecoder::BlockDecoder;

 protected:
  // Per channel: the first sample and the step index; then groups of four
  // bytes (eight samples, low nibble first) per channel in turn.
  void DecodeBlock(const BYTE* block, int16_t* out) override {
    const unsigned ch = channels_;
    const unsigned frames = samplesPerBlock_;
    for (unsigned c = 0; c < ch; ++c) {
      const BYTE* head = block + 4 * c;
      int sample = Le16(head);
      int index = head[2];
      if (index > kImaMaxStepIndex) {
        for (unsigned f = 0; f < frames; ++f) out[f * ch + c] = 0;
        continue;
      }
      out[c] = static_cast<int16_t>(sample);
      const BYTE* data = block + 4 * ch + 4 * c;
      for (unsigned f = 1; f < frames; ++f) {
        unsigned n = f - 1;  // nibble number within this channel
        const BYTE byte = data[(n / 8) * 4 * ch + (n % 8) / 2];
        const int nibble = (n & 1) ? byte >> 4 : byte & 0x0F;
        const int step = kImaSteps[index];
        int diff = step >> 3;
        if (nibble & 1) diff += step >> 2;
        if (nibble & 2) diff += step >> 1;
        if (nibble & 4) diff += step;
        sample += (nibble & 8) ? -diff : diff;
        sample = Clamp16(sample);
        index += kImaIndexChange[nibble & 7];
        index = index < 0 ? 0 : index > kImaMaxStepIndex ? kImaMaxStepIndex : index;
        out[f * ch + c] = static_cast<int16_t>(sample);
      }
    }
  }
};

// ---------------------------------------------------------------- MS ADPCM
// Far above any step a real encoder reaches, and small enough that the
// next step's product stays inside 32 bits.
constexpr int64_t kMaxMsDelta = 0x7FFFFFFF / 768;
constexpr int kMsAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};

class MsAdpcmDecoder : public BlockDecoder {
 public:
  MsAdpcmDecoder(unsigned blockAlign, unsigned samplesPerBlock, unsigned channels, std::vector<ADPCMCOEFSET> coefs)
      : BlockDecoder(blockAlign, samplesPerBlock, channels), coefs_(std::move(coefs)) {}

 protected:
  // The header holds, each for every channel in turn: the predictor index
  // (a byte), the delta, the second sample and the first sample (which
  // come out in that order); then one nibble per sample, channels
  // interleaved, high nibble first.
  void DecodeBlock(const BYTE* block, int16_t* out) override {
    const unsigned ch = channels_;
    int c1[2], c2[2], delta[2], s1[2], s2[2];
    bool silent = false;
    for (unsigned c = 0; c < ch; ++c) {
      unsigned predictor = block[c];
      if (predictor >= coefs_.size()) {
        silent = true;
        break;
      }
      c1[c] = coefs_[predictor].iCoef1;
      c2[c] = coefs_[predictor].iCoef2;
      delta[c] = Le16(block + ch + 2 * c);
      s1[c] = Le16(block + 3 * ch + 2 * c);
      s2[c] = Le16(block + 5 * ch + 2 * c);
    }
    const size_t total = static_cast<size_t>(samplesPerBlock_) * ch;
    if (silent) {
      std::memset(out, 0, total * 2);
      return;
    }
    for (unsigned c = 0; c < ch; ++c) {
      out[c] = static_cast<int16_t>(s2[c]);
      out[ch + c] = static_cast<int16_t>(s1[c]);
    }
    const BYTE* data = block + 7 * ch;
    for (size_t i = 2 * ch; i < total; ++i) {
      const unsigned c = static_cast<unsigned>(i % ch);
      const size_t n = i - 2 * ch;
      const int code = (n & 1) ? data[n / 2] & 0x0F : data[n / 2] >> 4;
      const int signedCode = code >= 8 ? code - 16 : code;
      // 64 bits: a damaged block can drive the step size far beyond what
      // a real encoder writes.
      int64_t predicted = (static_cast<int64_t>(s1[c]) * c1[c] + static_cast<int64_t>(s2[c]) * c2[c]) >> 8;
      predicted += static_cast<int64_t>(signedCode) * delta[c];
      predicted = predicted < -32768 ? -32768 : predicted > 32767 ? 32767 : predicted;
      s2[c] = s1[c];
      s1[c] = static_cast<int>(predicted);
      delta[c] =
          static_cast<int>(std::min<int64_t>((kMsAdaptation[code] * static_cast<int64_t>(delta[c])) >> 8, kMaxMsDelta));
      if (delta[c] < 16) delta[c] = 16;
      out[i] = static_cast<int16_t>(predicted);
    }
  }

 private:
  std::vector<ADPCMCOEFSET> coefs_;
};

}  // namespace

std::unique_ptr<Decoder> MakeImaAdpcmDecoder(const WAVEFORMATEX* s) {
  const unsigned ch = s->nChannels, align = s->nBlockAlign;
  if (s->wBitsPerSample != 4 || ch < 1 || ch > 2) return nullptr;
  // The headers and then whole groups of four bytes per channel.
  if (align <= 4 * ch || (align - 4 * ch) % (4 * ch) != 0) return nullptr;
  const unsigned frames = (align - 4 * ch) * 2 / ch + 1;
  if (s->cbSize >= 2) {
    auto* f = reinterpret_cast<const IMAADPCMWAVEFORMAT*>(s);
    if (f->wSamplesPerBlock != frames) return nullptr;
  }
  return std::make_unique<ImaAdpcmDecoder>(align, frames, ch);
}

std::unique_ptr<Decoder> MakeMsAdpcmDecoder(const WAVEFORMATEX* s) {
  const unsigned ch = s->nChannels, align = s->nBlockAlign;
  if (s->wBitsPerSample != 4 || ch < 1 || ch > 2 || align < 7 * ch || s->cbSize < 4) return nullptr;
  auto* f = reinterpret_cast<const ADPCMWAVEFORMAT*>(s);
  const unsigned count = f->wNumCoef;
  if (count < 1 || s->cbSize < 4 + 4 * count || sizeof(WAVEFORMATEX) + s->cbSize > kAcmLargestFormatBytes)
    return nullptr;
  const unsigned frames = (align - 7 * ch) * 2 / ch + 2;
  if (f->wSamplesPerBlock < 2 || f->wSamplesPerBlock > frames) return nullptr;
  std::vector<ADPCMCOEFSET> coefs(count);
  std::memcpy(coefs.data(), reinterpret_cast<const BYTE*>(s) + sizeof(WAVEFORMATEX) + 4, 4 * count);
  return std::make_unique<MsAdpcmDecoder>(align, f->wSamplesPerBlock, ch, std::move(coefs));
}

}  // namespace plat::acm
