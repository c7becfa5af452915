/*
 * Turns polygon paths into pixels, and pixels into PNG or JPEG bytes. CoverageOf works out how
 * much of each pixel a path covers, and Composite multiplies that by the paint's alpha and blends
 * it into px_, the buffer the drawing methods share. Paints are straight while px_ is
 * premultiplied, so colour is multiplied by alpha on the way in and divided by it in Rgba8, where
 * both encoders start.
 */
#include "tools/gamedata/canvas.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zt::gamedata {

Colour Rgb(int r, int g, int b, double a) { return Colour{r / 255.0f, g / 255.0f, b / 255.0f, static_cast<float>(a)}; }

Colour Mix(Colour a, Colour b, double t) {
  auto m = [t](float x, float y) { return static_cast<float>(x + (y - x) * t); };
  return Colour{m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
}

// ---------------------------------------------------------------- paths

Polygon RectPolygon(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// Caps the radius at half the shorter side: a 100 by 20 box asked for radius 30 gets 10. The arcs
// wind the same way as RectPolygon.
Polygon RoundRectPolygon(double x0, double y0, double x1, double y1, double radius) {
  radius = std::min(radius, std::min(x1 - x0, y1 - y0) / 2);
  if (radius <= 0) return RectPolygon(x0, y0, x1, y1);
  Polygon p;
  const Vec2 centres[4] = {
      {x1 - radius, y0 + radius}, {x1 - radius, y1 - radius}, {x0 + radius, y1 - radius}, {x0 + radius, y0 + radius}};
  for (int c = 0; c < 4; ++c) {
    for (int i = 0; i <= 8; ++i) {
      double a = -kPi / 2 + (c + i / 8.0) * kPi / 2;
      p.push_back({centres[c].x + radius * std::cos(a), centres[c].y + radius * std::sin(a)});
    }
  }
  return p;
}

Polygon EllipsePolygon(double cx, double cy, double rx, double ry, int segments) {
  Polygon p;
  for (int i = 0; i < segments; ++i) {
    double a = 2 * kPi * i / segments;
    p.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
  }
  return p;
}

Path FramePath(double x0, double y0, double x1, double y1, double t, double radius) {
  Polygon outer = RoundRectPolygon(x0, y0, x1, y1, radius);
  // While t is below the radius, taking it off keeps both arcs on one centre and the band even:
  // radius 12 and t 4 give an inner radius of 8.
  Polygon inner = RoundRectPolygon(x0 + t, y0 + t, x1 - t, y1 - t, std::max(0.0, radius - t));
  std::reverse(inner.begin(), inner.end());  // opposite winding cuts the hole
  return {outer, inner};
}

Path StrokePath(const std::vector<Vec2>& pts, double width, bool closed) {
  Path out;
  size_t n = pts.size();
  if (n < 2) return out;
  double h = width / 2;
  size_t segments = closed ? n : n - 1;
  for (size_t i = 0; i < segments; ++i) {
    Vec2 a = pts[i], b = pts[(i + 1) % n];
    Vec2 d = Unit(b - a);
    Vec2 nrm{-d.y * h, d.x * h};
    Polygon q{a + nrm, b + nrm, b - nrm, a - nrm};
    // Quads must wind as the discs of the joins do; with opposite signs the two would cancel to
    // zero where they overlap and leave holes.
    if (Cross(q[1] - q[0], q[2] - q[0]) < 0) std::reverse(q.begin(), q.end());
    out.push_back(q);
  }
  for (size_t i = 0; i < n; ++i) {
    if (!closed && (i == 0 || i == n - 1)) continue;
    out.push_back(EllipsePolygon(pts[i].x, pts[i].y, h, h, 16));
  }
  return out;
}

Polygon ArcBand(double cx, double cy, double r0, double r1, double a0, double a1, int segments) {
  Polygon p;
  for (int i = 0; i <= segments; ++i) {
    double a = a0 + (a1 - a0) * i / segments;
    p.push_back({cx + r1 * std::cos(a), cy + r1 * std::sin(a)});
  }
  for (int i = segments; i >= 0; --i) {
    double a = a0 + (a1 - a0) * i / segments;
    p.push_back({cx + r0 * std::cos(a), cy + r0 * std::sin(a)});
  }
  return p;
}

Path Transform(const Path& path, const std::function<Vec2(Vec2)>& f) {
  Path out = path;
  for (Polygon& poly : out) {
    for (Vec2& v : poly) v = f(v);
  }
  return out;
}

// ---------------------------------------------------------------- paints

Paint Solid(Colour c) {
  return [c](double, double) { return c; };
}

Paint Linear(Vec2 p0, Colour c0, Vec2 p1, Colour c1) { return LinearStops(p0, p1, {{0, c0}, {1, c1}}); }

// Projects the point onto p0 -> p1: from (0, 0) to (10, 0), x = 2.5 gives t = 25 / 100 = 0.25. The
// stops must be non-empty and in rising order, as the search takes the first one not below t.
Paint LinearStops(Vec2 p0, Vec2 p1, std::vector<std::pair<double, Colour>> stops) {
  Vec2 d = p1 - p0;
  // Keeps the division defined when p0 and p1 coincide; t is then 0 everywhere.
  double len2 = std::max(1e-9, Dot(d, d));
  return [=](double x, double y) {
    double t = std::clamp(Dot(Vec2{x, y} - p0, d) / len2, 0.0, 1.0);
    if (t <= stops.front().first) return stops.front().second;
    for (size_t i = 1; i < stops.size(); ++i) {
      if (t <= stops[i].first) {
        double span = stops[i].first - stops[i - 1].first;
        return Mix(stops[i - 1].second, stops[i].second, span > 0 ? (t - stops[i - 1].first) / span : 1.0);
      }
    }
    return stops.back().second;
  };
}

Paint Radial(Vec2 centre, double radius, Colour inner, Colour outer) {
  return [=](double x, double y) {
    double t = std::min(1.0, Length(Vec2{x, y} - centre) / radius);
    return Mix(inner, outer, t);
  };
}

// ---------------------------------------------------------------- canvas

Canvas::Canvas(int width, int height)
    : width_(width), height_(height), px_(static_cast<size_t>(width) * height * 4, 0.0f) {}

namespace {

constexpr int kSubRows = 5;

// An edge stored top to bottom; dir keeps the way it ran (1 down, -1 up) for the winding count.
struct Edge {
  double x0, y0, x1, y1;  // y0 < y1
  int dir;
};

}  // namespace

// Scanline fill: edges sorted by their top enter an active list as the sample rows move down. Only
// the columns the path spans are stored, but cov has every canvas row, so it is indexed by canvas
// y and not by y - y0.
Coverage CoverageOf(const Canvas& canvas, const Path& path) {
  Coverage result;
  double bx0 = 1e30, bx1 = -1e30;
  for (const Polygon& poly : path) {
    for (Vec2 v : poly) {
      bx0 = std::min(bx0, v.x);
      bx1 = std::max(bx1, v.x);
    }
  }
  result.x0 = std::clamp(static_cast<int>(std::floor(bx0)), 0, canvas.width_);
  int xEnd = std::clamp(static_cast<int>(std::ceil(bx1)) + 1, 0, canvas.width_);
  const int w = std::max(0, xEnd - result.x0), h = canvas.height_;
  result.w = w;
  if (w == 0) return result;
  const double shift = result.x0;
  std::vector<float>& cov = result.cov;
  cov.assign(static_cast<size_t>(w) * h, 0.0f);
  std::vector<Edge> edges;
  for (const Polygon& poly : path) {
    for (size_t i = 0; i < poly.size(); ++i) {
      Vec2 a = poly[i], b = poly[(i + 1) % poly.size()];
      // A horizontal edge crosses no sample row, and its zero height would divide by zero below.
      if (a.y == b.y) continue;
      if (a.y < b.y)
        edges.push_back({a.x - shift, a.y, b.x - shift, b.y, 1});
      else
        edges.push_back({b.x - shift, b.y, a.x - shift, a.y, -1});
    }
  }
  if (edges.empty()) return result;
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });
  double yMax = 0;
  for (const Edge& e : edges) yMax = std::max(yMax, e.y1);
  int rowStart = std::max(0, static_cast<int>(std::floor(edges.front().y0)));
  int rowEnd = std::min(h - 1, static_cast<int>(std::ceil(yMax)));
  result.y0 = rowStart;
  result.y1 = rowEnd + 1;
  std::vector<const Edge*> active;
  std::vector<std::pair<double, int>> xs;
  size_t next = 0;
  const float weight = 1.0f / kSubRows;
  for (int row = rowStart; row <= rowEnd; ++row) {
    float* line = cov.data() + static_cast<size_t>(row) * w;
    for (int s = 0; s < kSubRows; ++s) {
      // Samples sit in the middle of each fifth of the row: a box from above that ends at y = 10.5
      // covers those at 10.1 and 10.3, so row 10 gets 0.4.
      double y = row + (s + 0.5) / kSubRows;
      while (next < edges.size() && edges[next].y0 <= y) active.push_back(&edges[next++]);
      xs.clear();
      size_t keep = 0;
      // Compacts the list in place, dropping edges that have ended. An edge counts for y0 <= y <
      // y1, so an outline passing through a vertex on the sample row is counted once.
      for (const Edge* e : active) {
        if (e->y1 <= y) continue;
        active[keep++] = e;
        if (e->y0 > y) continue;
        double t = (y - e->y0) / (e->y1 - e->y0);
        xs.push_back({e->x0 + (e->x1 - e->x0) * t, e->dir});
      }
      active.resize(keep);
      std::sort(xs.begin(), xs.end());
      int winding = 0;
      double start = 0;
      for (const auto& [x, dir] : xs) {
        int before = winding;
        winding += dir;
        // Signs aside, overlapping shapes of one direction count 1, 2, 1, 0 and give one span; a
        // frame with its reversed inner outline counts 1, 0, 1, 0 and gives two.
        if (before == 0 && winding != 0) {
          start = x;
        } else if (before != 0 && winding == 0) {
          double a = std::max(0.0, start), b = std::min(static_cast<double>(w), x);
          if (b <= a) continue;
          // Shares the span out by exact width: 2.25 to 5.5 gives pixel 2 a share of 0.75, pixels
          // 3 and 4 a full one and pixel 5 a half, each times the weight.
          int ia = static_cast<int>(a), ib = static_cast<int>(b);
          if (ia == ib) {
            line[ia] += static_cast<float>(b - a) * weight;
          } else {
            line[ia] += static_cast<float>(ia + 1 - a) * weight;
            for (int i = ia + 1; i < ib; ++i) line[i] += weight;
            // A span cut at the right border has ib == w, one past the row; its last pixel has
            // been added already.
            if (ib < w) line[ib] += static_cast<float>(b - ib) * weight;
          }
        }
      }
    }
  }
  return result;
}

void Canvas::Composite(const Coverage& coverage, const Paint& paint, Blend blend) {
  for (int y = coverage.y0; y < coverage.y1; ++y) {
    for (int cx = 0; cx < coverage.w; ++cx) {
      int x = cx + coverage.x0;
      size_t i = static_cast<size_t>(y) * width_ + x;
      float c = std::min(1.0f, coverage.cov[static_cast<size_t>(y) * coverage.w + cx]);
      if (c <= 0.0f) continue;
      Colour p = paint(x + 0.5, y + 0.5);
      float a = p.a * c;
      float* d = px_.data() + i * 4;
      if (blend == Blend::kNormal) {
        d[0] = p.r * a + d[0] * (1 - a);
        d[1] = p.g * a + d[1] * (1 - a);
        d[2] = p.b * a + d[2] * (1 - a);
        d[3] = a + d[3] * (1 - a);
      } else {
        // Colour adds up to 1 at most but alpha takes the larger value, so repeated adds can lift
        // colour above alpha; Rgba8 clamps the quotient.
        d[0] = std::min(1.0f, d[0] + p.r * a);
        d[1] = std::min(1.0f, d[1] + p.g * a);
        d[2] = std::min(1.0f, d[2] + p.b * a);
        d[3] = std::min(1.0f, std::max(d[3], a));
      }
    }
  }
}

// All polygons of a path share one coverage, so where they overlap the paint is blended once;
// separate calls would blend it twice.
void Canvas::Fill(const Path& path, const Paint& paint, Blend blend) {
  Composite(CoverageOf(*this, path), paint, blend);
}

void Canvas::Shade(const std::function<Colour(double, double)>& f) {
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      Colour c = f(x + 0.5, y + 0.5);
      float* d = px_.data() + (static_cast<size_t>(y) * width_ + x) * 4;
      d[0] = c.r * c.a;
      d[1] = c.g * c.a;
      d[2] = c.b * c.a;
      d[3] = c.a;
    }
  }
}

// Clips what falls outside this canvas. The source is already premultiplied, so its colour is
// scaled by the opacity alone and not by its alpha again.
void Canvas::Draw(const Canvas& o, int dx, int dy, Blend blend, double opacity) {
  float k = static_cast<float>(opacity);
  for (int y = 0; y < o.height_; ++y) {
    int ty = y + dy;
    if (ty < 0 || ty >= height_) continue;
    for (int x = 0; x < o.width_; ++x) {
      int tx = x + dx;
      if (tx < 0 || tx >= width_) continue;
      const float* s = o.px_.data() + (static_cast<size_t>(y) * o.width_ + x) * 4;
      float* d = px_.data() + (static_cast<size_t>(ty) * width_ + tx) * 4;
      float a = s[3] * k;
      if (blend == Blend::kNormal) {
        for (int c = 0; c < 3; ++c) d[c] = s[c] * k + d[c] * (1 - a);
        d[3] = a + d[3] * (1 - a);
      } else {
        for (int c = 0; c < 3; ++c) d[c] = std::min(1.0f, d[c] + s[c] * k);
        d[3] = std::min(1.0f, std::max(d[3], a));
      }
    }
  }
}

namespace {

// One box pass along rows (stride 1 pixel) or columns, zero outside.
void BoxPass(std::vector<float>& px, int w, int h, int r, bool columns) {
  int n = columns ? h : w, lines = columns ? w : h;
  // The finished line waits here, because the running sum still has to subtract the unblurred
  // values of pixels already passed.
  std::vector<float> tmp(static_cast<size_t>(n) * 4);
  float scale = 1.0f / (2 * r + 1);
  for (int l = 0; l < lines; ++l) {
    auto at = [&](int i) -> float* {
      size_t p = columns ? static_cast<size_t>(i) * w + l : static_cast<size_t>(l) * w + i;
      return px.data() + p * 4;
    };
    float sum[4] = {0, 0, 0, 0};
    for (int i = -r; i <= r; ++i) {
      if (i < 0 || i >= n) continue;
      for (int c = 0; c < 4; ++c) sum[c] += at(i)[c];
    }
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < 4; ++c) tmp[static_cast<size_t>(i) * 4 + c] = sum[c] * scale;
      // Slides the window by one, so the cost per pixel does not grow with r: with r = 2, moving
      // on from i = 4 drops pixel 2 and takes in pixel 7.
      int out = i - r, in = i + r + 1;
      if (out >= 0)
        for (int c = 0; c < 4; ++c) sum[c] -= at(out)[c];
      if (in < n)
        for (int c = 0; c < 4; ++c) sum[c] += at(in)[c];
    }
    for (int i = 0; i < n; ++i) std::memcpy(at(i), &tmp[static_cast<size_t>(i) * 4], sizeof(float) * 4);
  }
}

}  // namespace

void Canvas::Blur(double radius) {
  // A radius of 10 gives lround(5.88) = 6, a box 13 pixels wide; the lower limit of 1 means that
  // even a radius of 0 blurs a little.
  int r = std::max(1, static_cast<int>(std::lround(radius / 1.7)));
  for (int pass = 0; pass < 3; ++pass) {
    BoxPass(px_, width_, height_, r, false);
    BoxPass(px_, width_, height_, r, true);
  }
}

void Canvas::Glow(const Path& path, double radius, Colour c, double strength, Blend blend) {
  Canvas layer(width_, height_);
  layer.Fill(path, Solid(c));
  layer.Blur(radius);
  for (float& v : layer.px_) v = std::min(1.0f, static_cast<float>(v * strength));
  Draw(layer, 0, 0, blend);
}

// One random value per pixel shifts r, g and b alike, by up to half of amount either way. It is
// scaled by alpha and the result held within 0..alpha, because the colours are premultiplied.
void Canvas::Noise(uint64_t seed, double amount) {
  Random rng(seed);
  for (size_t i = 0; i < px_.size(); i += 4) {
    float n = static_cast<float>((rng.Unit() - 0.5) * amount) * px_[i + 3];
    for (int c = 0; c < 3; ++c) px_[i + c] = std::clamp(px_[i + c] + n, 0.0f, px_[i + 3]);
  }
}

std::vector<uint8_t> Canvas::Rgba8() const {
  std::vector<uint8_t> out(static_cast<size_t>(width_) * height_ * 4);
  for (size_t i = 0; i < out.size(); i += 4) {
    float a = std::clamp(px_[i + 3], 0.0f, 1.0f);
    for (int c = 0; c < 3; ++c) {
      // Undoes the premultiplication: 0.25 at alpha 0.5 becomes 0.5 and is stored as 128. Alpha 0
      // would divide by zero.
      float v = a > 0 ? px_[i + c] / a : 0.0f;
      out[i + c] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    }
    out[i + 3] = static_cast<uint8_t>(std::lround(a * 255.0f));
    if (out[i + 3] == 0) out[i] = out[i + 1] = out[i + 2] = 0;  // no colour where nothing shows
  }
  return out;
}

bool Canvas::Opaque() const {
  for (size_t i = 3; i < px_.size(); i += 4) {
    // From 254.5 / 255 upwards Rgba8 rounds alpha to 255, so dropping the alpha channel of such a
    // picture loses nothing.
    if (px_[i] < 254.5f / 255.0f) return false;
  }
  return true;
}

// ---------------------------------------------------------------- encoders

namespace {

void PngWrite(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

void PngFlush(png_structp) {}

// Writes the rows (RGBA, or RGB when opaque) into out; false when libpng
// gives up. libpng leaves by longjmp to the setjmp here, which runs no
// destructors and keeps no locals, so everything lives in the caller.
bool WritePng(png_structp png, png_infop info, const uint8_t* rgba, int w, int h, bool opaque, uint8_t* row,
              std::vector<uint8_t>* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, PngWrite, PngFlush);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, w, h, 8, opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = rgba + static_cast<size_t>(y) * w * 4;
    if (opaque) {
      for (int x = 0; x < w; ++x) std::memcpy(row + static_cast<size_t>(x) * 3, src + x * 4, 3);
    } else {
      std::memcpy(row, src, static_cast<size_t>(w) * 4);
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::vector<uint8_t> EncodePng(const Canvas& canvas) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> rgba = canvas.Rgba8();
  std::vector<uint8_t> row(static_cast<size_t>(canvas.width()) * 4);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool written = png && info &&
                 WritePng(png, info, rgba.data(), canvas.width(), canvas.height(), canvas.Opaque(), row.data(), &out);
  png_destroy_write_struct(&png, &info);
  // After a failure out may already hold the start of a file, so an empty vector is returned in
  // its place.
  if (!written) return {};
  return out;
}

// JPEG has no alpha, so the straight colour is written as it is and fully transparent pixels go in
// as black.
std::vector<uint8_t> EncodeJpeg(const Canvas& canvas, int quality) {
  std::vector<uint8_t> rgba = canvas.Rgba8();
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the buffer and may replace it as the output grows; buffer and size are final
  // only after jpeg_finish_compress.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(canvas.width());
  cinfo.image_height = static_cast<JDIMENSION>(canvas.height());
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Needs in_color_space set first and resets the quality, so jpeg_set_quality has to follow.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(canvas.width()) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    const uint8_t* src = rgba.data() + static_cast<size_t>(cinfo.next_scanline) * canvas.width() * 4;
    for (int x = 0; x < canvas.width(); ++x) std::memcpy(&row[static_cast<size_t>(x) * 3], src + x * 4, 3);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  // jpeg_destroy_compress leaves the output buffer to the caller; it comes from malloc, so free
  // releases it.
  std::free(buffer);
  return out;
}

}  // namespace zt::gamedata
