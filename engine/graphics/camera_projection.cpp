/*
 * Setters store camera and projection values in the graphics core, then push the resulting matrix
 * into the device layer's draw settings, which count as the current state. From those,
 * UpdateCombinedMatrices derives the full product, the billboard rotation and the six view planes.
 * Projection to the screen and the box test read these results, and the inverse is built only when
 * an unprojection first needs it. The world matrix is part of the product, so the planes and
 * unprojected points lie in the space before the world transform.
 */
#include "engine/graphics/camera_projection.h"

#include <cmath>

#include "engine/base/numbers.h"
#include "engine/device/device_core.h"
#include "engine/device/draw_settings.h"
#include "engine/device/graphics_system.h"
#include "engine/device/transforms.h"
#include "engine/device/vertex_batch.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graphics_core.h"
#include "engine/graphics/light_handles.h"
#include "engine/graphics/mask_screen.h"
#include "engine/math/matrix.h"
#include "engine/math/vector_math.h"
#include "engine/window/screen_mode.h"
#include "engine/window/window_state.h"

namespace zt {

namespace {

constexpr float kHalfPi = 1.5707964f;
constexpr float kAxisEpsilon = 1e-8f;

}  // namespace

// Each projection setter ends here, so a stored value and the device matrix stay in step. A 640 x
// 480 target with AspectFactor 1 gives an aspect of 0.75. In User mode neither builder runs, and
// the stored matrix goes to the device unchanged.
void UpdateProjectionMatrix() {
  ProjectionSettings& p = GraphicsCore().projection;
  const DrawSettings& ds = DeviceCore().drawSettings;
  const float aspect = p.Mode == ProjectionMode::User
                           ? 0.0f
                           : static_cast<float>(ds.TargetHeight) / static_cast<float>(ds.TargetWidth) * p.AspectFactor;
  // A refused build keeps the matrix as it was, and that is applied.
  if (p.Mode == ProjectionMode::Perspective) {
    BuildPerspectiveMatrix(&p.Matrix, p.FieldOfView, p.Near, p.Far, aspect);
  } else if (p.Mode == ProjectionMode::Orthographic) {
    BuildOrthographicMatrix(&p.Matrix, p.OrthoHeight, p.Near, p.Far, aspect);
  }
  SetDeviceProjection(&p.Matrix);
}

// The true up vector comes from two cross products: side is perpendicular to the view direction
// and world up, and up is perpendicular to side and direction. The view must reach the device
// before ComputeCameraAngles, which reads the draw settings' matrix and not c.View.
int SetCameraLookAt(Vector3 position, Vector3 target) {
  CameraState& c = GraphicsCore().camera;
  c.Position = position;
  c.Target = target;
  const Vector3 worldUp{0.0f, 1.0f, 0.0f};
  Vector3 d, side, up;
  SubtractVectors(&d, &target, &position);
  CrossVectors(&side, &d, &worldUp);
  CrossVectors(&up, &side, &d);
  NormalizeVector(&up, &up);
  c.Up = up;
  BuildViewMatrix(&c.View, &position, &target, &up);
  SetViewMatrix(&c.View);
  ComputeCameraAngles();
  return 0;
}

int SetCameraClipRange(float nearZ, float farZ) {
  GraphicsCore().projection.Near = nearZ;
  GraphicsCore().projection.Far = farZ;
  UpdateProjectionMatrix();
  return 0;
}

// Also switches to Perspective, which ends User or Orthographic mode. The clip range and aspect
// setters leave the mode alone, so in User mode their values wait until a mode that builds its
// matrix returns.
int SetCameraFieldOfView(float radians) {
  GraphicsCore().projection.Mode = ProjectionMode::Perspective;
  GraphicsCore().projection.FieldOfView = radians;
  UpdateProjectionMatrix();
  return 0;
}

int SetCameraAspect(float factor) {
  GraphicsCore().projection.AspectFactor = factor;
  UpdateProjectionMatrix();
  return 0;
}

int SetProjectionMatrix(const Matrix4x4* matrix) {
  if (!matrix) return -1;
  GraphicsCore().projection.Mode = ProjectionMode::User;
  GraphicsCore().projection.Matrix = *matrix;
  UpdateProjectionMatrix();
  return 0;
}

int SetProjectionCenter(float x, float y) {
  GraphicsCore().camera.CenterX = x;
  GraphicsCore().camera.CenterY = y;
  const float scale = GraphicsCore().projection.ScreenScale;
  Matrix4x4 viewport;
  BuildViewportMatrix(&viewport, x, y, scale * static_cast<float>(DeviceCore().drawSettings.TargetWidth),
                      scale * static_cast<float>(DeviceCore().drawSettings.TargetHeight));
  SetViewportMatrix(&viewport);
  return 0;
}

// The aspect and viewport are computed from the draw settings' target size, not from width and
// height, so that size must already be the new one. The divisor is the tangent of 30 degrees, half
// the view angle: a height of 480 gives d = 240 / 0.577 = 415.7, so near is about 41.6 and far
// about 20415.7.
void ResetCameraForTarget(int width, int height) {
  SetCameraAspect(1.0f);
  SetProjectionCenter(static_cast<float>(width) / 2.0f, static_cast<float>(height) / 2.0f);
  // A 60-degree view from distance d spans the target's height.
  const float d = static_cast<float>(height / 2) / 0.57735026f;
  SetCameraFieldOfView(kSixtyDegrees);
  SetCameraClipRange(d * 0.1f, d + 20000.0f);
}

void ComputeCameraAngles() {
  const float* v = DeviceCore().drawSettings.View.m;
  // Columns of the view: right r, up u, forward f.
  const Vector3 r{v[0], v[4], v[8]}, u{v[1], v[5], v[9]}, f{v[2], v[6], v[10]};
  CameraState& c = GraphicsCore().camera;
  // A heading exists only while the forward vector has a horizontal part; otherwise atan2 would
  // work on rounding noise.
  if (std::fabs(f.x) >= kAxisEpsilon || std::fabs(f.z) >= kAxisEpsilon) {
    // An upside-down view (u.y below 0) takes its heading from the reversed forward vector, and
    // the vertical angle then passes a quarter turn. With forward (0, 0, 1) and up (0, -1, 0) the
    // result is half a turn horizontally, half a turn vertically and no twist.
    c.Horizontal = u.y >= 0.0f ? std::atan2(f.x, f.z) : std::atan2(-f.x, -f.z);
    float s, k;
    // Undoing the heading leaves forward in the y-z plane, where the vertical angle can be read;
    // undoing that as well leaves the twist as the angle of right in the x-y plane.
    GetSinCos(-c.Horizontal, &s, &k);
    const float rx = s * r.z + k * r.x;
    const float rz = k * r.z - s * r.x;
    const float fz = k * f.z - s * f.x;
    if (u.y >= 0.0f) {
      c.Vertical = std::atan2(-f.y, fz);
    } else if (f.y <= 0.0f) {
      c.Vertical = std::atan2(-fz, -f.y) + kHalfPi;
    } else {
      c.Vertical = -std::atan2(-fz, f.y) - kHalfPi;
    }
    GetSinCos(-c.Vertical, &s, &k);
    c.Twist = std::atan2(k * r.y - s * rz, rx);
    return;
  }
  // Straight up or down.
  c.Horizontal = 0.0f;
  if (f.y >= 0.0f) {
    c.Vertical = -kHalfPi;
    c.Twist = std::atan2(-u.x, -u.z);
  } else {
    c.Vertical = kHalfPi;
    c.Twist = std::atan2(-u.x, u.z);
  }
}

void UpdateCombinedMatrices() {
  DrawSettings& ds = DeviceCore().drawSettings;
  if (!ds.CombinedStale) return;
  ViewVolume& v = GraphicsCore().viewVolume;
  Matrix4x4 viewProjection;
  MultiplyMatrix(&viewProjection, &ds.View, &ds.Projection);
  MultiplyMatrix(&v.ViewProjectionViewport, &viewProjection, &ds.Viewport);
  MultiplyMatrix(&v.Combined, &ds.World, &v.ViewProjectionViewport);
  v.Billboard = Matrix4x4{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) v.Billboard.m[4 * i + j] = ds.View.m[4 * j + i];
  // Must be cleared before the corners are unprojected: the first call then inverts the new
  // Combined and the other seven reuse that inverse.
  v.InverseValid = 0;
  ds.CombinedStale = 0;

  // The view volume's corners: the draw area at depth 0, then at depth 1.
  const float* a = ds.DrawAreaF;
  // In a corner's index, 1 stands for right, 2 for bottom and 4 for depth 1, so corner 6 is the
  // far bottom left.
  Vector3 c[8];
  for (int depth = 0; depth < 2; ++depth) {
    const float z = static_cast<float>(depth);
    UnprojectFromScreen(&c[4 * depth + 0], Vector3{a[0], a[1], z});
    UnprojectFromScreen(&c[4 * depth + 1], Vector3{a[2], a[1], z});
    UnprojectFromScreen(&c[4 * depth + 2], Vector3{a[0], a[3], z});
    UnprojectFromScreen(&c[4 * depth + 3], Vector3{a[2], a[3], z});
  }
  // Each plane through a corner, its normal the cross product of two edges
  // from that corner, turned so that the inside is positive.
  auto plane = [&c](Plane* out, int at, int first, int second) {
    Vector3 e1, e2, normal;
    SubtractVectors(&e1, &c[first], &c[at]);
    SubtractVectors(&e2, &c[second], &c[at]);
    CrossVectors(&normal, &e1, &e2);
    BuildPlaneFromPointNormal(out, &c[at], &normal);
  };
  // The order of the last two indices decides which way the normal points; swapping them would
  // turn the plane's inside into its outside.
  plane(&v.Planes[kPlaneLeft], 0, 4, 2);
  plane(&v.Planes[kPlaneRight], 1, 3, 5);
  plane(&v.Planes[kPlaneBottom], 2, 6, 3);
  plane(&v.Planes[kPlaneTop], 0, 1, 4);
  plane(&v.Planes[kPlaneNear], 0, 2, 1);
  plane(&v.Planes[kPlaneFar], 4, 5, 6);
}

namespace {

// (x, y, z, 1) x m divided by w; false when w is 0.
bool TransformDivided(Vector3* out, const Vector3& in, const Matrix4x4& m) {
  const float one = 1.0f;
  float w;
  Vector3 r;
  TransformVector4(&r, &w, &in, &one, &m);
  if (w == 0.0f) return false;
  const float k = 1.0f / w;
  *out = Vector3{r.x * k, r.y * k, r.z * k};
  return true;
}

}  // namespace

Vector3* ProjectToScreen(Vector3* out, Vector3 position) {
  UpdateCombinedMatrices();
  // Only a w of exactly 0 gives the depth -1 result; a negative w is divided like any other.
  if (!TransformDivided(out, position, GraphicsCore().viewVolume.Combined)) *out = Vector3{0.0f, 0.0f, -1.0f};
  return out;
}

Vector3* UnprojectFromScreen(Vector3* out, Vector3 screen) {
  ViewVolume& v = GraphicsCore().viewVolume;
  // A combined matrix that cannot be inverted leaves the inverse as it was.
  if (!v.InverseValid) {
    InvertMatrix(&v.Inverse, &v.Combined);
    v.InverseValid = 1;
  }
  if (!TransformDivided(out, screen, v.Inverse)) *out = Vector3{0.0f, 0.0f, -1.0f};
  return out;
}

// Returns 1 only if a single plane has all eight corners outside. The mask starts at 63, one bit
// for each plane, and is ANDed with each corner's outside bits: corners split between left only
// (1) and right only (2) leave 0, so the box counts as visible. A point on a plane is inside.
int IsBoxOutsideView(const Vector3 corners[8]) {
  const Plane* planes = GraphicsCore().viewVolume.Planes;
  unsigned shared = (1u << kViewPlaneCount) - 1;
  for (int i = 0; i < 8; ++i) {
    const Vector3& p = corners[i];
    unsigned outside = 0;
    for (int k = 0; k < kViewPlaneCount; ++k) {
      const Plane& q = planes[k];
      if (q.a * p.x + q.b * p.y + q.c * p.z + q.d < 0.0f) outside |= 1u << k;
    }
    if (outside == 0) return 0;  // one corner inside every plane: the box shows
    shared &= outside;
  }
  return shared != 0 ? 1 : 0;
}

void ResetGraphicsDrawSettings() {
  ResetGraphCreateSettings();
  ResetMaskRequest();
  GraphicsCore().camera.DefaultLight = CreateDirectionalLight(Vector3{1.0f, -1.0f, 1.0f});
  GraphicsCore().projection = kDefaultProjection;
}

int ResetDrawSettings() {
  InitDrawSettings();
  ResetGraphicsDrawSettings();
  return 0;
}

// Before the engine starts the switch is the request graphics start keeps.
int SetVSyncWaitEnabled(int flag) {
  DeviceCore().graphics.NoVSyncWait = flag ? 0 : 1;
  return 0;
}

int IsVSyncWaitEnabled() { return DeviceCore().graphics.NoVSyncWait ? 0 : 1; }

int SetScreen320x240Emulation(int flag) {
  WindowCore().screenMode.Emulate320x240 = flag;
  return 0;
}

int SetZEnable3D(int flag) {
  DrawSettings& ds = DeviceCore().drawSettings;
  if (ds.Depth3D[0] == flag) return 0;
  // Vertices already queued belong to the old depth setting, so they are drawn before it changes.
  FlushPendingVertices();
  ds.Depth3D[0] = flag;
  return 0;
}

int GetDrawFilterMode() { return static_cast<int>(DeviceCore().drawSettings.FilterMode); }

int GetDrawTarget() { return DeviceCore().drawSettings.DrawTargets[0]; }

}  // namespace zt
