// The movie renderer: the last filter of a DirectShow movie graph. It takes
// each decoded frame (RGB24, RGB32 or one of six YUV layouts) into a frame
// buffer of its own, as 24-bit or 32-bit RGB rows top-down, for the movie
// refresh on the main thread.
//
// Frames pass through three buffers: the streaming thread fills the back
// buffer and swaps it with the ready one under a lock; the refresh swaps the
// ready one with the shown one under the same lock. So the refresh only ever
// sees whole frames, and the frame it shows stays put until its next call.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/image/base_image.h"
#include "platform/dshow/base_filter.h"

namespace zt {

// {71771540-2017-11CF-AE26-0020AFD79767}
inline constexpr plat::CLSID CLSID_MovieRenderer{
    0x71771540, 0x2017, 0x11CF, {0xAE, 0x26, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};

enum MovieRendererFormat {
  kMovieRendererRGB24 = 0,
  kMovieRendererRGB32 = 1,
  kMovieRendererYV12 = 2,
  kMovieRendererNV12 = 3,
  kMovieRendererYUY2 = 4,
  kMovieRendererUYVY = 5,
  kMovieRendererYVYU = 6,
  kMovieRendererNV11 = 7,
};

// The format of a media subtype, or -1 for one the renderer does not take.
int MovieRendererFormatOf(const plat::GUID& subtype);
// Bytes per frame-buffer row for a frame of the format.
int64_t MovieRendererPitch(int format, int64_t width);
// Bytes a sample of the format must hold for a width x height frame.
int64_t MovieRendererSampleBytes(int format, int64_t width, int64_t height);

// The frame the refresh took: pixels top row first, owned by the renderer
// until the next TakeFrame.
struct MovieRendererFrame {
  const void* pixels;
  int width, height, pitch;
  int rgb24;  // 1: 3 bytes a pixel, else 4 (B, G, R, unused)
};

class MovieRenderer final : public plat::dshow::BaseRenderer {
 public:
  MovieRenderer();

  plat::HRESULT CheckMediaType(const plat::AM_MEDIA_TYPE* type) override;
  plat::HRESULT SetMediaType(const plat::AM_MEDIA_TYPE* type) override;
  plat::HRESULT DoRenderSample(plat::IMediaSample* sample) override;
  // The paused graph's first sample becomes the frame at once, so that a
  // movie that has not started shows its first picture.
  void OnReceiveFirstSample(plat::IMediaSample* sample) override;

  // Main thread: true with the newest complete frame when one arrived since
  // the last call, else false (the frame shown before stays valid).
  bool TakeFrame(MovieRendererFrame* frame);

  int format() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int pitch() const { return pitch_; }
  int bottomUp() const { return bottomUp_; }

 protected:
  ~MovieRenderer() override;

 private:
  BASEIMAGE* yuvImage_ = nullptr;  // X8R8G8B8 of the frame size, YUV formats only
  int format_ = kMovieRendererRGB24;
  int bottomUp_ = 0;
  int width_ = 0, height_ = 0, pitch_ = 0;
  int64_t sampleBytes_ = 0;
  std::mutex frameLock_;
  bool newFrame_ = false;  // under frameLock_
  std::vector<uint8_t> back_, ready_, shown_;
};

// A new renderer with one reference, or null when memory runs out; *result
// (when given) is set to S_OK. Aggregation is not offered: `outer` is ignored.
MovieRenderer* CreateMovieRenderer(plat::IUnknown* outer, plat::HRESULT* result);

}  // namespace zt
