// The variant axes of the rasteriser's loops (the blits and the shapes), the
// per-call values every loop reads, and the selector that picks a loop from
// the draw settings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/image/memimg.h"

namespace zt::raster {

// The walks: the three blit walks, then the shapes (textured or flat
// triangle, rotated blit, filled rectangle, line).
enum Path : uint8_t { kPlain = 0, kRuns = 1, kStretch = 2, kTriangle = 3, kRotate = 4, kFill = 5, kLine = 6 };
constexpr int kPathCount = 7;
// What a pixel is drawn from: a source image of one of three kinds, or the
// one colour of a flat shape (prepared once per call, no source).
enum Kind : uint8_t { kPalette = 0, kDirect = 1, kAlphaSrc = 2, kColour = 3 };
constexpr int kKindCount = 4;

constexpr bool IsShapePath(int path) { return path >= kTriangle; }
// Drawing modes in loop order; DrawModeOf maps the blend-mode number.
enum Mode : uint8_t {
  kOpaque = 0,
  kAlphaBlend = 1,
  kAdditive = 2,
  kSubtractive = 3,
  kMultiply = 4,
  kInvertedAlpha = 5,
  kFadedMultiply = 6,
};
// Special whole-word forms inside some leaves.
enum Form : uint8_t {
  kGeneral = 0,
  kHalfSum = 1,  // alpha blend at 128
  kLerp = 2,     // 16-bit alpha blend through the 6-bit mixing table
  kPair = 3,     // 16-bit add and subtract at 255 on pixel pairs
  kWord = 4,     // 32-bit add and subtract at 255 on whole words
};

struct Variant {
  uint8_t ct;    // the target's MemImgColorType: kMemImgR5G6B5 or kMemImgX8R8G8B8
  uint8_t path;  // Path
  uint8_t kind;  // Kind
  uint8_t mode;  // Mode
  bool bi;       // blend image given
  bool br;       // brightness on
  bool tr;       // transparency on
  uint8_t form;  // Form
  bool mmx;      // the byte-saturating twin of a kWord loop

  constexpr bool operator==(const Variant&) const = default;
  constexpr uint32_t Key() const {
    uint32_t k = ct;
    k = k * kPathCount + path;
    k = k * kKindCount + kind;
    k = k * 7 + mode;
    k = k * 2 + bi;
    k = k * 2 + br;
    k = k * 2 + tr;
    k = k * 5 + form;
    k = k * 2 + mmx;
    return k;
  }
};

constexpr bool FormAllowed(const Variant& v) {
  const bool plainColour = !v.bi && !v.br && v.kind != kAlphaSrc;
  switch (v.form) {
    case kGeneral:
      // The 16-bit plain alpha blend without blend image, brightness and alpha
      // always takes one of its two special forms.
      return !(v.ct == kMemImgR5G6B5 && v.path == kPlain && v.mode == kAlphaBlend && plainColour);
    case kHalfSum: return v.path == kPlain && v.mode == kAlphaBlend && plainColour;
    case kLerp: return v.ct == kMemImgR5G6B5 && v.path == kPlain && v.mode == kAlphaBlend && plainColour;
    case kPair:
      return v.ct == kMemImgR5G6B5 && v.path == kPlain && (v.mode == kAdditive || v.mode == kSubtractive) &&
             plainColour;
    case kWord:
      return v.ct == kMemImgX8R8G8B8 && plainColour &&
             ((v.path == kPlain && (v.mode == kAdditive || v.mode == kSubtractive)) ||
              (v.path == kStretch && v.mode == kSubtractive));
    default: return false;
  }
}

// Whether a variant is one the selector can produce (each such variant has
// exactly one loop).
constexpr bool IsReachable(const Variant& v) {
  if (v.ct > kMemImgX8R8G8B8 || v.path >= kPathCount || v.kind >= kKindCount || v.mode > kFadedMultiply) return false;
  // A flat colour is drawn by the triangle, the fill and the line, which
  // take no blend image, brightness or transparency per pixel; the fill and
  // the line draw nothing else.
  const bool flat = v.path == kFill || v.path == kLine;
  if (v.kind == kColour) {
    if (!flat && v.path != kTriangle) return false;
    if (v.bi || v.br || v.tr) return false;
  } else if (flat) {
    return false;
  }
  if (IsShapePath(v.path)) return v.form == kGeneral && !v.mmx;
  if (v.path == kRuns && !v.tr) return false;
  if (v.mmx && v.form != kWord) return false;
  return FormAllowed(v);
}

// Every reachable variant of one colour type and path, in key order.
template <int CT, int P>
struct VariantList {
  static constexpr size_t Count() {
    size_t n = 0;
    ForEach([&](const Variant&) { ++n; });
    return n;
  }
  template <class F>
  static constexpr void ForEach(F f) {
    for (int kind = 0; kind < kKindCount; ++kind)
      for (int mode = 0; mode < 7; ++mode)
        for (int bi = 0; bi < 2; ++bi)
          for (int br = 0; br < 2; ++br)
            for (int tr = 0; tr < 2; ++tr)
              for (int form = 0; form < 5; ++form)
                for (int mmx = 0; mmx < 2; ++mmx) {
                  // clang-format off
                  Variant v{static_cast<uint8_t>(CT),   static_cast<uint8_t>(P),
                            static_cast<uint8_t>(kind), static_cast<uint8_t>(mode),
                            bi != 0,                    br != 0,
                            tr != 0,                    static_cast<uint8_t>(form),
                            mmx != 0};
                  // clang-format on
                  if (IsReachable(v)) f(v);
                }
  }
  static constexpr size_t kCount = Count();
  struct Array {
    Variant v[kCount];
  };
  static constexpr Array Make() {
    Array a{};
    size_t i = 0;
    ForEach([&](const Variant& v) { a.v[i++] = v; });
    return a;
  }
  static constexpr Array kList = Make();
};

// Per-call values that the pixel rules read.
struct Ctx {
  uint32_t p;                 // blend parameter 0..255
  uint32_t transWord;         // the source's transparent colour word
  const int* scaleP;          // product table row p: floor(p * x / 255)
  const int* bright[3];       // product table rows of the blue, green, red brightness
  const int* signedP;         // signed product table row p, at its centre entry
  const uint8_t* lerp;        // plane p / 4 of the 6-bit mixing table
  const uint8_t* blendTable;  // blend-image factor table
  const uint32_t* pal32;      // palette entries of a 32-bit palette source
  const uint16_t* pal16;      // palette entries of a 16-bit palette source
  uint32_t colour;            // the prepared colour of a flat shape
};

// The walk of a triangle: two edges of one or two segments each, positions
// and texture coordinates in 14.18 fixed point (value * 2^18), all stepped in
// 32-bit wrapping arithmetic.
// Whole pixels of a 14.18 value: floor division by 2^18.
constexpr int32_t Floor18(uint32_t v) { return static_cast<int32_t>(v) >> 18; }

struct EdgeSegment {
  uint32_t x;     // position at the segment's first row
  int32_t slope;  // per row
  int32_t rows;
};
struct TriangleWalk {
  int32_t top;  // first row
  EdgeSegment left[2], right[2];
  int leftSegments, rightSegments;
  int32_t xa, ya;  // pixel of the reference vertex, whose texel is (u0, v0)
  uint32_t u0, v0, dudx, dudy, dvdx, dvdy;
};
// The walk of a rotated blit over its clipped bounding rectangle: the source
// position of its first pixel and the steps per column and per row.
struct RotateWalk {
  uint32_t u0, v0, du, dv, rowDu, rowDv;
};
// A clipped line: the pixel count along the major axis, the minor count, and
// the byte moves of one step on either axis.
struct LineWalk {
  int32_t ax, ay;
  ptrdiff_t stepX, stepY;
};

// One call's walk: start pointers, pitches and sizes; the run table; the
// stretch steps. Row pointers advance by the pitches, so a row's start never
// depends on how many pixels the previous row touched.
struct Job {
  uint8_t* dst;
  ptrdiff_t dstPitch;
  const uint8_t* src;
  ptrdiff_t srcPitch;
  const uint8_t* blend;  // null without a blend image
  ptrdiff_t blendPitch;
  int w, h;
  // Run table: first byte and one past the last.
  const uint8_t* runs;
  const uint8_t* runsEnd;
  // Stretch: steps, start errors and the signed moves of one source column and
  // row (source and blend image move together).
  int64_t xStep, yStep, xErr0, yErr0;
  ptrdiff_t srcColMove, srcRowMove, blendColMove, blendRowMove;
  // Shapes. The triangle's dst is the target's top-left pixel and it clips to
  // clip (left, top, right, bottom, inside the target); the rotated blit and
  // the fill start at the clipped rectangle's first pixel (w by h pixels),
  // the line at its first pixel. A source position (u, v) is drawn when
  // u < uLimit and v < vLimit, and reads column u >> 18, row v >> 18.
  int32_t clip[4];
  uint32_t uLimit, vLimit;
  TriangleWalk tri;
  // A second triangle drawn in the same walk (a quad's second half) when set.
  TriangleWalk tri2;
  bool triPair;
  RotateWalk rot;
  LineWalk line;
  Ctx c;
};

using LoopFn = void (*)(const Job&);

// The drawing mode of a blend-mode number after the tests of the parameter,
// or -1 when nothing is drawn. The blits draw a palette source in mode 3 with
// p = 0; the shapes pass false.
int DrawModeOf(int blendMode, int p, bool paletteSource);

// The variant for a call, after the mode tests (-1 from DrawModeOf means no
// variant). p is the blend parameter.
Variant SelectVariant(int ct, Path path, Kind kind, int mode, int p, bool bi, bool br, bool tr, bool mmx);

// The loop of a reachable variant (null for others).
LoopFn FindLoop(const Variant& v);

// Coverage of the dispatch tables: how often each loop was chosen since the
// start of the process. The callback gets the variant and its count.
void ForEachLoopCount(void (*fn)(const Variant& v, uint32_t count, void* user), void* user);

}  // namespace zt::raster
