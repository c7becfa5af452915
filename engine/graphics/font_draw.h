// Text drawing with font handles: the layout of a string from the glyph
// cache, the Direct3D path (each glyph a part of the cache graph, tinted
// through the draw brightness) and the software path (glyph pixels written
// straight into a MEMIMG, or into a work image that is then blitted with the
// blend mode). The public functions are in graphics_api.h.
#pragma once

#include "engine/graphics/font_handle.h"
#include "engine/image/memimg.h"

namespace zt {

// The size of a laid-out text: horizontal, the pen sum by the cell height;
// vertical, the cell height by the pen sum.
struct TextSize {
  int width;
  int height;
};

// Lays out the text (length -1: all of it) and draws it (draw 1) or only
// measures it (draw 0). The Direct3D path draws when target is null and the
// font has a texture cache; the software path writes into target, clipped
// to clip. The pen sum, or -1.
int DrawFontStringCore(int draw, int x, int y, const char* text, uint32_t color, MEMIMG* target, const plat::RECT* clip,
                       int font, uint32_t edgeColor, int length, int vertical, TextSize* size);
// The two paths of DrawFontString; 0.
int DrawFontStringTextureCache(int font, const char* text, int x, int y, uint32_t color, uint32_t edgeColor,
                               int vertical);
int DrawFontStringMemoryCache(int font, const char* text, int x, int y, uint32_t color, uint32_t edgeColor,
                              int vertical);

}  // namespace zt
