// Placement, clipping, mirroring and stepping of the blits, the choice of the
// run-table road, and inputs the blits must refuse or clamp.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "engine/raster/shapes.h"
#include "tests/raster/raster_test_util.h"

namespace {

using rt::Bgra;
using rt::Image;

// Marks pixels that no draw has reached. ColOf and RowOf compare the whole word, because its low
// byte alone, 0xEE, would read as column 238.
constexpr uint32_t kUntouched = 0xEEEEEEEE;

// A 32-bit source whose pixel tells its column and row.
void FillCoordinates(Image& img) {
  // Column and row take one byte each, so the pattern is unambiguous up to 256 by 256 pixels.
  for (int y = 0; y < img.m.height; ++y)
    for (int x = 0; x < img.m.width; ++x) img.Set(x, y, Bgra(x, y, 1, 0));
}
// Turning an undrawn pixel into -1 lets one expected list hold both source columns and the gaps
// beside them.
int ColOf(uint32_t v) { return v == kUntouched ? -1 : static_cast<int>(v & 0xFF); }
int RowOf(uint32_t v) { return v == kUntouched ? -1 : static_cast<int>((v >> 8) & 0xFF); }

// One stretch and two probes of its result: along destination row `row` for the columns, and down
// destination column `colOfRows` for the rows. The lists may start one pixel before the box and
// end one after it, which also catches a draw that spills over.
struct StretchCase {
  const char* name;
  int sw, sh;
  // Two opposite corners as x, y, x, y. A first x above the second mirrors left to right, and a
  // first y above the second mirrors top to bottom.
  int32_t corners[4];
  int areaLeft;
  int row;                // destination row to read
  std::vector<int> cols;  // source columns shown at destination columns 0.. (-1 untouched)
  int firstCol;           // destination column of cols[0]
  std::vector<int> rows;  // source rows shown at destination rows firstRow..
  int firstRow;
  int colOfRows;  // destination column at which rows are read
};

// Reads back which source pixel lands on which destination pixel. The source holds its own
// coordinates, so a wrong step, a wrong mirror or a wrong clip shows up as a wrong number in the
// list.
TEST(StretchGeometry, StepsMirroringAndClipping) {
  rt::InitTablesOnce();
  // The 8 columns shrunk to 4 give a step of 4 * 65536 / 8 = 32768, so destination column i shows
  // i * 65536 / 32768 = 2i: 0, 2, 4, 6, or 7, 5, 3, 1 when mirrored. For 7 into 3 the step is cut
  // to 28086 and columns 1 and 2 show 131072 / 28086 = 4 at most, hence 0, 2, 4. With the draw
  // area starting at 11, column 11 still shows source column 2, because the sampling counts from
  // the box and not from the clipped edge.
  const StretchCase cases[] = {
      {"8x6 into 4x3", 8, 6, {10, 10, 14, 13}, 0, 10, {-1, 0, 2, 4, 6, -1}, 9, {-1, 0, 2, 4, -1}, 9, 10},
      {"mirrored both ways", 8, 6, {14, 13, 10, 10}, 0, 10, {-1, 7, 5, 3, 1, -1}, 9, {-1, 5, 3, 1, -1}, 9, 10},
      {"draw area left 11", 8, 6, {10, 10, 14, 13}, 11, 10, {-1, -1, 2, 4, 6, -1}, 9, {0, 2, 4}, 10, 11},
      {"7 into 3", 7, 1, {0, 0, 3, 1}, 0, 0, {0, 2, 4, -1}, 0, {0, -1}, 0, 0},
      {"7 into 14", 7, 1, {0, 0, 14, 1}, 0, 0, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, -1}, 0, {0}, 0, 0},
      {"same size mirrored", 5, 1, {5, 0, 0, 1}, 0, 0, {4, 3, 2, 1, 0, -1}, 0, {0}, 0, 0},
  };
  for (const StretchCase& c : cases) {
    // Transparency is off in the call below, so the transparent word plays no part in this test.
    Image src(c.sw, c.sh, 1, 0, 0, 0x7FFFFFFF);
    FillCoordinates(src);
    Image dst(20, 20, 1, 0, 0, 0);
    dst.Fill(kUntouched);
    zt::RasterDrawSettings s = rt::Settings(0, 0);
    // Only the left edge varies. The other edges match the 20 by 20 destination, so they cut
    // nothing.
    s.drawArea = {c.areaLeft, 0, 20, 20};
    zt::StretchBlitMemImgWith(s, 1, &dst.m, &src.m, c.corners, 0, nullptr);
    for (size_t i = 0; i < c.cols.size(); ++i)
      EXPECT_EQ(ColOf(dst.Get(c.firstCol + static_cast<int>(i), c.row)), c.cols[i]) << c.name << " col " << i;
    for (size_t i = 0; i < c.rows.size(); ++i)
      EXPECT_EQ(RowOf(dst.Get(c.colOfRows, c.firstRow + static_cast<int>(i))), c.rows[i]) << c.name << " row " << i;
  }
}

// Doubling a 2 by 2 source turns each source pixel into a 2 by 2 block. Source pixel (1, 0) is
// transparent, so columns 2 and 3 of rows 0 and 1 must keep the 9 of the destination, in both
// colour types.
TEST(StretchGeometry, EnlargedTransparentPixelLeavesItsBlock) {
  rt::InitTablesOnce();
  for (int ct : {0, 1}) {
    Image src(2, 2, ct, 0, 0, 5);
    src.Fill(7);
    src.Set(1, 0, 5);
    Image dst(4, 4, ct, 0, 0, 0);
    dst.Fill(9);
    const int32_t corners[4] = {0, 0, 4, 4};
    // The 1 after the corners switches transparency on; with 0 the pixel of value 5 would be drawn
    // like the others.
    zt::StretchBlitMemImgWith(rt::Settings(0, 0), 0, &dst.m, &src.m, corners, 1, nullptr);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.Get(x, y), (x >= 2 && y < 2) ? 9u : 7u) << ct << " " << x << "," << y;
  }
}

// A stretch of unchanged size and without mirroring must act as a plain blit, run table included.
// The pixels are altered once the table exists, so the result tells the two roads apart: the table
// gives 9, 0xFF, 3, while a comparison of each pixel would give 1, 9, 3.
TEST(StretchGeometry, SameSizeGoesToThePlainBlitWithItsRunTable) {
  rt::InitTablesOnce();
  Image src(3, 1, 1, 0, 0, 0x000000FF, 0, 1);
  src.SetRow(0, {0xFF, 2, 3});
  rt::BuildRunTable(src);
  src.Set(0, 0, 1);  // changed after the table was built: its run stays transparent
  // This pixel now equals the transparent word, yet its run still says opaque, so it is expected
  // to be drawn.
  src.Set(1, 0, 0xFF);
  Image dst(3, 1, 1, 0, 0, 0);
  dst.Fill(9);
  const int32_t corners[4] = {0, 0, 3, 1};
  zt::StretchBlitMemImgWith(rt::Settings(0, 0), 0, &dst.m, &src.m, corners, 1, nullptr);
  EXPECT_EQ(dst.Get(0, 0), 9u);
  EXPECT_EQ(dst.Get(1, 0), 0xFFu);
  EXPECT_EQ(dst.Get(2, 0), 3u);
}

// A blit at x = -3 loses three source columns on the left. The blend image has to lose the same
// three, or the factors would belong to other pixels.
TEST(BlitGeometry, ClippedSourceAndBlendImageStartAtTheSameOffset) {
  rt::InitTablesOnce();
  uint8_t saved[256];
  // The blend table is shared by the whole program, so it is saved here and put back at the end of
  // the test.
  std::memcpy(saved, zt::BlendImageTable, 256);
  // With an identity table the factor of a pixel is simply the byte in the blend image.
  for (int i = 0; i < 256; ++i) zt::BlendImageTable[i] = static_cast<uint8_t>(i);
  Image src(6, 1, 1, 0, 0, 0x7FFFFFFF);
  src.Fill(Bgra(255, 255, 255, 0));
  Image blend(6, 1, zt::kMemImgBlend8, 0, 0, 0);
  for (int x = 0; x < 6; ++x) blend.Set(x, 0, static_cast<uint32_t>(x * 40));
  Image dst(6, 1, 1, 0, 0, 0);
  zt::RasterDrawSettings s = rt::Settings(0, 0);
  s.drawArea = {0, 0, 6, 1};
  zt::BlitMemImgWith(s, 0, &dst.m, &src.m, -3, 0, 0, &blend.m);
  for (int x = 0; x < 3; ++x) {
    uint32_t f = static_cast<uint32_t>((x + 3) * 40);
    // A white source over black steps from 0 toward 255 by f / 256. Column 0 shows source column
    // 3, so f = 120 and 255 * 120 / 256 gives 119.
    uint32_t v = (255 * f) >> 8;
    EXPECT_EQ(dst.Get(x, 0), Bgra(v, v, v, 0)) << x;
  }
  // The six source columns end at destination column -3 + 6 = 3, so this is the first pixel past
  // them.
  EXPECT_EQ(dst.Get(3, 0), 0u);
  std::memcpy(zt::BlendImageTable, saved, 256);
}

// Draws that are legal calls but must leave the destination alone. Each case runs through the blit
// and the stretch, since both have to make the same decision.
TEST(BlitGeometry, DrawsThatChangeNothing) {
  rt::InitTablesOnce();
  struct Nothing {
    const char* name;
    int srcCt, dstCt, dstPalette, mode, p, x;
    plat::RECT area;
  };
  // The cases fall into three groups: nothing left after clipping, a mode number or a strength
  // that draws nothing, and a pair of images that do not go together. At p 0 the alpha blend and
  // the additive mode are dropped as a whole.
  const Nothing cases[] = {
      {"outside the area", 1, 1, 0, 0, 0, 10, {0, 0, 4, 4}},
      {"empty area", 1, 1, 0, 0, 0, 0, {2, 0, 2, 4}},
      {"mode 5", 1, 1, 0, 5, 128, 0, {0, 0, 4, 4}},
      {"mode 9", 1, 1, 0, 9, 128, 0, {0, 0, 4, 4}},
      {"mode 12", 1, 1, 0, 12, 128, 0, {0, 0, 4, 4}},
      {"mode -1", 1, 1, 0, -1, 128, 0, {0, 0, 4, 4}},
      {"alpha blend p0", 1, 1, 0, 1, 0, 0, {0, 0, 4, 4}},
      {"additive p0", 0, 0, 0, 2, 0, 0, {0, 0, 4, 4}},
      {"colour types differ", 0, 1, 0, 0, 0, 0, {0, 0, 4, 4}},
      {"palette destination", 1, 1, 1, 0, 0, 0, {0, 0, 4, 4}},
  };
  for (const Nothing& c : cases) {
    Image src(4, 4, c.srcCt, 0, 0, 0x7FFFFFFF);
    // Source and destination values differ, so even one pixel drawn in the plain copy mode would
    // show.
    src.Fill(0x1234);
    Image dst(4, 4, c.dstCt, c.dstPalette, 0, 0);
    dst.Fill(0x99);
    zt::RasterDrawSettings s = rt::Settings(c.mode, c.p);
    s.drawArea = c.area;
    zt::BlitMemImgWith(s, 1, &dst.m, &src.m, c.x, 0, 0, nullptr);
    // A mirrored box of 3 by 2 for a 4 by 4 source. It differs from the source in size, so the
    // call stays a stretch and does not fall back to the blit tested just above.
    const int32_t corners[4] = {c.x + 3, 0, c.x, 2};
    zt::StretchBlitMemImgWith(s, 1, &dst.m, &src.m, corners, 0, nullptr);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.Get(x, y), 0x99u) << c.name;
  }
  // A destination with alpha.
  Image src(2, 2, 1, 0, 0, 0);
  Image dst(2, 2, 1, 0, 1, 0);
  dst.Fill(0x99);
  zt::BlitMemImgWith(rt::Settings(0, 0), 1, &dst.m, &src.m, 0, 0, 0, nullptr);
  EXPECT_EQ(dst.Get(1, 1), 0x99u);
}

// --------------------------------------------------------- run-table road

TEST(RunTableRoad, TakenOnlyForWholeImagesWithTransparencyOne) {
  // The first pixel tells which road was taken: the palette colour means the run table, 0x99 means
  // the comparison of each pixel.
  rt::InitTablesOnce();
  // Index 255 of a palette image with the word 0xFFFF: the table says opaque,
  // the whole-entry loops compare the low byte and hide it.
  Image src(3, 1, 1, 1, 0, 0xFFFF, 0, 1);
  src.SetPalette32(255, Bgra(1, 2, 3, 4));
  src.SetPalette32(7, Bgra(7, 7, 7, 7));
  src.SetRow(0, {255, 7, 255});
  rt::BuildRunTable(src);
  struct Road {
    const char* name;
    int trans;
    plat::RECT area;
    uint32_t first;
  };
  // Index 255 differs from the whole word 0xFFFF but equals its low byte. The table is used when
  // the flag is exactly 1 and nothing is clipped, so a flag of 2 or a draw area one column too
  // narrow both hide the first pixel.
  const Road roads[] = {
      {"whole, flag 1: table", 1, {0, 0, 3, 1}, Bgra(1, 2, 3, 4)},
      {"flag 2: per pixel", 2, {0, 0, 3, 1}, 0x99},
      {"clipped by one: per pixel", 1, {0, 0, 2, 1}, 0x99},
  };
  for (const Road& r : roads) {
    Image dst(3, 1, 1, 0, 0, 0);
    dst.Fill(0x99);
    zt::RasterDrawSettings s = rt::Settings(0, 0);
    s.drawArea = r.area;
    zt::BlitMemImgWith(s, 1, &dst.m, &src.m, 0, 0, r.trans, nullptr);
    EXPECT_EQ(dst.Get(0, 0), r.first) << r.name;
    // Index 7 is opaque on both roads, which rules out that a 0x99 in the first pixel comes from a
    // draw that was refused.
    EXPECT_EQ(dst.Get(1, 0), Bgra(7, 7, 7, 7)) << r.name;
  }
  // A smaller view of the same store draws per pixel.
  zt::MEMIMG view{};
  // The view is 2 pixels wide while the run table describes rows of 3, so the table cannot be used
  // for it.
  zt::DeriveMemImg(&view, &src.m, 0, 0, 2, 1);
  Image dst(3, 1, 1, 0, 0, 0);
  dst.Fill(0x99);
  zt::BlitMemImgWith(rt::Settings(0, 0), 1, &dst.m, &view, 0, 0, 1, nullptr);
  EXPECT_EQ(dst.Get(0, 0), 0x99u);
  // The view is released while the image whose store it shares is still alive.
  zt::ReleaseMemImg(&view);
}

// The two roads differ for an alpha of 0 in multiply mode. The run table marks the pixel
// transparent and the 100 stays; the loop for clipped images multiplies by the alpha as well, and
// 100 * 9 * 0 gives 0.
TEST(RunTableRoad, MultiplyLeavesAlphaZeroPixels) {
  rt::InitTablesOnce();
  Image src(2, 1, 1, 0, 1, 0, 0, 1);
  src.SetRow(0, {Bgra(9, 9, 9, 0), Bgra(128, 128, 128, 255)});
  rt::BuildRunTable(src);
  for (int clipped = 0; clipped < 2; ++clipped) {
    Image dst(3, 1, 1, 0, 0, 0);
    dst.Fill(Bgra(100, 100, 100, 0));
    zt::RasterDrawSettings s = rt::Settings(4, 0);
    // In the second round the blit starts at column 1 and the area ends at 2, so just the first
    // source pixel is drawn. `clipped` thus serves as the switch, the x position and the column to
    // read.
    s.drawArea = {0, 0, clipped ? 2 : 3, 1};
    zt::BlitMemImgWith(s, 1, &dst.m, &src.m, clipped, 0, 1, nullptr);
    EXPECT_EQ(dst.Get(clipped, 0), clipped ? 0u : Bgra(100, 100, 100, 0)) << clipped;
  }
}

// A run byte keeps its kind in the top two bits and its length less one in the low six, so one run
// holds at most 64 pixels.
TEST(RunTableRoad, LongRowsAreCutIntoRunsOf64) {
  rt::InitTablesOnce();
  Image src(130, 1, 1, 0, 0, 0, 0, 1);
  for (int x = 0; x < 130; ++x) src.Set(x, 0, Bgra(x, 1, 2, 3));
  rt::BuildRunTable(src);
  // 130 pixels are 64 + 64 + 2: twice 0x7F (kind 1, 63 + 1 pixels), then 0x41 (kind 1, 1 + 1
  // pixels) and 0xC0, the end of the row.
  const uint8_t want[] = {0x7F, 0x7F, 0x41, 0xC0};
  EXPECT_EQ(std::memcmp(src.base()->runTable, want, 4), 0);
  Image dst(130, 1, 1, 0, 0, 0);
  zt::BlitMemImgWith(rt::Settings(0, 0), 1, &dst.m, &src.m, 0, 0, 1, nullptr);
  // Stops at the first wrong column, since one misplaced run would make the rest of the row fail
  // too.
  for (int x = 0; x < 130; ++x) ASSERT_EQ(dst.Get(x, 0), Bgra(x, 1, 2, 3)) << x;
}

// Kind 2 asks for the source alpha as a weight. This source has none, so its pixel must come out
// as a plain copy.
TEST(RunTableRoad, KindTwoInASourceWithoutAlphaDrawsLikeKindOne) {
  rt::InitTablesOnce();
  Image src(2, 1, 0, 0, 0, 0, 0, 1);
  src.SetRow(0, {0x1111, 0x2222});
  // A run of one pixel of kind 2, a run of one pixel of kind 1, and the end byte.
  const uint8_t table[] = {0x80, 0x40, 0xC0};
  std::memcpy(src.base()->runTable, table, 3);
  // The table was written by hand, so the flag that makes the blit look at it has to be set by
  // hand too.
  src.base()->runTableFlag = 1;
  Image dst(2, 1, 0, 0, 0, 0);
  zt::BlitMemImgWith(rt::Settings(0, 0), 0, &dst.m, &src.m, 0, 0, 1, nullptr);
  EXPECT_EQ(dst.Get(0, 0), 0x1111u);
  EXPECT_EQ(dst.Get(1, 0), 0x2222u);
}

// ------------------------------------------------------------ bad input

// Run tables that do not match their image: rows too long, too short, with no
// end byte, or a table of nothing but long opaque runs. Nothing is written
// outside the destination view.
TEST(BadInput, RunTablesThatDoNotMatchTheImage) {
  rt::InitTablesOnce();
  const std::vector<uint8_t> tables[] = {
      {0x7F, 0xC0, 0x7F, 0xC0},        // each row claims 64 pixels
      {0x40, 0xC0, 0xC0},              // rows too short
      std::vector<uint8_t>(14, 0x7F),  // no row ends at all
      std::vector<uint8_t>(14, 0xBF),  // translucent runs in a source without alpha
      {0xC0, 0xC0},                    // empty rows
  };
  for (const auto& t : tables) {
    for (int ct : {0, 1}) {
      Image src(2, 2, ct, 0, 0, 0, 0, 1);
      src.Fill(0x4321);
      // Bytes that a case does not give become row ends, so each case behaves the same on every
      // run.
      std::memset(src.base()->runTable, 0xC0, 14);
      std::memcpy(src.base()->runTable, t.data(), std::min<size_t>(t.size(), 14));
      src.base()->runTableFlag = 1;
      // The view drawn to is the 2 by 2 part at (1, 1) of a larger store. A run that goes too far
      // therefore lands in the border, where it can be seen.
      Image store(6, 4, ct, 0, 0, 0);
      store.Fill(0x77);
      zt::MEMIMG dst{};
      zt::DeriveMemImg(&dst, &store.m, 1, 1, 2, 2);
      zt::BlitMemImgWith(rt::Settings(0, 0), 0, &dst, &src.m, 0, 0, 1, nullptr);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
          bool inside = x >= 1 && x < 3 && y >= 1 && y < 3;
          uint32_t v = store.Get(x, y);
          if (inside) {
            // How much of a mismatched table gets drawn is left open; a pixel inside may hold the
            // source or its old value, but nothing else.
            EXPECT_TRUE(v == 0x77u || v == 0x4321u);
          } else {
            EXPECT_EQ(v, 0x77u) << ct << " " << x << "," << y;
          }
        }
      zt::ReleaseMemImg(&dst);
    }
  }
}

// The stretch works with steps of 16 fraction bits. Sizes whose step would not fit, or would
// become 0 and be divided by, must draw nothing.
TEST(BadInput, StretchStepsOutsideTheFixedPointRangeAreRefused) {
  rt::InitTablesOnce();
  Image dst(8, 8, 1, 0, 0, 0);
  dst.Fill(0x55);
  Image src(4, 4, 1, 0, 0, 0x7FFFFFFF);
  src.Fill(0x12);
  const int32_t corners[][4] = {
      // clang-format off
      {0, 0, 65536, 4},                    // w of 65536: the step overflows
      {INT_MIN, 0, INT_MAX, 4},            // w beyond 32 bits
      {INT_MAX, INT_MAX, INT_MIN, INT_MIN},
      // clang-format on
  };
  for (const auto& c : corners) zt::StretchBlitMemImgWith(rt::Settings(0, 0), 0, &dst.m, &src.m, c, 0, nullptr);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(dst.Get(x, y), 0x55u);
  // Clipped far from the left: the start column comes from a 64-bit division
  // and every visible pixel shows the source.
  const int32_t farLeft[4] = {-40000, -40000, 8, 8};
  zt::StretchBlitMemImgWith(rt::Settings(0, 0), 0, &dst.m, &src.m, farLeft, 0, nullptr);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(dst.Get(x, y), 0x12u);
  // A source wider than 65536 into one pixel: a step of 0.
  Image wide(65537, 1, 1, 0, 0, 0);
  Image one(1, 1, 1, 0, 0, 0);
  one.Fill(0x55);
  const int32_t tiny[4] = {1, 0, 0, 1};
  zt::StretchBlitMemImgWith(rt::Settings(0, 0), 0, &one.m, &wide.m, tiny, 0, nullptr);
  EXPECT_EQ(one.Get(0, 0), 0x55u);
}

// The first position makes the right edge, INT_MAX - 1 + 4, too large for 32 bits. The second does
// the same to the distance from the left edge to column 0.
TEST(BadInput, PositionsNearTheIntegerLimits) {
  rt::InitTablesOnce();
  Image dst(4, 4, 1, 0, 0, 0);
  dst.Fill(0x55);
  Image src(4, 4, 1, 0, 0, 0x7FFFFFFF);
  src.Fill(0x12);
  zt::BlitMemImgWith(rt::Settings(0, 0), 0, &dst.m, &src.m, INT_MAX - 1, INT_MAX - 1, 0, nullptr);
  zt::BlitMemImgWith(rt::Settings(0, 0), 0, &dst.m, &src.m, INT_MIN, INT_MIN, 0, nullptr);
  EXPECT_EQ(dst.Get(0, 0), 0x55u);
  // A draw area larger than the destination is cut to it.
  zt::RasterDrawSettings s = rt::Settings(0, 0);
  // The blit at (2, 2) must reach the last pixel of the destination and leave (1, 1) alone, with
  // an area that sticks out on all four sides.
  s.drawArea = {-100, -100, 1000, 1000};
  zt::BlitMemImgWith(s, 0, &dst.m, &src.m, 2, 2, 0, nullptr);
  EXPECT_EQ(dst.Get(3, 3), 0x12u);
  EXPECT_EQ(dst.Get(1, 1), 0x55u);
}

TEST(BadInput, PaletteCountsAndBrokenRecords) {
  rt::InitTablesOnce();
  // Index 200 must reach its own palette entry whether the recorded count is too large, negative
  // or exact.
  for (int count : {1000, -5, 256}) {
    Image src(2, 1, 1, 1, 0, 0xFFFF);
    src.base()->paletteCount = count;
    src.SetPalette32(200, 0xABCDEF);
    src.SetRow(0, {200, 200});
    Image dst(2, 1, 1, 0, 0, 0);
    zt::BlitMemImgWith(rt::Settings(0, 0), 0, &dst.m, &src.m, 0, 0, 0, nullptr);
    EXPECT_EQ(dst.Get(1, 0), 0xABCDEFu) << count;
  }
  Image src(2, 2, 1, 0, 0, 0);
  Image dst(2, 2, 1, 0, 0, 0);
  dst.Fill(0x55);
  // A copy of the record is spoiled, so `src` itself stays usable for the calls that follow.
  zt::MEMIMG invalid = src.m;
  invalid.validMark = 0;
  zt::BlitMemImgWith(rt::Settings(0, 0), 0, &dst.m, &invalid, 0, 0, 0, nullptr);
  zt::BlitMemImgWith(rt::Settings(0, 0), 0, &dst.m, nullptr, 0, 0, 0, nullptr);
  zt::BlitMemImgWith(rt::Settings(0, 0), 0, nullptr, &src.m, 0, 0, 0, nullptr);
  zt::StretchBlitMemImgWith(rt::Settings(0, 0), 0, &dst.m, &src.m, nullptr, 0, nullptr);
  // A palette source without its palette block.
  Image pal(2, 2, 1, 1, 0, 0);
  uint8_t* block = pal.base()->palette;
  // The pointer is taken out for one call and put back at once, so the image gets its own block
  // back before it goes out of scope.
  pal.base()->palette = nullptr;
  zt::BlitMemImgWith(rt::Settings(0, 0), 0, &dst.m, &pal.m, 0, 0, 0, nullptr);
  pal.base()->palette = block;
  // A blend image smaller than the part of the source that is drawn.
  Image blend(1, 2, zt::kMemImgBlend8, 0, 0, 0);
  zt::BlitMemImgWith(rt::Settings(0, 0), 0, &dst.m, &src.m, 0, 0, 0, &blend.m);
  // The box needs just one column, but a stretch asks for a blend image as large as the whole
  // source, and this one is 1 wide against 2.
  const int32_t corners[4] = {0, 0, 1, 2};
  zt::StretchBlitMemImgWith(rt::Settings(0, 0), 0, &dst.m, &src.m, corners, 0, &blend.m);
  // The refused calls since the fill all share this destination, so one check at the end covers
  // them together.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(dst.Get(x, y), 0x55u);
}

// A record that cannot be described (not marked valid, without its base or
// pixels, of a negative size, with a pitch that holds no row, of no known
// colour type) is refused as the source, the target or the blend image of
// every call: nothing is drawn and nothing read through it.
TEST(BadInput, RecordsThatCannotBeDescribedAreRefusedEverywhere) {
  rt::InitTablesOnce();
  // `apply` spoils one property of a record or of its base. The first entry spoils nothing and
  // serves as the control.
  struct Breakage {
    const char* what;
    void (*apply)(zt::MEMIMG*);
  } breakages[] = {
      {"nothing broken", [](zt::MEMIMG*) {}},
      {"not valid", [](zt::MEMIMG* m) { m->validMark = 0; }},
      {"no base", [](zt::MEMIMG* m) { m->base = nullptr; }},
      {"no pixels", [](zt::MEMIMG* m) { m->pixels = nullptr; }},
      {"negative width", [](zt::MEMIMG* m) { m->width = -4; }},
      {"negative height", [](zt::MEMIMG* m) { m->height = -4; }},
      {"no pitch", [](zt::MEMIMG* m) { m->base->pitch = 0; }},
      {"a pitch short of a row",
       [](zt::MEMIMG* m) {
         const zt::MemImgBase* b = m->base;
         // One byte less than a row needs: the 4 pixel wide 32-bit source gets a pitch of 4 * 4 -
         // 1 = 15.
         m->base->pitch = m->width * zt::MemImgBytesPerPixel(b->colorType, b->paletteFlag, b->alphaFlag) - 1;
       }},
      {"an unknown colour type", [](zt::MEMIMG* m) { m->base->colorType = 9; }},
  };
  enum Role { kSource, kTarget, kBlend };
  using Draw = void (*)(zt::MEMIMG * dst, const zt::MEMIMG* src, const zt::MEMIMG* blend);
  // The two flags keep a broken source or blend image from being tried on calls that have no place
  // for it.
  struct Call {
    const char* what;
    bool takesSource, takesBlend;
    Draw draw;
  } calls[] = {
      {"blit", true, true,
       [](zt::MEMIMG* d, const zt::MEMIMG* s, const zt::MEMIMG* b) {
         zt::BlitMemImgWith(rt::Settings(0, 0), 0, d, s, 1, 1, 0, b);
       }},
      {"stretch", true, true,
       [](zt::MEMIMG* d, const zt::MEMIMG* s, const zt::MEMIMG* b) {
         // A 7 by 7 box for a 4 by 4 source, so the call is a real stretch.
         const int32_t corners[4] = {0, 0, 7, 7};
         zt::StretchBlitMemImgWith(rt::Settings(0, 0), 0, d, s, corners, 0, b);
       }},
      {"textured triangle", true, true,
       [](zt::MEMIMG* d, const zt::MEMIMG* s, const zt::MEMIMG* b) {
         // Three vertices of x, y and texture u, v; the texture coordinates span the whole 4 by 4
         // source.
         const int32_t v[12] = {0, 0, 0, 0, 7, 0, 4, 0, 0, 7, 0, 4};
         zt::MapTriangleMemImgWith(rt::Settings(0, 0), d, s, v, 0, b, 0x123456);
       }},
      {"quad", true, true,
       [](zt::MEMIMG* d, const zt::MEMIMG* s, const zt::MEMIMG* b) {
         const int32_t c[8] = {0, 0, 7, 0, 0, 7, 7, 7};
         zt::MapQuadMemImgWith(rt::Settings(0, 0), d, s, c, 0, b);
       }},
      {"turned", true, true,
       [](zt::MEMIMG* d, const zt::MEMIMG* s, const zt::MEMIMG* b) {
         zt::RotateBlitMemImgWith(rt::Settings(0, 0), d, s, 4, 4, 0.3f, 1.5f, 0, 0, b);
       }},
      {"turned and mirrored", true, true,
       [](zt::MEMIMG* d, const zt::MEMIMG* s, const zt::MEMIMG* b) {
         zt::RotateBlitMemImgWith(rt::Settings(0, 0), d, s, 4, 4, 0.3f, 1.5f, 0, 1, b);
       }},
      {"filled triangle", false, false,
       [](zt::MEMIMG* d, const zt::MEMIMG*, const zt::MEMIMG*) {
         const int32_t v[12] = {0, 0, 0, 0, 7, 0, 0, 0, 0, 7, 0, 0};
         zt::MapTriangleMemImgWith(rt::Settings(0, 0), d, nullptr, v, 0, nullptr, 0x123456);
       }},
      {"rectangle", false, false,
       [](zt::MEMIMG* d, const zt::MEMIMG*, const zt::MEMIMG*) {
         const int32_t r[4] = {0, 0, 8, 8};
         zt::FillRectMemImgWith(rt::Settings(0, 0), d, r, 0x123456);
       }},
      {"line", false, false,
       [](zt::MEMIMG* d, const zt::MEMIMG*, const zt::MEMIMG*) {
         zt::PlotLineMemImgWith(rt::Settings(0, 0), d, 0, 0, 7, 5, 0x123456);
       }},
      {"line list", false, false,
       [](zt::MEMIMG* d, const zt::MEMIMG*, const zt::MEMIMG*) {
         const zt::MemImgLine lines[2] = {{0, 0, 7, 7, 0x123456, 255}, {7, 0, 0, 3, 0x654321, 255}};
         zt::PlotLineListMemImgWith(rt::Settings(0, 0), d, lines, 2);
       }},
  };
  for (const Breakage& b : breakages) {
    for (Role role : {kSource, kTarget, kBlend}) {
      for (const Call& c : calls) {
        if ((role == kSource && !c.takesSource) || (role == kBlend && !c.takesBlend)) continue;
        // clang-format off
        SCOPED_TRACE(::testing::Message() << b.what << " as the " << (role == kSource ? "source" : role == kTarget ? "target" : "blend image") << " of the " << c.what);
        // clang-format on
        Image src(4, 4, 1, 0, 0, 0x7FFFFFFF);
        src.Fill(0x00ABCDEF);
        Image blend(8, 8, zt::kMemImgBlend8, 0, 0, 0);
        blend.Fill(200);
        zt::BlendImageTable[200] = 255;  // the source drawn whole where the blend image is 200
        Image dst(8, 8, 1, 0, 0, 0);
        dst.Fill(kUntouched);
        Image& broken = role == kSource ? src : role == kTarget ? dst : blend;
        // Some breakages change the record and others the base it points to, so both are saved.
        const zt::MEMIMG whole = broken.m;
        const zt::MemImgBase base = *broken.base();
        b.apply(&broken.m);
        // The blend image is passed only when it is the broken part; the other roles are tested
        // without one.
        c.draw(&dst.m, &src.m, role == kBlend ? &blend.m : nullptr);
        // Both go back before the pixels are read. The record goes first, as it holds the pointer
        // to the base.
        broken.m = whole;
        *broken.base() = base;
        int drawn = 0;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) drawn += dst.Get(x, y) != kUntouched;
        // The same arguments have to draw something with intact records. Otherwise an empty result
        // for a broken one would prove nothing.
        if (b.apply == breakages[0].apply) {
          EXPECT_GT(drawn, 0) << "a sound record is drawn with";
        } else {
          EXPECT_EQ(drawn, 0);
        }
      }
    }
  }
}

}  // namespace

#include "tests/raster/oracle.h"

namespace {

// Rows wider than the stretch's column chunks and the SIMD rows, against the
// reference.
TEST(StretchGeometry, WideRowsMatchTheReference) {
  rt::InitTablesOnce();
  uint32_t seed = 7;
  // A fixed seed gives the same pixels on every run, so a mismatch can be repeated.
  auto next = [&]() { return seed = seed * 1664525u + 1013904223u; };
  for (int ct : {0, 1}) {
    for (int mode : {0, 1, 2}) {
      for (int trans : {0, 1}) {
        Image src(301, 3, ct, 0, 0, 0x1234);
        // About one pixel in five gets the transparent word, which makes drawn and skipped
        // stretches of many lengths.
        for (int y = 0; y < 3; ++y)
          for (int x = 0; x < 301; ++x) src.Set(x, y, (next() >> 8) % 5 == 0 ? 0x1234 : next());
        // Both destinations start with the same noise, since the blending modes read what is
        // already there.
        Image a(1200, 4, ct, 0, 0, 0), b(1200, 4, ct, 0, 0, 0);
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 1200; ++x) {
            uint32_t v = next();
            a.Set(x, y, v);
            b.Set(x, y, v);
          }
        zt::RasterDrawSettings s = rt::Settings(mode, 100);
        s.drawArea = {3, 0, 1190, 4};
        // Two widths, 1169 mirrored and 1105 not, both enlarging 301 columns by a ratio that is
        // not whole and both cut by the draw area at column 3.
        const int32_t corners[2][4] = {{1170, 0, 1, 4}, {0, 0, 1105, 4}};
        for (const auto& c : corners) {
          zt::StretchBlitMemImgWith(s, 1, &a.m, &src.m, c, trans, nullptr);
          oracle::Stretch(s, 1, &b.m, &src.m, c, trans, nullptr);
          // Placed at -7 with the area starting at 3, the blit begins at source column 10. The
          // four draws of a round pile up in the same destination, so a difference in an early one
          // is carried into the later ones.
          zt::BlitMemImgWith(s, 1, &a.m, &src.m, -7, 1, trans, nullptr);
          oracle::Blit(s, 1, &b.m, &src.m, -7, 1, trans, nullptr);
        }
        EXPECT_EQ(std::memcmp(a.m.pixels, b.m.pixels, a.size()), 0) << ct << " " << mode << " " << trans;
      }
    }
  }
}

}  // namespace
