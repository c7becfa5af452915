// Rotation matrices from Euler angles in the six axis orders, and their
// decomposition back into angles. The order's letters say which axis turns a
// row vector first: BuildEulerMatrixXYZ = Rx(x) x Ry(y) x Rz(z). Whatever the
// order, the angles are passed and returned as x, y, z.
#pragma once

#include "engine/math/math_api.h"

namespace zt {

int BuildEulerMatrixXYZ(Matrix4x4* out, float x, float y, float z);
int BuildEulerMatrixXZY(Matrix4x4* out, float x, float y, float z);
int BuildEulerMatrixYXZ(Matrix4x4* out, float x, float y, float z);
int BuildEulerMatrixYZX(Matrix4x4* out, float x, float y, float z);
int BuildEulerMatrixZXY(Matrix4x4* out, float x, float y, float z);
int BuildEulerMatrixZYX(Matrix4x4* out, float x, float y, float z);

// Reads the rotation part back into the three angles (a null pointer is
// skipped). At gimbal lock (the middle angle within 1e-5 of +-pi/2) the
// first-applied angle is 0, the angles are written and -1 is returned.
int DecomposeEulerXYZ(const Matrix4x4* in, float* x, float* y, float* z);
int DecomposeEulerXZY(const Matrix4x4* in, float* x, float* y, float* z);
int DecomposeEulerYXZ(const Matrix4x4* in, float* x, float* y, float* z);
int DecomposeEulerYZX(const Matrix4x4* in, float* x, float* y, float* z);
int DecomposeEulerZXY(const Matrix4x4* in, float* x, float* y, float* z);
int DecomposeEulerZYX(const Matrix4x4* in, float* x, float* y, float* z);

}  // namespace zt
