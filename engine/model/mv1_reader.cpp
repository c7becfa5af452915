/*
 * Turns an MV1 file held in memory into a model base and returns its handle, or -1. LoadMV1File
 * unpacks the LZ block behind the magic into an image, and Mv1Reader works through that image in
 * one fixed order: it notes where the records lie, allocates two blocks from the header's totals,
 * then fills them step by step. File offsets become pointers or indices into those blocks, so the
 * image can be freed once reading ends. Running fill counters hand out places in the shared areas
 * and must match the header's totals at the end. When a step fails, the later ones do not run and
 * the reader's destructor deletes the half-built base.
 */
#include "engine/model/mv1_reader.h"

#include <cmath>
#include <cstring>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/system_state.h"
#include "engine/base/text.h"
#include "engine/files/archive.h"
#include "engine/files/path.h"
#include "engine/model/block_layout.h"
#include "engine/model/frame_matrices.h"
#include "engine/model/mesh_passes.h"
#include "engine/model/mesh_setup.h"
#include "engine/model/model_system.h"
#include "engine/model/model_texture.h"
#include "engine/model/mv1_format.h"
#include "engine/model/work_memory.h"
#include "platform/kernel/kernel.h"

namespace zt {

namespace {

namespace h = mv1::header;

// What a damaged file names in its log line.
const char* const kHeader = "ヘッダ";
const char* const kFrames = "フレーム";
const char* const kVertices = "頂点";
const char* const kMeshes = "メッシュ";
const char* const kLists = "トライアングルリスト";
const char* const kMaterials = "マテリアル";
const char* const kTextures = "テクスチャ";
const char* const kSkinning = "スキニングメッシュ";
const char* const kAttachments = "フレームアタッチ";
const char* const kShapes = "シェイプ";
const char* const kPhysics = "物理演算";
const char* const kAnimations = "アニメーション";
const char* const kStrings = "文字列";
const char* const kSizes = "サイズ";

// Values are put together byte by byte, so an offset need not be aligned and the host's byte order
// does not matter.
uint16_t Load16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Load32(const unsigned char* p) {
  // Each byte is widened to unsigned before its shift; a plain int shifted left by 24 would run
  // into the sign bit for bytes of 0x80 and more.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
float LoadFloat(const unsigned char* p) {
  uint32_t bits = Load32(p);
  float f;
  // The bits are copied rather than read through a cast pointer, which would break the language's
  // aliasing rules.
  std::memcpy(&f, &bits, 4);
  return f;
}

// The decoded image; every read is at an offset the caller checked with Fits.
class ImageView {
 public:
  ImageView(const unsigned char* data, uint64_t size) : data_(data), size_(size) {}
  // The test subtracts instead of adding, so a huge length cannot wrap round and pass. With a size
  // of 100, 4 bytes at 96 fit (4 <= 4), 8 bytes there do not (8 > 4), and an offset of 101 already
  // fails the first half.
  bool Fits(uint64_t at, uint64_t bytes) const { return at <= size_ && bytes <= size_ - at; }
  uint8_t U8(uint64_t at) const { return data_[at]; }
  uint16_t U16(uint64_t at) const { return Load16(data_ + at); }
  uint32_t U32(uint64_t at) const { return Load32(data_ + at); }
  // Words above INT32_MAX come out negative here, which is why callers test signed indices and
  // counts for values below 0.
  int32_t I32(uint64_t at) const { return static_cast<int32_t>(U32(at)); }
  float F32(uint64_t at) const { return LoadFloat(data_ + at); }
  const unsigned char* At(uint64_t at) const { return data_ + at; }
  uint64_t Size() const { return size_; }

 private:
  const unsigned char* data_;
  uint64_t size_;
};

// Reads values one after another; a read past the image's end gives 0 and
// clears ok.
class Cursor {
 public:
  // The start offset is taken unchecked; the first read or Has call tests it. The cursor keeps a
  // reference to the view, so the view must outlive it.
  Cursor(const ImageView& image, uint64_t at) : image_(image), at_(at) {}
  bool ok = true;
  // Take moves the position first, hence the read at at_ minus the size just taken.
  uint32_t U8() { return Take(1) ? image_.U8(at_ - 1) : 0; }
  uint32_t U16() { return Take(2) ? image_.U16(at_ - 2) : 0; }
  uint32_t U32() { return Take(4) ? image_.U32(at_ - 4) : 0; }
  float F32() { return Take(4) ? image_.F32(at_ - 4) : 0.0f; }
  // 1 u8, 2 u16, 3 u32; 0 reads nothing and gives 0.
  uint32_t Sized(int form) { return form == 1 ? U8() : form == 2 ? U16() : form == 3 ? U32() : 0; }
  // Whether n more bytes lie in the image (the cursor does not move).
  bool Has(uint64_t n) const { return image_.Fits(at_, n); }

 private:
  // Failure sticks: once one read has run past the end, later reads give 0 as well, even ones that
  // would fit. A caller can therefore read a whole group of values and test ok once at the end.
  bool Take(uint64_t n) {
    if (!ok || !image_.Fits(at_, n)) {
      ok = false;
      return false;
    }
    at_ += n;
    return true;
  }
  const ImageView& image_;
  uint64_t at_;
};

// The records of one kind in link order (or at a stride), by image offset.
struct Chain {
  // Entry k is the image offset of record k. The array comes from the reader's work memory and
  // stays null when count is 0.
  uint32_t* offsets = nullptr;
  uint32_t count = 0;
  // The bytes of one record known to lie in the image from each offset in the chain, so fields
  // inside it need no further range test.
  uint32_t recordSize = 0;
  // Where a record stores its own number, or kNoIndex for kinds without one (textures and key
  // sets). Resolve reads this field, so it must not be given a chain that has kNoIndex.
  uint32_t indexField = 0;
};

constexpr uint32_t kNoIndex = UINT32_MAX;

// A copy of the header as 32-bit words. It is indexed by the byte offsets of mv1::header, so field
// 0x20 is word 8. Word 0, where the magic would be, stays 0.
struct Header {
  uint32_t v[h::kSize / 4];
  uint32_t operator[](uint32_t field) const { return v[field / 4]; }
};

// Builds one base from one image and is meant for a single Run. Until Run succeeds the object owns
// the new handle; the chains, work arrays and fill counters are shared by the steps, and each step
// counts on what earlier ones checked.
class Mv1Reader {
 public:
  Mv1Reader(const ModelLoadInfo* info, int async, const ImageView& image) : info_(info), async_(async), image_(image) {}
  // Deletes the base on every path that leaves Run early. Run sets handle_ to -1 on success, so a
  // finished base is left alone.
  ~Mv1Reader() {
    if (handle_ >= 0) MV1DeleteModelBaseHandle(handle_);
  }
  // The base handle, or -1 after the log line.
  int Run();

 private:
  // Keeps only the first reason, since that one names the part that was damaged. It returns false
  // so that a check can end with return Fail(...). Steps that return a plain false leave failure_
  // null, and Run then writes no line of its own.
  bool Fail(const char* what) {
    if (!failure_) failure_ = what;
    return false;
  }
  uint32_t H(uint32_t field) const { return header_[field]; }

  bool ReadHeader();
  bool CollectChain(Chain* chain, uint32_t first, uint32_t count, uint32_t recordSize, uint32_t indexField,
                    const char* what);
  bool CollectArray(Chain* chain, uint32_t first, uint32_t count, uint32_t stride, uint32_t recordSize,
                    uint32_t indexField, const char* what);
  bool CollectAll();
  // The index of the record at offset (-1 for 0 when allowed).
  bool Resolve(const Chain& chain, uint32_t offset, bool allowNone, int32_t* index, const char* what);
  bool Name(uint32_t offset, char** out, const char* what);
  bool LayOut();
  bool Strings();
  bool SkinBones();
  bool Attachments();
  bool Frames();
  bool FrameHierarchy();
  bool ChangeInfo(uint32_t record, uint32_t wordField, uint32_t masksField, uint32_t bitField, uint32_t countField,
                  bool draw, MV1ChangeInfo* out);
  bool FrameVertexData(ModelBaseFrame* frame, uint32_t record);
  bool TextureRecords();
  bool Materials();
  bool Meshes();
  bool MeshVertexData(ModelBaseMesh* mesh, uint32_t record);
  bool Shapes();
  bool Physics();
  bool Lists();
  bool KeySets();
  bool KeyData(ModelAnimKeySet* key, uint32_t record);
  bool Animations();
  bool Totals();
  bool LoadTextures();
  void RebuildNormals();

  const ModelLoadInfo* info_;
  int async_;
  // Held by reference: the view, and the memory under it, must stay until the reader is gone.
  const ImageView& image_;
  const char* failure_ = nullptr;
  Header header_ = {};
  WorkMemory work_;
  // Stays -1 until LayOut has added the base, and becomes -1 again when Run hands it over.
  int handle_ = -1;
  ModelBaseRecord* base_ = nullptr;

  Chain frames_, materials_, textures_, meshes_, attachments_, lists_, skinBones_, shapes_, shapeMeshes_;
  Chain bodies_, joints_, animSets_, anims_, keySets_;
  uint32_t shapeSection_ = 0, physicsSection_ = 0;
  uint32_t drawWords_ = 0, matrixWords_ = 0;  // of an instance's change arrays
  uint64_t meshVertexBytes_ = 0;              // the header's, with the outline weights
  uint64_t shapeVertexRecords_ = 0;
  uint32_t stringEnd_ = 0;  // names start before it and end inside the table
  // For each mesh, how many of its faces Lists has written so far; Totals compares it with the
  // mesh's face count.
  int32_t* meshFaceFill_ = nullptr;
  // For each mesh, the index of its first triangle list, or -1 if it has none. Meshes fills it and
  // Lists uses it to number a list within its mesh.
  int32_t* meshFirstList_ = nullptr;
  uint32_t* morphTargets_ = nullptr;  // per key set, as read
  char16_t folder16_[kPathBufferSize] = {};
  bool hasFolder_ = false;
};

bool Mv1Reader::ReadHeader() {
  if (!image_.Fits(0, h::kSize)) return Fail(kHeader);
  // Starts at word 1 because the image's first four bytes stand in for the magic and carry no
  // field. The size test above covers the whole header, so the loop needs no tests of its own.
  for (uint32_t i = 1; i < h::kSize / 4; ++i) header_.v[i] = image_.U32(4 * i);
  // Counts that records of the base hold as 32-bit signed values.
  const uint32_t counts[] = {h::kFrameCount,      h::kTopFrameCount,     h::kUsedBoneCount,        h::kMaterialCount,
                             h::kTextureCount,    h::kMeshCount,         h::kAttachmentCount,      h::kSkinBoneCount,
                             h::kBoneUserCount,   h::kListCount,         h::kRigidVertices,        h::kSkin4Vertices,
                             h::kSkin8Vertices,   h::kFreeWeightBytes,   h::kPositionBytes,        h::kNormalCount,
                             h::kMeshVertexBytes, h::kFaceCount,         h::kListVertexIndexCount, h::kIndexCount,
                             h::kTotalTriangles,  h::kTotalListVertices, h::kKeySetCount,          h::kAnimCount,
                             h::kAnimSetCount};
  // Later steps cast these to int32_t and add them up in signed counters, so anything above
  // INT32_MAX is refused once here instead of at each cast.
  for (uint32_t field : counts)
    if (H(field) > INT32_MAX) return Fail(kHeader);
  // The strides matter only when there are records. A key set stride must equal the known record
  // size, while an animation stride may be larger: records are then stepped over at the file's
  // stride and only the known fields are read.
  if (H(h::kKeySetCount) && H(h::kKeySetStride) != mv1::key_set::kSize) return Fail(kAnimations);
  if (H(h::kAnimCount) && H(h::kAnimStride) < mv1::anim::kSize) return Fail(kAnimations);
  return true;
}

// Follows the links from the first record, count times, and notes each offset. Where the kind has
// an index field, record k must say k, so a chain that loops back or skips a record fails: a
// record met a second time cannot hold both numbers. The link of the last record is read but not
// followed.
bool Mv1Reader::CollectChain(Chain* chain, uint32_t first, uint32_t count, uint32_t recordSize, uint32_t indexField,
                             const char* what) {
  chain->count = count;
  chain->recordSize = recordSize;
  chain->indexField = indexField;
  if (count == 0) return true;
  // Records of one kind do not overlap, so the image bounds their number.
  if (uint64_t{count} * recordSize > image_.Size()) return Fail(what);
  // This comes after the size bound above, so a wild count is refused before it can ask for a huge
  // array.
  chain->offsets = work_.Take<uint32_t>(count);
  if (!chain->offsets) return Fail(kSizes);
  uint32_t at = first;
  for (uint32_t k = 0; k < count; ++k) {
    // A link of 0, meaning none, is below kBodyOffset, so a chain that ends before count records
    // fails here.
    if (at < mv1::kBodyOffset || !image_.Fits(at, recordSize)) return Fail(what);
    if (indexField != kNoIndex && image_.I32(at + indexField) != static_cast<int32_t>(k)) return Fail(what);
    chain->offsets[k] = at;
    at = image_.U32(at + mv1::kNext);
  }
  return true;
}

// Does the work of CollectChain for records that lie at a fixed stride. The range test needs only
// recordSize bytes for the last record, not a full stride: three records of 28 bytes at stride 32
// need 2 * 32 + 28 = 92 bytes.
bool Mv1Reader::CollectArray(Chain* chain, uint32_t first, uint32_t count, uint32_t stride, uint32_t recordSize,
                             uint32_t indexField, const char* what) {
  chain->count = count;
  chain->recordSize = recordSize;
  chain->indexField = indexField;
  if (count == 0) return true;
  // The product is taken in 64 bits, since count and stride both come from the file and could
  // overflow 32.
  if (first < mv1::kBodyOffset || !image_.Fits(first, uint64_t{count - 1} * stride + recordSize)) return Fail(what);
  chain->offsets = work_.Take<uint32_t>(count);
  if (!chain->offsets) return Fail(kSizes);
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t at = first + k * stride;
    if (indexField != kNoIndex && image_.I32(at + indexField) != static_cast<int32_t>(k)) return Fail(what);
    chain->offsets[k] = at;
  }
  return true;
}

// Turns a file offset into a record number. The number is read from the record itself and then
// believed only if the chain has that very offset at that place: an offset of 0x400 whose index
// field says 5 passes only when offsets[5] is 0x400. An offset into the middle of a record, or of
// another kind, is refused this way.
bool Mv1Reader::Resolve(const Chain& chain, uint32_t offset, bool allowNone, int32_t* index, const char* what) {
  *index = -1;
  if (offset == 0) return allowNone ? true : Fail(what);
  // The offset is still any number from the file here, so the record must be shown to fit before
  // its index field is read.
  if (!image_.Fits(offset, chain.recordSize)) return Fail(what);
  int32_t i = image_.I32(offset + chain.indexField);
  if (i < 0 || static_cast<uint32_t>(i) >= chain.count || chain.offsets[i] != offset) return Fail(what);
  *index = i;
  return true;
}

// Gives a pointer into the base's own string table, so names outlive the image. It needs Strings
// to have run; until then, or with no usable table, stringEnd_ is 0 and each name is refused.
bool Mv1Reader::Name(uint32_t offset, char** out, const char* what) {
  if (offset >= stringEnd_) return Fail(what);
  *out = base_->stringTable + offset;
  return true;
}

// Finds the records of each kind before anything is allocated, because LayOut sizes the blocks by
// these counts and Resolve needs complete chains. Records may point at kinds read later, such as a
// frame at its meshes, so collecting cannot be mixed with filling.
bool Mv1Reader::CollectAll() {
  const uint32_t none = kNoIndex;
  if (!CollectChain(&frames_, H(h::kFirstFrame), H(h::kFrameCount), mv1::frame::kSize, mv1::frame::kIndex, kFrames) ||
      !CollectChain(&materials_, H(h::kFirstMaterial), H(h::kMaterialCount), mv1::material::kSize,
                    mv1::material::kIndex, kMaterials) ||
      !CollectChain(&textures_, H(h::kFirstTexture), H(h::kTextureCount), mv1::texture::kSize, none, kTextures) ||
      !CollectChain(&meshes_, H(h::kFirstMesh), H(h::kMeshCount), mv1::mesh::kSize, mv1::mesh::kIndex, kMeshes) ||
      !CollectChain(&attachments_, H(h::kFirstAttachment), H(h::kAttachmentCount), mv1::attachment::kSize,
                    mv1::attachment::kIndex, kAttachments) ||
      !CollectChain(&lists_, H(h::kFirstList), H(h::kListCount), mv1::list::kSize, mv1::list::kIndex, kLists) ||
      !CollectArray(&skinBones_, H(h::kSkinBones), H(h::kSkinBoneCount), mv1::skin_bone::kSize, mv1::skin_bone::kSize,
                    mv1::skin_bone::kIndex, kSkinning) ||
      !CollectArray(&keySets_, H(h::kFirstKeySet), H(h::kKeySetCount), mv1::key_set::kSize, mv1::key_set::kSize, none,
                    kAnimations) ||
      !CollectArray(&anims_, H(h::kFirstAnim), H(h::kAnimCount), H(h::kAnimStride), mv1::anim::kSize, mv1::anim::kIndex,
                    kAnimations) ||
      !CollectChain(&animSets_, H(h::kFirstAnimSet), H(h::kAnimSetCount), mv1::anim_set::kSize, mv1::anim_set::kIndex,
                    kAnimations)) {
    return false;
  }
  shapeSection_ = H(h::kShapeSection);
  // An offset of 0 means the model has no shapes; the shape chains then keep a count of 0 and
  // later loops over them do nothing. The physics section below works the same way.
  if (shapeSection_) {
    namespace ss = mv1::shape_section;
    if (!image_.Fits(shapeSection_, ss::kSize)) return Fail(kShapes);
    uint32_t s = shapeSection_;
    // The file may use wider shape vertices than are read, but not narrower ones, since Shapes
    // reads 28 bytes at each stride.
    if (image_.U32(s + ss::kShapeVertexStride) < mv1::kShapeVertexBytes) return Fail(kShapes);
    if (!CollectChain(&shapes_, image_.U32(s + ss::kFirstShape), image_.U32(s + ss::kShapeCount), mv1::shape::kSize,
                      mv1::shape::kIndex, kShapes) ||
        !CollectChain(&shapeMeshes_, image_.U32(s + ss::kFirstShapeMesh), image_.U32(s + ss::kShapeMeshCount),
                      mv1::shape_mesh::kSize, mv1::shape_mesh::kIndex, kShapes)) {
      return false;
    }
    shapeVertexRecords_ = image_.U32(s + ss::kShapeVertexCount);
    const uint32_t work[] = {ss::kMorphedVertices, ss::kRigidVertices,   ss::kSkin4Vertices,
                             ss::kSkin8Vertices,   ss::kFreeWeightBytes, ss::kShapeVertexCount};
    for (uint32_t field : work)
      if (image_.U32(s + field) > INT32_MAX) return Fail(kShapes);
  }
  physicsSection_ = H(h::kPhysicsSection);
  if (physicsSection_) {
    namespace ps = mv1::physics_section;
    if (!image_.Fits(physicsSection_, ps::kSize)) return Fail(kPhysics);
    uint32_t p = physicsSection_;
    // Bodies have a fixed upper limit of their own, tested before the chain is walked.
    if (image_.U32(p + ps::kBodyCount) > static_cast<uint32_t>(mv1::rigid_body::kMaxCount)) return Fail(kPhysics);
    if (!CollectChain(&bodies_, image_.U32(p + ps::kFirstBody), image_.U32(p + ps::kBodyCount), mv1::rigid_body::kSize,
                      mv1::rigid_body::kIndex, kPhysics) ||
        !CollectChain(&joints_, image_.U32(p + ps::kFirstJoint), image_.U32(p + ps::kJointCount), mv1::joint::kSize,
                      mv1::joint::kIndex, kPhysics)) {
      return false;
    }
  }
  return true;
}

// Works in two passes: the first only adds up sizes and notes each area's offset, the second turns
// the offsets into pointers once the blocks exist. Sizes come from the header and the chain
// counts; the filling steps test against the same totals before they take a place. Arrays of
// records go into one block, vertex data into the other.
bool Mv1Reader::LayOut() {
  // The header's mesh vertex bytes leave the outline weight out when the
  // first mesh has no outline bits.
  meshVertexBytes_ = H(h::kMeshVertexBytes);
  // The first mesh decides for the whole file. Without its outline bits, 4 bytes a vertex are
  // added for each mesh: two meshes of 100 and 50 vertices add 600 bytes.
  if (meshes_.count && !(image_.U32(meshes_.offsets[0] + mv1::mesh::kVertexFlags) & mv1::mesh_flags::kOutlineBits)) {
    for (uint32_t i = 0; i < meshes_.count; ++i)
      meshVertexBytes_ += 4 * uint64_t{image_.U32(meshes_.offsets[i] + mv1::mesh::kVertexCount)};
  }
  if (meshVertexBytes_ > INT32_MAX) return Fail(kSizes);
  const uint64_t frameCount = frames_.count;
  const uint64_t limit = GetMaxModelBytes();
  auto padded = [](const char* s) { return (std::strlen(s) + 4) / 4 * 4; };

  BlockLayout a;
  uint64_t oName = a.Take(padded(info_->name)), oPath = a.Take(padded(info_->path)),
           oFolder = a.Take(padded(info_->folder));
  uint64_t oFrames = a.Take(frameCount * sizeof(ModelBaseFrame));
  uint64_t oUsedBones = a.Take(uint64_t{H(h::kUsedBoneCount)} * sizeof(ModelSkinBoneEntry*));
  uint64_t oMaterials = a.Take(uint64_t{materials_.count} * sizeof(ModelBaseMaterial));
  uint64_t oAttachments = a.Take(uint64_t{attachments_.count} * sizeof(ModelFrameAttachment));
  uint64_t oTextures = a.Take(uint64_t{textures_.count} * sizeof(ModelBaseTexture));
  uint64_t oMeshes = a.Take(uint64_t{meshes_.count} * sizeof(ModelBaseMesh));
  uint64_t oSkinBones = a.Take(uint64_t{skinBones_.count} * sizeof(ModelSkinBoneEntry));
  uint64_t oBoneUsers = a.Take(uint64_t{H(h::kBoneUserCount)} * sizeof(ModelBoneUser));
  uint64_t oLists = a.Take(uint64_t{lists_.count} * sizeof(ModelTriangleList));
  // Room for twice the index count: Lists gives each list a place in the first half and a matching
  // one in the second.
  uint64_t oIndices = a.Take(uint64_t{H(h::kIndexCount)} * 2 * sizeof(uint16_t));
  uint64_t oStrings = a.Take(H(h::kStringTableSize));
  // The mask byte counts are rounded up to whole 32-bit words, so 6 bytes take 8.
  uint64_t oDrawMasks = a.Take((uint64_t{H(h::kDrawMaskBytes)} + 3) / 4 * 4);
  uint64_t oMatrixMasks = a.Take((uint64_t{H(h::kMatrixMaskBytes)} + 3) / 4 * 4);
  uint64_t oKeyData = a.Take(H(h::kKeyDataBytes));
  uint64_t oKeySets = a.Take(uint64_t{keySets_.count} * sizeof(ModelAnimKeySet));
  uint64_t oAnims = a.Take(uint64_t{anims_.count} * sizeof(ModelBaseAnim));
  uint64_t oAnimSets = a.Take(uint64_t{animSets_.count} * sizeof(ModelBaseAnimSet));
  // One pointer for each pair of set and frame. Animations fills in the pairs that have an
  // animation; the others keep what the allocation left there.
  uint64_t oAnimTable = a.Take(uint64_t{animSets_.count} * frameCount * sizeof(ModelBaseAnim*));
  uint64_t oShapes = a.Take(uint64_t{shapes_.count} * sizeof(ModelShape));
  uint64_t oShapeMeshes = a.Take(uint64_t{shapeMeshes_.count} * sizeof(ModelShapeMesh));
  uint64_t oBodies = a.Take(uint64_t{bodies_.count} * sizeof(ModelBaseRigidBody));
  uint64_t oJoints = a.Take(uint64_t{joints_.count} * sizeof(ModelBaseJoint));

  BlockLayout v;
  uint64_t oRigid = v.Take(uint64_t{H(h::kRigidVertices)} * sizeof(RigidListVertex));
  uint64_t oSkin4 = v.Take(uint64_t{H(h::kSkin4Vertices)} * sizeof(Skin4ListVertex));
  uint64_t oSkin8 = v.Take(uint64_t{H(h::kSkin8Vertices)} * sizeof(Skin8ListVertex));
  uint64_t oFree = v.Take(H(h::kFreeWeightBytes));
  uint64_t oListVertexIndices = v.Take(uint64_t{H(h::kListVertexIndexCount)} * 4);
  uint64_t oFaces = v.Take(uint64_t{H(h::kFaceCount)} * sizeof(ModelMeshFace));
  uint64_t oNormals = v.Take(uint64_t{H(h::kNormalCount)} * sizeof(ModelNormal));
  uint64_t oPositions = v.Take(H(h::kPositionBytes));
  uint64_t oMeshVertices = v.Take(meshVertexBytes_);
  uint64_t oShapeVertices = v.Take(shapeVertexRecords_ * sizeof(ModelShapeVertex));
  // Both totals are tested while still 64 bits wide, before the casts to uint32_t in the
  // allocations below could cut them short.
  if (a.Size() > limit || v.Size() + 16 > limit) return Fail(kSizes);

  // The handle is added only after the sizes have passed. From here on a failing step leaves
  // through the destructor, which deletes it.
  handle_ = MV1AddModelBaseHandle();
  if (handle_ < 0) return false;
  base_ = GetModelBaseRecord(handle_);
  if (!base_) return false;
  // An empty layout still asks for 16 bytes, so a null result means a failed allocation and not an
  // empty model.
  void* ab = MemCalloc(static_cast<uint32_t>(a.Size() ? a.Size() : 16), __FILE__, __LINE__);
  if (!ab) return false;
  // The block is stored in the base at once, so the base and not the reader holds it if a later
  // step fails.
  base_->arrayBlock = ab;
  base_->arrayBlockSize = static_cast<uint32_t>(a.Size());
  // MemAlloc's data is 16-byte aligned already; the 16 spare bytes keep the
  // block's size what its layout reckons with.
  void* vb = MemCalloc(static_cast<uint32_t>(v.Size() + 16), __FILE__, __LINE__);
  if (!vb) return false;
  base_->vertexBlock = vb;
  base_->vertexBlockSize = static_cast<uint32_t>(v.Size() + 16);

  ModelBaseRecord* b = base_;
  b->name = AreaAt<char>(ab, oName, 1);
  b->path = AreaAt<char>(ab, oPath, 1);
  b->folder = AreaAt<char>(ab, oFolder, 1);
  b->frameCount = static_cast<int32_t>(frameCount);
  b->frames = AreaAt<ModelBaseFrame>(ab, oFrames, frameCount);
  b->usedBoneCount = static_cast<int32_t>(H(h::kUsedBoneCount));
  b->usedBones = AreaAt<ModelSkinBoneEntry*>(ab, oUsedBones, H(h::kUsedBoneCount));
  b->materialCount = static_cast<int32_t>(materials_.count);
  b->materials = AreaAt<ModelBaseMaterial>(ab, oMaterials, materials_.count);
  b->attachmentCount = static_cast<int32_t>(attachments_.count);
  b->attachments = AreaAt<ModelFrameAttachment>(ab, oAttachments, attachments_.count);
  b->textureCount = static_cast<int32_t>(textures_.count);
  b->textures = AreaAt<ModelBaseTexture>(ab, oTextures, textures_.count);
  // The -1 goes in here, long before LoadTextures, so a base deleted after a failed check has no
  // texture whose graph field still holds the block's initial value.
  for (int i = 0; i < b->textureCount; ++i) b->textures[i].graph = -1;
  b->meshCount = static_cast<int32_t>(meshes_.count);
  b->meshes = AreaAt<ModelBaseMesh>(ab, oMeshes, meshes_.count);
  b->skinBoneCount = static_cast<int32_t>(skinBones_.count);
  b->skinBones = AreaAt<ModelSkinBoneEntry>(ab, oSkinBones, skinBones_.count);
  b->boneUserCount = static_cast<int32_t>(H(h::kBoneUserCount));
  b->boneUsers = AreaAt<ModelBoneUser>(ab, oBoneUsers, H(h::kBoneUserCount));
  b->listCount = static_cast<int32_t>(lists_.count);
  b->lists = AreaAt<ModelTriangleList>(ab, oLists, lists_.count);
  b->indexArea = AreaAt<uint16_t>(ab, oIndices, H(h::kIndexCount));
  b->stringTableSize = H(h::kStringTableSize);
  b->stringTable = AreaAt<char>(ab, oStrings, H(h::kStringTableSize));
  b->drawMaskBytes = H(h::kDrawMaskBytes);
  b->matrixMaskBytes = H(h::kMatrixMaskBytes);
  b->drawMasks = AreaAt<uint32_t>(ab, oDrawMasks, H(h::kDrawMaskBytes));
  b->matrixMasks = AreaAt<uint32_t>(ab, oMatrixMasks, H(h::kMatrixMaskBytes));
  b->keyData = AreaAt<unsigned char>(ab, oKeyData, H(h::kKeyDataBytes));
  b->keySetCount = static_cast<int32_t>(keySets_.count);
  b->keySets = AreaAt<ModelAnimKeySet>(ab, oKeySets, keySets_.count);
  b->animCount = static_cast<int32_t>(anims_.count);
  b->anims = AreaAt<ModelBaseAnim>(ab, oAnims, anims_.count);
  b->animSetCount = static_cast<int32_t>(animSets_.count);
  b->animSets = AreaAt<ModelBaseAnimSet>(ab, oAnimSets, animSets_.count);
  b->animTable = AreaAt<ModelBaseAnim*>(ab, oAnimTable, uint64_t{animSets_.count} * frameCount);
  b->shapeCount = static_cast<int32_t>(shapes_.count);
  b->shapes = AreaAt<ModelShape>(ab, oShapes, shapes_.count);
  b->shapeMeshCount = static_cast<int32_t>(shapeMeshes_.count);
  b->shapeMeshes = AreaAt<ModelShapeMesh>(ab, oShapeMeshes, shapeMeshes_.count);
  b->rigidBodyCount = static_cast<int32_t>(bodies_.count);
  b->rigidBodies = AreaAt<ModelBaseRigidBody>(ab, oBodies, bodies_.count);
  b->jointCount = static_cast<int32_t>(joints_.count);
  b->joints = AreaAt<ModelBaseJoint>(ab, oJoints, joints_.count);

  b->rigidVertices = AreaAt<RigidListVertex>(vb, oRigid, H(h::kRigidVertices));
  b->skin4Vertices = AreaAt<Skin4ListVertex>(vb, oSkin4, H(h::kSkin4Vertices));
  b->skin8Vertices = AreaAt<Skin8ListVertex>(vb, oSkin8, H(h::kSkin8Vertices));
  b->freeWeightVertices = AreaAt<unsigned char>(vb, oFree, H(h::kFreeWeightBytes));
  b->listVertexIndices = AreaAt<uint32_t>(vb, oListVertexIndices, H(h::kListVertexIndexCount));
  b->faces = AreaAt<ModelMeshFace>(vb, oFaces, H(h::kFaceCount));
  b->normals = AreaAt<ModelNormal>(vb, oNormals, H(h::kNormalCount));
  b->positions = AreaAt<unsigned char>(vb, oPositions, H(h::kPositionBytes));
  b->meshVertices = AreaAt<unsigned char>(vb, oMeshVertices, meshVertexBytes_);
  b->shapeVertices = AreaAt<ModelShapeVertex>(vb, oShapeVertices, shapeVertexRecords_);

  // The number of 32-bit words in an instance's change arrays, against which ChangeInfo and Meshes
  // test word indices. The formula gives one word more than whole words used: 31 frames and meshes
  // give 63 / 32 = 1 word, 32 give 64 / 32 = 2, and a model with none still has 1. Draw flags
  // cover frames and meshes, matrix flags frames only.
  drawWords_ = static_cast<uint32_t>((frameCount + meshes_.count + 32) / 32);
  matrixWords_ = static_cast<uint32_t>((frameCount + 32) / 32);
  meshFaceFill_ = work_.Take<int32_t>(meshes_.count);
  meshFirstList_ = work_.Take<int32_t>(meshes_.count);
  // Morph targets wait here because a key set does not know its frame; Animations can check them
  // once it has tied the key set to one.
  morphTargets_ = work_.Take<uint32_t>(keySets_.count);
  if (!meshFaceFill_ || !meshFirstList_ || !morphTargets_) return Fail(kSizes);
  return true;
}

// Fills the areas that belong to no single record: the model's names, the string table, the masks,
// the used-bone list and the bone users. It must run before the record steps, which call Name and
// take pointers into these lists.
bool Mv1Reader::Strings() {
  ModelBaseRecord* b = base_;
  auto copy = [](char* to, const char* from) { std::memcpy(to, from, std::strlen(from) + 1); };
  copy(b->name, info_->name);
  copy(b->path, info_->path);
  copy(b->folder, info_->folder);
  size_t folderLength = std::strlen(b->folder);
  if (folderLength && b->folder[folderLength - 1] != '\\' && b->folder[folderLength - 1] != '/') {
    b->folder[folderLength] = '/';
    b->folder[folderLength + 1] = '\0';
  }
  b->fileWord = static_cast<int32_t>(H(h::kFileWord));

  // The string table: every name starts before the table's last 0 byte.
  uint32_t size = H(h::kStringTableSize);
  if (size) {
    if (!image_.Fits(H(h::kStringTable), size)) return Fail(kStrings);
    std::memcpy(b->stringTable, image_.At(H(h::kStringTable)), size);
    // Finds the last terminator, so that any name starting at or before it ends inside the table.
    // For the five bytes a, b, 0, c, d the last 0 is at 2 and stringEnd_ becomes 3: a name at 1 is
    // accepted, one at 3 would run off the end and is refused. A table with no 0 byte gives 0.
    const void* last = memrchr(b->stringTable, 0, size);
    stringEnd_ = last ? static_cast<uint32_t>(static_cast<const char*>(last) - b->stringTable) + 1 : 0;
  }

  // Change masks.
  const uint32_t maskFields[2][2] = {{h::kDrawMasks, h::kDrawMaskBytes}, {h::kMatrixMasks, h::kMatrixMaskBytes}};
  uint32_t* targets[2] = {b->drawMasks, b->matrixMasks};
  // The same copy for both kinds of mask, draw first and matrix second. Words are read one at a
  // time through U32, so they end up in the host's byte order. Their order is unchanged, which
  // lets ChangeInfo turn a file offset directly into a word number.
  for (int k = 0; k < 2; ++k) {
    uint32_t bytes = H(maskFields[k][1]);
    if (!bytes) continue;
    uint32_t at = H(maskFields[k][0]);
    if (at < mv1::kBodyOffset || !image_.Fits(at, bytes)) return Fail(kFrames);
    for (uint32_t w = 0; w < bytes / 4; ++w) targets[k][w] = image_.U32(at + 4 * w);
  }

  // The used-bone list points at skin bone records.
  uint32_t used = H(h::kUsedBoneCount);
  if (used) {
    uint32_t at = H(h::kUsedBones);
    if (at < mv1::kBodyOffset || !image_.Fits(at, uint64_t{used} * 4)) return Fail(kSkinning);
    for (uint32_t i = 0; i < used; ++i) {
      int32_t bone;
      // Only the address of the skin bone entry is taken here; SkinBones fills the entry itself
      // later.
      if (!Resolve(skinBones_, image_.U32(at + 4 * i), false, &bone, kSkinning)) return false;
      b->usedBones[i] = &b->skinBones[bone];
    }
  }
  uint32_t users = H(h::kBoneUserCount);
  if (users) {
    uint32_t at = H(h::kBoneUsers);
    if (at < mv1::kBodyOffset || !image_.Fits(at, uint64_t{users} * mv1::kBoneUserBytes)) return Fail(kSkinning);
    for (uint32_t i = 0; i < users; ++i) b->boneUsers[i] = {image_.I32(at + 8 * i), image_.I32(at + 8 * i + 4)};
  }
  return true;
}

// Fills the skin bone entries. It runs before Frames, which compares each entry's boneFrame with
// the frame that claims it.
bool Mv1Reader::SkinBones() {
  namespace sb = mv1::skin_bone;
  for (uint32_t i = 0; i < skinBones_.count; ++i) {
    uint32_t r = skinBones_.offsets[i];
    ModelSkinBoneEntry& e = base_->skinBones[i];
    // Unlike most links this is a frame number and not an offset, so it is tested against the
    // count instead of going through Resolve.
    e.boneFrame = image_.I32(r + sb::kBoneFrame);
    if (e.boneFrame < 0 || static_cast<uint32_t>(e.boneFrame) >= frames_.count) return Fail(kSkinning);
    // Reads the twelve floats in one run, row after row, straight into the matrix.
    for (int k = 0; k < 12; ++k) (&e.offset.m[0][0])[k] = image_.F32(r + sb::kOffset + 4 * k);
    e.translationOnly = image_.I32(r + sb::kTranslationOnly);
    e.userCount = image_.I32(r + sb::kUserCount);
    uint32_t users = image_.U32(r + sb::kUsers);
    if (e.userCount < 0) return Fail(kSkinning);
    if (e.userCount == 0) continue;
    // Turns the file offset into a place in the bone user array: with the array at 0x200, an
    // offset of 0x218 is entry 3. If the offset lies below the array the subtraction wraps, so the
    // result means something only after the test that follows, which also refuses offsets between
    // two entries.
    uint64_t first = (uint64_t{users} - H(h::kBoneUsers)) / mv1::kBoneUserBytes;
    if (users < H(h::kBoneUsers) || (users - H(h::kBoneUsers)) % mv1::kBoneUserBytes != 0 ||
        first + static_cast<uint32_t>(e.userCount) > H(h::kBoneUserCount)) {
      return Fail(kSkinning);
    }
    e.users = &base_->boneUsers[first];
  }
  return true;
}

bool Mv1Reader::Attachments() {
  namespace at = mv1::attachment;
  for (uint32_t i = 0; i < attachments_.count; ++i) {
    uint32_t r = attachments_.offsets[i];
    ModelFrameAttachment& a = base_->attachments[i];
    if (!Name(image_.U32(r + at::kName), &a.name, kAttachments)) return false;
    // The values are copied as raw 32-bit words; whether a word is a number or a float is left to
    // whoever uses it.
    for (int k = 0; k < at::kValueCount; ++k) a.values[k] = image_.I32(r + at::kValues + 4 * k);
  }
  return true;
}

// A change record must fit the instance's change array: its own word, and
// the run its mask words cover, lie inside it; the mask words lie in the
// mask area.
bool Mv1Reader::ChangeInfo(uint32_t record, uint32_t wordField, uint32_t masksField, uint32_t bitField,
                           uint32_t countField, bool draw, MV1ChangeInfo* out) {
  const uint32_t words = draw ? drawWords_ : matrixWords_;
  // The mask area's offset in the image. The copy in the base has the same word order, so a
  // distance from this offset is also a place in the copy.
  const uint32_t area = H(draw ? h::kDrawMasks : h::kMatrixMasks);
  const uint32_t areaWords = H(draw ? h::kDrawMaskBytes : h::kMatrixMaskBytes) / 4;
  uint32_t word = image_.U32(record + wordField);
  int32_t count = image_.I32(record + countField);
  // A masksField of 0 tells the method that the record kind has no mask offset; a mask offset of 0
  // in the file means none as well. Either way maskWords stays null, while the count is still
  // copied.
  uint32_t masks = masksField ? image_.U32(record + masksField) : 0;
  if (word >= words || count < 0) return Fail(kFrames);
  out->wordIndex = static_cast<int32_t>(word);
  out->ownBit = image_.U32(record + bitField);
  out->maskWordCount = count;
  out->maskWords = nullptr;
  if (masks) {
    // With the mask area at 0x300, a mask offset of 0x30C gives word 3. The test below refuses an
    // offset below the area or not on a word, a run past the area's end, and a run that, laid from
    // the record's own word on, would leave the change array.
    uint64_t first = (uint64_t{masks} - area) / 4;
    if (masks < area || (masks - area) % 4 != 0 || first + static_cast<uint32_t>(count) > areaWords ||
        uint64_t{word} + static_cast<uint32_t>(count) > words) {
      return Fail(kFrames);
    }
    out->maskWords = (draw ? base_->drawMasks : base_->matrixMasks) + first;
  }
  return true;
}

// Fills the frames in index order. Meshes, shapes and attachments are linked by address into
// arrays already placed by LayOut, some of them not filled yet. Counts such as triangleCount are
// only copied here and are compared with the real sums in Totals.
bool Mv1Reader::Frames() {
  namespace fr = mv1::frame;
  ModelBaseRecord* b = base_;
  // Adds up the lengths of the frames' mesh runs. Meshes checks that each mesh lies in its own
  // frame's run; with a sum equal to the mesh count, no mesh can then lie in two runs.
  uint64_t meshRuns = 0;
  for (uint32_t i = 0; i < frames_.count; ++i) {
    uint32_t r = frames_.offsets[i];
    ModelBaseFrame& f = b->frames[i];
    f.base = b;
    f.index = static_cast<int32_t>(i);
    if (!Name(image_.U32(r + fr::kName), &f.name, kFrames)) return false;
    if (!ChangeInfo(r, fr::kDrawWordIndex, fr::kDrawMasks, fr::kDrawBit, fr::kDrawMaskWordCount, true, &f.drawChange) ||
        !ChangeInfo(r, fr::kMatrixWordIndex, fr::kMatrixMasks, fr::kMatrixBit, fr::kMatrixMaskWordCount, false,
                    &f.matrixChange)) {
      return false;
    }
    f.sourceWords[0] = image_.I32(r + fr::kSourceWords);
    f.sourceWords[1] = image_.I32(r + fr::kSourceWords + 4);
    const uint32_t links[5] = {fr::kParent, fr::kFirstChild, fr::kLastChild, fr::kPreviousSibling, fr::kNextSibling};
    ModelBaseFrame** targets[5] = {&f.parent, &f.firstChild, &f.lastChild, &f.previousSibling, &f.nextSibling};
    for (int k = 0; k < 5; ++k) {
      int32_t index;
      // A link of 0 is allowed here and gives a null pointer, as for the parent of a top-level
      // frame or the children of a leaf.
      if (!Resolve(frames_, image_.U32(r + links[k]), true, &index, kFrames)) return false;
      *targets[k] = index >= 0 ? &b->frames[index] : nullptr;
    }
    // Parents come before their children.
    if (f.parent && f.parent->index >= f.index) return Fail(kFrames);
    f.translation = {image_.F32(r + fr::kTranslation), image_.F32(r + fr::kTranslation + 4),
                     image_.F32(r + fr::kTranslation + 8)};
    f.scale = {image_.F32(r + fr::kScale), image_.F32(r + fr::kScale + 4), image_.F32(r + fr::kScale + 8)};
    f.rotation = {image_.F32(r + fr::kRotation), image_.F32(r + fr::kRotation + 4), image_.F32(r + fr::kRotation + 8)};
    uint32_t order = image_.U32(r + fr::kRotationOrder);
    // Rotation orders run from 0 to 5, one for each order of the three axes; a higher number is
    // refused here.
    if (order > 5) return Fail(kFrames);
    f.rotationOrder = static_cast<int32_t>(order);
    f.quaternion = {image_.F32(r + fr::kQuaternion), image_.F32(r + fr::kQuaternion + 4),
                    image_.F32(r + fr::kQuaternion + 8), image_.F32(r + fr::kQuaternion + 12)};
    f.flags = image_.U32(r + fr::kFlags);
    f.ignoreParent = (f.flags & 2) ? 1 : 0;
    f.skinned = image_.I32(r + fr::kSkinned);
    f.triangleCount = image_.I32(r + fr::kTriangleCount);
    f.listVertexCount = image_.I32(r + fr::kListVertexCount);

    // The frame's meshes: a run of the mesh array.
    uint32_t meshCount = image_.U32(r + fr::kMeshCount);
    if (meshCount) {
      int32_t first;
      if (!Resolve(meshes_, image_.U32(r + fr::kFirstMesh), false, &first, kFrames)) return false;
      // The sum is taken in 64 bits, since the first index plus a count from the file could wrap
      // in 32.
      if (uint64_t{static_cast<uint32_t>(first)} + meshCount > meshes_.count) return Fail(kFrames);
      f.meshCount = static_cast<int32_t>(meshCount);
      f.meshes = &b->meshes[first];
      meshRuns += meshCount;
    }
    // The bone entries whose bone is this frame.
    uint32_t entries = image_.U32(r + fr::kBoneEntryCount);
    if (entries) {
      int32_t first;
      if (!Resolve(skinBones_, image_.U32(r + fr::kFirstBoneEntry), false, &first, kSkinning)) return false;
      if (uint64_t{static_cast<uint32_t>(first)} + entries > skinBones_.count) return Fail(kSkinning);
      // A frame may claim only entries whose bone it is, so a run that reaches into another
      // frame's entries is refused.
      for (uint32_t k = 0; k < entries; ++k)
        if (b->skinBones[first + k].boneFrame != f.index) return Fail(kSkinning);
      f.boneEntryCount = static_cast<int32_t>(entries);
      f.boneEntries = &b->skinBones[first];
    }
    // The frame's run in the used-bone list.
    uint32_t used = image_.U32(r + fr::kUsedBoneCount);
    if (used) {
      uint32_t at = image_.U32(r + fr::kUsedBones);
      // A place in the used-bone list, worked out from the byte distance as in SkinBones. The bone
      // numbers stored with vertices and triangle lists count within this run, not within the
      // whole list.
      uint64_t first = (uint64_t{at} - H(h::kUsedBones)) / 4;
      if (at < H(h::kUsedBones) || (at - H(h::kUsedBones)) % 4 != 0 || first + used > H(h::kUsedBoneCount))
        return Fail(kSkinning);
      f.usedBoneCount = static_cast<int32_t>(used);
      f.usedBones = &b->usedBones[first];
    }
    int32_t attachment;
    if (!Resolve(attachments_, image_.U32(r + fr::kAttachment), true, &attachment, kAttachments)) return false;
    f.attachment = attachment >= 0 ? &b->attachments[attachment] : nullptr;
    f.maxWeights = image_.U16(r + fr::kMaxWeights);
    f.smoothingAngle = image_.F32(r + fr::kSmoothingAngle);
    f.rebuildNormals = image_.I32(r + fr::kRebuildNormals);
    // A position is three floats followed by maxWeights pairs of bone and weight, 8 bytes each:
    // with 4 weights the stride is 12 + 32 = 44 bytes.
    f.positionStride = 12 + 8 * f.maxWeights;
    // Must come after usedBoneCount, maxWeights and positionStride are set, because the vertex
    // data is checked and laid out by them.
    if (!FrameVertexData(&f, r)) return false;

    // The field points at a pair of count and first shape, not at a shape directly. An offset of 0
    // or a count of 0 both mean the frame has no shapes.
    uint32_t shapePair = image_.U32(r + fr::kShapes);
    if (shapePair) {
      if (!image_.Fits(shapePair, 8)) return Fail(kShapes);
      uint32_t count = image_.U32(shapePair);
      if (count) {
        int32_t first;
        if (!Resolve(shapes_, image_.U32(shapePair + 4), false, &first, kShapes)) return false;
        if (uint64_t{static_cast<uint32_t>(first)} + count > shapes_.count) return Fail(kShapes);
        f.shapeCount = static_cast<int32_t>(count);
        f.shapes = &b->shapes[first];
      }
    }
  }
  // Each mesh lies in exactly one frame's run (checked with the meshes).
  if (meshRuns != meshes_.count) return Fail(kFrames);
  return FrameHierarchy();
}

// The sibling chains: the top-level chain and each frame's children, every
// frame met once, each chain ending at its last frame.
bool Mv1Reader::FrameHierarchy() {
  ModelBaseRecord* b = base_;
  // One flag a frame, shared by the walks below. It ends a chain that runs in a circle and also
  // shows at the end which frames no chain reached.
  uint8_t* seen = work_.Take<uint8_t>(frames_.count);
  if (!seen && frames_.count) return Fail(kSizes);
  // Follows one sibling chain and checks that the forward links, the back links and the parent
  // agree. For an empty chain previous stays null, so the last frame must be null too.
  auto walk = [&](ModelBaseFrame* parent, ModelBaseFrame* first, ModelBaseFrame* last, int32_t* count) {
    ModelBaseFrame* previous = nullptr;
    for (ModelBaseFrame* f = first; f; f = f->nextSibling) {
      if (seen[f->index] || f->parent != parent || f->previousSibling != previous) return false;
      seen[f->index] = 1;
      previous = f;
      ++*count;
    }
    return previous == last;
  };
  int32_t index;
  ModelBaseFrame *firstTop = nullptr, *lastTop = nullptr;
  if (!Resolve(frames_, H(h::kFirstTopFrame), true, &index, kFrames)) return false;
  if (index >= 0) firstTop = &b->frames[index];
  if (!Resolve(frames_, H(h::kLastTopFrame), true, &index, kFrames)) return false;
  if (index >= 0) lastTop = &b->frames[index];
  int32_t tops = 0;
  if (!walk(nullptr, firstTop, lastTop, &tops) || static_cast<uint32_t>(tops) != H(h::kTopFrameCount))
    return Fail(kFrames);
  for (uint32_t i = 0; i < frames_.count; ++i) {
    ModelBaseFrame* f = &b->frames[i];
    int32_t children = 0;
    if (!walk(f, f->firstChild, f->lastChild, &children)) return Fail(kFrames);
  }
  // A frame can name a parent whose child chain leaves it out; the walks do not meet it, and this
  // loop refuses the file.
  for (uint32_t i = 0; i < frames_.count; ++i)
    if (!seen[i]) return Fail(kFrames);
  b->topFrameCount = tops;
  b->firstTopFrame = firstTop;
  b->lastTopFrame = lastTop;
  return true;
}

// Gives the frame the next free stretch of the shared position and normal areas and decodes its
// data there. The data comes in the order positions, bone weights, normals, each in a form chosen
// by the flags, and one cursor reads through them in turn.
bool Mv1Reader::FrameVertexData(ModelBaseFrame* f, uint32_t record) {
  namespace fr = mv1::frame;
  namespace ff = mv1::frame_flags;
  ModelBaseRecord* b = base_;
  const uint32_t positions = image_.U32(record + fr::kPositionCount);
  const uint32_t normals = image_.U32(record + fr::kNormalCount);
  const uint32_t flags = image_.U16(record + fr::kVertexFlags);
  const uint64_t positionBytes = uint64_t{positions} * static_cast<uint32_t>(f->positionStride);
  // Tested before the fill counters move, so they stay within the header's totals and within what
  // a signed 32-bit counter holds.
  if (static_cast<uint64_t>(b->fill.positionBytes) + positionBytes > H(h::kPositionBytes) ||
      uint64_t{static_cast<uint32_t>(b->fill.normalCount)} + normals > H(h::kNormalCount)) {
    return Fail(kVertices);
  }
  f->positionCount = static_cast<int32_t>(positions);
  f->normalCount = static_cast<int32_t>(normals);
  if (positions) f->positions = static_cast<unsigned char*>(b->positions) + b->fill.positionBytes;
  if (normals) f->normals = b->normals + b->fill.normalCount;
  b->fill.positionBytes += static_cast<int32_t>(positionBytes);
  b->fill.normalCount += static_cast<int32_t>(normals);
  // A frame with no positions has nothing read from the file, though its normals have already
  // taken their places above.
  if (!positions) return true;

  Cursor c(image_, image_.U32(record + fr::kVertexData));
  auto* out = static_cast<unsigned char*>(f->positions);
  const uint32_t stride = static_cast<uint32_t>(f->positionStride);
  if (flags & ff::kCompressedPositions) {
    // Base and range alternate in the file, axis by axis: x base, x range, then y and z.
    float base[3], range[3];
    for (int a = 0; a < 3; ++a) {
      base[a] = c.F32();
      range[a] = c.F32();
    }
    if (!c.Has(uint64_t{positions} * 6)) return Fail(kVertices);
    for (uint32_t i = 0; i < positions; ++i) {
      float p[3];
      // With base -1 and range 2, a stored 30000 gives 30000 * 2 / 60000 - 1 = 0, and 60000 gives
      // 1. Stored values above 60000 lie a little beyond base + range.
      for (int a = 0; a < 3; ++a) p[a] = static_cast<float>(c.U16()) * range[a] / mv1::kPositionSteps + base[a];
      std::memcpy(out + uint64_t{i} * stride, p, 12);
    }
  } else {
    if (!c.Has(uint64_t{positions} * 12)) return Fail(kVertices);
    for (uint32_t i = 0; i < positions; ++i) {
      // The braces matter: values in a braced list are read from left to right, whereas the order
      // of function arguments is not fixed and could mix up x, y and z.
      float p[3] = {c.F32(), c.F32(), c.F32()};
      std::memcpy(out + uint64_t{i} * stride, p, 12);
    }
  }
  // Without weights in the file the pairs behind each position are not touched at all.
  if (!(flags & ff::kNoWeights)) {
    const bool wideBone = flags & ff::kWideBoneIndex, wideWeight = flags & ff::kWideWeight;
    // This bone number ends a vertex's list early, so in the one-byte form bone 255 cannot be
    // named. A vertex that uses all maxWeights pairs has no end mark, and the loop stops by its
    // count.
    const uint32_t end = wideBone ? 0xFFFF : 0xFF;
    for (uint32_t i = 0; i < positions && c.ok; ++i) {
      auto* pairs = reinterpret_cast<BoneWeightPair*>(out + uint64_t{i} * stride + 12);
      int k = 0;
      for (; k < f->maxWeights; ++k) {
        uint32_t bone = wideBone ? c.U16() : c.U8();
        if (bone == end) break;
        // The number counts within the frame's used bones, so it is checked against that count and
        // stored as it is.
        if (bone >= static_cast<uint32_t>(f->usedBoneCount)) return Fail(kSkinning);
        uint32_t w = wideWeight ? c.U16() : c.U8();
        // The highest stored value is mapped to exactly 1 without a division. Others are fractions
        // of it: in the one-byte form 51 gives 51 / 255 = 0.2.
        float weight = wideWeight ? (w == 0xFFFF ? 1.0f : static_cast<float>(w) / 65535.0f)
                                  : (w == 0xFF ? 1.0f : static_cast<float>(w) / 255.0f);
        pairs[k] = {static_cast<int32_t>(bone), weight};
      }
      // Unused pairs are marked with bone -1 and weight 0, so a reader of the pairs can tell where
      // the list ends.
      for (; k < f->maxWeights; ++k) pairs[k] = {-1, 0.0f};
    }
  }
  const uint32_t form = flags & ff::kNormalForm;
  // Bytes for one normal of three components: 3, 6 or 12. Form 0 takes no bytes, and the loop
  // below is then skipped.
  const uint64_t normalBytes = form == 1 ? 3 : form == 2 ? 6 : form == 3 ? 12 : 0;
  if (!c.Has(uint64_t{normals} * normalBytes)) return Fail(kVertices);
  for (uint32_t i = 0; i < normals && form; ++i) {
    float n[3];
    for (float& v : n) {
      // The byte goes through int8_t to bring back its sign: 0x81 is -127 and gives -1, while 0x7F
      // gives 1. The 16-bit form does the same with 32767.
      if (form == 1)
        v = static_cast<float>(static_cast<int8_t>(c.U8())) / 127.0f;
      else if (form == 2)
        v = static_cast<float>(static_cast<int16_t>(c.U16())) / 32767.0f;
      else
        v = c.F32();
    }
    f->normals[i].normal = {n[0], n[1], n[2]};
  }
  return c.ok ? true : Fail(kVertices);
}

bool Mv1Reader::TextureRecords() {
  namespace te = mv1::texture;
  for (uint32_t i = 0; i < textures_.count; ++i) {
    uint32_t r = textures_.offsets[i];
    ModelBaseTexture& t = base_->textures[i];
    if (!Name(image_.U32(r + te::kName), &t.name, kTextures)) return false;
    // File names are resolved when the files are loaded; here they must
    // name strings of the table.
    char* unused;
    // An offset of 0 means no file and is not looked up. The pointers are thrown away; the point
    // of the calls is that LoadTextures can later add these offsets to the string table without
    // testing them.
    if ((image_.U32(r + te::kColorFile) && !Name(image_.U32(r + te::kColorFile), &unused, kTextures)) ||
        (image_.U32(r + te::kAlphaFile) && !Name(image_.U32(r + te::kAlphaFile), &unused, kTextures))) {
      return false;
    }
    uint32_t flags = image_.U32(r + te::kFlags);
    t.turnFlag = (flags & te::kTurnFlag) ? 1 : 0;
    t.bmpAlphaCheck = (flags & te::kBmpAlphaCheckFlag) ? 1 : 0;
    t.bumpMap = image_.I32(r + te::kBumpMap);
    t.bumpScale = image_.F32(r + te::kBumpScale);
    t.addressU = image_.I32(r + te::kAddressU);
    t.addressV = image_.I32(r + te::kAddressV);
    t.filter = image_.I32(r + te::kFilter);
  }
  return true;
}

bool Mv1Reader::Materials() {
  namespace ma = mv1::material;
  namespace to = mv1::toon;
  const int32_t textures = static_cast<int32_t>(textures_.count);
  for (uint32_t i = 0; i < materials_.count; ++i) {
    uint32_t r = materials_.offsets[i];
    ModelBaseMaterial& m = base_->materials[i];
    if (!Name(image_.U32(r + ma::kName), &m.name, kMaterials)) return false;
    auto color = [&](uint32_t field) {
      return FloatColor{image_.F32(r + field), image_.F32(r + field + 4), image_.F32(r + field + 8),
                        image_.F32(r + field + 12)};
    };
    m.diffuse = color(ma::kDiffuse);
    m.ambient = color(ma::kAmbient);
    m.specular = color(ma::kSpecular);
    m.emissive = color(ma::kEmissive);
    m.power = image_.F32(r + ma::kPower);
    // Reads one group of layers: a count, then the layer records. The count is tested before
    // anything is written, because the target array has a fixed length. It returns a plain false,
    // and the caller adds the reason for all three groups.
    auto layers = [&](uint32_t field, int32_t* count, ModelMaterialLayer* out) {
      uint32_t n = image_.U32(r + field);
      if (n > static_cast<uint32_t>(kMaterialLayers)) return false;
      *count = static_cast<int32_t>(n);
      for (uint32_t k = 0; k < n; ++k) {
        // Layers start right after the 4-byte count: for the diffuse group at 0x58, layer 0 is at
        // 0x5C and layer 1 at 0x5C + 24 = 0x74.
        uint32_t at = r + field + 4 + k * ma::kLayerBytes;
        out[k].textureIndex = image_.I32(at);
        out[k].blend = image_.I32(at + 4);
        if (out[k].textureIndex < 0 || out[k].textureIndex >= textures) return false;
      }
      return true;
    };
    if (!layers(ma::kDiffuseLayerCount, &m.diffuseLayerCount, m.diffuseLayers) ||
        !layers(ma::kSphereLayerCount, &m.sphereLayerCount, m.sphereLayers) ||
        !layers(ma::kNormalLayerCount, &m.normalLayerCount, m.normalLayers)) {
      return Fail(kMaterials);
    }
    for (int k = 0; k < 3; ++k) m.words[k] = image_.I32(r + ma::kWords + 4 * k);
    m.blendMode = image_.I32(r + ma::kBlendMode);
    m.blendParam = image_.I32(r + ma::kBlendParam);
    uint32_t toon = image_.U32(r + ma::kToon);
    // Values for a material without a toon record: no toon kind, both gradients at -1, an opaque
    // black outline. A toon record, if there is one, overwrites them all below.
    m.toonKind = ModelToonKind::kNone;
    m.toonDiffuseGradient = m.toonSpecularGradient = -1;
    m.diffuseGradientBlend = 2;
    m.specularGradientBlend = 1;
    m.outlineColor = {0, 0, 0, 1};
    if (toon) {
      if (!image_.Fits(toon, to::kSize)) return Fail(kMaterials);
      m.toonKind = static_cast<ModelToonKind>(image_.I32(toon + to::kKind));
      m.toonDiffuseGradient = image_.I32(toon + to::kDiffuseGradient);
      m.toonSpecularGradient = image_.I32(toon + to::kSpecularGradient);
      // A negative gradient selects a default texture; others name one.
      if (m.toonDiffuseGradient >= textures || m.toonSpecularGradient >= textures) return Fail(kMaterials);
      m.diffuseGradientBlend = image_.I32(toon + to::kDiffuseGradientBlend);
      m.specularGradientBlend = image_.I32(toon + to::kSpecularGradientBlend);
      m.outlineWidth = image_.F32(toon + to::kOutlineWidth);
      m.outlineColor = {image_.F32(toon + to::kOutlineColor), image_.F32(toon + to::kOutlineColor + 4),
                        image_.F32(toon + to::kOutlineColor + 8), image_.F32(toon + to::kOutlineColor + 12)};
      m.outlineMinWidth = image_.F32(toon + to::kOutlineMinWidth);
    }
  }
  return true;
}

// Fills the meshes and hands each one its stretch of the shared vertex and face areas. Frames and
// materials must be done, since a mesh is checked against its frame's run. The faces only get
// their places here; Lists writes them.
bool Mv1Reader::Meshes() {
  namespace me = mv1::mesh;
  ModelBaseRecord* b = base_;
  uint64_t listRuns = 0;
  for (uint32_t i = 0; i < meshes_.count; ++i) {
    uint32_t r = meshes_.offsets[i];
    ModelBaseMesh& m = b->meshes[i];
    int32_t frame, material;
    if (!Resolve(frames_, image_.U32(r + me::kFrame), false, &frame, kMeshes)) return false;
    m.frame = &b->frames[frame];
    // The mesh lies in its own frame's run.
    if (m.frame->meshCount == 0 || &m - m.frame->meshes < 0 || &m - m.frame->meshes >= m.frame->meshCount)
      return Fail(kMeshes);
    if (!Resolve(materials_, image_.U32(r + me::kMaterial), true, &material, kMeshes)) return false;
    m.material = material >= 0 ? &b->materials[material] : nullptr;
    uint32_t word = image_.U32(r + me::kDrawWordIndex);
    if (word >= drawWords_) return Fail(kMeshes);
    // A mesh has one bit of its own and no mask run, so the mask pointer is null and only the word
    // index needs a test.
    m.drawChange = {static_cast<int32_t>(word), nullptr, image_.I32(r + me::kDrawMaskWordCount),
                    image_.U32(r + me::kDrawBit)};
    m.vertexDiffuse = image_.I32(r + me::kVertexDiffuse);
    m.vertexSpecular = image_.I32(r + me::kVertexSpecular);
    m.vertexAlpha = image_.U8(r + me::kVertexAlpha);
    m.shapeMesh = image_.U8(r + me::kShapeMesh);
    uint32_t lists = image_.U32(r + me::kListCount);
    // Stays -1 for a mesh without lists, so that a list claiming this mesh is refused in Lists.
    meshFirstList_[i] = -1;
    if (lists) {
      int32_t first;
      if (!Resolve(lists_, image_.U32(r + me::kFirstList), false, &first, kMeshes)) return false;
      // A face numbers its list within the mesh in 16 bits.
      if (uint64_t{static_cast<uint32_t>(first)} + lists > lists_.count || lists > 65536) return Fail(kMeshes);
      m.listCount = static_cast<int32_t>(lists);
      m.lists = &b->lists[first];
      meshFirstList_[i] = first;
      listRuns += lists;
    }
    m.visible = image_.U8(r + me::kVisible);
    m.cullMode = image_.U8(r + me::kCullMode);
    m.uvSetCount = image_.U8(r + me::kUvSetCount);
    m.uvComponents = image_.U8(r + me::kUvComponents);
    // At most 8 UV sets, each of two values.
    if (m.uvSetCount > mv1::kMaxUvSets || (m.uvSetCount > 0 && m.uvComponents != 2)) return Fail(kMeshes);
    // Each UV set adds two floats behind the fixed head, so a mesh with two sets has vertices 16
    // bytes longer than the head.
    m.vertexStride = kMeshVertexHeadBytes + 4 * m.uvSetCount * m.uvComponents;
    uint32_t vertices = image_.U32(r + me::kVertexCount), faces = image_.U32(r + me::kFaceCount);
    uint64_t bytes = uint64_t{vertices} * static_cast<uint32_t>(m.vertexStride);
    // Tested against the total that LayOut reserved, outline weights included, and not against the
    // header's own field.
    if (static_cast<uint64_t>(b->fill.meshVertexBytes) + bytes > meshVertexBytes_ ||
        uint64_t{static_cast<uint32_t>(b->fill.faceCount)} + faces > H(h::kFaceCount)) {
      return Fail(kMeshes);
    }
    m.vertexCount = static_cast<int32_t>(vertices);
    m.faceCount = static_cast<int32_t>(faces);
    m.vertices = vertices ? static_cast<unsigned char*>(b->meshVertices) + b->fill.meshVertexBytes : nullptr;
    m.faces = faces ? b->faces + b->fill.faceCount : nullptr;
    b->fill.meshVertexBytes += static_cast<int32_t>(bytes);
    b->fill.faceCount += static_cast<int32_t>(faces);
    if (!MeshVertexData(&m, r)) return false;
  }
  // Each list lies in exactly one mesh's run (checked with the lists).
  return listRuns == lists_.count ? true : Fail(kMeshes);
}

// The file stores a mesh's vertices attribute by attribute: shared colours if any, then all
// position indices, all normal indices, all colours, all UVs and last the outline bits. Each loop
// below reads one such run and spreads it over the vertex records, so the loops must keep this
// order.
bool Mv1Reader::MeshVertexData(ModelBaseMesh* m, uint32_t record) {
  namespace mf = mv1::mesh_flags;
  const uint32_t count = static_cast<uint32_t>(m->vertexCount);
  if (!count) return true;
  const uint32_t flags = image_.U32(record + mv1::mesh::kVertexFlags);
  const int positionForm = static_cast<int>(flags & mf::kPositionIndexForm);
  const int normalForm = static_cast<int>((flags >> mf::kNormalIndexShift) & 3);
  const uint32_t stride = static_cast<uint32_t>(m->vertexStride);
  auto vertex = [&](uint32_t v) {
    return reinterpret_cast<ModelMeshVertex*>(static_cast<unsigned char*>(m->vertices) + uint64_t{v} * stride);
  };
  const uint64_t formBytes[4] = {0, 1, 2, 4};
  const uint64_t uvBytes = uint64_t{static_cast<uint32_t>(m->uvSetCount)} * 2 * ((flags & mf::kShortUv) ? 2 : 4);
  const bool common = flags & mf::kCommonColors;
  // The exact size of the data, tested once before reading. For 10 vertices with one-byte indices,
  // their own colours, one short UV set and outline bits: 10 * (1 + 1 + 8 + 4) = 140, plus (10 +
  // 7) / 8 = 2 bytes of bits, 142 in all.
  uint64_t need = count * (formBytes[positionForm] + formBytes[normalForm] + (common ? 0 : 8) + uvBytes) +
                  (common ? 8 : 0) + ((flags & mf::kOutlineBits) ? (uint64_t{count} + 7) / 8 : 0);
  Cursor c(image_, image_.U32(record + mv1::mesh::kVertexData));
  if (!c.Has(need)) return Fail(kVertices);
  uint32_t diffuse = 0, specular = 0;
  if (common) {
    diffuse = c.U32();
    specular = c.U32();
  }
  const uint32_t positions = static_cast<uint32_t>(m->frame->positionCount);
  const uint32_t normals = static_cast<uint32_t>(m->frame->normalCount);
  for (uint32_t v = 0; v < count; ++v) {
    uint32_t p = c.Sized(positionForm);
    // Indices count within the mesh's frame. Form 0 reads nothing and gives 0 for each vertex,
    // which still needs the frame to have at least one position.
    if (p >= positions) return Fail(kVertices);
    vertex(v)->positionIndex = static_cast<int32_t>(p);
  }
  for (uint32_t v = 0; v < count; ++v) {
    uint32_t n = c.Sized(normalForm);
    if (n >= normals) return Fail(kVertices);
    vertex(v)->normalIndex = static_cast<int32_t>(n);
  }
  for (uint32_t v = 0; v < count; ++v) {
    ModelMeshVertex* mv = vertex(v);
    // Diffuse and specular alternate in the file, vertex by vertex, so these two lines must stay
    // in this order.
    mv->diffuse = common ? diffuse : c.U32();
    mv->specular = common ? specular : c.U32();
  }
  for (uint32_t v = 0; v < count; ++v) {
    auto* uv = reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(vertex(v)) + kMeshVertexHeadBytes);
    for (int k = 0; k < 2 * m->uvSetCount; ++k)
      uv[k] = (flags & mf::kShortUv) ? static_cast<float>(c.U16()) / 65535.0f : c.F32();
  }
  if (flags & mf::kOutlineBits) {
    uint32_t bits = 0;
    for (uint32_t v = 0; v < count; ++v) {
      // A new byte is fetched for each eight vertices and used from its lowest bit up: vertex 10
      // is bit 2 of the second byte.
      if (v % 8 == 0) bits = c.U8();
      vertex(v)->outlineWeight = (bits >> (v % 8)) & 1 ? 0.0f : 1.0f;
    }
  }
  return c.ok ? true : Fail(kVertices);
}

// Links shapes to frames, shape meshes to shapes, and copies the morph offsets. It needs Frames
// and Meshes to be done, since it tests against shape runs, mesh frames and vertex counts. As with
// the mesh runs, matching sums show that no shape or shape mesh is used twice.
bool Mv1Reader::Shapes() {
  ModelBaseRecord* b = base_;
  // Each shape lies in exactly one frame's run.
  uint64_t runs = 0;
  for (uint32_t i = 0; i < frames_.count; ++i) runs += static_cast<uint32_t>(b->frames[i].shapeCount);
  if (runs != shapes_.count) return Fail(kShapes);
  runs = 0;
  for (uint32_t i = 0; i < shapes_.count; ++i) {
    uint32_t r = shapes_.offsets[i];
    ModelShape& s = b->shapes[i];
    int32_t frame;
    if (!Name(image_.U32(r + mv1::shape::kName), &s.name, kShapes) ||
        !Resolve(frames_, image_.U32(r + mv1::shape::kFrame), false, &frame, kShapes)) {
      return false;
    }
    s.frame = &b->frames[frame];
    // The shape lies in its frame's run.
    if (s.frame->shapeCount == 0 || &s - s.frame->shapes < 0 || &s - s.frame->shapes >= s.frame->shapeCount)
      return Fail(kShapes);
    uint32_t count = image_.U32(r + mv1::shape::kMeshCount);
    if (count) {
      int32_t first;
      if (!Resolve(shapeMeshes_, image_.U32(r + mv1::shape::kFirstMesh), false, &first, kShapes)) return false;
      if (uint64_t{static_cast<uint32_t>(first)} + count > shapeMeshes_.count) return Fail(kShapes);
      s.meshCount = static_cast<int32_t>(count);
      s.meshes = &b->shapeMeshes[first];
      runs += count;
    }
  }
  if (runs != shapeMeshes_.count) return Fail(kShapes);
  // The distance between shape vertices in the file, which CollectAll has checked to be at least
  // the 28 bytes read from each.
  const uint32_t stride = shapeSection_ ? image_.U32(shapeSection_ + mv1::shape_section::kShapeVertexStride) : 0;
  for (uint32_t i = 0; i < shapeMeshes_.count; ++i) {
    uint32_t r = shapeMeshes_.offsets[i];
    ModelShapeMesh& sm = b->shapeMeshes[i];
    int32_t mesh;
    if (!Resolve(meshes_, image_.U32(r + mv1::shape_mesh::kMesh), false, &mesh, kShapes)) return false;
    sm.mesh = &b->meshes[mesh];
    uint32_t count = image_.U32(r + mv1::shape_mesh::kVertexCount);
    // Shape vertices of all shape meshes share one array, handed out in order; the fill must not
    // pass the count the section gave.
    if (b->shapeVertexFill + uint64_t{count} > shapeVertexRecords_) return Fail(kShapes);
    sm.vertexCount = static_cast<int32_t>(count);
    sm.vertices = count ? b->shapeVertices + b->shapeVertexFill : nullptr;
    b->shapeVertexFill += static_cast<int32_t>(count);
    if (!count) continue;
    uint32_t at = image_.U32(r + mv1::shape_mesh::kVertices);
    if (at < mv1::kBodyOffset || !image_.Fits(at, uint64_t{count - 1} * stride + mv1::kShapeVertexBytes))
      return Fail(kShapes);
    for (uint32_t v = 0; v < count; ++v) {
      uint64_t p = at + uint64_t{v} * stride;
      ModelShapeVertex& sv = sm.vertices[v];
      sv.meshVertex = image_.I32(p);
      // The number selects a vertex of the mesh this shape mesh changes, so a morph cannot reach
      // outside that mesh's vertices.
      if (sv.meshVertex < 0 || sv.meshVertex >= sm.mesh->vertexCount) return Fail(kShapes);
      sv.positionOffset = {image_.F32(p + 4), image_.F32(p + 8), image_.F32(p + 12)};
      sv.normalOffset = {image_.F32(p + 16), image_.F32(p + 20), image_.F32(p + 24)};
    }
  }
  // A shape's meshes belong to the shape's frame.
  for (uint32_t i = 0; i < shapes_.count; ++i) {
    const ModelShape& s = b->shapes[i];
    for (int k = 0; k < s.meshCount; ++k)
      if (s.meshes[k].mesh->frame != s.frame) return Fail(kShapes);
  }
  b->shapeCount = static_cast<int32_t>(shapes_.count);
  b->shapeMeshCount = static_cast<int32_t>(shapeMeshes_.count);
  return true;
}

// Fills rigid bodies first and joints after them, since a joint points at two bodies. A body may
// have no frame; a joint must have both of its bodies.
bool Mv1Reader::Physics() {
  if (!physicsSection_) return true;
  ModelBaseRecord* b = base_;
  b->physicsGravity = image_.F32(physicsSection_ + mv1::physics_section::kGravity);
  namespace rb = mv1::rigid_body;
  for (uint32_t i = 0; i < bodies_.count; ++i) {
    uint32_t r = bodies_.offsets[i];
    ModelBaseRigidBody& body = b->rigidBodies[i];
    body.index = static_cast<int32_t>(i);
    int32_t frame;
    if (!Name(image_.U32(r + rb::kName), &body.name, kPhysics) ||
        !Resolve(frames_, image_.U32(r + rb::kFrame), true, &frame, kPhysics)) {
      return false;
    }
    body.frame = frame >= 0 ? &b->frames[frame] : nullptr;
    PhysicsRigidBodyInfo& info = body.info;
    uint32_t v = r + rb::kInfo;
    info.group = image_.I32(v);
    info.mask = image_.U32(v + 4);
    const int32_t shape = image_.I32(v + 8);
    // The number is tested before it is cast, so the enum never holds a value beyond kCapsule.
    if (shape < 0 || shape > static_cast<int32_t>(RigidBodyShape::kCapsule)) return Fail(kPhysics);
    info.shape = static_cast<RigidBodyShape>(shape);
    float values[15];
    for (int k = 0; k < 15; ++k) {
      values[k] = image_.F32(v + 12 + 4 * k);
      // A single infinite or not-a-number value refuses the whole file, so none gets into the
      // body's size, position, rotation or mass.
      if (!std::isfinite(values[k])) return Fail(kPhysics);
    }
    // The floats follow in the order of the file: 0 to 2 are the size, 3 to 5 the position, 6 to 8
    // the rotation, then the single numbers from the mass on.
    std::memcpy(info.size, values, 12);
    info.position = {values[3], values[4], values[5]};
    std::memcpy(info.rotation, values + 6, 12);
    info.mass = values[9];
    info.linearDamping = values[10];
    info.angularDamping = values[11];
    info.restitution = values[12];
    info.friction = values[13];
    info.mode = image_.I32(v + 68);
    // The nineteenth value is the 32-bit slot of the bone matrix pointer,
    // which the file cannot carry: it is not read.
    info.boneMatrix = nullptr;
  }
  namespace jo = mv1::joint;
  for (uint32_t i = 0; i < joints_.count; ++i) {
    uint32_t r = joints_.offsets[i];
    ModelBaseJoint& joint = b->joints[i];
    joint.index = static_cast<int32_t>(i);
    int32_t bodyA, bodyB;
    if (!Name(image_.U32(r + jo::kName), &joint.name, kPhysics) ||
        !Resolve(bodies_, image_.U32(r + jo::kBodyA), false, &bodyA, kPhysics) ||
        !Resolve(bodies_, image_.U32(r + jo::kBodyB), false, &bodyB, kPhysics)) {
      return false;
    }
    joint.bodies[0] = &b->rigidBodies[bodyA];
    joint.bodies[1] = &b->rigidBodies[bodyB];
    for (int k = 0; k < jo::kValueCount; ++k) joint.values[k] = image_.F32(r + jo::kValues + 4 * k);
  }
  return true;
}

// The bytes of one working vertex. The three fixed kinds have their own structs; free weights take
// (maxWeights + 4) * 8 bytes rounded up to a multiple of 16, so 3 weights give 56, rounded to 64,
// and 5 give 72, rounded to 80.
int ListStrideOf(int skinningType, int maxWeights) {
  switch (skinningType) {
    case kSkinRigid: return sizeof(RigidListVertex);
    case kSkin4Bones: return sizeof(Skin4ListVertex);
    case kSkin8Bones: return sizeof(Skin8ListVertex);
    default: return ((maxWeights + 4) * 8 + 15) / 16 * 16;
  }
}

// Fills the triangle lists, and with them the faces of their meshes. Each list takes the next
// stretch of the working vertices of its skinning type, of the vertex index list and of the index
// area. The working vertices are only reserved here; LoadMV1File has them set up after the reader
// is done.
bool Mv1Reader::Lists() {
  namespace li = mv1::list;
  ModelBaseRecord* b = base_;
  // These arrays are indexed by skinning type, so their order must follow the type values: rigid,
  // four bones, eight bones, free weights. The totals and fills are in bytes for all four, though
  // the header counts vertices for the first three.
  const uint64_t workTotals[4] = {uint64_t{H(h::kRigidVertices)} * sizeof(RigidListVertex),
                                  uint64_t{H(h::kSkin4Vertices)} * sizeof(Skin4ListVertex),
                                  uint64_t{H(h::kSkin8Vertices)} * sizeof(Skin8ListVertex), H(h::kFreeWeightBytes)};
  unsigned char* workAreas[4] = {reinterpret_cast<unsigned char*>(b->rigidVertices),
                                 reinterpret_cast<unsigned char*>(b->skin4Vertices),
                                 reinterpret_cast<unsigned char*>(b->skin8Vertices), b->freeWeightVertices};
  uint64_t workFill[4] = {};
  const uint32_t totalIndices = H(h::kIndexCount);
  for (uint32_t i = 0; i < lists_.count; ++i) {
    uint32_t r = lists_.offsets[i];
    ModelTriangleList& l = b->lists[i];
    int32_t mesh;
    if (!Resolve(meshes_, image_.U32(r + li::kMesh), false, &mesh, kLists)) return false;
    ModelBaseMesh& m = b->meshes[mesh];
    // The list's number within its mesh. The test below refuses a list that names a mesh whose run
    // does not contain it.
    const int32_t inMesh = static_cast<int32_t>(i) - meshFirstList_[mesh];
    if (meshFirstList_[mesh] < 0 || inMesh < 0 || inMesh >= m.listCount) return Fail(kLists);
    ModelBaseFrame& f = *m.frame;
    l.mesh = &m;
    l.skinningType = image_.U16(r + li::kSkinningType);
    if (l.skinningType > kSkinFreeWeights) return Fail(kLists);
    const uint32_t sizeFlags = image_.U8(r + li::kSizeFlags);
    // Two bits each, stored one lower than the forms Cursor::Sized takes: flags of 0x05 give form
    // 2 for both, 16-bit values. Indices stop at form 2 because they are kept in 16 bits.
    const int vertexForm = static_cast<int>(sizeFlags & 3) + 1, indexForm = static_cast<int>((sizeFlags >> 2) & 3) + 1;
    if (vertexForm > 3 || indexForm > 2) return Fail(kLists);
    const uint32_t vertices = image_.U16(r + li::kVertexCount), indices = image_.U16(r + li::kIndexCount);
    Cursor c(image_, image_.U32(r + li::kData));
    if (l.skinningType == kSkin4Bones || l.skinningType == kSkin8Bones) {
      // Lists of the two fixed bone kinds begin with the bones they use, each a number within the
      // frame's used bones. The count is tested before the loop, since l.bones has a fixed length.
      uint32_t bones = c.U16();
      if (bones > static_cast<uint32_t>(kMaxListBones)) return Fail(kLists);
      l.boneCount = static_cast<int32_t>(bones);
      for (uint32_t k = 0; k < bones; ++k) {
        uint32_t bone = c.U16();
        if (bone >= static_cast<uint32_t>(f.usedBoneCount)) return Fail(kLists);
        l.bones[k] = static_cast<int32_t>(bone);
      }
    } else if (l.skinningType == kSkinFreeWeights) {
      // Free-weight lists store only their largest number of weights. It may not exceed the
      // frame's, because the positions have no more pairs than that.
      l.maxWeights = static_cast<int32_t>(c.U16());
      if (l.maxWeights > f.maxWeights) return Fail(kLists);
    }
    if (!c.ok) return Fail(kLists);
    const int stride = ListStrideOf(l.skinningType, l.maxWeights);
    if (stride > UINT16_MAX) return Fail(kLists);
    l.vertexStride = static_cast<uint16_t>(stride);
    l.vertexCount = static_cast<int32_t>(vertices);
    l.indexCount = static_cast<uint16_t>(indices);

    // The working vertices, vertex index list and indices take the next
    // places of their areas.
    uint64_t workBytes = uint64_t{vertices} * l.vertexStride;
    // A reference, so that adding to it below moves the counter of this skinning type only.
    uint64_t& fill = workFill[l.skinningType];
    if (fill + workBytes > workTotals[l.skinningType] ||
        uint64_t{static_cast<uint32_t>(b->fill.listVertexIndexCount)} + vertices > H(h::kListVertexIndexCount) ||
        uint64_t{static_cast<uint32_t>(b->indexFill)} + indices > totalIndices) {
      return Fail(kLists);
    }
    l.vertexData = vertices ? workAreas[l.skinningType] + fill : nullptr;
    fill += workBytes;
    l.vertexIndices = vertices ? b->listVertexIndices + b->fill.listVertexIndexCount : nullptr;
    b->fill.listVertexIndexCount += static_cast<int32_t>(vertices);
    l.indices = b->indexArea + b->indexFill;
    // The same stretch in the second half of the index area. Only the first copy is written in
    // this method.
    l.secondIndices = b->indexArea + totalIndices + b->indexFill;
    b->indexFill += static_cast<int32_t>(indices);

    const uint64_t formBytes[4] = {0, 1, 2, 4};
    if (!c.Has(vertices * formBytes[vertexForm] + indices * formBytes[indexForm])) return Fail(kLists);
    for (uint32_t v = 0; v < vertices; ++v) {
      uint32_t mv = c.Sized(vertexForm);
      // The vertex number counts within the mesh, and the indices read next count within this
      // list; each is tested against its own limit.
      if (mv >= static_cast<uint32_t>(m.vertexCount)) return Fail(kLists);
      l.vertexIndices[v] = mv;
    }
    for (uint32_t k = 0; k < indices; ++k) {
      uint32_t index = c.Sized(indexForm);
      if (index >= vertices) return Fail(kLists);
      l.indices[k] = static_cast<uint16_t>(index);
    }
    // Each triangle becomes the next face of the mesh.
    for (uint32_t k = 0; k + 2 < indices; k += 3) {
      // Faces are numbered through the whole mesh in list order: lists of 10 and 12 triangles fill
      // faces 0 to 9 and 10 to 21. A mesh with more triangles than faces is refused here, one with
      // fewer in Totals.
      if (meshFaceFill_[mesh] >= m.faceCount) return Fail(kLists);
      ModelMeshFace& face = m.faces[meshFaceFill_[mesh]++];
      face.skinningType = l.skinningType;
      face.listIndex = static_cast<uint16_t>(inMesh);
      // Two steps lead to a mesh vertex: the index picks a vertex of the list, and the list's
      // vertex index picks the vertex of the mesh.
      for (int corner = 0; corner < 3; ++corner) face.vertices[corner] = l.vertexIndices[l.indices[k + corner]];
    }
    if (l.skinningType == kSkinRigid)
      b->fill.rigidVertices += static_cast<int32_t>(vertices);
    else if (l.skinningType == kSkin4Bones)
      b->fill.skin4Vertices += static_cast<int32_t>(vertices);
    else if (l.skinningType == kSkin8Bones)
      b->fill.skin8Vertices += static_cast<int32_t>(vertices);
    else
      b->fill.freeWeightBytes += static_cast<int32_t>(workBytes);
    b->totalTriangles += static_cast<int32_t>(indices / 3);
    b->totalListVertices += static_cast<int32_t>(vertices);
    // Lists of morphed meshes are also counted apart, in vertices for the fixed kinds and in bytes
    // for free weights. Totals compares these sums with the shape section.
    if (m.shapeMesh) {
      ModelShapeWorkSizes& w = b->shapeWork;
      if (l.skinningType == kSkinRigid)
        w.rigidVertices += static_cast<int32_t>(vertices);
      else if (l.skinningType == kSkin4Bones)
        w.skin4Vertices += static_cast<int32_t>(vertices);
      else if (l.skinningType == kSkin8Bones)
        w.skin8Vertices += static_cast<int32_t>(vertices);
      else
        w.freeWeightBytes += static_cast<int32_t>(workBytes);
    }
  }
  return true;
}

// The base byte, then the step byte; false for a base past the table.
bool ReadCompressedHeader(Cursor& c, float* base, float* step) {
  // Two statements, so that the base byte is surely read first. As an example, a base byte of 0x41
  // means minus entry 1, or -10, and a step byte of 0x92 means 2 times entry 9, or 0.2; a stored
  // 100 is then 100 * 0.2 - 10 = 10.
  uint8_t baseByte = static_cast<uint8_t>(c.U8());
  uint8_t stepByte = static_cast<uint8_t>(c.U8());
  return mv1::DecodeCompressedHeader(baseByte, stepByte, base, step);
}

// Decodes one key set into floats in the shared key area, all times first and then all values. The
// file order is the morph target (morph weight channel only), the key count, the times or their
// start and step, then the values. Which of these are there, and how wide, depends on the flags,
// so a wrong turn early on would shift everything after it.
bool Mv1Reader::KeyData(ModelAnimKeySet* k, uint32_t record) {
  namespace kf = mv1::key_flags;
  ModelBaseRecord* b = base_;
  const uint32_t flags = image_.U16(record + mv1::key_set::kFlags);
  const bool quaternion = k->type == kKeyQuaternionB || k->type == kKeyQuaternionA;
  // Angles are a form of vector and float values only.
  if (quaternion && (flags & (kf::kSignedAngles | kf::kUnsignedAngles))) return Fail(kAnimations);
  Cursor c(image_, image_.U32(record + mv1::key_set::kData));
  // UINT32_MAX stands for no target in the other channels, where the file has no such field.
  uint32_t morph = k->channel == kChannelMorphWeight ? c.U16() : UINT32_MAX;
  uint32_t count;
  // A single key stores neither count nor time; it gets a count of 1, start 0 and step 1.
  if (flags & kf::kSingleKey) {
    count = 1;
    k->timeStep = 1.0f;
    k->startTime = 0.0f;
  } else {
    count = (flags & kf::kByteCount) ? c.U8() : (flags & kf::kShortCount) ? c.U16() : c.U32();
  }
  const bool explicitTimes = !(flags & kf::kSingleKey) && !(flags & kf::kUniformTimes);
  // Floats for each key: four for quaternions, three for vectors, one for floats. Any other type
  // gives 0, and then no values are read.
  const int components = quaternion ? 4 : k->type == kKeyVector ? 3 : k->type == kKeyFloat ? 1 : 0;
  // The room the decoded keys take, always in whole floats, whatever packing the file uses: 10
  // vector keys with their own times need 10 * 4 * (1 + 3) = 160 bytes. Whole floats also keep
  // keyFill a multiple of 4.
  const uint64_t bytes = uint64_t{count} * 4 * ((explicitTimes ? 1 : 0) + components);
  if (!c.ok || b->keyFill + bytes > H(h::kKeyDataBytes) || count > INT32_MAX) return Fail(kAnimations);
  auto* out = reinterpret_cast<float*>(static_cast<unsigned char*>(b->keyData) + b->keyFill);
  k->keyCount = static_cast<int32_t>(count);
  k->explicitTimes = explicitTimes ? 1 : 0;
  if (explicitTimes) {
    k->times = out;
    if (flags & kf::kCompressedTimes) {
      float base, step;
      if (!ReadCompressedHeader(c, &base, &step)) return Fail(kAnimations);
      if (!c.Has(uint64_t{count} * 2)) return Fail(kAnimations);
      for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<float>(c.U16()) * step + base;
    } else {
      if (!c.Has(uint64_t{count} * 4)) return Fail(kAnimations);
      for (uint32_t i = 0; i < count; ++i) out[i] = c.F32();
    }
    // Moves past the times, so the values begin right behind them.
    out += count;
  } else if (!(flags & kf::kSingleKey)) {
    // Evenly spaced keys store just a start and a step, each either as a 16-bit whole number or as
    // a float; a zero start takes no bytes.
    k->startTime = (flags & kf::kZeroStart) ? 0.0f : (flags & kf::kShortStart) ? static_cast<float>(c.U16()) : c.F32();
    k->timeStep = (flags & kf::kShortStep) ? static_cast<float>(c.U16()) : c.F32();
  }
  k->values = out;
  const uint64_t values = uint64_t{count} * static_cast<uint32_t>(components);
  if (components && !(flags & kf::kCompressedValues)) {
    if (!c.Has(values * 4)) return Fail(kAnimations);
    for (uint64_t i = 0; i < values; ++i) out[i] = c.F32();
  } else if (components) {
    // Angles have a fixed scale and so no base and step bytes. Signed angles run from -pi at 0 to
    // pi at 65535, unsigned ones from 0 to two pi; if both flags are set, the signed form is used.
    const bool signedAngles = flags & kf::kSignedAngles, unsignedAngles = flags & kf::kUnsignedAngles;
    float base = 0.0f, step = 0.0f;
    if (!signedAngles && !unsignedAngles && !ReadCompressedHeader(c, &base, &step)) return Fail(kAnimations);
    if (!c.Has(values * 2)) return Fail(kAnimations);
    for (uint64_t i = 0; i < values; ++i) {
      float u = static_cast<float>(c.U16());
      out[i] = signedAngles     ? u * mv1::kTwoPi / 65535.0f - mv1::kPi
               : unsignedAngles ? u * mv1::kTwoPi / 65535.0f
                                : u * step + base;
    }
  }
  // Catches reads past the end that gave 0 on the way, such as the start, the step or the two
  // header bytes; only then is the room counted as used.
  if (!c.ok) return Fail(kAnimations);
  b->keyFill += static_cast<uint32_t>(bytes);
  k->morphTarget = -1;
  morphTargets_[k - b->keySets] = morph;
  return true;
}

// Key sets are decoded in index order, so their data lies in the key area in the same order. Type
// and channel are set first because KeyData reads them from the key set.
bool Mv1Reader::KeySets() {
  for (uint32_t i = 0; i < keySets_.count; ++i) {
    uint32_t r = keySets_.offsets[i];
    ModelAnimKeySet& k = base_->keySets[i];
    k.type = image_.U8(r + mv1::key_set::kType);
    k.channel = image_.U8(r + mv1::key_set::kChannel);
    if (!KeyData(&k, r)) return false;
  }
  return true;
}

// Ties animations to their sets, frames and key sets. It needs Frames for the shape counts and
// KeySets for the morph targets. As with the meshes, each animation must lie in its own set's run,
// and the runs together must be as long as the animation array.
bool Mv1Reader::Animations() {
  namespace as = mv1::anim_set;
  namespace an = mv1::anim;
  ModelBaseRecord* b = base_;
  const uint32_t stride = H(h::kAnimStride);
  uint64_t runs = 0;
  // For each set, the number of its first animation, or -1 for an empty set, so the second loop
  // can test an animation's place without pointers.
  int32_t* firstAnim = work_.Take<int32_t>(animSets_.count);
  if (!firstAnim && animSets_.count) return Fail(kSizes);
  for (uint32_t i = 0; i < animSets_.count; ++i) {
    uint32_t r = animSets_.offsets[i];
    ModelBaseAnimSet& s = b->animSets[i];
    if (!Name(image_.U32(r + as::kName), &s.name, kAnimations)) return false;
    s.index = static_cast<int32_t>(i);
    s.length = image_.F32(r + as::kLength);
    uint32_t flags = image_.U32(r + as::kFlags);
    s.additive = (flags & as::kAdditive) ? 1 : 0;
    s.matrixInterpolation = (flags & as::kMatrixInterpolation) ? 1 : 0;
    uint32_t count = image_.U32(r + as::kAnimCount);
    firstAnim[i] = -1;
    if (!count) continue;
    uint32_t at = image_.U32(r + as::kFirstAnim);
    uint64_t first = (uint64_t{at} - H(h::kFirstAnim)) / stride;
    if (at < H(h::kFirstAnim) || (at - H(h::kFirstAnim)) % stride != 0 || first + count > anims_.count)
      return Fail(kAnimations);
    s.animCount = static_cast<int32_t>(count);
    s.anims = &b->anims[first];
    firstAnim[i] = static_cast<int32_t>(first);
    runs += count;
  }
  if (runs != anims_.count) return Fail(kAnimations);
  for (uint32_t i = 0; i < anims_.count; ++i) {
    uint32_t r = anims_.offsets[i];
    ModelBaseAnim& a = b->anims[i];
    int32_t set;
    if (!Resolve(animSets_, image_.U32(r + an::kAnimSet), false, &set, kAnimations)) return false;
    // The animation lies in its own set's run.
    if (firstAnim[set] < 0 || static_cast<int32_t>(i) < firstAnim[set] ||
        static_cast<int32_t>(i) >= firstAnim[set] + b->animSets[set].animCount) {
      return Fail(kAnimations);
    }
    a.animSet = &b->animSets[set];
    int32_t frame = image_.I32(r + an::kFrameIndex);
    if (frame < 0 || static_cast<uint32_t>(frame) >= frames_.count) return Fail(kAnimations);
    a.frameIndex = frame;
    a.frame = &b->frames[frame];
    a.length = image_.F32(r + an::kLength);
    a.word = image_.I32(r + an::kWord);
    uint32_t count = image_.U32(r + an::kKeySetCount);
    if (count) {
      uint32_t at = image_.U32(r + an::kFirstKeySet);
      // A place in the key set array. The stride is the fixed record size here, since ReadHeader
      // accepts no other when there are key sets.
      uint64_t first = (uint64_t{at} - H(h::kFirstKeySet)) / mv1::key_set::kSize;
      if (at < H(h::kFirstKeySet) || (at - H(h::kFirstKeySet)) % mv1::key_set::kSize != 0 ||
          first + count > keySets_.count) {
        return Fail(kAnimations);
      }
      a.keySetCount = static_cast<int32_t>(count);
      a.keySets = &b->keySets[first];
      // A morph weight drives one of the target frame's shapes.
      for (uint32_t k = 0; k < count; ++k) {
        ModelAnimKeySet& key = a.keySets[k];
        if (key.channel != kChannelMorphWeight) continue;
        // The target was put aside by KeyData under the key set's number in the whole file, hence
        // first + k. It counts within the shapes of the animated frame, which are known only now.
        uint32_t target = morphTargets_[first + k];
        if (target >= static_cast<uint32_t>(a.frame->shapeCount)) return Fail(kAnimations);
        key.morphTarget = static_cast<int32_t>(target);
      }
    }
    // Lets a set and a frame lead straight to the animation: with 50 frames, set 2 and frame 7 use
    // entry 107. If a set has two animations for one frame, the later one stays.
    b->animTable[static_cast<uint64_t>(set) * frames_.count + static_cast<uint32_t>(frame)] = &a;
  }
  return true;
}

// The header's totals are the sums of what the records hold.
bool Mv1Reader::Totals() {
  // The filling steps only refuse too much; here too little is refused as well. Each area must be
  // filled exactly, so no stretch of the blocks is left without data while the counts say
  // otherwise.
  ModelBaseRecord* b = base_;
  for (uint32_t i = 0; i < meshes_.count; ++i)
    if (meshFaceFill_[i] != b->meshes[i].faceCount) return Fail(kMeshes);
  for (uint32_t i = 0; i < frames_.count; ++i) {
    ModelBaseFrame& f = b->frames[i];
    // The sums are 64-bit, so that many lists cannot overflow them before the comparison.
    int64_t triangles = 0, vertices = 0;
    for (int m = 0; m < f.meshCount; ++m)
      for (int l = 0; l < f.meshes[m].listCount; ++l) {
        triangles += f.meshes[m].lists[l].indexCount / 3;
        vertices += f.meshes[m].lists[l].vertexCount;
      }
    if (triangles != f.triangleCount || vertices != f.listVertexCount) return Fail(kFrames);
  }
  const ModelVertexFill& fill = b->fill;
  if (static_cast<uint32_t>(fill.rigidVertices) != H(h::kRigidVertices) ||
      static_cast<uint32_t>(fill.skin4Vertices) != H(h::kSkin4Vertices) ||
      static_cast<uint32_t>(fill.skin8Vertices) != H(h::kSkin8Vertices) ||
      static_cast<uint32_t>(fill.freeWeightBytes) != H(h::kFreeWeightBytes) ||
      static_cast<uint32_t>(fill.positionBytes) != H(h::kPositionBytes) ||
      static_cast<uint32_t>(fill.normalCount) != H(h::kNormalCount) ||
      static_cast<uint64_t>(fill.meshVertexBytes) != meshVertexBytes_ ||
      static_cast<uint32_t>(fill.faceCount) != H(h::kFaceCount) ||
      static_cast<uint32_t>(fill.listVertexIndexCount) != H(h::kListVertexIndexCount) ||
      static_cast<uint32_t>(b->indexFill) != H(h::kIndexCount) ||
      static_cast<uint32_t>(b->totalTriangles) != H(h::kTotalTriangles) ||
      static_cast<uint32_t>(b->totalListVertices) != H(h::kTotalListVertices) || b->keyFill != H(h::kKeyDataBytes) ||
      static_cast<uint64_t>(b->shapeVertexFill) != shapeVertexRecords_) {
    return Fail(kSizes);
  }
  // What each instance sizes its morph work areas by.
  int64_t morphed = 0;
  // Counts the vertices of the meshes marked for morphing, the number by which instances size that
  // work area.
  for (uint32_t i = 0; i < meshes_.count; ++i)
    if (b->meshes[i].shapeMesh) morphed += b->meshes[i].vertexCount;
  b->shapeWork.shapeVertices = static_cast<int32_t>(morphed);
  namespace ss = mv1::shape_section;
  const ModelShapeWorkSizes& w = b->shapeWork;
  uint32_t s = shapeSection_;
  // Without a shape section the expected values are 0, so a mesh marked for morphing that has
  // vertices fails in a file with no shapes.
  auto sectionValue = [&](uint32_t field) { return s ? image_.U32(s + field) : 0u; };
  if (static_cast<uint64_t>(morphed) != sectionValue(ss::kMorphedVertices) ||
      static_cast<uint32_t>(w.rigidVertices) != sectionValue(ss::kRigidVertices) ||
      static_cast<uint32_t>(w.skin4Vertices) != sectionValue(ss::kSkin4Vertices) ||
      static_cast<uint32_t>(w.skin8Vertices) != sectionValue(ss::kSkin8Vertices) ||
      static_cast<uint32_t>(w.freeWeightBytes) != sectionValue(ss::kFreeWeightBytes)) {
    return Fail(kShapes);
  }
  return true;
}

// Loads the image files, after all checks on the model data, so a damaged file costs no image
// loading. A texture that cannot be loaded fails the whole model.
bool Mv1Reader::LoadTextures() {
  namespace te = mv1::texture;
  auto widen = [&](uint32_t nameOffset, char16_t* out) {
    char16_t name[kPathBufferSize];
    const char* text = base_->stringTable + nameOffset;
    // Names in the table are taken as code page 932, Japanese Shift-JIS, whatever the system's own
    // code page; a result of 0 means the text could not be converted or did not fit.
    if (plat::MultiByteToWideChar(932, 0, text, -1, name, kPathBufferSize) == 0) return false;
    // Without a model folder the name is used as it stands; otherwise it is made into a full path
    // from that folder.
    if (!hasFolder_) {
      CopyTextW(out, name);
      return true;
    }
    return MakeFullPathW(name, out, folder16_) == 0;
  };
  for (uint32_t i = 0; i < textures_.count; ++i) {
    uint32_t r = textures_.offsets[i];
    ModelBaseTexture& t = base_->textures[i];
    uint32_t colorName = image_.U32(r + te::kColorFile), alphaName = image_.U32(r + te::kAlphaFile);
    char16_t color[kPathBufferSize] = {}, alpha[kPathBufferSize] = {};
    ModelTextureFiles files;
    // The request holds pointers to the two buffers, which are still empty here. The condition
    // below fills them first, and its left-to-right order makes sure that happens before the files
    // are loaded.
    ModelTextureLoadRequest request = {color,
                                       alphaName ? alpha : nullptr,
                                       hasFolder_ ? folder16_ : nullptr,
                                       t.bumpMap,
                                       t.bumpScale,
                                       t.turnFlag,
                                       t.bmpAlphaCheck,
                                       info_->textureLoader,
                                       0,
                                       async_};
    if ((colorName && !widen(colorName, color)) || (alphaName && !widen(alphaName, alpha)) ||
        MV1LoadTextureFiles(&request, &files) != 0) {
      // This step writes its own line, with the texture's name, because the line in Run speaks of
      // damaged data and this is a failed file.
      WriteLogFmt("MV1 LoadModel Error : テクスチャ %s の読み込みに失敗しました\n", t.name);
      return false;
    }
    MV1TakeTextureFiles(&t, files);
    t.colorFileName = colorName ? base_->stringTable + colorName : nullptr;
    // The alpha file's name is kept only if an alpha image really came back from the loader.
    t.alphaFileName = alphaName && files.alphaImage ? base_->stringTable + alphaName : nullptr;
  }
  return true;
}

// Frames marked for it get their normals from their faces: each face's unit
// normal added at its corners' normals, then every normal of the frame
// normalised.
void Mv1Reader::RebuildNormals() {
  ModelBaseRecord* b = base_;
  for (int i = 0; i < b->frameCount; ++i) {
    ModelBaseFrame& f = b->frames[i];
    if (!f.rebuildNormals) continue;
    for (int m = 0; m < f.meshCount; ++m) {
      const ModelBaseMesh& mesh = f.meshes[m];
      for (int k = 0; k < mesh.faceCount; ++k) {
        const ModelMeshVertex* v[3];
        Vector3 p[3];
        for (int c = 0; c < 3; ++c) {
          // The vertex stride depends on the mesh's UV sets, so the address is worked out in bytes
          // and not by indexing an array.
          v[c] = reinterpret_cast<const ModelMeshVertex*>(static_cast<const unsigned char*>(mesh.vertices) +
                                                          uint64_t{mesh.faces[k].vertices[c]} * mesh.vertexStride);
          // Copies just the three floats at the head of the position record; the weight pairs
          // behind them play no part.
          std::memcpy(&p[c],
                      static_cast<const unsigned char*>(f.positions) +
                          uint64_t{static_cast<uint32_t>(v[c]->positionIndex)} * f.positionStride,
                      sizeof p[c]);
        }
        Vector3 c = MakeCrossVector(MakeVectorDifference(p[1], p[0]), MakeVectorDifference(p[2], p[0]));
        // The normal is brought to length 1 before it is added, so a large and a small face count
        // the same at a shared corner. Its side follows from the order of the corners.
        Vector3 n = MakeUnitVector(c.x, c.y, c.z);
        for (int c = 0; c < 3; ++c) {
          Vector3& sum = f.normals[v[c]->normalIndex].normal;
          sum = {sum.x + n.x, sum.y + n.y, sum.z + n.z};
        }
      }
    }
    // Runs only after all meshes of the frame, because meshes of one frame can share normals and a
    // sum is complete only then.
    for (int k = 0; k < f.normalCount; ++k) {
      Vector3& n = f.normals[k].normal;
      n = MakeUnitVector(n.x, n.y, n.z);
    }
  }
  // Covers all meshes, also those of frames not marked above, and comes after the normals are
  // final.
  for (int i = 0; i < b->meshCount; ++i) MV1CalcTangents(&b->meshes[i]);
}

int Mv1Reader::Run() {
  if (info_->folder && info_->folder[0]) {
    // If the folder cannot be converted, the load goes on as if none had been given, and texture
    // names are used as they stand.
    hasFolder_ = plat::MultiByteToWideChar(plat::CP_ACP, 0, info_->folder, -1, folder16_, kPathBufferSize) != 0;
  }
  // The || chain runs the steps from left to right and stops at the first failure. The order is a
  // rule: chains before sizes, sizes before data, Strings before any name, Frames before Meshes,
  // Meshes before Shapes and Lists, KeySets before Animations, and Totals last.
  if (!ReadHeader() || !CollectAll() || !LayOut() || !Strings() || !SkinBones() || !Attachments() || !Frames() ||
      !TextureRecords() || !Materials() || !Meshes() || !Shapes() || !Physics() || !Lists() || !KeySets() ||
      !Animations() || !Totals()) {
    if (failure_) WriteLogFmt("MV1 LoadModel Error : %sのデータが壊れています\n", failure_);
    return -1;
  }
  // LoadTextures has written its line already, so this path adds none; the destructor deletes the
  // base.
  if (!LoadTextures()) return -1;
  RebuildNormals();
  MV1BuildBaseFrameMatrices(base_);
  int handle = handle_;
  handle_ = -1;  // the base is the caller's from here on
  return handle;
}

}  // namespace

// Reads the model, then applies the caller's settings and prepares the triangle lists. It returns
// the base handle or -1, and once a handle exists each failing path deletes it first.
int LoadMV1File(const ModelLoadInfo* info, int async) {
  // Data that is too short or has another magic gives -1 without a log line; it is simply not an
  // MV1 file.
  if (!info->fileData || info->fileSize < 4 || std::memcmp(info->fileData, "MV11", 4) != 0) return -1;
  const uint64_t fileSize = static_cast<uint64_t>(info->fileSize);
  int64_t decoded = GetArchiveLzDecodedSize(info->fileData + 4, fileSize - 4);
  // Both sizes are held to the model limit before memory is asked for, as the allocation below
  // takes a 32-bit size.
  if (decoded < 0 || fileSize > GetMaxModelBytes() || static_cast<uint64_t>(decoded) > GetMaxModelBytes()) {
    WriteLog("MV1 LoadModel Error : 圧縮データのサイズが不正です\n");
    return -1;
  }
  // Four bytes are added in front of the body so that file offsets can be used as they are: a body
  // of 1000 bytes gives an image of 1004, with the first body byte at offset 4.
  const uint64_t imageSize = static_cast<uint64_t>(decoded) + mv1::kBodyOffset;
  auto* image = static_cast<unsigned char*>(MemAlloc(static_cast<uint32_t>(imageSize), __FILE__, __LINE__));
  if (!image) {
    WriteLog("MV1 LoadModel Error : 圧縮データを解凍するためのメモリ領域の確保に失敗しました\n");
    return -1;
  }
  // The magic is not copied into the image; its place is cleared, so the four bytes have a known
  // value.
  std::memset(image, 0, mv1::kBodyOffset);
  // The decoder must produce exactly the size announced; a shorter result would leave the tail of
  // the image unset.
  if (DecodeArchiveLz(info->fileData + 4, fileSize - 4, image + mv1::kBodyOffset, static_cast<size_t>(decoded)) !=
      decoded) {
    MemFree(image);
    WriteLog("MV1 LoadModel Error : 圧縮データが壊れています\n");
    return -1;
  }
  int handle;
  {
    // The inner block ends the reader and the view before the image is freed, since both refer to
    // it. The destructor also runs there, so a failed base is already deleted when the handle is
    // tested.
    ImageView view(image, imageSize);
    Mv1Reader reader(info, async, view);
    handle = reader.Run();
  }
  MemFree(image);
  if (handle < 0) return -1;
  // What the settings ask for, then the working vertices and outline lists.
  if (info->settings.mergeVertices && MV1OptimizeBaseVertices(handle) != 0) {
    MV1DeleteModelBaseHandle(handle);
    return -1;
  }
  // Comes after merging, so the normals are worked out from the vertices that remain.
  if (info->settings.recalculateNormals && MV1RecalcBaseNormals(handle, info->settings.smoothingAngle, async) != 0) {
    MV1DeleteModelBaseHandle(handle);
    return -1;
  }
  // The record is fetched again by its handle, because the pointer the reader used went away with
  // the reader.
  ModelBaseRecord* base = GetModelBaseRecord(handle);
  // The lists are prepared last, so that they are built from the vertices and normals that merging
  // and recalculation left behind.
  for (int i = 0; i < base->listCount; ++i) {
    MV1SetupTriangleListVertices(&base->lists[i]);
    MV1FilterTriangleList(&base->lists[i]);
  }
  return handle;
}

}  // namespace zt
