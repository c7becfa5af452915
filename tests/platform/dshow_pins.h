// Reaching a DirectShow filter's interfaces and pins from a test.
#pragma once

#include "platform/com/com.h"
#include "platform/dshow/dshow.h"

namespace plat::test {

template <class T>
T* Query(IUnknown* object, const IID& iid) {
  void* out = nullptr;
  return SUCCEEDED(object->QueryInterface(iid, &out)) ? static_cast<T*>(out) : nullptr;
}

// The filter's first pin of that direction (the caller releases it), or null.
inline IPin* PinOf(IBaseFilter* filter, PIN_DIRECTION direction) {
  IEnumPins* pins = nullptr;
  filter->EnumPins(&pins);
  IPin* pin = nullptr;
  IPin* found = nullptr;
  ULONG fetched = 0;
  while (!found && pins->Next(1, &pin, &fetched) == S_OK) {
    PIN_DIRECTION d;
    pin->QueryDirection(&d);
    if (d == direction)
      found = pin;
    else
      pin->Release();
  }
  pins->Release();
  return found;
}

}  // namespace plat::test
