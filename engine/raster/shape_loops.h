// The shape walkers templated on a variant: the triangle's edges and spans
// in 14.18 fixed point, the rotated blit's walk over its bounding rectangle,
// the fill's rows and the line's steps along its major axis. Each runs the
// pixel rule of its variant (rules.h) at every pixel it visits. Each
// shape_loops_*.cpp instantiates the tables of one colour type.
#pragma once

#include <algorithm>
#include <cwchar>

#include "engine/raster/loops.h"

namespace zt::raster {

template <Variant V>
struct ShapeLoop {
  static constexpr int kSrc = SrcBytes<V>();
  static constexpr int kDst = DstBytes<V>();
  static constexpr bool kTextured = V.kind != kColour;

  // What a textured pixel reads, held in locals for the length of a row:
  // stores through byte pointers would otherwise make every value be loaded
  // again after each pixel.
  struct Texels {
    const uint8_t* src;
    ptrdiff_t srcPitch;
    const uint8_t* blend;
    ptrdiff_t blendPitch;
    uint32_t uLimit, vLimit;
    Ctx c;
    // clang-format off
    explicit Texels(const Job& j)
        : src(j.src), srcPitch(j.srcPitch), blend(j.blend), blendPitch(j.blendPitch), uLimit(j.uLimit),
          vLimit(j.vLimit), c(j.c) {}
    // clang-format on
  };

  // One target pixel at source position (u, v): skipped outside the source,
  // else the rule runs on the texel (and blend-image byte) at column u >> 18,
  // row v >> 18. A flat colour has no source and no test.
  static ZT_RASTER_INLINE void Px(uint8_t* d, uint32_t u, uint32_t v, const Texels& t) {
    if constexpr (kTextured) {
      if (u >= t.uLimit || v >= t.vLimit) return;
      InsidePx(d, u, v, t);
    } else {
      Pixel<V, 0>(d, nullptr, nullptr, t.c);
    }
  }
  // The same for a position known to lie inside the source.
  static ZT_RASTER_INLINE void InsidePx(uint8_t* d, uint32_t u, uint32_t v, const Texels& t) {
    const ptrdiff_t col = static_cast<ptrdiff_t>(u >> 18), row = static_cast<ptrdiff_t>(v >> 18);
    Pixel<V, 0>(d, t.src + row * t.srcPitch + col * kSrc, V.bi ? t.blend + row * t.blendPitch + col : nullptr, t.c);
  }

  // Whether n positions from p on in steps of `step` (32-bit wrapping) all
  // lie below limit. Taken as exact integers the positions are linear in
  // the pixel, so when the first and the last lie in 0..limit-1, none wraps
  // and all of them lie there too.
  static ZT_RASTER_INLINE bool AllBelow(uint32_t p, uint32_t step, int32_t n, uint32_t limit) {
    const int64_t last = int64_t{p} + int64_t{n - 1} * static_cast<int32_t>(step);
    return p < limit && last >= 0 && last < int64_t{limit};
  }

  // ------------------------------------------------------------ triangle

  // One row's span from column xs to xe, both included, clipped on the left
  // with its source position computed at the first pixel drawn.
  static ZT_RASTER_INLINE void Span(const Job& j, const TriangleWalk& t, int32_t y, int32_t xs, int32_t xe) {
    const int32_t left = j.clip[0], top = j.clip[1], right = j.clip[2], bottom = j.clip[3];
    int32_t x = xs;
    int32_t count = xe - xs + 1;
    if (x < left) {
      count -= left - x;
      x = left;
    }
    if (y < top || y >= bottom || x >= right || count <= 0) return;
    const int32_t n = std::min(count, right - x);
    uint32_t u = t.u0 + static_cast<uint32_t>(x - t.xa) * t.dudx + static_cast<uint32_t>(y - t.ya) * t.dudy;
    uint32_t v = t.v0 + static_cast<uint32_t>(x - t.xa) * t.dvdx + static_cast<uint32_t>(y - t.ya) * t.dvdy;
    uint8_t* d = j.dst + static_cast<ptrdiff_t>(y) * j.dstPitch + static_cast<ptrdiff_t>(x) * kDst;
    const Texels tx(j);
    const uint32_t dudx = t.dudx, dvdx = t.dvdx;
    if constexpr (kTextured) {
      // A span whose every position is inside the source (the usual case)
      // skips the test, and one that stays on a source row reads the row
      // through one pointer.
      if (AllBelow(u, dudx, n, tx.uLimit) && AllBelow(v, dvdx, n, tx.vLimit)) {
        if (dvdx == 0) {
          const ptrdiff_t row = static_cast<ptrdiff_t>(v >> 18);
          const uint8_t* s = tx.src + row * tx.srcPitch;
          const uint8_t* b = V.bi ? tx.blend + row * tx.blendPitch : nullptr;
          // Four pixels a step, each position taken from the step's first
          // one, so that the chain of additions is one per four pixels.
          const uint32_t du2 = 2 * dudx, du3 = 3 * dudx, du4 = 4 * dudx;
          int32_t i = 0;
          for (; i + 4 <= n; i += 4, d += 4 * kDst, u += du4) {
            const ptrdiff_t c0 = u >> 18, c1 = (u + dudx) >> 18, c2 = (u + du2) >> 18, c3 = (u + du3) >> 18;
            Pixel<V, 0>(d, s + c0 * kSrc, V.bi ? b + c0 : nullptr, tx.c);
            Pixel<V, 0>(d + kDst, s + c1 * kSrc, V.bi ? b + c1 : nullptr, tx.c);
            Pixel<V, 0>(d + 2 * kDst, s + c2 * kSrc, V.bi ? b + c2 : nullptr, tx.c);
            Pixel<V, 0>(d + 3 * kDst, s + c3 * kSrc, V.bi ? b + c3 : nullptr, tx.c);
          }
          for (; i < n; ++i, d += kDst, u += dudx) {
            const ptrdiff_t col = static_cast<ptrdiff_t>(u >> 18);
            Pixel<V, 0>(d, s + col * kSrc, V.bi ? b + col : nullptr, tx.c);
          }
        } else {
          for (int32_t i = 0; i < n; ++i, d += kDst, u += dudx, v += dvdx) InsidePx(d, u, v, tx);
        }
        return;
      }
    }
    for (int32_t i = 0; i < n; ++i, d += kDst) {
      Px(d, u, v, tx);
      if constexpr (kTextured) {
        u += dudx;
        v += dvdx;
      }
    }
  }

  // Rows from the top vertex's row down to the row above the bottom vertex;
  // each edge moves to its second segment when its first one runs out.
  struct Rows {
    const TriangleWalk& t;
    int32_t y;
    int li = 0, ri = 0;
    uint32_t lx, rx;
    int32_t lc, rc;
    explicit Rows(const TriangleWalk& walk)
        : t(walk),
          y(walk.top),
          lx(walk.left[0].x),
          rx(walk.right[0].x),
          lc(walk.left[0].rows),
          rc(walk.right[0].rows) {}
    void Draw(const Job& j) const { Span(j, t, y, Floor18(lx), Floor18(rx)); }
    // The next row; false after the last one.
    bool Next() {
      lx += static_cast<uint32_t>(t.left[li].slope);
      rx += static_cast<uint32_t>(t.right[ri].slope);
      ++y;
      --lc;
      --rc;
      if (lc == 0) {
        if (++li == t.leftSegments) return false;
        lx = t.left[li].x;
        lc = t.left[li].rows;
      }
      if (rc == 0) {
        if (++ri == t.rightSegments) return false;
        rx = t.right[ri].x;
        rc = t.right[ri].rows;
      }
      return true;
    }
  };

  static void Triangle(const Job& j) {
    if (j.triPair) return TrianglePair(j);
    Rows r(j.tri);
    do r.Draw(j);
    while (r.Next());
  }

  // Two triangles walked together, row by row, the first one's span of a
  // row before the second one's: every pixel sees the two in the order of
  // two separate walks, and the target is passed over once.
  static void TrianglePair(const Job& j) {
    Rows a(j.tri), b(j.tri2);
    bool aOn = true, bOn = true;
    while (aOn || bOn) {
      const int32_t y = !bOn ? a.y : !aOn ? b.y : std::min(a.y, b.y);
      if (aOn && a.y == y) {
        a.Draw(j);
        aOn = a.Next();
      }
      if (bOn && b.y == y) {
        b.Draw(j);
        bOn = b.Next();
      }
    }
  }

  // ------------------------------------------------------------ rotated blit

  static void Rotate(const Job& j) {
    const RotateWalk r = j.rot;
    const Texels tx(j);
    const int w = j.w;
    for (int y = 0; y < j.h; ++y) {
      uint32_t u = r.u0 + static_cast<uint32_t>(y) * r.rowDu;
      uint32_t v = r.v0 + static_cast<uint32_t>(y) * r.rowDv;
      uint8_t* d = j.dst + y * j.dstPitch;
      for (int x = 0; x < w; ++x, d += kDst, u += r.du, v += r.dv) Px(d, u, v, tx);
    }
  }

  // ------------------------------------------------------------ fill

  // The rule of a flat colour is the rule of a direct source without
  // transparency whose pixels all hold that colour, so the fill runs the
  // rectangle rows of the blits over a row of the colour.
  static constexpr Variant kRowVariant = [] {
    Variant w = V;
    w.path = kPlain;
    w.kind = kDirect;
    return w;
  }();

  static void Fill(const Job& j) {
    if constexpr (V.mode == kOpaque) {
      // The whole colour word at every pixel, through the C library's wide
      // fill of 32-bit words (it picks the widest stores the processor
      // has); 16-bit pixels go in pairs, one pixel alone at an odd end.
      const uint32_t colour = j.c.colour;
      const uint32_t word = kDst == 4 ? colour : (colour & 0xFFFFu) * 0x10001u;
      const size_t bytes = static_cast<size_t>(j.w) * kDst;
      for (int y = 0; y < j.h; ++y) {
        uint8_t* d = j.dst + y * j.dstPitch;
        size_t i = 0;
        if constexpr (kDst == 2) {
          if (reinterpret_cast<uintptr_t>(d) % 4 != 0) {
            Store16(d, colour);
            i = 2;
          }
        }
        if (reinterpret_cast<uintptr_t>(d + i) % 4 == 0) {
          const size_t words = (bytes - i) / 4;
          std::wmemset(reinterpret_cast<wchar_t*>(d + i), static_cast<wchar_t>(word), words);
          i += 4 * words;
        }
        for (; i < bytes; i += kDst) {
          if constexpr (kDst == 4) {
            Store32(d + i, colour);
          } else {
            Store16(d + i, colour);
          }
        }
      }
    } else if constexpr (HasSimdFillRow<V>()) {
      for (int y = 0; y < j.h; ++y) {
        uint8_t* d = j.dst + y * j.dstPitch;
        for (int x = SimdFillRow<V>(d, j.w, j.c); x < j.w; ++x) Pixel<V, 0>(d + x * kDst, nullptr, nullptr, j.c);
      }
    } else {
      constexpr int kChunk = 64;
      uint8_t row[kChunk * kDst];
      for (int i = 0; i < kChunk; ++i) {
        if constexpr (kDst == 4) {
          Store32(row + 4 * i, j.c.colour);
        } else {
          Store16(row + 2 * i, j.c.colour);
        }
      }
      for (int y = 0; y < j.h; ++y) {
        uint8_t* d = j.dst + y * j.dstPitch;
        for (int x = 0; x < j.w; x += kChunk) {
          Loop<kRowVariant>::PlainRow(d + x * kDst, row, nullptr, std::min(kChunk, j.w - x), j.c);
        }
      }
    }
  }

  // ------------------------------------------------------------ line

  // Pixel i of a line with ax >= ay lies at (x1 + i * sx, y1 + sy *
  // floor(i * ay / ax)), and the other way round for ay > ax; the end point
  // is not drawn.
  static void Line(const Job& j) {
    const LineWalk& l = j.line;
    if (l.ax >= l.ay) {
      Steps(j, l.ax, l.ay, l.stepX, l.stepY);
    } else {
      Steps(j, l.ay, l.ax, l.stepY, l.stepX);
    }
  }
  // n pixels, one major step after each, a minor step whenever the error
  // term reaches n.
  static void Steps(const Job& j, int32_t n, int32_t minor, ptrdiff_t majorStep, ptrdiff_t minorStep) {
    const Texels tx(j);
    ptrdiff_t at = 0;
    int32_t e = 0;
    for (int32_t i = 0; i < n; ++i) {
      Px(j.dst + at, 0, 0, tx);
      e += minor;
      at += majorStep;
      if (e >= n) {
        at += minorStep;
        e -= n;
      }
    }
  }

  static void Run(const Job& j) {
    if constexpr (V.path == kTriangle) {
      Triangle(j);
    } else if constexpr (V.path == kRotate) {
      Rotate(j);
    } else if constexpr (V.path == kFill) {
      Fill(j);
    } else {
      Line(j);
    }
  }
};

}  // namespace zt::raster
