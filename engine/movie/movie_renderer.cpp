/*
 * Turns decoded DirectShow video samples into top-down RGB frames that a reader can poll for.
 * SetMediaType has to succeed first: it fixes the frame size, row pitch and minimum sample size,
 * and allocates the buffers that the other methods rely on. DoRenderSample then converts YUV or
 * flips rows as needed into back_ and swaps it with ready_, and TakeFrame swaps ready_ with
 * shown_. frameLock_ guards those swaps and newFrame_, which tells TakeFrame whether ready_ holds
 * something unseen.
 */
#include "engine/movie/movie_renderer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/image/decode_util.h"
#include "engine/image/yuv.h"
#include "platform/dshow/dshow.h"

namespace zt {

namespace {

using plat::AM_MEDIA_TYPE;
using plat::HRESULT;

using YuvConverter = int (*)(const void* frame, int width, int height, BASEIMAGE* dest);

// Null stands for RGB24, RGB32 and unknown formats; SetMediaType reads it as "no conversion" and
// then allocates no yuvImage_.
YuvConverter ConverterOf(int format) {
  switch (format) {
    case kMovieRendererYV12: return &ConvertYV12ToBaseImage;
    case kMovieRendererNV12: return &ConvertNV12ToBaseImage;
    case kMovieRendererYUY2: return &ConvertYUY2ToBaseImage;
    case kMovieRendererUYVY: return &ConvertUYVYToBaseImage;
    case kMovieRendererYVYU: return &ConvertYVYUToBaseImage;
    case kMovieRendererNV11: return &ConvertNV11ToBaseImage;
    default: return nullptr;
  }
}

// The video-info header of a type, or false when its format block is
// missing, short, or describes a frame outside the engine's image limits.
bool ReadVideoInfo(const AM_MEDIA_TYPE* type, int format, plat::VIDEOINFOHEADER* info) {
  if (!type->pbFormat || type->cbFormat < sizeof(plat::VIDEOINFOHEADER)) return false;
  // Copying into a local struct avoids relying on the alignment of the format block.
  std::memcpy(info, type->pbFormat, sizeof *info);
  const int64_t width = info->bmiHeader.biWidth;
  // Widening before abs matters: the most negative 32-bit height has no positive 32-bit
  // counterpart.
  const int64_t height = std::abs(static_cast<int64_t>(info->bmiHeader.biHeight));
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) return false;
  return ImageSizeAllowed(width, height, MovieRendererPitch(format, width));
}

}  // namespace

int MovieRendererFormatOf(const plat::GUID& subtype) {
  static const plat::GUID* const kSubtypes[] = {
      &plat::MEDIASUBTYPE_NV11, &plat::MEDIASUBTYPE_YVYU, &plat::MEDIASUBTYPE_UYVY,  &plat::MEDIASUBTYPE_YUY2,
      &plat::MEDIASUBTYPE_NV12, &plat::MEDIASUBTYPE_YV12, &plat::MEDIASUBTYPE_RGB32, &plat::MEDIASUBTYPE_RGB24};
  // The table runs in descending format order, so the index maps back as 7 - i: YUY2 at index 3
  // gives 4, RGB24 at index 7 gives 0. Reordering either the table or the enum breaks this.
  for (int i = 0; i < 8; ++i)
    if (subtype == *kSubtypes[i]) return 7 - i;
  return -1;
}

int64_t MovieRendererPitch(int format, int64_t width) {
  // RGB24 rows are padded to a multiple of 4 bytes: width 5 needs 15 bytes and gives 18 & ~3 = 16.
  // The YUV formats use 4 bytes a pixel because they are stored after conversion.
  return format == kMovieRendererRGB24 ? ((width + 1) * 3) & ~int64_t{3} : width * 4;
}

int64_t MovieRendererSampleBytes(int format, int64_t width, int64_t height) {
  switch (format) {
    case kMovieRendererRGB24:
    case kMovieRendererRGB32: return MovieRendererPitch(format, width) * height;
    // Halves round down, so a 5 x 5 frame counts 25 + 2 * 2 * 2 = 33 bytes.
    case kMovieRendererYV12: return width * height + 2 * (width / 2) * (height / 2);
    case kMovieRendererNV12: return width * height + (height / 2) * width;
    case kMovieRendererNV11: return width * height + height * (width / 2);
    default: return width * 2 * height;  // the packed 4:2:2 layouts
  }
}

MovieRenderer::MovieRenderer() : BaseRenderer(CLSID_MovieRenderer, u"In") {}

MovieRenderer::~MovieRenderer() {
  if (yuvImage_) {
    FreeBaseImage(yuvImage_);
    delete yuvImage_;
  }
}

HRESULT MovieRenderer::CheckMediaType(const AM_MEDIA_TYPE* type) {
  if (!type) return plat::E_POINTER;
  if (type->formattype != plat::FORMAT_VideoInfo) return plat::E_INVALIDARG;
  if (type->majortype != plat::MEDIATYPE_Video) return plat::E_FAIL;
  const int format = MovieRendererFormatOf(type->subtype);
  // The negative format must be refused before ReadVideoInfo, which uses it to work out the pitch.
  if (format < 0) return plat::E_FAIL;
  // The format block comes from the upstream filter: a frame the renderer
  // could not hold, or a block too short to read, is refused here.
  plat::VIDEOINFOHEADER info;
  if (!ReadVideoInfo(type, format, &info)) return plat::E_INVALIDARG;
  format_ = format;
  return plat::S_OK;
}

HRESULT MovieRenderer::SetMediaType(const AM_MEDIA_TYPE* type) {
  if (!type) return plat::E_POINTER;
  // The format comes from this type itself, not from the last type checked:
  // the graph may have asked about others since.
  const int format = MovieRendererFormatOf(type->subtype);
  plat::VIDEOINFOHEADER info;
  if (format < 0 || type->formattype != plat::FORMAT_VideoInfo || !ReadVideoInfo(type, format, &info))
    return plat::E_INVALIDARG;
  // Held to the end, so TakeFrame cannot see new dimensions with old buffers.
  std::lock_guard lock(frameLock_);
  format_ = format;
  width_ = info.bmiHeader.biWidth;
  // A positive biHeight means the rows are stored bottom row first, a negative one top row first.
  bottomUp_ = info.bmiHeader.biHeight > 0 ? 1 : 0;
  height_ = std::abs(info.bmiHeader.biHeight);
  if (yuvImage_) {
    FreeBaseImage(yuvImage_);
    delete yuvImage_;
    yuvImage_ = nullptr;
  }
  pitch_ = static_cast<int>(MovieRendererPitch(format, width_));
  sampleBytes_ = MovieRendererSampleBytes(format, width_, height_);
  if (ConverterOf(format)) {
    // The height's sign counts only for RGB; converted frames are copied without a flip.
    bottomUp_ = 0;
    yuvImage_ = new (std::nothrow) BASEIMAGE{};
    if (!yuvImage_ || AllocBaseImageXRGB8(width_, height_, yuvImage_) != 0) {
      delete yuvImage_;
      yuvImage_ = nullptr;
      width_ = height_ = pitch_ = 0;
      return plat::E_OUTOFMEMORY;
    }
    // Odd widths and heights leave the converters' last column or row
    // untouched: keep it black rather than whatever memory held.
    std::memset(yuvImage_->pixels, 0, static_cast<size_t>(yuvImage_->pitch) * height_);
  }
  const size_t bytes = static_cast<size_t>(pitch_) * height_;
  try {
    // All three buffers get the same size, since the swaps let each one take every role.
    back_.assign(bytes, 0);
    ready_.assign(bytes, 0);
    shown_.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    // An empty back_ makes DoRenderSample drop samples until a later SetMediaType succeeds.
    back_.clear();
    ready_.clear();
    shown_.clear();
    width_ = height_ = pitch_ = 0;
    return plat::E_OUTOFMEMORY;
  }
  // The buffers now hold only black, so TakeFrame must wait for a sample of the new type.
  newFrame_ = false;
  return plat::S_OK;
}

void MovieRenderer::OnReceiveFirstSample(plat::IMediaSample* sample) { DoRenderSample(sample); }

HRESULT MovieRenderer::DoRenderSample(plat::IMediaSample* sample) {
  if (!sample) return plat::E_POINTER;
  if (back_.empty()) return plat::S_OK;
  plat::BYTE* data = nullptr;
  if (plat::FAILED(sample->GetPointer(&data)) || !data) return plat::S_OK;
  // A sample shorter than a frame of the agreed type is dropped: the frame
  // would be read past its end.
  const int64_t length = std::min<int64_t>(sample->GetActualDataLength(), sample->GetSize());
  if (length < sampleBytes_) return plat::S_OK;
  const uint8_t* source = data;
  if (yuvImage_) {
    ConverterOf(format_)(data, width_, height_, yuvImage_);
    source = static_cast<const uint8_t*>(yuvImage_->pixels);
  }
  const size_t pitch = static_cast<size_t>(pitch_);
  if (bottomUp_) {
    // Flips the picture while copying: with height 3, row 0 comes from source row 2 and row 2 from
    // source row 0.
    for (int row = 0; row < height_; ++row)
      std::memcpy(back_.data() + pitch * row, source + pitch * (height_ - 1 - row), pitch);
  } else {
    std::memcpy(back_.data(), source, pitch * height_);
  }
  // Conversion and copying are finished by now, so the lock covers just the swap. If the previous
  // frame was not taken, it lands in back_ and is overwritten by the next sample.
  std::lock_guard lock(frameLock_);
  back_.swap(ready_);
  newFrame_ = true;
  return plat::S_OK;
}

bool MovieRenderer::TakeFrame(MovieRendererFrame* frame) {
  std::lock_guard lock(frameLock_);
  if (!newFrame_) return false;
  // The previously shown buffer goes back into rotation here, which is why the pixels of the
  // earlier frame must no longer be used after this call returns true.
  ready_.swap(shown_);
  newFrame_ = false;
  frame->pixels = shown_.data();
  frame->width = width_;
  frame->height = height_;
  frame->pitch = pitch_;
  frame->rgb24 = format_ == kMovieRendererRGB24 ? 1 : 0;
  return true;
}

MovieRenderer* CreateMovieRenderer(plat::IUnknown*, plat::HRESULT* result) {
  auto* renderer = new (std::nothrow) MovieRenderer();
  if (result) *result = plat::S_OK;
  return renderer;
}

}  // namespace zt
