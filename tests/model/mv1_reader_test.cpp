// The MV1 reader against the model file writer and the test builder: every
// encoding read back gives the base the builder makes of the same
// description; the format's worked numbers; damaged files refused.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/model/model_system.h"
#include "engine/model/mv1_format.h"
#include "platform/kernel/knobs.h"
#include "tests/image/image_test_util.h"
#include "tests/model/model_fixture.h"
#include "tests/model/mv1_test_support.h"
#include "tests/model_desc/mv1_writer.h"

namespace zt::test {
namespace {

using modeldesc::Mv1WriteOptions;

class Mv1ReaderTest : public ModelSystemTest {};

// One set of writer options; the name shows up in the trace of a failing round.
struct EncodingCase {
  const char* name;
  Mv1WriteOptions options;
};

// The first case keeps the writer's defaults. The other three share the numbered forms out among
// them: normalForm takes 1, 2 and 0, and vertexIndexForm, listVertexIndexForm and keyCountForm
// each take 3, 1 and 2. A new form needs a place in one of these cases to be covered.
std::vector<EncodingCase> EncodingCases() {
  std::vector<EncodingCase> cases;
  cases.push_back({"plain", {}});
  Mv1WriteOptions packed;
  packed.compressedPositions = true;
  packed.wideBoneIndices = true;
  packed.wideWeights = true;
  packed.normalForm = 1;
  packed.shortUvs = true;
  packed.vertexIndexForm = 3;
  packed.listVertexIndexForm = 3;
  packed.listIndexForm = 2;
  packed.keyCountForm = 3;
  packed.compressedTimes = true;
  packed.shortUniformTimes = true;
  packed.compressedValues = true;
  packed.animationStride = 0x30;
  packed.shapeVertexStride = 40;
  cases.push_back({"packed", packed});
  Mv1WriteOptions narrow;
  narrow.normalForm = 2;
  narrow.vertexIndexForm = 1;
  narrow.listVertexIndexForm = 1;
  narrow.listIndexForm = 1;
  narrow.keyCountForm = 1;
  // One colour pair for the whole mesh; AsRead() and the test both treat this value specially.
  narrow.commonColors = 1;
  narrow.outlineBits = false;
  cases.push_back({"narrow", narrow});
  Mv1WriteOptions wide;
  wide.vertexIndexForm = 2;
  wide.listVertexIndexForm = 2;
  wide.keyCountForm = 2;
  wide.normalForm = 0;
  wide.commonColors = 0;
  wide.shapeSection = true;
  wide.physicsSection = true;
  cases.push_back({"wide", wide});
  return cases;
}

// What the builder must be given for a description written with these
// options: the values an encoding cannot carry as the reader will see them.
modeldesc::ModelDescription AsRead(modeldesc::ModelDescription d, const Mv1WriteOptions& o) {
  // d is a copy, so the caller's description stays as it was written to the file.
  for (auto& f : d.frames) {
    for (auto& m : f.meshes) {
      for (auto& v : m.vertices) {
        // Without outline bits the file has nowhere to keep the weight, and the reader gives 0.
        if (!o.outlineBits) v.outlineWeight = 0.0f;
        if (o.commonColors == 1) {
          // The file then holds one colour pair per mesh, so each vertex is expected to have that
          // of the first.
          v.diffuse = m.vertices[0].diffuse;
          v.specular = m.vertices[0].specular;
        }
      }
    }
    // Form 0 stores no normals. Their number stays the same, but each reads as zero.
    if (o.normalForm == 0)
      for (auto& n : f.normals) n = {0, 0, 0};
  }
  return d;
}

TEST_F(Mv1ReaderTest, EveryEncodingReadsAsTheBuilderLaysTheDescriptionOut) {
  LogCapture log;
  for (const EncodingCase& c : EncodingCases()) {
    SCOPED_TRACE(c.name);
    modeldesc::ModelDescription d = modeldesc::EveryFeatureDescription();
    // A single stored pair can only stand for a mesh whose vertices agree, so all of them get the
    // same colour before writing.
    if (c.options.commonColors == 1)
      for (auto& f : d.frames)
        for (auto& m : f.meshes)
          for (auto& v : m.vertices) v.diffuse = v.specular = 0x80808080u;
    // The base is made twice, once from the written bytes and once directly from the description
    // by the builder, and the two records are then compared.
    int read = ReadMv1Bytes(modeldesc::WriteMv1(d, c.options), d.name);
    ASSERT_GE(read, 0) << log.text();
    int built = modeldesc::BuildModelBase(AsRead(d, c.options));
    ASSERT_GE(built, 0);
    ExpectSameBase(*GetModelBaseRecord(read), *GetModelBaseRecord(built));
    MV1DeleteModelBaseHandle(read);
    MV1DeleteModelBaseHandle(built);
  }
}

}  // namespace
}  // namespace zt::test

namespace zt::test {
namespace {

namespace h = mv1::header;

// The decoded body of a file, addressed by image offsets.
struct Body {
  // Starts at image offset kBodyOffset, not 0. Each accessor subtracts that, so an offset below it
  // wraps around and indexes far outside the vector; nothing here checks for it.
  std::vector<uint8_t> bytes;
  uint32_t U32(uint32_t at) const {
    const uint8_t* p = &bytes[at - mv1::kBodyOffset];
    // Lowest byte first. The top byte is cast before its shift, because shifted as an int it could
    // run into the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
  void Set32(uint32_t at, uint32_t v) {
    // The low byte goes first: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) bytes[at - mv1::kBodyOffset + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void Set16(uint32_t at, uint32_t v) {
    // Writes the low 16 bits only and leaves the neighbouring fields alone.
    for (int i = 0; i < 2; ++i) bytes[at - mv1::kBodyOffset + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void Set8(uint32_t at, uint32_t v) { bytes[at - mv1::kBodyOffset] = static_cast<uint8_t>(v); }
  void SetFloat(uint32_t at, float f) {
    uint32_t v;
    // Copies the bit pattern, so values such as INFINITY arrive unchanged.
    std::memcpy(&v, &f, 4);
    Set32(at, v);
  }
  // The k-th record of a linked kind.
  uint32_t Record(uint32_t firstField, int k) const {
    // The header field holds the image offset of record 0, and each step follows one kNext link.
    // The walk has no end check, so k has to be below the number of records.
    uint32_t at = U32(firstField);
    while (k-- > 0) at = U32(at + mv1::kNext);
    return at;
  }
  uint32_t Frame(int k) const { return Record(h::kFirstFrame, k); }
  uint32_t Mesh(int k) const { return Record(h::kFirstMesh, k); }
  uint32_t List(int k) const { return Record(h::kFirstList, k); }
  uint32_t Material(int k) const { return Record(h::kFirstMaterial, k); }
  // Key sets are an array of 20-byte records, not a linked chain: KeySet(2) lies 40 bytes after
  // the first.
  uint32_t KeySet(int k) const { return U32(h::kFirstKeySet) + 20 * k; }
  uint32_t Physics() const { return U32(h::kPhysicsSection); }
  uint32_t Shapes() const { return U32(h::kShapeSection); }
  // Packs the edited body into a file again, so that the unpacking succeeds and the reader's own
  // checks meet the edit.
  std::vector<uint8_t> File() const { return modeldesc::PackMv1Body(bytes); }
};

Body EveryFeatureBody(const Mv1WriteOptions& options = {}) {
  // Written anew on each call, so edits to one body never reach the next.
  return Body{modeldesc::WriteMv1Body(modeldesc::EveryFeatureDescription(), options)};
}

TEST_F(Mv1ReaderTest, AFileWithoutTheMagicIsLeftToTheOtherReadersSilently) {
  LogCapture log;
  std::vector<uint8_t> file = modeldesc::WriteMv1(modeldesc::EveryFeatureDescription());
  // Each of the first four bytes is changed on its own, so a comparison that left one of them out
  // would show.
  for (int i = 0; i < 4; ++i) {
    std::vector<uint8_t> changed = file;
    changed[i] ^= 0x20;
    EXPECT_EQ(ReadMv1Bytes(changed), -1) << i;
  }
  // Shorter than the magic itself, so the length has to be checked before the comparison.
  EXPECT_EQ(ReadMv1Bytes({'M', 'V', '1'}), -1);
  EXPECT_EQ(log.text().find("MV1"), std::string::npos) << log.text();
}

TEST(Mv1FormatTest, CompressedNumberHeadersFollowTheirTables) {
  struct Case {
    uint8_t base, step;
    float expectedBase, expectedStep;
  };
  // Base byte: 0x80 is zero, bit 6 is the minus sign, bit 5 turns the power of ten around. So 0x42
  // is -(10^2) and 0x21 is 10^-1. Step byte: the low half is a factor and the high half a power,
  // negative from 8 up. So 0x35 is 5 * 10^3, 0x93 is 3 * 10^-1 and 0xFF is 15 * 10^-7.
  const Case cases[] = {
      {0x80, 0x01, 0.0f, 1.0f},    {0x42, 0x01, -100.0f, 1.0f},     {0x21, 0x01, 0.1f, 1.0f},
      {0x80, 0x35, 0.0f, 5000.0f}, {0x80, 0x93, 0.0f, 3.0f * 0.1f}, {0x0F, 0xFF, 1e15f, 15.0f * 1e-7f},
  };
  for (const Case& c : cases) {
    // -1 is not expected in any case, so an output left unwritten fails the comparison.
    float base = -1, step = -1;
    ASSERT_TRUE(mv1::DecodeCompressedHeader(c.base, c.step, &base, &step));
    // Compared exactly, which is why the table writes 3.0f * 0.1f as a product: it has to round
    // just as the decoder does.
    EXPECT_EQ(base, c.expectedBase) << int{c.base};
    EXPECT_EQ(step, c.expectedStep) << int{c.step};
  }
  float base, step;
  // Bit 5 with low bits of 16 or more would index past the table.
  EXPECT_FALSE(mv1::DecodeCompressedHeader(0x30, 0x01, &base, &step));
  // The low five bits are 31, with bit 5 set. The same 31 without bit 5, in 0x1F, is accepted
  // below.
  EXPECT_FALSE(mv1::DecodeCompressedHeader(0x7F, 0x01, &base, &step));
  EXPECT_TRUE(mv1::DecodeCompressedHeader(0x1F, 0x01, &base, &step));
}

TEST_F(Mv1ReaderTest, CompressedPositionsAndNarrowWeightsDecodeToTheirWorkedValues) {
  modeldesc::ModelDescription d;
  d.frames.resize(1);
  modeldesc::FrameDesc& f = d.frames[0];
  f.maxWeights = 2;
  f.usedBones = {0};
  d.skinBones.resize(1);
  d.skinBones[0].boneFrame = 0;
  // x runs from -2 to 1, so its base is -2 and its range 3, spread over 60000 steps of 0.00005.
  // The last position has no weights, which makes its first pair the end marker.
  f.positions = {{{-2, 1, 0.5f}, {{0, 1.0f}}}, {{1, 4, 1.5f}, {{0, 128.0f / 255.0f}}}, {{0, 2, 1}, {}}};
  Mv1WriteOptions o;
  o.compressedPositions = true;
  Body body{modeldesc::WriteMv1Body(d, o)};
  // The third position's u16 x becomes 65535: past the range by its 5535 steps.
  uint32_t data = body.U32(body.Frame(0) + mv1::frame::kVertexData);
  // Skips the 24 bytes ahead of the first position and then two positions of three u16 each, which
  // leads to the third one's x.
  body.Set16(data + 24 + 2 * 6, 65535);
  int handle = ReadMv1Bytes(body.File());
  ASSERT_GE(handle, 0);
  const ModelBaseFrame& frame = GetModelBaseRecord(handle)->frames[0];
  // Positions are positionStride bytes apart, not three floats, because the weight pairs lie
  // between them.
  auto position = [&](int i) {
    return reinterpret_cast<const float*>(static_cast<const uint8_t*>(frame.positions) + i * frame.positionStride);
  };
  // The pairs follow directly after the three floats of the position.
  auto pairs = [&](int i) { return reinterpret_cast<const BoneWeightPair*>(position(i) + 3); };
  EXPECT_EQ(position(0)[0], -2.0f);  // u16 0: the base
  EXPECT_EQ(position(1)[0], 1.0f);   // u16 60000: base + range
  // 65535 / 60000 is 1.09225, so x becomes -2 + 3 * 1.09225 = 1.27675. Values past the range are
  // carried on and not clamped to 1.
  EXPECT_FLOAT_EQ(position(2)[0], -2.0f + 3.0f * 1.09225f);
  EXPECT_EQ(position(1)[1], 4.0f);
  EXPECT_EQ(position(0)[2], 0.5f);
  EXPECT_EQ(pairs(0)[0].weight, 1.0f);  // u8 0xFF is exactly 1
  // The frame has room for two pairs; a bone of -1 ends the list when fewer are used.
  EXPECT_EQ(pairs(0)[1].bone, -1);
  EXPECT_EQ(pairs(1)[0].weight, 128.0f / 255.0f);
  EXPECT_EQ(pairs(2)[0].bone, -1);  // the end marker, and no weight read after it
  MV1DeleteModelBaseHandle(handle);
}

TEST_F(Mv1ReaderTest, OptionalSectionsAndOutlineBitsLeaveTheirPartsEmpty) {
  Mv1WriteOptions o;
  o.outlineBits = false;
  int handle = ReadMv1Bytes(modeldesc::WriteMv1(SmallTree(), o));
  ASSERT_GE(handle, 0);
  const ModelBaseRecord* b = GetModelBaseRecord(handle);
  // Sections that the file leaves out have to give null pointers, not empty arrays.
  EXPECT_EQ(b->shapes, nullptr);
  EXPECT_EQ(b->shapeMeshes, nullptr);
  EXPECT_EQ(b->rigidBodies, nullptr);
  EXPECT_EQ(b->joints, nullptr);
  EXPECT_EQ(b->keySets, nullptr);
  for (int i = 0; i < b->listCount; ++i) EXPECT_EQ(b->lists[i].secondIndexCount, 0);
  const ModelBaseMesh& mesh = b->meshes[0];
  // Steps by the mesh's own vertexStride, which need not be the size of ModelMeshVertex.
  for (int v = 0; v < mesh.vertexCount; ++v)
    EXPECT_EQ(
        reinterpret_cast<const ModelMeshVertex*>(static_cast<const uint8_t*>(mesh.vertices) + v * mesh.vertexStride)
            ->outlineWeight,
        0.0f);
  MV1DeleteModelBaseHandle(handle);
}

TEST_F(Mv1ReaderTest, SingleKeysAndAngleValues) {
  modeldesc::ModelDescription d;
  d.frames.resize(1);
  modeldesc::AnimSetDesc set;
  set.name = "s";
  modeldesc::AnimDesc a;
  a.frame = 0;
  modeldesc::KeySetDesc single;
  single.type = modeldesc::kQuaternionB;
  single.channel = kChannelRotation;
  // One value and no times: the reader has to supply a start of 0 and a step of 1 itself.
  single.values = {0, 0, 2.5f, 1};
  modeldesc::KeySetDesc angles;
  angles.type = modeldesc::kVector;
  angles.channel = kChannelRotation;
  // Angles are stored as u16, with 0 to 65535 spanning one full turn. 0 is -pi, 16384 is about -pi
  // / 2 and 65535 is pi, so the values chosen here fall on exact codes.
  for (int u : {0, 16384, 65535}) angles.values.push_back(static_cast<float>(u) * mv1::kTwoPi / 65535.0f - mv1::kPi);
  a.keySets = {single, angles};
  set.anims.push_back(a);
  d.animSets.push_back(set);
  for (int form : {1, 2}) {
    SCOPED_TRACE(form);
    modeldesc::ModelDescription e = d;
    // Form 2 covers 0 to 2 pi instead of -pi to pi, so the same three codes need values that are
    // pi higher. Only the angle key set is moved.
    if (form == 2)
      for (int k = 0; k < 3; ++k) e.animSets[0].anims[0].keySets[1].values[k] += mv1::kPi;
    Mv1WriteOptions o;
    o.angleValues = form;
    int handle = ReadMv1Bytes(modeldesc::WriteMv1(e, o));
    ASSERT_GE(handle, 0);
    const ModelBaseRecord* b = GetModelBaseRecord(handle);
    EXPECT_EQ(b->keySets[0].keyCount, 1);
    EXPECT_EQ(b->keySets[0].startTime, 0.0f);
    EXPECT_EQ(b->keySets[0].timeStep, 1.0f);
    EXPECT_EQ(static_cast<const float*>(b->keySets[0].values)[2], 2.5f);
    const float* v = static_cast<const float*>(b->keySets[1].values);
    const float* expected = e.animSets[0].anims[0].keySets[1].values.data();
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], expected[k], 1e-6f) << k;
    // Code 0 adds nothing to the start of the span, so it has to match exactly; the other codes
    // are allowed rounding.
    EXPECT_EQ(v[0], form == 1 ? -mv1::kPi : 0.0f);
    MV1DeleteModelBaseHandle(handle);
  }
}

TEST_F(Mv1ReaderTest, MarkedFramesGetNormalsFromTheirFaces) {
  modeldesc::ModelDescription d;
  d.frames.resize(1);
  modeldesc::FrameDesc& f = d.frames[0];
  // A hinge: one triangle in the XY plane, one in the XZ plane, sharing the
  // normal of their common edge's corners.
  f.positions = {{{0, 0, 0}, {}}, {{1, 0, 0}, {}}, {{0, 1, 0}, {}}, {{0, 0, 1}, {}}};
  // Three normals for four vertices: vertices 0 and 1 share normal 0, vertex 2 has normal 1 and
  // vertex 3 has normal 2.
  f.normals = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  modeldesc::MeshDesc m;
  for (int i = 0; i < 4; ++i) {
    modeldesc::VertexDesc v;
    v.position = i;
    v.normal = i < 2 ? 0 : i - 1;
    m.vertices.push_back(v);
  }
  // The corner order sets the direction: 0, 1, 2 faces (0, 0, 1), and 0, 3, 1 faces (0, 1, 0).
  // Turning either list around flips its normal and the expected signs.
  m.lists.push_back({modeldesc::kRigid, {}, 0, {0, 1, 2, 0, 3, 1}});
  f.meshes.push_back(m);
  Mv1WriteOptions o;
  o.normalForm = 0;
  Body body{modeldesc::WriteMv1Body(d, o)};
  // Form 0 stores no normals, and this frame flag makes the reader work them out from the faces.
  body.Set32(body.Frame(0) + mv1::frame::kRebuildNormals, 1);
  int handle = ReadMv1Bytes(body.File());
  ASSERT_GE(handle, 0);
  const ModelNormal* n = GetModelBaseRecord(handle)->frames[0].normals;
  // (0, 0, 1) and (0, 1, 0) meet at the shared normal.
  const float r = 1.0f / std::sqrt(2.0f);
  // The two face normals add up to (0, 1, 1), which has length sqrt(2), so y and z are each about
  // 0.7071. Normals 1 and 2 touch one face each and keep its direction.
  EXPECT_NEAR(n[0].normal.x, 0.0f, 1e-6f);
  EXPECT_NEAR(n[0].normal.y, r, 1e-6f);
  EXPECT_NEAR(n[0].normal.z, r, 1e-6f);
  EXPECT_NEAR(n[1].normal.z, 1.0f, 1e-6f);
  EXPECT_NEAR(n[2].normal.y, 1.0f, 1e-6f);
  MV1DeleteModelBaseHandle(handle);
}

// ------------------------------------------------------------ damaged files

struct Damage {
  const char* name;
  void (*apply)(Body& b);
};

// The edits are tuned to EveryFeatureDescription() written with default options, and break when it
// changes. It has four frames, for instance, so 4 is the first frame index past the end; with a
// fifth frame, those rows would describe a good file. Most rows change a single field, so that one
// broken rule is enough for the refusal.
const Damage kDamages[] = {
    {"one frame more than linked", [](Body& b) { b.Set32(h::kFrameCount, b.U32(h::kFrameCount) + 1); }},
    {"a frame chain into the header", [](Body& b) { b.Set32(b.Frame(1) + mv1::kNext, 8); }},
    {"a parent after its child", [](Body& b) { b.Set32(b.Frame(0) + mv1::frame::kParent, b.Frame(1)); }},
    {"a frame that is its own sibling", [](Body& b) { b.Set32(b.Frame(1) + mv1::frame::kNextSibling, b.Frame(1)); }},
    {"a frame index out of order", [](Body& b) { b.Set32(b.Frame(2) + mv1::frame::kIndex, 1); }},
    {"top-level count", [](Body& b) { b.Set32(h::kTopFrameCount, 2); }},
    {"rotation order 6", [](Body& b) { b.Set32(b.Frame(1) + mv1::frame::kRotationOrder, 6); }},
    {"a name past the table", [](Body& b) { b.Set32(b.Frame(0) + mv1::frame::kName, b.U32(h::kStringTableSize)); }},
    {"no string table", [](Body& b) { b.Set32(h::kStringTableSize, 0); }},
    {"a draw word past the instance's array", [](Body& b) { b.Set32(b.Frame(0) + mv1::frame::kDrawWordIndex, 1); }},
    {"mask words past their area",
     [](Body& b) { b.Set32(b.Frame(3) + mv1::frame::kMatrixMaskWordCount, b.U32(h::kMatrixMaskBytes)); }},
    {"a mesh's frame that does not hold it", [](Body& b) { b.Set32(b.Mesh(2) + mv1::mesh::kFrame, b.Frame(0)); }},
    {"a mesh naming a frame record as its material",
     [](Body& b) { b.Set32(b.Mesh(0) + mv1::mesh::kMaterial, b.Frame(0)); }},
    {"nine UV sets", [](Body& b) { b.Set8(b.Mesh(0) + mv1::mesh::kUvSetCount, 9); }},
    {"three UV components", [](Body& b) { b.Set8(b.Mesh(0) + mv1::mesh::kUvComponents, 3); }},
    {"a position index past the frame's", [](Body& b) { b.Set32(b.Frame(0) + mv1::frame::kPositionCount, 2); }},
    {"mesh vertices past their area", [](Body& b) { b.Set32(h::kMeshVertexBytes, b.U32(h::kMeshVertexBytes) - 4); }},
    {"a header total above the sum", [](Body& b) { b.Set32(h::kPositionBytes, b.U32(h::kPositionBytes) + 12); }},
    {"a list in another mesh's run", [](Body& b) { b.Set32(b.List(3) + mv1::list::kMesh, b.Mesh(3)); }},
    {"an index past the list's vertices", [](Body& b) { b.Set16(b.List(0) + mv1::list::kVertexCount, 3); }},
    {"55 list bones", [](Body& b) { b.Set16(b.U32(b.List(2) + mv1::list::kData), 55); }},
    {"a list bone past the used bones", [](Body& b) { b.Set16(b.U32(b.List(2) + mv1::list::kData) + 2, 3); }},
    {"free weights above the frame's", [](Body& b) { b.Set16(b.U32(b.List(4) + mv1::list::kData), 4); }},
    {"skinning type 4", [](Body& b) { b.Set16(b.List(1) + mv1::list::kSkinningType, 4); }},
    {"a 32-bit index size", [](Body& b) { b.Set8(b.List(1) + mv1::list::kSizeFlags, 0x08); }},
    {"a layer's texture past the textures",
     [](Body& b) { b.Set32(b.Material(0) + mv1::material::kDiffuseLayerCount + 4, 2); }},
    {"nine diffuse layers", [](Body& b) { b.Set32(b.Material(0) + mv1::material::kDiffuseLayerCount, 9); }},
    {"a bone frame past the frames", [](Body& b) { b.Set32(b.U32(h::kSkinBones) + mv1::skin_bone::kBoneFrame, 4); }},
    {"a used bone between skin bone records", [](Body& b) { b.Set32(b.U32(h::kUsedBones), b.U32(h::kSkinBones) + 4); }},
    {"a key set stride of 24", [](Body& b) { b.Set32(h::kKeySetStride, 24); }},
    {"an animation stride below its record", [](Body& b) { b.Set32(h::kAnimStride, 0x18); }},
    {"an animation of a frame past the frames",
     [](Body& b) { b.Set32(b.U32(h::kFirstAnim) + mv1::anim::kFrameIndex, 4); }},
    {"a morph target past the frame's shapes",
     [](Body& b) {
       uint32_t key = b.KeySet(2);
       // The first u16 of this key set's data is its morph target.
       b.Set16(b.U32(key + mv1::key_set::kData), 2);
     }},
    {"key data past its area", [](Body& b) { b.Set32(h::kKeyDataBytes, b.U32(h::kKeyDataBytes) - 4); }},
    {"angle-coded quaternions", [](Body& b) { b.Set16(b.KeySet(0) + mv1::key_set::kFlags, 0x200); }},
    {"a shape vertex stride of 20", [](Body& b) { b.Set32(b.Shapes() + mv1::shape_section::kShapeVertexStride, 20); }},
    {"a shape vertex past its mesh",
     [](Body& b) {
       // Two links: the section leads to the first shape mesh, and its kVertices field to the
       // vertex records, whose first word is the number of a vertex in the mesh.
       uint32_t shapeMesh = b.U32(b.Shapes() + mv1::shape_section::kFirstShapeMesh);
       b.Set32(b.U32(shapeMesh + mv1::shape_mesh::kVertices), 4);
     }},
    {"morph work sizes that differ from the meshes'",
     [](Body& b) { b.Set32(b.Shapes() + mv1::shape_section::kMorphedVertices, 3); }},
    {"2049 rigid bodies", [](Body& b) { b.Set32(b.Physics() + mv1::physics_section::kBodyCount, 2049); }},
    {"rigid body shape 3",
     [](Body& b) { b.Set32(b.U32(b.Physics() + mv1::physics_section::kFirstBody) + mv1::rigid_body::kInfo + 8, 3); }},
    {"an infinite rigid body mass",
     [](Body& b) {
       b.SetFloat(b.U32(b.Physics() + mv1::physics_section::kFirstBody) + mv1::rigid_body::kInfo + 48, INFINITY);
     }},
    {"a joint without its second body",
     [](Body& b) { b.Set32(b.U32(b.Physics() + mv1::physics_section::kFirstJoint) + mv1::joint::kBodyB, 0); }},
};

TEST_F(Mv1ReaderTest, DamagedFilesAreRefusedWithTheirLineAndLeaveNothing) {
  LogCapture log;
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.name);
    // A fresh body for each row, so that damages don't add up.
    Body body = EveryFeatureBody();
    damage.apply(body);
    // Cleared so that the line found below belongs to this row and not to an earlier one.
    log.Clear();
    int before = GetAllocatedMemoryCount();
    EXPECT_EQ(ReadMv1Bytes(body.File()), -1);
    EXPECT_NE(log.text().find("MV1 LoadModel Error : "), std::string::npos) << log.text();
    // The reader may have built much of the base before it meets the damage; all of it has to be
    // released again.
    EXPECT_EQ(GetAllocatedMemoryCount(), before);
  }
}

TEST_F(Mv1ReaderTest, CompressedKeyBasesPastTheTableAreRefused) {
  LogCapture log;
  Mv1WriteOptions o;
  o.keyCountForm = 3;
  o.compressedTimes = true;
  Body body = EveryFeatureBody(o);
  // Key set 0 has explicit compressed times after its u32 count.
  body.Set8(body.U32(body.KeySet(0) + mv1::key_set::kData) + 4, 0x30);
  EXPECT_EQ(ReadMv1Bytes(body.File()), -1);
  EXPECT_NE(log.text().find("MV1 LoadModel Error : "), std::string::npos);
}

TEST_F(Mv1ReaderTest, TruncatedBodiesAndOversizedFilesAreRefused) {
  LogCapture log;
  Body whole = EveryFeatureBody();
  // cut stays below the full size, so each body here really is short. It is packed again
  // afterwards, which means that the unpacking works and the reader's bounds checks have to find
  // the missing part.
  for (size_t cut = 0; cut < whole.bytes.size(); cut += 97) {
    Body part{std::vector<uint8_t>(whole.bytes.begin(), whole.bytes.begin() + static_cast<long>(cut))};
    EXPECT_EQ(ReadMv1Bytes(part.File()), -1) << cut;
  }
  // The file and the LZ block cut short.
  std::vector<uint8_t> file = whole.File();
  // Here the packed file itself is cut, so the failure comes while unpacking.
  file.resize(file.size() / 2);
  EXPECT_EQ(ReadMv1Bytes(file), -1);
  // Above the size limit before anything is allocated.
  SetMaxModelBytes(whole.bytes.size() - 1);
  EXPECT_EQ(ReadMv1Bytes(whole.File()), -1);
  // The limit outlasts the test, so it is put back. The whole file then reads, which shows that
  // the refusals above came from the cuts and the limit.
  SetMaxModelBytes(kDefaultMaxModelBytes);
  EXPECT_GE(ReadMv1Bytes(whole.File()), 0);
}

TEST_F(Mv1ReaderTest, AnAllocationFailingAnywhereReleasesEverything) {
  LogCapture log;
  std::vector<uint8_t> file = modeldesc::WriteMv1(modeldesc::EveryFeatureDescription());
  int blocks = GetAllocatedMemoryCount();
  int handle = -1;
  // Round n lets n allocations succeed and fails the next, so each allocation of the read fails
  // once in turn until a read gets through. The bound of 1000 stops the loop if none ever does.
  for (long successes = 0; handle < 0 && successes < 1000; ++successes) {
    plat::knobs::SetHeapFailAfter(successes);
    handle = ReadMv1Bytes(file);
    // Switched off before the checks, so that the test's own work doesn't run into the failure.
    plat::knobs::SetHeapFailAfter(-1);
    if (handle < 0) {
      EXPECT_EQ(GetAllocatedMemoryCount(), blocks) << successes;
    }
  }
  ASSERT_GE(handle, 0);
  MV1DeleteModelBaseHandle(handle);
}

// Three flipped bits anywhere in the body: the reader either refuses the
// file with its error line or reads a base; either way, once that base is
// deleted, no memory block of the read stays behind. (Reads outside the
// image would show under the address sanitizer.)
TEST_F(Mv1ReaderTest, FlippedBytesAreRefusedWithTheirLineOrReadWhole) {
  LogCapture log;
  Body whole = EveryFeatureBody();
  // A fixed seed gives the same flips on every run, so a failing round number can be repeated.
  uint32_t seed = 12345;
  int refused = 0, read = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    Body changed = whole;
    for (int k = 0; k < 3; ++k) {
      seed = seed * 1103515245u + 12345u;
      // Different bits of the seed choose the byte and the bit within it. Flips build up within a
      // round, while the next round starts from the whole body again.
      changed.bytes[(seed >> 8) % changed.bytes.size()] ^= static_cast<uint8_t>(1u << ((seed >> 4) % 8));
    }
    log.Clear();
    const int blocks = GetAllocatedMemoryCount();
    int handle = ReadMv1Bytes(changed.File());
    if (handle >= 0) {
      ++read;
      EXPECT_EQ(MV1DeleteModelBaseHandle(handle), 0);
    } else {
      ++refused;
      EXPECT_NE(log.text().find("MV1 LoadModel Error : "), std::string::npos) << log.text();
    }
    // Counted after the delete, so it holds for both outcomes.
    EXPECT_EQ(GetAllocatedMemoryCount(), blocks);
  }
  // The sample reaches both the checks and the bytes no check guards.
  EXPECT_GT(refused, 0);
  EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace zt::test
