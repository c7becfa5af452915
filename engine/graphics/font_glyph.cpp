// Glyphs into the glyph cache: the GDI bitmap of each new character written
// into its cell, with the edge grown around it for edged fonts.
#include "engine/graphics/font_glyph.h"

#include <algorithm>
#include <cstring>

#include "engine/base/fatal.h"
#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/text.h"
#include "engine/device/device_core.h"
#include "engine/device/draw_settings.h"
#include "engine/graphics/font_system.h"
#include "engine/graphics/graph_upload.h"
#include "engine/graphics/graphics_core.h"

namespace zt {

// clang-format off
const uint8_t GlyphEdgeShapeTable[3][81] = {
    // size 2
    {0,1,1,1,0,0,0,0,0,
     1,1,1,1,1,0,0,0,0,
     1,1,1,1,1,0,0,0,0,
     1,1,1,1,1,0,0,0,0,
     0,1,1,1,0,0,0,0,0},
    // size 3
    {0,0,0,1,0,0,0,0,0,
     0,1,1,1,1,1,0,0,0,
     0,1,1,1,1,1,0,0,0,
     1,1,1,1,1,1,1,0,0,
     0,1,1,1,1,1,0,0,0,
     0,1,1,1,1,1,0,0,0,
     0,0,0,1,0,0,0,0,0},
    // size 4
    {0,0,1,1,1,1,1,0,0,
     0,1,1,1,1,1,1,1,0,
     1,1,1,1,1,1,1,1,1,
     1,1,1,1,1,1,1,1,1,
     1,1,1,1,1,1,1,1,1,
     1,1,1,1,1,1,1,1,1,
     1,1,1,1,1,1,1,1,1,
     0,1,1,1,1,1,1,1,0,
     0,0,1,1,1,1,1,0,0},
};
// clang-format on

namespace {

// The largest pen: edge sizes are cut to what a cell can hold anyway.
constexpr int kMaxPenSize = 63;
// The full square at the largest pen, 127 * 127 = 16129 offsets. RenderGlyphToCache holds an array
// of this size on the stack, so raising kMaxPenSize grows that frame quadratically, and a value
// above 127 would no longer fit the int8_t offsets.
constexpr int kMaxPenOffsets = (2 * kMaxPenSize + 1) * (2 * kMaxPenSize + 1);

// Where one glyph is written: its origin in the cache, the box it may fill
// (the black box plus the edges, cut to the cell) and the pen.
struct GlyphTarget {
  // Not owned; the writers reach the cache pixels through this record.
  FontRecord* font;
  int originX, originY;  // the glyph origin (texture: cell corner + 1; memory: the corner)
  int boxWidth, boxHeight;
  int edge;
  // Points at the pen array in RenderGlyphToCache's frame, so a target must not outlive that call.
  const GlyphPenOffset* pen;
  int penCount;
};

// Coordinates count from the glyph origin, not from the cache's corner. This test is what keeps
// edged glyphs inside their cell, because CachePixel and MemoryRow check nothing.
bool InBox(const GlyphTarget& t, int x, int y) { return x >= 0 && y >= 0 && x < t.boxWidth && y < t.boxHeight; }

// The pitch is in bytes, so the row is found first and x is then stepped in 16-bit pixels. The
// cache image must therefore have 16 bits per pixel.
uint16_t* CachePixel(FontRecord* font, int x, int y) {
  BASEIMAGE& image = font->cacheImage;
  return reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(image.pixels) + static_cast<size_t>(y) * image.pitch) + x;
}

uint8_t* MemoryRow(FontRecord* font, int y) {
  return font->memoryPixels + static_cast<size_t>(y) * font->memoryRowBytes;
}

// White and opaque white of the cache image's format, and a grey level
// (0..16) as a pixel: alpha level - 1, level 0 transparent white.
struct CacheColors {
  uint16_t white, opaque;
  int levelShift;
  // With alpha in the top four bits (shift 12) and white 0x0FFF, level 8 gives 0x8000 - 1 =
  // 0x7FFF, alpha 7, and level 16 gives 0xFFFF, alpha 15. The borrow fills the bits below the
  // alpha with ones, which the white mask sets in any case.
  uint16_t Level(int level) const {
    if (level <= 0) return white;
    return static_cast<uint16_t>(((level << levelShift) - 1) | white);
  }
};

CacheColors ColorsOf(const FontRecord* font) {
  const ColorFormat& f = font->cacheImage.format;
  CacheColors c;
  c.white = static_cast<uint16_t>(f.redMask | f.greenMask | f.blueMask);
  c.opaque = static_cast<uint16_t>(c.white | f.alphaMask);
  // Places a 4-bit level at the top of the alpha field, so that the same sum serves other alpha
  // widths: an 8-bit alpha at bit 8 would give shift 12 as well.
  c.levelShift = f.alphaShift + f.alphaWidth - 4;
  return c;
}

// The bitmap's value at (i, j): 1-bit bitmaps give 0 or 1, grey ones 0..16.
int BitmapValue(const uint8_t* bitmap, int pitch, int mono, int i, int j) {
  const uint8_t* row = bitmap + static_cast<size_t>(j) * pitch;
  // Mono rows are packed with the leftmost pixel in the top bit: i = 10 reads byte 1, shifted
  // right by 5. Grey rows have one byte per pixel.
  return mono ? (row[i >> 3] >> (7 - (i & 7))) & 1 : row[i];
}

void WriteTextureGlyph(const GlyphTarget& t, const uint8_t* bitmap, int pitch, int blackW, int blackH) {
  FontRecord* font = t.font;
  const CacheColors colors = ColorsOf(font);
  const int type = font->fontType;
  const int mono = (type & kFontTypeAntialias) == 0;
  // An edged cache image is two halves side by side. The edge of a glyph lies at the glyph's own
  // position plus cacheWidth.
  const int half = font->cacheWidth;
  if (!(type & kFontTypeEdge)) {
    const int w = std::min(blackW, t.boxWidth), h = std::min(blackH, t.boxHeight);
    for (int j = 0; j < h; ++j) {
      uint16_t* out = CachePixel(font, t.originX, t.originY + j);
      for (int i = 0; i < w; ++i) {
        const int v = BitmapValue(bitmap, pitch, mono, i, j);
        // Empty pixels inside the box become transparent white instead of zero, so their colour
        // matches the glyph's and only the alpha differs.
        out[i] = mono ? (v ? colors.opaque : colors.white) : colors.Level(v);
      }
    }
    return;
  }
  // Edged: the glyph half and the edge half, P = origin + (e, e).
  for (int j = 0; j < blackH; ++j) {
    // The loops run over the whole black box, even when it is larger than the target box: a pixel
    // outside the box is not drawn itself, but its edge may still reach inside.
    for (int i = 0; i < blackW; ++i) {
      const int v = BitmapValue(bitmap, pitch, mono, i, j);
      if (v == 0) continue;
      const int gx = t.edge + i, gy = t.edge + j;
      if (InBox(t, gx, gy)) {
        // Grey glyphs store the raw level 0..16 here, not a pixel. The conversion waits until the
        // loops are done, because the edge half has to combine levels while they are still plain
        // numbers.
        uint16_t* glyph = CachePixel(font, t.originX + gx, t.originY + gy);
        *glyph = mono ? colors.opaque : static_cast<uint16_t>(v);
      }
      for (int k = 0; k < t.penCount; ++k) {
        const int px = gx + t.pen[k].dx, py = gy + t.pen[k].dy;
        if (!InBox(t, px, py)) continue;
        uint16_t* edge = CachePixel(font, half + t.originX + px, t.originY + py);
        if (mono) {
          if (!(*edge & font->cacheImage.format.alphaMask)) *edge = colors.opaque;
        } else {
          // Levels combine like 1 - (1 - a)(1 - b).
          *edge = static_cast<uint16_t>((256 - (16 - *edge) * (16 - v)) >> 4);
        }
      }
    }
  }
  // Must run once per glyph and after the loops above: Level() on a value that is already a pixel
  // would give garbage. It covers the whole box, so untouched zeros become transparent white.
  if (!mono) {
    // The raw levels of both halves become pixels.
    for (int j = 0; j < t.boxHeight; ++j) {
      uint16_t* glyph = CachePixel(font, t.originX, t.originY + j);
      uint16_t* edge = CachePixel(font, half + t.originX, t.originY + j);
      for (int i = 0; i < t.boxWidth; ++i) {
        glyph[i] = colors.Level(glyph[i]);
        edge[i] = colors.Level(edge[i]);
      }
    }
  }
}

void WriteMemoryGlyph(const GlyphTarget& t, const uint8_t* bitmap, int pitch, int blackW, int blackH) {
  FontRecord* font = t.font;
  const int type = font->fontType;
  // One bit per pixel: rows are copied whole from byte 0 and originX is not used, which holds as
  // long as each cell starts at the left of the buffer.
  if (type == 0) {
    // The bitmap's rows are padded to four bytes and may be longer than a cache row; the smaller
    // count keeps the copy within the row.
    const int bytes = std::min(pitch, font->memoryRowBytes);
    const int h = std::min(blackH, t.boxHeight);
    for (int j = 0; j < h; ++j) {
      uint8_t* row = MemoryRow(font, t.originY + j);
      std::memcpy(row, bitmap + static_cast<size_t>(j) * pitch, static_cast<size_t>(bytes));
      // Bits past the cell belong to no glyph.
      for (int i = t.boxWidth; i < font->memoryRowBytes * 8; ++i)
        row[i >> 3] &= static_cast<uint8_t>(~(0x80 >> (i & 7)));
    }
    return;
  }
  if (type == kFontTypeAntialias) {
    const int w = std::min(blackW, t.boxWidth), h = std::min(blackH, t.boxHeight);
    for (int j = 0; j < h; ++j) {
      uint8_t* row = MemoryRow(font, t.originY + j) + t.originX;
      for (int i = 0; i < w; ++i) {
        const int v = BitmapValue(bitmap, pitch, 0, i, j);
        // Level 1 is stored as 0 and so looks the same as an empty pixel; level 16 is stored as
        // 15, which fits a nibble as the edged layout needs.
        if (v > 0) row[i] = static_cast<uint8_t>(v - 1);
      }
    }
    return;
  }
  const int mono = type == kFontTypeEdge;
  for (int j = 0; j < blackH; ++j) {
    for (int i = 0; i < blackW; ++i) {
      const int v = BitmapValue(bitmap, pitch, mono, i, j);
      if (v == 0) continue;
      const int gx = t.edge + i, gy = t.edge + j;
      if (InBox(t, gx, gy)) {
        // The glyph value replaces an edge mark (2) left by an earlier neighbour. The grey form
        // only ORs into the low nibble, so an edge level already in the high nibble survives.
        uint8_t* glyph = MemoryRow(font, t.originY + gy) + t.originX + gx;
        *glyph = mono ? 1 : static_cast<uint8_t>(*glyph | (v - 1));
      }
      for (int k = 0; k < t.penCount; ++k) {
        const int px = gx + t.pen[k].dx, py = gy + t.pen[k].dy;
        if (!InBox(t, px, py)) continue;
        uint8_t* edge = MemoryRow(font, t.originY + py) + t.originX + px;
        if (mono) {
          // An edge never covers a glyph pixel, whichever of the two was written first.
          if (*edge != 1) *edge = 2;
        } else {
          // The strongest level reaching the pixel wins, unlike the texture cache, where levels
          // add up. The low nibble is kept because it belongs to the glyph.
          const int high = std::max(*edge >> 4, v - 1);
          *edge = static_cast<uint8_t>((*edge & 0x0F) | high << 4);
        }
      }
    }
  }
}

// The changed rectangle of the cache image into the cache graph.
void TransferGlyph(FontRecord* font, int x, int y, int width, int height) {
  if (font->glyphCacheGraph < 0) return;
  const int edged = font->fontType & kFontTypeEdge;
  const int imageWidth = font->cacheImage.width, imageHeight = font->cacheImage.height;
  plat::RECT glyph{x, y, x + width, y + height};
  // For edged fonts the limit is one half, so a glyph rectangle in the last column cannot run over
  // into the edge half.
  const plat::RECT half{0, 0, edged ? font->cacheWidth : imageWidth, imageHeight};
  glyph.right = std::min(glyph.right, half.right);
  glyph.bottom = std::min(glyph.bottom, half.bottom);
  if (glyph.right <= glyph.left || glyph.bottom <= glyph.top) return;
  const ColorFormat* format = &font->cacheImage.format;
  TransferImageToGraphRect(format, nullptr, nullptr, 0, &font->cacheImage, nullptr, &glyph, glyph.left, glyph.top,
                           font->glyphCacheGraph);
  if (edged) {
    // Built from the rectangle after it was cut, so both halves send the same area, cacheWidth
    // apart.
    const plat::RECT edge{glyph.left + font->cacheWidth, glyph.top, glyph.right + font->cacheWidth, glyph.bottom};
    TransferImageToGraphRect(format, nullptr, nullptr, 0, &font->cacheImage, nullptr, &edge, edge.left, edge.top,
                             font->glyphCacheGraph);
  }
}

}  // namespace

int BuildGlyphPen(int edgeSize, GlyphPenOffset* out, int capacity) {
  int count = 0;
  auto add = [&](int dx, int dy) {
    // Offsets past the capacity are dropped, and the count returned is that of the offsets stored.
    if (count < capacity) out[count++] = GlyphPenOffset{static_cast<int8_t>(dx), static_cast<int8_t>(dy)};
  };
  if (edgeSize <= 0) return 0;
  // This pen leaves out the centre, while the larger ones include it. From size 2 on, the edge
  // therefore also lies beneath the glyph's own pixels.
  if (edgeSize == 1) {
    add(-1, 0);
    add(1, 0);
    add(0, -1);
    add(0, 1);
    return count;
  }
  const int s = std::min(edgeSize, kMaxPenSize);
  // Mask rows are 9 entries long at each size: for s = 3, the offset (-3, 0) reads entry 3 * 9 + 0
  // = 27 of block 1. The s > 4 test has to come first, as there are only three blocks.
  for (int b = -s; b <= s; ++b)
    for (int a = -s; a <= s; ++a)
      if (s > 4 || GlyphEdgeShapeTable[s - 2][(b + s) * 9 + (a + s)]) add(a, b);
  return count;
}

FontCharEntry MakeFontCharEntry(const char* text, int remaining, int charSet, int* bytes) {
  // The second byte stays 0 for single-byte characters. FontCharCode and the GDI code both take
  // that 0 as the sign of a one-byte character.
  FontCharEntry entry{};
  entry.bytes[0] = static_cast<uint8_t>(text[0]);
  *bytes = 1;
  if (remaining > 1 && IsMultiByteLead(text, charSet)) {
    entry.bytes[1] = static_cast<uint8_t>(text[1]);
    *bytes = 2;
  }
  return entry;
}

GlyphCacheSlot* RenderGlyphToCache(int handle, int count, const FontCharEntry* entries) {
  // Nothing is marked as cached on this path, so the characters are still listed as new by a later
  // CacheStringGlyphs.
  if (DeviceCore().drawSettings.DrawingSuppressed) return nullptr;
  FontRecord* font = GetFontRecord(handle);
  if (!font) return nullptr;
  plat::HDC dc = plat::CreateCompatibleDC(nullptr);
  plat::HGDIOBJ previous = dc ? plat::SelectObject(dc, font->gdiFont) : nullptr;
  if (!previous) ExitWithFatalError("テキストキャッシュサーフェスのＤＣの取得に失敗しました");
  GlyphCacheSlot* last = nullptr;
  if (count >= 1) {
    plat::TEXTMETRICA tm{};
    plat::GetTextMetricsA(dc, &tm);
    const int edged = font->fontType & kFontTypeEdge;
    const int e = edged ? std::min(font->edgeSize, kMaxPenSize) : 0;
    GlyphPenOffset pen[kMaxPenOffsets];
    const int penCount = edged ? BuildGlyphPen(e, pen, kMaxPenOffsets) : 0;
    const int margin = font->textureCache ? 1 : 0;
    const plat::UINT format = (font->fontType & kFontTypeAntialias) ? plat::GGO_GRAY4_BITMAP : plat::GGO_BITMAP;
    // GetGlyphOutlineA requires a transform; the zeroed fields with ones on the diagonal leave the
    // outline unscaled.
    plat::MAT2 identity{};
    identity.eM11.value = 1;
    identity.eM22.value = 1;

    for (int n = 0; n < count; ++n) {
      const FontCharEntry& entry = entries[n];
      // Slots are taken as a ring in order of rendering, not of last use. Clearing the old owner's
      // map entry below is essential: it would otherwise still point at a slot that now holds
      // another character.
      GlyphCacheSlot* slot = &font->slots[font->nextSlot];
      last = slot;
      if (slot->inUse) {
        // The oldest glyph gives way.
        if (slot->mapEntry) *slot->mapEntry = GlyphCharMapEntry{};
        slot->inUse = 0;
        slot->mapEntry = nullptr;
      }
      int cellX, cellY;
      FontCellOrigin(font, slot->cellIndex, &cellX, &cellY);
      if (font->textureCache) {
        // The writers read pixels back while growing the edge, so remains of the previous glyph in
        // either half would mix into the new one.
        ZeroBaseImageRect(&font->cacheImage, cellX, cellY, font->cellSize, font->cellSize);
        if (edged)
          ZeroBaseImageRect(&font->cacheImage, font->cacheWidth + cellX, cellY, font->cellSize, font->cellSize);
      } else {
        // Clears full rows, which is right only with one cell across the buffer, the layout
        // ComputeMemoryCacheLayout gives.
        std::memset(MemoryRow(font, cellY), 0, static_cast<size_t>(font->memoryRowBytes) * font->cellSize);
      }
      GlyphTarget target{font, cellX + margin, cellY + margin, 0, 0, e, pen, penCount};

      // GDI wants the lead byte high, the character map has it low: the bytes 0x82 0xA0 are code
      // 0x82A0 here but index 0xA082 in charMap.
      const plat::UINT code =
          entry.bytes[1] ? (static_cast<plat::UINT>(entry.bytes[0]) << 8 | entry.bytes[1]) : entry.bytes[0];
      plat::GLYPHMETRICS gm{};
      // With no buffer the call only returns the bitmap's size and fills in the metrics.
      const plat::DWORD size = plat::GetGlyphOutlineA(dc, code, format, &gm, 0, nullptr, &identity);
      if (size == plat::GDI_ERROR) {
        WriteLog("GetGlyphOutline 関数が失敗しました\n");
        // The slot stays free and nextSlot does not move, so the next entry tries the same slot
        // and this character remains uncached.
        continue;
      }
      if (IsSpaceEntry(entry) || size == 0 || gm.gmBlackBoxY == 0) {
        // Nothing to draw (a blank glyph has no bitmap): it only advances.
        slot->originX = 0;
        slot->top = 0;
        slot->advance = gm.gmCellIncX;
        slot->width = slot->height = 0;
      } else {
        const int blackW = static_cast<int>(gm.gmBlackBoxX), blackH = static_cast<int>(gm.gmBlackBoxY);
        // The row length follows from the size: 100 bytes for 5 rows give 20. The mask keeps it a
        // multiple of four, GDI's row alignment.
        const int pitch = static_cast<int>(size / gm.gmBlackBoxY) & ~3;
        auto* buffer = static_cast<uint8_t*>(MemCalloc(size + 2 * static_cast<plat::DWORD>(pitch)));
        if (!buffer) ExitWithFatalError("アンチエイリアス文字取得用バッファの確保に失敗しました");
        uint8_t* bitmap = buffer + pitch;
        if (plat::GetGlyphOutlineA(dc, code, format, &gm, size, bitmap, &identity) == plat::GDI_ERROR ||
            pitch * blackH > static_cast<int>(size)) {
          WriteLog("GetGlyphOutline 関数が失敗しました\n");
          MemFree(buffer);
          continue;
        }
        slot->originX = static_cast<int16_t>(gm.gmptGlyphOrigin.x);
        // GDI measures the origin upwards from the baseline, the slot downwards from the top of
        // the line: ascent 20 and origin 15 give top 5.
        slot->top = static_cast<int16_t>(tm.tmAscent - gm.gmptGlyphOrigin.y);
        slot->advance = gm.gmCellIncX;
        // A black box wider or taller than the cell is cut to the cell, so
        // that it never spills into its neighbours.
        const int room = font->cellSize - margin;
        // With a 24-pixel texture cell, room is 23: a 20-pixel glyph with edge 2 wants 24 and is
        // cut to 23. The slot width becomes 19 here and 23 again once the edges are added below.
        target.boxWidth = std::min(blackW + 2 * e, room);
        target.boxHeight = std::min(blackH + 2 * e, room);
        if (font->textureCache)
          WriteTextureGlyph(target, bitmap, pitch, blackW, blackH);
        else
          WriteMemoryGlyph(target, bitmap, pitch, blackW, blackH);
        MemFree(buffer);
        slot->width = static_cast<int16_t>(target.boxWidth - 2 * e);
        slot->height = static_cast<int16_t>(target.boxHeight - 2 * e);
        if (font->textureCache) {
          if (edged || (font->fontType & kFontTypeAntialias))
            TransferGlyph(font, target.originX, target.originY, target.boxWidth, target.boxHeight);
          else
            TransferGlyph(font, target.originX, target.originY, font->cellSize, font->cellSize);
        }
      }
      // Shared by blank and drawn glyphs: an edge of 2 widens the advance by 4, so a space keeps
      // pace with the edged characters around it.
      slot->advance = static_cast<int16_t>(slot->advance + 2 * e);
      slot->width = static_cast<int16_t>(slot->width + 2 * e);
      slot->height = static_cast<int16_t>(slot->height + 2 * e);
      // Map entry and slot point at each other; the back link is what lets a later recycling of
      // the slot forget this character. Both are set only after the glyph is written.
      GlyphCharMapEntry* mapEntry = &font->charMap[FontCharCode(entry)];
      mapEntry->slot = slot;
      mapEntry->cached = 1;
      slot->mapEntry = mapEntry;
      slot->inUse = 1;
      if (++font->nextSlot >= font->slotCount) font->nextSlot = 0;
    }
  }
  // A font must not be deleted while it is selected into a DC, so the DC gets its former font back
  // first.
  plat::SelectObject(dc, previous);
  plat::DeleteDC(dc);
  return last;
}

int CacheStringGlyphs(int length, const char* text, int handle, FontCharEntry* list, int* countOut) {
  FontRecord* font = GetFontRecord(handle);
  if (!font) return -1;
  int n = static_cast<int>(std::strlen(text));
  // The length counts bytes, and negative values other than -1 give an empty text. A cut between
  // the two bytes of a character leaves its lead byte as an entry of its own.
  if (length != -1 && length < n) n = std::max(length, 0);
  FontTextLists& lists = GraphicsCore().textLists;
  FontCharEntry* newList = lists.newChars;
  uint16_t* newCodes = lists.newCodes;
  void* block = nullptr;
  if (n > FontTextLists::kEntries) {
    // Longer texts get lists of their own (3 bytes per entry, 2 per code).
    block = MemAlloc(static_cast<uint32_t>(5 * n));
    if (!block) return -1;
    newList = static_cast<FontCharEntry*>(block);
    newCodes = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(block) + 3 * static_cast<size_t>(n));
  }
  // A longer text without a caller's list is only counted, as the shared list would overflow.
  if (!list) list = n > FontTextLists::kEntries ? nullptr : lists.chars;
  int count = 0, newCount = 0;
  for (int position = 0; position < n;) {
    int bytes;
    const FontCharEntry entry = MakeFontCharEntry(text + position, n - position, font->charSet, &bytes);
    position += bytes;
    if (list) list[count] = entry;
    ++count;
    const int code = FontCharCode(entry);
    GlyphCharMapEntry& mapEntry = font->charMap[code];
    // At most slotCount new characters are taken, so one batch cannot recycle a slot it has just
    // filled.
    if (!mapEntry.cached && newCount < font->slotCount) {
      mapEntry.cached = 1;  // listed: a repeat is not listed again
      newList[newCount] = entry;
      newCodes[newCount] = static_cast<uint16_t>(code);
      ++newCount;
    }
  }
  // The marks were only there to find repeats. They must be gone before rendering, or a character
  // whose glyph fails would count as cached without having a slot.
  for (int i = 0; i < newCount; ++i) font->charMap[newCodes[i]].cached = 0;
  if (newCount > 0) RenderGlyphToCache(handle, newCount, newList);
  if (countOut) *countOut = count;
  if (block) MemFree(block);
  // 0 means that the text was split; it does not promise that each glyph was rendered.
  return 0;
}

}  // namespace zt
