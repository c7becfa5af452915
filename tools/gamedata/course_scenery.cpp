// The visible frames of a course: road, terrain, barriers, kerbs and the
// scenery, placed along the centre line with seeded randomness.
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "tools/gamedata/course.h"

namespace zt::gamedata {

namespace {

// clang-format off
enum Mat { kRoad = 1, kShoulder, kTerrain, kBarrier, kKerb, kTree, kHill, kStand, kBoard, kGantry, kFence, kMarks,
           kPost, kLamp };
// clang-format on

constexpr Vec3 kUp{0, 1, 0};

MqoMaterial Textured(const char* name, const std::string& texture, double alpha = 1.0) {
  MqoMaterial m;
  m.name = name;
  m.texture = texture;
  m.colour.a = static_cast<float>(alpha);
  m.diffuse = 0.9;
  m.ambient = 0.55;
  return m;
}

// The second quad takes the corners in reverse order, so the surface can be seen from behind as
// well. The texture coordinates are reversed with them, so each corner keeps its own part of the
// picture and lettering reads mirrored from the back.
void Quad2(MqoObject& o, Vec3 a, Vec3 b, Vec3 c, Vec3 d, int m, Vec2 ua, Vec2 ub, Vec2 uc, Vec2 ud) {
  o.AddQuad(a, b, c, d, m, ua, ub, uc, ud);
  o.AddQuad(d, c, b, a, m, ud, uc, ub, ua);
}

// An axis-aligned box in the local frame of the course at s: x0..x1 along
// the road, lateral l0..l1, height h0..h1 above the ground at s.
void Box(const Course& c, MqoObject& o, int m, double s, double x0, double x1, double l0, double l1, double h0,
         double h1, double uvScale = 0.004) {
  // Position, heading and ground height are read once, at s. The box therefore neither bends with
  // the road nor follows its slope, so long boxes such as the stands fit only where the road is
  // nearly straight and level.
  Vec2 h = c.Heading(s), r = c.Right(s);
  Vec2 base = c.Point(s);
  double g = c.Ground(s);
  auto P = [&](double x, double l, double y) {
    Vec2 p = base + h * x + r * l;
    return Vec3{p.x, g + y, p.y};
  };
  // The vector from the box centre to the centre of a face gives its outward direction, so the
  // faces below need no particular winding. The middle of the diagonal a-cc serves as the face
  // centre.
  Vec3 centre = P((x0 + x1) / 2, (l0 + l1) / 2, (h0 + h1) / 2);
  auto face = [&](Vec3 a, Vec3 b, Vec3 cc, Vec3 d, double w, double hh) {
    Vec3 mid = (a + cc) * 0.5;
    // Texture coordinates grow with the size of the face, so the picture repeats instead of
    // stretching. At the default 0.004 it repeats every 250 units, which makes 11.2 repeats along
    // a 2,800 unit stand.
    o.AddQuadFacing(mid - centre, a, b, cc, d, m, {0, hh * uvScale}, {w * uvScale, hh * uvScale}, {w * uvScale, 0},
                    {0, 0});
  };
  double dx = x1 - x0, dl = l1 - l0, dh = h1 - h0;
  face(P(x0, l0, h0), P(x1, l0, h0), P(x1, l0, h1), P(x0, l0, h1), dx, dh);
  face(P(x1, l1, h0), P(x0, l1, h0), P(x0, l1, h1), P(x1, l1, h1), dx, dh);
  face(P(x0, l1, h0), P(x0, l0, h0), P(x0, l0, h1), P(x0, l1, h1), dl, dh);
  face(P(x1, l0, h0), P(x1, l1, h0), P(x1, l1, h1), P(x1, l0, h1), dl, dh);
  face(P(x0, l0, h1), P(x1, l0, h1), P(x1, l1, h1), P(x0, l1, h1), dx, dl);
}

// Distance in x-z from a point to the nearest centre-line sample.
double TrackDistance(const std::vector<Vec2>& centre, Vec2 p) {
  // Squared distances are compared and only the winner is rooted. The cost is one pass over the
  // whole centre line per call, and an empty list gives a huge distance rather than an error.
  double best = 1e30;
  for (Vec2 q : centre) best = std::min(best, Dot(q - p, q - p));
  return std::sqrt(best);
}

}  // namespace

// The course must already answer Point, Ground, the wall offsets and lapLineS, and the model must
// hold its frames up to kNearFrame + 8, because they are indexed here and not created. The samples
// are ascending arc lengths and must not be empty. Strips are built only between neighbouring
// samples, so the lap closes only if the last one is L.
void AddCourseScenery(Course& c, const std::vector<double>& samples) {
  MqoModel& m = c.model;
  const CourseLook& look = c.spec.look;
  // Faces refer to materials by the numbers in Mat, so the calls must keep the order of that enum.
  // A new material needs its place in both.
  m.AddMaterial(Textured("road", "Road.png"));
  m.AddMaterial(Textured("shoulder", "Shoulder.png"));
  m.AddMaterial(Textured("terrain", look.terrainTexture));
  m.AddMaterial(Textured("barrier", "Barrier.png"));
  m.AddMaterial(Textured("kerb", "Kerb.png"));
  m.AddMaterial(Textured("tree", look.treeTexture));
  m.AddMaterial(Textured("hill", look.hillTexture));
  m.AddMaterial(Textured("stand", "Stand.png"));
  m.AddMaterial(Textured("board", "Board.png"));
  m.AddMaterial(Textured("gantry", "Gantry.png"));
  m.AddMaterial(Textured("fence", "Fence.png", 0.85));
  m.AddMaterial(Textured("marks", "Skid.png", 0.6));
  MqoMaterial post;
  post.name = "post";
  post.colour = Rgb(200, 200, 205);
  m.AddMaterial(post);
  MqoMaterial lamp;
  lamp.name = "lamp";
  lamp.colour = Rgb(255, 240, 200);
  lamp.emissive = 1.0;
  m.AddMaterial(lamp);

  // One generator, seeded by the course name, serves trees, hills and skid marks in that order.
  // The same spec gives the same scenery, but changing the number of draws for the trees also
  // shifts the hills and marks.
  Random rng(SeedOf(c.spec.name.c_str()));
  const double L = c.length;
  std::vector<Vec2> centre;
  for (double s = 0; s < L; s += 200) centre.push_back(c.Point(s));

  // Road: asphalt between the road edges, shoulders (and the pit lane) out to the walls.
  MqoObject& road = m.objects[kRoadFrame];
  for (size_t i = 0; i + 1 < samples.size(); ++i) {
    double a = samples[i], b = samples[i + 1];
    // The first pair of offsets belongs to arc length a, the second to b, so a strip can change
    // width on the way. The v coordinate comes from the arc length itself and so continues without
    // a seam from strip to strip. For the road, 1/700 matches its width of 700, so one picture
    // covers a square.
    auto strip = [&](int mat, double la0, double la1, double lb0, double lb1, double u0, double u1, double vs) {
      road.AddQuadFacing(kUp, c.At(a, la0), c.At(a, la1), c.At(b, lb1), c.At(b, lb0), mat, {u0, a * vs}, {u1, a * vs},
                         {u1, b * vs}, {u0, b * vs});
    };
    strip(kRoad, -kRoadHalfWidth, kRoadHalfWidth, -kRoadHalfWidth, kRoadHalfWidth, 0, 1, 1.0 / 700);
    // The shoulder fills whatever lies between road edge and wall: 70 units with the wall at 420,
    // 630 with it at 980. The picture spans that width once in either case.
    strip(kShoulder, c.LeftWall(a), -kRoadHalfWidth, c.LeftWall(b), -kRoadHalfWidth, 0, 1, 1.0 / 400);
    strip(kShoulder, kRoadHalfWidth, c.RightWall(a), kRoadHalfWidth, c.RightWall(b), 0, 1, 1.0 / 400);
  }

  // Terrain: three rows out from each wall, drooping gently, kept short of
  // the curve's centre on the inside; a wide plain under everything.
  MqoObject& terrain = m.objects[kTerrainFrame];
  const double rows[4] = {0, 500, 1600, 4000};
  const double drop[4] = {0, 15, 70, 220};
  auto rowPoint = [&](double s, int side, int k) {
    // From here to the clamps the offset is a positive distance from the centre line; the side is
    // applied again only in the call to At.
    double wall = side < 0 ? -c.LeftWall(s) : c.RightWall(s);
    double lat = wall + rows[k];
    double kappa = c.Curvature(s);
    bool inner = (kappa > 0 && side < 0) || (kappa < 0 && side > 0);
    // Past the centre of the bend the rows would cross over each other, so they stop at 80% of the
    // radius. With a radius of 2,000 and the wall at 420, the rows want 420, 920, 2,020 and 4,420
    // and get 420, 920, 1,600 and 1,600. The curvature cannot be zero here, since inner requires a
    // sign.
    if (inner) lat = std::min(lat, 0.8 / std::fabs(kappa));
    // In a very tight bend 80% of the radius can lie inside the wall; the terrain then starts at
    // the wall instead of reaching over the road.
    lat = std::max(lat, wall);
    Vec3 p = c.At(s, side * lat, -drop[k]);
    return p;
  };
  std::vector<double> coarse;
  for (size_t i = 0; i < samples.size(); i += 2) coarse.push_back(samples[i]);
  // Taking every second sample can skip the last one, which would leave a gap in the terrain at
  // the end of the lap.
  if (coarse.back() != L) coarse.push_back(L);
  for (size_t i = 0; i + 1 < coarse.size(); ++i) {
    for (int side = -1; side <= 1; side += 2) {
      for (int k = 0; k < 3; ++k) {
        Vec3 a0 = rowPoint(coarse[i], side, k), a1 = rowPoint(coarse[i], side, k + 1);
        Vec3 b0 = rowPoint(coarse[i + 1], side, k), b1 = rowPoint(coarse[i + 1], side, k + 1);
        // The coordinates come from the world position, so the grass continues across rows and
        // strips whatever their shape.
        auto uv = [](Vec3 p) { return Vec2{p.x / 900, p.z / 900}; };
        terrain.AddQuadFacing(kUp, a0, a1, b1, b0, kTerrain, uv(a0), uv(a1), uv(b1), uv(b0));
      }
    }
  }
  double minX = 1e30, maxX = -1e30, minZ = 1e30, maxZ = -1e30, low = 1e30;
  for (double s : coarse) {
    Vec2 p = c.Point(s);
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minZ = std::min(minZ, p.y);
    maxZ = std::max(maxZ, p.y);
    low = std::min(low, c.Ground(s));
  }
  Vec2 mid{(minX + maxX) / 2, (minZ + maxZ) / 2};
  // Half the diagonal of the bounding box: a circle of this radius around mid holds all the
  // sampled centre-line points. Both the plain and the hill rings are sized from it.
  double reach = std::hypot(maxX - minX, maxZ - minZ) / 2;
  {
    // The rows drop at most 220 below the ground, so 230 below the lowest ground keeps the plain
    // under all of them.
    double e = reach + 60000, y = low - 230;
    auto uv = [](Vec3 p) { return Vec2{p.x / 1800, p.z / 1800}; };
    Vec3 p0{mid.x - e, y, mid.y - e}, p1{mid.x + e, y, mid.y - e}, p2{mid.x + e, y, mid.y + e},
        p3{mid.x - e, y, mid.y + e};
    terrain.AddQuadFacing(kUp, p0, p1, p2, p3, kTerrain, uv(p0), uv(p1), uv(p2), uv(p3));
  }

  // Barriers along both walls: inner face, top and back.
  MqoObject& barrier = m.objects[kBarrierFrame];
  for (size_t i = 0; i + 1 < samples.size(); ++i) {
    double a = samples[i], b = samples[i + 1];
    for (int side = -1; side <= 1; side += 2) {
      auto W = [&](double s) { return side < 0 ? c.LeftWall(s) : c.RightWall(s); };
      // Subtracting side moves towards the road, adding it moves away. A wall at 420 gives a
      // barrier from 418 to 460, one at -420 from -418 to -460.
      double ia = W(a) - side * 2, ib = W(b) - side * 2, oa = W(a) + side * 40, ob = W(b) + side * 40;
      Vec2 in = c.Right(a) * (-side);
      Vec3 inward{in.x, 0, in.y};
      double u0 = a / 400, u1 = b / 400;
      barrier.AddQuadFacing(inward, c.At(a, ia, -20), c.At(b, ib, -20), c.At(b, ib, 90), c.At(a, ia, 90), kBarrier,
                            {u0, 1}, {u1, 1}, {u1, 0.25}, {u0, 0.25});
      barrier.AddQuadFacing(kUp, c.At(a, ia, 90), c.At(b, ib, 90), c.At(b, ob, 90), c.At(a, oa, 90), kBarrier,
                            {u0, 0.25}, {u1, 0.25}, {u1, 0}, {u0, 0});
      barrier.AddQuadFacing(inward * -1.0, c.At(a, oa, -20), c.At(b, ob, -20), c.At(b, ob, 90), c.At(a, oa, 90),
                            kBarrier, {u0, 1}, {u1, 1}, {u1, 0.25}, {u0, 0.25});
    }
  }

  // Kerbs on both edges through every corner, raised a little.
  MqoObject& kerb = m.objects[kKerbFrame];
  for (size_t i = 0; i + 1 < samples.size(); ++i) {
    double a = samples[i], b = samples[i + 1];
    // A strip is skipped only when both ends are straight, so the strips in which a corner begins
    // or ends still get their kerb.
    if (c.Curvature(a) == 0 && c.Curvature(b) == 0) continue;
    for (int side = -1; side <= 1; side += 2) {
      // The kerb runs from 340 to 405, overlapping the road edge by 10 and ending short of a wall
      // at 420. The lift of 1.5 keeps it from flickering against the asphalt.
      double l0 = side * (kRoadHalfWidth - 10), l1 = side * (kRoadHalfWidth + 55);
      kerb.AddQuadFacing(kUp, c.At(a, l0, 1.5), c.At(a, l1, 1.5), c.At(b, l1, 1.5), c.At(b, l0, 1.5), kKerb,
                         {0, a / 200}, {1, a / 200}, {1, b / 200}, {0, b / 200});
    }
  }

  // Near: reflector posts just inside both walls every 200 units.
  MqoObject& nearObj = m.objects[kNearFrame];
  for (double s = 100; s < L; s += 200) {
    for (int side = -1; side <= 1; side += 2) {
      // Adding side * 60 moves away from the road: with the wall at 420 the post stands at 480,
      // behind the barrier's outer face at 460.
      double lat = (side < 0 ? c.LeftWall(s) : c.RightWall(s)) + side * 60;
      Vec3 p = c.At(s, lat);
      Vec2 h = c.Heading(s);
      Vec3 along{h.x * 5, 0, h.y * 5};
      Quad2(nearObj, p - along, p + along, p + along + Vec3{0, 95, 0}, p - along + Vec3{0, 95, 0}, kPost, {0, 1},
            {1, 1}, {1, 0}, {0, 0});
    }
  }

  // Trees: two crossed quads each, away from every part of the road.
  MqoObject& trees = m.objects[kNearFrame + 1];
  // Rejected places use up a try but not a tree. The limit of 20 tries per tree ends the loop on a
  // course with little free room, which then gets fewer trees.
  for (int t = 0, tries = 0; t < look.trees && tries < look.trees * 20; ++tries) {
    double s = rng.Range(0, L);
    int side = rng.Below(2) ? 1 : -1;
    double wall = side < 0 ? -c.LeftWall(s) : c.RightWall(s);
    double off = wall + rng.Range(350, 3600);
    Vec2 p2 = c.Point(s) + c.Right(s) * (side * off);
    // The test runs against the whole lap, since a place well clear of the road at s may lie on
    // another stretch of it.
    if (TrackDistance(centre, p2) < kPitWallOffset + 250) continue;
    double kappa = c.Curvature(s);
    bool inner = (kappa > 0 && side < 0) || (kappa < 0 && side > 0);
    if (inner && off > 0.8 / std::fabs(kappa)) continue;
    double height = rng.Range(380, 820), width = height * rng.Range(0.5, 0.65);
    // The foot follows a straight slope of 220 over 4,000 units, 10 lower still. That lies below
    // the unclamped terrain rows, so trunks do not float: 2,000 units out the foot is 120 down,
    // the terrain about 95.
    double base = c.Ground(s) - 220 * std::min(1.0, (off - wall) / 4000) - 10;
    double a = rng.Range(0, kPi);
    for (int k = 0; k < 2; ++k) {
      double ang = a + k * kPi / 2;
      Vec3 d{std::cos(ang) * width / 2, 0, std::sin(ang) * width / 2};
      Vec3 foot{p2.x, base, p2.y};
      Quad2(trees, foot - d, foot + d, foot + d + Vec3{0, height, 0}, foot - d + Vec3{0, height, 0}, kTree, {0, 1},
            {1, 1}, {1, 0}, {0, 0});
    }
    ++t;
  }

  // Hills: two rings of peaks facing the course.
  MqoObject& hills = m.objects[kNearFrame + 2];
  for (int ring = 0; ring < 2; ++ring) {
    int peaks = 40;
    double radius = reach + 9000 + ring * 9000;
    for (int k = 0; k < peaks; ++k) {
      // Each ring has a peak every 9 degrees, moved by up to 1.8. The second ring is turned by
      // half a step, so its peaks tend to show between those of the first.
      double a0 = 2 * kPi * (k + rng.Range(-0.2, 0.2) + ring * 0.5) / peaks;
      double span = 2 * kPi / peaks * rng.Range(1.1, 1.8);
      double r = radius + rng.Range(-2500, 2500);
      double h = look.hillHeight * rng.Range(0.55, 1.2) * (ring ? 1.4 : 1.0);
      // The feet lie 30 below the plain, which hides the lower edge of the triangles.
      double y = low - 260;
      Vec3 l{mid.x + std::cos(a0 - span / 2) * r, y, mid.y + std::sin(a0 - span / 2) * r};
      Vec3 rr{mid.x + std::cos(a0 + span / 2) * r, y, mid.y + std::sin(a0 + span / 2) * r};
      Vec3 top{mid.x + std::cos(a0) * (r + 1500), y + h, mid.y + std::sin(a0) * (r + 1500)};
      Vec3 facing{mid.x - top.x, 0, mid.y - top.z};
      MqoFace dummy;
      (void)dummy;
      // The corners are ordered so that the cross product points towards the middle of the course.
      // Swapping l and rr swaps their texture coordinates too, so the picture stays the same way
      // round.
      if (Dot(Cross(rr - l, top - l), facing) >= 0)
        hills.AddTriangle(l, rr, top, kHill, {0, 1}, {1, 1}, {0.5, 0});
      else
        hills.AddTriangle(rr, l, top, kHill, {1, 1}, {0, 1}, {0.5, 0});
    }
  }

  // Stands: a grandstand opposite the pit lane at the lap line, the pit building beyond the pit wall.
  MqoObject& stands = m.objects[kNearFrame + 3];
  // Without a pit lane (pitSide 0) the stand goes on the right.
  int away = c.spec.pitSide > 0 ? -1 : 1;
  double ls = c.lapLineS;
  for (int step = 0; step < 4; ++step) {
    double l0 = kWallOffset + 140 + step * 160, l1 = l0 + 160;
    // Mirrors the step to the left side while keeping l0 the smaller: 560 and 720 become -720 and
    // -560.
    if (away < 0) std::swap(l0, l1), l0 = -l0, l1 = -l1;
    Box(c, stands, kStand, ls, -1400, 1400, std::min(l0, l1), std::max(l0, l1), 0, 80 + step * 70);
  }
  {
    double l0 = away * (kWallOffset + 140), l1 = away * (kWallOffset + 800);
    Box(c, stands, kStand, ls, -1400, 1400, std::min(l0, l1), std::max(l0, l1), 420, 440);
  }
  if (c.spec.pitSide != 0) {
    double l0 = c.spec.pitSide * (kPitWallOffset + 60), l1 = c.spec.pitSide * (kPitWallOffset + 560);
    Box(c, stands, kStand, ls - 1000, -1800, 1800, std::min(l0, l1), std::max(l0, l1), 0, 260);
  }

  // Posts: lamp posts every 1,500 units, alternating sides.
  MqoObject& posts = m.objects[kNearFrame + 4];
  for (double s = 750; s < L; s += 1500) {
    int side = static_cast<int>(s / 1500) % 2 ? 1 : -1;
    double wall = side < 0 ? c.LeftWall(s) : c.RightWall(s);
    Box(c, posts, kPost, s, -6, 6, wall + side * 110 - 6, wall + side * 110 + 6, 0, 520);
    // The lamp arm reaches from the post back towards the road, 430 to 530 for a wall at 420. On
    // the left the offsets are negative and their order flips, hence the min and max.
    double h0 = wall + side * 110, h1 = wall + side * 10;
    Box(c, posts, kLamp, s, -14, 14, std::min(h0, h1), std::max(h0, h1), 505, 525);
  }

  // Gate: the start gantry over the lap line, its banner seen from both ways.
  MqoObject& gate = m.objects[kNearFrame + 5];
  {
    double lw = c.LeftWall(ls) - 60, rw = c.RightWall(ls) + 60;
    Box(c, gate, kPost, ls, -20, 20, lw - 20, lw + 20, 0, 640);
    Box(c, gate, kPost, ls, -20, 20, rw - 20, rw + 20, 0, 640);
    Vec3 a = c.At(ls, lw, 520), b = c.At(ls, rw, 520), bt = c.At(ls, rw, 640), at = c.At(ls, lw, 640);
    Quad2(gate, a, b, bt, at, kGantry, {0, 1}, {1, 1}, {1, 0}, {0, 0});
  }

  // Boards: billboards outside the walls every 2,600 units.
  MqoObject& boards = m.objects[kNearFrame + 6];
  int panel = 0;
  // A board is 450 long, so this limit keeps it from running over the end of the lap.
  for (double s = 1300; s + 500 < L; s += 2600) {
    int side = (panel % 2) ? 1 : -1;
    double lat = (side < 0 ? c.LeftWall(s) : c.RightWall(s)) + side * 220;
    // The texture holds four panels stacked vertically. Side and panel both follow the same
    // counter, so the first and third always stand on the left, the second and fourth on the
    // right.
    double v0 = (panel % 4) * 0.25, v1 = v0 + 0.25;
    Vec3 a = c.At(s, lat, 60), b = c.At(s + 450, lat, 60), bt = c.At(s + 450, lat, 220), at = c.At(s, lat, 220);
    // The words run left to right for a driver looking at the board: along
    // the road on the left-hand side, against it on the right-hand side.
    double u0 = side < 0 ? 0 : 1, u1 = 1 - u0;
    Quad2(boards, a, b, bt, at, kBoard, {u0, v1}, {u1, v1}, {u1, v0}, {u0, v0});
    ++panel;
  }

  // Marks: dark, translucent skid marks into every corner.
  MqoObject& marks = m.objects[kNearFrame + 7];
  double previous = 0;
  for (double s = 0; s < L; s += 100) {
    double k = c.Curvature(s);
    // Only the change from straight to arc counts as a corner entry; an arc that follows another
    // directly gets no marks of its own.
    if (k != 0 && previous == 0) {
      for (double lat : {-120.0, -40.0, 60.0, 140.0}) {
        // Marks begin 600 to 800 units before the corner and are 300 to 600 long, so they end no
        // later than its entry. For a corner early in the lap a is negative, which relies on Point
        // wrapping the arc length.
        double a = s - 700 + rng.Range(-100, 100), b = a + rng.Range(300, 600);
        marks.AddQuadFacing(kUp, c.At(a, lat - 12, 0.6), c.At(a, lat + 12, 0.6), c.At(b, lat + 12, 0.6),
                            c.At(b, lat - 12, 0.6), kMarks, {0, 0}, {1, 0}, {1, 1}, {0, 1});
      }
    }
    previous = k;
  }

  // Fence: translucent catch fence above both barriers.
  MqoObject& fence = m.objects[kNearFrame + 8];
  for (size_t i = 0; i + 2 < samples.size(); i += 2) {
    double a = samples[i], b = samples[i + 2];
    for (int side = -1; side <= 1; side += 2) {
      // An offset of 38 stands the fence on the barrier's top, which ends at 40, and its foot at
      // 90 is the height of that top.
      double la = (side < 0 ? c.LeftWall(a) : c.RightWall(a)) + side * 38;
      double lb = (side < 0 ? c.LeftWall(b) : c.RightWall(b)) + side * 38;
      Quad2(fence, c.At(a, la, 90), c.At(b, lb, 90), c.At(b, lb, 300), c.At(a, la, 300), kFence, {a / 200, 1},
            {b / 200, 1}, {b / 200, 0}, {a / 200, 0});
    }
  }
}

MqoModel CourseForDrawing(const Course& c, double cell) {
  // The split works on a copy, so the course keeps its whole frames.
  MqoModel out = c.model;
  std::vector<std::pair<int, MqoObject>> wide;  // by the frame they came from
  for (int frame : {int{kRoadFrame}, int{kTerrainFrame}, int{kBarrierFrame}, int{kKerbFrame}, kNearFrame + 1}) {
    MqoObject& whole = out.objects[frame];
    std::map<std::pair<long, long>, MqoObject> squares;
    MqoObject wider;
    for (const MqoFace& f : whole.faces) {
      Vec3 mid{};
      double x0 = 1e30, x1 = -1e30, z0 = 1e30, z1 = -1e30;
      for (int k = 0; k < f.count; ++k) {
        const Vec3& p = whole.vertices[static_cast<size_t>(f.v[k])];
        mid = mid + p;
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), z0 = std::min(z0, p.z), z1 = std::max(z1, p.z);
      }
      mid = mid * (1.0 / f.count);
      // A face goes by its middle to a single square, so it is never cut and may stick out over
      // the edge. Floor, not truncation, keeps the squares around zero apart: with cells of 8,000,
      // a middle at -100 falls in square -1 and one at 100 in square 0.
      MqoObject& piece = x1 - x0 > cell || z1 - z0 > cell
                             ? wider
                             : squares[{std::lround(std::floor(mid.x / cell)), std::lround(std::floor(mid.z / cell))}];
      MqoFace copy = f;
      // The vertex numbers of the face refer to the old object and must be replaced by those of
      // the piece; material and texture coordinates come along in the copy.
      for (int k = 0; k < f.count; ++k) copy.v[k] = piece.AddVertex(whole.vertices[static_cast<size_t>(f.v[k])]);
      piece.faces.push_back(copy);
    }
    // With fewer than two groups there is nothing to split and the frame stays as it is. Passing
    // this test also guarantees at least one square, which the next line needs.
    if (squares.size() + (wider.faces.empty() ? 0 : 1) < 2) continue;
    auto square = squares.begin();
    // The first square stays in the original object, so the fixed frame numbers of CourseFrame
    // remain valid.
    whole.vertices = std::move(square->second.vertices);
    whole.faces = std::move(square->second.faces);
    int n = 1;
    for (++square; square != squares.end(); ++square, ++n) {
      MqoObject& piece = out.AddObject(whole.name + "_" + std::to_string(n), whole.visible);
      piece.facet = whole.facet;
      piece.vertices = std::move(square->second.vertices);
      piece.faces = std::move(square->second.faces);
    }
    // Wide faces are held back until all frames are split, because objects are appended in order
    // and these must follow every square.
    if (!wider.faces.empty()) wide.emplace_back(frame, std::move(wider));
  }
  // Faces wider than a square (the plain under the terrain) come last, where
  // they only fill what the rest left open.
  for (auto& [frame, faces] : wide) {
    const MqoObject& from = out.objects[static_cast<size_t>(frame)];
    MqoObject& piece = out.AddObject(from.name + "_wide", from.visible);
    piece.facet = from.facet;
    piece.vertices = std::move(faces.vertices);
    piece.faces = std::move(faces.faces);
  }
  return out;
}

}  // namespace zt::gamedata
