// What the PMD and PMX readers keep for the motion baking: one bone, IK
// chain, rigid body and joint record and one physics context for both
// formats, and what the bake of one motion found beside the model reads. The
// formats differ only in what the records point back to in the file: a PMD
// reader keeps pointers into the file image (the file types are unsigned
// char), a PMX reader its parsed records (PmxBone, PmxRigidBody, PmxJoint).
#pragma once

#include <cstdint>

#include "engine/math/math_api.h"
#include "engine/model/model_load.h"
#include "engine/model/model_physics.h"

namespace zt {

struct ReadModel;
struct ReadModelAnim;
struct ReadModelFrame;
struct VmdTrack;
struct VmdBoneKey;

// One bone's load-time record. The fields past the bind pose belong to the
// baking of one motion.
template <class FileBone>
struct MmdBoneInfo {
  // PMD: the bone's 39 bytes in the file image, read field by field; PMX:
  // the parsed bone.
  const FileBone* fileRecord;
  ReadModelAnim* animation;
  ReadModelFrame* frame;
  Vector3* translationKeys;
  Quaternion* rotationKeys;
  float* translationTimes;
  float* rotationTimes;
  Matrix4x4* physicsMatrices;
  Matrix4x4* chainChildMatrices;
  int32_t boneType;  // PMD: the file's bone type; PMX: 0
  int32_t hasRigidBody;
  int32_t append;  // PMX: the bone takes rotation or translation from another
  int32_t inIkChain;
  int32_t generatedAnimation;
  int32_t parentInIkChain;
  int32_t knee;  // PMD: the name holds the knee's name; PMX: 0
  Matrix4x4 worldMatrix;
  Vector3 translation;
  Quaternion rotation;
  Vector3 headPosition;
  Matrix4x4 localMatrix;
  Quaternion solveRotation;
  Vector3 bindTranslation;
  Quaternion bindRotation;
  int32_t rigidBody;
  const VmdTrack* motion;  // the motion's track of the bone, or null
  VmdBoneKey* keyCursor;   // the track's key at or before the sample
};

// One IK chain, in the list of chains in solve order.
template <class FileBone>
struct MmdIkInfo {
  // PMD: the IK record in the file image; PMX: the parsed IK bone, which
  // holds the links and their limits.
  const FileBone* fileRecord;
  MmdBoneInfo<FileBone>* ikBone;
  MmdBoneInfo<FileBone>* effector;
  // PMD only: the chain and its links, as the file gives them.
  uint16_t kneeInChain;
  uint16_t iterations;
  float controlWeight;
  int32_t linkCount;
  const unsigned char* links;  // the file's u16 link numbers
  MmdIkInfo *previous, *next;
};

// One rigid body of the physics records.
template <class FileBone, class FileBody>
struct MmdRigidBodyInfo {
  // PMD: the body's 83 bytes in the file image; PMX: the parsed body.
  const FileBody* fileRecord;
  MmdBoneInfo<FileBone>* bone;
  uint8_t centre;
  PhysicsRigidBody physics;  // the baking's body
  // PMD only: what the reader took from the file record.
  char name[21];
  uint16_t boneNumber;
  RigidBodyShape shape;
  int32_t physicsMode;  // kRigidBodyFollowsBone or simulated
};

// One joint of the physics records: PMD: its bytes in the file image; PMX:
// the parsed joint.
template <class FileJoint>
struct MmdJointInfo {
  const FileJoint* fileRecord;
  PhysicsJoint physics;
};

// What the physics baking gets: gravity, loop flag and pass count per motion,
// and the bodies and joints.
template <class FileBone, class FileBody, class FileJoint>
struct MmdPhysicsContext {
  using RigidBodyInfo = MmdRigidBodyInfo<FileBone, FileBody>;

  int32_t present;
  Vector3 gravity;
  int32_t stepCount;
  int32_t loop;
  int32_t passCount;
  int32_t rigidBodyCount;
  MmdRigidBodyInfo<FileBone, FileBody>* rigidBodies;
  int32_t jointCount;
  MmdJointInfo<FileJoint>* joints;
  PhysicsWorld world;  // the baking's, for one motion
};

// A reader's model, bones, solve list and physics for the bake of its
// motions, over the format (mmd_kinds.h); the physics takes part only when it
// is present and the load's physics mode is to bake.
template <class Kind>
struct MmdBakeSource {
  ReadModel* model;
  typename Kind::Bone* bones;
  int boneCount;
  typename Kind::Ik* solveList;
  typename Kind::Context* physics;
  ModelPhysicsMode physicsMode;
};

}  // namespace zt
