// The geometric hit tests: worked cases, triangles without a plane and
// segments of zero length, and Bullet's GJK as the oracle of the distances.
#include "engine/model/hit_tests.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/model/bullet_oracle.h"

using namespace zt;
using test::GjkDistance;

namespace {

float Distance(const Vector3& a, const Vector3& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// Each component is compared on its own, so a failure names the axis. A NaN component fails too,
// since no comparison with NaN holds. EXPECT lets the remaining cases run.
void ExpectNear(const Vector3& got, const Vector3& want, float tolerance, const char* what) {
  EXPECT_NEAR(got.x, want.x, tolerance) << what;
  EXPECT_NEAR(got.y, want.y, tolerance) << what;
  EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

// The triangle (0,0,0) (4,0,0) (0,0,4) in the plane y = 0, in both windings.
const Vector3 kA = {0, 0, 0}, kB = {4, 0, 0}, kC = {0, 0, 4};

TEST(SegmentTriangleHit, WorkedCases) {
  struct Case {
    const char* name;
    Vector3 start, end;
    // Touching counts as a hit: segments that start or end on the face, or pass through an edge or
    // a corner, expect 1. A segment lying in the plane expects 0 even though it runs across the
    // triangle.
    int hit;
    // False leaves the position unchecked, so those rows promise nothing about it.
    bool positionWritten;
    // The point where the segment's line meets the plane, which can lie past the segment's end:
    // "stops short" ends at y = 1, yet expects (1, 0, 1) with hit 0.
    Vector3 position;
  } cases[] = {
      {"crossing downwards", {1, 2, 1}, {1, -2, 1}, 1, true, {1, 0, 1}},
      {"crossing upwards", {1, -1, 1}, {1, 3, 1}, 1, true, {1, 0, 1}},
      {"slanted", {0, 1, 0}, {2, -1, 2}, 1, true, {1, 0, 1}},
      {"ends on the face", {1, 5, 1}, {1, 0, 1}, 1, true, {1, 0, 1}},
      {"starts on the face", {1, 0, 1}, {1, 5, 1}, 1, true, {1, 0, 1}},
      {"through an edge", {2, 1, 0}, {2, -1, 0}, 1, true, {2, 0, 0}},
      {"through a corner", {4, 1, 0}, {4, -1, 0}, 1, true, {4, 0, 0}},
      {"stops short", {1, 5, 1}, {1, 1, 1}, 0, true, {1, 0, 1}},
      {"beside the triangle", {3, 1, 3}, {3, -1, 3}, 0, false, {}},
      {"in the plane", {-1, 0, 1}, {5, 0, 1}, 0, false, {}},
  };
  for (const Case& c : cases) {
    for (int winding = 0; winding < 2; ++winding) {
      // Swapping the last two corners turns the normal round, so each case is met from both sides
      // of the face and must give the same answer.
      SegmentHit h = winding ? HitTestSegmentTriangle(c.start, c.end, kA, kC, kB)
                             : HitTestSegmentTriangle(c.start, c.end, kA, kB, kC);
      EXPECT_EQ(h.hit, c.hit) << c.name << " winding " << winding;
      if (c.positionWritten) ExpectNear(h.position, c.position, 1e-6f, c.name);
    }
  }
}

TEST(SegmentSegmentDistance, WorkedCases) {
  struct Case {
    const char* name;
    Vector3 p1, q1, p2, q2;
    // Squared, so no root is taken: "end to end" is nearest between (1, 0, 0) and (2, 1, 0),
    // giving 1 + 1 = 2.
    float distanceSq;
  } cases[] = {
      {"crossing", {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, 0},
      {"parallel side by side", {0, 0, 0}, {5, 0, 0}, {1, 2, 0}, {3, 2, 0}, 4},
      {"parallel beyond the end", {0, 0, 0}, {1, 0, 0}, {4, 0, 0}, {6, 0, 0}, 9},
      {"skew", {0, 0, 0}, {1, 0, 0}, {0.5f, 3, -1}, {0.5f, 3, 1}, 9},
      {"end to end", {0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 1, 0}, 2},
      // A segment of zero length is its point: the distance to the foot on
      // the other segment, not to that segment's start.
      {"second is a point beside the first", {0, 0, 0}, {10, 0, 0}, {5, 3, 0}, {5, 3, 0}, 9},
      {"first is a point beside the second", {5, 3, 0}, {5, 3, 0}, {0, 0, 0}, {10, 0, 0}, 9},
      {"point beyond the end", {0, 0, 0}, {10, 0, 0}, {12, 0, 1}, {12, 0, 1}, 5},
      {"two points", {1, 1, 1}, {1, 1, 1}, {2, 3, 3}, {2, 3, 3}, 9},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(GetSegmentSegmentDistanceSq(c.p1, c.q1, c.p2, c.q2), c.distanceSq, 1e-5f) << c.name;
    // The distance is symmetric, but the two segments take different roles in the function, so the
    // swap runs each shape through both.
    EXPECT_NEAR(GetSegmentSegmentDistanceSq(c.p2, c.q2, c.p1, c.q1), c.distanceSq, 1e-5f) << c.name << " swapped";
  }
}

TEST(ClosestPointOnTriangle, WorkedCases) {
  struct Case {
    const char* name;
    // For "beside edge BC", (3, 5, 3) drops to (3, 0, 3), outside because x + z = 6 exceeds 4; its
    // foot on the edge x + z = 4 is (2, 0, 2).
    Vector3 point, closest;
  } cases[] = {
      // clang-format off
      {"above the face", {1, 3, 1}, {1, 0, 1}},
      {"below the face", {1, -3, 2}, {1, 0, 2}},
      {"beyond corner A", {-1, 1, -1}, kA},
      {"beyond corner B", {6, 2, -1}, kB},
      {"beyond corner C", {-1, 0, 7}, kC},
      {"beside edge AB", {2, 1, -3}, {2, 0, 0}},
      {"beside edge AC", {-2, 0, 3}, {0, 0, 3}},
      {"beside edge BC", {3, 5, 3}, {2, 0, 2}},
      // clang-format on
  };
  for (const Case& c : cases) {
    ExpectNear(MakeClosestPointOnTriangle(c.point, kA, kB, kC), c.closest, 1e-6f, c.name);
    // Reversing the corners exchanges A with C and edge AB with BC, so the answer must not depend
    // on which corner comes first.
    ExpectNear(MakeClosestPointOnTriangle(c.point, kC, kB, kA), c.closest, 1e-6f, c.name);
  }
}

TEST(SegmentTriangleDistance, WorkedCases) {
  struct Case {
    const char* name;
    Vector3 start, end;
    // For "over edge BC, outside", the segment passes (4, 0, 4), whose nearest triangle point is
    // (2, 0, 2): 4 + 4 = 8.
    float distanceSq;
  } cases[] = {
      {"parallel above the face", {0.5f, 3, 0.5f}, {2, 3, 1}, 9},
      {"one end nearer", {0.5f, 3, 0.5f}, {1, 1, 1}, 1},
      {"crossing", {1, 1, 1}, {1, -1, 1}, 0},
      {"beside edge AB", {-1, 0, -2}, {5, 0, -2}, 4},
      {"over edge BC, outside", {4, 1, 4}, {4, -1, 4}, 8},
      {"ending on the face", {1, 2, 1}, {1, 0, 1}, 0},
      // Ends that meet: the distance of the point.
      {"point beside edge AB", {2, 0, -3}, {2, 0, -3}, 9},
      {"point above the face", {1, 2, 1}, {1, 2, 1}, 4},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(GetSegmentTriangleDistanceSq(c.start, c.end, kA, kB, kC), c.distanceSq, 1e-5f) << c.name;
    // Both the segment's ends and the triangle's corners are reversed here; neither order may
    // change the distance.
    EXPECT_NEAR(GetSegmentTriangleDistanceSq(c.end, c.start, kC, kB, kA), c.distanceSq, 1e-5f) << c.name;
  }
}

// Triangles whose corners meet or lie on one line: never hit, measured by
// their edges, and nothing comes out as NaN.
TEST(FlatTriangles, AreNeverHitAndMeasuredByTheirEdges) {
  struct Triangle {
    const char* name;
    Vector3 a, b, c;
    Vector3 away;  // at right angles to the line
  } triangles[] = {
      {"collinear", {0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {0, 0, 2}},
      {"collinear, skew line", {1, 2, 3}, {2, 3.5f, 3.25f}, {4, 6.5f, 3.75f}, {3, -2, 0}},
      {"two corners meet", {0, 0, 0}, {3, 0, 0}, {3, 0, 0}, {0, 2, 0}},
      {"one point", {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 0, 2}},
  };
  for (const Triangle& t : triangles) {
    // In each row a and c span the whole line, so their midpoint lies on the flat triangle. As
    // away is perpendicular to that line, mid is also the nearest point to off: for "collinear",
    // mid is (1.5, 0, 0) and off is (1.5, 0, 2).
    Vector3 mid = {(t.a.x + t.c.x) / 2, (t.a.y + t.c.y) / 2, (t.a.z + t.c.z) / 2};
    Vector3 off = {mid.x + t.away.x, mid.y + t.away.y, mid.z + t.away.z};
    Vector3 below = {mid.x - t.away.x, mid.y - t.away.y, mid.z - t.away.z};
    float awaySq = t.away.x * t.away.x + t.away.y * t.away.y + t.away.z * t.away.z;

    // A segment through the middle of the line.
    SegmentHit h = HitTestSegmentTriangle(off, below, t.a, t.b, t.c);
    // The segment passes exactly through mid, and the distance check below expects 0 for it, yet a
    // triangle without a plane must still report no hit.
    EXPECT_EQ(h.hit, 0) << t.name;
    EXPECT_FALSE(std::isnan(h.position.x)) << t.name;

    ExpectNear(MakeClosestPointOnTriangle(off, t.a, t.b, t.c), mid, 1e-5f, t.name);
    // Passing off twice makes a segment of zero length, so the result is the point's squared
    // distance, 4 for "collinear".
    EXPECT_NEAR(GetSegmentTriangleDistanceSq(off, off, t.a, t.b, t.c), awaySq, 1e-4f) << t.name;
    EXPECT_NEAR(GetSegmentTriangleDistanceSq(below, off, t.a, t.b, t.c), 0.0f, 1e-5f) << t.name;

    float w0, w1, w2;
    GetBarycentricCoords(t.a, t.b, t.c, off, &w0, &w1, &w2);
    // With no area to divide by, all the weight goes to the first corner. The comparison is exact
    // because these are fixed fallback values, not computed ones.
    EXPECT_EQ(w0, 1.0f) << t.name;
    EXPECT_EQ(w1, 0.0f) << t.name;
    EXPECT_EQ(w2, 0.0f) << t.name;
  }
}

TEST(BarycentricCoords, WeightsOfTheProjection) {
  float w0, w1, w2;
  // The height 7 drops out, leaving (1, 0, 2): w1 = 1/4 along AB, w2 = 2/4 along AC, and w0 is the
  // remaining 1/4.
  GetBarycentricCoords(kA, kB, kC, {1, 7, 2}, &w0, &w1, &w2);
  EXPECT_NEAR(w0, 0.25f, 1e-6f);
  EXPECT_NEAR(w1, 0.25f, 1e-6f);
  EXPECT_NEAR(w2, 0.5f, 1e-6f);
}

// Random triangles, segments and points against Bullet's GJK.
TEST(HitTestOracle, DistancesAgreeWithGjk) {
  // The fixed seed repeats the same cases on every run with a given standard library, so the index
  // printed by a failure can be found again.
  std::mt19937 rng(2024);
  std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
  auto point = [&] { return Vector3{coordinate(rng), coordinate(rng), coordinate(rng)}; };
  // The allowance grows with the distance, as float rounding does: at a distance of 10 it is
  // 0.0012.
  auto tolerance = [](float d) { return 2e-4f + 1e-4f * d; };
  int zeroDistances = 0;
  for (int i = 0; i < 10000; ++i) {
    Vector3 a = point(), b = point(), c = point(), s = point(), e = point(), p = point();
    // Done after all six points are drawn, so the random sequence stays the same whether or not
    // the segment is collapsed.
    if (i % 10 == 0) e = s;  // segments of zero length

    float gjk = GjkDistance({s, e}, {a, b, c});
    // GJK returns a plain distance, so the squared one is rooted before comparing.
    float ours = std::sqrt(GetSegmentTriangleDistanceSq(s, e, a, b, c));
    ASSERT_NEAR(ours, gjk, tolerance(gjk)) << "segment-triangle " << i;
    if (gjk == 0.0f) ++zeroDistances;

    Vector3 onTriangle;
    float gjkPoint = GjkDistance({p}, {a, b, c}, &onTriangle);
    Vector3 q = MakeClosestPointOnTriangle(p, a, b, c);
    ASSERT_NEAR(Distance(p, q), gjkPoint, tolerance(gjkPoint)) << "point-triangle " << i;
    // Equal distances alone could hide a wrong point. The triangle is convex, so its nearest point
    // is unique and the two answers can be compared directly.
    ASSERT_LT(Distance(q, onTriangle), 1e-3f) << "point-triangle " << i;

    // The second segment reuses a and p, so every tenth round also tests a point against a
    // segment.
    float gjkSegments = GjkDistance({s, e}, {a, p});
    ASSERT_NEAR(std::sqrt(GetSegmentSegmentDistanceSq(s, e, a, p)), gjkSegments, tolerance(gjkSegments))
        << "segment-segment " << i;
  }
  // Guards the test itself: without enough exact zeros, the loop could pass while hardly
  // exercising intersecting segments.
  EXPECT_GT(zeroDistances, 200);  // crossings were among the cases
}

}  // namespace
