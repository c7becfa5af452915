/*
 * Packs the triangle lists of a model base into Direct3D vertex and index buffers, with one chain
 * of records per vertex format, and gives the instances dynamic vertex buffers of their own for
 * meshes that have shapes. The base build works in passes: place lists in records, create and lock
 * the buffers, write vertices and indices, unlock, then set up the instances. Instance buffers
 * take their stride and FVF from the base's records, so the base must be built first.
 * MV1UpdateShapeVertices later blends the weighted shapes and writes the positions to the instance
 * buffers and working vertices.
 */
#include "engine/model/model_buffers.h"

#include <cstring>

#include "engine/base/async_load.h"
#include "engine/base/memory.h"
#include "engine/device/device_core.h"
#include "engine/device/direct3d.h"
#include "engine/device/graphics_system.h"
#include "engine/device/marshal.h"
#include "engine/device/render_state.h"
#include "engine/model/mesh_setup.h"
#include "engine/model/model_core.h"
#include "engine/model/model_instance.h"
#include "engine/model/model_system.h"

namespace zt {

namespace {

// The step is the mesh's own stride, not sizeof(ModelMeshVertex). The index is widened to 64 bits
// before the multiplication, so a large offset does not wrap.
const ModelMeshVertex* MeshVertexAt(const ModelBaseMesh* mesh, uint32_t index) {
  return reinterpret_cast<const ModelMeshVertex*>(static_cast<const unsigned char*>(mesh->vertices) +
                                                  uint64_t{index} * static_cast<uint32_t>(mesh->vertexStride));
}

// Moves the cursor past what it wrote, so the order of the Put calls is the order of the fields in
// the buffer. The copy needs no alignment of the target.
void Put(unsigned char*& at, const void* data, size_t bytes) {
  std::memcpy(at, data, bytes);
  at += bytes;
}

void PutFloat(unsigned char*& at, float value) { Put(at, &value, 4); }

// The rigid FVF of the software-copy layout with n four-float coordinate sets.
uint32_t RigidFvf(int sets) {
  uint32_t fvf = plat::D3DFVF_XYZ | plat::D3DFVF_NORMAL | plat::D3DFVF_DIFFUSE | plat::D3DFVF_SPECULAR |
                 static_cast<uint32_t>(sets) << plat::D3DFVF_TEXCOUNT_SHIFT;
  // Each set is declared with four floats, which matches the four that MV1WriteListVertices writes
  // per set.
  for (int i = 0; i < sets; ++i) fvf |= plat::D3DFVF_TEXCOORDSIZE4(static_cast<unsigned>(i));
  return fvf;
}

// Visits the records between the list's head and tail nodes; neither of those two is a record. The
// next node is fetched before the visit, so a visitor may remove the current one.
template <class Visit>
void ForEachBase(Visit visit) {
  HandleManager& m = ModelCore().system.baseManager;
  if (!m.initialised) return;
  for (HandleListNode* n = m.head.next; n && n != &m.tail;) {
    HandleListNode* next = n->next;
    visit(reinterpret_cast<ModelBaseRecord*>(n->record));
    n = next;
  }
}

template <class T>
void ReleaseTyped(T*& object, int fromLoadingThread) {
  if (object) ReleaseD3DObject(object, fromLoadingThread);
  object = nullptr;
}

// Serves both as the normal release and as the rollback of a build that failed halfway. A non-null
// locked pointer means the buffer is still locked, so it is unlocked before the release. The lists
// are reset at the end, because their references would otherwise point to freed records.
void FreeRecords(ModelBaseRecord* base, int fromLoadingThread) {
  ModelVertexBufferState& s = base->vertexBuffers;
  for (int f = 0; f < kModelVertexFormats; ++f) {
    for (ModelDrawBuffer* r = s.first[f]; r;) {
      ModelDrawBuffer* next = r->next;
      if (r->lockedVertices) UnlockD3DBuffer(r->vertexBuffer, fromLoadingThread);
      if (r->lockedIndices) UnlockD3DBuffer(r->indexBuffer, fromLoadingThread);
      ReleaseTyped(r->vertexBuffer, fromLoadingThread);
      ReleaseTyped(r->indexBuffer, fromLoadingThread);
      MemFree(r);
      r = next;
    }
  }
  std::memset(s.formatRecords, 0, sizeof s.formatRecords);
  std::memset(s.first, 0, sizeof s.first);
  std::memset(s.last, 0, sizeof s.last);
  s.recordCount = 0;
  for (int i = 0; i < base->listCount; ++i) {
    base->lists[i].bufferReference = nullptr;
    base->lists[i].baseVertex = 0;
    base->lists[i].startIndex = 0;
  }
}

// Only takes the record out of its chain and the counts. The caller still has to free it, and must
// have read its next pointer first if it is walking the chain.
void Unlink(ModelVertexBufferState& s, int format, ModelDrawBuffer* r) {
  // clang-format off
  if (r->previous) r->previous->next = r->next;
  else s.first[format] = r->next;
  if (r->next) r->next->previous = r->previous;
  else s.last[format] = r->previous;
  // clang-format on
  s.formatRecords[format]--;
  s.recordCount--;
}

// Appends an empty record to the format's chain, so the last record is the one being filled. Only
// formats 0 to 8, rigid without a normal map, get an FVF code; the others store 0.
ModelDrawBuffer* NewRecord(ModelVertexBufferState& s, int format) {
  auto* r = static_cast<ModelDrawBuffer*>(MemAlloc(sizeof(ModelDrawBuffer), __FILE__, __LINE__));
  if (!r) return nullptr;
  std::memset(r, 0, sizeof *r);
  r->vertexStride = MV1VertexFormatStride(format);
  r->fvf = format < 9 ? RigidFvf(format) : 0;
  r->previous = s.last[format];
  if (s.last[format])
    s.last[format]->next = r;
  else
    s.first[format] = r;
  s.last[format] = r;
  s.formatRecords[format]++;
  s.recordCount++;
  return r;
}

// The start offsets are taken before the counts grow. With 100 vertices and 300 indices already in
// the record, a list of 50 vertices and 60 + 30 indices gets baseVertex 100 and startIndex 300,
// and the record grows to 150 and 390. The second index run follows directly after the first.
void Place(ModelTriangleList* list, ModelDrawBuffer* r) {
  list->bufferReference = r;
  list->startIndex = r->indexCount;
  list->baseVertex = r->vertexCount;
  r->vertexCount += list->vertexCount;
  r->indexCount += list->indexCount + list->secondIndexCount;
}

// On success both buffers stay locked for the write pass. On failure whatever was made stays in
// the record, and the caller cleans up through FreeRecords.
bool CreateRecordBuffers(ModelDrawBuffer* r, int fromLoadingThread) {
  uint64_t vertexBytes = uint64_t{static_cast<uint32_t>(r->vertexCount)} * static_cast<uint32_t>(r->vertexStride);
  uint64_t indexBytes = uint64_t{static_cast<uint32_t>(r->indexCount)} * 2;
  // The sizes are computed in 64 bits so that a vertex size too large for Direct3D's 32-bit length
  // is refused here instead of being cut short by the cast.
  if (vertexBytes == 0 || indexBytes == 0 || vertexBytes > UINT32_MAX) return false;
  if (CreateD3DVertexBuffer(static_cast<plat::UINT>(vertexBytes), plat::D3DUSAGE_WRITEONLY, r->fvf,
                            plat::D3DPOOL_DEFAULT, &r->vertexBuffer, fromLoadingThread) != 0)
    return false;
  if (plat::FAILED(LockD3DBuffer(r->vertexBuffer, 0, 0, &r->lockedVertices, 0, fromLoadingThread))) {
    // FreeRecords unlocks a buffer whose locked pointer is set, so a failed lock must leave null
    // here.
    r->lockedVertices = nullptr;
    return false;
  }
  if (CreateD3DIndexBuffer(static_cast<plat::UINT>(indexBytes), plat::D3DUSAGE_WRITEONLY, plat::D3DFMT_INDEX16,
                           plat::D3DPOOL_DEFAULT, &r->indexBuffer, fromLoadingThread) != 0)
    return false;
  if (plat::FAILED(LockD3DBuffer(r->indexBuffer, 0, 0, &r->lockedIndices, 0, fromLoadingThread))) {
    r->lockedIndices = nullptr;
    return false;
  }
  return true;
}

// A list may draw from an instance buffer on this device.
bool InstanceBufferUsable(const ModelTriangleList* list) {
  if (list->skinningType == kSkinRigid) return MV1DeviceTakesBuffers();
  return MV1PackShadersAvailable();
}

}  // namespace

bool MV1DeviceTakesBuffers() {
  return DeviceCore().d3d.Device &&
         (DeviceCore().d3dSettings.HardwareVertexProcessing || DeviceCore().d3dSettings.VertexShadersUsable);
}

bool MV1PackShadersAvailable() { return DeviceCore().d3d.Device && StateCache().ProgrammableShadersInUse; }

// The result must be exactly 0 or 1, because MV1ListVertexFormat uses it as a number. A mesh
// without a material counts as having no normal map.
int MV1MeshHasNormalMap(const ModelBaseMesh* mesh) {
  return mesh->material && mesh->material->normalLayerCount > 0 ? 1 : 0;
}

// Packs three choices into one number: coordinate sets 0 to 8, normal map 0 or 1, and skinning
// type. Two sets with a normal map and skinning type 1 give 2 + 9 * (1 + 2 * 1) = 29. Clamping the
// sets to 8 keeps them from spilling into the next group of nine. Lists with a skinning type
// beyond eight bones have no packed format and get -1.
int MV1ListVertexFormat(const ModelTriangleList* list) {
  if (list->skinningType > kSkin8Bones) return -1;
  const ModelBaseMesh* mesh = list->mesh;
  int sets = mesh->uvSetCount < 0 ? 0 : mesh->uvSetCount > 8 ? 8 : mesh->uvSetCount;
  return sets + 9 * (MV1MeshHasNormalMap(mesh) + 2 * list->skinningType);
}

// Undoes the packing of MV1ListVertexFormat. Format 29 splits into 2 sets, normal map 1 and
// skinning 1, so its stride is 76 + 16 * 2 = 108 bytes.
int MV1VertexFormatStride(int format) {
  int sets = format % 9, normalMap = (format / 9) % 2, skinning = format / 18;
  static constexpr int kPlain[3] = {64, 52, 72}, kNormalMap[3] = {56, 76, 96};
  return (normalMap ? kNormalMap[skinning] : kPlain[skinning]) + 16 * sets;
}

// Fills one list's part of a buffer in the given format. Position, bones and weights come from
// source, or from the list's own vertex data when source is null; normals, colours and coordinates
// come from the mesh. A non-null positions array replaces the positions and is indexed by list
// vertex. The format must be the one MV1ListVertexFormat gives for this list, or the fields and
// the stride disagree.
void MV1WriteListVertices(const ModelTriangleList* list, int format, void* out, const void* source,
                          const Vector3* positions) {
  const ModelBaseMesh* mesh = list->mesh;
  const ModelBaseFrame* frame = mesh->frame;
  const int sets = format % 9, normalMap = (format / 9) % 2, stride = MV1VertexFormatStride(format);
  // A component count of 0 or less is read as 2. It is also the distance between the sets in the
  // mesh vertex.
  const int components = mesh->uvComponents > 0 ? mesh->uvComponents : 2;
  if (!source) source = list->vertexData;
  for (int v = 0; v < list->vertexCount; ++v) {
    unsigned char* at = static_cast<unsigned char*>(out) + int64_t{v} * stride;
    // The loop counts list vertices, and vertexIndices leads from each to the mesh vertex that
    // holds its colours, coordinates and normal index.
    const ModelMeshVertex* m = MeshVertexAt(mesh, list->vertexIndices[v]);
    const float* position;
    const float* weights = nullptr;
    uint8_t slots[8] = {};
    int pairs = 0;
    switch (list->skinningType) {
      case kSkinRigid: position = static_cast<const RigidListVertex*>(source)[v].position; break;
      case kSkin4Bones: {
        const Skin4ListVertex& s = static_cast<const Skin4ListVertex*>(source)[v];
        position = s.position;
        weights = s.weights;
        std::memcpy(slots, s.bones, 4);
        pairs = 4;
        break;
      }
      // Only eight-bone lists get here from the callers in this code, because lists beyond that
      // type have no format and so no buffer.
      default: {
        const Skin8ListVertex& s = static_cast<const Skin8ListVertex*>(source)[v];
        position = s.position;
        weights = s.weights;
        std::memcpy(slots, s.bones0to3, 4);
        std::memcpy(slots + 4, s.bones4to7, 4);
        pairs = 8;
        break;
      }
    }
    if (positions) position = &positions[v].x;
    Put(at, position, 12);
    if (pairs) {
      // The programs address the bone palette by register: three per matrix.
      uint8_t registers[8];
      // Slot 5 becomes register 15. A byte holds results up to 255, so 85 is the highest slot that
      // fits.
      for (int k = 0; k < pairs; ++k) registers[k] = static_cast<uint8_t>(slots[k] * 3);
      Put(at, registers, static_cast<size_t>(pairs));
      Put(at, weights, static_cast<size_t>(pairs) * 4);
    }
    const ModelNormal& n = frame->normals[m->normalIndex];
    if (normalMap) {
      Put(at, &n.tangent, 12);
      Put(at, &n.binormal, 12);
    }
    Put(at, &n.normal, 12);
    Put(at, &m->diffuse, 4);
    Put(at, &m->specular, 4);
    for (int k = 0; k < sets; ++k) {
      const float* uv = &m->uv[0][0] + k * components;
      PutFloat(at, uv[0]);
      // A mesh with one component per set has no second value to read, so 0 is written. The last
      // two floats of the set are constants.
      PutFloat(at, components > 1 ? uv[1] : 0.0f);
      PutFloat(at, 1.0f);
      PutFloat(at, 1.0f);
    }
  }
}

// Does nothing and returns 0 when the device takes no buffers or the base is built already, so
// repeated calls are harmless. It returns -1 when the handle gives no base, or when memory or a
// buffer cannot be had.
int MV1SetupBaseVertexBuffers(int baseHandle, int fromLoadingThread) {
  if (!DeviceCore().graphics.Initialised || !MV1DeviceTakesBuffers()) return 0;
  ModelBaseRecord* base =
      fromLoadingThread
          ? reinterpret_cast<ModelBaseRecord*>(GetHandleRecord(&ModelCore().system.baseManager, baseHandle))
          : GetModelBaseRecord(baseHandle);
  if (!base) return -1;
  ModelVertexBufferState& s = base->vertexBuffers;
  if (s.built) return 0;
  std::memset(s.formatRecords, 0, sizeof s.formatRecords);
  std::memset(s.first, 0, sizeof s.first);
  std::memset(s.last, 0, sizeof s.last);
  s.recordCount = 0;

  for (int i = 0; i < base->listCount; ++i) {
    ModelTriangleList* list = &base->lists[i];
    int format = MV1ListVertexFormat(list);
    // Lists without a packed format and lists without vertices get no record, and so no buffer
    // reference.
    if (format < 0 || list->vertexCount <= 0) continue;
    ModelDrawBuffer* r = s.last[format] ? s.last[format] : NewRecord(s, format);
    if (!r) {
      FreeRecords(base, fromLoadingThread);
      return -1;
    }
    Place(list, r);
    // The list is placed first and the limits are tested afterwards. A list moves as a whole and
    // is not split over two records.
    if (r->indexCount >= kDrawBufferIndexLimit || r->vertexCount >= kDrawBufferVertexLimit) {
      // Take the list out again; it opens the next record of the chain.
      r->vertexCount -= list->vertexCount;
      r->indexCount -= list->indexCount + list->secondIndexCount;
      ModelDrawBuffer* fresh = NewRecord(s, format);
      if (!fresh) {
        FreeRecords(base, fromLoadingThread);
        return -1;
      }
      // Placing the list again overwrites the reference and both offsets from the first attempt.
      Place(list, fresh);
    }
  }
  for (int f = 0; f < kModelVertexFormats; ++f) {
    ModelDrawBuffer* r = s.last[f];
    if (r && r->indexCount == 0) {
      Unlink(s, f, r);
      MemFree(r);
    }
  }

  const bool packShaders = MV1PackShadersAvailable();
  for (int f = 0; f < kModelVertexFormats; ++f) {
    // Without programmable shaders only formats 0 to 8 get buffers. The other records keep null
    // buffers and are dropped in the unlock pass below.
    if (f >= 9 && !packShaders) continue;
    for (ModelDrawBuffer* r = s.first[f]; r; r = r->next) {
      // One failure gives up the whole build, including records that already have buffers. The
      // built flag stays 0, so a later call can start again.
      if (!CreateRecordBuffers(r, fromLoadingThread)) {
        FreeRecords(base, fromLoadingThread);
        return -1;
      }
    }
  }

  for (int i = 0; i < base->listCount; ++i) {
    ModelTriangleList* list = &base->lists[i];
    auto* r = static_cast<ModelDrawBuffer*>(list->bufferReference);
    // Skips lists that were never placed and lists whose record got no buffers.
    if (!r || !r->lockedVertices || !r->lockedIndices) continue;
    MV1WriteListVertices(list, MV1ListVertexFormat(list),
                         static_cast<unsigned char*>(r->lockedVertices) + int64_t{list->baseVertex} * r->vertexStride,
                         nullptr, nullptr);
    // The indices are copied unchanged and so stay relative to the list's first vertex; a draw has
    // to add baseVertex.
    uint16_t* indices = static_cast<uint16_t*>(r->lockedIndices) + list->startIndex;
    if (list->indexCount) std::memcpy(indices, list->indices, size_t{list->indexCount} * 2);
    if (list->secondIndexCount)
      std::memcpy(indices + list->indexCount, list->secondIndices, size_t{list->secondIndexCount} * 2);
  }

  for (int f = 0; f < kModelVertexFormats; ++f) {
    for (ModelDrawBuffer* r = s.first[f]; r;) {
      ModelDrawBuffer* next = r->next;
      if (r->vertexBuffer && r->indexBuffer) {
        UnlockD3DBuffer(r->vertexBuffer, fromLoadingThread);
        UnlockD3DBuffer(r->indexBuffer, fromLoadingThread);
        r->lockedVertices = r->lockedIndices = nullptr;
      } else {
        // A record without buffers is of no use to a draw. The lists that point to it lose their
        // reference before it is freed, and the instance setup then passes them over.
        Unlink(s, f, r);
        ReleaseTyped(r->vertexBuffer, fromLoadingThread);
        ReleaseTyped(r->indexBuffer, fromLoadingThread);
        for (int i = 0; i < base->listCount; ++i)
          if (base->lists[i].bufferReference == r) base->lists[i].bufferReference = nullptr;
        MemFree(r);
      }
      r = next;
    }
  }

  // Set before the instances are handled, since the records are complete from here on. Instances
  // that are still loading are passed over.
  s.built = 1;
  for (ModelRecord* m = base->oldestInstance; m; m = m->newerInstance)
    if (PendingLoads(&m->header) == 0) MV1SetupModelRecordBuffers(m, fromLoadingThread);
  return 0;
}

// Only meshes with shapes get buffers of their own. A list that already has one is skipped, so the
// call can be repeated. A list whose buffer cannot be made keeps null, and the function still
// returns 0.
int MV1SetupModelRecordBuffers(ModelRecord* model, int fromLoadingThread) {
  if (!DeviceCore().graphics.Initialised || (!MV1DeviceTakesBuffers() && !MV1PackShadersAvailable())) return 0;
  ModelBaseRecord* base = model->base;
  for (int i = 0; i < base->meshCount; ++i) {
    ModelMeshState* mesh = &model->meshes[i];
    if (!mesh->baseMesh->shapeMesh) continue;
    for (int k = 0; k < mesh->baseMesh->listCount; ++k) {
      ModelListState* ls = &mesh->firstList[k];
      ModelTriangleList* list = ls->baseList;
      auto* r = static_cast<ModelDrawBuffer*>(list->bufferReference);
      if (ls->vertexBuffer || !r || !InstanceBufferUsable(list)) continue;
      plat::IDirect3DVertexBuffer9* buffer = nullptr;
      // The buffer holds this one list in the record's format: 200 vertices with a stride of 108
      // bytes take 21600 bytes.
      uint64_t bytes = uint64_t{static_cast<uint32_t>(r->vertexStride)} * static_cast<uint32_t>(list->vertexCount);
      if (bytes == 0 || bytes > UINT32_MAX ||
          CreateD3DVertexBuffer(static_cast<plat::UINT>(bytes), plat::D3DUSAGE_DYNAMIC | plat::D3DUSAGE_WRITEONLY,
                                r->fvf, plat::D3DPOOL_DEFAULT, &buffer, fromLoadingThread) != 0)
        continue;
      ls->vertexBuffer = buffer;
      // The new buffer has no contents yet. Both flags are needed to make the next
      // MV1UpdateShapeVertices fill it: the model's flag gets past the early return, the frame's
      // flag past the test in the frame loop.
      model->shapesChanged = 1;
      mesh->frame->shapeChanged = 1;
    }
  }
  return 0;
}

int MV1SetupModelVertexBuffers(int modelHandle, int fromLoadingThread) {
  ModelRecord* model = fromLoadingThread ? GetModelRecordPending(modelHandle) : GetModelRecord(modelHandle);
  if (!model || !model->base) return -1;
  return MV1SetupModelRecordBuffers(model, fromLoadingThread);
}

// Works in three steps: reset the vertex states of changed frames, add the weighted shape offsets,
// and copy the positions to the lists. Without a change since the last call it returns 0 at once.
int MV1UpdateShapeVertices(int modelHandle) {
  ModelRecord* model = GetModelRecord(modelHandle);
  if (!model) return -1;
  if (!model->shapesChanged) return 0;
  model->shapesChanged = 0;
  ModelBaseRecord* base = model->base;

  // Shape vertex states back to the unmorphed mesh.
  for (int i = 0; i < base->meshCount; ++i) {
    ModelMeshState* mesh = &model->meshes[i];
    const ModelBaseMesh* bm = mesh->baseMesh;
    // This pass reads the frame's changed flag, so it has to finish before the frame loop below
    // clears it.
    if (!bm->shapeMesh || !mesh->shapeVertexStates || !mesh->frame->shapeChanged) continue;
    const ModelBaseFrame* frame = bm->frame;
    auto* states = static_cast<Vector3*>(mesh->shapeVertexStates);
    // The states hold two vectors per mesh vertex, position then normal, so vertex 7 uses entries
    // 14 and 15. Starting from the base values each time keeps the offsets of earlier updates from
    // adding up.
    for (int v = 0; v < bm->vertexCount; ++v) {
      const ModelMeshVertex* m = MeshVertexAt(bm, static_cast<uint32_t>(v));
      states[2 * v] = *reinterpret_cast<const Vector3*>(static_cast<const unsigned char*>(frame->positions) +
                                                        int64_t{m->positionIndex} * frame->positionStride);
      states[2 * v + 1] = frame->normals[m->normalIndex].normal;
    }
  }

  const bool takesBuffers = MV1DeviceTakesBuffers(), packShaders = MV1PackShadersAvailable();
  for (int f = 0; f < base->frameCount; ++f) {
    ModelFrameState* fs = &model->frames[f];
    const ModelBaseFrame* frame = fs->baseFrame;
    if (frame->shapeCount <= 0 || !fs->shapeChanged) continue;
    fs->shapeChanged = 0;
    for (int si = 0; si < frame->shapeCount; ++si) {
      const ModelShape& shape = frame->shapes[si];
      float w = 0.0f;
      if (model->shapeWeights && model->blendTable) {
        // The pointer difference is the shape's index in the whole base, which is how the weights
        // are stored.
        float value = model->shapeWeights[&shape - base->shapes];
        for (int slot = 0; slot < model->animSlotCount; ++slot) {
          // The table has one row per frame with one entry per animation slot: with 4 slots, frame
          // 3 and slot 2 lead to entry 14. Active entries add up, so a shape weight of 0.5 with
          // rates 1 and 0.5 gives w = 0.75.
          const ModelBlendEntry& e = model->blendTable[f * model->animSlotCount + slot];
          if (e.active && model->animSlots[slot].inUse) w += e.rate * value;
        }
      }
      // Written as a negated comparison so that NaN is skipped too, along with negative and
      // vanishing weights.
      if (!(w >= 1e-7f)) continue;
      for (int sm = 0; sm < shape.meshCount; ++sm) {
        const ModelShapeMesh& smesh = shape.meshes[sm];
        ModelMeshState* mesh = &model->meshes[smesh.mesh - base->meshes];
        auto* states = static_cast<Vector3*>(mesh->shapeVertexStates);
        if (!states) continue;
        for (int k = 0; k < smesh.vertexCount; ++k) {
          const ModelShapeVertex& sv = smesh.vertices[k];
          // An index outside the mesh would write past the states, so such a vertex is ignored.
          if (sv.meshVertex < 0 || sv.meshVertex >= smesh.mesh->vertexCount) continue;
          Vector3& p = states[2 * sv.meshVertex];
          Vector3& n = states[2 * sv.meshVertex + 1];
          p.x += w * sv.positionOffset.x;
          p.y += w * sv.positionOffset.y;
          p.z += w * sv.positionOffset.z;
          n.x += w * sv.normalOffset.x;
          n.y += w * sv.normalOffset.y;
          n.z += w * sv.normalOffset.z;
        }
      }
    }
    for (int mi = 0; mi < frame->meshCount; ++mi) {
      ModelMeshState* mesh = &fs->firstMesh[mi];
      const ModelBaseMesh* bm = mesh->baseMesh;
      if (!bm->shapeMesh || !mesh->shapeVertexStates) continue;
      const auto* states = static_cast<const Vector3*>(mesh->shapeVertexStates);
      for (int k = 0; k < bm->listCount; ++k) {
        ModelListState* ls = &mesh->firstList[k];
        const ModelTriangleList* list = ls->baseList;
        bool usable = list->skinningType == kSkinRigid ? takesBuffers : packShaders;
        if (ls->vertexBuffer && usable) {
          int format = MV1ListVertexFormat(list);
          int stride = MV1VertexFormatStride(format);
          void* data = nullptr;
          // clang-format off
          if (plat::FAILED(LockD3DBuffer(static_cast<plat::IDirect3DVertexBuffer9*>(ls->vertexBuffer), 0, 0, &data, plat::D3DLOCK_DISCARD, 0)) || !data) continue;
          // clang-format on
          // Positions gathered per list vertex, everything else as in the base build.
          auto* gathered = static_cast<unsigned char*>(data);
          // The discarding lock gives no guarantee about the old contents, so whole vertices are
          // written and not just the positions.
          MV1WriteListVertices(list, format, gathered, ls->workingVertices, nullptr);
          // The position is the first field of a packed vertex, so 12 bytes at its start replace
          // it. The states cannot be passed as the positions argument, because they are ordered by
          // mesh vertex and have normals in between.
          for (int v = 0; v < list->vertexCount; ++v)
            std::memcpy(gathered + int64_t{v} * stride, &states[2 * list->vertexIndices[v]], 12);
          UnlockD3DBuffer(static_cast<plat::IDirect3DVertexBuffer9*>(ls->vertexBuffer), 0);
        }
        // The working vertices carry the morph too: a list with an instance
        // buffer still draws from them when no shader pair can be bound.
        if (ls->workingVertices) {
          // Working vertices use the list's own layout, not the packed format, so they have their
          // own step. Only the position is overwritten; the rest of the vertex stays.
          int bytes = MV1ListVertexBytes(list);
          for (int v = 0; v < list->vertexCount; ++v) {
            unsigned char* at = static_cast<unsigned char*>(ls->workingVertices) + int64_t{v} * bytes;
            const Vector3& p = states[2 * list->vertexIndices[v]];
            // The position field of the list's working layout.
            // clang-format off
            size_t offset = list->skinningType == kSkinRigid   ? offsetof(RigidListVertex, position)
                            : list->skinningType == kSkin4Bones ? offsetof(Skin4ListVertex, position)
                            : list->skinningType == kSkin8Bones ? offsetof(Skin8ListVertex, position)
                                                                : offsetof(FreeWeightListHead, position);
            // clang-format on
            std::memcpy(at + offset, &p, 12);
          }
        }
      }
    }
  }
  return 0;
}

// Goes through the instance's list states by the base's list count, so it needs the base; a model
// without one is left alone. Lists without a buffer are skipped, which makes a second call
// harmless.
void MV1ReleaseModelRecordBuffers(ModelRecord* model) {
  if (!model->base) return;
  for (int i = 0; i < model->base->listCount; ++i) {
    ModelListState& ls = model->lists[i];
    if (!ls.vertexBuffer) continue;
    auto* buffer = static_cast<plat::IDirect3DVertexBuffer9*>(ls.vertexBuffer);
    ReleaseTyped(buffer, IsAsyncLoadThread());
    // ReleaseTyped clears only the local pointer, so the field is cleared separately.
    ls.vertexBuffer = nullptr;
  }
}

int MV1ReleaseModelVertexBuffers(int modelHandle) {
  ModelRecord* model = GetModelRecord(modelHandle);
  if (!model) return -1;
  MV1ReleaseModelRecordBuffers(model);
  return 0;
}

// Does nothing for a base that is not built. Otherwise the instances lose their buffers as well,
// since those were laid out after the records freed here.
void MV1ReleaseBaseRecordBuffers(ModelBaseRecord* base) {
  if (!base->vertexBuffers.built) return;
  // A load that fails on a loading thread frees its base there: the device
  // calls then go to the main thread.
  FreeRecords(base, IsAsyncLoadThread());
  base->vertexBuffers.built = 0;
  for (ModelRecord* m = base->oldestInstance; m; m = m->newerInstance) MV1ReleaseModelRecordBuffers(m);
}

int MV1ReleaseBaseVertexBuffers(int baseHandle) {
  ModelBaseRecord* base = GetModelBaseRecord(baseHandle);
  if (!base) return -1;
  MV1ReleaseBaseRecordBuffers(base);
  return 0;
}

// Bases that are still loading are skipped. The result of each build is ignored, so one base that
// fails does not keep the others from being built.
int MV1RebuildAllVertexBuffers(int fromLoadingThread) {
  if (!ModelCore().system.initialised || !ModelCore().system.baseManager.initialised) return -1;
  ForEachBase([fromLoadingThread](ModelBaseRecord* base) {
    if (PendingLoads(&base->header) == 0) MV1SetupBaseVertexBuffers(base->header.handle, fromLoadingThread);
  });
  return 0;
}

int MV1ReleaseAllVertexBuffers() {
  ForEachBase([](ModelBaseRecord* base) { MV1ReleaseBaseRecordBuffers(base); });
  // This pass does not depend on a base's built flag. Buffers already released with their base are
  // null by now and are skipped.
  HandleManager& m = ModelCore().system.modelManager;
  if (m.initialised)
    for (HandleListNode* n = m.head.next; n && n != &m.tail; n = n->next)
      MV1ReleaseModelRecordBuffers(reinterpret_cast<ModelRecord*>(n->record));
  return 0;
}

}  // namespace zt
