// The blit walkers (rectangle, run table, stretch) templated on a variant, and
// the per-colour-type, per-path dispatch tables generated from the variant
// list. Each loops_*.cpp instantiates one table; the shapes' walkers are in
// shape_loops.h.
#pragma once

#include <array>
#include <atomic>
#include <cstring>
#include <utility>

#include "engine/raster/rules.h"
#include "engine/raster/simd_rows.h"

namespace zt::raster {

template <Variant V>
struct Loop {
  static constexpr int kSrc = SrcBytes<V>();
  static constexpr int kDst = DstBytes<V>();

  template <int RK>
  static ZT_RASTER_INLINE void Px(uint8_t* d, const uint8_t* s, const uint8_t* b, const Ctx& c) {
    Pixel<V, RK>(d, s, b, c);
  }

  // ------------------------------------------------------------ rectangle

  // A row of the 16-bit loops that take pixels in pairs from the left edge of
  // the clipped row: the pair forms of add and subtract at 255, and the
  // opaque copy of direct pixels with transparency.
  static void PairRow(uint8_t* d, const uint8_t* s, int n, const Ctx& c) {
    int i = 0;
    for (; i + 1 < n; i += 2) {
      uint8_t* dl = d + 2 * i;
      const uint8_t* sl = s + kSrc * i;
      if constexpr (V.tr) {
        uint32_t both = kSrc == 1 ? Load16(sl) : Load32(sl);
        uint32_t key = kSrc == 1 ? (c.transWord & 0xFFu) * 0x0101u : c.transWord | (c.transWord << 16);
        if (both == key) continue;
        Sample l, r;
        bool hasL = Fetch<V, 0>(sl, c, &l);
        bool hasR = Fetch<V, 0>(sl + kSrc, c, &r);
        if (!hasL && !hasR) continue;
        if (!hasL || !hasR) {
          if (hasL) Store16(dl, Rule16<V>(Load16(dl), l, 0, c));
          if (hasR) Store16(dl + 2, Rule16<V>(Load16(dl + 2), r, 0, c));
          continue;
        }
        PairWrite(dl, l.e, r.e);
      } else {
        Sample l, r;
        Fetch<V, 0>(sl, c, &l);
        Fetch<V, 0>(sl + kSrc, c, &r);
        PairWrite(dl, l.e, r.e);
      }
    }
    if (i < n) Px<0>(d + 2 * i, s + kSrc * i, nullptr, c);
  }
  static ZT_RASTER_INLINE void PairWrite(uint8_t* dl, uint32_t el, uint32_t er) {
    uint32_t pd = Load32(dl);
    uint32_t pe = el | (er << 16);
    uint32_t out;
    if constexpr (V.mode == kAdditive) {
      out = PackedAddPair565(pd, pe);
    } else if constexpr (V.mode == kSubtractive) {
      out = PackedSubPair565(pd, pe);
    } else {
      out = pe;
    }
    Store32(dl, out);
  }

  static constexpr bool kPairRow =
      V.ct == kMemImgR5G6B5 && (V.form == kPair || (V.mode == kOpaque && V.kind == kDirect && !V.bi && !V.br && V.tr));
  // Rows that are a plain copy of the source bytes.
  static constexpr bool kCopyRow =
      V.mode == kOpaque && !V.bi && !V.br && !V.tr && (V.kind == kDirect || V.kind == kAlphaSrc);

  static ZT_RASTER_INLINE void PlainRow(uint8_t* d, const uint8_t* s, const uint8_t* b, int n, const Ctx& c) {
    if constexpr (kCopyRow && (V.ct == kMemImgX8R8G8B8 || V.kind == kDirect)) {
      std::memcpy(d, s, static_cast<size_t>(n) * kDst);
    } else {
      int i = 0;
      if constexpr (HasSimdRow<V>()) i = SimdRow<V>(d, s, n, c);
      if constexpr (kPairRow) {
        PairRow(d + kDst * i, s + kSrc * i, n - i, c);
      } else {
        for (; i < n; ++i) Px<0>(d + kDst * i, s + kSrc * i, V.bi ? b + i : nullptr, c);
      }
    }
  }

  static void Plain(const Job& j) {
    for (int y = 0; y < j.h; ++y) {
      PlainRow(j.dst + y * j.dstPitch, j.src + y * j.srcPitch, V.bi ? j.blend + y * j.blendPitch : nullptr, j.w, j.c);
    }
  }

  // ------------------------------------------------------------ run table

  // An opaque run of a source without alpha takes the general rule of the
  // rectangle walk without transparency, so it can use the same rows.
  static constexpr Variant kOpaqueRunAsPlain = [] {
    Variant w = V;
    w.path = kPlain;
    w.tr = false;
    w.form = kGeneral;
    w.mmx = false;
    return w;
  }();
  // Opaque runs that are a plain copy: direct pixels, and 32-bit alpha
  // pixels copied whole.
  static constexpr bool kRunCopy =
      V.mode == kOpaque && !V.bi && !V.br && (V.kind == kDirect || (V.kind == kAlphaSrc && V.ct == kMemImgX8R8G8B8));

  template <int RK>
  static void RunPixels(uint8_t* d, const uint8_t* s, const uint8_t* b, int n, const Ctx& c) {
    int i = 0;
    if constexpr (RK == 1 && kRunCopy) {
      // Runs are at most 64 pixels; short ones are common.
      if (n >= 16) {
        std::memcpy(d, s, static_cast<size_t>(n) * kDst);
      } else {
        for (int k = 0; k < n; ++k) std::memcpy(d + kDst * k, s + kDst * k, kDst);
      }
      return;
    } else if constexpr (V.kind == kDirect && HasSimdRow<kOpaqueRunAsPlain>()) {
      i = SimdRow<kOpaqueRunAsPlain>(d, s, n, c);
    }
    for (; i < n; ++i) Px<RK>(d + kDst * i, s + kSrc * i, V.bi ? b + i : nullptr, c);
  }

  // Walks the run table; a row's runs are cut at the image width, and a row
  // whose runs end early leaves the rest of it untouched, so a table that
  // does not match its image never moves a pointer out of the image.
  static void Runs(const Job& j) {
    const uint8_t* cur = j.runs;
    for (int y = 0; y < j.h; ++y) {
      uint8_t* d = j.dst + y * j.dstPitch;
      const uint8_t* s = j.src + y * j.srcPitch;
      const uint8_t* b = V.bi ? j.blend + y * j.blendPitch : nullptr;
      int x = 0;
      for (;;) {
        if (cur >= j.runsEnd) return;
        uint32_t code = *cur++;
        uint32_t kind = code >> 6;
        if (kind == 3) break;
        int n = static_cast<int>(code & 63u) + 1;
        if (n > j.w - x) n = j.w - x;
        if (kind != 0) {
          uint8_t* dr = d + kDst * x;
          const uint8_t* sr = s + kSrc * x;
          const uint8_t* br = V.bi ? b + x : nullptr;
          if (V.kind == kAlphaSrc && kind == 2) {
            RunPixels<2>(dr, sr, br, n, j.c);
          } else {
            RunPixels<1>(dr, sr, br, n, j.c);
          }
        }
        x += n;
        if (x == j.w) {
          while (cur < j.runsEnd && (*cur >> 6) != 3) ++cur;
          if (cur < j.runsEnd) ++cur;
          break;
        }
      }
    }
  }

  // ------------------------------------------------------------ stretch

  // Rows whose result does not depend on the destination: a destination row
  // showing the same source row as the one above is a copy of it.
  static constexpr bool kRowCopies = V.mode == kOpaque && !V.bi && !V.br && !V.tr && V.kind != kAlphaSrc;

  // One destination pixel of the error walk: 65536 is taken off the error,
  // and while it is 0 or below the source (and blend image) move one column
  // or row and the step is added.
  static ZT_RASTER_INLINE void Advance(int64_t* err, int64_t step, ptrdiff_t* src, ptrdiff_t srcMove, ptrdiff_t* blend,
                                       ptrdiff_t blendMove) {
    *err -= 65536;
    if (*err > 0) return;
    int64_t k = *err + step > 0 ? 1 : (-*err) / step + 1;
    *src += k * srcMove;
    *blend += k * blendMove;
    *err += k * step;
  }

  // The source columns of a stretch are walked once per call, in chunks, into
  // a table of offsets; every row then reads through it.
  static void Stretch(const Job& j) {
    constexpr int kChunk = 512;
    ptrdiff_t cols[kChunk];
    ptrdiff_t blendCols[V.bi ? kChunk : 1];
    int64_t xe = j.xErr0;
    ptrdiff_t sCol = 0, bCol = 0;
    for (int x0 = 0; x0 < j.w; x0 += kChunk) {
      const int n = j.w - x0 < kChunk ? j.w - x0 : kChunk;
      for (int i = 0; i < n; ++i) {
        cols[i] = sCol;
        if constexpr (V.bi) blendCols[i] = bCol;
        Advance(&xe, j.xStep, &sCol, j.srcColMove, &bCol, j.blendColMove);
      }
      int64_t ye = j.yErr0;
      ptrdiff_t sRow = 0, bRow = 0, prevRow = 0;
      for (int y = 0; y < j.h; ++y) {
        uint8_t* d = j.dst + y * j.dstPitch + static_cast<ptrdiff_t>(x0) * kDst;
        if (kRowCopies && y > 0 && sRow == prevRow) {
          std::memcpy(d, d - j.dstPitch, static_cast<size_t>(n) * kDst);
        } else {
          const uint8_t* srcRow = j.src + sRow;
          for (int i = 0; i < n; ++i) {
            Px<0>(d + kDst * i, srcRow + cols[i], V.bi ? j.blend + bRow + blendCols[i] : nullptr, j.c);
          }
        }
        prevRow = sRow;
        Advance(&ye, j.yStep, &sRow, j.srcRowMove, &bRow, j.blendRowMove);
      }
    }
  }

  static void Run(const Job& j) {
    if constexpr (V.path == kPlain) {
      Plain(j);
    } else if constexpr (V.path == kRuns) {
      Runs(j);
    } else {
      Stretch(j);
    }
  }
};

// One dispatch table: the reachable variants of a colour type and path in key
// order, their loops and how often each was chosen.
struct LoopTable {
  const Variant* variants;
  const LoopFn* loops;
  std::atomic<uint32_t>* counts;
  size_t size;
};

// Walker<V>::Run is the loop of variant V.
template <int CT, int P, template <Variant> class Walker = Loop>
struct LoopTableOf {
  using List = VariantList<CT, P>;
  static constexpr size_t kSize = List::kCount;
  template <size_t... I>
  static constexpr std::array<LoopFn, kSize> Make(std::index_sequence<I...>) {
    return {&Walker<List::kList.v[I]>::Run...};
  }
  static constexpr std::array<LoopFn, kSize> kLoops = Make(std::make_index_sequence<kSize>{});
  // How often each loop was chosen, so that a test proves each one is
  // reachable: counters of the table itself, kept for the process.
  static inline std::atomic<uint32_t> counts[kSize];
  static LoopTable Table() { return {List::kList.v, kLoops.data(), counts, kSize}; }
};

LoopTable LoopTablePlain32();     // 32-bit, rectangle
LoopTable LoopTableRuns32();      // 32-bit, run table
LoopTable LoopTableStretch32();   // 32-bit, stretch
LoopTable LoopTablePlain16();     // 16-bit, rectangle
LoopTable LoopTableRuns16();      // 16-bit, run table
LoopTable LoopTableStretch16();   // 16-bit, stretch
LoopTable LoopTableTriangle32();  // 32-bit, triangle
LoopTable LoopTableRotate32();    // 32-bit, rotated blit
LoopTable LoopTableFill32();      // 32-bit, fill
LoopTable LoopTableLine32();      // 32-bit, line
LoopTable LoopTableTriangle16();  // 16-bit, triangle
LoopTable LoopTableRotate16();    // 16-bit, rotated blit
LoopTable LoopTableFill16();      // 16-bit, fill
LoopTable LoopTableLine16();      // 16-bit, line

}  // namespace zt::raster
