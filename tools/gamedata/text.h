// Text as filled outlines: glyphs are read with FreeType from the fonts that
// fontconfig finds (DejaVu Sans Bold for Latin, IPAGothic for Japanese) and
// flattened into canvas paths, so labels scale, skew and glow like any shape.
#pragma once

#include <string>

#include "tools/gamedata/canvas.h"

namespace zt::gamedata {

enum class Font { kLatinBold, kGothic };

struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double width() const { return x1 - x0; }
  double height() const { return y1 - y0; }
};

// The outline of a UTF-8 line with its baseline starting at (x, y), glyphs
// `size` pixels per em, `tracking` extra pixels between glyphs. Empty when the
// font cannot be found.
Path TextPath(const std::string& utf8, Font font, double size, double x, double y, double tracking = 0);
Box Bounds(const Path& path);

// The line fitted into a box: as large as fits (at most `size`), its ink
// centred in the box, slanted by `skew` (x shift per pixel of height).
Path TextInBox(const std::string& utf8, Font font, double size, const Box& box, double skew = 0, double tracking = 0);

}  // namespace zt::gamedata
