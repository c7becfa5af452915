// Pixel loads and stores of 1 to 4 bytes at any alignment, and channel
// helpers shared by the image code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/image/color_format.h"

namespace zt {

inline uint32_t LoadPixel16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline uint32_t LoadPixel24(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
}
inline uint32_t LoadPixel32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void StorePixel16(uint8_t* p, uint32_t v) {
  auto w = static_cast<uint16_t>(v);
  std::memcpy(p, &w, 2);
}
inline void StorePixel24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
}
inline void StorePixel32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// A pixel of 1 to 4 bytes as it is stored (1 byte: the index).
inline uint32_t LoadPixel(const uint8_t* p, int bytes) {
  switch (bytes) {
    case 1: return p[0];
    case 2: return LoadPixel16(p);
    case 3: return LoadPixel24(p);
    default: return LoadPixel32(p);
  }
}
inline void StorePixel(uint8_t* p, int bytes, uint32_t v) {
  switch (bytes) {
    case 1: p[0] = static_cast<uint8_t>(v); break;
    case 2: StorePixel16(p, v); break;
    case 3: StorePixel24(p, v); break;
    default: StorePixel32(p, v); break;
  }
}

// A palette entry as 0xAARRGGBB.
inline uint32_t PaletteEntryValue(const ColorPaletteEntry& e) {
  return static_cast<uint32_t>(e.blue) | static_cast<uint32_t>(e.green) << 8 | static_cast<uint32_t>(e.red) << 16 |
         static_cast<uint32_t>(e.alpha) << 24;
}

// The raw value of a channel: the run of `width` bits at `shift` (bits of
// the mask outside that run do not count).
inline uint32_t ChannelValue(uint32_t pixel, uint32_t mask, int shift, int width) {
  uint32_t low = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
  return ((pixel & mask) >> shift) & low;
}

// A channel value of width `from` bits brought to `to` bits (narrowing drops
// low bits, widening repeats the value into the new low bits).
uint32_t RescaleChannel(uint32_t value, int from, int to);
// The first palette entry nearest to (r, g, b) by squared distance.
int FindNearestPaletteEntry(const ColorPaletteEntry* palette, int r, int g, int b);

}  // namespace zt
