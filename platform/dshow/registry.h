// The filters intelligent connect may add, and the family's classes.
#pragma once

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "platform/dshow/dshow.h"

namespace plat::dshow {

struct FilterCandidate {
  CLSID clsid;
  std::u16string name;
  DWORD merit;
  std::vector<RegisteredFilterType> inputTypes;
  ComClassFactory factory;
};

// Registered filters above MERIT_DO_NOT_USE (and available), highest merit
// first; among equal merits, the earlier registration first.
std::vector<FilterCandidate> ConnectCandidates();

// Graphs, filters and clocks alive now.
std::atomic<int>& LiveObjectCount();

// A new object of class T answering `iid` in *object, for the class
// factories: the caller's reference is the only one.
template <class T>
HRESULT MakeObject(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  T* made = new (std::nothrow) T();
  if (!made) return E_OUTOFMEMORY;
  HRESULT hr = made->QueryInterface(iid, object);
  made->Release();
  return hr;
}

// The clock the family's reference clocks tell (the performance counter's),
// in 100 ns ticks.
REFERENCE_TIME ReferenceClockNow();

// The classes the family serves, made by their own files.
HRESULT CreateFilterGraph(const IID& iid, void** object);
HRESULT CreateSystemClock(const IID& iid, void** object);
HRESULT CreateNullRenderer(const IID& iid, void** object);
HRESULT CreateMpegAudioDecoder(const IID& iid, void** object);
HRESULT CreateAudioRenderer(const IID& iid, void** object);

}  // namespace plat::dshow
