#include "engine/math/matrix.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "engine/base/numbers.h"
#include "engine/math/vector_math.h"

namespace zt {

static_assert(sizeof(Vector3) == 12 && sizeof(Plane) == 16);

const Matrix4x4 kIdentityMatrix = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

namespace {

// Engine start's hook (SetMathScreenSizeQuery): math sits below the window
// that knows the screen's size, so the hook stays beside its one caller.
MathScreenSizeQuery g_screenSizeQuery = nullptr;

float ScreenAspect() {
  int width = 640, height = 480;
  if (g_screenSizeQuery) g_screenSizeQuery(&width, &height);
  return static_cast<float>(height) / static_cast<float>(width);
}

// Each row of the product is a[r][0] * b row 0 + ... + a[r][3] * b row 3,
// summed in that order: four lanes at once, each rounded as the scalar sum.
Matrix4x4 Product(const Matrix4x4& a, const Matrix4x4& b) {
  const __m128 b0 = _mm_loadu_ps(&b.m[0]), b1 = _mm_loadu_ps(&b.m[4]);
  const __m128 b2 = _mm_loadu_ps(&b.m[8]), b3 = _mm_loadu_ps(&b.m[12]);
  Matrix4x4 r;
  for (int row = 0; row < 4; ++row) {
    const float* ar = &a.m[row * 4];
    __m128 sum = _mm_mul_ps(_mm_set1_ps(ar[0]), b0);
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(ar[1]), b1));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(ar[2]), b2));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(ar[3]), b3));
    _mm_storeu_ps(&r.m[row * 4], sum);
  }
  return r;
}

Matrix4x4 Scale(float sx, float sy, float sz) {
  Matrix4x4 r = {};
  r.m[0] = sx;
  r.m[5] = sy;
  r.m[10] = sz;
  r.m[15] = 1.0f;
  return r;
}

Matrix4x4 Translation(float tx, float ty, float tz) {
  Matrix4x4 r = kIdentityMatrix;
  r.m[12] = tx;
  r.m[13] = ty;
  r.m[14] = tz;
  return r;
}

// The axis rotation about axis 0 (X), 1 (Y) or 2 (Z): the two other axes u, v
// (in cyclic order) turn as row u = (c, s), row v = (-s, c).
Matrix4x4 AxisRotation(int axis, float angle) {
  float s, c;
  GetSinCos(angle, &s, &c);
  int u = (axis + 1) % 3, v = (axis + 2) % 3;
  Matrix4x4 r = kIdentityMatrix;
  r.m[u * 4 + u] = c;
  r.m[u * 4 + v] = s;
  r.m[v * 4 + u] = -s;
  r.m[v * 4 + v] = c;
  return r;
}

}  // namespace

void SetMathScreenSizeQuery(MathScreenSizeQuery query) { g_screenSizeQuery = query; }

int BuildIdentityMatrix(Matrix4x4* out) {
  *out = kIdentityMatrix;
  return 0;
}

int MultiplyMatrix(Matrix4x4* out, const Matrix4x4* a, const Matrix4x4* b) {
  if (!out) return 0;
  *out = Product(*a, *b);
  return 0;
}

int BuildPerspectiveMatrix(Matrix4x4* out, float fov, float nearZ, float farZ, float aspect) {
  if (aspect < 0.0f) aspect = ScreenAspect();
  float s, c;
  GetSinCos(fov * 0.5f, &s, &c);
  if (GetAbsFloat(farZ - nearZ) < 1e-4f || GetAbsFloat(s) < 1e-4f) return -1;
  float k = c / s;
  Matrix4x4 r = {};
  r.m[0] = aspect * k;
  r.m[5] = k;
  r.m[10] = farZ / (farZ - nearZ);
  r.m[11] = 1.0f;
  r.m[14] = -nearZ * farZ / (farZ - nearZ);
  *out = r;
  return 0;
}

int BuildOrthographicMatrix(Matrix4x4* out, float viewHeight, float nearZ, float farZ, float aspect) {
  if (aspect < 0.0f) aspect = ScreenAspect();
  if (GetAbsFloat(nearZ - farZ) < 1e-4f) return -1;
  Matrix4x4 r = {};
  r.m[0] = 2.0f / (viewHeight / aspect);
  r.m[5] = 2.0f / viewHeight;
  r.m[10] = 1.0f / (farZ - nearZ);
  r.m[14] = nearZ / (nearZ - farZ);
  r.m[15] = 1.0f;
  *out = r;
  return 0;
}

int BuildScaleMatrix(Matrix4x4* out, float sx, float sy, float sz) {
  *out = Scale(sx, sy, sz);
  return 0;
}

int BuildRotationXMatrix(Matrix4x4* out, float angle) {
  *out = AxisRotation(0, angle);
  return 0;
}

int BuildRotationYMatrix(Matrix4x4* out, float angle) {
  *out = AxisRotation(1, angle);
  return 0;
}

int BuildRotationZMatrix(Matrix4x4* out, float angle) {
  *out = AxisRotation(2, angle);
  return 0;
}

int BuildTranslationMatrix(Matrix4x4* out, float tx, float ty, float tz) {
  *out = Translation(tx, ty, tz);
  return 0;
}

int BuildTransposedMatrix(Matrix4x4* out, const Matrix4x4* in) {
  Matrix4x4 r;
  for (int row = 0; row < 4; ++row)
    for (int c = 0; c < 4; ++c) r.m[c * 4 + row] = in->m[row * 4 + c];
  *out = r;
  return 0;
}

int InvertMatrix(Matrix4x4* out, const Matrix4x4* in) {
  // The rows, read before anything is written: out may be in.
  const __m128 r0 = _mm_loadu_ps(&in->m[0]), r1 = _mm_loadu_ps(&in->m[4]);
  const __m128 r2 = _mm_loadu_ps(&in->m[8]), r3 = _mm_loadu_ps(&in->m[12]);

  // 2 x 2 determinants of the top two rows (s) and the bottom two rows (c),
  // four at a time, each lane a*b - c*d as the scalar minor:
  // (s0, s1, s2, s3) = (m0, m0, m0, m1)(m5, m6, m7, m6) - (m4, m4, m4, m5)(m1, m2, m3, m2),
  // (c0, c1, c2, c3) the same of rows 2 and 3, (s4, s5, c4, c5) =
  // (m1, m2, m9, m10)(m7, m7, m15, m15) - (m5, m6, m13, m14)(m3, m3, m11, m11).
  auto minors = [](__m128 top, __m128 bottom) {
    __m128 a = _mm_shuffle_ps(top, top, _MM_SHUFFLE(1, 0, 0, 0));
    __m128 b = _mm_shuffle_ps(bottom, bottom, _MM_SHUFFLE(2, 3, 2, 1));
    __m128 c = _mm_shuffle_ps(bottom, bottom, _MM_SHUFFLE(1, 0, 0, 0));
    __m128 d = _mm_shuffle_ps(top, top, _MM_SHUFFLE(2, 3, 2, 1));
    return _mm_sub_ps(_mm_mul_ps(a, b), _mm_mul_ps(c, d));
  };
  const __m128 sLow = minors(r0, r1), cLow = minors(r2, r3);
  const __m128 x = _mm_sub_ps(
      _mm_mul_ps(_mm_shuffle_ps(r0, r2, _MM_SHUFFLE(2, 1, 2, 1)), _mm_shuffle_ps(r1, r3, _MM_SHUFFLE(3, 3, 3, 3))),
      _mm_mul_ps(_mm_shuffle_ps(r1, r3, _MM_SHUFFLE(2, 1, 2, 1)), _mm_shuffle_ps(r0, r2, _MM_SHUFFLE(3, 3, 3, 3))));
  alignas(16) float k[12];
  _mm_store_ps(&k[0], sLow);
  _mm_store_ps(&k[4], cLow);
  _mm_store_ps(&k[8], x);
  const float s0 = k[0], s1 = k[1], s2 = k[2], s3 = k[3], s4 = k[8], s5 = k[9];
  const float c0 = k[4], c1 = k[5], c2 = k[6], c3 = k[7], c4 = k[10], c5 = k[11];
  float det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
  if (det > -1e-7f && det < 1e-7f) return -1;

  // The adjugate, each element the cofactor of the transposed position, a
  // row at a time: lane by lane the same products and sums, in the same
  // order, as the scalar cofactor A*X - B*Y + C*Z (signs folded into the
  // coefficients, which negation keeps exact). Coefficients pair a c minor
  // (lanes 0, 1) with an s minor (lanes 2, 3); the elements are
  // p = (m5, -m1, m13, -m9), q = (m6, -m2, m14, -m10), r = (m7, -m3, m15, -m11),
  // n = (-m4, m0, -m12, m8).
  const __m128 k0 = _mm_shuffle_ps(cLow, sLow, _MM_SHUFFLE(0, 0, 0, 0));
  const __m128 k1 = _mm_shuffle_ps(cLow, sLow, _MM_SHUFFLE(1, 1, 1, 1));
  const __m128 k2 = _mm_shuffle_ps(cLow, sLow, _MM_SHUFFLE(2, 2, 2, 2));
  const __m128 k3 = _mm_shuffle_ps(cLow, sLow, _MM_SHUFFLE(3, 3, 3, 3));
  const __m128 k4 = _mm_shuffle_ps(x, x, _MM_SHUFFLE(0, 0, 2, 2));
  const __m128 k5 = _mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 1, 3, 3));
  // (row1[i], row0[i], row3[i], row2[i]) with the signs (+, -, +, -).
  const __m128 odd = _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0));
  auto column = [&](int lane) {
    __m128 top = _mm_shuffle_ps(r1, r0, _MM_SHUFFLE(0, 0, 0, 0));
    __m128 bottom = _mm_shuffle_ps(r3, r2, _MM_SHUFFLE(0, 0, 0, 0));
    switch (lane) {
      case 1:
        top = _mm_shuffle_ps(r1, r0, _MM_SHUFFLE(1, 1, 1, 1));
        bottom = _mm_shuffle_ps(r3, r2, _MM_SHUFFLE(1, 1, 1, 1));
        break;
      case 2:
        top = _mm_shuffle_ps(r1, r0, _MM_SHUFFLE(2, 2, 2, 2));
        bottom = _mm_shuffle_ps(r3, r2, _MM_SHUFFLE(2, 2, 2, 2));
        break;
      case 3:
        top = _mm_shuffle_ps(r1, r0, _MM_SHUFFLE(3, 3, 3, 3));
        bottom = _mm_shuffle_ps(r3, r2, _MM_SHUFFLE(3, 3, 3, 3));
        break;
      default: break;
    }
    return _mm_xor_ps(_mm_shuffle_ps(top, bottom, _MM_SHUFFLE(2, 0, 2, 0)), odd);
  };
  const __m128 flip = _mm_set1_ps(-0.0f);
  const __m128 p = column(1), q = column(2), r = column(3);
  const __m128 nn = column(0), n = _mm_xor_ps(nn, flip);
  const __m128 np = _mm_xor_ps(p, flip), nq = _mm_xor_ps(q, flip), nr = _mm_xor_ps(r, flip);
  auto row = [](__m128 a, __m128 ax, __m128 b, __m128 by, __m128 c, __m128 cz) {
    return _mm_add_ps(_mm_sub_ps(_mm_mul_ps(a, ax), _mm_mul_ps(b, by)), _mm_mul_ps(c, cz));
  };
  const __m128 rows[4] = {row(p, k5, q, k4, r, k3), row(n, k5, nq, k2, nr, k1), row(nn, k4, p, k2, r, k0),
                          row(n, k3, np, k1, nq, k0)};
  // Each quotient the correctly rounded cofactor / det.
  const __m128 d = _mm_set1_ps(det);
  for (int i = 0; i < 4; ++i) _mm_storeu_ps(&out->m[i * 4], _mm_div_ps(rows[i], d));
  return 0;
}

int BuildViewportMatrix(Matrix4x4* out, float centreX, float centreY, float width, float height) {
  Matrix4x4 r = {};
  r.m[0] = width * 0.5f;
  r.m[5] = -height * 0.5f;
  r.m[10] = 1.0f;
  r.m[12] = centreX;
  r.m[13] = centreY;
  r.m[15] = 1.0f;
  *out = r;
  return 0;
}

int BuildViewMatrix(Matrix4x4* out, const Vector3* eye, const Vector3* target, const Vector3* up) {
  Vector3 d, x, y, z;
  SubtractVectors(&d, target, eye);
  x = MakeCrossVector(*up, d);
  y = MakeCrossVector(d, x);
  z = d;
  NormalizeVector(&x, &x);
  NormalizeVector(&y, &y);
  NormalizeVector(&z, &z);
  Matrix4x4 r = {{x.x, y.x, z.x, 0.0f, x.y, y.y, z.y, 0.0f, x.z, y.z, z.z, 0.0f, -DotVectors(&x, eye),
                  -DotVectors(&y, eye), -DotVectors(&z, eye), 1.0f}};
  *out = r;
  return 0;
}

Matrix4x4 MakeProductMatrix(const Matrix4x4& a, const Matrix4x4& b) { return Product(a, b); }

Matrix4x4 MakeScaleMatrix(float sx, float sy, float sz) { return Scale(sx, sy, sz); }

Matrix4x4 MakeRotationXMatrix(float angle) { return AxisRotation(0, angle); }

Matrix4x4 MakeRotationYMatrix(float angle) { return AxisRotation(1, angle); }

Matrix4x4 MakeRotationZMatrix(float angle) { return AxisRotation(2, angle); }

Matrix4x4 MakeTranslationMatrix(float tx, float ty, float tz) { return Translation(tx, ty, tz); }

Matrix4x4 MakeAxesMatrix(float xx, float xy, float xz, float yx, float yy, float yz, float zx, float zy, float zz,
                         float px, float py, float pz) {
  return {{xx, xy, xz, 0.0f, yx, yy, yz, 0.0f, zx, zy, zz, 0.0f, px, py, pz, 1.0f}};
}

Matrix4x4 MakeInverseMatrix(const Matrix4x4& m) {
  Matrix4x4 r;
  if (InvertMatrix(&r, &m) != 0) r = kIdentityMatrix;
  return r;
}

Matrix4x4 MakeAxisRotationMatrix(Vector3 axis, float angle) {
  // Built through a basis (q, p, a) with a the unit axis: each unit vector's
  // q and p coordinates turn in the q-p plane, its a coordinate stays.
  Vector3 a = MakeUnitVector(axis.x, axis.y, axis.z);
  if (a.x == 0.0f && a.y == 0.0f && a.z == 0.0f) return kIdentityMatrix;
  Vector3 h = {0.0f, 1.0f, 0.0f};
  if (GetSquaredLength(MakeCrossVector(h, a)) < 1e-5f) h = {0.0f, 0.0f, 1.0f};
  Vector3 q = MakeCrossVector(a, h);
  Vector3 p = MakeCrossVector(q, a);
  NormalizeVector(&p, &p);
  NormalizeVector(&q, &q);
  float s, c;
  GetSinCos(angle, &s, &c);

  Matrix4x4 r = kIdentityMatrix;
  const float qs[3] = {q.x, q.y, q.z}, ps[3] = {p.x, p.y, p.z}, as[3] = {a.x, a.y, a.z};
  for (int i = 0; i < 3; ++i) {
    float alpha = qs[i], beta = ps[i], gamma = as[i];
    float alpha2 = alpha * c - beta * s;
    float beta2 = alpha * s + beta * c;
    for (int row = 0; row < 3; ++row) r.m[row * 4 + i] = alpha2 * qs[row] + beta2 * ps[row] + gamma * as[row];
  }
  return r;
}

}  // namespace zt
