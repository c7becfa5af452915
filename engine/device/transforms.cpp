/*
 * Stores the world, view, projection and viewport matrices in the draw settings and sends them on
 * in two forms, as fixed-function device transforms and as transposed shader registers. A storing
 * setter draws the pending batch, copies the matrix, marks the combined matrices stale and then
 * sends, while other entry points send a matrix without storing it. Projection, viewport and
 * draw-area matrices reach the device as one product. Light, fog and shader-index code reads the
 * render-state cache, so the cache must hold the new values before those functions run. Light
 * placement is in view space and so also depends on the view.
 */
#include "engine/device/transforms.h"

#include <cmath>
#include <cstddef>

#include "engine/device/device_core.h"
#include "engine/device/device_hooks.h"
#include "engine/device/direct3d.h"
#include "engine/device/draw_settings.h"
#include "engine/device/render_state.h"
#include "engine/device/shader_constants.h"
#include "engine/device/state_cache.h"
#include "engine/device/vertex_batch.h"
#include "engine/math/matrix.h"
#include "engine/window/screen_mode.h"

namespace zt {

// A matrix goes to the device as it is: element 4r + c must be the device
// matrix's row r, column c.
static_assert(sizeof(Matrix4x4) == sizeof(plat::D3DMATRIX));
// Equal size alone would also accept a column-major layout; these offsets rule it out, since m[1]
// would then fall on _21 instead of _12.
static_assert(offsetof(Matrix4x4, m[1]) == offsetof(plat::D3DMATRIX, _12));
static_assert(offsetof(Matrix4x4, m[4]) == offsetof(plat::D3DMATRIX, _21));
static_assert(offsetof(Matrix4x4, m[11]) == offsetof(plat::D3DMATRIX, _34));
static_assert(offsetof(Matrix4x4, m[12]) == offsetof(plat::D3DMATRIX, _41));
static_assert(offsetof(Matrix4x4, m[15]) == offsetof(plat::D3DMATRIX, _44));

namespace {

void VertexFloats(int first, const void* data, int count) {
  SetShaderConstants(&DeviceCore().shaderConstants, kVertexFloatConstants, 0, first, data, count, 1);
}

void PixelFloats(int first, const void* data, int count) {
  SetShaderConstants(&DeviceCore().shaderConstants, kPixelFloatConstants, 0, first, data, count, 1);
}

// Shader registers take the transpose: one row of it per register.
void MatrixRegisters(int first, const Matrix4x4& m) {
  Matrix4x4 t;
  BuildTransposedMatrix(&t, &m);
  VertexFloats(first, t.m, 4);
}

void SetDeviceTransform(plat::D3DTRANSFORMSTATETYPE state, const Matrix4x4& m) {
  DeviceCore().d3d.Device->SetTransform(state, reinterpret_cast<const plat::D3DMATRIX*>(&m));
}

// A matrix of the draw settings changes: the batch is drawn first, and the
// combined matrices are rebuilt.
void StoreMatrix(Matrix4x4* into, const Matrix4x4* matrix) {
  // Vertices already batched were meant for the old matrix, so they must be drawn before the copy
  // below replaces it.
  FlushVertexBatch(0);
  *into = *matrix;
  DeviceCore().drawSettings.CombinedStale = 1;
  CallHook(&GraphicsLayerHooks::updateCombinedMatrices);
}

// projection x viewport matrix x draw-area matrix.
Matrix4x4 CombinedProjection() {
  Matrix4x4 a, b;
  MultiplyMatrix(&a, &DeviceCore().drawSettings.Projection, &DeviceCore().drawSettings.Viewport);
  MultiplyMatrix(&b, &a, &DeviceCore().drawSettings.DrawAreaMatrix);
  return b;
}

void SendProjection() {
  if (!UsingHardwareRendering()) return;
  Matrix4x4 p = CombinedProjection();
  // Without a device only the fixed-function call is skipped; the registers are still passed to
  // the shader constants.
  if (DeviceCore().d3d.Device) SetDeviceTransform(plat::D3DTS_PROJECTION, p);
  MatrixRegisters(kRegProjection, p);
}

void Color4(const plat::D3DCOLORVALUE& c, float out[4]) {
  out[0] = c.r;
  out[1] = c.g;
  out[2] = c.b;
  out[3] = c.a;
}

// View-space position (with the translation) and direction (rotation only)
// of a light slot under the view.
void WriteLightPlacement(int slot, const Matrix4x4& view) {
  const plat::D3DLIGHT9& l = StateCache().Lights[slot];
  Vector3 p = MakeTransformedVector(Vector3{l.Position.x, l.Position.y, l.Position.z}, view);
  Vector3 d = MakeRotatedVector(Vector3{l.Direction.x, l.Direction.y, l.Direction.z}, view);
  // The fourth component is 1 for a position and 0 for a direction, matching the use of the
  // translation in one and not the other.
  float registers[2][4] = {{p.x, p.y, p.z, 1.0f}, {d.x, d.y, d.z, 0.0f}};
  VertexFloats(kRegLights + kRegLightStride * slot, registers, 2);
  PixelFloats(kRegPixelLights + kRegLightStride * slot, registers, 2);
}

int LightShaderType(int index) {
  const RenderStateCache& c = StateCache();
  return c.LightEnabled[index] ? static_cast<int>(c.Lights[index].Type) : 0;
}

}  // namespace

Vector3 MakeRotatedVector(const Vector3& v, const Matrix4x4& m) {
  const float* e = m.m;
  return Vector3{v.x * e[0] + v.y * e[4] + v.z * e[8], v.x * e[1] + v.y * e[5] + v.z * e[9],
                 v.x * e[2] + v.y * e[6] + v.z * e[10]};
}

int SetWorldMatrix(const Matrix4x4* matrix) {
  StoreMatrix(&DeviceCore().drawSettings.World, matrix);
  if (UsingHardwareRendering()) SetDeviceWorldMatrix(&DeviceCore().drawSettings.World);
  return 0;
}

int SetViewMatrix(const Matrix4x4* matrix) {
  StoreMatrix(&DeviceCore().drawSettings.View, matrix);
  if (UsingHardwareRendering()) SetDeviceViewMatrix(&DeviceCore().drawSettings.View);
  return 0;
}

int SetDeviceProjection(const Matrix4x4* matrix) {
  StoreMatrix(&DeviceCore().drawSettings.Projection, matrix);
  SendProjection();
  return 0;
}

int SetViewportMatrix(const Matrix4x4* matrix) {
  StoreMatrix(&DeviceCore().drawSettings.Viewport, matrix);
  SendProjection();
  return 0;
}

// Sends without touching the draw settings or drawing the batch, so the stored world matrix stays
// as it was and SetWorldMatrix can send it again.
int SetDeviceWorldMatrix(const Matrix4x4* matrix) {
  if (!DeviceCore().d3d.Device) return 0;
  SetDeviceTransform(plat::D3DTS_WORLD, *matrix);
  MatrixRegisters(kRegWorld, *matrix);
  return 0;
}

int SetWorldMatrixUncached(const Matrix4x4* matrix) { return SetDeviceWorldMatrix(matrix); }

int SetDeviceViewMatrix(const Matrix4x4* matrix) {
  if (!DeviceCore().d3d.Device) return 0;
  SetDeviceTransform(plat::D3DTS_VIEW, *matrix);
  MatrixRegisters(kRegView, *matrix);
  // The light registers hold view-space values, so a new view makes all slots out of date,
  // including those of disabled lights.
  for (int slot = 0; slot < kShaderLightSlots; ++slot) WriteLightPlacement(slot, *matrix);
  return 0;
}

// Sends the matrix as given, without the viewport and draw-area factors. It lasts until
// SendProjection next sends the combined product.
int ApplyDeviceProjection(const Matrix4x4* matrix) {
  if (!DeviceCore().d3d.Device) return 0;
  SetDeviceTransform(plat::D3DTS_PROJECTION, *matrix);
  MatrixRegisters(kRegProjection, *matrix);
  return 0;
}

void WriteLightConstants(int slot) {
  const plat::D3DLIGHT9& l = StateCache().Lights[slot];
  WriteLightPlacement(slot, DeviceCore().drawSettings.View);
  // Phi and Theta are full cone angles, hence the halves. The reciprocal below scales the cosine
  // range between outer and inner cone to 0..1: with Phi 120 degrees and Theta 0, the cosines are
  // 0.5 and 1, giving a factor of 2.
  float cosPhi = std::cos(l.Phi / 2.0f), cosTheta = std::cos(l.Theta / 2.0f);
  float colors[5][4];
  Color4(l.Diffuse, colors[0]);
  Color4(l.Specular, colors[1]);
  Color4(l.Ambient, colors[2]);
  float terms[2][4] = {{l.Range * l.Range, l.Falloff, l.Attenuation0, l.Attenuation1},
                       {l.Attenuation2, cosPhi, 1.0f / (cosTheta - cosPhi), 0.0f}};
  float rest[5][4];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) rest[i][j] = colors[i][j];
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 4; ++j) rest[3 + i][j] = terms[i][j];
  // Placement fills registers 0 and 1 of the slot, so the rest starts at 2: three colors, then two
  // rows of terms. The ambient color lands in register 4 unmultiplied; UpdateLightColorConstants
  // overwrites it with the material product and so has to run afterwards.
  int first = kRegLights + kRegLightStride * slot + 2;
  VertexFloats(first, rest, 5);
  PixelFloats(kRegPixelLights + kRegLightStride * slot + 2, rest, 5);
  PixelFloats(kRegPixelLightColors + 3 * slot, colors, 3);
}

void WriteFogConstants() {
  const RenderStateCache& c = StateCache();
  float range = c.FogEnd - c.FogStart;
  // Linear fog becomes one multiply and add, end/range - distance/range. With start 10 and end 110
  // the terms are 1.1 and -0.01, so distance 60 gives 0.5.
  float fog[4] = {c.FogEnd / range, -1.0f / range, c.FogDensity, 2.7182817f};
  VertexFloats(kRegFog, fog, 1);
}

void UpdateLightColorConstants() {
  const RenderStateCache& c = StateCache();
  const plat::D3DMATERIAL9& m = c.Material;
  int last = c.MaxLightIndex < kShaderLightSlots - 1 ? c.MaxLightIndex : kShaderLightSlots - 1;
  for (int i = 0; i <= last; ++i) {
    // A disabled light keeps its old ambient registers, so enabling one calls for another run of
    // this function.
    if (!c.LightEnabled[i]) continue;
    const plat::D3DCOLORVALUE& a = c.Lights[i].Ambient;
    float ambient[4] = {a.r * m.Ambient.r, a.g * m.Ambient.g, a.b * m.Ambient.b, a.a * m.Ambient.a};
    VertexFloats(kRegLights + kRegLightStride * i + 4, ambient, 1);
    PixelFloats(kRegPixelLightColors + 3 * i + 2, ambient, 1);
    PixelFloats(kRegPixelLights + kRegLightStride * i + 4, ambient, 1);
  }
  const float* g = c.Ambient;
  float global[4] = {g[0] * m.Ambient.r + m.Emissive.r, g[1] * m.Ambient.g + m.Emissive.g,
                     g[2] * m.Ambient.b + m.Emissive.b, g[3] * m.Ambient.a + m.Emissive.a};
  VertexFloats(kRegAmbientEmissive, global, 1);
  PixelFloats(kRegAmbientEmissive, global, 1);
}

void SelectLightingShaderIndices() {
  const RenderStateCache& c = StateCache();
  if (!c.ProgrammableShadersInUse) return;
  int lit = c.Lighting ? 1 : 0;
  int t[3] = {0, 0, 0}, any = 0;
  if (lit) {
    for (int i = 0; i < 3; ++i) {
      t[i] = LightShaderType(i);
      if (c.LightEnabled[i]) any = 1;
    }
  }
  int fog = c.FogEnable ? c.FogMode : 0;
  // Mixed-radix packing with light 2 varying fastest; the factor 8 leaves the low three bits zero.
  // Lit, without fog and with only light 0 on as directional (type 3): any + 6 * lit is 7, times 8
  // is 56, then 227, 908 and 3632 as the lights are added, and the index is 29056.
  DeviceCore().d3dSettings.LightingVertexShaderIndex =
      8 * (t[2] + 4 * (t[1] + 4 * (t[0] + 4 * (fog + 8 * (any + 6 * lit)))));
  // The pixel index merges point and spot lights into kind 1 and omits fog. The same example gives
  // 5, then 32, 96, 288 and finally 2304.
  auto kind = [](int type) { return type == plat::D3DLIGHT_DIRECTIONAL ? 2 : type != 0 ? 1 : 0; };
  DeviceCore().d3dSettings.LightingPixelShaderIndex =
      8 * (kind(t[2]) + 3 * (kind(t[1]) + 3 * (kind(t[0]) + 6 * (any + 4 * lit))));
}

SavedTransforms SaveTransforms() {
  const DrawSettings& ds = DeviceCore().drawSettings;
  return SavedTransforms{ds.View, ds.Projection, ds.Viewport};
}

void RestoreDrawAreaAndTransforms(const SavedTransforms& saved) {
  const int* a = DeviceCore().drawSettings.RequestedDrawArea;
  SetDrawAreaRect(a[0], a[1], a[2], a[3]);
  // World is not part of SavedTransforms, so the current one is sent again. The saved matrices
  // follow the draw-area call so that they have the last word.
  Matrix4x4 world = DeviceCore().drawSettings.World;
  SetWorldMatrix(&world);
  SetViewMatrix(&saved.View);
  SetDeviceProjection(&saved.Projection);
  SetViewportMatrix(&saved.Viewport);
}

}  // namespace zt
