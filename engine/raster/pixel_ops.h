// Whole-word pixel operations of the software blits: the packed saturating
// adds and subtracts on X8R8G8B8 and R5G6B5 words, the half sums, the byte-wise
// saturating forms and the weighted step. All arithmetic is unsigned and wraps.
#pragma once

#include <cstdint>

#include "engine/image/pixel_access.h"

#define ZT_RASTER_INLINE inline __attribute__((always_inline))

namespace zt::raster {

ZT_RASTER_INLINE uint32_t Load32(const uint8_t* p) { return LoadPixel32(p); }
ZT_RASTER_INLINE void Store32(uint8_t* p, uint32_t v) { StorePixel32(p, v); }
ZT_RASTER_INLINE uint32_t Load16(const uint8_t* p) { return LoadPixel16(p); }
ZT_RASTER_INLINE void Store16(uint8_t* p, uint32_t v) { StorePixel16(p, v); }

// d + floor((x - d) * w / 256^k). The exact sum lies in 0..2^32-1 for factors
// up to 255 each and k <= 3, so the wrapping 32-bit form is exact.
template <int K>
ZT_RASTER_INLINE uint32_t Step(uint32_t d, uint32_t x, uint32_t w) {
  return ((d << (8 * K)) + (x - d) * w) >> (8 * K);
}
ZT_RASTER_INLINE uint32_t StepK(int k, uint32_t d, uint32_t x, uint32_t w) {
  switch (k) {
    case 1: return Step<1>(d, x, w);
    case 2: return Step<2>(d, x, w);
    default: return Step<3>(d, x, w);
  }
}

// ------------------------------------------------------------ X8R8G8B8 words

// Step<1> on channels 0..2 of two words at once, the fourth byte of d kept:
// per channel floor((d * (256 - w) + x * w) / 256), which never leaves its
// 16-bit lane for w <= 256.
ZT_RASTER_INLINE uint32_t Step1Word(uint32_t d, uint32_t x, uint32_t w) {
  uint32_t rb = (((d & 0x00FF00FFu) * (256 - w) + (x & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
  uint32_t g = (((d & 0x0000FF00u) * (256 - w) + (x & 0x0000FF00u) * w) >> 8) & 0x0000FF00u;
  return (d & 0xFF000000u) | rb | g;
}

ZT_RASTER_INLINE uint32_t PackedAdd(uint32_t d, uint32_t t) {
  uint32_t s = (d & 0x00FEFEFFu) + (t & 0x00FEFEFFu);
  uint32_t q = s & 0x01010100u;
  return (q - (q >> 8)) | ((d | t) & 0x00010100u) | s;
}
ZT_RASTER_INLINE uint32_t PackedAddCoarse(uint32_t d, uint32_t t) {
  uint32_t s = (d & 0x00FEFEFFu) + (t & 0x00FEFEFFu);
  uint32_t q = s & 0x01010100u;
  return (q - (q >> 8)) | s;
}
ZT_RASTER_INLINE uint32_t PackedSub(uint32_t d, uint32_t t) {
  uint32_t x = (d | 0x01010100u) - (t & 0xFEFEFEFFu);
  uint32_t m = x & 0x01010100u;
  return x & (m - (m >> 8));
}
ZT_RASTER_INLINE uint32_t HalfSum(uint32_t d, uint32_t e) {
  return ((e >> 1) & 0x007F7F7Fu) + ((d >> 1) & 0x007F7F7Fu);
}
// Four independent saturating byte operations.
ZT_RASTER_INLINE uint32_t SatAddBytes(uint32_t d, uint32_t e) {
  uint32_t r = 0;
  for (int i = 0; i < 32; i += 8) {
    uint32_t v = ((d >> i) & 0xFF) + ((e >> i) & 0xFF);
    r |= (v > 255 ? 255u : v) << i;
  }
  return r;
}
ZT_RASTER_INLINE uint32_t SatSubBytes(uint32_t d, uint32_t e) {
  uint32_t r = 0;
  for (int i = 0; i < 32; i += 8) {
    uint32_t a = (d >> i) & 0xFF, b = (e >> i) & 0xFF;
    r |= (a > b ? a - b : 0u) << i;
  }
  return r;
}

// -------------------------------------------------------------- R5G6B5 words

ZT_RASTER_INLINE uint32_t PackedAdd565(uint32_t d, uint32_t t) {
  uint32_t s = (d & 0xF7DEF7DFu) + (t & 0xF7DEF7DFu);
  uint32_t q = s & 0x08210820u;
  return ((q - (q >> 5)) | ((d | t) & 0x0820u) | s) & 0xFFFFu;
}
ZT_RASTER_INLINE uint32_t PackedAddCoarse565(uint32_t d, uint32_t t) {
  uint32_t s = (d & 0xF7DEF7DFu) + (t & 0xF7DEF7DFu);
  uint32_t q = s & 0x08210820u;
  return ((q - (q >> 5)) | s) & 0xFFFFu;
}
ZT_RASTER_INLINE uint32_t PackedSub565(uint32_t d, uint32_t t) {
  uint32_t x = (d | 0x08210820u) - (t & 0xF7DEF7DFu);
  uint32_t m = x & 0x08210820u;
  return (x & (m - (m >> 5))) & 0xFFFFu;
}
ZT_RASTER_INLINE uint32_t HalfSum565(uint32_t d, uint32_t e) { return ((e >> 1) & 0x7BEFu) + ((d >> 1) & 0x7BEFu); }
// Two pixels in one word, left in the low half; the carry or borrow out of
// bit 31 takes part.
ZT_RASTER_INLINE uint32_t PackedAddPair565(uint32_t pd, uint32_t pe) {
  uint64_t wide = static_cast<uint64_t>(pe & 0xF7DEF7DFu) + (pd & 0xF7DEF7DFu);
  uint32_t cy = static_cast<uint32_t>(wide >> 32);
  uint32_t s = static_cast<uint32_t>(wide);
  uint32_t q = s & 0x08210820u;
  return (q - ((q >> 5) | (cy << 27))) | s;
}
ZT_RASTER_INLINE uint32_t PackedSubPair565(uint32_t pd, uint32_t pe) {
  uint32_t a = pd | 0x08210820u;
  uint32_t b = pe & 0xF7DEF7DFu;
  uint32_t borrow = a < b ? 1u : 0u;
  uint32_t x = a - b;
  uint32_t m = x & 0x08210820u;
  uint32_t k = m - (m >> 5);
  if (!borrow) k |= 0xF8000000u;
  return x & k;
}

}  // namespace zt::raster
