/*
 * Turns a line of UTF-8 into filled polygons. The string is decoded to code points, each glyph is
 * flattened once at a fixed large size and cached, and the cached outline is then scaled and moved
 * to the pen wherever it is used. The library, faces and cache are one process-wide state, set up
 * on first use. TextPath holds its lock for the whole run, and the helpers that take the state
 * rely on that. TextInBox lays the text out at the origin, slants it, measures the ink, then
 * shrinks and centres it.
 */
#include "tools/gamedata/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

#include "tools/font_match/font_match.h"

namespace zt::gamedata {

namespace {

constexpr double kEm = 1000.0;  // outlines are read at this size and scaled

struct Glyph {
  Path outline;  // at kEm pixels per em, baseline at y 0, y down
  double advance = 0;
};

struct Fonts {
  std::mutex lock;
  FT_Library library = nullptr;
  FT_Face faces[2] = {nullptr, nullptr};
  std::string files[2];
  // A map keeps its elements in place as others are added, so the pointers GlyphOf returns stay
  // valid.
  std::map<std::pair<int, char32_t>, Glyph> cache;
};

Fonts& State() {
  static Fonts fonts;
  return fonts;
}

// Opens the face on first use, with the enum's value as its slot. A failure leaves the slot null,
// so a later call tries again.
FT_Face FaceOf(Fonts& s, Font font) {
  int i = static_cast<int>(font);
  if (s.faces[i]) return s.faces[i];
  if (!s.library && FT_Init_FreeType(&s.library) != 0) return nullptr;
  s.files[i] = MatchFontFile(font == Font::kLatinBold ? "DejaVu Sans:bold" : "IPAGothic");
  if (s.files[i].empty() || FT_New_Face(s.library, s.files[i].c_str(), 0, &s.faces[i]) != 0) {
    s.faces[i] = nullptr;
    return nullptr;
  }
  FT_Set_Pixel_Sizes(s.faces[i], 0, static_cast<FT_UInt>(kEm));
  return s.faces[i];
}

struct Flattener {
  Path* path;
  Vec2 at;
  // FreeType gives 1/64 pixels with y up: (128, 64) becomes (2, -1).
  static Vec2 P(const FT_Vector* v) { return {v->x / 64.0, -v->y / 64.0}; }
  static int Move(const FT_Vector* to, void* u) {
    auto* f = static_cast<Flattener*>(u);
    // Each contour starts its own polygon; the other callbacks append to the last one, so a move
    // has to come first.
    f->path->push_back({});
    f->at = P(to);
    f->path->back().push_back(f->at);
    return 0;
  }
  static int Line(const FT_Vector* to, void* u) {
    auto* f = static_cast<Flattener*>(u);
    f->at = P(to);
    f->path->back().push_back(f->at);
    return 0;
  }
  static int Conic(const FT_Vector* c, const FT_Vector* to, void* u) {
    auto* f = static_cast<Flattener*>(u);
    Vec2 a = f->at, b = P(c), e = P(to);
    // Starts at 1 because the start point is already in the polygon; i = 8 gives t = 1, exactly
    // the end point.
    for (int i = 1; i <= 8; ++i) {
      double t = i / 8.0, s = 1 - t;
      f->path->back().push_back(a * (s * s) + b * (2 * s * t) + e * (t * t));
    }
    f->at = e;
    return 0;
  }
  static int Cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* u) {
    auto* f = static_cast<Flattener*>(u);
    Vec2 a = f->at, b = P(c1), c = P(c2), e = P(to);
    for (int i = 1; i <= 10; ++i) {
      double t = i / 10.0, s = 1 - t;
      f->path->back().push_back(a * (s * s * s) + b * (3 * s * s * t) + c * (3 * s * t * t) + e * (t * t * t));
    }
    f->at = e;
    return 0;
  }
};

const Glyph* GlyphOf(Fonts& s, Font font, char32_t code) {
  auto key = std::make_pair(static_cast<int>(font), code);
  auto it = s.cache.find(key);
  if (it != s.cache.end()) return &it->second;
  FT_Face face = FaceOf(s, font);
  if (!face) return nullptr;
  Glyph g;
  // A glyph that fails to load is cached too, empty and with no advance, so it takes no room
  // beyond the tracking. Hinting is off because the outline is reused at every size.
  if (FT_Load_Char(face, code, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0) {
    g.advance = face->glyph->advance.x / 64.0;
    if (face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
      Flattener f{&g.outline, {}};
      FT_Outline_Funcs funcs{Flattener::Move, Flattener::Line, Flattener::Conic, Flattener::Cubic, 0, 0};
      FT_Outline_Decompose(&face->glyph->outline, &funcs, &f);
    }
  }
  return &s.cache.emplace(key, std::move(g)).first->second;
}

std::u32string Decode(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    // Each following byte adds six bits: E3 81 82 goes 3, 193, 12354 (U+3042).
    for (int k = 1; k < n && i + k < s.size(); ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(v);
    i += n;
  }
  return out;
}

}  // namespace

Path TextPath(const std::string& utf8, Font font, double size, double x, double y, double tracking) {
  Fonts& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  Path out;
  double scale = size / kEm, pen = x;
  for (char32_t c : Decode(utf8)) {
    const Glyph* g = GlyphOf(s, font, c);
    if (!g) return {};
    for (const Polygon& poly : g->outline) {
      Polygon p;
      for (Vec2 v : poly) p.push_back({pen + v.x * scale, y + v.y * scale});
      out.push_back(std::move(p));
    }
    pen += g->advance * scale + tracking;
  }
  return out;
}

Box Bounds(const Path& path) {
  Box b{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max()};
  bool any = false;
  for (const Polygon& poly : path) {
    for (Vec2 v : poly) {
      b.x0 = std::min(b.x0, v.x);
      b.y0 = std::min(b.y0, v.y);
      b.x1 = std::max(b.x1, v.x);
      b.y1 = std::max(b.y1, v.y);
      any = true;
    }
  }
  return any ? b : Box{};
}

Path TextInBox(const std::string& utf8, Font font, double size, const Box& box, double skew, double tracking) {
  Path p = TextPath(utf8, font, size, 0, 0, tracking);
  // Y runs down from the baseline, so ink above it has negative y and moves right: at skew 0.2, y
  // = -50 shifts by 10.
  if (skew != 0) p = Transform(p, [skew](Vec2 v) { return Vec2{v.x - v.y * skew, v.y}; });
  Box b = Bounds(p);
  if (b.width() <= 0 || b.height() <= 0) return p;
  // Only ever shrinks: ink of 200 x 40 in a box of 100 x 30 gives min(1, 0.5, 0.75) = 0.5.
  double k = std::min({1.0, box.width() / b.width(), box.height() / b.height()});
  double cx = (box.x0 + box.x1) / 2, cy = (box.y0 + box.y1) / 2;
  double bx = (b.x0 + b.x1) / 2, by = (b.y0 + b.y1) / 2;
  return Transform(p, [=](Vec2 v) { return Vec2{cx + (v.x - bx) * k, cy + (v.y - by) * k}; });
}

}  // namespace zt::gamedata
