// SSE2 row kernels for the most used loops of the rectangle walk. Each gives,
// pixel for pixel, the result of the scalar rule (the divisions by 255 and 63
// use exact identities: floor(n / 255) == (n * 0x8081) >> 23 for n <= 65025,
// floor(n / 63) == (n * 4162) >> 18 for n <= 3969). A kernel handles the
// first multiple of 4 (32-bit) or 8 (16-bit) pixels of a row and returns how
// many it did; the scalar loop does the rest. Rows start at the clipped left
// edge, so 16-bit pixel pairs stay aligned to it.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "engine/raster/pixel_ops.h"
#include "engine/raster/variant.h"

namespace zt::raster {

namespace simd {

ZT_RASTER_INLINE __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
ZT_RASTER_INLINE void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
ZT_RASTER_INLINE __m128i Select(__m128i keepOld, __m128i oldV, __m128i newV) {
  return _mm_or_si128(_mm_and_si128(keepOld, oldV), _mm_andnot_si128(keepOld, newV));
}
// floor(n / 255) for 16-bit lanes n <= 65025.
ZT_RASTER_INLINE __m128i Div255(__m128i n) {
  return _mm_srli_epi16(_mm_mulhi_epu16(n, _mm_set1_epi16(static_cast<short>(0x8081))), 7);
}
// floor(n / 63) for 16-bit lanes n <= 3969.
ZT_RASTER_INLINE __m128i Div63(__m128i n) { return _mm_srli_epi16(_mm_mulhi_epu16(n, _mm_set1_epi16(4162)), 2); }

// 32-bit words: the packed operations of the scalar code, four at a time.
ZT_RASTER_INLINE __m128i PackedAdd(__m128i d, __m128i t, bool fine) {
  const __m128i m = _mm_set1_epi32(0x00FEFEFF);
  __m128i s = _mm_add_epi32(_mm_and_si128(d, m), _mm_and_si128(t, m));
  __m128i q = _mm_and_si128(s, _mm_set1_epi32(0x01010100));
  __m128i r = _mm_or_si128(_mm_sub_epi32(q, _mm_srli_epi32(q, 8)), s);
  if (fine) r = _mm_or_si128(r, _mm_and_si128(_mm_or_si128(d, t), _mm_set1_epi32(0x00010100)));
  return r;
}
ZT_RASTER_INLINE __m128i PackedSub(__m128i d, __m128i t) {
  __m128i x = _mm_sub_epi32(_mm_or_si128(d, _mm_set1_epi32(0x01010100)),
                            _mm_and_si128(t, _mm_set1_epi32(static_cast<int>(0xFEFEFEFFu))));
  __m128i m = _mm_and_si128(x, _mm_set1_epi32(0x01010100));
  return _mm_and_si128(x, _mm_sub_epi32(m, _mm_srli_epi32(m, 8)));
}

// Per-channel work on four X8R8G8B8 pixels as two vectors of 16-bit lanes;
// fn(lo, hi) returns the new channel lanes, the fourth byte is taken from keep
// (the destination) when keepFourth.
template <class F>
ZT_RASTER_INLINE __m128i Channels16(__m128i a, __m128i b, F fn) {
  const __m128i z = _mm_setzero_si128();
  __m128i lo = fn(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z));
  __m128i hi = fn(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z));
  return _mm_packus_epi16(lo, hi);
}
ZT_RASTER_INLINE __m128i KeepFourth(__m128i v, __m128i d) {
  const __m128i m = _mm_set1_epi32(0x00FFFFFF);
  return _mm_or_si128(_mm_and_si128(v, m), _mm_andnot_si128(m, d));
}
// floor((d * (256 - w) + x * w) / 256) on channels 0..2 of four X8R8G8B8
// words, the fourth byte of d kept, from the products of x: xw.rb holds
// blue * w and red * w in a word's two 16-bit lanes, xw.g green * w in the
// low lane; r16 holds 256 - w in every lane. Nothing is unpacked, and no
// lane leaves 16 bits, as d * (256 - w) + x * w <= 255 * 256.
struct Weighted8888 {
  __m128i rb, g;
};
ZT_RASTER_INLINE Weighted8888 Weigh8888(__m128i x, __m128i w16) {
  const __m128i low = _mm_set1_epi32(0x00FF00FF);
  return {_mm_mullo_epi16(_mm_and_si128(x, low), w16), _mm_mullo_epi16(_mm_and_si128(_mm_srli_epi32(x, 8), low), w16)};
}
ZT_RASTER_INLINE __m128i Lerp8888(__m128i d, Weighted8888 xw, __m128i r16) {
  const __m128i low = _mm_set1_epi32(0x00FF00FF);
  const __m128i rb = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(d, low), r16), xw.rb), 8);
  const __m128i g = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi32(d, 8), low), r16), xw.g);
  return _mm_or_si128(_mm_or_si128(rb, _mm_and_si128(g, _mm_set1_epi32(0x0000FF00))),
                      _mm_and_si128(d, _mm_set1_epi32(static_cast<int>(0xFF000000u))));
}

// d + (p * (x - d) / 255 toward zero) on one field of eight R5G6B5 pixels:
// the magnitude divided, then the sign put back.
ZT_RASTER_INLINE __m128i SignedStep565(__m128i x, __m128i d, __m128i p16) {
  const __m128i k = _mm_sub_epi16(x, d);
  const __m128i neg = _mm_srai_epi16(k, 15);
  const __m128i q = Div255(_mm_mullo_epi16(_mm_sub_epi16(_mm_xor_si128(k, neg), neg), p16));
  return _mm_add_epi16(d, _mm_sub_epi16(_mm_xor_si128(q, neg), neg));
}

// R5G6B5 fields of eight pixels in 16-bit lanes.
struct Fields565 {
  __m128i b, g, r;
};
ZT_RASTER_INLINE Fields565 Split(__m128i v) {
  return {_mm_and_si128(v, _mm_set1_epi16(31)), _mm_and_si128(_mm_srli_epi16(v, 5), _mm_set1_epi16(63)),
          _mm_srli_epi16(v, 11)};
}
ZT_RASTER_INLINE __m128i Join(Fields565 f) {
  return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(f.r, 11), _mm_slli_epi16(f.g, 5)), f.b);
}

}  // namespace simd

// Which loops have a kernel: the rectangle walk, no blend image, a source
// without palette and alpha.
template <Variant V>
constexpr bool HasSimdRow() {
  if (V.path != kPlain || V.bi || V.kind != kDirect) return false;
  if (V.ct == kMemImgX8R8G8B8) {
    switch (V.mode) {
      case kOpaque: return V.br || V.tr;  // the copy without transparency is a block copy
      case kAlphaBlend:
      case kAdditive:
      case kSubtractive:
      case kMultiply: return !V.br;
      default: return false;
    }
  }
  switch (V.mode) {
    case kOpaque: return V.br || V.tr;
    case kAlphaBlend: return V.form == kHalfSum || V.form == kLerp || !V.br;
    case kMultiply: return !V.br;
    default: return false;
  }
}

template <Variant V>
inline int SimdRow(uint8_t* d, const uint8_t* s, int n, const Ctx& c) {
  using namespace simd;
  int i = 0;
  if constexpr (V.ct == kMemImgX8R8G8B8) {
    const __m128i key = _mm_set1_epi32(static_cast<int>(c.transWord));
    const __m128i p16 = _mm_set1_epi16(static_cast<short>(c.p));
    const __m128i q16 = _mm_set1_epi16(static_cast<short>(256 - c.p));
    for (; i + 4 <= n; i += 4) {
      uint8_t* dp = d + 4 * i;
      const __m128i sv = Load(s + 4 * i);
      const __m128i dv = Load(dp);
      __m128i out;
      if constexpr (V.mode == kOpaque) {
        if constexpr (V.br) {
          // The brightness rows are floor(b * x / 255), so entry 255 is b.
          const __m128i bb =
              _mm_set_epi16(0, static_cast<short>(c.bright[2][255]), static_cast<short>(c.bright[1][255]),
                            static_cast<short>(c.bright[0][255]), 0, static_cast<short>(c.bright[2][255]),
                            static_cast<short>(c.bright[1][255]), static_cast<short>(c.bright[0][255]));
          out = KeepFourth(Channels16(sv, sv, [&](__m128i x, __m128i) { return Div255(_mm_mullo_epi16(x, bb)); }), dv);
        } else {
          out = sv;
        }
      } else if constexpr (V.mode == kAlphaBlend) {
        if constexpr (V.form == kHalfSum) {
          const __m128i m = _mm_set1_epi32(0x007F7F7F);
          out = _mm_add_epi32(_mm_and_si128(_mm_srli_epi32(sv, 1), m), _mm_and_si128(_mm_srli_epi32(dv, 1), m));
        } else {
          out = Lerp8888(dv, Weigh8888(sv, p16), q16);
        }
      } else if constexpr (V.mode == kAdditive || V.mode == kSubtractive) {
        if constexpr (V.form == kWord) {
          if constexpr (V.mmx) {
            out = V.mode == kAdditive ? _mm_adds_epu8(dv, sv) : _mm_subs_epu8(dv, sv);
          } else {
            out = V.mode == kAdditive ? PackedAdd(dv, sv, false) : PackedSub(dv, sv);
          }
        } else {
          __m128i t = Channels16(sv, sv, [&](__m128i x, __m128i) { return Div255(_mm_mullo_epi16(x, p16)); });
          t = _mm_and_si128(t, _mm_set1_epi32(0x00FFFFFF));
          out = V.mode == kAdditive ? PackedAdd(dv, t, true) : PackedSub(dv, t);
        }
      } else {
        out = KeepFourth(
            Channels16(sv, dv, [&](__m128i x, __m128i y) { return _mm_srli_epi16(_mm_mullo_epi16(x, y), 8); }), dv);
      }
      if constexpr (V.tr) out = Select(_mm_cmpeq_epi32(sv, key), dv, out);
      Store(dp, out);
    }
  } else {
    // Fast-key loops compare with the low 16 bits (and skip a pair whose
    // 32-bit word equals the doubled key); the others with the whole word,
    // which no 16-bit pixel matches when it is above 0xFFFF.
    const bool fast = V.mode == kOpaque ? !V.br : V.mode == kAlphaBlend && V.form != kGeneral;
    const __m128i low = _mm_set1_epi16(static_cast<short>(c.transWord & 0xFFFFu));
    const __m128i pairKey = _mm_set1_epi32(static_cast<int>(c.transWord | (c.transWord << 16)));
    const bool keyFits = c.transWord <= 0xFFFFu;
    const __m128i p16 = _mm_set1_epi16(static_cast<short>(c.p));
    const __m128i o16 = _mm_set1_epi16(static_cast<short>(c.p / 4));
    const __m128i r16 = _mm_set1_epi16(static_cast<short>(63 - c.p / 4));
    for (; i + 8 <= n; i += 8) {
      uint8_t* dp = d + 2 * i;
      const __m128i sv = Load(s + 2 * i);
      const __m128i dv = Load(dp);
      __m128i out;
      if constexpr (V.mode == kOpaque) {
        if constexpr (V.br) {
          Fields565 f = Split(sv);
          f.b = Div255(_mm_mullo_epi16(f.b, _mm_set1_epi16(static_cast<short>(c.bright[0][255]))));
          f.g = Div255(_mm_mullo_epi16(f.g, _mm_set1_epi16(static_cast<short>(c.bright[1][255]))));
          f.r = Div255(_mm_mullo_epi16(f.r, _mm_set1_epi16(static_cast<short>(c.bright[2][255]))));
          out = Join(f);
        } else {
          out = sv;
        }
      } else if constexpr (V.mode == kAlphaBlend) {
        if constexpr (V.form == kHalfSum) {
          const __m128i m = _mm_set1_epi16(0x7BEF);
          out = _mm_add_epi16(_mm_and_si128(_mm_srli_epi16(sv, 1), m), _mm_and_si128(_mm_srli_epi16(dv, 1), m));
        } else if constexpr (V.form == kLerp) {
          Fields565 fs = Split(sv), fd = Split(dv);
          auto lerp = [&](__m128i x, __m128i y) {
            return Div63(_mm_add_epi16(_mm_mullo_epi16(x, o16), _mm_mullo_epi16(y, r16)));
          };
          out = Join({lerp(fs.b, fd.b), lerp(fs.g, fd.g), lerp(fs.r, fd.r)});
        } else {
          Fields565 fs = Split(sv), fd = Split(dv);
          out = Join({SignedStep565(fs.b, fd.b, p16), SignedStep565(fs.g, fd.g, p16), SignedStep565(fs.r, fd.r, p16)});
        }
      } else {
        Fields565 fs = Split(sv), fd = Split(dv);
        out = Join({_mm_srli_epi16(_mm_mullo_epi16(fs.b, fd.b), 5), _mm_srli_epi16(_mm_mullo_epi16(fs.g, fd.g), 6),
                    _mm_srli_epi16(_mm_mullo_epi16(fs.r, fd.r), 5)});
      }
      if constexpr (V.tr) {
        __m128i skip;
        if (fast) {
          skip = _mm_cmpeq_epi16(sv, low);
          if constexpr (V.mode == kOpaque) skip = _mm_or_si128(skip, _mm_cmpeq_epi32(sv, pairKey));
        } else {
          skip = keyFits ? _mm_cmpeq_epi16(sv, low) : _mm_setzero_si128();
        }
        out = Select(skip, dv, out);
      }
      Store(dp, out);
    }
  }
  return i;
}

// The alpha-blended fill's rows: one colour, so its side of the step is
// worked out once. Each handles the first multiple of 4 (32-bit) or 8
// (16-bit) pixels of a row and returns how many it did.
template <Variant V>
constexpr bool HasSimdFillRow() {
  return V.kind == kColour && V.mode == kAlphaBlend && !V.bi && !V.br;
}

template <Variant V>
inline int SimdFillRow(uint8_t* d, int n, const Ctx& c) {
  using namespace simd;
  int i = 0;
  if constexpr (V.ct == kMemImgX8R8G8B8) {
    const Weighted8888 xw =
        Weigh8888(_mm_set1_epi32(static_cast<int>(c.colour)), _mm_set1_epi16(static_cast<short>(c.p)));
    const __m128i r16 = _mm_set1_epi16(static_cast<short>(256 - c.p));
    for (; i + 8 <= n; i += 8) {
      uint8_t* dp = d + 4 * i;
      const __m128i a = Load(dp), b = Load(dp + 16);
      Store(dp, Lerp8888(a, xw, r16));
      Store(dp + 16, Lerp8888(b, xw, r16));
    }
    for (; i + 4 <= n; i += 4) Store(d + 4 * i, Lerp8888(Load(d + 4 * i), xw, r16));
  } else {
    const Fields565 x = Split(_mm_set1_epi16(static_cast<short>(c.colour)));
    const __m128i p16 = _mm_set1_epi16(static_cast<short>(c.p));
    for (; i + 8 <= n; i += 8) {
      uint8_t* dp = d + 2 * i;
      const Fields565 f = Split(Load(dp));
      Store(dp, Join({SignedStep565(x.b, f.b, p16), SignedStep565(x.g, f.g, p16), SignedStep565(x.r, f.r, p16)}));
    }
  }
  return i;
}

}  // namespace zt::raster
