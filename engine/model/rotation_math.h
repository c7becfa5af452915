// The model runtime's compact matrices and its single-precision rotation
// routines: sine and cosine from the model system's table, Euler rotations in
// six axis orders, quaternions in two conventions and their spherical
// interpolation, and products of 4x3 matrices.
//
// A Matrix4x3 stores three rows of four: row r holds column r of the
// equivalent Matrix4x4 (row r = m[r], m[4+r], m[8+r], m[12+r]), so it
// transforms a column point p as p'.x = row0 . (x, y, z, 1). Elements 3, 7
// and 11 are the translation; the fourth column (0, 0, 0, 1) of the 4x4 form
// is implied.
#pragma once

#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

#include "engine/math/math_api.h"

namespace zt {

struct Matrix4x3 {
  float m[3][4];
};

// x, y, z, w with w last. Nothing here normalises a quaternion.
struct Quaternion {
  float x, y, z, w;
};

// The Euler axis orders of frames and animation states: the letters give the
// order in which the axis rotations turn a row vector.
enum MV1RotationOrder {
  kRotationXYZ = 0,
  kRotationXZY = 1,
  kRotationYZX = 2,
  kRotationYXZ = 3,
  kRotationZXY = 4,
  kRotationZYX = 5,
};

constexpr int kModelSineTableSize = 65536;

// Fills the table once: entry i = sin(i * 2pi / 65536), from exact sines.
void BuildModelSineTable();
const float* ModelSineTable();
extern float g_modelSineTable[kModelSineTableSize];

// The angle in table steps, rounded to the nearest step (ties to even) and
// wrapped into the table, also for negative angles. Exact while |angle|
// stays below about 402 radians. The index takes one single-precision
// multiply and one add, each rounded (the build fuses no multiply-add):
// adding 1.5 * 2^23 leaves the rounded step count in the low mantissa bits.
// Inline, as animation and frame updates call it for every angle.
inline void MV1SinCos(float angle, float* sine, float* cosine) {
  float steps = angle * 10430.3779296875f;
  float shifted = steps + 12582912.0f;
  uint32_t bits;
  std::memcpy(&bits, &shifted, sizeof bits);
  uint32_t i = bits & 0xFFFFu;
  *sine = g_modelSineTable[i];
  *cosine = g_modelSineTable[(i + 16384u) & 0xFFFFu];
}

// out = point transformed by the matrix; out must not be the input. The
// columns are summed four lanes at once, x * column 0 + y * column 1 + z *
// column 2 + column 3, each lane in the order (and rounding) of the row's dot
// product. Inline, as callers transform whole vertex arrays.
inline void MV1TransformVector4x3(const Matrix4x3* matrix, const Vector3* in, Vector3* out) {
  __m128 c0 = _mm_loadu_ps(matrix->m[0]), c1 = _mm_loadu_ps(matrix->m[1]), c2 = _mm_loadu_ps(matrix->m[2]);
  __m128 c3 = _mm_setzero_ps();
  _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
  __m128 sum = _mm_mul_ps(_mm_set1_ps(in->x), c0);
  sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(in->y), c1));
  sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(in->z), c2));
  sum = _mm_add_ps(sum, c3);
  _mm_storel_pi(reinterpret_cast<__m64*>(&out->x), sum);
  _mm_store_ss(&out->z, _mm_movehl_ps(sum, sum));
}

void MV1RotationMatrixXYZ(Matrix4x3* out, float x, float y, float z);
void MV1RotationMatrixXZY(Matrix4x3* out, float x, float y, float z);
void MV1RotationMatrixYXZ(Matrix4x3* out, float x, float y, float z);
void MV1RotationMatrixYZX(Matrix4x3* out, float x, float y, float z);
void MV1RotationMatrixZXY(Matrix4x3* out, float x, float y, float z);
void MV1RotationMatrixZYX(Matrix4x3* out, float x, float y, float z);
// The builder of an MV1RotationOrder code.
void MV1RotationMatrixOfOrder(Matrix4x3* out, int order, float x, float y, float z);
// The same product from given sines and cosines of the X, Y and Z turns.
void MV1RotationMatrixFromSinCos(Matrix4x3* out, int order, const float sines[3], const float cosines[3]);

// Kind A: the rotation of the quaternion.
void MV1QuaternionToMatrix4x3(Matrix4x3* out, const Quaternion* q);
// Kind B: the rotation of the conjugate quaternion in homogeneous form, the
// transpose of kind A for a unit quaternion.
void MV1ConjugateQuaternionToMatrix4x3(Matrix4x3* out, const Quaternion* q);
// The whole homogeneous product, whose last row is (0, 0, 0, |q|^2): the
// model's quaternion rotation expects a unit quaternion.
void MV1ConjugateQuaternionToMatrix4x4(Matrix4x4* out, const Quaternion* q);
// From q1 (t = 0) to q2 (t = 1) along the shorter arc, with exact sines.
void SlerpQuaternion(Quaternion* out, const Quaternion* q1, const Quaternion* q2, float t);

// out = a after b (b applied first); out must be distinct from a and b.
void MV1MultiplyMatrix4x3(const Matrix4x3* a, const Matrix4x3* b, Matrix4x3* out);
// The same with b's rotation part taken as the identity.
void MV1MultiplyMatrix4x3Translation(const Matrix4x3* a, const Matrix4x3* b, Matrix4x3* out);

void ConvertMatrixTo4x3(Matrix4x3* out, const Matrix4x4* in);
void ConvertMatrix4x3To4x4(Matrix4x4* out, const Matrix4x3* in);

}  // namespace zt
