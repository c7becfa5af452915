// The public functions of the graphics layer: graphs made from image files
// and empty graphs, the camera and projection of 3-D drawing, lights, and
// the draw switches that live here. Part of ZtLib.h.
//
// Graphs are made with the engine's graph creation settings, whose defaults
// make black the transparent colour: an image without an alpha channel gets
// a texture in which its black pixels are transparent; an image with alpha,
// or with an "_a" companion file, keeps its own alpha. While asynchronous
// loading is on, a load returns its handle at once and a loading thread
// fills the graph; the handle is pending until then.
#pragma once

#include "engine/math/color.h"
#include "engine/math/math_api.h"

namespace zt {

// ---- graphs
// A graph of the image file (through the file functions, so archives too);
// -1 when it cannot be loaded. flag is carried along and changes nothing.
int LoadGraphFile(const char* fileName, int flag);
// The image cut into across x down pieces of width x height, row by row
// from the top left; total handles go to handles. 0 or -1.
int LoadGraphFileDivided(const char* fileName, int total, int across, int down, int width, int height, int* handles,
                         int flag);
// The same; reverse mirrors the image and numbers each row's pieces from
// the right.
int LoadGraphFileDividedEx(const char* fileName, int total, int across, int down, int width, int height,
                           int* handles, int textureFlag, int reverse);
// A graph that can be the draw target, cleared to 0. Alpha needs hardware
// rendering (-1 in software mode).
int MakeDrawableGraph(int width, int height, int alphaFlag);

// ---- graph restore after a device loss
// The function that refills the graphs on a new device; null: the engine's
// own, which reloads every graph from what it was made of.
int SetGraphRestoreCallback(void (*callback)());
int IsGraphRestoreCallbackSet();

// ---- camera and projection
// A view from position to target with the world's up (0, 1, 0).
int SetCameraLookAt(Vector3 position, Vector3 target);
int SetCameraClipRange(float nearZ, float farZ);
// Vertical field of view in radians; switches to the perspective projection.
int SetCameraFieldOfView(float radians);
// Multiplies the draw target's height-to-width ratio.
int SetCameraAspect(float factor);
// The caller's projection matrix instead of the built one.
int SetProjectionMatrix(const Matrix4x4* matrix);
// The screen point the view's centre maps to.
int SetProjectionCenter(float x, float y);
// A world position in screen pixels (x, y) and depth (z, 0 at the near
// plane, 1 at the far plane). A position in the camera's own plane has no
// screen place: it comes back as (0, 0, -1), outside the depth range.
Vector3* ProjectToScreen(Vector3* out, Vector3 position);
// A screen position (pixels and depth) back in the world.
Vector3* UnprojectFromScreen(Vector3* out, Vector3 screen);
// 1 when the box of eight corners lies wholly outside the view.
int IsBoxOutsideView(const Vector3 corners[8]);

// ---- draw switches
int SetVSyncWaitEnabled(int flag);
int IsVSyncWaitEnabled();
int SetScreen320x240Emulation(int flag);
int SetZEnable3D(int flag);
int GetDrawFilterMode();
// The draw target: DrawTargetBack (-2), DrawTargetFront (-4) or a graph.
int GetDrawTarget();

// ---- lights (at most 4096 at once; -1 for a handle that is no light)
int CreateDirectionalLight(Vector3 direction);  // -1 for a zero direction
int DeleteLight(int light);
// Every light but the default one.
int DeleteAllLights();
int EnableLight(int light, int flag);
// Red, green and blue; the alpha is stored as 0.
int SetLightDiffuseColor(int light, FloatColor color);
int SetLightSpecularColor(int light, FloatColor color);
// The direction made unit length; a zero vector is refused with -1.
int SetLightDirectionVector(int light, Vector3 direction);
int EnableDefaultLight(int flag);
int SetDefaultLightSpecularColor(FloatColor color);
int SetDefaultLightDirection(Vector3 direction);
int EnableLighting(int flag);

}  // namespace zt
