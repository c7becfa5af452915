// The filter graph: its filters, the connections intelligent connect makes,
// the state changes it hands to every filter (downstream filters first, so
// that a receiver is ready before its sender starts), the reference clock
// and the event queue the filters report to.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/dshow/base_filter.h"
#include "platform/dshow/enumerators.h"
#include "platform/dshow/registry.h"
#include "platform/dshow/test_movie_source.h"

namespace plat::dshow {

namespace {

// Filters a chain from one pin may pass through before Render gives up.
constexpr int kMaxChainLength = 8;

template <class T>
T* Query(IUnknown* object, const IID& iid) {
  void* out = nullptr;
  return object && SUCCEEDED(object->QueryInterface(iid, &out)) ? static_cast<T*>(out) : nullptr;
}

// A filter's pins of one direction, referenced.
std::vector<IPin*> PinsOf(IBaseFilter* filter, PIN_DIRECTION direction) {
  std::vector<IPin*> pins;
  IEnumPins* list = nullptr;
  if (FAILED(filter->EnumPins(&list)) || !list) return pins;
  IPin* pin = nullptr;
  ULONG fetched = 0;
  while (list->Next(1, &pin, &fetched) == S_OK && fetched == 1) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction)
      pins.push_back(pin);
    else
      pin->Release();
  }
  list->Release();
  return pins;
}

void ReleaseAll(std::vector<IPin*>& pins) {
  for (IPin* p : pins) p->Release();
  pins.clear();
}

IBaseFilter* OwnerOf(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
  if (info.pFilter) info.pFilter->Release();  // the pin keeps it alive
  return info.pFilter;
}

bool IsConnected(IPin* pin) {
  IPin* other = nullptr;
  if (pin->ConnectedTo(&other) != S_OK || !other) return false;
  other->Release();
  return true;
}

// A renderer ends a chain: no output pin, and an input that is connected.
bool IsConnectedRenderer(IBaseFilter* filter) {
  std::vector<IPin*> in = PinsOf(filter, PINDIR_INPUT), out = PinsOf(filter, PINDIR_OUTPUT);
  bool connected = std::any_of(in.begin(), in.end(), IsConnected);
  bool renderer = out.empty() && connected;
  ReleaseAll(in);
  ReleaseAll(out);
  return renderer;
}

bool AcceptsAny(const FilterCandidate& candidate, IPin* output) {
  IEnumMediaTypes* types = nullptr;
  if (FAILED(output->EnumMediaTypes(&types)) || !types) return false;
  bool accepted = false;
  AM_MEDIA_TYPE* type = nullptr;
  ULONG fetched = 0;
  while (!accepted && types->Next(1, &type, &fetched) == S_OK && fetched == 1) {
    for (const RegisteredFilterType& t : candidate.inputTypes) {
      if ((t.majortype == GUID_NULL || t.majortype == type->majortype) &&
          (t.subtype == GUID_NULL || t.subtype == type->subtype))
        accepted = true;
    }
    DeleteMediaType(type);
  }
  types->Release();
  return accepted;
}

class SystemClock final : public ComObject<IReferenceClock> {
 public:
  SystemClock() : ComObject(IID_IReferenceClock) { ++LiveObjectCount(); }
  HRESULT GetTime(REFERENCE_TIME* time) override {
    if (!time) return E_POINTER;
    *time = ReferenceClockNow();
    return S_OK;
  }
  HRESULT AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HANDLE, DWORD_PTR*) override { return E_NOTIMPL; }
  HRESULT AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HANDLE, DWORD_PTR*) override { return E_NOTIMPL; }
  HRESULT Unadvise(DWORD_PTR) override { return E_NOTIMPL; }

 private:
  ~SystemClock() override { --LiveObjectCount(); }
};

struct Event {
  LONG code;
  LONG_PTR param1, param2;
};

class FilterGraph final : public IGraphBuilder,
                          public IMediaControl,
                          public IMediaEventEx,
                          public IMediaFilter,
                          public IMediaEventSink,
                          public IBasicAudio,
                          public IMediaSeeking {
 public:
  FilterGraph() {
    ++LiveObjectCount();
    eventHandle_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IFilterGraph || iid == IID_IGraphBuilder)
      *object = static_cast<IGraphBuilder*>(this);
    else if (iid == IID_IMediaControl)
      *object = static_cast<IMediaControl*>(this);
    else if (iid == IID_IMediaEvent || iid == IID_IMediaEventEx)
      *object = static_cast<IMediaEventEx*>(this);
    else if (iid == IID_IMediaFilter)
      *object = static_cast<IMediaFilter*>(this);
    else if (iid == IID_IMediaEventSink)
      *object = static_cast<IMediaEventSink*>(this);
    else if (iid == IID_IBasicAudio)
      *object = static_cast<IBasicAudio*>(this);
    else if (iid == IID_IMediaSeeking)
      *object = static_cast<IMediaSeeking*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // ------------------------------------------------------------ IFilterGraph
  HRESULT AddFilter(IBaseFilter* filter, const WCHAR* name) override {
    if (!filter) return E_POINTER;
    std::lock_guard lock(lock_);
    for (const Entry& e : filters_)
      if (e.filter == filter) return E_INVALIDARG;
    std::u16string unique = name ? name : u"";
    for (int n = 1; unique.empty() || NameTaken(unique); ++n) {
      char16_t suffix[8];
      for (int i = 0, v = n; i < 4; ++i, v /= 10) suffix[3 - i] = static_cast<char16_t>(u'0' + v % 10);
      unique = std::u16string(name ? name : u"Filter") + u" " + std::u16string(suffix, 4);
    }
    HRESULT hr = filter->JoinFilterGraph(static_cast<IGraphBuilder*>(this), unique.c_str());
    if (FAILED(hr)) return hr;
    filter->AddRef();
    filters_.push_back(Entry{filter, unique});
    if (clock_) filter->SetSyncSource(clock_);
    return S_OK;
  }

  HRESULT RemoveFilter(IBaseFilter* filter) override {
    std::lock_guard lock(lock_);
    auto it = std::find_if(filters_.begin(), filters_.end(), [&](const Entry& e) { return e.filter == filter; });
    if (it == filters_.end()) return VFW_E_NOT_FOUND;
    filter->Stop();
    for (PIN_DIRECTION d : {PINDIR_INPUT, PINDIR_OUTPUT}) {
      std::vector<IPin*> pins = PinsOf(filter, d);
      for (IPin* p : pins) {
        IPin* other = nullptr;
        if (p->ConnectedTo(&other) == S_OK && other) {
          other->Disconnect();
          other->Release();
        }
        p->Disconnect();
      }
      ReleaseAll(pins);
    }
    filter->SetSyncSource(nullptr);
    filter->JoinFilterGraph(nullptr, nullptr);
    filters_.erase(it);
    filter->Release();
    return S_OK;
  }

  // Most recently added first.
  HRESULT EnumFilters(IEnumFilters** list) override {
    if (!list) return E_POINTER;
    std::lock_guard lock(lock_);
    std::vector<IBaseFilter*> all;
    for (auto it = filters_.rbegin(); it != filters_.rend(); ++it) all.push_back(it->filter);
    *list = new (std::nothrow) ListEnumerator<IEnumFilters, IBaseFilter>(IID_IEnumFilters, std::move(all));
    return *list ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT FindFilterByName(const WCHAR* name, IBaseFilter** filter) override {
    if (!name || !filter) return E_POINTER;
    std::lock_guard lock(lock_);
    *filter = nullptr;
    for (const Entry& e : filters_) {
      if (e.name == name) {
        *filter = e.filter;
        e.filter->AddRef();
        return S_OK;
      }
    }
    return VFW_E_NOT_FOUND;
  }

  HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) override {
    if (!output || !input) return E_POINTER;
    std::lock_guard lock(lock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    return output->Connect(input, type);
  }

  HRESULT Reconnect(IPin*) override { return E_NOTIMPL; }

  // This end only: the caller disconnects the other end too.
  HRESULT Disconnect(IPin* pin) override {
    if (!pin) return E_POINTER;
    std::lock_guard lock(lock_);
    return pin->Disconnect();
  }

  HRESULT SetDefaultSyncSource() override {
    std::lock_guard lock(lock_);
    IReferenceClock* clock = nullptr;
    for (const Entry& e : filters_)
      if ((clock = Query<IReferenceClock>(e.filter, IID_IReferenceClock))) break;
    if (!clock) CreateSystemClock(IID_IReferenceClock, reinterpret_cast<void**>(&clock));
    HRESULT hr = UseClock(clock);
    if (clock) clock->Release();
    return hr;
  }

  // ------------------------------------------------------------ IGraphBuilder
  HRESULT Connect(IPin* output, IPin* input) override {
    if (!output || !input) return E_POINTER;
    std::lock_guard lock(lock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    size_t mark = log_.size(), addedMark = added_.size();
    HRESULT hr = Build(output, input, 0);
    if (FAILED(hr)) RollBack(mark, addedMark);
    Settle();
    return hr;
  }

  HRESULT Render(IPin* output) override {
    if (!output) return E_POINTER;
    std::lock_guard lock(lock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    PIN_DIRECTION d;
    if (FAILED(output->QueryDirection(&d)) || d != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
    if (IsConnected(output)) return VFW_E_ALREADY_CONNECTED;
    HRESULT hr = Build(output, nullptr, 0);
    if (FAILED(hr)) RollBack(0, 0);
    Settle();
    return hr;
  }

  // No file source is registered on this system, so no file renders; the
  // test knob's generated movie stands in for one.
  HRESULT RenderFile(const WCHAR* file, const WCHAR*) override {
    if (!file) return E_POINTER;
    IBaseFilter* source = CreateTestMovieSource();
    if (!source) return VFW_E_CANNOT_RENDER;
    HRESULT hr = AddFilter(source, u"Test Movie Source");
    if (SUCCEEDED(hr)) {
      std::vector<IPin*> outputs = PinsOf(source, PINDIR_OUTPUT);
      hr = outputs.empty() ? VFW_E_CANNOT_RENDER : Render(outputs[0]);
      for (IPin* pin : outputs) pin->Release();
      if (FAILED(hr)) RemoveFilter(source);
    }
    source->Release();
    return hr;
  }
  HRESULT AddSourceFilter(const WCHAR*, const WCHAR*, IBaseFilter** filter) override {
    if (filter) *filter = nullptr;
    return E_NOTIMPL;
  }
  HRESULT SetLogFile(DWORD_PTR) override { return S_OK; }
  HRESULT Abort() override { return S_OK; }
  HRESULT ShouldOperationContinue() override { return S_OK; }

  // ------------------------------------------------------------ IMediaControl / IMediaFilter
  HRESULT Run() override {
    std::lock_guard lock(lock_);
    if (state_ == State_Running) return S_OK;
    if (state_ == State_Stopped) {
      HRESULT hr = Pause();
      if (FAILED(hr)) return hr;
    }
    // Stream time 0 lies a little ahead, so that every filter is running
    // when the first sample falls due.
    REFERENCE_TIME start = 0;
    if (clock_) {
      clock_->GetTime(&start);
      start += kReferenceTimePerSecond / 100 - pausedAt_;
    }
    runStart_ = start;
    HRESULT result = S_OK;
    for (IBaseFilter* f : DownstreamFirst()) {
      HRESULT hr = f->Run(start);
      if (FAILED(hr)) result = hr;
    }
    state_ = State_Running;
    return result;
  }

  HRESULT Pause() override {
    std::lock_guard lock(lock_);
    if (state_ == State_Paused) return S_OK;
    if (state_ == State_Stopped) {
      if (!clockChosen_) SetDefaultSyncSource();
      pausedAt_ = 0;
      int renderers = 0;
      for (const Entry& e : filters_) renderers += IsConnectedRenderer(e.filter) ? 1 : 0;
      std::lock_guard events(eventMutex_);
      completesLeft_ = renderers;
    } else if (clock_) {
      REFERENCE_TIME now = 0;
      clock_->GetTime(&now);
      pausedAt_ = now - runStart_;
    }
    HRESULT result = S_OK;
    for (IBaseFilter* f : DownstreamFirst()) {
      HRESULT hr = f->Pause();
      if (FAILED(hr)) result = hr;
    }
    state_ = State_Paused;
    if (FAILED(result)) Stop();
    return result;
  }

  HRESULT Stop() override {
    std::lock_guard lock(lock_);
    for (IBaseFilter* f : DownstreamFirst()) f->Stop();
    state_ = State_Stopped;
    return S_OK;
  }

  // ------------------------------------------------------------ IMediaSeeking
  HRESULT GetCapabilities(DWORD* capabilities) override {
    if (!capabilities) return E_POINTER;
    *capabilities =
        AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
    return S_OK;
  }
  HRESULT CheckCapabilities(DWORD* capabilities) override {
    if (!capabilities) return E_POINTER;
    DWORD ours = 0;
    GetCapabilities(&ours);
    const DWORD asked = *capabilities;
    *capabilities &= ours;
    return *capabilities == asked ? S_OK : *capabilities ? S_FALSE : E_FAIL;
  }
  HRESULT IsFormatSupported(const GUID* format) override {
    if (!format) return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
  }
  HRESULT QueryPreferredFormat(GUID* format) override { return GetTimeFormat(format); }
  HRESULT GetTimeFormat(GUID* format) override {
    if (!format) return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  HRESULT IsUsingTimeFormat(const GUID* format) override { return IsFormatSupported(format); }
  HRESULT SetTimeFormat(const GUID* format) override {
    if (!format) return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
  }
  HRESULT GetDuration(LONGLONG* duration) override {
    if (!duration) return E_POINTER;
    std::lock_guard lock(lock_);
    REFERENCE_TIME longest = -1;
    for (const Entry& e : filters_) longest = std::max(longest, TestMovieSourceDuration(e.filter));
    if (longest < 0) return E_NOTIMPL;  // no source knows its length
    *duration = longest;
    return S_OK;
  }
  HRESULT GetStopPosition(LONGLONG* stop) override { return GetDuration(stop); }
  HRESULT GetCurrentPosition(LONGLONG* current) override {
    if (!current) return E_POINTER;
    std::lock_guard lock(lock_);
    REFERENCE_TIME position = 0;
    if (state_ == State_Paused) {
      position = pausedAt_;
    } else if (state_ == State_Running && clock_) {
      clock_->GetTime(&position);
      position -= runStart_;
    }
    LONGLONG duration = 0;
    if (SUCCEEDED(GetDuration(&duration))) position = std::min(position, duration);
    *current = std::max<REFERENCE_TIME>(position, 0);
    return S_OK;
  }
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                            const GUID* sourceFormat) override {
    if (!target) return E_POINTER;
    if ((targetFormat && *targetFormat != TIME_FORMAT_MEDIA_TIME) ||
        (sourceFormat && *sourceFormat != TIME_FORMAT_MEDIA_TIME))
      return E_INVALIDARG;
    *target = source;
    return S_OK;
  }
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG*, DWORD stopFlags) override {
    if ((stopFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning) return E_NOTIMPL;
    const DWORD how = currentFlags & AM_SEEKING_PositioningBitsMask;
    if (how == AM_SEEKING_NoPositioning) return S_OK;
    if (!current) return E_POINTER;
    if (how != AM_SEEKING_AbsolutePositioning || *current != 0) return E_NOTIMPL;
    std::lock_guard lock(lock_);
    const FILTER_STATE was = state_;
    if (was == State_Stopped) return S_OK;
    Stop();
    return was == State_Running ? Run() : Pause();
  }
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override {
    HRESULT hr = S_OK;
    if (current) hr = GetCurrentPosition(current);
    if (stop && SUCCEEDED(hr)) hr = GetStopPosition(stop);
    return hr;
  }
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override {
    if (earliest) *earliest = 0;
    return latest ? GetDuration(latest) : S_OK;
  }
  HRESULT SetRate(double rate) override { return rate == 1.0 ? S_OK : E_NOTIMPL; }
  HRESULT GetRate(double* rate) override {
    if (!rate) return E_POINTER;
    *rate = 1.0;
    return S_OK;
  }
  HRESULT GetPreroll(LONGLONG* preroll) override {
    if (!preroll) return E_POINTER;
    *preroll = 0;
    return S_OK;
  }

  HRESULT GetState(LONG milliseconds, LONG* state) override {
    if (!state) return E_POINTER;
    FILTER_STATE now = State_Stopped;
    const HRESULT hr = GetState(static_cast<DWORD>(milliseconds), &now);
    *state = now;
    return hr;
  }
  HRESULT StopWhenReady() override { return Stop(); }

  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_FilterGraph;
    return S_OK;
  }
  HRESULT Run(REFERENCE_TIME) override { return Run(); }
  // A change to paused is complete once every filter has finished its own
  // (renderers hold their first sample); each filter gets the whole wait.
  HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) override {
    if (!state) return E_POINTER;
    std::vector<IBaseFilter*> filters;
    {
      std::lock_guard lock(lock_);
      *state = state_;
      if (state_ != State_Paused) return S_OK;
      for (const Entry& e : filters_) {
        e.filter->AddRef();
        filters.push_back(e.filter);
      }
    }
    HRESULT result = S_OK;
    for (IBaseFilter* f : filters) {
      FILTER_STATE own = State_Stopped;
      if (f->GetState(milliseconds, &own) == VFW_S_STATE_INTERMEDIATE) result = VFW_S_STATE_INTERMEDIATE;
      f->Release();
    }
    return result;
  }
  // A null clock makes every renderer render each sample as it arrives.
  HRESULT SetSyncSource(IReferenceClock* clock) override {
    std::lock_guard lock(lock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    return UseClock(clock);
  }
  HRESULT GetSyncSource(IReferenceClock** clock) override {
    if (!clock) return E_POINTER;
    std::lock_guard lock(lock_);
    *clock = clock_;
    if (clock_) clock_->AddRef();
    return S_OK;
  }

  // ------------------------------------------------------------ events
  HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override {
    std::lock_guard lock(eventMutex_);
    if (code == EC_COMPLETE) {
      // One completion for the graph, once every renderer has finished.
      if (completesLeft_ <= 0 || --completesLeft_ > 0) return S_OK;
      param2 = 0;
    }
    events_.push_back(Event{code, param1, param2});
    if (eventHandle_) SetEvent(eventHandle_);
    eventArrived_.notify_all();
    return S_OK;
  }

  HRESULT GetEventHandle(LONG_PTR* event) override {
    if (!event) return E_POINTER;
    *event = reinterpret_cast<LONG_PTR>(eventHandle_);
    return S_OK;
  }

  HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG milliseconds) override {
    if (!code || !param1 || !param2) return E_POINTER;
    std::unique_lock lock(eventMutex_);
    if (!WaitFor(lock, milliseconds, [&] { return !events_.empty(); })) return E_ABORT;
    Event e = events_.front();
    events_.pop_front();
    if (events_.empty() && eventHandle_) ResetEvent(eventHandle_);
    *code = e.code;
    *param1 = e.param1;
    *param2 = e.param2;
    return S_OK;
  }

  HRESULT WaitForCompletion(LONG milliseconds, LONG* code) override {
    if (!code) return E_POINTER;
    *code = 0;
    std::unique_lock lock(eventMutex_);
    auto ending = [](const Event& e) {
      return e.code == EC_COMPLETE || e.code == EC_ERRORABORT || e.code == EC_USERABORT;
    };
    if (!WaitFor(lock, milliseconds, [&] { return std::any_of(events_.begin(), events_.end(), ending); }))
      return E_ABORT;
    auto it = std::find_if(events_.begin(), events_.end(), ending);
    *code = it->code;
    events_.erase(it);
    if (events_.empty() && eventHandle_) ResetEvent(eventHandle_);
    return S_OK;
  }

  HRESULT CancelDefaultHandling(LONG) override { return S_OK; }
  HRESULT RestoreDefaultHandling(LONG) override { return S_OK; }
  HRESULT FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
  HRESULT SetNotifyWindow(LONG_PTR, LONG, LONG_PTR) override { return E_NOTIMPL; }
  HRESULT SetNotifyFlags(LONG) override { return S_OK; }
  HRESULT GetNotifyFlags(LONG* flags) override {
    if (!flags) return E_POINTER;
    *flags = 0;
    return S_OK;
  }

  // ------------------------------------------------------------ IBasicAudio, from the audio renderer
  HRESULT put_Volume(LONG volume) override {
    return WithAudio([&](IBasicAudio* a) { return a->put_Volume(volume); });
  }
  HRESULT get_Volume(LONG* volume) override {
    return WithAudio([&](IBasicAudio* a) { return a->get_Volume(volume); });
  }
  HRESULT put_Balance(LONG balance) override {
    return WithAudio([&](IBasicAudio* a) { return a->put_Balance(balance); });
  }
  HRESULT get_Balance(LONG* balance) override {
    return WithAudio([&](IBasicAudio* a) { return a->get_Balance(balance); });
  }

 private:
  struct Entry {
    IBaseFilter* filter;  // referenced
    std::u16string name;
  };
  struct Link {
    IPin* output;
    IPin* input;
  };

  ~FilterGraph() {
    Stop();
    while (!filters_.empty()) RemoveFilter(filters_.back().filter);
    if (clock_) clock_->Release();
    if (eventHandle_) CloseHandle(eventHandle_);
    --LiveObjectCount();
  }

  bool NameTaken(const std::u16string& name) const {
    return std::any_of(filters_.begin(), filters_.end(), [&](const Entry& e) { return e.name == name; });
  }

  template <class Predicate>
  bool WaitFor(std::unique_lock<std::mutex>& lock, LONG milliseconds, Predicate ready) {
    if (milliseconds < 0) {
      eventArrived_.wait(lock, ready);
      return true;
    }
    return eventArrived_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
  }

  template <class Call>
  HRESULT WithAudio(Call call) {
    std::lock_guard lock(lock_);
    for (const Entry& e : filters_) {
      if (auto* audio = Query<IBasicAudio>(e.filter, IID_IBasicAudio)) {
        HRESULT hr = call(audio);
        audio->Release();
        return hr;
      }
    }
    return E_NOTIMPL;
  }

  HRESULT UseClock(IReferenceClock* clock) {
    if (clock) clock->AddRef();
    if (clock_) clock_->Release();
    clock_ = clock;
    clockChosen_ = true;
    for (const Entry& e : filters_) e.filter->SetSyncSource(clock);
    return S_OK;
  }

  // Downstream filters before the filters that feed them.
  std::vector<IBaseFilter*> DownstreamFirst() {
    std::vector<IBaseFilter*> order, rest;
    for (const Entry& e : filters_) rest.push_back(e.filter);
    while (!rest.empty()) {
      size_t before = rest.size();
      for (auto it = rest.begin(); it != rest.end();) {
        bool ready = true;
        std::vector<IPin*> outs = PinsOf(*it, PINDIR_OUTPUT);
        for (IPin* p : outs) {
          IPin* other = nullptr;
          if (p->ConnectedTo(&other) == S_OK && other) {
            IBaseFilter* next = OwnerOf(other);
            other->Release();
            if (std::find(rest.begin(), rest.end(), next) != rest.end()) ready = false;
          }
        }
        ReleaseAll(outs);
        if (ready) {
          order.push_back(*it);
          it = rest.erase(it);
        } else {
          ++it;
        }
      }
      if (rest.size() == before) {  // a loop: take the rest as they are
        order.insert(order.end(), rest.begin(), rest.end());
        break;
      }
    }
    return order;
  }

  bool TryLink(IPin* output, IPin* input) {
    if (FAILED(output->Connect(input, nullptr))) return false;
    log_.push_back(Link{output, input});
    output->AddRef();
    input->AddRef();
    return true;
  }

  // Undoes the links and filters that a failed attempt left behind.
  void RollBack(size_t mark, size_t addedMark) {
    while (log_.size() > mark) {
      Link l = log_.back();
      log_.pop_back();
      l.input->Disconnect();
      l.output->Disconnect();
      l.input->Release();
      l.output->Release();
    }
    while (added_.size() > addedMark) {
      IBaseFilter* f = added_.back();
      added_.pop_back();
      RemoveFilter(f);
    }
  }

  // The build is over: its record is dropped.
  void Settle() {
    for (Link& l : log_) {
      l.input->Release();
      l.output->Release();
    }
    log_.clear();
    added_.clear();
  }

  // From a filter just connected: with a target, on to it from one of its
  // outputs; without, every output rendered (none: it is a renderer).
  bool ContinueFrom(IBaseFilter* filter, IPin* target, int depth) {
    std::vector<IPin*> outs = PinsOf(filter, PINDIR_OUTPUT);
    bool ok = !target;
    for (IPin* o : outs) {
      if (IsConnected(o)) continue;
      HRESULT hr = Build(o, target, depth + 1);
      if (target && SUCCEEDED(hr)) {
        ok = true;
        break;
      }
      if (!target && FAILED(hr)) {
        ok = false;
        break;
      }
    }
    ReleaseAll(outs);
    return ok;
  }

  // Connects `output` to `target` (or renders it without one), first
  // directly, then through the filters in the graph, then through new
  // registered filters.
  HRESULT Build(IPin* output, IPin* target, int depth) {
    if (depth > kMaxChainLength) return VFW_E_CANNOT_RENDER;
    if (target && TryLink(output, target)) return S_OK;
    IBaseFilter* self = OwnerOf(output);
    IBaseFilter* goal = target ? OwnerOf(target) : nullptr;

    std::vector<IBaseFilter*> present;
    for (const Entry& e : filters_)
      if (e.filter != self && e.filter != goal) present.push_back(e.filter);
    for (IBaseFilter* f : present) {
      if (TryThrough(f, output, target, depth)) return S_OK;
    }

    for (const FilterCandidate& c : ConnectCandidates()) {
      if (!AcceptsAny(c, output)) continue;
      IBaseFilter* f = nullptr;
      if (FAILED(c.factory(IID_IBaseFilter, reinterpret_cast<void**>(&f))) || !f) continue;
      HRESULT hr = AddFilter(f, c.name.c_str());
      f->Release();
      if (FAILED(hr)) continue;
      added_.push_back(f);
      size_t addedMark = added_.size();
      if (TryThrough(f, output, target, depth)) return S_OK;
      RollBack(log_.size(), addedMark - 1);
    }
    return target ? VFW_E_CANNOT_CONNECT : VFW_E_CANNOT_RENDER;
  }

  // `output` into one of the filter's free input pins, and on from there.
  bool TryThrough(IBaseFilter* filter, IPin* output, IPin* target, int depth) {
    std::vector<IPin*> ins = PinsOf(filter, PINDIR_INPUT);
    bool done = false;
    for (IPin* in : ins) {
      if (IsConnected(in)) continue;
      size_t mark = log_.size(), addedMark = added_.size();
      if (!TryLink(output, in)) continue;
      if (ContinueFrom(filter, target, depth)) {
        done = true;
        break;
      }
      RollBack(mark, addedMark);
    }
    ReleaseAll(ins);
    return done;
  }

  std::atomic<ULONG> references_{1};
  std::recursive_mutex lock_;
  std::vector<Entry> filters_;
  FILTER_STATE state_ = State_Stopped;
  IReferenceClock* clock_ = nullptr;  // referenced
  bool clockChosen_ = false;
  REFERENCE_TIME runStart_ = 0;
  REFERENCE_TIME pausedAt_ = 0;
  // What the build under way has done, to undo a failed branch.
  std::vector<Link> log_;
  std::vector<IBaseFilter*> added_;

  std::mutex eventMutex_;
  std::condition_variable eventArrived_;
  std::deque<Event> events_;
  int completesLeft_ = 0;
  HANDLE eventHandle_ = nullptr;
};

}  // namespace

HRESULT CreateFilterGraph(const IID& iid, void** object) { return MakeObject<FilterGraph>(iid, object); }
HRESULT CreateSystemClock(const IID& iid, void** object) { return MakeObject<SystemClock>(iid, object); }

}  // namespace plat::dshow
