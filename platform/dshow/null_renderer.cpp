// The null renderer: takes any media type and drops every sample, so that a
// graph can run a stream to its end without showing or playing it.

#include "platform/dshow/base_filter.h"
#include "platform/dshow/registry.h"

namespace plat::dshow {

namespace {

class NullRenderer final : public BaseRenderer {
 public:
  NullRenderer() : BaseRenderer(CLSID_NullRenderer, u"In") {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override { return type ? S_OK : E_POINTER; }
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
};

}  // namespace

HRESULT CreateNullRenderer(const IID& iid, void** object) { return MakeObject<NullRenderer>(iid, object); }

}  // namespace plat::dshow
