// Feeds the movie renderer a media type and a sample made from the input:
// the subtype, format type and format block (its length too) as an upstream
// filter might offer them, then one sample of any length, so that a type
// accepted with a frame size it cannot hold, or a frame read past the end of
// its sample, shows as a bad access.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/base/log.h"
#include "engine/image/decode_util.h"
#include "engine/movie/movie_renderer.h"

namespace {

using namespace plat;

// A sample over its own heap copy of the bytes, exactly as long as they are.
class FuzzSample final : public IMediaSample {
 public:
  FuzzSample(const uint8_t* data, size_t size, LONG actual) : bytes_(new BYTE[size ? size : 1]), size_(size) {
    if (size) std::memcpy(bytes_, data, size);
    actual_ = actual;
  }
  ~FuzzSample() { delete[] bytes_; }
  HRESULT QueryInterface(const IID&, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetPointer(BYTE** buffer) override {
    *buffer = bytes_;
    return S_OK;
  }
  LONG GetSize() override { return static_cast<LONG>(size_); }
  HRESULT GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_FAIL; }
  HRESULT SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
  HRESULT IsSyncPoint() override { return S_OK; }
  HRESULT SetSyncPoint(BOOL) override { return S_OK; }
  HRESULT IsPreroll() override { return S_FALSE; }
  HRESULT SetPreroll(BOOL) override { return S_OK; }
  LONG GetActualDataLength() override { return actual_; }
  HRESULT SetActualDataLength(LONG bytes) override {
    actual_ = bytes;
    return S_OK;
  }
  HRESULT GetMediaType(AM_MEDIA_TYPE** type) override {
    *type = nullptr;
    return S_FALSE;
  }
  HRESULT SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT IsDiscontinuity() override { return S_FALSE; }
  HRESULT SetDiscontinuity(BOOL) override { return S_OK; }
  HRESULT GetMediaTime(LONGLONG*, LONGLONG*) override { return E_FAIL; }
  HRESULT SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

 private:
  BYTE* bytes_;
  size_t size_;
  LONG actual_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zt;
  static const bool ready = [] {
    g_log.disabled = 1;
    SetMaxImageBytes(1u << 20);  // larger frames are refused like oversized ones
    return true;
  }();
  (void)ready;
  if (size < 4 + sizeof(VIDEOINFOHEADER)) return 0;
  static const GUID* const kSubtypes[] = {&MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_YV12,
                                          &MEDIASUBTYPE_NV12,  &MEDIASUBTYPE_YUY2,  &MEDIASUBTYPE_UYVY,
                                          &MEDIASUBTYPE_YVYU,  &MEDIASUBTYPE_NV11,  &MEDIASUBTYPE_PCM};
  const uint8_t steer = data[0];
  // The format block: the header's bytes, cut short or not at all.
  const uint32_t formatBytes = data[1] < 200 ? sizeof(VIDEOINFOHEADER) : data[1] - 200;
  std::vector<BYTE> format(data + 4, data + 4 + sizeof(VIDEOINFOHEADER));
  format.resize(formatBytes);
  AM_MEDIA_TYPE type{};
  type.majortype = steer & 0x80 ? MEDIATYPE_Audio : MEDIATYPE_Video;
  type.subtype = *kSubtypes[steer % 9];
  type.formattype = steer & 0x40 ? FORMAT_VideoInfo2 : FORMAT_VideoInfo;
  type.cbFormat = formatBytes;
  type.pbFormat = formatBytes ? format.data() : nullptr;
  const uint8_t* sampleData = data + 4 + sizeof(VIDEOINFOHEADER);
  const size_t sampleBytes = size - 4 - sizeof(VIDEOINFOHEADER);
  // The length the sample claims: its own, or a fuzzed one.
  const LONG actual = data[2] & 1 ? static_cast<LONG>(sampleBytes) : static_cast<LONG>(data[3]) << (data[2] >> 3);

  MovieRenderer* renderer = CreateMovieRenderer(nullptr, nullptr);
  if (!renderer) return 0;
  // The graph asks CheckMediaType before SetMediaType; a renderer set with
  // a type it did not check must hold up as well.
  if (data[2] & 2 || renderer->CheckMediaType(&type) == S_OK) {
    if (renderer->SetMediaType(&type) == S_OK) {
      FuzzSample sample(sampleData, sampleBytes, actual);
      renderer->DoRenderSample(&sample);
      MovieRendererFrame frame;
      if (renderer->TakeFrame(&frame)) {
        // Every byte of the frame is there to read.
        volatile uint8_t sum = 0;
        const auto* p = static_cast<const uint8_t*>(frame.pixels);
        for (size_t i = 0; i < static_cast<size_t>(frame.pitch) * frame.height; ++i) sum = sum + p[i];
      }
    }
  }
  renderer->Release();
  return 0;
}
