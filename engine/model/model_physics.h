// Rigid-body physics of model instances over the Bullet physics library: a
// world per instance, one body per rigid body of the base attached to its
// frame, one six-degree-of-freedom spring joint per joint. The same world,
// body and joint builders serve the baking of motions, which also steps the
// world; nothing steps an instance's world.
//
// Only model_physics.cpp includes the library; the records here hold its
// objects through opaque pointers.
#pragma once

#include <cstdint>

#include "engine/model/model_records.h"

class btDefaultCollisionConfiguration;
class btCollisionDispatcher;
class btAxisSweep3;
class btSequentialImpulseConstraintSolver;
class btDiscreteDynamicsWorld;
class btCollisionShape;
class btRigidBody;
class btGeneric6DofSpringConstraint;

namespace zt {

// The broadphase's handle count: a world never takes more bodies, as the
// sweep-and-prune handle pool would overflow past it.
constexpr int kPhysicsMaxBodies = 2048;

// Owned objects, released in the reverse order.
struct PhysicsWorld {
  btDefaultCollisionConfiguration* configuration;
  btCollisionDispatcher* dispatcher;
  btAxisSweep3* broadphase;
  btSequentialImpulseConstraintSolver* solver;
  btDiscreteDynamicsWorld* world;
  int32_t bodyCount;  // bodies added to the world
};

// The engine's motion state (model_physics.cpp): it holds one transform,
// hands a copy of it to the library and keeps what the library hands back.
class PhysicsMotionState;

struct PhysicsRigidBody {
  btCollisionShape* shape;  // owned
  btRigidBody* body;        // deleted with the world
  // The body in its bone's space, and its inverse: rotation rows and the
  // translation, as a column-vector transform.
  Matrix4x3 localFrame;
  Matrix4x3 inverseLocalFrame;
  PhysicsMotionState* motionState;  // deleted with the world
};

struct PhysicsJoint {
  btGeneric6DofSpringConstraint* constraint;  // deleted with the world
};

// 0.
int CreatePhysicsWorld(PhysicsWorld* world, float gravityX, float gravityY, float gravityZ);
// 0, or -1 with the record left clear when the shape is none of the three
// RigidBodyShape values, or the world holds kPhysicsMaxBodies bodies.
int CreatePhysicsRigidBody(PhysicsWorld* world, PhysicsRigidBody* body, const PhysicsRigidBodyInfo* info);
// 0, or -1 when a body is missing.
int CreatePhysicsJoint(PhysicsWorld* world, PhysicsJoint* joint, const PhysicsJointInfo* info);
// Moves the body, keeping its rotation, to its local frame's translation plus
// the bone position, at rest.
int ResetPhysicsRigidBody(PhysicsRigidBody* body, float boneX, float boneY, float boneZ);
int DeletePhysicsRigidBody(PhysicsRigidBody* body);
int DeletePhysicsJoint(PhysicsJoint* joint);
// 0, or -1 when the record holds no dynamics world.
int DeletePhysicsWorld(PhysicsWorld* world);

// What the motion baking needs of a world it steps itself.
// One step of 1/60 s (at most one sub-step of 1/60 s).
void StepPhysicsWorld(PhysicsWorld* world);
// The body's motion-state transform becomes the bone's (an engine matrix:
// row vectors, translation in 12 to 14) times the body's local frame.
void SetPhysicsMotionStateFromBone(PhysicsRigidBody* body, const Matrix4x4* bone);
// The bone matrix the body's motion-state transform gives: that transform
// times the inverse local frame, as an engine matrix.
void GetPhysicsBoneMatrix(const PhysicsRigidBody* body, Matrix4x4* bone);

// The instance's world, bodies and joints, from its base and its frames'
// current world matrices. A rigid body that gets no body (bad shape, full
// world) is left without one, and joints naming it are skipped. 0, or -1
// when the records cannot be allocated.
int SetupModelPhysics(ModelRecord* model);
// 0; nothing to do for an instance without physics.
int TerminateModelPhysics(ModelRecord* model);

}  // namespace zt
