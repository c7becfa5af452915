/*
 * Models are built from formulas and small tables rather than loaded. A car body is a row of
 * cross-sections from tail to nose: SectionAt gives the outline numbers, Ring turns them into
 * points, and BuildBody skins neighbouring rings, then adds caps, lamps and a wing. The tyre,
 * shadow, flame and sky are assembled directly from quads and triangles. Faces name materials by
 * number and frames are numbered by creation, so the order of AddMaterial and AddObject calls is
 * part of each model's meaning.
 */
#include "tools/gamedata/models.h"

#include <algorithm>
#include <cmath>

namespace zt::gamedata {

// An index outside the table is clamped, so -1 gives the first car and 9 the last.
CarShape GameCarShape(int car) {
  //              name      front  rear   half  nose  tail   wheel roof  cab0  cab1  wing
  static const CarShape shapes[5] = {
      {"SC430", 66.0, -61.0, 40.2, 62.0, -69.0, 20, 52, 0.30, 0.64, false},
      {"GT-R", 68.7, -61.5, 40.5, 62.0, -70.0, 20, 54, 0.28, 0.64, true},
      {"HSV010", 68.7, -70.5, 40.5, 64.0, -72.0, 20, 48, 0.36, 0.68, true},
      {"NSX", 61.7, -61.5, 40.5, 64.0, -69.0, 20, 47, 0.36, 0.66, false},
      {"CT9A", 57.0, -67.5, 35.0, 58.0, -69.0, 19, 60, 0.24, 0.66, true},
  };
  return shapes[std::clamp(car, 0, 4)];
}

namespace {

// These values are indexes into the model's material list, so CarBody must add its materials in
// this same order.
enum BodyMat { kBrake = 0, kPaint = 1, kHead = 2, kGlass = 3, kTrim = 4 };

// Car-local (right, up, forward) to the loaded model's axes: nose toward -z,
// right side toward -x (the race turns the body by half a turn).
Vec3 CarPoint(double right, double up, double forward) { return {-right, up, -forward}; }

// One slice across the car: its place along the length, its half width, and the heights of floor,
// shoulder and top, measured from the wheel centres.
struct Section {
  double forward, halfWidth, bottom, belt, top;
};

// t runs from 0 at the tail to 1 at the nose. For the first car the body spans -114 to 107, so t =
// 0.5 lies at -3.5.
Section SectionAt(const CarShape& c, double t) {
  double f0 = c.tailReach - 45, f1 = c.noseReach + 45;
  double ground = -c.wheelRadius;
  Section s;
  s.forward = f0 + (f1 - f0) * t;
  // The fifth power keeps the middle straight and bends only the ends: at t = 0.75 it is 0.03, at
  // t = 1 it is 1, where the half width falls from 50 to 39 and the floor rises by 5.
  double edge = std::pow(std::fabs(2 * t - 1), 5);
  s.halfWidth = 50 * (1 - 0.22 * edge);
  s.bottom = ground + 7 + 5 * edge;
  // Shoulder line: high tail, falling hood.
  double belt = t < 0.5 ? 24 - 4 * t : 22 - 18 * std::pow((t - 0.5) * 2, 1.6);
  if (t < 0.06) belt -= (0.06 - t) * 60;
  s.belt = belt;
  double roof = c.roof;
  double top = belt;
  double back = c.cabinBack, front = c.cabinFront;
  // The roof rises over 0.12 of the length behind the cabin, stays level, and falls over 0.12 in
  // front. With a cabin from 0.30 to 0.64, t = 0.24 gives r = 0.5, and the sine lifts the top 71%
  // of the way from shoulder to roof.
  if (t > back - 0.12 && t < front + 0.12) {
    double r;
    // clang-format off
    if (t < back) r = (t - (back - 0.12)) / 0.12;
    else if (t > front) r = 1 - (t - front) / 0.12;
    else r = 1;
    // clang-format on
    r = std::clamp(r, 0.0, 1.0);
    top = belt + (roof - belt) * std::sin(r * kPi / 2);
  }
  // Keeps the top above the shoulder, so the upper half of a ring has some height even where there
  // is no cabin.
  s.top = std::max(top, belt + 0.5);
  return s;
}

// The ring of a section: 16 points, a superellipse narrowing above the shoulder.
std::vector<Vec3> Ring(const Section& s, double dent, Random* rng) {
  std::vector<Vec3> ring;
  const int n = 16;
  for (int k = 0; k < n; ++k) {
    // Points run from the right side over the top to the left and back under the floor: k = 0
    // right, 4 top, 8 left, 12 bottom. BuildBody joins equal k on neighbouring rings, so each ring
    // must keep this order.
    double a = 2 * kPi * k / n;
    double cs = std::cos(a), sn = std::sin(a);
    // A power below 1 pushes the circle out toward a box: at 45 degrees 0.707 becomes 0.856. The
    // sign is put back by hand because pow needs a non-negative base here.
    double ex = (cs < 0 ? -1 : 1) * std::pow(std::fabs(cs), 0.45);
    double ey = (sn < 0 ? -1 : 1) * std::pow(std::fabs(sn), 0.45);
    double y, x;
    if (ey <= 0) {  // under the shoulder: a slab
      y = s.belt + (s.bottom - s.belt) * (-ey);
      x = ex * s.halfWidth;
    } else {  // cabin or hood: narrower toward the top
      y = s.belt + (s.top - s.belt) * ey;
      // A section more than 3 high above the shoulder counts as cabin and narrows to 74% at the
      // top; a hood keeps 97%.
      double shrink = s.top - s.belt > 3 ? 0.74 : 0.97;
      x = ex * s.halfWidth * (1 - (1 - shrink) * ey);
    }
    // Dents pull points inward and down, with less drop below the shoulder. The random numbers are
    // drawn point by point, so changing the number of points or sections changes every later dent.
    if (dent > 0 && rng) {
      x *= 1 - dent * rng->Unit();
      y -= dent * 14 * rng->Unit() * (y > s.belt ? 1 : 0.3);
    }
    ring.push_back(CarPoint(x, y, s.forward));
  }
  return ring;
}

// Adds 26 strips of 16 quads, then the end parts. The intact and the damaged body share this code
// and differ only in the dent amount.
void BuildBody(const CarShape& c, MqoObject& o, double dent, uint64_t seed) {
  Random rng(seed);
  const int sections = 26, n = 16;
  std::vector<std::vector<Vec3>> rings;
  std::vector<Section> secs;
  // One more ring than strips: 27 rings bound 26 strips.
  for (int i = 0; i <= sections; ++i) {
    double t = static_cast<double>(i) / sections;
    Section s = SectionAt(c, t);
    // Dents gather at the front corners and the sides.
    double d = dent * (t > 0.75 ? 1.0 : 0.35);
    secs.push_back(s);
    rings.push_back(Ring(s, d, dent > 0 ? &rng : nullptr));
  }
  double yTop = c.roof, yBottom = -c.wheelRadius;
  // The paint texture is laid on from the side: u runs from tail to nose, v from 0 at roof height
  // to 1 at the ground. Both flanks therefore show the same picture.
  auto uv = [&](double t, const Vec3& p) { return Vec2{t, (yTop - p.y) / (yTop - yBottom)}; };
  for (int i = 0; i < sections; ++i) {
    double t0 = static_cast<double>(i) / sections, t1 = static_cast<double>(i + 1) / sections;
    for (int k = 0; k < n; ++k) {
      int k1 = (k + 1) % n;
      Vec3 a = rings[i][k], b = rings[i][k1], cc = rings[i + 1][k1], d = rings[i + 1][k];
      double midY = (a.y + b.y + cc.y + d.y) / 4;
      double tm = (t0 + t1) / 2;
      int mat = kPaint;
      bool cabin = tm > c.cabinBack - 0.1 && tm < c.cabinFront + 0.1;
      // Glass needs three things: a place near the cabin, at least 3 above the shoulder, and at
      // least 3 below the roof, which leaves the roof itself painted. The trim test comes second
      // and wins near the ground.
      if (cabin && midY > (secs[i].belt + secs[i + 1].belt) / 2 + 3 && midY < c.roof - 3) mat = kGlass;
      if (midY < -c.wheelRadius + 10) mat = kTrim;
      // Outward: away from the section's axis.
      Vec3 axis = CarPoint(0, (secs[i].bottom + secs[i].top) / 2, secs[i].forward);
      Vec3 mid = (a + cc) * 0.5;
      o.AddQuadFacing(mid - axis, a, b, cc, d, mat, uv(t0, a), uv(t0, b), uv(t1, cc), uv(t1, d));
    }
  }
  // End caps with the lamps in front of them.
  for (int end = 0; end < 2; ++end) {
    const std::vector<Vec3>& ring = end ? rings.back() : rings.front();
    Vec3 centre{0, 0, 0};
    // The mean of the ring's points is the hub of a triangle fan that closes the end.
    for (const Vec3& p : ring) centre = centre + p * (1.0 / n);
    Vec3 out = end ? CarPoint(0, 0, 1) : CarPoint(0, 0, -1);
    for (int k = 0; k < n; ++k) {
      Vec3 a = ring[k], b = ring[(k + 1) % n];
      o.AddTriangleFacing(out, a, b, centre, centre.y > -5 || !end ? kPaint : kTrim, {0, 0.5}, {0, 0.5}, {0, 0.5});
    }
    const Section& s = end ? secs.back() : secs.front();
    // Lamps stand 0.6 off the cap, since two surfaces in one plane would flicker against each
    // other.
    double f = s.forward + (end ? 0.6 : -0.6);
    int lamp = end ? kHead : kBrake;
    double y0 = end ? s.belt - 9 : s.belt - 10, y1 = end ? s.belt - 2 : s.belt - 3;
    for (int side = -1; side <= 1; side += 2) {
      // Each lamp covers 45% to 80% of the half width. For side = -1 the corners come out
      // mirrored, and AddQuadFacing puts their order right.
      double x0 = side * s.halfWidth * 0.45, x1 = side * s.halfWidth * 0.8;
      o.AddQuadFacing(out, CarPoint(x0, y0, f), CarPoint(x1, y0, f), CarPoint(x1, y1, f), CarPoint(x0, y1, f), lamp,
                      {0, 1}, {1, 1}, {1, 0}, {0, 0});
    }
  }
  if (c.wing) {
    // The third section from the tail carries the wing. It is two plates, one facing up and one
    // facing down 2 units lower, on struts at 30 to either side.
    const Section& s = secs[2];
    double f0 = s.forward - 4, f1 = s.forward + 14, y = s.belt + 14;
    Vec3 up{0, 1, 0};
    o.AddQuadFacing(up, CarPoint(-44, y, f0), CarPoint(44, y, f0), CarPoint(44, y + 1, f1), CarPoint(-44, y + 1, f1),
                    kTrim);
    o.AddQuadFacing(up * -1.0, CarPoint(-44, y - 2, f0), CarPoint(44, y - 2, f0), CarPoint(44, y - 1, f1),
                    CarPoint(-44, y - 1, f1), kTrim);
    for (int side = -1; side <= 1; side += 2) {
      Vec3 outward = CarPoint(side, 0, 0);
      o.AddQuadFacing(outward, CarPoint(side * 30, s.belt, f0 + 4), CarPoint(side * 30, s.belt, f1 - 4),
                      CarPoint(side * 30, y, f1 - 4), CarPoint(side * 30, y, f0 + 4), kTrim);
    }
  }
}

MqoMaterial Mat(const char* name, Colour col, const std::string& texture, double emissive = 0, double specular = 0) {
  MqoMaterial m;
  m.name = name;
  m.colour = col;
  m.texture = texture;
  m.emissive = emissive;
  m.specular = specular;
  // Shiny materials get a tighter highlight; without specular the value stays at the default of
  // MqoMaterial.
  m.power = specular > 0 ? 30 : 5;
  return m;
}

}  // namespace

MqoModel CarBody(const CarShape& shape) {
  MqoModel m;
  m.scale = 2.0;  // the race draws bodies at half size
  m.AddMaterial(Mat("brake_lamp", Rgb(255, 255, 255), "Lamp.png", 0.1));
  m.AddMaterial(Mat("paint", Rgb(255, 255, 255), shape.name + "_paint.png", 0, 0.6));
  m.AddMaterial(Mat("head_lamp", Rgb(255, 255, 255), "Lamp.png", 0.1));
  m.AddMaterial(Mat("glass", Rgb(30, 36, 48), "", 0, 0.9));
  m.AddMaterial(Mat("trim", Rgb(22, 22, 24), ""));
  // With no dent no random numbers are drawn, so the seed 0 has no effect here.
  BuildBody(shape, m.AddObject("body"), 0, 0);
  // Seeding from the name gives each car its own dents, the same ones on every run.
  BuildBody(shape, m.AddObject("body_damaged", false), 0.09, SeedOf(shape.name.c_str()));
  return m;
}

MqoModel Tyre(int set, bool left) {
  MqoModel m;
  const double radius = set == 5 ? 38.0 : 34.5;
  // The rim and hub follow the radius: 34.5 gives a rim of 22.08 and a hub of 6.9. The width is
  // the same for all sets.
  const double rim = radius * 0.64, width = 30, hub = radius * 0.2;
  m.AddMaterial(Mat("rubber", Rgb(255, 255, 255), "Tyre.png"));
  m.AddMaterial(Mat("rim", Rgb(255, 255, 255), "Rim" + std::to_string(set) + ".png", 0, 0.8));
  m.AddMaterial(Mat("disc", Rgb(90, 90, 95), "Disc.png"));
  MqoMaterial smoke = Mat("smoke", Rgb(255, 255, 255), "Smoke.png");
  smoke.colour.a = 0.7f;
  m.AddMaterial(smoke);
  MqoMaterial blur = Mat("blur", Rgb(255, 255, 255), "Blur.png");
  blur.colour.a = 0.5f;
  m.AddMaterial(blur);
  // All offsets along the axle are multiplied by this sign, so one body of code serves both sides.
  // On the left the outer wall is at x = 15 and the inner at -15; on the right they swap.
  const double out = left ? 1 : -1;  // the outer face
  const int segs = 24;
  auto P = [&](double x, double r, double a) { return Vec3{x, r * std::cos(a), r * std::sin(a)}; };
  // All three are created before the loop to fix their frame numbers, as the loop fills them side
  // by side.
  MqoObject& tyre = m.AddObject("tyre");
  MqoObject& wheel = m.AddObject("rim");
  MqoObject& disc = m.AddObject("disc");
  double xo = out * width / 2, xi = -out * width / 2;
  for (int k = 0; k < segs; ++k) {
    double a0 = 2 * kPi * k / segs, a1 = 2 * kPi * (k + 1) / segs;
    // The tread texture repeats four times round the wheel, a sixth of it per segment. The disc
    // divides by 4 again to wrap just once.
    double u0 = static_cast<double>(k) / segs * 4, u1 = static_cast<double>(k + 1) / segs * 4;
    Vec3 radial{0, std::cos((a0 + a1) / 2), std::sin((a0 + a1) / 2)};
    tyre.AddQuadFacing(radial, P(xi, radius, a0), P(xo, radius, a0), P(xo, radius, a1), P(xi, radius, a1), 0, {u0, 0},
                       {u0, 1}, {u1, 1}, {u1, 0});
    for (double x : {xo, xi}) {
      Vec3 face{x > 0 ? 1.0 : -1.0, 0, 0};
      tyre.AddQuadFacing(face, P(x, rim, a0), P(x, radius, a0), P(x, radius, a1), P(x, rim, a1), 0, {u0, 0.9}, {u0, 1},
                         {u1, 1}, {u1, 0.9});
    }
    // Rim: a dished face inside the tyre's outer wall, and its barrel.
    double xr = out * (width / 2 - 4);
    Vec3 face{out, 0, 0};
    // Maps the wheel face onto a round picture: the rim edge falls on a circle of radius 0.5 about
    // the texture's centre.
    auto uvr = [&](double r, double a) {
      return Vec2{0.5 + 0.5 * r / rim * std::cos(a), 0.5 + 0.5 * r / rim * std::sin(a)};
    };
    wheel.AddQuadFacing(face, P(xr - out * 4, hub, a0), P(xr, rim, a0), P(xr, rim, a1), P(xr - out * 4, hub, a1), 1,
                        uvr(hub, a0), uvr(rim, a0), uvr(rim, a1), uvr(hub, a1));
    wheel.AddTriangleFacing(face, P(xr - out * 4, 0, 0), P(xr - out * 4, hub, a0), P(xr - out * 4, hub, a1), 1,
                            {0.5, 0.5}, uvr(hub, a0), uvr(hub, a1));
    // The barrel is seen from inside the wheel, so its faces point at the axle.
    Vec3 inward{0, -std::cos((a0 + a1) / 2), -std::sin((a0 + a1) / 2)};
    wheel.AddQuadFacing(inward, P(xr, rim, a0), P(xi + out * 2, rim, a0), P(xi + out * 2, rim, a1), P(xr, rim, a1), 1,
                        {0, 0}, {0, 0.1}, {0.1, 0.1}, {0.1, 0});
    // Disc: behind the spokes, seen through them.
    double xd = out * (width / 2 - 14);
    disc.AddQuadFacing(face, P(xd, hub, a0), P(xd, rim * 0.92, a0), P(xd, rim * 0.92, a1), P(xd, hub, a1), 2,
                       {u0 / 4, 0}, {u0 / 4, 1}, {u1 / 4, 1}, {u1 / 4, 0});
  }
  // Smoke: puffs round the axle, the same at every angle so they can spin.
  for (int layer = 0; layer < 2; ++layer) {
    MqoObject& s = m.AddObject(layer ? "smoke_b" : "smoke_a", false);
    int puffs = 6;
    double r = radius * (layer ? 1.5 : 1.2), size = radius * (layer ? 1.3 : 1.0);
    for (int k = 0; k < puffs; ++k) {
      // Puffs sit 60 degrees apart, and the second layer is turned by 30 degrees to fill the gaps
      // of the first.
      double a = 2 * kPi * (k + layer * 0.5) / puffs;
      Vec3 c = P(0, r, a);
      Vec3 t{0, -std::sin(a) * size, std::cos(a) * size};
      Vec3 x{width * 0.9, 0, 0};
      s.AddQuad(c - t - x, c + t - x, c + t + x, c - t + x, 3, {0, 1}, {1, 1}, {1, 0}, {0, 0});
      // The same quad again in reverse order, so the puff has a face toward both sides.
      s.AddQuad(c - t + x, c + t + x, c + t - x, c - t - x, 3, {0, 0}, {1, 0}, {1, 1}, {0, 1});
    }
  }
  // Blur: a translucent disc over the spokes, drawn last.
  MqoObject& blur2 = m.AddObject("blur");
  double xb = out * (width / 2 - 3);
  for (int k = 0; k < segs; ++k) {
    double a0 = 2 * kPi * k / segs, a1 = 2 * kPi * (k + 1) / segs;
    Vec3 c{xb, 0, 0}, p0 = P(xb, rim, a0), p1 = P(xb, rim, a1);
    blur2.AddTriangleFacing(Vec3{out, 0, 0}, c, p0, p1, 4, {0.5, 0.5},
                            {0.5 + 0.5 * std::cos(a0), 0.5 + 0.5 * std::sin(a0)},
                            {0.5 + 0.5 * std::cos(a1), 0.5 + 0.5 * std::sin(a1)});
  }
  return m;
}

// A flat rectangle of 200 by 220 in the z = 0 plane, doubled with reversed corners so that it has
// a face on either side.
MqoModel Shadow() {
  MqoModel m;
  MqoMaterial mat = Mat("shadow", Rgb(255, 255, 255), "Shadow.png");
  m.AddMaterial(mat);
  MqoObject& o = m.AddObject("shadow");
  Vec3 a{-100, -110, 0}, b{100, -110, 0}, c{100, 110, 0}, d{-100, 110, 0};
  o.AddQuad(a, b, c, d, 0, {0, 1}, {1, 1}, {1, 0}, {0, 0});
  o.AddQuad(d, c, b, a, 0, {0, 0}, {1, 0}, {1, 1}, {0, 1});
  return m;
}

MqoModel Flame() {
  MqoModel m;
  MqoMaterial mat = Mat("flame", Rgb(255, 255, 255), "Fire.png", 1.0);
  mat.colour.a = 0.9f;
  m.AddMaterial(mat);
  MqoObject& o = m.AddObject("flame");
  // Crossed quads trailing behind the exhaust (toward +z in the loaded model: the tail).
  for (int k = 0; k < 2; ++k) {
    // The first quad is 12 wide across x, the second 12 high along y; both run 40 back, so the
    // flame shows from the side as well as from above.
    Vec3 side = k ? Vec3{0, 6, 0} : Vec3{6, 0, 0};
    Vec3 a = side * -1.0, b = side, c = side + Vec3{0, 0, 40}, d = side * -1.0 + Vec3{0, 0, 40};
    o.AddQuad(a, b, c, d, 0, {0, 0}, {1, 0}, {1, 1}, {0, 1});
    o.AddQuad(d, c, b, a, 0, {0, 1}, {1, 1}, {1, 0}, {0, 0});
  }
  return m;
}

MqoModel Sky(const std::string& texture) {
  MqoModel m;
  MqoMaterial mat = Mat("sky", Rgb(255, 255, 255), texture, 1.0);
  // With diffuse and ambient at zero and emissive at one, scene lights do not shade the sky.
  mat.diffuse = 0;
  mat.ambient = 0;
  m.AddMaterial(mat);
  MqoObject& o = m.AddObject("sky");
  const double r = 390;  // times 120.5 stays inside the far clip of 48,000
  const int around = 32, up = 10;
  auto P = [&](int i, int j) {
    double az = 2 * kPi * i / around;
    // Starts 0.25 radians below the horizon, which puts the lowest edge at y = -96, and ends at
    // the zenith. The top row's quads shrink to triangles there, but their first three corners
    // still give a normal.
    double el = -0.25 + (kPi / 2 + 0.25) * j / up;
    return Vec3{r * std::cos(el) * std::cos(az), r * std::sin(el), r * std::cos(el) * std::sin(az)};
  };
  for (int i = 0; i < around; ++i) {
    for (int j = 0; j < up; ++j) {
      Vec3 a = P(i, j), b = P(i + 1, j), c = P(i + 1, j + 1), d = P(i, j + 1);
      Vec3 mid = (a + c) * 0.5;
      double u0 = static_cast<double>(i) / around, u1 = static_cast<double>(i + 1) / around;
      double v0 = 1 - static_cast<double>(j) / up, v1 = 1 - static_cast<double>(j + 1) / up;
      // Faces point to the centre, because the dome is seen from inside. Corners are not shared
      // between quads, so u can reach 1 at the seam without clashing with the 0 of the first
      // column.
      o.AddQuadFacing(mid * -1.0, a, b, c, d, 0, {u0, v0}, {u1, v0}, {u1, v1}, {u0, v1});
    }
  }
  return m;
}

}  // namespace zt::gamedata
