// Text drawing: a string laid out glyph by glyph from the font's cache and
// drawn with the graph drawing functions (texture cache) or written into a
// software image (memory cache).
#include "engine/graphics/font_draw.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/text.h"
#include "engine/device/device_core.h"
#include "engine/device/direct3d.h"
#include "engine/device/draw_commit.h"
#include "engine/device/draw_settings.h"
#include "engine/device/graph_record.h"
#include "engine/device/graphics_system.h"
#include "engine/graphics/font_glyph.h"
#include "engine/graphics/font_system.h"
#include "engine/graphics/graph_render.h"
#include "engine/graphics/graphics_core.h"
#include "engine/graphics/mask_screen.h"
#include "engine/math/rect.h"
#include "engine/raster/raster.h"
#include "engine/window/message_loop.h"
#include "engine/window/screen_mode.h"

namespace zt {

namespace {

// A colour in its two forms: the software pixel value and the Direct3D
// colour word, both scaled by the draw brightness.
struct TextColor {
  uint32_t pixel;
  uint32_t word;
  int red, green, blue;
};

// Brightness is stored blue first, hence index 2 for red. Each channel is scaled with a truncating
// division: 200 at brightness 128 becomes 100, and brightness 255 changes nothing.
TextColor MakeTextColor(uint32_t color) {
  const uint8_t* bright = DeviceCore().drawSettings.Brightness;
  int r = 0, g = 0, b = 0;
  UnpackScreenColor(color, &r, &g, &b);
  r = r * bright[2] / 255;
  g = g * bright[1] / 255;
  b = b * bright[0] / 255;
  TextColor c;
  // Bits that the format sets even for black are removed, so that SoftPixelRule can OR its own
  // alpha into the value.
  c.pixel = PackScreenColor(r, g, b) & ~PackScreenColor(0, 0, 0);
  c.word = 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
  c.red = r;
  c.green = g;
  c.blue = b;
  return c;
}

// Returns a copy, so a caller can keep it while the draw area changes. Right and bottom are
// exclusive, as the loops in WriteGlyphPixels expect.
plat::RECT TextDrawArea() {
  const int* a = DeviceCore().drawSettings.DrawArea;
  return plat::RECT{a[0], a[1], a[2], a[3]};
}

// Where a glyph lands: horizontal, its rectangle's top-left; vertical, X0
// (the column right of its top row) and Y0 (the row of its left column).
struct GlyphPlace {
  int x, y;
};

// The pen moves right in horizontal text and down in vertical text. Vertical example: x = 100,
// cellHeight 24 and top 5 give X0 = 119, so the glyph's top row fills column 118 and later rows go
// left from there.
GlyphPlace PlaceGlyph(const FontRecord* font, const GlyphCacheSlot* slot, int x, int y, int pen, int vertical) {
  if (vertical) return GlyphPlace{x + font->cellHeight - slot->top, y + pen + slot->originX};
  return GlyphPlace{x + pen + slot->originX, y + slot->top};
}

// ---- the Direct3D glyph

void DrawGlyphTexture(const FontRecord* font, const GlyphPlace& at, int sx, int sy, int width, int height,
                      const TextColor& color, const TextColor& edge, int vertical) {
  const int edged = font->fontType & kFontTypeEdge;
  if (!vertical) {
    // The edge first, so that the glyph covers it.
    if (edged) {
      // The text colour reaches the texture through the draw brightness. It is not put back here;
      // DrawFontStringCore restores it once after the last glyph.
      SetBrightnessFromColor(edge.word);
      DrawGraphPart(at.x, at.y, sx, sy, width, height, font->edgeCacheGraph, 1, 0);
    }
    SetBrightnessFromColor(color.word);
    DrawGraphPart(at.x, at.y, sx, sy, width, height, font->glyphCacheGraph, 1, 0);
    return;
  }
  // The whole cache graph turned a quarter clockwise about the glyph's
  // corner, seen only through the glyph's rectangle.
  const plat::RECT saved = TextDrawArea();
  // The turned glyph is height columns wide and width rows tall, and the area allows one more
  // column on each side. At (119, 50) with width 8 and height 10 the glyph covers columns 109 to
  // 118, and the area runs from 108 up to but not including 120.
  plat::RECT area{at.x - height - 1, at.y, at.x + 1, at.y + width};
  ClipRect(&area, &saved);
  SetDrawAreaRect(area.left, area.top, area.right, area.bottom);
  const float x0 = static_cast<float>(at.x), y0 = static_cast<float>(at.y);
  const float fx = static_cast<float>(sx), fy = static_cast<float>(sy);
  // A quad has to span its graph at one texel per pixel, or the wrong part would show through the
  // glyph's rectangle. For an edge font the glyph graph is taken as two cacheWidth wide and the
  // edge graph as one.
  const float w = static_cast<float>(edged ? 2 * font->cacheWidth : font->cacheWidth);
  const float h = static_cast<float>(font->cacheHeight);
  // Graph x runs down the screen and graph y runs left, with the graph's origin placed so that
  // texel (sx, sy) meets the glyph's corner. For (33, 1) and a corner at (119, 50) the origin goes
  // to (120, 17), before the half-pixel shift shared by all four corners.
  auto quad = [&](int graph, float graphWidth) {
    DrawGraphQuad(x0 + fy - 0.5f, y0 - fx - 0.5f, x0 + fy - 0.5f, y0 - fx + graphWidth - 0.5f, x0 - h + fy - 0.5f,
                  y0 - fx + graphWidth - 0.5f, x0 - h + fy - 0.5f, y0 - fx - 0.5f, graph, 1);
  };
  if (edged) {
    SetBrightnessFromColor(edge.word);
    quad(font->edgeCacheGraph, w / 2);
  }
  SetBrightnessFromColor(color.word);
  quad(font->glyphCacheGraph, w);
  // The next glyph reads the draw area again as its saved area, so without this step each glyph
  // would be clipped to the one before.
  SetDrawAreaRect(saved.left, saved.top, saved.right, saved.bottom);
}

// ---- the software glyph

// The cache value of the glyph pixel (i, j) of a cell starting at row cellY.
int MemoryValue(const FontRecord* font, int cellY, int i, int j) {
  const uint8_t* row = font->memoryPixels + static_cast<size_t>(cellY + j) * font->memoryRowBytes;
  // One-bit rows keep the leftmost pixel in the highest bit: pixel 10 is bit 5 of byte 1.
  // Otherwise a pixel is a whole byte whose meaning depends on the font type.
  if (font->memoryBitsPerPixel == 1) return (row[i >> 3] >> (7 - (i & 7))) & 1;
  return row[i];
}

// One channel of the anti-aliased edged blend, within its own bits.
uint32_t BlendChannel(uint32_t text, uint32_t edge, uint32_t mask, int shift, int t) {
  // t is the text's share in 256ths: 0 gives the edge colour and 256 the text colour. The values
  // are signed because the text channel may be darker than the edge. From edge 0 to text 255, t =
  // 140 gives 139.
  const int64_t a = (edge & mask) >> shift, b = (text & mask) >> shift;
  const int64_t c = a + (((b - a) * t) >> 8);  // an arithmetic shift floors
  return static_cast<uint32_t>(c << shift) & mask;
}

// The pixel a cache value writes (false: the pixel stays as it is).
struct SoftPixelRule {
  // Compared as a whole value, not bit by bit, so a font with both the edge and the antialias bit
  // falls to the default case.
  int type;
  int alphaShift;  // 16 at 16 bits (the alpha-plane layout), 24 at 32
  uint32_t text, edge;
  const ColorFormat* format;

  // The meaning of v follows the type: set or clear for plain fonts, 1 for glyph and 2 for edge in
  // edge fonts, an opacity level for anti-aliased ones, and two packed levels when both apply. On
  // false, out is not written, so the caller must not use it.
  bool Pixel(int v, uint32_t* out) const {
    switch (type) {
      case 0:
        if (!v) return false;
        *out = text;
        return true;
      case kFontTypeEdge:
        // clang-format off
        if (v == 1) *out = text;
        else if (v == 2) *out = edge;
        else return false;
        // clang-format on
        return true;
      // The level becomes alpha in steps of 16, so 8 gives 128, and 15 is the highest level that
      // stays within eight bits.
      case kFontTypeAntialias:
        if (v <= 0) return false;
        *out = text | static_cast<uint32_t>(16 * v) << alphaShift;
        return true;
      default: {
        // The low four bits are the glyph's level and the high four the edge's. A full glyph level
        // hides the edge, and a glyph level of 0 leaves the edge alone or, with both at 0,
        // nothing.
        const int g = v & 0x0F, e = v >> 4;
        if (g == 15) {
          *out = text | 255u << alphaShift;
        } else if (g == 0) {
          if (e == 0) return false;
          *out = edge | static_cast<uint32_t>(16 * e) << alphaShift;
        } else {
          // The glyph lies over the edge, so the edge only adds to what the glyph leaves
          // uncovered. With g = 8 and e = 15, alpha is 128 + 105 = 233 and t is 32768 / 233 = 140.
          // Alpha is at least 16 * g, which keeps t at or below 256, and it cannot pass 239 here,
          // so it fits its byte.
          const int alpha = 16 * g + (15 - g) * e;
          const int t = g * 4096 / alpha;
          const uint32_t c = BlendChannel(text, edge, format->redMask, format->redShift, t) |
                             BlendChannel(text, edge, format->greenMask, format->greenShift, t) |
                             BlendChannel(text, edge, format->blueMask, format->blueShift, t);
          *out = c | static_cast<uint32_t>(alpha) << alphaShift;
        }
        return true;
      }
    }
  }
};

// Pixel is the width of one stored pixel in the target. The loop ranges are cut to the clip
// beforehand and no pixel is checked afterwards, so the clip itself must lie within the target
// image.
template <class Pixel>
void WriteGlyphPixels(MEMIMG* target, const FontRecord* font, int cellY, const GlyphPlace& at, int width, int height,
                      const plat::RECT& clip, int vertical, const SoftPixelRule& rule) {
  // The glyph pixel range (i across, j down) that lands inside the clip.
  int i0, i1, j0, j1;
  // The clip is carried back into glyph coordinates: a glyph at x = -3 with a clip starting at 0
  // begins with its pixel 3.
  if (!vertical) {
    i0 = std::max(0, clip.left - at.x);
    i1 = std::min(width, clip.right - at.x);
    j0 = std::max(0, clip.top - at.y);
    j1 = std::min(height, clip.bottom - at.y);
  } else {
    // Pixel (i, j) lands at (X0 - 1 - j, Y0 + i).
    i0 = std::max(0, clip.top - at.y);
    i1 = std::min(width, clip.bottom - at.y);
    // Columns run right to left here, so the clip's right side limits the first row drawn: with X0
    // = 119 and a right side of 110, j starts at 9, which lands in column 109.
    j0 = std::max(0, at.x - clip.right);
    j1 = std::min(height, at.x - clip.left);
  }
  if (i0 >= i1 || j0 >= j1) return;
  const int pitch = target->base->pitch;
  for (int j = j0; j < j1; ++j) {
    for (int i = i0; i < i1; ++i) {
      uint32_t value;
      if (!rule.Pixel(MemoryValue(font, cellY, i, j), &value)) continue;
      const int dx = vertical ? at.x - 1 - j : at.x + i, dy = vertical ? at.y + i : at.y + j;
      // The pitch counts bytes while dx counts pixels, so the cast comes after the row step and
      // before the column index.
      reinterpret_cast<Pixel*>(target->pixels + static_cast<size_t>(dy) * pitch)[dx] = static_cast<Pixel>(value);
    }
  }
}

void DrawGlyphSoft(MEMIMG* target, const plat::RECT& clip, const FontRecord* font, int cellY, const GlyphPlace& at,
                   int width, int height, const TextColor& color, const TextColor& edge, int vertical) {
  // The pixel width follows the screen's colour depth, so the target must share that layout.
  // Anti-aliased fonts on a 16-bit screen still write 32-bit pixels, with the colour in the low
  // half and alpha from bit 16 up. At 8 bits they draw nothing, as there is no room for alpha.
  const int bits = GetScreenColorBits();
  SoftPixelRule rule{font->fontType, bits == 32 ? 24 : 16, color.pixel, edge.pixel, target->base->format};
  if (bits == 8) {
    if (font->fontType & kFontTypeAntialias) return;
    WriteGlyphPixels<uint8_t>(target, font, cellY, at, width, height, clip, vertical, rule);
  } else if (bits == 16) {
    if (font->fontType & kFontTypeAntialias)
      WriteGlyphPixels<uint32_t>(target, font, cellY, at, width, height, clip, vertical, rule);
    else
      WriteGlyphPixels<uint16_t>(target, font, cellY, at, width, height, clip, vertical, rule);
  } else if (bits == 32) {
    WriteGlyphPixels<uint32_t>(target, font, cellY, at, width, height, clip, vertical, rule);
  }
}

}  // namespace

// Caches the glyphs of the string, then walks the character list, drawing each glyph at the pen
// and moving the pen on. Returns the total advance in pixels, or -1 on failure. With draw 0 it
// only measures. Without a target it draws through Direct3D if the font has a texture cache; a
// target needs a memory-cache font. Other combinations draw nothing but still measure. clip limits
// only the software path, since Direct3D drawing obeys the draw area.
int DrawFontStringCore(int draw, int x, int y, const char* text, uint32_t color, MEMIMG* target, const plat::RECT* clip,
                       int handle, uint32_t edgeColor, int length, int vertical, TextSize* size) {
  if (DeviceCore().drawSettings.DrawingSuppressed) return -1;
  FontRecord* font = GetFontRecord(handle);
  if (!font) return -1;
  const int shift = font->leadingShift / 2;
  if (vertical)
    x -= shift;
  else
    y -= shift;
  const TextColor textColor = MakeTextColor(color), edge = MakeTextColor(edgeColor);
  if (!text || !text[0]) {
    // Empty text still has the thickness of one line; only its extent along the writing direction
    // is 0.
    if (size) *size = vertical ? TextSize{font->cellHeight, 0} : TextSize{0, font->cellHeight};
    return 0;
  }
  const int textLength = static_cast<int>(std::strlen(text));
  // The length counts bytes, not characters. -1 takes the whole text, and a larger value is cut
  // back to the terminator.
  if (length == -1 || length > textLength) length = textLength;
  FontCharEntry* const shared = GraphicsCore().textLists.layout;
  FontCharEntry* list = shared;
  // Longer text gets a list of its own instead of the shared one, and each exit from here on has
  // to free it.
  if (length > FontTextLists::kEntries) {
    list = static_cast<FontCharEntry*>(MemAlloc(static_cast<uint32_t>(3 * length)));
    if (!list) return -1;
  }
  int count = 0;
  if (CacheStringGlyphs(length, text, handle, list, &count) < 0) {
    if (list != shared) MemFree(list);
    return -1;
  }

  // The Direct3D path changes the brightness and turns the blend graph off
  // while it draws; both come back afterwards.
  const bool d3d = draw && !target && font->textureCache;
  // Saved as red, green, blue, the order SetBrightnessRGB takes, although the array holds blue
  // first.
  const uint8_t savedBright[3] = {DeviceCore().drawSettings.Brightness[2], DeviceCore().drawSettings.Brightness[1],
                                  DeviceCore().drawSettings.Brightness[0]};
  const int savedBlend = DeviceCore().drawSettings.BlendGraph, savedBorder = DeviceCore().drawSettings.BlendBorderParam,
            savedRange = DeviceCore().drawSettings.BlendBorderRange;
  if (d3d && savedBlend != kNoBlendGraph) SetBlendGraphParam(kNoBlendGraph, 0, 0);
  const int savedModulateWhite = DeviceCore().drawSettings.ModulateWhite;
  if (d3d && (font->fontType & kFontTypeEdge)) DeviceCore().drawSettings.ModulateWhite = 1;
  const plat::RECT clipRect = clip ? *clip : TextDrawArea();

  // The pen stays a double so that fractions in the advances add up instead of being lost glyph by
  // glyph: two steps of 7.6 put the third glyph at 15, not 14.
  double pen = 0.0;
  int result = 0;
  for (int n = 0; n < count; ++n) {
    const FontCharEntry& entry = list[n];
    GlyphCharMapEntry* mapEntry = &font->charMap[FontCharCode(entry)];
    // The slot is read only while the entry is marked as cached; a character without a cached
    // glyph at this point is rendered on the spot.
    GlyphCacheSlot* slot = mapEntry->cached ? mapEntry->slot : RenderGlyphToCache(handle, 1, &entry);
    if (!slot) {
      WriteLog("テキストキャッシュの作成に失敗しました");
      // Leaves the loop rather than the function, so that the drawing state is restored and the
      // list freed before -1 is returned.
      result = -1;
      break;
    }
    // A character GDI could not read leaves a slot that is not its own:
    // it is neither drawn nor advanced over.
    if (slot->mapEntry != mapEntry) continue;
    const int penInt = static_cast<int>(pen);
    // Spaces and glyphs without pixels skip the drawing but still move the pen below.
    if (draw && !IsSpaceEntry(entry) && slot->width != 0 && slot->height != 0) {
      int cellX, cellY;
      FontCellOrigin(font, slot->cellIndex, &cellX, &cellY);
      const GlyphPlace at = PlaceGlyph(font, slot, x, y, penInt, vertical);
      if (d3d) {
        // In the texture cache a glyph starts one texel inside its cell; the memory cache is read
        // from the cell's own first row.
        DrawGlyphTexture(font, at, cellX + 1, cellY + 1, slot->width, slot->height, textColor, edge, vertical);
      } else if (target && !font->textureCache) {
        DrawGlyphSoft(target, clipRect, font, cellY, at, slot->width, slot->height, textColor, edge, vertical);
      }
    }
    // The extra spacing follows the last glyph too, so it is part of the returned width.
    pen += slot->advance + font->extraSpacing;
  }

  if (d3d) {
    if (savedBlend != kNoBlendGraph) SetBlendGraphParam(savedBlend, savedBorder, savedRange);
    SetBrightnessRGB(savedBright[0], savedBright[1], savedBright[2]);
    DeviceCore().drawSettings.ModulateWhite = savedModulateWhite;
  }
  if (list != shared) MemFree(list);
  if (result < 0) return -1;
  const int sum = static_cast<int>(pen);
  if (size) *size = vertical ? TextSize{font->cellHeight, sum} : TextSize{sum, font->cellHeight};
  return sum;
}

// text must not be null, because its length is taken here. The result is 0 even if the core call
// fails.
int DrawFontStringTextureCache(int handle, const char* text, int x, int y, uint32_t color, uint32_t edgeColor,
                               int vertical) {
  FontRecord* font = GetFontRecord(handle);
  if (!font || !font->textureCache) return 0;
  SetupFontCache(handle, 0);
  const plat::RECT area = TextDrawArea();
  DrawFontStringCore(1, x, y, text, color, nullptr, &area, handle, edgeColor, static_cast<int>(std::strlen(text)),
                     vertical, nullptr);
  return 0;
}

// Draws in one of two ways: straight into the screen image when the pixels simply replace what is
// there, or through a work image when they must be blended. The result is 0 in either case, also
// when there is no usable screen or work image.
int DrawFontStringMemoryCache(int handle, const char* text, int x, int y, uint32_t color, uint32_t edgeColor,
                              int vertical) {
  FontRecord* font = GetFontRecord(handle);
  MEMIMG* screen = DeviceCore().softScreens.DrawTargetMemImg;
  if (!font || !screen || !IsMemImgValid(screen)) return 0;
  TextSize size{};
  // A measuring pass without drawing; its size bounds the part of the work image that is filled
  // and the part of the screen that is blitted.
  DrawFontStringCore(0, 0, 0, text, 0, nullptr, nullptr, handle, 0, -1, vertical, &size);
  DrawSettings& ds = DeviceCore().drawSettings;
  const bool antialias = (font->fontType & kFontTypeAntialias) != 0;
  // Alpha blending at 255 is the same as plain overwriting. Anti-aliased text cannot take this
  // path, as its pixels carry alpha that only the blit applies.
  if (!antialias && (ds.BlendMode == kBlendModeNone || (ds.BlendMode == kBlendModeAlpha && ds.BlendParam == 255))) {
    const plat::RECT area = TextDrawArea();
    DrawFontStringCore(1, x, y, text, color, screen, &area, handle, edgeColor, -1, vertical, nullptr);
    return 0;
  }
  // Blended: the text goes into a work image first and reaches the screen
  // in one blit with the blend mode and a white brightness.
  MEMIMG* work = antialias ? &DeviceCore().softScreens.TextWorkImageAlpha : &DeviceCore().softScreens.TextWorkImage;
  if (!IsMemImgValid(work)) return 0;
  int savedArea[4];
  float savedAreaF[4];
  std::memcpy(savedArea, ds.DrawArea, sizeof savedArea);
  std::memcpy(savedAreaF, ds.DrawAreaF, sizeof savedAreaF);
  const uint8_t savedBright[3] = {ds.Brightness[2], ds.Brightness[1], ds.Brightness[0]};
  plat::RECT box{0, 0, size.width, size.height};
  const plat::RECT screenRect{0, 0, work->width, work->height};
  // Text larger than the work image is cut to the image's size.
  ClipRect(&box, &screenRect);
  const ImageRect fill{box.left, box.top, box.right, box.bottom};
  uint32_t transparent = 0;
  if (!antialias) {
    // A transparent colour that is neither the text's nor the edge's.
    const uint32_t textPixel = MakeTextColor(color).pixel, edgePixel = MakeTextColor(edgeColor).pixel;
    // Counts up from the image's present value, at most two steps: starting at 5 with text 5 and
    // edge 6 it ends at 7.
    transparent = work->base->transparentColor;
    while (transparent == textPixel || transparent == edgePixel) ++transparent;
  }
  work->base->transparentColor = transparent;
  FillMemImgRaw(work, &fill, transparent);
  DrawFontStringCore(1, 0, 0, text, color, work, &box, handle, edgeColor, -1, vertical, nullptr);
  // The blit gets the whole work image, so the draw area is narrowed to the text's rectangle;
  // beyond the box the image may still hold older pixels.
  plat::RECT target{x, y, x + size.width, y + size.height};
  const plat::RECT saved{savedArea[0], savedArea[1], savedArea[2], savedArea[3]};
  ClipRect(&target, &saved);
  const int area[4] = {target.left, target.top, target.right, target.bottom};
  for (int i = 0; i < 4; ++i) {
    ds.DrawArea[i] = area[i];
    ds.DrawAreaF[i] = static_cast<float>(area[i]);
  }
  // The brightness already went into the colours when the text was drawn into the work image;
  // leaving it on for the blit would apply it twice.
  SetBrightnessRGB(255, 255, 255);
  BlitMemImg(screen, work, x, y, 1, DeviceCore().softScreens.BlendMemImg);
  std::memcpy(ds.DrawArea, savedArea, sizeof savedArea);
  std::memcpy(ds.DrawAreaF, savedAreaF, sizeof savedAreaF);
  SetBrightnessRGB(savedBright[0], savedBright[1], savedBright[2]);
  return 0;
}

// ---- public

int DrawFontString(int x, int y, const char* text, uint32_t color, int handle, uint32_t edgeColor, int vertical) {
  const DrawSettings& ds = DeviceCore().drawSettings;
  // Nothing to draw counts as success, so these cases return 0 before the handle is checked.
  if (!text || !text[0] || ds.DrawingSuppressed || ds.DrawAreaEmpty) return 0;
  if (!IsFontHandleReady(handle)) {
    WriteLog("フォントハンドル値が異常です\n");
    return -1;
  }
  if (IsWaitWhileInactiveNeeded()) WaitWhileInactive();
  FontRecord* font = GetFontRecord(handle);
  if (!font) return -1;  // the pump may have deleted it
  const bool textureCache = font->textureCache != 0;
  const bool mask = GraphicsCore().mask.Active != 0;
  const bool blend3 = ds.BlendMode == kBlendModeSub;
  plat::RECT rect{};
  // The text is not measured here, so the rectangle runs from its start to the far side of the
  // draw area. Horizontal text at (10, 20) with leadingShift 4 and size 16 gets the rows from 18
  // up to but not including 37.
  if ((blend3 && textureCache) || mask || ds.DrawTargets[0] == kDrawTargetFront) {
    const int h = font->leadingShift / 2, s = font->size;
    rect = vertical ? plat::RECT{x + h, y, x + h + s + 3, ds.DrawArea[3]}
                    : plat::RECT{x, y - h, ds.DrawArea[2], y - h + s + 3};
    // Has to come before BeginMaskedDraw: returning after it would leave a masked draw without its
    // end.
    if (rect.left >= ds.DrawArea[2]) return 0;
    if (mask) BeginMaskedDraw(rect);
  }
  int result;
  // Only texture-cache text needs the emulation, because memory-cache text is blended in software
  // by its own blit.
  if (blend3 && !DeviceCore().d3d.BlendOpSupported && textureCache) {
    BeginSubtractEmulation(&rect);
    result = DrawFontStringTextureCache(handle, text, x, y, color, edgeColor, vertical);
    EndSubtractEmulation(&rect);
  } else if (textureCache) {
    result = DrawFontStringTextureCache(handle, text, x, y, color, edgeColor, vertical);
  } else {
    result = DrawFontStringMemoryCache(handle, text, x, y, color, edgeColor, vertical);
  }
  // Uses the flag read at the start, so the end call matches the begin call even if the mask state
  // changed in between.
  if (mask) EndMaskedDraw(rect.left, rect.top, rect.right, rect.bottom);
  return result;
}

int DrawFontStringFormat(int x, int y, uint32_t color, int font, const char* format, ...) {
  // The formatted text goes into a fixed stack buffer whose size is handed to the formatter. It is
  // then drawn horizontally with edge colour 0, and DrawFontString's result is passed on.
  char buffer[2048];
  va_list args;
  va_start(args, format);
  FormatTextV(buffer, sizeof buffer, format, args);
  va_end(args);
  return DrawFontString(x, y, buffer, color, font, 0, 0);
}

}  // namespace zt
