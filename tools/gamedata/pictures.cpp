/*
 * Draws 2D images as vector shapes, gradients and seeded noise on a Canvas, chosen by name.
 * Picture splits a backslash path into directory and file and walks a chain of tests. ModelTexture
 * does the same for bare texture names and hands car paints on to Picture. Both give a 0 by 0
 * canvas for a name they don't match, though the race directories fall back to a labelled
 * placeholder. The menu maps, thumbnails, title and loading scenes read the course list, so it
 * must hold the three courses in the order of kCourseNames; paints don't touch it. Noise seeds
 * come from names or constants, so repeated runs draw the same grain.
 */
#include "tools/gamedata/pictures.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "tools/gamedata/models.h"
#include "tools/gamedata/text.h"

namespace zt::gamedata {

const char kTitlePromptText[] = "PRESS X";
const char kDemoBannerText[] = "DEMONSTRATION  -  PRESS X";

namespace {

// ---------------------------------------------------------------- palette and helpers

const Colour kNavy = Rgb(10, 22, 52), kDeep = Rgb(4, 8, 22), kCyan = Rgb(60, 200, 255), kOrange = Rgb(255, 140, 30),
             kWhite = Rgb(255, 255, 255), kBlack = Rgb(0, 0, 0), kGold = Rgb(255, 210, 70), kRed = Rgb(235, 40, 40);

// Replaces the alpha instead of scaling it, and works on a copy, so the palette constants stay as
// they are. WithAlpha(kOrange, 0) keeps the orange channels, which lets a gradient fade out
// without changing hue.
Colour WithAlpha(Colour c, double a) {
  c.a = static_cast<float>(a);
  return c;
}

// A word with a vertical gradient fill, a dark outline and an optional glow.
void Word(Canvas& c, const std::string& text, Box box, Colour top, Colour bottom, double outline = 3,
          Colour glow = WithAlpha(kCyan, 0), double glowRadius = 0, double skew = 0.18, Font font = Font::kLatinBold) {
  Path p = TextInBox(text, font, box.height() * 1.25, box, skew);
  // The gradient below runs over the bounds of the fitted letters, not over the box, so the full
  // range from top to bottom colour shows even when the letters are lower than the box.
  Box b = Bounds(p);
  // Needs both a visible colour and a radius. Callers that pass kCyan with radius 0 want no glow;
  // they fill those places only to reach the skew argument.
  if (glow.a > 0 && glowRadius > 0) c.Glow(p, glowRadius, glow, 1.6);
  if (outline > 0) {
    // The outline is twelve copies of the word, shifted 30 degrees apart round a circle of radius
    // `outline`: for 3 pixels, k = 0 moves it by (3, 0) and k = 3 by (0, 3). The copies cover the
    // letters' inside too, so the real fill has to come after them.
    for (int k = 0; k < 12; ++k) {
      double a = 2 * kPi * k / 12;
      Vec2 d{std::cos(a) * outline, std::sin(a) * outline};
      c.Fill(Transform(p, [d](Vec2 v) { return v + d; }), Solid(WithAlpha(kDeep, 0.9)));
    }
  }
  c.Fill(p, Linear({0, b.y0}, top, {0, b.y1}, bottom));
}

Box B(double x0, double y0, double x1, double y1) { return Box{x0, y0, x1, y1}; }

// A never-drawn picture: small, plainly marked.
Canvas Placeholder(const std::string& text, int w = 128, int h = 64) {
  Canvas c(w, h);
  // The one-pixel inset keeps the rounded edge inside the canvas; at the default size the text
  // gets the box 8..120 by 16..48.
  c.Fill(RoundRectPolygon(1, 1, w - 1, h - 1, 8), Solid(WithAlpha(kNavy, 0.8)));
  Word(c, text, B(8, h * 0.25, w - 8, h * 0.75), kWhite, Rgb(180, 200, 220), 1, kCyan, 0, 0);
  return c;
}

// An announcement: the word, a tight glow or a wide one (layers 2 and 3,
// drawn additively by the race), on transparent ground.
Canvas Logo(const std::string& text, int w, int h, int layer, Colour a, Colour b, Colour glow) {
  Canvas c(w, h);
  // The three layers of an announcement share this box, and the glow branch repeats Word's font,
  // 1.25 height factor and 0.18 skew. Change one without the other and the glows no longer lie
  // under the letters.
  Box box = B(w * 0.06, h * 0.18, w * 0.94, h * 0.82);
  if (layer == 1) {
    Word(c, text, box, a, b, 4, glow, 10);
  } else {
    Path p = TextInBox(text, Font::kLatinBold, box.height() * 1.25, box, 0.18);
    // Layer 2 is a tight, strong glow of radius 6 with a pale body of the word on top; other
    // layers get a weaker glow of radius 16 and no body.
    c.Glow(p, layer == 2 ? 6 : 16, glow, layer == 2 ? 2.2 : 1.6);
    if (layer == 2) c.Fill(p, Solid(WithAlpha(Mix(glow, kWhite, 0.5), 0.8)));
  }
  return c;
}

Canvas Label(const std::string& text, int w, int h, Colour top = kWhite, Colour bottom = Rgb(170, 220, 255)) {
  Canvas c(w, h);
  // Outline and glow grow with the picture height: at h = 200 they are about 6.7 and 20 pixels.
  // Below h = 60 the outline stays at 2, so a 48-pixel label doesn't get a hairline of 1.6.
  Word(c, text, B(w * 0.04, h * 0.15, w * 0.96, h * 0.85), top, bottom, std::max(2.0, h / 30.0), kCyan, h / 10.0);
  return c;
}

// ---------------------------------------------------------------- course views

// A small painter's-order renderer of the course: flat-shaded triangles
// under a sky, with distance haze. Enough for thumbnails and backdrops.
Canvas CourseView(const Course& course, double s, int w, int h, double height, double lookDown, Colour skyTop,
                  Colour skyBottom, Colour haze, double side = 0) {
  Canvas c(w, h);
  c.Fill(RectPolygon(0, 0, w, h), Linear({0, 0}, skyTop, {0, h * 0.6}, skyBottom));
  // The camera stands at distance `s` along the course, moved sideways by `side` and raised by
  // `height`. It takes its heading from 300 units further on, so the view turns into a coming
  // bend.
  Vec3 eye = course.At(s, side, height);
  Vec2 hd = course.Heading(s + 300);
  // A course point's 2D y is the world's z, hence hd.y in the third place. `lookDown` is the
  // downward part before normalising, so 0.06 tilts the view slightly and 0.18 clearly.
  Vec3 fwd = Unit(Vec3{hd.x, -lookDown, hd.y});
  // Right comes from crossing world up with the view direction, so this works only while the view
  // isn't straight up or down; the heading part of `fwd` sees to that.
  Vec3 right = Unit(Cross(Vec3{0, 1, 0}, fwd));
  Vec3 up = Cross(fwd, right);
  // With a focal length of 0.9 widths, half the picture spans atan(0.5 / 0.9), about 29 degrees,
  // so the view is about 58 degrees wide whatever the canvas size.
  double focal = w * 0.9;
  struct Item {
    Polygon poly;
    double depth;
    Colour colour;
  };
  std::vector<Item> items;
  Vec3 light = Unit(Vec3{0.3, 1, -0.4});
  // clang-format off
  const Colour frameColour[] = {kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack,
                                Rgb(70, 72, 78), Rgb(80, 140, 60), Rgb(200, 200, 205), Rgb(220, 60, 50),
                                Rgb(230, 230, 230), Rgb(40, 110, 45), Rgb(110, 120, 150), Rgb(170, 175, 185),
                                Rgb(200, 200, 205), Rgb(240, 240, 250), Rgb(240, 180, 40), Rgb(30, 30, 30),
                                Rgb(200, 210, 220)};
  // clang-format on
  for (const Triangle& t : Triangles(course.model)) {
    // frameColour is indexed by frame number and ends at 20, so a model with a new, higher frame
    // needs a colour added there or a skip here.
    if (t.frame < kRoadFrame || t.frame == 19 || t.frame == 20) continue;
    Polygon poly;
    double depth = 0;
    bool ok = true;
    for (const Vec3& p : t.p) {
      Vec3 d = p - eye;
      double z = Dot(d, fwd);
      // There is no clipping: one corner nearer than 5 units or beyond 60000 drops the whole
      // triangle. The near limit also keeps the division by z below away from zero and from points
      // behind the camera.
      if (z < 5 || z > 60000) {
        ok = false;
        break;
      }
      // Perspective projection; up is subtracted because canvas y grows downwards. At 800 pixels
      // wide the focal length is 720, so a point 100 units right at z = 1000 lands 72 pixels right
      // of the centre, at x = 472.
      poly.push_back({w / 2.0 + Dot(d, right) / z * focal, h / 2.0 - Dot(d, up) / z * focal});
      // The farthest corner stands for the whole triangle, both for the drawing order and for the
      // haze.
      depth = std::max(depth, z);
    }
    if (!ok) continue;
    Box b = Bounds({poly});
    if (b.x1 < 0 || b.x0 > w || b.y1 < 0 || b.y0 > h) continue;
    // The absolute value lights a triangle the same from either side, so winding doesn't matter
    // here; the factor stays between 0.55 and 1.
    double shade = 0.55 + 0.45 * std::fabs(Dot(t.Normal(), light));
    Colour col = frameColour[t.frame];
    col = Colour{static_cast<float>(col.r * shade), static_cast<float>(col.g * shade),
                 static_cast<float>(col.b * shade), 1};
    // Haze grows in a straight line up to 30000 units and then stops. At 15000 the colour is 42.5%
    // haze; at the far limit it is 85%, so 15% of the surface's own colour is left.
    double fog = std::min(1.0, depth / 30000);
    items.push_back({poly, depth, Mix(col, haze, fog * 0.85)});
  }
  // Farthest first, because there is no depth buffer: nearer triangles simply paint over those
  // behind them.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.depth > b.depth; });
  for (const Item& it : items) c.Fill(it.poly, Solid(it.colour));
  return c;
}

// The three sky and haze colours feed CourseView; the accent colours only the course's logo.
struct Theme {
  Colour skyTop, skyBottom, haze, accent;
};
// Takes the same index as the course list and kCourseNames; whatever isn't 0 or 1 gets the third
// theme.
Theme ThemeOf(int course) {
  if (course == 0) return {Rgb(40, 110, 220), Rgb(170, 215, 250), Rgb(190, 220, 245), Rgb(80, 200, 120)};
  if (course == 1) return {Rgb(150, 170, 190), Rgb(235, 238, 240), Rgb(240, 240, 240), Rgb(90, 160, 255)};
  return {Rgb(70, 75, 95), Rgb(160, 150, 150), Rgb(150, 145, 150), Rgb(255, 120, 60)};
}

// The centre line fitted into a box (for menu maps).
std::vector<Vec2> Outline(const Course& course, Box box) {
  // Samples the centre line every 250 units, tracking the extent as it goes, because the scale
  // can't be known before the last point.
  std::vector<Vec2> pts;
  double x0 = 1e30, x1 = -1e30, z0 = 1e30, z1 = -1e30;
  for (double s = 0; s < course.length; s += 250) {
    Vec2 p = course.Point(s);
    pts.push_back(p);
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), z0 = std::min(z0, p.y), z1 = std::max(z1, p.y);
  }
  // One scale for both axes keeps the shape undistorted, and the smaller ratio makes it fit. A
  // course 58000 by 16000 units in a box of 290 by 160 gives min(0.005, 0.01) = 0.005.
  double k = std::min(box.width() / (x1 - x0), box.height() / (z1 - z0));
  double cx = (box.x0 + box.x1) / 2, cy = (box.y0 + box.y1) / 2;
  // Centres the course's extent on the box. The second axis is negated so that greater world z is
  // higher on the picture.
  for (Vec2& p : pts) p = {cx + (p.x - (x0 + x1) / 2) * k, cy - (p.y - (z0 + z1) / 2) * k};
  return pts;
}

// The position in this table is the course number used for the course list, ThemeOf and
// kCourseTitles, so the orders must change together. The names themselves are matched against file
// names.
const char* kCourseNames[3] = {"Beginner", "Advanced", "Expert"};
const char* kCourseTitles[3] = {"Lakeside Ring", "Mistral Hills", "Cinder Pass"};

// ---------------------------------------------------------------- cars

const char* kCarNames[5] = {"SC430", "GT-R", "HSV010", "NSX", "CT9A"};
// Display names, parallel to kCarNames, kColour0 and kColour1 and indexed by the car number that
// also goes to GameCarShape.
const char* kCarTitles[5] = {"Aurel SC", "Kestrel GT", "Halcyon 010", "Nimbus SX", "Corsa T9"};

// Names not listed above the last line fall through to the red, so a new paint file needs its own
// test here.
Colour PaintColour(const std::string& file) {
  if (file == "0White.png") return Rgb(236, 238, 242);
  if (file == "0WRBlueMica.png") return Rgb(22, 60, 160);
  if (file == "0Silver.png") return Rgb(172, 178, 186);
  return Rgb(170, 24, 30);  // 0VintageRed
}
// First paint of each car. The plain menu picture and the model's paint texture both read this
// table, so the two agree; kColour1 is for the menu pictures with "_2" in the name.
const char* kColour0[5] = {"0White.png", "0WRBlueMica.png", "0Silver.png", "0White.png", "0VintageRed.png"};
const char* kColour1[5] = {"0VintageRed.png", "0White.png", "0Silver.png", "0Silver.png", "0WRBlueMica.png"};

// A side view of a body from its own shape.
void CarSide(Canvas& c, int car, Colour paint, Box box) {
  CarShape s = GameCarShape(car);
  MqoModel body = CarBody(s);
  // Leaves 45 units beyond tail and nose, then scales the length to the box width. A reach of -205
  // to 205 spans 500 units, so a 300-pixel box gives k = 0.6. Height isn't fitted, so the box must
  // be tall enough for the body.
  double f0 = s.tailReach - 45, f1 = s.noseReach + 45;
  double k = box.width() / (f1 - f0);
  double ground = box.y1;
  // Model to picture: forward is -z and goes to the right. Model height 0 is at the axles, so
  // adding the wheel radius puts the bottom of the wheels on the ground line.
  auto P = [&](const Vec3& v) { return Vec2{box.x0 + (-v.z - f0) * k, ground - (v.y + s.wheelRadius) * k}; };
  c.Fill(EllipsePolygon((box.x0 + box.x1) / 2, ground, box.width() * 0.5, 6, 48), Solid(WithAlpha(kBlack, 0.35)));
  // Painter's order: the far side first, the near (left, +x) side last.
  struct Face {
    double depth;
    Polygon poly;
    Colour colour;
  };
  std::vector<Face> faces;
  for (const Triangle& t : Triangles(body, 0)) {
    Vec3 n = t.Normal();
    // Drops faces clearly turned away from the viewer on the +x side. The margin of -0.3 keeps
    // roof and bonnet faces, whose normals point mostly up and have an x near zero.
    if (n.x < -0.3) continue;
    Polygon poly{P(t.p[0]), P(t.p[1]), P(t.p[2])};
    // Light comes from above and a little from the viewer: a flat top gets 0.5 + 0.5 * 0.7 = 0.85,
    // a face turned straight to the viewer 0.75, and a downward one not less than 0.5.
    double shade = 0.5 + 0.5 * std::clamp(n.y * 0.7 + n.x * 0.5, 0.0, 1.0);
    Colour col{static_cast<float>(paint.r * shade), static_cast<float>(paint.g * shade),
               static_cast<float>(paint.b * shade), 1};
    double y = (t.p[0].y + t.p[1].y + t.p[2].y) / 3;
    double f = -(t.p[0].z + t.p[1].z + t.p[2].z) / 3;
    // The body has no separate glass here, so height decides: faces centred above 0.45 of s.roof,
    // between tail and nose, are mixed 55% towards dark blue.
    if (y > s.roof * 0.45 && f > s.tailReach && f < s.noseReach) col = Mix(col, Rgb(25, 35, 55), 0.55);
    // Comes last so that it overrides paint and glass: faces centred within 10 units of the ground
    // become the dark sill.
    if (y < -s.wheelRadius + 10) col = Rgb(22, 22, 24);
    faces.push_back({(t.p[0].x + t.p[1].x + t.p[2].x) / 3, poly, col});
  }
  // Ascending x puts the viewer's side last. The stable sort keeps faces of equal depth in model
  // order, so ties don't depend on the sort's inner workings.
  std::stable_sort(faces.begin(), faces.end(), [](const Face& a, const Face& b) { return a.depth < b.depth; });
  for (const Face& f : faces) c.Fill(f.poly, Solid(f.colour));
  // Wheels go on after the body, since they would otherwise vanish under its side. P negates z,
  // hence -axle; the centre sits one wheel radius above the ground, so the tyre just touches it.
  for (double axle : {s.frontAxle, s.rearAxle}) {
    Vec2 centre = P(Vec3{0, 0, -axle});
    double r = s.wheelRadius * k;
    c.Fill(EllipsePolygon(centre.x, centre.y, r, r), Solid(Rgb(20, 20, 22)));
    c.Fill(EllipsePolygon(centre.x, centre.y, r * 0.62, r * 0.62),
           Radial(centre, r * 0.62, Rgb(220, 222, 228), Rgb(120, 124, 130)));
    c.Fill(EllipsePolygon(centre.x, centre.y, r * 0.15, r * 0.15), Solid(Rgb(60, 60, 64)));
  }
}

// ---------------------------------------------------------------- head-up display

Canvas DigitStrip(int set) {
  // Ten cells of 48 pixels, with digit d in cell d. Sets 1 and 2 are blue-white and gold; another
  // number gives the green one.
  Canvas c(480, 72);
  Colour top = set == 1 ? kWhite : set == 2 ? kGold : Rgb(140, 255, 170);
  Colour bottom = set == 1 ? Rgb(150, 210, 255) : set == 2 ? kOrange : Rgb(40, 170, 90);
  for (int d = 0; d < 10; ++d) {
    // Ink within 42 of the 48-pixel cell: glyphs stand 34 apart at scale 0.8.
    Word(c, std::string(1, static_cast<char>('0' + d)), B(d * 48 + 7, 8, d * 48 + 41, 64), top, bottom, 2.2,
         WithAlpha(kCyan, 0), 0, set == 2 ? 0.12 : 0.08);
  }
  return c;
}

Canvas SymbolStrip() {
  Canvas c(240, 72);
  const Colour top = kWhite, bottom = Rgb(150, 210, 255);
  // Outlines a shape the way Word does. The gradient is fixed from 10 to 64 instead of following
  // the shape's bounds, so a low mark such as the point takes the tone digits have at that height.
  // The index isn't used for placing: shapes arrive already in strip coordinates.
  auto cell = [&](int i, const Path& p) {
    for (int k = 0; k < 12; ++k) {
      double a = 2 * kPi * k / 12;
      Vec2 d{std::cos(a) * 2.2, std::sin(a) * 2.2};
      c.Fill(Transform(p, [d](Vec2 v) { return v + d; }), Solid(WithAlpha(kDeep, 0.9)));
    }
    c.Fill(p, Linear({0, 10}, top, {0, 64}, bottom));
    (void)i;
  };
  // Turns a rectangle given inside cell i into strip coordinates: in cell 2, x 10..38 becomes
  // 106..134. The thousands mark isn't a rectangle and does the same sum by hand.
  auto at = [](int i, double x0, double y0, double x1, double y1) {
    return RectPolygon(i * 48 + x0, y0, i * 48 + x1, y1);
  };
  cell(0, {at(0, 20, 20, 28, 30), at(0, 20, 46, 28, 56)});                                  // time separator
  cell(1, {at(1, 16, 12, 21, 26), at(1, 27, 12, 32, 26)});                                  // seconds mark
  cell(2, {at(2, 10, 35, 38, 42)});                                                         // dash
  cell(3, {at(3, 20, 50, 28, 58)});                                                         // point
  cell(4, {{{4 * 48 + 20, 50}, {4 * 48 + 29, 50}, {4 * 48 + 24, 64}, {4 * 48 + 17, 64}}});  // thousands mark
  return c;
}

Canvas Meter(bool cover) {
  Canvas c(512, 512);
  // Dial and cover take their positions from this one hub, so the cover's cap lies exactly over
  // the dial's centre when the two are stacked.
  const Vec2 hub{288, 279};  // the needle pivot: 32 right of and 23 below the centre
  const double r = 218;
  // Screen angles: the needle points left at 0 and turns clockwise.
  auto dir = [](double degrees) {
    // Angle 0 gives (-1, 0), straight left, and 90 gives (0, -1), which is up on a canvas whose y
    // grows downwards; so growing angles turn clockwise.
    double a = degrees * kPi / 180;
    return Vec2{-std::cos(a), -std::sin(a)};
  };
  if (!cover) {
    c.Fill(EllipsePolygon(hub.x, hub.y, r + 12, r + 12, 128),
           Radial(hub, r + 12, Rgb(30, 36, 52, 0.92), Rgb(8, 10, 18, 0.92)));
    c.Fill(Path{EllipsePolygon(hub.x, hub.y, r + 12, r + 12, 128),
                [&] {
                  // The inner circle is reversed to run against the outer one, which makes it a
                  // hole: only the ring from radius 222 to 230 is filled.
                  Polygon p = EllipsePolygon(hub.x, hub.y, r + 4, r + 4, 128);
                  std::reverse(p.begin(), p.end());
                  return p;
                }()},
           Solid(Rgb(160, 170, 190)));
    // Scale: -45 to +95 degrees from nine o'clock, ten major steps, a red end.
    auto band = [&](double d0, double d1, double r0, double r1, Colour col) {
      // ArcBand wants canvas angles, and atan2 jumps from 180 to -180 on the left side. The main
      // band runs from 135 degrees to -85; adding a full turn makes that 275, an arc of 140
      // degrees clockwise instead of one going backwards.
      double a0 = std::atan2(dir(d0).y, dir(d0).x), a1 = std::atan2(dir(d1).y, dir(d1).x);
      if (a1 < a0) a1 += 2 * kPi;
      c.Fill(ArcBand(hub.x, hub.y, r0, r1, a0, a1, 48), Solid(col));
    };
    band(-45, 95, r - 26, r - 20, Rgb(200, 210, 230));
    band(75, 95, r - 40, r - 20, Rgb(230, 40, 30));
    for (int k = 0; k <= 28; ++k) {
      // Ticks stand 5 degrees apart and every fourth is major. k = 8 is at -5 degrees and labelled
      // 8 / 4 * 2 = 4; the last, k = 28, is at 95 degrees and labelled 14. So 10 degrees stand for
      // 1000 rpm, and the red part from 75 degrees begins at 12.
      double d = -45 + 5 * k;
      bool major = k % 4 == 0;
      Vec2 u = dir(d);
      // The tick's direction turned by a right angle; half the tick's thickness is laid off along
      // it on either side.
      Vec2 n{-u.y, u.x};
      double r0 = major ? r - 52 : r - 40, r1 = r - 20, hw = major ? 3.2 : 1.6;
      c.Fill(Polygon{hub + u * r0 + n * hw, hub + u * r1 + n * hw, hub + u * r1 - n * hw, hub + u * r0 - n * hw},
             Solid(d >= 75 ? Rgb(255, 90, 70) : kWhite));
      if (major) {
        // Labels are centred 138 pixels from the hub, inside the major ticks' inner end at 166,
        // and stay upright because only their centres follow the angle.
        Vec2 p = hub + u * (r - 80);
        std::string label = std::to_string(k / 4 * 2);
        c.Fill(TextInBox(label, Font::kLatinBold, 40, B(p.x - 20, p.y - 16, p.x + 20, p.y + 16), 0), Solid(kWhite));
      }
    }
    c.Fill(TextInBox("x1000rpm", Font::kLatinBold, 20, B(hub.x - 150, hub.y + 40, hub.x - 40, hub.y + 62), 0),
           Solid(Rgb(150, 170, 200)));
  } else {
    // Cover: glass sheen and the cap on the hub.
    Polygon glass = EllipsePolygon(hub.x - 40, hub.y - 80, r * 0.85, r * 0.45, 96);
    // The sheen fades from faint white at the top to nothing at hub height, so the needle and the
    // lower dial aren't veiled.
    c.Fill(glass, Linear({0, hub.y - 180}, Rgb(255, 255, 255, 0.22), {0, hub.y}, Rgb(255, 255, 255, 0.0)));
    c.Fill(EllipsePolygon(hub.x, hub.y, 30, 30),
           Radial({hub.x - 8, hub.y - 8}, 34, Rgb(230, 235, 245), Rgb(70, 76, 90)));
    c.Fill(EllipsePolygon(hub.x, hub.y, 10, 10), Solid(Rgb(30, 32, 40)));
  }
  return c;
}

Canvas Needle() {
  // The pivot is the middle of this canvas, so changing the size moves it. Drawn pointing left,
  // the needle is at Meter's angle 0; the scale's zero is 45 degrees anticlockwise from there.
  Canvas c(410, 300);
  // From the centre (205, 150) to the left edge.
  Polygon p{{205 + 18, 150 - 9}, {205 + 18, 150 + 9}, {4, 150 + 3}, {0, 150}, {4, 150 - 3}};
  c.Glow({p}, 6, Rgb(255, 80, 30), 0.9);
  c.Fill(p, Linear({0, 140}, Rgb(255, 180, 80), {0, 160}, Rgb(230, 50, 20)));
  return c;
}

// ---------------------------------------------------------------- scenes

Canvas Scene(const std::vector<Course>& courses, int course, double s, bool title) {
  // The index picks both the theme and the course; it goes into the list unchecked, so the list
  // must reach that far.
  Theme t = ThemeOf(course);
  Canvas c = CourseView(courses[static_cast<size_t>(course)], s, 800, 600, 140, 0.06, t.skyTop, t.skyBottom, t.haze);
  if (title) {
    // Calm bottom-left corner and the band of the choice window.
    c.Fill(RectPolygon(0, 560, 420, 600), Linear({0, 560}, Rgb(0, 0, 0, 0.0), {0, 600}, Rgb(0, 0, 0, 0.75)));
    c.Fill(RectPolygon(0, 420, 800, 510), Linear({0, 420}, Rgb(0, 0, 0, 0.0), {0, 465}, Rgb(0, 0, 0, 0.55)));
    c.Fill(RectPolygon(0, 465, 800, 510), Solid(Rgb(0, 0, 0, 0.55)));
    Word(c, "VANTOREL", B(130, 90, 670, 230), kWhite, Rgb(120, 200, 255), 5, kCyan, 14, 0.2);
    Word(c, "ヴァントレル", B(280, 240, 520, 280), kWhite, Rgb(200, 220, 240), 2, kCyan, 0, 0, Font::kGothic);
  }
  // Added last so that the grain covers lettering and scenery alike; the course number in the seed
  // gives each course its own pattern.
  c.Noise(SeedOf("scene") + course, 0.03);
  return c;
}

// ---------------------------------------------------------------- textures

Canvas Tiled(int size, const std::function<Colour(double, double)>& f) {
  // Nothing here makes the picture wrap. `f` gets pixel coordinates and must itself repeat over
  // `size` if the texture is to tile.
  Canvas c(size, size);
  c.Shade(f);
  return c;
}

// A repeatable random value for a grid point: the same x, y and seed give the same result in
// whatever order pixels are shaded. That lets neighbouring cells agree on the corner they share.
double Hash2(int x, int y, uint64_t seed) {
  uint64_t h =
      seed ^ (static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull) ^ (static_cast<uint64_t>(y) * 0xC2B2AE3D27D4EB4Full);
  Random r(h);
  return r.Unit();
}

// Tileable value noise on a grid of `cells` per side.
double TileNoise(double u, double v, int cells, uint64_t seed) {
  double x = u * cells, y = v * cells;
  int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  double fx = x - x0, fy = y - y0;
  // Wrapping the corner indices makes the noise tile: with 4 cells, u = 0.9 lies in cell 3, whose
  // right corner 4 becomes 0, the corner used at u = 0. Adding `cells` before the second remainder
  // is for negative indices, since -1 % 4 is -1 in C++.
  auto g = [&](int i, int j) { return Hash2(((i % cells) + cells) % cells, ((j % cells) + cells) % cells, seed); };
  // Smooths the position inside the cell, for instance 0.25 to 0.156. The slope is zero at the
  // corners, so the grid doesn't show as creases.
  double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  return (g(x0, y0) * (1 - sx) + g(x0 + 1, y0) * sx) * (1 - sy) +
         (g(x0, y0 + 1) * (1 - sx) + g(x0 + 1, y0 + 1) * sx) * sy;
}

double Fbm(double u, double v, uint64_t seed) {
  // The weights add up to 1, so the sum keeps the range of a single draw. The cell counts are
  // whole numbers, so it still repeats over 0..1; on a 256-pixel tile the cells are 64, 16 and 4
  // pixels wide.
  return 0.5 * TileNoise(u, v, 4, seed) + 0.3 * TileNoise(u, v, 16, seed + 1) + 0.2 * TileNoise(u, v, 64, seed + 2);
}

Canvas Ground(Colour a, Colour b, uint64_t seed) {
  return Tiled(256, [=](double x, double y) { return Mix(a, b, Fbm(x / 256, y / 256, seed)); });
}

}  // namespace

// World position to pixel on the 1024-pixel race map: (35080, -47470) gives (655, 709). An x
// smaller by 14350 lies 100 pixels further left, and a z greater by 14380 lies 100 pixels higher.
// Whatever is to be placed on that map must use these same numbers.
Vec2 MapPixel(double x, double z) { return {655.0 - (35080.0 - x) / 143.5, 709.0 - (z + 47470.0) / 143.8}; }

// Names are matched exactly, apart from the "Rim" prefix and the "_paint.png" suffix near the end.
Canvas ModelTexture(const std::string& name) {
  uint64_t seed = SeedOf(name.c_str());
  if (name == "Road.png") {
    // u across the road (0..1), v along it (one tile per 700 units).
    return Tiled(256, [=](double x, double y) {
      double n = Fbm(x / 256, y / 256, seed);
      Colour c = Mix(Rgb(62, 64, 70), Rgb(88, 90, 96), n);
      double u = x / 256, v = y / 256;
      // Solid edge lines about 8 pixels wide. The centre line is painted only in the first half of
      // the tile, which makes the dashes when the tile repeats.
      if (u < 0.03 || u > 0.97) c = Rgb(235, 235, 235);
      if (std::fabs(u - 0.5) < 0.008 && v < 0.5) c = Rgb(230, 230, 230);
      return c;
    });
  }
  if (name == "Shoulder.png") return Ground(Rgb(96, 98, 100), Rgb(120, 118, 112), seed);
  if (name == "Grass.png") return Ground(Rgb(56, 120, 40), Rgb(96, 160, 60), seed);
  if (name == "Meadow.png") return Ground(Rgb(84, 128, 70), Rgb(150, 170, 110), seed);
  if (name == "Rock.png") return Ground(Rgb(110, 92, 78), Rgb(160, 140, 120), seed);
  if (name == "Barrier.png") {
    return Tiled(128, [](double x, double y) {
      // Four stripes of 32 pixels, an even number, so red meets white at the tile's seam as well.
      // The top quarter stays plain and the last pixels form a dark foot.
      bool stripe = static_cast<int>(x / 32) % 2 == 0;
      Colour base = y < 32 ? Rgb(210, 210, 215) : (stripe ? Rgb(220, 40, 40) : Rgb(240, 240, 240));
      return y > 118 ? Rgb(60, 60, 64) : base;
    });
  }
  if (name == "Kerb.png") {
    return Tiled(64,
                 [](double, double y) { return static_cast<int>(y / 32) % 2 ? Rgb(230, 30, 30) : Rgb(245, 245, 245); });
  }
  if (name == "Fence.png") {
    return Tiled(64, [](double x, double y) {
      // Two sets of diagonals cross into a mesh. Their period of 16 divides 64, so they meet at
      // the seams; the added 64 keeps the argument positive, because fmod keeps the sign and x - y
      // can be negative.
      double gx = std::fmod(x + y, 16), gy = std::fmod(x - y + 64, 16);
      bool wire = gx < 1.5 || gy < 1.5;
      // The gaps have the wire's colour with alpha 0, so blending at the wire's edge brings in no
      // dark fringe.
      return wire ? Rgb(200, 205, 210, 0.9) : Rgb(200, 205, 210, 0.0);
    });
  }
  if (name == "Skid.png") {
    return Tiled(64, [=](double x, double y) {
      // The sine takes the alpha to zero at both sides of the track; in the middle it lies between
      // 0.3 and 0.5 depending on the noise.
      double a = 0.5 * std::sin(x / 64 * kPi) * (0.6 + 0.4 * Fbm(x / 64, y / 64, seed));
      return Rgb(20, 20, 20, a);
    });
  }
  if (name == "Tree.png" || name == "Pine.png") {
    bool pine = name == "Pine.png";
    Canvas c(128, 256);
    c.Fill(RectPolygon(58, 180, 70, 256), Solid(Rgb(90, 60, 35)));
    Random r(seed);
    if (pine) {
      for (int k = 0; k < 4; ++k) {
        // Four tiers 90 high start 45 apart, at 20, 65, 110 and 155, so each lower one overlaps
        // the tier above. The last ends at 245 and leaves a short piece of trunk.
        double y0 = 20 + k * 45, y1 = y0 + 90, half = 22 + k * 12;
        c.Fill(Polygon{{64, y0}, {64 + half, y1}, {64 - half, y1}},
               Linear({0, y0}, Rgb(40, 100, 60), {0, y1}, Rgb(20, 60, 35)));
      }
    } else {
      for (int k = 0; k < 14; ++k) {
        // The three values are drawn in this order from the one generator, so adding or reordering
        // a draw changes the shape of the whole tree.
        double cx = 64 + r.Range(-30, 30), cy = r.Range(40, 170), rr = r.Range(22, 40);
        c.Fill(EllipsePolygon(cx, cy, rr, rr * 0.9, 32),
               Radial({cx - 8, cy - 10}, rr * 1.2, Rgb(90, 170, 70), Rgb(30, 90, 35)));
      }
    }
    return c;
  }
  if (name == "Mountain.png" || name == "Mountain2.png") {
    bool dry = name == "Mountain2.png";
    return Tiled(256, [=](double x, double y) {
      double n = Fbm(x / 256, y / 256, seed);
      Colour low = dry ? Rgb(120, 90, 70) : Rgb(60, 90, 70), high = dry ? Rgb(180, 160, 140) : Rgb(140, 160, 170);
      // Height gives 80% of the mix and noise 20%, so the high colour passes into the low one
      // without a straight border.
      Colour c = Mix(high, low, y / 256 * 0.8 + n * 0.2);
      // The snow line wanders with the noise between y = 50 and y = 80.
      if (!dry && y < 50 + n * 30) c = Mix(c, kWhite, 0.8);
      return c;
    });
  }
  if (name == "Stand.png") {
    return Tiled(128, [](double x, double y) {
      bool window = std::fmod(x, 32) > 6 && std::fmod(y, 32) > 10 && std::fmod(y, 32) < 24;
      return window ? Rgb(60, 80, 110) : Rgb(205, 208, 214);
    });
  }
  if (name == "Board.png") {
    Canvas c(256, 256);
    const char* words[4] = {"QUIVELDA", "ZT MOTORS", "LUMEN OIL", "CORVANTIS"};
    const Colour bg[4] = {kNavy, Rgb(200, 30, 30), Rgb(250, 200, 40), Rgb(20, 120, 80)};
    for (int k = 0; k < 4; ++k) {
      c.Fill(RectPolygon(0, k * 64, 256, k * 64 + 64), Solid(bg[k]));
      // The third board is yellow, so it takes navy letters where the others have white.
      c.Fill(TextInBox(words[k], Font::kLatinBold, 60, B(10, k * 64 + 12, 246, k * 64 + 52), 0.15),
             Solid(k == 2 ? kNavy : kWhite));
    }
    return c;
  }
  if (name == "Gantry.png") {
    Canvas c(512, 64);
    c.Fill(RectPolygon(0, 0, 512, 64), Linear({0, 0}, kNavy, {0, 64}, kDeep));
    for (int k = 0; k < 16; ++k) c.Fill(RectPolygon(k * 32, 0, k * 32 + 16, 6), Solid(k % 2 ? kBlack : kWhite));
    c.Fill(TextInBox("VANTOREL", Font::kLatinBold, 50, B(120, 12, 392, 58), 0.2), Solid(kWhite));
    return c;
  }
  if (name == "Sky.png" || name == "SkyCloudy.png") {
    bool cloudy = name == "SkyCloudy.png";
    return [&] {
      Canvas c(512, 256);
      c.Shade([=](double x, double y) {
        double v = y / 256;  // 0 top of the dome .. 1 below the horizon
        Colour top = cloudy ? Rgb(90, 100, 120) : Rgb(30, 90, 200),
               bottom = cloudy ? Rgb(180, 180, 185) : Rgb(180, 215, 245);
        // The power above 1 holds the top colour longer: halfway down, only 38% of the way to the
        // horizon's colour has been covered.
        Colour c0 = Mix(top, bottom, std::pow(v, 1.4));
        // u covers one full period over the width, so the clouds close up round the dome. Halving
        // the other axis keeps the noise cells square on this 2 to 1 picture, the coarsest 128 by
        // 128 pixels.
        double n = Fbm(x / 512, y / 256 * 0.5, seed);
        // Noise above a threshold becomes cloud, three times steepened. A value of 0.65 gives 0.3
        // in the clear sky but 0.9 in the cloudy one, whose threshold is lower. Below 0.85 of the
        // height there is none.
        double cloud = std::clamp((n - (cloudy ? 0.35 : 0.55)) * 3, 0.0, 1.0) * (v < 0.85 ? 1.0 : 0.0);
        return Mix(c0, cloudy ? Rgb(200, 200, 205) : kWhite, cloud * 0.8);
      });
      return c;
    }();
  }
  if (name == "Shadow.png") {
    Canvas c(128, 128);
    // The shape stays at least 14 pixels from the border, which leaves room for the blur of 12.
    c.Fill(RoundRectPolygon(22, 14, 106, 114, 30), Solid(Rgb(0, 0, 0, 0.75)));
    c.Blur(12);
    return c;
  }
  if (name == "Fire.png") {
    Canvas c(64, 128);
    c.Fill(EllipsePolygon(32, 40, 16, 38), Radial({32, 30}, 40, Rgb(255, 255, 220), Rgb(255, 90, 10, 0.0)));
    c.Blur(4);
    return c;
  }
  if (name == "Lamp.png") {
    return Tiled(64, [](double x, double y) {
      // The distance is 1 at the middle of an edge and about 1.41 in the corners, hence the limit
      // in the next step.
      double d = std::hypot(x - 32, y - 32) / 32;
      return Mix(kWhite, Rgb(200, 200, 200), std::min(1.0, d));
    });
  }
  if (name == "Tyre.png") {
    return Tiled(128, [](double x, double y) {
      bool groove = std::fmod(x, 16) < 3 && y > 20 && y < 108;
      return groove ? Rgb(12, 12, 12) : Rgb(34, 34, 36);
    });
  }
  if (name.rfind("Rim", 0) == 0) {
    // The fourth character must be the set's digit; it picks the metal and the number of spokes,
    // so set 2 has 5 + 2 = 7 and set 3 has 5 again.
    int set = name[3] - '0';
    Canvas c(128, 128);
    c.Fill(RectPolygon(0, 0, 128, 128), Solid(Rgb(40, 40, 44)));
    int spokes = 5 + set % 3;
    Colour metal = set == 2 ? Rgb(60, 60, 66) : set == 4 ? Rgb(200, 170, 80) : Rgb(205, 210, 218);
    for (int k = 0; k < spokes; ++k) {
      double a = 2 * kPi * k / spokes;
      Vec2 u{std::cos(a), std::sin(a)}, n{-u.y, u.x};
      Vec2 o{64, 64};
      // Each spoke widens from 14 pixels at the hub to 20 near the rim. The ring and the hub cap
      // follow because they hide its two ends.
      c.Fill(Polygon{o + n * 7, o + u * 62 + n * 10, o + u * 62 - n * 10, o - n * 7}, Solid(metal));
    }
    c.Fill(Path{EllipsePolygon(64, 64, 64, 64),
                [] {
                  Polygon p = EllipsePolygon(64, 64, 56, 56);
                  std::reverse(p.begin(), p.end());
                  return p;
                }()},
           Solid(metal));
    c.Fill(EllipsePolygon(64, 64, 14, 14), Solid(Mix(metal, kBlack, 0.3)));
    return c;
  }
  if (name == "Disc.png") {
    return Tiled(64, [](double x, double) { return std::fmod(x, 8) < 1 ? Rgb(70, 70, 72) : Rgb(150, 150, 155); });
  }
  if (name == "Smoke.png") {
    Canvas c(64, 64);
    c.Fill(EllipsePolygon(32, 32, 26, 26), Radial({32, 32}, 28, Rgb(235, 235, 235, 0.8), Rgb(235, 235, 235, 0)));
    c.Blur(3);
    return c;
  }
  if (name == "Blur.png") {
    Canvas c(64, 64);
    // The alpha rises outwards from 0.3 to 0.6, so the spinning wheel looks more open in the
    // middle.
    c.Fill(EllipsePolygon(32, 32, 31, 31), Radial({32, 32}, 32, Rgb(180, 182, 190, 0.3), Rgb(120, 122, 130, 0.6)));
    return c;
  }
  if (name.size() > 10 && name.compare(name.size() - 10, 10, "_paint.png") == 0) {
    std::string car = name.substr(0, name.size() - 10);
    for (int k = 0; k < 5; ++k) {
      // An empty course list is enough here because the paint branch is the first one in Picture
      // and doesn't read it. A car name that matches no entry falls through to the empty canvas.
      if (car == kCarNames[k]) return Picture(std::string("Graph\\Color\\") + kColour0[k], {});
    }
  }
  return Canvas(0, 0);
}

Canvas ProgramIcon() {
  Canvas c(32, 32);
  c.Fill(RoundRectPolygon(1, 1, 31, 31, 6), Linear({0, 0}, Rgb(30, 60, 140), {0, 32}, kDeep));
  // Seven corners trace a V, from the top left over the inner notch at y = 21 to the foot at y =
  // 26.
  c.Fill(Polygon{{7, 7}, {12, 7}, {16, 21}, {20, 7}, {25, 7}, {18, 26}, {14, 26}}, Solid(kWhite));
  c.Fill(RectPolygon(4, 27, 28, 29), Solid(kOrange));
  return c;
}

Canvas Picture(const std::string& path, const std::vector<Course>& courses) {
  auto is = [&](const char* p) { return path == p; };
  // Accepts the full course name anywhere in the file name, or its first three letters at the
  // start. "Adv_Map.png" gives 1; a name that matches nothing gives 0, so it is drawn as the first
  // course.
  auto courseIndex = [](const std::string& n) {
    for (int k = 0; k < 3; ++k) {
      if (n.find(kCourseNames[k]) != std::string::npos || n.find(std::string(kCourseNames[k]).substr(0, 3)) == 0)
        return k;
    }
    return 0;
  };
  // Without a backslash rfind gives npos, and npos + 1 is 0: the directory is empty and the file
  // is the whole path, which then matches no branch.
  std::string dir = path.substr(0, path.rfind('\\') + 1), file = path.substr(path.rfind('\\') + 1);

  // -------- colours: paint seen through the body's side mapping (u along the car, v down its side).
  if (dir == "Graph\\Color\\") {
    Colour paint = PaintColour(file);
    Canvas c(256, 256);
    c.Shade([=](double x, double y) {
      double v = y / 256;
      // Brightness falls down the side, with a highlight round v = 0.3. There the factor is 1.15 -
      // 0.15 + 0.25 = 1.25, which is why the channels are limited to 1 below; at the bottom it is
      // 0.65.
      double light = 1.15 - 0.5 * v + 0.25 * std::exp(-std::pow((v - 0.3) * 9, 2));
      Colour col{static_cast<float>(std::min(1.0, paint.r * light)), static_cast<float>(std::min(1.0, paint.g * light)),
                 static_cast<float>(std::min(1.0, paint.b * light)), 1};
      if (std::fabs(v - 0.52) < 0.012) col = Mix(col, kBlack, 0.35);  // shoulder line
      (void)x;
      return col;
    });
    c.Noise(SeedOf(file.c_str()), 0.02);
    return c;
  }

  // -------- menus
  if (is("Graph\\Menu\\Tittle\\Top2.png")) return Scene(courses, 0, 42600, true);
  if (is("Graph\\Menu\\VNTLback.png")) {
    Canvas c(800, 600);
    c.Fill(RectPolygon(0, 0, 800, 600), Linear({0, 0}, Rgb(14, 30, 70), {800, 600}, kDeep));
    // The stripes shift right by 600 over the height of 600, so they must start left of the
    // picture: the one for k = -8 begins at x = -560 and crosses the bottom edge at 40.
    for (int k = -8; k < 20; ++k) {
      double x = k * 70;
      c.Fill(Polygon{{x, 0}, {x + 26, 0}, {x + 26 + 600, 600}, {x + 600, 600}}, Solid(Rgb(60, 140, 255, 0.05)));
    }
    c.Glow({EllipsePolygon(620, 120, 200, 120)}, 60, Rgb(40, 120, 255), 0.6);
    // Outline 0 matters here: the fill is almost transparent, and the dark copies behind the
    // letters would show through.
    Word(c, "VANTOREL", B(360, 500, 780, 580), Rgb(255, 255, 255, 0.12), Rgb(255, 255, 255, 0.05), 0);
    c.Noise(1, 0.02);
    return c;
  }
  if (is("Graph\\Menu\\PRESSENTER.png")) return Label(kTitlePromptText, 320, 48);
  if (is("Graph\\Menu\\TITTLEselecter.png")) {
    Canvas c(256, 64);
    // The two halves carry mirrored gradients that both reach alpha 0.6 at x = 128, so the light
    // peaks in the middle without a step.
    c.Fill(RoundRectPolygon(4, 6, 252, 58, 10),
           Linear({4, 0}, Rgb(60, 200, 255, 0.15), {128, 0}, Rgb(140, 230, 255, 0.6)));
    c.Fill(RoundRectPolygon(128, 6, 252, 58, 10),
           Linear({128, 0}, Rgb(140, 230, 255, 0.6), {252, 0}, Rgb(60, 200, 255, 0.15)));
    c.Fill(FramePath(4, 6, 252, 58, 2, 10), Solid(Rgb(200, 240, 255, 0.9)));
    return c;
  }
  if (is("Graph\\Menu\\TITTLEback.png")) {
    Canvas c(512, 64);
    c.Fill(RoundRectPolygon(2, 2, 510, 62, 12), Linear({0, 0}, Rgb(20, 40, 90, 0.85), {0, 64}, Rgb(4, 8, 24, 0.85)));
    c.Fill(FramePath(2, 2, 510, 62, 2, 12), Solid(Rgb(150, 200, 255, 0.8)));
    return c;
  }
  if (is("Graph\\Menu\\Mask.png")) {
    Canvas c(512, 64);
    c.Fill(FramePath(1, 1, 511, 63, 5, 12), Solid(kWhite));
    return c;
  }
  if (is("Graph\\Menu\\BackLight.png")) {
    Canvas c(256, 256);
    Polygon streak{{20, 0}, {40, 0}, {256, 236}, {256, 256}, {236, 256}, {0, 20}, {0, 0}};
    c.Glow({streak}, 14, Rgb(120, 200, 255), 1.0, Blend::kAdd);
    c.Fill(Polygon{{0, 0}, {8, 0}, {256, 248}, {256, 256}, {248, 256}, {0, 8}}, Solid(Rgb(255, 255, 255, 0.9)));
    return c;
  }
  if (is("Graph\\Menu\\typebox.png")) {
    Canvas c(350, 200);
    c.Glow(FramePath(6, 6, 344, 194, 8, 14), 6, Rgb(255, 220, 120), 1.2);
    c.Fill(FramePath(6, 6, 344, 194, 8, 14), Linear({0, 0}, kWhite, {0, 200}, Rgb(255, 230, 150)));
    return c;
  }
  if (is("Graph\\Menu\\Not.png")) {
    Canvas c(350, 200);
    c.Fill(RectPolygon(0, 0, 350, 200), Solid(Rgb(0, 0, 0, 0.5)));
    return c;
  }
  if (is("Graph\\Menu\\ModeSelect.png")) return Label("MODE SELECT", 400, 80);
  if (is("Graph\\Menu\\CourseSelect.png")) return Label("COURSE SELECT", 460, 80);
  if (is("Graph\\Menu\\CarSelect.png")) return Label("CAR SELECT", 360, 80);
  if (is("Graph\\Menu\\VNTL.png")) {
    Canvas c(500, 160);
    Word(c, "VANTOREL", B(20, 20, 480, 120), kWhite, Rgb(120, 200, 255), 4, kCyan, 12, 0.22);
    c.Fill(RectPolygon(60, 128, 440, 134), Linear({60, 0}, WithAlpha(kOrange, 0), {250, 0}, kOrange));
    return c;
  }
  if (is("Graph\\Menu\\TITTLEBACK2.jpg")) return Placeholder("TITLE", 128, 96);
  if (dir == "Graph\\Menu\\MainMenuBar\\") {
    // Only two bars are told apart: a file that isn't GrandPrix.png is drawn as the time attack.
    bool gp = file == "GrandPrix.png";
    Canvas c(350, 200);
    c.Fill(RoundRectPolygon(4, 4, 346, 196, 16),
           Linear({0, 0}, gp ? Rgb(30, 70, 170) : Rgb(160, 60, 20), {0, 200}, kDeep));
    c.Fill(FramePath(4, 4, 346, 196, 3, 16), Solid(Rgb(200, 220, 255, 0.8)));
    Word(c, gp ? "GRAND PRIX" : "TIME ATTACK", B(24, 40, 326, 110), kWhite, Rgb(200, 220, 255), 3, kCyan, 8);
    Word(c, gp ? "3 COURSES" : "1 COURSE", B(90, 130, 260, 165), Rgb(255, 220, 120), kOrange, 2);
    return c;
  }
  if (dir == "Graph\\Menu\\CourseBar\\" || dir == "Graph\\Menu\\CarBar\\") {
    bool carBar = dir == "Graph\\Menu\\CarBar\\";
    int k = courseIndex(file);
    std::string stem = file.substr(0, file.find('.'));
    // Exact course names are bars in both directories, so this test has to come before those for
    // logos, maps and cars; "Beginner" in the car directory would otherwise be drawn as a car.
    if (stem == "Beginner" || stem == "Advanced" || stem == "Expert") {
      // Bars and slot frames; x 40-210, y 115-198 stay plain for the digit sprites.
      Canvas c(350, 200);
      Colour tone = k == 0 ? Rgb(40, 150, 90) : k == 1 ? Rgb(40, 100, 200) : Rgb(190, 60, 40);
      c.Fill(RoundRectPolygon(4, 4, 346, 196, 14), Linear({0, 0}, tone, {0, 200}, kDeep));
      c.Fill(RectPolygon(20, 100, 330, 102), Solid(Rgb(220, 230, 255, 0.6)));
      if (carBar) {
        Word(c, "TOP SPEED", B(24, 30, 230, 80), kWhite, Rgb(200, 220, 255), 2);
        Word(c, "km/h", B(225, 140, 330, 180), Rgb(255, 220, 120), kOrange, 2, kCyan, 0, 0.1);
      } else {
        Word(c, kCourseNames[k], B(24, 22, 326, 82), kWhite, Rgb(200, 220, 255), 3, kCyan, 6);
        Word(c, "LAPS", B(225, 140, 330, 180), Rgb(255, 220, 120), kOrange, 2, kCyan, 0, 0.1);
      }
      return c;
    }
    if (!carBar) {
      if (file.find("_logo") != std::string::npos) {
        Canvas c(350, 120);
        Word(c, std::string(kCourseTitles[k]), B(10, 20, 340, 100), kWhite, ThemeOf(k).accent, 3, ThemeOf(k).accent,
             10);
        return c;
      }
      const Course& course = courses[static_cast<size_t>(k)];
      if (file.find("Map") != std::string::npos) {
        Canvas c(350, 200);
        c.Fill(RoundRectPolygon(0, 0, 350, 200, 12), Solid(Rgb(6, 12, 30, 0.9)));
        std::vector<Vec2> pts = Outline(course, B(30, 20, 320, 180));
        // The wide dark stroke under the narrower white one leaves a border of 2 pixels on each
        // side.
        c.Fill(StrokePath(pts, 9, true), Solid(Rgb(20, 40, 70)));
        c.Fill(StrokePath(pts, 5, true), Solid(kWhite));
        // The first sampled point is distance 0 on the course, so the dot marks where the centre
        // line begins.
        c.Fill(EllipsePolygon(pts[0].x, pts[0].y, 7, 7), Solid(kOrange));
        return c;
      }
      Theme t = ThemeOf(k);
      bool second = file.find("thum2") != std::string::npos;
      // The second thumbnail looks down from 600 units up at 55% of the length; the first stands
      // 110 up, 1200 units before the lap line.
      double s = second ? course.length * 0.55 : course.lapLineS - 1200;
      return CourseView(course, s, 350, 200, second ? 600 : 110, second ? 0.18 : 0.05, t.skyTop, t.skyBottom, t.haze,
                        second ? -200 : 0);
    }
    // Car pictures and logos.
    int car = 0;
    // File names don't always use the spelling of kCarNames, so two entries are replaced and one
    // gets an extra prefix. The dot or underscore after the name keeps it from matching a longer
    // one. If nothing fits, car 0 is drawn.
    for (int i = 0; i < 5; ++i) {
      std::string n = kCarNames[i];
      if (i == 2) n = "HSV";
      if (i == 4) n = "Evo";
      if (i == 1 && file.rfind("GTR", 0) == 0) car = 1;
      if (file.rfind(n + ".", 0) == 0 || file.rfind(n + "_", 0) == 0) car = i;
    }
    if (file.find("_logo") != std::string::npos) {
      Canvas c(350, 120);
      Word(c, kCarTitles[car], B(10, 24, 340, 96), kWhite, Rgb(255, 210, 120), 3, kOrange, 10);
      return c;
    }
    bool second = file.find("_2") != std::string::npos;
    Canvas c(350, 200);
    c.Fill(RoundRectPolygon(0, 0, 350, 200, 12), Linear({0, 0}, Rgb(30, 40, 60, 0.85), {0, 200}, Rgb(6, 8, 16, 0.85)));
    CarSide(c, car, PaintColour(second ? kColour1[car] : kColour0[car]), B(25, 60, 325, 175));
    return c;
  }

  // -------- loading
  if (dir == "Graph\\Load\\") {
    if (file == "Load1.png" || file == "Load2.png" || file == "Load3.png") {
      // The digit in the file name less one is the course number: "Load2.png" gives 1.
      int k = file[4] - '1';
      return Scene(courses, k, courses[static_cast<size_t>(k)].length * 0.3, false);
    }
    if (file == "Gra_1st.png") return Label("GRAND PRIX  1st STAGE", 700, 140);
    if (file == "Gra_2nd.png") return Label("GRAND PRIX  2nd STAGE", 700, 140);
    if (file == "Gra_Final.png") return Label("GRAND PRIX  FINAL STAGE", 700, 140, kWhite, Rgb(255, 200, 120));
    if (file == "TimeAttack.png") return Label("TIME ATTACK", 700, 140);
    if (file == "DemoPlay.png") return Label("DEMO PLAY", 500, 90);
    if (file == "NowLoading.png") return Label("NOW LOADING...", 500, 90);
  }

  // -------- race
  if (dir == "Graph\\Race\\CountLogo\\") {
    std::string stem = file.substr(0, file.size() - 4);
    // Returns 0 for a name that isn't this announcement, so the result serves both as the test and
    // as Logo's layer. With the base "RETIRE", the stem "RETIRE3" gives 3.
    auto layerOf = [&](const std::string& base) {
      return stem == base ? 1 : stem == base + "2" ? 2 : stem == base + "3" ? 3 : 0;
    };
    if (int l = layerOf("FINISH!")) return Logo("FINISH!", 650, 196, l, kWhite, kGold, kOrange);
    if (int l = layerOf("RETIRE")) return Logo("RETIRE", 750, 160, l == 1 ? 1 : l, kWhite, Rgb(255, 120, 100), kRed);
    if (int l = layerOf("TimeExtension"))
      return Logo("TIME EXTENDED", 700, 160, l, kWhite, Rgb(140, 255, 170), Rgb(60, 220, 120));
    if (int l = layerOf("CheckPoint")) return Logo("CHECK POINT", 700, 160, l, kWhite, Rgb(140, 220, 255), kCyan);
    if (stem == "LAPSTOGO") return Label("LAPS TO GO", 500, 100);
    if (stem == "FINALLAP") return Label("FINAL LAP", 600, 140, kWhite, Rgb(255, 180, 120));
    if (stem == "PIT IN") return Label("PIT IN", 500, 150, Rgb(255, 240, 120), kOrange);
    if (stem == "PIT OUT") return Label("PIT OUT", 500, 150, Rgb(180, 255, 200), Rgb(60, 220, 120));
    if (stem == "Count3" || stem == "Count2" || stem == "Count1") {
      Canvas c(300, 300);
      // What follows the five letters of "Count" is the digit to draw; the stage labels below cut
      // their number out the same way.
      Word(c, stem.substr(5), B(40, 30, 260, 270), kWhite, Rgb(150, 210, 255), 5, kCyan, 12, 0.1);
      return c;
    }
    if (stem == "GO!") {
      Canvas c(500, 300);
      Word(c, "GO!", B(40, 40, 460, 260), kWhite, kGold, 6, kOrange, 16, 0.15);
      return c;
    }
    if (stem == "GAMEOVER") return Label("GAME OVER", 800, 200, kWhite, Rgb(255, 120, 100));
    if (stem == "GAMEOVER2") return Label("NEXT STAGE", 600, 120);
    if (stem == "Congratulations") return Label("CONGRATULATIONS!", 800, 160, kWhite, kGold);
    return Placeholder(stem);  // the win and lose words are never shown
  }
  if (dir == "Graph\\Race\\Course\\") return Placeholder(file.substr(0, file.size() - 4));
  if (dir == "Graph\\Race\\") {
    std::string stem = file.substr(0, file.size() - 4);
    if (stem == "Num1") return DigitStrip(1);
    if (stem == "Num2") return DigitStrip(2);
    if (stem == "Num3") return DigitStrip(3);
    if (stem == "Num_Symbol1") return SymbolStrip();
    if (stem == "meterbase") return Meter(false);
    if (stem == "meterbase2") return Meter(true);
    if (stem == "meterPointer") return Needle();
    if (stem == "Gear_AT" || stem == "Gear_MT") {
      Canvas c(200, 100);
      c.Fill(RoundRectPolygon(4, 4, 196, 96, 18),
             Linear({0, 0}, stem == "Gear_AT" ? Rgb(40, 120, 220) : Rgb(220, 90, 30), {0, 100}, kDeep));
      c.Fill(FramePath(4, 4, 196, 96, 4, 18), Solid(kWhite));
      Word(c, stem == "Gear_AT" ? "AT" : "MT", B(40, 18, 160, 82), kWhite, Rgb(220, 230, 255), 2);
      return c;
    }
    if (stem == "GasBarBase") {
      // The bar is stretched over x 75-575, y 35-105 of this picture.
      Canvas c(600, 120);
      c.Fill(RoundRectPolygon(2, 10, 598, 118, 16), Solid(Rgb(6, 10, 24, 0.8)));
      // The frame lies 5 pixels outside the bar's area on each side, so the stretched bar doesn't
      // cover it.
      c.Fill(FramePath(70, 30, 580, 110, 3, 6), Solid(Rgb(180, 200, 230)));
      Word(c, "F", B(18, 45, 60, 95), kWhite, Rgb(200, 220, 255), 2, kCyan, 0, 0);
      return c;
    }
    if (stem == "GasBar") {
      Canvas c(256, 32);
      c.Fill(RectPolygon(0, 0, 256, 32),
             LinearStops({0, 0}, {256, 0}, {{0, Rgb(255, 60, 40)}, {0.3, Rgb(255, 200, 40)}, {1, Rgb(80, 230, 120)}}));
      c.Fill(RectPolygon(0, 0, 256, 10), Solid(Rgb(255, 255, 255, 0.3)));
      return c;
    }
    if (stem == "TireGripBase") {
      Canvas c(256, 256);
      c.Fill(EllipsePolygon(128, 128, 124, 124), Solid(Rgb(6, 10, 24, 0.8)));
      c.Fill(Path{EllipsePolygon(128, 128, 124, 124),
                  [] {
                    Polygon p = EllipsePolygon(128, 128, 116, 116);
                    std::reverse(p.begin(), p.end());
                    return p;
                  }()},
             Solid(Rgb(180, 200, 230)));
      return c;
    }
    if (stem == "TireGrip") {
      // White, so the race's tint is its colour.
      Canvas c(256, 256);
      // A ring from radius 52 to 92, again with a reversed inner circle. With the lugs reaching
      // 108 it stays within TireGripBase's border, which starts at 116.
      Path tyre{EllipsePolygon(128, 128, 92, 92), [] {
                  Polygon p = EllipsePolygon(128, 128, 52, 52);
                  std::reverse(p.begin(), p.end());
                  return p;
                }()};
      c.Fill(tyre, Solid(kWhite));
      for (int k = 0; k < 12; ++k) {
        double a = 2 * kPi * k / 12;
        Vec2 u{std::cos(a), std::sin(a)}, n{-u.y, u.x};
        Vec2 o{128, 128};
        c.Fill(Polygon{o + u * 96 + n * 8, o + u * 108 + n * 6, o + u * 108 - n * 6, o + u * 96 - n * 8},
               Solid(kWhite));
      }
      return c;
    }
    if (stem == "LapCount") {
      // "LAP" over the lap number's place, a slash between number and count.
      Canvas c(600, 240);
      Word(c, "LAP", B(20, 10, 230, 70), kWhite, Rgb(150, 210, 255), 3, kCyan, 6);
      c.Fill(Polygon{{300, 210}, {318, 210}, {352, 100}, {334, 100}}, Solid(kWhite));
      return c;
    }
    if (stem == "TimeLeft") return Label("TIME LEFT", 600, 80);
    if (stem == "totaltime") return Label("TOTAL TIME", 600, 100);
    if (stem == "bestlap") return Label("BEST LAP", 500, 100);
    if (stem == "RESULT") return Label("RESULT", 600, 120, kWhite, kGold);
    if (stem == "Stage1" || stem == "Stage2" || stem == "Stage3") return Label("STAGE " + stem.substr(5), 400, 100);
    if (stem == "HP") {
      Canvas c(600, 60);
      c.Fill(RoundRectPolygon(0, 0, 600, 60, 12), Solid(Rgb(0, 0, 0, 0.55)));
      Word(c, kDemoBannerText, B(20, 14, 580, 46), kWhite, Rgb(200, 220, 255), 2);
      return c;
    }
    if (stem == "PlaPos") {
      // Rotation-symmetric: the map turns under it.
      Canvas c(120, 120);
      c.Glow({EllipsePolygon(60, 60, 22, 22)}, 10, kOrange, 1.2);
      c.Fill(EllipsePolygon(60, 60, 16, 16), Solid(kWhite));
      c.Fill(EllipsePolygon(60, 60, 11, 11), Solid(kRed));
      return c;
    }
    if (stem == "Beginner" || stem == "Advanced" || stem == "Expert") {
      int k = stem == "Beginner" ? 0 : stem == "Advanced" ? 1 : 2;
      const Course& course = courses[static_cast<size_t>(k)];
      Canvas c(1024, 1024);
      std::vector<Vec2> pts;
      // One sample per 150 units is about one pixel on this map. Unlike Outline this doesn't fit
      // the course to the picture: MapPixel's fixed scale is what lets a world position be found
      // on it.
      for (double s = 0; s < course.length; s += 150) {
        Vec2 p = course.Point(s);
        pts.push_back(MapPixel(p.x, p.y));
      }
      c.Fill(StrokePath(pts, 22, true), Solid(Rgb(0, 0, 0, 0.6)));
      c.Fill(StrokePath(pts, 13, true), Solid(Rgb(255, 255, 255, 0.95)));
      Vec2 line = course.Point(course.lapLineS), r = course.Right(course.lapLineS);
      // The lap line reaches 1400 units to either side of the centre, about 19.5 pixels in all, so
      // it stands out beyond the 13-pixel white track.
      Vec2 a = MapPixel(line.x - r.x * 1400, line.y - r.y * 1400),
           b = MapPixel(line.x + r.x * 1400, line.y + r.y * 1400);
      c.Fill(StrokePath({a, b}, 6, false), Solid(kOrange));
      return c;
    }
    if (stem.rfind("KiokuLight", 0) == 0) {
      Canvas c(64, 64);
      // clang-format off
      const std::map<std::string, Colour> tones{{"KiokuLightLB", Rgb(120, 200, 255)}, {"KiokuLightY", Rgb(255, 230, 60)},
                                                {"KiokuLightR", kRed},                 {"KiokuLightG", Rgb(60, 220, 90)},
                                                {"KiokuLightP", Rgb(220, 90, 255)},    {"KiokuLightB", Rgb(40, 80, 255)}};
      // clang-format on
      Colour t = tones.count(stem) ? tones.at(stem) : kWhite;
      // The core is white whatever the tone; the colour comes in towards the edge while the alpha
      // falls to 0. An unlisted stem gets white throughout.
      c.Fill(EllipsePolygon(32, 32, 30, 30), Radial({32, 32}, 30, kWhite, WithAlpha(t, 0)));
      return c;
    }
    // Within this directory an unknown name still gives a marked picture, not the empty canvas
    // returned at the end.
    return Placeholder(stem);
  }
  if (is("Model\\Stage\\Aura.png")) {
    // White: the race tints it.
    Canvas c(128, 128);
    c.Fill(EllipsePolygon(64, 64, 54, 54), Radial({64, 64}, 56, Rgb(255, 255, 255, 0.9), Rgb(255, 255, 255, 0)));
    return c;
  }
  return Canvas(0, 0);
}

}  // namespace zt::gamedata
