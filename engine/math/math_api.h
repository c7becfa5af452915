// The public 3D math: vectors, matrices, planes and colours, and the by-value
// functions that the game and the model functions take and return. Part of
// ZtLib.h.
//
// Points and directions are row vectors multiplied on the left: a point
// (x, y, z, 1) becomes (x, y, z, 1) x M, so in a product A x B the point is
// transformed by A first. Element 4r + c of a matrix is row r, column c; the
// translation lies in m[12], m[13], m[14]. The memory layout is that of the
// Direct3D matrix, so a matrix goes to the device unchanged. Angles are in
// radians; view and projection matrices are left-handed (the view looks
// along +Z).
#pragma once

namespace zt {

struct Vector3 {
  float x, y, z;
};

struct Matrix4x4 {
  float m[16];
};

// (a, b, c) is the unit normal and d = -(normal . point on the plane), so
// a*x + b*y + c*z + d = 0 on the plane and >= 0 on its positive side.
struct Plane {
  float a, b, c, d;
};

// A colour as four floats, as materials, lights and colour scales keep it.
struct FloatColor {
  float r, g, b, a;
};

Vector3 MakeScaledVector(Vector3 v, float s);
Vector3 MakeVectorDifference(Vector3 a, Vector3 b);
Vector3 MakeCrossVector(Vector3 a, Vector3 b);
float GetSquaredLength(Vector3 v);
// (x, y, z, 1) x m without the division by w.
Vector3 MakeTransformedVector(const Vector3& v, const Matrix4x4& m);
// (x, y, z) divided by its length; (0, 0, 0) for a zero vector.
Vector3 MakeUnitVector(float x, float y, float z);

Matrix4x4 MakeProductMatrix(const Matrix4x4& a, const Matrix4x4& b);
Matrix4x4 MakeScaleMatrix(float sx, float sy, float sz);
// A positive angle turns +Y towards +Z about X, +Z towards +X about Y and +X
// towards +Y about Z.
Matrix4x4 MakeRotationXMatrix(float angle);
Matrix4x4 MakeRotationYMatrix(float angle);
Matrix4x4 MakeRotationZMatrix(float angle);
Matrix4x4 MakeTranslationMatrix(float tx, float ty, float tz);
// Rows (x axis, 0), (y axis, 0), (z axis, 0), (position, 1).
Matrix4x4 MakeAxesMatrix(float xx, float xy, float xz, float yx, float yy, float yz, float zx, float zy, float zz,
                         float px, float py, float pz);
// The inverse, or the identity when the matrix cannot be inverted.
Matrix4x4 MakeInverseMatrix(const Matrix4x4& m);
// The rotation by angle about the axis, in the sense of the X, Y and Z
// rotations above; the identity for a zero axis.
Matrix4x4 MakeAxisRotationMatrix(Vector3 axis, float angle);

}  // namespace zt
