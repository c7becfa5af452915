#include "engine/model/hit_tests.h"

#include <initializer_list>

#include "engine/base/numbers.h"
#include "engine/math/vector_math.h"

namespace zt {

namespace {

Vector3 Sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 Add(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 Scale(const Vector3& v, float s) { return {v.x * s, v.y * s, v.z * s}; }
float Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 Cross(const Vector3& a, const Vector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

struct DVec {
  double x, y, z;
};
DVec DSub(const Vector3& a, const Vector3& b) { return {double(a.x) - b.x, double(a.y) - b.y, double(a.z) - b.z}; }
double DDot(const DVec& a, const DVec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
DVec DCross(const DVec& a, const DVec& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The sine of the angle at A, squared, below which the corners count as lying
// on one line: far below any triangle a model is made of, far above what
// rounding leaves of collinear single-precision edges.
constexpr double kFlatSineSq = 1e-10;

// In double, so that the squares of far-flung corners do not overflow.
bool IsFlat(const Vector3& ab, const Vector3& ac) {
  double x = double(ab.y) * ac.z - double(ab.z) * ac.y;
  double y = double(ab.z) * ac.x - double(ab.x) * ac.z;
  double z = double(ab.x) * ac.y - double(ab.y) * ac.x;
  double abSq = double(ab.x) * ab.x + double(ab.y) * ab.y + double(ab.z) * ab.z;
  double acSq = double(ac.x) * ac.x + double(ac.y) * ac.y + double(ac.z) * ac.z;
  return x * x + y * y + z * z <= kFlatSineSq * abSq * acSq;
}

// The point of segment a-b nearest to p.
Vector3 ClosestOnSegment(const Vector3& p, const Vector3& a, const Vector3& b) {
  Vector3 ab = Sub(b, a);
  float len = Dot(ab, ab);
  if (len <= 0.0f) return a;
  return Add(a, Scale(ab, Clamp01(Dot(Sub(p, a), ab) / len)));
}

// A triangle without a plane: the nearest point of its edges AB, BC, CA
// (a later edge wins only when strictly nearer).
Vector3 ClosestOnEdges(const Vector3& p, const Vector3& a, const Vector3& b, const Vector3& c) {
  Vector3 best = ClosestOnSegment(p, a, b);
  float bestSq = Dot(Sub(p, best), Sub(p, best));
  for (Vector3 q : {ClosestOnSegment(p, b, c), ClosestOnSegment(p, c, a)}) {
    float sq = Dot(Sub(p, q), Sub(p, q));
    if (sq < bestSq) {
      best = q;
      bestSq = sq;
    }
  }
  return best;
}

float EdgesDistanceSq(const Vector3& s, const Vector3& e, const Vector3& a, const Vector3& b, const Vector3& c) {
  float best = GetSegmentSegmentDistanceSq(s, e, a, b);
  float sq = GetSegmentSegmentDistanceSq(s, e, b, c);
  if (sq < best) best = sq;
  sq = GetSegmentSegmentDistanceSq(s, e, c, a);
  if (sq < best) best = sq;
  return best;
}

}  // namespace

void GetBarycentricCoords(Vector3 v0, Vector3 v1, Vector3 v2, Vector3 point, float* w0, float* w1, float* w2) {
  Vector3 e1 = Sub(v1, v0), e2 = Sub(v2, v0), p = Sub(point, v0);
  float d11 = Dot(e1, e1), d12 = Dot(e1, e2), d22 = Dot(e2, e2);
  float p1 = Dot(p, e1), p2 = Dot(p, e2);
  float den = d11 * d22 - d12 * d12;
  if (den == 0.0f) {
    *w0 = 1.0f;
    *w1 = *w2 = 0.0f;
    return;
  }
  float a = (p1 * d22 - p2 * d12) / den;
  float b = (p2 * d11 - p1 * d12) / den;
  *w1 = a;
  *w2 = b;
  *w0 = 1.0f - a - b;
}

float GetSegmentSegmentDistanceSq(Vector3 p1, Vector3 q1, Vector3 p2, Vector3 q2) {
  Vector3 d1 = Sub(q1, p1), d2 = Sub(q2, p2), r = Sub(p1, p2);
  float a = Dot(d1, d1), e = Dot(d2, d2), b = Dot(d1, d2), c = Dot(d1, r), f = Dot(d2, r);
  float s, t;
  if (a <= 0.0f && e <= 0.0f) {
    s = t = 0.0f;
  } else if (e <= 0.0f) {
    // Segment 2 is a point: the foot of it on segment 1.
    s = Clamp01(-c / a);
    t = 0.0f;
  } else if (a <= 0.0f) {
    s = 0.0f;
    t = Clamp01(f / e);
  } else {
    float den = a * e - b * b;
    if (b * b - a * e <= -1e-8f) {
      s = (b * f - c * e) / den;
      t = (a * f - b * c) / den;
    } else {
      // Parallel: start from segment 1's start.
      s = -0.1f;
      t = a;
    }
    if (s >= 0.0f && s <= 1.0f) {
      if (t < 0.0f || t > 1.0f) {
        t = Clamp01(t);
        s = Clamp01((b * t - c) / a);
        t = Clamp01((b * s + f) / e);
      }
    } else {
      s = Clamp01(s);
      t = (b * s + f) / e;
      if (t < 0.0f || t > 1.0f) {
        t = Clamp01(t);
        s = Clamp01((b * t - c) / a);
      }
    }
  }
  Vector3 d = Sub(Add(p1, Scale(d1, s)), Add(p2, Scale(d2, t)));
  return Dot(d, d);
}

SegmentHit HitTestSegmentTriangle(Vector3 start, Vector3 end, Vector3 a, Vector3 b, Vector3 c) {
  SegmentHit result = {0, {0.0f, 0.0f, 0.0f}};
  if (IsFlat(Sub(b, a), Sub(c, a))) return result;
  // In double: the crossing is a weighted sum of corners that may lie far
  // from it, and a segment that grazes the plane magnifies single-precision
  // weights' rounding along itself.
  DVec d = DSub(end, start), sa = DSub(a, start), sb = DSub(b, start), sc = DSub(c, start);
  // Triple products: the weights of A, B and C, up to one common factor.
  double u = DDot(DCross(d, sb), sc);
  double v = DDot(DCross(d, sc), sa);
  double w = DDot(DCross(d, sa), sb);
  if ((u < 0.0 || v < 0.0 || w < 0.0) && (u > 0.0 || v > 0.0 || w > 0.0)) return result;
  // The line lies in the triangle's plane.
  if (u > -1e-7 && u < 1e-7 && v > -1e-7 && v < 1e-7 && w > -1e-7 && w < 1e-7) return result;
  double sum = u + v + w;
  double k = 1.0 / sum;
  DVec q = {(u * sa.x + v * sb.x + w * sc.x) * k, (u * sa.y + v * sb.y + w * sc.y) * k,
            (u * sa.z + v * sb.z + w * sc.z) * k};
  result.position = {static_cast<float>(start.x + q.x), static_cast<float>(start.y + q.y),
                     static_cast<float>(start.z + q.z)};
  // On the closed segment: the crossing's place along it, from the start's
  // height over the plane (the volume of start and corners) and the sum,
  // lies in 0 .. 1; a segment ending on the triangle gives exactly 1.
  double t = DDot(sa, DCross(sb, sc)) / sum;
  result.hit = t >= 0.0 && t <= 1.0 ? 1 : 0;
  return result;
}

float GetVectorLength(Vector3 v) {
  float q = v.x * v.x + v.y * v.y + v.z * v.z;
  return q < 1e-7f ? 0.0f : GetSqrtFloat(q);
}

Vector3 MakeClosestPointOnTriangle(Vector3 p, Vector3 a, Vector3 b, Vector3 c) {
  Vector3 ab = Sub(b, a), ac = Sub(c, a);
  if (IsFlat(ab, ac)) return ClosestOnEdges(p, a, b, c);
  Vector3 ap = Sub(p, a);
  float d1 = Dot(ab, ap), d2 = Dot(ac, ap);
  if (d1 <= 0.0f && d2 <= 0.0f) return a;

  Vector3 bp = Sub(p, b);
  float d3 = Dot(ab, bp);
  if (d3 >= 0.0f && Dot(bp, Sub(c, b)) <= 0.0f) return b;

  float d4 = Dot(ac, bp);
  float vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) return Add(a, Scale(ab, d1 / (d1 - d3)));

  Vector3 cp = Sub(p, c);
  float d6 = Dot(ac, cp);
  if (d6 >= 0.0f && Dot(cp, Sub(b, c)) <= 0.0f) return c;

  float d5 = Dot(ab, cp);
  float vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) return Add(c, Scale(Sub(a, c), -d6 / (d2 - d6)));

  float va = d3 * d6 - d5 * d4;
  if (va <= 0.0f && d4 - d3 >= 0.0f && d5 - d6 >= 0.0f)
    return Add(b, Scale(Sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))));

  float sum = va + vb + vc;
  // Rounding on a nearly flat triangle can leave no face region.
  if (!(sum > 0.0f)) return ClosestOnEdges(p, a, b, c);
  float k = 1.0f / sum;
  return Add(a, Add(Scale(ab, vb * k), Scale(ac, vc * k)));
}

float GetSegmentTriangleDistanceSq(Vector3 s, Vector3 e, Vector3 a, Vector3 b, Vector3 c) {
  Vector3 ab = Sub(b, a), ac = Sub(c, a);
  if (IsFlat(ab, ac)) return EdgesDistanceSq(s, e, a, b, c);
  if (HitTestSegmentTriangle(s, e, a, b, c).hit) return 0.0f;

  Vector3 n = Cross(ab, ac);
  NormalizeVector(&n, &n);
  float height[2], distSq[2];
  bool inside[2];
  const Vector3 ends[2] = {s, e};
  for (int i = 0; i < 2; ++i) {
    float h = Dot(Sub(ends[i], a), n);
    Vector3 projected = Sub(ends[i], Scale(n, h));
    float w0, w1, w2;
    GetBarycentricCoords(a, b, c, projected, &w0, &w1, &w2);
    height[i] = h;
    inside[i] = w0 > 0.0f && w0 < 1.0f && w1 > 0.0f && w1 < 1.0f && w2 > 0.0f && w2 < 1.0f;
    Vector3 up = Sub(ends[i], projected);
    distSq[i] = Dot(up, up);
  }
  if (inside[0] && inside[1]) {
    if ((height[0] >= 0.0f) != (height[1] >= 0.0f)) return 0.0f;
    return distSq[0] < distSq[1] ? distSq[0] : distSq[1];
  }
  float best = EdgesDistanceSq(s, e, a, b, c);
  for (int i = 0; i < 2; ++i)
    if (inside[i] && distSq[i] < best) best = distSq[i];
  return best;
}

}  // namespace zt
