#include "engine/model/rotation_math.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "engine/base/numbers.h"

namespace zt {

// Not in the model's record: built once (BuildModelSineTable) and never
// changed after, read by every thread without a lock, and kept across starts.
float g_modelSineTable[kModelSineTableSize];

namespace {

struct SinCos {
  float s, c;
};

inline SinCos TableSinCos(float angle) {
  SinCos r;
  MV1SinCos(angle, &r.s, &r.c);
  return r;
}

struct Mat3 {
  float e[3][3];
};

// Axis rotations for row vectors: about X, row 1 = (0, c, s) and row 2 =
// (0, -s, c); Y and Z alike in cyclic order.
inline Mat3 AxisRotation(int axis, SinCos sc) {
  Mat3 r = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  int u = (axis + 1) % 3, v = (axis + 2) % 3;
  r.e[u][u] = sc.c;
  r.e[u][v] = sc.s;
  r.e[v][u] = -sc.s;
  r.e[v][v] = sc.c;
  return r;
}

inline Mat3 Product(const Mat3& a, const Mat3& b) {
  Mat3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.e[i][j] = a.e[i][0] * b.e[0][j] + a.e[i][1] * b.e[1][j] + a.e[i][2] * b.e[2][j];
  return r;
}

// The axes of each order, first-applied first.
constexpr int kOrderAxes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};

// RA x RB x RC in row-vector form, stored transposed as a Matrix4x3.
inline void EulerProduct(Matrix4x3* out, const SinCos turns[3], int order) {
  const int* axes = kOrderAxes[order >= 0 && order < 6 ? order : 0];
  Mat3 p = Product(Product(AxisRotation(axes[0], turns[axes[0]]), AxisRotation(axes[1], turns[axes[1]])),
                   AxisRotation(axes[2], turns[axes[2]]));
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out->m[r][c] = p.e[c][r];
    out->m[r][3] = 0.0f;
  }
}

inline void EulerFromTable(Matrix4x3* out, float x, float y, float z, int order) {
  const SinCos turns[3] = {TableSinCos(x), TableSinCos(y), TableSinCos(z)};
  EulerProduct(out, turns, order);
}

}  // namespace

void BuildModelSineTable() {
  // The table never changes: built once, by the first caller (the engine's
  // start builds it beside its waits); a second caller waits for it.
  static std::once_flag built;
  std::call_once(built, [] {
    for (int i = 0; i < kModelSineTableSize; ++i) {
      float angle = (static_cast<float>(i) * 3.1415927f * 2.0f) * (1.0f / 65536.0f);
      float s, c;
      GetSinCos(angle, &s, &c);
      g_modelSineTable[i] = s;
    }
  });
}

const float* ModelSineTable() { return g_modelSineTable; }

void MV1RotationMatrixXYZ(Matrix4x3* out, float x, float y, float z) { EulerFromTable(out, x, y, z, kRotationXYZ); }
void MV1RotationMatrixXZY(Matrix4x3* out, float x, float y, float z) { EulerFromTable(out, x, y, z, kRotationXZY); }
void MV1RotationMatrixYXZ(Matrix4x3* out, float x, float y, float z) { EulerFromTable(out, x, y, z, kRotationYXZ); }
void MV1RotationMatrixYZX(Matrix4x3* out, float x, float y, float z) { EulerFromTable(out, x, y, z, kRotationYZX); }
void MV1RotationMatrixZXY(Matrix4x3* out, float x, float y, float z) { EulerFromTable(out, x, y, z, kRotationZXY); }
void MV1RotationMatrixZYX(Matrix4x3* out, float x, float y, float z) { EulerFromTable(out, x, y, z, kRotationZYX); }

void MV1RotationMatrixOfOrder(Matrix4x3* out, int order, float x, float y, float z) {
  EulerFromTable(out, x, y, z, order);
}

void MV1RotationMatrixFromSinCos(Matrix4x3* out, int order, const float sines[3], const float cosines[3]) {
  const SinCos turns[3] = {{sines[0], cosines[0]}, {sines[1], cosines[1]}, {sines[2], cosines[2]}};
  EulerProduct(out, turns, order);
}

void MV1QuaternionToMatrix4x3(Matrix4x3* out, const Quaternion* q) {
  float x = q->x, y = q->y, z = q->z, w = q->w;
  *out = {{{1.0f - 2.0f * y * y - 2.0f * z * z, 2.0f * x * y - 2.0f * w * z, 2.0f * x * z + 2.0f * w * y, 0.0f},
           {2.0f * x * y + 2.0f * w * z, 1.0f - 2.0f * z * z - 2.0f * x * x, 2.0f * y * z - 2.0f * w * x, 0.0f},
           {2.0f * x * z - 2.0f * w * y, 2.0f * y * z + 2.0f * w * x, 1.0f - 2.0f * x * x - 2.0f * y * y, 0.0f}}};
}

void MV1ConjugateQuaternionToMatrix4x4(Matrix4x4* out, const Quaternion* q) {
  float x = q->x, y = q->y, z = q->z, w = q->w;
  const float l[4][4] = {{w, -z, y, -x}, {z, w, -x, -y}, {-y, x, w, -z}, {x, y, z, w}};
  const float r[4][4] = {{w, -z, y, x}, {z, w, -x, y}, {-y, x, w, z}, {-x, -y, -z, w}};
  for (int row = 0; row < 4; ++row)
    for (int c = 0; c < 4; ++c)
      out->m[row * 4 + c] = l[row][0] * r[0][c] + l[row][1] * r[1][c] + l[row][2] * r[2][c] + l[row][3] * r[3][c];
}

void MV1ConjugateQuaternionToMatrix4x3(Matrix4x3* out, const Quaternion* q) {
  Matrix4x4 full;
  MV1ConjugateQuaternionToMatrix4x4(&full, q);
  ConvertMatrixTo4x3(out, &full);
}

void SlerpQuaternion(Quaternion* out, const Quaternion* q1, const Quaternion* q2, float t) {
  float d = q1->x * q2->x + q1->y * q2->y + q1->z * q2->z + q1->w * q2->w;
  if (1.0f - d * d <= 0.0f || d >= 1.0f) {
    *out = *q1;
    return;
  }
  bool negated = d < 0.0f;
  float theta = std::acos(negated ? -d : d);
  float sinTheta, cosTheta, sinA, cosA, sinB, cosB;
  GetSinCos(theta, &sinTheta, &cosTheta);
  GetSinCos((1.0f - t) * theta, &sinA, &cosA);
  GetSinCos(t * theta, &sinB, &cosB);
  float w1 = sinA / sinTheta;
  float w2 = sinB / sinTheta;
  if (negated) w2 = -w2;
  *out = {w1 * q1->x + w2 * q2->x, w1 * q1->y + w2 * q2->y, w1 * q1->z + w2 * q2->z, w1 * q1->w + w2 * q2->w};
}

// Row r of the product is a[r][0] * b row 0 + a[r][1] * b row 1 + a[r][2] * b
// row 2, summed in that order four lanes at once (each lane rounded as the
// scalar sum); a[r][3] joins the translation lane alone.
void MV1MultiplyMatrix4x3(const Matrix4x3* a, const Matrix4x3* b, Matrix4x3* out) {
  const __m128 b0 = _mm_loadu_ps(b->m[0]), b1 = _mm_loadu_ps(b->m[1]), b2 = _mm_loadu_ps(b->m[2]);
  const __m128 lane3 = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
  for (int r = 0; r < 3; ++r) {
    const float* ar = a->m[r];
    __m128 sum = _mm_mul_ps(_mm_set1_ps(ar[0]), b0);
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(ar[1]), b1));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(ar[2]), b2));
    __m128 moved = _mm_add_ps(sum, _mm_set1_ps(ar[3]));
    sum = _mm_or_ps(_mm_andnot_ps(lane3, sum), _mm_and_ps(lane3, moved));
    _mm_storeu_ps(out->m[r], sum);
  }
}

void MV1MultiplyMatrix4x3Translation(const Matrix4x3* a, const Matrix4x3* b, Matrix4x3* out) {
  const float(*am)[4] = a->m;
  const float(*bm)[4] = b->m;
  for (int r = 0; r < 3; ++r) {
    out->m[r][0] = am[r][0];
    out->m[r][1] = am[r][1];
    out->m[r][2] = am[r][2];
    out->m[r][3] = am[r][0] * bm[0][3] + am[r][1] * bm[1][3] + am[r][2] * bm[2][3] + am[r][3];
  }
}

void ConvertMatrixTo4x3(Matrix4x3* out, const Matrix4x4* in) {
  Matrix4x3 r;
  for (int row = 0; row < 3; ++row)
    for (int i = 0; i < 4; ++i) r.m[row][i] = in->m[4 * i + row];
  *out = r;
}

void ConvertMatrix4x3To4x4(Matrix4x4* out, const Matrix4x3* in) {
  Matrix4x4 r;
  for (int i = 0; i < 4; ++i) {
    for (int row = 0; row < 3; ++row) r.m[4 * i + row] = in->m[row][i];
    r.m[4 * i + 3] = 0.0f;
  }
  r.m[15] = 1.0f;
  *out = r;
}

}  // namespace zt
