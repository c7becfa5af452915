/*
 * Hands out media samples from a pool guarded by one mutex and one condition variable.
 * SetProperties has to come before Commit, which builds the samples; GetBuffer then pops one from
 * the free list and gives it out with a single reference. The holder's last Release sends the
 * sample through Return to that list, so a buffer goes round without a new allocation. Each sample
 * in use also holds a reference on the allocator, taken in GetBuffer and dropped in Return.
 */
#include "platform/dshow/allocator.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/com_object.h"

namespace plat::dshow {

namespace {

class MemAllocator;

// Only the reference count is atomic. The other fields have no lock, so threads that share a
// sample must order their own calls to the setters and getters.
class MediaSample final : public IMediaSample {
 public:
  MediaSample(MemAllocator* owner, BYTE* buffer, LONG size) : owner_(owner), buffer_(buffer), size_(size) {}
  ~MediaSample() { ClearType(); }

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IMediaSample) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IMediaSample*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override;

  HRESULT GetPointer(BYTE** buffer) override {
    if (!buffer) return E_POINTER;
    *buffer = buffer_;
    return S_OK;
  }
  LONG GetSize() override { return size_; }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    if (!start || !stop) return E_POINTER;
    // A start without a stop is still a success: a start of 1000 gives a stop of 1001 and
    // VFW_S_NO_STOP_TIME_VALUE, which passes SUCCEEDED.
    if (!hasTime_) return VFW_E_SAMPLE_TIME_NOT_SET_VALUE;
    *start = start_;
    *stop = hasStop_ ? stop_ : start_ + 1;
    return hasStop_ ? S_OK : VFW_S_NO_STOP_TIME_VALUE;
  }
  HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    hasTime_ = start != nullptr;
    // A stop counts only together with a start, so a null start clears both times.
    hasStop_ = start && stop;
    if (start) start_ = *start;
    if (stop) stop_ = *stop;
    return S_OK;
  }
  HRESULT IsSyncPoint() override { return sync_ ? S_OK : S_FALSE; }
  HRESULT SetSyncPoint(BOOL sync) override {
    sync_ = sync != 0;
    return S_OK;
  }
  HRESULT IsPreroll() override { return preroll_ ? S_OK : S_FALSE; }
  HRESULT SetPreroll(BOOL preroll) override {
    preroll_ = preroll != 0;
    return S_OK;
  }
  LONG GetActualDataLength() override { return actual_; }
  HRESULT SetActualDataLength(LONG bytes) override {
    if (bytes < 0 || bytes > size_) return VFW_E_BUFFER_OVERFLOW;
    actual_ = bytes;
    return S_OK;
  }
  HRESULT GetMediaType(AM_MEDIA_TYPE** type) override {
    if (!type) return E_POINTER;
    *type = type_ ? CreateMediaType(type_) : nullptr;
    return type_ ? S_OK : S_FALSE;
  }
  HRESULT SetMediaType(AM_MEDIA_TYPE* type) override {
    ClearType();
    if (type) type_ = CreateMediaType(type);
    return type && !type_ ? E_OUTOFMEMORY : S_OK;
  }
  HRESULT IsDiscontinuity() override { return discontinuity_ ? S_OK : S_FALSE; }
  HRESULT SetDiscontinuity(BOOL discontinuity) override {
    discontinuity_ = discontinuity != 0;
    return S_OK;
  }
  HRESULT GetMediaTime(LONGLONG* start, LONGLONG* stop) override {
    if (!start || !stop) return E_POINTER;
    if (!hasMediaTime_) return VFW_E_MEDIA_TIME_NOT_SET_VALUE;
    *start = mediaStart_;
    *stop = mediaStop_;
    return S_OK;
  }
  HRESULT SetMediaTime(LONGLONG* start, LONGLONG* stop) override {
    // Media times are set as a pair; a null for either one clears both.
    hasMediaTime_ = start && stop;
    if (hasMediaTime_) {
      mediaStart_ = *start;
      mediaStop_ = *stop;
    }
    return S_OK;
  }

  // Back to the state of a fresh buffer, with one reference.
  void Reset() {
    ClearType();
    hasTime_ = hasStop_ = hasMediaTime_ = sync_ = preroll_ = discontinuity_ = false;
    actual_ = 0;
    // Stored outright instead of counted up: GetBuffer calls this on a sample just taken from the
    // free list, whose count is 0 and which nobody else holds.
    references_ = 1;
  }

 private:
  // Known to callers of GetTime and GetMediaTime only by value.
  static constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET_VALUE = static_cast<HRESULT>(0x80040249u);
  static constexpr HRESULT VFW_S_NO_STOP_TIME_VALUE = static_cast<HRESULT>(0x00040270u);
  static constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET_VALUE = static_cast<HRESULT>(0x80040251u);

  void ClearType() {
    if (type_) DeleteMediaType(type_);
    type_ = nullptr;
  }
  MemAllocator* owner_;
  BYTE* buffer_;
  LONG size_;
  std::atomic<ULONG> references_{0};
  LONG actual_ = 0;
  bool hasTime_ = false, hasStop_ = false, hasMediaTime_ = false;
  bool sync_ = false, preroll_ = false, discontinuity_ = false;
  REFERENCE_TIME start_ = 0, stop_ = 0;
  LONGLONG mediaStart_ = 0, mediaStop_ = 0;
  AM_MEDIA_TYPE* type_ = nullptr;
};

class MemAllocator final : public ComObject<IMemAllocator> {
 public:
  MemAllocator() : ComObject(IID_IMemAllocator) {}

  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    if (!request || !actual) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (committed_) return VFW_E_ALREADY_COMMITTED;
    // With no sample in use the free list is as long as the pool. Three free out of four means
    // that one is still held, and the properties must not change under it.
    if (free_.size() != samples_.size()) return VFW_E_BUFFERS_OUTSTANDING;
    if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0 || request->cbAlign < 0)
      return E_INVALIDARG;
    // Alignment is a power of two; 0 means 1.
    LONG align = std::max<LONG>(request->cbAlign, 1);
    // A power of two has a single bit set, so 16 & 15 is 0 and passes, while 12 & 11 is 8 and is
    // refused.
    if ((align & (align - 1)) != 0) return VFW_E_BADALIGN;
    properties_ = *request;
    properties_.cbAlign = align;
    properties_.cBuffers = std::max<LONG>(request->cBuffers, 1);
    set_ = true;
    *actual = properties_;
    return S_OK;
  }
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* properties) override {
    if (!properties) return E_POINTER;
    std::lock_guard lock(mutex_);
    *properties = properties_;
    return S_OK;
  }
  HRESULT Commit() override {
    std::lock_guard lock(mutex_);
    if (!set_) return VFW_E_SIZENOTSET;
    if (committed_) return S_OK;
    if (samples_.empty()) {
      const size_t bytes = static_cast<size_t>(properties_.cbBuffer) + properties_.cbPrefix;
      for (LONG i = 0; i < properties_.cBuffers; ++i) {
        // A request for zero bytes asks for one, because malloc(0) may return null and would then
        // pass for a lack of memory.
        auto* memory = static_cast<BYTE*>(std::malloc(bytes ? bytes : 1));
        if (!memory) return E_OUTOFMEMORY;
        memory_.push_back(memory);
        // The sample sees only the part after the prefix: with a prefix of 16 and a buffer of 4096
        // the block has 4112 bytes, GetPointer gives byte 16 and GetSize 4096.
        samples_.push_back(std::make_unique<MediaSample>(this, memory + properties_.cbPrefix, properties_.cbBuffer));
        free_.push_back(samples_.back().get());
      }
    }
    committed_ = true;
    return S_OK;
  }
  HRESULT Decommit() override {
    std::lock_guard lock(mutex_);
    committed_ = false;
    returned_.notify_all();
    return S_OK;
  }
  HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    std::unique_lock lock(mutex_);
    // Raised and lowered under the mutex, which only the wait gives up, so Waiting never counts a
    // call that found a buffer at once.
    ++waiting_;
    // Being decommitted ends the wait too, and is tested first below, so no sample goes out after
    // Decommit even when some are free.
    returned_.wait(lock, [&] { return !committed_ || !free_.empty(); });
    --waiting_;
    if (!committed_) return VFW_E_NOT_COMMITTED;
    MediaSample* s = free_.back();
    free_.pop_back();
    s->Reset();
    AddRef();  // the sample's, given back in Return
    *sample = s;
    return S_OK;
  }
  // Gives nothing back to the pool; a sample returns only through its own last Release.
  HRESULT ReleaseBuffer(IMediaSample* sample) override { return sample ? S_OK : E_POINTER; }

  int Waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

  // Runs on whichever thread drops the last reference. After a Decommit the sample still joins the
  // free list.
  void Return(MediaSample* sample) {
    {
      std::lock_guard lock(mutex_);
      free_.push_back(sample);
      returned_.notify_all();
    }
    // Must stay outside the scope of the lock: this may be the allocator's last reference, and its
    // destructor would destroy a mutex that is still held.
    Release();
  }

 private:
  // Reached only with no sample in use, since each of those holds a reference.
  ~MemAllocator() override {
    samples_.clear();
    for (BYTE* m : memory_) std::free(m);
  }
  std::mutex mutex_;
  std::condition_variable returned_;
  ALLOCATOR_PROPERTIES properties_{};
  bool set_ = false;
  bool committed_ = false;
  int waiting_ = 0;  // GetBuffer calls inside their wait
  std::vector<BYTE*> memory_;
  std::vector<std::unique_ptr<MediaSample>> samples_;
  std::vector<MediaSample*> free_;
};

ULONG MediaSample::Release() {
  // Kept in a local because Return may destroy the allocator and this sample with it; no member
  // may be touched after that call.
  ULONG left = --references_;
  if (left == 0) owner_->Return(this);
  return left;
}

}  // namespace

IMemAllocator* CreateMemAllocator() { return new (std::nothrow) MemAllocator(); }

int WaitingForBuffer(IMemAllocator* allocator) { return static_cast<MemAllocator*>(allocator)->Waiting(); }

}  // namespace plat::dshow
