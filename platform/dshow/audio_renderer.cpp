// The default audio renderer: plays PCM through the DirectSound stand-in.
// Samples are written into a looping secondary buffer of one second as its
// play cursor frees room, which paces the graph at the sound's own speed.
// The renderer offers the graph's reference clock and IBasicAudio.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/dshow/base_filter.h"
#include "platform/dshow/registry.h"
#include "platform/dsound/dsound.h"

namespace plat::dshow {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(5);

class AudioRenderer final : public BaseRenderer, public IBasicAudio, public IReferenceClock {
 public:
  AudioRenderer() : BaseRenderer(CLSID_DSoundRender, u"Audio Input pin (rendered)") {}

  HRESULT QueryInterface(const IID& iid, void** object) override { return BaseFilter::QueryInterface(iid, object); }
  ULONG AddRef() override { return BaseFilter::AddRef(); }
  ULONG Release() override { return BaseFilter::Release(); }
  void* GetInterface(const IID& iid) override {
    if (iid == IID_IBasicAudio) return static_cast<IBasicAudio*>(this);
    if (iid == IID_IReferenceClock) return static_cast<IReferenceClock*>(this);
    return nullptr;
  }

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
    if (!type) return E_POINTER;
    if (type->majortype != MEDIATYPE_Audio || type->subtype != MEDIASUBTYPE_PCM ||
        type->formattype != FORMAT_WaveFormatEx || type->cbFormat < 16 || !type->pbFormat)
      return VFW_E_TYPE_NOT_ACCEPTED;
    WAVEFORMATEX f{};
    std::memcpy(&f, type->pbFormat, 16);
    bool ok = f.wFormatTag == WAVE_FORMAT_PCM && (f.nChannels == 1 || f.nChannels == 2) &&
              (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && f.nSamplesPerSec >= DSBFREQUENCY_MIN &&
              f.nSamplesPerSec <= DSBFREQUENCY_MAX && f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8;
    return ok ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override {
    std::memcpy(&format_, type->pbFormat, 16);
    format_.cbSize = 0;
    format_.nAvgBytesPerSec = format_.nSamplesPerSec * format_.nBlockAlign;
    return S_OK;
  }

  bool WaitsForSampleTimes() const override { return false; }

  HRESULT Pause() override {
    std::lock_guard lock(lock_);
    if (state_ == State_Stopped && input()->IsConnected()) {
      HRESULT hr = OpenBuffer();
      if (FAILED(hr)) return hr;
    }
    if (state_ == State_Running) {
      std::lock_guard buffer(bufferLock_);
      if (buffer_) buffer_->Stop();
    }
    return BaseRenderer::Pause();
  }
  HRESULT Run(REFERENCE_TIME start) override {
    std::lock_guard lock(lock_);
    if (state_ == State_Stopped) {
      HRESULT hr = Pause();
      if (FAILED(hr)) return hr;
    }
    {
      std::lock_guard buffer(bufferLock_);
      if (buffer_) buffer_->Play(0, 0, DSBPLAY_LOOPING);
    }
    return BaseRenderer::Run(start);
  }
  HRESULT Stop() override {
    std::lock_guard lock(lock_);
    HRESULT hr = BaseRenderer::Stop();
    std::lock_guard buffer(bufferLock_);
    CloseBuffer();
    return hr;
  }

  HRESULT DoRenderSample(IMediaSample* sample) override {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    LONG left = sample->GetActualDataLength();
    while (left > 0) {
      if (state_ == State_Stopped) return VFW_E_WRONG_STATE;
      DWORD n = WriteSome(data, static_cast<DWORD>(left));
      if (n == 0) {
        std::this_thread::sleep_for(kPollInterval);
        continue;
      }
      data += n;
      left -= static_cast<LONG>(n);
    }
    return S_OK;
  }

  // EC_COMPLETE once what was written has been heard.
  void OnEndOfStream() override {
    while (state_ == State_Running && !PlayedOut()) std::this_thread::sleep_for(kPollInterval);
    BaseRenderer::OnEndOfStream();
  }

  // IBasicAudio
  HRESULT put_Volume(LONG volume) override {
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return E_INVALIDARG;
    std::lock_guard lock(bufferLock_);
    volume_ = volume;
    if (buffer_) buffer_->SetVolume(volume);
    return S_OK;
  }
  HRESULT get_Volume(LONG* volume) override {
    if (!volume) return E_POINTER;
    *volume = volume_;
    return S_OK;
  }
  HRESULT put_Balance(LONG balance) override {
    if (balance < DSBPAN_LEFT || balance > DSBPAN_RIGHT) return E_INVALIDARG;
    std::lock_guard lock(bufferLock_);
    balance_ = balance;
    if (buffer_) buffer_->SetPan(balance);
    return S_OK;
  }
  HRESULT get_Balance(LONG* balance) override {
    if (!balance) return E_POINTER;
    *balance = balance_;
    return S_OK;
  }

  // IReferenceClock: the performance counter in 100 ns ticks.
  HRESULT GetTime(REFERENCE_TIME* time) override {
    if (!time) return E_POINTER;
    *time = ReferenceClockNow();
    return S_OK;
  }
  HRESULT AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HANDLE, DWORD_PTR*) override { return E_NOTIMPL; }
  HRESULT AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HANDLE, DWORD_PTR*) override { return E_NOTIMPL; }
  HRESULT Unadvise(DWORD_PTR) override { return E_NOTIMPL; }

 private:
  ~AudioRenderer() override { CloseBuffer(); }

  HRESULT OpenBuffer() {
    std::lock_guard lock(bufferLock_);
    CloseBuffer();
    HRESULT hr = DirectSoundCreate(nullptr, &sound_, nullptr);
    if (FAILED(hr)) return hr;
    size_ = std::max<DWORD>(format_.nAvgBytesPerSec / format_.nBlockAlign * format_.nBlockAlign, format_.nBlockAlign);
    // clang-format off
    DSBUFFERDESC description{sizeof(DSBUFFERDESC),
                             DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS,
                             size_, 0, &format_, GUID_NULL};
    // clang-format on
    hr = sound_->CreateSoundBuffer(&description, &buffer_, nullptr);
    if (FAILED(hr)) {
      CloseBuffer();
      return hr;
    }
    buffer_->SetVolume(volume_);
    buffer_->SetPan(balance_);
    written_ = played_ = 0;
    lastPlay_ = 0;
    return S_OK;
  }
  void CloseBuffer() {
    if (buffer_) {
      buffer_->Stop();
      buffer_->Release();
    }
    if (sound_) sound_->Release();
    buffer_ = nullptr;
    sound_ = nullptr;
  }

  // Moves the played count along the play cursor; the write cursor.
  DWORD FollowPlayCursorLocked() {
    DWORD play = 0, write = 0;
    buffer_->GetCurrentPosition(&play, &write);
    played_ += (play + size_ - lastPlay_) % size_;
    lastPlay_ = play;
    return write;
  }
  bool PlayedOut() {
    std::lock_guard lock(bufferLock_);
    if (!buffer_) return true;
    FollowPlayCursorLocked();
    return played_ >= written_;
  }
  // Copies as much of `bytes` as the ring has room for; how much it took.
  // The mixer takes the span from the play cursor to the write cursor when
  // it next runs and may run again while this copies, so the copy starts no
  // nearer than one span past the write cursor. A writer that fell behind
  // (an underrun) resumes there as well.
  DWORD WriteSome(const BYTE* data, DWORD bytes) {
    std::lock_guard lock(bufferLock_);
    if (!buffer_) return 0;
    const DWORD write = FollowPlayCursorLocked();
    const uint64_t nextMix = (write + size_ - lastPlay_) % size_;
    written_ = std::max(written_, played_ + 2 * nextMix);
    const uint64_t ahead = written_ - played_;
    if (ahead >= size_) return 0;
    const auto room = static_cast<DWORD>((size_ - ahead) / format_.nBlockAlign * format_.nBlockAlign);
    if (room == 0) return 0;
    const DWORD n = std::min(bytes, room);
    void *part1, *part2;
    DWORD bytes1, bytes2;
    // A buffer that will not lock loses this part of the sound, not the rest.
    if (FAILED(buffer_->Lock(static_cast<DWORD>(written_ % size_), n, &part1, &bytes1, &part2, &bytes2, 0))) return n;
    std::memcpy(part1, data, bytes1);
    if (part2) std::memcpy(part2, data + bytes1, bytes2);
    buffer_->Unlock(part1, bytes1, part2, bytes2);
    written_ += n;
    return n;
  }

  WAVEFORMATEX format_{};
  std::mutex bufferLock_;
  IDirectSound* sound_ = nullptr;
  IDirectSoundBuffer* buffer_ = nullptr;
  DWORD size_ = 0;
  DWORD lastPlay_ = 0;
  uint64_t written_ = 0, played_ = 0;  // bytes since the buffer opened
  LONG volume_ = 0, balance_ = 0;
};

}  // namespace

HRESULT CreateAudioRenderer(const IID& iid, void** object) { return MakeObject<AudioRenderer>(iid, object); }

}  // namespace plat::dshow
