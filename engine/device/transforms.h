// The matrices of the draw settings on their way to the device. Each reaches
// it twice: as a fixed-function transform and, transposed (one row of the
// transpose per register), as vertex-shader constants, so that the engine's
// own shaders see what the fixed-function pipeline sees. The device
// projection is projection x viewport matrix x draw-area matrix: the device
// viewport covers only the draw area, and clipping to it never moves or
// rescales the picture.
//
// Constant registers (set 0 of the constant cache; i is light slot 0..3):
//   vertex float 0          {0, 1, 0, 0}
//   vertex float 1          global ambient x material ambient + emissive
//   vertex float 2..5       device projection
//   vertex float 6..9       view
//   vertex float 10         fog {end / (end - start), -1 / (end - start), density, e}
//   vertex float 11..13     material diffuse, specular, {power, 0, 0, 0}
//   vertex float 14+7i..20+7i  light i: view-space position and direction,
//                           diffuse, specular, ambient (x material ambient
//                           once enabled), {range^2, falloff, att0, att1},
//                           {att2, cos(phi / 2), 1 / (cos(theta / 2) - cos(phi / 2)), 0}
//   vertex float 94..97     world
//   vertex bool 0..3        fog linear, exp, exp2, on
//   vertex bool 4+3i..6+3i  light i enabled, point or spot, spot
//   pixel float 0           {0, 0.5, 1, 2}
//   pixel float 1           as vertex float 1
//   pixel float 2..4        as vertex float 11..13
//   pixel float 5           texture factor {blue, green, red, alpha} / 255
//   pixel float 9+3i..11+3i light i diffuse, specular, ambient
//   pixel float 32+7i..38+7i  as vertex float 14+7i..20+7i
#pragma once

#include "engine/math/math_api.h"

namespace zt {

enum ShaderRegister {
  kRegConstants = 0,
  kRegAmbientEmissive = 1,
  kRegProjection = 2,
  kRegView = 6,
  kRegFog = 10,
  kRegMaterial = 11,
  kRegLights = 14,
  kRegLightStride = 7,
  kRegWorld = 94,
  kRegPixelMaterial = 2,
  kRegPixelTextureFactor = 5,
  kRegPixelLightColors = 9,
  kRegPixelLights = 32,
  kBoolFog = 0,
  kBoolLights = 4,
};
constexpr int kShaderLightSlots = 4;

int SetWorldMatrix(const Matrix4x4* matrix);
int SetViewMatrix(const Matrix4x4* matrix);
int SetDeviceProjection(const Matrix4x4* matrix);
int SetViewportMatrix(const Matrix4x4* matrix);
int SetDeviceWorldMatrix(const Matrix4x4* matrix);
int SetWorldMatrixUncached(const Matrix4x4* matrix);
int SetDeviceViewMatrix(const Matrix4x4* matrix);
int ApplyDeviceProjection(const Matrix4x4* matrix);
void UpdateLightColorConstants();
void SelectLightingShaderIndices();
Vector3 MakeRotatedVector(const Vector3& v, const Matrix4x4& m);

// The shader constants of light slot 0..3 from the cached light and the view.
void WriteLightConstants(int slot);
// Fog register 10 from the cached start, end and density.
void WriteFogConstants();

// Around a device reset that keeps the mode: the view, projection and
// viewport matrices saved, then set again with the draw area.
struct SavedTransforms {
  Matrix4x4 View, Projection, Viewport;
};
SavedTransforms SaveTransforms();
void RestoreDrawAreaAndTransforms(const SavedTransforms& saved);

}  // namespace zt
