// GDI's own view of a font, the oracle of the text tests: its text metrics
// and the bitmaps of its characters, read through a memory DC of its own.
#pragma once

#include <vector>

#include "platform/gdi/gdi.h"

namespace zt::test {

struct GdiGlyph {
  plat::GLYPHMETRICS metrics{};
  int width = 0, height = 0;
  std::vector<int> values;  // 0/1 for 1-bit bitmaps, 0..16 for grey ones
  int At(int i, int j) const { return i >= 0 && j >= 0 && i < width && j < height ? values[j * width + i] : 0; }
};

class GdiFontReader {
 public:
  explicit GdiFontReader(plat::HFONT font) : dc_(plat::CreateCompatibleDC(nullptr)) {
    previous_ = plat::SelectObject(dc_, font);
  }
  ~GdiFontReader() {
    plat::SelectObject(dc_, previous_);
    plat::DeleteDC(dc_);
  }
  GdiFontReader(const GdiFontReader&) = delete;
  GdiFontReader& operator=(const GdiFontReader&) = delete;

  plat::TEXTMETRICA Metrics() const {
    plat::TEXTMETRICA tm{};
    plat::GetTextMetricsA(dc_, &tm);
    return tm;
  }

  // The character (its code in the font's code page) as GGO_BITMAP or
  // GGO_GRAY4_BITMAP gives it; a blank glyph has no values.
  GdiGlyph Glyph(plat::UINT code, bool grey) const {
    GdiGlyph g;
    plat::MAT2 identity{};
    identity.eM11.value = identity.eM22.value = 1;
    const plat::UINT format = grey ? plat::GGO_GRAY4_BITMAP : plat::GGO_BITMAP;
    const plat::DWORD size = plat::GetGlyphOutlineA(dc_, code, format, &g.metrics, 0, nullptr, &identity);
    if (size == 0 || size == plat::GDI_ERROR) return g;
    std::vector<uint8_t> bits(size);
    plat::GetGlyphOutlineA(dc_, code, format, &g.metrics, size, bits.data(), &identity);
    g.width = static_cast<int>(g.metrics.gmBlackBoxX);
    g.height = static_cast<int>(g.metrics.gmBlackBoxY);
    const int pitch = static_cast<int>(size) / g.height;
    g.values.resize(static_cast<size_t>(g.width) * g.height);
    for (int j = 0; j < g.height; ++j)
      for (int i = 0; i < g.width; ++i)
        g.values[j * g.width + i] = grey ? bits[j * pitch + i] : (bits[j * pitch + (i >> 3)] >> (7 - (i & 7))) & 1;
    return g;
  }

 private:
  plat::HDC dc_;
  plat::HGDIOBJ previous_;
};

}  // namespace zt::test
