// Plain single-precision geometry that the collision queries and the
// software lighting rest on. Nothing here allocates or keeps state, so every
// function may be called from any thread. Distances come back squared, to be
// compared with a squared radius; hit tests are double-sided.
//
// A triangle whose corners meet or lie on one line has no plane: no segment
// crosses it, and its distance to a point or segment is that of its nearest
// edge. No input of finite coordinates makes any of these return a NaN.
#pragma once

#include "engine/math/math_api.h"

namespace zt {

struct SegmentHit {
  int hit;  // 1 when the segment meets the triangle
  // Where the segment's line meets the triangle: written whenever the line
  // meets it, also beyond the segment's ends (hit 0); (0, 0, 0) when the
  // line misses it.
  Vector3 position;
};

// The weights of v0, v1 and v2 of the point's projection into the
// triangle's plane. A triangle without a plane gives (1, 0, 0).
void GetBarycentricCoords(Vector3 v0, Vector3 v1, Vector3 v2, Vector3 point, float* w0, float* w1, float* w2);
// Squared distance between the segments p1-q1 and p2-q2; a segment of zero
// length counts as its point.
float GetSegmentSegmentDistanceSq(Vector3 p1, Vector3 q1, Vector3 p2, Vector3 q2);
// Whether the closed segment from start to end meets the triangle; touching
// an edge or a corner, or ending on the triangle, counts.
SegmentHit HitTestSegmentTriangle(Vector3 start, Vector3 end, Vector3 a, Vector3 b, Vector3 c);
// The length, or 0 when the squared length is below 1e-7.
float GetVectorLength(Vector3 v);
// The point of the triangle nearest to the point.
Vector3 MakeClosestPointOnTriangle(Vector3 point, Vector3 a, Vector3 b, Vector3 c);
// Squared distance between the segment and the triangle; 0 when they meet.
float GetSegmentTriangleDistanceSq(Vector3 start, Vector3 end, Vector3 a, Vector3 b, Vector3 c);

}  // namespace zt
