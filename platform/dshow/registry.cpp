#include "platform/dshow/registry.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <utility>

#include "platform/dshow/allocator.h"
#include "platform/dshow/knobs.h"
#include "platform/kernel/kernel.h"

namespace plat {

namespace {

struct Registration {
  dshow::FilterCandidate candidate;
  bool available = true;
};

// One factory thunk per registration slot (COM factories carry no context).
constexpr size_t kSlots = 16;

// The registered filters in their order, and the class each thunk's slot
// stands for, under one lock. A thunk reads its slot without the lock: the
// slot is written before its class is registered, and never again. Beside
// them the family's count of live objects, an atomic every object's
// construction and destruction changes without the lock.
struct FilterRegistry {
  std::mutex mutex;
  std::vector<Registration> registrations;
  CLSID slotClass[kSlots]{};
  std::atomic<int> liveObjects{0};
};

FilterRegistry& RegistryState() {
  static auto* registry = new FilterRegistry();
  return *registry;
}

std::vector<Registration>& Registry() { return RegistryState().registrations; }

Registration* Find(const CLSID& clsid) {
  for (Registration& r : Registry())
    if (r.candidate.clsid == clsid) return &r;
  return nullptr;
}

// CoCreateInstance reaches a registered filter through here, so that an
// unavailable one is refused.
template <size_t Slot>
HRESULT FactoryThunk(const IID& iid, void** object);

HRESULT CreateRegistered(const CLSID& clsid, const IID& iid, void** object) {
  ComClassFactory factory = nullptr;
  {
    std::lock_guard lock(RegistryState().mutex);
    Registration* r = Find(clsid);
    if (r && r->available) factory = r->candidate.factory;
  }
  if (!object) return E_POINTER;
  *object = nullptr;
  return factory ? factory(iid, object) : REGDB_E_CLASSNOTREG;
}

template <size_t Slot>
HRESULT FactoryThunk(const IID& iid, void** object) {
  return CreateRegistered(RegistryState().slotClass[Slot], iid, object);
}
template <size_t... I>
constexpr auto MakeThunks(std::index_sequence<I...>) {
  return std::array<ComClassFactory, sizeof...(I)>{&FactoryThunk<I>...};
}
// A constant table: the factory each slot registers.
const auto g_thunks = MakeThunks(std::make_index_sequence<kSlots>());

}  // namespace

void RegisterDirectShowFilter(const RegisteredFilter& filter, ComClassFactory factory) {
  size_t slot;
  {
    std::lock_guard lock(RegistryState().mutex);
    dshow::FilterCandidate c{
        filter.clsid, filter.name ? filter.name : u"", filter.merit,
        std::vector<RegisteredFilterType>(filter.inputTypes, filter.inputTypes + filter.inputTypeCount), factory};
    if (Registration* r = Find(filter.clsid)) {
      r->candidate = std::move(c);
      return;
    }
    slot = Registry().size();
    if (slot >= kSlots) return;
    RegistryState().slotClass[slot] = filter.clsid;
    Registry().push_back(Registration{std::move(c)});
  }
  RegisterComClass(filter.clsid, g_thunks[slot]);
}

namespace knobs {
int GetLiveDirectShowObjectCount() { return dshow::LiveObjectCount().load(); }
void SetDirectShowFilterAvailable(const CLSID& clsid, bool available) {
  std::lock_guard lock(RegistryState().mutex);
  if (Registration* r = Find(clsid)) r->available = available;
}
}  // namespace knobs

namespace dshow {

REFERENCE_TIME ReferenceClockNow() {
  // The performance counter, as every other clock of the program reads it:
  // under the kernel family's manual or virtual clock a graph then plays on
  // the same time as the code that drives it. Without a counter, the
  // system's monotonic clock, which the counter follows otherwise.
  LARGE_INTEGER count{}, frequency{};
  if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0 && QueryPerformanceCounter(&count)) {
    const LONGLONG ticks = count.QuadPart, hz = frequency.QuadPart;
    return ticks / hz * 10'000'000 + ticks % hz * 10'000'000 / hz;
  }
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
}

std::atomic<int>& LiveObjectCount() { return RegistryState().liveObjects; }

std::vector<FilterCandidate> ConnectCandidates() {
  std::vector<FilterCandidate> list;
  {
    std::lock_guard lock(RegistryState().mutex);
    for (const Registration& r : Registry())
      if (r.available && r.candidate.merit > MERIT_DO_NOT_USE) list.push_back(r.candidate);
  }
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.merit > b.merit; });
  return list;
}

}  // namespace dshow

void RegisterDirectShowFamily() {
  // The registration runs once, whoever asks first.
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterComClass(CLSID_FilterGraph, &dshow::CreateFilterGraph);
    RegisterComClass(CLSID_SystemClock, &dshow::CreateSystemClock);
    RegisterComClass(CLSID_MemoryAllocator, [](const IID& iid, void** object) -> HRESULT {
      if (!object) return E_POINTER;
      *object = nullptr;
      IMemAllocator* allocator = dshow::CreateMemAllocator();
      if (!allocator) return E_OUTOFMEMORY;
      HRESULT hr = allocator->QueryInterface(iid, object);
      allocator->Release();
      return hr;
    });
    // The null renderer is made by name only: intelligent connect never
    // picks it.
    RegisterDirectShowFilter(RegisteredFilter{CLSID_NullRenderer, u"Null Renderer", MERIT_DO_NOT_USE, nullptr, 0},
                             &dshow::CreateNullRenderer);
    static const RegisteredFilterType kMpegAudio[] = {{MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Audio},
                                                      {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Audio}};
    RegisterDirectShowFilter(RegisteredFilter{CLSID_CMpegAudioCodec, u"MPEG Audio Decoder", MERIT_NORMAL, kMpegAudio,
                                              static_cast<int>(std::size(kMpegAudio))},
                             &dshow::CreateMpegAudioDecoder);
    static const RegisteredFilterType kPcm[] = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
    RegisterDirectShowFilter(RegisteredFilter{CLSID_DSoundRender, u"Default DirectSound Device", MERIT_PREFERRED, kPcm,
                                              static_cast<int>(std::size(kPcm))},
                             &dshow::CreateAudioRenderer);
  });
}

}  // namespace plat
