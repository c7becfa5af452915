// The PMD importer: a skinned character model (version 1.0) with bones, IK
// chains, skins (morphs), toon materials and rigid bodies, read into an
// intermediate model and converted into a model base. The load-time bone, IK
// and physics records are kept for the motion baking.
#pragma once

#include <cstdint>

#include "engine/math/math_api.h"
#include "engine/model/model_load.h"
#include "engine/model/model_physics.h"
#include "engine/model/rotation_math.h"
#include "engine/model_import/mmd_bake_context.h"
#include "engine/model_import/read_model.h"

namespace zt {

constexpr int kPmdMaxBones = 1024;
constexpr int kPmdMaxRigidBodies = 2048;

struct ReadModelKeySet;

// One bone's load-time record. The file record is the bone's 39 bytes in the
// file image, read field by field. The per-motion fields belong to the baking.
struct PmdBoneInfo {
  const unsigned char* fileRecord;
  ReadModelAnim* animation;
  ReadModelFrame* frame;
  void* translationKeys;
  void* rotationKeys;
  float* translationTimes;
  float* rotationTimes;
  Matrix4x4* physicsMatrices;
  Matrix4x4* chainChildMatrices;
  int32_t boneType;
  int32_t hasRigidBody;
  int32_t inIkChain;
  int32_t generatedAnimation;
  int32_t parentInIkChain;
  int32_t knee;
  Matrix4x4 worldMatrix;
  Vector3 translation;
  Quaternion rotation;
  Vector3 headPosition;
  Matrix4x4 localMatrix;
  Quaternion solveRotation;
  Vector3 bindTranslation;
  Quaternion bindRotation;
  int32_t rigidBody;
  void* motion;
  void* keyCursor;
};

struct PmdIkInfo {
  const unsigned char* fileRecord;
  PmdBoneInfo* ikBone;
  PmdBoneInfo* effector;
  uint16_t kneeInChain;
  uint16_t iterations;
  float controlWeight;
  int32_t zero;
  int32_t linkCount;
  const unsigned char* links;  // the file's u16 link numbers
  PmdIkInfo *previous, *next;
};

struct PmdRigidBodyInfo {
  const unsigned char* fileRecord;
  char name[21];
  uint16_t boneNumber;
  PmdBoneInfo* bone;
  RigidBodyShape shape;
  int32_t physicsMode;  // kRigidBodyFollowsBone or simulated
  uint8_t centre;
  PhysicsRigidBody physics;  // the baking's body
};

struct PmdJointInfo {
  const unsigned char* fileRecord;
  PhysicsJoint physics;
};

using PMDPhysicsContext = MmdPhysicsContext<PmdRigidBodyInfo, PmdJointInfo>;

// A model base handle, or -1: silently for data that is not a PMD file,
// after one "PMD Load Error : " line (or the converter's) for a broken one.
int LoadPmdModel(const ModelLoadInfo* info, int async);
// The reading alone: 0 with the intermediate model filled (the caller ends
// it with TermReadModel), or -1 after the reader's line with nothing kept.
int ReadPmdModel(const ModelLoadInfo* info, ReadModel* model);

// The messages of the morph mesh split, which the PMD and PMX readers share.
struct MorphSplitMessages {
  const char* mesh;
  const char* work;
  const char* faces;
  const char* positions;
  const char* normals;
  const char* uvs;
  const char* skinWeights;
};

// Moves the faces that touch the base vertices (old vertex numbers, each
// becoming morph-mesh vertex 0 .. count - 1 in order) into a new mesh in the
// frame, with copies of their vertices, material slots and skin weights; the
// first mesh keeps its other faces. oldToNew (the first mesh's position
// count of entries) receives the morph mesh's number of each old vertex or
// -1. The morph mesh, or null after its message was logged.
ReadModelMesh* SplitMorphMesh(ReadModel* model, ReadModelFrame* frame, ReadModelMesh* mesh, const int32_t* base,
                              int32_t count, int32_t* oldToNew, const MorphSplitMessages& messages);

}  // namespace zt
