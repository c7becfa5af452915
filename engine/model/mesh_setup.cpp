/*
 * Expands indexed mesh records into the flat working vertices that a triangle list is drawn from.
 * Each list vertex leads through vertexIndices to a mesh vertex, and from there through
 * positionIndex and normalIndex to records of the frame; the list's skinning type picks the output
 * layout. The base list and an instance's copy share one writer and differ only in the destination
 * buffer. The outline filter works on indices alone and leaves the vertices untouched.
 */
#include "engine/model/mesh_setup.h"

#include <cstring>

namespace zt {

namespace {

const ModelMeshVertex* MeshVertex(const ModelBaseMesh* mesh, uint32_t index) {
  // The stride is per mesh, so records are stepped in bytes; widening the index first keeps the
  // product from wrapping at 32 bits.
  return reinterpret_cast<const ModelMeshVertex*>(static_cast<const unsigned char*>(mesh->vertices) +
                                                  uint64_t{index} * mesh->vertexStride);
}

// A position record: the position, then the frame's maximum-weights pairs.
struct PositionView {
  const Vector3* position;
  const BoneWeightPair* pairs;
  int pairCount;
};

PositionView PositionOf(const ModelBaseFrame* frame, int index) {
  auto* p = static_cast<const unsigned char*>(frame->positions) + int64_t{index} * frame->positionStride;
  return {reinterpret_cast<const Vector3*>(p), reinterpret_cast<const BoneWeightPair*>(p + sizeof(Vector3)),
          frame->maxWeights};
}

// The slot of a bone in the list's bone table. A bone the table does not
// hold would index past the skinning matrices; its pair gets slot 0 with
// weight 0 instead.
bool FindListSlot(const ModelTriangleList* list, int bone, uint8_t* slot) {
  // The slot is the position of the first match: with a table {7, 12}, bone 12 gives slot 1.
  for (int i = 0; i < list->boneCount; ++i) {
    if (list->bones[i] == bone) {
      *slot = static_cast<uint8_t>(i);
      return true;
    }
  }
  *slot = 0;
  return false;
}

// Up to `limit` (weight, slot) pairs of the position, stopping at bone -1 or
// after the frame's maximum weights; the rest weight 0 and slot 0.
void SlotWeights(const ModelTriangleList* list, const PositionView& p, int limit, float* weights, uint8_t* slots) {
  for (int k = 0; k < limit; ++k) {
    weights[k] = 0.0f;
    slots[k] = 0;
  }
  // Weights are not rescaled when a bone is missing or the limit cuts pairs off. With pairs (5,
  // 0.7) and (9, 0.3) and a table holding only bone 5, the result is 0.7 and 0, which sums to 0.7.
  for (int k = 0; k < limit && k < p.pairCount && p.pairs[k].bone != -1; ++k)
    if (FindListSlot(list, p.pairs[k].bone, &slots[k])) weights[k] = p.pairs[k].weight;
}

void WriteVertices(const ModelTriangleList* list, unsigned char* out) {
  const ModelBaseMesh* mesh = list->mesh;
  const ModelBaseFrame* frame = mesh->frame;
  for (int v = 0; v < list->vertexCount; ++v) {
    const ModelMeshVertex* m = MeshVertex(mesh, list->vertexIndices[v]);
    PositionView p = PositionOf(frame, m->positionIndex);
    const Vector3& n = frame->normals[m->normalIndex].normal;
    const Vector3& pos = *p.position;
    switch (list->skinningType) {
      case kSkinRigid: {
        auto* r = reinterpret_cast<RigidListVertex*>(out) + v;
        *r = {{pos.x, pos.y, pos.z, 1.0f}, {n.x, n.y, n.z, 0.0f}};
        break;
      }
      case kSkin4Bones: {
        auto* r = reinterpret_cast<Skin4ListVertex*>(out) + v;
        SlotWeights(list, p, 4, r->weights, r->bones);
        std::memcpy(r->position, &pos, sizeof pos);
        r->position[3] = 1.0f;
        std::memcpy(r->normal, &n, sizeof n);
        break;
      }
      case kSkin8Bones: {
        // Eight weights, eight slot bytes and a normal and position of three floats each fill the
        // 64 bytes, so this layout stores no w, unlike the others.
        auto* r = reinterpret_cast<Skin8ListVertex*>(out) + v;
        uint8_t slots[8];
        SlotWeights(list, p, 8, r->weights, slots);
        std::memcpy(r->bones0to3, slots, 4);
        std::memcpy(r->bones4to7, slots + 4, 4);
        std::memcpy(r->normal, &n, sizeof n);
        std::memcpy(r->position, &pos, sizeof pos);
        break;
      }
      default: {
        unsigned char* at = out + int64_t{v} * list->vertexStride;
        auto* head = reinterpret_cast<FreeWeightListHead*>(at);
        *head = {{pos.x, pos.y, pos.z, 1.0f}, {n.x, n.y, n.z, 0.0f}};
        // Free-weight pairs keep the frame's own bone numbers instead of slots, so the list's bone
        // table plays no part here.
        auto* pairs = reinterpret_cast<BoneWeightPair*>(at + sizeof(FreeWeightListHead));
        int k = 0;
        for (; k < list->maxWeights && k < p.pairCount && p.pairs[k].bone != -1; ++k) pairs[k] = p.pairs[k];
        // Unused pairs are closed with bone -1, the same end mark the position records use, so
        // stale buffer contents cannot pass for weights.
        for (; k < list->maxWeights; ++k) pairs[k] = {-1, 0.0f};
        break;
      }
    }
  }
}

}  // namespace

int MV1SetupTriangleListVertices(ModelTriangleList* list) {
  WriteVertices(list, static_cast<unsigned char*>(list->vertexData));
  return 0;
}

int MV1SetupInstanceListVertices(ModelListState* list) {
  WriteVertices(list->baseList, static_cast<unsigned char*>(list->workingVertices));
  return 0;
}

int MV1ListVertexBytes(const ModelTriangleList* list) {
  switch (list->skinningType) {
    case kSkinRigid: return sizeof(RigidListVertex);
    case kSkin4Bones: return sizeof(Skin4ListVertex);
    case kSkin8Bones: return sizeof(Skin8ListVertex);
    default: return list->vertexStride;
  }
}

void MV1FilterTriangleList(ModelTriangleList* list) {
  const ModelBaseMesh* mesh = list->mesh;
  int kept = 0;
  // Only whole triangles are read: with 7 indices the loop takes those at 0 and 3 and drops the
  // last one.
  for (int i = 0; i + 2 < list->indexCount; i += 3) {
    bool keep = true;
    for (int c = 0; c < 3; ++c) {
      float w = MeshVertex(mesh, list->vertexIndices[list->indices[i + c]])->outlineWeight;
      if (w < 0.0001f) keep = false;  // a NaN weight passes
    }
    if (!keep) continue;
    // Survivors are packed in their original order. If nothing is dropped the output is as long as
    // the input, so secondIndices needs room for that.
    for (int c = 0; c < 3; ++c) list->secondIndices[kept * 3 + c] = list->indices[i + c];
    ++kept;
  }
  list->secondIndexCount = static_cast<uint16_t>(kept * 3);
}

}  // namespace zt
