// The pixel rules of the blits and the shapes, one template per colour type.
// Each mode's rows are written in the order in which their conditions are
// tried: the first row whose condition holds gives the pixel. Conditions on
// the variant are resolved at compile time; conditions on the pixel (its
// alpha, its run kind) at run time. The shapes take the general rows only
// (no half sums, mixing table or coarse whole-word forms), compare the whole
// transparent word, and weigh an alpha source by its alpha as the stretch
// does; a flat colour is a direct pixel without transparency.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/raster/pixel_ops.h"
#include "engine/raster/variant.h"

namespace zt::raster {

// Transparent test against the low byte (palette) or the low 16 bits (16-bit
// direct) of the transparent colour word instead of the whole word: the loops
// that move whole entries or pixel pairs.
template <Variant V>
constexpr bool FastKey() {
  if (V.path == kRuns || IsShapePath(V.path)) return false;
  if (V.ct == kMemImgX8R8G8B8) {
    return V.path == kPlain && V.kind == kPalette &&
           ((V.mode == kOpaque && !V.bi && !V.br) || V.form == kHalfSum || V.form == kWord);
  }
  if (V.path == kPlain) {
    return V.kind != kAlphaSrc &&
           ((V.mode == kOpaque && !V.bi && !V.br) || V.form == kHalfSum || V.form == kLerp || V.form == kPair);
  }
  return V.kind == kDirect && V.mode == kOpaque && !V.bi && !V.br;
}

// Whether a transparent test skips an alpha-0 pixel of an alpha source.
template <Variant V>
constexpr bool SkipsAlphaZero() {
  if constexpr (IsShapePath(V.path)) {
    return V.mode <= kSubtractive || (V.ct == kMemImgR5G6B5 && V.mode == kInvertedAlpha);
  }
  if (V.ct == kMemImgX8R8G8B8) return V.mode <= kSubtractive || (V.mode == kMultiply && V.path == kStretch);
  return V.mode != kMultiply || V.path == kStretch;
}

// Whether an alpha source is weighted by its alpha at every pixel when
// transparency is off (the plain and run-table blits copy it instead).
template <Variant V>
constexpr bool WeighsEveryAlpha() {
  return V.path == kStretch || IsShapePath(V.path);
}

template <Variant V>
constexpr int SrcBytes() {
  return V.kind == kPalette ? 1 : (V.ct == kMemImgX8R8G8B8 || V.kind == kAlphaSrc) ? 4 : 2;
}
template <Variant V>
constexpr int DstBytes() {
  return V.ct == kMemImgX8R8G8B8 ? 4 : 2;
}

// The source pixel as the rules see it.
struct Sample {
  uint32_t e;   // colour word (palette entry for a palette source)
  uint32_t a;   // alpha (255 for sources without alpha)
  bool listed;  // the alpha is one of the step's factors
};

// Reads the source pixel and runs the transparent test; false when skipped.
// RK is the run kind on the run-table path (1 or 2), 0 elsewhere.
template <Variant V, int RK>
ZT_RASTER_INLINE bool Fetch(const uint8_t* sp, const Ctx& c, Sample* out) {
  constexpr bool test = V.tr && V.path != kRuns;
  uint32_t e, a = 255;
  if constexpr (V.kind == kColour) {
    e = c.colour;
  } else if constexpr (V.kind == kPalette) {
    uint32_t idx = *sp;
    if constexpr (test) {
      if (idx == (FastKey<V>() ? (c.transWord & 0xFFu) : c.transWord)) return false;
    }
    e = V.ct == kMemImgX8R8G8B8 ? c.pal32[idx] : c.pal16[idx];
  } else if constexpr (V.ct == kMemImgX8R8G8B8) {
    e = Load32(sp);
    if constexpr (test && V.kind == kDirect) {
      if (e == c.transWord) return false;
    }
    if constexpr (V.kind == kAlphaSrc) a = e >> 24;
  } else if constexpr (V.kind == kDirect) {
    e = Load16(sp);
    if constexpr (test) {
      if (e == (FastKey<V>() ? (c.transWord & 0xFFFFu) : c.transWord)) return false;
    }
  } else {
    uint32_t w = Load32(sp);
    e = w & 0xFFFFu;
    a = (w >> 16) & 0xFFu;
  }
  if constexpr (V.kind == kAlphaSrc && test && SkipsAlphaZero<V>()) {
    if (a == 0) return false;
  }
  out->e = e;
  out->a = a;
  if constexpr (V.kind != kAlphaSrc) {
    out->listed = false;
  } else if constexpr (V.path == kRuns) {
    out->listed = RK == 2;
  } else if constexpr (!V.tr) {
    out->listed = true;
  } else {
    out->listed = a != 255;
  }
  return true;
}

// Calls fn with std::integral_constant<int, 1> when the alpha is listed, else
// with 0, so that the factor count is a constant inside fn.
template <class F>
ZT_RASTER_INLINE uint32_t WithListed(bool listed, F fn) {
  if (listed) return fn(std::integral_constant<int, 1>{});
  return fn(std::integral_constant<int, 0>{});
}

// ------------------------------------------------------------------ 32-bit

// Applies fn(channel, d, s) to channels 0..2; the fourth byte stays.
template <class F>
ZT_RASTER_INLINE uint32_t Channels(uint32_t d, uint32_t e, F fn) {
  uint32_t r = d & 0xFF000000u;
  r |= fn(0, d & 0xFFu, e & 0xFFu);
  r |= fn(1, (d >> 8) & 0xFFu, (e >> 8) & 0xFFu) << 8;
  r |= fn(2, (d >> 16) & 0xFFu, (e >> 16) & 0xFFu) << 16;
  return r;
}

template <Variant V>
ZT_RASTER_INLINE uint32_t Bright(const Ctx& c, int ch, uint32_t s) {
  if constexpr (V.br) return static_cast<uint32_t>(c.bright[ch][s]);
  return s;
}

// Additive and subtractive amounts of a 32-bit pixel.
template <Variant V>
ZT_RASTER_INLINE uint32_t Amount32(const Sample& x, uint32_t f, const Ctx& c) {
  return WithListed(x.listed, [&](auto listed) {
    uint32_t t = 0;
    for (int ch = 0; ch < 3; ++ch) {
      uint32_t s = Bright<V>(c, ch, (x.e >> (8 * ch)) & 0xFFu);
      uint32_t v;
      if constexpr (V.bi) {
        constexpr int k = 2 + listed();
        uint32_t w = f * c.p * (listed() ? x.a : 1u);
        v = (s * w) >> (8 * k);
      } else if constexpr (listed()) {
        v = (s * x.a * c.p) >> 16;
      } else {
        v = static_cast<uint32_t>(c.scaleP[s]);
      }
      t |= v << (8 * ch);
    }
    return t;
  });
}

// The weighted step toward a target over the factor list (f,) p (, a).
template <Variant V, class Target>
ZT_RASTER_INLINE uint32_t StepOverList32(uint32_t d, const Sample& x, uint32_t f, const Ctx& c, Target target) {
  return WithListed(x.listed, [&](auto listed) {
    constexpr int k = (V.bi ? 1 : 0) + 1 + listed();
    uint32_t w = (V.bi ? f : 1u) * c.p * (listed() ? x.a : 1u);
    if constexpr (k == 1) return Step1Word(d, Channels(d, x.e, target), w);
    return Channels(d, x.e, [&](int ch, uint32_t dc, uint32_t sc) { return Step<k>(dc, target(ch, dc, sc), w); });
  });
}

template <Variant V>
ZT_RASTER_INLINE uint32_t Rule32(uint32_t d, const Sample& x, uint32_t f, const Ctx& c) {
  constexpr bool alpha = V.kind == kAlphaSrc;
  const uint32_t e = x.e;
  auto sp = [&](int ch, uint32_t, uint32_t s) { return Bright<V>(c, ch, s); };

  if constexpr (V.mode == kOpaque) {
    if constexpr (V.bi) {
      return WithListed(x.listed, [&](auto listed) {
        uint32_t w = f * (listed() ? x.a : 1u);
        return Channels(
            d, e, [&](int ch, uint32_t dc, uint32_t sc) { return Step<1 + listed()>(dc, Bright<V>(c, ch, sc), w); });
      });
    } else if constexpr (!V.br && !alpha) {
      return e;
    } else if constexpr (!V.br) {
      // The stretch and the shapes weigh every pixel of an alpha source by
      // its alpha when transparency is off.
      if constexpr (WeighsEveryAlpha<V>() && !V.tr) {
        return Step1Word(d, e, x.a);
      } else {
        if (!V.tr || !x.listed) return e;
        return Step1Word(d, e, x.a);
      }
    } else {
      if (!alpha || (V.tr && !x.listed)) return Channels(d, e, sp);
      return Step1Word(d, Channels(d, e, sp), x.a);
    }
  } else if constexpr (V.mode == kAlphaBlend) {
    if constexpr (V.form == kHalfSum) return HalfSum(d, e);
    return StepOverList32<V>(d, x, f, c, sp);
  } else if constexpr (V.mode == kAdditive) {
    if constexpr (V.form == kWord) return V.mmx ? SatAddBytes(d, e) : PackedAddCoarse(d, e);
    return PackedAdd(d, Amount32<V>(x, f, c));
  } else if constexpr (V.mode == kSubtractive) {
    if constexpr (V.form == kWord) return V.mmx ? SatSubBytes(d, e) : PackedSub(d, e);
    return PackedSub(d, Amount32<V>(x, f, c));
  } else if constexpr (V.mode == kMultiply) {
    return WithListed(x.listed, [&](auto listed) {
      constexpr int k = (V.bi ? 1 : 0) + listed();
      uint32_t w = (V.bi ? f : 1u) * (listed() ? x.a : 1u);
      return Channels(
          d, e, [&](int ch, uint32_t dc, uint32_t sc) { return (dc * Bright<V>(c, ch, sc) * w) >> (8 * (k + 1)); });
    });
  } else if constexpr (V.mode == kInvertedAlpha) {
    return StepOverList32<V>(d, x, f, c, [&](int ch, uint32_t, uint32_t sc) { return Bright<V>(c, ch, 255u - sc); });
  } else {
    return StepOverList32<V>(d, x, f, c,
                             [&](int ch, uint32_t dc, uint32_t sc) { return (dc * Bright<V>(c, ch, sc)) >> 8; });
  }
}

// ------------------------------------------------------------------ 16-bit

// Applies fn(field, d, s, width) to blue (0), green (1) and red (2).
template <class F>
ZT_RASTER_INLINE uint32_t Fields(uint32_t d, uint32_t e, F fn) {
  uint32_t b = fn(0, d & 31u, e & 31u, 5);
  uint32_t g = fn(1, (d >> 5) & 63u, (e >> 5) & 63u, 6);
  uint32_t r = fn(2, (d >> 11) & 31u, (e >> 11) & 31u, 5);
  return (r << 11) | (g << 5) | b;
}

ZT_RASTER_INLINE uint32_t SignedStep(const Ctx& c, uint32_t d, uint32_t x) {
  return static_cast<uint32_t>(static_cast<int>(d) + c.signedP[static_cast<int>(x) - static_cast<int>(d)]);
}

// Additive and subtractive amounts of a 16-bit pixel.
template <Variant V>
ZT_RASTER_INLINE uint32_t Amount16(const Sample& x, uint32_t f, const Ctx& c) {
  return WithListed(x.listed, [&](auto listed) {
    return Fields(0, x.e, [&](int i, uint32_t, uint32_t s, int) {
      uint32_t v;
      if constexpr (V.bi) {
        constexpr int k = 1 + listed();
        v = (Bright<V>(c, i, s) * f * (listed() ? x.a : 1u)) >> (8 * k);
      } else if constexpr (listed()) {
        v = Bright<V>(c, i, (s * x.a) >> 8);
      } else {
        v = Bright<V>(c, i, s);
      }
      return static_cast<uint32_t>(c.scaleP[v]);
    });
  });
}

template <Variant V, class Target>
ZT_RASTER_INLINE uint32_t StepOverList16(uint32_t d, const Sample& x, uint32_t f, const Ctx& c, Target target) {
  return WithListed(x.listed, [&](auto listed) {
    constexpr int k = (V.bi ? 1 : 0) + 1 + listed();
    uint32_t w = (V.bi ? f : 1u) * c.p * (listed() ? x.a : 1u);
    return Fields(d, x.e, [&](int i, uint32_t dc, uint32_t sc, int n) { return Step<k>(dc, target(i, dc, sc, n), w); });
  });
}

template <Variant V>
ZT_RASTER_INLINE uint32_t Rule16(uint32_t d, const Sample& x, uint32_t f, const Ctx& c) {
  constexpr bool alpha = V.kind == kAlphaSrc;
  const uint32_t e = x.e;
  auto sp = [&](int i, uint32_t, uint32_t s, int) { return Bright<V>(c, i, s); };

  if constexpr (V.mode == kOpaque) {
    if constexpr (V.bi) {
      return WithListed(x.listed, [&](auto listed) {
        uint32_t w = f * (listed() ? x.a : 1u);
        return Fields(
            d, e, [&](int i, uint32_t dc, uint32_t sc, int) { return Step<1 + listed()>(dc, Bright<V>(c, i, sc), w); });
      });
    } else {
      if (!alpha || (V.tr && !x.listed)) {
        if constexpr (V.br) return Fields(d, e, sp);
        return e;
      }
      auto weighted = [&](int i, uint32_t dc, uint32_t sc, int) { return Step<1>(dc, Bright<V>(c, i, sc), x.a); };
      if (V.tr) return Fields(d, e, weighted);
      if constexpr (!V.br && !WeighsEveryAlpha<V>()) return e;
      return Fields(d, e, weighted);
    }
  } else if constexpr (V.mode == kAlphaBlend) {
    if constexpr (V.form == kHalfSum) {
      return HalfSum565(d, e);
    } else if constexpr (V.form == kLerp) {
      return Fields(d, e,
                    [&](int, uint32_t dc, uint32_t sc, int) { return static_cast<uint32_t>(c.lerp[(sc << 6) | dc]); });
    } else {
      if (!V.bi && !x.listed) {
        return Fields(d, e,
                      [&](int i, uint32_t dc, uint32_t sc, int) { return SignedStep(c, dc, Bright<V>(c, i, sc)); });
      }
      return StepOverList16<V>(d, x, f, c, sp);
    }
  } else if constexpr (V.mode == kAdditive) {
    if constexpr (V.form == kPair) return PackedAddCoarse565(d, e);
    return PackedAdd565(d, Amount16<V>(x, f, c));
  } else if constexpr (V.mode == kSubtractive) {
    if constexpr (V.form == kPair) return PackedSub565(d, e);
    return PackedSub565(d, Amount16<V>(x, f, c));
  } else if constexpr (V.mode == kMultiply) {
    return WithListed(x.listed, [&](auto listed) {
      constexpr int k = (V.bi ? 1 : 0) + listed();
      uint32_t w = (V.bi ? f : 1u) * (listed() ? x.a : 1u);
      return Fields(
          d, e, [&](int i, uint32_t dc, uint32_t sc, int n) { return (Bright<V>(c, i, sc) * dc * w) >> (n + 8 * k); });
    });
  } else if constexpr (V.mode == kInvertedAlpha) {
    auto target = [&](int i, uint32_t, uint32_t sc, int n) { return Bright<V>(c, i, ((1u << n) - 1u) - sc); };
    if (!V.bi && !x.listed) {
      return Fields(d, e,
                    [&](int i, uint32_t dc, uint32_t sc, int n) { return SignedStep(c, dc, target(i, dc, sc, n)); });
    }
    return StepOverList16<V>(d, x, f, c, target);
  } else {
    auto target = [&](int i, uint32_t dc, uint32_t sc, int n) { return (Bright<V>(c, i, sc) * dc) >> n; };
    if (!V.bi && !x.listed) {
      return Fields(d, e,
                    [&](int i, uint32_t dc, uint32_t sc, int n) { return SignedStep(c, dc, target(i, dc, sc, n)); });
    }
    uint32_t out = StepOverList16<V>(d, x, f, c, target);
    if constexpr (alpha && !V.bi && !V.br) {
      // Green keeps five more bits of the product before the step.
      uint32_t dg = (d >> 5) & 63u, sg = (e >> 5) & 63u;
      int32_t sum =
          static_cast<int32_t>(dg << 21) +
          (static_cast<int32_t>((sg * dg) >> 1) - static_cast<int32_t>(32 * dg)) * static_cast<int32_t>(x.a * c.p);
      uint32_t g = static_cast<uint32_t>(sum) >> 21;
      out = (out & ~0x07E0u) | (g << 5);
    }
    return out;
  }
}

// One pixel: fetch, test, rule, write.
template <Variant V, int RK>
ZT_RASTER_INLINE void Pixel(uint8_t* dp, const uint8_t* sp, const uint8_t* bp, const Ctx& c) {
  Sample x;
  if (!Fetch<V, RK>(sp, c, &x)) return;
  uint32_t f = 0;
  if constexpr (V.bi) f = c.blendTable[*bp];
  if constexpr (V.ct == kMemImgX8R8G8B8) {
    Store32(dp, Rule32<V>(Load32(dp), x, f, c));
  } else {
    Store16(dp, Rule16<V>(Load16(dp), x, f, c));
  }
}

}  // namespace zt::raster
