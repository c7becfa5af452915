#include "platform/com/com.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace plat {

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// A thread's own starts: a single-threaded apartment is the thread's alone.
struct Apartment {
  int starts = 0;
  DWORD model = 0;
};
thread_local Apartment t_apartment;

struct ClassEntry {
  CLSID clsid;
  ComClassFactory factory;
};
// The family's record: the registered classes and the lock that guards
// them, and the multithreaded apartment's starts over all threads. That
// apartment is one for the whole process: while any thread holds it, every
// thread that joined no apartment of its own belongs to it and may create
// objects (a loading thread decoding an MP3 through a filter graph, say); its
// count is an atomic, counted and read without the lock.
struct ComRecord {
  std::mutex mutex;
  std::vector<ClassEntry> classes;
  std::atomic<int> multithreadedStarts{0};
};

ComRecord& ComState() {
  static auto* record = new ComRecord();
  return *record;
}

std::vector<ClassEntry>& Classes() { return ComState().classes; }

}  // namespace

bool IsEqualGUID(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

HRESULT CoInitializeEx(void* reserved, DWORD model) {
  if (reserved) return E_INVALIDARG;
  model &= COINIT_APARTMENTTHREADED;
  if (t_apartment.starts > 0) {
    if (t_apartment.model != model) return RPC_E_CHANGED_MODE;
    t_apartment.starts++;
    return S_FALSE;
  }
  t_apartment.starts = 1;
  t_apartment.model = model;
  if (model == COINIT_MULTITHREADED) ComState().multithreadedStarts.fetch_add(1);
  return S_OK;
}

void CoUninitialize() {
  if (t_apartment.starts == 0) return;
  // Nested starts share the first start's join; the last end leaves.
  if (--t_apartment.starts == 0 && t_apartment.model == COINIT_MULTITHREADED)
    ComState().multithreadedStarts.fetch_sub(1);
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD, const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (t_apartment.starts == 0 && ComState().multithreadedStarts.load() == 0) return CO_E_NOTINITIALIZED;
  if (outer) return E_INVALIDARG;  // no aggregation
  ComClassFactory factory = nullptr;
  {
    std::lock_guard lock(ComState().mutex);
    for (const ClassEntry& e : Classes())
      if (IsEqualGUID(e.clsid, clsid)) factory = e.factory;
  }
  return factory ? factory(iid, object) : REGDB_E_CLASSNOTREG;
}

void* CoTaskMemAlloc(SIZE_T bytes) { return std::malloc(bytes ? bytes : 1); }
void CoTaskMemFree(void* memory) { std::free(memory); }
void CoFreeUnusedLibraries() {}

void RegisterComClass(const CLSID& clsid, ComClassFactory factory) {
  std::lock_guard lock(ComState().mutex);
  for (ClassEntry& e : Classes()) {
    if (IsEqualGUID(e.clsid, clsid)) {
      e.factory = factory;
      return;
    }
  }
  Classes().push_back(ClassEntry{clsid, factory});
}

void RegisterComFamily() {
  const ModuleExport ole32[] = {
      {"CoCreateInstance", ExportOf(&CoCreateInstance)},
      {"CoTaskMemAlloc", ExportOf(&CoTaskMemAlloc)},
      {"CoTaskMemFree", ExportOf(&CoTaskMemFree)},
      {"CoInitializeEx", ExportOf(&CoInitializeEx)},
      {"CoFreeUnusedLibraries", ExportOf(&CoFreeUnusedLibraries)},
      {"CoUninitialize", ExportOf(&CoUninitialize)},
  };
  RegisterPseudoModule("ole32.dll", ole32, std::size(ole32));
}

}  // namespace plat
