// The MPEG audio decoder filter: pulls MPEG-1/2 audio (Layers I-III, also
// free format and MPEG 2.5) through the IAsyncReader of the pin it connects
// to, decodes it with libmpg123 and pushes 16-bit PCM downstream from its
// own streaming thread. As in the audio compression manager's decoder,
// gapless trimming is off and an Info frame decodes as the silent frame it
// is, so both give the same PCM. The stream's format is that of its first
// run of frames; a frame of another rate or channel count (a damaged header)
// is skipped and decoding goes on.
#include <mpg123.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dshow/base_filter.h"
#include "platform/dshow/knobs.h"
#include "platform/dshow/registry.h"

namespace plat {

namespace {
// The decoder failure test knob (samples to deliver first; -1 never fail),
// an atomic the streaming threads read without a lock.
std::atomic<long> g_failAfter{-1};
}  // namespace

namespace knobs {
void SetMpegDecoderFailAfter(long samples) { g_failAfter = samples; }
}  // namespace knobs

namespace dshow {

namespace {

// Compressed bytes read per request, and how far into a stream the format
// is looked for (tags with pictures come before the first frame).
constexpr LONG kReadBytes = 64 * 1024;
constexpr LONGLONG kProbeLimit = 16 * 1024 * 1024;
// Frames in a row, each starting where the one before ended and of the same
// format, that make a stream MPEG audio: two from where the audio starts
// (the file's start, or the end of its ID3v2 tag), three after bytes that
// are none. The decoder takes a frame once the next header is where it
// should be, so bytes that merely look like headers (the PCM of a damaged
// WAVE, say) often give two in a row, hardly ever three.
constexpr int kProbeRunFromStart = 2;
constexpr int kProbeRunAfterJunk = 3;
// ID3v2 head: "ID3", version, revision, flags, synchsafe size; a version 4
// tag with the footer flag has as many bytes again after it. ID3v1: the last
// 128 bytes of a file, after its last frame.
constexpr LONG kId3v2HeadBytes = 10;
constexpr BYTE kId3v2FooterFlag = 0x10;
constexpr LONGLONG kId3v1Bytes = 128;
// PCM bytes per delivered sample, and samples in flight.
constexpr LONG kSampleBytes = 64 * 1024;
constexpr LONG kSampleCount = 4;

mpg123_handle* NewDecoder() {
  // libmpg123's set-up, once for the process.
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
  mpg123_handle* h = mpg123_new(nullptr, nullptr);
  if (!h) return nullptr;
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME, 0);
  mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS | MPG123_AUTO_RESAMPLE, 0);
  mpg123_format_none(h);
  const long* rates;
  size_t count;
  mpg123_rates(&rates, &count);
  for (size_t i = 0; i < count; ++i) mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_open_feed(h) != MPG123_OK) {
    mpg123_delete(h);
    return nullptr;
  }
  return h;
}

class MpegAudioDecoder final : public BaseFilter {
 public:
  MpegAudioDecoder() : BaseFilter(CLSID_CMpegAudioCodec), input_(this), output_(this) {}

  int GetPinCount() override { return 2; }
  BasePin* GetPin(int index) override {
    return index == 0 ? static_cast<BasePin*>(&input_) : index == 1 ? &output_ : nullptr;
  }

  HRESULT Pause() override {
    std::lock_guard lock(lock_);
    bool starting = state_ == State_Stopped;
    HRESULT hr = BaseFilter::Pause();
    if (SUCCEEDED(hr) && starting && reader_ && output_.IsConnected()) {
      stopping_ = false;
      thread_ = std::thread([this] { Stream(); });
    }
    return hr;
  }
  HRESULT Stop() override {
    std::lock_guard lock(lock_);
    stopping_ = true;
    // Decommitting the allocator (the pins go inactive) wakes the thread
    // where it waits for a buffer; a renderer that holds a sample is
    // stopped before us.
    HRESULT hr = BaseFilter::Stop();
    if (thread_.joinable()) thread_.join();
    return hr;
  }

 private:
  class InputPin final : public BasePin {
   public:
    explicit InputPin(MpegAudioDecoder* owner) : BasePin(owner, u"In", PINDIR_INPUT), owner_(owner) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
      if (!type) return E_POINTER;
      return type->majortype == MEDIATYPE_Stream && type->subtype == MEDIASUBTYPE_MPEG1Audio ? S_OK
                                                                                             : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CompleteConnect(IPin* peer) override { return owner_->AttachReader(peer); }
    void BreakConnect() override { owner_->DetachReader(); }

   private:
    MpegAudioDecoder* owner_;
  };

  class OutputPin final : public BaseOutputPin {
   public:
    explicit OutputPin(MpegAudioDecoder* owner) : BaseOutputPin(owner, u"Out"), owner_(owner) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
      if (!type) return E_POINTER;
      if (!owner_->reader_) return VFW_E_NOT_CONNECTED;
      if (type->majortype != MEDIATYPE_Audio || type->subtype != MEDIASUBTYPE_PCM ||
          type->formattype != FORMAT_WaveFormatEx || type->cbFormat < sizeof(WAVEFORMATEX) || !type->pbFormat)
        return VFW_E_TYPE_NOT_ACCEPTED;
      WAVEFORMATEX f;
      std::memcpy(&f, type->pbFormat, sizeof f);
      const WAVEFORMATEX& ours = owner_->format_;
      return f.wFormatTag == WAVE_FORMAT_PCM && f.nChannels == ours.nChannels &&
                     f.nSamplesPerSec == ours.nSamplesPerSec && f.wBitsPerSample == 16
                 ? S_OK
                 : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override {
      if (index != 0 || !owner_->reader_) return VFW_S_NO_MORE_ITEMS;
      // clang-format off
      AM_MEDIA_TYPE t{MEDIATYPE_Audio, MEDIASUBTYPE_PCM, TRUE, FALSE, owner_->format_.nBlockAlign,
                      FORMAT_WaveFormatEx, nullptr, sizeof(WAVEFORMATEX),
                      reinterpret_cast<BYTE*>(&owner_->format_)};
      // clang-format on
      return CopyMediaType(type, &t);
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
      ALLOCATOR_PROPERTIES want{kSampleCount, kSampleBytes, std::max<LONG>(request->cbAlign, 1), 0}, got{};
      HRESULT hr = allocator->SetProperties(&want, &got);
      if (FAILED(hr)) return hr;
      return got.cbBuffer >= owner_->format_.nBlockAlign ? S_OK : E_FAIL;
    }

   private:
    MpegAudioDecoder* owner_;
  };

  ~MpegAudioDecoder() override {
    Stop();
    DetachReader();
  }

  // The connection holds when the stream's first frames give a format.
  HRESULT AttachReader(IPin* peer) {
    IAsyncReader* reader = nullptr;
    if (FAILED(peer->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))))
      return VFW_E_TYPE_NOT_ACCEPTED;
    long rate = 0;
    int channels = 0;
    if (!Probe(reader, &rate, &channels)) {
      reader->Release();
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    auto block = static_cast<WORD>(channels * 2);
    // clang-format off
    format_ = WAVEFORMATEX{WAVE_FORMAT_PCM, static_cast<WORD>(channels), static_cast<DWORD>(rate),
                           static_cast<DWORD>(rate) * block, block, 16, 0};
    // clang-format on
    reader_ = reader;
    return S_OK;
  }
  void DetachReader() {
    if (reader_) reader_->Release();
    reader_ = nullptr;
  }

  // The stream is MPEG audio when a run of frames of one format shows up
  // (kProbeRunFromStart or kProbeRunAfterJunk long), or when a run from the
  // audio start ends the stream (a file of a frame or two); the run's format
  // is the stream's.
  static bool Probe(IAsyncReader* reader, long* rate, int* channels) {
    LONGLONG total = 0, available = 0;
    if (FAILED(reader->Length(&total, &available))) return false;
    mpg123_handle* h = NewDecoder();
    if (!h) return false;
    const LONGLONG audioStart = AudioStart(reader, total);
    std::vector<BYTE> chunk(kReadBytes);
    int run = 0;  // frames in the current run
    off_t runStart = -1, runEnd = -1;
    long runRate = 0;
    int runChannels = 0;
    bool found = false, failed = false;
    LONGLONG position = 0;
    while (!found && !failed) {
      off_t frame;
      unsigned char* audio;
      size_t bytes;
      int r = mpg123_decode_frame(h, &frame, &audio, &bytes);
      if (r == MPG123_NEED_MORE) {
        if (position >= std::min(total, kProbeLimit)) break;
        LONG n = static_cast<LONG>(std::min<LONGLONG>(kReadBytes, total - position));
        if (FAILED(reader->SyncRead(position, n, chunk.data()))) break;
        position += n;
        mpg123_feed(h, chunk.data(), static_cast<size_t>(n));
      } else if (r == MPG123_OK) {
        long frameRate;
        int frameChannels, encoding;
        mpg123_frameinfo info;
        if (mpg123_getformat(h, &frameRate, &frameChannels, &encoding) != MPG123_OK ||
            mpg123_info(h, &info) != MPG123_OK)
          break;
        const off_t at = mpg123_framepos(h);
        if (run > 0 && at == runEnd && frameRate == runRate && frameChannels == runChannels) {
          ++run;
        } else {
          run = 1;
          runStart = at;
          runRate = frameRate;
          runChannels = frameChannels;
        }
        runEnd = at + info.framesize;
        found = run >= (runStart == audioStart ? kProbeRunFromStart : kProbeRunAfterJunk);
      } else if (r != MPG123_NEW_FORMAT) {
        failed = true;
      }
    }
    // A file of one frame: its run reaches the end (or the ID3v1 tag there).
    if (!found && !failed && run > 0 && runStart == audioStart && position >= total)
      found = runEnd == total || (runEnd == total - kId3v1Bytes && HasId3v1Tag(reader, total));
    mpg123_delete(h);
    found = found && runRate > 0 && (runChannels == 1 || runChannels == 2);
    if (found) {
      *rate = runRate;
      *channels = runChannels;
    }
    return found;
  }
  // Where the first frame of a well-formed file lies: after its ID3v2 tag.
  static LONGLONG AudioStart(IAsyncReader* reader, LONGLONG total) {
    BYTE head[kId3v2HeadBytes];
    if (total < kId3v2HeadBytes || FAILED(reader->SyncRead(0, kId3v2HeadBytes, head)) ||
        std::memcmp(head, "ID3", 3) != 0)
      return 0;
    LONGLONG size = 0;
    for (int i = 6; i < 10; ++i) size = (size << 7) | (head[i] & 0x7F);
    LONGLONG start = kId3v2HeadBytes + size;
    if (head[3] == 4 && (head[5] & kId3v2FooterFlag)) start += kId3v2HeadBytes;
    return start;
  }
  static bool HasId3v1Tag(IAsyncReader* reader, LONGLONG total) {
    BYTE tag[3];
    return total >= kId3v1Bytes && SUCCEEDED(reader->SyncRead(total - kId3v1Bytes, 3, tag)) &&
           std::memcmp(tag, "TAG", 3) == 0;
  }

  // The streaming thread: read, decode, deliver, and the end of the stream
  // (or EC_ERRORABORT) at the end.
  void Stream() {
    mpg123_handle* h = NewDecoder();
    HRESULT failure = h ? S_OK : E_OUTOFMEMORY;
    LONGLONG total = 0, available = 0;
    if (h && FAILED(reader_->Length(&total, &available))) failure = E_FAIL;
    std::vector<BYTE> chunk(kReadBytes);
    LONGLONG position = 0;
    int64_t frames = 0;
    bool ended = false;
    bool skipping = false;  // the frames in hand are of another format than the stream's
    bool quiet = false;     // downstream has stopped: no end, no error
    const WORD block = format_.nBlockAlign;
    while (SUCCEEDED(failure) && !ended && !stopping_) {
      IMediaSample* sample = nullptr;
      if (FAILED(output_.GetDeliveryBuffer(&sample))) {  // decommitted: stopping
        quiet = true;
        break;
      }
      BYTE* out = nullptr;
      sample->GetPointer(&out);
      const size_t capacity = static_cast<size_t>(sample->GetSize()) / block * block;
      size_t filled = 0;
      while (filled < capacity && !stopping_) {
        size_t done = 0;
        int r = mpg123_read(h, out + filled, capacity - filled, &done);
        // What a call gives is still in the format before any change it reports.
        if (!skipping) filled += done;
        if (r == MPG123_NEED_MORE) {
          if (position >= total) {
            ended = true;
            break;
          }
          LONG n = static_cast<LONG>(std::min<LONGLONG>(kReadBytes, total - position));
          if (FAILED(reader_->SyncRead(position, n, chunk.data()))) {
            failure = E_FAIL;
            break;
          }
          position += n;
          if (mpg123_feed(h, chunk.data(), static_cast<size_t>(n)) != MPG123_OK) failure = E_OUTOFMEMORY;
        } else if (r == MPG123_NEW_FORMAT) {
          long rate;
          int channels, encoding;
          mpg123_getformat(h, &rate, &channels, &encoding);
          skipping = rate != static_cast<long>(format_.nSamplesPerSec) || channels != format_.nChannels;
        } else if (r == MPG123_DONE) {
          ended = true;
        } else if (r != MPG123_OK) {
          failure = E_FAIL;
        }
        if (ended || FAILED(failure)) break;
      }
      filled = filled / block * block;
      if (g_failAfter == 0) failure = E_FAIL;
      if (filled > 0 && SUCCEEDED(failure) && !stopping_) {
        REFERENCE_TIME start = frames * kReferenceTimePerSecond / format_.nSamplesPerSec;
        frames += static_cast<int64_t>(filled / block);
        REFERENCE_TIME stop = frames * kReferenceTimePerSecond / format_.nSamplesPerSec;
        sample->SetActualDataLength(static_cast<LONG>(filled));
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        HRESULT hr = output_.Deliver(sample);
        if (g_failAfter > 0) --g_failAfter;
        if (hr == VFW_E_WRONG_STATE)
          quiet = true;
        else if (FAILED(hr) && !stopping_)
          failure = hr;
        if (hr == S_FALSE) ended = true;  // the receiver wants no more
      }
      sample->Release();
      if (quiet) break;
    }
    if (h) mpg123_delete(h);
    if (stopping_ || quiet) return;
    if (FAILED(failure))
      NotifyEvent(EC_ERRORABORT, failure, 0);
    else
      output_.DeliverEndOfStream();
  }

  InputPin input_;
  OutputPin output_;
  IAsyncReader* reader_ = nullptr;  // referenced while the input is connected
  WAVEFORMATEX format_{};
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace

HRESULT CreateMpegAudioDecoder(const IID& iid, void** object) { return MakeObject<MpegAudioDecoder>(iid, object); }

}  // namespace dshow

}  // namespace plat
