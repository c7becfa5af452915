// Eigen as the independent oracle of the engine's 3D math. The engine
// multiplies row vectors on the left; Eigen multiplies column vectors, so an
// engine matrix is the transpose of the Eigen matrix that does the same.
#pragma once

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <cmath>
#include <random>

#include "engine/math/math_api.h"

namespace zt::test {

using RowMajor4f = Eigen::Matrix<float, 4, 4, Eigen::RowMajor>;

// The engine matrix read as a 4 x 4 matrix, element 4r + c at (r, c).
inline Eigen::Matrix4f ToEigen(const Matrix4x4& m) { return Eigen::Map<const RowMajor4f>(m.m); }

inline Matrix4x4 FromEigen(const Eigen::Matrix4f& e) {
  Matrix4x4 m;
  Eigen::Map<RowMajor4f>(m.m) = e;
  return m;
}

// The engine form (row vectors) of an Eigen rotation or transform that acts
// on column vectors.
inline Matrix4x4 EngineFormOf(const Eigen::Matrix3f& columnRotation) {
  Eigen::Matrix4f e = Eigen::Matrix4f::Identity();
  e.topLeftCorner<3, 3>() = columnRotation.transpose();
  return FromEigen(e);
}
inline Matrix4x4 EngineFormOf(const Eigen::Affine3f& columnTransform) {
  return FromEigen(columnTransform.matrix().transpose());
}

inline void ExpectMatrixNear(const Matrix4x4& actual, const Matrix4x4& expected, float tolerance,
                             const char* what = "") {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual.m[i], expected.m[i], tolerance) << what << " element " << i;
}

// Seeded, so that every run sees the same values.
class RandomSource {
 public:
  explicit RandomSource(unsigned seed) : engine_(seed) {}
  float Uniform(float low, float high) { return std::uniform_real_distribution<float>(low, high)(engine_); }
  Eigen::Vector3f Vector(float low, float high) { return {Uniform(low, high), Uniform(low, high), Uniform(low, high)}; }
  Eigen::Quaternionf Rotation() {
    Eigen::Vector4f v(Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1));
    if (v.norm() < 0.1f) v = {0, 0, 0, 1};
    v.normalize();
    return Eigen::Quaternionf(v.w(), v.x(), v.y(), v.z());
  }
  // A rotation, scales between 0.5 and 2 and a translation: well conditioned.
  Eigen::Affine3f Transform() {
    Eigen::Affine3f t = Eigen::Affine3f::Identity();
    t.translate(Vector(-10, 10));
    t.rotate(Rotation());
    t.scale(Vector(0.5f, 2.0f));
    return t;
  }
  std::mt19937& engine() { return engine_; }

 private:
  std::mt19937 engine_;
};

}  // namespace zt::test
