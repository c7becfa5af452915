/*
 * Turns the bytes of a PMD file into an intermediate model, through a chain of steps that stops at
 * the first one to fail. Walk finds where the sections start and keeps pointers into the file
 * image, and Check compares the indices in those records with the counts, so the building steps
 * index their arrays without testing again. Bone records come first because weights, IK chains and
 * physics point to them. The mesh must exist before weights and materials write into it, and the
 * morph step works on the finished mesh. Floats that are not finite only mark the shared cursor,
 * and that mark is tested once building is over.
 */
#include "engine/model_import/pmd_reader.h"

#include <cstring>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/text.h"
#include "engine/model/work_memory.h"
#include "engine/model_import/mmd_reader_parts.h"
#include "engine/model_import/pmd_bytes.h"
#include "engine/model_import/vmd_bake.h"

namespace zt {

namespace {

// The vertex count sits right behind these bytes. Only the signature and the version among them
// are looked at; the rest is passed over.
constexpr uint64_t kHeaderBytes = 283;
// Strides of the packed file records, not the size of any struct. They are 64-bit so that products
// such as vertexCount_ * kVertexBytes are computed in 64 bits and cannot wrap for a large 32-bit
// count.
constexpr uint64_t kVertexBytes = 38;
constexpr uint64_t kMaterialBytes = 70;
constexpr uint64_t kBoneBytes = 39;
constexpr uint64_t kRigidBodyBytes = 83;
// A 20-byte name, two 4-byte body numbers and 24 floats: 20 + 8 + 96 = 124.
constexpr uint64_t kJointBytes = 124;
// Ten names of 100 bytes each, which is why Materials finds name n at 100 * n.
constexpr uint64_t kToonNamesBytes = 1000;
constexpr int kToonNames = 10;
// Stands for "no bone" in parent and rigid body fields. It has to be tested before the comparison
// with boneCount_, which it would fail.
constexpr uint16_t kNoBone = 0xFFFF;
constexpr float kPi = 3.1415927f;
// "センター" and "ひざ" in cp932, so that every build compares the same bytes.
constexpr char kCentreName[] = "\x83\x5A\x83\x93\x83\x5E\x81\x5B";
// Searched for anywhere in a bone's name, so a left or right prefix does not matter.
constexpr char kKneeName[] = "\x82\xD0\x82\xB4";

const char kShort[] = "PMD Load Error : ファイルのデータが途中で終わっています\n";
const char kBadIndex[] = "PMD Load Error : %s の番号が範囲外です\n";

// Reads through a kept record pointer without moving the cursor. The cursor is passed only so that
// a component that is not finite marks it.
Vector3 LoadVector(ByteCursor* in, const unsigned char* p) {
  return {in->Checked(LoadLeFloat(p)), in->Checked(LoadLeFloat(p + 4)), in->Checked(LoadLeFloat(p + 8))};
}

// A fixed-size name field, which has no terminator when it is full.
void CopyField(char* out, const unsigned char* field, size_t bytes) {
  // The buffer needs bytes + 1 places, such as char[21] for a 20-byte name. Clearing the extra one
  // as well keeps a completely full field terminated.
  std::memset(out, 0, bytes + 1);
  std::memcpy(out, field, bytes);
}

void CutAtStar(char* name) {
  // "a.bmp*b.sph" becomes "a.bmp", and a name that starts with the star becomes empty, which
  // Materials takes as no texture.
  if (char* star = FindChar(name, '*')) *star = '\0';
}

// Holds the state of one load. The section pointers and the IK, body and joint records refer
// straight into info_->fileData, so the file image has to stay in place until the motions are
// baked.
class PmdLoad : public MmdLoadState<PmdKind> {
 public:
  using MmdLoadState::MmdLoadState;
  // 0 with the intermediate model filled, or -1 after a logged failure.
  int Run();

 private:
  // Each step returns false to stop the chain in Run; a true from a step also covers the case
  // where it had nothing to do.
  bool Walk();
  bool Check();
  bool BoneFrames();
  bool Mesh();
  bool SkinWeights();
  bool IkChains();
  bool PhysicsRecords();
  bool RuntimePhysics();
  bool Materials();
  bool MorphMesh();

  uint32_t vertexCount_ = 0, indexCount_ = 0, materialCount_ = 0;
  uint16_t boneCount_ = 0, ikCount_ = 0, skinCount_ = 0;
  const unsigned char *vertices_ = nullptr, *indices_ = nullptr, *materials_ = nullptr, *bones_ = nullptr;
  // IK and skin records vary in length, so they cannot be reached by a stride. Walk stores one
  // pointer per record instead.
  const unsigned char** ikRecords_ = nullptr;
  const unsigned char** skinRecords_ = nullptr;
  const unsigned char* toonNames_ = nullptr;  // null: absent
  // Set only once the body and joint sections have both been measured. rigidBodyCount_ can be
  // non-zero while this is false, for example when physics is switched off, so later steps must
  // test this flag and not the count.
  bool physicsPresent_ = false;
  uint32_t rigidBodyCount_ = 0, jointCount_ = 0;
  const unsigned char *rigidBodies_ = nullptr, *joints_ = nullptr;
};

// One walk over the sections: every count is checked against what is left
// of the file before its records are used.
bool PmdLoad::Walk() {
  ByteCursor& in = in_;
  in.position = kHeaderBytes;
  vertexCount_ = in.U32();
  // Has to come before the pointer is kept and the records are skipped. CanHold divides the
  // remaining bytes by the stride, so even a count of 0xFFFFFFFF is judged correctly.
  if (!in.CanHold(vertexCount_, kVertexBytes)) return MmdFail(kShort);
  vertices_ = in.Here();
  in.Skip(vertexCount_ * kVertexBytes);
  indexCount_ = in.U32();
  if (!in.CanHold(indexCount_, 2)) return MmdFail(kShort);
  indices_ = in.Here();
  // The literal 2 would leave this product in 32 bits, hence the widening of the count; the named
  // strides elsewhere do that by themselves.
  in.Skip(uint64_t{indexCount_} * 2);
  materialCount_ = in.U32();
  if (!in.CanHold(materialCount_, kMaterialBytes)) return MmdFail(kShort);
  materials_ = in.Here();
  in.Skip(materialCount_ * kMaterialBytes);
  boneCount_ = in.U16();
  if (!in.CanHold(boneCount_, kBoneBytes)) return MmdFail(kShort);
  bones_ = in.Here();
  in.Skip(boneCount_ * kBoneBytes);
  ikCount_ = in.U16();
  // A short read yields zero, which would otherwise pass for a model without IK chains.
  if (in.shortRead) return MmdFail(kShort);
  // One element more than needed, so that a count of zero still asks for a non-empty block and a
  // null result means failure only.
  ikRecords_ = work_.Take<const unsigned char*>(ikCount_ + 1u);
  if (!ikRecords_) return MmdFail("PMD Load Error : 読み込み処理用ＩＫ情報を格納するメモリ領域の確保に失敗しました\n");
  for (uint32_t i = 0; i < ikCount_; ++i) {
    // The fixed part must be present before its byte 4, the link count, is read. Need tests
    // without advancing.
    if (!in.Need(11)) return MmdFail(kShort);
    ikRecords_[i] = in.Here();
    const uint8_t links = in.Here()[4];
    // Eleven fixed bytes and two per link: a chain of 3 links takes 17. If the links are cut off,
    // the cursor jumps to the end and the next test fails.
    in.Skip(11 + 2 * uint64_t{links});
  }
  skinCount_ = in.U16();
  if (in.shortRead) return MmdFail(kShort);
  skinRecords_ = work_.Take<const unsigned char*>(skinCount_ + 1u);
  if (!skinRecords_)
    return MmdFail("PMD Load Error : 一時保存用の頂点データを格納するメモリ領域の確保に失敗しました\n");
  for (uint32_t i = 0; i < skinCount_; ++i) {
    // The fixed part of a skin is 25 bytes with the entry count at offset 20; entries of 16 bytes,
    // an index and an offset vector, follow it.
    if (!in.Need(25)) return MmdFail(kShort);
    skinRecords_[i] = in.Here();
    const uint32_t entries = LoadLe32(in.Here() + 20);
    in.Skip(25);
    // An entry count is a full 32-bit number from the file, so it is tested here before Check and
    // MorphMesh loop over it.
    if (!in.CanHold(entries, 16)) return MmdFail(kShort);
    in.Skip(uint64_t{entries} * 16);
  }
  // The two display lists are only stepped over. A missing length byte reads as zero and marks the
  // cursor, so one test after both lists is enough.
  const uint8_t skinDisplay = in.U8();
  in.Skip(uint64_t{skinDisplay} * 2);
  const uint8_t groups = in.U8();
  in.Skip(uint64_t{groups} * 50);
  if (in.shortRead) return MmdFail(kShort);

  // What follows is optional: a file may end after any of it.
  if (in.Remaining() < 4) return true;
  const uint32_t boneDisplay = in.U32();
  if (!in.CanHold(boneDisplay, 3)) return true;
  in.Skip(uint64_t{boneDisplay} * 3);
  if (in.Remaining() < 1) return true;
  if (in.U8() != 0) {
    // The first skin is the base and has no English name: 5 skins give 4 names. The guard keeps 0
    // - 1 from wrapping.
    const uint64_t englishSkins = skinCount_ > 1 ? skinCount_ - 1u : 0u;
    // With 100 bones, 5 skins and 2 groups this is 276 + 2000 + 80 + 100 = 2456 bytes.
    const uint64_t english = 276 + 20 * uint64_t{boneCount_} + 20 * englishSkins + 50 * uint64_t{groups};
    // When the block would reach the end of the file or pass it, nothing behind it can be read, so
    // the load goes on without toon names and physics.
    if (english >= in.Remaining()) return true;
    in.Skip(english);
  }
  // toonNames_ stays null here, and Materials then gives every material the default toon texture.
  if (in.Remaining() < kToonNamesBytes) return true;
  toonNames_ = in.Here();
  in.Skip(kToonNamesBytes);
  if (in.Remaining() < 4) return true;
  rigidBodyCount_ = in.U32();
  // Leaves physicsPresent_ false. With physics switched off the bodies are not measured at all, so
  // damage in that part of the file does not fail the load.
  if (rigidBodyCount_ == 0 || rigidBodyCount_ == 0xFDFDFDFDu || physicsMode_ == ModelPhysicsMode::kNone) return true;
  if (rigidBodyCount_ > kPmdMaxRigidBodies)
    return MmdFail("PMD Load Error : 剛体の数( %u )が対応数を超えています\n", rigidBodyCount_);
  if (!in.CanHold(rigidBodyCount_, kRigidBodyBytes)) return MmdFail(kShort);
  rigidBodies_ = in.Here();
  in.Skip(rigidBodyCount_ * kRigidBodyBytes);
  jointCount_ = in.U32();
  // From the bodies on, missing data is an error and no longer an early end: a file with bodies
  // must also carry a joint count, which may be zero.
  if (in.shortRead || !in.CanHold(jointCount_, kJointBytes)) return MmdFail(kShort);
  joints_ = in.Here();
  physicsPresent_ = true;
  return true;
}

// Every index against its table, before anything is built on it.
bool PmdLoad::Check() {
  // BoneFrames keeps a fixed array of kPmdMaxBones frame pointers, so this limit must hold before
  // it runs.
  if (boneCount_ > kPmdMaxBones)
    return MmdFail("PMD Load Error : ボーンの数( %d )が対応数を超えています\n", boneCount_);
  for (uint32_t v = 0; v < vertexCount_; ++v) {
    const unsigned char* r = vertices_ + v * kVertexBytes;
    // Both bone numbers must exist even when one carries no weight, because SkinWeights counts
    // through both. A model with vertices but no bones is therefore refused.
    if (LoadLe16(r + 32) >= boneCount_ || LoadLe16(r + 34) >= boneCount_) return MmdFail(kBadIndex, "頂点のボーン");
  }
  for (uint32_t i = 0; i < indexCount_; ++i)
    if (LoadLe16(indices_ + 2 * i) >= vertexCount_) return MmdFail(kBadIndex, "面の頂点");
  uint64_t faces = 0, slots = 0;
  for (uint32_t k = 0; k < materialCount_; ++k) {
    const unsigned char* r = materials_ + k * kMaterialBytes;
    // The number of vertex indices the material covers, not of faces. Zero is left out because
    // count - 1 would wrap.
    const uint32_t count = LoadLe32(r + 46);
    if (count) {
      // Rounds up to whole faces: 6 indices give 2 faces and 7 give 3. Materials uses the same
      // formula, and the two must stay equal for the face limit below to hold.
      faces += (count - 1) / 3 + 1;
      ++slots;
    }
    // The conditions mirror those in Materials: 0xFF or absent names select the default there, and
    // any other number indexes the name table.
    if (toonNames_ && r[44] != 0xFF && r[44] >= kToonNames) return MmdFail(kBadIndex, "トゥーンテクスチャ");
  }
  // The mesh has indexCount_ / 3 faces and Materials writes a slot number into each face it
  // assigns, so a larger sum would write past the face array. A smaller sum is accepted.
  if (faces > indexCount_ / 3) return MmdFail(kBadIndex, "マテリアルの面");
  if (slots > kReadModelMeshMaterials) return MmdFail("PMD Load Error : マテリアルの数が多すぎます\n");
  for (uint32_t b = 0; b < boneCount_; ++b) {
    // Only the range is tested. A bone that is its own ancestor passes here and is found in
    // BoneFrames.
    const uint16_t parent = LoadLe16(bones_ + b * kBoneBytes + 20);
    if (parent != kNoBone && parent >= boneCount_) return MmdFail(kBadIndex, "親ボーン");
  }
  for (uint32_t i = 0; i < ikCount_; ++i) {
    const unsigned char* r = ikRecords_[i];
    // The record holds the IK bone at 0, the effector at 2, the link count at 4, the iterations at
    // 5, the weight at 7 and the links from 11.
    bool bad = LoadLe16(r) >= boneCount_ || LoadLe16(r + 2) >= boneCount_;
    for (uint32_t l = 0; l < r[4]; ++l) bad = bad || LoadLe16(r + 11 + 2 * l) >= boneCount_;
    if (bad) return MmdFail(kBadIndex, "ＩＫのボーン");
    // IkChains reads this float without a check of its own, so it is tested here.
    in_.Checked(LoadLeFloat(r + 7));
  }
  const uint32_t baseEntries = skinCount_ ? LoadLe32(skinRecords_[0] + 20) : 0;
  for (uint32_t s = 0; s < skinCount_; ++s) {
    const unsigned char* r = skinRecords_[s];
    const uint32_t entries = LoadLe32(r + 20);
    // Entries of the first skin number mesh vertices, while those of later skins number entries of
    // the first. If base entry 5 holds vertex 812, an index of 5 in a later skin moves vertex 812.
    const uint32_t limit = s == 0 ? vertexCount_ : baseEntries;
    for (uint32_t e = 0; e < entries; ++e) {
      if (LoadLe32(r + 25 + 16 * uint64_t{e}) >= limit) return MmdFail(kBadIndex, "表情の頂点");
      // The vector is discarded; the call only marks the cursor when a component is not finite.
      LoadVector(&in_, r + 25 + 16 * uint64_t{e} + 4);
    }
  }
  if (physicsPresent_) {
    for (uint32_t i = 0; i < rigidBodyCount_; ++i) {
      const unsigned char* r = rigidBodies_ + i * kRigidBodyBytes;
      const uint16_t bone = LoadLe16(r + 20);
      // A body on no bone still needs one to fall back on, so bodies in a model without bones are
      // refused whatever number they hold.
      if ((bone != kNoBone && bone >= boneCount_) || boneCount_ == 0) return MmdFail(kBadIndex, "剛体のボーン");
      if (r[25] > static_cast<int>(RigidBodyShape::kCapsule))
        return MmdFail("PMD Load Error : 剛体の形状( %d )が不正です\n", r[25]);
      // Fourteen floats from offset 26 end at 82, where the mode byte sits. RuntimePhysics reads
      // them later without testing them.
      for (int k = 0; k < 14; ++k) in_.Checked(LoadLeFloat(r + 26 + 4 * k));
    }
    for (uint32_t j = 0; j < jointCount_; ++j) {
      const unsigned char* r = joints_ + j * kJointBytes;
      if (LoadLe32(r + 20) >= rigidBodyCount_ || LoadLe32(r + 24) >= rigidBodyCount_)
        return MmdFail(kBadIndex, "ジョイントの剛体");
      for (int k = 0; k < 24; ++k) in_.Checked(LoadLeFloat(r + 28 + 4 * k));
    }
  }
  return true;
}

bool PmdLoad::BoneFrames() {
  boneInfo_ = work_.Take<PmdBoneInfo>(boneCount_ + 1u);
  if (!boneInfo_) return MmdFail("PMD Load Error : 読み込み処理用ボーン情報を格納するメモリ領域の確保に失敗しました\n");
  // A null entry means the frame has not been made yet.
  ReadModelFrame* frames[kPmdMaxBones] = {};
  int32_t remaining = boneCount_;
  // Each pass makes the bones whose parent already has a frame. If bone 0 hangs on 2, bone 1 on 0,
  // and 2 is a root, the first pass makes only 2 and the second makes 0 and 1.
  while (remaining > 0) {
    int32_t made = 0;
    for (uint32_t b = 0; b < boneCount_; ++b) {
      if (frames[b]) continue;
      const unsigned char* r = bones_ + b * kBoneBytes;
      const uint16_t parent = LoadLe16(r + 20);
      if (parent != kNoBone && !frames[parent]) continue;  // deferred to a later pass
      char name[21];
      CopyField(name, r, 20);
      ReadModelFrame* parentFrame = parent == kNoBone ? nullptr : frames[parent];
      ReadModelFrame* frame = AddReadModelFrame(&model_, name, parentFrame);
      if (!frame) return MmdFail("PMD Load Error : フレームオブジェクトの追加に失敗しました\n");
      frames[b] = frame;
      ++made;
      PmdBoneInfo& bone = boneInfo_[b];
      bone.knee = FindSubText(name, kKneeName) ? 1 : 0;
      bone.boneType = r[24];
      // The parent's record has been filled by now, since a bone is only reached after its
      // parent's frame was made.
      PlaceBoneAtBind(&bone, r, frame, LoadVector(&in_, r + 27), parentFrame ? &boneInfo_[parent] : nullptr);
      --remaining;
    }
    // A pass that makes nothing means the remaining bones wait for each other, or one for itself.
    // Without this test the loop would not end.
    if (made == 0) return MmdFail("PMD Load Error : ボーンの親子関係が循環しています\n");
  }
  return true;
}

bool PmdLoad::Mesh() {
  // Indices left over after the last whole triangle are dropped by the division.
  mesh_ = AddMmdMesh(&model_, meshFrame_, static_cast<int32_t>(indexCount_ / 3), static_cast<int32_t>(vertexCount_), 1,
                     kPrefix);
  return mesh_ != nullptr;
}

// Each bone's vertices, in vertex order, found in one pass over the vertices.
bool PmdLoad::SkinWeights() {
  const char* kMessage = "PMD Load Error : スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました\n";
  // Both arrays are used without being cleared here, so the counting depends on Take handing out
  // zeroed memory.
  uint32_t* counts = work_.Take<uint32_t>(boneCount_ + 1u);
  ReadModelSkinWeight** weights = work_.Take<ReadModelSkinWeight*>(boneCount_ + 1u);
  if (!counts || !weights) return MmdFail("%s", kMessage);
  for (uint32_t v = 0; v < vertexCount_; ++v) {
    const unsigned char* r = vertices_ + v * kVertexBytes;
    const uint16_t b0 = LoadLe16(r + 32), b1 = LoadLe16(r + 34);
    counts[b0]++;
    // A vertex that names the same bone twice counts once, matching the single entry written for
    // it in the second pass.
    if (b1 != b0) counts[b1]++;
  }
  for (uint32_t b = 0; b < boneCount_; ++b) {
    // A bone that moves no vertex gets no weight record. Its null pointer is not touched later, as
    // the second pass visits only bones counted here.
    if (counts[b] == 0) continue;
    weights[b] = AddBoneSkinWeight(&model_, mesh_, boneInfo_[b], counts[b], kPrefix);
    if (!weights[b]) return false;
  }
  for (uint32_t v = 0; v < vertexCount_; ++v) {
    const unsigned char* r = vertices_ + v * kVertexBytes;
    const uint16_t b0 = LoadLe16(r + 32), b1 = LoadLe16(r + 34);
    const uint8_t percent = r[36];
    // With one bone in both fields the percentage is ignored and the vertex follows it fully.
    if (b0 == b1) {
      weights[b0]->entries[weights[b0]->entryCount++] = {static_cast<int32_t>(v), 1.0f};
      continue;
    }
    // The byte is the first bone's share: 70 gives 0.7 here and 0.3 to the second bone. entryCount
    // serves as the write position, bounded by the counts above.
    weights[b0]->entries[weights[b0]->entryCount++] = {static_cast<int32_t>(v), percent / 100.0f};
    weights[b1]->entries[weights[b1]->entryCount++] = {static_cast<int32_t>(v), (100 - percent) / 100.0f};
  }
  // Vertices and faces.
  for (uint32_t v = 0; v < vertexCount_; ++v) {
    const unsigned char* r = vertices_ + v * kVertexBytes;
    mesh_->positions[v] = LoadVector(&in_, r);
    mesh_->normals[v] = LoadVector(&in_, r + 12);
    mesh_->uvs[0][v][0] = in_.Checked(LoadLeFloat(r + 24));
    mesh_->uvs[0][v][1] = in_.Checked(LoadLeFloat(r + 28));
    // The file's byte switches the edge off, so zero turns into full edge weight.
    mesh_->edgeWeights[v] = r[37] == 0 ? 1.0f : 0.0f;
  }
  for (int32_t f = 0; f < mesh_->faceCount; ++f) {
    ReadModelFace& face = mesh_->faces[f];
    face.cornerCount = 3;
    for (int c = 0; c < 3; ++c) {
      const int32_t v = LoadLe16(indices_ + 2 * (3 * static_cast<uint64_t>(f) + c));
      // Position, normal and UV share one number because a file vertex carries all three.
      face.positionIndices[c] = face.normalIndices[c] = face.uvIndices[0][c] = v;
    }
  }
  return true;
}

bool PmdLoad::IkChains() {
  if (ikCount_ > 0) {
    ikInfo_ = work_.Take<PmdIkInfo>(ikCount_);
    if (!ikInfo_) return MmdFail("PMD Load Error : 読み込み処理用ＩＫ情報を格納するメモリ領域の確保に失敗しました\n");
  }
  // A chain without links gets a key above every 16-bit bone number, so the missing first link is
  // not read.
  auto firstLink = [](const PmdIkInfo* ik) -> uint32_t { return ik->linkCount ? LoadLe16(ik->links) : 0x10000u; };
  for (uint32_t i = 0; i < ikCount_; ++i) {
    const unsigned char* r = ikRecords_[i];
    PmdIkInfo& ik = ikInfo_[i];
    ik.fileRecord = r;
    ik.ikBone = &boneInfo_[LoadLe16(r)];
    ik.effector = &boneInfo_[LoadLe16(r + 2)];
    // Marks the effector and, below, the links. The IK bone itself is not marked by its own chain.
    ik.effector->inIkChain = 1;
    ik.linkCount = r[4];
    ik.iterations = LoadLe16(r + 5);
    ik.controlWeight = LoadLeFloat(r + 7);
    ik.links = r + 11;
    // One knee bone anywhere in the chain, be it target, effector or link, flags the whole chain.
    bool knee = ik.ikBone->knee || ik.effector->knee;
    for (int32_t l = 0; l < ik.linkCount; ++l) {
      PmdBoneInfo& link = boneInfo_[LoadLe16(ik.links + 2 * l)];
      link.inIkChain = 1;
      knee = knee || link.knee;
    }
    ik.kneeInChain = knee ? 1 : 0;
    // The solve order: by the first link's bone number, equal ones in file order.
    InsertInSolveOrder(&solveList_, &ik, firstLink);
  }
  // Runs after all chains are entered, since a later chain can still mark a parent. Only the
  // direct parent is looked at.
  for (uint32_t b = 0; b < boneCount_; ++b) {
    PmdBoneInfo& bone = boneInfo_[b];
    const ReadModelFrame* parent = bone.frame->parent;
    if (!bone.inIkChain && parent && static_cast<PmdBoneInfo*>(parent->readerBone)->inIkChain) bone.parentInIkChain = 1;
  }
  return true;
}

bool PmdLoad::PhysicsRecords() {
  if (!physicsPresent_) return true;
  physics_.present = 1;
  physics_.rigidBodies = work_.Take<PmdRigidBodyInfo>(rigidBodyCount_);
  if (!physics_.rigidBodies)
    return MmdFail("PMD Load Error : 物理演算情報配列を格納するメモリ領域の確保に失敗しました\n");
  physics_.rigidBodyCount = static_cast<int32_t>(rigidBodyCount_);
  // A body on no bone follows "センター", or the first bone when there is none.
  PmdBoneInfo* centre = nullptr;
  for (uint32_t b = 0; b < boneCount_ && !centre; ++b)
    if (std::strcmp(boneInfo_[b].frame->name, kCentreName) == 0) centre = &boneInfo_[b];
  // Bone 0 exists here: Check refuses bodies in a model without bones.
  if (!centre) centre = &boneInfo_[0];
  for (uint32_t i = 0; i < rigidBodyCount_; ++i) {
    const unsigned char* r = rigidBodies_ + i * kRigidBodyBytes;
    PmdRigidBodyInfo& body = physics_.rigidBodies[i];
    body.fileRecord = r;
    CopyField(body.name, r, 20);
    body.boneNumber = LoadLe16(r + 20);
    body.bone = body.boneNumber == kNoBone ? centre : &boneInfo_[body.boneNumber];
    body.bone->hasRigidBody = 1;
    // When several bodies sit on one bone, the last one in the file is kept.
    body.bone->rigidBody = static_cast<int32_t>(i);
    // Compares the name of the bone finally chosen, so a body that fell back on bone 0 gets 1 only
    // if that bone has the name.
    body.centre = std::strcmp(body.bone->frame->name, kCentreName) == 0 ? 1 : 0;
    body.shape = static_cast<RigidBodyShape>(r[25]);
    body.physicsMode = r[82];
  }
  if (jointCount_ > 0) {
    physics_.joints = work_.Take<PmdJointInfo>(jointCount_);
    if (!physics_.joints)
      return MmdFail("PMD Load Error : 物理演算ジョイント情報を格納するメモリ領域の確保に失敗しました\n");
  }
  physics_.jointCount = static_cast<int32_t>(jointCount_);
  for (uint32_t j = 0; j < jointCount_; ++j) physics_.joints[j].fileRecord = joints_ + j * kJointBytes;
  return true;
}

bool PmdLoad::RuntimePhysics() {
  // In the other modes the records made by PhysicsRecords remain, but the model itself receives no
  // bodies or joints.
  if (physicsMode_ != ModelPhysicsMode::kRunTime || !physics_.present) return true;
  for (int32_t i = 0; i < physics_.rigidBodyCount; ++i) {
    const PmdRigidBodyInfo& info = physics_.rigidBodies[i];
    const unsigned char* r = info.fileRecord;
    ReadModelRigidBody* body = AddReadModelRigidBody(&model_, info.name, info.bone->frame);
    if (!body) return MmdFail("PMD Load Error : 物理計算用剛体情報の追加に失敗しました\n");
    body->group = r[22];
    body->groupMask = LoadLe16(r + 23);
    body->shape = static_cast<RigidBodyShape>(r[25]);
    for (int k = 0; k < 3; ++k) body->size[k] = LoadLeFloat(r + 26 + 4 * k);
    // Taken over as stored, unlike the PMX reader, which subtracts the bone's position.
    body->position = {LoadLeFloat(r + 38), LoadLeFloat(r + 42), LoadLeFloat(r + 46)};
    for (int k = 0; k < 3; ++k) body->rotation[k] = LoadLeFloat(r + 50 + 4 * k);
    body->mass = LoadLeFloat(r + 62);
    body->linearDamping = LoadLeFloat(r + 66);
    body->angularDamping = LoadLeFloat(r + 70);
    body->restitution = LoadLeFloat(r + 74);
    body->friction = LoadLeFloat(r + 78);
    body->mode = r[82];
    body->flags = info.centre;
  }
  for (int32_t j = 0; j < physics_.jointCount; ++j) {
    const unsigned char* r = physics_.joints[j].fileRecord;
    char name[21];
    CopyField(name, r, 20);
    ReadModelJoint* joint = AddReadModelJoint(&model_, name);
    if (!joint) return MmdFail("PMD Load Error : 物理計算用剛体接合情報の追加に失敗しました\n");
    joint->bodies[0] = static_cast<int32_t>(LoadLe32(r + 20));
    joint->bodies[1] = static_cast<int32_t>(LoadLe32(r + 24));
    for (int k = 0; k < 24; ++k) joint->values[k] = LoadLeFloat(r + 28 + 4 * k);
    // The last three of the 24 values are turned from degrees into radians, so 90 becomes about
    // 1.5708.
    for (int k = 21; k < 24; ++k) joint->values[k] = joint->values[k] * kPi / 180.0f;
  }
  return true;
}

bool PmdLoad::Materials() {
  // The first face not yet given to a material. Materials take their faces in file order, one run
  // after another.
  int32_t nextFace = 0;
  for (uint32_t k = 0; k < materialCount_; ++k) {
    const unsigned char* r = materials_ + k * kMaterialBytes;
    char name[32];
    // The record has no name, so its number makes one: "Mat_0", "Mat_1" and so on.
    FormatText(name, sizeof name, "Mat_%d", static_cast<int>(k));
    ReadModelMaterial* m = AddReadModelMaterial(&model_, name);
    if (!m)
      return MmdFail("PMD Load Error : No.%d の Material オブジェクトの追加に失敗しました\n", static_cast<int>(k));
    m->toonKind = ModelToonKind::kDiffuseGradient;
    m->diffuse = {in_.Checked(LoadLeFloat(r)), in_.Checked(LoadLeFloat(r + 4)), in_.Checked(LoadLeFloat(r + 8)),
                  in_.Checked(LoadLeFloat(r + 12))};
    m->power = in_.Checked(LoadLeFloat(r + 16));
    m->specular = {in_.Checked(LoadLeFloat(r + 20)), in_.Checked(LoadLeFloat(r + 24)), in_.Checked(LoadLeFloat(r + 28)),
                   0.0f};
    m->ambient = {in_.Checked(LoadLeFloat(r + 32)), in_.Checked(LoadLeFloat(r + 36)), in_.Checked(LoadLeFloat(r + 40)),
                  0.0f};
    char toon[101];
    if (r[44] == 0xFF || !toonNames_) {
      CopyText(toon, "toon0.bmp");
    } else {
      CopyField(toon, toonNames_ + 100 * r[44], 100);
      CutAtStar(toon);
    }
    ReadModelTexture* toonTexture = AddReadModelTexture(&model_, toon, toon, nullptr, 0, 0.1f, 1, 1, 1);
    if (!toonTexture)
      return MmdFail("PMD Load Error : No.%d の トゥーン用テクスチャオブジェクトの作成に失敗しました\n",
                     static_cast<int>(k));
    toonTexture->addressU = toonTexture->addressV = 3;
    m->toonDiffuseGradient = toonTexture;
    m->toonSpecularGradientNumber = -1;
    m->diffuseGradientBlend = 2;
    m->specularGradientBlend = 1;
    if (r[45]) {
      m->outlineWidth = 0.01f;
      m->outlineMinWidth = 1.1f;
    }
    const uint32_t indices = LoadLe32(r + 46);
    if (indices) {
      const int32_t faces = static_cast<int32_t>((indices - 1) / 3 + 1);
      // The slot number this material will get at the end of the loop body, where the count goes
      // up.
      for (int32_t f = 0; f < faces; ++f) mesh_->faces[nextFace + f].materialIndex = mesh_->materialCount;
      nextFace += faces;
    }
    char texture[21];
    CopyField(texture, r + 50, 20);
    CutAtStar(texture);  // the part after "*" names a sphere map, which is not drawn
    if (texture[0]) {
      ReadModelTexture* t = AddReadModelTexture(&model_, texture, texture, nullptr, 0, 0.1f, 1, 0, 1);
      if (!t)
        return MmdFail("PMD Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました\n", static_cast<int>(k));
      m->diffuseTextures[0] = t;
      m->diffuseTextureCount = 1;
    }
    // A material without indices is added to the model but takes no mesh slot, so slots and k can
    // differ: with 6, 0 and 3 indices, faces 0 and 1 use slot 0 and face 2 uses slot 1.
    if (indices) mesh_->materials[mesh_->materialCount++] = m;
  }
  return true;
}

bool PmdLoad::MorphMesh() {
  // The first skin only lists the base vertices, so a single skin has nothing to morph.
  if (skinCount_ < 2) return true;
  const unsigned char* base = skinRecords_[0];
  const uint32_t n = LoadLe32(base + 20);
  // One block for two arrays: n base vertex numbers, then one element per mesh vertex for
  // oldToNew.
  int32_t* list = work_.Take<int32_t>(uint64_t{n} + vertexCount_ + 1);
  if (!list) return MmdFail("PMD Load Error : 一時保存用の頂点データを格納するメモリ領域の確保に失敗しました\n");
  int32_t* oldToNew = list + n;
  for (uint32_t e = 0; e < n; ++e) list[e] = static_cast<int32_t>(LoadLe32(base + 25 + 16 * uint64_t{e}));
  // The loop below reads morph->positions by base entry number, so it depends on the split mesh
  // keeping its vertices in the order of the list.
  ReadModelMesh* morph = SplitMorphMesh(&model_, meshFrame_, mesh_, list, static_cast<int32_t>(n), oldToNew, kPrefix);
  if (!morph) return false;
  for (uint32_t s = 1; s < skinCount_; ++s) {
    const unsigned char* r = skinRecords_[s];
    char name[21];
    CopyField(name, r, 20);
    ReadModelShape* shape = AddReadModelShape(&model_, name, meshFrame_);
    if (!shape) return MmdFail("PMD Load Error : シェイプオブジェクトの追加に失敗しました\n");
    const uint32_t entries = LoadLe32(r + 20);
    shape->mesh = morph;
    shape->hasNormals = 0;
    shape->vertices = static_cast<ReadModelShapeVertex*>(
        AllocReadModelMemory(&model_, uint64_t{entries} * sizeof(ReadModelShapeVertex) + 1));
    if (!shape->vertices)
      return MmdFail("PMD Load Error : シェイプ頂点データを格納するメモリ領域の確保に失敗しました\n");
    shape->vertexCount = static_cast<int32_t>(entries);
    for (uint32_t e = 0; e < entries; ++e) {
      const unsigned char* entry = r + 25 + 16 * uint64_t{e};
      const uint32_t index = LoadLe32(entry);
      const Vector3 basePosition = LoadVector(&in_, base + 25 + 16 * uint64_t{index} + 4);
      const Vector3 offset = LoadVector(&in_, entry + 4);
      const Vector3 at = morph->positions[index];
      ReadModelShapeVertex& v = shape->vertices[e];
      v.targetPosition = static_cast<int32_t>(index);
      // Makes the offset relative to the mesh vertex, which may differ from the base skin's
      // position. With a mesh x of 0.9, a base x of 1.0 and an offset of 0.2 the result is 0.3,
      // and the vertex lands on 1.2.
      v.positionOffset = {basePosition.x - at.x + offset.x, basePosition.y - at.y + offset.y,
                          basePosition.z - at.z + offset.z};
      v.normal = {0.0f, 0.0f, 0.0f};
    }
  }
  return true;
}

int PmdLoad::Run() {
  const unsigned char* data = info_->fileData;
  const uint64_t size = info_->fileSize > 0 ? static_cast<uint64_t>(info_->fileSize) : 0;
  if (size < 3 || std::memcmp(data, "Pmd", 3) != 0) return -1;
  // The bit pattern of the float 1.0, compared as an integer at the unaligned offset 3.
  if (size < 7 || LoadLe32(data + 3) != 0x3F800000u) {
    WriteLogFmt("PMD Load Error : バージョン１．０以外は読み込めません\n");
    return -1;
  }
  if (size < kHeaderBytes) return MmdFail(kShort), -1;
  if (!Begin() || !Walk() || !Check() || !AddMeshFrame() || !BoneFrames() || !Mesh() || !SkinWeights() || !IkChains() ||
      !PhysicsRecords() || !RuntimePhysics() || !Materials() || !MorphMesh() || !NumbersAreFinite())
    return -1;
  // Baking uses the bone, IK and physics records built above, so it comes after the last step that
  // can reject the file.
  BakeMotions(boneCount_);
  return 0;
}

}  // namespace

int ReadPmdModel(const ModelLoadInfo* info, ReadModel* model) { return ReadMmdModel<PmdLoad>(info, model); }

int LoadPmdModel(const ModelLoadInfo* info, int async) { return LoadMmdModel(info, async, ReadPmdModel); }

}  // namespace zt
