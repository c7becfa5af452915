/*
 * Flattens the triangle lists of a model, or of one frame, into a single block of polygons and
 * vertices and keeps the world-space copy in step with the model's matrices. Creation counts the
 * lists, allocates, appends frame by frame, stores the set in its slot and then hands over to the
 * refresh; the refresh in turn calls creation when the slot is empty. Appending and transforming
 * walk frames, meshes, lists and vertices in the same order, and both use the set's vertex count
 * as their write position, so a change to one walk must be made in the other. The slot's flags
 * decide whether a refresh has work to do.
 */
#include "engine/model/collision_polygons.h"

#include <cmath>
#include <cstring>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/model/frame_matrices.h"
#include "engine/model/model_system.h"

namespace zt {

namespace {

// Rounds up to a multiple of 16: 16 stays 16, while 17 becomes 32 / 16 * 16 = 32.
uint64_t Align16(uint64_t bytes) { return (bytes + 15) / 16 * 16; }

int ListVertexStride(const ModelTriangleList* list) {
  switch (list->skinningType) {
    case kSkinRigid: return sizeof(RigidListVertex);
    case kSkin4Bones: return sizeof(Skin4ListVertex);
    case kSkin8Bones: return sizeof(Skin8ListVertex);
    // In the remaining layout a variable run of bone and weight pairs follows the head, so the
    // size comes from the list and not from a struct.
    default: return list->vertexStride;
  }
}

// The stored position and normal of a list vertex in its skinning layout.
void StoredVertex(const ModelTriangleList* list, const unsigned char* vertex, Vector3* position, Vector3* normal) {
  const float* p;
  const float* n;
  switch (list->skinningType) {
    case kSkinRigid: {
      auto* v = reinterpret_cast<const RigidListVertex*>(vertex);
      p = v->position;
      n = v->normal;
      break;
    }
    case kSkin4Bones: {
      auto* v = reinterpret_cast<const Skin4ListVertex*>(vertex);
      p = v->position;
      n = v->normal;
      break;
    }
    case kSkin8Bones: {
      auto* v = reinterpret_cast<const Skin8ListVertex*>(vertex);
      p = v->position;
      n = v->normal;
      break;
    }
    default: {
      auto* v = reinterpret_cast<const FreeWeightListHead*>(vertex);
      p = v->position;
      n = v->normal;
      break;
    }
  }
  *position = {p[0], p[1], p[2]};
  *normal = {n[0], n[1], n[2]};
}

void AddWeighted(Matrix4x3* sum, const Matrix4x3* m, float weight) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) sum->m[r][c] += m->m[r][c] * weight;
}

// The matrix that moves a list vertex into world space: the frame's world
// matrix for a rigid list, else its bones' skinning matrices blended by its
// weights (a first weight of exactly 1 takes the first bone alone).
Matrix4x3 VertexMatrix(const ModelFrameState* frame, const ModelTriangleList* list, const unsigned char* vertex) {
  // The 4 and 8 bone layouts reach this table through the list's own bone list, while the pairs of
  // the default layout index it directly.
  Matrix4x3** table = frame->skinTable;
  Matrix4x3 sum = {};
  switch (list->skinningType) {
    case kSkinRigid: return frame->worldMatrix;
    case kSkin4Bones: {
      auto* v = reinterpret_cast<const Skin4ListVertex*>(vertex);
      if (v->weights[0] == 1.0f) return *table[list->bones[v->bones[0]]];
      AddWeighted(&sum, table[list->bones[v->bones[0]]], v->weights[0]);
      // A slot of weight zero is passed over before its bone index is used, so unused slots need
      // no valid bone. The weights are taken as stored and not scaled to a sum of 1.
      for (int k = 1; k < 4; ++k)
        if (v->weights[k] != 0.0f) AddWeighted(&sum, table[list->bones[v->bones[k]]], v->weights[k]);
      return sum;
    }
    case kSkin8Bones: {
      auto* v = reinterpret_cast<const Skin8ListVertex*>(vertex);
      // Joins the two index arrays into one range of 0 to 7; slot 5, for example, reads
      // bones4to7[1].
      auto slot = [v](int k) { return k < 4 ? v->bones0to3[k] : v->bones4to7[k - 4]; };
      if (v->weights[0] == 1.0f) return *table[list->bones[slot(0)]];
      AddWeighted(&sum, table[list->bones[slot(0)]], v->weights[0]);
      for (int k = 1; k < 8; ++k)
        if (v->weights[k] != 0.0f) AddWeighted(&sum, table[list->bones[slot(k)]], v->weights[k]);
      return sum;
    }
    default: {
      auto* pairs = reinterpret_cast<const BoneWeightPair*>(vertex + sizeof(FreeWeightListHead));
      if (list->maxWeights > 0 && pairs[0].weight == 1.0f) return *table[pairs[0].bone];
      // The pairs end at the list's maximum or at the first bone of -1, whichever comes first.
      // With no pair at all the sum stays the zero matrix.
      for (int k = 0; k < list->maxWeights && pairs[k].bone != -1; ++k)
        if (pairs[k].weight != 0.0f) AddWeighted(&sum, table[pairs[k].bone], pairs[k].weight);
      return sum;
    }
  }
}

// Applies the 3 x 3 part and leaves out the fourth column, since a translation must not move a
// direction. The result is not normalized, so a scaling matrix changes its length.
Vector3 Rotated(const Matrix4x3& m, const Vector3& n) {
  return {m.m[0][0] * n.x + m.m[0][1] * n.y + m.m[0][2] * n.z, m.m[1][0] * n.x + m.m[1][1] * n.y + m.m[1][2] * n.z,
          m.m[2][0] * n.x + m.m[2][1] * n.y + m.m[2][2] * n.z};
}

bool IsFinite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Triangles and list vertices of one frame's meshes, counted from the lists
// themselves, so that a set always holds what its frames add to it.
void CountFrame(const ModelBaseFrame* frame, uint64_t* polygons, uint64_t* vertices) {
  for (int m = 0; m < frame->meshCount; ++m) {
    const ModelBaseMesh& mesh = frame->meshes[m];
    for (int l = 0; l < mesh.listCount; ++l) {
      *polygons += mesh.lists[l].indexCount / 3;
      *vertices += static_cast<uint32_t>(mesh.lists[l].vertexCount);
    }
  }
}

// Lays out the head, the polygons and the vertices in one block, with the sizes worked out in 64
// bits so that the limits are tested before the cast to 32. The counts must fit the set's signed
// 32-bit fields. The block has to start zeroed, because the append uses both counts as write
// positions from 0.
CollisionPolygonSet* AllocateSet(uint64_t polygons, uint64_t vertices) {
  uint64_t head = Align16(sizeof(CollisionPolygonSet));
  uint64_t polygonBytes = Align16(polygons * sizeof(CollisionPolygon));
  uint64_t total = head + polygonBytes + vertices * sizeof(CollisionVertex);
  if (polygons > INT32_MAX || vertices > INT32_MAX || total > kModelMaxAllocation) return nullptr;
  auto* block = static_cast<unsigned char*>(MemCalloc(static_cast<uint32_t>(total), __FILE__, __LINE__));
  if (!block) return nullptr;
  auto* set = reinterpret_cast<CollisionPolygonSet*>(block);
  // An empty array gets a null pointer, but the set itself still exists, so a frame without
  // triangles is not built again on each call.
  set->polygons = polygons ? reinterpret_cast<CollisionPolygon*>(block + head) : nullptr;
  set->vertices = vertices ? reinterpret_cast<CollisionVertex*>(block + head + polygonBytes) : nullptr;
  return set;
}

// Builds the set when its slot is empty, then refreshes it in either case. The slot is written
// only after the set has been filled, so a failed allocation leaves it null and a later call tries
// again.
int CreateSet(ModelRecord* model, int frameIndex, int transformed) {
  CollisionSlot slot = GetCollisionSlot(model, frameIndex);
  CollisionPolygonSet** at = transformed ? slot.transformed : slot.local;
  if (!*at) {
    ModelBaseRecord* base = model->base;
    uint64_t polygons = 0, vertices = 0;
    if (frameIndex < 0) {
      for (int f = 0; f < base->frameCount; ++f) CountFrame(&base->frames[f], &polygons, &vertices);
    } else {
      CountFrame(&base->frames[frameIndex], &polygons, &vertices);
    }
    CollisionPolygonSet* set = AllocateSet(polygons, vertices);
    if (!set) {
      WriteLog("参照用ポリゴンを格納するメモリ領域の確保に失敗しました\n");
      return -1;
    }
    if (frameIndex < 0) {
      for (int f = 0; f < base->frameCount; ++f) MV1AddFramePolygons(base, &model->frames[f], set, 0, transformed);
    } else {
      MV1AddFramePolygons(base, &model->frames[frameIndex], set, 1, transformed);
    }
    // The local box is computed here because the refresh does not do it for local sets. A
    // transformed set has no positions yet, so its boxes wait for the refresh.
    if (!transformed && set->polygonCount > 0) MV1UpdatePolygonSetBounds(set);
    // A new set holds no positions yet, whatever an earlier set of the slot
    // left in the flag.
    *(transformed ? slot.transformedCurrent : slot.localCurrent) = 0;
    *at = set;
  }
  // Must come after the slot is written: the refresh calls back into this function when it finds
  // the slot empty, and the two would otherwise recurse without end.
  return RefreshModelCollisionPolygons(model, frameIndex, transformed);
}

}  // namespace

int RefreshModelCollisionPolygons(ModelRecord* model, int frameIndex, int transformed) {
  // Comes before the flag is tested and before vertices are transformed, since the transform reads
  // the frames' world matrices and skin tables.
  MV1RefreshModelMatrices(model);
  CollisionSlot slot = GetCollisionSlot(model, frameIndex);
  if (!transformed) {
    // Stored positions do not depend on the matrices, so an existing local set needs nothing but
    // its flag.
    if (!*slot.local) return CreateSet(model, frameIndex, 0);
    *slot.localCurrent = 1;
    return 0;
  }
  CollisionPolygonSet* set = *slot.transformed;
  if (!set) return CreateSet(model, frameIndex, 1);
  // Returning here also leaves the grid's filled flag alone, so an unchanged model keeps its grid.
  if (*slot.transformedCurrent) return 0;
  *slot.transformedCurrent = 1;
  *slot.gridFilled = 0;
  // Rewinds the write position; the transform pass counts it back up to the same total. Polygons,
  // their vertex indices, colours and texture coordinates stay as the append left them.
  set->vertexCount = 0;
  if (frameIndex < 0) {
    for (int f = 0; f < model->base->frameCount; ++f) MV1TransformFramePolygons(set, &model->frames[f]);
  } else {
    MV1TransformFramePolygons(set, &model->frames[frameIndex]);
  }
  if (set->polygonCount > 0) MV1UpdatePolygonSetBounds(set);
  return 0;
}

// Returns pointers into the record itself, so writing through the slot changes the model or frame.
// The initializers follow the field order of CollisionSlot. The index is not checked against the
// frame count, which is left to GetCollisionModel.
CollisionSlot GetCollisionSlot(ModelRecord* model, int frameIndex) {
  if (frameIndex < 0)
    return {&model->transformedPolygons,   &model->localPolygons,       &model->collisionCurrent,
            &model->localCollisionCurrent, &model->collisionGridFilled, &model->collisionGrid};
  ModelFrameState& f = model->frames[frameIndex];
  return {&f.transformedPolygons,   &f.localPolygons,       &f.collisionCurrent,
          &f.localCollisionCurrent, &f.collisionGridFilled, &f.collisionGrid};
}

ModelRecord* GetCollisionModel(int modelHandle, int frameIndex) {
  ModelRecord* model = GetModelRecord(modelHandle);
  // With 3 frames, -1 to 2 pass. An index of -2 is refused here, although GetCollisionSlot would
  // take it for the whole model.
  if (!model || frameIndex < -1 || frameIndex >= model->base->frameCount) return nullptr;
  return model;
}

int MV1CreateCollisionPolygons(int modelHandle, int frameIndex, int transformed) {
  ModelRecord* model = GetCollisionModel(modelHandle, frameIndex);
  return model ? CreateSet(model, frameIndex, transformed) : -1;
}

int MV1RefreshCollisionPolygons(int modelHandle, int frameIndex, int transformed) {
  ModelRecord* model = GetCollisionModel(modelHandle, frameIndex);
  return model ? RefreshModelCollisionPolygons(model, frameIndex, transformed) : -1;
}

int MV1AddFramePolygons(ModelBaseRecord* base, ModelFrameState* frame, CollisionPolygonSet* set, uint32_t singleFrame,
                        int transformed) {
  const ModelBaseFrame* bf = frame->baseFrame;
  for (int m = 0; m < bf->meshCount; ++m) {
    const ModelBaseMesh& mesh = bf->meshes[m];
    // The index is the material's distance from the start of the base's array, so the mesh must
    // point into that array.
    uint16_t material = mesh.material ? static_cast<uint16_t>(mesh.material - base->materials) : kNoCollisionMaterial;
    // A collision vertex has room for two pairs; a mesh with fewer leaves the rest at the block's
    // initial zeros.
    int uvSets = mesh.uvSetCount < 2 ? mesh.uvSetCount : 2;
    for (int l = 0; l < mesh.listCount; ++l) {
      const ModelTriangleList* list = &mesh.lists[l];
      // List indices count from the list's own first vertex, so they are shifted by the vertices
      // already in the set: after a list of 4 vertices, index 2 of the next list becomes 6.
      uint32_t first = static_cast<uint32_t>(set->vertexCount);
      for (int i = 0; i + 2 < list->indexCount; i += 3) {
        CollisionPolygon& p = set->polygons[set->polygonCount++];
        p.frame = static_cast<uint16_t>(bf->index);
        p.material = material;
        p.singleFrame = singleFrame;
        for (int k = 0; k < 3; ++k) p.vertices[k] = list->indices[i + k] + first;
      }
      auto* data = static_cast<const unsigned char*>(list->vertexData);
      int stride = ListVertexStride(list);
      for (int v = 0; v < list->vertexCount; ++v) {
        CollisionVertex& cv = set->vertices[first + v];
        // A transformed set skips this because its positions and normals are written by
        // MV1TransformFramePolygons.
        if (!transformed) StoredVertex(list, data + int64_t{v} * stride, &cv.position, &cv.normal);
        // Colours and texture coordinates come from the mesh's vertex array, found through the
        // list's vertex indices. The offset is computed in 64 bits so that a large index times the
        // stride cannot overflow an int.
        auto* mv = reinterpret_cast<const ModelMeshVertex*>(static_cast<const unsigned char*>(mesh.vertices) +
                                                            int64_t{list->vertexIndices[v]} * mesh.vertexStride);
        cv.diffuse = mv->diffuse;
        cv.specular = mv->specular;
        const float* uv = &mv->uv[0][0];
        // Sets lie uvComponents floats apart and the first two of each are kept: with 4
        // components, the second set is read from uv[4] and uv[5].
        for (int k = 0; k < uvSets; ++k) {
          cv.uv[k][0] = uv[k * mesh.uvComponents];
          cv.uv[k][1] = uv[k * mesh.uvComponents + 1];
        }
      }
      set->vertexCount += list->vertexCount;
    }
  }
  return 0;
}

// Writes from the current vertex count and advances it, so the caller resets it once and then
// passes the frames in the order they were appended.
int MV1TransformFramePolygons(CollisionPolygonSet* set, ModelFrameState* frame) {
  const ModelBaseFrame* bf = frame->baseFrame;
  for (int m = 0; m < bf->meshCount; ++m) {
    const ModelBaseMesh& mesh = bf->meshes[m];
    for (int l = 0; l < mesh.listCount; ++l) {
      const ModelTriangleList* list = &mesh.lists[l];
      auto* data = static_cast<const unsigned char*>(list->vertexData);
      int stride = ListVertexStride(list);
      CollisionVertex* out = set->vertices + set->vertexCount;
      for (int v = 0; v < list->vertexCount; ++v) {
        const unsigned char* vertex = data + int64_t{v} * stride;
        Vector3 position, normal;
        StoredVertex(list, vertex, &position, &normal);
        // Position and normal share one blended matrix, worked out anew for each vertex because
        // the bones and weights can differ between neighbours.
        Matrix4x3 matrix = VertexMatrix(frame, list, vertex);
        MV1TransformVector4x3(&matrix, &position, &out[v].position);
        out[v].normal = Rotated(matrix, normal);
      }
      set->vertexCount += list->vertexCount;
    }
  }
  return 0;
}

void MV1UpdatePolygonSetBounds(CollisionPolygonSet* set) {
  // The first finite polygon seeds the set's box and later ones widen it. If none is finite, the
  // set's box keeps its former value.
  bool boxStarted = false;
  for (int i = 0; i < set->polygonCount; ++i) {
    CollisionPolygon& p = set->polygons[i];
    const Vector3& a = set->vertices[p.vertices[0]].position;
    const Vector3& b = set->vertices[p.vertices[1]].position;
    const Vector3& c = set->vertices[p.vertices[2]].position;
    p.boxMin = {std::fmin(std::fmin(a.x, b.x), c.x), std::fmin(std::fmin(a.y, b.y), c.y),
                std::fmin(std::fmin(a.z, b.z), c.z)};
    p.boxMax = {std::fmax(std::fmax(a.x, b.x), c.x), std::fmax(std::fmax(a.y, b.y), c.y),
                std::fmax(std::fmax(a.z, b.z), c.z)};
    // The corners are tested rather than the box, because fmin and fmax ignore a NaN operand: x
    // values of NaN, 2 and 5 would give a finite range of 2 to 5.
    if (!IsFinite(a) || !IsFinite(b) || !IsFinite(c)) {
      // No box: the grid leaves the polygon out and no query box meets it.
      p.boxMin = p.boxMax = {NAN, NAN, NAN};
      continue;
    }
    if (!boxStarted) {
      set->boxMin = p.boxMin;
      set->boxMax = p.boxMax;
      boxStarted = true;
      continue;
    }
    set->boxMin = {std::fmin(set->boxMin.x, p.boxMin.x), std::fmin(set->boxMin.y, p.boxMin.y),
                   std::fmin(set->boxMin.z, p.boxMin.z)};
    set->boxMax = {std::fmax(set->boxMax.x, p.boxMax.x), std::fmax(set->boxMax.y, p.boxMax.y),
                   std::fmax(set->boxMax.z, p.boxMax.z)};
  }
}

}  // namespace zt
