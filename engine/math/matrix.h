// Matrices by pointer: the output comes first, every matrix output is written
// whole, and the output may be one of the inputs. 0 means success, -1 a
// refused input with the output left as it was.
#pragma once

#include "engine/math/math_api.h"

namespace zt {

extern const Matrix4x4 kIdentityMatrix;

int BuildIdentityMatrix(Matrix4x4* out);
// out = a x b (a applied first); a null out writes nothing.
int MultiplyMatrix(Matrix4x4* out, const Matrix4x4* a, const Matrix4x4* b);
// aspect is height / width; a negative aspect takes the screen's. -1 when far
// and near lie within 1e-4 of each other or sin(fov / 2) is within 1e-4 of 0.
int BuildPerspectiveMatrix(Matrix4x4* out, float fov, float nearZ, float farZ, float aspect);
// -1 when far and near lie within 1e-4 of each other.
int BuildOrthographicMatrix(Matrix4x4* out, float viewHeight, float nearZ, float farZ, float aspect);
int BuildScaleMatrix(Matrix4x4* out, float sx, float sy, float sz);
int BuildRotationXMatrix(Matrix4x4* out, float angle);
int BuildRotationYMatrix(Matrix4x4* out, float angle);
int BuildRotationZMatrix(Matrix4x4* out, float angle);
int BuildTranslationMatrix(Matrix4x4* out, float tx, float ty, float tz);
int BuildTransposedMatrix(Matrix4x4* out, const Matrix4x4* in);
// -1 when the determinant lies strictly between -1e-7 and 1e-7.
int InvertMatrix(Matrix4x4* out, const Matrix4x4* in);
// Maps clip coordinates to screen pixels, y pointing down.
int BuildViewportMatrix(Matrix4x4* out, float centreX, float centreY, float width, float height);
// Left-handed look-at. A degenerate view (eye on the target, up along the
// view) gives zero axes rather than NaNs.
int BuildViewMatrix(Matrix4x4* out, const Vector3* eye, const Vector3* target, const Vector3* up);

// Where a negative aspect takes the screen size from; engine start installs
// the screen's query. Without one the screen counts as 640 x 480.
using MathScreenSizeQuery = int (*)(int* width, int* height);
void SetMathScreenSizeQuery(MathScreenSizeQuery query);

}  // namespace zt
