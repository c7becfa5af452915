/*
 * Builds and takes down model instances. One allocation holds an instance's states, change bits,
 * matrices and working vertices: LayOut computes the offsets from the base's counts, and
 * LinkStates turns them into pointers and ties each state to its counterpart in the base.
 * MV1CreateModelFromBase fills in the links before it sets all change bits and computes the
 * matrices. MV1DestroyModel takes the instance apart in an order that keeps the base and the block
 * readable until their last use. The remaining functions free single parts of a living instance:
 * an animation slot, a collision grid or a polygon set.
 */
#include "engine/model/model_instance.h"

#include <cstring>

#include "engine/base/memory.h"
#include "engine/math/matrix.h"
#include "engine/model/collision_grid.h"
#include "engine/model/frame_matrices.h"
#include "engine/model/mesh_setup.h"
#include "engine/model/model_buffers.h"
#include "engine/model/model_physics.h"
#include "engine/model/model_system.h"
#include "engine/model/model_texture.h"

namespace zt {

namespace {

// Offsets of the instance block's areas, computed in 64 bits from the base's
// counts; each area starts on an 8-byte boundary, the matrices and working
// vertices on a 16-byte one.
struct InstanceLayout {
  uint64_t frames, frameLists, meshes, lists, materials, textures, rigidBodies, joints;
  uint64_t drawBits, matrixBits, skinMatrices, skinTables, shapeStates, shapeWeights;
  uint64_t rigid, skin4, skin8, freeWeights, total;
};

// Rounds up to a multiple of alignment: 20 with 8 gives 27 / 8 * 8 = 24.
uint64_t Align(uint64_t offset, uint64_t alignment) { return (offset + alignment - 1) / alignment * alignment; }

InstanceLayout LayOut(const ModelBaseRecord* base, uint32_t drawBytes, uint32_t matrixBytes) {
  InstanceLayout l;
  uint64_t at = 0;
  // Rounds the running offset up, hands it out as the area's start and moves past the items. From
  // offset 20, three 4-byte items at the default alignment start at 24 and leave the offset at 36.
  auto take = [&at](uint64_t count, uint64_t size, uint64_t alignment = 8) {
    at = Align(at, alignment);
    uint64_t start = at;
    at += count * size;
    return start;
  };
  l.frames = take(base->frameCount, sizeof(ModelFrameState));
  l.frameLists = take(base->frameCount, sizeof(ModelFrameState*));
  l.meshes = take(base->meshCount, sizeof(ModelMeshState));
  l.lists = take(base->listCount, sizeof(ModelListState));
  l.materials = take(base->materialCount, sizeof(ModelMaterialState));
  l.textures = take(base->textureCount, sizeof(ModelTextureState));
  l.rigidBodies = take(base->rigidBodyCount, sizeof(ModelRigidBodyState));
  l.joints = take(base->jointCount, sizeof(ModelJointState));
  l.drawBits = take(drawBytes, 1, 4);
  l.matrixBits = take(matrixBytes, 1, 4);
  l.skinMatrices = take(base->skinBoneCount, sizeof(Matrix4x3), 16);
  l.skinTables = take(base->usedBoneCount, sizeof(Matrix4x3*));
  l.shapeStates = take(base->shapeWork.shapeVertices, kShapeVertexStateBytes);
  l.shapeWeights = take(base->shapeCount, sizeof(float), 4);
  l.rigid = take(base->shapeWork.rigidVertices, sizeof(RigidListVertex), 16);
  l.skin4 = take(base->shapeWork.skin4Vertices, sizeof(Skin4ListVertex), 16);
  l.skin8 = take(base->shapeWork.skin8Vertices, sizeof(Skin8ListVertex), 16);
  l.freeWeights = take(base->shapeWork.freeWeightBytes, 1, 16);
  l.total = Align(at, 16);
  return l;
}

template <class T>
T* At(unsigned char* block, uint64_t offset, int count) {
  // An empty area's offset can coincide with the start of the next one, so it yields null instead
  // of a pointer into a neighbour.
  return count > 0 ? reinterpret_cast<T*>(block + offset) : nullptr;
}

ModelColorScale DefaultColorScale(uint8_t visible) {
  ModelColorScale s = {};
  s.visible = visible;
  s.diffuse = s.ambient = s.specular = s.emissive = {1.0f, 1.0f, 1.0f, 1.0f};
  s.opacity = 1.0f;
  return s;
}

MV1ChangeRef ChangeRefOf(const MV1ChangeInfo* info, uint32_t* bits) { return {info, bits + info->wordIndex}; }

// Gives the instance its own copy of the material values, so that changing them leaves the base
// and its other instances alone; baseMaterial keeps the link back.
void CopyMaterial(ModelMaterialState* s, ModelBaseMaterial* m) {
  s->baseMaterial = m;
  s->diffuse = m->diffuse;
  s->ambient = m->ambient;
  s->specular = m->specular;
  s->emissive = m->emissive;
  s->power = m->power;
  s->diffuseLayerCount = m->diffuseLayerCount;
  for (int i = 0; i < m->diffuseLayerCount && i < kMaterialLayers; ++i) s->diffuseLayers[i] = m->diffuseLayers[i];
  s->sphereLayerCount = m->sphereLayerCount;
  for (int i = 0; i < m->sphereLayerCount && i < kMaterialLayers; ++i) s->sphereLayers[i] = m->sphereLayers[i];
  s->toonDiffuseGradient = m->toonDiffuseGradient;
  s->toonSpecularGradient = m->toonSpecularGradient;
  s->diffuseGradientBlend = m->diffuseGradientBlend;
  s->specularGradientBlend = m->specularGradientBlend;
  s->outlineWidth = m->outlineWidth;
  s->outlineMinWidth = m->outlineMinWidth;
  s->outlineColor = m->outlineColor;
  std::memcpy(s->words, m->words, sizeof s->words);
  s->blendMode = m->blendMode;
  s->blendParam = m->blendParam;
}

// The model's frame states, meshes and lists as they point into the block.
void LinkStates(ModelRecord* model, int modelHandle, ModelBaseRecord* base, unsigned char* block,
                const InstanceLayout& l) {
  model->frames = At<ModelFrameState>(block, l.frames, base->frameCount);
  model->topFrames = At<ModelFrameState*>(block, l.frameLists, base->frameCount);
  model->meshes = At<ModelMeshState>(block, l.meshes, base->meshCount);
  model->lists = At<ModelListState>(block, l.lists, base->listCount);
  model->materials = At<ModelMaterialState>(block, l.materials, base->materialCount);
  model->textures = At<ModelTextureState>(block, l.textures, base->textureCount);
  model->rigidBodies = At<ModelRigidBodyState>(block, l.rigidBodies, base->rigidBodyCount);
  model->joints = At<ModelJointState>(block, l.joints, base->jointCount);
  model->drawChangeBits = reinterpret_cast<uint32_t*>(block + l.drawBits);
  model->matrixChangeBits = reinterpret_cast<uint32_t*>(block + l.matrixBits);
  model->skinMatrices = At<Matrix4x3>(block, l.skinMatrices, base->skinBoneCount);
  model->skinTables = At<Matrix4x3*>(block, l.skinTables, base->usedBoneCount);
  model->shapeVertexStates = base->shapeWork.shapeVertices > 0 ? block + l.shapeStates : nullptr;
  model->shapeWeights = At<float>(block, l.shapeWeights, base->shapeCount);
  model->rigidVertices = At<RigidListVertex>(block, l.rigid, base->shapeWork.rigidVertices);
  model->skin4Vertices = At<Skin4ListVertex>(block, l.skin4, base->shapeWork.skin4Vertices);
  model->skin8Vertices = At<Skin8ListVertex>(block, l.skin8, base->shapeWork.skin8Vertices);
  model->freeWeightVertices = base->shapeWork.freeWeightBytes > 0 ? block + l.freeWeights : nullptr;

  for (int i = 0; i < base->textureCount; ++i) {
    ModelBaseTexture* t = &base->textures[i];
    ModelTextureState* s = &model->textures[i];
    s->baseTexture = t;
    s->alphaFileName = t->alphaFileName;
    s->colorFileName = t->colorFileName;
    s->fileTexture.graph = -1;
    s->bumpMap = t->bumpMap;
    s->bumpScale = t->bumpScale;
    s->useGraph = t->alternativeOn;
    s->graph = t->alternativeGraph;
    s->graphSemiTransparent = t->alternativeSemiTransparent;
    s->width = t->width;
    s->height = t->height;
    s->addressU = t->addressU;
    s->addressV = t->addressV;
    s->filter = t->filter;
  }
  for (int i = 0; i < base->materialCount; ++i) CopyMaterial(&model->materials[i], &base->materials[i]);
  for (int i = 0; i < base->rigidBodyCount; ++i) {
    model->rigidBodies[i].baseBody = &base->rigidBodies[i];
    ModelBaseFrame* frame = base->rigidBodies[i].frame;
    model->rigidBodies[i].frame = frame ? &model->frames[frame->index] : nullptr;
  }
  for (int i = 0; i < base->jointCount; ++i) model->joints[i].baseJoint = &base->joints[i];
  for (int i = 0; i < base->listCount; ++i) {
    ModelTriangleList* list = &base->lists[i];
    // Subtracting the start of the base's array turns a base pointer into an index, which then
    // selects the counterpart in the instance's array. The same step recurs below for materials,
    // lists, meshes and bones.
    model->lists[i].mesh = &model->meshes[list->mesh - base->meshes];
    model->lists[i].baseList = list;
  }

  // One cursor per working vertex area, indexed by skinning type, with types from 3 up sharing the
  // free-weight area. Each list of a shape mesh starts at its cursor and moves it on: after a type
  // 0 list of 10 vertices, the next type 0 list starts 10 vertices further.
  unsigned char* working[4] = {reinterpret_cast<unsigned char*>(model->rigidVertices),
                               reinterpret_cast<unsigned char*>(model->skin4Vertices),
                               reinterpret_cast<unsigned char*>(model->skin8Vertices), model->freeWeightVertices};
  auto* shapeStates = static_cast<unsigned char*>(model->shapeVertexStates);
  for (int i = 0; i < base->meshCount; ++i) {
    ModelBaseMesh* mesh = &base->meshes[i];
    ModelMeshState* s = &model->meshes[i];
    s->frame = &model->frames[mesh->frame->index];
    s->baseMesh = mesh;
    s->material = mesh->material ? &model->materials[mesh->material - base->materials] : nullptr;
    s->drawChange = ChangeRefOf(&mesh->drawChange, model->drawChangeBits);
    s->colorScale = DefaultColorScale(mesh->visible);
    // For blendParam, -1 means that the material's value applies; EffectiveBlendParam in
    // model_draw.cpp resolves it.
    s->blendMode = s->blendParam = -1;
    s->firstList = mesh->listCount > 0 ? &model->lists[mesh->lists - base->lists] : nullptr;
    // Only shape meshes get vertex states and working vertices in the instance. The base's
    // shapeWork counts must cover all their lists, or the cursors would run into the next area.
    if (!mesh->shapeMesh) continue;
    s->shapeVertexStates = shapeStates;
    shapeStates += uint64_t{static_cast<uint32_t>(mesh->vertexCount)} * kShapeVertexStateBytes;
    for (int k = 0; k < mesh->listCount; ++k) {
      ModelListState* ls = &s->firstList[k];
      ModelTriangleList* list = ls->baseList;
      unsigned char*& area = working[list->skinningType <= 3 ? int{list->skinningType} : 3];
      ls->workingVertices = area;
      area += uint64_t{static_cast<uint32_t>(list->vertexCount)} * MV1ListVertexBytes(list);
      MV1SetupInstanceListVertices(ls);
    }
  }

  for (int i = 0; i < base->frameCount; ++i) {
    ModelBaseFrame* f = &base->frames[i];
    ModelFrameState* s = &model->frames[i];
    s->modelHandle = modelHandle;
    s->model = model;
    s->baseFrame = f;
    s->parent = f->parent ? &model->frames[f->parent->index] : nullptr;
    s->firstChild = f->firstChild ? &model->frames[f->firstChild->index] : nullptr;
    s->previousSibling = f->previousSibling ? &model->frames[f->previousSibling->index] : nullptr;
    s->nextSibling = f->nextSibling ? &model->frames[f->nextSibling->index] : nullptr;
    s->textureTransform = kIdentityMatrix;
    s->matrixChange = ChangeRefOf(&f->matrixChange, model->matrixChangeBits);
    s->drawChange = ChangeRefOf(&f->drawChange, model->drawChangeBits);
    s->colorScale = DefaultColorScale(static_cast<uint8_t>(f->flags & 1));
    s->firstMesh = f->meshCount > 0 ? &model->meshes[f->meshes - base->meshes] : nullptr;
    // childCount starts at 0 in the cleared block and serves as a running count, so siblings are
    // numbered in frame order. This pass only needs the parent's address and count, so a parent
    // may also come later in the array.
    if (s->parent)
      s->childIndex = s->parent->childCount++;
    else
      s->childIndex = model->topFrameCount++;
    if (f->usedBoneCount > 0) {
      // The frame's part of skinTables starts at the same index as its part of the base's
      // usedBones. The entries are pointers, so frames that use the same bone share one matrix.
      s->skinTable = model->skinTables + (f->usedBones - base->usedBones);
      for (int k = 0; k < f->usedBoneCount; ++k)
        s->skinTable[k] = &model->skinMatrices[f->usedBones[k] - base->skinBones];
    }
    s->shapeChanged = 1;
  }

  // The pointer lists: the top-level list, then each parent's children.
  ModelFrameState** lists = model->topFrames;
  // Every frame is in exactly one list, its parent's or the top-level one, so frameCount pointers
  // hold them all. With B and C under A, and D beside A, the area reads A, D, B, C.
  ModelFrameState** next = lists + model->topFrameCount;
  for (int i = 0; i < base->frameCount; ++i) {
    ModelFrameState* s = &model->frames[i];
    if (s->childCount > 0) {
      s->children = next;
      next += s->childCount;
    }
  }
  // This needs a pass of its own, because a child can only be placed once its parent's list has a
  // start.
  for (int i = 0; i < base->frameCount; ++i) {
    ModelFrameState* s = &model->frames[i];
    (s->parent ? s->parent->children : lists)[s->childIndex] = s;
  }
}

// Frees a slot's animation and clears its blend entries; the model's
// animations and matrices must be brought up to date again.
void DetachSlot(ModelRecord* model, int slot) {
  ModelAnimSlot& s = model->animSlots[slot];
  if (s.inUse) {
    MemFree(s.instance);
    s.instance = nullptr;
    s.inUse = 0;
    for (int f = 0; f < model->base->frameCount; ++f) {
      // The table holds animSlotCount entries for each frame: with 4 slots, slot 2 of frame 3 is
      // entry 3 * 4 + 2 = 14.
      ModelBlendEntry& e = model->blendTable[f * model->animSlotCount + slot];
      e.active = 0;
      e.state = nullptr;
    }
    model->attachedAnimCount--;
  }
  model->animationsEvaluated = 0;
  model->matricesValid = 0;
}

}  // namespace

// Failures up to the allocation leave the base untouched. If the physics setup fails at the end,
// the instance is already linked and counted, and MV1DestroyModel is what takes that apart.
int MV1CreateModelFromBase(int modelHandle, int baseHandle, int async) {
  ModelBaseRecord* base = GetModelBaseRecord(baseHandle);
  ModelRecord* model = async ? GetModelRecordPending(modelHandle) : GetModelRecord(modelHandle);
  if (!base || !model) return -1;

  uint64_t frames = static_cast<uint32_t>(base->frameCount), meshes = static_cast<uint32_t>(base->meshCount);
  // One bit per frame and mesh plus one for the model itself, rounded up to 32-bit words: 31 items
  // need 1 word, 32 items need 2. There is at least one word even for an empty model, so testing
  // bit 0 is valid without a check.
  uint64_t drawBytes = 4 * ((frames + meshes + 32) / 32), matrixBytes = 4 * ((frames + 32) / 32);
  InstanceLayout layout = LayOut(base, static_cast<uint32_t>(drawBytes), static_cast<uint32_t>(matrixBytes));
  // Checked in 64 bits, before the size is narrowed for MemAlloc.
  if (layout.total > kModelMaxAllocation) return -1;
  auto* block = static_cast<unsigned char*>(MemAlloc(static_cast<uint32_t>(layout.total), __FILE__, __LINE__));
  if (!block) return -1;
  std::memset(block, 0, static_cast<size_t>(layout.total));
  model->stateBlock = block;

  // The new instance joins the newest end of the base's list; the first instance is the oldest as
  // well.
  model->olderInstance = base->newestInstance;
  if (base->newestInstance) base->newestInstance->newerInstance = model;
  base->newestInstance = model;
  if (!base->oldestInstance) base->oldestInstance = model;
  base->instanceCount++;
  model->baseHandle = baseHandle;
  model->base = base;

  model->shapesChanged = 1;
  model->animationsEvaluated = 1;
  model->physicsGravity = base->physicsGravity;
  model->scale = {1.0f, 1.0f, 1.0f};
  model->colorScale = DefaultColorScale(1);
  model->zEnable = 1;
  model->zWrite = 1;
  model->zFunction = 4;  // less or equal
  model->depthBias = 0;
  model->wireframe = 0;
  model->maxAnisotropy = 2;
  model->drawChangeBytes = static_cast<uint32_t>(drawBytes);
  model->matrixChangeBytes = static_cast<uint32_t>(matrixBytes);

  LinkStates(model, modelHandle, base, block, layout);
  // Everything must be computed once: every frame, mesh and the model.
  std::memset(model->drawChangeBits, 0xFF, model->drawChangeBytes);
  std::memset(model->matrixChangeBits, 0xFF, model->matrixChangeBytes);

  base->referenceCount++;

  MV1RefreshModelMatrices(model);
  MV1GetModelBoundingBox(modelHandle, nullptr, nullptr, async);
  if (base->vertexBuffers.built) MV1SetupModelRecordBuffers(model, async);
  if (base->rigidBodyCount > 0 && SetupModelPhysics(model) == -1) return -1;
  return 0;
}

int MV1DestroyModel(ModelRecord* model) {
  ModelBaseRecord* base = model->base;
  if (!base) {
    // Creation stopped before the instance joined a base, so there is nothing to unlink.
    MemFree(model->stateBlock);
    model->stateBlock = nullptr;
    return 0;
  }
  MV1ReleaseModelRecordBuffers(model);
  // Runs before animSlots is freed and while the base still exists, since DetachSlot walks the
  // blend table by the base's frame count.
  for (int slot = 0; slot < model->animSlotCount; ++slot) DetachSlot(model, slot);
  // The slot array and the blend table share one block.
  MemFree(model->animSlots);
  model->animSlots = nullptr;
  model->blendTable = nullptr;
  model->animSlotCount = model->attachedAnimCount = 0;

  FreeModelCollision(model);
  if (base->rigidBodyCount > 0) TerminateModelPhysics(model);

  // File names, images and the graph of a file texture belong to the instance, so they must go
  // while model->textures still exists.
  for (int i = 0; i < base->textureCount; ++i) {
    ModelFileTexture& t = model->textures[i].fileTexture;
    if (!t.on) continue;
    MemFree(t.colorFileName);
    MemFree(t.alphaFileName);
    MemFree(t.colorFileImage);
    MemFree(t.alphaFileImage);
    MV1DeleteTextureGraph(&t.graph);
    t = {};
    t.graph = -1;
  }
  // LinkStates points textures into the state block, which is freed as a whole below; only an
  // array with its own allocation may be freed here.
  if (model->texturesOwned) MemFree(model->textures);
  model->textures = nullptr;

  // clang-format off
  if (model->newerInstance) model->newerInstance->olderInstance = model->olderInstance;
  else base->newestInstance = model->olderInstance;
  // A missing neighbour means that this instance was at that end of the list, so the base's
  // pointer moves instead.
  if (model->olderInstance) model->olderInstance->newerInstance = model->newerInstance;
  else base->oldestInstance = model->newerInstance;
  // clang-format on
  base->instanceCount--;

  // Comes after the last use of base in this function, so that nothing here depends on the base
  // outliving the call.
  MV1DeleteModelBaseHandle(model->baseHandle);
  MemFree(model->stateBlock);
  model->stateBlock = nullptr;
  return 0;
}

// A valid slot that is not in use also returns 0, and it too marks the animations and matrices as
// out of date.
int MV1DetachAnimation(int modelHandle, int slot) {
  ModelRecord* model = GetModelRecord(modelHandle);
  if (!model || slot < 0 || slot >= model->animSlotCount) return -1;
  DetachSlot(model, slot);
  return 0;
}

int MV1DeleteCollisionGrid(int modelHandle, int frameIndex) {
  ModelRecord* model = GetModelRecord(modelHandle);
  // The lowest index let through is kWholeModelFrame, which selects the model's own grid rather
  // than a frame's.
  if (!model || frameIndex < kWholeModelFrame || frameIndex >= model->base->frameCount) return -1;
  CollisionGrid*& grid =
      frameIndex == kWholeModelFrame ? model->collisionGrid : model->frames[frameIndex].collisionGrid;
  CollisionGrid* old = grid;
  grid = nullptr;
  FreeCollisionGrid(old);
  return 0;
}

int MV1DeleteCollisionPolygons(int modelHandle, int frameIndex, int transformed) {
  ModelRecord* model = GetModelRecord(modelHandle);
  if (!model || frameIndex < kWholeModelFrame || frameIndex >= model->base->frameCount) return -1;
  CollisionPolygonSet** set;
  if (frameIndex == kWholeModelFrame)
    set = transformed ? &model->transformedPolygons : &model->localPolygons;
  else
    set = transformed ? &model->frames[frameIndex].transformedPolygons : &model->frames[frameIndex].localPolygons;
  // The set goes with a single MemFree; its counterpart, local or transformed, stays.
  MemFree(*set);
  *set = nullptr;
  return 0;
}

}  // namespace zt
