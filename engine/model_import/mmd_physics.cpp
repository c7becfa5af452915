/*
 * Runs the rigid-body simulation behind a baked motion, with one template for both formats. The
 * overloads of BodyInfo, BodyMode and JointValues hide where each format keeps its values, so the
 * template never looks into a file record. Setup has to come first, then Process step by step
 * beginning with step 0 of pass 0, then Terminate. The bones' world matrices are the shared state:
 * bodies that follow a bone read them, simulated bodies overwrite them, and the keys are computed
 * from them.
 */
#include "engine/model_import/mmd_physics.h"

#include <cstring>

#include "engine/model/model_physics.h"
#include "engine/model_import/mmd_bones.h"
#include "engine/model_import/pmd_bytes.h"

namespace zt {

namespace {

constexpr float kDegreesToRadians = 0.017453292f;
// The last steps of a looping motion blend toward its first key, a sixth
// per step.
constexpr int kLoopBlendSteps = 6;
constexpr float kLoopBlendStep = 0.16666667f;

Vector3 BonePosition(const Matrix4x4& m) { return {m.m[12], m.m[13], m.m[14]}; }

// The record is read by byte offset with the LoadLe helpers, as its fields are not aligned: the
// 16-bit mask starts at byte 23. Shape and mode come from the entry, where the reader has already
// put them.
PhysicsRigidBodyInfo BodyInfo(const PmdRigidBodyInfo& entry) {
  const unsigned char* r = entry.fileRecord;
  PhysicsRigidBodyInfo info = {};
  info.group = r[22];
  info.mask = LoadLe16(r + 23);
  info.shape = entry.shape;
  for (int k = 0; k < 3; ++k) info.size[k] = LoadLeFloat(r + 26 + 4 * k);
  // PMD positions are relative to the bone already.
  info.position = {LoadLeFloat(r + 38), LoadLeFloat(r + 42), LoadLeFloat(r + 46)};
  for (int k = 0; k < 3; ++k) info.rotation[k] = LoadLeFloat(r + 50 + 4 * k);
  info.mass = LoadLeFloat(r + 62);
  info.linearDamping = LoadLeFloat(r + 66);
  info.angularDamping = LoadLeFloat(r + 70);
  info.restitution = LoadLeFloat(r + 74);
  info.friction = LoadLeFloat(r + 78);
  info.mode = entry.physicsMode;
  return info;
}

PhysicsRigidBodyInfo BodyInfo(const PmxRigidBodyInfo& entry) {
  const PmxRigidBody& r = *entry.fileRecord;
  PhysicsRigidBodyInfo info = {};
  info.group = r.group;
  info.mask = r.mask;
  info.shape = static_cast<RigidBodyShape>(r.shape);
  std::memcpy(info.size, r.size, sizeof info.size);
  // PMX positions are in model space.
  const Vector3 bone = BonePosition(entry.bone->worldMatrix);
  // A bone at height 10 with a body at height 12 gives an offset of 2. Only the translation is
  // taken off, so this is a bone-relative place while the bone's matrix holds no rotation, as in
  // the bind pose.
  info.position = {r.position.x - bone.x, r.position.y - bone.y, r.position.z - bone.z};
  std::memcpy(info.rotation, r.rotation, sizeof info.rotation);
  info.mass = r.mass;
  info.linearDamping = r.linearDamping;
  info.angularDamping = r.angularDamping;
  info.restitution = r.restitution;
  info.friction = r.friction;
  info.mode = r.mode;
  return info;
}

int BodyMode(const PmdRigidBodyInfo& entry) { return entry.physicsMode; }
int BodyMode(const PmxRigidBodyInfo& entry) { return entry.fileRecord->mode; }

// The joint's 24 values in PhysicsJointInfo order, and its two bodies.
void JointValues(const PmdJointInfo& joint, float values[24], uint32_t bodies[2]) {
  const unsigned char* r = joint.fileRecord;
  bodies[0] = LoadLe32(r + 20);
  bodies[1] = LoadLe32(r + 24);
  for (int k = 0; k < 24; ++k) values[k] = LoadLeFloat(r + 28 + 4 * k);
}

void JointValues(const PmxJointInfo& joint, float values[24], uint32_t bodies[2]) {
  // A body number of -1 becomes 4294967295 here and then fails the range test in Setup.
  bodies[0] = static_cast<uint32_t>(joint.fileRecord->bodies[0]);
  bodies[1] = static_cast<uint32_t>(joint.fileRecord->bodies[1]);
  std::memcpy(values, joint.fileRecord->values, 24 * sizeof(float));
}

template <class Entry>
bool DrivesBone(const Entry& entry) {
  return BodyMode(entry) != 0 && !entry.centre;
}

// Every body that follows its bone takes the bone's place.
template <class Kind>
void KinematicUpdate(typename Kind::Context* context) {
  for (int32_t i = 0; i < context->rigidBodyCount; ++i) {
    auto& entry = context->rigidBodies[i];
    MmdPhysics<Kind>::SetKinematic(0, &entry.physics, &entry);
  }
}

}  // namespace

template <class Kind>
void MmdPhysics<Kind>::SetKinematic(uint8_t force, PhysicsRigidBody* body, const RigidBodyInfo* entry) {
  // Without force, a body that drives its bone is left to the simulation; setting it from the bone
  // would undo the step just made.
  if (DrivesBone(*entry) && !force) return;
  SetPhysicsMotionStateFromBone(body, &entry->bone->worldMatrix);
}

template <class Kind>
int MmdPhysics<Kind>::Setup(Context* context) {
  CreatePhysicsWorld(&context->world, context->gravity.x, context->gravity.y, context->gravity.z);
  for (int32_t i = 0; i < context->rigidBodyCount; ++i) {
    auto& entry = context->rigidBodies[i];
    PhysicsRigidBodyInfo info = BodyInfo(entry);
    info.boneMatrix = &entry.bone->worldMatrix;
    CreatePhysicsRigidBody(&context->world, &entry.physics, &info);
  }
  // Joints come after the bodies because they take the body pointers made in the loop above.
  for (int32_t j = 0; j < context->jointCount; ++j) {
    auto& joint = context->joints[j];
    float values[24];
    uint32_t bodies[2];
    JointValues(joint, values, bodies);
    PhysicsJointInfo info = {};
    for (int k = 0; k < 2; ++k) {
      // A number outside the body table leaves that side of the joint null, from the cleared info.
      if (bodies[k] >= static_cast<uint32_t>(context->rigidBodyCount)) continue;
      (k == 0 ? info.bodyA : info.bodyB) = context->rigidBodies[bodies[k]].physics.body;
    }
    // The 96 bytes run on from position over the members behind it, so PhysicsJointInfo must keep
    // its 24 floats together and in this order.
    std::memcpy(&info.position, values, sizeof values);
    // Both formats give the spring stiffnesses per degree.
    for (int k = 0; k < 3; ++k) {
      info.linearSpring[k] *= kDegreesToRadians;
      info.angularSpring[k] *= kDegreesToRadians;
    }
    CreatePhysicsJoint(&context->world, &joint.physics, &info);
  }
  return 0;
}

template <class Kind>
int MmdPhysics<Kind>::Process(Context* context, int step, int pass, uint8_t everyStep) {
  // Only the very start of a bake resets the bodies. Later passes go on from the state the
  // previous one left, which lets a looping motion carry its movement over the seam.
  if (step == 0 && pass == 0) {
    for (int32_t i = 0; i < context->rigidBodyCount; ++i) {
      auto& entry = context->rigidBodies[i];
      const Vector3 bone = BonePosition(entry.bone->worldMatrix);
      ResetPhysicsRigidBody(&entry.physics, bone.x, bone.y, bone.z);
      SetKinematic(0, &entry.physics, &entry);
    }
    for (int k = 0; k < kPhysicsSettleSteps; ++k) {
      StepPhysicsWorld(&context->world);
      KinematicUpdate<Kind>(context);
    }
  } else {
    StepPhysicsWorld(&context->world);
    KinematicUpdate<Kind>(context);
  }
  // Carry back: the simulated bodies place their bones.
  for (int32_t i = 0; i < context->rigidBodyCount; ++i) {
    auto& entry = context->rigidBodies[i];
    // This loop ends before any key is written, since a key is relative to the parent bone and the
    // parent may be placed by a later body.
    if (DrivesBone(entry) && entry.physics.body) GetPhysicsBoneMatrix(&entry.physics, &entry.bone->worldMatrix);
  }
  // The first two passes of a looping motion only warm the world up.
  if (context->loop && pass < 2) return 0;
  if (!everyStep && (step & 1)) return 0;
  // With one key per frame, step 6 writes key 3 and step 7 has already returned; with everyStep,
  // step 6 writes key 6.
  const int key = everyStep ? step : step / 2;
  const int count = context->stepCount;
  // For 60 steps, steps 55 to 59 blend with t from 1/6 to 5/6. The count test keeps step 0 out of
  // the blend, as key 0 is its target.
  const bool blend = context->loop && count >= kLoopBlendSteps && step > count - kLoopBlendSteps;
  const float t = static_cast<float>(step - count + kLoopBlendSteps) * kLoopBlendStep;
  for (int32_t i = 0; i < context->rigidBodyCount; ++i) {
    auto& entry = context->rigidBodies[i];
    auto* bone = entry.bone;
    if (!DrivesBone(entry) || !bone->physicsMatrices) continue;
    Matrix4x4 local = bone->worldMatrix;
    const ReadModelFrame* parentFrame = bone->frame ? bone->frame->parent : nullptr;
    // Local is world times the parent's inverse. Without a parent bone the world matrix itself is
    // the key.
    if (parentFrame && parentFrame->readerBone) {
      const auto* parent = static_cast<const decltype(bone)>(parentFrame->readerBone);
      Matrix4x4 inverse;
      GetPhysicsInverseMatrix(&parent->worldMatrix, &inverse);
      MultiplyMatrixAffine(&local, &bone->worldMatrix, &inverse);
    }
    Matrix4x4& out = bone->physicsMatrices[key];
    if (blend) {
      const Matrix4x4& first = bone->physicsMatrices[0];
      for (int e = 0; e < 16; ++e) out.m[e] = local.m[e] + (first.m[e] - local.m[e]) * t;
    } else {
      out = local;
    }
  }
  return 0;
}

template <class Kind>
int MmdPhysics<Kind>::Terminate(Context* context) {
  // The world goes last, since bodies and joints were created in it.
  for (int32_t i = 0; i < context->rigidBodyCount; ++i) DeletePhysicsRigidBody(&context->rigidBodies[i].physics);
  for (int32_t j = 0; j < context->jointCount; ++j) DeletePhysicsJoint(&context->joints[j].physics);
  DeletePhysicsWorld(&context->world);
  return 0;
}

template <class Kind>
int MmdPhysics<Kind>::CheckDriven(const Context* context, int index) {
  // An index outside the table answers 1, just like a body that does not drive its bone.
  if (index < 0 || index >= context->rigidBodyCount) return 1;
  return DrivesBone(context->rigidBodies[index]) ? 0 : 1;
}

// Both formats' steps are made here, where the templates are defined.
template struct MmdPhysics<PmdKind>;
template struct MmdPhysics<PmxKind>;

// Transposes the rotation and turns the translation back through it, which is an inverse only
// without scaling. The result is built in a local matrix, so in and out may be the same.
void GetPhysicsInverseMatrix(const Matrix4x4* in, Matrix4x4* out) {
  const float* s = in->m;
  Matrix4x4 d = {};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) d.m[4 * r + c] = s[4 * c + r];
  const float tx = s[12], ty = s[13], tz = s[14];
  for (int i = 0; i < 3; ++i) d.m[12 + i] = -(tx * s[4 * i] + ty * s[4 * i + 1] + tz * s[4 * i + 2]);
  d.m[15] = 1.0f;
  *out = d;
}

}  // namespace zt
