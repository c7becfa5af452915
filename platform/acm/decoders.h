// The decoders behind the family's conversion streams. A stream asks its
// decoder for one unit at a time (one block, one G.711 piece, one MPEG
// frame) and keeps what does not fit the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/acm/acm.h"

namespace plat::acm {

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Decodes at most one unit from `in` and appends its 16-bit PCM to `out`;
  // returns the input bytes it took. Nothing taken and nothing appended
  // means the decoder needs more input than `bytes` (or, with `end`, that
  // nothing more comes out).
  virtual size_t Step(const BYTE* in, size_t bytes, bool end, std::vector<uint8_t>* out) = 0;
  // PCM bytes that `input` source bytes yield, and source bytes needed for
  // `output` PCM bytes.
  virtual uint64_t OutputFor(uint64_t input) const = 0;
  virtual uint64_t InputFor(uint64_t output) const = 0;
  // A conversion with ACM_STREAMCONVERTF_START: forget earlier input.
  virtual void Restart() {}
};

// The decoder for a source format (its first 18 + cbSize bytes), or null
// when the family cannot decode it. The destination is 16-bit PCM in the
// source's channels and rate.
std::unique_ptr<Decoder> MakeDecoder(const WAVEFORMATEX* source);

// One per codec; null for a format of their tag they refuse.
std::unique_ptr<Decoder> MakeG711Decoder(const WAVEFORMATEX* source);
std::unique_ptr<Decoder> MakePcmConverter(const WAVEFORMATEX* source);
std::unique_ptr<Decoder> MakeImaAdpcmDecoder(const WAVEFORMATEX* source);
std::unique_ptr<Decoder> MakeMsAdpcmDecoder(const WAVEFORMATEX* source);
std::unique_ptr<Decoder> MakeGsmDecoder(const WAVEFORMATEX* source);
std::unique_ptr<Decoder> MakeMpegDecoder(const WAVEFORMATEX* source);

// Appends one 16-bit sample in file byte order.
inline void PutSample(std::vector<uint8_t>* out, int v) {
  out->push_back(static_cast<uint8_t>(v & 0xFF));
  out->push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
inline int16_t Clamp16(int v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Decoders of whole blocks: each block of blockAlign bytes gives
// samplesPerBlock frames; a short block at the end gives nothing.
class BlockDecoder : public Decoder {
 public:
  BlockDecoder(unsigned blockAlign, unsigned samplesPerBlock, unsigned channels)
      : blockAlign_(blockAlign), samplesPerBlock_(samplesPerBlock), channels_(channels) {}
  size_t Step(const BYTE* in, size_t bytes, bool, std::vector<uint8_t>* out) override {
    if (bytes < blockAlign_) return 0;
    size_t at = out->size();
    out->resize(at + static_cast<size_t>(samplesPerBlock_) * channels_ * 2);
    DecodeBlock(in, reinterpret_cast<int16_t*>(out->data() + at));
    return blockAlign_;
  }
  uint64_t OutputFor(uint64_t input) const override { return input / blockAlign_ * samplesPerBlock_ * channels_ * 2; }
  uint64_t InputFor(uint64_t output) const override {
    uint64_t blockBytes = static_cast<uint64_t>(samplesPerBlock_) * channels_ * 2;
    return (output + blockBytes - 1) / blockBytes * blockAlign_;
  }

 protected:
  // Writes samplesPerBlock × channels interleaved samples (host order is
  // little-endian here, as the file order).
  virtual void DecodeBlock(const BYTE* block, int16_t* out) = 0;
  unsigned blockAlign_, samplesPerBlock_, channels_;
};

}  // namespace plat::acm
