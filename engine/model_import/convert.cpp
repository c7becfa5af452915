/*
 * Converts a model as read from a file into a model base and returns its handle, or -1. A first
 * pass checks the records, triangulates, sorts faces by bone use and adds up sizes; LayOut then
 * makes one array block and one working vertex block from those totals. The second pass fills them
 * through running fill counters, so the two passes must agree on order and size. The vertex block
 * is finally copied at its exact size and the finished base gets its bone, normal, tangent and
 * list work. The Converter owns the handle until Run succeeds, so a failure at any step deletes
 * the base.
 */
#include "engine/model_import/convert.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/files/path.h"
#include "engine/math/euler.h"
#include "engine/math/matrix.h"
#include "engine/model/block_layout.h"
#include "engine/model/frame_matrices.h"
#include "engine/model/mesh_passes.h"
#include "engine/model/mesh_setup.h"
#include "engine/model/model_system.h"
#include "engine/model/model_texture.h"
#include "engine/model/work_memory.h"
#include "engine/model_import/convert_passes.h"
#include "engine/model_import/read_model_keys.h"
#include "platform/kernel/kernel.h"

namespace zt {

// What the converter keeps per mesh between preparation and packing.
struct ReadModelBoneList {
  // Numbers count the skin weights of this mesh alone; FillList adds the frame's base to turn them
  // into used-bone numbers.
  uint16_t bones[kMaxListBones];  // skin weights of the mesh
  int32_t count;
  int32_t tally;  // triangles
};

// One table per material slot, filled by GroupFaces and read again by PrepareMesh for sizes and by
// SlotLists for packing. The boneLists arrays are indexed by kind minus 1, since kinds 0 and 3
// have no bone lists.
struct ReadModelSlotTable {
  int32_t uvSets;
  int32_t triangles[4];  // by triangle kind
  // The most bones found on a free-bone face, or at least 4 or 8 when the slot has faces of those
  // kinds. It sets the stride of free-bone vertices and feeds the frame's position stride.
  int32_t maxBones;
  int32_t rigidLists;
  int32_t freeLists;
  int32_t boneListCount[2];  // kinds 1 and 2
  int32_t boneListCapacity[2];
  ReadModelBoneList* boneLists[2];
};

struct SparseWeight {
  uint32_t skinWeight;
  float weight;
};

struct ReadModelMeshWork {
  int32_t slotCount;  // material slots, 1 without materials
  ReadModelSlotTable* slots;
  int32_t maxBones;
  // Null for a mesh without skin weights, and its faces then count as kind 0.
  uint8_t* faceKind;     // skinned meshes only
  // Written for kinds 1 and 2 alone, so it must not be read for a face of another kind.
  uint16_t* faceList;    // the face's bone list within its slot and kind
  BitTable vertexBones;  // a row per position, a bit per skin weight
  // Each position's weights, by skin weight in increasing order: the run
  // weightStart[p] .. weightEnd[p] of weights. Kept sparse: a character has
  // hundreds of skin weights but at most a few on each position.
  uint32_t* weightStart;
  uint32_t* weightEnd;
  SparseWeight* weights;
  // Slot s of this mesh becomes converted mesh convertedFirst + s; that holds because a slot
  // without faces still gets its mesh.
  int32_t convertedFirst;  // the converted meshes made from it
  int32_t positionBase;    // its first position in the frame
};

namespace {

constexpr float kDefaultGravity = -122.5f;
// A list may still take a face when it holds exactly 65,499 indices, so it ends at 65,502 at most,
// which fits its 16-bit index count.
constexpr int kListIndexLimit = 65499;  // a list takes no face once it holds more indices
constexpr int kListSizeDivisor = 65500;

// Room for a text with its terminator, rounded up to four bytes: length 5 takes 8 and length 0
// takes 4.
uint64_t Padded(uint64_t length) { return (length + 1 + 3) / 4 * 4; }
// Words touched by a run of bits that may begin inside a word: start 30 and count 5 give (30 + 5 +
// 31) / 32 = 2, because the run crosses a word border.
int MaskWordCount(int start, int count) { return (start % 32 + count + 31) / 32; }
// Bytes of a free-bone list vertex: position and normal, then the pairs.
uint64_t FreeStride(int32_t maxBones) {
  // The 4 stands for 32 bytes of position and normal, counted in units of one 8-byte pair. Nine
  // bones take 104 bytes, rounded up to 112.
  return Align16((static_cast<uint64_t>(static_cast<uint32_t>(maxBones)) + 4) * 8);
}

// Values are truncated, not rounded, so 0.5 packs as 127.
uint8_t ColorByte(float v) {
  if (v >= 1.0f) return 255;
  if (!(v >= 0.0f)) return 0;  // negative values (and NaN) pack as 0
  return static_cast<uint8_t>(v * 255.0f);
}

uint32_t PackColor(const FloatColor& c) {
  return uint32_t{ColorByte(c.a)} << 24 | uint32_t{ColorByte(c.r)} << 16 | uint32_t{ColorByte(c.g)} << 8 |
         ColorByte(c.b);
}

// A cp932 text as UTF-16 in MemAlloc'ed memory of whatever length it needs.
char16_t* Widen(const char* text) {
  // The first call measures, terminator included, and the second converts into memory of that
  // size. The caller frees the result; null stands for a failed conversion or allocation.
  int units = plat::MultiByteToWideChar(932, 0, text, -1, nullptr, 0);
  if (units <= 0) return nullptr;
  auto* out = static_cast<char16_t*>(MemAlloc(static_cast<uint32_t>(units) * 2, __FILE__, __LINE__));
  if (!out) return nullptr;
  if (plat::MultiByteToWideChar(932, 0, text, -1, out, units) == 0) {
    MemFree(out);
    return nullptr;
  }
  return out;
}

// The parts of the vertex block, in their order.
enum VertexPart {
  // The first four parts must stay in the order of the triangle kinds 0 to 3, because FillList
  // reaches a list's part by adding the kind to kPartRigid.
  kPartRigid,
  kPartSkin4,
  kPartSkin8,
  kPartFree,
  kPartListVertexIndices,
  kPartFaces,
  kPartNormals,
  kPartPositions,
  kPartMeshVertices,
  kPartShapeVertices,
  kPartCount
};

class Converter {
 public:
  Converter(const ModelLoadInfo* info, ReadModel* model, const char* folder, const ModelUserFileLoader* loader,
            int async)
      : info_(info), model_(model), folder_(folder), loader_(loader), async_(async) {}
  // After a failed Run the handle is still set and the half-filled base goes with it. A successful
  // Run has already put -1 there, so the base outlives the converter.
  ~Converter() {
    MemFree(folder8_);
    MemFree(folder16_);
    MemFree(tempBlock_);
    if (handle_ >= 0) MV1DeleteModelBaseHandle(handle_);
  }
  int Run();

 private:
  bool Fail(const char* message) {
    WriteLogFmt("%s", message);
    return false;
  }
  bool FailPlain(const char* message) {
    WriteLog(message);
    return false;
  }
  bool Folder();
  bool CheckMesh(ReadModelMesh* mesh, bool keepNormals);
  bool PrepareMesh(ReadModelMesh* mesh);
  bool SkinKinds(ReadModelMesh* mesh);
  bool GroupFaces(ReadModelMesh* mesh);
  bool PrepareFrames();
  bool ShapeTargets();
  void ShapeMeshes(ReadModelFrame* rf, ModelBaseFrame* f);
  bool CheckRecords();
  bool LayOut();
  void Strings();
  bool Textures();
  void Materials();
  bool Frames();
  bool FrameMeshes(ReadModelFrame* rf, ModelBaseFrame* f);
  bool ConvertMesh(ReadModelMesh* mesh, ModelBaseFrame* f, int32_t positionBase, int32_t normalBase, int32_t usedBase);
  ModelBaseMesh& StartSlotMesh(const ReadModelMesh* mesh, int32_t slotIndex, ModelBaseFrame* f);
  void SlotFaces(const ReadModelMesh* mesh, int32_t slotIndex, ModelBaseMesh& m, int32_t positionBase,
                 int32_t normalBase);
  void SlotLists(const ReadModelSlotTable& slot, ModelBaseMesh& m, ModelBaseFrame* f, int32_t usedBase);
  void FillList(const ReadModelSlotTable& slot, ModelBaseMesh& m, ModelBaseFrame* f, int32_t usedBase, uint32_t kind,
                uint32_t group, bool bounded, int32_t* next);
  bool Physics();
  bool Animations();
  bool ExactVertexBlock();
  char* CopyString(const char* text);

  // These pointers are borrowed from the caller and must stay valid for the whole of Run; the
  // converter frees none of them.
  const ModelLoadInfo* info_;
  ReadModel* model_;
  const char* folder_;
  const ModelUserFileLoader* loader_;
  int async_;
  // The folder with a closing separator, in the source encoding and in UTF-16. The wide copy stays
  // null when there is no folder, and texture names are then passed on as they are.
  char* folder8_ = nullptr;
  char16_t* folder16_ = nullptr;
  int handle_ = -1;
  ModelBaseRecord* base_ = nullptr;
  // Scratch arrays sized by the largest mesh; they are freed with the converter, whether it
  // succeeded or not.
  WorkMemory work_;

  // Totals of the preparation (upper bounds where said).
  uint64_t meshSlots_ = 0, triangles_ = 0, lists_ = 0, indices_ = 0;
  // Counted as though no two corners shared a vertex; the real use is known after packing, in
  // partFill_.
  uint64_t partBytes_[kPartCount] = {};  // upper bounds
  uint64_t maxPositions_ = 0, maxTriangles_ = 0;
  uint64_t drawMaskWords_ = 0, matrixMaskWords_ = 0;
  uint64_t stringBytes_ = 0, keyBytes_ = 0;
  uint64_t skinWeights_ = 0;               // skin bone entries, used bones and bone users
  uint64_t shapes_ = 0, shapeMeshes_ = 0;  // shape meshes: an upper bound
  uint64_t shapeFill_ = 0, shapeMeshFill_ = 0;
  // By frame index. A frame takes one number and each of its converted meshes takes one of those
  // that follow.
  int32_t* frameNumber_ = nullptr;  // the numbering frames and meshes share

  // Fill positions.
  void* tempBlock_ = nullptr;
  // Start of each part in the working block; partFill_ holds the bytes used so far, so part_ +
  // partFill_ is where the next record goes.
  unsigned char* part_[kPartCount] = {};
  uint64_t partFill_[kPartCount] = {};
  uint64_t stringFill_ = 0;
  uint64_t drawMaskFill_ = 0, matrixMaskFill_ = 0;
  uint64_t meshFill_ = 0, listFill_ = 0, indexFill_ = 0, skinFill_ = 0;
  // Heads and links of the chains that SlotFaces searches for equal vertices; a chain holds the
  // vertices made for one position, newest first, and ends at UINT32_MAX.
  uint32_t* chainHead_ = nullptr;    // per position of the mesh being packed
  uint32_t* chainNext_ = nullptr;    // per mesh vertex
  int32_t* listVertexOf_ = nullptr;  // per mesh vertex of the list being filled
  uint32_t* vertexGroup_ = nullptr;  // per mesh vertex: triangle kind and bone list
  // Same encoding as vertexGroup_; SlotFaces writes it and FillList reads it, so it is valid for
  // the mesh being packed and no longer.
  uint32_t* faceGroup_ = nullptr;    // per face of the converted mesh
};

// Two spare bytes leave room for an added slash and the terminator. A folder that already ends in
// either kind of slash gets none, and an empty or null folder stays empty so that it does not turn
// into the root.
bool Converter::Folder() {
  const char* folder = folder_ ? folder_ : "";
  const size_t length = std::strlen(folder);
  folder8_ = static_cast<char*>(MemAlloc(static_cast<uint32_t>(length + 2), __FILE__, __LINE__));
  if (!folder8_)
    return FailPlain(
        "Read Model Convert Error : モデル基本データ構築に使用するテンポラリバッファの確保に失敗しました\n");
  std::memcpy(folder8_, folder, length + 1);
  if (folder_ && length && folder[length - 1] != '\\' && folder[length - 1] != '/') {
    folder8_[length] = '/';
    folder8_[length + 1] = '\0';
  }
  if (folder_ && length) {
    folder16_ = Widen(folder8_);
    if (!folder16_)
      return FailPlain(
          "Read Model Convert Error : モデル基本データ構築に使用するテンポラリバッファの確保に失敗しました\n");
  }
  return true;
}

// What the packing writes by: every index a face or skin weight holds lies
// in its array, whatever the reader did.
bool Converter::CheckMesh(ReadModelMesh* mesh, bool keepNormals) {
  // Runs before triangulation, so faces may still have more than three corners. With keepNormals
  // false the normal indices are not examined, because the normals are about to be made anew and
  // the old indices are of no use.
  const char* kBadFace = "Read Model Convert Error : 面の頂点データの番号が範囲外です\n";
  if (mesh->materialCount < 0 || mesh->materialCount > kReadModelMeshMaterials || mesh->skinWeightCount < 0 ||
      mesh->skinWeightCount > kReadModelMeshSkinWeights || mesh->faceCount < 0 || mesh->positionCount < 0 ||
      (mesh->positionCount && !mesh->positions) || (mesh->faceCount && !mesh->faces)) {
    return Fail(kBadFace);
  }
  for (int32_t i = 0; i < mesh->materialCount; ++i)
    if (!mesh->materials[i]) return Fail(kBadFace);
  // A mesh without materials has one slot, so its faces must carry material index 0.
  const int32_t slots = mesh->materialCount ? mesh->materialCount : 1;
  auto inRange = [](int32_t index, int32_t count) { return index >= 0 && index < count; };
  // Normals made here are written into the faces' normal arrays.
  if (mesh->faceCount && !(mesh->faceRuns & kFaceRunPositions)) return Fail(kBadFace);
  if (mesh->faceCount && !(mesh->faceRuns & kFaceRunNormals)) return Fail(kBadFace);
  if (mesh->faceCount && mesh->colors && !(mesh->faceRuns & kFaceRunColors)) return Fail(kBadFace);
  for (int s = 0; s < kReadModelUvSets; ++s)
    if (mesh->faceCount && mesh->uvs[s] && !(mesh->faceRuns & (kFaceRunUvs << s))) return Fail(kBadFace);
  for (int32_t f = 0; f < mesh->faceCount; ++f) {
    const ReadModelFace& face = mesh->faces[f];
    // The corner count is tested before the corners are walked, since the index arrays hold
    // cornersPerFace entries for a face.
    if (face.cornerCount < 3 || face.cornerCount > mesh->cornersPerFace) return Fail(kBadFace);
    if (!inRange(face.materialIndex, slots)) return Fail("Read Model Convert Error : 面のマテリアル番号が範囲外です\n");
    for (int c = 0; c < face.cornerCount; ++c) {
      if (!inRange(face.positionIndices[c], mesh->positionCount)) return Fail(kBadFace);
      if (keepNormals && !inRange(face.normalIndices[c], mesh->normalCount)) return Fail(kBadFace);
      if (mesh->colors && !inRange(face.colorIndices[c], mesh->colorCount)) return Fail(kBadFace);
      for (int s = 0; s < kReadModelUvSets; ++s)
        if (mesh->uvs[s] && !inRange(face.uvIndices[s][c], mesh->uvCounts[s])) return Fail(kBadFace);
    }
  }
  for (int32_t j = 0; j < mesh->skinWeightCount; ++j) {
    const ReadModelSkinWeight* w = mesh->skinWeights[j];
    // A bone frame of -1 passes here and is refused later by FrameMeshes, which can name the frame
    // in its message.
    if (!w || w->entryCount < 0 || (w->entryCount && !w->entries) || w->boneFrame < -1 ||
        w->boneFrame >= model_->frameCount)
      return Fail(kBadFace);
    for (int32_t e = 0; e < w->entryCount; ++e)
      if (!inRange(w->entries[e].position, mesh->positionCount)) return Fail(kBadFace);
  }
  return true;
}

// Brings one mesh into the form the packing expects and adds its needs to the totals. The order
// matters: indices are checked before they are followed, faces become triangles before they are
// counted, and GroupFaces fills the slot tables before the sizes are taken from them. ShapeTargets
// must have run, because it sets the shapeTarget mark read near the end.
bool Converter::PrepareMesh(ReadModelMesh* mesh) {
  const ModelLoadSettings& settings = info_->settings;
  ReadModelFrame* frame = mesh->frame;
  if (!frame) return Fail("Read Model Convert Error : フレームに属さないメッシュがありました\n");
  // Normals: generated for a mesh without them, and for every mesh when the
  // model or the settings ask for it.
  bool generate = !mesh->normals || model_->alwaysMakeNormals || settings.recalculateNormals;
  if (!CheckMesh(mesh, !generate)) return false;
  if (!TriangulateReadModel(model_, mesh)) return false;
  if (settings.mergeVertices && !OptimizeReadModelVertices(mesh)) return false;
  if (!mesh->normals) {
    // The settings' angle replaces the frame's own when normals are missing or to be recalculated,
    // except where the model always makes its normals; there the frame keeps the angle that came
    // with it.
    if (!model_->alwaysMakeNormals) frame->smoothingAngle = settings.smoothingAngle;
  } else if (!model_->alwaysMakeNormals && settings.recalculateNormals) {
    frame->smoothingAngle = settings.smoothingAngle;
  }
  if (generate && !GenerateReadModelNormals(model_, mesh)) return false;

  auto* work = static_cast<ReadModelMeshWork*>(AllocReadModelMemory(model_, sizeof(ReadModelMeshWork)));
  if (!work)
    return Fail("Read Model Convert Error : マテリアル毎のポリゴンデータを格納するメモリの確保に失敗しました\n");
  mesh->work = work;
  // Every face has three corners by now, so this gives 1, and the face count serves as the
  // triangle count below.
  for (int32_t f = 0; f < mesh->faceCount; ++f) mesh->faces[f].triangleCount = mesh->faces[f].cornerCount - 2;
  const uint64_t meshTriangles = static_cast<uint32_t>(mesh->faceCount);
  triangles_ += meshTriangles;
  // The scratch arrays are shared by all meshes, so the largest mesh decides their length.
  if (static_cast<uint64_t>(mesh->positionCount) > maxPositions_)
    maxPositions_ = static_cast<uint32_t>(mesh->positionCount);
  if (meshTriangles > maxTriangles_) maxTriangles_ = meshTriangles;
  if (mesh->skinWeightCount > 0 && !SkinKinds(mesh)) return false;
  work->slotCount = mesh->materialCount ? mesh->materialCount : 1;
  work->slots = static_cast<ReadModelSlotTable*>(
      AllocReadModelMemory(model_, uint64_t{static_cast<uint32_t>(work->slotCount)} * sizeof(ReadModelSlotTable)));
  if (!work->slots)
    return Fail("Read Model Convert Error : マテリアル毎のポリゴンデータを格納するメモリの確保に失敗しました\n");
  if (!GroupFaces(mesh)) return false;
  meshSlots_ += static_cast<uint32_t>(work->slotCount);
  for (int32_t s = 0; s < work->slotCount; ++s) {
    ReadModelSlotTable& slot = work->slots[s];
    const ReadModelMaterial* material = mesh->materialCount ? mesh->materials[s] : nullptr;
    int32_t uvSets = material ? material->diffuseTextureCount : 1;
    // The base keeps at most 8 textures per layer, and so 8 UV sets.
    if (uvSets < 1) uvSets = 1;
    // At least one set is kept even for a material without textures, and later sets are dropped
    // because the layer has no texture that could use them.
    if (uvSets > kMaterialLayers) uvSets = kMaterialLayers;
    slot.uvSets = uvSets;
    uint64_t t[4];
    for (int k = 0; k < 4; ++k) t[k] = static_cast<uint32_t>(slot.triangles[k]);
    const uint64_t all = t[0] + t[1] + t[2] + t[3];
    // Rounded up: 30,000 rigid triangles have 90,000 indices and get two lists. As a list can hold
    // up to 65,502 indices and the divisor is 65,500, the reserved lists are enough, and a last
    // one may stay empty.
    slot.rigidLists = static_cast<int32_t>((3 * t[0] + kListSizeDivisor - 1) / kListSizeDivisor);
    slot.freeLists = static_cast<int32_t>((3 * t[3] + kListSizeDivisor - 1) / kListSizeDivisor);
    const uint64_t bone4 = t[1] ? static_cast<uint32_t>(slot.boneListCount[0]) : 0;
    const uint64_t bone8 = t[2] ? static_cast<uint32_t>(slot.boneListCount[1]) : 0;
    const uint64_t lists =
        static_cast<uint32_t>(slot.rigidLists) + bone4 + bone8 + static_cast<uint32_t>(slot.freeLists);
    lists_ += lists;
    partBytes_[kPartRigid] += 3 * t[0] * sizeof(RigidListVertex);
    partBytes_[kPartSkin4] += 3 * t[1] * sizeof(Skin4ListVertex);
    partBytes_[kPartSkin8] += 3 * t[2] * sizeof(Skin8ListVertex);
    partBytes_[kPartFree] += 3 * t[3] * FreeStride(slot.maxBones) + 16 * static_cast<uint32_t>(slot.freeLists);
    // Each corner is counted as a vertex of its own, the worst case before SlotFaces and FillList
    // share equal ones.
    partBytes_[kPartListVertexIndices] += 3 * all * 4;
    partBytes_[kPartFaces] += all * sizeof(ModelMeshFace);
    partBytes_[kPartMeshVertices] += 3 * all * (kMeshVertexHeadBytes + 8 * static_cast<uint64_t>(uvSets));
    indices_ += 3 * all;
    if (slot.maxBones > work->maxBones) work->maxBones = slot.maxBones;
  }
  skinWeights_ += static_cast<uint32_t>(mesh->skinWeightCount);
  // Assumes that each of the frame's shapes moves every vertex of this mesh in every slot, which
  // is the most ShapeMeshes can write for it.
  if (mesh->shapeTarget) {
    const uint64_t shapes = static_cast<uint32_t>(frame->shapeCount);
    shapeMeshes_ += shapes * static_cast<uint32_t>(work->slotCount);
    partBytes_[kPartShapeVertices] += shapes * 3 * meshTriangles * sizeof(ModelShapeVertex);
  }
  partBytes_[kPartNormals] += uint64_t{static_cast<uint32_t>(mesh->normalCount)} * sizeof(ModelNormal);
  return true;
}

// Per face of a skinned mesh: its triangle kind from the most bones that
// influence one of its corners.
bool Converter::SkinKinds(ReadModelMesh* mesh) {
  // Builds the bit table and the sparse weight runs, then picks a kind for each face. It takes two
  // passes over the skin weights: one counts the entries per position, the other places them.
  ReadModelMeshWork* work = mesh->work;
  const uint32_t bones = static_cast<uint32_t>(mesh->skinWeightCount);
  const uint32_t positions = static_cast<uint32_t>(mesh->positionCount);
  const uint32_t faces = static_cast<uint32_t>(mesh->faceCount);
  work->faceKind = static_cast<uint8_t*>(AllocReadModelMemory(model_, uint64_t{faces} * 3 + 1));
  if (!work->faceKind)
    return Fail("Read Model Convert Error : トライアングルタイプ配列格納用メモリの確保に失敗しました\n");
  // The size is compared in 64 bits before the table is made, so a mesh with very many positions
  // and bones fails here with a message.
  const uint64_t bitBytes = uint64_t{positions} * ((bones + 7) / 8);
  if (bitBytes > GetMaxModelBytes() || InitBitTable(&work->vertexBones, bones, positions, &model_->memory) != 0)
    return Fail("Read Model Convert Error : 頂点へのボーンの影響に関するデータの初期化に失敗しました\n");
  const char* kWeights =
      "Read Model Convert Error : 頂点へのボーンの影響値の情報を格納するメモリの確保に失敗しました\n";
  work->weightStart = static_cast<uint32_t*>(AllocReadModelMemory(model_, (uint64_t{positions} + 1) * 4));
  work->weightEnd = static_cast<uint32_t*>(AllocReadModelMemory(model_, (uint64_t{positions} + 1) * 4));
  if (!work->weightStart || !work->weightEnd) return Fail(kWeights);
  uint64_t total = 0;
  for (uint32_t j = 0; j < bones; ++j) {
    const ReadModelSkinWeight* w = mesh->skinWeights[j];
    // The count for position p goes into slot p + 1, which lets the next loop turn counts into
    // starts in place. This relies on the arrays coming from AllocReadModelMemory as zeros.
    // Weights that are zero, negative or NaN are left out here and again in the placing pass; the
    // two tests must agree.
    for (int32_t e = 0; e < w->entryCount; ++e)
      if (w->entries[e].weight > 0.0f) work->weightStart[static_cast<uint32_t>(w->entries[e].position) + 1]++;
  }
  // Running sums: positions with 2, 0 and 1 weights give the starts 0, 2, 2 and a total of 3. Each
  // end begins at its start and moves up as weights are placed.
  for (uint32_t p = 0; p < positions; ++p) {
    total += work->weightStart[p + 1];
    work->weightStart[p + 1] = static_cast<uint32_t>(total);
    work->weightEnd[p] = work->weightStart[p];
  }
  work->weights = static_cast<SparseWeight*>(AllocReadModelMemory(model_, total * sizeof(SparseWeight) + 1));
  if (!work->weights) return Fail(kWeights);
  for (uint32_t j = 0; j < bones; ++j) {
    const ReadModelSkinWeight* w = mesh->skinWeights[j];
    for (int32_t e = 0; e < w->entryCount; ++e) {
      const uint32_t p = static_cast<uint32_t>(w->entries[e].position);
      if (!(w->entries[e].weight > 0.0f)) continue;
      SetBitTableBit(&work->vertexBones, p, j);
      // A position named twice by one skin weight keeps the later weight.
      uint32_t& end = work->weightEnd[p];
      // Skin weights are visited in increasing order, so an earlier entry of the same one can only
      // be the last in the run. A run may therefore end before the next one starts, which is why
      // weightEnd is kept beside weightStart.
      if (end > work->weightStart[p] && work->weights[end - 1].skinWeight == j)
        work->weights[end - 1].weight = w->entries[e].weight;
      else
        work->weights[end++] = {j, w->entries[e].weight};
    }
  }
  for (uint32_t f = 0; f < faces; ++f) {
    int most = 0;
    for (int c = 0; c < 3; ++c) {
      const uint8_t* row = work->vertexBones.rows + uint64_t{static_cast<uint32_t>(mesh->faces[f].positionIndices[c])} *
                                                        work->vertexBones.rowBytes;
      int n = CountRowBits(row, work->vertexBones.rowBytes);
      if (n > most) most = n;
    }
    // The corner with the most bones decides, not the bones of the face together: corners with 2,
    // 5 and 1 bones make an eight-bone face, kind 2. Kind 0 has no bone at all and kind 3 has a
    // corner with more than eight.
    work->faceKind[f] = most == 0 ? 0 : most <= 4 ? 1 : most <= 8 ? 2 : 3;
  }
  return true;
}

// The bones of a face: the union of its corners' rows, listed in order.
int FaceBones(const ReadModelMesh* mesh, const ReadModelFace& face, uint8_t* row, uint16_t* out) {
  const BitTable& t = mesh->work->vertexBones;
  std::memset(row, 0, t.rowBytes);
  for (int c = 0; c < 3; ++c) {
    const uint8_t* r = t.rows + uint64_t{static_cast<uint32_t>(face.positionIndices[c])} * t.rowBytes;
    for (uint32_t i = 0; i + 1 < t.rowBytes; ++i) row[i] |= r[i];
  }
  int n = 0;
  // Bits are walked from the lowest, so the bones come out in increasing order without duplicates.
  // The caller provides an array long enough for the result.
  for (uint32_t b = 0; b < t.bitsPerRow; ++b)
    if (row[b / 8] & (1u << (b % 8))) out[n++] = static_cast<uint16_t>(b);
  return n;
}

bool ListHolds(const ReadModelBoneList& list, uint16_t bone) {
  for (int32_t i = 0; i < list.count; ++i)
    if (list.bones[i] == bone) return true;
  return false;
}

// Faces into the slots' tables: rigid and free-bone faces are counted, the
// four- and eight-bone faces are put into bone lists of at most 54 bones
// whose triangles keep their indices below 65,500.
bool Converter::GroupFaces(ReadModelMesh* mesh) {
  ReadModelMeshWork* work = mesh->work;
  const uint32_t faces = static_cast<uint32_t>(mesh->faceCount);
  if (!work->faceKind) {
    // Without skin weights no kinds were set, and each face adds one rigid triangle to its slot.
    for (uint32_t f = 0; f < faces; ++f) work->slots[mesh->faces[f].materialIndex].triangles[0]++;
    return true;
  }
  work->faceList = static_cast<uint16_t*>(AllocReadModelMemory(model_, uint64_t{faces} * 2 + 1));
  uint8_t* row = static_cast<uint8_t*>(AllocReadModelMemory(model_, work->vertexBones.rowBytes));
  if (!work->faceList || !row)
    return Fail(
        "Read Model Convert Error : 各面とトライアングルリストの関係を保存するメモリ領域の確保に失敗しました\n");
  uint16_t bones[3 * 8 * 2 + 1];
  for (uint32_t f = 0; f < faces; ++f) {
    const ReadModelFace& face = mesh->faces[f];
    ReadModelSlotTable& slot = work->slots[face.materialIndex];
    const int kind = work->faceKind[f];
    slot.triangles[kind] += face.triangleCount;
    if (kind == 0) continue;
    if (kind == 3) {
      // A free-bone face has no fixed limit, so its array has room for every skin weight of the
      // mesh; it is needed just for the count and is released at once.
      uint16_t* all =
          static_cast<uint16_t*>(AllocReadModelMemory(model_, uint64_t{work->vertexBones.bitsPerRow} * 2 + 2));
      if (!all)
        return Fail(
            "Read Model Convert Error : 各面とトライアングルリストの関係を保存するメモリ領域の確保に失敗しました\n");
      const int n = FaceBones(mesh, face, row, all);
      MV1FreeLoaderMemory(&model_->memory, all);
      if (n > slot.maxBones) slot.maxBones = n;
      continue;
    }
    // A four- or eight-bone face has at most 8 bones at each corner.
    const int n = FaceBones(mesh, face, row, bones);
    const int k = kind - 1;
    int32_t& count = slot.boneListCount[k];
    // Bone lists are filled without a limit later, so the limit is kept here: a list stops at
    // 21,833 triangles, which make 65,499 indices.
    auto fits = [&](const ReadModelBoneList& list) { return (list.tally + face.triangleCount) * 3 < kListSizeDivisor; };
    auto take = [&](int32_t index) {
      slot.boneLists[k][index].tally += face.triangleCount;
      work->faceList[f] = static_cast<uint16_t>(index);
    };
    // A list that already holds all the face's bones is preferred, as it takes the face without
    // using up any of its free bone places.
    int32_t taken = -1;
    for (int32_t i = 0; i < count && taken < 0; ++i) {
      const ReadModelBoneList& list = slot.boneLists[k][i];
      bool all = fits(list);
      for (int b = 0; b < n && all; ++b) all = ListHolds(list, bones[b]);
      if (all) taken = i;
    }
    // A new empty list at the end of the table, which grows as it needs to.
    auto addList = [&]() {
      if (count == slot.boneListCapacity[k]) {
        // Capacity goes 4, 8, 16 and so on up to 65,536, so a list index still fits the 16 bits of
        // faceList. Needing more than that counts as a failed allocation.
        const int32_t grown = count ? count * 2 : 4;
        auto* lists = grown <= 65536 ? static_cast<ReadModelBoneList*>(AllocReadModelMemory(
                                           model_, uint64_t{static_cast<uint32_t>(grown)} * sizeof(ReadModelBoneList)))
                                     : nullptr;
        if (!lists) return false;
        if (count) std::memcpy(lists, slot.boneLists[k], sizeof(ReadModelBoneList) * static_cast<uint32_t>(count));
        if (slot.boneLists[k]) MV1FreeLoaderMemory(&model_->memory, slot.boneLists[k]);
        slot.boneLists[k] = lists;
        slot.boneListCapacity[k] = grown;
      }
      ++count;
      return true;
    };
    // This ends after at most one new list per face: three corners with up to 8 bones give no more
    // than 24, and an empty list has room for 54.
    while (taken < 0) {
      if (count == 0 && !addList())
        return Fail("Read Model Convert Error : マテリアル毎のポリゴンデータを格納するメモリの確保に失敗しました\n");
      // Lists with room take the face's missing bones while they hold fewer
      // than 54; the first that then holds them all takes the face. Bones
      // added to a list that does not take it stay in it.
      for (int32_t i = 0; i < count && taken < 0; ++i) {
        ReadModelBoneList& list = slot.boneLists[k][i];
        if (!fits(list)) continue;
        for (int b = 0; b < n && list.count < kMaxListBones; ++b)
          if (!ListHolds(list, bones[b])) list.bones[list.count++] = bones[b];
        bool all = true;
        for (int b = 0; b < n && all; ++b) all = ListHolds(list, bones[b]);
        if (all) taken = i;
      }
      if (taken < 0 && !addList())
        return Fail("Read Model Convert Error : マテリアル毎のポリゴンデータを格納するメモリの確保に失敗しました\n");
    }
    take(taken);
    // The floor gives positions room for every weight of a four- or eight-bone corner, even when
    // the faces seen so far use fewer.
    const int floor = kind == 1 ? 4 : 8;
    if (slot.maxBones < floor) slot.maxBones = floor;
  }
  MV1FreeLoaderMemory(&model_->memory, row);
  return true;
}

// Each shape's table: the shape vertex that moves each position of its
// mesh, -1 for none.
bool Converter::ShapeTargets() {
  // Turns each shape's vertex list into a lookup by position, so that ShapeMeshes can ask for any
  // mesh vertex whether the shape moves it. It also marks the mesh, which PrepareMesh needs in
  // order to reserve shape vertices.
  for (ReadModelShape* shape = model_->firstShape; shape; shape = shape->next) {
    ReadModelMesh* mesh = shape->mesh;
    if (!mesh || shape->vertexCount < 0 || (shape->vertexCount && !shape->vertices) || mesh->positionCount < 0)
      return Fail("Read Model Convert Error : モデルデータの参照が不正です\n");
    mesh->shapeTarget = 1;
    const uint32_t positions = static_cast<uint32_t>(mesh->positionCount);
    shape->targetTable = static_cast<int32_t*>(AllocReadModelMemory(model_, uint64_t{positions} * 4 + 1));
    if (!shape->targetTable)
      return Fail("Read Model Convert Error : シェイプ対象頂点テーブル用メモリの確保に失敗しました\n");
    for (uint32_t p = 0; p < positions; ++p) shape->targetTable[p] = -1;
    for (int32_t v = 0; v < shape->vertexCount; ++v) {
      const int32_t target = shape->vertices[v].targetPosition;
      if (target < 0 || static_cast<uint32_t>(target) >= positions)
        return Fail("Read Model Convert Error : モデルデータの参照が不正です\n");
      // When two shape vertices name the same position, the later one stays in the table.
      shape->targetTable[target] = v;
    }
    ++shapes_;
  }
  return true;
}

// Counts each frame's subtree and hands out the numbers that the change masks use. It needs the
// slot counts from PrepareMesh. The mask sizes added up here must match the ranges that Frames
// passes later.
bool Converter::PrepareFrames() {
  const uint64_t frames = static_cast<uint32_t>(model_->frameCount);
  frameNumber_ = work_.Take<int32_t>(frames + 1);
  if (!frameNumber_)
    return FailPlain(
        "Read Model Convert Error : モデル基本データ構築に使用するテンポラリバッファの確保に失敗しました\n");
  for (ReadModelFrame* f = model_->firstFrame; f; f = f->next) {
    f->subtreeMeshSlots = 0;
    f->descendantCount = 0;
    f->mostInfluences = 0;
  }
  for (ReadModelFrame* f = model_->firstFrame; f; f = f->next) {
    int32_t slots = 0;
    for (ReadModelMesh* m = f->firstMesh; m; m = m->nextInFrame) slots += m->work ? m->work->slotCount : 0;
    // Mesh slots count for the frame itself and for each ancestor, whereas a frame is not its own
    // descendant, so the second walk starts at the parent.
    for (ReadModelFrame* a = f; a; a = a->parent) a->subtreeMeshSlots += slots;
    for (ReadModelFrame* a = f->parent; a; a = a->parent) a->descendantCount++;
  }
  int64_t number = 0;
  int32_t i = 0;
  for (ReadModelFrame* f = model_->firstFrame; f; f = f->next, ++i) {
    // A first frame with two mesh slots gets 0, its meshes 1 and 2, and the next frame 3. A
    // subtree is one unbroken run of numbers as long as the frames are listed depth first, parents
    // ahead of their children.
    frameNumber_[i] = static_cast<int32_t>(number);
    int32_t slots = 0;
    uint64_t positions = 0;
    for (ReadModelMesh* m = f->firstMesh; m; m = m->nextInFrame) {
      slots += m->work ? m->work->slotCount : 0;
      // All meshes of a frame share one position array with one stride, so the most heavily
      // weighted mesh sets the number of pairs for every position in it.
      if (m->work && m->work->maxBones > f->mostInfluences) f->mostInfluences = m->work->maxBones;
      positions += static_cast<uint32_t>(m->positionCount);
    }
    partBytes_[kPartPositions] +=
        positions * (12 + 8 * static_cast<uint64_t>(static_cast<uint32_t>(f->mostInfluences)));
    // The range starts one past the frame's number and covers the frame, its descendants and all
    // their meshes. A frame numbered 0 with 3 mesh slots and 1 descendant in its subtree covers 5
    // bits from bit 1.
    drawMaskWords_ += static_cast<uint32_t>(
        MaskWordCount(static_cast<int>(number + 1), f->subtreeMeshSlots + f->descendantCount + 1));
    matrixMaskWords_ += static_cast<uint32_t>(MaskWordCount(i + 1, f->descendantCount + 1));
    number += 1 + slots;
  }
  return true;
}

// Records the packing follows by index or pointer.
bool Converter::CheckRecords() {
  const char* kBad = "Read Model Convert Error : モデルデータの参照が不正です\n";
  for (ReadModelMaterial* m = model_->firstMaterial; m; m = m->next) {
    auto layer = [&](int32_t count, ReadModelTexture* const* textures) {
      // Textures past the eighth are not looked at, since Materials copies no more than eight of a
      // layer.
      if (count < 0 || count > kReadModelMaterialTextures) return false;
      for (int32_t k = 0; k < count && k < kMaterialLayers; ++k)
        if (!textures[k] || textures[k]->index < 0 || textures[k]->index >= model_->textureCount) return false;
      return true;
    };
    if (!layer(m->diffuseTextureCount, m->diffuseTextures) || !layer(m->sphereTextureCount, m->sphereTextures) ||
        !layer(m->normalTextureCount, m->normalTextures))
      return Fail(kBad);
  }
  for (ReadModelMesh* mesh = model_->firstMesh; mesh; mesh = mesh->next)
    for (int32_t s = 0; s < mesh->materialCount; ++s)
      if (mesh->materials[s]->index < 0 || mesh->materials[s]->index >= model_->materialCount) return Fail(kBad);
  for (ReadModelJoint* j = model_->firstJoint; j; j = j->next)
    for (int32_t b : j->bodies)
      if (b < 0 || b >= model_->rigidBodyCount) return Fail(kBad);
  // Strings the base copies, and the key data.
  auto add = [&](const char* s) {
    if (s) stringBytes_ += Padded(std::strlen(s));
  };
  for (ReadModelTexture* t = model_->firstTexture; t; t = t->next) {
    add(t->name);
    add(t->colorFile);
    add(t->alphaFile);
  }
  for (ReadModelMaterial* m = model_->firstMaterial; m; m = m->next) add(m->name);
  for (ReadModelFrame* f = model_->firstFrame; f; f = f->next) add(f->name);
  for (ReadModelRigidBody* b = model_->firstRigidBody; b; b = b->next) add(b->name);
  for (ReadModelJoint* j = model_->firstJoint; j; j = j->next) add(j->name);
  for (ReadModelAnimSet* s = model_->firstAnimSet; s; s = s->next) add(s->name);
  for (ReadModelShape* shape = model_->firstShape; shape; shape = shape->next) add(shape->name);
  for (ReadModelAnim* a = model_->firstAnim; a; a = a->next) {
    if (a->frameIndex < 0 || a->frameIndex >= model_->frameCount) return Fail(kBad);
  }
  for (ReadModelKeySet* k = model_->firstKeySet; k; k = k->next) {
    // A size of 0 marks a key type that cannot be copied. An empty key set may have null arrays;
    // one with keys needs them, and needs times as well when each key has its own.
    const int size = ReadModelKeySize(k->type);
    if (size == 0 || k->keyCount < 0 ||
        (k->keyCount && (!k->keys || (k->timeForm == ReadKeyTimeForm::kPerKey && !k->times))))
      return Fail(kBad);
    // Keys with their own times take four more bytes each: 10 keys of 16 bytes need 200 bytes with
    // times and 160 without.
    keyBytes_ += uint64_t{static_cast<uint32_t>(k->keyCount)} *
                 (static_cast<uint32_t>(size) + (k->timeForm == ReadKeyTimeForm::kPerKey ? 4 : 0));
  }
  return true;
}

// Takes an offset for each area of the array block first, then tests the limits, allocates, and
// turns offsets into pointers. It must follow the preparation, whose totals it reads, and precede
// everything that writes into the base.
bool Converter::LayOut() {
  const uint64_t frames = static_cast<uint32_t>(model_->frameCount);
  const char* name = model_->fileName ? model_->fileName : "";
  const char* path = model_->filePath ? model_->filePath : "";
  BlockLayout a;
  uint64_t oName = a.Take(Padded(std::strlen(name))), oPath = a.Take(Padded(std::strlen(path))),
           oFolder = a.Take(Padded(std::strlen(folder8_)));
  uint64_t oFrames = a.Take(frames * sizeof(ModelBaseFrame));
  uint64_t oMaterials = a.Take(uint64_t{static_cast<uint32_t>(model_->materialCount)} * sizeof(ModelBaseMaterial));
  uint64_t oTextures = a.Take(uint64_t{static_cast<uint32_t>(model_->textureCount)} * sizeof(ModelBaseTexture));
  uint64_t oMeshes = a.Take(meshSlots_ * sizeof(ModelBaseMesh));
  uint64_t oLists = a.Take(lists_ * sizeof(ModelTriangleList));
  uint64_t oUsedBones = a.Take(skinWeights_ * sizeof(ModelSkinBoneEntry*));
  uint64_t oSkinBones = a.Take(skinWeights_ * sizeof(ModelSkinBoneEntry));
  uint64_t oBoneUsers = a.Take(skinWeights_ * sizeof(ModelBoneUser));
  uint64_t oShapes = a.Take(shapes_ * sizeof(ModelShape));
  uint64_t oShapeMeshes = a.Take(shapeMeshes_ * sizeof(ModelShapeMesh));
  // Twice the index count: FillList gives each list a place in the first half and one at the same
  // distance into the second.
  uint64_t oIndices = a.Take(indices_ * 2 * sizeof(uint16_t));
  uint64_t oStrings = a.Take(stringBytes_);
  uint64_t oDrawMasks = a.Take(drawMaskWords_ * 4);
  uint64_t oMatrixMasks = a.Take(matrixMaskWords_ * 4);
  uint64_t oKeyData = a.Take(keyBytes_);
  const uint64_t keySets = static_cast<uint32_t>(model_->keySetCount), anims = static_cast<uint32_t>(model_->animCount),
                 animSets = static_cast<uint32_t>(model_->animSetCount);
  uint64_t oKeySets = a.Take(keySets * sizeof(ModelAnimKeySet));
  uint64_t oAnims = a.Take(anims * sizeof(ModelBaseAnim));
  uint64_t oAnimSets = a.Take(animSets * sizeof(ModelBaseAnimSet));
  uint64_t oAnimTable = a.Take(animSets * frames * sizeof(ModelBaseAnim*));
  const uint64_t bodies = static_cast<uint32_t>(model_->rigidBodyCount),
                 joints = static_cast<uint32_t>(model_->jointCount);
  uint64_t oBodies = a.Take(bodies * sizeof(ModelBaseRigidBody));
  uint64_t oJoints = a.Take(joints * sizeof(ModelBaseJoint));

  // The extra 16 bytes leave room to move the first part up to a 16-byte border, whatever address
  // the block gets.
  uint64_t vertexBytes = 16;
  for (uint64_t bytes : partBytes_) vertexBytes += Align16(bytes);
  const uint64_t limit = GetMaxModelBytes() < kModelMaxAllocation ? GetMaxModelBytes() : kModelMaxAllocation;
  // An upper bound for the five scratch arrays, which use one word per position and ten per
  // triangle (3 + 3 + 3 + 1).
  const uint64_t mapWords = maxPositions_ + 12 * maxTriangles_;
  // The sizes are held in 64 bits up to here; the casts to 32 bits in the allocations and record
  // fields below depend on this test.
  if (a.Size() > limit || vertexBytes > limit || mapWords * 4 > limit || indices_ > UINT32_MAX / 2)
    return Fail("Read Model Convert Error : モデルデータの大きさが上限を超えています\n");

  handle_ = MV1AddModelBaseHandle();
  base_ = handle_ >= 0 ? GetModelBaseRecord(handle_) : nullptr;
  if (!base_) {
    // Resetting the handle keeps the destructor from deleting it a second time.
    if (handle_ >= 0) MV1DeleteModelBaseHandle(handle_);
    handle_ = -1;
    return Fail("Read Model Convert Error : モデル基本データハンドルの取得に失敗しました\n");
  }
  void* ab = MemAlloc(static_cast<uint32_t>(a.Size() ? a.Size() : 16), __FILE__, __LINE__);
  if (!ab) return FailPlain("Read Model Convert Error : モデル基本データ保存用のメモリの確保に失敗しました\n");
  // The filling code relies on the zeros: counts such as faceCount and usedBoneCount start from
  // them, and null pointers mean that no first record has been set.
  std::memset(ab, 0, static_cast<size_t>(a.Size() ? a.Size() : 16));
  ModelBaseRecord* b = base_;
  b->arrayBlock = ab;
  b->arrayBlockSize = static_cast<uint32_t>(a.Size());
  b->name = AreaAt<char>(ab, oName, 1);
  b->path = AreaAt<char>(ab, oPath, 1);
  b->folder = AreaAt<char>(ab, oFolder, 1);
  std::memcpy(b->name, name, std::strlen(name) + 1);
  std::memcpy(b->path, path, std::strlen(path) + 1);
  std::memcpy(b->folder, folder8_, std::strlen(folder8_) + 1);
  b->frames = AreaAt<ModelBaseFrame>(ab, oFrames, frames);
  b->materials = AreaAt<ModelBaseMaterial>(ab, oMaterials, static_cast<uint32_t>(model_->materialCount));
  b->textures = AreaAt<ModelBaseTexture>(ab, oTextures, static_cast<uint32_t>(model_->textureCount));
  // Set for every texture before any is loaded, so a base given up midway holds -1 in the ones not
  // reached.
  for (int32_t i = 0; i < model_->textureCount; ++i) b->textures[i].graph = -1;
  b->meshes = AreaAt<ModelBaseMesh>(ab, oMeshes, meshSlots_);
  b->lists = AreaAt<ModelTriangleList>(ab, oLists, lists_);
  b->usedBones = AreaAt<ModelSkinBoneEntry*>(ab, oUsedBones, skinWeights_);
  b->skinBones = AreaAt<ModelSkinBoneEntry>(ab, oSkinBones, skinWeights_);
  b->boneUsers = AreaAt<ModelBoneUser>(ab, oBoneUsers, skinWeights_);
  b->shapes = AreaAt<ModelShape>(ab, oShapes, shapes_);
  b->shapeMeshes = AreaAt<ModelShapeMesh>(ab, oShapeMeshes, shapeMeshes_);
  b->indexArea = AreaAt<uint16_t>(ab, oIndices, indices_);
  b->stringTableSize = static_cast<uint32_t>(stringBytes_);
  b->stringTable = AreaAt<char>(ab, oStrings, stringBytes_);
  b->drawMaskBytes = static_cast<uint32_t>(drawMaskWords_ * 4);
  b->matrixMaskBytes = static_cast<uint32_t>(matrixMaskWords_ * 4);
  b->drawMasks = AreaAt<uint32_t>(ab, oDrawMasks, drawMaskWords_);
  b->matrixMasks = AreaAt<uint32_t>(ab, oMatrixMasks, matrixMaskWords_);
  b->keyData = AreaAt<unsigned char>(ab, oKeyData, keyBytes_);
  b->keySets = AreaAt<ModelAnimKeySet>(ab, oKeySets, keySets);
  b->anims = AreaAt<ModelBaseAnim>(ab, oAnims, anims);
  b->animSets = AreaAt<ModelBaseAnimSet>(ab, oAnimSets, animSets);
  b->animTable = AreaAt<ModelBaseAnim*>(ab, oAnimTable, animSets * frames);
  b->rigidBodies = AreaAt<ModelBaseRigidBody>(ab, oBodies, bodies);
  b->joints = AreaAt<ModelBaseJoint>(ab, oJoints, joints);

  chainHead_ = work_.Take<uint32_t>(maxPositions_ + 1);
  chainNext_ = work_.Take<uint32_t>(3 * maxTriangles_ + 1);
  listVertexOf_ = work_.Take<int32_t>(3 * maxTriangles_ + 1);
  vertexGroup_ = work_.Take<uint32_t>(3 * maxTriangles_ + 1);
  faceGroup_ = work_.Take<uint32_t>(maxTriangles_ + 1);
  if (!chainHead_ || !chainNext_ || !listVertexOf_ || !vertexGroup_ || !faceGroup_)
    return FailPlain(
        "Read Model Convert Error : モデル基本データ構築に使用するテンポラリバッファの確保に失敗しました\n");

  // With every part empty only the 16 spare bytes remain and no block is made; ExactVertexBlock
  // then has nothing to do.
  if (vertexBytes > 16) {
    tempBlock_ = MemAlloc(static_cast<uint32_t>(vertexBytes), __FILE__, __LINE__);
    if (!tempBlock_)
      return FailPlain(
          "Read Model Convert Error : 頂点座標と頂点法線を一時的に格納するメモリ領域の確保に失敗しました\n");
    // Not cleared: every record is written whole before it is copied, and
    // only what was written is copied; untouched pages cost nothing.
    auto* at = reinterpret_cast<unsigned char*>(Align16(reinterpret_cast<uintptr_t>(tempBlock_)));
    // Each part begins on a 16-byte border at its upper-bound size, so the parts can be filled in
    // any interleaved order without meeting.
    for (int p = 0; p < kPartCount; ++p) {
      part_[p] = at;
      at += Align16(partBytes_[p]);
    }
  }
  b->physicsGravity = info_->settings.gravitySet ? info_->settings.gravity : kDefaultGravity;
  b->totalTriangles = static_cast<int32_t>(triangles_);
  return true;
}

// Copies into the base's string table and moves the fill on by the padded length, so each text
// starts on a multiple of four from the start of the table. Null stays null.
char* Converter::CopyString(const char* text) {
  if (!text) return nullptr;
  const uint64_t length = std::strlen(text);
  char* out = base_->stringTable + stringFill_;
  std::memcpy(out, text, length + 1);
  stringFill_ += Padded(length);
  return out;
}

bool Converter::Textures() {
  int32_t i = 0;
  for (ReadModelTexture* rt = model_->firstTexture; rt; rt = rt->next, ++i) {
    ModelBaseTexture& t = base_->textures[i];
    // Raised before the load, so after a failure the count includes the entry that was being
    // worked on.
    base_->textureCount = i + 1;
    t.turnFlag = rt->switchA ? 1 : 0;
    t.bmpAlphaCheck = rt->switchB ? 1 : 0;
    t.name = CopyString(rt->name ? rt->name : "");
    char16_t* color = rt->colorFile ? Widen(rt->colorFile) : nullptr;
    char16_t* alpha = rt->alphaFile ? Widen(rt->alphaFile) : nullptr;
    char16_t colorFull[kPathBufferSize], alphaFull[kPathBufferSize];
    // A file name that was given but could not be widened is a failure, while a name that was
    // never given is not.
    bool ok = (!rt->colorFile || color) && (!rt->alphaFile || alpha);
    if (ok && folder16_ && color) ok = MakeFullPathW(color, colorFull, folder16_) == 0;
    if (ok && folder16_ && alpha) ok = MakeFullPathW(alpha, alphaFull, folder16_) == 0;
    ModelTextureFiles files = {};
    if (ok) {
      // The request points into the widened names or the full-path buffers, so these are freed or
      // reused only once the load has returned.
      ModelTextureLoadRequest request = {color ? (folder16_ ? colorFull : color) : u"",
                                         alpha ? (folder16_ ? alphaFull : alpha) : nullptr,
                                         folder16_,
                                         rt->bumpMap,
                                         rt->bumpScale,
                                         t.turnFlag,
                                         t.bmpAlphaCheck,
                                         loader_,
                                         0,
                                         async_};
      ok = MV1LoadTextureFiles(&request, &files) == 0;
    }
    MemFree(color);
    MemFree(alpha);
    if (!ok) {
      WriteLogFmt("Read Model Convert Error : テクスチャ %s の読み込みに失敗しました\n", rt->name ? rt->name : "");
      return false;
    }
    MV1TakeTextureFiles(&t, files);
    // The file name is kept only when an image came from it, and as the model wrote it, without
    // the folder.
    if (files.colorImage && rt->colorFile) t.colorFileName = CopyString(rt->colorFile);
    if (files.alphaImage && rt->alphaFile) t.alphaFileName = CopyString(rt->alphaFile);
    t.addressU = rt->addressU;
    t.addressV = rt->addressV;
    t.filter = rt->filter;
    t.bumpMap = rt->bumpMap;
    t.bumpScale = rt->bumpScale;
  }
  return true;
}

void Converter::Materials() {
  int32_t i = 0;
  for (ReadModelMaterial* rm = model_->firstMaterial; rm; rm = rm->next, ++i) {
    ModelBaseMaterial& m = base_->materials[i];
    m.name = CopyString(rm->name ? rm->name : "");
    m.toonKind = rm->toonKind;
    m.diffuse = rm->diffuse;
    m.ambient = rm->ambient;
    m.specular = rm->specular;
    m.emissive = rm->emissive;
    m.power = rm->power;
    // A layer keeps its first eight textures.
    auto layer = [](int32_t count, ReadModelTexture* const* from, int32_t* outCount, ModelMaterialLayer* out) {
      *outCount = count < kMaterialLayers ? count : kMaterialLayers;
      for (int32_t k = 0; k < *outCount; ++k) {
        out[k].textureIndex = from[k]->index;
        out[k].blend = from[k]->layerBlend;
      }
    };
    layer(rm->diffuseTextureCount, rm->diffuseTextures, &m.diffuseLayerCount, m.diffuseLayers);
    layer(rm->sphereTextureCount, rm->sphereTextures, &m.sphereLayerCount, m.sphereLayers);
    layer(rm->normalTextureCount, rm->normalTextures, &m.normalLayerCount, m.normalLayers);
    // A gradient is either a texture of the model, stored by its index, or a plain number taken
    // over as it is; the texture wins when there is one.
    m.toonDiffuseGradient = rm->toonDiffuseGradient ? rm->toonDiffuseGradient->index : rm->toonDiffuseGradientNumber;
    m.toonSpecularGradient =
        rm->toonSpecularGradient ? rm->toonSpecularGradient->index : rm->toonSpecularGradientNumber;
    m.diffuseGradientBlend = rm->diffuseGradientBlend;
    m.specularGradientBlend = rm->specularGradientBlend;
    m.outlineWidth = rm->outlineWidth;
    m.outlineMinWidth = rm->outlineMinWidth;
    m.outlineColor = rm->outlineColor;
    m.blendMode = rm->blendMode;
    m.blendParam = rm->blendParam;
  }
  base_->materialCount = i;
}

// The frame's translation, rotation with its order and scale from its
// local matrix, when the reader gave one.
void SetFrameTransform(const ReadModelFrame& rf, ModelBaseFrame* f) {
  // The reader's separate values go in first and serve as defaults; the local matrix then
  // overrides the translation, rotation or scale it says something about.
  f->translation = rf.translation;
  f->scale = rf.scale;
  f->rotation = rf.rotation;
  f->rotationOrder = rf.rotationOrder;
  f->quaternion = rf.quaternion;
  Matrix4x4 m = rf.localMatrix;
  // A zero translation in the matrix leaves the reader's value in place. Otherwise it is taken
  // over and cleared from m, so that the steps below see rotation and scale alone.
  if ((std::fabs(m.m[12]) + std::fabs(m.m[13]) + std::fabs(m.m[14])) != 0.0f) {
    f->translation = {m.m[12], m.m[13], m.m[14]};
    m.m[12] = m.m[13] = m.m[14] = 0.0f;
  }
  Matrix4x4 n = m;
  for (int r = 0; r < 3; ++r) {
    float length =
        std::sqrt(m.m[4 * r] * m.m[4 * r] + m.m[4 * r + 1] * m.m[4 * r + 1] + m.m[4 * r + 2] * m.m[4 * r + 2]);
    // Dividing each row by its length takes the scale out: a row of (0, 2, 0) becomes (0, 1, 0).
    for (int c = 0; c < 3; ++c) n.m[4 * r + c] = m.m[4 * r + c] / length;
  }
  Matrix4x4 s = m;
  // Exact comparison on purpose of the test: with an unrotated matrix the reader's rotation and
  // order stay, and the diagonal of m is the scale already.
  const bool noRotation = n.m[0] == 1.0f && n.m[5] == 1.0f && n.m[10] == 1.0f && n.m[1] == 0.0f && n.m[2] == 0.0f &&
                          n.m[4] == 0.0f && n.m[6] == 0.0f && n.m[8] == 0.0f && n.m[9] == 0.0f;
  if (!noRotation) {
    using Decompose = int (*)(const Matrix4x4*, float*, float*, float*);
    using Build = int (*)(Matrix4x4*, float, float, float);
    struct Order {
      Decompose decompose;
      Build build;
      int code;
    };
    // clang-format off
    static const Order kOrders[6] = {{&DecomposeEulerXYZ, &BuildEulerMatrixXYZ, 0},
                                     {&DecomposeEulerXZY, &BuildEulerMatrixXZY, 1},
                                     {&DecomposeEulerYXZ, &BuildEulerMatrixYXZ, 3},
                                     {&DecomposeEulerYZX, &BuildEulerMatrixYZX, 2},
                                     {&DecomposeEulerZXY, &BuildEulerMatrixZXY, 4},
                                     {&DecomposeEulerZYX, &BuildEulerMatrixZYX, 5}};
    // clang-format on
    Matrix4x4 r = {};
    float x = 0, y = 0, z = 0;
    int code = -1;
    // The first order whose angles rebuild the matrix to within 1e-5 is taken, so the sequence of
    // the table decides when several would do. The codes are stored in the base and do not follow
    // that sequence.
    for (const Order& o : kOrders) {
      o.decompose(&n, &x, &y, &z);
      o.build(&r, x, y, z);
      if (IsRotationPartNear(&r, &n, 1e-5f)) {
        code = o.code;
        break;
      }
    }
    // When no order rebuilds the matrix closely, as a sheared one may not, the XYZ angles are used
    // as an approximation.
    if (code < 0) {
      DecomposeEulerXYZ(&n, &x, &y, &z);
      BuildEulerMatrixXYZ(&r, x, y, z);
      code = 0;
    }
    f->rotation = {x, y, z};
    f->rotationOrder = code;
    Matrix4x4 inverse;
    InvertMatrix(&inverse, &r);
    // The matrix is scale times rotation, so multiplying by the inverse rotation leaves the scale
    // on the diagonal. Rows (0, 2, 0), (-1, 0, 0), (0, 0, 1) are a quarter turn with scale (2, 1,
    // 1).
    MultiplyMatrix(&s, &m, &inverse);
  }
  auto outside = [](float v) { return v < 0.99999f || v > 1.00001f; };
  // Rounding in the steps above can move a scale of 1 slightly, so the reader's scale stays unless
  // some axis is off by more than 0.00001.
  if (outside(s.m[0]) || outside(s.m[5]) || outside(s.m[10])) f->scale = {s.m[0], s.m[5], s.m[10]};
}

// Fills the frames in list order and packs each one's meshes at once, which keeps a frame's
// positions, normals and meshes together. A parent has to come before its children, because its
// converted pointer is read when they are linked.
bool Converter::Frames() {
  ModelBaseRecord* b = base_;
  int32_t i = 0;
  for (ReadModelFrame* rf = model_->firstFrame; rf; rf = rf->next, ++i) {
    ModelBaseFrame* f = &b->frames[i];
    b->frameCount = i + 1;
    f->base = b;
    f->smoothingAngle = rf->smoothingAngle;
    f->rebuildNormals = model_->alwaysMakeNormals;
    f->name = CopyString(rf->name ? rf->name : "");
    rf->converted = f;
    ModelBaseFrame* parent = rf->parent ? rf->parent->converted : nullptr;
    f->parent = parent;
    // The same code links children and top frames: last and first point either into the parent or
    // into the base. The previous last frame gets this one as its next sibling, and an empty chain
    // starts with it.
    ModelBaseFrame** last = parent ? &parent->lastChild : &b->lastTopFrame;
    ModelBaseFrame** first = parent ? &parent->firstChild : &b->firstTopFrame;
    f->previousSibling = *last;
    if (*last)
      (*last)->nextSibling = f;
    else
      *first = f;
    *last = f;
    if (!parent) b->topFrameCount++;
    SetFrameTransform(*rf, f);
    f->sourceWords[0] = rf->subtreeMeshSlots;
    f->sourceWords[1] = rf->descendantCount;
    // Start and count must be the ones PrepareFrames used for its word totals, or the masks would
    // run past the area reserved for them.
    MakeBitRangeMask(&f->drawChange, b->drawMasks + drawMaskFill_, frameNumber_[i] + 1,
                     rf->subtreeMeshSlots + rf->descendantCount + 1);
    drawMaskFill_ += static_cast<uint32_t>(f->drawChange.maskWordCount);
    MakeBitRangeMask(&f->matrixChange, b->matrixMasks + matrixMaskFill_, i + 1, rf->descendantCount + 1);
    matrixMaskFill_ += static_cast<uint32_t>(f->matrixChange.maskWordCount);
    f->index = i;
    f->maxWeights = rf->mostInfluences;
    f->positionStride = 12 + 8 * rf->mostInfluences;
    f->ignoreParent = rf->ignoreParent ? 1 : 0;
    f->flags = (rf->visible ? 1u : 0u) | (rf->ignoreParent ? 2u : 0u);
    if (!FrameMeshes(rf, f)) return false;
  }
  return true;
}

// Packs the frame's meshes one after another, each with its normals, positions and skin bones
// before its vertices. The bases taken at the top of the loop turn the mesh's own numbers into
// frame numbers, and ShapeMeshes comes last because it reads the finished vertices and lists.
bool Converter::FrameMeshes(ReadModelFrame* rf, ModelBaseFrame* f) {
  int32_t number = frameNumber_[f->index] + 1;
  for (ReadModelMesh* mesh = rf->firstMesh; mesh; mesh = mesh->nextInFrame) {
    // Read before the counts grow: if the first mesh has 100 positions, the second mesh's position
    // 0 becomes number 100 of the frame.
    const int32_t positionBase = f->positionCount, normalBase = f->normalCount;
    // Normals and positions join the frame's arrays.
    if (!f->normals && mesh->normalCount)
      f->normals = reinterpret_cast<ModelNormal*>(part_[kPartNormals] + partFill_[kPartNormals]);
    for (int32_t k = 0; k < mesh->normalCount; ++k) {
      ModelNormal& n = reinterpret_cast<ModelNormal*>(part_[kPartNormals] + partFill_[kPartNormals])[k];
      n = {mesh->normals[k], {0, 0, 0}, {0, 0, 0}};
    }
    partFill_[kPartNormals] += uint64_t{static_cast<uint32_t>(mesh->normalCount)} * sizeof(ModelNormal);
    f->normalCount += mesh->normalCount;
    // Set at the first mesh that has positions; those of later meshes follow directly, so the
    // frame sees one array.
    if (!f->positions && mesh->positionCount) f->positions = part_[kPartPositions] + partFill_[kPartPositions];
    // Skin weights are numbered on from the earlier meshes: after a mesh with 3 of them, weight 0
    // of the next is used bone 3.
    const int32_t usedBase = f->usedBoneCount;
    const uint32_t stride = static_cast<uint32_t>(f->positionStride);
    const ReadModelMeshWork* work = mesh->work;
    for (int32_t k = 0; k < mesh->positionCount; ++k) {
      unsigned char* at =
          part_[kPartPositions] + partFill_[kPartPositions] + uint64_t{static_cast<uint32_t>(k)} * stride;
      std::memcpy(at, &mesh->positions[k], 12);
      auto* pairs = reinterpret_cast<BoneWeightPair*>(at + 12);
      int32_t n = 0;
      if (work->faceKind) {
        // The position's bones in increasing order, numbered in the frame's
        // used-bone list.
        for (uint32_t i = work->weightStart[k]; i < work->weightEnd[k] && n < f->maxWeights; ++i)
          pairs[n++] = {static_cast<int32_t>(work->weights[i].skinWeight) + usedBase, work->weights[i].weight};
      }
      // Every position has maxWeights pairs whether it needs them or not; a bone of -1 with weight
      // 0 fills the rest.
      for (; n < f->maxWeights; ++n) pairs[n] = {-1, 0.0f};
    }
    partFill_[kPartPositions] += uint64_t{static_cast<uint32_t>(mesh->positionCount)} * stride;
    f->positionCount += mesh->positionCount;
    // A skin bone entry per skin weight, each used by this frame.
    for (int32_t j = 0; j < mesh->skinWeightCount; ++j) {
      const ReadModelSkinWeight* w = mesh->skinWeights[j];
      if (w->boneFrame == -1) {
        WriteLogFmt(
            "Read Model Convert Error : フレーム %s "
            "のスキニングメッシュのスキンウエイト情報で一致するノードの無いリンク情報がありました\n",
            f->name);
        return false;
      }
      ModelSkinBoneEntry& e = base_->skinBones[skinFill_];
      ConvertMatrixTo4x3(&e.offset, &w->offset);
      const float* m = w->offset.m;
      // True when the rotation and scale part is exactly the identity, so that the offset does
      // nothing but move.
      e.translationOnly = m[0] == 1.0f && m[1] == 0.0f && m[2] == 0.0f && m[4] == 0.0f && m[5] == 1.0f &&
                          m[6] == 0.0f && m[8] == 0.0f && m[9] == 0.0f && m[10] == 1.0f;
      e.boneFrame = w->boneFrame;
      e.userCount = 1;
      e.users = &base_->boneUsers[skinFill_];
      e.users[0] = {f->index, f->usedBoneCount};
      // Both counters rise together within a frame, so its pointers form one unbroken run from
      // this entry on.
      if (!f->usedBones) f->usedBones = &base_->usedBones[skinFill_];
      f->usedBones[f->usedBoneCount++] = &e;
      ++skinFill_;
      base_->skinBoneCount = static_cast<int32_t>(skinFill_);
      base_->usedBoneCount = static_cast<int32_t>(skinFill_);
      base_->boneUserCount = static_cast<int32_t>(skinFill_);
    }

    const int32_t firstMesh = static_cast<int32_t>(meshFill_);
    mesh->work->convertedFirst = firstMesh;
    mesh->work->positionBase = positionBase;
    if (!ConvertMesh(mesh, f, positionBase, normalBase, usedBase)) return false;
    if (!f->meshes && meshFill_ > static_cast<uint64_t>(firstMesh)) f->meshes = &base_->meshes[firstMesh];
    // The numbers go on from mesh to mesh across the frame: for a frame numbered 3 the first
    // converted mesh has number 4 and is passed as 5, matching the shift used for frames.
    for (uint64_t k = static_cast<uint64_t>(firstMesh); k < meshFill_; ++k)
      MakeBitRangeMask(&base_->meshes[k].drawChange, nullptr, number++ + 1, 0);
  }
  // The frame's meshes were added without any other frame's between them, so the distance to the
  // fill point is their count.
  f->meshCount = f->meshes ? static_cast<int32_t>(meshFill_ - static_cast<uint64_t>(f->meshes - base_->meshes)) : 0;
  ShapeMeshes(rf, f);
  return true;
}

// The frame's shapes, each with a run of shape meshes: for every converted
// mesh of the shape's mesh, the vertices the shape moves. A converted mesh
// the shape does not touch gets no shape mesh.
void Converter::ShapeMeshes(ReadModelFrame* rf, ModelBaseFrame* f) {
  ModelBaseRecord* b = base_;
  if (!rf->shapeCount) return;
  f->shapeCount = rf->shapeCount;
  // The shapes of a frame are stored as one run beginning at the current fill point.
  f->shapes = b->shapes + shapeFill_;
  for (ReadModelShape* rs = rf->firstShape; rs; rs = rs->nextInFrame) {
    ModelShape& shape = b->shapes[shapeFill_++];
    b->shapeCount = static_cast<int32_t>(shapeFill_);
    shape.frame = f;
    shape.name = CopyString(rs->name ? rs->name : "");
    ReadModelMesh* mesh = rs->mesh;
    // A shape whose mesh belongs to another frame keeps its name and place but gets no shape
    // meshes.
    if (mesh->frame != rf || !mesh->work) continue;
    for (int32_t slot = 0; slot < mesh->work->slotCount; ++slot) {
      ModelBaseMesh& m = b->meshes[mesh->work->convertedFirst + slot];
      ModelShapeMesh& sm = b->shapeMeshes[shapeMeshFill_];
      // Cleared first because a dropped record may have left its pointer to a mesh here.
      sm = {};
      sm.mesh = &m;
      sm.vertices = reinterpret_cast<ModelShapeVertex*>(part_[kPartShapeVertices] + partFill_[kPartShapeVertices]);
      for (int32_t v = 0; v < m.vertexCount; ++v) {
        const auto* vertex = reinterpret_cast<const ModelMeshVertex*>(
            static_cast<unsigned char*>(m.vertices) + uint64_t{static_cast<uint32_t>(v)} * m.vertexStride);
        // Back from the frame's position number to the mesh's own, which is how targetTable is
        // indexed.
        const int32_t position = vertex->positionIndex - mesh->work->positionBase;
        if (position < 0 || position >= mesh->positionCount) continue;
        const int32_t target = rs->targetTable[position];
        if (target < 0) continue;
        const ReadModelShapeVertex& from = rs->vertices[target];
        // The record holds the mesh vertex number, so a position that was split into three
        // vertices by its normals or UVs yields three records from one shape vertex. They come out
        // in increasing vertex order.
        sm.vertices[sm.vertexCount++] = {v, from.positionOffset, rs->hasNormals ? from.normal : Vector3{0, 0, 0}};
      }
      if (!sm.vertexCount) {
        sm.vertices = nullptr;
        continue;  // dropped; its place is taken by the next
      }
      partFill_[kPartShapeVertices] += uint64_t{static_cast<uint32_t>(sm.vertexCount)} * sizeof(ModelShapeVertex);
      b->shapeVertexFill += sm.vertexCount;
      if (!shape.meshes) shape.meshes = &sm;
      shape.meshCount++;
      ++shapeMeshFill_;
      b->shapeMeshCount = static_cast<int32_t>(shapeMeshFill_);
      // Several shapes may move the same mesh, but its vertices are counted into the work sizes
      // once. Free-bone lists are counted in bytes because their stride differs from slot to slot.
      if (!m.shapeMesh) {
        // What each instance sizes its morph work areas by, once per mesh.
        m.shapeMesh = 1;
        ModelShapeWorkSizes& w = b->shapeWork;
        w.shapeVertices += m.vertexCount;
        for (int32_t l = 0; l < m.listCount; ++l) {
          const ModelTriangleList& list = m.lists[l];
          // clang-format off
          if (list.skinningType == kSkinRigid) w.rigidVertices += list.vertexCount;
          else if (list.skinningType == kSkin4Bones) w.skin4Vertices += list.vertexCount;
          else if (list.skinningType == kSkin8Bones) w.skin8Vertices += list.vertexCount;
          else w.freeWeightBytes += list.vertexCount * list.vertexStride;
          // clang-format on
        }
      }
    }
  }
}

// A mesh of the base for one material slot of the read mesh, placed at the
// fill points of its parts.
ModelBaseMesh& Converter::StartSlotMesh(const ReadModelMesh* mesh, int32_t slotIndex, ModelBaseFrame* f) {
  ModelBaseRecord* b = base_;
  // The fill point moves even when the slot turns out to have no faces, which ShapeMeshes relies
  // on to find the mesh of a slot.
  ModelBaseMesh& m = b->meshes[meshFill_++];
  b->meshCount = static_cast<int32_t>(meshFill_);
  const ReadModelMaterial* material = mesh->materialCount ? mesh->materials[slotIndex] : nullptr;
  m.frame = f;
  m.material = material ? &b->materials[material->index] : nullptr;
  m.visible = 1;
  m.cullMode = 1;
  m.uvSetCount = mesh->work->slots[slotIndex].uvSets;
  m.uvComponents = 2;
  m.vertexStride = kMeshVertexHeadBytes + 8 * m.uvSetCount;
  // The parts' fill points stay where they are until SlotFaces knows how many vertices and faces
  // there are.
  m.vertices = part_[kPartMeshVertices] + partFill_[kPartMeshVertices];
  m.faces = reinterpret_cast<ModelMeshFace*>(part_[kPartFaces] + partFill_[kPartFaces]);
  m.lists = b->lists + listFill_;
  return m;
}

// Vertices and faces: identical corners of one position, in faces of one
// kind and bone list, share a vertex.
void Converter::SlotFaces(const ReadModelMesh* mesh, int32_t slotIndex, ModelBaseMesh& m, int32_t positionBase,
                          int32_t normalBase) {
  const ReadModelMeshWork* work = mesh->work;
  const ReadModelMaterial* material = mesh->materialCount ? mesh->materials[slotIndex] : nullptr;
  const uint32_t stride = static_cast<uint32_t>(m.vertexStride);
  auto vertexAt = [&](uint32_t v) { return static_cast<unsigned char*>(m.vertices) + uint64_t{v} * stride; };
  // The chains start empty for each slot, so vertices are not shared between converted meshes.
  for (int32_t p = 0; p < mesh->positionCount; ++p) chainHead_[p] = UINT32_MAX;
  const FloatColor white = {1, 1, 1, 1}, none = {0, 0, 0, 0};
  const uint32_t specular = PackColor(material ? material->specular : none);
  unsigned char candidate[kMeshVertexHeadBytes + 8 * kMaterialLayers];
  for (int32_t fi = 0; fi < mesh->faceCount; ++fi) {
    const ReadModelFace& face = mesh->faces[fi];
    if (face.materialIndex != slotIndex) continue;
    const uint32_t kind = work->faceKind ? work->faceKind[fi] : 0;
    // The kind goes into the upper 16 bits and the bone list into the lower: eight-bone list 5 is
    // 0x20005. Rigid and free-bone faces have no bone list and use 0xFFFF, and SlotLists builds
    // the same values.
    const uint32_t group = kind << 16 | ((kind == 1 || kind == 2) ? work->faceList[fi] : 0xFFFFu);
    faceGroup_[m.faceCount] = group;
    ModelMeshFace& out = m.faces[m.faceCount++];
    out.skinningType = static_cast<uint16_t>(kind);
    // A placeholder until FillList puts the face into a list and writes that list's number.
    out.listIndex = 0xFFFF;
    for (int c = 0; c < 3; ++c) {
      // The whole candidate is zeroed because vertices are compared byte by byte; a UV set without
      // data must be equal in two candidates.
      std::memset(candidate, 0, sizeof candidate);
      auto* v = reinterpret_cast<ModelMeshVertex*>(candidate);
      const int32_t position = face.positionIndices[c];
      v->positionIndex = position + positionBase;
      v->normalIndex = face.normalIndices[c] + normalBase;
      v->outlineWeight = mesh->edgeWeights ? mesh->edgeWeights[position] : 0.0f;
      // Vertex colours come before the material's colour, and white is used when there is neither.
      const FloatColor diffuse = mesh->colors ? mesh->colors[face.colorIndices[c]]
                                 : material   ? material->diffuse
                                              : white;
      v->diffuse = PackColor(diffuse);
      v->specular = specular;
      // One vertex that is not fully opaque is enough to mark the mesh.
      if ((v->diffuse >> 24) != 255) m.vertexAlpha = 1;
      auto* uv = reinterpret_cast<float*>(candidate + kMeshVertexHeadBytes);
      for (int s = 0; s < m.uvSetCount; ++s) {
        if (!mesh->uvs[s]) continue;
        uv[2 * s] = mesh->uvs[s][face.uvIndices[s][c]][0];
        uv[2 * s + 1] = mesh->uvs[s][face.uvIndices[s][c]][1];
      }
      uint32_t found = UINT32_MAX;
      // The chain holds vertices of this position alone, so the search is short. The group must
      // match too: a vertex shared by two groups would need a place in lists of different bones.
      for (uint32_t k = chainHead_[position]; k != UINT32_MAX; k = chainNext_[k]) {
        if (vertexGroup_[k] == group && std::memcmp(vertexAt(k), candidate, stride) == 0) {
          found = k;
          break;
        }
      }
      if (found == UINT32_MAX) {
        found = static_cast<uint32_t>(m.vertexCount++);
        std::memcpy(vertexAt(found), candidate, stride);
        vertexGroup_[found] = group;
        chainNext_[found] = chainHead_[position];
        chainHead_[position] = found;
      }
      out.vertices[c] = found;
    }
    // Exchanging the second and third corner turns the face over; (a, b, c) becomes (a, c, b).
    if (model_->reverseWinding) {
      uint32_t t = out.vertices[1];
      out.vertices[1] = out.vertices[2];
      out.vertices[2] = t;
    }
  }
  if (!m.faceCount) m.faces = nullptr;
  if (!m.vertexCount) m.vertices = nullptr;
  // From here the next mesh's vertices and faces begin right after the ones really used, not after
  // the upper bound.
  partFill_[kPartFaces] += uint64_t{static_cast<uint32_t>(m.faceCount)} * sizeof(ModelMeshFace);
  partFill_[kPartMeshVertices] += uint64_t{static_cast<uint32_t>(m.vertexCount)} * stride;
}

// One list: the faces of its group from `next` on, in face order; with
// `bounded` it closes once it holds more than 65,499 indices.
void Converter::FillList(const ReadModelSlotTable& slot, ModelBaseMesh& m, ModelBaseFrame* f, int32_t usedBase,
                         uint32_t kind, uint32_t group, bool bounded, int32_t* next) {
  ModelBaseRecord* b = base_;
  ModelTriangleList& list = b->lists[listFill_++];
  b->listCount = static_cast<int32_t>(listFill_);
  const int32_t number = m.listCount++;
  // Works because the parts for kinds 0 to 3 are the first four of VertexPart, in that order.
  const int part = kPartRigid + static_cast<int>(kind);
  const uint64_t vertexBytes = kind == 0   ? sizeof(RigidListVertex)
                               : kind == 1 ? sizeof(Skin4ListVertex)
                               : kind == 2 ? sizeof(Skin8ListVertex)
                                           : FreeStride(slot.maxBones);
  list.mesh = &m;
  list.skinningType = static_cast<uint16_t>(kind);
  list.vertexStride = static_cast<uint16_t>(vertexBytes);
  list.indices = b->indexArea + indexFill_;
  // The second index area lies indices_ entries after the first, so both use the same fill
  // counter.
  list.secondIndices = b->indexArea + indices_ + indexFill_;
  // Each list starts on a 16-byte border. Only the room is claimed here; the vertices are written
  // at the end of Run.
  list.vertexData = part_[part] + Align16(partFill_[part]);
  list.vertexIndices = reinterpret_cast<uint32_t*>(part_[kPartListVertexIndices] + partFill_[kPartListVertexIndices]);
  if (kind == 3) list.maxWeights = slot.maxBones;
  if (kind == 1 || kind == 2) {
    const ReadModelBoneList& bones = slot.boneLists[kind - 1][group & 0xFFFF];
    list.boneCount = bones.count;
    // Turns the mesh's bone numbers into those of the frame's used-bone list and marks the unused
    // places with -1.
    for (int k = 0; k < kMaxListBones; ++k) list.bones[k] = k < bones.count ? bones.bones[k] + usedBase : -1;
  }
  if (kind != 0) f->skinned = 1;
  // Vertices are numbered anew in each list, in the order in which its faces first use them, so
  // the map must be reset.
  for (int32_t k = 0; k < m.vertexCount; ++k) listVertexOf_[k] = -1;
  uint32_t indexCount = 0;
  // With 30,000 rigid faces the first list takes 21,834 of them, which is 65,502 indices, and
  // stops; next stays on the following face and the second list takes the other 8,166. The limit
  // is tested before a face is added, so no face is split.
  for (; *next < m.faceCount && (!bounded || indexCount <= kListIndexLimit); ++*next) {
    if (faceGroup_[*next] != group) continue;
    ModelMeshFace& face = m.faces[*next];
    face.listIndex = static_cast<uint16_t>(number);
    for (uint32_t corner : face.vertices) {
      if (listVertexOf_[corner] < 0) {
        listVertexOf_[corner] = list.vertexCount;
        list.vertexIndices[list.vertexCount++] = corner;
      }
      list.indices[indexCount++] = static_cast<uint16_t>(listVertexOf_[corner]);
    }
  }
  list.indexCount = static_cast<uint16_t>(indexCount);
  if (!list.vertexCount) {
    list.vertexData = nullptr;
    list.vertexIndices = nullptr;
  }
  indexFill_ += indexCount;
  partFill_[kPartListVertexIndices] += uint64_t{static_cast<uint32_t>(list.vertexCount)} * 4;
  const uint64_t bytes = uint64_t{static_cast<uint32_t>(list.vertexCount)} * vertexBytes;
  // Must round up as the vertexData line did, so that the fill ends exactly behind this list.
  partFill_[part] = Align16(partFill_[part]) + bytes;
  if (kind == 0) b->fill.rigidVertices += list.vertexCount;
  if (kind == 1) b->fill.skin4Vertices += list.vertexCount;
  if (kind == 2) b->fill.skin8Vertices += list.vertexCount;
  if (kind == 3) b->fill.freeWeightBytes += static_cast<int32_t>(bytes);
}

// Kinds in order: rigid lists (spare ones stay empty), a list per bone list
// of the four- and eight-bone kinds, then free-bone lists.
void Converter::SlotLists(const ReadModelSlotTable& slot, ModelBaseMesh& m, ModelBaseFrame* f, int32_t usedBase) {
  // The rigid lists share this cursor, each going on where the last one stopped. With 43,667 faces
  // three lists are reserved, the first two take 65,502 and 65,499 indices, and the third stays
  // empty.
  int32_t next = 0;
  for (int32_t l = 0; l < slot.rigidLists; ++l) FillList(slot, m, f, usedBase, 0, 0xFFFF, true, &next);
  for (uint32_t kind = 1; kind <= 2; ++kind) {
    if (!slot.triangles[kind]) continue;
    for (int32_t l = 0; l < slot.boneListCount[kind - 1]; ++l) {
      // The faces of different bone lists lie mixed in the mesh, so each list has to search from
      // the first face. No limit is needed because GroupFaces kept the lists small enough.
      next = 0;
      FillList(slot, m, f, usedBase, kind, kind << 16 | static_cast<uint32_t>(l), false, &next);
    }
  }
  next = 0;
  for (int32_t l = 0; l < slot.freeLists; ++l) FillList(slot, m, f, usedBase, 3, 3u << 16 | 0xFFFFu, true, &next);
  if (!m.listCount) m.lists = nullptr;
}

bool Converter::ConvertMesh(ReadModelMesh* mesh, ModelBaseFrame* f, int32_t positionBase, int32_t normalBase,
                            int32_t usedBase) {
  // The slots are packed strictly in turn: SlotLists needs the faceGroup_ and vertex numbers that
  // SlotFaces has just written, and the next slot overwrites them.
  for (int32_t slotIndex = 0; slotIndex < mesh->work->slotCount; ++slotIndex) {
    ModelBaseMesh& m = StartSlotMesh(mesh, slotIndex, f);
    SlotFaces(mesh, slotIndex, m, positionBase, normalBase);
    SlotLists(mesh->work->slots[slotIndex], m, f, usedBase);
  }
  return true;
}

// Runs after Frames, since a body takes the converted pointer of its frame.
bool Converter::Physics() {
  ModelBaseRecord* b = base_;
  int32_t i = 0;
  for (ReadModelRigidBody* rb = model_->firstRigidBody; rb; rb = rb->next, ++i) {
    ModelBaseRigidBody& body = b->rigidBodies[i];
    b->rigidBodyCount = i + 1;
    body.index = i;
    body.name = CopyString(rb->name ? rb->name : "");
    body.frame = rb->frame ? rb->frame->converted : nullptr;
    PhysicsRigidBodyInfo& info = body.info;
    info.group = rb->group;
    info.mask = rb->groupMask;
    info.shape = rb->shape;
    std::memcpy(info.size, rb->size, sizeof info.size);
    info.position = rb->position;
    std::memcpy(info.rotation, rb->rotation, sizeof info.rotation);
    info.mass = rb->mass;
    info.linearDamping = rb->linearDamping;
    info.angularDamping = rb->angularDamping;
    info.restitution = rb->restitution;
    info.friction = rb->friction;
    info.mode = rb->mode;
  }
  i = 0;
  for (ReadModelJoint* rj = model_->firstJoint; rj; rj = rj->next, ++i) {
    ModelBaseJoint& joint = b->joints[i];
    b->jointCount = i + 1;
    joint.index = i;
    joint.name = CopyString(rj->name ? rj->name : "");
    // All bodies are in place by now, and CheckRecords has tested both numbers against the body
    // count.
    joint.bodies[0] = &b->rigidBodies[rj->bodies[0]];
    joint.bodies[1] = &b->rigidBodies[rj->bodies[1]];
    std::memcpy(joint.values, rj->values, sizeof joint.values);
  }
  return true;
}

bool Converter::Animations() {
  ModelBaseRecord* b = base_;
  uint64_t animFill = 0, keySetFill = 0;
  int32_t v = 0;
  for (ReadModelAnimSet* rs = model_->firstAnimSet; rs; rs = rs->next, ++v) {
    ModelBaseAnimSet& s = b->animSets[v];
    b->animSetCount = v + 1;
    s.name = CopyString(rs->name ? rs->name : "");
    s.index = v;
    s.length = rs->length;
    s.additive = rs->additive;
    s.matrixInterpolation = rs->matrixInterpolation;
    // Set before the animations are known; it goes back to null below if the set has none. The key
    // sets of an animation are handled the same way.
    s.anims = b->anims + animFill;
    for (ReadModelAnim* ra = rs->firstAnim; ra; ra = ra->nextInSet) {
      ModelBaseAnim& a = b->anims[animFill++];
      b->animCount = static_cast<int32_t>(animFill);
      s.animCount++;
      a.animSet = &s;
      a.frameIndex = ra->frameIndex;
      a.frame = &b->frames[ra->frameIndex];
      a.length = ra->length;
      a.word = ra->word;
      a.keySets = b->keySets + keySetFill;
      b->animTable[static_cast<uint64_t>(v) * static_cast<uint32_t>(b->frameCount) +
                   static_cast<uint32_t>(ra->frameIndex)] = &a;
      for (ReadModelKeySet* rk = ra->firstKeySet; rk; rk = rk->nextInAnim) {
        ModelAnimKeySet& k = b->keySets[keySetFill++];
        b->keySetCount = static_cast<int32_t>(keySetFill);
        a.keySetCount++;
        k.type = rk->type;
        k.channel = rk->target;
        k.explicitTimes = rk->timeForm == ReadKeyTimeForm::kPerKey ? 1 : 0;
        k.morphTarget = rk->targetNumber;
        k.keyCount = rk->keyCount;
        const uint64_t keyBytes =
            uint64_t{static_cast<uint32_t>(rk->keyCount)} * static_cast<uint32_t>(ReadModelKeySize(rk->type));
        // Key data of all sets shares one byte area: first a set's values, then its times if each
        // key has one. Sets without them store a start and a step instead.
        auto* at = static_cast<unsigned char*>(b->keyData) + b->keyFill;
        if (keyBytes) std::memcpy(at, rk->keys, static_cast<size_t>(keyBytes));
        k.values = at;
        b->keyFill += static_cast<uint32_t>(keyBytes);
        if (rk->timeForm == ReadKeyTimeForm::kPerKey) {
          const uint64_t timeBytes = uint64_t{static_cast<uint32_t>(rk->keyCount)} * 4;
          auto* times = static_cast<unsigned char*>(b->keyData) + b->keyFill;
          if (timeBytes) std::memcpy(times, rk->times, static_cast<size_t>(timeBytes));
          k.times = reinterpret_cast<float*>(times);
          b->keyFill += static_cast<uint32_t>(timeBytes);
        } else {
          k.timeStep = rk->timeStep;
          k.startTime = rk->startTime;
        }
      }
      if (!a.keySetCount) a.keySets = nullptr;
    }
    if (!s.animCount) s.anims = nullptr;
  }
  return true;
}

// The vertex block at its exact size: every part copied from the working
// block, every pointer into it moved along.
bool Converter::ExactVertexBlock() {
  ModelBaseRecord* b = base_;
  if (!tempBlock_) return true;
  // Sized like the working block, with 16 bytes for aligning the start, but from the bytes used
  // instead of the upper bounds.
  uint64_t total = 16;
  for (uint64_t fill : partFill_) total += Align16(fill);
  void* block = MemAlloc(static_cast<uint32_t>(total), __FILE__, __LINE__);
  if (!block)
    return FailPlain("Read Model Convert Error : 頂点座標と頂点法線を格納するメモリ領域の確保に失敗しました\n");
  unsigned char* to[kPartCount];
  auto* at = reinterpret_cast<unsigned char*>(Align16(reinterpret_cast<uintptr_t>(block)));
  // The bytes skipped by the alignment are cleared, so the block has no unset bytes at its head.
  std::memset(block, 0, static_cast<size_t>(at - static_cast<unsigned char*>(block)));
  for (int p = 0; p < kPartCount; ++p) {
    to[p] = at;
    // The lists' working vertices are made from the finished records later;
    // everything else is copied.
    if (p <= kPartFree)
      std::memset(at, 0, static_cast<size_t>(partFill_[p]));
    else if (partFill_[p])
      std::memcpy(at, part_[p], static_cast<size_t>(partFill_[p]));
    // The gaps of alignment (and the rigid lists' gaps) read as zeros.
    std::memset(at + partFill_[p], 0, static_cast<size_t>(Align16(partFill_[p]) - partFill_[p]));
    at += Align16(partFill_[p]);
  }
  std::memset(at, 0, static_cast<size_t>(static_cast<unsigned char*>(block) + total - at));
  // A pointer keeps its distance from the start of its part: one that lay 96 bytes into the old
  // part lies 96 bytes into the new. Null pointers stay null, and part_ must still hold the old
  // addresses.
  auto move = [&](auto*& pointer, int p) {
    if (!pointer) return;
    auto* raw = reinterpret_cast<unsigned char*>(pointer);
    pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(to[p] + (raw - part_[p]));
  };
  for (int32_t i = 0; i < b->frameCount; ++i) {
    move(b->frames[i].positions, kPartPositions);
    move(b->frames[i].normals, kPartNormals);
  }
  for (int32_t i = 0; i < b->meshCount; ++i) {
    move(b->meshes[i].vertices, kPartMeshVertices);
    move(b->meshes[i].faces, kPartFaces);
  }
  for (int32_t i = 0; i < b->listCount; ++i) {
    ModelTriangleList& l = b->lists[i];
    move(l.vertexIndices, kPartListVertexIndices);
    static const int kKindPart[4] = {kPartRigid, kPartSkin4, kPartSkin8, kPartFree};
    move(l.vertexData, kKindPart[l.skinningType & 3]);
  }
  for (int32_t i = 0; i < b->shapeMeshCount; ++i) move(b->shapeMeshes[i].vertices, kPartShapeVertices);
  // An empty part gives null and not the address of whatever part comes next.
  auto area = [&](int p) { return partFill_[p] ? to[p] : nullptr; };
  b->rigidVertices = reinterpret_cast<RigidListVertex*>(area(kPartRigid));
  b->skin4Vertices = reinterpret_cast<Skin4ListVertex*>(area(kPartSkin4));
  b->skin8Vertices = reinterpret_cast<Skin8ListVertex*>(area(kPartSkin8));
  b->freeWeightVertices = area(kPartFree);
  b->listVertexIndices = reinterpret_cast<uint32_t*>(area(kPartListVertexIndices));
  b->faces = reinterpret_cast<ModelMeshFace*>(area(kPartFaces));
  b->normals = reinterpret_cast<ModelNormal*>(area(kPartNormals));
  b->positions = area(kPartPositions);
  b->meshVertices = area(kPartMeshVertices);
  b->shapeVertices = reinterpret_cast<ModelShapeVertex*>(area(kPartShapeVertices));
  // These counts are worked out from the bytes used; FillList has already counted the vertices of
  // the four list kinds.
  b->fill.listVertexIndexCount = static_cast<int32_t>(partFill_[kPartListVertexIndices] / 4);
  b->fill.faceCount = static_cast<int32_t>(partFill_[kPartFaces] / sizeof(ModelMeshFace));
  b->fill.normalCount = static_cast<int32_t>(partFill_[kPartNormals] / sizeof(ModelNormal));
  b->fill.positionBytes = static_cast<int32_t>(partFill_[kPartPositions]);
  b->fill.meshVertexBytes = static_cast<int32_t>(partFill_[kPartMeshVertices]);
  b->vertexBlock = block;
  b->vertexBlockSize = static_cast<uint32_t>(total);
  // Freed after the last pointer has been moved, because the distances are taken from the old
  // block.
  MemFree(tempBlock_);
  tempBlock_ = nullptr;
  return true;
}

// Runs the steps in the order their data needs and returns the handle, or -1 after the first step
// that fails. Up to LayOut nothing is written to a base; from there on the destructor clears up a
// base that was begun.
int Converter::Run() {
  if (!Folder()) return -1;
  // Comes first because CheckRecords later tests the key sets and adds up their bytes.
  PrepareReadModelKeySets(model_);
  if (!ShapeTargets()) return -1;
  for (ReadModelMesh* mesh = model_->firstMesh; mesh; mesh = mesh->next)
    if (!PrepareMesh(mesh)) return -1;
  // The order is fixed: PrepareFrames reads the slots of every mesh, and LayOut reads the totals
  // of both calls before it.
  if (!PrepareFrames() || !CheckRecords() || !LayOut()) return -1;
  if (!Animations() || !Textures()) return -1;
  Materials();
  if (!Frames() || !Physics() || !ExactVertexBlock()) return -1;
  ModelBaseRecord* b = base_;
  for (int32_t i = 0; i < b->meshCount; ++i) {
    ModelBaseMesh& m = b->meshes[i];
    for (int32_t l = 0; l < m.listCount; ++l) {
      // Frame totals are summed from the finished lists, three indices to a triangle; empty lists
      // add nothing.
      m.frame->triangleCount += m.lists[l].indexCount / 3;
      m.frame->listVertexCount += m.lists[l].vertexCount;
      b->totalListVertices += m.lists[l].vertexCount;
    }
  }
  b->indexFill = static_cast<int32_t>(indexFill_);
  // A failure here leaves the entries as they are: the base works all the same.
  OptimizeSkinningMesh(b);
  // Looks at the alpha of the material alone; vertex alpha does not switch the culling off. Meshes
  // without a material keep theirs.
  if (model_->noCullingForTranslucent) {
    for (int32_t i = 0; i < b->meshCount; ++i)
      if (b->meshes[i].material && b->meshes[i].material->diffuse.a < 1.0f) b->meshes[i].cullMode = 0;
  }
  MV1BuildBaseFrameMatrices(b);
  const ModelLoadSettings& settings = info_->settings;
  // Merging and recalculating work on the base through its handle, so they come after the vertex
  // block has its final form. The handle is still owned here, and a failure deletes the base.
  if (settings.mergeVertices && MV1OptimizeBaseVertices(handle_) != 0) return -1;
  if (settings.recalculateNormals && MV1RecalcBaseNormals(handle_, settings.smoothingAngle, async_) != 0) return -1;
  // Tangents and list vertices are made last, after the steps that may still change vertices and
  // normals.
  for (int32_t i = 0; i < b->meshCount; ++i) MV1CalcTangents(&b->meshes[i]);
  for (int32_t i = 0; i < b->listCount; ++i) {
    MV1SetupTriangleListVertices(&b->lists[i]);
    MV1FilterTriangleList(&b->lists[i]);
  }
  // Gives the base to the caller: with handle_ at -1 the destructor leaves it alone.
  int handle = handle_;
  handle_ = -1;
  return handle;
}

}  // namespace

int ConvertReadModel(const ModelLoadInfo* info, ReadModel* model, const char* folder,
                     const ModelUserFileLoader* textureLoader, int async) {
  // The converter lives for this call only, so its scratch memory and, after a failure, its base
  // are gone on return. The read model remains the caller's, with its meshes triangulated and work
  // records attached.
  Converter converter(info, model, folder, textureLoader, async);
  return converter.Run();
}

}  // namespace zt
