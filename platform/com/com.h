// COM family of the platform stand-in: GUIDs, IUnknown, the HRESULT codes
// every family shares, and the ole32 calls the engine makes (CoInitializeEx,
// CoUninitialize, CoCreateInstance, the task allocator). Classes are not
// registered in a registry: each family registers the class ids it serves
// (see RegisterFamilyComClasses in platform/platform_modules.cpp) with a
// creation function.
#pragma once

#include <cstring>

#include "platform/kernel/kernel.h"

namespace plat {

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16);
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }

// ---------------------------------------------------------------- HRESULT
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr HRESULT MAKE_HRESULT(unsigned severity, unsigned facility, unsigned code) {
  return static_cast<HRESULT>((severity << 31) | (facility << 16) | code);
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);

// ---------------------------------------------------------------- IUnknown
extern const IID IID_IUnknown;

class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

// ---------------------------------------------------------------- ole32
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;

// Counts initialisations process-wide: object creation needs COM started
// (CO_E_NOTINITIALIZED otherwise). The first call returns S_OK, later ones
// S_FALSE, as COM does.
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
void CoUninitialize();
// Creates an object of a class a family registered; aggregation is refused.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);
void* CoTaskMemAlloc(SIZE_T bytes);
void CoTaskMemFree(void* memory);
void CoFreeUnusedLibraries();

// Families register the classes they serve. The function creates a new
// object and answers the interface (an S_OK result hands over one reference).
using ComCreateFunction = HRESULT (*)(REFIID iid, void** object);
void RegisterComClass(REFCLSID clsid, ComCreateFunction create);

}  // namespace plat
