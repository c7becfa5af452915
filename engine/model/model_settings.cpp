/*
 * Stores per-instance model settings and marks what they make stale. A setter resolves the handle,
 * returns -1 for a bad handle or index, and in most cases returns 0 early when the new value
 * equals the stored one. Placement changes (position, rotation, scale, user matrix) go through
 * MarkMatrices, while colour, opacity and visibility changes set draw-change bits for the whole
 * model, a frame subtree or single meshes. The two colour-scale helpers are shared, so the caller
 * chooses how far the marking reaches.
 */
#include "engine/model/model_settings.h"

#include <cstring>

#include "engine/math/matrix.h"
#include "engine/model/frame_matrices.h"
#include "engine/model/model_system.h"
#include "engine/model/model_texture.h"

namespace zt {

namespace {

// Values are compared bit for bit: 0.0 and -0.0 differ.
template <class T>
bool Same(const T& a, const T& b) {
  // A NaN equals itself here when its bits match, so setting the same NaN twice is no change. T
  // must have no padding, since padding bytes would be compared too.
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Placement moves the root and everything under it, so the validity flag is cleared and the whole
// matrix bit array is marked, not one frame's bits.
void MarkMatrices(ModelRecord* model) {
  model->matricesValid = 0;
  MV1MarkWholeChangeArray(model->matrixChangeBits, model->matrixChangeBytes);
}

// Accepts a null model, so callers can pass the handle lookup straight in and test only the
// result.
ModelFrameState* FrameOf(ModelRecord* model, int frameIndex) {
  if (!model || frameIndex < 0 || frameIndex >= model->base->frameCount) return nullptr;
  return &model->frames[frameIndex];
}

constexpr FloatColor kWhite = {1.0f, 1.0f, 1.0f, 1.0f};

}  // namespace

bool MV1SetColorScaleEmissive(ModelColorScale* scale, const FloatColor& value, const MV1ChangeRef* ref) {
  if (Same(scale->emissive, value)) return false;
  if (!Same(value, kWhite)) {
    scale->emissive = value;
    scale->scaleActive = 1;
  } else {
    scale->emissive = kWhite;
    // Example: with diffuse at (0.5, 1, 1, 1), setting emissive back to white leaves scaleActive
    // at 1, because diffuse still has to be applied.
    if (Same(scale->diffuse, kWhite) && Same(scale->ambient, kWhite) && Same(scale->specular, kWhite))
      scale->scaleActive = 0;
  }
  // When the item's own bit is already set, the marking is skipped. A null ref leaves the marking
  // to the caller, who has the return value to go by.
  if (ref && !(*ref->word & ref->info->ownBit)) MV1SetChangeFlag(ref);
  return true;
}

bool MV1SetColorScaleOpacity(ModelColorScale* scale, float opacity, const MV1ChangeRef* ref) {
  if (Same(scale->opacity, opacity)) return false;
  scale->opacity = opacity;
  if (ref) MV1SetChangeFlag(ref);
  return true;
}

int MV1SetModelPosition(int modelHandle, Vector3 position) {
  ModelRecord* model = GetModelRecord(modelHandle);
  if (!model) return -1;
  if (Same(model->position, position)) return 0;
  model->position = position;
  MarkMatrices(model);
  return 0;
}

Vector3 MV1GetModelPosition(int modelHandle) {
  ModelRecord* model = GetModelRecord(modelHandle);
  // A bad handle gives the same result as a model at the origin, so the two can't be told apart
  // here.
  return model ? model->position : Vector3{0.0f, 0.0f, 0.0f};
}

int MV1SetModelScale(int modelHandle, Vector3 scale) {
  ModelRecord* model = GetModelRecord(modelHandle);
  if (!model) return -1;
  if (Same(model->scale, scale)) return 0;
  model->scale = scale;
  MarkMatrices(model);
  return 0;
}

Vector3 MV1GetModelScale(int modelHandle) {
  ModelRecord* model = GetModelRecord(modelHandle);
  return model ? model->scale : Vector3{0.0f, 0.0f, 0.0f};
}

int MV1SetModelRotation(int modelHandle, float x, float y, float z) {
  ModelRecord* model = GetModelRecord(modelHandle);
  if (!model) return -1;
  const float angles[3] = {x, y, z};
  // The mode is tested first because the rotation data is a union: in another mode the same bytes
  // are not angles.
  if (model->rotationMode == kRotationEuler && std::memcmp(model->rotation.angles, angles, sizeof angles) == 0)
    return 0;
  model->rotationMode = kRotationEuler;
  std::memcpy(model->rotation.angles, angles, sizeof angles);
  MarkMatrices(model);
  return 0;
}

int MV1SetModelMatrix(int modelHandle, Matrix4x4 matrix) {
  ModelRecord* model = GetModelRecord(modelHandle);
  if (!model) return -1;
  // Tested bit for bit on the full 4x4, so an identity holding a -0.0 counts as a user matrix.
  bool identity = Same(matrix, kIdentityMatrix);
  Matrix4x3 columns;
  ConvertMatrixTo4x3(&columns, &matrix);
  if (!model->userMatrixOn && identity) return 0;
  // The stored matrix is compared only while it is on; once switched off, it keeps its old
  // contents.
  if (model->userMatrixOn && !identity && Same(columns, model->userMatrix)) return 0;
  model->userMatrixOn = identity ? 0 : 1;
  if (!identity) model->userMatrix = columns;
  MarkMatrices(model);
  return 0;
}

int MV1SetModelEmissiveScale(int modelHandle, float r, float g, float b, float a) {
  ModelRecord* model = GetModelRecord(modelHandle);
  if (!model) return -1;
  // The model's scale has no change reference of its own, so null is passed and a change marks the
  // whole draw array.
  if (MV1SetColorScaleEmissive(&model->colorScale, {r, g, b, a}, nullptr))
    MV1MarkWholeChangeArray(model->drawChangeBits, model->drawChangeBytes);
  return 0;
}

int MV1SetMaterialEmissive(int modelHandle, int materialIndex, float r, float g, float b, float a) {
  ModelRecord* model = GetModelRecord(modelHandle);
  if (!model || materialIndex < 0 || materialIndex >= model->base->materialCount) return -1;
  ModelMaterialState* material = &model->materials[materialIndex];
  const FloatColor color = {r, g, b, a};
  if (Same(material->emissive, color)) return 0;
  material->emissive = color;
  for (int i = 0; i < model->base->meshCount; ++i) {
    ModelMeshState* mesh = &model->meshes[i];
    // Materials can be shared by several meshes, so all are scanned; pointer equality works
    // because both sides point into this instance's material array.
    if (mesh->material != material) continue;
    // The alpha may have changed: drawing decides the mesh's pass again.
    mesh->semiTransparencyKnown = 0;
    MV1SetChangeFlag(&mesh->drawChange);
  }
  return 0;
}

int MV1ReplaceTextureGraph(int modelHandle, int textureIndex, int graph, int semiTransparent) {
  ModelRecord* model = GetModelRecord(modelHandle);
  if (!model || textureIndex < 0 || textureIndex >= model->base->textureCount) return -1;
  ModelTextureState* texture = &model->textures[textureIndex];
  if (graph == kModelOwnTexture) {
    texture->useGraph = 0;
    texture->graph = 0;
    return 0;
  }
  texture->useGraph = 1;
  texture->graph = graph;
  texture->graphSemiTransparent = semiTransparent;
  // The size is the graph's at this moment; an invalid graph (or no graphs
  // at all) leaves the width and height as they were.
  const ModelGraphHooks* graphs = GetModelGraphHooks();
  int width, height;
  // Width and height are uninitialised until getGraphSize returns 0, so they are read only inside
  // this branch.
  if (graphs && graphs->getGraphSize && graphs->getGraphSize(graph, &width, &height) == 0) {
    texture->width = width;
    texture->height = height;
  }
  return 0;
}

int MV1GetFrameCount(int modelHandle) {
  ModelRecord* model = GetModelRecord(modelHandle);
  return model ? model->base->frameCount : -1;
}

int MV1ShowFrame(int modelHandle, int frameIndex, int visible) {
  ModelFrameState* frame = FrameOf(GetModelRecord(modelHandle), frameIndex);
  if (!frame) return -1;
  auto byte = static_cast<uint8_t>(visible);
  // The stored byte is compared, not its truth value: going from 1 to 2 counts as a change.
  if (frame->colorScale.visible == byte) return 0;
  frame->colorScale.visible = byte;
  MV1SetChangeFlag(&frame->drawChange);
  return 0;
}

int MV1SetFrameEmissiveScale(int modelHandle, int frameIndex, float r, float g, float b, float a) {
  ModelFrameState* frame = FrameOf(GetModelRecord(modelHandle), frameIndex);
  if (!frame) return -1;
  MV1SetColorScaleEmissive(&frame->colorScale, {r, g, b, a}, &frame->drawChange);
  return 0;
}

int MV1SetFrameOpacity(int modelHandle, int frameIndex, float opacity) {
  ModelFrameState* frame = FrameOf(GetModelRecord(modelHandle), frameIndex);
  if (!frame) return -1;
  // The result is ignored because the frame's own reference does the marking, and an unchanged
  // opacity is also a success.
  MV1SetColorScaleOpacity(&frame->colorScale, opacity, &frame->drawChange);
  return 0;
}

}  // namespace zt
