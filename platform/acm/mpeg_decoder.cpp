// MPEG audio Layers I-III through libmpg123 in feed mode. Every frame the
// stream holds gives its samples: gapless trimming is off and an Info frame
// decodes as the silent frame it is, so a caller that counts frames knows
// the output size. The output is 16-bit PCM at the stream's own rate and
// channel count; a frame of another rate or channel count (a damaged
// header) is skipped and decoding goes on.
#include "platform/acm/mpeg_decoder.h"

#include <mpg123.h>

#include <mutex>

namespace plat::acm {

namespace {

class MpegDecoder : public Decoder {
 public:
  MpegDecoder(long rate, int channels, uint64_t frameBytes, unsigned frameSamples)
      : rate_(rate), channels_(channels), frameBytes_(frameBytes), frameSamples_(frameSamples) {
    Open();
  }
  ~MpegDecoder() override { Close(); }
  bool ok() const { return handle_ != nullptr; }

  size_t Step(const BYTE* in, size_t bytes, bool, std::vector<uint8_t>* out) override {
    if (!handle_ || failed_) return 0;
    // libmpg123 keeps a copy of what it is fed until it has decoded it.
    if (bytes && mpg123_feed(handle_, in, bytes) != MPG123_OK) {
      failed_ = true;
      return 0;
    }
    for (int attempt = 0; attempt < 4; ++attempt) {
      off_t frame;
      unsigned char* audio;
      size_t size;
      int r = mpg123_decode_frame(handle_, &frame, &audio, &size);
      if (r == MPG123_NEW_FORMAT) {
        long rate;
        int channels, encoding;
        mpg123_getformat(handle_, &rate, &channels, &encoding);
        skipping_ = rate != rate_ || channels != channels_ || encoding != MPG123_ENC_SIGNED_16;
        continue;
      }
      if (r == MPG123_OK) {
        if (!skipping_) out->insert(out->end(), audio, audio + size);
        return bytes;
      }
      if (r != MPG123_NEED_MORE && r != MPG123_DONE) failed_ = true;
      return bytes;
    }
    return bytes;
  }
  // Frame sizes vary; this is the most a stream of first-frame-sized frames
  // yields (the size of a whole stream is its frame count × frame samples).
  uint64_t OutputFor(uint64_t input) const override {
    return (input / frameBytes_ + 1) * frameSamples_ * static_cast<uint64_t>(channels_) * 2;
  }
  uint64_t InputFor(uint64_t output) const override {
    uint64_t frameOut = static_cast<uint64_t>(frameSamples_) * channels_ * 2;
    return (output + frameOut - 1) / frameOut * frameBytes_;
  }
  void Restart() override {
    Close();
    Open();
  }

 private:
  void Open() {
    // libmpg123's set-up, once for the process.
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
    failed_ = false;
    skipping_ = false;
    handle_ = mpg123_new(nullptr, nullptr);
    if (!handle_) return;
    mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME, 0);
    mpg123_param(handle_, MPG123_REMOVE_FLAGS, MPG123_GAPLESS | MPG123_AUTO_RESAMPLE, 0);
    // Every rate is allowed, so that a frame of another rate reaches the
    // format check above instead of an error the library prints itself.
    mpg123_format_none(handle_);
    const long* rates;
    size_t count;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i) mpg123_format(handle_, rates[i], channels_, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(handle_) != MPG123_OK) Close();
  }
  void Close() {
    if (handle_) mpg123_delete(handle_);
    handle_ = nullptr;
  }
  mpg123_handle* handle_ = nullptr;
  bool failed_ = false;
  bool skipping_ = false;  // the frames in hand are of another format than the stream's
  long rate_;
  int channels_;
  uint64_t frameBytes_;
  unsigned frameSamples_;
};

}  // namespace

std::unique_ptr<Decoder> MakeMpegDecoder(const WAVEFORMATEX* s) {
  static const long kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  bool rateOk = false;
  for (long r : kRates) rateOk |= r == static_cast<long>(s->nSamplesPerSec);
  if (!rateOk || s->nChannels < 1 || s->nChannels > 2) return nullptr;
  unsigned frameSamples = s->nSamplesPerSec >= 32000 ? 1152 : 576;
  if (s->wFormatTag == WAVE_FORMAT_MPEG) frameSamples = 1152;
  // An MP3 format's block size is the frame's length; some writers put the
  // frame's samples there (1152) instead. The smaller of it and the length
  // the byte rate gives is an unpadded frame of a constant-rate stream, so
  // the output size counted from it holds every frame.
  const uint64_t rateFrameBytes = static_cast<uint64_t>(s->nAvgBytesPerSec) * frameSamples / s->nSamplesPerSec;
  uint64_t frameBytes = 0;
  if (s->wFormatTag == WAVE_FORMAT_MPEGLAYER3 && s->cbSize >= 12)
    frameBytes = reinterpret_cast<const MPEGLAYER3WAVEFORMAT*>(s)->nBlockSize;
  if (frameBytes == 0 || (rateFrameBytes != 0 && rateFrameBytes < frameBytes)) frameBytes = rateFrameBytes;
  if (frameBytes == 0) frameBytes = 1;
  auto decoder =
      std::make_unique<MpegDecoder>(static_cast<long>(s->nSamplesPerSec), s->nChannels, frameBytes, frameSamples);
  if (!decoder->ok()) return nullptr;
  return decoder;
}

}  // namespace plat::acm
