#include <gtest/gtest.h>

#include <memory>

#include "engine/graphics/font_handle.h"

namespace zt {
namespace {

TEST(FontCell, CellSizeCoversWidthEdgeAndHeight) {
  struct Case {
    int maxWidth, textHeight, edged, edgeSize, cellSize, cellHeight;
  } cases[] = {
      {16, 18, 0, 1, 24, 18},   // width 18 rounded up to 24
      {16, 17, 0, 1, 24, 18},   // odd heights become even
      {16, 18, 1, 2, 24, 22},   // 16 + 2 + 4 = 22 -> 24; height 18 + 4
      {8, 30, 0, 1, 30, 30},    // a tall narrow font: the cell follows the height
      {16, 18, 1, -5, 24, 18},  // a negative edge adds nothing
  };
  for (const Case& c : cases) {
    FontCellSize s = ComputeFontCellSize(c.maxWidth, c.textHeight, c.edged, c.edgeSize);
    EXPECT_EQ(s.cellSize, c.cellSize) << c.maxWidth << " " << c.textHeight;
    EXPECT_EQ(s.cellHeight, c.cellHeight) << c.maxWidth << " " << c.textHeight;
  }
}

TEST(FontCell, TextureCacheSizes) {
  struct Case {
    int cell, count, width, height, slots;
  } cases[] = {
      {24, 0, 512, 512, 441},    // 21 x 21 cells
      {200, 0, 1024, 512, 10},   // grows from 4 cells until ten fit
      {24, 100, 512, 512, 441},  // side 24 x 11 = 264
      {8, 0, 512, 512, 2024},    // 4096 cells, capped
      {16, 4, 64, 64, 16},       // side 48
      {16, 3, 32, 32, 4},        // side 32 is already a power of two
      {300, 0, 2048, 1024, 18},  // the narrower side grows in turn
  };
  for (const Case& c : cases) {
    FontCacheLayout l = ComputeTextureCacheLayout(c.cell, c.count);
    EXPECT_EQ(l.width, c.width) << c.cell << " " << c.count;
    EXPECT_EQ(l.height, c.height) << c.cell << " " << c.count;
    EXPECT_EQ(l.slots, c.slots) << c.cell << " " << c.count;
  }
}

TEST(FontCell, MemoryCacheSizes) {
  struct Case {
    int cell, count, slots;
  } cases[] = {{24, 0, 568}, {160, 0, 20}, {8, 0, 2024}, {24, 3000, 2024}, {24, 7, 7}};
  for (const Case& c : cases) {
    FontCacheLayout l = ComputeMemoryCacheLayout(c.cell, c.count);
    EXPECT_EQ(l.slots, c.slots) << c.cell;
    EXPECT_EQ(l.width, c.cell);
    EXPECT_EQ(l.height, c.slots * c.cell);
  }
}

TEST(FontCell, CellsFillColumnByColumnAndResetGivesSlotsTheirCells) {
  auto font = std::make_unique<FontRecord>();
  font->cellSize = 24;
  font->cellsPerColumn = 21;
  font->slotCount = 441;
  int x, y;
  FontCellOrigin(font.get(), 0, &x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  FontCellOrigin(font.get(), 22, &x, &y);  // second column, second row
  EXPECT_EQ(x, 24);
  EXPECT_EQ(y, 24);
  font->nextSlot = 17;
  font->charMap[0xA082] = {1, &font->slots[3]};
  ClearFontCacheRecord(font.get());
  EXPECT_EQ(font->nextSlot, 0);
  EXPECT_EQ(font->charMap[0xA082].cached, 0);
  EXPECT_EQ(font->slots[440].cellIndex, 440);
  EXPECT_EQ(font->slots[441].cellIndex, -1);
}

TEST(FontCell, LeadingAdjustmentAndCharSets) {
  EXPECT_EQ(ComputeLeadingAdjustedSize(16, 2, 18), 18);  // 16 / (1 - 2/18)
  EXPECT_EQ(ComputeLeadingAdjustedSize(16, 0, 16), 16);
  EXPECT_EQ(ComputeLeadingAdjustedSize(16, 5, 5), 16);  // no division by a zero ratio
  EXPECT_EQ(FontCharSetToGdi(1), 128);
  EXPECT_EQ(FontCharSetToGdi(4), 134);
  EXPECT_EQ(FontCharSetToGdi(5), -1);
  EXPECT_EQ(FontCharSetToGdi(-1), -1);
}

}  // namespace
}  // namespace zt
