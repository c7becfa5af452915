/*
 * Connects filters pin to pin, moves samples between them and carries the stop, pause and run
 * states that govern the flow. An output pin leads the connection: it proposes media types, has
 * the receiver accept one and then settles the allocator both sides share. Pausing from stopped
 * commits the allocators through the pins and starts a streaming filter's thread, and stopping
 * decommits them, which frees a thread that waits for a buffer. A renderer holds what it receives
 * until the graph runs and the sample is due. The filter's lock covers connections and state
 * changes, while the renderer's separate stream lock covers waiting samples, so Stop can go ahead
 * while a sample is held.
 */
#include "platform/dshow/base_filter.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/dshow/allocator.h"
#include "platform/dshow/enumerators.h"
#include "platform/dshow/registry.h"

namespace plat::dshow {

namespace {

// Cuts a long name to capacity - 1 characters and always ends it with a zero: with a capacity of
// 128, a name of 200 keeps its first 127. The capacity must be at least 1, or the subtraction
// wraps round.
void CopyName(WCHAR* out, size_t capacity, const std::u16string& name) {
  size_t n = std::min(name.size(), capacity - 1);
  std::copy_n(name.data(), n, out);
  out[n] = 0;
}

// False for a null type as well, which sends Connect on to try the types both pins list.
bool FullySpecified(const AM_MEDIA_TYPE* type) {
  return type && type->majortype != GUID_NULL && type->subtype != GUID_NULL && type->formattype != GUID_NULL;
}

class MediaTypeEnumerator final : public ComObject<IEnumMediaTypes> {
 public:
  MediaTypeEnumerator(BasePin* pin, int position) : ComObject(IID_IEnumMediaTypes), pin_(pin), position_(position) {
    // A pin passes its references on to its filter, so an open enumerator keeps the whole filter
    // alive.
    pin_->AddRef();
  }
  HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
    // Without `fetched` a caller of more than one could not tell how many entries were filled.
    if (!types || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    while (n < count) {
      AM_MEDIA_TYPE type{};
      if (pin_->GetMediaType(position_, &type) != S_OK) break;
      ++position_;
      types[n] = CreateMediaType(&type);
      // The caller gets the copy made above; the format block the pin put into the local type is
      // freed here.
      FreeMediaType(type);
      if (!types[n]) break;
      ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  // Not checked against the pin's list; going past the end shows only in the next Next.
  HRESULT Skip(ULONG count) override {
    position_ += static_cast<int>(count);
    return S_OK;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumMediaTypes** copy) override {
    if (!copy) return E_POINTER;
    *copy = new (std::nothrow) MediaTypeEnumerator(pin_, position_);
    return *copy ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~MediaTypeEnumerator() override { pin_->Release(); }
  BasePin* pin_;
  int position_;
};

}  // namespace

// A null `partial`, or a GUID_NULL in one of its fields, matches anything. With only the major
// type set to video, every video type passes whatever its subtype and format.
bool MediaTypeMatches(const AM_MEDIA_TYPE& type, const AM_MEDIA_TYPE* partial) {
  if (!partial) return true;
  if (partial->majortype != GUID_NULL && partial->majortype != type.majortype) return false;
  if (partial->subtype != GUID_NULL && partial->subtype != type.subtype) return false;
  return partial->formattype == GUID_NULL || partial->formattype == type.formattype;
}

HRESULT MakeMediaTypeEnumerator(BasePin* pin, IEnumMediaTypes** types) {
  if (!types) return E_POINTER;
  *types = new (std::nothrow) MediaTypeEnumerator(pin, 0);
  return *types ? S_OK : E_OUTOFMEMORY;
}

// ---------------------------------------------------------------- BasePin

BasePin::BasePin(BaseFilter* filter, const WCHAR* name, PIN_DIRECTION direction)
    : filter_(filter), name_(name ? name : u""), direction_(direction) {}

BasePin::~BasePin() {
  if (connected_) connected_->Release();
  FreeMediaType(type_);
}

// Subclasses add interfaces through GetInterface, which returns a plain pointer; the reference for
// the caller is taken once, below.
HRESULT BasePin::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_IPin) {
    *object = static_cast<IPin*>(this);
  } else if (void* other = GetInterface(iid)) {
    *object = other;
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

// A pin has no count of its own: it lives as long as its filter, and a reference on the pin is one
// on the filter. Two connected filters of this kind therefore keep each other alive until their
// pins disconnect.
ULONG BasePin::AddRef() { return filter_->AddRef(); }
ULONG BasePin::Release() { return filter_->Release(); }

// Called on the output pin, with its filter stopped. A complete type is tried alone, with no
// fallback; a partial or null one only narrows the lists tried below.
HRESULT BasePin::Connect(IPin* receiver, const AM_MEDIA_TYPE* type) {
  if (!receiver) return E_POINTER;
  std::lock_guard lock(filter_->stateLock());
  if (direction_ != PINDIR_OUTPUT) return E_UNEXPECTED;
  if (connected_) return VFW_E_ALREADY_CONNECTED;
  if (filter_->state() != State_Stopped) return VFW_E_NOT_STOPPED;
  PIN_DIRECTION theirs;
  if (FAILED(receiver->QueryDirection(&theirs)) || theirs != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  if (FullySpecified(type)) return AttemptConnection(receiver, type);
  // The receiver's preferences first, then ours.
  IEnumMediaTypes* types = nullptr;
  if (SUCCEEDED(receiver->EnumMediaTypes(&types)) && types) {
    HRESULT hr = TryTypes(receiver, type, types);
    types->Release();
    if (SUCCEEDED(hr)) return hr;
  }
  if (SUCCEEDED(EnumMediaTypes(&types))) {
    HRESULT hr = TryTypes(receiver, type, types);
    types->Release();
    if (SUCCEEDED(hr)) return hr;
  }
  return VFW_E_NO_ACCEPTABLE_TYPES;
}

// Stops at the first type that connects. A refused attempt leaves this pin unconnected again, so
// the next type starts afresh.
HRESULT BasePin::TryTypes(IPin* receiver, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types) {
  AM_MEDIA_TYPE* type = nullptr;
  ULONG fetched = 0;
  while (types->Next(1, &type, &fetched) == S_OK && fetched == 1) {
    HRESULT hr = MediaTypeMatches(*type, partial) ? AttemptConnection(receiver, type) : VFW_E_TYPE_NOT_ACCEPTED;
    DeleteMediaType(type);
    if (SUCCEEDED(hr)) return hr;
  }
  return VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT BasePin::AttemptConnection(IPin* receiver, const AM_MEDIA_TYPE* type) {
  // Checked before anything is stored, so a refused type needs no undoing.
  if (CheckMediaType(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  connected_ = receiver;
  connected_->AddRef();
  HRESULT hr = SetMediaType(type);
  // The receiver stores its side first, because CompleteConnect goes on to settle the allocator
  // with it.
  if (SUCCEEDED(hr)) hr = receiver->ReceiveConnection(this, type);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(receiver);
    // Only needed here: a receiver that failed inside ReceiveConnection has already dropped its
    // side, but one that accepted still counts itself connected.
    if (FAILED(hr)) receiver->Disconnect();
  }
  if (FAILED(hr)) ForgetConnection();
  return hr;
}

// Needs a connected pin, as connected_ is used without a test. BreakConnect comes first so that an
// override still finds the peer and the type in place.
void BasePin::ForgetConnection() {
  BreakConnect();
  connected_->Release();
  connected_ = nullptr;
  FreeMediaType(type_);
  type_ = AM_MEDIA_TYPE{};
}

// The input pin's half of Connect, called by the output pin. On failure it undoes its own side
// only and leaves the connector's to the caller.
HRESULT BasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (!connector || !type) return E_POINTER;
  std::lock_guard lock(filter_->stateLock());
  if (direction_ != PINDIR_INPUT) return E_UNEXPECTED;
  if (connected_) return VFW_E_ALREADY_CONNECTED;
  if (filter_->state() != State_Stopped) return VFW_E_NOT_STOPPED;
  if (CheckMediaType(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  connected_ = connector;
  connected_->AddRef();
  HRESULT hr = SetMediaType(type);
  if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
  if (FAILED(hr)) ForgetConnection();
  return hr;
}

// Drops this side only; the peer stays connected until its own Disconnect is called. S_FALSE means
// that there was nothing to drop.
HRESULT BasePin::Disconnect() {
  std::lock_guard lock(filter_->stateLock());
  if (!connected_) return S_FALSE;
  if (filter_->state() != State_Stopped) return VFW_E_NOT_STOPPED;
  ForgetConnection();
  return S_OK;
}

HRESULT BasePin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  std::lock_guard lock(filter_->stateLock());
  *pin = connected_;
  if (!connected_) return VFW_E_NOT_CONNECTED;
  connected_->AddRef();
  return S_OK;
}

HRESULT BasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  std::lock_guard lock(filter_->stateLock());
  if (!connected_) {
    *type = AM_MEDIA_TYPE{};
    return VFW_E_NOT_CONNECTED;
  }
  // A copy, so the caller frees its format block and this pin's type stays untouched.
  return CopyMediaType(type, &type_);
}

HRESULT BasePin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = filter_;
  // The caller owns this reference and has to release the filter.
  filter_->AddRef();
  info->dir = direction_;
  CopyName(info->achName, MAX_PIN_NAME, name_);
  return S_OK;
}

HRESULT BasePin::QueryDirection(PIN_DIRECTION* direction) {
  if (!direction) return E_POINTER;
  *direction = direction_;
  return S_OK;
}

// The id is the pin's name, the same string FindPin compares with. The caller frees it with
// CoTaskMemFree.
HRESULT BasePin::QueryId(WCHAR** id) {
  if (!id) return E_POINTER;
  *id = static_cast<WCHAR*>(CoTaskMemAlloc((name_.size() + 1) * sizeof(WCHAR)));
  if (!*id) return E_OUTOFMEMORY;
  CopyName(*id, name_.size() + 1, name_);
  return S_OK;
}

HRESULT BasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  // Any answer other than S_OK, failures included, becomes S_FALSE.
  return CheckMediaType(type) == S_OK ? S_OK : S_FALSE;
}

HRESULT BasePin::EnumMediaTypes(IEnumMediaTypes** types) { return MakeMediaTypeEnumerator(this, types); }
HRESULT BasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
HRESULT BasePin::EndOfStream() { return S_OK; }
HRESULT BasePin::BeginFlush() {
  flushing_ = true;
  return S_OK;
}
HRESULT BasePin::EndFlush() {
  flushing_ = false;
  return S_OK;
}
HRESULT BasePin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }
// With no types of its own a pin lists none, so Connect then depends on the receiver's list or on
// a complete type.
HRESULT BasePin::GetMediaType(int, AM_MEDIA_TYPE*) { return VFW_S_NO_MORE_ITEMS; }

HRESULT BasePin::SetMediaType(const AM_MEDIA_TYPE* type) {
  // The old type goes first, so `type` must not point at type_ itself.
  FreeMediaType(type_);
  type_ = AM_MEDIA_TYPE{};
  return CopyMediaType(&type_, type);
}

HRESULT BasePin::CompleteConnect(IPin*) { return S_OK; }
void BasePin::BreakConnect() {}
void* BasePin::GetInterface(const IID&) { return nullptr; }
HRESULT BasePin::Active() { return S_OK; }
HRESULT BasePin::Inactive() { return S_OK; }

// ---------------------------------------------------------------- BaseInputPin

BaseInputPin::BaseInputPin(BaseFilter* filter, const WCHAR* name) : BasePin(filter, name, PINDIR_INPUT) {}

BaseInputPin::~BaseInputPin() {
  if (allocator_) allocator_->Release();
}

void* BaseInputPin::GetInterface(const IID& iid) {
  return iid == IID_IMemInputPin ? static_cast<IMemInputPin*>(this) : nullptr;
}

HRESULT BaseInputPin::GetAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  std::lock_guard lock(filter_->stateLock());
  // Made on the first request and kept, so later calls give the same allocator until BreakConnect
  // or NotifyAllocator replaces it.
  if (!allocator_) allocator_ = CreateMemAllocator();
  *allocator = allocator_;
  if (!allocator_) return E_OUTOFMEMORY;
  allocator_->AddRef();
  return S_OK;
}

HRESULT BaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL) {
  if (!allocator) return E_POINTER;
  std::lock_guard lock(filter_->stateLock());
  // Taken before the old one is released, because both are the same object when the output pin
  // settled on the allocator GetAllocator gave it.
  allocator->AddRef();
  if (allocator_) allocator_->Release();
  allocator_ = allocator;
  return S_OK;
}

HRESULT BaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

// Only the gate: a stopped filter is an error, a flush a quiet S_FALSE. Subclasses call this first
// and go on only with S_OK.
HRESULT BaseInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  if (filter_->state() == State_Stopped) return VFW_E_WRONG_STATE;
  return flushing_ ? S_FALSE : S_OK;
}

HRESULT BaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  if (!samples || !processed) return E_POINTER;
  HRESULT hr = S_OK;
  *processed = 0;
  while (*processed < count && (hr = Receive(samples[*processed])) == S_OK) ++*processed;
  return hr;
}

HRESULT BaseInputPin::ReceiveCanBlock() { return S_OK; }
HRESULT BaseInputPin::BeginFlush() { return BasePin::BeginFlush(); }
HRESULT BaseInputPin::EndFlush() { return BasePin::EndFlush(); }

void BaseInputPin::BreakConnect() {
  if (allocator_) {
    allocator_->Decommit();
    allocator_->Release();
  }
  allocator_ = nullptr;
}

// The output pin draws its buffers from this same allocator, so decommitting it here also wakes an
// upstream thread that waits in GetDeliveryBuffer.
HRESULT BaseInputPin::Inactive() {
  if (allocator_) allocator_->Decommit();
  return S_OK;
}

// ---------------------------------------------------------------- BaseOutputPin

BaseOutputPin::BaseOutputPin(BaseFilter* filter, const WCHAR* name) : BasePin(filter, name, PINDIR_OUTPUT) {}

// The connection's own references go here, before the base destructor releases the peer.
// BreakConnect nulls both fields, so it does no harm if it has already run.
BaseOutputPin::~BaseOutputPin() { BaseOutputPin::BreakConnect(); }

HRESULT BaseOutputPin::CompleteConnect(IPin* peer) {
  IMemInputPin* input = nullptr;
  if (FAILED(peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)))) return E_NOINTERFACE;
  // The receiver's allocator when it offers one, else our own; either way
  // with the sizes this pin needs.
  IMemAllocator* allocator = nullptr;
  if (FAILED(input->GetAllocator(&allocator)) || !allocator) allocator = CreateMemAllocator();
  if (!allocator) {
    input->Release();
    return E_OUTOFMEMORY;
  }
  // Zeroed because the next result is ignored: a pin that answers E_NOTIMPL leaves zeros for
  // DecideBufferSize to start from.
  ALLOCATOR_PROPERTIES request{};
  input->GetAllocatorRequirements(&request);
  HRESULT hr = DecideBufferSize(allocator, &request);
  if (SUCCEEDED(hr)) hr = input->NotifyAllocator(allocator, FALSE);
  if (FAILED(hr)) {
    allocator->Release();
    input->Release();
    return hr;
  }
  // Set only after everything succeeded, so a BreakConnect after a failure does not release them
  // again. The references from QueryInterface and GetAllocator pass to these fields.
  input_ = input;
  allocator_ = allocator;
  return S_OK;
}

void BaseOutputPin::BreakConnect() {
  if (allocator_) {
    allocator_->Decommit();
    allocator_->Release();
  }
  if (input_) input_->Release();
  allocator_ = nullptr;
  input_ = nullptr;
}

HRESULT BaseOutputPin::Active() { return allocator_ ? allocator_->Commit() : S_OK; }
HRESULT BaseOutputPin::Inactive() { return allocator_ ? allocator_->Decommit() : S_OK; }

// Can block until a sample comes back or the allocator is decommitted, so the caller must not hold
// a lock that either of these needs. The caller releases the sample.
HRESULT BaseOutputPin::GetDeliveryBuffer(IMediaSample** sample) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  if (!allocator_) return VFW_E_NO_ALLOCATOR;
  return allocator_->GetBuffer(sample, nullptr, nullptr, 0);
}

// Runs the receiver's code on the calling thread, and a paused renderer keeps it there until Run,
// Stop or a flush.
HRESULT BaseOutputPin::Deliver(IMediaSample* sample) { return input_ ? input_->Receive(sample) : VFW_E_NOT_CONNECTED; }
HRESULT BaseOutputPin::DeliverEndOfStream() { return connected_ ? connected_->EndOfStream() : VFW_E_NOT_CONNECTED; }
HRESULT BaseOutputPin::DeliverBeginFlush() { return connected_ ? connected_->BeginFlush() : VFW_E_NOT_CONNECTED; }
HRESULT BaseOutputPin::DeliverEndFlush() { return connected_ ? connected_->EndFlush() : VFW_E_NOT_CONNECTED; }

// ---------------------------------------------------------------- BaseFilter

BaseFilter::BaseFilter(const CLSID& clsid) : clsid_(clsid) { ++LiveObjectCount(); }

BaseFilter::~BaseFilter() {
  --LiveObjectCount();
  if (clock_) clock_->Release();
}

HRESULT BaseFilter::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_IMediaFilter || iid == IID_IBaseFilter) {
    *object = static_cast<IBaseFilter*>(this);
  } else if (void* other = GetInterface(iid)) {
    *object = other;
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG BaseFilter::AddRef() { return ++references_; }
ULONG BaseFilter::Release() {
  ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

void* BaseFilter::GetInterface(const IID&) { return nullptr; }

HRESULT BaseFilter::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = clsid_;
  return S_OK;
}

HRESULT BaseFilter::Stop() {
  std::lock_guard lock(lock_);
  // The state changes before the pins go inactive, so a thread woken by a decommit already finds
  // the filter stopped.
  FILTER_STATE old = state_.exchange(State_Stopped);
  if (old != State_Stopped)
    for (int i = 0; i < GetPinCount(); ++i) GetPin(i)->Inactive();
  return S_OK;
}

HRESULT BaseFilter::Pause() {
  std::lock_guard lock(lock_);
  // Only the step from stopped activates the pins; from running, just the state changes.
  if (state_ == State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      HRESULT hr = GetPin(i)->Active();
      if (FAILED(hr)) return hr;
    }
  }
  state_ = State_Paused;
  return S_OK;
}

HRESULT BaseFilter::Run(REFERENCE_TIME start) {
  std::lock_guard lock(lock_);
  if (state_ == State_Stopped) {
    // Pause is virtual, so a subclass that starts its work there also does so when run straight
    // from stopped.
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  // Stored before the state, because a renderer's waiting thread reads it without this lock once
  // it sees State_Running.
  start_ = start;
  state_ = State_Running;
  return S_OK;
}

HRESULT BaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = state_;
  return S_OK;
}

HRESULT BaseFilter::SetSyncSource(IReferenceClock* clock) {
  std::lock_guard lock(lock_);
  // Taken before the old clock is released, in case both are the same one.
  if (clock) clock->AddRef();
  if (clock_) clock_->Release();
  clock_ = clock;
  return S_OK;
}

HRESULT BaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  std::lock_guard lock(lock_);
  *clock = clock_;
  if (clock_) clock_->AddRef();
  return S_OK;
}

HRESULT BaseFilter::EnumPins(IEnumPins** pins) {
  if (!pins) return E_POINTER;
  std::vector<IPin*> list;
  for (int i = 0; i < GetPinCount(); ++i) list.push_back(GetPin(i));
  *pins = new (std::nothrow) ListEnumerator<IEnumPins, IPin>(IID_IEnumPins, std::move(list));
  return *pins ? S_OK : E_OUTOFMEMORY;
}

HRESULT BaseFilter::FindPin(const WCHAR* id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  *pin = nullptr;
  for (int i = 0; i < GetPinCount(); ++i) {
    if (GetPin(i)->name() == id) {
      *pin = GetPin(i);
      (*pin)->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

HRESULT BaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  std::lock_guard lock(lock_);
  CopyName(info->achName, MAX_FILTER_NAME, name_);
  info->pGraph = graph_;
  // The caller owns this reference and has to release the graph when it is not null.
  if (graph_) graph_->AddRef();
  return S_OK;
}

// A null graph means leaving: the name, the graph and the event sink are all cleared.
HRESULT BaseFilter::JoinFilterGraph(IFilterGraph* graph, const WCHAR* name) {
  std::lock_guard lock(lock_);
  graph_ = graph;
  name_ = graph && name ? name : u"";
  sink_ = nullptr;
  if (graph) {
    // Not kept referenced: the graph holds this filter and outlives its
    // membership.
    IMediaEventSink* sink = nullptr;
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
      sink_ = sink;
      sink->Release();
    }
  }
  return S_OK;
}

HRESULT BaseFilter::QueryVendorInfo(WCHAR** vendor) {
  if (vendor) *vendor = nullptr;
  return E_NOTIMPL;
}

void BaseFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  // Read once into a local, so the pointer tested is the one called. Without a sink the event is
  // dropped.
  if (IMediaEventSink* sink = sink_) sink->Notify(code, param1, param2);
}

// ---------------------------------------------------------------- StreamingFilter

HRESULT StreamingFilter::Pause() {
  std::lock_guard lock(lock_);
  // Noted before the base call changes the state: a pause from running must not start a second
  // thread over the one in thread_.
  const bool starting = state_ == State_Stopped;
  HRESULT hr = BaseFilter::Pause();
  if (SUCCEEDED(hr) && starting && ReadyToStream()) {
    // Cleared before the thread exists, as the last Stop left it set. The pins are active by now,
    // so Stream can ask for buffers at once.
    stopping_ = false;
    thread_ = std::thread([this] { Stream(); });
  }
  return hr;
}

HRESULT StreamingFilter::Stop() {
  std::lock_guard lock(lock_);
  // Set before the pins go inactive, so that a thread woken by the decommit already finds it.
  stopping_ = true;
  // Decommitting the allocators (the pins go inactive) wakes the thread
  // where it waits for a buffer; a renderer that holds a sample is stopped
  // before us.
  HRESULT hr = BaseFilter::Stop();
  // Joined with the state lock held, so Stream must not take that lock on its way out or both
  // would wait for ever. Without a started thread there is nothing to join.
  if (thread_.joinable()) thread_.join();
  return hr;
}

// ---------------------------------------------------------------- BaseRenderer

class BaseRenderer::InputPin final : public BaseInputPin {
 public:
  InputPin(BaseRenderer* renderer, const WCHAR* name) : BaseInputPin(renderer, name), renderer_(renderer) {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override { return renderer_->CheckMediaType(type); }
  HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override {
    HRESULT hr = BasePin::SetMediaType(type);
    return FAILED(hr) ? hr : renderer_->SetMediaType(type);
  }
  HRESULT Receive(IMediaSample* sample) override {
    HRESULT hr = BaseInputPin::Receive(sample);
    return hr != S_OK ? hr : renderer_->Receive(sample);
  }
  HRESULT EndOfStream() override { return renderer_->EndOfStream(); }
  HRESULT BeginFlush() override {
    // The pin closes first so that no new sample gets in, then the renderer lets go of the one it
    // holds. EndFlush goes the other way round and opens the pin only after the renderer has
    // reset.
    BaseInputPin::BeginFlush();
    renderer_->Flush(true);
    return S_OK;
  }
  HRESULT EndFlush() override {
    renderer_->Flush(false);
    return BaseInputPin::EndFlush();
  }

 private:
  BaseRenderer* renderer_;
};

BaseRenderer::BaseRenderer(const CLSID& clsid, const WCHAR* pinName)
    : BaseFilter(clsid), pin_(new InputPin(this, pinName)) {}

// Nothing else deletes the pin, as its references are counted on this filter.
BaseRenderer::~BaseRenderer() { delete pin_; }

BasePin* BaseRenderer::GetPin(int index) { return index == 0 ? pin_ : nullptr; }
BaseInputPin* BaseRenderer::input() { return pin_; }
HRESULT BaseRenderer::SetMediaType(const AM_MEDIA_TYPE*) { return S_OK; }

// Overrides may delay the event, for instance until the sound has played out, and then call this
// one.
void BaseRenderer::OnEndOfStream() {
  NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

template <class Predicate>
bool BaseRenderer::WaitStreaming(std::unique_lock<std::mutex>& lock, Predicate keepWaiting) {
  // Called with the stream lock held. The state changes outside that lock, so Stop, Pause and Run
  // take it afterwards to notify; otherwise a wake could fall between this test and the sleep and
  // be lost.
  wake_.wait(lock, [&] { return state_ == State_Stopped || flushing_ || !keepWaiting(); });
  // False means that the wait was cut short and the sample must be dropped, true that it may go
  // on.
  return state_ != State_Stopped && !flushing_;
}

void BaseRenderer::OnReceiveFirstSample(IMediaSample*) {}

// Runs on the upstream thread and blocks it until the sample is due, which is what paces the
// graph.
HRESULT BaseRenderer::Receive(IMediaSample* sample) {
  std::unique_lock lock(streamLock_);
  if (endOfStream_) return S_FALSE;
  if (state_ == State_Paused && !flushing_) {
    // The paused graph's still picture; Stop waits for the state lock, not
    // for this call, so the sample is offered outside the stream lock.
    lock.unlock();
    OnReceiveFirstSample(sample);
    lock.lock();
    // Tested again because a Stop or a flush may have come while the lock was free; the sample
    // then no longer counts as the cue that GetState waits for.
    if (state_ != State_Stopped && !flushing_) cued_ = true;
    wake_.notify_all();
  }
  // A sample that arrives while paused is held until Run.
  if (!WaitStreaming(lock, [&] { return state_ == State_Paused; }))
    return state_ == State_Stopped ? VFW_E_WRONG_STATE : S_FALSE;
  REFERENCE_TIME start, stop;
  // Without a clock or a start time the sample is rendered at once. A missing stop time does not
  // matter, as that result is still a success.
  if (clock_ && WaitsForSampleTimes() && SUCCEEDED(sample->GetTime(&start, &stop))) {
    for (;;) {
      REFERENCE_TIME now = 0;
      clock_->GetTime(&now);
      // Worked out afresh on each turn, because a pause and a new Run may have moved start_
      // meanwhile.
      REFERENCE_TIME due = start_ + start;
      if (now >= due && state_ == State_Running) break;
      // Reference times are in units of 100 ns, so a tenth gives microseconds: 50000 ahead waits 5
      // ms. Longer waits are cut to 10 ms so that the clock is read again, and a sample that is
      // overdue while paused polls every 100 microseconds.
      auto wait = std::chrono::microseconds(std::clamp<REFERENCE_TIME>((due - now) / 10, 100, 10000));
      wake_.wait_for(lock, wait);
      if (state_ == State_Stopped || flushing_) return state_ == State_Stopped ? VFW_E_WRONG_STATE : S_FALSE;
    }
  }
  // Rendering can take long, and Stop and Flush need this lock to get through in the meantime.
  lock.unlock();
  return DoRenderSample(sample);
}

// Both EndOfStream and Run come here, as either may happen last. Setting completeSent_ under the
// lock lets only one of them send, and the call itself is made outside because an override may
// wait in it.
void BaseRenderer::SendCompleteIfDue() {
  bool due;
  {
    std::lock_guard lock(streamLock_);
    due = endOfStream_ && !completeSent_ && state_ == State_Running;
    if (due) completeSent_ = true;
  }
  if (due) OnEndOfStream();
}

HRESULT BaseRenderer::EndOfStream() {
  {
    std::lock_guard lock(streamLock_);
    if (state_ == State_Stopped) return VFW_E_WRONG_STATE;
    if (flushing_) return S_FALSE;
    endOfStream_ = true;
    // A stream that ends before its first sample has nothing more to show, so it completes the
    // pause too.
    cued_ = true;
    wake_.notify_all();
  }
  SendCompleteIfDue();
  return S_OK;
}

void BaseRenderer::Flush(bool begin) {
  std::lock_guard lock(streamLock_);
  flushing_ = begin;
  // The end of a flush starts a new stream, so the old end mark goes; otherwise Receive would
  // refuse every later sample.
  if (!begin) endOfStream_ = completeSent_ = cued_ = false;
  wake_.notify_all();
}

HRESULT BaseRenderer::Stop() {
  // The state has to change first: a thread woken below leaves its wait only if it finds the
  // filter stopped or flushing.
  HRESULT hr = BaseFilter::Stop();
  std::lock_guard lock(streamLock_);
  endOfStream_ = completeSent_ = cued_ = false;
  wake_.notify_all();
  return hr;
}

HRESULT BaseRenderer::Pause() {
  HRESULT hr = BaseFilter::Pause();
  std::lock_guard lock(streamLock_);
  // Lets GetState and a held Receive look at the new state.
  wake_.notify_all();
  return hr;
}

HRESULT BaseRenderer::Run(REFERENCE_TIME start) {
  HRESULT hr = BaseFilter::Run(start);
  {
    std::lock_guard lock(streamLock_);
    wake_.notify_all();
  }
  // Sends the completion of a stream whose end arrived while the graph was paused.
  SendCompleteIfDue();
  return hr;
}

// Hides the base version, which answers at once: this one waits up to the given time for a paused
// renderer to get its first sample or the end of the stream. A time of 0 only looks.
HRESULT BaseRenderer::GetState(DWORD milliseconds, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  std::unique_lock lock(streamLock_);
  // An unconnected renderer gets no sample: it has nothing to wait for.
  const auto waiting = [&] { return state_ == State_Paused && !cued_ && !flushing_ && pin_->IsConnected(); };
  // Tested again after the wait, so a timeout gives VFW_S_STATE_INTERMEDIATE with the state still
  // paused.
  wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return !waiting(); });
  *state = state_;
  return waiting() ? VFW_S_STATE_INTERMEDIATE : S_OK;
}

}  // namespace plat::dshow
