// The hit tests of models against Bullet on generated meshes: lines against
// ray tests on a BVH triangle mesh, sphere and capsule result sets against
// per-triangle GJK distances.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "tests/model/bullet_oracle.h"
#include "tests/model/collision_meshes.h"
#include "tests/model/model_fixture.h"

using namespace zt;
using test::BulletMesh;
using test::GjkDistance;
using test::ModelSystemTest;
using test::TriMesh;

namespace {

struct NamedMesh {
  const char* name;
  TriMesh mesh;
  int cells[3];  // the grid's counts; 0: the default grid of the first query
};

std::vector<NamedMesh> Meshes() {
  return {
      {"height field with walls", test::HeightField(30, 100, 6, 20, 11), {8, 8, 8}},
      {"stacked floors", test::StackedFloors(4, 10, 100, 15), {0, 0, 0}},
      {"course ribbon", test::CourseRibbon(300, 8, 80, 12, 8, 4), {8, 8, 8}},
      {"triangle soup", test::TriangleSoup(3000, 100, 8, 12), {0, 0, 0}},
  };
}

struct Box {
  Vector3 low, high;
};

Box BoxOf(const TriMesh& m) {
  Box b = {{1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}};
  for (const modeldesc::Vec3& v : m.vertices) {
    b.low = {std::min(b.low.x, v.x), std::min(b.low.y, v.y), std::min(b.low.z, v.z)};
    b.high = {std::max(b.high.x, v.x), std::max(b.high.y, v.y), std::max(b.high.z, v.z)};
  }
  return b;
}

Vector3 V(const modeldesc::Vec3& v) { return {v.x, v.y, v.z}; }

// Barycentric weights of a point in a triangle's plane, in double.
void Weights(const TriMesh& m, int triangle, const Vector3& p, double w[3]) {
  double a[3] = {m.Corner(triangle, 0).x, m.Corner(triangle, 0).y, m.Corner(triangle, 0).z};
  double b[3] = {m.Corner(triangle, 1).x, m.Corner(triangle, 1).y, m.Corner(triangle, 1).z};
  double c[3] = {m.Corner(triangle, 2).x, m.Corner(triangle, 2).y, m.Corner(triangle, 2).z};
  double e1[3], e2[3], q[3];
  for (int k = 0; k < 3; ++k) {
    e1[k] = b[k] - a[k];
    e2[k] = c[k] - a[k];
  }
  const double pp[3] = {p.x, p.y, p.z};
  for (int k = 0; k < 3; ++k) q[k] = pp[k] - a[k];
  auto dot = [](const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
  double d11 = dot(e1, e1), d12 = dot(e1, e2), d22 = dot(e2, e2), p1 = dot(q, e1), p2 = dot(q, e2);
  double den = d11 * d22 - d12 * d12;
  w[1] = (p1 * d22 - p2 * d12) / den;
  w[2] = (p2 * d11 - p1 * d12) / den;
  w[0] = 1 - w[1] - w[2];
}

// Whether a crossing lies so near an edge of the triangle that the two sides
// may see it differently: within 1e-5 of the edge, or inside the band in
// which Bullet counts a point outside an edge as a hit (a weight down to
// -1e-4, here widened for rounding).
bool NearEdge(const TriMesh& m, int triangle, const Vector3& p) {
  double w[3];
  Weights(m, triangle, p, w);
  for (int k = 0; k < 3; ++k) {
    Vector3 a = V(m.Corner(triangle, k)), b = V(m.Corner(triangle, (k + 1) % 3));
    float distance = GjkDistance({p}, {a, b});
    if (distance < 1e-5f || std::fabs(w[(k + 2) % 3]) < 3e-4) return true;
  }
  return false;
}

// The nearest hit of every segment against Bullet's ray test: the same
// triangle and a point within 1e-4, but where two hits lie within 1e-4 of
// the same distance or the crossing lies at an edge.
TEST_F(ModelSystemTest, LinesAgreeWithBulletRayTests) {
  for (NamedMesh& nm : Meshes()) {
    const TriMesh& mesh = nm.mesh;
    int model = modeldesc::BuildModel(test::MeshModel(mesh));
    ASSERT_NE(model, -1);
    if (nm.cells[0]) {
      ASSERT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, nm.cells[0], nm.cells[1], nm.cells[2]), 0);
    }
    BulletMesh bullet(mesh);
    Box box = BoxOf(mesh);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> x(box.low.x - 5, box.high.x + 5), y(box.low.y - 5, box.high.y + 5),
        z(box.low.z - 5, box.high.z + 5), shortDrop(2, 30);
    int compared = 0, skipped = 0, hits = 0;
    for (int i = 0; i < 2500; ++i) {
      Vector3 s = {x(rng), y(rng), z(rng)}, e;
      if (i % 2) {
        e = {x(rng), y(rng), z(rng)};
      } else {
        // A ground probe: short and straight down.
        e = {s.x, s.y - shortDrop(rng), s.z};
      }
      ModelHitPolygon ours = MV1HitTestLine(model, kWholeModelFrame, s, e);
      std::vector<BulletMesh::Hit> theirs = bullet.RayHits(s, e);
      float length = std::sqrt((e.x - s.x) * (e.x - s.x) + (e.y - s.y) * (e.y - s.y) + (e.z - s.z) * (e.z - s.z));
      auto at = [&](float f) { return Vector3{s.x + (e.x - s.x) * f, s.y + (e.y - s.y) * f, s.z + (e.z - s.z) * f}; };
      if (theirs.size() >= 2 && (theirs[1].fraction - theirs[0].fraction) * length < 1e-4f) {
        ++skipped;
        continue;
      }
      if ((ours.hit && NearEdge(mesh, ours.polygon, ours.position)) ||
          (!theirs.empty() && NearEdge(mesh, theirs[0].triangle, at(theirs[0].fraction)))) {
        ++skipped;
        continue;
      }
      ++compared;
      ASSERT_EQ(ours.hit, theirs.empty() ? 0 : 1) << nm.name << " segment " << i;
      if (!ours.hit) continue;
      ++hits;
      ASSERT_EQ(ours.polygon, theirs[0].triangle) << nm.name << " segment " << i;
      // Bullet finds its point in single precision: along a segment that
      // grazes the plane its rounding is stretched by 1 / sin of the angle
      // between them.
      Vector3 p = at(theirs[0].fraction);
      Vector3 c0 = V(mesh.Corner(ours.polygon, 0)), c1 = V(mesh.Corner(ours.polygon, 1)),
              c2 = V(mesh.Corner(ours.polygon, 2));
      Vector3 n = MakeCrossVector({c1.x - c0.x, c1.y - c0.y, c1.z - c0.z}, {c2.x - c0.x, c2.y - c0.y, c2.z - c0.z});
      n = MakeUnitVector(n.x, n.y, n.z);
      float sine = std::fabs(n.x * (e.x - s.x) + n.y * (e.y - s.y) + n.z * (e.z - s.z)) / length;
      ASSERT_LT(GjkDistance({p}, {ours.position}), 1e-4f / std::min(1.0f, sine * 20))
          << nm.name << " segment " << i << " sine " << sine;
    }
    EXPECT_LT(skipped, 50) << nm.name;
    EXPECT_GT(hits, 300) << nm.name;
    MV1ReleaseModel(model);
  }
}

// Sphere and capsule result sets against the GJK distance of every triangle
// near the query, outside a band of 1e-4 of the radius.
TEST_F(ModelSystemTest, SpheresAndCapsulesAgreeWithGjkDistances) {
  for (NamedMesh& nm : Meshes()) {
    const TriMesh& mesh = nm.mesh;
    int model = modeldesc::BuildModel(test::MeshModel(mesh));
    if (nm.cells[0]) {
      ASSERT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, nm.cells[0], nm.cells[1], nm.cells[2]), 0);
    }
    Box box = BoxOf(mesh);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> x(box.low.x, box.high.x), y(box.low.y - 2, box.high.y + 2),
        z(box.low.z, box.high.z), radius(0.5f, 10), offset(-12, 12);
    int found = 0;
    for (int i = 0; i < 300; ++i) {
      bool capsule = i % 2;
      Vector3 a = {x(rng), y(rng), z(rng)};
      Vector3 b = capsule && i % 10 != 1 ? Vector3{a.x + offset(rng), a.y + offset(rng) / 4, a.z + offset(rng)} : a;
      float r = radius(rng);
      ModelHitPolygonList list = capsule ? MV1HitTestCapsule(model, kWholeModelFrame, a, b, r)
                                         : MV1HitTestSphere(model, kWholeModelFrame, a, r);
      std::set<int> ours;
      for (int k = 0; k < list.count; ++k) {
        ASSERT_TRUE(ours.insert(list.polygons[k].polygon).second) << nm.name << " query " << i << ": listed twice";
      }
      for (int t = 0; t < mesh.TriangleCount(); ++t) {
        std::vector<Vector3> corners = {V(mesh.Corner(t, 0)), V(mesh.Corner(t, 1)), V(mesh.Corner(t, 2))};
        bool near = true;  // the triangle's box within the radius of the query's box
        for (int axis = 0; axis < 3 && near; ++axis) {
          auto get = [axis](const Vector3& v) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; };
          float low = std::min({get(corners[0]), get(corners[1]), get(corners[2])});
          float high = std::max({get(corners[0]), get(corners[1]), get(corners[2])});
          near = low <= std::max(get(a), get(b)) + r + 1 && high >= std::min(get(a), get(b)) - r - 1;
        }
        if (!near) {
          ASSERT_EQ(ours.count(t), 0u) << nm.name << " query " << i << " triangle " << t;
          continue;
        }
        Vector3 closest;
        float d = capsule ? GjkDistance({a, b}, corners) : GjkDistance({a}, corners, &closest);
        if (std::fabs(d - r) <= 1e-4f * r) continue;
        ASSERT_EQ(ours.count(t), d < r ? 1u : 0u)
            << nm.name << " query " << i << " triangle " << t << " distance " << d << " radius " << r;
      }
      for (int k = 0; k < list.count; ++k) {
        const ModelHitPolygon& h = list.polygons[k];
        if (capsule) continue;
        Vector3 closest;
        std::vector<Vector3> corners = {h.corners[0], h.corners[1], h.corners[2]};
        GjkDistance({a}, corners, &closest);
        ASSERT_LT(GjkDistance({closest}, {h.position}), 1e-3f) << nm.name << " query " << i;
      }
      found += list.count;
      MV1FreeHitPolygonList(list);
    }
    EXPECT_GT(found, 300) << nm.name;
    MV1ReleaseModel(model);
  }
}

}  // namespace
