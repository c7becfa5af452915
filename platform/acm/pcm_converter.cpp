// PCM of other widths (WAVE_FORMAT_EXTENSIBLE, 8/24/32-bit integer, 32/64-bit
// float) to 16 bits. Integers round to the nearest 16-bit step and clip at
// the top; float samples are scaled by 32768, cut toward zero and clipped.
#include "platform/acm/pcm_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plat::acm {

namespace {

// The subformat GUIDs in their file layout: {0000000X-0000-0010-8000-00AA00389B71}.
bool IsSubFormat(const BYTE* guid, BYTE tag) {
  // Covers guid[2] onward: the upper half of the little-endian Data1, then Data2, Data3 and Data4.
  // The tag itself sits in guid[0].
  static const BYTE kTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  return guid[0] == tag && guid[1] == 0 && std::memcmp(guid + 2, kTail, sizeof kTail) == 0;
}

// Bounds the work and the output of one Step: 4096 stereo frames append 8192 samples at most.
constexpr size_t kUnitFrames = 4096;

class PcmConverter : public Decoder {
 public:
  PcmConverter(bool isFloat, unsigned bytesPerSample, unsigned channels)
      : float_(isFloat), bytes_(bytesPerSample), channels_(channels) {}
  // Returns the bytes consumed, in whole frames only. A partial frame at the end is not taken, so
  // an input shorter than one frame returns 0 and appends nothing.
  size_t Step(const BYTE* in, size_t bytes, bool, std::vector<uint8_t>* out) override {
    const size_t frameBytes = static_cast<size_t>(bytes_) * channels_;
    size_t frames = std::min(bytes / frameBytes, kUnitFrames);
    const size_t samples = frames * channels_;
    for (size_t i = 0; i < samples; ++i) PutSample(out, Convert(in + i * bytes_));
    return frames * frameBytes;
  }
  // Counts whole frames only: for 24-bit stereo, 13 input bytes are 2 frames and give 8 bytes.
  uint64_t OutputFor(uint64_t input) const override { return input / (bytes_ * channels_) * channels_ * 2; }
  // Rounds up to a whole frame: for 24-bit stereo, 5 output bytes need 2 frames, so 12 input
  // bytes.
  uint64_t InputFor(uint64_t output) const override {
    return (output + channels_ * 2 - 1) / (channels_ * 2) * bytes_ * channels_;
  }

 private:
  int Convert(const BYTE* p) const {
    if (float_) {
      double s;
      if (bytes_ == 4) {
        float f;
        std::memcpy(&f, p, 4);
        s = f;
      } else {
        std::memcpy(&s, p, 8);
      }
      double v = s * 32768.0;
      // NaN would fail both clip tests below and reach the cast to int, which is undefined for it.
      if (std::isnan(v)) return 0;
      return v >= 32767.0 ? 32767 : v <= -32768.0 ? -32768 : static_cast<int>(v);
    }
    // 8-bit samples are unsigned around 128: 0 becomes -32768 and 255 becomes 32512.
    if (bytes_ == 1) return (p[0] - 128) << 8;
    // Left-justify in 32 bits, then round to 16.
    uint32_t u = 0;
    // For 24-bit input the shifts are 8, 16 and 24, which brings the sample's sign bit to bit 31.
    for (unsigned b = 0; b < bytes_; ++b) u |= static_cast<uint32_t>(p[b]) << (8 * (4 - bytes_ + b));
    int64_t v = static_cast<int32_t>(u);
    // The sum needs 64 bits: 0x7FFFFFFF plus 0x8000 overflows an int32_t. Here it shifts down to
    // 32768, which the next line clips.
    v = (v + 0x8000) >> 16;
    return v > 32767 ? 32767 : static_cast<int>(v);
  }
  bool float_;
  unsigned bytes_, channels_;
};

}  // namespace

std::unique_ptr<Decoder> MakePcmConverter(const WAVEFORMATEX* s) {
  bool isFloat = s->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
  if (s->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    // The extension must be present before the cast below may read SubFormat.
    if (s->cbSize < 22) return nullptr;
    auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(s);
    if (IsSubFormat(x->SubFormat, 3))
      isFloat = true;
    else if (!IsSubFormat(x->SubFormat, 1))
      return nullptr;
  }
  const unsigned bits = s->wBitsPerSample;
  // Step walks tightly packed frames, so padded layouts are refused. Together with the next line
  // this also keeps the frame size above zero for the divisions.
  if (bits % 8 != 0 || s->nChannels == 0 || s->nBlockAlign != s->nChannels * (bits / 8)) return nullptr;
  if (isFloat ? bits != 32 && bits != 64 : bits < 8 || bits > 32) return nullptr;
  return std::make_unique<PcmConverter>(isFloat, bits / 8, s->nChannels);
}

}  // namespace plat::acm
