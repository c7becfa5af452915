// What the PMD and PMX readers keep for the motion baking: the physics
// context of their rigid bodies and joints, and what the bake of one motion
// found beside the model reads. The two formats differ only in their record
// types.
#pragma once

#include <cstdint>

#include "engine/math/math_api.h"
#include "engine/model/model_load.h"
#include "engine/model/model_physics.h"

namespace zt {

struct ReadModel;

// What the physics baking gets: gravity, loop flag and pass count per motion,
// and the bodies and joints.
template <class RigidBodyInfo, class JointInfo>
struct MmdPhysicsContext {
  int32_t present;
  Vector3 gravity;
  int32_t stepCount;
  int32_t loop;
  int32_t passCount;
  int32_t rigidBodyCount;
  RigidBodyInfo* rigidBodies;
  int32_t jointCount;
  JointInfo* joints;
  PhysicsWorld world;  // the baking's, for one motion
};

// A reader's model, bones, solve list and physics for the bake of its
// motions; the physics takes part only when it is present and the load's
// physics mode is to bake.
template <class BoneInfo, class IkInfo, class Context>
struct MmdBakeSource {
  ReadModel* model;
  BoneInfo* bones;
  int boneCount;
  IkInfo* solveList;
  Context* physics;
  ModelPhysicsMode physicsMode;
};

}  // namespace zt
