// Font records and the sizing of their glyph caches.
#include "engine/graphics/font_handle.h"

#include <cmath>

namespace zt {

int FontCharSetToGdi(int charSet) {
  static const int kGdiCharSets[kFontCharSetCount] = {
      static_cast<int>(plat::DEFAULT_CHARSET), static_cast<int>(plat::SHIFTJIS_CHARSET),
      static_cast<int>(plat::HANGUL_CHARSET), static_cast<int>(plat::CHINESEBIG5_CHARSET),
      static_cast<int>(plat::GB2312_CHARSET)};
  // Rejects an unknown index before the table is read; -1 is not a character set of the table.
  if (charSet < 0 || charSet >= kFontCharSetCount) return -1;
  return kGdiCharSets[charSet];
}

FontCellSize ComputeFontCellSize(int maxCharWidth, int textHeight, int edged, int edgeSize) {
  if (edgeSize < 0) edgeSize = 0;  // a negative edge would shrink the cell below the glyph
  int edge = edged ? 2 * edgeSize : 0;
  FontCellSize size;
  // Rounds up to a multiple of 8: width 24 with edge 2 gives (24 + 2 + 4 + 7) / 8 * 8 = 32. The
  // edge counts twice, once for each side.
  size.cellSize = (maxCharWidth + 2 + edge + 7) / 8 * 8;
  size.cellHeight = textHeight + edge;
  if (size.cellHeight & 1) ++size.cellHeight;
  // Cells are square, so a tall font sets the size by its height, and the size is then even but
  // not necessarily a multiple of 8.
  if (size.cellSize < size.cellHeight) size.cellSize = size.cellHeight;
  return size;
}

FontCacheLayout ComputeTextureCacheLayout(int cellSize, int charCount) {
  FontCacheLayout layout{};
  if (cellSize <= 0) return layout;
  if (charCount <= 0) {
    layout.width = layout.height = 512;
    layout.slots = (512 / cellSize) * (512 / cellSize);
    // Large cells: grow the cache, the narrower side first, until ten
    // glyphs fit (a texture side stays within 8192).
    while (layout.slots < 10 && layout.width < 8192 && layout.height < 8192) {
      // A cell of 200 starts with 2 * 2 = 4 slots; doubling the width gives 5 * 2 = 10 and ends
      // the loop.
      if (layout.width > layout.height)
        layout.height *= 2;
      else
        layout.width *= 2;
      layout.slots = (layout.width / cellSize) * (layout.height / cellSize);
    }
  } else {
    // The added 1 makes up for the truncated root: 99 characters give 9 + 1 = 10 cells a side. The
    // side is then raised to a power of two, which usually yields more slots than asked for.
    int side = cellSize * (static_cast<int>(std::sqrt(static_cast<double>(charCount))) + 1);
    int size = 8;
    while (size < side) size *= 2;
    layout.width = layout.height = size;
    layout.slots = (size / cellSize) * (size / cellSize);
  }
  if (layout.slots > kFontMaxSlots) layout.slots = kFontMaxSlots;
  return layout;
}

FontCacheLayout ComputeMemoryCacheLayout(int cellSize, int charCount) {
  FontCacheLayout layout{};
  if (cellSize <= 0) return layout;
  int slots = charCount;
  if (slots <= 0) {
    // A cell of 32 gives 327680 / 1024 = 320 slots; a cell of 200 gives 8, raised to 20.
    slots = 0x50000 / (cellSize * cellSize);
    if (slots < 20) slots = 20;
  }
  if (slots > kFontMaxSlots) slots = kFontMaxSlots;
  layout.slots = slots;
  layout.width = cellSize;
  layout.height = slots * cellSize;
  return layout;
}

void FontCellOrigin(const FontRecord* font, int cellIndex, int* x, int* y) {
  // Cells run down a column first: with 21 per column, index 23 is column 1, row 2. The fallback
  // to 1 avoids a division by zero.
  int perColumn = font->cellsPerColumn > 0 ? font->cellsPerColumn : 1;
  *x = font->cellSize * (cellIndex / perColumn);
  *y = font->cellSize * (cellIndex % perColumn);
}

void ClearFontCacheRecord(FontRecord* font) {
  for (GlyphCharMapEntry& entry : font->charMap) entry = GlyphCharMapEntry{};
  for (GlyphCacheSlot& slot : font->slots) slot = GlyphCacheSlot{};
  int count = font->slotCount;
  if (count < 0) count = 0;
  if (count > kFontMaxSlots) count = kFontMaxSlots;
  for (int i = 0; i < count; ++i) font->slots[i].cellIndex = i;
  // An end mark after the last usable slot, so the slot array needs kFontMaxSlots + 1 elements.
  font->slots[count].cellIndex = -1;
  font->nextSlot = 0;
}

int ComputeLeadingAdjustedSize(int size, int leading, int textHeight) {
  if (leading < 1 || textHeight <= leading) return size;  // nothing to make up, or no sane ratio
  // Size 24 with leading 6 in a height of 30 gives 24 / 0.8 = 30. Rounding to float first absorbs
  // tiny double errors that truncation would turn into 29.
  float adjusted = static_cast<float>(size / (1.0 - static_cast<double>(leading) / textHeight));
  return static_cast<int>(adjusted);
}

}  // namespace zt
