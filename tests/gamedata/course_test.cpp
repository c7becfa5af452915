// The course rules, checked on the builder's own triangles: ground under
// every start, walls that face the road and leave no gap, abutting judge
// lines, guide and pit chains the race can drive, and the triangle budgets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "tools/gamedata/course.h"
#include "tools/gamedata/models.h"

namespace zt::gamedata {
namespace {

// Line from a down to b against triangles; the nearest hit along the line.
bool HitDown(const std::vector<Triangle>& tris, Vec3 a, Vec3 b, Vec3* where, Vec3* normal) {
  double best = 2;
  Vec3 d = b - a;
  for (const Triangle& t : tris) {
    Vec3 e1 = t.p[1] - t.p[0], e2 = t.p[2] - t.p[0];
    Vec3 p = Cross(d, e2);
    double det = Dot(e1, p);
    if (std::fabs(det) < 1e-12) continue;
    Vec3 s = a - t.p[0];
    double u = Dot(s, p) / det;
    if (u < 0 || u > 1) continue;
    Vec3 q = Cross(s, e1);
    double v = Dot(d, q) / det;
    if (v < 0 || u + v > 1) continue;
    double k = Dot(e2, q) / det;
    if (k < 0 || k > 1 || k >= best) continue;
    best = k;
    *where = a + d * k;
    *normal = t.Normal();
  }
  return best <= 1;
}

double SegmentDistance(Vec3 p0, Vec3 p1, Vec3 q) {
  Vec3 d = p1 - p0;
  double t = std::clamp(Dot(q - p0, d) / std::max(1e-9, Dot(d, d)), 0.0, 1.0);
  return Length(p0 + d * t - q);
}

// Lower bound of the distance between a segment and a triangle (sampled).
double SegmentTriangleDistance(Vec3 p0, Vec3 p1, const Triangle& t) {
  double best = 1e30;
  for (int i = 0; i <= 20; ++i) {
    for (int j = 0; i + j <= 20; ++j) {
      Vec3 q = t.p[0] + (t.p[1] - t.p[0]) * (i / 20.0) + (t.p[2] - t.p[0]) * (j / 20.0);
      best = std::min(best, SegmentDistance(p0, p1, q));
    }
  }
  return best;
}

class GameCourseTest : public ::testing::TestWithParam<int> {
 protected:
  static const Course& Get(int k) {
    static std::vector<Course> courses = [] {
      std::vector<Course> out;
      for (const CourseSpec& s : GameCourses()) {
        std::string error;
        out.push_back(BuildCourse(s, &error));
        EXPECT_EQ(error, "") << s.name;
      }
      return out;
    }();
    return courses[static_cast<size_t>(k)];
  }
};

TEST_P(GameCourseTest, StartLapAndCornerFigures) {
  const Course& c = Get(GetParam());
  const double lengths[3][2] = {{50000, 60000}, {60000, 75000}, {90000, 120000}};
  const double minRadius[3] = {4500, 3300, 3300};
  EXPECT_GE(c.length, lengths[GetParam()][0]);
  EXPECT_LE(c.length, lengths[GetParam()][1]);
  for (double s = 0; s < c.length; s += 25) {
    double k = std::fabs(c.Curvature(s));
    if (k > 0) {
      ASSERT_GE(1 / k, minRadius[GetParam()] - 1e-6) << "at " << s;
    }
  }
  // Start position and heading as the race places the car.
  Vec2 p = c.Point(0), h = c.Heading(0), want = Unit(c.spec.startDirection);
  EXPECT_NEAR(p.x, c.spec.start.x, 1e-6);
  EXPECT_NEAR(p.y, c.spec.start.z, 1e-6);
  EXPECT_NEAR(Dot(h, want), 1.0, 1e-9);
  // The map's range of world coordinates.
  for (double s = 0; s < c.length; s += 500) {
    Vec2 q = c.Point(s);
    EXPECT_TRUE(q.x > -58000 && q.x < 88000 && q.y > -92000 && q.y < 54000) << s;
  }
  if (GetParam() == 0) {
    // The car rolls about 40,000 to 41,700 units on the autopilot before GO:
    // the lap line lies just past that and the lap is longer than the roll.
    EXPECT_GT(c.lapLineS, 41700);
    EXPECT_LT(c.lapLineS, 43500);
  } else {
    EXPECT_GT(c.lapLineS, 0);
    EXPECT_LT(c.lapLineS, 600);
  }
}

TEST_P(GameCourseTest, GroundLiesTwentyBelowTheStartAndFacesUp) {
  const Course& c = Get(GetParam());
  std::vector<Triangle> ground = Triangles(c.model, kGroundFrame);
  Vec3 s = c.spec.start, hit, n;
  ASSERT_TRUE(HitDown(ground, s + Vec3{0, 100, 0}, s - Vec3{0, 100, 0}, &hit, &n));
  EXPECT_NEAR(hit.y, s.y - 20, 1e-6);
  EXPECT_GT(n.y, 0.99);
  for (const Triangle& t : ground) {
    ASSERT_GT(t.Normal().y, std::cos(20 * kPi / 180)) << "ground steeper than 20 degrees";
  }
}

TEST_P(GameCourseTest, WallsFaceTheRoadWithoutGaps) {
  const Course& c = Get(GetParam());
  std::vector<Triangle> walls = Triangles(c.model, kWallFrame);
  for (const Triangle& t : walls) {
    Vec3 mid = (t.p[0] + t.p[1] + t.p[2]) * (1.0 / 3);
    double best = 1e30, bestS = 0;
    for (double s = 0; s < c.length; s += 50) {
      Vec2 q = c.Point(s);
      double d = std::hypot(q.x - mid.x, q.y - mid.z);
      if (d < best) best = d, bestS = s;
    }
    Vec2 q = c.Point(bestS);
    Vec3 toRoad = Unit(Vec3{q.x - mid.x, 0, q.y - mid.z});
    ASSERT_GT(Dot(t.Normal(), toRoad), 0.8) << "a wall turned away from the road";
  }
  // Along both sides the wall is one unbroken band from 50 below to 150 above.
  for (double s = 13.5; s < c.length; s += 37) {  // off the sample points, where triangles meet
    for (double side : {c.LeftWall(s), c.RightWall(s)}) {
      Vec3 foot = c.At(s, side), hit, n;
      Vec3 across = c.At(s, side * 1.1) - foot;
      for (double up : {-45.0, 20.0, 145.0}) {
        Vec3 a = foot - across + Vec3{0, up, 0}, b = foot + across + Vec3{0, up, 0};
        ASSERT_TRUE(HitDown(walls, a, b, &hit, &n)) << "gap at " << s << " of " << c.length << " height " << up;
      }
    }
  }
}

TEST_P(GameCourseTest, JudgeLinesAbutAndSpanWallToWall) {
  const Course& c = Get(GetParam());
  for (int first : {kLapLineA, kCheckLineA}) {
    double start = first == kLapLineA ? c.lapLineS : c.checkS;
    std::vector<Triangle> a = Triangles(c.model, first), b = Triangles(c.model, first + 1);
    Vec3 hit, n;
    // Every 10 units across both halves: exactly one half under the probe.
    for (double s = start + 1; s < start + 2 * kLineDepth - 1; s += 10) {
      for (double lat = c.LeftWall(s) + 1; lat < c.RightWall(s); lat += 97) {
        Vec3 p = c.At(s, lat, kCarHeight);
        bool ha = HitDown(a, p, p - Vec3{0, 200, 0}, &hit, &n);
        if (ha) {
          EXPECT_NEAR(hit.y, c.Ground(s) + 1, 0.5);
        }
        bool hb = HitDown(b, p, p - Vec3{0, 200, 0}, &hit, &n);
        ASSERT_NE(ha, hb) << "frame " << first << " at " << s - start << " lateral " << lat;
        ASSERT_EQ(ha, s < start + kLineDepth);
      }
    }
  }
}

// The chains as a car drives them: frame after frame in order, crossing the
// lap line and the checkpoint forward once a lap and never the pit entry.
TEST_P(GameCourseTest, GuideChainCrossesEachLineOnceALap) {
  const Course& c = Get(GetParam());
  const int frames[3] = {44, 86, 114};
  ASSERT_EQ(static_cast<int>(c.guide.objects.size()), frames[GetParam()]);
  std::vector<Triangle> lines[6];
  for (int f = 0; f < 6; ++f) lines[f] = Triangles(c.model, kLapLineA + f);
  std::string sequence;
  size_t n = c.guidePoints.size();
  for (size_t k = 0; k < n; ++k) {
    Vec3 a = c.guidePoints[k], b = c.guidePoints[(k + 1) % n];
    double gap = Length(b - a);
    EXPECT_GE(gap, 600);
    EXPECT_LE(gap, 1800);
    for (double t = 0; t < 1; t += 10 / gap) {
      Vec3 p = a + (b - a) * t + Vec3{0, kCarHeight, 0}, hit, nn;
      for (int f = 0; f < 6; ++f) {
        if (HitDown(lines[f], p, p - Vec3{0, 200, 0}, &hit, &nn)) {
          char ch = static_cast<char>('2' + f);
          if (sequence.empty() || sequence.back() != ch) sequence += ch;
        }
      }
    }
  }
  // Rotate so the lap line comes first.
  size_t at = sequence.find('2');
  ASSERT_NE(at, std::string::npos);
  sequence = sequence.substr(at) + sequence.substr(0, at);
  EXPECT_EQ(sequence, "2345");
}

TEST_P(GameCourseTest, CapsuleBetweenWaypointsClearsTheWalls) {
  const Course& c = Get(GetParam());
  std::vector<Triangle> walls = Triangles(c.model, kWallFrame);
  for (const std::vector<Vec3>* chain : {&c.guidePoints, &c.pitPoints}) {
    size_t n = chain->size();
    size_t segments = chain == &c.pitPoints ? n - 1 : n;
    for (size_t k = 0; k < segments; ++k) {
      Vec3 a = (*chain)[k] + Vec3{0, kCarHeight, 0}, b = (*chain)[(k + 1) % n] + Vec3{0, kCarHeight, 0};
      for (const Triangle& t : walls) {
        Vec3 mid = t.p[0];
        if (SegmentDistance(a, b, mid) > 400) continue;
        ASSERT_GT(SegmentTriangleDistance(a, b, t), 47)
            << (chain == &c.pitPoints ? "pit" : "guide") << " segment " << k;
      }
    }
  }
}

TEST_P(GameCourseTest, PitChainLeavesAndRejoinsAroundTheLapLine) {
  const Course& c = Get(GetParam());
  ASSERT_GE(c.pitPoints.size(), 14u);
  std::vector<Triangle> lapA = Triangles(c.model, kLapLineA), lapB = Triangles(c.model, kLapLineB);
  std::vector<Triangle> entryA = Triangles(c.model, kPitEntryA), entryB = Triangles(c.model, kPitEntryB);
  std::string sequence;
  for (size_t k = 0; k + 1 < c.pitPoints.size(); ++k) {
    Vec3 a = c.pitPoints[k], b = c.pitPoints[k + 1];
    double gap = Length(b - a);
    EXPECT_GE(gap, 400) << k;
    EXPECT_LE(gap, 1500) << k;
    for (double t = 0; t < 1; t += 10 / gap) {
      Vec3 p = a + (b - a) * t + Vec3{0, kCarHeight, 0}, hit, n;
      for (auto [tris, ch] : {std::pair{&lapA, '2'}, {&lapB, '3'}}) {
        if (HitDown(*tris, p, p - Vec3{0, 200, 0}, &hit, &n) && (sequence.empty() || sequence.back() != ch))
          sequence += ch;
      }
    }
  }
  EXPECT_EQ(sequence, "23");
  // The entry lies where the lane begins, within reach of the pit search (2,000).
  Vec3 hit, n;
  Vec3 e = c.At(c.lapLineS - 3900 + kLineDepth / 2, c.spec.pitSide * 700, kCarHeight);
  EXPECT_TRUE(HitDown(entryA, e, e - Vec3{0, 100, 0}, &hit, &n));
  EXPECT_LT(Length(c.pitPoints[0] - e), 2000);
  // The last waypoint hands back on the racing line; turns are gentle
  // enough for one degree a frame.
  Vec2 r = c.Point(c.lapLineS + 6800);
  EXPECT_LT(std::hypot(c.pitPoints[13].x - r.x, c.pitPoints[13].z - r.y), 1.0);
  for (size_t k = 1; k + 1 < c.pitPoints.size(); ++k) {
    Vec3 a = c.pitPoints[k - 1], b = c.pitPoints[k], d = c.pitPoints[k + 1];
    double ab = Length(b - a), bd = Length(d - b), ad = Length(d - a);
    double area2 = Length(Cross(b - a, d - a));
    double radius = area2 > 1e-6 ? ab * bd * ad / (2 * area2) : 1e30;
    EXPECT_GE(radius, k >= 10 ? 4500 : 1500) << "waypoint " << k;
  }
}

TEST_P(GameCourseTest, FramesAndBudgets) {
  const Course& c = Get(GetParam());
  ASSERT_GE(c.model.objects.size(), 21u);
  for (int f = 0; f < 21; ++f) EXPECT_EQ(c.model.objects[f].visible, f > kPitEntryB) << f;
  EXPECT_LE(c.model.TriangleCount(true), 120000u);
  EXPECT_LE(c.model.objects[kGroundFrame].TriangleCount(), 30000u);
  EXPECT_LE(c.model.objects[kWallFrame].TriangleCount(), 30000u);
  // Trackside spots: vertical panels inside the walls, near the centre line.
  for (const Triangle& t : Triangles(c.replay, 0)) {
    EXPECT_NEAR(t.Normal().y, 0, 1e-9);
    for (const Vec3& p : t.p) {
      double best = 1e30;
      for (double s = 0; s < c.length; s += 50) {
        Vec2 q = c.Point(s);
        best = std::min(best, std::hypot(q.x - p.x, q.y - p.z));
      }
      EXPECT_LT(best, 410);
    }
  }
}

// Whether a textured face reads right to an eye in front of it: along the
// picture's bottom edge, u grows towards the eye's right (+x is right of +z,
// y up), and the picture's top (smaller v) lies above its bottom.
bool ReadsRight(const MqoObject& o, const MqoFace& f, Vec3 eye) {
  double vMax = f.uv[0].y;
  for (int k = 1; k < f.count; ++k) vMax = std::max(vMax, f.uv[k].y);
  std::vector<int> bottom, top;
  for (int k = 0; k < f.count; ++k) (f.uv[k].y == vMax ? bottom : top).push_back(k);
  if (bottom.size() != 2 || top.empty()) return false;
  int lo = bottom[0], hi = bottom[1];
  if (f.uv[hi].x < f.uv[lo].x) std::swap(lo, hi);
  Vec3 a = o.vertices[f.v[lo]], b = o.vertices[f.v[hi]];
  Vec3 look = (a + b) * 0.5 - eye;
  Vec3 right{look.z, 0, -look.x};
  bool upright = o.vertices[f.v[top[0]]].y > std::max(a.y, b.y);
  return Dot(b - a, right) > 0 && upright;
}

// The billboards read right from the road beside them, and the start gantry's
// banner to a car coming up to the lap line.
TEST_P(GameCourseTest, BoardsAndBannerReadRightFromTheRoad) {
  const Course& c = Get(GetParam());
  const MqoObject& boards = c.model.objects[kNearFrame + 6];
  int seen = 0;
  for (const MqoFace& f : boards.faces) {
    Vec3 mid{};
    for (int k = 0; k < f.count; ++k) mid = mid + boards.vertices[f.v[k]] * (1.0 / f.count);
    double best = 1e30, bestS = 0;
    for (double s = 0; s < c.length; s += 25) {
      Vec2 q = c.Point(s);
      double d = std::hypot(q.x - mid.x, q.y - mid.z);
      if (d < best) best = d, bestS = s;
    }
    Vec3 eye = c.At(bestS, 0, 100);
    Vec3 n = Unit(
        Cross(boards.vertices[f.v[1]] - boards.vertices[f.v[0]], boards.vertices[f.v[2]] - boards.vertices[f.v[0]]));
    if (Dot(n, eye - mid) <= 0) continue;  // the face turned away from the road
    ++seen;
    EXPECT_TRUE(ReadsRight(boards, f, eye)) << "the board at " << bestS << " reads mirrored or upside down";
  }
  EXPECT_GT(seen, 10);
  const MqoObject& gate = c.model.objects[kNearFrame + 5];
  Vec3 eye = c.At(std::fmod(c.lapLineS - 1500 + c.length, c.length), 0, 100);
  int banners = 0;
  for (const MqoFace& f : gate.faces) {
    if (f.material != gate.faces.back().material) continue;  // the banner is the gantry's last quad pair
    Vec3 n = Unit(Cross(gate.vertices[f.v[1]] - gate.vertices[f.v[0]], gate.vertices[f.v[2]] - gate.vertices[f.v[0]]));
    if (Dot(n, eye - gate.vertices[f.v[0]]) <= 0) continue;
    ++banners;
    EXPECT_TRUE(ReadsRight(gate, f, eye)) << "the gantry banner reads mirrored";
  }
  EXPECT_EQ(banners, 1);
}

// The model the game loads: the long frames cut into squares that drawing can
// skip, every face kept once, the frames with fixed roles untouched.
TEST_P(GameCourseTest, DrawnModelCutsTheLongFramesIntoSquares) {
  const Course& c = Get(GetParam());
  const MqoModel drawn = CourseForDrawing(c);
  const std::vector<int> cut = {kRoadFrame, kTerrainFrame, kBarrierFrame, kKerbFrame, kNearFrame + 1};
  ASSERT_GT(drawn.objects.size(), c.model.objects.size() + cut.size());
  auto key = [](const Triangle& t, int material) {
    char text[160];
    std::snprintf(text, sizeof text, "%.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f m%d", t.p[0].x, t.p[0].y, t.p[0].z,
                  t.p[1].x, t.p[1].y, t.p[1].z, t.p[2].x, t.p[2].y, t.p[2].z, material);
    return std::string(text);
  };
  // Triangles with their material, by the frame they came from.
  auto faces = [&](const MqoObject& o) {
    std::multiset<std::string> out;
    for (const MqoFace& f : o.faces) {
      for (int k = 1; k + 1 < f.count; ++k) {
        Triangle t{{o.vertices[f.v[0]], o.vertices[f.v[k]], o.vertices[f.v[k + 1]]}, 0};
        out.insert(key(t, f.material));
      }
    }
    return out;
  };
  for (size_t f = 0; f < c.model.objects.size(); ++f) {
    const MqoObject& before = c.model.objects[f];
    const MqoObject& after = drawn.objects[f];
    EXPECT_EQ(after.name, before.name) << f;
    EXPECT_EQ(after.visible, before.visible) << f;
    if (std::find(cut.begin(), cut.end(), static_cast<int>(f)) == cut.end()) {
      EXPECT_TRUE(faces(after) == faces(before)) << "frame " << f << " changed";
      continue;
    }
    std::multiset<std::string> pieces = faces(after);
    for (size_t g = c.model.objects.size(); g < drawn.objects.size(); ++g) {
      const MqoObject& piece = drawn.objects[g];
      if (piece.name.rfind(before.name + "_", 0) != 0) continue;
      EXPECT_TRUE(piece.visible) << piece.name;
      for (const std::string& k : faces(piece)) pieces.insert(k);
    }
    EXPECT_TRUE(pieces == faces(before)) << "frame " << f << " lost or gained faces";
  }
  // Every piece's faces have their middles in one square; faces wider than a
  // square (the plain under the terrain) come after every square.
  bool wideSeen = false;
  for (size_t g = 0; g < drawn.objects.size(); ++g) {
    bool isCut = g >= c.model.objects.size() || std::find(cut.begin(), cut.end(), static_cast<int>(g)) != cut.end();
    if (!isCut) continue;
    const MqoObject& piece = drawn.objects[g];
    const bool wide = piece.name.size() > 5 && piece.name.compare(piece.name.size() - 5, 5, "_wide") == 0;
    EXPECT_TRUE(wide || !wideSeen) << piece.name << " after a frame of wide faces";
    wideSeen = wideSeen || wide;
    std::set<std::pair<long, long>> squares;
    for (const MqoFace& f : piece.faces) {
      Vec3 mid{};
      double x0 = 1e30, x1 = -1e30, z0 = 1e30, z1 = -1e30;
      for (int k = 0; k < f.count; ++k) {
        const Vec3& p = piece.vertices[f.v[k]];
        mid = mid + p;
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), z0 = std::min(z0, p.z), z1 = std::max(z1, p.z);
      }
      mid = mid * (1.0 / f.count);
      EXPECT_EQ(wide, x1 - x0 > kDrawCell || z1 - z0 > kDrawCell) << piece.name;
      squares.insert({std::lround(std::floor(mid.x / kDrawCell)), std::lround(std::floor(mid.z / kDrawCell))});
    }
    if (!wide) {
      EXPECT_EQ(squares.size(), 1u) << piece.name;
    }
  }
  EXPECT_TRUE(wideSeen) << "the plain under the terrain";
}

INSTANTIATE_TEST_SUITE_P(Courses, GameCourseTest, ::testing::Values(0, 1, 2));

// Bodies stand on their wheels where the car spec puts them; budgets hold.
TEST(GameModels, BodiesAndTyresFitTheCarsAndBudgets) {
  for (int car = 0; car < 5; ++car) {
    CarShape s = GameCarShape(car);
    MqoModel body = CarBody(s);
    EXPECT_LE(body.TriangleCount(false), 6000u) << s.name;
    ASSERT_EQ(body.objects.size(), 2u);
    EXPECT_EQ(body.Textures().at(1), s.name + "_paint.png") << "texture 1 is the paint";
    double lowest = 1e9, nose = -1e9, tail = 1e9, wide = 0;
    for (const Vec3& v : body.objects[0].vertices) {
      lowest = std::min(lowest, v.y);
      nose = std::max(nose, -v.z);  // the nose lies toward -z once loaded
      tail = std::min(tail, -v.z);
      wide = std::max(wide, std::fabs(v.x));
    }
    EXPECT_GT(lowest, -s.wheelRadius) << "the body clears the ground";
    EXPECT_NEAR(nose, s.noseReach + 45, 2) << s.name;
    EXPECT_NEAR(tail, s.tailReach - 45, 2) << s.name;
    EXPECT_NEAR(wide, 50, 3) << s.name;
  }
  for (int set = 1; set <= 5; ++set) {
    for (bool left : {true, false}) {
      MqoModel t = Tyre(set, left);
      EXPECT_LE(t.TriangleCount(false), 1000u);
      ASSERT_EQ(t.objects.size(), 6u);
      double radius = 0, outer = left ? -1e9 : 1e9;
      for (const Vec3& v : t.objects[0].vertices) {
        radius = std::max(radius, std::hypot(v.y, v.z));
        outer = left ? std::max(outer, v.x) : std::min(outer, v.x);
      }
      EXPECT_NEAR(radius * (set == 5 ? 0.5 : 0.58), set == 5 ? 19 : 20, 0.05);
      for (const Vec3& v : t.objects[1].vertices) EXPECT_TRUE(left ? v.x <= outer : v.x >= outer);
      EXPECT_FALSE(t.objects[3].visible);
      EXPECT_FALSE(t.objects[4].visible);
    }
  }
}

TEST(CourseBuilder, RefusesAPolygonItCannotRound) {
  CourseSpec s;
  s.name = "tiny";
  s.start = {0, 20, 0};
  s.startDirection = {0, 1};
  s.corners = {{-100, 0}, {100, 0}};
  s.radii = {10, 10};
  std::string error;
  BuildCourse(s, &error);
  EXPECT_NE(error, "");
}

}  // namespace
}  // namespace zt::gamedata
