#include "platform/com/com.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/platform_modules.h"

namespace plat {

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

struct ComClass {
  CLSID clsid;
  ComCreateFunction create;
};

struct ComState {
  std::mutex mutex;
  std::vector<ComClass> classes;
  bool familiesRegistered = false;
  int initCount = 0;
};

ComState& State() {
  static auto* s = new ComState();
  return *s;
}

// Family registration runs once, on first use, outside the lock (families
// call RegisterComClass, which takes it).
void EnsureFamiliesRegistered() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterFamilyComClasses(); });
}

}  // namespace

void RegisterComClass(REFCLSID clsid, ComCreateFunction create) {
  ComState& s = State();
  std::lock_guard lock(s.mutex);
  for (ComClass& c : s.classes) {
    if (c.clsid == clsid) {
      c.create = create;
      return;
    }
  }
  s.classes.push_back({clsid, create});
}

HRESULT CoInitializeEx(void* /*reserved*/, DWORD coInit) {
  if (coInit != COINIT_MULTITHREADED && coInit != COINIT_APARTMENTTHREADED) return E_INVALIDARG;
  ComState& s = State();
  std::lock_guard lock(s.mutex);
  return s.initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  ComState& s = State();
  std::lock_guard lock(s.mutex);
  if (s.initCount > 0) s.initCount--;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  if ((context & CLSCTX_ALL) == 0) return E_INVALIDARG;
  EnsureFamiliesRegistered();
  ComCreateFunction create = nullptr;
  {
    ComState& s = State();
    std::lock_guard lock(s.mutex);
    if (s.initCount == 0) return CO_E_NOTINITIALIZED;
    for (const ComClass& c : s.classes) {
      if (c.clsid == clsid) create = c.create;
    }
  }
  if (!create) return REGDB_E_CLASSNOTREG;
  return create(iid, object);
}

void* CoTaskMemAlloc(SIZE_T bytes) { return std::malloc(bytes ? bytes : 1); }

void CoTaskMemFree(void* memory) { std::free(memory); }

void CoFreeUnusedLibraries() {}

}  // namespace plat
