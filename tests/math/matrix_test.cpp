// Vectors, matrices, planes and Euler rotations: the worked cases, the
// zero-length and aliasing rules, and Eigen as the oracle of products,
// inverses, transforms and rotations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "engine/math/euler.h"
#include "engine/math/matrix.h"
#include "engine/math/vector_math.h"
#include "tests/math/eigen_oracle.h"

using namespace zt;
using zt::test::ToEigen;

namespace {

// Checks the engine's matrix, vector, plane and Euler functions against hand-worked values and
// against Eigen. Fixed cases cover refusals, zero lengths, shared input and output, and gimbal
// lock, while seeded random cases compare products, inverses and rotations with Eigen's within a
// tolerance. Values cross between the two libraries through the helpers of eigen_oracle.h, which
// also account for the engine's row vectors. The projection test installs a global screen size
// query and removes it at its end.
constexpr float kPi = 3.14159265358979f;

// Invertible and not symmetric, with the translation (3, -4, 5) in the last row, so a swapped row
// and column shows up. The refusal tests also use it as a fill pattern to prove that an output was
// left alone.
const Matrix4x4 kSample = {
    {1.5f, 0.2f, -0.3f, 0.0f, 0.1f, 2.0f, 0.4f, 0.0f, -0.2f, 0.3f, 0.8f, 0.0f, 3.0f, -4.0f, 5.0f, 1.0f}};

bool AllFinite(const float* values, int count) {
  for (int i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

// Gives height / width = 600 / 800 = 0.75, the value the negative aspect case expects.
int ScreenOf800x600(int* width, int* height) {
  *width = 800;
  *height = 600;
  return 0;
}

// The aspect is height over width: it scales m0 relative to m5. Only a negative value asks for the
// screen's, so 0 must pass through and give m0 = 0.
TEST(Projection, AspectCases) {
  SetMathScreenSizeQuery(&ScreenOf800x600);
  struct Case {
    const char* name;
    float aspect;
    float m0OverK;  // expected m0 / m5
  } cases[] = {
      {"negative takes the screen's", -1.0f, 0.75f},
      {"exactly 0 is kept", 0.0f, 0.0f},
      {"explicit", 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    Matrix4x4 m;
    ASSERT_EQ(BuildPerspectiveMatrix(&m, kPi / 3, 1.0f, 100.0f, c.aspect), 0) << c.name;
    EXPECT_FLOAT_EQ(m.m[0], c.m0OverK * m.m[5]) << c.name;
    // The field of view is vertical, and half of it sets the scale: 1 / tan(30 degrees) is about
    // 1.732.
    EXPECT_FLOAT_EQ(m.m[5], 1.0f / std::tan(kPi / 6)) << c.name;
    // With m10 = 100/99 and m14 = -100/99, depth after the divide by w runs from 0 to 1: z = 1
    // gives 0, and z = 100 gives (10000 - 100) / 99 / 100 = 1.
    EXPECT_FLOAT_EQ(m.m[10], 100.0f / 99.0f) << c.name;
    EXPECT_FLOAT_EQ(m.m[14], -100.0f / 99.0f) << c.name;
    // Copies the view-space z into w, which is what makes the later divide a perspective one.
    EXPECT_EQ(m.m[11], 1.0f);
    EXPECT_EQ(m.m[15], 0.0f);

    ASSERT_EQ(BuildOrthographicMatrix(&m, 10.0f, 1.0f, 11.0f, c.aspect), 0);
    // The size 10 is the height of the view, and the width is 10 / aspect: 0.75 gives 2 / 13.33 =
    // 0.15. For aspect 0 the inner float division yields infinity, so the expected value is 0.
    EXPECT_FLOAT_EQ(m.m[0], 2.0f / (10.0f / (c.m0OverK))) << c.name;
    EXPECT_FLOAT_EQ(m.m[5], 0.2f);
    // Depth is linear here: 1 / (11 - 1) = 0.1 and -1 / 10 = -0.1, so z = 1 maps to 0 and z = 11
    // to 1.
    EXPECT_FLOAT_EQ(m.m[10], 0.1f);
    EXPECT_FLOAT_EQ(m.m[14], -0.1f);
    EXPECT_EQ(m.m[15], 1.0f);
  }
  // The query is global, so it is taken out again before other tests run.
  SetMathScreenSizeQuery(nullptr);
}

TEST(Projection, RefusalsLeaveTheOutput) {
  struct Case {
    const char* name;
    std::function<int(Matrix4x4*)> build;
  } cases[] = {
      {"perspective near = far", [](Matrix4x4* m) { return BuildPerspectiveMatrix(m, 1.0f, 5.0f, 5.0f, 1.0f); }},
      {"perspective span below 1e-4",
       [](Matrix4x4* m) { return BuildPerspectiveMatrix(m, 1.0f, 5.0f, 5.00005f, 1.0f); }},
      {"perspective fov 0", [](Matrix4x4* m) { return BuildPerspectiveMatrix(m, 0.0f, 1.0f, 10.0f, 1.0f); }},
      {"orthographic near = far", [](Matrix4x4* m) { return BuildOrthographicMatrix(m, 2.0f, 3.0f, 3.0f, 1.0f); }},
  };
  for (const Case& c : cases) {
    // Filled with a known pattern first, so the byte comparison catches a builder that writes some
    // elements before it refuses.
    Matrix4x4 m = kSample;
    EXPECT_EQ(c.build(&m), -1) << c.name;
    EXPECT_EQ(std::memcmp(&m, &kSample, sizeof m), 0) << c.name;
  }
}

// A uniform scale s has the determinant s cubed: 1e-3 gives 1e-9 and is refused, 1e-2 gives 1e-6
// and is inverted. The limit therefore lies between those two.
TEST(Inverse, DeterminantThreshold) {
  struct Case {
    float scale;
    int result;
  } cases[] = {{1e-3f, -1}, {1e-2f, 0}, {1.0f, 0}, {0.0f, -1}};
  for (const Case& c : cases) {
    Matrix4x4 m = MakeScaleMatrix(c.scale, c.scale, c.scale);
    Matrix4x4 out = kSample;
    EXPECT_EQ(InvertMatrix(&out, &m), c.result) << c.scale;
    if (c.result == 0) {
      EXPECT_NEAR(out.m[0], 1.0f / c.scale, 1e-3f / c.scale);
    } else {
      EXPECT_EQ(std::memcmp(&out, &kSample, sizeof out), 0);
      // The by-value form has no result code, so it reports a singular matrix by returning the
      // identity.
      Matrix4x4 identity = MakeInverseMatrix(m);
      EXPECT_EQ(std::memcmp(&identity, &kIdentityMatrix, sizeof identity), 0);
    }
  }
}

// Every by-pointer function takes an output that is one of its inputs.
TEST(Aliasing, OutputMayBeAnInput) {
  Matrix4x4 a = kSample;
  Matrix4x4 square = MakeProductMatrix(kSample, kSample);
  // The expected square is computed beforehand into a separate matrix. A multiply that wrote into
  // its output while still reading its inputs would differ from it.
  MultiplyMatrix(&a, &a, &a);
  test::ExpectMatrixNear(a, square, 1e-5f, "square in place");

  Matrix4x4 inverse;
  ASSERT_EQ(InvertMatrix(&inverse, &kSample), 0);
  a = kSample;
  ASSERT_EQ(InvertMatrix(&a, &a), 0);
  // Tolerance 0: working in place must give the same numbers as working into a separate output.
  test::ExpectMatrixNear(a, inverse, 0, "inverse in place");

  a = kSample;
  BuildTransposedMatrix(&a, &a);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(a.m[r * 4 + c], kSample.m[c * 4 + r]);

  const Vector3 u0 = {1, 2, 3}, v0 = {-4, 5, 0.5f};
  Vector3 u = u0;
  CrossVectors(&u, &u, &v0);
  Vector3 expected = MakeCrossVector(u0, v0);
  EXPECT_EQ(std::memcmp(&u, &expected, sizeof u), 0);
  u = u0;
  // The output is the second operand here, and the order is first minus second: -4 - 1 = -5.
  SubtractVectors(&u, &v0, &u);
  EXPECT_EQ(u.x, -5.0f);
  u = u0;
  AddVectors(&u, &u, &u);
  EXPECT_EQ(u.z, 6.0f);
  u = u0;
  TransformVector(&u, &u, &kSample);
  expected = MakeTransformedVector(u0, kSample);
  EXPECT_EQ(std::memcmp(&u, &expected, sizeof u), 0);

  // TransformVector4: w in and out the same variable, and out the input.
  u = u0;
  float w = 2.0f;
  TransformVector4(&u, &w, &u, &w, &kSample);
  // A row vector times the matrix equals the transposed matrix times a column vector. With w = 2
  // the translation counts twice: x = 1.5 + 0.2 - 0.6 + 3 * 2 = 7.1.
  Eigen::Vector4f e = ToEigen(kSample).transpose() * Eigen::Vector4f(1, 2, 3, 2);
  EXPECT_FLOAT_EQ(u.x, e.x());
  EXPECT_FLOAT_EQ(u.y, e.y());
  EXPECT_FLOAT_EQ(u.z, e.z());
  EXPECT_FLOAT_EQ(w, e.w());
}

TEST(ZeroLength, NoNaN) {
  const Vector3 zero = {0, 0, 0};
  Vector3 v = {1, 1, 1};
  // A zero vector is not an error: the call returns 0 and writes zeros over the ones placed there
  // beforehand.
  EXPECT_EQ(NormalizeVector(&v, &zero), 0);
  EXPECT_TRUE(v.x == 0 && v.y == 0 && v.z == 0);
  Vector3 unit = MakeUnitVector(0, 0, 0);
  EXPECT_TRUE(unit.x == 0 && unit.y == 0 && unit.z == 0);
  Plane plane = {1, 1, 1, 1};
  const Vector3 point = {3, 4, 5};
  // A zero normal makes the whole plane zero, d included, although the point is not at the origin.
  BuildPlaneFromPointNormal(&plane, &point, &zero);
  EXPECT_TRUE(plane.a == 0 && plane.b == 0 && plane.c == 0 && plane.d == 0);
  Matrix4x4 r = MakeAxisRotationMatrix(zero, 1.0f);
  EXPECT_EQ(std::memcmp(&r, &kIdentityMatrix, sizeof r), 0);

  // A degenerate view stays finite.
  Matrix4x4 view;
  const Vector3 up = {0, 1, 0}, upTarget = {3, 9, 5};
  // Eye and target coincide, so there is no viewing direction to normalise.
  BuildViewMatrix(&view, &point, &point, &up);
  EXPECT_TRUE(AllFinite(view.m, 16));
  // The target is straight above the eye, (0, 5, 0) away, so the direction is parallel to up and
  // their cross product is zero.
  BuildViewMatrix(&view, &point, &upTarget, &up);
  EXPECT_TRUE(AllFinite(view.m, 16));
}

TEST(Plane, FromPointNormal) {
  const Vector3 point = {1, 2, 3}, normal = {0, 0, 4};
  Plane p;
  // The normal is scaled to unit length before d is taken: (0, 0, 4) becomes (0, 0, 1), and d =
  // -(3 * 1) = -3.
  BuildPlaneFromPointNormal(&p, &point, &normal);
  EXPECT_FLOAT_EQ(p.c, 1.0f);
  EXPECT_FLOAT_EQ(p.d, -3.0f);
  EXPECT_EQ(p.a, 0.0f);
}

TEST(ViewAndViewport, AgainstEigen) {
  // The up vector is deliberately not perpendicular to the viewing direction, so the orthonormal
  // check below proves that the builder corrects it.
  const Vector3 eye = {1, 2, -5}, target = {0.5f, 1, 3}, up = {0, 1, 0.1f};
  Matrix4x4 view;
  BuildViewMatrix(&view, &eye, &target, &up);
  // The view moves the eye to the origin and the target onto +Z.
  Vector3 e = MakeTransformedVector(eye, view), t = MakeTransformedVector(target, view);
  EXPECT_NEAR(e.x, 0, 1e-5f);
  EXPECT_NEAR(e.y, 0, 1e-5f);
  EXPECT_NEAR(e.z, 0, 1e-5f);
  EXPECT_NEAR(t.x, 0, 1e-5f);
  EXPECT_NEAR(t.y, 0, 1e-5f);
  Eigen::Vector3f d(target.x - eye.x, target.y - eye.y, target.z - eye.z);
  // A view keeps distances, so the target's depth is its distance from the eye, about 8.08.
  EXPECT_NEAR(t.z, d.norm(), 1e-4f);
  // Orthonormal, left-handed: x = y cross... rows of the 3 x 3 transpose.
  Eigen::Matrix3f r = ToEigen(view).topLeftCorner<3, 3>();
  EXPECT_TRUE((r.transpose() * r).isIdentity(1e-5f));
  // A determinant of +1 rules out a mirrored basis, which the orthonormal check alone would
  // accept.
  EXPECT_NEAR(r.determinant(), 1.0f, 1e-5f);

  Matrix4x4 viewport;
  // The arguments are the centre and then the size. Y is flipped: (-1, 1) goes to 400 - 400 = 0
  // and 300 - 300 = 0, the top left corner.
  BuildViewportMatrix(&viewport, 400, 300, 800, 600);
  Vector3 corner = MakeTransformedVector({-1, 1, 0.5f}, viewport);
  EXPECT_EQ(corner.x, 0.0f);
  EXPECT_EQ(corner.y, 0.0f);
  EXPECT_EQ(corner.z, 0.5f);
}

TEST(Products, AgainstEigen) {
  test::RandomSource random(7);
  for (int i = 0; i < 200; ++i) {
    Matrix4x4 a = test::EngineFormOf(random.Transform()), b;
    // All 16 elements are random, so a product that assumed a last column of 0, 0, 0, 1 would
    // fail.
    Eigen::Matrix4f eb = Eigen::Matrix4f::NullaryExpr([&] { return random.Uniform(-2, 2); });
    b = test::FromEigen(eb);
    Matrix4x4 product;
    MultiplyMatrix(&product, &a, &b);
    // No transposing is needed: both sides hold the same elements at the same places, so a times b
    // keeps its order.
    test::ExpectMatrixNear(product, test::FromEigen(ToEigen(a) * eb), 2e-5f * 40, "product");

    Eigen::Vector3f p = random.Vector(-50, 50);
    Vector3 out;
    Vector3 in = {p.x(), p.y(), p.z()};
    TransformVector(&out, &in, &a);
    Eigen::Vector4f expected = ToEigen(a).transpose() * Eigen::Vector4f(p.x(), p.y(), p.z(), 1);
    EXPECT_NEAR(out.x, expected.x(), 1e-3f);
    EXPECT_NEAR(out.y, expected.y(), 1e-3f);
    EXPECT_NEAR(out.z, expected.z(), 1e-3f);
  }
}

TEST(Inverse, RandomWellConditionedAgainstEigen) {
  test::RandomSource random(11);
  for (int i = 0; i < 200; ++i) {
    // Transposed into the engine's row vector form, where the fourth column is 0, 0, 0, 1 until
    // the odd rounds add to it.
    Eigen::Matrix4f e = random.Transform().matrix().transpose();
    // A projective row as well, so that the full 4 x 4 cofactors are used.
    if (i % 2)
      e.col(3) +=
          Eigen::Vector4f(random.Uniform(-0.2f, 0.2f), random.Uniform(-0.2f, 0.2f), random.Uniform(-0.2f, 0.2f), 0.0f);
    Matrix4x4 m = test::FromEigen(e), inverse;
    ASSERT_EQ(InvertMatrix(&inverse, &m), 0);
    Eigen::Matrix4f expected = e.inverse();
    // The allowed error grows with the largest element of the inverse: if that is 50, the
    // tolerance is 5e-3, and it never falls below 1e-4.
    float scale = expected.cwiseAbs().maxCoeff();
    test::ExpectMatrixNear(inverse, test::FromEigen(expected), 1e-4f * std::max(1.0f, scale), "inverse");
  }
}

using EulerBuild = int (*)(Matrix4x4*, float, float, float);
using EulerDecompose = int (*)(const Matrix4x4*, float*, float*, float*);

// Build and decompose take the angles as x, y, z whatever the order. The axes field maps a place
// in the order to an axis number, so axes[1] names the middle angle, the one that can lock.
struct EulerOrder {
  const char* name;
  EulerBuild build;
  EulerDecompose decompose;
  int axes[3];  // first-applied axis first
};

const EulerOrder kOrders[] = {
    {"XYZ", BuildEulerMatrixXYZ, DecomposeEulerXYZ, {0, 1, 2}},
    {"XZY", BuildEulerMatrixXZY, DecomposeEulerXZY, {0, 2, 1}},
    {"YXZ", BuildEulerMatrixYXZ, DecomposeEulerYXZ, {1, 0, 2}},
    {"YZX", BuildEulerMatrixYZX, DecomposeEulerYZX, {1, 2, 0}},
    {"ZXY", BuildEulerMatrixZXY, DecomposeEulerZXY, {2, 0, 1}},
    {"ZYX", BuildEulerMatrixZYX, DecomposeEulerZYX, {2, 1, 0}},
};

Eigen::Matrix3f EigenEuler(const EulerOrder& order, const float angles[3]) {
  // k is a place in the order, not an axis: for ZXY, k = 0 picks angles[2] and the Z unit vector.
  auto axis = [&](int k) { return Eigen::AngleAxisf(angles[order.axes[k]], Eigen::Vector3f::Unit(order.axes[k])); };
  // Column vectors: the first-applied rotation stands rightmost.
  return (axis(2) * axis(1) * axis(0)).toRotationMatrix();
}

TEST(Euler, BuildsAndRebuildsAgainstEigen) {
  test::RandomSource random(3);
  for (const EulerOrder& order : kOrders) {
    for (int i = 0; i < 100; ++i) {
      // The middle angle kept away from +-pi/2, where a decomposition locks.
      float angles[3] = {random.Uniform(-3, 3), random.Uniform(-3, 3), random.Uniform(-3, 3)};
      angles[order.axes[1]] = random.Uniform(-1.45f, 1.45f);
      Matrix4x4 m;
      ASSERT_EQ(order.build(&m, angles[0], angles[1], angles[2]), 0);
      test::ExpectMatrixNear(m, test::EngineFormOf(EigenEuler(order, angles)), 2e-6f, order.name);

      float x, y, z;
      ASSERT_EQ(order.decompose(&m, &x, &y, &z), 0) << order.name;
      Matrix4x4 rebuilt;
      order.build(&rebuilt, x, y, z);
      // Comparing rebuilt matrices instead of angles accepts any set of angles that gives the same
      // rotation.
      test::ExpectMatrixNear(rebuilt, m, 2e-5f, order.name);
    }
  }
}

TEST(Euler, WorkedDecompositions) {
  Matrix4x4 m;
  BuildEulerMatrixXYZ(&m, 0.3f, -0.7f, 1.1f);
  float x, y, z;
  EXPECT_EQ(DecomposeEulerXYZ(&m, &x, &y, &z), 0);
  EXPECT_NEAR(x, 0.3f, 1e-5f);
  EXPECT_NEAR(y, -0.7f, 1e-5f);
  EXPECT_NEAR(z, 1.1f, 1e-5f);

  // Gimbal lock: x = 0, y = pi/2, z = z - x.
  BuildEulerMatrixXYZ(&m, 0.4f, kPi / 2, 0.2f);
  // The result -1 reports the lock, yet the angles are still written and usable. X and Z then turn
  // about the same line, so only z - x = 0.2 - 0.4 = -0.2 can be recovered.
  EXPECT_EQ(DecomposeEulerXYZ(&m, &x, &y, &z), -1);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y, 1.5707964f);
  EXPECT_NEAR(z, -0.2f, 1e-5f);

  // Every order locks at its middle angle of -pi/2 and rebuilds the matrix.
  for (const EulerOrder& order : kOrders) {
    float angles[3] = {0.4f, 0.3f, 0.2f};
    angles[order.axes[1]] = -kPi / 2;
    order.build(&m, angles[0], angles[1], angles[2]);
    float a[3];
    EXPECT_EQ(order.decompose(&m, &a[0], &a[1], &a[2]), -1) << order.name;
    // The first-applied angle is set to 0 and the last one carries the whole remaining turn. The
    // rebuilt matrix below confirms that nothing is lost.
    EXPECT_EQ(a[order.axes[0]], 0.0f) << order.name;
    EXPECT_EQ(a[order.axes[1]], -1.5707964f) << order.name;
    Matrix4x4 rebuilt;
    order.build(&rebuilt, a[0], a[1], a[2]);
    test::ExpectMatrixNear(rebuilt, m, 1e-5f, order.name);

    // Null outputs still give the right result.
    EXPECT_EQ(order.decompose(&m, nullptr, nullptr, nullptr), -1) << order.name;
    Matrix4x4 plain;
    order.build(&plain, 0.1f, 0.2f, 0.3f);
    EXPECT_EQ(order.decompose(&plain, nullptr, nullptr, nullptr), 0) << order.name;
  }
}

TEST(AxisRotation, AgainstEigenAndTheAxisMatrices) {
  // The auxiliary vector switches to Z for an axis along Y.
  Matrix4x4 r = MakeAxisRotationMatrix({0, 5, 0}, 0.7f);
  // The axis has length 5, so a match with the plain Y rotation also shows that the function
  // normalises it.
  test::ExpectMatrixNear(r, MakeRotationYMatrix(0.7f), 1e-6f, "about Y");
  test::ExpectMatrixNear(MakeAxisRotationMatrix({1, 0, 0}, -1.2f), MakeRotationXMatrix(-1.2f), 1e-6f, "about X");
  test::ExpectMatrixNear(MakeAxisRotationMatrix({0, 0, 2}, 2.5f), MakeRotationZMatrix(2.5f), 1e-6f, "about Z");

  test::RandomSource random(5);
  for (int i = 0; i < 200; ++i) {
    Eigen::Vector3f axis = random.Vector(-3, 3);
    float angle = random.Uniform(-6, 6);
    Matrix4x4 m = MakeAxisRotationMatrix({axis.x(), axis.y(), axis.z()}, angle);
    // Eigen's AngleAxis needs a unit axis, so it is normalised here, while the engine gets the raw
    // one.
    test::ExpectMatrixNear(m, test::EngineFormOf(Eigen::AngleAxisf(angle, axis.normalized()).toRotationMatrix()), 2e-6f,
                           "axis");
  }

  // Builders and their by-value twins agree.
  Matrix4x4 built;
  BuildRotationZMatrix(&built, 0.25f);
  test::ExpectMatrixNear(built, MakeRotationZMatrix(0.25f), 0);
  BuildTranslationMatrix(&built, 1, 2, 3);
  test::ExpectMatrixNear(built, MakeTranslationMatrix(1, 2, 3), 0);
  BuildScaleMatrix(&built, 1, 2, 3);
  test::ExpectMatrixNear(built, MakeScaleMatrix(1, 2, 3), 0);
  Matrix4x4 axes = MakeAxesMatrix(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12);
  // The twelve arguments fill four rows of three, the last being the translation, and the fourth
  // column is completed with 0, 0, 0, 1.
  const float expectedAxes[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1};
  EXPECT_EQ(std::memcmp(axes.m, expectedAxes, sizeof expectedAxes), 0);
}

TEST(Rotations, SenseOfTheAxisMatrices) {
  // +Y towards +Z about X, +Z towards +X about Y, +X towards +Y about Z.
  struct Case {
    Matrix4x4 m;
    Vector3 in, out;
  } cases[] = {
      {MakeRotationXMatrix(kPi / 2), {0, 1, 0}, {0, 0, 1}},
      {MakeRotationYMatrix(kPi / 2), {0, 0, 1}, {1, 0, 0}},
      {MakeRotationZMatrix(kPi / 2), {1, 0, 0}, {0, 1, 0}},
  };
  // Fixes the sign of each rotation with a quarter turn, since a reversed angle would send the
  // vector to the opposite axis.
  for (const Case& c : cases) {
    Vector3 v = MakeTransformedVector(c.in, c.m);
    EXPECT_NEAR(v.x, c.out.x, 1e-6f);
    EXPECT_NEAR(v.y, c.out.y, 1e-6f);
    EXPECT_NEAR(v.z, c.out.z, 1e-6f);
  }
  Matrix4x4 identity;
  BuildIdentityMatrix(&identity);
  EXPECT_EQ(std::memcmp(&identity, &kIdentityMatrix, sizeof identity), 0);
  Matrix4x4 untouched = kSample;
  // A null output is accepted and still returns 0.
  EXPECT_EQ(MultiplyMatrix(nullptr, &untouched, &untouched), 0);
}

}  // namespace
