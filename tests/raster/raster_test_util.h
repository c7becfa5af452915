// Images, settings and pixel access for the blit tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include "engine/image/memimg.h"
#include "engine/raster/raster.h"

namespace rt {

inline void InitTablesOnce() {
  static bool done = false;
  if (!done) {
    zt::InitMemImgTables();
    done = true;
  }
}

// An owned view over a pixel buffer of exactly the bytes its rows cover (the
// last row ends the allocation), so that the address sanitizer sees any
// access beyond it; extra pitch bytes make rows that are not packed.
struct Image {
  zt::MEMIMG m{};
  std::vector<uint8_t>* storage;
  Image(int w, int h, int ct, int palette, int alpha, uint32_t trans, int extraPitch = 0, int planes = 0) {
    int bpp = zt::MemImgBytesPerPixel(ct, palette, alpha);
    int pitch = bpp * w + extraPitch;
    if (pitch == 0) pitch = 16;
    size_t bytes = h > 0 ? static_cast<size_t>(pitch) * (h - 1) + static_cast<size_t>(bpp) * w : 0;
    storage = new std::vector<uint8_t>(bytes == 0 ? 1 : bytes, 0);
    zt::InitMemImg(&m, w, h, pitch, trans, ct, palette, alpha, planes, storage->data());
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ~Image() {
    zt::ReleaseMemImg(&m);
    delete storage;
  }
  // Bytes of the pixel buffer.
  size_t size() const { return storage->size(); }
  zt::MemImgBase* base() const { return m.base; }
  int bpp() const { return zt::MemImgBytesPerPixel(m.base->colorType, m.base->paletteFlag, m.base->alphaFlag); }
  uint8_t* At(int x, int y) const { return m.pixels + y * m.base->pitch + x * bpp(); }
  uint32_t Get(int x, int y) const {
    uint32_t v = 0;
    std::memcpy(&v, At(x, y), bpp());
    return v;
  }
  void Set(int x, int y, uint32_t v) { std::memcpy(At(x, y), &v, bpp()); }
  void SetRow(int y, std::initializer_list<uint32_t> vs) {
    int x = 0;
    for (uint32_t v : vs) Set(x++, y, v);
  }
  void Fill(uint32_t v) {
    for (int y = 0; y < m.height; ++y)
      for (int x = 0; x < m.width; ++x) Set(x, y, v);
  }
  void SetPalette32(int i, uint32_t v) { std::memcpy(m.base->palette + 4 * i, &v, 4); }
  void SetPalette16(int i, uint16_t v) { std::memcpy(m.base->palette + 2 * i, &v, 2); }
  // Pixel (0, 0) shows colour v: the pixel itself, or for a palette image
  // index 1 with v as its entry.
  void SetShown(uint32_t v) {
    if (!m.base->paletteFlag) {
      Set(0, 0, v);
      return;
    }
    if (m.base->colorType == zt::kMemImgX8R8G8B8) {
      SetPalette32(1, v);
    } else {
      SetPalette16(1, static_cast<uint16_t>(v));
    }
    Set(0, 0, 1);
  }
};

inline zt::RasterDrawSettings Settings(int mode, int param, uint8_t b = 255, uint8_t g = 255, uint8_t r = 255) {
  zt::RasterDrawSettings s{};
  s.drawArea = {0, 0, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()};
  s.blendMode = mode;
  s.blendParam = param;
  s.brightness[0] = b;
  s.brightness[1] = g;
  s.brightness[2] = r;
  return s;
}

// A 32-bit pixel from blue, green, red and the fourth byte.
constexpr uint32_t Bgra(uint32_t b, uint32_t g, uint32_t r, uint32_t x) { return b | g << 8 | r << 16 | x << 24; }

// Builds a run table from the pixels the way the image layer does: palette
// index or whole pixel against the transparent word, alpha 0 / 255 / other.
inline void BuildRunTable(Image& img) {
  zt::MemImgBase* b = img.base();
  uint8_t* out = b->runTable;
  for (int y = 0; y < b->height; ++y) {
    int x = 0;
    while (x < b->width) {
      auto kindAt = [&](int px) -> int {
        uint32_t v = img.Get(px, y);
        if (b->alphaFlag) {
          uint32_t a = b->colorType == zt::kMemImgX8R8G8B8 ? v >> 24 : (v >> 16) & 0xFF;
          return a == 0 ? 0 : a == 255 ? 1 : 2;
        }
        return v == b->transparentColor ? 0 : 1;
      };
      int kind = kindAt(x);
      int n = 1;
      while (x + n < b->width && n < 64 && kindAt(x + n) == kind) ++n;
      *out++ = static_cast<uint8_t>(kind * 64 + n - 1);
      x += n;
    }
    *out++ = 0xC0;
  }
  b->runTableFlag = 1;
}

}  // namespace rt
