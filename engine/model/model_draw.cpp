/*
 * Draws a whole model or a single frame by gathering the visible meshes into two halves of a
 * shared work buffer, opaque and semi-transparent, and then drawing the halves in that order.
 * Change bits decide what is recomputed beforehand: a set bit makes MV1RefreshDrawState walk down
 * the frame tree and combine visibility, colour scales and opacity with those of each parent. The
 * draw list must be large enough before meshes are collected, and the matrices must be current
 * before frames are culled. View tests go through the installed hooks, or through the device
 * layer's matrices where there are none.
 */
#include "engine/model/model_draw.h"

#include <cstring>

#include "engine/base/memory.h"
#include "engine/device/device_core.h"
#include "engine/device/device_hooks.h"
#include "engine/device/direct3d.h"
#include "engine/device/draw_settings.h"
#include "engine/device/graph_record.h"
#include "engine/device/present.h"
#include "engine/device/render_state.h"
#include "engine/device/shader_constants.h"
#include "engine/device/state_cache.h"
#include "engine/device/vertex_batch.h"
#include "engine/math/matrix.h"
#include "engine/model/frame_matrices.h"
#include "engine/model/mesh_render.h"
#include "engine/model/mesh_textures.h"
#include "engine/model/model_buffers.h"
#include "engine/model/model_core.h"
#include "engine/model/model_system.h"

namespace zt {

namespace {

// Engine start's table (SetModelDrawHooks): the view volume, projection and
// masks belong to the graphics layer beside the model, so the table stays
// beside its callers, not in the model's record.
ModelDrawHooks g_drawHooks{};

// A movie shown on a texture through a user graph gets its newest frame
// before the model is drawn: drawing the model alone must move it on, as a
// 2D draw of the graph does.
void RefreshTextureMovies(const ModelRecord* model) {
  if (!g_drawHooks.refreshMovie) return;
  for (int i = 0; i < model->base->textureCount; ++i) {
    const ModelTextureState& texture = model->textures[i];
    if (!texture.useGraph) continue;
    const GraphRecord* graph = GetGraphRecord(texture.graph, 0);
    if (graph && graph->MovieHandle != -1) g_drawHooks.refreshMovie(graph->MovieHandle);
  }
}

// The draw list lives in the model system's work buffer: 2 x capacity
// pointers, the opaque meshes first, then the semi-transparent ones.
int DrawListCapacity() { return static_cast<int>(ModelCore().system.workBufferSize / (2 * sizeof(ModelMeshState*))); }

ModelMeshState** DrawList() { return static_cast<ModelMeshState**>(ModelCore().system.workBuffer); }

bool OwnBitSet(const MV1ChangeRef& ref) { return ref.info && (*ref.word & ref.info->ownBit) != 0; }

// Clears the bits of an item and everything below it.
void ClearSubtreeBits(const MV1ChangeRef& ref) {
  if (!ref.info) return;
  if (!ref.info->maskWords) {
    *ref.word &= ~ref.info->ownBit;
    return;
  }
  // The mask words line up with the words from ref.word on, so mask i applies to ref.word[i]; bits
  // of items outside the subtree stay as they are.
  for (int i = 0; i < ref.info->maskWordCount; ++i) ref.word[i] &= ~ref.info->maskWords[i];
}

// Packs the four colours into 16 floats: diffuse from 0, ambient from 4, specular from 8, emissive
// from 12. MeshSemiTransparent relies on this order when it reads scales[3] as the diffuse alpha.
ModelInheritedScale FromColorScale(const ModelColorScale& s) {
  ModelInheritedScale r{};
  r.visible = s.visible;
  r.scaleActive = s.scaleActive;
  std::memcpy(r.scales, &s.diffuse, 4 * sizeof(float));
  std::memcpy(r.scales + 4, &s.ambient, 4 * sizeof(float));
  std::memcpy(r.scales + 8, &s.specular, 4 * sizeof(float));
  std::memcpy(r.scales + 12, &s.emissive, 4 * sizeof(float));
  r.opacity = s.opacity;
  return r;
}

// Own settings combined with the parent's inherited ones.
void Inherit(ModelInheritedScale* out, const ModelColorScale& own, const ModelInheritedScale& parent) {
  // With neither side active, out->scales keeps its old contents, so readers must test scaleActive
  // first. With both active the factors multiply: an own diffuse red of 0.5 under a parent's 0.5
  // gives 0.25. Opacity and visibility combine whatever scaleActive says.
  ModelInheritedScale mine = FromColorScale(own);
  if (!parent.scaleActive) {
    if (own.scaleActive) std::memcpy(out->scales, mine.scales, sizeof out->scales);
  } else if (!own.scaleActive) {
    std::memcpy(out->scales, parent.scales, sizeof out->scales);
  } else {
    for (int i = 0; i < 16; ++i) out->scales[i] = mine.scales[i] * parent.scales[i];
  }
  out->scaleActive = own.scaleActive || parent.scaleActive ? 1 : 0;
  out->opacity = own.opacity * parent.opacity;
  out->visible = own.visible && parent.visible ? 1 : 0;
}

// The frame's inherited values must already be current. The cached transparency is dropped because
// a new alpha scale or opacity can change the answer; MeshSemiTransparent works it out again when
// next asked.
void RefreshMeshFrom(ModelMeshState* mesh, const ModelInheritedScale& frame) {
  Inherit(&mesh->inherited, mesh->colorScale, frame);
  mesh->semiTransparencyKnown = 0;
  if (mesh->drawChange.info) *mesh->drawChange.word &= ~mesh->drawChange.info->ownBit;
}

// A top frame inherits from the model's own settings. For any other frame the parent must have
// been refreshed first.
ModelInheritedScale ParentScale(const ModelFrameState* frame) {
  return frame->parent ? frame->parent->inherited : FromColorScale(frame->model->colorScale);
}

// A stack of frames that grows as deep trees need.
class FrameStack {
 public:
  ~FrameStack() {
    if (items_ != inline_) MemFree(items_);
  }
  bool Push(ModelFrameState* f) {
    if (count_ == capacity_ && !Grow()) return false;
    items_[count_++] = f;
    return true;
  }
  ModelFrameState* Pop() { return count_ ? items_[--count_] : nullptr; }

 private:
  // Doubles the room, from 64 to 128 the first time. The first 64 entries live inside the object,
  // so only a block from an earlier growth is freed; on failure the old items stay in use.
  bool Grow() {
    int capacity = capacity_ * 2;
    auto* grown =
        static_cast<ModelFrameState**>(MemAlloc(static_cast<uint32_t>(capacity * sizeof(void*)), __FILE__, __LINE__));
    if (!grown) return false;
    std::memcpy(grown, items_, static_cast<size_t>(count_) * sizeof(void*));
    if (items_ != inline_) MemFree(items_);
    items_ = grown;
    capacity_ = capacity;
    return true;
  }
  ModelFrameState* inline_[64];
  ModelFrameState** items_ = inline_;
  int count_ = 0;
  int capacity_ = 64;
};

// Goes depth first, each frame before its meshes and children. Frames are pushed last to first so
// that they pop in their stored order. Callers clear the change bits before the walk, not after
// it, because it may set some again for children it can't push.
void WalkSubtrees(ModelFrameState* const* starts, int count) {
  FrameStack stack;
  for (int i = count - 1; i >= 0; --i) stack.Push(starts[i]);
  while (ModelFrameState* f = stack.Pop()) {
    Inherit(&f->inherited, f->colorScale, ParentScale(f));
    for (int m = 0; m < f->baseFrame->meshCount; ++m) RefreshMeshFrom(&f->firstMesh[m], f->inherited);
    for (int c = f->childCount - 1; c >= 0; --c) {
      // Without memory for a deeper walk the rest of this subtree keeps its
      // old values and its change bits, so that the next draw tries again.
      if (!stack.Push(f->children[c])) {
        MV1SetChangeFlag(&f->children[c]->drawChange);
      }
    }
  }
}

int EffectiveBlendParam(const ModelMeshState* mesh) {
  if (mesh->blendParam != -1) return mesh->blendParam;
  return mesh->material ? mesh->material->blendParam : 255;
}

bool MeshSemiTransparent(ModelMeshState* mesh) {
  // The refresh comes before the cache test because it resets semiTransparencyKnown; the other way
  // round a stale answer would be returned.
  if (OwnBitSet(mesh->drawChange)) MV1RefreshDrawState(mesh);
  if (mesh->semiTransparencyKnown) return mesh->semiTransparent != 0;
  const ModelBaseMesh* b = mesh->baseMesh;
  const ModelMaterialState* s = mesh->material;
  // A mesh is opaque only if it passes every test: alpha blend mode with parameter 255, full
  // alpha, full opacity and an opaque texture. With a material alpha of 1 but a frame opacity of
  // 0.5, for example, the inherited opacity falls below 1 and the mesh is semi-transparent.
  bool opaque = MV1MeshBlendMode(mesh) == kBlendModeAlpha && EffectiveBlendParam(mesh) == 255;
  if (opaque) {
    // With vertex colours the alpha comes from the vertices, so neither the material's alpha nor
    // its inherited scale is consulted.
    if (b->vertexDiffuse) {
      opaque = !b->vertexAlpha;
    } else {
      float alpha = s ? s->diffuse.a : 1.0f;
      opaque = alpha == 1.0f && (!mesh->inherited.scaleActive || mesh->inherited.scales[3] == 1.0f);
    }
  }
  if (opaque) opaque = mesh->inherited.opacity == 1.0f;
  // Only the first diffuse layer counts, and an index outside the model's textures leaves the mesh
  // opaque.
  if (opaque && s && s->diffuseLayerCount > 0) {
    ModelRecord* model = mesh->frame->model;
    int index = s->diffuseLayers[0].textureIndex;
    if (index >= 0 && index < model->base->textureCount) {
      const ModelTextureState& t = model->textures[index];
      int semi;
      // clang-format off
      if (t.useGraph) semi = t.graphSemiTransparent;
      else if (t.fileTexture.on) semi = t.fileTexture.semiTransparent;
      else if (t.baseTexture->alternativeOn) semi = t.baseTexture->alternativeSemiTransparent;
      else semi = t.baseTexture->semiTransparent;
      // clang-format on
      opaque = semi == 0;
    }
  }
  mesh->semiTransparent = opaque ? 0 : 1;
  mesh->semiTransparencyKnown = 1;
  return !opaque;
}

bool FrameCulled(const ModelFrameState* frame) {
  const ModelBaseFrame* b = frame->baseFrame;
  // Skinned vertices follow their bones, so the frame's box under its own world matrix would not
  // bound them.
  if (b->skinned) return false;
  Vector3 corners[8];
  // The bits of i pick the minimum or maximum for each axis: i = 5 takes maximum x, minimum y and
  // maximum z.
  for (int i = 0; i < 8; ++i) {
    Vector3 c{i & 1 ? b->boxMax.x : b->boxMin.x, i & 2 ? b->boxMax.y : b->boxMin.y, i & 4 ? b->boxMax.z : b->boxMin.z};
    MV1TransformVector4x3(&frame->worldMatrix, &c, &corners[i]);
  }
  return MV1IsBoxOutsideView(corners) == 1;
}

struct Collected {
  int opaque = 0, semi = 0;
};

// MV1EnsureMeshDrawList must have made room for every mesh of the draw beforehand. Each half then
// holds them all, even if they all land in the same one.
void CollectFrame(ModelFrameState* frame, Collected* c) {
  ModelMeshState** list = DrawList();
  int capacity = DrawListCapacity();
  for (int m = 0; m < frame->baseFrame->meshCount; ++m) {
    ModelMeshState* mesh = &frame->firstMesh[m];
    if (OwnBitSet(mesh->drawChange)) MV1RefreshDrawState(mesh);
    if (!mesh->inherited.visible) continue;
    if (MeshSemiTransparent(mesh))
      list[capacity + c->semi++] = mesh;
    else
      list[c->opaque++] = mesh;
  }
}

void DrawCollected(const Collected& c) {
  ModelMeshState** list = DrawList();
  int capacity = DrawListCapacity();
  // Semi-transparent meshes blend over what is already drawn, hence the order of the two loops.
  // Within a half the meshes keep the order of collection; they are not sorted by depth.
  for (int i = 0; i < c.opaque; ++i) MV1DrawMesh(list[i], -1);
  for (int i = 0; i < c.semi; ++i) MV1DrawMesh(list[capacity + i], -1);
}

ModelRecord* DrawableModel(int modelHandle) {
  if (!ModelCore().system.initialised) return nullptr;
  return GetModelRecord(modelHandle);
}

Vector3 Transform4(const Vector3& p, const Matrix4x4& m, float* w) {
  *w = p.x * m.m[3] + p.y * m.m[7] + p.z * m.m[11] + m.m[15];
  return {p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12], p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
          p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}

}  // namespace

void SetModelDrawHooks(const ModelDrawHooks* hooks) { g_drawHooks = hooks ? *hooks : ModelDrawHooks{}; }

// Without a hook, corners are tested in clip space, where x and y must lie within -w to w and z
// within 0 to w. The answer is 1 only when all eight fail the same plane; a box that lies outside
// without such a common plane still gives 0. With w = 2, a corner at x = -3 counts towards plane
// 0.
int MV1IsBoxOutsideView(const Vector3 corners[8]) {
  if (g_drawHooks.isBoxOutsideView) return g_drawHooks.isBoxOutsideView(corners);
  Matrix4x4 viewProjection;
  MultiplyMatrix(&viewProjection, &DeviceCore().drawSettings.View, &DeviceCore().drawSettings.Projection);
  int outside[6] = {};
  for (int i = 0; i < 8; ++i) {
    float w;
    Vector3 c = Transform4(corners[i], viewProjection, &w);
    outside[0] += c.x < -w;
    outside[1] += c.x > w;
    outside[2] += c.y < -w;
    outside[3] += c.y > w;
    outside[4] += c.z < 0.0f;
    outside[5] += c.z > w;
  }
  for (int count : outside)
    if (count == 8) return 1;
  return 0;
}

void MV1ProjectToScreen(Vector3* out, Vector3 position) {
  if (g_drawHooks.projectToScreen) {
    g_drawHooks.projectToScreen(out, position);
    return;
  }
  Matrix4x4 a, b;
  MultiplyMatrix(&a, &DeviceCore().drawSettings.View, &DeviceCore().drawSettings.Projection);
  MultiplyMatrix(&b, &a, &DeviceCore().drawSettings.Viewport);
  float w;
  Vector3 p = Transform4(position, b, &w);
  if (w != 0.0f) p = {p.x / w, p.y / w, p.z / w};
  *out = p;
}

// The list only grows, and its old contents are lost, so this must run before meshes are
// collected. For 100 meshes and 8-byte pointers it takes 1600 bytes, 100 entries per half. After a
// failed allocation the capacity is 0.
int MV1EnsureMeshDrawList(int meshCount) {
  if (meshCount <= DrawListCapacity()) return 0;
  MV1FreeMeshDrawList();
  uint64_t bytes = uint64_t{2} * static_cast<uint32_t>(meshCount) * sizeof(ModelMeshState*);
  void* list = bytes <= UINT32_MAX ? MemAlloc(static_cast<uint32_t>(bytes), __FILE__, __LINE__) : nullptr;
  if (!list) return -1;
  ModelCore().system.workBuffer = list;
  ModelCore().system.workBufferSize = static_cast<uint32_t>(bytes);
  return 0;
}

void MV1FreeMeshDrawList() {
  MemFree(ModelCore().system.workBuffer);
  ModelCore().system.workBuffer = nullptr;
  ModelCore().system.workBufferSize = 0;
}

void MV1RefreshDrawState(ModelFrameState* frame) {
  ModelRecord* model = frame->model;
  // Bit 0 of the first word stands for the whole model: when it is set, all bits are cleared and
  // every tree is walked.
  if (model->drawChangeBits[0] & 1) {
    std::memset(model->drawChangeBits, 0, model->drawChangeBytes);
    WalkSubtrees(model->topFrames, model->topFrameCount);
    return;
  }
  // Climbs while the parent is marked too, since a refresh that started lower would combine with
  // the parent's stale values.
  ModelFrameState* start = frame;
  while (start->parent && OwnBitSet(start->parent->drawChange)) start = start->parent;
  ClearSubtreeBits(start->drawChange);
  WalkSubtrees(&start, 1);
}

void MV1RefreshDrawState(ModelMeshState* mesh) {
  ModelFrameState* frame = mesh->frame;
  if ((frame->model->drawChangeBits[0] & 1) || OwnBitSet(frame->drawChange)) {
    MV1RefreshDrawState(frame);
    return;
  }
  RefreshMeshFrom(mesh, frame->inherited);
}

int MV1IsMeshSemiTransparent(int modelHandle, int meshIndex) {
  ModelRecord* model = DrawableModel(modelHandle);
  if (!model || meshIndex < 0 || meshIndex >= model->base->meshCount) return -1;
  return MeshSemiTransparent(&model->meshes[meshIndex]) ? 1 : 0;
}

int MV1BeginModelDraw(ModelRecord* model) {
  SelectShaderConstantSets(&DeviceCore().shaderConstants, 1 << 0 | 1 << 2);
  if (g_drawHooks.beginMaskedDraw) g_drawHooks.beginMaskedDraw();
  // Pending vertices must go out before the states below change, or they would be drawn with the
  // model's settings.
  FlushVertexBatch(0);
  if (DeviceCore().drawSettings.LightsChanged) CallHook(&GraphicsLayerHooks::applyLights);
  MV1ClearIdentityWorldFlag();
  BeginSceneIfNeeded();
  SetDeviceZEnable(model->zEnable);
  SetDeviceZWrite(model->zWrite);
  SetDeviceZFunc(model->zFunction);
  SetDeviceDepthBias(static_cast<uint32_t>(model->depthBias));
  SetDeviceShadeMode(plat::D3DSHADE_GOURAUD);
  const DrawSettings& ds = DeviceCore().drawSettings;
  const RenderStateCache& c = StateCache();
  if (c.AlphaTestOverrideFunc != ds.AlphaTestFunc || c.AlphaTestOverrideRef != ds.AlphaTestRef)
    SetDeviceAlphaTest(ds.AlphaTestFunc, ds.AlphaTestRef);
  ApplyFogEnableSetting();
  for (int s = 0; s < 3; ++s) SetSamplerMaxAnisotropy(s, model->maxAnisotropy);
  SetDeviceFillMode(model->wireframe ? plat::D3DFILL_WIREFRAME : plat::D3DFILL_SOLID);
  StateCache().FilterMode = -1;
  return 0;
}

int MV1RenderModel(int modelHandle) {
  ModelRecord* model = DrawableModel(modelHandle);
  if (!model) return -1;
  if (!model->colorScale.visible) return 0;
  RefreshTextureMovies(model);
  ModelBaseRecord* base = model->base;
  if (MV1EnsureMeshDrawList(base->meshCount) < 0) return -1;
  // Culling reads the frames' world matrices, so this has to precede the loop.
  MV1RefreshModelMatrices(model);
  if (base->shapeCount > 0) MV1UpdateShapeVertices(modelHandle);
  MV1BeginModelDraw(model);
  Collected c;
  for (int f = 0; f < base->frameCount; ++f) {
    ModelFrameState* frame = &model->frames[f];
    if (frame->baseFrame->meshCount <= 0) continue;
    if (OwnBitSet(frame->drawChange)) MV1RefreshDrawState(frame);
    if (!frame->inherited.visible || FrameCulled(frame)) continue;
    CollectFrame(frame, &c);
  }
  DrawCollected(c);
  return 0;
}

// Draws the meshes of this one frame, not those of its children. A hidden model or frame gives 0,
// while a bad index, a frame without meshes and a culled frame give -1.
int MV1RenderFrame(int modelHandle, int frameIndex) {
  ModelRecord* model = DrawableModel(modelHandle);
  if (!model) return -1;
  if (!model->colorScale.visible) return 0;
  RefreshTextureMovies(model);
  ModelBaseRecord* base = model->base;
  if (frameIndex < 0 || frameIndex >= base->frameCount) return -1;
  ModelFrameState* frame = &model->frames[frameIndex];
  if (frame->baseFrame->meshCount <= 0) return -1;
  if (MV1EnsureMeshDrawList(frame->baseFrame->meshCount) < 0) return -1;
  if (OwnBitSet(frame->drawChange) || (model->drawChangeBits[0] & 1)) MV1RefreshDrawState(frame);
  if (!frame->inherited.visible) return 0;
  MV1RefreshModelMatrices(model);
  if (FrameCulled(frame)) return -1;
  if (base->shapeCount > 0) MV1UpdateShapeVertices(modelHandle);
  MV1BeginModelDraw(model);
  Collected c;
  CollectFrame(frame, &c);
  DrawCollected(c);
  return 0;
}

}  // namespace zt
