// The public functions of the model runtime: model instances, their
// placement, colours and visibility, and collision queries. Part of ZtLib.h.
//
// Every function checks the model handle (the model system runs, the handle
// is a model handle of a live instance that no loading job owns) and returns
// -1 without a message when the check fails; getters of a vector give
// (0, 0, 0) instead. Setters compare the new value with the stored one bit for
// bit (0.0 and -0.0 differ) and mark nothing when it is equal.
#pragma once

#include "engine/math/math_api.h"

namespace zt {

// Loads a model file (MV1) into a new model; -1 when it cannot be loaded.
// While asynchronous loading is on, the handle comes back at once and every
// model function refuses it until its loading job has ended.
int MV1LoadModel(const char* path);
int MV1ReleaseModel(int modelHandle);
// A fresh instance of the same model base; none of the source's settings
// carry over.
int MV1CopyModel(int modelHandle);

int MV1SetModelPosition(int modelHandle, Vector3 position);
Vector3 MV1GetModelPosition(int modelHandle);
int MV1SetModelScale(int modelHandle, Vector3 scale);
Vector3 MV1GetModelScale(int modelHandle);
// Euler angles applied in the order X, Y, Z.
int MV1SetModelRotation(int modelHandle, float x, float y, float z);
// The identity switches the user matrix off; any other matrix replaces
// position, rotation and scale (only its first three columns are kept).
int MV1SetModelMatrix(int modelHandle, Matrix4x4 matrix);

int MV1SetModelEmissiveScale(int modelHandle, float r, float g, float b, float a);
int MV1SetMaterialEmissive(int modelHandle, int materialIndex, float r, float g, float b, float a);
// The graph of MV1ReplaceTextureGraph that gives the model its own texture
// back.
constexpr int kModelOwnTexture = -1;
int MV1ReplaceTextureGraph(int modelHandle, int textureIndex, int graph, int semiTransparent);

// Draws the model on the device: opaque meshes first, then semi-transparent
// ones. 0 also when the model is invisible.
int MV1RenderModel(int modelHandle);
// One frame's meshes; -1 also for a frame without meshes or one whose box
// lies outside the view, 0 for an invisible frame.
int MV1RenderFrame(int modelHandle, int frameIndex);

int MV1GetFrameCount(int modelHandle);
int MV1ShowFrame(int modelHandle, int frameIndex, int visible);
int MV1SetFrameEmissiveScale(int modelHandle, int frameIndex, float r, float g, float b, float a);
int MV1SetFrameOpacity(int modelHandle, int frameIndex, float opacity);

// ---------------------------------------------------------------- collision

// A triangle a hit test found. Corners are world positions in the order of
// the model's triangle; the normal is the unit (V1 - V0) x (V2 - V0).
struct ModelHitPolygon {
  int hit;  // 1 for a hit, 0 in an empty result
  // Line: where the segment crosses the triangle; sphere: the triangle's
  // point nearest to the centre; capsule: (0, 0, 0).
  Vector3 position;
  int frame;     // whose mesh holds the triangle
  int polygon;   // in the queried polygon set (whole model or frame)
  int material;  // in the model's materials; -1 for none
  Vector3 corners[3];
  Vector3 normal;
};

// The caller owns the array and releases it with MV1FreeHitPolygonList; the
// array may exist with a count of 0.
struct ModelHitPolygonList {
  int count;
  ModelHitPolygon* polygons;
};

// The frame index of the collision functions that stands for the whole
// model.
constexpr int kWholeModelFrame = -1;

// Collision works on a grid of cells over the model's (kWholeModelFrame) or one
// frame's triangles, built on first use with 32 x 8 x 32 cells. The grid
// keeps the positions the model had when it was filled; building it again
// (any counts) brings it up to a model that moved since.
int MV1BuildCollisionGrid(int modelHandle, int frameIndex, int cellsX, int cellsY, int cellsZ);
// The triangle the segment meets nearest to its start; all zero when none
// (or the handle or frame is not valid).
ModelHitPolygon MV1HitTestLine(int modelHandle, int frameIndex, Vector3 start, Vector3 end);
// Every triangle with a point within the radius of the centre, each once.
ModelHitPolygonList MV1HitTestSphere(int modelHandle, int frameIndex, Vector3 center, float radius);
// Every triangle within the radius of the segment between the two ends.
ModelHitPolygonList MV1HitTestCapsule(int modelHandle, int frameIndex, Vector3 end1, Vector3 end2, float radius);
// All zero for an index outside the list.
ModelHitPolygon MV1GetHitPolygon(ModelHitPolygonList list, int index);
int MV1FreeHitPolygonList(ModelHitPolygonList list);

}  // namespace zt
