#include "tools/gamedata/course.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zt::gamedata {

namespace {

Vec2 Ccw(Vec2 d) { return {-d.y, d.x}; }  // left of a heading in the x-z plane

double Wrap(double s, double length) {
  double r = std::fmod(s, length);
  return r < 0 ? r + length : r;
}

double SmoothStep(double a, double b, double x) {
  if (x <= a) return 0;
  if (x >= b) return 1;
  double t = (x - a) / (b - a);
  return t * t * (3 - 2 * t);
}

// The rounded polygon at one scale: segments from the end of corner 0's arc,
// or false when a corner's rounding does not fit its edges.
bool Layout(const CourseSpec& spec, double scale, std::vector<Course::Segment>* out, double* startOffset) {
  Vec2 d = Unit(spec.startDirection);
  Vec2 left = Ccw(d);
  Vec2 s0{spec.start.x, spec.start.z};
  size_t n = spec.corners.size();
  std::vector<Vec2> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = s0 + d * (spec.corners[i].x * scale) + left * (spec.corners[i].y * scale);
  struct Corner {
    Vec2 a, b, centre;
    double tangent, turn, radius;
  };
  std::vector<Corner> c(n);
  for (size_t i = 0; i < n; ++i) {
    Vec2 d1 = Unit(v[i] - v[(i + n - 1) % n]), d2 = Unit(v[(i + 1) % n] - v[i]);
    double turn = std::atan2(Cross(d1, d2), Dot(d1, d2));
    double r = spec.radii[i];
    double t = r * std::tan(std::fabs(turn) / 2);
    c[i].turn = turn;
    c[i].radius = r;
    c[i].tangent = t;
    c[i].a = v[i] - d1 * t;
    c[i].b = v[i] + d2 * t;
    c[i].centre = c[i].a + Ccw(d1) * (turn > 0 ? r : -r);
  }
  out->clear();
  double s = 0;
  *startOffset = -1;
  for (size_t k = 0; k < n; ++k) {
    size_t i = k, j = (k + 1) % n;
    Vec2 from = c[i].b, to = c[j].a;
    double len = Length(to - from);
    if (Dot(to - from, v[j] - v[i]) < 0) return false;  // the roundings overlap
    Course::Segment st{};
    st.arc = false;
    st.p0 = from;
    st.dir = Unit(v[j] - v[i]);
    st.s0 = s;
    st.length = len;
    out->push_back(st);
    if (k == 0) {
      double along = Dot(s0 - from, st.dir);
      if (along < 0 || along > len) return false;  // the start is not on the first straight
      *startOffset = along;
    }
    s += len;
    Course::Segment arc{};
    arc.arc = true;
    arc.centre = c[j].centre;
    arc.radius = c[j].radius;
    Vec2 r0 = to - c[j].centre;
    arc.angle0 = std::atan2(r0.y, r0.x);
    arc.turn = c[j].turn;
    arc.s0 = s;
    arc.length = c[j].radius * std::fabs(c[j].turn);
    out->push_back(arc);
    s += arc.length;
  }
  return true;
}

double TotalLength(const std::vector<Course::Segment>& segs) {
  return segs.empty() ? 0 : segs.back().s0 + segs.back().length;
}

}  // namespace

// ---------------------------------------------------------------- the centre line

namespace {

const Course::Segment& SegmentAt(const Course& c, double raw) {
  auto it = std::upper_bound(c.segments.begin(), c.segments.end(), raw,
                             [](double x, const Course::Segment& g) { return x < g.s0; });
  return it == c.segments.begin() ? c.segments.front() : *(it - 1);
}

}  // namespace

Vec2 Course::Point(double s) const {
  double raw = Wrap(s + startOffset, length);
  const Segment& g = SegmentAt(*this, raw);
  double u = raw - g.s0;
  if (!g.arc) return g.p0 + g.dir * u;
  double a = g.angle0 + (g.turn > 0 ? u : -u) / g.radius;
  return g.centre + Vec2{std::cos(a), std::sin(a)} * g.radius;
}

Vec2 Course::Heading(double s) const {
  double raw = Wrap(s + startOffset, length);
  const Segment& g = SegmentAt(*this, raw);
  if (!g.arc) return g.dir;
  double a = g.angle0 + (g.turn > 0 ? raw - g.s0 : g.s0 - raw) / g.radius;
  Vec2 radial{std::cos(a), std::sin(a)};
  return g.turn > 0 ? Ccw(radial) : Ccw(radial) * -1.0;
}

Vec2 Course::Right(double s) const {
  Vec2 h = Heading(s);
  return {h.y, -h.x};
}

double Course::Curvature(double s) const {
  const Segment& g = SegmentAt(*this, Wrap(s + startOffset, length));
  return g.arc ? (g.turn > 0 ? 1 : -1) / g.radius : 0;
}

double Course::Ground(double s) const {
  double y = spec.start.y - kCarHeight;
  double t = Wrap(s, length) / length * 2 * kPi;
  for (const Hill& h : spec.hills) y += h.amplitude * (std::sin(h.waves * t + h.phase) - std::sin(h.phase));
  return y;
}

namespace {

// How far the pit zone has opened at s (0 closed, 1 open), from the lap line.
double PitOpening(const Course& c, double s) {
  if (c.spec.pitSide == 0) return 0;
  double u = Wrap(s - c.lapLineS + c.length / 2, c.length) - c.length / 2;  // -L/2 .. L/2 around the line
  return SmoothStep(-5700, -4200, u) * (1 - SmoothStep(7400, 8900, u));
}

}  // namespace

double Course::LeftWall(double s) const {
  double w = kWallOffset;
  if (spec.pitSide < 0) w += (kPitWallOffset - kWallOffset) * PitOpening(*this, s);
  return -w;
}

double Course::RightWall(double s) const {
  double w = kWallOffset;
  if (spec.pitSide > 0) w += (kPitWallOffset - kWallOffset) * PitOpening(*this, s);
  return w;
}

Vec3 Course::At(double s, double lateral, double up) const {
  Vec2 p = Point(s) + Right(s) * lateral;
  return {p.x, Ground(s) + up, p.y};
}

// ---------------------------------------------------------------- building

namespace {

constexpr Vec3 kUp{0, 1, 0};

// Arc-length samples from a to b (b > a) no further apart than step, both ends included.
std::vector<double> Samples(double a, double b, double step) {
  int n = std::max(1, static_cast<int>(std::ceil((b - a) / step)));
  std::vector<double> s(n + 1);
  for (int i = 0; i <= n; ++i) s[i] = a + (b - a) * i / n;
  return s;
}

// A flat strip across the course between two lateral offsets at height up, normals up.
void Strip(const Course& c, MqoObject& o, int material, double a, double b, double step, double lat0, double lat1,
           double up, bool wallToWall, double uvScale = 0) {
  std::vector<double> s = Samples(a, b, step);
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    double l0 = wallToWall ? c.LeftWall(s[i]) : lat0, r0 = wallToWall ? c.RightWall(s[i]) : lat1;
    double l1 = wallToWall ? c.LeftWall(s[i + 1]) : lat0, r1 = wallToWall ? c.RightWall(s[i + 1]) : lat1;
    Vec2 ua{0, s[i] * uvScale}, ub{1, s[i] * uvScale}, uc{1, s[i + 1] * uvScale}, ud{0, s[i + 1] * uvScale};
    o.AddQuadFacing(kUp, c.At(s[i], l0, up), c.At(s[i], r0, up), c.At(s[i + 1], r1, up), c.At(s[i + 1], l1, up),
                    material, ua, ub, uc, ud);
  }
}

void Fail(std::string* error, const std::string& what) {
  if (error && error->empty()) *error = what;
}

}  // namespace

void AddCourseScenery(Course& c, const std::vector<double>& samples);  // course_scenery.cpp

Course BuildCourse(const CourseSpec& spec, std::string* error) {
  Course c;
  c.spec = spec;
  if (error) error->clear();
  if (spec.corners.size() < 3 || spec.corners.size() != spec.radii.size()) {
    Fail(error, spec.name + ": the centre line needs three or more corners, each with a radius");
    return c;
  }
  // The lap length grows with the scale of the corner polygon: bisect for it.
  double lo = 0.05, hi = 20;
  std::vector<Course::Segment> segs;
  double offset = 0;
  for (int i = 0; i < 80; ++i) {
    double m = (lo + hi) / 2;
    if (!Layout(spec, m, &segs, &offset) || TotalLength(segs) < spec.length)
      lo = m;
    else
      hi = m;
  }
  c.scale = hi;
  if (!Layout(spec, hi, &segs, &offset)) {
    Fail(error, spec.name + ": the corner roundings do not fit the polygon");
    return c;
  }
  c.segments = segs;
  c.startOffset = offset;
  c.length = TotalLength(segs);
  c.lapLineS = spec.lapLine;
  c.checkS = Wrap(spec.lapLine + c.length / 2, c.length);

  c.model.scale = 1.0 / 30;
  c.guide.scale = c.pit.scale = c.replay.scale = 1.0 / 30;
  // Material 0 of every judge model: plain and opaque (a mesh whose only
  // material has alpha 0 would lose its polygons).
  MqoMaterial judge;
  judge.name = "judge";
  for (MqoModel* m : {&c.model, &c.guide, &c.pit, &c.replay}) m->AddMaterial(judge);

  // clang-format off
  const char* names[kCourseFrameCount] = {"ground", "wall",   "lap_a",  "lap_b",  "check_a", "check_b", "pit_a",
                                          "pit_b",  "road",   "terrain", "barrier", "kerb",   "near",    "trees",
                                          "hills",  "stands", "posts",  "gate",   "boards",  "marks",   "fence"};
  // clang-format on
  for (int f = 0; f < kCourseFrameCount; ++f) c.model.AddObject(names[f], f > kPitEntryB);

  std::vector<double> samples = Samples(0, c.length, 100);
  // Ground: one strip from wall to wall, the pit lane included.
  Strip(c, c.model.objects[kGroundFrame], 0, 0, c.length, 100, 0, 0, 0, true);
  // Walls: single planes facing the road, 50 below to 150 above the ground.
  MqoObject& wall = c.model.objects[kWallFrame];
  for (size_t i = 0; i + 1 < samples.size(); ++i) {
    double a = samples[i], b = samples[i + 1];
    for (int side = -1; side <= 1; side += 2) {
      double la = side < 0 ? c.LeftWall(a) : c.RightWall(a), lb = side < 0 ? c.LeftWall(b) : c.RightWall(b);
      Vec2 r = c.Right(a) * (-side);
      wall.AddQuadFacing({r.x, 0, r.y}, c.At(a, la, -50), c.At(b, lb, -50), c.At(b, lb, 150), c.At(a, la, 150), 0);
    }
  }
  // Judge lines: halves that abut, one unit above the ground.
  auto line = [&](int frame, double from) {
    Strip(c, c.model.objects[frame], 0, from, from + kLineDepth, 50, 0, 0, 1, true);
  };
  line(kLapLineA, c.lapLineS);
  line(kLapLineB, c.lapLineS + kLineDepth);
  line(kCheckLineA, c.checkS);
  line(kCheckLineB, c.checkS + kLineDepth);
  if (spec.pitSide != 0) {
    double in0 = spec.pitSide * 470, in1 = spec.pitSide * 950;
    double e = c.lapLineS - 3900;
    Strip(c, c.model.objects[kPitEntryA], 0, e, e + kLineDepth, 50, std::min(in0, in1), std::max(in0, in1), 1, false);
    Strip(c, c.model.objects[kPitEntryB], 0, e + kLineDepth, e + 2 * kLineDepth, 50, std::min(in0, in1),
          std::max(in0, in1), 1, false);
  }

  // Guide chain: a small ground triangle per waypoint on the racing line
  // (the centre line), evenly spread from just past the lap line.
  auto waypoint = [&](MqoModel& m, std::vector<Vec3>& points, int k, double s, double lateral) {
    MqoObject& o = m.AddObject("wp" + std::to_string(k), true);
    Vec2 h = c.Heading(s), r = c.Right(s);
    Vec3 p = c.At(s, lateral);
    Vec3 f{h.x * 40, 0, h.y * 40}, side{r.x * 40, 0, r.y * 40};
    Vec3 a = p + f, b = p - f + side, cc = p - f - side;
    if (Dot(Cross(b - a, cc - a), kUp) < 0) std::swap(b, cc);
    o.AddTriangle(a, b, cc, 0);
    points.push_back(p);
  };
  for (int k = 0; k < spec.guideFrames; ++k) {
    waypoint(c.guide, c.guidePoints, k, c.lapLineS + 700 + c.length * k / spec.guideFrames, 0);
  }
  // Pit chain: ten waypoints down the lane (3 slows to 50 km/h, 5 stops in the
  // box, 7 resumes), then from 10 a gentle merge that hands back on the racing
  // line at 13.
  if (spec.pitSide != 0) {
    for (int k = 0; k < 14; ++k) {
      double s = k <= 10 ? c.lapLineS - 3400 + 600 * k : c.lapLineS + 2600 + 1400 * (k - 10);
      double lateral = spec.pitSide * kPitLaneOffset;
      if (k > 10) lateral *= (1 + std::cos(kPi * (s - (c.lapLineS + 2600)) / 4200)) / 2;
      waypoint(c.pit, c.pitPoints, k, s, lateral);
    }
  }
  // Trackside camera spots: vertical panels just inside the walls, every
  // 2,400 units, alternating sides.
  MqoObject& spots = c.replay.AddObject("spots", true);
  for (double s = 600; s + 600 < c.length; s += 2400) {
    int side = static_cast<int>(s / 2400) % 2 ? 1 : -1;
    double lat = side * 385;
    Vec2 r = c.Right(s) * (-side);
    spots.AddQuadFacing({r.x, 0, r.y}, c.At(s, lat, -50), c.At(s + 500, lat, -50), c.At(s + 500, lat, 150),
                        c.At(s, lat, 150), 0);
  }
  if (spec.scenery) AddCourseScenery(c, samples);
  return c;
}

}  // namespace zt::gamedata

namespace zt::gamedata {

std::vector<CourseSpec> GameCourses() {
  std::vector<CourseSpec> out(3);
  // Beginner: the car rolls about 40,000 units on the autopilot through the
  // fly-by and the countdown (41,700 at most, the strongest car), so the lap
  // line lies just past where GO finds it.
  CourseSpec& b = out[0];
  b.name = "Beginner";
  b.start = {-4229, 1445, 2388};
  b.startDirection = {0.6, -0.7};
  b.corners = {{-30000, 0}, {6000, 0}, {15000, 13000}, {-2000, 24000}, {-22000, 18000}};
  b.radii = {4800, 4800, 5000, 4800, 4800};
  b.length = 53000;
  b.lapLine = 42300;
  b.guideFrames = 44;
  b.pitSide = 1;
  b.hills = {{260, 1, 0.7}, {110, 3, 2.1}};
  b.look = {"Grass.png", "Tree.png", "Mountain.png", 700, 5200};
  // Advanced and Expert start just before the lap line.
  CourseSpec& a = out[1];
  a.name = "Advanced";
  a.start = {-19546, -90, -6509};
  a.startDirection = {0, 1};
  a.corners = {{-11000, 0},     {13000, 0},     {17000, -9000},  {8000, -15000},
               {11000, -24000}, {2000, -29000}, {-8000, -24000}, {-10000, -12000}};
  a.radii = {3600, 3600, 3500, 3400, 3600, 3800, 3600, 3500};
  a.length = 68000;
  a.lapLine = 250;
  a.guideFrames = 86;
  a.pitSide = 1;
  a.hills = {{180, 1, 4.0}, {90, 4, 1.0}};
  a.look = {"Meadow.png", "Tree.png", "Mountain.png", 800, 4200};
  CourseSpec& e = out[2];
  e.name = "Expert";
  e.start = {-33627, 42, -8314};
  e.startDirection = {0, 1};
  e.corners = {{-8000, 0},      {14000, 0},      {20000, -10000}, {12000, -20000},  {20000, -30000},
               {14000, -42000}, {-4000, -44000}, {-2000, -32000}, {-14000, -24000}, {-16000, -10000}};
  e.radii = {3600, 3600, 3400, 3600, 3400, 4000, 3600, 3400, 4200, 3800};
  e.length = 105000;
  e.lapLine = 250;
  e.guideFrames = 114;
  e.pitSide = 1;
  e.hills = {{700, 2, 0.3}, {250, 5, 1.7}};
  e.look = {"Rock.png", "Pine.png", "Mountain2.png", 900, 7000};
  return out;
}

}  // namespace zt::gamedata
