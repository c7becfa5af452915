// The triangle entries: checks, the set-up in 14.18 fixed point (vertex
// orders, texture gradients, edges), the per-call values and the choice of
// loop; and the quad as two triangles. The walk is in shape_loops.h.
#include <algorithm>
#include <utility>

#include "engine/base/numbers.h"
#include "engine/math/rect.h"
#include "engine/raster/call.h"
#include "engine/raster/shapes.h"

namespace zt {

using raster::EdgeSegment;
using raster::ImageInfo;
using raster::Job;
using raster::TriangleWalk;

namespace {

constexpr uint32_t kHalf = 1u << 17;

// a - b of two 14.18 values as a signed 32-bit number (wrapping).
int32_t Diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

// The permutation (0, 1, 2) ordered by key with the three compare-and-swap
// steps (0, 1), (0, 2), (1, 2); among equal keys the first given stays first.
void Order(const uint32_t key[3], int o[3]) {
  o[0] = 0;
  o[1] = 1;
  o[2] = 2;
  auto step = [&](int i, int k) {
    if (static_cast<int32_t>(key[o[i]]) > static_cast<int32_t>(key[o[k]])) std::swap(o[i], o[k]);
  };
  step(0, 1);
  step(0, 2);
  step(1, 2);
}

// The triangle's walk from its vertices; false when it is degenerate. All
// pixel values are taken from the 14.18 forms, so vertices outside the
// 14.18 range are folded into it instead of overflowing.
bool SetUpTriangle(const int32_t* vtx, TriangleWalk* t) {
  uint32_t X[3], Y[3], U[3], V[3];
  for (int i = 0; i < 3; ++i) {
    X[i] = (static_cast<uint32_t>(vtx[4 * i]) << 18) + kHalf;
    Y[i] = (static_cast<uint32_t>(vtx[4 * i + 1]) << 18) + kHalf;
    U[i] = static_cast<uint32_t>(vtx[4 * i + 2]) << 18;
    V[i] = static_cast<uint32_t>(vtx[4 * i + 3]) << 18;
  }
  auto px = [](uint32_t v) { return raster::Floor18(v); };

  // Texture gradients from the vertex of smallest x.
  int a[3];
  Order(X, a);
  const int32_t dx1 = px(X[a[1]]) - px(X[a[0]]), dx2 = px(X[a[2]]) - px(X[a[0]]);
  const int32_t dy1 = px(Y[a[1]]) - px(Y[a[0]]), dy2 = px(Y[a[2]]) - px(Y[a[0]]);
  const int32_t du1 = px(U[a[1]]) - px(U[a[0]]), du2 = px(U[a[2]]) - px(U[a[0]]);
  const int32_t dv1 = px(V[a[1]]) - px(V[a[0]]), dv2 = px(V[a[2]]) - px(V[a[0]]);
  const int32_t det = dy1 * dx2 - dy2 * dx1;
  if (det == 0) return false;
  auto gradient = [det](int32_t numerator) {
    return static_cast<uint32_t>(TruncDoubleToInt(static_cast<double>(numerator) * 262144.0 / det));
  };
  t->dudx = gradient(dy1 * du2 - dy2 * du1);
  t->dudy = gradient(du1 * dx2 - du2 * dx1);
  t->dvdx = gradient(dy1 * dv2 - dy2 * dv1);
  t->dvdy = gradient(dv1 * dx2 - dv2 * dx1);
  t->xa = px(X[a[0]]);
  t->ya = px(Y[a[0]]);
  t->u0 = U[a[0]];
  t->v0 = V[a[0]];

  // Edges from the vertices ordered by y: top, middle, bottom.
  int o[3];
  Order(Y, o);
  const int tp = o[0], md = o[1], bt = o[2];
  const int32_t yt = px(Y[tp]), ym = px(Y[md]), yb = px(Y[bt]);
  const int32_t n = yb - yt;
  t->top = yt;
  auto segment = [](uint32_t from, uint32_t to, int32_t rows) {
    return EdgeSegment{from, Diff(to, from) / rows, rows};
  };
  t->leftSegments = t->rightSegments = 1;
  if (yt == ym) {
    int l = tp, r = md;
    if (static_cast<int32_t>(X[tp]) > static_cast<int32_t>(X[md])) std::swap(l, r);
    t->left[0] = segment(X[l], X[bt], n);
    t->right[0] = segment(X[r], X[bt], n);
  } else if (ym == yb) {
    int l = md, r = bt;
    if (static_cast<int32_t>(X[md]) > static_cast<int32_t>(X[bt])) std::swap(l, r);
    t->left[0] = segment(X[tp], X[l], n);
    t->right[0] = segment(X[tp], X[r], n);
  } else {
    const double hm = Diff(Y[md], Y[tp]) * (1.0 / 262144.0), hb = Diff(Y[bt], Y[tp]) * (1.0 / 262144.0);
    const double sm = Diff(X[md], X[tp]) / hm, sb = Diff(X[bt], X[tp]) / hb;
    const int32_t r1 = ym - yt, r2 = yb - ym;
    if (sm < sb) {
      t->left[0] = segment(X[tp], X[md], r1);
      t->left[1] = segment(X[md], X[bt], r2);
      t->leftSegments = 2;
      t->right[0] = segment(X[tp], X[bt], n);
    } else {
      t->left[0] = segment(X[tp], X[bt], n);
      t->right[0] = segment(X[tp], X[md], r1);
      t->right[1] = segment(X[md] + 1, X[bt], r2);
      t->rightSegments = 2;
    }
  }
  return true;
}

// The flat colour with the brightness applied through the product table.
uint32_t BrightenThroughTable(const RasterDrawSettings& s, int colorType, uint32_t color) {
  const uint8_t* b = s.brightness;
  if (colorType == kMemImgX8R8G8B8) {
    return (color & 0xFF000000u) | static_cast<uint32_t>(MemImgMulTable[b[0]][color & 0xFF]) |
           static_cast<uint32_t>(MemImgMulTable[b[1]][(color >> 8) & 0xFF]) << 8 |
           static_cast<uint32_t>(MemImgMulTable[b[2]][(color >> 16) & 0xFF]) << 16;
  }
  return static_cast<uint32_t>(MemImgMulTable[b[2]][(color >> 11) & 31]) << 11 |
         static_cast<uint32_t>(MemImgMulTable[b[1]][(color >> 5) & 63]) << 5 |
         static_cast<uint32_t>(MemImgMulTable[b[0]][color & 31]);
}

}  // namespace

namespace {

// The walk and loop of one triangle; null when nothing is drawn. The job
// reads the palette copy, which must outlive it.
raster::LoopFn PrepareTriangle(const RasterDrawSettings& settings, MEMIMG* target, const MEMIMG* source,
                               const int32_t vertices[12], int transparent, const MEMIMG* blendImage, uint32_t color,
                               raster::PaletteCopy* palette, Job* job) {
  if (!vertices) return nullptr;
  ImageInfo d, s{}, b{};
  if (source ? !raster::CheckPair(target, source, &d, &s) : !raster::CheckTarget(target, &d)) return nullptr;
  const bool bi = source && blendImage;
  if (bi && !raster::DescribeBlend(blendImage, s.width, s.height, &b)) return nullptr;
  const plat::RECT clip = raster::ClipToTarget({0, 0, d.width, d.height}, settings, d);
  if (clip.right <= clip.left || clip.bottom <= clip.top) return nullptr;

  Job& j = *job;
  j = Job{};
  if (!SetUpTriangle(vertices, &j.tri)) return nullptr;
  raster::PaletteCopy& pal = *palette;
  raster::LoopFn loop;
  if (source) {
    loop = raster::PickSourceLoop(settings, 0, s, raster::kTriangle, bi, transparent, &pal, &j);
    raster::SetShapeSource(s, bi ? &b : nullptr, &j);
  } else {
    int p;
    bool bright;
    raster::PrepareSettings(settings, &pal, &j.c, &p, &bright);
    if (d.colorType == kMemImgR5G6B5) color &= 0xFFFFu;
    j.c.colour = BrightenThroughTable(settings, d.colorType, color);
    const int mode = raster::DrawModeOf(settings.blendMode, p, false);
    if (mode < 0) return nullptr;
    loop = raster::FindLoop(
        raster::SelectVariant(d.colorType, raster::kTriangle, raster::kColour, mode, p, false, false, false, false));
  }
  if (!loop) return nullptr;
  j.dst = d.pixels;
  j.dstPitch = d.pitch;
  j.clip[0] = clip.left;
  j.clip[1] = clip.top;
  j.clip[2] = clip.right;
  j.clip[3] = clip.bottom;
  return loop;
}

// Whether two images' pixel memory overlaps.
bool Overlap(const MEMIMG* a, const MEMIMG* b) {
  raster::ImageInfo x, y;
  if (!a || !b || !raster::Describe(a, &x) || !raster::Describe(b, &y)) return false;
  const uint8_t* xEnd = x.pixels + static_cast<ptrdiff_t>(x.height) * x.pitch;
  const uint8_t* yEnd = y.pixels + static_cast<ptrdiff_t>(y.height) * y.pitch;
  return x.pixels < yEnd && y.pixels < xEnd;
}

}  // namespace

void MapTriangleMemImgWith(const RasterDrawSettings& settings, MEMIMG* target, const MEMIMG* source,
                           const int32_t vertices[12], int transparent, const MEMIMG* blendImage, uint32_t color) {
  raster::PaletteCopy pal;
  Job j;
  if (raster::LoopFn loop =
          PrepareTriangle(settings, target, source, vertices, transparent, blendImage, color, &pal, &j)) {
    loop(j);
  }
}

void MapQuadMemImgWith(const RasterDrawSettings& settings, MEMIMG* target, const MEMIMG* source,
                       const int32_t corners[8], int transparent, const MEMIMG* blendImage) {
  ImageInfo s;
  if (!corners || !raster::Describe(source, &s)) return;
  int32_t c[8];
  std::copy(corners, corners + 8, c);
  const int64_t minX = std::min({c[0], c[2], c[4], c[6]}), maxX = std::max({c[0], c[2], c[4], c[6]});
  const int64_t minY = std::min({c[1], c[3], c[5], c[7]}), maxY = std::max({c[1], c[3], c[5], c[7]});
  // Two pixels of margin on the left and top, four on the right and bottom,
  // hold every pixel the two triangles can draw.
  plat::RECT box = {raster::Clamp32(minX - 2), raster::Clamp32(minY - 2), raster::Clamp32(maxX + 4),
                    raster::Clamp32(maxY + 4)};
  ClipRect(&box, &settings.drawArea);
  if (box.right <= box.left || box.bottom <= box.top) return;
  const int32_t w = s.width, h = s.height;
  const int32_t first[12] = {c[0], c[1], 0, 0, c[2], c[3], w, 0, c[4], c[5], 0, h};
  const int32_t second[12] = {c[2], c[3], w, 0, c[4], c[5], 0, h, c[6], c[7], w, h};
  // Both halves in one walk over the target, unless the source or blend
  // image shares its memory: the second half must then read what the first
  // one left.
  raster::PaletteCopy palA, palB;
  Job a, b;
  const raster::LoopFn loopA = PrepareTriangle(settings, target, source, first, transparent, blendImage, 0, &palA, &a);
  const raster::LoopFn loopB = PrepareTriangle(settings, target, source, second, transparent, blendImage, 0, &palB, &b);
  if (loopA && loopB && loopA == loopB && !Overlap(target, source) && !Overlap(target, blendImage)) {
    a.tri2 = b.tri;
    a.triPair = true;
    loopA(a);
    return;
  }
  if (loopA) loopA(a);
  if (loopB) loopB(b);
}

void MapTriangleMemImg(MEMIMG* target, const MEMIMG* source, const int32_t vertices[12], int transparent,
                       const MEMIMG* blendImage, uint32_t color) {
  MapTriangleMemImgWith(GetRasterDrawSettings(), target, source, vertices, transparent, blendImage, color);
}

void MapQuadMemImg(MEMIMG* target, const MEMIMG* source, const int32_t corners[8], int transparent,
                   const MEMIMG* blendImage) {
  MapQuadMemImgWith(GetRasterDrawSettings(), target, source, corners, transparent, blendImage);
}

}  // namespace zt
