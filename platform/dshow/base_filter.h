// The filter base classes of the DirectShow stand-in, which every filter of
// the family (and a program's own filters) derives from:
//
// - BaseFilter: reference count, state (stopped, paused, running), the
//   reference clock, the graph it joined and the event sink it reports to.
//   A derived filter lists its pins (GetPinCount, GetPin) and may answer
//   more interfaces (GetInterface).
// - BasePin: connection and media-type agreement. An output pin's Connect
//   tries the receiver's preferred types, then its own; each type must pass
//   this pin's CheckMediaType and the receiver's ReceiveConnection. Pins
//   count their references on their filter.
// - BaseInputPin: IMemInputPin with an allocator of its own to offer.
// - BaseOutputPin: agrees on the allocator with the IMemInputPin it connects
//   to (DecideBufferSize sets the sizes), commits it while active and
//   delivers samples and the end of the stream.
// - StreamingFilter: a filter that pushes samples from a streaming thread
//   of its own (Stream), started when the filter leaves the stopped state
//   ready to stream, and asked to end (stopping()) and joined on Stop; the
//   pins going inactive decommit the allocators first, which wakes the
//   thread where it waits for a buffer.
// - BaseRenderer: a filter with one input pin that renders each sample
//   (DoRenderSample) when its start time comes on the reference clock, at
//   once without a clock; a sample that arrives while paused is offered to
//   OnReceiveFirstSample (a video renderer shows it as the still picture of
//   the paused graph) and then waits for Run. Until that sample (or the end
//   of the stream) has come, the paused renderer's GetState answers
//   VFW_S_STATE_INTERMEDIATE. The end of the stream sends EC_COMPLETE while
//   running (or at Run).
//
// Locks: a filter's state lock is held for state changes and connections;
// streaming threads never take it while they wait, so Stop always ends a
// wait in Receive or in an allocator's GetBuffer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/dshow/dshow.h"

namespace plat::dshow {

class BaseFilter;

class BasePin : public IPin {
 public:
  BasePin(BaseFilter* filter, const WCHAR* name, PIN_DIRECTION direction);
  virtual ~BasePin();
  BasePin(const BasePin&) = delete;
  BasePin& operator=(const BasePin&) = delete;

  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* direction) override;
  HRESULT QueryId(WCHAR** id) override;
  HRESULT QueryAccept(const AM_MEDIA_TYPE* type) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
  HRESULT QueryInternalConnections(IPin** pins, ULONG* count) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // S_OK for a type this pin takes.
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) = 0;
  // The pin's preferred types in order; VFW_S_NO_MORE_ITEMS past the last.
  virtual HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type);
  // Called with the agreed type as the connection is made.
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type);
  // The last step of a connection; a failure undoes it.
  virtual HRESULT CompleteConnect(IPin* peer);
  // The connection is going: let go of what CompleteConnect took.
  virtual void BreakConnect();
  // Interfaces beyond IPin, or null.
  virtual void* GetInterface(const IID& iid);
  // The filter leaves or enters the stopped state.
  virtual HRESULT Active();
  virtual HRESULT Inactive();

  bool IsConnected() const { return connected_ != nullptr; }
  IPin* connected() const { return connected_; }
  const AM_MEDIA_TYPE& mediaType() const { return type_; }
  PIN_DIRECTION direction() const { return direction_; }
  const std::u16string& name() const { return name_; }
  BaseFilter* filter() const { return filter_; }

 protected:
  HRESULT AttemptConnection(IPin* receiver, const AM_MEDIA_TYPE* type);
  HRESULT TryTypes(IPin* receiver, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types);
  // Lets go of the peer and the agreed type.
  void ForgetConnection();

  BaseFilter* filter_;
  std::u16string name_;
  PIN_DIRECTION direction_;
  IPin* connected_ = nullptr;  // referenced
  AM_MEDIA_TYPE type_{};
  std::atomic<bool> flushing_{false};
};

class BaseInputPin : public BasePin, public IMemInputPin {
 public:
  BaseInputPin(BaseFilter* filter, const WCHAR* name);
  ~BaseInputPin() override;

  HRESULT QueryInterface(const IID& iid, void** object) override { return BasePin::QueryInterface(iid, object); }
  ULONG AddRef() override { return BasePin::AddRef(); }
  ULONG Release() override { return BasePin::Release(); }

  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
  // Checks the streaming state: VFW_E_WRONG_STATE while stopped, S_FALSE
  // while flushing. Derived pins do their work after it.
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
  HRESULT ReceiveCanBlock() override;

  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  void* GetInterface(const IID& iid) override;
  void BreakConnect() override;
  HRESULT Inactive() override;

 protected:
  IMemAllocator* allocator_ = nullptr;  // referenced
};

class BaseOutputPin : public BasePin {
 public:
  BaseOutputPin(BaseFilter* filter, const WCHAR* name);
  ~BaseOutputPin() override;

  // Sets the allocator's sizes for the agreed type.
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;

  HRESULT CompleteConnect(IPin* peer) override;
  void BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  // A free sample of the agreed allocator (waits for one).
  HRESULT GetDeliveryBuffer(IMediaSample** sample);
  HRESULT Deliver(IMediaSample* sample);
  HRESULT DeliverEndOfStream();
  HRESULT DeliverBeginFlush();
  HRESULT DeliverEndFlush();

 protected:
  IMemInputPin* input_ = nullptr;       // referenced
  IMemAllocator* allocator_ = nullptr;  // referenced
};

class BaseFilter : public IBaseFilter {
 public:
  explicit BaseFilter(const CLSID& clsid);
  BaseFilter(const BaseFilter&) = delete;
  BaseFilter& operator=(const BaseFilter&) = delete;

  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;
  HRESULT EnumPins(IEnumPins** pins) override;
  HRESULT FindPin(const WCHAR* id, IPin** pin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, const WCHAR* name) override;
  HRESULT QueryVendorInfo(WCHAR** vendor) override;

  virtual int GetPinCount() = 0;
  virtual BasePin* GetPin(int index) = 0;
  // Interfaces beyond IBaseFilter, or null.
  virtual void* GetInterface(const IID& iid);
  // Sends an event to the graph's sink (nothing outside a graph).
  void NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);

  FILTER_STATE state() const { return state_.load(); }
  REFERENCE_TIME startTime() const { return start_.load(); }
  IReferenceClock* clock() const { return clock_; }
  std::recursive_mutex& stateLock() { return lock_; }

 protected:
  virtual ~BaseFilter();

  std::recursive_mutex lock_;
  std::atomic<FILTER_STATE> state_{State_Stopped};
  // Read by streaming threads while Run sets it.
  std::atomic<REFERENCE_TIME> start_{0};
  IReferenceClock* clock_ = nullptr;  // referenced
  IFilterGraph* graph_ = nullptr;     // not referenced: the graph holds the filter
  IMediaEventSink* sink_ = nullptr;   // the graph's, likewise
  std::u16string name_;

 private:
  std::atomic<ULONG> references_{1};
  CLSID clsid_;
};

class StreamingFilter : public BaseFilter {
 public:
  using BaseFilter::BaseFilter;

  HRESULT Pause() override;
  HRESULT Stop() override;

 protected:
  // A derived filter's destructor calls Stop: the thread runs its code.
  ~StreamingFilter() override = default;
  // Whether the thread may start as the filter leaves the stopped state
  // (its pins connected, its source at hand); asked under the state lock.
  virtual bool ReadyToStream() = 0;
  // The streaming thread's body: it returns soon after stopping() turns true.
  virtual void Stream() = 0;
  bool stopping() const { return stopping_; }

 private:
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

class BaseRenderer : public BaseFilter {
 public:
  BaseRenderer(const CLSID& clsid, const WCHAR* pinName);

  // The renderer's own part: which types it takes, the type agreed on, and
  // the rendering of one sample.
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type);
  virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;
  // False for renderers that pace themselves (the audio renderer writes
  // ahead into its device buffer).
  virtual bool WaitsForSampleTimes() const { return true; }
  // The whole stream has been rendered; the default sends EC_COMPLETE.
  virtual void OnEndOfStream();
  // A sample arrived while paused, before it waits for Run; the default
  // does nothing.
  virtual void OnReceiveFirstSample(IMediaSample* sample);

  int GetPinCount() override { return 1; }
  BasePin* GetPin(int index) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  // Paused and still waiting for a sample or the end of the stream (for at
  // most `milliseconds`): VFW_S_STATE_INTERMEDIATE.
  HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) override;

  // Called by the input pin.
  HRESULT Receive(IMediaSample* sample);
  HRESULT EndOfStream();
  void Flush(bool begin);
  BaseInputPin* input();

 protected:
  ~BaseRenderer() override;
  // Waits while `keepWaiting` holds and the renderer is neither stopped nor
  // flushing; false when the wait ended that way.
  template <class Predicate>
  bool WaitStreaming(std::unique_lock<std::mutex>& lock, Predicate keepWaiting);
  void SendCompleteIfDue();

  class InputPin;
  InputPin* pin_;
  std::mutex streamLock_;
  std::condition_variable wake_;
  bool endOfStream_ = false;
  bool completeSent_ = false;
  bool cued_ = false;  // paused with a sample waiting, or the stream ended
  bool flushing_ = false;
};

// An IEnumMediaTypes over a pin's GetMediaType list.
HRESULT MakeMediaTypeEnumerator(BasePin* pin, IEnumMediaTypes** types);
// Whether `type` has every field `partial` sets (GUID_NULL: any).
bool MediaTypeMatches(const AM_MEDIA_TYPE& type, const AM_MEDIA_TYPE* partial);

}  // namespace plat::dshow
