// The production loops against the reference over every reachable variant,
// with seeded random images: odd widths, padded pitches, destinations that
// are views inside a larger store (the store around them is a guard that
// must not change), every clip side, parameters at and around 0, 128 and
// 255, random brightness and blend tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/raster/shapes.h"
#include "engine/raster/variant.h"
#include "tests/raster/oracle.h"
#include "tests/raster/raster_test_util.h"

namespace {

using rt::Image;

struct Rng {
  uint64_t s;
  uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s >> 32);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }
  int Range(int lo, int hi) { return lo + Below(hi - lo + 1); }
};

struct Case {
  int ct, kind, blendMode, p, bi, br, trans, mmx, road;
};

std::string Describe(const Case& c, const zt::RasterDrawSettings& s) {
  char buf[200];
  std::snprintf(buf, sizeof buf, "ct %d kind %d mode %d p %d bi %d bright %d,%d,%d trans %d mmx %d road %d", c.ct,
                c.kind, c.blendMode, c.p, c.bi, s.brightness[0], s.brightness[1], s.brightness[2], c.trans, c.mmx,
                c.road);
  return buf;
}

void FillSource(Image& img, Rng& r, const Case& c) {
  const zt::MemImgBase* b = img.base();
  const uint32_t word = b->transparentColor;
  for (int y = 0; y < b->height; ++y) {
    for (int x = 0; x < b->width; ++x) {
      uint32_t v = r.Next();
      uint8_t* p = b->pixelBuffer + y * b->pitch + x * img.bpp();
      if (c.kind == 0) {
        uint8_t idx = r.Below(4) == 0 ? static_cast<uint8_t>(word) : static_cast<uint8_t>(v);
        *p = idx;
        continue;
      }
      if (c.kind == 2) {
        int pick = r.Below(3);
        uint32_t a = pick == 0 ? 0 : pick == 1 ? 255 : (v >> 24);
        v = c.ct == 1 ? (v & 0xFFFFFF) | a << 24 : (v & 0xFFFF) | a << 16 | (r.Next() & 0xFF000000);
      } else if (r.Below(4) == 0) {
        v = c.ct == 1 ? word : (r.Below(2) ? word : word & 0xFFFF);
      }
      std::memcpy(p, &v, img.bpp());
    }
  }
  if (c.kind == 0) {
    for (int i = 0; i < 1024; i += 4) {
      uint32_t v = r.Next();
      std::memcpy(b->palette + i, &v, 4);
    }
  }
}

uint32_t PickWord(Rng& r, const Case& c) {
  if (c.kind == 0) {
    const uint32_t words[] = {0xFFFF, 263, 0x00FF, static_cast<uint32_t>(r.Below(256))};
    return words[r.Below(4)];
  }
  if (c.ct == 1) return r.Next();
  uint32_t w = r.Next() & 0xFFFF;
  return r.Below(4) == 0 ? w | 0x10000 : w;
}

int PickParam(Rng& r, int i) {
  const int ps[] = {0, 1, 2, 3, 4, 127, 128, 129, 252, 253, 254, 255, -1};
  return ps[i] >= 0 ? ps[i] : r.Below(256);
}

// The destination and the reference's copy of it: views with a two-pixel
// guard frame in stores of random bytes; the frame must not change, the
// two stores must end equal.
struct Targets {
  int w, h;
  Image store, refStore;
  std::vector<uint8_t> before;
  zt::MEMIMG dst{}, ref{};
  Targets(int ct, int dw, int dh, Rng& r)
      : w(dw),
        h(dh),
        store(dw + 4, dh + 4, ct, 0, 0, 0, r.Below(3) * 4),
        refStore(dw + 4, dh + 4, ct, 0, 0, 0, store.base()->pitch - (dw + 4) * store.bpp()) {
    for (size_t i = 0; i < store.size(); ++i) store.base()->pixelBuffer[i] = static_cast<uint8_t>(r.Next());
    std::memcpy(refStore.base()->pixelBuffer, store.base()->pixelBuffer, store.size());
    before.assign(store.base()->pixelBuffer, store.base()->pixelBuffer + store.size());
    zt::DeriveMemImg(&dst, &store.m, 2, 2, dw, dh);
    zt::DeriveMemImg(&ref, &refStore.m, 2, 2, dw, dh);
  }
  ~Targets() {
    zt::ReleaseMemImg(&dst);
    zt::ReleaseMemImg(&ref);
  }
  bool Same() const { return std::memcmp(store.base()->pixelBuffer, refStore.base()->pixelBuffer, store.size()) == 0; }
  bool Changed() const {
    const ptrdiff_t pitch = store.base()->pitch;
    for (int y = 0; y < h; ++y) {
      if (std::memcmp(dst.pixels + y * pitch, before.data() + (y + 2) * pitch + 2 * store.bpp(),
                      static_cast<size_t>(w) * store.bpp()) != 0)
        return true;
    }
    return false;
  }
};

// Draw settings with random brightness (white unless br) and a random draw
// area inside dw x dh, or the whole of it when full.
zt::RasterDrawSettings RandomSettings(int blendMode, int p, bool br, Rng& r, int dw, int dh, bool full) {
  zt::RasterDrawSettings s = rt::Settings(blendMode, p);
  if (br) {
    for (int i = 0; i < 3; ++i) {
      int pick = r.Below(4);
      s.brightness[i] = static_cast<uint8_t>(pick == 0 ? 0 : pick == 1 ? 255 : r.Below(256));
    }
    if (s.brightness[0] == 255 && s.brightness[1] == 255 && s.brightness[2] == 255) s.brightness[1] = 254;
  }
  s.brightness[3] = static_cast<uint8_t>(r.Next());
  int al = r.Range(0, dw - 1), at = r.Range(0, dh - 1);
  s.drawArea = {al, at, r.Range(al + 1, dw), r.Range(at + 1, dh)};
  if (full || r.Below(2) == 0) s.drawArea = {0, 0, dw, dh};
  return s;
}

// A blend image as large as w x h or one larger.
struct Blend {
  Image img;
  Blend(int w, int h, Rng& r) : img(w + r.Below(2), h + r.Below(2), zt::kMemImgBlend8, 0, 0, 0, r.Below(2) * 4) {
    for (int y = 0; y < img.m.height; ++y)
      for (int x = 0; x < img.m.width; ++x) img.Set(x, y, r.Next() & 0xFF);
  }
};

// Returns whether the draw changed the destination. A safe case draws at the
// destination's top left with the whole destination as draw area, so that
// its loop is always chosen.
bool RunCase(const Case& c, Rng& r, bool safe, int* failures) {
  const uint32_t word = PickWord(r, c);
  const int sw = r.Range(1, 21), sh = r.Range(1, 4);
  const bool derivedSource = c.road == 0 && r.Below(5) == 0;
  const int srcPad = r.Below(3) * 4;
  Image srcStore(sw + (derivedSource ? 2 : 0), sh + (derivedSource ? 1 : 0), c.ct, c.kind == 0, c.kind == 2, word,
                 srcPad, 1);
  FillSource(srcStore, r, c);
  rt::BuildRunTable(srcStore);
  if (c.road != 1 && r.Below(2)) srcStore.base()->runTableFlag = 0;
  zt::MEMIMG derived{};
  const zt::MEMIMG* src = &srcStore.m;
  if (derivedSource) {
    zt::DeriveMemImg(&derived, &srcStore.m, 1, 1, sw, sh);
    src = &derived;
  }

  // The destination is a view with a two-pixel guard frame in its store.
  int dw = r.Range(1, 24), dh = r.Range(1, 6);
  if (c.road == 1) {
    // The run-table road needs the whole source inside the destination.
    dw = std::max(dw, sw);
    dh = std::max(dh, sh);
  }
  Targets t(c.ct, dw, dh, r);
  zt::MEMIMG &dst = t.dst, &ref = t.ref;
  Blend blend(srcStore.base()->width, srcStore.base()->height, r);
  const zt::MEMIMG* bi = c.bi ? &blend.img.m : nullptr;
  const zt::RasterDrawSettings s = RandomSettings(c.blendMode, c.p, c.br, r, dw, dh, safe || c.road == 1);

  if (c.road == 2) {
    int32_t corners[4];
    do {
      corners[0] = r.Range(-6, dw + 2);
      corners[1] = r.Range(-6, dh + 2);
      if (r.Below(6) == 0) {
        corners[2] = corners[0] + (r.Below(2) ? sw : -sw);
        corners[3] = corners[1] + (r.Below(2) ? sh : -sh);
      } else {
        corners[2] = r.Range(-6, dw + 6);
        corners[3] = r.Range(-6, dh + 6);
      }
    } while (corners[0] == corners[2] || corners[1] == corners[3]);
    if (safe) {
      // Mirrored, so never handed to the plain blit, and inside the area.
      corners[0] = dw;
      corners[1] = 0;
      corners[2] = 0;
      corners[3] = dh;
    }
    zt::StretchBlitMemImgWith(s, c.mmx, &dst, src, corners, c.trans, bi);
    oracle::Stretch(s, c.mmx, &ref, src, corners, c.trans, bi);
  } else {
    int x, y;
    if (c.road == 1) {
      x = r.Range(0, std::max(0, dw - sw));
      y = r.Range(0, std::max(0, dh - sh));
    } else {
      x = safe ? 0 : r.Range(-sw + 1, dw - 1);
      y = safe ? 0 : r.Range(-sh + 1, dh - 1);
    }
    zt::BlitMemImgWith(s, c.mmx, &dst, src, x, y, c.trans, bi);
    oracle::Blit(s, c.mmx, &ref, src, x, y, c.trans, bi);
  }
  if (!t.Same()) {
    if (++*failures <= 20) ADD_FAILURE() << Describe(c, s);
  }
  const bool changed = t.Changed();
  if (derivedSource) zt::ReleaseMemImg(&derived);
  return changed;
}

// The loops of the blits (shapes false) or of the shapes that were never
// chosen, and how many loops there are of that family.
struct Coverage {
  bool shapes;
  size_t total = 0;
  std::vector<std::string> missed;
};
Coverage LoopCoverage(bool shapes) {
  Coverage c;
  c.shapes = shapes;
  zt::raster::ForEachLoopCount(
      [](const zt::raster::Variant& v, uint32_t count, void* user) {
        Coverage* c = static_cast<Coverage*>(user);
        if (zt::raster::IsShapePath(v.path) != c->shapes) return;
        ++c->total;
        if (count != 0) return;
        char buf[120];
        std::snprintf(buf, sizeof buf, "ct %d path %d kind %d mode %d bi %d br %d tr %d form %d mmx %d", v.ct, v.path,
                      v.kind, v.mode, v.bi, v.br, v.tr, v.form, v.mmx);
        c->missed.push_back(buf);
      },
      &c);
  return c;
}

TEST(BlitOracle, EveryVariantMatchesTheReference) {
  rt::InitTablesOnce();
  uint8_t savedTable[256];
  std::memcpy(savedTable, zt::BlendImageTable, 256);
  Rng r{12345};
  for (int i = 0; i < 256; ++i) zt::BlendImageTable[i] = static_cast<uint8_t>(r.Next());

  const int modes[] = {0, 1, 2, 3, 4, 10, 11, 5, 12, -1};
  int failures = 0, drawn = 0, cases = 0;
  for (int ct = 0; ct < 2; ++ct)
    for (int kind = 0; kind < 3; ++kind)
      for (int mode : modes)
        for (int pi = 0; pi < 13; ++pi)
          for (int bi = 0; bi < 2; ++bi)
            for (int br = 0; br < 2; ++br)
              for (int trans = 0; trans < 3; ++trans)
                for (int mmx = 0; mmx < 2; ++mmx)
                  for (int road = 0; road < 3; ++road) {
                    if (road == 1 && trans != 1) continue;
                    for (int rep = 0; rep < 4; ++rep) {
                      Case c{ct, kind, mode, PickParam(r, pi), bi, br, trans, mmx, road};
                      drawn += RunCase(c, r, rep == 0, &failures);
                      ++cases;
                    }
                  }
  EXPECT_EQ(failures, 0);
  // Most draws must change something, or the comparison proves little.
  EXPECT_GT(drawn, cases / 3) << drawn << " of " << cases;
  std::memcpy(zt::BlendImageTable, savedTable, 256);

  // Every blit loop of the dispatch tables was chosen at least once.
  const Coverage cov = LoopCoverage(false);
  EXPECT_GT(cov.total, 800u);
  for (const std::string& n : cov.missed) ADD_FAILURE() << "loop never chosen: " << n;
}

// ------------------------------------------------------------------ shapes

enum ShapeWalk { kTriangleWalk, kRotateWalk, kQuadWalk, kFlatTriangleWalk, kFillWalk, kLineWalk };

struct ShapeCase {
  int ct, kind, blendMode, p, bi, br, trans, walk;
};

std::string Describe(const ShapeCase& c, const zt::RasterDrawSettings& s, const std::string& geometry) {
  char buf[240];
  std::snprintf(buf, sizeof buf,
                "walk %d ct %d kind %d mode %d p %d bi %d bright %d,%d,%d trans %d area %d,%d,%d,%d %s", c.walk, c.ct,
                c.kind, c.blendMode, c.p, c.bi, s.brightness[0], s.brightness[1], s.brightness[2], c.trans,
                s.drawArea.left, s.drawArea.top, s.drawArea.right, s.drawArea.bottom, geometry.c_str());
  return buf;
}

// One shape drawn by the production code and by the reference onto equal
// targets. A safe case draws over the whole target so that its loop is
// always chosen. Returns whether the draw changed the target.
bool RunShapeCase(const ShapeCase& c, Rng& r, bool safe, int* failures) {
  const bool textured = c.walk <= kQuadWalk;
  const uint32_t word = PickWord(r, Case{c.ct, c.kind, 0, 0, 0, 0, 0, 0, 0});
  const int sw = r.Range(1, 12), sh = r.Range(1, 9);
  Image src(sw, sh, c.ct, c.kind == 0, c.kind == 2, word, r.Below(3) * 4);
  FillSource(src, r, Case{c.ct, c.kind, 0, 0, 0, 0, 0, 0, 0});
  const int dw = r.Range(1, 24), dh = r.Range(1, 16);
  Targets t(c.ct, dw, dh, r);
  Blend blend(sw, sh, r);
  const zt::MEMIMG* bi = c.bi ? &blend.img.m : nullptr;
  const zt::RasterDrawSettings s = RandomSettings(c.blendMode, c.p, c.br, r, dw, dh, safe);
  const uint32_t colour = r.Next();
  char geometry[160] = "";

  switch (c.walk) {
    case kTriangleWalk:
    case kFlatTriangleWalk: {
      int32_t v[12];
      for (int i = 0; i < 3; ++i) {
        v[4 * i] = r.Range(-4, dw + 4);
        v[4 * i + 1] = r.Range(-4, dh + 4);
        v[4 * i + 2] = r.Range(-3, sw + 3);
        v[4 * i + 3] = r.Range(-3, sh + 3);
      }
      if (safe) {
        const int32_t cover[12] = {0, 0, 0, 0, 2 * dw, 0, 2 * sw, 0, 0, 2 * dh, 0, 2 * sh};
        std::copy(cover, cover + 12, v);
      }
      std::snprintf(geometry, sizeof geometry, "(%d,%d %d,%d) (%d,%d %d,%d) (%d,%d %d,%d)", v[0], v[1], v[2], v[3],
                    v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]);
      const zt::MEMIMG* from = textured ? &src.m : nullptr;
      zt::MapTriangleMemImgWith(s, &t.dst, from, v, c.trans, bi, colour);
      oracle::Triangle(s, &t.ref, from, v, c.trans, bi, colour);
      break;
    }
    case kRotateWalk: {
      const float angles[] = {0.0f, static_cast<float>(M_PI / 2), static_cast<float>(M_PI), -0.5f};
      const float scales[] = {1.0f, -1.0f, 2.0f, 0.5f};
      int cx = r.Range(-4, dw + 4), cy = r.Range(-4, dh + 4);
      float angle = r.Below(3) ? (static_cast<float>(r.Next() % 20000) / 1000.0f - 10.0f) : angles[r.Below(4)];
      float scale = r.Below(3) ? (static_cast<float>(r.Next() % 3000) / 1000.0f + 0.2f) * (r.Below(4) ? 1 : -1)
                               : scales[r.Below(4)];
      int turn = r.Below(4) == 0;
      if (safe) {
        cx = sw >> 1;
        cy = sh >> 1;
        angle = 0.0f;
        scale = 1.0f;
        turn = 0;
      }
      std::snprintf(geometry, sizeof geometry, "centre %d,%d angle %.9g scale %.9g turn %d", cx, cy, angle, scale,
                    turn);
      zt::RotateBlitMemImgWith(s, &t.dst, &src.m, cx, cy, angle, scale, c.trans, turn, bi);
      oracle::Rotate(s, &t.ref, &src.m, cx, cy, angle, scale, c.trans, turn, bi);
      break;
    }
    case kQuadWalk: {
      int32_t q[8];
      for (int i = 0; i < 4; ++i) {
        q[2 * i] = r.Range(-6, dw + 6);
        q[2 * i + 1] = r.Range(-6, dh + 6);
      }
      std::snprintf(geometry, sizeof geometry, "%d,%d %d,%d %d,%d %d,%d", q[0], q[1], q[2], q[3], q[4], q[5], q[6],
                    q[7]);
      zt::MapQuadMemImgWith(s, &t.dst, &src.m, q, c.trans, bi);
      oracle::Quad(s, &t.ref, &src.m, q, c.trans, bi);
      break;
    }
    case kFillWalk: {
      int32_t rect[4] = {r.Range(-4, dw + 4), r.Range(-4, dh + 4), r.Range(-4, dw + 4), r.Range(-4, dh + 4)};
      const bool whole = safe || r.Below(4) == 0;
      std::snprintf(geometry, sizeof geometry, "%d,%d %d,%d whole %d", rect[0], rect[1], rect[2], rect[3], whole);
      zt::FillRectMemImgWith(s, &t.dst, whole ? nullptr : rect, colour);
      oracle::Fill(s, &t.ref, whole ? nullptr : rect, colour);
      break;
    }
    default: {
      int x1 = r.Range(-8, dw + 8), y1 = r.Range(-8, dh + 8), x2 = r.Range(-8, dw + 8), y2 = r.Range(-8, dh + 8);
      if (safe) {
        x1 = y1 = y2 = 0;
        x2 = dw;
      }
      std::snprintf(geometry, sizeof geometry, "%d,%d to %d,%d", x1, y1, x2, y2);
      zt::PlotLineMemImgWith(s, &t.dst, x1, y1, x2, y2, colour);
      oracle::Line(s, &t.ref, x1, y1, x2, y2, colour);
      break;
    }
  }
  if (!t.Same()) {
    if (++*failures <= 20) ADD_FAILURE() << Describe(c, s, geometry);
  }
  return t.Changed();
}

TEST(ShapeOracle, EveryVariantMatchesTheReference) {
  rt::InitTablesOnce();
  uint8_t savedTable[256];
  std::memcpy(savedTable, zt::BlendImageTable, 256);
  Rng r{54321};
  for (int i = 0; i < 256; ++i) zt::BlendImageTable[i] = static_cast<uint8_t>(r.Next());

  const int modes[] = {0, 1, 2, 3, 4, 10, 11, 5, 12, -1};
  int failures = 0, drawn = 0, cases = 0;
  for (int ct = 0; ct < 2; ++ct)
    for (int mode : modes)
      for (int pi = 0; pi < 13; ++pi) {
        for (int walk = kTriangleWalk; walk <= kQuadWalk; ++walk)
          for (int kind = 0; kind < 3; ++kind)
            for (int bi = 0; bi < 2; ++bi)
              for (int br = 0; br < 2; ++br)
                for (int trans = 0; trans < 2; ++trans)
                  for (int rep = 0; rep < 3; ++rep) {
                    ShapeCase c{ct, kind, mode, PickParam(r, pi), bi, br, trans, walk};
                    drawn += RunShapeCase(c, r, rep == 0 && walk != kQuadWalk, &failures);
                    ++cases;
                  }
        for (int walk = kFlatTriangleWalk; walk <= kLineWalk; ++walk)
          for (int br = 0; br < 2; ++br)
            for (int rep = 0; rep < 8; ++rep) {
              ShapeCase c{ct, 1, mode, PickParam(r, pi), 0, br, 0, walk};
              drawn += RunShapeCase(c, r, rep == 0, &failures);
              ++cases;
            }
      }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(drawn, cases / 3) << drawn << " of " << cases;
  std::memcpy(zt::BlendImageTable, savedTable, 256);

  // Every shape loop was chosen at least once.
  const Coverage cov = LoopCoverage(true);
  EXPECT_GT(cov.total, 700u);
  for (const std::string& n : cov.missed) ADD_FAILURE() << "loop never chosen: " << n;
}

// Independent of the fixed point: each texel a rotated blit shows is the
// one under the exact inverse turn of the pixel, and every pixel whose exact
// position lies inside the source (away from a texel border) is drawn.
TEST(ShapeOracle, RotatedTexelsFollowTheExactTurn) {
  rt::InitTablesOnce();
  Rng r{777};
  for (int rep = 0; rep < 60; ++rep) {
    const int sw = r.Range(1, 40), sh = r.Range(1, 30);
    Image src(sw, sh, 1, 0, 0, 0x7FFFFFFF);
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x) src.Set(x, y, rt::Bgra(x, y, 1, 0));
    Image dst(96, 96, 1, 0, 0, 0);
    const int cx = r.Range(20, 76), cy = r.Range(20, 76);
    const float angle = static_cast<float>(r.Next() % 100000) / 10000.0f - 5.0f;
    const float scale = (static_cast<float>(r.Next() % 2500) / 1000.0f + 0.5f) * (r.Below(3) ? 1 : -1);
    zt::RotateBlitMemImgWith(rt::Settings(0, 0), &dst.m, &src.m, cx, cy, angle, scale, 0, 0, nullptr);
    const double c = std::cos(static_cast<double>(angle)), sn = std::sin(static_cast<double>(angle));
    const double eps = 0.01;
    int bad = 0;
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 96; ++x) {
        const double u = ((x - cx) * c + (y - cy) * sn) / scale + (sw >> 1);
        const double v = ((y - cy) * c - (x - cx) * sn) / scale + (sh >> 1);
        const uint32_t px = dst.Get(x, y);
        if (px == 0) {
          const bool inside = u > eps && v > eps && u < sw - eps && v < sh - eps;
          const bool nearBorder = std::fabs(u - std::round(u)) < eps || std::fabs(v - std::round(v)) < eps;
          if (inside && !nearBorder) ++bad;
          continue;
        }
        const int col = px & 0xFF, row = (px >> 8) & 0xFF;
        if (u < col - eps || u > col + 1 + eps || v < row - eps || v > row + 1 + eps) ++bad;
      }
    EXPECT_EQ(bad, 0) << "source " << sw << "x" << sh << " centre " << cx << "," << cy << " angle " << angle
                      << " scale " << scale;
  }
}

// Independent of the fixed point: each texel a triangle shows is the one of
// the exact plane through the vertices' texture coordinates, and a pixel is
// drawn exactly when its row lies between the top and bottom vertices and
// its column between the edges' positions at the row's centre rounded to the
// nearest column (ties away from exact halves only).
TEST(ShapeOracle, TriangleTexelsFollowTheExactPlane) {
  rt::InitTablesOnce();
  Rng r{4242};
  Image src(64, 64, 1, 0, 0, 0x7FFFFFFF);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) src.Set(x, y, rt::Bgra(x, y, 1, 0));
  for (int rep = 0; rep < 200; ++rep) {
    int v[12];
    for (int i = 0; i < 3; ++i) {
      v[4 * i] = r.Range(0, 47);
      v[4 * i + 1] = r.Range(0, 47);
      v[4 * i + 2] = r.Range(0, 63);
      v[4 * i + 3] = r.Range(0, 63);
    }
    Image dst(48, 48, 1, 0, 0, 0);
    zt::MapTriangleMemImgWith(rt::Settings(0, 0), &dst.m, &src.m, v, 0, nullptr, 0);
    const double x0 = v[0], y0 = v[1], x1 = v[4], y1 = v[5], x2 = v[8], y2 = v[9];
    const double det = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    if (det == 0) continue;
    auto plane = [&](int k, double x, double y) {
      const double a = ((x - x0) * (y2 - y0) - (x2 - x0) * (y - y0)) / det;
      const double b = ((x1 - x0) * (y - y0) - (x - x0) * (y1 - y0)) / det;
      return v[k] + a * (v[4 + k] - v[k]) + b * (v[8 + k] - v[k]);
    };
    // The edges' x at the centre of row y (the vertices sit at pixel
    // centres, so this is the edge through the vertices' own coordinates).
    const int ys[3] = {v[1], v[5], v[9]};
    const int top = std::min({ys[0], ys[1], ys[2]}), bottom = std::max({ys[0], ys[1], ys[2]});
    int bad = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x) {
        double lo = 1e9, hi = -1e9;
        bool tie = false;
        for (int e = 0; e < 3; ++e) {
          const int a = e, b = (e + 1) % 3;
          const double ya = v[4 * a + 1], yb = v[4 * b + 1];
          if (ya == yb || y < std::min(ya, yb) || y > std::max(ya, yb)) continue;
          const double ex = v[4 * a] + (y - ya) * (v[4 * b] - v[4 * a]) / (yb - ya);
          tie |= std::fabs(ex - std::floor(ex) - 0.5) < 0.01;
          lo = std::min(lo, ex);
          hi = std::max(hi, ex);
        }
        if (tie) continue;
        const bool covered = y >= top && y < bottom && x >= std::floor(lo + 0.5) && x <= std::floor(hi + 0.5);
        const double u = plane(2, x, y), w = plane(3, x, y);
        const bool inTexture = u >= 0 && w >= 0 && u < 64 && w < 64;
        const uint32_t px = dst.Get(x, y);
        if (px == 0) {
          const bool nearBorder = std::fabs(u - std::round(u)) < 0.01 || std::fabs(w - std::round(w)) < 0.01;
          if (covered && inTexture && !nearBorder) ++bad;
          continue;
        }
        if (!covered) ++bad;
        const int col = px & 0xFF, row = (px >> 8) & 0xFF;
        if (u < col - 0.01 || u > col + 1.01 || w < row - 0.01 || w > row + 1.01) ++bad;
      }
    EXPECT_EQ(bad, 0) << v[0] << "," << v[1] << " " << v[4] << "," << v[5] << " " << v[8] << "," << v[9];
  }
}

}  // namespace
