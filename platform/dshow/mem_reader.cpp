/*
 * Serves a caller's in-memory bytes to a downstream filter through IAsyncReader. Each read goes
 * from the pin to the stream object, which clips it to the bytes that exist. Asynchronous requests
 * do their copy inside the call and leave the sample in a queue that WaitForNext empties in order.
 * The filter holds its pin but only borrows the stream, so the stream has to stay until the
 * filter's last reference is gone.
 */
#include "platform/dshow/mem_reader.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

#include "platform/dshow/allocator.h"

namespace plat {

// A CLSID of our own: the reader is never made through COM.
inline constexpr CLSID CLSID_MemReader{0x6A8E3F21, 0x5B0C, 0x4C7E, {0x9D, 0x41, 0x2E, 0x7B, 0x11, 0x58, 0xA3, 0x90}};

LONG Z_CMemStream::Read(LONGLONG position, LONG bytes, BYTE* out) const {
  if (position < 0 || position >= bytes_ || bytes <= 0) return 0;
  // The minimum is taken in 64 bits, so the cast is in range: 512 bytes asked at 512 of a 700-byte
  // stream give 188.
  LONG n = static_cast<LONG>(std::min<LONGLONG>(bytes, bytes_ - position));
  std::memcpy(out, data_ + position, static_cast<size_t>(n));
  return n;
}

// Z_CMemReader, declared in the header, holds its pin by value: the pin's
// class is not file-local either.
class MemReaderPin final : public dshow::BasePin, public IAsyncReader {
 public:
  MemReaderPin(dshow::BaseFilter* filter, Z_CMemStream* stream, const AM_MEDIA_TYPE& type)
      : BasePin(filter, u"Output", PINDIR_OUTPUT), stream_(stream) {
    // A deep copy, so the caller may free its own type once the constructor returns.
    CopyMediaType(&offered_, &type);
  }
  ~MemReaderPin() override { FreeMediaType(offered_); }

  // Both bases bring the IUnknown methods; forwarding them to BasePin keeps one reference count
  // whichever interface is held.
  HRESULT QueryInterface(const IID& iid, void** object) override { return BasePin::QueryInterface(iid, object); }
  ULONG AddRef() override { return BasePin::AddRef(); }
  ULONG Release() override { return BasePin::Release(); }
  void* GetInterface(const IID& iid) override {
    // The cast matters: a void pointer to the pin itself would not point at its IAsyncReader part.
    return iid == IID_IAsyncReader ? static_cast<IAsyncReader*>(this) : nullptr;
  }

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
    if (!type) return E_POINTER;
    return type->majortype == offered_.majortype && type->subtype == offered_.subtype ? S_OK : S_FALSE;
  }
  HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override {
    if (index != 0) return VFW_S_NO_MORE_ITEMS;
    return CopyMediaType(type, &offered_);
  }

  HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* properties,
                           IMemAllocator** actual) override {
    if (!properties || !actual) return E_POINTER;
    IMemAllocator* allocator = preferred;
    if (allocator)
      allocator->AddRef();
    else
      allocator = dshow::CreateMemAllocator();
    if (!allocator) return E_OUTOFMEMORY;
    ALLOCATOR_PROPERTIES got{};
    HRESULT hr = allocator->SetProperties(properties, &got);
    if (FAILED(hr)) {
      allocator->Release();
      return hr;
    }
    *actual = allocator;
    return S_OK;
  }
  // Requests are served at once and queued for WaitForNext; the sample's
  // start time is its byte position × 10^7.
  HRESULT Request(IMediaSample* sample, DWORD_PTR user) override {
    if (!sample) return E_POINTER;
    // A short read is S_FALSE, which is no failure, so the sample is still queued with its reduced
    // length.
    HRESULT hr = SyncReadAligned(sample);
    if (FAILED(hr)) return hr;
    // The queue's own reference, which WaitForNext hands on to its caller and BeginFlush gives
    // back.
    sample->AddRef();
    std::lock_guard lock(mutex_);
    done_.push_back(Done{sample, user});
    return S_OK;
  }
  HRESULT WaitForNext(DWORD, IMediaSample** sample, DWORD_PTR* user) override {
    if (!sample || !user) return E_POINTER;
    std::lock_guard lock(mutex_);
    *sample = nullptr;
    // The timeout is ignored: reads finish within Request, so waiting on an empty queue would gain
    // nothing.
    if (done_.empty()) return VFW_E_TIMEOUT_VALUE;
    *sample = done_.front().sample;
    *user = done_.front().user;
    done_.pop_front();
    return S_OK;
  }
  HRESULT SyncReadAligned(IMediaSample* sample) override {
    if (!sample) return E_POINTER;
    REFERENCE_TIME start, stop;
    if (FAILED(sample->GetTime(&start, &stop))) return E_INVALIDARG;
    LONGLONG position = start / kReferenceTimePerSecond;
    // Times 5,120,000,000 to 10,240,000,000 mean position 512 and 512 bytes, cut to the sample's
    // buffer size if that is smaller.
    LONG bytes = static_cast<LONG>(std::min<LONGLONG>((stop - start) / kReferenceTimePerSecond, sample->GetSize()));
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    LONG got = stream_->Read(position, bytes, buffer);
    sample->SetActualDataLength(got);
    return got == bytes ? S_OK : S_FALSE;
  }
  HRESULT SyncRead(LONGLONG position, LONG bytes, BYTE* buffer) override {
    if (!buffer) return E_POINTER;
    if (bytes < 0) return E_INVALIDARG;
    LONG got = stream_->Read(position, bytes, buffer);
    // The missing tail is zeroed, so the caller never sees stale buffer contents; past the end
    // that is the whole buffer.
    if (got < bytes) std::memset(buffer + got, 0, static_cast<size_t>(bytes - got));
    return got == bytes ? S_OK : S_FALSE;
  }
  HRESULT Length(LONGLONG* total, LONGLONG* available) override {
    if (!total || !available) return E_POINTER;
    *total = *available = stream_->Size();
    return S_OK;
  }
  HRESULT BeginFlush() override {
    std::lock_guard lock(mutex_);
    for (Done& d : done_) d.sample->Release();
    done_.clear();
    return S_OK;
  }
  HRESULT EndFlush() override { return S_OK; }

 private:
  static constexpr HRESULT VFW_E_TIMEOUT_VALUE = static_cast<HRESULT>(0x8004022Eu);
  struct Done {
    IMediaSample* sample;
    DWORD_PTR user;
  };
  Z_CMemStream* stream_;
  AM_MEDIA_TYPE offered_{};
  // Guards done_ alone; reads need no lock, as the stream's fields don't change after
  // construction.
  std::mutex mutex_;
  std::deque<Done> done_;
};

class Z_CMemReader final : public dshow::BaseFilter {
 public:
  Z_CMemReader(Z_CMemStream* stream, const AM_MEDIA_TYPE& type)
      : BaseFilter(CLSID_MemReader), pin_(this, stream, type) {
    name_ = u"Mem Reader";
  }
  int GetPinCount() override { return 1; }
  dshow::BasePin* GetPin(int index) override { return index == 0 ? &pin_ : nullptr; }

 private:
  // Samples never collected still hold references, which are given back here while the pin exists.
  ~Z_CMemReader() override { pin_.BeginFlush(); }
  MemReaderPin pin_;
};

Z_CMemStream* CreateMemStream(const BYTE* data, LONGLONG bytes) { return new (std::nothrow) Z_CMemStream(data, bytes); }

void DeleteMemStream(Z_CMemStream* stream) { delete stream; }

Z_CMemReader* CreateMemReader(Z_CMemStream* stream, const AM_MEDIA_TYPE* type, HRESULT* result) {
  Z_CMemReader* reader = stream && type ? new (std::nothrow) Z_CMemReader(stream, *type) : nullptr;
  if (result) *result = reader ? S_OK : (stream && type ? E_OUTOFMEMORY : E_POINTER);
  return reader;
}

void DeleteMemReader(Z_CMemReader* reader) {
  // Drops only the creator's reference; a graph that still holds the filter keeps it, and its use
  // of the stream, alive.
  if (reader) reader->Release();
}

IBaseFilter* MemReaderFilter(Z_CMemReader* reader) { return reader; }

}  // namespace plat
