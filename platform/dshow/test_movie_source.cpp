// The generated movie source behind the test knob: a filter with one output
// pin that delivers frames of a fixed video type from its own streaming
// thread, each with its time, then the end of the stream.
#include "platform/dshow/test_movie_source.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/dshow/base_filter.h"
#include "platform/dshow/knobs.h"
#include "platform/dshow/registry.h"

namespace plat {

namespace {

// The test movie knob's setting and what it counts.
struct TestMovieRecord {
  std::mutex mutex;  // guards `movie`
  std::optional<knobs::TestMovieSource> movie;
  std::atomic<int> deliveriesBegun{0};  // frames the streaming threads began to deliver
  std::atomic<int> deliveriesEnded{0};  // and finished delivering
};

// Never destroyed: a streaming thread may still deliver while the program
// ends.
TestMovieRecord& TestMovieState() {
  static auto* state = new TestMovieRecord();
  return *state;
}

}  // namespace

// Nothing resets the counts, so they add up over all sources and runs; compare them with an
// earlier reading. Begun is read first, so begun ahead of ended means that a Deliver call had not
// returned yet.
knobs::TestMovieDeliveries knobs::GetTestMovieDeliveries() {
  const TestMovieRecord& t = TestMovieState();
  return {t.deliveriesBegun.load(), t.deliveriesEnded.load()};
}

// The setting is copied and reaches only sources created afterwards; a source already made keeps
// its own copy.
void knobs::SetDirectShowTestMovie(const TestMovieSource* source) {
  TestMovieRecord& t = TestMovieState();
  std::lock_guard lock(t.mutex);
  if (source)
    t.movie = *source;
  else
    t.movie.reset();
}

namespace dshow {

namespace {

// {5F0C6A31-7D2E-4B8A-9C11-3E6B2D0A4F71}: the generated movie source.
constexpr CLSID CLSID_TestMovieSource{0x5F0C6A31, 0x7D2E, 0x4B8A, {0x9C, 0x11, 0x3E, 0x6B, 0x2D, 0x0A, 0x4F, 0x71}};

bool IsRgb(const GUID& subtype) { return subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_RGB32; }

// Rows are padded to a multiple of 4 bytes: 5 pixels of RGB24 take 15 bytes and get a stride of
// 16.
LONG RgbStride(const knobs::TestMovieSource& m) {
  const LONG bytes = m.subtype == MEDIASUBTYPE_RGB24 ? 3 : 4;
  return (m.width * bytes + 3) & ~3;
}

// Must agree with what WriteFrame fills, since it also sizes the buffers. Halved chroma sides
// round down: a 5x3 frame takes 15 + 2 * 2 * 1 = 19 bytes in YV12 and 15 + 1 * 5 = 20 in NV12.
// Subtypes not named here count as 2 bytes a pixel.
LONG FrameBytes(const knobs::TestMovieSource& m) {
  const LONG w = m.width, h = m.height;
  if (IsRgb(m.subtype)) return RgbStride(m) * h;
  if (m.subtype == MEDIASUBTYPE_YV12) return w * h + 2 * (w / 2) * (h / 2);
  if (m.subtype == MEDIASUBTYPE_NV12) return w * h + (h / 2) * w;
  if (m.subtype == MEDIASUBTYPE_NV11) return w * h + h * (w / 2);
  return w * 2 * h;
}

void WriteFrame(const knobs::TestMovieSource& m, int frame, BYTE* out) {
  const int w = m.width, h = m.height;
  if (IsRgb(m.subtype)) {
    const int bytes = m.subtype == MEDIASUBTYPE_RGB24 ? 3 : 4;
    const LONG stride = RgbStride(m);
    std::memset(out, 0, static_cast<size_t>(stride) * h);
    for (int y = 0; y < h; ++y) {
      // Bottom-up images store the last row first: with h = 3, row 0 lands at stride * 2. The
      // memset above leaves the row padding and the fourth byte of RGB32 at 0.
      BYTE* row = out + static_cast<ptrdiff_t>(m.topDown ? y : h - 1 - y) * stride;
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) row[x * bytes + c] = knobs::TestMovieValue(frame, x, y, c);
    }
    return;
  }
  // Chroma everywhere 128; then the luma at its place in each layout.
  std::memset(out, 128, static_cast<size_t>(FrameBytes(m)));
  const bool planar =
      m.subtype == MEDIASUBTYPE_YV12 || m.subtype == MEDIASUBTYPE_NV12 || m.subtype == MEDIASUBTYPE_NV11;
  // Packed pixels take two bytes, with the luma second in UYVY and first otherwise. For w = 4, the
  // pixel at x = 3, y = 1 goes to byte 7 in a planar layout, to 15 in UYVY and to 14 in the other
  // packed ones.
  const int lumaAt = m.subtype == MEDIASUBTYPE_UYVY ? 1 : 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const BYTE luma = knobs::TestMovieValue(frame, x, y, 0);
      if (planar)
        out[static_cast<ptrdiff_t>(y) * w + x] = luma;
      else
        out[static_cast<ptrdiff_t>(y) * w * 2 + x * 2 + lumaAt] = luma;
    }
}

// Works from its own copy of the movie, so the streaming thread needs no lock on the knob's
// setting. The constructor fills info_ once, and it then serves as the format block of the type
// the pin offers.
class TestMovieSource final : public StreamingFilter {
 public:
  explicit TestMovieSource(const knobs::TestMovieSource& movie)
      : StreamingFilter(CLSID_TestMovieSource), movie_(movie), output_(this) {
    info_.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info_.bmiHeader.biWidth = movie.width;
    // A negative height marks a top-down RGB image; WriteFrame's row order follows the same flag.
    info_.bmiHeader.biHeight = IsRgb(movie.subtype) && movie.topDown ? -movie.height : movie.height;
    info_.bmiHeader.biPlanes = 1;
    info_.bmiHeader.biBitCount = movie.subtype == MEDIASUBTYPE_RGB24   ? 24
                                 : movie.subtype == MEDIASUBTYPE_RGB32 ? 32
                                                                       : 16;
    info_.bmiHeader.biSizeImage = static_cast<DWORD>(FrameBytes(movie));
    info_.AvgTimePerFrame = movie.frameDuration;
  }

  int GetPinCount() override { return 1; }
  BasePin* GetPin(int index) override { return index == 0 ? &output_ : nullptr; }

  // The whole movie's length, for the graph's seeking.
  REFERENCE_TIME Duration() const { return movie_.frameDuration * movie_.frames; }

 private:
  class OutputPin final : public BaseOutputPin {
   public:
    explicit OutputPin(TestMovieSource* owner) : BaseOutputPin(owner, u"Out"), owner_(owner) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
      if (!type) return E_POINTER;
      return type->majortype == MEDIATYPE_Video && type->subtype == owner_->movie_.subtype ? S_OK
                                                                                           : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override {
      // There is one type to offer. It borrows info_ as its format block, so `t` must not be
      // freed; CopyMediaType gives the caller a block of its own.
      if (index != 0) return VFW_S_NO_MORE_ITEMS;
      // clang-format off
      AM_MEDIA_TYPE t{MEDIATYPE_Video, owner_->movie_.subtype, TRUE, FALSE,
                      static_cast<ULONG>(FrameBytes(owner_->movie_)), FORMAT_VideoInfo, nullptr,
                      sizeof(VIDEOINFOHEADER), reinterpret_cast<BYTE*>(&owner_->info_)};
      // clang-format on
      return CopyMediaType(type, &t);
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
      ALLOCATOR_PROPERTIES want{2, FrameBytes(owner_->movie_), std::max<LONG>(request->cbAlign, 1), 0}, got{};
      HRESULT hr = allocator->SetProperties(&want, &got);
      if (FAILED(hr)) return hr;
      // An allocator may succeed and still grant smaller buffers, which WriteFrame would overrun,
      // so that counts as a failure.
      return got.cbBuffer >= want.cbBuffer ? S_OK : E_FAIL;
    }

   private:
    TestMovieSource* owner_;
  };

  // Stopping here, not in the base destructor, ends the streaming while movie_, output_ and this
  // class's Stream() still exist.
  ~TestMovieSource() override { Stop(); }

  bool ReadyToStream() override { return output_.IsConnected(); }
  void Stream() override {
    // shortBy cuts only the reported length; the buffer is still written in full. With 32 bytes a
    // frame, a shortBy of 10 gives 22 and one of 40 gives 0.
    const LONG bytes = std::max<LONG>(FrameBytes(movie_) - movie_.shortBy, 0);
    for (int frame = 0; frame < movie_.frames && !stopping(); ++frame) {
      IMediaSample* sample = nullptr;
      if (FAILED(output_.GetDeliveryBuffer(&sample))) return;  // decommitted: stopping
      BYTE* out = nullptr;
      sample->GetPointer(&out);
      WriteFrame(movie_, frame, out);
      REFERENCE_TIME start = movie_.frameDuration * frame, stop = start + movie_.frameDuration;
      sample->SetActualDataLength(bytes);
      sample->SetTime(&start, &stop);
      sample->SetSyncPoint(TRUE);
      ++TestMovieState().deliveriesBegun;
      const HRESULT hr = output_.Deliver(sample);
      ++TestMovieState().deliveriesEnded;
      // Released before the result is looked at, so that every outcome gives up the sample; with
      // two buffers asked for, kept ones would soon leave GetDeliveryBuffer with none to hand out.
      sample->Release();
      if (hr != S_OK) return;  // stopped, flushing or refused: no end of stream
    }
    if (!stopping()) output_.DeliverEndOfStream();
  }

  knobs::TestMovieSource movie_;
  VIDEOINFOHEADER info_{};
  OutputPin output_;
};

}  // namespace

IBaseFilter* CreateTestMovieSource() {
  std::optional<knobs::TestMovieSource> movie;
  {
    TestMovieRecord& t = TestMovieState();
    std::lock_guard lock(t.mutex);
    movie = t.movie;
  }
  // Zero frames are allowed and give a stream that ends at once.
  if (!movie || movie->width <= 0 || movie->height <= 0 || movie->frames < 0) return nullptr;
  return new (std::nothrow) TestMovieSource(*movie);
}

REFERENCE_TIME TestMovieSourceDuration(IBaseFilter* filter) {
  CLSID clsid{};
  // The class ID is compared before the cast below, which itself checks nothing. The -1 stays
  // distinct from 0, the length of a movie without frames.
  if (!filter || FAILED(filter->GetClassID(&clsid)) || clsid != CLSID_TestMovieSource) return -1;
  return static_cast<TestMovieSource*>(filter)->Duration();
}

}  // namespace dshow

}  // namespace plat
