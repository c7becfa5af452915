// YUV to RGB in 15-bit fixed point with full-range BT.601 factors.
#include "engine/image/yuv.h"

#include <cstddef>

namespace zt {

namespace {

struct Chroma {
  int32_t blue;   // U part of blue
  int32_t green;  // U and V parts of green
  int32_t red;    // V part of red
};

// Turns one chroma pair into its colour parts, scaled by 32768: 58064 is 1.772, 11272 is 0.344,
// 23396 is 0.714 and 45940 is 1.402. The value 128 is neutral, so u = v = 128 adds nothing.
Chroma MakeChroma(int u, int v) {
  return {58064 * (u - 128), -11272 * (u - 128) - 23396 * (v - 128), 45940 * (v - 128)};
}

// Brings a 15-bit fixed-point sum back to a byte, dropping the fraction. 0x7F8000 is 255 << 15: y
// = 128 with v = 255 gives 4194304 + 5834380 = 10028684 for red, which is above it and returns
// 255.
uint8_t Clamp15(int32_t sum) {
  if (sum < 0) return 0;
  if (sum >= 0x7F8000) return 255;
  return static_cast<uint8_t>(sum >> 15);
}

void WritePixel(uint8_t* out, int y, const Chroma& c) {
  int32_t luma = y << 15;
  out[0] = Clamp15(luma + c.blue);
  out[1] = Clamp15(luma + c.green);
  out[2] = Clamp15(luma + c.red);
  out[3] = 255;
}

uint8_t* Row(BASEIMAGE* dest, int y) {
  // The row offset is multiplied as ptrdiff_t so that a large image does not overflow int.
  return static_cast<uint8_t*>(dest->pixels) + static_cast<std::ptrdiff_t>(y) * dest->pitch;
}

// 4:2:0 with chroma sample (i, j) at u[j * uvPitch + i * uvStep].
int Convert420(const uint8_t* frame, int width, int height, const uint8_t* u, const uint8_t* v, int uvPitch, int uvStep,
               BASEIMAGE* dest) {
  // Each chroma sample serves a block of 2 x 2 pixels, so one pass writes two output rows. The
  // halved bounds round down: of 5 rows, the first 4 are converted.
  for (int j = 0; j < height / 2; ++j) {
    const uint8_t* y0 = frame + static_cast<std::ptrdiff_t>(2 * j) * width;
    const uint8_t* y1 = y0 + width;
    uint8_t* out0 = Row(dest, 2 * j);
    uint8_t* out1 = Row(dest, 2 * j + 1);
    for (int i = 0; i < width / 2; ++i) {
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(j) * uvPitch + static_cast<std::ptrdiff_t>(i) * uvStep;
      Chroma c = MakeChroma(u[at], v[at]);
      WritePixel(out0 + 8 * i, y0[2 * i], c);
      WritePixel(out0 + 8 * i + 4, y0[2 * i + 1], c);
      WritePixel(out1 + 8 * i, y1[2 * i], c);
      WritePixel(out1 + 8 * i + 4, y1[2 * i + 1], c);
    }
  }
  return 0;
}

// 4:2:2 packed: byte offsets of Y0, U, Y1, V inside each 4-byte group.
int ConvertPacked(const uint8_t* frame, int width, int height, int y0, int u, int y1, int v, BASEIMAGE* dest) {
  for (int j = 0; j < height; ++j) {
    // Two pixels share 4 bytes, so a row takes width * 2 bytes, without padding.
    const uint8_t* row = frame + static_cast<std::ptrdiff_t>(j) * width * 2;
    uint8_t* out = Row(dest, j);
    for (int i = 0; i < width / 2; ++i) {
      const uint8_t* g = row + 4 * i;
      Chroma c = MakeChroma(g[u], g[v]);
      WritePixel(out + 8 * i, g[y0], c);
      WritePixel(out + 8 * i + 4, g[y1], c);
    }
  }
  return 0;
}

}  // namespace

int ConvertYV12ToBaseImage(const void* frame, int width, int height, BASEIMAGE* dest) {
  const auto* f = static_cast<const uint8_t*>(frame);
  const std::ptrdiff_t luma = static_cast<std::ptrdiff_t>(width) * height;
  // The V plane comes straight after the luma and the U plane follows it. At 640 x 480, V starts
  // at byte 307200 and U at 307200 + 76800 = 384000.
  const std::ptrdiff_t quarter = static_cast<std::ptrdiff_t>(width / 2) * (height / 2);
  return Convert420(f, width, height, f + luma + quarter, f + luma, width / 2, 1, dest);
}

int ConvertNV12ToBaseImage(const void* frame, int width, int height, BASEIMAGE* dest) {
  const auto* f = static_cast<const uint8_t*>(frame);
  const uint8_t* uv = f + static_cast<std::ptrdiff_t>(width) * height;
  // U and V alternate byte by byte, hence the step of 2; width / 2 pairs fill a chroma row of
  // width bytes.
  return Convert420(f, width, height, uv, uv + 1, width, 2, dest);
}

int ConvertNV11ToBaseImage(const void* frame, int width, int height, BASEIMAGE* dest) {
  const auto* f = static_cast<const uint8_t*>(frame);
  const uint8_t* uvPlane = f + static_cast<std::ptrdiff_t>(width) * height;
  for (int j = 0; j < height; ++j) {
    const uint8_t* y = f + static_cast<std::ptrdiff_t>(j) * width;
    // One U, V pair covers four pixels of a single row, so a chroma row holds width / 4 pairs, or
    // width / 2 bytes.
    const uint8_t* uv = uvPlane + static_cast<std::ptrdiff_t>(j) * (width / 2);
    uint8_t* out = Row(dest, j);
    for (int i = 0; i < width / 4; ++i) {
      Chroma c = MakeChroma(uv[2 * i], uv[2 * i + 1]);
      for (int k = 0; k < 4; ++k) WritePixel(out + 16 * i + 4 * k, y[4 * i + k], c);
    }
  }
  return 0;
}

int ConvertYUY2ToBaseImage(const void* frame, int width, int height, BASEIMAGE* dest) {
  return ConvertPacked(static_cast<const uint8_t*>(frame), width, height, 0, 1, 2, 3, dest);
}

int ConvertUYVYToBaseImage(const void* frame, int width, int height, BASEIMAGE* dest) {
  return ConvertPacked(static_cast<const uint8_t*>(frame), width, height, 1, 0, 3, 2, dest);
}

int ConvertYVYUToBaseImage(const void* frame, int width, int height, BASEIMAGE* dest) {
  return ConvertPacked(static_cast<const uint8_t*>(frame), width, height, 0, 3, 2, 1, dest);
}

}  // namespace zt
