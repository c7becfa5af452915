// The PMX importer (version 2.0): variable index sizes, texts in UTF-16 or
// UTF-8, up to four weights per vertex, IK links with limits, append bones and
// typed morphs. Every section is parsed into work records first; the model is
// then built the way the PMD importer builds it.
#pragma once

#include <cstdint>

#include "engine/math/math_api.h"
#include "engine/model/model_load.h"
#include "engine/model/model_physics.h"
#include "engine/model/rotation_math.h"
#include "engine/model_import/mmd_records.h"
#include "engine/model_import/pmd_bytes.h"
#include "engine/model_import/read_model.h"

namespace zt {

constexpr int kPmxNameBytes = 128;
constexpr int kPmxTextureNameBytes = 512;
constexpr int kPmxMaxIkLinks = 64;
constexpr int kPmxMaxBones = 1024;
constexpr int kPmxMaxRigidBodies = 2048;

// A vertex's deform type, as the file numbers it.
constexpr int32_t kPmxDeformOneBone = 0;
constexpr int32_t kPmxDeformTwoBones = 1;
constexpr int32_t kPmxDeformFourBones = 2;
constexpr int32_t kPmxDeformSpherical = 3;  // two bones, with a blend centre the reader skips

struct PmxVertex {
  Vector3 position;
  Vector3 normal;
  float uv[2];
  float extraUvs[4][4];
  int32_t deformType;
  int32_t bones[4];  // -1: no bone
  float weights[4];
  float edgeScale;
};

struct PmxMaterial {
  char name[kPmxNameBytes];
  FloatColor diffuse;
  Vector3 specular;
  float power;
  Vector3 ambient;
  uint8_t flags;
  FloatColor outlineColor;
  float outlineSize;
  int32_t texture;
  int32_t sphereTexture;
  uint8_t sphereMode;
  uint8_t sharedToon;
  int32_t toon;  // a texture index, or the shared toon number
  int32_t indexCount;
};

struct PmxIkLink {
  int32_t bone;
  uint8_t limited;
  Vector3 lower, upper;
};

struct PmxBone {
  char name[kPmxNameBytes];
  Vector3 position;
  int32_t parent;
  int32_t deformLevel;
  uint16_t flags;
  int32_t appendParent;
  float appendRate;
  int32_t ikTarget;
  int32_t ikLoopCount;
  float ikLimitAngle;
  int32_t ikLinkCount;
  PmxIkLink ikLinks[kPmxMaxIkLinks];
};

struct PmxVertexOffset {
  int32_t vertex;
  Vector3 offset;
};

// A morph's type, as the file numbers it.
constexpr uint8_t kPmxMorphGroup = 0;
constexpr uint8_t kPmxMorphVertex = 1;
constexpr uint8_t kPmxMorphBone = 2;
constexpr uint8_t kPmxMorphUv = 3;
constexpr uint8_t kPmxMorphExtraUv1 = 4;
constexpr uint8_t kPmxMorphExtraUv2 = 5;
constexpr uint8_t kPmxMorphExtraUv3 = 6;
constexpr uint8_t kPmxMorphExtraUv4 = 7;
constexpr uint8_t kPmxMorphMaterial = 8;

struct PmxMorph {
  char name[kPmxNameBytes];
  uint8_t type;
  int32_t offsetCount;
  PmxVertexOffset* vertexOffsets;  // vertex morphs only; the other kinds are dropped
};

struct PmxRigidBody {
  char name[kPmxNameBytes];
  int32_t bone;
  uint8_t group;
  uint16_t mask;
  uint8_t shape;  // a RigidBodyShape number
  float size[3];
  Vector3 position;
  float rotation[3];
  float mass, linearDamping, angularDamping, restitution, friction;
  uint8_t mode;  // kRigidBodyFollowsBone or simulated
};

struct PmxJoint {
  char name[kPmxNameBytes];
  int32_t bodies[2];
  float values[24];  // position, rotation, the four limits, the two springs
};

using PmxBoneInfo = MmdBoneInfo<PmxBone>;
using PmxIkInfo = MmdIkInfo<PmxBone>;

using PmxRigidBodyInfo = MmdRigidBodyInfo<PmxBone, PmxRigidBody>;
using PmxJointInfo = MmdJointInfo<PmxJoint>;
using PMXPhysicsContext = MmdPhysicsContext<PmxBone, PmxRigidBody, PmxJoint>;

// A model base handle, or -1: silently for data that is not a PMX file,
// after one "PMX Load Error : " line (or the converter's) for a broken one.
int LoadPmxModel(const ModelLoadInfo* info, int async);
// The reading alone: 0 with the intermediate model filled (the caller ends
// it with TermReadModel), or -1 after the reader's line with nothing kept.
int ReadPmxModel(const ModelLoadInfo* info, ReadModel* model);

// Reads a text (u32 byte count, then the bytes in the encoding: 0 UTF-16LE,
// 1 UTF-8) into out as cp932 of at most outBytes - 1 bytes. With cut set a
// longer text is cut at a character boundary; without it, it gives -1. A
// null out skips the text. -1 also when the data ends early.
int ReadPmxText(ByteCursor* in, char* out, int outBytes, int encoding, bool cut);
// An index of 1, 2 or 4 bytes, sign-extended or not.
int32_t ReadPmxSignedIndex(ByteCursor* in, int size);
int32_t ReadPmxUnsignedIndex(ByteCursor* in, int size);

}  // namespace zt
