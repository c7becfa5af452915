// The model runtime's rotation math: the table sine and its index rule, the
// Euler (from angles or from sines and cosines), quaternion and 4x3 product routines against Eigen.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/model/rotation_math.h"
#include "tests/math/eigen_oracle.h"

using namespace zt;

namespace {

// Fills the sine table once, before the first test of the suite. Tests that go through table
// lookups belong on this fixture; the quaternion and product tests below use none and are plain
// tests.
class TableSine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BuildModelSineTable(); }
};

constexpr float kPi = 3.14159265358979f;

TEST_F(TableSine, Indices) {
  // One table step in radians: a whole turn is split into 65536 entries, so a quarter turn is
  // 16384 of them.
  const float step = 2 * kPi / 65536;
  const float* table = ModelSineTable();
  struct Case {
    const char* name;
    float angle;
    // The expected entry after wrapping. Minus a quarter turn is step -16384, and its low 16 bits
    // give 49152; minus one step gives 65535 in the same way.
    int index;
  } cases[] = {
      {"zero", 0.0f, 0},
      {"quarter turn", kPi / 2, 16384},
      {"minus a quarter turn", -kPi / 2, 49152},
      {"whole turn wraps", 2 * kPi, 0},
      {"one step", step, 1},
      {"minus one step", -step, 65535},
      // Exactly half a step between entries rounds to the even one.
      {"half step up to even", 2.5f / 10430.3779296875f, 2},
      {"half step down to even", 3.5f / 10430.3779296875f, 4},
  };
  for (const Case& c : cases) {
    float s, co;
    MV1SinCos(c.angle, &s, &co);
    EXPECT_EQ(std::memcmp(&s, &table[c.index], sizeof s), 0) << c.name;
    // The cosine is the entry a quarter turn further on, wrapped by the mask: for index 65535 that
    // is 81919, which becomes 16383. Comparing bytes demands the very table entry, not a value
    // close to it.
    EXPECT_EQ(std::memcmp(&co, &table[(c.index + 16384) & 0xFFFF], sizeof co), 0) << c.name;
  }
  float s, c;
  MV1SinCos(0.0f, &s, &c);
  EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(c, 1.0f);
  // Here the sine is entry 49152 and the cosine entry is 49152 + 16384 = 65536, which wraps to 0.
  MV1SinCos(-kPi / 2, &s, &c);
  EXPECT_EQ(s, -1.0f);
  EXPECT_NEAR(c, 0.0f, 1e-6f);
  // Entries are sines of i steps.
  for (int i = 0; i < kModelSineTableSize; i += 4099) EXPECT_NEAR(table[i], std::sin(i * 2 * M_PI / 65536), 1e-6);
}

TEST_F(TableSine, EulerBuildersAgainstEigen) {
  using Build = void (*)(Matrix4x3*, float, float, float);
  // Pairs a builder with the axes it turns about, first turn first. The position in the table is
  // also the order code passed to the by-code routines, so rows must not be swapped.
  struct Order {
    Build build;
    int axes[3];
  } orders[] = {
      {MV1RotationMatrixXYZ, {0, 1, 2}}, {MV1RotationMatrixXZY, {0, 2, 1}}, {MV1RotationMatrixYZX, {1, 2, 0}},
      {MV1RotationMatrixYXZ, {1, 0, 2}}, {MV1RotationMatrixZXY, {2, 0, 1}}, {MV1RotationMatrixZYX, {2, 1, 0}},
  };
  test::RandomSource random(21);
  for (int code = 0; code < 6; ++code) {
    const Order& o = orders[code];
    for (int i = 0; i < 50; ++i) {
      // Angles are held by axis (x, y, z), not by turn order; the order comes in solely through
      // axes.
      float a[3] = {random.Uniform(-3, 3), random.Uniform(-3, 3), random.Uniform(-3, 3)};
      Matrix4x3 m, byCode;
      o.build(&m, a[0], a[1], a[2]);
      MV1RotationMatrixOfOrder(&byCode, code, a[0], a[1], a[2]);
      // The builder chosen by code must give the same bits as the named one, fourth column
      // included.
      EXPECT_EQ(std::memcmp(&m, &byCode, sizeof m), 0);
      // Animation blends hand sines and cosines in directly.
      const float sines[3] = {std::sin(a[0]), std::sin(a[1]), std::sin(a[2])};
      const float cosines[3] = {std::cos(a[0]), std::cos(a[1]), std::cos(a[2])};
      Matrix4x3 fromSinCos;
      MV1RotationMatrixFromSinCos(&fromSinCos, code, sines, cosines);
      // The k-th turn as an Eigen rotation. In the product below the rightmost factor acts first,
      // so XYZ becomes Z * Y * X.
      auto axis = [&](int k) { return Eigen::AngleAxisf(a[o.axes[k]], Eigen::Vector3f::Unit(o.axes[k])); };
      // The 4x3 form acts on column vectors, as Eigen does.
      Eigen::Matrix3f e = (axis(2) * axis(1) * axis(0)).toRotationMatrix();
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
          // The looser bound leaves room for table rounding: up to half a step, pi / 65536 or
          // about 4.8e-5 radians, for each of three angles. The sines and cosines from the
          // standard library need no such room.
          EXPECT_NEAR(m.m[r][c], e(r, c), 3e-4f) << code;
          EXPECT_NEAR(fromSinCos.m[r][c], e(r, c), 1e-5f) << code;
        }
        EXPECT_EQ(m.m[r][3], 0.0f);
      }
    }
  }
  Matrix4x3 identity;
  MV1RotationMatrixXYZ(&identity, 0, 0, 0);
  const Matrix4x3 expected = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  // A byte compare also rejects -0.0, which a float compare would accept as 0.
  EXPECT_EQ(std::memcmp(&identity, &expected, sizeof identity), 0);
}

TEST(Quaternions, KindsAgainstEigen) {
  test::RandomSource random(8);
  for (int i = 0; i < 100; ++i) {
    Eigen::Quaternionf e = random.Rotation();
    // Quaternion lists x, y, z, w, while Eigen's constructor takes w first, as the slerp test
    // below does.
    Quaternion q = {e.x(), e.y(), e.z(), e.w()};
    Matrix4x3 a, b;
    MV1QuaternionToMatrix4x3(&a, &q);
    MV1ConjugateQuaternionToMatrix4x3(&b, &q);
    Eigen::Matrix3f r = e.toRotationMatrix();
    for (int row = 0; row < 3; ++row) {
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(a.m[row][c], r(row, c), 1e-5f);
        EXPECT_NEAR(b.m[row][c], r(c, row), 1e-5f);  // kind B is kind A transposed
      }
      EXPECT_EQ(a.m[row][3], 0.0f);
      EXPECT_NEAR(b.m[row][3], 0.0f, 1e-7f);
    }
  }
  // With all parts 0.5, each product is 0.25 and the results are exact, so bytes can be compared.
  // The first row is 1 - 2(yy + zz) = 0, 2(xy - wz) = 0 and 2(xz + wy) = 1; the transposed matrix
  // starts with 0, 1, 0.
  const Quaternion half = {0.5f, 0.5f, 0.5f, 0.5f}, identity = {0, 0, 0, 1};
  Matrix4x3 a, b;
  MV1QuaternionToMatrix4x3(&a, &half);
  MV1ConjugateQuaternionToMatrix4x3(&b, &half);
  const float rowA[4] = {0, 0, 1, 0}, rowB[4] = {0, 1, 0, 0};
  EXPECT_EQ(std::memcmp(a.m[0], rowA, sizeof rowA), 0);
  EXPECT_EQ(std::memcmp(b.m[0], rowB, sizeof rowB), 0);
  const Matrix4x3 unit = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  MV1QuaternionToMatrix4x3(&a, &identity);
  MV1ConjugateQuaternionToMatrix4x3(&b, &identity);
  EXPECT_EQ(std::memcmp(&a, &unit, sizeof a), 0);
  EXPECT_EQ(std::memcmp(&b, &unit, sizeof b), 0);
}

TEST(Quaternions, SlerpAgainstEigenAndEdges) {
  test::RandomSource random(9);
  for (int i = 0; i < 100; ++i) {
    Eigen::Quaternionf e1 = random.Rotation(), e2 = random.Rotation();
    float t = random.Uniform(0, 1);
    Quaternion q1 = {e1.x(), e1.y(), e1.z(), e1.w()}, q2 = {e2.x(), e2.y(), e2.z(), e2.w()}, out;
    SlerpQuaternion(&out, &q1, &q2, t);
    // Both take the shorter arc; compare the rotations.
    Eigen::Quaternionf expected = e1.slerp(t, e2);
    Eigen::Quaternionf got(out.w, out.x, out.y, out.z);
    // q and -q are the same rotation, so the dot product may come out near 1 or near -1.
    EXPECT_NEAR(std::fabs(got.dot(expected)), 1.0f, 1e-4f);
    EXPECT_NEAR(got.norm(), 1.0f, 1e-4f);
  }
  const Quaternion q1 = {0, 0, 0.6f, 0.8f}, q2 = {0, 0.6f, 0, 0.8f}, neg = {0, 0, -0.6f, -0.8f};
  // The dot product of q1 and far is -0.64, so the shorter arc runs to the negated far, and at t =
  // 1 the result is (0, 0.6, 0, 0.8).
  const Quaternion far = {0, -0.6f, 0, -0.8f};
  struct Case {
    const char* name;
    Quaternion a, b;
    float t;
    Quaternion expected;
  } cases[] = {
      // clang-format off
      {"same", q1, q1, 0.3f, q1},       {"t 0", q1, q2, 0.0f, q1},        {"t 1", q1, q2, 1.0f, q2},
      {"opposite gives q1", q1, neg, 0.5f, q1}, {"t 1 on the far side gives -q2", q1, far, 1.0f, q2},
      {"d above 1 by rounding", {0, 0, 0.6000001f, 0.8000001f}, q1, 0.5f, {0, 0, 0.6000001f, 0.8000001f}},
      // clang-format on
  };
  for (const Case& c : cases) {
    Quaternion out;
    SlerpQuaternion(&out, &c.a, &c.b, c.t);
    EXPECT_NEAR(out.x, c.expected.x, 1e-6f) << c.name;
    EXPECT_NEAR(out.y, c.expected.y, 1e-6f) << c.name;
    EXPECT_NEAR(out.z, c.expected.z, 1e-6f) << c.name;
    EXPECT_NEAR(out.w, c.expected.w, 1e-6f) << c.name;
    // When the dot product rounds to just above 1, an arc cosine of it would be NaN; this guards
    // that case by name.
    EXPECT_TRUE(std::isfinite(out.x) && std::isfinite(out.w)) << c.name;
  }
}

// Takes the top three rows of Eigen's matrix, translation in the fourth column. The dropped row of
// an affine transform is 0, 0, 0, 1.
Matrix4x3 From(const Eigen::Affine3f& t) {
  Matrix4x3 m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) m.m[r][c] = t.matrix()(r, c);
  return m;
}

TEST(Products4x3, AgainstEigenAffine) {
  test::RandomSource random(10);
  for (int i = 0; i < 100; ++i) {
    Eigen::Affine3f a = random.Transform(), b = random.Transform();
    Matrix4x3 ma = From(a), mb = From(b), out;
    MV1MultiplyMatrix4x3(&ma, &mb, &out);
    // For column vectors a * b applies b first, so the order of the two inputs matters.
    Eigen::Affine3f ab = a * b;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(out.m[r][c], ab.matrix()(r, c), 1e-4f);

    Eigen::Vector3f p = random.Vector(-10, 10), expected = a * p;
    Vector3 in = {p.x(), p.y(), p.z()}, got;
    MV1TransformVector4x3(&ma, &in, &got);
    EXPECT_NEAR(got.x, expected.x(), 1e-4f);
    EXPECT_NEAR(got.y, expected.y(), 1e-4f);
    EXPECT_NEAR(got.z, expected.z(), 1e-4f);

    // Translation only: b's rotation taken as the identity.
    MV1MultiplyMatrix4x3Translation(&ma, &mb, &out);
    // The expected matrix keeps a's rotation part, and its last column is b's translation turned
    // by a plus a's own translation.
    Eigen::Affine3f at = a * Eigen::Translation3f(b.translation());
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(out.m[r][c], at.matrix()(r, c), 1e-4f);

    // 4x4 and back: the row-vector form is the transpose.
    Matrix4x4 wide;
    ConvertMatrix4x3To4x4(&wide, &ma);
    // Tolerance 0, since the conversion moves values and computes none.
    test::ExpectMatrixNear(wide, test::EngineFormOf(a), 0);
    Matrix4x3 back;
    ConvertMatrixTo4x3(&back, &wide);
    EXPECT_EQ(std::memcmp(&back, &ma, sizeof back), 0);
  }
  const Matrix4x3 identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  Matrix4x3 m = From(random.Transform()), out;
  MV1MultiplyMatrix4x3(&m, &identity, &out);
  // Multiplying by exact ones and zeros rounds nothing, so the identity on either side must give
  // back the same bytes.
  EXPECT_EQ(std::memcmp(&out, &m, sizeof m), 0);
  MV1MultiplyMatrix4x3(&identity, &m, &out);
  EXPECT_EQ(std::memcmp(&out, &m, sizeof m), 0);
}

}  // namespace
