// Which pixels the shapes cover and which texels they show: the worked
// coverage of triangles, quads, rotated blits, fills and lines, the tiling
// and mirroring they promise, clipping, and inputs they refuse or clamp.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "engine/raster/shapes.h"
#include "tests/raster/raster_test_util.h"

namespace {

using rt::Bgra;
using rt::Image;

// How many times each pixel was drawn: targets start at 0 and every draw adds
// 1 to blue (additive, parameter 255: blue is exact).
zt::RasterDrawSettings Counting() { return rt::Settings(2, 255); }
constexpr uint32_t kOne = Bgra(1, 0, 0, 0);

// The picture of a counting target: '.' untouched, digits for the counts.
std::string Picture(const Image& img) {
  std::string out;
  for (int y = 0; y < img.m.height; ++y) {
    for (int x = 0; x < img.m.width; ++x) {
      uint32_t n = img.Get(x, y) & 0xFF;
      out += n == 0 ? '.' : static_cast<char>('0' + std::min(n, 9u));
    }
    out += '\n';
  }
  return out;
}

// A picture from spans: row, first and last column, all counted once.
std::string Spans(int w, int h, std::initializer_list<std::array<int, 3>> spans) {
  std::vector<std::string> rows(h, std::string(w, '.'));
  for (const auto& s : spans)
    for (int x = s[1]; x <= s[2]; ++x) rows[s[0]][x] = '1';
  std::string out;
  for (const std::string& r : rows) out += r + '\n';
  return out;
}

void FlatTriangle(Image& img, std::initializer_list<int> xy, const zt::RasterDrawSettings& s = Counting()) {
  std::vector<int> p(xy);
  const int32_t v[12] = {p[0], p[1], 0, 0, p[2], p[3], 0, 0, p[4], p[5], 0, 0};
  zt::MapTriangleMemImgWith(s, &img.m, nullptr, v, 0, nullptr, kOne);
}

// A 32-bit source whose pixel tells its column and row.
void FillCoordinates(Image& img) {
  for (int y = 0; y < img.m.height; ++y)
    for (int x = 0; x < img.m.width; ++x) img.Set(x, y, Bgra(x, y, 1, 0));
}
constexpr uint32_t kUntouched = 0xEEEEEEEE;
struct Texel {
  int col, row;
  bool operator==(const Texel&) const = default;
};
Texel TexelAt(const Image& img, int x, int y) {
  uint32_t v = img.Get(x, y);
  if (v == kUntouched) return {-1, -1};
  return {static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF)};
}
std::ostream& operator<<(std::ostream& o, const Texel& t) { return o << "(" << t.col << ", " << t.row << ")"; }

// ------------------------------------------------------------ triangles

TEST(TriangleGeometry, WorkedCoverage) {
  rt::InitTablesOnce();
  struct Case {
    const char* name;
    std::initializer_list<int> xy;
    std::string want;
  };
  const Case cases[] = {
      {"flat top", {0, 0, 4, 0, 0, 4}, Spans(9, 8, {{0, 0, 4}, {1, 0, 3}, {2, 0, 2}, {3, 0, 1}})},
      {"flat bottom", {0, 0, 0, 4, 4, 4}, Spans(9, 8, {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}})},
      {"flat bottom on the right", {4, 0, 4, 4, 0, 4}, Spans(9, 8, {{0, 4, 4}, {1, 3, 4}, {2, 2, 4}, {3, 1, 4}})},
      {"general", {1, 1, 7, 3, 2, 6}, Spans(9, 8, {{1, 1, 1}, {2, 1, 4}, {3, 1, 7}, {4, 2, 5}, {5, 2, 4}})},
  };
  for (const Case& c : cases) {
    Image img(9, 8, 1, 0, 0, 0);
    FlatTriangle(img, c.xy);
    EXPECT_EQ(Picture(img), c.want) << c.name;
  }
  // The same vertices in every order cover the same pixels.
  const int v[3][2] = {{1, 1}, {7, 3}, {2, 6}};
  const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const auto& o : orders) {
    Image img(9, 8, 1, 0, 0, 0);
    FlatTriangle(img, {v[o[0]][0], v[o[0]][1], v[o[1]][0], v[o[1]][1], v[o[2]][0], v[o[2]][1]});
    EXPECT_EQ(Picture(img), cases[3].want) << o[0] << o[1] << o[2];
  }
}

TEST(TriangleGeometry, DegenerateTrianglesDrawNothing) {
  rt::InitTablesOnce();
  for (auto xy :
       {std::initializer_list<int>{0, 0, 2, 2, 4, 4}, {1, 1, 1, 1, 5, 3}, {0, 2, 3, 2, 6, 2}, {3, 3, 3, 3, 3, 3}}) {
    Image img(8, 8, 1, 0, 0, 0);
    FlatTriangle(img, xy);
    EXPECT_EQ(Picture(img), Spans(8, 8, {}));
  }
}

// Two triangles sharing a slanted edge tile the square; the shared edge is
// drawn by both, the shared bottom row by neither.
TEST(TriangleGeometry, TwoTrianglesTileASquare) {
  rt::InitTablesOnce();
  Image img(15, 15, 1, 0, 0, 0);
  FlatTriangle(img, {2, 2, 12, 2, 2, 12});
  FlatTriangle(img, {12, 2, 2, 12, 12, 12});
  int once = 0, twice = 0;
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 15; ++x) {
      const uint32_t n = img.Get(x, y);
      const bool inside = x >= 2 && x <= 12 && y >= 2 && y <= 11;
      const bool shared = inside && x + y == 14;
      EXPECT_EQ(n, inside ? (shared ? 2u : 1u) : 0u) << x << "," << y;
      once += n == 1;
      twice += n == 2;
    }
  EXPECT_EQ(once + twice, 110);
  EXPECT_EQ(twice, 10);
}

// Every drawn pixel shows the texel of the plane through the vertices; a
// triangle reaching across the draw area's edge shows the same texels in
// its visible part, and one wholly outside draws nothing.
TEST(TriangleGeometry, ClippedTrianglesKeepTheirTexels) {
  rt::InitTablesOnce();
  Image src(32, 32, 1, 0, 0, 0x7FFFFFFF);
  FillCoordinates(src);
  const int32_t v[12] = {-3, -2, 0, 0, 20, 1, 23, 3, 2, 17, 5, 19};
  Image whole(24, 24, 1, 0, 0, 0);
  whole.Fill(kUntouched);
  zt::RasterDrawSettings s = rt::Settings(0, 0);
  // Drawn shifted into a larger target, for reference.
  Image big(40, 40, 1, 0, 0, 0);
  big.Fill(kUntouched);
  int32_t shifted[12];
  for (int i = 0; i < 12; ++i) shifted[i] = v[i] + ((i % 4) < 2 ? 10 : 0);
  zt::MapTriangleMemImgWith(s, &big.m, &src.m, shifted, 0, nullptr, 0);
  for (plat::RECT area : {plat::RECT{0, 0, 24, 24}, plat::RECT{5, 4, 11, 9}}) {
    whole.Fill(kUntouched);
    s.drawArea = area;
    zt::MapTriangleMemImgWith(s, &whole.m, &src.m, v, 0, nullptr, 0);
    int drawn = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) {
        const bool in = x >= area.left && x < area.right && y >= area.top && y < area.bottom;
        const Texel want = in ? TexelAt(big, x + 10, y + 10) : Texel{-1, -1};
        EXPECT_EQ(TexelAt(whole, x, y), want) << x << "," << y;
        drawn += TexelAt(whole, x, y).col >= 0;
      }
    EXPECT_GT(drawn, 10);
  }
  for (int32_t dx : {-30, 30}) {
    int32_t away[12];
    for (int i = 0; i < 12; ++i) away[i] = v[i] + (i % 4 == 0 ? dx : 0);
    whole.Fill(kUntouched);
    s.drawArea = {0, 0, 24, 24};
    zt::MapTriangleMemImgWith(s, &whole.m, &src.m, away, 0, nullptr, 0);
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) EXPECT_EQ(whole.Get(x, y), kUntouched);
  }
}

// A vertex whose u is the source width maps its own pixel just outside the
// source; pixels mapped to negative positions are skipped, the rest of the
// span is drawn.
TEST(TriangleGeometry, SourceBounds) {
  rt::InitTablesOnce();
  Image src(4, 4, 1, 0, 0, 0x7FFFFFFF);
  FillCoordinates(src);
  Image dst(8, 8, 1, 0, 0, 0);
  dst.Fill(kUntouched);
  const int32_t v[12] = {0, 0, 0, 0, 4, 0, 4, 0, 0, 4, 0, 4};
  zt::MapTriangleMemImgWith(rt::Settings(0, 0), &dst.m, &src.m, v, 0, nullptr, 0);
  EXPECT_EQ(TexelAt(dst, 4, 0), (Texel{-1, -1}));
  EXPECT_EQ(TexelAt(dst, 3, 0), (Texel{3, 0}));
  EXPECT_EQ(TexelAt(dst, 0, 3), (Texel{0, 3}));

  dst.Fill(kUntouched);
  const int32_t shifted[12] = {0, 0, -2, -1, 6, 0, 4, -1, 0, 6, -2, 5};
  zt::MapTriangleMemImgWith(rt::Settings(0, 0), &dst.m, &src.m, shifted, 0, nullptr, 0);
  EXPECT_EQ(TexelAt(dst, 0, 0), (Texel{-1, -1}));
  EXPECT_EQ(TexelAt(dst, 1, 1), (Texel{-1, -1}));  // u = -1: skipped
  EXPECT_EQ(TexelAt(dst, 2, 1), (Texel{0, 0}));
  EXPECT_EQ(TexelAt(dst, 5, 0), (Texel{-1, -1}));  // v = -1: skipped
  EXPECT_EQ(TexelAt(dst, 3, 2), (Texel{1, 1}));
}

// ------------------------------------------------------------ quads

struct QuadRun {
  Image src{10, 10, 1, 0, 0, 0x7FFFFFFF};
  Image dst{20, 20, 1, 0, 0, 0};
  QuadRun() {
    rt::InitTablesOnce();
    FillCoordinates(src);
    dst.Fill(kUntouched);
  }
  void Draw(std::initializer_list<int> c, const zt::RasterDrawSettings& s = rt::Settings(0, 0)) {
    std::vector<int32_t> v(c);
    zt::MapQuadMemImgWith(s, &dst.m, &src.m, v.data(), 0, nullptr);
  }
};

TEST(QuadGeometry, UprightQuadMapsTexelsOneToOne) {
  for (auto origin : {std::array<int, 2>{2, 2}, {-4, -3}, {7, 0}}) {
    QuadRun q;
    const int x = origin[0], y = origin[1];
    q.Draw({x, y, x + 10, y, x, y + 10, x + 10, y + 10});
    for (int row = 0; row < 20; ++row)
      for (int col = 0; col < 20; ++col) {
        const bool in = col >= x && col < x + 10 && row >= y && row < y + 10;
        EXPECT_EQ(TexelAt(q.dst, col, row), (in ? Texel{col - x, row - y} : Texel{-1, -1}))
            << x << "," << y << " at " << col << "," << row;
      }
  }
}

TEST(QuadGeometry, SharedEdgeIsBlendedTwice) {
  QuadRun q;
  q.dst.Fill(0);
  q.src.Fill(Bgra(1, 0, 0, 0));
  q.Draw({2, 2, 12, 2, 2, 12, 12, 12}, Counting());
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool in = x >= 2 && x < 12 && y >= 2 && y < 12;
      const bool edge = in && x + y == 14 && x >= 3;
      EXPECT_EQ(q.dst.Get(x, y), in ? (edge ? 2u : 1u) : 0u) << x << "," << y;
    }
}

TEST(QuadGeometry, ExchangedCornersMirror) {
  QuadRun lr, tb;
  lr.Draw({12, 2, 2, 2, 12, 12, 2, 12});
  tb.Draw({2, 12, 12, 12, 2, 2, 12, 2});
  // Exchanged corners put the corners' own pixels on the far side, so the
  // mirrored image is shifted by one where the width or height is the
  // excluded coordinate; compare the pixels both draw.
  int checked = 0;
  for (int y = 3; y < 12; ++y)
    for (int x = 3; x < 12; ++x) {
      const Texel a = TexelAt(lr.dst, x, y), b = TexelAt(tb.dst, x, y);
      if (a.col >= 0) {
        EXPECT_EQ(a, (Texel{12 - x, y - 2})) << x << "," << y;
        ++checked;
      }
      if (b.col >= 0) {
        EXPECT_EQ(b, (Texel{x - 2, 12 - y})) << x << "," << y;
      }
    }
  EXPECT_GT(checked, 60);
}

TEST(QuadGeometry, RejectionAndNothingToDraw) {
  zt::RasterDrawSettings s = rt::Settings(0, 0);
  s.drawArea = {5, 5, 15, 15};
  struct Case {
    std::initializer_list<int> c;
    bool draws;
  };
  const Case cases[] = {
      // clang-format off
      {{-9, 6, 1, 6, -9, 10, 1, 10}, false},       // largest x = left - 4
      {{15, 6, 25, 6, 15, 10, 25, 10}, false},     // smallest x = right
      {{4, 6, 14, 6, 4, 10, 14, 10}, true},
      {{6, 2, 10, 2, 6, 5, 10, 5}, false},         // the bottom row is never drawn
      {{6, 2, 10, 2, 6, 6, 10, 6}, true},
      {{1, 1, 5, 5, 9, 9, 13, 13}, false},         // four corners on a line
      // clang-format on
  };
  for (const Case& c : cases) {
    QuadRun q;
    q.Draw(c.c, s);
    bool drawn = false;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) drawn |= q.dst.Get(x, y) != kUntouched;
    EXPECT_EQ(drawn, c.draws) << *c.c.begin();
  }
  QuadRun empty;
  s.drawArea = {5, 5, 5, 15};
  empty.Draw({2, 2, 12, 2, 2, 12, 12, 12}, s);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) EXPECT_EQ(empty.dst.Get(x, y), kUntouched);
}

// Corners around the perimeter draw the triangles (0, 1, 2) and (1, 2, 3) of
// that order, not the enclosed quad.
TEST(QuadGeometry, PerimeterOrderDrawsTwoTriangles) {
  rt::InitTablesOnce();
  Image src(10, 10, 1, 0, 0, 0x7FFFFFFF);
  src.Fill(kOne);
  Image quad(16, 16, 1, 0, 0, 0), tris(16, 16, 1, 0, 0, 0);
  const int32_t c[8] = {2, 2, 12, 2, 12, 12, 2, 12};
  zt::MapQuadMemImgWith(Counting(), &quad.m, &src.m, c, 0, nullptr);
  const int32_t t1[12] = {2, 2, 0, 0, 12, 2, 10, 0, 12, 12, 0, 10};
  const int32_t t2[12] = {12, 2, 10, 0, 12, 12, 0, 10, 2, 12, 10, 10};
  zt::MapTriangleMemImgWith(Counting(), &tris.m, &src.m, t1, 0, nullptr, 0);
  zt::MapTriangleMemImgWith(Counting(), &tris.m, &src.m, t2, 0, nullptr, 0);
  EXPECT_EQ(Picture(quad), Picture(tris));
}

// A quad is its two triangles drawn in turn, also when it draws from its
// own target: the second half then shows what the first one left.
TEST(QuadGeometry, DrawsItsTrianglesInTurnEvenFromItsOwnTarget) {
  rt::InitTablesOnce();
  const int32_t corners[][8] = {
      {0, 16, 16, 16, 0, 0, 16, 0},  // upside down
      {16, 0, 0, 0, 16, 16, 0, 16},  // left to right
      {3, 1, 15, 4, 0, 13, 12, 15},  // turned
  };
  for (int ct = 0; ct < 2; ++ct)
    for (const auto& c : corners)
      for (const int mode : {0, 1}) {
        const zt::RasterDrawSettings s = rt::Settings(mode, 100);
        Image quad(16, 16, ct, 0, 0, 0x7FFFFFFF), tris(16, 16, ct, 0, 0, 0x7FFFFFFF);
        FillCoordinates(quad);
        FillCoordinates(tris);
        zt::MapQuadMemImgWith(s, &quad.m, &quad.m, c, 0, nullptr);
        const int32_t first[12] = {c[0], c[1], 0, 0, c[2], c[3], 16, 0, c[4], c[5], 0, 16};
        const int32_t second[12] = {c[2], c[3], 16, 0, c[4], c[5], 0, 16, c[6], c[7], 16, 16};
        zt::MapTriangleMemImgWith(s, &tris.m, &tris.m, first, 0, nullptr, 0);
        zt::MapTriangleMemImgWith(s, &tris.m, &tris.m, second, 0, nullptr, 0);
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < 16; ++x)
            ASSERT_EQ(quad.Get(x, y), tris.Get(x, y))
                << "ct " << ct << " mode " << mode << " corner " << c[0] << "," << c[1] << " at " << x << "," << y;
      }
}

// ------------------------------------------------------------ rotated blit

struct RotateRun {
  Image src;
  Image dst{24, 24, 1, 0, 0, 0};
  RotateRun(int w, int h) : src(w, h, 1, 0, 0, 0x7FFFFFFF) {
    rt::InitTablesOnce();
    FillCoordinates(src);
    dst.Fill(kUntouched);
  }
  void Draw(int cx, int cy, float angle, float scale, int turn = 0,
            const zt::RasterDrawSettings& s = rt::Settings(0, 0)) {
    zt::RotateBlitMemImgWith(s, &dst.m, &src.m, cx, cy, angle, scale, 0, turn, nullptr);
  }
};

TEST(RotateGeometry, AngleZeroScaleOneIsAPlainCopy) {
  RotateRun r(7, 5);
  r.Draw(10, 9, 0.0f, 1.0f);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) {
      const int sx = x - (10 - 3), sy = y - (9 - 2);
      const bool in = sx >= 0 && sx < 7 && sy >= 0 && sy < 5;
      EXPECT_EQ(TexelAt(r.dst, x, y), (in ? Texel{sx, sy} : Texel{-1, -1})) << x << "," << y;
    }
}

TEST(RotateGeometry, QuarterTurnHalfTurnAndScale) {
  const float quarter = static_cast<float>(M_PI / 2);
  {
    // A quarter turn clockwise: the source's top row becomes the rightmost
    // column; target (x, y) shows source (y - cy + W / 2, H / 2 - (x - cx)).
    RotateRun r(6, 4);
    r.Draw(10, 10, quarter, 1.0f);
    int drawn = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) {
        const int sx = y - 10 + 3, sy = 2 - (x - 10);
        const bool in = sx >= 0 && sx < 6 && sy >= 0 && sy < 4;
        EXPECT_EQ(TexelAt(r.dst, x, y), (in ? Texel{sx, sy} : Texel{-1, -1})) << x << "," << y;
        drawn += in;
      }
    EXPECT_EQ(drawn, 24);
    EXPECT_EQ(TexelAt(r.dst, 12, 7), (Texel{0, 0}));
  }
  {
    RotateRun r(6, 4);
    r.Draw(10, 10, 0.0f, -1.0f);
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) {
        const int sx = 3 - (x - 10), sy = 2 - (y - 10);
        const bool in = sx >= 0 && sx < 6 && sy >= 0 && sy < 4;
        EXPECT_EQ(TexelAt(r.dst, x, y), (in ? Texel{sx, sy} : Texel{-1, -1})) << x << "," << y;
      }
  }
  {
    RotateRun r(6, 4);
    r.Draw(10, 10, 0.0f, 2.0f);
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) {
        const int ox = x - 10, oy = y - 10;
        const int sx = (ox >= 0 ? ox / 2 : (ox - 1) / 2) + 3, sy = (oy >= 0 ? oy / 2 : (oy - 1) / 2) + 2;
        const bool in = sx >= 0 && sx < 6 && sy >= 0 && sy < 4;
        EXPECT_EQ(TexelAt(r.dst, x, y), (in ? Texel{sx, sy} : Texel{-1, -1})) << x << "," << y;
      }
  }
}

TEST(RotateGeometry, DrawAreaAndTurnFlag) {
  zt::RasterDrawSettings s = rt::Settings(0, 0);
  s.drawArea = {0, 0, 9, 24};
  RotateRun part(7, 5);
  part.Draw(10, 9, 0.0f, 1.0f, 0, s);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) {
      const int sx = x - 7, sy = y - 7;
      const bool in = x < 9 && sx >= 0 && sx < 7 && sy >= 0 && sy < 5;
      EXPECT_EQ(TexelAt(part.dst, x, y), (in ? Texel{sx, sy} : Texel{-1, -1})) << x << "," << y;
    }
  s.drawArea = {20, 0, 24, 24};
  RotateRun away(7, 5);
  away.Draw(10, 9, 0.3f, 1.0f, 0, s);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) EXPECT_EQ(away.dst.Get(x, y), kUntouched);

  // With the turn flag the mirrored image is drawn through the quad, whose
  // corners are the turned corners (10 -+ 3.5, 9 -+ 2.5) rounded toward zero.
  RotateRun turned(7, 5), quad(7, 5);
  turned.Draw(10, 9, 0.0f, 1.0f, 1);
  const int32_t mirrored[8] = {13, 6, 6, 6, 13, 11, 6, 11};
  zt::MapQuadMemImgWith(rt::Settings(0, 0), &quad.dst.m, &quad.src.m, mirrored, 0, nullptr);
  EXPECT_EQ(TexelAt(turned.dst, 13, 6), (Texel{0, 0}));
  EXPECT_EQ(TexelAt(turned.dst, 7, 10), (Texel{6, 4}));
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) EXPECT_EQ(turned.dst.Get(x, y), quad.dst.Get(x, y)) << x << "," << y;
}

// Source rows come from the pitch: an image taller than 4096 rows draws its
// lower rows too.
TEST(RotateGeometry, TallSources) {
  rt::InitTablesOnce();
  Image src(2, 5000, 1, 0, 0, 0x7FFFFFFF);
  for (int y = 0; y < 5000; ++y) src.SetRow(y, {static_cast<uint32_t>(y), static_cast<uint32_t>(y) | 0x10000000u});
  Image dst(4, 5004, 1, 0, 0, 0);
  zt::RotateBlitMemImgWith(rt::Settings(0, 0), &dst.m, &src.m, 2, 2502, 0.0f, 1.0f, 0, 0, nullptr);
  for (int y : {0, 4095, 4096, 4999}) {
    EXPECT_EQ(dst.Get(1, y + 2), static_cast<uint32_t>(y)) << y;
    EXPECT_EQ(dst.Get(2, y + 2), static_cast<uint32_t>(y) | 0x10000000u) << y;
  }
}

TEST(RotateGeometry, RefusedCalls) {
  const float nan = std::nanf("");
  const float inf = INFINITY;
  struct Case {
    float angle, scale;
  };
  for (Case c :
       {Case{0.0f, 0.0f}, Case{nan, 1.0f}, Case{0.0f, nan}, Case{inf, 1.0f}, Case{0.0f, inf}, Case{0.0f, -0.0f}}) {
    RotateRun r(7, 5);
    r.Draw(10, 9, c.angle, c.scale);
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) EXPECT_EQ(r.dst.Get(x, y), kUntouched) << c.angle << " " << c.scale;
  }
  // Mismatched colour types, palette and alpha targets.
  rt::InitTablesOnce();
  Image src16(4, 4, 0, 0, 0, 0), src32(4, 4, 1, 0, 0, 0);
  src16.Fill(0x1234);
  src32.Fill(0x1234);
  Image dst32(8, 8, 1, 0, 0, 0), pal(8, 8, 1, 1, 0, 0), alpha(8, 8, 1, 0, 1, 0);
  for (Image* d : {&dst32, &pal, &alpha}) {
    const zt::MEMIMG* s = d == &dst32 ? &src16.m : &src32.m;
    zt::RotateBlitMemImgWith(rt::Settings(0, 0), &d->m, s, 4, 4, 0.0f, 1.0f, 0, 0, nullptr);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) EXPECT_EQ(d->Get(x, y), 0u);
  }
}

// ------------------------------------------------------------ fill

TEST(FillGeometry, RectanglesAndRefusals) {
  rt::InitTablesOnce();
  zt::RasterDrawSettings s = Counting();
  {
    Image a(40, 45, 1, 0, 0, 0), b(40, 45, 1, 0, 0, 0);
    const int32_t r1[4] = {30, 40, 10, 20}, r2[4] = {10, 20, 30, 40};
    zt::FillRectMemImgWith(s, &a.m, r1, kOne);
    zt::FillRectMemImgWith(s, &b.m, r2, kOne);
    EXPECT_EQ(Picture(a), Picture(b));
    int n = 0;
    for (int y = 0; y < 45; ++y)
      for (int x = 0; x < 40; ++x) n += a.Get(x, y) == 1 && x >= 10 && x < 30 && y >= 20 && y < 40;
    EXPECT_EQ(n, 400);
    const int32_t none[4] = {10, 20, 10, 40};
    zt::FillRectMemImgWith(s, &a.m, none, kOne);
    EXPECT_EQ(Picture(a), Picture(b));
  }
  {
    // Null: the whole target inside the draw area; a rectangle reaching
    // outside the image is clipped to it.
    Image a(6, 4, 1, 0, 0, 0);
    s.drawArea = {1, 1, 5, 100};
    zt::FillRectMemImgWith(s, &a.m, nullptr, kOne);
    EXPECT_EQ(Picture(a), Spans(6, 4, {{1, 1, 4}, {2, 1, 4}, {3, 1, 4}}));
    s.drawArea = {INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    const int32_t huge[4] = {INT_MIN, -5, INT_MAX, 1};
    zt::FillRectMemImgWith(s, &a.m, huge, kOne);
    EXPECT_EQ(Picture(a), "111111\n.1111.\n.1111.\n.1111.\n");
  }
  {
    // A 16-bit row of five pixels from an odd column.
    Image a(9, 1, 0, 0, 0, 0);
    a.Fill(0x1111);
    const int32_t r[4] = {1, 0, 6, 1};
    zt::FillRectMemImgWith(rt::Settings(0, 0), &a.m, r, 0xFFFF);
    const uint32_t want[9] = {0x1111, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x1111, 0x1111, 0x1111};
    for (int x = 0; x < 9; ++x) EXPECT_EQ(a.Get(x, 0), want[x]) << x;
  }
  // Palette and alpha targets are left alone.
  Image pal(4, 4, 1, 1, 0, 0), alpha(4, 4, 1, 0, 1, 0);
  zt::FillRectMemImgWith(rt::Settings(0, 0), &pal.m, nullptr, 0x01010101);
  zt::FillRectMemImgWith(rt::Settings(0, 0), &alpha.m, nullptr, 0x01010101);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(pal.Get(x, y), 0u);
      EXPECT_EQ(alpha.Get(x, y), 0u);
    }
}

// ------------------------------------------------------------ lines

struct LineCase {
  const char* name;
  int x1, y1, x2, y2;
  std::vector<std::array<int, 2>> pixels;
};

std::string PixelsPicture(int w, int h, const std::vector<std::array<int, 2>>& px) {
  std::vector<std::string> rows(h, std::string(w, '.'));
  for (const auto& p : px) rows[p[1]][p[0]] = '1';
  std::string out;
  for (const std::string& r : rows) out += r + '\n';
  return out;
}

TEST(LineGeometry, WorkedLines) {
  rt::InitTablesOnce();
  const LineCase cases[] = {
      {"horizontal", 10, 10, 15, 10, {{10, 10}, {11, 10}, {12, 10}, {13, 10}, {14, 10}}},
      {"a point", 7, 7, 7, 7, {}},
      {"shallow", 0, 0, 5, 2, {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}}},
      {"shallow reversed", 5, 2, 0, 0, {{5, 2}, {4, 2}, {3, 2}, {2, 1}, {1, 1}}},
      {"steep", 1, 0, 2, 3, {{1, 0}, {1, 1}, {1, 2}}},
      {"diagonal", 3, 3, 0, 0, {{3, 3}, {2, 2}, {1, 1}}},
  };
  for (const LineCase& c : cases) {
    Image img(20, 12, 1, 0, 0, 0);
    zt::PlotLineMemImgWith(Counting(), &img.m, c.x1, c.y1, c.x2, c.y2, kOne);
    EXPECT_EQ(Picture(img), PixelsPicture(20, 12, c.pixels)) << c.name;
  }
}

TEST(LineGeometry, ClippedLines) {
  rt::InitTablesOnce();
  zt::RasterDrawSettings s = Counting();
  s.drawArea = {0, 0, 100, 100};
  struct Case {
    int x1, y1, x2, y2;
    std::vector<std::array<int, 2>> pixels;
  };
  std::vector<std::array<int, 2>> right;
  for (int x = 90; x < 100; ++x) right.push_back({x, 50});
  const Case cases[] = {
      // clang-format off
      {90, 50, 120, 50, right},
      {-5, 0, 5, 10, {{0, 5}, {1, 6}, {2, 7}, {3, 8}, {4, 9}}},
      {-10, 5, 5, -10, {{0, 0}}},
      {-10, 5, -1, 90, {}},
      {100, 5, 130, 90, {}},
      {5, -10, 90, -1, {}},
      {5, 100, 90, 300, {}},
      // clang-format on
  };
  for (const Case& c : cases) {
    Image img(110, 110, 1, 0, 0, 0);
    zt::PlotLineMemImgWith(s, &img.m, c.x1, c.y1, c.x2, c.y2, kOne);
    EXPECT_EQ(Picture(img), PixelsPicture(110, 110, c.pixels)) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
  }
}

// The four lines of a box outline touch each border pixel once, so a
// blending box is blended once at its corners too.
TEST(LineGeometry, BoxOutlineTouchesEachBorderPixelOnce) {
  rt::InitTablesOnce();
  Image img(10, 10, 1, 0, 0, 0);
  const zt::MemImgLine box[4] = {
      {2, 3, 5, 3, kOne, 255}, {5, 3, 5, 5, kOne, 255}, {5, 5, 2, 5, kOne, 255}, {2, 5, 2, 3, kOne, 255}};
  zt::PlotLineListMemImgWith(Counting(), &img.m, box, 4);
  EXPECT_EQ(Picture(img),
            PixelsPicture(10, 10, {{2, 3}, {3, 3}, {4, 3}, {5, 3}, {5, 4}, {5, 5}, {4, 5}, {3, 5}, {2, 5}, {2, 4}}));
  Image untouched(10, 10, 1, 0, 0, 0);
  for (int count : {0, -1}) zt::PlotLineListMemImgWith(Counting(), &untouched.m, box, count);
  zt::PlotLineListMemImgWith(Counting(), &untouched.m, nullptr, 4);
  EXPECT_EQ(Picture(untouched), PixelsPicture(10, 10, {}));
}

TEST(LineGeometry, TargetsAndLimits) {
  rt::InitTablesOnce();
  // A palette target is refused; a 16-bit target with alpha gets the colour
  // word of each pixel, its alpha bytes stay.
  Image pal(8, 4, 0, 1, 0, 0);
  zt::PlotLineMemImgWith(rt::Settings(0, 0), &pal.m, 0, 1, 8, 1, 0xFFFF);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(pal.Get(x, 1), 0u);
  Image alpha(8, 4, 0, 0, 1, 0);
  alpha.Fill(0xCDAB0000u);
  zt::PlotLineMemImgWith(rt::Settings(0, 0), &alpha.m, 1, 1, 4, 1, 0x1234);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(alpha.Get(x, 1), x >= 1 && x < 4 ? 0xCDAB1234u : 0xCDAB0000u) << x;

  // An empty draw area draws nothing; lines from the integer limits stay
  // inside the image.
  zt::RasterDrawSettings s = Counting();
  s.drawArea = {3, 0, 3, 4};
  Image img(8, 4, 1, 0, 0, 0);
  zt::PlotLineMemImgWith(s, &img.m, 0, 1, 8, 1, kOne);
  EXPECT_EQ(Picture(img), PixelsPicture(8, 4, {}));
  s.drawArea = {INT_MIN, INT_MIN, INT_MAX, INT_MAX};
  zt::PlotLineMemImgWith(s, &img.m, INT_MIN, INT_MIN, INT_MAX, INT_MAX, kOne);
  zt::PlotLineMemImgWith(s, &img.m, INT_MAX, 2, INT_MIN, 2, kOne);
  zt::PlotLineMemImgWith(s, &img.m, 3, INT_MIN, 3, INT_MAX, kOne);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_LE(img.Get(x, y), 3u);
  EXPECT_GT(img.Get(3, 2), 0u);
}

// ------------------------------------------------------------ bad input

// Vertices at the integer limits, blend images smaller than the source,
// broken records: nothing is written outside the target, which is a view
// inside a guarded store.
TEST(ShapeBadInput, NothingLeavesTheTarget) {
  rt::InitTablesOnce();
  Image store(28, 28, 1, 0, 0, 0);
  store.Fill(kUntouched);
  zt::MEMIMG dst{};
  zt::DeriveMemImg(&dst, &store.m, 4, 4, 20, 20);
  Image src(8, 8, 1, 0, 0, 0x7FFFFFFF);
  src.Fill(Bgra(1, 2, 3, 4));
  Image smallBlend(7, 8, zt::kMemImgBlend8, 0, 0, 0);
  zt::RasterDrawSettings s = rt::Settings(0, 0);
  s.drawArea = {INT_MIN, INT_MIN, INT_MAX, INT_MAX};
  const int limits[] = {INT_MIN, INT_MIN + 1, -8193, -8192, 8191, 8192, INT_MAX, 0, 10};
  for (int a : limits)
    for (int b : limits) {
      const int32_t v[12] = {a, b, 0, 0, b, a, a, b, 10, 10, b, a};
      zt::MapTriangleMemImgWith(s, &dst, &src.m, v, 0, nullptr, 0);
      zt::MapTriangleMemImgWith(s, &dst, nullptr, v, 0, nullptr, 0x01020304);
      const int32_t q[8] = {a, b, b, a, 3, 3, a, a};
      zt::MapQuadMemImgWith(s, &dst, &src.m, q, 1, nullptr);
      zt::RotateBlitMemImgWith(s, &dst, &src.m, a, b, static_cast<float>(a), static_cast<float>(b) / 1000.0f, 0,
                               (a ^ b) & 1, nullptr);
      zt::PlotLineMemImgWith(s, &dst, a, b, b, a, 0x01020304);
      const int32_t r[4] = {a, b, b, a};
      zt::FillRectMemImgWith(s, &dst, r, 0x01020304);
    }
  for (int y = 0; y < 28; ++y)
    for (int x = 0; x < 28; ++x) {
      if (x >= 4 && x < 24 && y >= 4 && y < 24) continue;
      EXPECT_EQ(store.Get(x, y), kUntouched) << x << "," << y;
    }
  zt::ReleaseMemImg(&dst);

  // A blend image smaller than the source is refused; null vertices too.
  Image target(12, 12, 1, 0, 0, 0);
  const int32_t v[12] = {0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8};
  zt::MapTriangleMemImgWith(rt::Settings(0, 0), &target.m, &src.m, v, 0, &smallBlend.m, 0);
  zt::RotateBlitMemImgWith(rt::Settings(0, 0), &target.m, &src.m, 6, 6, 0.5f, 1.0f, 0, 0, &smallBlend.m);
  zt::MapTriangleMemImgWith(rt::Settings(0, 0), &target.m, &src.m, nullptr, 0, nullptr, 0);
  zt::MapQuadMemImgWith(rt::Settings(0, 0), &target.m, &src.m, nullptr, 0, nullptr);
  zt::MapQuadMemImgWith(rt::Settings(0, 0), &target.m, nullptr, v, 0, nullptr);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) EXPECT_EQ(target.Get(x, y), 0u);
}

// A palette source reads whole 256-entry palettes whatever its entry count
// says, and its colour key is compared as a whole word.
TEST(ShapeBadInput, PaletteCounts) {
  rt::InitTablesOnce();
  Image src(2, 1, 1, 1, 0, 255);
  src.SetRow(0, {255, 200});
  src.SetPalette32(255, Bgra(1, 2, 3, 4));
  src.SetPalette32(200, Bgra(5, 6, 7, 8));
  for (int32_t count : {0, -5, 1, 100000}) {
    src.base()->paletteCount = count;
    Image dst(4, 4, 1, 0, 0, 0);
    const int32_t v[12] = {0, 0, 0, 0, 3, 0, 3, 0, 0, 3, 0, 3};
    zt::MapTriangleMemImgWith(rt::Settings(0, 0), &dst.m, &src.m, v, 1, nullptr, 0);
    EXPECT_EQ(dst.Get(0, 0), 0u);  // index 255 is the key
    EXPECT_EQ(dst.Get(1, 0), Bgra(5, 6, 7, 8));
  }
}

// The public quad and line read the engine's draw settings through the
// installed query: counting settings there make the shared quad edge and
// every line pixel count, and without a query they draw as plain copies.
zt::RasterDrawSettings QueryCounting() { return Counting(); }

TEST(ShapePublicEntries, QuadAndLineReadTheSettingsQuery) {
  rt::InitTablesOnce();
  const int32_t corners[8] = {2, 2, 12, 2, 2, 12, 12, 12};
  for (bool query : {true, false}) {
    zt::SetRasterDrawSettingsQuery(query ? &QueryCounting : nullptr);
    QuadRun q;
    q.dst.Fill(0);
    q.src.Fill(kOne);
    zt::MapQuadMemImg(&q.dst.m, &q.src.m, corners, 0, nullptr);
    EXPECT_EQ(q.dst.Get(7, 7), query ? 2u : kOne) << "the shared edge, query " << query;
    EXPECT_EQ(q.dst.Get(3, 3), kOne);
    EXPECT_EQ(q.dst.Get(12, 12), 0u);

    Image img(8, 2, 1, 0, 0, 0);
    img.Fill(kOne);
    zt::PlotLineMemImg(&img.m, 1, 0, 4, 0, kOne);
    EXPECT_EQ(Picture(img), query ? "12221111\n11111111\n" : "11111111\n11111111\n") << query;
  }
}

}  // namespace
