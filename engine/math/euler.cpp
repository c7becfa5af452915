#include "engine/math/euler.h"

#include <cmath>

#include "engine/base/numbers.h"

namespace zt {

namespace {

enum Axis { kX = 0, kY = 1, kZ = 2 };

struct Mat3 {
  float e[3][3];
};

// Rows of the axis rotation for row vectors: about X, row 1 = (0, c, s) and
// row 2 = (0, -s, c); Y and Z alike in cyclic order.
Mat3 AxisRotation(int axis, float s, float c) {
  Mat3 r = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  int u = (axis + 1) % 3, v = (axis + 2) % 3;
  r.e[u][u] = c;
  r.e[u][v] = s;
  r.e[v][u] = -s;
  r.e[v][v] = c;
  return r;
}

Mat3 Product(const Mat3& a, const Mat3& b) {
  Mat3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.e[i][j] = a.e[i][0] * b.e[0][j] + a.e[i][1] * b.e[1][j] + a.e[i][2] * b.e[2][j];
  return r;
}

int BuildEuler(Matrix4x4* out, const float angles[3], Axis first, Axis second, Axis third) {
  Mat3 rotation[3];
  for (int axis = 0; axis < 3; ++axis) {
    float s, c;
    GetSinCos(angles[axis], &s, &c);
    rotation[axis] = AxisRotation(axis, s, c);
  }
  Mat3 r = Product(Product(rotation[first], rotation[second]), rotation[third]);
  Matrix4x4 m = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.m[i * 4 + j] = r.e[i][j];
  m.m[15] = 1.0f;
  *out = m;
  return 0;
}

// One matrix element with a sign.
struct Term {
  int index;
  float sign;
  float Of(const float* m) const { return sign * m[index]; }
};

// How one order reads its angles back. t is the element that carries the
// sine of the middle angle (s = sign-corrected t); the direct angle comes
// from one atan2, the auxiliary angle A from atan2(p, q) also yields the
// middle angle's cosine k = q / cos A. At gimbal lock the first-applied angle
// is 0 and the last follows from one atan2.
struct Decomposition {
  Term t;
  Axis directAxis;
  Term directP, directQ;
  Axis auxAxis;
  Term auxP, auxQ;
  Axis middleAxis;
  Axis lockFirst;
  Axis lockLast;
  Term lockP, lockQ;
};

constexpr Decomposition kXYZ = {{2, -1}, kX, {6, 1}, {10, 1}, kZ, {1, 1}, {0, 1}, kY, kX, kZ, {4, -1}, {5, 1}};
constexpr Decomposition kXZY = {{1, 1}, kY, {2, -1}, {0, 1}, kX, {9, -1}, {5, 1}, kZ, kX, kY, {8, 1}, {10, 1}};
constexpr Decomposition kYXZ = {{6, 1}, kZ, {4, -1}, {5, 1}, kY, {2, -1}, {10, 1}, kX, kY, kZ, {1, 1}, {0, 1}};
constexpr Decomposition kYZX = {{4, -1}, kX, {6, 1}, {5, 1}, kY, {8, 1}, {0, 1}, kZ, kY, kX, {9, -1}, {10, 1}};
constexpr Decomposition kZXY = {{9, -1}, kY, {8, 1}, {10, 1}, kZ, {1, 1}, {5, 1}, kX, kZ, kY, {2, -1}, {0, 1}};
constexpr Decomposition kZYX = {{8, 1}, kX, {9, -1}, {10, 1}, kZ, {4, -1}, {0, 1}, kY, kZ, kX, {6, 1}, {5, 1}};

constexpr float kHalfPi = 1.5707964f;

int Decompose(const Decomposition& d, const Matrix4x4* in, float* x, float* y, float* z) {
  const float* m = in->m;
  float angles[3];
  float t = m[d.t.index];
  float s = d.t.Of(m);
  int result = 0;
  if ((t > 0.99999f && t < 1.000001f) || (t > -1.000001f && t < -0.99999f)) {
    angles[d.lockFirst] = 0.0f;
    angles[d.middleAxis] = s > 0.5f ? kHalfPi : -kHalfPi;
    angles[d.lockLast] = std::atan2(d.lockP.Of(m), d.lockQ.Of(m));
    result = -1;
  } else {
    angles[d.directAxis] = std::atan2(d.directP.Of(m), d.directQ.Of(m));
    float p = d.auxP.Of(m), q = d.auxQ.Of(m);
    float a = std::atan2(p, q);
    float sa, ca;
    GetSinCos(a, &sa, &ca);
    float k = (ca > -1e-6f && ca < 1e-6f) ? p / sa : q / ca;
    angles[d.auxAxis] = a;
    angles[d.middleAxis] = std::atan2(s, k);
  }
  if (x) *x = angles[kX];
  if (y) *y = angles[kY];
  if (z) *z = angles[kZ];
  return result;
}

}  // namespace

int BuildEulerMatrixXYZ(Matrix4x4* out, float x, float y, float z) {
  const float a[3] = {x, y, z};
  return BuildEuler(out, a, kX, kY, kZ);
}
int BuildEulerMatrixXZY(Matrix4x4* out, float x, float y, float z) {
  const float a[3] = {x, y, z};
  return BuildEuler(out, a, kX, kZ, kY);
}
int BuildEulerMatrixYXZ(Matrix4x4* out, float x, float y, float z) {
  const float a[3] = {x, y, z};
  return BuildEuler(out, a, kY, kX, kZ);
}
int BuildEulerMatrixYZX(Matrix4x4* out, float x, float y, float z) {
  const float a[3] = {x, y, z};
  return BuildEuler(out, a, kY, kZ, kX);
}
int BuildEulerMatrixZXY(Matrix4x4* out, float x, float y, float z) {
  const float a[3] = {x, y, z};
  return BuildEuler(out, a, kZ, kX, kY);
}
int BuildEulerMatrixZYX(Matrix4x4* out, float x, float y, float z) {
  const float a[3] = {x, y, z};
  return BuildEuler(out, a, kZ, kY, kX);
}

int DecomposeEulerXYZ(const Matrix4x4* in, float* x, float* y, float* z) { return Decompose(kXYZ, in, x, y, z); }
int DecomposeEulerXZY(const Matrix4x4* in, float* x, float* y, float* z) { return Decompose(kXZY, in, x, y, z); }
int DecomposeEulerYXZ(const Matrix4x4* in, float* x, float* y, float* z) { return Decompose(kYXZ, in, x, y, z); }
int DecomposeEulerYZX(const Matrix4x4* in, float* x, float* y, float* z) { return Decompose(kYZX, in, x, y, z); }
int DecomposeEulerZXY(const Matrix4x4* in, float* x, float* y, float* z) { return Decompose(kZXY, in, x, y, z); }
int DecomposeEulerZYX(const Matrix4x4* in, float* x, float* y, float* z) { return Decompose(kZYX, in, x, y, z); }

}  // namespace zt
