// The MV1 model file: the magic "MV11", then one LZ block whose decoded body
// is read as if it lay right after the magic. Every offset in the body is an
// image offset (the position the byte would have in the file were the body
// stored plainly), 0 meaning none; names are byte offsets into the string
// table. All values are little-endian. The constants below are the byte
// offsets of the fields in the header and in each record; the reader and the
// test writer share them.
#pragma once

#include <cstdint>

namespace zt::mv1 {

constexpr uint32_t kBodyOffset = 4;  // the body's first byte in the image

// ---------------------------------------------------------------- header
namespace header {
constexpr uint32_t kFileWord = 0x08;
constexpr uint32_t kDrawMaskBytes = 0x10, kMatrixMaskBytes = 0x14, kDrawMasks = 0x18, kMatrixMasks = 0x1C;
constexpr uint32_t kFrameCount = 0x20, kFirstFrame = 0x24;
constexpr uint32_t kTopFrameCount = 0x28, kFirstTopFrame = 0x2C, kLastTopFrame = 0x30;
constexpr uint32_t kUsedBoneCount = 0x34, kUsedBones = 0x38;
constexpr uint32_t kMaterialCount = 0x3C, kFirstMaterial = 0x40;
constexpr uint32_t kTextureCount = 0x44, kFirstTexture = 0x48;
constexpr uint32_t kMeshCount = 0x4C, kFirstMesh = 0x50;
constexpr uint32_t kAttachmentCount = 0x54, kFirstAttachment = 0x58;
constexpr uint32_t kSkinBoneCount = 0x5C, kSkinBones = 0x60;
constexpr uint32_t kBoneUserCount = 0x64, kBoneUsers = 0x68;
constexpr uint32_t kListCount = 0x6C, kFirstList = 0x70;
constexpr uint32_t kRigidVertices = 0x7C, kSkin4Vertices = 0x80, kSkin8Vertices = 0x84, kFreeWeightBytes = 0x88;
constexpr uint32_t kPositionBytes = 0x8C, kNormalCount = 0x90, kMeshVertexBytes = 0x94, kFaceCount = 0x98;
constexpr uint32_t kListVertexIndexCount = 0x9C, kIndexCount = 0xA0;
constexpr uint32_t kTotalTriangles = 0xA4, kTotalListVertices = 0xA8;
constexpr uint32_t kStringTableSize = 0xAC, kStringTable = 0xB0, kKeyDataBytes = 0xB4;
constexpr uint32_t kKeySetCount = 0xC0, kKeySetStride = 0xC4, kFirstKeySet = 0xC8;
constexpr uint32_t kAnimCount = 0xCC, kAnimStride = 0xD0, kFirstAnim = 0xD4;
constexpr uint32_t kAnimSetCount = 0xD8, kFirstAnimSet = 0xDC;
constexpr uint32_t kShapeSection = 0xF0, kPhysicsSection = 0xF4;
constexpr uint32_t kSize = 0xF8;
}  // namespace header

// Every linked record holds the offset of the next one of its kind here.
constexpr uint32_t kNext = 0x04;

namespace frame {
constexpr uint32_t kName = 0x08, kIndex = 0x0C;
constexpr uint32_t kDrawWordIndex = 0x10, kDrawMasks = 0x14, kDrawBit = 0x18, kDrawMaskWordCount = 0x1C;
constexpr uint32_t kMatrixWordIndex = 0x20, kMatrixMasks = 0x24, kMatrixBit = 0x28, kMatrixMaskWordCount = 0x2C;
constexpr uint32_t kSourceWords = 0x30;
constexpr uint32_t kParent = 0x38, kFirstChild = 0x3C, kLastChild = 0x40, kPreviousSibling = 0x44;
constexpr uint32_t kNextSibling = 0x48;
constexpr uint32_t kTranslation = 0x4C, kScale = 0x58, kRotation = 0x64, kRotationOrder = 0x70;
constexpr uint32_t kQuaternion = 0x74, kFlags = 0x84, kSkinned = 0x88, kTriangleCount = 0x8C;
constexpr uint32_t kListVertexCount = 0x90, kMeshCount = 0x94, kFirstMesh = 0x98;
constexpr uint32_t kBoneEntryCount = 0x9C, kFirstBoneEntry = 0xA0, kUsedBoneCount = 0xA4, kUsedBones = 0xA8;
constexpr uint32_t kAttachment = 0xAC, kVertexFlags = 0xB0, kMaxWeights = 0xB2, kSmoothingAngle = 0xB4;
constexpr uint32_t kRebuildNormals = 0xB8, kPositionCount = 0xBC, kNormalCount = 0xC0, kVertexData = 0xC4;
constexpr uint32_t kShapes = 0xD8;
constexpr uint32_t kSize = 0xDC;
}  // namespace frame

// Frame vertex data flags (u16 at frame::kVertexFlags).
namespace frame_flags {
constexpr uint32_t kNormalForm = 0x03;  // 0 none, 1 s8 / 127, 2 s16 / 32767, 3 f32
constexpr uint32_t kCompressedPositions = 0x04;
constexpr uint32_t kNoWeights = 0x08;
constexpr uint32_t kWideBoneIndex = 0x10;
constexpr uint32_t kWideWeight = 0x20;
}  // namespace frame_flags

// Compressed positions: u16 x range / 60000 + base.
constexpr float kPositionSteps = 60000.0f;

namespace mesh {
constexpr uint32_t kIndex = 0x08, kFrame = 0x0C, kMaterial = 0x10;
constexpr uint32_t kDrawWordIndex = 0x14, kDrawBit = 0x1C, kDrawMaskWordCount = 0x20;
constexpr uint32_t kVertexDiffuse = 0x24, kVertexSpecular = 0x28, kVertexAlpha = 0x2C, kShapeMesh = 0x2D;
constexpr uint32_t kListCount = 0x30, kFirstList = 0x34, kVisible = 0x38, kCullMode = 0x39;
constexpr uint32_t kUvSetCount = 0x3A, kUvComponents = 0x3B, kVertexFlags = 0x3C, kVertexCount = 0x40;
constexpr uint32_t kFaceCount = 0x44, kVertexData = 0x48;
constexpr uint32_t kSize = 0x4C;
}  // namespace mesh

// Mesh vertex data flags (u32 at mesh::kVertexFlags).
namespace mesh_flags {
constexpr uint32_t kPositionIndexForm = 0x03;  // 0 none (all 0), 1 u8, 2 u16, 3 u32
constexpr uint32_t kNormalIndexShift = 2;      // the same form in bits 2-3
constexpr uint32_t kShortUv = 0x10;            // u16 / 65535, else f32
constexpr uint32_t kCommonColors = 0x20;       // one diffuse and specular for every vertex
constexpr uint32_t kOutlineBits = 0x40;        // one bit a vertex: set = outline weight 0
}  // namespace mesh_flags

constexpr int kMaxUvSets = 8;

namespace list {
constexpr uint32_t kIndex = 0x08, kMesh = 0x0C, kSkinningType = 0x10, kSizeFlags = 0x12;
constexpr uint32_t kVertexCount = 0x14, kIndexCount = 0x16, kData = 0x18;
constexpr uint32_t kSize = 0x1C;
}  // namespace list

namespace material {
constexpr uint32_t kName = 0x08, kIndex = 0x0C, kDiffuse = 0x10, kAmbient = 0x20, kSpecular = 0x30;
constexpr uint32_t kEmissive = 0x40, kPower = 0x50;
constexpr uint32_t kDiffuseLayerCount = 0x58, kSphereLayerCount = 0x11C, kNormalLayerCount = 0x1E0;
constexpr uint32_t kLayerBytes = 24;  // texture index, blend, then 16 bytes not read
constexpr uint32_t kWords = 0x2A4, kBlendMode = 0x2B0, kBlendParam = 0x2B4, kToon = 0x2C8;
constexpr uint32_t kSize = 0x2CC;
}  // namespace material

namespace toon {
constexpr uint32_t kKind = 0x00, kDiffuseGradient = 0x04, kSpecularGradient = 0x08;
constexpr uint32_t kDiffuseGradientBlend = 0x0C, kSpecularGradientBlend = 0x10, kOutlineWidth = 0x14;
constexpr uint32_t kOutlineColor = 0x18, kOutlineMinWidth = 0x28;
constexpr uint32_t kSize = 0x2C;
}  // namespace toon

namespace texture {
constexpr uint32_t kName = 0x08, kColorFile = 0x10, kAlphaFile = 0x14, kBumpMap = 0x18, kBumpScale = 0x1C;
constexpr uint32_t kAddressU = 0x20, kAddressV = 0x24, kFilter = 0x28, kFlags = 0x34;
constexpr uint32_t kSize = 0x38;
constexpr uint32_t kTurnFlag = 0x01, kBmpAlphaCheckFlag = 0x02;
}  // namespace texture

namespace skin_bone {
constexpr uint32_t kIndex = 0x08, kBoneFrame = 0x0C, kOffset = 0x10, kTranslationOnly = 0x40;
constexpr uint32_t kUserCount = 0x44, kUsers = 0x48;
constexpr uint32_t kSize = 84;
}  // namespace skin_bone

constexpr uint32_t kBoneUserBytes = 8;

namespace attachment {
constexpr uint32_t kName = 0x08, kIndex = 0x0C, kValues = 0x10;
constexpr int kValueCount = 22;
constexpr uint32_t kSize = 0x68;
}  // namespace attachment

namespace shape_section {
constexpr uint32_t kShapeCount = 0x08, kFirstShape = 0x0C, kShapeMeshCount = 0x10, kFirstShapeMesh = 0x14;
constexpr uint32_t kShapeVertexCount = 0x18, kMorphedVertices = 0x28, kShapeVertexStride = 0x2C;
constexpr uint32_t kRigidVertices = 0x30, kSkin4Vertices = 0x34, kSkin8Vertices = 0x38, kFreeWeightBytes = 0x3C;
constexpr uint32_t kSize = 0x40;
}  // namespace shape_section

namespace shape {
constexpr uint32_t kName = 0x08, kIndex = 0x0C, kFrame = 0x10, kMeshCount = 0x14, kFirstMesh = 0x18;
constexpr uint32_t kSize = 0x1C;
}  // namespace shape

namespace shape_mesh {
constexpr uint32_t kIndex = 0x08, kMesh = 0x0C, kVertexCount = 0x14, kVertices = 0x18;
constexpr uint32_t kSize = 0x1C;
}  // namespace shape_mesh

constexpr uint32_t kShapeVertexBytes = 28;  // the bytes copied of each shape vertex record

namespace physics_section {
constexpr uint32_t kGravity = 0x00, kBodyCount = 0x04, kFirstBody = 0x08, kJointCount = 0x0C;
constexpr uint32_t kFirstJoint = 0x10;
constexpr uint32_t kSize = 0x14;
}  // namespace physics_section

namespace rigid_body {
constexpr uint32_t kName = 0x08, kIndex = 0x0C, kFrame = 0x10, kInfo = 0x14;
// group, mask, shape, size (3), position (3), rotation (3), mass, two
// dampings, restitution, friction, mode, then the 32-bit slot of a pointer.
constexpr int kInfoValues = 19;
constexpr uint32_t kSize = kInfo + 4 * kInfoValues;
constexpr int kMaxCount = 2048;
}  // namespace rigid_body

namespace joint {
constexpr uint32_t kName = 0x08, kIndex = 0x0C, kBodyA = 0x10, kBodyB = 0x14, kValues = 0x18;
constexpr int kValueCount = 24;
constexpr uint32_t kSize = kValues + 4 * kValueCount;
}  // namespace joint

namespace anim_set {
constexpr uint32_t kName = 0x08, kIndex = 0x0C, kLength = 0x10, kAnimCount = 0x14, kFirstAnim = 0x18;
constexpr uint32_t kFlags = 0x2C;
constexpr uint32_t kSize = 0x30;
constexpr uint32_t kAdditive = 0x01, kMatrixInterpolation = 0x02;
}  // namespace anim_set

namespace anim {
constexpr uint32_t kIndex = 0x00, kAnimSet = 0x04, kFrameIndex = 0x08, kLength = 0x0C, kWord = 0x10;
constexpr uint32_t kKeySetCount = 0x14, kFirstKeySet = 0x18;
constexpr uint32_t kSize = 0x1C;
}  // namespace anim

namespace key_set {
constexpr uint32_t kType = 0x00, kChannel = 0x01, kFlags = 0x02, kData = 0x04;
constexpr uint32_t kSize = 20;
}  // namespace key_set

// Key set flags (u16 at key_set::kFlags).
namespace key_flags {
constexpr uint32_t kSingleKey = 0x001;
constexpr uint32_t kByteCount = 0x002;
constexpr uint32_t kShortCount = 0x004;
constexpr uint32_t kUniformTimes = 0x008;
constexpr uint32_t kShortStart = 0x010;
constexpr uint32_t kZeroStart = 0x020;
constexpr uint32_t kShortStep = 0x040;
constexpr uint32_t kCompressedTimes = 0x080;
constexpr uint32_t kCompressedValues = 0x100;
constexpr uint32_t kSignedAngles = 0x200;    // u16 x 2pi / 65535 - pi
constexpr uint32_t kUnsignedAngles = 0x400;  // u16 x 2pi / 65535
}  // namespace key_flags

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// Compressed numbers: a base byte and a step byte select entries of these
// tables; a value is u16 x step + base.
constexpr float kBaseTable[32] = {
    1e0f, 1e1f,  1e2f,  1e3f,  1e4f,  1e5f,  1e6f,  1e7f,  1e8f,  1e9f,  1e10f,  1e11f,  1e12f,  1e13f,  1e14f,  1e15f,
    1e0f, 1e-1f, 1e-2f, 1e-3f, 1e-4f, 1e-5f, 1e-6f, 1e-7f, 1e-8f, 1e-9f, 1e-10f, 1e-11f, 1e-12f, 1e-13f, 1e-14f, 1e-15f,
};
constexpr float kStepTable[16] = {1e0f, 1e1f,  1e2f,  1e3f,  1e4f,  1e5f,  1e6f,  1e7f,
                                  1e0f, 1e-1f, 1e-2f, 1e-3f, 1e-4f, 1e-5f, 1e-6f, 1e-7f};

// The base and step of a compressed-number header; false for a base byte
// whose table index lies past the table (bit 5 with low bits of 16 or more).
inline bool DecodeCompressedHeader(uint8_t baseByte, uint8_t stepByte, float* base, float* step) {
  if (baseByte & 0x80) {
    *base = 0.0f;
  } else {
    unsigned index = ((baseByte & 0x20) ? 16u : 0u) + (baseByte & 0x1Fu);
    if (index > 31) return false;
    *base = (baseByte & 0x40) ? -kBaseTable[index] : kBaseTable[index];
  }
  *step = static_cast<float>(stepByte & 0x0F) * kStepTable[((stepByte >> 4) & 7) + (stepByte >> 7) * 8];
  return true;
}

}  // namespace zt::mv1
