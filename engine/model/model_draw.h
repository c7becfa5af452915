// Drawing a model instance, or one frame of it: visibility, colour scales
// and opacity inherited down the frame tree, bounding-box culling of frames
// against the view, the device state common to every mesh of a model draw,
// and two passes (opaque meshes, then semi-transparent ones), each mesh drawn
// by the mesh renderer. The public entry points are declared in model_api.h.
#pragma once

#include "engine/math/math_api.h"
#include "engine/model/model_api.h"
#include "engine/model/model_records.h"

namespace zt {

// What model drawing needs of the camera and mask code beside it (the
// graphics layer) and of the movies above it. Engine start installs them; a
// null entry takes the device layer's view, projection and viewport matrices
// instead (no mask, no movies).
struct ModelDrawHooks {
  // 1 when all eight corners lie behind one of the six view planes.
  int (*isBoxOutsideView)(const Vector3 corners[8]);
  // Screen pixels in x and y after the division by w.
  void (*projectToScreen)(Vector3* out, Vector3 position);
  // Opens the pending masked draw over the draw area when a mask is on and
  // none is open.
  void (*beginMaskedDraw)();
  // Brings a movie's picture up to its clock (a texture's user graph shows it).
  int (*refreshMovie)(int movie);
};
void SetModelDrawHooks(const ModelDrawHooks* hooks);

int MV1IsBoxOutsideView(const Vector3 corners[8]);
void MV1ProjectToScreen(Vector3* out, Vector3 position);

int MV1BeginModelDraw(ModelRecord* model);
// Recomputes inherited visibility, colour scales and opacity below the
// highest changed ancestor.
void MV1RefreshDrawState(ModelFrameState* frame);
void MV1RefreshDrawState(ModelMeshState* mesh);
int MV1IsMeshSemiTransparent(int modelHandle, int meshIndex);
int MV1EnsureMeshDrawList(int meshCount);
// Frees the draw list (model system end).
void MV1FreeMeshDrawList();

}  // namespace zt
