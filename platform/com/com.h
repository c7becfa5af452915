// COM family of the platform stand-in: apartment start and end (a
// single-threaded apartment per thread, one multithreaded apartment for the
// process), the task allocator, and object creation by class id through
// factories the other families register (there is no registry and there are
// no DLLs).
#pragma once

#include "platform/kernel/kernel.h"

namespace plat {

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;
bool IsEqualGUID(const GUID& a, const GUID& b);
inline bool operator==(const GUID& a, const GUID& b) { return IsEqualGUID(a, b); }
inline bool operator!=(const GUID& a, const GUID& b) { return !IsEqualGUID(a, b); }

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
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_ALL = 0x17;

extern const IID IID_IUnknown;

struct IUnknown {
  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

// S_OK for the first start on a thread, S_FALSE for a nested one,
// RPC_E_CHANGED_MODE for another threading model than the first start's.
HRESULT CoInitializeEx(void* reserved, DWORD model);
void CoUninitialize();
// Needs COM started on the calling thread, or the multithreaded apartment
// held by any thread of the process (CO_E_NOTINITIALIZED otherwise).
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid, void** object);
void* CoTaskMemAlloc(SIZE_T bytes);
void CoTaskMemFree(void* memory);
void CoFreeUnusedLibraries();

// Families make their objects creatable: the factory returns the object's
// interface `iid` in *object, or an error.
using ComClassFactory = HRESULT (*)(const IID& iid, void** object);
void RegisterComClass(const CLSID& clsid, ComClassFactory factory);
// "ole32.dll": apartments, the task allocator and object creation.
void RegisterComFamily();
// The classes families serve are registered by RegisterPlatformFamilies
// (platform/platform_families.h), which engine start (or a test) calls.

}  // namespace plat
