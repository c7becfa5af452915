// The steps the PMD and PMX readers take alike once each has parsed its file:
// the bone frames in their bind pose, the mesh arrays, the skin weights per
// bone, the IK chains in solve order and the morph mesh. Each logs its
// failures behind the reader's prefix ("PMD Load Error : " or
// "PMX Load Error : "), so that both readers keep their own lines.
#pragma once

#include <cstdint>

#include "engine/math/math_api.h"
#include "engine/model/model_load.h"
#include "engine/model/work_memory.h"
#include "engine/model_import/mmd_kinds.h"
#include "engine/model_import/mmd_records.h"
#include "engine/model_import/pmd_bytes.h"
#include "engine/model_import/read_model.h"
#include "engine/model_import/vmd_bake.h"

namespace zt {

// Logs one formatted line; false, so that a step can `return MmdFail(...)`.
bool MmdFail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The matrix of a translation alone.
Matrix4x4 MmdTranslation(Vector3 t);

// The file's path and name in the model, with the winding and culling both
// formats use. False after the prefixed line.
bool CopyMmdPaths(ReadModel* model, const ModelLoadInfo* info, const char* prefix);

// Puts a bone whose parent's frame exists (or that has none) into its frame
// in the bind pose: its head at `head` in model space, no rotation. Parents
// come before their children, so the parent's world matrix, a translation,
// is already set.
template <class FileBone>
void PlaceBoneAtBind(MmdBoneInfo<FileBone>* bone, const FileBone* record, ReadModelFrame* frame, Vector3 head,
                     const MmdBoneInfo<FileBone>* parent) {
  bone->headPosition = head;
  Vector3 t = head;
  if (parent) t = {t.x - parent->headPosition.x, t.y - parent->headPosition.y, t.z - parent->headPosition.z};
  frame->translation = t;
  frame->readerWorld = MmdTranslation(head);
  frame->readerBone = bone;
  bone->fileRecord = record;
  bone->frame = frame;
  bone->translation = bone->bindTranslation = t;
  bone->rotation = bone->bindRotation = bone->solveRotation = {0.0f, 0.0f, 0.0f, 1.0f};
  Vector3 world = t;
  if (parent) {
    const Matrix4x4& pw = parent->worldMatrix;
    world = {t.x + pw.m[12], t.y + pw.m[13], t.z + pw.m[14]};
  }
  bone->worldMatrix = MmdTranslation(world);
}

// The one mesh of the model in the frame: faces of three corners, and
// positions with edge weights, normals and `uvSets` UV sets for every vertex.
// Null after the prefixed line.
ReadModelMesh* AddMmdMesh(ReadModel* model, ReadModelFrame* frame, int32_t faces, int32_t vertices, int uvSets,
                          const char* prefix);

// The skin weight of a bone with `count` vertices, added to the mesh, its
// offset taking the vertices from the bone's head; the entries are left to
// fill. Null after the prefixed line.
template <class FileBone>
ReadModelSkinWeight* AddBoneSkinWeight(ReadModel* model, ReadModelMesh* mesh, const MmdBoneInfo<FileBone>& bone,
                                       uint32_t count, const char* prefix) {
  ReadModelSkinWeight* w = AddReadModelSkinWeight(model);
  if (w)
    w->entries = static_cast<ReadModelSkinWeightEntry*>(
        AllocReadModelMemory(model, uint64_t{count} * sizeof(ReadModelSkinWeightEntry)));
  if (!w || !w->entries) {
    MmdFail("%sスキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました\n", prefix);
    return nullptr;
  }
  const Vector3 head = bone.headPosition;
  w->offset = MmdTranslation({-head.x, -head.y, -head.z});
  w->boneFrame = bone.frame->index;
  mesh->skinWeights[mesh->skinWeightCount++] = w;
  return w;
}

// Links a chain into the solve list: by the key of its first link (its bone
// number), chains of equal keys in the order they come.
template <class FileBone, class Key>
void InsertInSolveOrder(MmdIkInfo<FileBone>** list, MmdIkInfo<FileBone>* ik, Key firstLink) {
  MmdIkInfo<FileBone>* at = *list;
  MmdIkInfo<FileBone>* before = nullptr;
  while (at && firstLink(at) < firstLink(ik)) {
    before = at;
    at = at->next;
  }
  ik->previous = before;
  ik->next = at;
  if (before)
    before->next = ik;
  else
    *list = ik;
  if (at) at->previous = ik;
}

// Moves the faces that touch the base vertices (old vertex numbers, each
// becoming morph-mesh vertex 0 .. count - 1 in order) into a new mesh in the
// frame, with copies of their vertices, material slots and skin weights; the
// first mesh keeps its other faces. oldToNew (the first mesh's position
// count of entries) receives the morph mesh's number of each old vertex or
// -1. The morph mesh, or null after the prefixed line.
ReadModelMesh* SplitMorphMesh(ReadModel* model, ReadModelFrame* frame, ReadModelMesh* mesh, const int32_t* base,
                              int32_t count, int32_t* oldToNew, const char* prefix);

// What a reader's load holds beside its parsed file: the load, the model it
// fills, the file cursor and work memory, and the records it builds for the
// baking; and the steps of its run that do not depend on the file's layout.
template <class Kind>
class MmdLoadState {
 public:
  MmdLoadState(const ModelLoadInfo* info, ReadModel* model) : info_(info), model_(*model) {}

 protected:
  // The start of the load's failure lines.
  static constexpr const char* kPrefix = Kind::kPrefix;

  // The file image in the cursor and the load's physics mode, then the
  // file's path and name in the model. False after the line.
  bool Begin() {
    in_.data = info_->fileData;
    in_.size = info_->fileSize > 0 ? static_cast<uint64_t>(info_->fileSize) : 0;
    physicsMode_ = info_->settings.physicsMode;
    return CopyMmdPaths(&model_, info_, kPrefix);
  }
  // The frame "Mesh", the model's first, which holds the mesh and the
  // morphs. False after the line.
  bool AddMeshFrame() {
    meshFrame_ = AddReadModelFrame(&model_, "Mesh", nullptr);
    return meshFrame_ || MmdFail("%sフレームオブジェクトの追加に失敗しました\n", kPrefix);
  }
  // False after the line when a number the load read is not finite.
  bool NumbersAreFinite() { return !in_.badNumber || MmdFail("%s数値が不正です\n", kPrefix); }
  // Bakes every motion found beside the model into it, over its first
  // boneCount bone records.
  void BakeMotions(int boneCount) {
    MmdBakeSource<Kind> source = {&model_, boneInfo_, boneCount, solveList_, &physics_, physicsMode_};
    BakeModelMotions(info_, &MmdMotionBaking<Kind>::BakeFound, &source);
  }

  const ModelLoadInfo* info_;
  ReadModel& model_;
  ByteCursor in_;
  WorkMemory work_;
  ModelPhysicsMode physicsMode_ = ModelPhysicsMode::kBake;
  ReadModelFrame* meshFrame_ = nullptr;
  ReadModelMesh* mesh_ = nullptr;
  typename Kind::Bone* boneInfo_ = nullptr;
  typename Kind::Ik* ikInfo_ = nullptr;
  typename Kind::Ik* solveList_ = nullptr;  // the chains in solve order
  typename Kind::Context physics_ = {};
};

// A reader's whole run: `Load` parses the file into the intermediate model
// (0, or -1 after its line); what a failed run made is ended.
template <class Load>
int ReadMmdModel(const ModelLoadInfo* info, ReadModel* model) {
  InitReadModel(model);
  Load load(info, model);
  if (load.Run() == 0) return 0;
  TermReadModel(model);
  return -1;
}

// Reads the model with `read` and converts it into a model base: its handle,
// or -1.
int LoadMmdModel(const ModelLoadInfo* info, int async, int (*read)(const ModelLoadInfo*, ReadModel*));

}  // namespace zt
