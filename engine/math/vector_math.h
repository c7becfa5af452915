// Vectors and planes by pointer: the output comes first and may be the same
// record as an input (results are computed into locals, then stored).
#pragma once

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
// (x, y, z, 1) x m. Inline: callers transform whole vertex arrays with it.
inline int TransformVector(Vector3* out, const Vector3* in, const Matrix4x4* m) {
  const float* e = m->m;
  float x = in->x, y = in->y, z = in->z;
  float rx = x * e[0] + y * e[4] + z * e[8] + e[12];
  float ry = x * e[1] + y * e[5] + z * e[9] + e[13];
  float rz = x * e[2] + y * e[6] + z * e[10] + e[14];
  *out = {rx, ry, rz};
  return 0;
}
// (x, y, z, w) x m; outW may be inW.
int TransformVector4(Vector3* out, float* outW, const Vector3* in, const float* inW, const Matrix4x4* m);

}  // namespace zt
