// Glyph rendering into a font's glyph cache: strings are split into
// characters by the font's character set, the characters not yet cached are
// rasterised by GDI into free cells (the oldest glyph giving way when the
// cache is full), edged fonts get their edge grown with a pen of the edge
// size, and the result is written into the cache's pixel layout: the
// texture cache's CPU image, from which the glyph's rectangle goes to the
// cache graph, or the memory cache's buffer.
//
// Memory-cache values by font type: 0, one bit per pixel, most significant
// first; 1, 0 empty, 1 glyph, 2 edge; 2, glyph level - 1; 3, glyph level - 1
// in the low nibble, edge level - 1 in the high nibble.
#pragma once

#include "engine/graphics/font_handle.h"

namespace zt {

// The 9 x 9 pen masks of edge sizes 2 to 4, centred on the glyph pixel; a
// size s uses the top-left (2s + 1) square of its block.
extern const uint8_t GlyphEdgeShapeTable[3][81];

// The pen offsets of an edge size: the four neighbours for 1, the masks for
// 2 to 4, the full square above; the count.
struct GlyphPenOffset {
  int8_t dx, dy;
};
int BuildGlyphPen(int edgeSize, GlyphPenOffset* out, int capacity);

// The entry of one character starting at text (at most `remaining` bytes
// left): a lead byte of the character set takes the next byte along unless
// the text ends there. The byte count through bytes.
FontCharEntry MakeFontCharEntry(const char* text, int remaining, int charSet, int* bytes);
// The entry's index in the character map.
inline int FontCharCode(const FontCharEntry& entry) { return entry.bytes[0] | entry.bytes[1] << 8; }
// Whether the entry is a space, the ASCII one or cp932's full-width one:
// it takes its cell's advance but has no glyph to render or draw.
inline bool IsSpaceEntry(const FontCharEntry& e) {
  return (e.bytes[0] == 0x20 && e.bytes[1] == 0) || (e.bytes[0] == 0x81 && e.bytes[1] == 0x40);
}

// Rasterises the entries' glyphs into the cache; the slot of the last entry
// handled (whose metrics are stale when that entry failed), or null.
GlyphCacheSlot* RenderGlyphToCache(int font, int count, const FontCharEntry* entries);

// The lists of texts of up to 256 bytes, kept in GraphicsCore() so that
// short texts need no allocation; longer texts get lists of their own.
struct FontTextLists {
  static constexpr int kEntries = 256;
  FontCharEntry layout[kEntries];    // the characters a text draw lays out
  FontCharEntry chars[kEntries];     // the split text when the caller passes no list
  FontCharEntry newChars[kEntries];  // the characters not cached yet
  uint16_t newCodes[kEntries];       // their char-map codes
};

// Splits the text (length -1: all of it) into list (null: a shared list
// nobody may rely on) and renders the characters not cached yet. 0 or -1.
int CacheStringGlyphs(int length, const char* text, int font, FontCharEntry* list, int* count);

}  // namespace zt
