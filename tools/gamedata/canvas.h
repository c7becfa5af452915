// A small float RGBA canvas for the game's pictures: anti-aliased polygon
// fills (non-zero rule, 5 sub-rows with exact horizontal coverage) with solid
// or computed paints, normal and additive blending, blurs for glows and soft
// shadows, and PNG / JPEG encoding. Pixels are kept premultiplied so that
// blurs and blends do not bleed dark fringes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/gamedata/basics.h"

namespace zt::gamedata {

// A straight (not premultiplied) colour, components 0..1.
struct Colour {
  float r = 0, g = 0, b = 0, a = 1;
};
Colour Rgb(int r, int g, int b, double a = 1.0);
Colour Mix(Colour a, Colour b, double t);

using Polygon = std::vector<Vec2>;
using Path = std::vector<Polygon>;
// The paint of a point: its straight colour.
using Paint = std::function<Colour(double x, double y)>;

enum class Blend { kNormal, kAdd };

// Path helpers (pixel coordinates, y down).
Polygon RectPolygon(double x0, double y0, double x1, double y1);
Polygon RoundRectPolygon(double x0, double y0, double x1, double y1, double radius);
Polygon EllipsePolygon(double cx, double cy, double rx, double ry, int segments = 96);
// The outline band between two rectangles (an empty frame); non-zero rule.
Path FramePath(double x0, double y0, double x1, double y1, double thickness, double radius);
// A thick open or closed polyline as one quad per segment plus round joins.
Path StrokePath(const std::vector<Vec2>& points, double width, bool closed);
// A ring sector (angles in radians, clockwise on screen from the +x axis).
Polygon ArcBand(double cx, double cy, double r0, double r1, double a0, double a1, int segments = 64);
// Maps every point of a path (skew, scale, move).
Path Transform(const Path& path, const std::function<Vec2(Vec2)>& f);

Paint Solid(Colour c);
// Linear gradient from p0 (colour c0) to p1 (c1), clamped at both ends.
Paint Linear(Vec2 p0, Colour c0, Vec2 p1, Colour c1);
// Gradient through stops (t, colour) along p0 -> p1.
Paint LinearStops(Vec2 p0, Vec2 p1, std::vector<std::pair<double, Colour>> stops);
Paint Radial(Vec2 centre, double radius, Colour inner, Colour outer);

// Coverage of a path over the columns x0 .. x0 + w and the rows y0 .. y1.
struct Coverage {
  int x0 = 0, w = 0, y0 = 0, y1 = 0;
  std::vector<float> cov;  // w per row, all rows of the canvas
};

class Canvas {
 public:
  Canvas(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }

  void Fill(const Path& path, const Paint& paint, Blend blend = Blend::kNormal);
  void Fill(const Polygon& polygon, const Paint& paint, Blend blend = Blend::kNormal) {
    Fill(Path{polygon}, paint, blend);
  }
  // Every pixel through a function of its centre (backgrounds, textures).
  void Shade(const std::function<Colour(double x, double y)>& f);
  // Draws another canvas over this one at an offset.
  void Draw(const Canvas& other, int dx, int dy, Blend blend = Blend::kNormal, double opacity = 1.0);
  // Gaussian-like blur (three box passes) of all four channels.
  void Blur(double radius);
  // The path blurred by radius in one colour, drawn under what follows.
  void Glow(const Path& path, double radius, Colour c, double strength = 1.0, Blend blend = Blend::kNormal);
  void Noise(uint64_t seed, double amount);  // grain on the colour, alpha kept

  // Straight 8-bit RGBA, rows top to bottom.
  std::vector<uint8_t> Rgba8() const;
  bool Opaque() const;

 private:
  friend Coverage CoverageOf(const Canvas&, const Path&);
  int width_, height_;
  std::vector<float> px_;  // premultiplied r, g, b, a
  void Composite(const Coverage& coverage, const Paint& paint, Blend blend);
};

// Encoders; deterministic (no time stamps, fixed settings). Opaque pictures
// are written as RGB, others as RGBA.
std::vector<uint8_t> EncodePng(const Canvas& canvas);
std::vector<uint8_t> EncodeJpeg(const Canvas& canvas, int quality);

}  // namespace zt::gamedata
