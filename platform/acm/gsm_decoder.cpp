// GSM 6.10 in its WAVE framing: blocks of 65 bytes that hold two 160-sample
// frames (33 and 32 bytes, packed back to back). libgsm decodes them with
// its WAVE option; the frame parity is reset at every block, so that a
// damaged block cannot shift the halves of the ones after it.
#include "platform/acm/gsm_decoder.h"

#include <gsm.h>

namespace plat::acm {

namespace {

constexpr unsigned kGsmBlockBytes = 65;
constexpr unsigned kGsmFrameSamples = 160;
constexpr unsigned kGsmFirstHalfBytes = 33;

class GsmDecoder : public BlockDecoder {
 public:
  GsmDecoder() : BlockDecoder(kGsmBlockBytes, 2 * kGsmFrameSamples, 1), gsm_(gsm_create()) {
    int one = 1;
    if (gsm_) gsm_option(gsm_, GSM_OPT_WAV49, &one);
  }
  ~GsmDecoder() override {
    if (gsm_) gsm_destroy(gsm_);
  }
  bool ok() const { return gsm_ != nullptr; }

 protected:
  void DecodeBlock(const BYTE* block, int16_t* out) override {
    int zero = 0;
    gsm_option(gsm_, GSM_OPT_FRAME_INDEX, &zero);
    // libgsm takes non-const bytes but does not write them.
    auto* bytes = const_cast<gsm_byte*>(block);
    if (gsm_decode(gsm_, bytes, out) != 0 || gsm_decode(gsm_, bytes + kGsmFirstHalfBytes, out + kGsmFrameSamples) != 0)
      for (unsigned i = 0; i < 2 * kGsmFrameSamples; ++i) out[i] = 0;
  }

 private:
  gsm gsm_;
};

}  // namespace

std::unique_ptr<Decoder> MakeGsmDecoder(const WAVEFORMATEX* s) {
  if (s->nChannels != 1 || s->nBlockAlign != kGsmBlockBytes) return nullptr;
  if (s->cbSize >= 2 && reinterpret_cast<const GSM610WAVEFORMAT*>(s)->wSamplesPerBlock != 2 * kGsmFrameSamples)
    return nullptr;
  auto decoder = std::make_unique<GsmDecoder>();
  if (!decoder->ok()) return nullptr;
  return decoder;
}

}  // namespace plat::acm
