// The filters intelligent connect may add, and the family's classes.
#pragma once

#include <atomic>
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

// The classes the family serves, made by their own files.
HRESULT CreateFilterGraph(const IID& iid, void** object);
HRESULT CreateSystemClock(const IID& iid, void** object);
HRESULT CreateNullRenderer(const IID& iid, void** object);
HRESULT CreateMpegAudioDecoder(const IID& iid, void** object);
HRESULT CreateAudioRenderer(const IID& iid, void** object);

}  // namespace plat::dshow
