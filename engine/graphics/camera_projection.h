// The camera and the projection of 3-D drawing: the projection settings and
// their rebuild, the camera's view and the angles read back from it, the
// combined world-view-projection-viewport matrix with its inverse, the
// billboard matrix and the six planes of the view volume, screen projection
// and the box-against-view test; and the draw-settings reset that graphics
// start runs, with the few switches of the draw settings that live here.
//
// The matrices themselves (world, view, projection, viewport) are the draw
// settings' (engine/device/draw_settings.h); their setters there mark the
// combined matrices stale and call UpdateCombinedMatrices.
#pragma once

#include "engine/graphics/graphics_api.h"
#include "engine/math/math_api.h"

namespace zt {

// Where the projection matrix comes from.
enum class ProjectionMode : int { Perspective = 0, Orthographic = 1, User = 2 /* the user's matrix */ };

struct ProjectionSettings {
  float ScreenScale;  // scales the viewport of the projection centre; nothing changes it from 1
  ProjectionMode Mode;
  float Near, Far;
  float AspectFactor;  // multiplies the draw target's height-to-width ratio
  float FieldOfView;   // vertical, radians
  float OrthoHeight;   // view height of the orthographic projection
  Matrix4x4 Matrix;    // rebuilt for Perspective and Orthographic; the user's matrix in User
};

struct CameraState {
  int DefaultLight;              // the directional light the draw-settings reset makes
  Vector3 Position, Target, Up;  // as last given to SetCameraLookAt (Up derived)
  // Read back from the view: about y, about x, about z.
  float Horizontal, Vertical, Twist;
  Matrix4x4 View;          // the last one SetCameraLookAt built
  float CenterX, CenterY;  // the projection centre on the screen
};

// What the combined matrices give: rebuilt whenever one of world, view,
// projection and viewport changes, the inverse on first use after that.
struct ViewVolume {
  Matrix4x4 ViewProjectionViewport;
  Matrix4x4 Combined;  // world x view x projection x viewport
  Matrix4x4 Inverse;
  int InverseValid;
  // The transposed rotation of the view: row i is column i of the view.
  Matrix4x4 Billboard;
  Plane Planes[6];  // left, right, bottom, top, near, far; inside is positive
};
enum { kPlaneLeft, kPlaneRight, kPlaneBottom, kPlaneTop, kPlaneNear, kPlaneFar, kViewPlaneCount };

inline constexpr float kSixtyDegrees = 1.0471976f;
// The projection the draw-settings reset leaves. The screen scale is 1 from
// the start: a target selected before the first reset must not get a
// viewport of no size.
// clang-format off
inline constexpr ProjectionSettings kDefaultProjection = {
    1.0f, ProjectionMode::Perspective, 10.0f, 10000.0f, 1.0f, kSixtyDegrees, 1.0f,
    {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};
// clang-format on

void UpdateProjectionMatrix();
void UpdateCombinedMatrices();
void ComputeCameraAngles();
// The draw target changed size: aspect, projection centre, field of view
// and clip range for a target of width x height (the draw target code sets
// world, view and draw area).
void ResetCameraForTarget(int width, int height);
// The part of the draw-settings reset above the device layer: the graph
// creation settings, the mask request, the default light, the projection
// (graphics start runs the device layer's part first).
void ResetGraphicsDrawSettings();
// The whole reset: every draw setting at its default, the front screen the
// draw target, the lights, restore callback and a few switches kept.
int ResetDrawSettings();

}  // namespace zt
