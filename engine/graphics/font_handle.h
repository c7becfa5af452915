// Font handles: each font owns a GDI font, the metrics drawn from it and a
// glyph cache, a grid of square cells filled with glyphs on first use. The
// cache is a graph (texture cache) or a plain buffer (memory cache).
//
// This file holds the records and the sizing rules of the cache; the
// handle functions build on them.
#pragma once

#include <cstdint>

#include "engine/base/handle.h"
#include "engine/graphics/graphics_api.h"
#include "engine/image/base_image.h"
#include "platform/gdi/gdi.h"

namespace zt {

constexpr int kFontTypeCount = kFontTypeAntialiasEdge + 1;
// The character sets a font takes (kCharSet*, each with its GDI set).
constexpr int kFontCharSetCount = kCharSetSimplifiedChinese + 1;

constexpr int kFontSlotCount = 2025;  // one past the most a cache uses
constexpr int kFontMaxSlots = 2024;
constexpr int kFontCharMapSize = 65536;

struct GlyphCacheSlot;

struct GlyphCharMapEntry {
  int cached;
  GlyphCacheSlot* slot;
};

struct GlyphCacheSlot {
  uint8_t inUse;
  int16_t originX;
  int16_t top;
  int16_t advance;
  int32_t cellIndex;
  int16_t width;
  int16_t height;
  GlyphCharMapEntry* mapEntry;
};

// The three bytes in which a character is handed to the cache.
struct FontCharEntry {
  uint8_t bytes[3];
};

struct FontCacheOptions {
  int memoryCache;
  int charCount;
};

struct FontRecord {
  HandleHeader header;
  int* deleteNotify;
  GlyphCacheSlot slots[kFontSlotCount];
  GlyphCharMapEntry charMap[kFontCharMapSize];
  int32_t nextSlot;
  int32_t slotCount;
  uint8_t* memoryPixels;
  int32_t memoryRowBytes;
  int32_t memoryBitsPerPixel;
  char faceName[256];
  int32_t thickness;
  int32_t size;
  int32_t cellHeight;
  int32_t leadingShift;
  int32_t italic;
  int32_t extraSpacing;
  int32_t cellSize;
  plat::HFONT gdiFont;
  int32_t fontType;
  int32_t charSet;
  int32_t edgeSize;
  int32_t cacheWidth;
  int32_t cacheHeight;
  int32_t cellsPerColumn;
  int32_t glyphCacheGraph;
  int32_t edgeCacheGraph;
  int32_t cacheSetupPending;
  BASEIMAGE cacheImage;
  int32_t textureCache;
};

// The GDI character set of a character-set code; -1 outside 0 to 4.
int FontCharSetToGdi(int charSet);

// The square cell and the cell height of a font with these metrics.
struct FontCellSize {
  int cellSize;
  int cellHeight;
};
FontCellSize ComputeFontCellSize(int maxCharWidth, int textHeight, int edged, int edgeSize);

// The size of a texture cache and its slot count (capped at 2024);
// charCount 0 sizes it automatically.
struct FontCacheLayout {
  int width;
  int height;
  int slots;
};
FontCacheLayout ComputeTextureCacheLayout(int cellSize, int charCount);
// The memory cache: one column of slots cells.
FontCacheLayout ComputeMemoryCacheLayout(int cellSize, int charCount);

// Where cell i lies: cells fill the cache column by column.
void FontCellOrigin(const FontRecord* font, int cellIndex, int* x, int* y);

// Forgets every cached glyph: slot i owns cell i, the slot past the last
// gets -1, the next glyph takes slot 0.
void ClearFontCacheRecord(FontRecord* font);

// The size a font is created again at so that its character height, less
// the leading, comes out at the size asked for.
int ComputeLeadingAdjustedSize(int size, int leading, int textHeight);

}  // namespace zt
