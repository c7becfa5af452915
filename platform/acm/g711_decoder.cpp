// G.711 mu-law and A-law: one byte per sample, expanded to 16 bits by the
// standard segment rules.
#include "platform/acm/g711_decoder.h"

#include <algorithm>

namespace plat::acm {

// Expands G.711 bytes through a table of 256 values, which the decoder's constructor fills from
// ExpandMuLaw or ExpandALaw so that Step needs one lookup per sample. Mu-law bytes arrive
// inverted, and the bias of 0x84 added before the shift is taken off afterwards: 0xFF gives 0 and
// 0x00 gives -32124.
int ExpandMuLaw(uint8_t code) {
  int u = ~code & 0xFF;
  int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
  return (u & 0x80) ? 0x84 - t : t - 0x84;
}

int ExpandALaw(uint8_t code) {
  // Undoes the inversion of every other bit. The half step added below keeps the result off zero:
  // 0xD5 gives 8 and 0x55 gives -8.
  int a = code ^ 0x55;
  int t = (a & 0x0F) << 4;
  int segment = (a & 0x70) >> 4;
  if (segment == 0)
    t += 8;
  else if (segment == 1)
    t += 0x108;
  else
    t = (t + 0x108) << (segment - 1);
  return (a & 0x80) ? t : -t;
}

namespace {

// An upper bound per step; with three channels a step takes 4095 bytes.
constexpr size_t kUnitBytes = 4096;

class G711Decoder : public Decoder {
 public:
  explicit G711Decoder(bool muLaw, unsigned channels) : channels_(channels) {
    for (int i = 0; i < 256; ++i)
      table_[i] =
          static_cast<int16_t>(muLaw ? ExpandMuLaw(static_cast<uint8_t>(i)) : ExpandALaw(static_cast<uint8_t>(i)));
  }
  size_t Step(const BYTE* in, size_t bytes, bool, std::vector<uint8_t>* out) override {
    // Whole frames only, so that channels never swap between calls.
    size_t n = std::min(bytes, kUnitBytes) / channels_ * channels_;
    for (size_t i = 0; i < n; ++i) PutSample(out, table_[in[i]]);
    return n;
  }
  uint64_t OutputFor(uint64_t input) const override { return input / channels_ * channels_ * 2; }
  uint64_t InputFor(uint64_t output) const override { return (output + 1) / 2; }

 private:
  int16_t table_[256];
  unsigned channels_;
};

}  // namespace

std::unique_ptr<Decoder> MakeG711Decoder(const WAVEFORMATEX* s) {
  if (s->wBitsPerSample != 8 || s->nBlockAlign != s->nChannels) return nullptr;
  return std::make_unique<G711Decoder>(s->wFormatTag == WAVE_FORMAT_MULAW, s->nChannels);
}

}  // namespace plat::acm
