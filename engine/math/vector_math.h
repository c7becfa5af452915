// Vectors and planes by pointer: the output comes first and may be the same
// record as an input (results are computed into locals, then stored).
#pragma once

#include <xmmintrin.h>

#include "engine/math/math_api.h"

namespace zt {

// A zero normal gives the plane (0, 0, 0, 0).
void BuildPlaneFromPointNormal(Plane* out, const Vector3* point, const Vector3* normal);
// A zero vector gives (0, 0, 0).
int NormalizeVector(Vector3* out, const Vector3* in);
int SubtractVectors(Vector3* out, const Vector3* a, const Vector3* b);
int AddVectors(Vector3* out, const Vector3* a, const Vector3* b);
int CrossVectors(Vector3* out, const Vector3* a, const Vector3* b);
float DotVectors(const Vector3* a, const Vector3* b);
// (x, y, z, 1) x m: x * row 0 + y * row 1 + z * row 2 + row 3, four lanes at
// once, each lane summed in that order as the scalar expression. Inline:
// callers transform whole vertex arrays with it.
inline int TransformVector(Vector3* out, const Vector3* in, const Matrix4x4* m) {
  __m128 sum = _mm_mul_ps(_mm_set1_ps(in->x), _mm_loadu_ps(&m->m[0]));
  sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(in->y), _mm_loadu_ps(&m->m[4])));
  sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(in->z), _mm_loadu_ps(&m->m[8])));
  sum = _mm_add_ps(sum, _mm_loadu_ps(&m->m[12]));
  _mm_storel_pi(reinterpret_cast<__m64*>(&out->x), sum);
  _mm_store_ss(&out->z, _mm_movehl_ps(sum, sum));
  return 0;
}
// (x, y, z, w) x m; outW may be inW.
int TransformVector4(Vector3* out, float* outW, const Vector3* in, const float* inW, const Matrix4x4* m);

}  // namespace zt
