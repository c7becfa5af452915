// The production loops against the reference over every reachable variant,
// with seeded random images: odd widths, padded pitches, destinations that
// are views inside a larger store (the store around them is a guard that
// must not change), every clip side, parameters at and around 0, 128 and
// 255, random brightness and blend tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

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
  std::snprintf(buf, sizeof buf, "ct %d kind %d mode %d p %d bi %d bright %d,%d,%d trans %d mmx %d road %d", c.ct, c.kind,
                c.blendMode, c.p, c.bi, s.brightness[0], s.brightness[1], s.brightness[2], c.trans, c.mmx, c.road);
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
  Image dstStore(dw + 4, dh + 4, c.ct, 0, 0, 0, r.Below(3) * 4);
  Image refStore(dw + 4, dh + 4, c.ct, 0, 0, 0, dstStore.base()->pitch - (dw + 4) * dstStore.bpp());
  const size_t bytes = dstStore.size();
  for (size_t i = 0; i < bytes; ++i) dstStore.base()->pixelBuffer[i] = static_cast<uint8_t>(r.Next());
  std::memcpy(refStore.base()->pixelBuffer, dstStore.base()->pixelBuffer, bytes);
  const std::vector<uint8_t> guardCopy(dstStore.base()->pixelBuffer, dstStore.base()->pixelBuffer + bytes);
  zt::MEMIMG dst{}, ref{};
  zt::DeriveMemImg(&dst, &dstStore.m, 2, 2, dw, dh);
  zt::DeriveMemImg(&ref, &refStore.m, 2, 2, dw, dh);

  const int bw = srcStore.base()->width + r.Below(2), bh = srcStore.base()->height + r.Below(2);
  Image blend(bw, bh, zt::kMemImgBlend8, 0, 0, 0, r.Below(2) * 4);
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x) blend.Set(x, y, r.Next() & 0xFF);
  const zt::MEMIMG* bi = c.bi ? &blend.m : nullptr;

  zt::RasterDrawSettings s = rt::Settings(c.blendMode, c.p);
  if (c.br) {
    for (int i = 0; i < 3; ++i) {
      int pick = r.Below(4);
      s.brightness[i] = static_cast<uint8_t>(pick == 0 ? 0 : pick == 1 ? 255 : r.Below(256));
    }
    if (s.brightness[0] == 255 && s.brightness[1] == 255 && s.brightness[2] == 255) s.brightness[1] = 254;
  }
  s.brightness[3] = static_cast<uint8_t>(r.Next());
  int al = r.Range(0, dw - 1), at = r.Range(0, dh - 1);
  s.drawArea = {al, at, r.Range(al + 1, dw), r.Range(at + 1, dh)};
  if (safe || c.road == 1 || r.Below(2) == 0) s.drawArea = {0, 0, dw, dh};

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
  if (std::memcmp(dstStore.base()->pixelBuffer, refStore.base()->pixelBuffer, bytes) != 0) {
    if (++*failures <= 20) ADD_FAILURE() << Describe(c, s);
  }
  bool changed = false;
  for (int y = 0; y < dh && !changed; ++y) {
    changed = std::memcmp(dst.pixels + y * dstStore.base()->pitch, guardCopy.data() + (y + 2) * dstStore.base()->pitch +
                                                                        2 * dstStore.bpp(),
                          static_cast<size_t>(dw) * dstStore.bpp()) != 0;
  }
  zt::ReleaseMemImg(&dst);
  zt::ReleaseMemImg(&ref);
  if (derivedSource) zt::ReleaseMemImg(&derived);
  return changed;
}

struct CoverageMiss {
  std::vector<std::string> names;
};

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
  CoverageMiss miss;
  size_t total = 0;
  zt::raster::ForEachLoopCount(
      [](const zt::raster::Variant& v, uint32_t count, void* user) {
        if (count != 0 || zt::raster::IsShapePath(v.path)) return;
        char buf[120];
        std::snprintf(buf, sizeof buf, "ct %d path %d kind %d mode %d bi %d br %d tr %d form %d mmx %d", v.ct, v.path,
                      v.kind, v.mode, v.bi, v.br, v.tr, v.form, v.mmx);
        static_cast<CoverageMiss*>(user)->names.push_back(buf);
      },
      &miss);
  zt::raster::ForEachLoopCount(
      [](const zt::raster::Variant& v, uint32_t, void* user) {
        if (!zt::raster::IsShapePath(v.path)) ++*static_cast<size_t*>(user);
      },
      &total);
  EXPECT_GT(total, 800u);
  for (const std::string& n : miss.names) ADD_FAILURE() << "loop never chosen: " << n;
}

}  // namespace
