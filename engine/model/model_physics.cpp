/*
 * Turns the rigid bodies and joints of a model base into Bullet objects for one instance and
 * converts poses between engine matrices and library transforms. SetupModelPhysics allocates one
 * block for the records, then builds the world, the bodies and the joints in that order, because a
 * joint needs the finished bodies at both ends. Bone poses enter through a body's motion state and
 * leave through it again, with the body's local frame or its inverse applied on the way. Teardown
 * releases the shapes first and leaves bodies, motion states and constraints to
 * DeletePhysicsWorld, so both halves have to run.
 */
#include "engine/model/model_physics.h"

#include <btBulletDynamicsCommon.h>

#include <cstddef>
#include <cstring>

#include "engine/base/memory.h"
#include "engine/math/matrix.h"
#include "engine/model/model_system.h"
#include "engine/model/rotation_math.h"

// The engine builds against the library's single-precision build.
static_assert(sizeof(btScalar) == sizeof(float), "Bullet must be the single-precision build");

namespace zt {

class PhysicsMotionState : public btMotionState {
 public:
  // btTransform can need 16-byte alignment, so new and delete of this class go through Bullet's
  // aligned allocator. The virtual destructor of btMotionState lets a delete through the base
  // pointer reach the matching operator.
  BT_DECLARE_ALIGNED_ALLOCATOR();
  explicit PhysicsMotionState(const btTransform& start) : transform_(start) {}
  // Bullet calls this when a body is constructed and, for kinematic bodies, again in each
  // simulation step.
  void getWorldTransform(btTransform& out) const override { out = transform_; }
  // Bullet calls this after stepping for active dynamic bodies; static and kinematic ones are not
  // written back.
  void setWorldTransform(const btTransform& in) override { transform_ = in; }
  void Set(const btTransform& t) { transform_ = t; }
  const btTransform& Get() const { return transform_; }

 private:
  btTransform transform_;
};

namespace {

// The broadphase's world box.
constexpr float kWorldExtent = 50000.0f;

// Angles are in radians. With column vectors the result turns about X first, then Y, then Z.
btTransform EulerTransform(const float rotation[3], const Vector3& position) {
  btMatrix3x3 basis;
  basis.setEulerZYX(rotation[0], rotation[1], rotation[2]);
  return btTransform(basis, btVector3(position.x, position.y, position.z));
}

// The rotation rows are copied without transposing and the translation goes to column 3, so the
// result stays in the library's column-vector form. FromMatrix4x3 relies on this layout.
Matrix4x3 ToMatrix4x3(const btTransform& t) {
  Matrix4x3 m;
  for (int r = 0; r < 3; ++r) {
    m.m[r][0] = t.getBasis()[r].x();
    m.m[r][1] = t.getBasis()[r].y();
    m.m[r][2] = t.getBasis()[r].z();
    m.m[r][3] = t.getOrigin()[r];
  }
  return m;
}

// The engine multiplies row vectors, the library column vectors: the basis
// is the transpose of the matrix's upper 3 x 3.
btTransform BoneTransform(const Matrix4x4& m) {
  // The constructor takes its values row by row, so e[4], the engine's row 1 column 0, lands in
  // row 0 column 1.
  const float* e = m.m;
  btMatrix3x3 basis(e[0], e[4], e[8], e[1], e[5], e[9], e[2], e[6], e[10]);
  return btTransform(basis, btVector3(e[12], e[13], e[14]));
}

// A sphere uses size[0] as radius, and a box takes its half extents. A capsule stands along Y, and
// its height excludes the round ends: radius 1 and height 2 give a total of 4. The caller owns the
// shape.
btCollisionShape* MakeShape(RigidBodyShape shape, const float size[3]) {
  switch (shape) {
    case RigidBodyShape::kSphere: return new btSphereShape(size[0]);
    case RigidBodyShape::kBox: return new btBoxShape(btVector3(size[0], size[1], size[2]));
    case RigidBodyShape::kCapsule: return new btCapsuleShape(size[0], size[1]);
  }
  return nullptr;  // a code outside the three
}

}  // namespace

int CreatePhysicsWorld(PhysicsWorld* world, float gravityX, float gravityY, float gravityZ) {
  *world = {};
  // The library's construction info has no stack allocator any more; the
  // pools keep 4096 manifolds and algorithms and EPA stays on.
  btDefaultCollisionConstructionInfo info;
  // With null pools the configuration allocates its own and frees them when it is deleted.
  info.m_persistentManifoldPool = nullptr;
  info.m_collisionAlgorithmPool = nullptr;
  info.m_defaultMaxPersistentManifoldPoolSize = 4096;
  info.m_defaultMaxCollisionAlgorithmPoolSize = 4096;
  info.m_customCollisionAlgorithmMaxElementSize = 0;
  info.m_useEpaPenetrationAlgorithm = true;
  world->configuration = new btDefaultCollisionConfiguration(info);
  world->dispatcher = new btCollisionDispatcher(world->configuration);
  world->broadphase =
      new btAxisSweep3(btVector3(-kWorldExtent, -kWorldExtent, -kWorldExtent),
                       btVector3(kWorldExtent, kWorldExtent, kWorldExtent), kPhysicsMaxBodies, nullptr, false);
  world->solver = new btSequentialImpulseConstraintSolver();
  world->world = new btDiscreteDynamicsWorld(world->dispatcher, world->broadphase, world->solver, world->configuration);
  world->world->setGravity(btVector3(gravityX, gravityY, gravityZ));
  return 0;
}

// Both refusals come before anything is stored, so a failed call leaves the record cleared and
// bodyCount unchanged.
int CreatePhysicsRigidBody(PhysicsWorld* world, PhysicsRigidBody* body, const PhysicsRigidBodyInfo* info) {
  *body = {};
  if (world->bodyCount >= kPhysicsMaxBodies) return -1;
  btCollisionShape* shape = MakeShape(info->shape, info->size);
  if (!shape) return -1;

  btTransform local = EulerTransform(info->rotation, info->position);
  body->localFrame = ToMatrix4x3(local);
  body->inverseLocalFrame = ToMatrix4x3(local.inverse());
  body->shape = shape;

  // Bullet treats mass 0 as immovable, which a body that follows its bone needs; its inertia stays
  // 0 too.
  btScalar mass = 0.0f;
  btVector3 inertia(0.0f, 0.0f, 0.0f);
  if (info->mode != kRigidBodyFollowsBone) {
    mass = info->mass;
    shape->calculateLocalInertia(mass, inertia);
  }
  // No bone matrix means the identity, so the local frame then counts as the world pose. In bone *
  // local the local frame applies first.
  btTransform bone = info->boneMatrix ? BoneTransform(*info->boneMatrix) : btTransform::getIdentity();
  body->motionState = new PhysicsMotionState(bone * local);

  // The body reads its starting world transform from the motion state here, so that must already
  // hold the pose.
  btRigidBody::btRigidBodyConstructionInfo ci(mass, body->motionState, shape, inertia);
  ci.m_linearDamping = info->linearDamping;
  ci.m_angularDamping = info->angularDamping;
  ci.m_restitution = info->restitution;
  ci.m_friction = info->friction;
  ci.m_additionalDamping = true;
  btRigidBody* b = new btRigidBody(ci);
  if (info->mode == kRigidBodyFollowsBone) {
    // A following body moves only with its bone.
    b->setCollisionFlags(b->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
    // Bullet stops reading the motion state of a sleeping kinematic body, which would then no
    // longer follow its bone.
    b->setActivationState(DISABLE_DEACTIVATION);
  }
  // A speed cannot fall below 0, so a body does not get drowsy by resting.
  b->setSleepingThresholds(0.0f, 0.0f);
  body->body = b;

  // Group and mask travel as 16-bit values: a group number above 15 leaves
  // no group bit.
  int group = static_cast<int16_t>(static_cast<uint16_t>(1u << (info->group & 31)));
  // Two bodies are tested against each other only if each one's group bit is in the other's mask.
  // The cast extends the sign: 0xFFFF becomes -1, with all bits set.
  int mask = static_cast<int16_t>(static_cast<uint16_t>(info->mask));
  world->world->addRigidBody(b, group, mask);
  world->bodyCount++;
  return 0;
}

int CreatePhysicsJoint(PhysicsWorld* world, PhysicsJoint* joint, const PhysicsJointInfo* info) {
  *joint = {};
  auto* a = static_cast<btRigidBody*>(info->bodyA);
  auto* b = static_cast<btRigidBody*>(info->bodyB);
  if (!a || !b) return -1;
  btTransform frame = EulerTransform(info->rotation, info->position);
  // The joint frame is given in world space and is re-expressed in each body's space, so the
  // bodies must still stand in their set-up pose. Without rotation, a joint at x = 5 on a body at
  // x = 3 gets the offset 2.
  btTransform inA = a->getWorldTransform().inverse() * frame;
  btTransform inB = b->getWorldTransform().inverse() * frame;
  auto* c = new btGeneric6DofSpringConstraint(*a, *b, inA, inB, true);
  c->setLinearLowerLimit(btVector3(info->linearLower[0], info->linearLower[1], info->linearLower[2]));
  c->setLinearUpperLimit(btVector3(info->linearUpper[0], info->linearUpper[1], info->linearUpper[2]));
  // Angles are wrapped into -pi to pi, so 3/2 pi becomes -1/2 pi.
  c->setAngularLowerLimit(btVector3(btNormalizeAngle(info->angularLower[0]), btNormalizeAngle(info->angularLower[1]),
                                    btNormalizeAngle(info->angularLower[2])));
  c->setAngularUpperLimit(btVector3(btNormalizeAngle(info->angularUpper[0]), btNormalizeAngle(info->angularUpper[1]),
                                    btNormalizeAngle(info->angularUpper[2])));
  // Axes 0 to 2 are linear; one with stiffness 0 gets no spring and is held by its limits alone.
  for (int i = 0; i < 3; ++i) {
    if (info->linearSpring[i] == 0.0f) continue;
    c->enableSpring(i, true);
    c->setStiffness(i, info->linearSpring[i]);
  }
  // Axes 3 to 5 are angular, and their springs are switched on even at stiffness 0.
  for (int i = 0; i < 3; ++i) {
    c->enableSpring(i + 3, true);
    c->setStiffness(i + 3, info->angularSpring[i]);
  }
  // The springs rest in the set-up pose.
  c->calculateTransforms();
  // Takes the present offsets of all six axes as the rest position, so it has to run before the
  // bodies move.
  c->setEquilibriumPoint();
  // The false keeps collisions between the two joined bodies enabled.
  world->world->addConstraint(c, false);
  joint->constraint = c;
  return 0;
}

int ResetPhysicsRigidBody(PhysicsRigidBody* body, float boneX, float boneY, float boneZ) {
  btRigidBody* b = body->body;
  if (!b) return 0;
  btTransform t = b->getCenterOfMassTransform();
  const Matrix4x3& local = body->localFrame;
  // Only the bone's position is added, its rotation does not turn the offset: local x 0.5 and bone
  // x 2 give 2.5. The motion state is not written here.
  t.setOrigin(btVector3(local.m[0][3] + boneX, local.m[1][3] + boneY, local.m[2][3] + boneZ));
  b->setCenterOfMassTransform(t);
  const btVector3 zero(0.0f, 0.0f, 0.0f);
  b->setLinearVelocity(zero);
  b->setAngularVelocity(zero);
  b->setInterpolationLinearVelocity(zero);
  b->setInterpolationAngularVelocity(zero);
  // The library offers no way to clear the torque alone; the force is 0
  // between steps anyway, as each step clears both.
  b->clearForces();
  // For a kinematic body, setCenterOfMassTransform stores the former pose as the interpolation
  // transform, so the new one is set explicitly.
  b->setInterpolationWorldTransform(b->getWorldTransform());
  return 0;
}

// Frees only the shape. The Bullet body stays in the world and still points to it, so the world
// must be deleted next, with no step in between.
int DeletePhysicsRigidBody(PhysicsRigidBody* body) {
  delete body->shape;
  body->shape = nullptr;
  body->body = nullptr;
  body->motionState = nullptr;
  return 0;
}

int DeletePhysicsJoint(PhysicsJoint* joint) {
  joint->constraint = nullptr;
  return 0;
}

int DeletePhysicsWorld(PhysicsWorld* world) {
  btDiscreteDynamicsWorld* w = world->world;
  if (!w) return -1;
  // Constraints go first, as they refer to the bodies. Removal may move the last element into the
  // gap, so walking from the end keeps the remaining indices valid.
  for (int i = w->getNumConstraints() - 1; i >= 0; --i) {
    btTypedConstraint* c = w->getConstraint(i);
    w->removeConstraint(c);
    delete c;
  }
  for (int i = w->getNumCollisionObjects() - 1; i >= 0; --i) {
    btCollisionObject* object = w->getCollisionObjectArray()[i];
    btRigidBody* body = btRigidBody::upcast(object);
    if (body && body->getMotionState()) delete body->getMotionState();
    w->removeCollisionObject(object);
    delete object;
  }
  // The world uses the solver, broadphase and dispatcher without owning them, so it goes before
  // them; the configuration goes last because the dispatcher draws on its pools.
  delete w;
  world->world = nullptr;
  delete world->solver;
  world->solver = nullptr;
  delete world->broadphase;
  world->broadphase = nullptr;
  delete world->dispatcher;
  world->dispatcher = nullptr;
  delete world->configuration;
  world->configuration = nullptr;
  world->bodyCount = 0;
  return 0;
}

void StepPhysicsWorld(PhysicsWorld* world) {
  if (world->world) world->world->stepSimulation(1.0f / 60.0f, 1, 1.0f / 60.0f);
}

namespace {

btTransform FromMatrix4x3(const Matrix4x3& m) {
  btMatrix3x3 basis(m.m[0][0], m.m[0][1], m.m[0][2], m.m[1][0], m.m[1][1], m.m[1][2], m.m[2][0], m.m[2][1], m.m[2][2]);
  return btTransform(basis, btVector3(m.m[0][3], m.m[1][3], m.m[2][3]));
}

}  // namespace

// Uses the same product as the creation of the body. A kinematic body takes the pose up in the
// next step.
void SetPhysicsMotionStateFromBone(PhysicsRigidBody* body, const Matrix4x4* bone) {
  if (!body->motionState) return;
  body->motionState->Set(BoneTransform(*bone) * FromMatrix4x3(body->localFrame));
}

// Since body = bone * local, the bone is body * inverse local: without rotation, a body at x = 5
// with offset 2 gives a bone at 3. Without a motion state the output stays untouched, so the
// caller must have filled it.
void GetPhysicsBoneMatrix(const PhysicsRigidBody* body, Matrix4x4* bone) {
  if (!body->motionState) return;
  const btTransform t = body->motionState->Get() * FromMatrix4x3(body->inverseLocalFrame);
  // Back to row vectors: the upper 3 x 3 is the transpose of the basis.
  const btMatrix3x3& b = t.getBasis();
  float* e = bone->m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) e[4 * r + c] = b[c][r];
  e[3] = e[7] = e[11] = 0.0f;
  e[12] = t.getOrigin().x();
  e[13] = t.getOrigin().y();
  e[14] = t.getOrigin().z();
  e[15] = 1.0f;
}

int SetupModelPhysics(ModelRecord* model) {
  ModelBaseRecord* base = model->base;
  // Going through uint32_t makes a negative count huge (-1 becomes 4294967295) instead of
  // shrinking the sum, and 64-bit arithmetic keeps the products from wrapping before the limit
  // check.
  uint64_t bodies = static_cast<uint32_t>(base->rigidBodyCount), joints = static_cast<uint32_t>(base->jointCount);
  uint64_t bytes = sizeof(PhysicsWorld) + bodies * sizeof(PhysicsRigidBody) + joints * sizeof(PhysicsJoint);
  if (bytes > kModelMaxAllocation) return -1;
  auto* block = static_cast<unsigned char*>(MemCalloc(static_cast<uint32_t>(bytes), __FILE__, __LINE__));
  if (!block) return -1;
  auto* world = reinterpret_cast<PhysicsWorld*>(block);
  auto* bodyRecords = reinterpret_cast<PhysicsRigidBody*>(block + sizeof(PhysicsWorld));
  auto* jointRecords =
      reinterpret_cast<PhysicsJoint*>(block + sizeof(PhysicsWorld) + bodies * sizeof(PhysicsRigidBody));
  // The world record starts the block, so freeing this pointer later releases the body and joint
  // records as well.
  model->physics = world;

  CreatePhysicsWorld(world, 0.0f, model->physicsGravity, 0.0f);
  for (int i = 0; i < base->rigidBodyCount; ++i) {
    ModelRigidBodyState& state = model->rigidBodies[i];
    state.physics = &bodyRecords[i];
    Matrix4x4 bone = kIdentityMatrix;
    if (state.frame) ConvertMatrix4x3To4x4(&bone, &state.frame->worldMatrix);
    // A copy, because boneMatrix is set to a local variable that lives only for this pass; the
    // base's own info stays unchanged.
    PhysicsRigidBodyInfo info = state.baseBody->info;
    info.boneMatrix = &bone;
    CreatePhysicsRigidBody(world, &bodyRecords[i], &info);
  }
  for (int i = 0; i < base->jointCount; ++i) {
    ModelJointState& state = model->joints[i];
    state.physics = &jointRecords[i];
    const ModelBaseJoint* joint = state.baseJoint;
    PhysicsJointInfo info = {};
    void* ends[2] = {nullptr, nullptr};
    for (int k = 0; k < 2; ++k) {
      const ModelBaseRigidBody* named = joint->bodies[k];
      // The pointer must lie inside the base's array before its distance from the start can serve
      // as an index: the third body gives 2.
      if (named && named >= base->rigidBodies && named < base->rigidBodies + base->rigidBodyCount)
        ends[k] = bodyRecords[named - base->rigidBodies].body;
    }
    // A joint naming a body that got none has nothing to hold.
    if (!ends[0] || !ends[1]) continue;
    info.bodyA = ends[0];
    info.bodyB = ends[1];
    // The values are a raw image of all fields from position to the end of the record. A field
    // added there without a matching value stops the build. The body pointers set above must lie
    // ahead of position, or the copy would overwrite them.
    static_assert(sizeof(PhysicsJointInfo) - offsetof(PhysicsJointInfo, position) == sizeof joint->values);
    std::memcpy(&info.position, joint->values, sizeof joint->values);
    CreatePhysicsJoint(world, &jointRecords[i], &info);
  }
  return 0;
}

// Walks the counts of the base, so the base must still exist with the counts it had at setup. The
// instance's pointers into the block are cleared before the block is freed.
int TerminateModelPhysics(ModelRecord* model) {
  if (!model->physics) return 0;
  ModelBaseRecord* base = model->base;
  for (int i = 0; i < base->rigidBodyCount; ++i) {
    if (model->rigidBodies[i].physics) DeletePhysicsRigidBody(model->rigidBodies[i].physics);
    model->rigidBodies[i].physics = nullptr;
  }
  for (int i = 0; i < base->jointCount; ++i) {
    if (model->joints[i].physics) DeletePhysicsJoint(model->joints[i].physics);
    model->joints[i].physics = nullptr;
  }
  DeletePhysicsWorld(model->physics);
  MemFree(model->physics);
  model->physics = nullptr;
  return 0;
}

}  // namespace zt
