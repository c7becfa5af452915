/*
 * Computes vector and plane operations on floats, some writing through an output pointer and
 * others returning the result by value. Both kinds share the local helpers for cross products,
 * normalising and transforming, so they agree on edge cases such as a zero vector. Nothing is kept
 * between calls.
 */
#include "engine/math/vector_math.h"

#include "engine/base/numbers.h"

namespace zt {

namespace {

Vector3 Cross(const Vector3& a, const Vector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A zero vector has no direction; it stays zero instead of becoming NaNs.
Vector3 Normalized(const Vector3& v) {
  float q = v.x * v.x + v.y * v.y + v.z * v.z;
  // The test is on the squared length, so a vector so small that its squares underflow to 0 also
  // comes out as zero.
  if (q == 0.0f) return {0.0f, 0.0f, 0.0f};
  float length = GetSqrtFloat(q);
  return {v.x / length, v.y / length, v.z / length};
}

Vector3 Transformed(const Vector3& v, const Matrix4x4& m) {
  Vector3 r;
  TransformVector(&r, &v, &m);
  return r;
}

}  // namespace

void BuildPlaneFromPointNormal(Plane* out, const Vector3* point, const Vector3* normal) {
  Vector3 n = Normalized(*normal);
  // Chosen so that n · p + d = 0 on the plane: point (0, 3, 0) with normal (0, 2, 0) gives (0, 1,
  // 0, -3).
  float d = -(n.x * point->x + n.y * point->y + n.z * point->z);
  *out = {n.x, n.y, n.z, d};
}

int NormalizeVector(Vector3* out, const Vector3* in) {
  *out = Normalized(*in);
  return 0;
}

int SubtractVectors(Vector3* out, const Vector3* a, const Vector3* b) {
  *out = {a->x - b->x, a->y - b->y, a->z - b->z};
  return 0;
}

int AddVectors(Vector3* out, const Vector3* a, const Vector3* b) {
  *out = {a->x + b->x, a->y + b->y, a->z + b->z};
  return 0;
}

int CrossVectors(Vector3* out, const Vector3* a, const Vector3* b) {
  *out = Cross(*a, *b);
  return 0;
}

float DotVectors(const Vector3* a, const Vector3* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

int TransformVector4(Vector3* out, float* outW, const Vector3* in, const float* inW, const Matrix4x4* m) {
  const float* e = m->m;
  // Copied before anything is stored, because the outputs may be the inputs. A w of 0 leaves row 3
  // out; the results are not divided by the new w.
  float x = in->x, y = in->y, z = in->z, w = *inW;
  Vector3 r = {x * e[0] + y * e[4] + z * e[8] + w * e[12], x * e[1] + y * e[5] + z * e[9] + w * e[13],
               x * e[2] + y * e[6] + z * e[10] + w * e[14]};
  float rw = x * e[3] + y * e[7] + z * e[11] + w * e[15];
  *out = r;
  *outW = rw;
  return 0;
}

Vector3 MakeScaledVector(Vector3 v, float s) { return {v.x * s, v.y * s, v.z * s}; }

Vector3 MakeVectorDifference(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

Vector3 MakeCrossVector(Vector3 a, Vector3 b) { return Cross(a, b); }

float GetSquaredLength(Vector3 v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

Vector3 MakeTransformedVector(const Vector3& v, const Matrix4x4& m) { return Transformed(v, m); }

Vector3 MakeUnitVector(float x, float y, float z) { return Normalized({x, y, z}); }

}  // namespace zt
