// The sample grabber kit: a filter that passes every sample through
// unchanged and first hands it to a callback. Its input takes only the
// media type set with SetAcceptedMediaType (GUID_NULL fields match any), so
// that intelligent connect places it where that type flows.
#pragma once

#include "platform/dshow/base_filter.h"

namespace plat {

// Called on the streaming thread for every sample, before it goes on;
// `typeChanged` is TRUE when the sample carries a new media type. The
// result is ignored.
using Z_SampleGrabberCallback = int (*)(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                        BOOL typeChanged, void* context);

inline constexpr IID IID_Z_ISampleGrabber{0x3C2F8E51, 0x7D4A, 0x4B19, {0xA6, 0x0E, 0x5F, 0x92, 0x1C, 0x7B, 0x44, 0xD8}};

struct Z_ISampleGrabber : IUnknown {
  // Only while stopped and unconnected; null accepts any type.
  virtual HRESULT SetAcceptedMediaType(const AM_MEDIA_TYPE* type) = 0;
  // The input connection's type (a copy the caller frees with
  // FreeMediaType); VFW_E_NOT_CONNECTED before the connection.
  virtual HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT SetCallback(Z_SampleGrabberCallback callback, void* context) = 0;

 protected:
  ~Z_ISampleGrabber() = default;
};

class Z_CSampleGrabber;

// A new grabber with one reference; null (and E_OUTOFMEMORY in *result)
// when memory runs out.
Z_CSampleGrabber* CreateSampleGrabber(HRESULT* result);
// Its two faces, not referenced.
IBaseFilter* SampleGrabberFilter(Z_CSampleGrabber* grabber);
Z_ISampleGrabber* SampleGrabberInterface(Z_CSampleGrabber* grabber);

}  // namespace plat
