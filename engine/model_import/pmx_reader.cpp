/*
 * Decodes a PMX file into typed records and builds an intermediate model from them. Texts, indices
 * and optional fields vary in width, so one cursor has to consume each section exactly, in file
 * order, or everything behind it is misread; the header supplies the text encoding and index
 * widths this depends on. Indices that may point to later sections wait for Check, and nothing of
 * the model is built before the records and their numbers have passed. The building steps then
 * trust those indices. Bones come before the mesh weights, IK chains and physics that refer to
 * them, and the vertex morphs come last, when the mesh is filled.
 */
#include "engine/model_import/pmx_reader.h"

#include <cstring>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/text.h"
#include "engine/model/work_memory.h"
#include "engine/model_import/mmd_reader_parts.h"
#include "engine/model_import/vmd_bake.h"
#include "platform/kernel/kernel.h"

namespace zt {

namespace {

constexpr float kPi = 3.1415927f;
constexpr char kCentreName[] = "\x83\x5A\x83\x93\x83\x5E\x81\x5B";  // "センター" in cp932
// Bits of a bone's flags. In Bones they decide which optional fields follow, so a bit handled
// wrongly shifts the cursor for every later bone.
constexpr uint16_t kBoneTailIsBone = 0x0001;
constexpr uint16_t kBoneIk = 0x0020;
constexpr uint16_t kBoneAppendRotation = 0x0100;
constexpr uint16_t kBoneAppendTranslation = 0x0200;
constexpr uint16_t kBoneFixedAxis = 0x0400;
constexpr uint16_t kBoneLocalAxes = 0x0800;
constexpr uint16_t kBoneExternalParent = 0x2000;
// Texts longer than this are converted only this far: a kept name needs no
// more, and a longer texture name is refused anyway.
constexpr int kMaxConvertUnits = 2 * kPmxTextureNameBytes + 8;

const char kShort[] = "PMX Load Error : ファイルのデータが途中で終わっています\n";
const char kBadIndex[] = "PMX Load Error : %s の番号が範囲外です\n";

}  // namespace

// Sign extension gives "none" the same value at each width: 0xFF, 0xFFFF and 0xFFFFFFFF come back
// as -1. The default case stands for 4 bytes, as Header admits only 1, 2 and 4.
int32_t ReadPmxSignedIndex(ByteCursor* in, int size) {
  switch (size) {
    case 1: return static_cast<int8_t>(in->U8());
    case 2: return static_cast<int16_t>(in->U16());
    default: return in->I32();
  }
}

// For vertex numbers, which have no "none" value: a one-byte 0xFF is vertex 255. A four-byte
// number above 0x7FFFFFFF comes back negative, so callers compare the result as unsigned.
int32_t ReadPmxUnsignedIndex(ByteCursor* in, int size) {
  switch (size) {
    case 1: return in->U8();
    case 2: return in->U16();
    default: return in->I32();
  }
}

// Reads a length-prefixed text and converts it to cp932. A null out only skips it. With cut set, a
// text too long for the buffer is shortened; otherwise it fails with -1, and in_.shortRead tells
// that failure from missing data.
int ReadPmxText(ByteCursor* in, char* out, int outBytes, int encoding, bool cut) {
  if (out) out[0] = '\0';
  const uint32_t length = in->U32();
  if (in->shortRead || !in->Need(length)) return -1;
  const unsigned char* bytes = in->Here();
  // The cursor passes the whole text before any conversion, so the next field is found even when
  // the text is shortened or refused.
  in->Skip(length);
  if (!out || length == 0) return 0;
  char16_t wide[kMaxConvertUnits];
  int units = 0;
  if (encoding == 0) {
    // The length is in bytes, two per UTF-16 unit; an odd last byte is ignored.
    units = static_cast<int>(length / 2 < kMaxConvertUnits ? length / 2 : kMaxConvertUnits);
    for (int i = 0; i < units; ++i) wide[i] = static_cast<char16_t>(LoadLe16(bytes + 2 * i));
  } else {
    // A UTF-8 character takes at most four bytes and gives at least one
    // cp932 byte, so this many bytes reach past every limit.
    const uint32_t take = length < 4u * kPmxTextureNameBytes ? length : 4u * kPmxTextureNameBytes;
    units = plat::MultiByteToWideChar(plat::CP_UTF8, 0, reinterpret_cast<const char*>(bytes), static_cast<int>(take),
                                      wide, kMaxConvertUnits);
    // When nothing could be converted, a name is left empty, but a text that must not be cut is
    // refused.
    if (units <= 0) return cut ? 0 : -1;
  }
  // Room for two cp932 bytes per UTF-16 unit.
  char narrow[2 * kMaxConvertUnits + 2];
  int n = plat::WideCharToMultiByte(932, 0, wide, units, narrow, static_cast<int>(sizeof narrow) - 1, nullptr, nullptr);
  if (n < 0) n = 0;
  if (n > outBytes - 1) {
    if (!cut) return -1;
    int at = 0;
    // Advances by whole characters so that a two-byte one is not split. With room for 7 bytes and
    // four two-byte characters, 3 are kept, which makes 6 bytes.
    while (at < n) {
      const int step = static_cast<int>(plat::Cp932CharBytes(narrow + at, narrow + n));
      if (at + step > outBytes - 1) break;
      at += step;
    }
    n = at;
  }
  std::memcpy(out, narrow, static_cast<size_t>(n));
  out[n] = '\0';
  return 0;
}

namespace {

// Holds the state of one load. The decoded records are allocated on the model, the bone, IK and
// physics records that point to them on the work memory.
class PmxLoad : public MmdLoadState<PmxKind> {
 public:
  using MmdLoadState::MmdLoadState;
  // 0 with the intermediate model filled, or -1 after a logged failure.
  int Run();

 private:
  bool Header();
  bool Names(char* out);
  template <class T>
  T* Records(int32_t count, uint64_t leastBytes, const char* message);
  bool Vertices();
  bool Faces();
  bool Textures();
  bool Materials();
  bool Bones();
  bool Morphs();
  bool DisplayFrames();
  bool RigidBodies();
  bool Joints();
  bool Check();
  bool BoneFrames();
  bool Mesh();
  bool IkChains();
  bool PhysicsRecords();
  bool BuildMaterials();
  bool MorphMesh();
  int32_t Signed(int size) { return ReadPmxSignedIndex(&in_, size); }
  // A negative count becomes zero and marks the cursor as short, so the loops below it do not run
  // and the caller's next test of the mark fails the load.
  int32_t Count() {
    const int32_t n = in_.I32();
    if (n < 0) in_.shortRead = true;
    return n < 0 ? 0 : n;
  }

  // Text encoding, number of additional UV sets and the byte widths of the index kinds, all taken
  // from the header.
  uint8_t encoding_ = 0, extraUvs_ = 0, vertexSize_ = 0, textureSize_ = 0, materialSize_ = 0, boneSize_ = 0,
          morphSize_ = 0, bodySize_ = 0;

  int32_t vertexCount_ = 0, indexCount_ = 0, textureCount_ = 0, materialCount_ = 0, boneCount_ = 0, morphCount_ = 0,
          bodyCount_ = 0, jointCount_ = 0;
  PmxVertex* vertices_ = nullptr;
  int32_t* indices_ = nullptr;
  // A table of fixed-size names, so a texture number indexes it directly.
  char (*textures_)[kPmxTextureNameBytes] = nullptr;
  PmxMaterial* materials_ = nullptr;
  PmxBone* bones_ = nullptr;
  PmxMorph* morphs_ = nullptr;
  PmxRigidBody* bodies_ = nullptr;
  PmxJoint* joints_ = nullptr;
};

// The Japanese name, or the English one when it is empty.
bool PmxLoad::Names(char* out) {
  // Both texts are always consumed, whichever is kept, because the fields of the record follow
  // them. When both are empty, out stays empty.
  if (ReadPmxText(&in_, out, kPmxNameBytes, encoding_, true) != 0) return MmdFail(kShort);
  if (out[0] == '\0') {
    if (ReadPmxText(&in_, out, kPmxNameBytes, encoding_, true) != 0) return MmdFail(kShort);
  } else if (ReadPmxText(&in_, nullptr, 0, encoding_, true) != 0) {
    return MmdFail(kShort);
  }
  return true;
}

// count records on the model's list, after checking that count records of
// at least leastBytes each can follow.
template <class T>
T* PmxLoad::Records(int32_t count, uint64_t leastBytes, const char* message) {
  // Ties the allocation to the file's size: a count of a million records of at least 14 bytes is
  // refused in a small file before memory is asked for. It also catches the mark left by Count.
  if (in_.shortRead || !in_.CanHold(static_cast<uint32_t>(count), leastBytes)) {
    MmdFail(kShort);
    return nullptr;
  }
  // The extra byte makes a zero count a non-empty request, so callers can take null as failure.
  T* records = static_cast<T*>(AllocReadModelMemory(&model_, uint64_t{static_cast<uint32_t>(count)} * sizeof(T) + 1));
  if (!records) MmdFail("%s", message);
  return records;
}

bool PmxLoad::Header() {
  in_.position = 8;
  // The number of setting bytes the file declares. Eight are read here, but this number decides
  // where the texts begin.
  const uint8_t globals = in_.U8();
  if (!in_.Need(8)) return MmdFail(kShort);
  const unsigned char* g = in_.Here();
  encoding_ = g[0];
  extraUvs_ = g[1];
  vertexSize_ = g[2];
  textureSize_ = g[3];
  materialSize_ = g[4];
  boneSize_ = g[5];
  morphSize_ = g[6];
  bodySize_ = g[7];
  // Goes back to the first setting byte and skips the declared number, so settings beyond the
  // eight known ones are passed over.
  in_.position = 9;
  in_.Skip(globals);
  if (encoding_ > 1) return MmdFail("PMX Load Error : 文字コードの種類( %d )に対応していません\n", encoding_);
  if (extraUvs_ > 4) return MmdFail("PMX Load Error : 追加ＵＶの数( %d )が対応数を超えています\n", extraUvs_);
  // Another width would be read as four bytes by the index readers and put the cursor out of step.
  for (uint8_t size : {vertexSize_, textureSize_, materialSize_, boneSize_, morphSize_, bodySize_})
    if (size != 1 && size != 2 && size != 4)
      return MmdFail("PMX Load Error : インデックスのサイズ( %d )が不正です\n", size);
  // The model's names and comments are stepped over and not kept.
  for (int i = 0; i < 4; ++i)
    if (ReadPmxText(&in_, nullptr, 0, encoding_, true) != 0) return MmdFail(kShort);
  return true;
}

bool PmxLoad::Vertices() {
  vertexCount_ = Count();
  // The least a vertex can take: 12 + 12 + 8 bytes of position, normal and UV, the type byte and
  // the edge scale make 37, plus 16 per additional UV set and one bone index.
  vertices_ = Records<PmxVertex>(vertexCount_, 37 + 16u * extraUvs_ + boneSize_,
                                 "PMX Load Error : 頂点データの一時記憶領域の確保に失敗しました\n");
  if (!vertices_) return false;
  for (int32_t i = 0; i < vertexCount_; ++i) {
    PmxVertex& v = vertices_[i];
    v.position = in_.Vec3();
    v.normal = in_.Vec3();
    in_.Floats(v.uv, 2);
    for (int k = 0; k < extraUvs_; ++k) in_.Floats(v.extraUvs[k], 4);
    v.deformType = in_.U8();
    // -1 marks an unused slot, which Mesh skips when it counts and fills weights.
    for (int k = 0; k < 4; ++k) v.bones[k] = -1;
    switch (v.deformType) {
      case kPmxDeformOneBone:
        v.bones[0] = Signed(boneSize_);
        v.weights[0] = 1.0f;
        break;
      case kPmxDeformTwoBones:
      case kPmxDeformSpherical:
        v.bones[0] = Signed(boneSize_);
        v.bones[1] = Signed(boneSize_);
        v.weights[0] = in_.F32();
        // The file stores only the first weight: 0.7 leaves 0.3 for the second bone.
        v.weights[1] = 1.0f - v.weights[0];
        if (v.deformType == kPmxDeformSpherical) in_.Skip(36);  // blend centre and reference points, not used
        break;
      case kPmxDeformFourBones:
        for (int k = 0; k < 4; ++k) v.bones[k] = Signed(boneSize_);
        // The four weights are kept as they are in the file; nothing scales them to a sum of 1.
        in_.Floats(v.weights, 4);
        break;
      // The length of an unknown type is unknown too, so the vertices behind it could not be
      // found.
      default: return MmdFail("PMX Load Error : 頂点のウエイトの種類( %d )に対応していません\n", v.deformType);
    }
    v.edgeScale = in_.F32();
    // Tested for each vertex, so a file that ends early stops the loop at once.
    if (in_.shortRead) return MmdFail(kShort);
  }
  return true;
}

bool PmxLoad::Faces() {
  indexCount_ = Count();
  // The indices are widened to 32 bits, whatever their width in the file.
  indices_ =
      Records<int32_t>(indexCount_, vertexSize_, "PMX Load Error : 面データの一時記憶領域の確保に失敗しました\n");
  if (!indices_) return false;
  // Every index is read, also a remainder that makes no triangle, so that the
  // sections after the faces stay in step.
  for (int32_t i = 0; i < indexCount_; ++i) indices_[i] = ReadPmxUnsignedIndex(&in_, vertexSize_);
  return true;
}

bool PmxLoad::Textures() {
  textureCount_ = Count();
  textures_ = Records<char[kPmxTextureNameBytes]>(
      textureCount_, 4, "PMX Load Error : テクスチャデータの一時記憶領域の確保に失敗しました\n");
  if (!textures_) return false;
  for (int32_t i = 0; i < textureCount_; ++i) {
    // No cutting here, since a shortened name would refer to a different file.
    if (ReadPmxText(&in_, textures_[i], kPmxTextureNameBytes, encoding_, false) != 0) {
      if (in_.shortRead) return MmdFail(kShort);
      return MmdFail("PMX Load Error : No.%d のテクスチャファイル名が長すぎます\n", i);
    }
  }
  return true;
}

bool PmxLoad::Materials() {
  materialCount_ = Count();
  // The sum follows the fields in file order: two name lengths, the colours and scalars with the
  // flag byte, two texture indices, three single bytes, the memo length and the index count.
  materials_ =
      Records<PmxMaterial>(materialCount_, 4 + 4 + 16 + 12 + 4 + 12 + 1 + 16 + 4 + 2u * textureSize_ + 3 + 4 + 4,
                           "PMX Load Error : マテリアルデータの一時記憶領域の確保に失敗しました\n");
  if (!materials_) return false;
  for (int32_t k = 0; k < materialCount_; ++k) {
    PmxMaterial& m = materials_[k];
    if (!Names(m.name)) return false;
    // Applies when both names in the file are empty.
    if (m.name[0] == '\0') FormatText(m.name, sizeof m.name, "Mat_%d", static_cast<int>(k));
    in_.Floats(&m.diffuse.r, 1);
    in_.Floats(&m.diffuse.g, 1);
    in_.Floats(&m.diffuse.b, 1);
    in_.Floats(&m.diffuse.a, 1);
    m.specular = in_.Vec3();
    m.power = in_.F32();
    m.ambient = in_.Vec3();
    m.flags = in_.U8();
    m.outlineColor.r = in_.F32();
    m.outlineColor.g = in_.F32();
    m.outlineColor.b = in_.F32();
    m.outlineColor.a = in_.F32();
    m.outlineSize = in_.F32();
    m.texture = Signed(textureSize_);
    m.sphereTexture = Signed(textureSize_);
    m.sphereMode = in_.U8();
    m.sharedToon = in_.U8();
    // A shared toon is an unsigned one-byte number from a common set; otherwise this is a texture
    // index, with -1 for none. The two meanings are kept apart in Check and BuildMaterials by
    // sharedToon.
    m.toon = m.sharedToon ? in_.U8() : Signed(textureSize_);
    // The memo text is skipped, but it has to be consumed to reach the index count.
    if (ReadPmxText(&in_, nullptr, 0, encoding_, true) != 0) return MmdFail(kShort);
    m.indexCount = in_.I32();
    if (in_.shortRead) return MmdFail(kShort);
    // Refused here because Check and BuildMaterials treat the number as unsigned.
    if (m.indexCount < 0) return MmdFail(kBadIndex, "マテリアルの面");
  }
  return true;
}

bool PmxLoad::Bones() {
  boneCount_ = Count();
  // BoneFrames keeps a fixed array of kPmxMaxBones frame pointers, so a larger count must not get
  // that far.
  if (boneCount_ > kPmxMaxBones)
    return MmdFail("PMX Load Error : ボーンの数( %d )が対応数を超えています\n", boneCount_);
  bones_ = Records<PmxBone>(boneCount_, 8 + 12 + boneSize_ + 4 + 2 + 12u,
                            "PMX Load Error : ボーンデータの一時記憶領域の確保に失敗しました\n");
  if (!bones_) return false;
  for (int32_t i = 0; i < boneCount_; ++i) {
    PmxBone& b = bones_[i];
    if (!Names(b.name)) return false;
    b.position = in_.Vec3();
    // May name a bone further on in the file, so its range is tested in Check.
    b.parent = Signed(boneSize_);
    b.deformLevel = in_.I32();
    b.flags = in_.U16();
    // The tail is a bone index or a 12-byte offset. It is not used, but the right number of bytes
    // has to be consumed.
    if (b.flags & kBoneTailIsBone)
      Signed(boneSize_);
    else
      in_.Skip(12);
    b.appendParent = -1;
    // Either bit, or both, brings one parent and one rate. Without them the parent stays -1, which
    // Check accepts.
    if (b.flags & (kBoneAppendRotation | kBoneAppendTranslation)) {
      b.appendParent = Signed(boneSize_);
      b.appendRate = in_.F32();
    }
    // The fixed axis, local axes and external parent are skipped in the order in which the file
    // stores them.
    if (b.flags & kBoneFixedAxis) in_.Skip(12);
    if (b.flags & kBoneLocalAxes) in_.Skip(24);
    if (b.flags & kBoneExternalParent) in_.Skip(4);
    b.ikTarget = -1;
    if (b.flags & kBoneIk) {
      b.ikTarget = Signed(boneSize_);
      b.ikLoopCount = in_.I32();
      b.ikLimitAngle = in_.F32();
      const int32_t links = in_.I32();
      if (in_.shortRead) return MmdFail(kShort);
      // The links go into the array inside the bone record, so the limit must be tested before the
      // loop writes to it.
      if (links < 0 || links >= kPmxMaxIkLinks)
        return MmdFail("PMX Load Error : ＩＫリンクの数が対応数を超えています\n");
      b.ikLinkCount = links;
      for (int32_t l = 0; l < links; ++l) {
        PmxIkLink& link = b.ikLinks[l];
        link.bone = Signed(boneSize_);
        link.limited = in_.U8();
        // The two angle vectors are in the file only when this byte is 1.
        if (link.limited == 1) {
          link.lower = in_.Vec3();
          link.upper = in_.Vec3();
        }
      }
    }
    if (in_.shortRead) return MmdFail(kShort);
  }
  return true;
}

bool PmxLoad::Morphs() {
  morphCount_ = Count();
  // Two name lengths, the panel and type bytes and the offset count: 14 bytes for a morph with
  // empty names and no offsets.
  morphs_ = Records<PmxMorph>(morphCount_, 4 + 4 + 1 + 1 + 4,
                              "PMX Load Error : モーフデータの一時記憶領域の確保に失敗しました\n");
  if (!morphs_) return false;
  for (int32_t i = 0; i < morphCount_; ++i) {
    PmxMorph& m = morphs_[i];
    if (!Names(m.name)) return false;
    in_.U8();  // panel
    m.type = in_.U8();
    m.offsetCount = Count();
    if (in_.shortRead) return MmdFail(kShort);
    const uint32_t n = static_cast<uint32_t>(m.offsetCount);
    // Only vertex morphs are kept. The other kinds are walked so that the cursor reaches the next
    // morph, and their indices are still tested.
    switch (m.type) {
      case kPmxMorphGroup:
        // Every entry of a kind has the same size, so this one test guarantees that the loop below
        // does not run short.
        if (!in_.CanHold(n, morphSize_ + 4u)) return MmdFail(kShort);
        for (uint32_t o = 0; o < n; ++o) {
          const int32_t morph = Signed(morphSize_);
          in_.Skip(4);
          // Can be tested at once, even for a morph further on, because the total count is already
          // known.
          if (morph < 0 || morph >= morphCount_) return MmdFail(kBadIndex, "グループモーフのモーフ");
        }
        break;
      case kPmxMorphVertex: {
        if (!in_.CanHold(n, vertexSize_ + 12u)) return MmdFail(kShort);
        m.vertexOffsets =
            static_cast<PmxVertexOffset*>(AllocReadModelMemory(&model_, uint64_t{n} * sizeof(PmxVertexOffset) + 1));
        if (!m.vertexOffsets) return MmdFail("PMX Load Error : 頂点モーフデータの一時記憶領域の確保に失敗しました\n");
        for (uint32_t o = 0; o < n; ++o) {
          m.vertexOffsets[o].vertex = ReadPmxUnsignedIndex(&in_, vertexSize_);
          m.vertexOffsets[o].offset = in_.Vec3();
          // The unsigned comparison also rejects four-byte numbers that came back negative.
          if (static_cast<uint32_t>(m.vertexOffsets[o].vertex) >= static_cast<uint32_t>(vertexCount_))
            return MmdFail(kBadIndex, "頂点モーフの頂点");
        }
        break;
      }
      case kPmxMorphBone:
        if (!in_.CanHold(n, boneSize_ + 28u)) return MmdFail(kShort);
        for (uint32_t o = 0; o < n; ++o) {
          const int32_t bone = Signed(boneSize_);
          in_.Skip(28);
          if (bone < 0 || bone >= boneCount_) return MmdFail(kBadIndex, "ボーンモーフのボーン");
        }
        break;
      // The UV kinds share one layout, a vertex index and 16 bytes.
      case kPmxMorphUv:
      case kPmxMorphExtraUv1:
      case kPmxMorphExtraUv2:
      case kPmxMorphExtraUv3:
      case kPmxMorphExtraUv4:
        if (!in_.CanHold(n, vertexSize_ + 16u)) return MmdFail(kShort);
        for (uint32_t o = 0; o < n; ++o) {
          const uint32_t vertex = static_cast<uint32_t>(ReadPmxUnsignedIndex(&in_, vertexSize_));
          in_.Skip(16);
          if (vertex >= static_cast<uint32_t>(vertexCount_)) return MmdFail(kBadIndex, "UVモーフの頂点");
        }
        break;
      case kPmxMorphMaterial:
        if (!in_.CanHold(n, materialSize_ + 113u)) return MmdFail(kShort);
        for (uint32_t o = 0; o < n; ++o) {
          const int32_t material = Signed(materialSize_);
          in_.Skip(113);
          // -1 names every material.
          if (material < -1 || material >= materialCount_) return MmdFail(kBadIndex, "マテリアルモーフのマテリアル");
        }
        break;
      default: return MmdFail("PMX Load Error : モーフの種類( %d )に対応していません\n", m.type);
    }
    if (in_.shortRead) return MmdFail(kShort);
  }
  return true;
}

// Nothing is kept from this section. It has to be walked element by element because the rigid
// bodies lie behind it and bone and morph elements can differ in width.
bool PmxLoad::DisplayFrames() {
  const int32_t count = Count();
  // Two text lengths, one byte and the element count make at least 13 bytes.
  if (!in_.CanHold(static_cast<uint32_t>(count), 13)) return MmdFail(kShort);
  for (int32_t i = 0; i < count; ++i) {
    if (ReadPmxText(&in_, nullptr, 0, encoding_, true) != 0 || ReadPmxText(&in_, nullptr, 0, encoding_, true) != 0)
      return MmdFail(kShort);
    in_.U8();
    const int32_t elements = Count();
    if (!in_.CanHold(static_cast<uint32_t>(elements), 2)) return MmdFail(kShort);
    for (int32_t e = 0; e < elements; ++e) {
      const uint8_t type = in_.U8();
      if (type > 1) return MmdFail("PMX Load Error : 表示枠の要素の種類( %d )が不正です\n", type);
      // Type 0 is followed by a bone index, type 1 by a morph index.
      in_.Skip(type == 0 ? boneSize_ : morphSize_);
    }
    if (in_.shortRead) return MmdFail(kShort);
  }
  return true;
}

bool PmxLoad::RigidBodies() {
  bodyCount_ = Count();
  // With physics switched off the bodies are still parsed, as the joints follow them, but their
  // number and shapes are not held to the limits.
  if (physicsMode_ != ModelPhysicsMode::kNone && bodyCount_ > kPmxMaxRigidBodies)
    return MmdFail("PMX Load Error : 剛体の数( %d )が対応数を超えています\n", bodyCount_);
  bodies_ = Records<PmxRigidBody>(bodyCount_, 8 + bodySize_ + 4 + 36 + 20 + 1u,
                                  "PMX Load Error : 剛体データの一時記憶領域の確保に失敗しました\n");
  if (!bodies_) return false;
  for (int32_t i = 0; i < bodyCount_; ++i) {
    PmxRigidBody& b = bodies_[i];
    if (!Names(b.name)) return false;
    b.bone = Signed(boneSize_);
    b.group = in_.U8();
    b.mask = in_.U16();
    b.shape = in_.U8();
    in_.Floats(b.size, 3);
    b.position = in_.Vec3();
    in_.Floats(b.rotation, 3);
    b.mass = in_.F32();
    b.linearDamping = in_.F32();
    b.angularDamping = in_.F32();
    b.restitution = in_.F32();
    b.friction = in_.F32();
    b.mode = in_.U8();
    if (in_.shortRead) return MmdFail(kShort);
    if (physicsMode_ != ModelPhysicsMode::kNone && b.shape > static_cast<int>(RigidBodyShape::kCapsule))
      return MmdFail("PMX Load Error : 剛体の形状( %d )が不正です\n", b.shape);
    // -1 is a body on no bone. PhysicsRecords then falls back on another bone, which is why a
    // model without bones may not have bodies.
    if (b.bone < -1 || b.bone >= boneCount_ || boneCount_ == 0) return MmdFail(kBadIndex, "剛体のボーン");
  }
  return true;
}

bool PmxLoad::Joints() {
  jointCount_ = Count();
  // Two name lengths, the type byte, two body indices and 24 floats: 107 bytes with one-byte
  // indices.
  joints_ = Records<PmxJoint>(jointCount_, 8 + 1 + 2u * bodySize_ + 96,
                              "PMX Load Error : ジョイントデータの一時記憶領域の確保に失敗しました\n");
  if (!joints_) return false;
  for (int32_t i = 0; i < jointCount_; ++i) {
    PmxJoint& j = joints_[i];
    if (!Names(j.name)) return false;
    in_.U8();  // joint type
    j.bodies[0] = ReadPmxSignedIndex(&in_, bodySize_);
    j.bodies[1] = ReadPmxSignedIndex(&in_, bodySize_);
    in_.Floats(j.values, 24);
    if (in_.shortRead) return MmdFail(kShort);
    // Unlike a body's bone, a joint's body may not be -1; both ends must exist.
    for (int32_t body : j.bodies)
      if (body < 0 || body >= bodyCount_) return MmdFail(kBadIndex, "ジョイントの剛体");
  }
  return true;
}

// Indices that point forward in the file, checked once all counts are known.
bool PmxLoad::Check() {
  // Accepts -1, which marks an unused weight slot, a root bone or a missing append parent.
  auto bone = [&](int32_t b) { return b >= -1 && b < boneCount_; };
  for (int32_t i = 0; i < vertexCount_; ++i)
    for (int32_t b : vertices_[i].bones)
      if (!bone(b)) return MmdFail(kBadIndex, "頂点のボーン");
  for (int32_t i = 0; i < indexCount_; ++i)
    if (static_cast<uint32_t>(indices_[i]) >= static_cast<uint32_t>(vertexCount_))
      return MmdFail(kBadIndex, "面の頂点");
  uint64_t faces = 0, slots = 0;
  for (int32_t k = 0; k < materialCount_; ++k) {
    // A shared toon number is not compared with the texture table, because it does not index it.
    const PmxMaterial& m = materials_[k];
    if (m.texture < -1 || m.texture >= textureCount_ || m.sphereTexture < -1 || m.sphereTexture >= textureCount_ ||
        (!m.sharedToon && (m.toon < -1 || m.toon >= textureCount_)))
      return MmdFail(kBadIndex, "マテリアルのテクスチャ");
    if (m.indexCount) {
      // Rounds up to whole faces, so 7 indices count as 3. BuildMaterials repeats this formula and
      // relies on the sum tested here.
      faces += (static_cast<uint32_t>(m.indexCount) - 1) / 3 + 1;
      ++slots;
    }
  }
  // The mesh gets indexCount_ / 3 faces, and BuildMaterials writes into each face it assigns.
  // Faces beyond the sum are allowed.
  if (faces > static_cast<uint32_t>(indexCount_) / 3) return MmdFail(kBadIndex, "マテリアルの面");
  if (slots > kReadModelMeshMaterials) return MmdFail("PMX Load Error : マテリアルの数が多すぎます\n");
  for (int32_t i = 0; i < boneCount_; ++i) {
    const PmxBone& b = bones_[i];
    if (!bone(b.parent) || !bone(b.appendParent)) return MmdFail(kBadIndex, "親ボーン");
    if (b.flags & kBoneIk) {
      // The target and the links index boneInfo_ directly in IkChains, so -1 is not accepted for
      // them.
      bool ok = b.ikTarget >= 0 && b.ikTarget < boneCount_;
      for (int32_t l = 0; l < b.ikLinkCount; ++l) ok = ok && b.ikLinks[l].bone >= 0 && b.ikLinks[l].bone < boneCount_;
      if (!ok) return MmdFail(kBadIndex, "ＩＫのボーン");
    }
  }
  return true;
}

bool PmxLoad::BoneFrames() {
  boneInfo_ = work_.Take<PmxBoneInfo>(static_cast<uint32_t>(boneCount_) + 1u);
  if (!boneInfo_) return MmdFail("PMX Load Error : 読み込み処理用ボーン情報を格納するメモリ領域の確保に失敗しました\n");
  // Null until the bone's frame exists, which is what the deferral below tests.
  ReadModelFrame* frames[kPmxMaxBones] = {};
  int32_t remaining = boneCount_;
  // Parents may come after their children in the file, so passes repeat until each bone has a
  // frame. With bone 0 under bone 1 and bone 1 a root, the first pass makes 1 and the second makes
  // 0.
  while (remaining > 0) {
    int32_t made = 0;
    for (int32_t i = 0; i < boneCount_; ++i) {
      if (frames[i]) continue;
      const PmxBone& b = bones_[i];
      if (b.parent != -1 && !frames[b.parent]) continue;  // deferred to a later pass
      ReadModelFrame* parentFrame = b.parent == -1 ? nullptr : frames[b.parent];
      ReadModelFrame* frame = AddReadModelFrame(&model_, b.name, parentFrame);
      if (!frame) return MmdFail("PMX Load Error : フレームオブジェクトの追加に失敗しました\n");
      frames[i] = frame;
      ++made;
      PmxBoneInfo& info = boneInfo_[i];
      // Either append flag counts. IkChains uses this to treat such a bone like one in a chain.
      info.append = (b.flags & (kBoneAppendRotation | kBoneAppendTranslation)) ? 1 : 0;
      PlaceBoneAtBind(&info, &b, frame, b.position, parentFrame ? &boneInfo_[b.parent] : nullptr);
      --remaining;
    }
    // Nothing made while bones remain means that their parents form a loop, and further passes
    // would change nothing.
    if (made == 0) return MmdFail("PMX Load Error : ボーンの親子関係が循環しています\n");
  }
  return true;
}

bool PmxLoad::Mesh() {
  // UV set 0 is the vertex's own; the additional sets follow from 1.
  mesh_ = AddMmdMesh(&model_, meshFrame_, indexCount_ / 3, vertexCount_, extraUvs_ + 1, kPrefix);
  if (!mesh_) return false;

  // Skin weights: each bone's vertices in vertex order, the weights of all
  // slots naming the bone summed.
  const char* kWeights = "PMX Load Error : スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました\n";
  const uint32_t bones = static_cast<uint32_t>(boneCount_);
  // The counters are not cleared here, so the result depends on Take returning zeroed memory.
  uint32_t* counts = work_.Take<uint32_t>(bones + 1u);
  ReadModelSkinWeight** weights = work_.Take<ReadModelSkinWeight*>(bones + 1u);
  if (!counts || !weights) return MmdFail("%s", kWeights);
  // True for the first slot that names a bone. For bones {4, 7, 4, -1} slots 0 and 1 pass, slot 2
  // repeats bone 4 and slot 3 is unused.
  auto distinct = [](const PmxVertex& v, int k) {
    if (v.bones[k] < 0) return false;
    for (int j = 0; j < k; ++j)
      if (v.bones[j] == v.bones[k]) return false;
    return true;
  };
  // Counts with the same test that the filling loop uses, so each weight record is made exactly as
  // large as it will be filled.
  for (int32_t i = 0; i < vertexCount_; ++i)
    for (int k = 0; k < 4; ++k)
      if (distinct(vertices_[i], k)) counts[vertices_[i].bones[k]]++;
  for (uint32_t b = 0; b < bones; ++b) {
    if (counts[b] == 0) continue;
    weights[b] = AddBoneSkinWeight(&model_, mesh_, boneInfo_[b], counts[b], kPrefix);
    if (!weights[b]) return false;
  }
  for (int32_t i = 0; i < vertexCount_; ++i) {
    const PmxVertex& v = vertices_[i];
    for (int k = 0; k < 4; ++k) {
      if (!distinct(v, k)) continue;
      // With bones {4, 7, 4, -1} and weights {0.5, 0.25, 0.25, 0}, bone 4 gets one entry of 0.75
      // and bone 7 one of 0.25.
      float sum = 0.0f;
      for (int j = k; j < 4; ++j)
        if (v.bones[j] == v.bones[k]) sum += v.weights[j];
      // Not null, because the counting pass saw this same slot.
      ReadModelSkinWeight* w = weights[v.bones[k]];
      w->entries[w->entryCount++] = {i, sum};
    }
  }

  for (int32_t i = 0; i < vertexCount_; ++i) {
    const PmxVertex& v = vertices_[i];
    mesh_->positions[i] = v.position;
    mesh_->normals[i] = v.normal;
    mesh_->uvs[0][i][0] = v.uv[0];
    mesh_->uvs[0][i][1] = v.uv[1];
    // Sixteen bytes are the four floats of an additional UV set, while set 0 fills only two.
    for (int s = 0; s < extraUvs_; ++s) std::memcpy(mesh_->uvs[s + 1][i], v.extraUvs[s], 16);
    mesh_->edgeWeights[i] = v.edgeScale;
  }
  // faceCount comes from indexCount_ / 3, so 3 * f + c stays inside indices_ and a remainder is
  // left unused.
  for (int32_t f = 0; f < mesh_->faceCount; ++f) {
    ReadModelFace& face = mesh_->faces[f];
    face.cornerCount = 3;
    for (int c = 0; c < 3; ++c) {
      const int32_t v = indices_[3 * f + c];
      face.positionIndices[c] = face.normalIndices[c] = v;
      // Every UV set is the vertex's own, the additional ones too.
      for (int s = 0; s <= extraUvs_; ++s) face.uvIndices[s][c] = v;
    }
  }
  return true;
}

bool PmxLoad::IkChains() {
  int32_t count = 0;
  // The chains are counted first so that they fit in one array: the solve list keeps pointers to
  // its elements, which must not move.
  for (int32_t i = 0; i < boneCount_; ++i)
    if (bones_[i].flags & kBoneIk) ++count;
  if (count > 0) {
    ikInfo_ = work_.Take<PmxIkInfo>(static_cast<uint32_t>(count));
    if (!ikInfo_) return MmdFail("PMX Load Error : 読み込み処理用ＩＫ情報を格納するメモリ領域の確保に失敗しました\n");
  }
  // A chain without links gets the largest 32-bit key and its first link is not read. The other
  // chains are ordered by the number of their first link's bone.
  auto firstLink = [](const PmxIkInfo* ik) -> int64_t {
    return ik->fileRecord->ikLinkCount ? ik->fileRecord->ikLinks[0].bone : 0x7FFFFFFF;
  };
  int32_t next = 0;
  for (int32_t i = 0; i < boneCount_; ++i) {
    const PmxBone& b = bones_[i];
    if (!(b.flags & kBoneIk)) continue;
    PmxIkInfo& ik = ikInfo_[next++];
    ik.fileRecord = &b;
    ik.ikBone = &boneInfo_[i];
    ik.effector = &boneInfo_[b.ikTarget];
    // The effector and the links are marked, not the bone that carries the IK.
    ik.effector->inIkChain = 1;
    for (int32_t l = 0; l < b.ikLinkCount; ++l) boneInfo_[b.ikLinks[l].bone].inIkChain = 1;
    InsertInSolveOrder(&solveList_, &ik, firstLink);
  }
  // A second loop, because a chain entered late can still mark the parent of an early bone.
  for (int32_t i = 0; i < boneCount_; ++i) {
    PmxBoneInfo& bone = boneInfo_[i];
    const ReadModelFrame* parent = bone.frame->parent;
    // A bone that is in a chain or appended itself is left out, so parentInIkChain marks only
    // bones affected through their direct parent.
    if (bone.inIkChain || bone.append || !parent) continue;
    const auto* p = static_cast<const PmxBoneInfo*>(parent->readerBone);
    if (p->inIkChain || p->append) bone.parentInIkChain = 1;
  }
  return true;
}

// The physics records need bodies and joints both; the run-time bodies take
// their bones from these records, so a model with bodies but no joints gets
// neither (unlike a PMD model, whose bodies stand without joints).
bool PmxLoad::PhysicsRecords() {
  if (physicsMode_ == ModelPhysicsMode::kNone || bodyCount_ == 0 || jointCount_ == 0) return true;
  physics_.present = 1;
  physics_.rigidBodies = work_.Take<PmxRigidBodyInfo>(static_cast<uint32_t>(bodyCount_));
  if (!physics_.rigidBodies)
    return MmdFail("PMX Load Error : 物理演算情報配列を格納するメモリ領域の確保に失敗しました\n");
  physics_.rigidBodyCount = bodyCount_;
  // A body on no bone follows "センター", or the first bone when there is none.
  PmxBoneInfo* centre = nullptr;
  for (int32_t i = 0; i < boneCount_ && !centre; ++i)
    if (std::strcmp(boneInfo_[i].frame->name, kCentreName) == 0) centre = &boneInfo_[i];
  // Bone 0 exists, as RigidBodies refuses a body when there are no bones.
  if (!centre) centre = &boneInfo_[0];
  for (int32_t i = 0; i < bodyCount_; ++i) {
    PmxRigidBodyInfo& info = physics_.rigidBodies[i];
    info.fileRecord = &bodies_[i];
    info.bone = bodies_[i].bone == -1 ? centre : &boneInfo_[bodies_[i].bone];
    info.bone->hasRigidBody = 1;
    // A later body on the same bone replaces an earlier one here.
    info.bone->rigidBody = i;
    // Looks at the bone actually chosen, so a fallback to bone 0 counts only when that bone
    // carries the name.
    info.centre = std::strcmp(info.bone->frame->name, kCentreName) == 0 ? 1 : 0;
  }
  physics_.joints = work_.Take<PmxJointInfo>(static_cast<uint32_t>(jointCount_));
  if (!physics_.joints)
    return MmdFail("PMX Load Error : 物理演算ジョイント情報を格納するメモリ領域の確保に失敗しました\n");
  physics_.jointCount = jointCount_;
  for (int32_t j = 0; j < jointCount_; ++j) physics_.joints[j].fileRecord = &joints_[j];

  // In the other modes the records above are enough, and the model gets no bodies or joints of its
  // own.
  if (physicsMode_ != ModelPhysicsMode::kRunTime) return true;
  for (int32_t i = 0; i < bodyCount_; ++i) {
    const PmxRigidBodyInfo& info = physics_.rigidBodies[i];
    const PmxRigidBody& r = *info.fileRecord;
    ReadModelRigidBody* body = AddReadModelRigidBody(&model_, r.name, info.bone->frame);
    if (!body) return MmdFail("PMX Load Error : 物理計算用剛体情報の追加に失敗しました\n");
    body->group = r.group;
    body->groupMask = r.mask;
    body->shape = static_cast<RigidBodyShape>(r.shape);
    std::memcpy(body->size, r.size, sizeof body->size);
    // The file holds model-space positions; the body follows its bone.
    const Matrix4x4& world = info.bone->worldMatrix;
    // Elements 12 to 14 hold the bone's translation: a body at y 12.5 on a bone at y 10 gets 2.5.
    // Only the translation is taken off, not a rotation.
    body->position = {r.position.x - world.m[12], r.position.y - world.m[13], r.position.z - world.m[14]};
    std::memcpy(body->rotation, r.rotation, sizeof body->rotation);
    body->mass = r.mass;
    body->linearDamping = r.linearDamping;
    body->angularDamping = r.angularDamping;
    body->restitution = r.restitution;
    body->friction = r.friction;
    body->mode = r.mode;
    body->flags = info.centre;
  }
  for (int32_t j = 0; j < jointCount_; ++j) {
    const PmxJoint& r = joints_[j];
    ReadModelJoint* joint = AddReadModelJoint(&model_, r.name);
    if (!joint) return MmdFail("PMX Load Error : 物理計算用剛体接合情報の追加に失敗しました\n");
    joint->bodies[0] = r.bodies[0];
    joint->bodies[1] = r.bodies[1];
    std::memcpy(joint->values, r.values, sizeof joint->values);
    // The last three values are converted from degrees to radians, so 180 becomes 3.1415927. The
    // kept record r still holds degrees.
    for (int k = 21; k < 24; ++k) joint->values[k] = r.values[k] * kPi / 180.0f;
  }
  return true;
}

bool PmxLoad::BuildMaterials() {
  // Materials cover the faces in file order, so each run starts where the one before ended.
  int32_t nextFace = 0;
  for (int32_t k = 0; k < materialCount_; ++k) {
    const PmxMaterial& p = materials_[k];
    ReadModelMaterial* m = AddReadModelMaterial(&model_, p.name);
    if (!m) return MmdFail("PMX Load Error : No.%d の Material オブジェクトの追加に失敗しました\n", k);
    m->toonKind = ModelToonKind::kDiffuseGradient;
    m->diffuse = p.diffuse;
    m->specular = {p.specular.x, p.specular.y, p.specular.z, 0.0f};
    m->power = p.power;
    m->ambient = {p.ambient.x, p.ambient.y, p.ambient.z, 0.0f};
    m->outlineColor = p.outlineColor;
    // Only this flag bit brings an outline. A size of 1.0 gives a minimum width of 1.0 and a width
    // of 0.01.
    if (p.flags & 0x10) {
      m->outlineMinWidth = p.outlineSize;
      m->outlineWidth = p.outlineSize / 100.0f;
    }
    // Without a toon the gradient texture and its blend mode are left as the new material came.
    if (p.toon >= 0) {
      char toon[kPmxTextureNameBytes];
      // Shared toons are numbered from 0 but named from 1: number 0 is "toon01.bmp" and 9 is
      // "toon10.bmp".
      if (p.sharedToon)
        FormatText(toon, sizeof toon, "toon%02d.bmp", p.toon + 1);
      else
        CopyText(toon, textures_[p.toon]);
      ReadModelTexture* t = AddReadModelTexture(&model_, toon, toon, nullptr, 0, 0.1f, 1, 1, 1);
      if (!t) return MmdFail("PMX Load Error : No.%d の トゥーン用テクスチャオブジェクトの作成に失敗しました\n", k);
      t->addressU = t->addressV = 3;
      m->toonDiffuseGradient = t;
      m->diffuseGradientBlend = 2;
    }
    m->toonSpecularGradientNumber = -1;
    m->specularGradientBlend = 1;
    if (p.indexCount) {
      const int32_t faces = static_cast<int32_t>((static_cast<uint32_t>(p.indexCount) - 1) / 3 + 1);
      // Uses the slot number this material receives at the end of the loop, before the count goes
      // up.
      for (int32_t f = 0; f < faces; ++f) mesh_->faces[nextFace + f].materialIndex = mesh_->materialCount;
      nextFace += faces;
    }
    // An empty name in the texture table is treated like no texture.
    if (p.texture >= 0 && textures_[p.texture][0]) {
      ReadModelTexture* t =
          AddReadModelTexture(&model_, textures_[p.texture], textures_[p.texture], nullptr, 0, 0.1f, 1, 0, 1);
      if (!t) return MmdFail("PMX Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました\n", k);
      m->diffuseTextures[0] = t;
      m->diffuseTextureCount = 1;
    }
    // A material without indices stays in the model but takes no slot, so the slot number can fall
    // behind k.
    if (p.indexCount) mesh_->materials[mesh_->materialCount++] = m;
  }
  return true;
}

bool PmxLoad::MorphMesh() {
  bool any = false;
  // Models whose morphs are all of other kinds keep their mesh unsplit.
  for (int32_t i = 0; i < morphCount_; ++i) any = any || morphs_[i].type == kPmxMorphVertex;
  if (!any) return true;
  const uint32_t n = static_cast<uint32_t>(vertexCount_);
  // Two arrays in one block: the list, which can grow to every vertex, and oldToNew with one
  // element per vertex.
  int32_t* list = work_.Take<int32_t>(2 * uint64_t{n} + 1);
  if (!list) return MmdFail("PMX Load Error : 一時保存用の頂点データを格納するメモリ領域の確保に失敗しました\n");
  int32_t* oldToNew = list + n;
  // The base vertices: those the vertex morphs move, in order of first use.
  int32_t count = 0;
  // -1 means not listed yet; the loop below uses it to enter each vertex once, however many morphs
  // move it.
  for (uint32_t v = 0; v < n; ++v) oldToNew[v] = -1;
  for (int32_t i = 0; i < morphCount_; ++i) {
    if (morphs_[i].type != kPmxMorphVertex) continue;
    for (int32_t o = 0; o < morphs_[i].offsetCount; ++o) {
      const int32_t v = morphs_[i].vertexOffsets[o].vertex;
      // If one morph moves vertices 7 and 3 and the next 3 and 9, the list becomes 7, 3, 9 and
      // oldToNew[3] is 1.
      if (oldToNew[v] >= 0) continue;
      oldToNew[v] = count;
      list[count++] = v;
    }
  }
  ReadModelMesh* morph = SplitMorphMesh(&model_, meshFrame_, mesh_, list, count, oldToNew, kPrefix);
  if (!morph) return false;
  for (int32_t i = 0; i < morphCount_; ++i) {
    const PmxMorph& m = morphs_[i];
    if (m.type != kPmxMorphVertex) continue;
    ReadModelShape* shape = AddReadModelShape(&model_, m.name, meshFrame_);
    if (!shape) return MmdFail("PMX Load Error : モーフオブジェクトの追加に失敗しました\n");
    shape->mesh = morph;
    shape->hasNormals = 0;
    const uint64_t vertices = static_cast<uint32_t>(m.offsetCount);
    shape->vertices =
        static_cast<ReadModelShapeVertex*>(AllocReadModelMemory(&model_, vertices * sizeof(ReadModelShapeVertex) + 1));
    if (!shape->vertices) return MmdFail("PMX Load Error : モーフ頂点データを格納するメモリ領域の確保に失敗しました\n");
    shape->vertexCount = m.offsetCount;
    for (int32_t o = 0; o < m.offsetCount; ++o) {
      ReadModelShapeVertex& v = shape->vertices[o];
      // The file names mesh vertices, the shape needs places in the split mesh. This relies on
      // oldToNew still giving those places after SplitMorphMesh has had it.
      v.targetPosition = oldToNew[m.vertexOffsets[o].vertex];
      // Used as it stands, since a PMX file has no base skin whose positions would have to be
      // reconciled with the mesh.
      v.positionOffset = m.vertexOffsets[o].offset;
      v.normal = {0.0f, 0.0f, 0.0f};
    }
  }
  return true;
}

int PmxLoad::Run() {
  const unsigned char* data = info_->fileData;
  const uint64_t size = info_->fileSize > 0 ? static_cast<uint64_t>(info_->fileSize) : 0;
  if (size < 4 || std::memcmp(data, "PMX ", 4) != 0) return -1;
  // The little-endian bytes of the float 2.0, compared one by one so that neither alignment nor
  // rounding matters.
  static const unsigned char kVersion[4] = {0x00, 0x00, 0x00, 0x40};
  if (size < 8 || std::memcmp(data + 4, kVersion, 4) != 0) {
    WriteLogFmt("PMX Load Error : バージョン２．０ではありません\n");
    return -1;
  }
  // Every section is parsed and checked before the model is built.
  if (!Begin() || !Header() || !Vertices() || !Faces() || !Textures() || !Materials() || !Bones() || !Morphs() ||
      !DisplayFrames() || !RigidBodies() || !Joints() || !Check() || !NumbersAreFinite() || !AddMeshFrame() ||
      !BoneFrames() || !Mesh() || !IkChains() || !PhysicsRecords() || !BuildMaterials() || !MorphMesh())
    return -1;
  // Reached only when each step succeeded. The baking works from the bone, IK and physics records,
  // which still point to the parsed data.
  BakeMotions(boneCount_);
  return 0;
}

}  // namespace

int ReadPmxModel(const ModelLoadInfo* info, ReadModel* model) { return ReadMmdModel<PmxLoad>(info, model); }

int LoadPmxModel(const ModelLoadInfo* info, int async) { return LoadMmdModel(info, async, ReadPmxModel); }

}  // namespace zt
