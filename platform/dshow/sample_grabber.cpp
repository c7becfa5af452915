/*
 * Passes media samples from an input pin to an output pin unchanged, showing each one to the
 * callback, if one is set, on the way. The input pin drives the filter: samples, end of stream and
 * flushes arriving there go on through the output within the same call, or stop here while the
 * output is unconnected. The output offers and takes only what the input was connected with, so
 * the input has to be connected first. The callback and its context have a lock of their own,
 * apart from the filter lock taken to change the accepted type.
 */
#include "platform/dshow/sample_grabber.h"

#include <mutex>
#include <new>

namespace plat {

inline constexpr CLSID CLSID_Z_SampleGrabber{
    0x3C2F8E52, 0x7D4A, 0x4B19, {0xA6, 0x0E, 0x5F, 0x92, 0x1C, 0x7B, 0x44, 0xD8}};

class Z_CSampleGrabber final : public dshow::BaseFilter, public Z_ISampleGrabber {
 public:
  Z_CSampleGrabber() : BaseFilter(CLSID_Z_SampleGrabber), input_(this), output_(this) {}

  HRESULT QueryInterface(const IID& iid, void** object) override { return BaseFilter::QueryInterface(iid, object); }
  ULONG AddRef() override { return BaseFilter::AddRef(); }
  ULONG Release() override { return BaseFilter::Release(); }
  void* GetInterface(const IID& iid) override {
    // The cast has to happen here: once the pointer is a void*, nothing can adjust it to the
    // Z_ISampleGrabber part of the object.
    return iid == IID_Z_ISampleGrabber ? static_cast<Z_ISampleGrabber*>(this) : nullptr;
  }

  int GetPinCount() override { return 2; }
  dshow::BasePin* GetPin(int index) override {
    return index == 0 ? static_cast<dshow::BasePin*>(&input_) : index == 1 ? &output_ : nullptr;
  }

  HRESULT SetAcceptedMediaType(const AM_MEDIA_TYPE* type) override {
    std::lock_guard lock(lock_);
    // A live connection was agreed under the old type, so a connected input is refused with the
    // same error as a filter that isn't stopped.
    if (state_ != State_Stopped || input_.IsConnected()) return VFW_E_NOT_STOPPED;
    FreeMediaType(accepted_);
    accepted_ = AM_MEDIA_TYPE{};
    hasAccepted_ = type != nullptr;
    return type ? CopyMediaType(&accepted_, type) : S_OK;
  }
  HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) override { return input_.ConnectionMediaType(type); }
  HRESULT SetCallback(Z_SampleGrabberCallback callback, void* context) override {
    std::lock_guard lock(callbackLock_);
    callback_ = callback;
    context_ = context;
    return S_OK;
  }

 private:
  class InputPin final : public dshow::BaseInputPin {
   public:
    explicit InputPin(Z_CSampleGrabber* owner) : BaseInputPin(owner, u"Input"), owner_(owner) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
      if (!type) return E_POINTER;
      if (!owner_->hasAccepted_) return S_OK;
      return dshow::MediaTypeMatches(*type, &owner_->accepted_) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT Receive(IMediaSample* sample) override {
      HRESULT hr = BaseInputPin::Receive(sample);
      // Only S_OK goes on: S_FALSE, like any failure, returns upstream before the callback or the
      // output sees the sample.
      if (hr != S_OK) return hr;
      owner_->Grab(sample);
      return owner_->output_.IsConnected() ? owner_->output_.Deliver(sample) : S_OK;
    }
    HRESULT EndOfStream() override {
      return owner_->output_.IsConnected() ? owner_->output_.DeliverEndOfStream() : S_OK;
    }
    HRESULT BeginFlush() override {
      BaseInputPin::BeginFlush();
      return owner_->output_.IsConnected() ? owner_->output_.DeliverBeginFlush() : S_OK;
    }
    HRESULT EndFlush() override {
      BaseInputPin::EndFlush();
      return owner_->output_.IsConnected() ? owner_->output_.DeliverEndFlush() : S_OK;
    }

   private:
    Z_CSampleGrabber* owner_;
  };

  // Passes the upstream samples on as they are, so it needs next to no
  // buffers of its own.
  class OutputPin final : public dshow::BaseOutputPin {
   public:
    explicit OutputPin(Z_CSampleGrabber* owner) : BaseOutputPin(owner, u"Output"), owner_(owner) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
      if (!type) return E_POINTER;
      if (!owner_->input_.IsConnected()) return VFW_E_NOT_CONNECTED;
      const AM_MEDIA_TYPE& in = owner_->input_.mediaType();
      return type->majortype == in.majortype && type->subtype == in.subtype && type->formattype == in.formattype
                 ? S_OK
                 : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override {
      if (index != 0 || !owner_->input_.IsConnected()) return VFW_S_NO_MORE_ITEMS;
      return CopyMediaType(type, &owner_->input_.mediaType());
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
      // The delivered samples come from upstream, so one 4-byte buffer is enough. A requested
      // alignment of 16 gives {1, 4, 16, 0}, while 0 leaves the alignment at 1.
      ALLOCATOR_PROPERTIES want{1, 4, 1, 0}, got{};
      if (request->cbAlign > 0) want.cbAlign = request->cbAlign;
      return allocator->SetProperties(&want, &got);
    }

   private:
    Z_CSampleGrabber* owner_;
  };

  ~Z_CSampleGrabber() override { FreeMediaType(accepted_); }

  void Grab(IMediaSample* sample) {
    Z_SampleGrabberCallback callback;
    void* context;
    {
      // Both are copied under one lock so that they match, and the lock is gone before the call,
      // so the callback may itself use SetCallback. A call already past this point still uses the
      // old pair, so the old context must outlive it.
      std::lock_guard lock(callbackLock_);
      callback = callback_;
      context = context_;
    }
    if (!callback) return;
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    // GetMediaType hands out an allocated copy when the type changes; just the fact is wanted, so
    // the copy is freed at once.
    AM_MEDIA_TYPE* changed = nullptr;
    BOOL typeChanged = sample->GetMediaType(&changed) == S_OK;
    if (changed) DeleteMediaType(changed);
    callback(sample, &start, &stop, typeChanged, context);
  }

  InputPin input_;
  OutputPin output_;
  AM_MEDIA_TYPE accepted_{};
  bool hasAccepted_ = false;
  std::mutex callbackLock_;
  Z_SampleGrabberCallback callback_ = nullptr;
  void* context_ = nullptr;
};

Z_CSampleGrabber* CreateSampleGrabber(HRESULT* result) {
  auto* grabber = new (std::nothrow) Z_CSampleGrabber();
  if (result) *result = grabber ? S_OK : E_OUTOFMEMORY;
  return grabber;
}

// Users of the header see the class only declared and can't convert the pointer themselves; here
// its bases are known.
IBaseFilter* SampleGrabberFilter(Z_CSampleGrabber* grabber) { return grabber; }
Z_ISampleGrabber* SampleGrabberInterface(Z_CSampleGrabber* grabber) { return grabber; }

}  // namespace plat
