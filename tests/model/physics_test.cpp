// Run-time model physics, read back through Bullet's own getters: bodies,
// joints, the world's gravity, set-up and tear-down with the instance, and
// instances made on loading threads.
#include "engine/model/model_physics.h"

#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/base/async_load.h"
#include "engine/math/matrix.h"
#include "engine/model/model_core.h"
#include "engine/model/model_instance.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/knobs.h"
#include "tests/model/model_fixture.h"
#include "tests/wait_until.h"

using namespace zt;
using test::ModelSystemTest;

namespace {

constexpr float kPi = 3.14159265f;

// A root and two children, the second turned a quarter about Y; a box mesh
// on the root so that the model has a box.
modeldesc::ModelDescription Skeleton() {
  modeldesc::ModelDescription d;
  d.frames.resize(3);
  d.frames[0].name = "root";
  d.frames[1].name = "upper";
  d.frames[1].parent = 0;
  d.frames[1].translation = {1, 2, 3};
  d.frames[2].name = "turned";
  d.frames[2].parent = 0;
  d.frames[2].translation = {0, 10, 0};
  d.frames[2].rotation = {0, kPi / 2, 0};
  modeldesc::AddBoxMesh(&d.frames[0], {-1, -1, -1}, {1, 1, 1});
  return d;
}

btRigidBody* BodyOf(int model, int index) {
  PhysicsRigidBody* p = GetModelRecord(model)->rigidBodies[index].physics;
  return p ? p->body : nullptr;
}

btGeneric6DofSpringConstraint* JointOf(int model, int index) {
  PhysicsJoint* p = GetModelRecord(model)->joints[index].physics;
  return p ? p->constraint : nullptr;
}

void ExpectVector(const btVector3& v, float x, float y, float z, float tolerance, const char* what) {
  EXPECT_NEAR(v.x(), x, tolerance) << what;
  EXPECT_NEAR(v.y(), y, tolerance) << what;
  EXPECT_NEAR(v.z(), z, tolerance) << what;
}

TEST_F(ModelSystemTest, BodiesTakeTheirShapeMassAndSettings) {
  modeldesc::ModelDescription d = Skeleton();
  modeldesc::RigidBodyDesc sphere;
  sphere.name = "sphere";
  sphere.frame = 1;
  sphere.shape = 0;
  sphere.size = {0.5f, 9, 9};
  sphere.mode = 1;
  sphere.mass = 2;
  sphere.group = 3;
  sphere.mask = 0x12345;  // 16 bits go on
  sphere.linearDamping = 0.25f;
  sphere.angularDamping = 0.5f;
  sphere.restitution = 0.125f;
  sphere.friction = 0.75f;
  modeldesc::RigidBodyDesc box = sphere;
  box.name = "box";
  box.shape = 1;
  box.size = {1, 2, 3};
  box.mass = 6;
  box.group = 15;  // the top bit of 16
  box.mask = 0xFFFF;
  modeldesc::RigidBodyDesc capsule = sphere;
  capsule.name = "capsule";
  capsule.shape = 2;
  capsule.size = {0.5f, 4, 0};
  capsule.mode = 0;    // follows its bone
  capsule.group = 20;  // no bit of 16
  d.rigidBodies = {sphere, box, capsule};
  int model = modeldesc::BuildModel(d);
  ASSERT_NE(model, -1);
  ModelRecord* record = GetModelRecord(model);
  ASSERT_NE(record->physics, nullptr);
  EXPECT_EQ(record->physics->bodyCount, 3);
  EXPECT_EQ(record->physics->world->getNumCollisionObjects(), 3);
  ExpectVector(record->physics->world->getGravity(), 0, -122.5f, 0, 0, "gravity from the base");

  btRigidBody* s = BodyOf(model, 0);
  btRigidBody* b = BodyOf(model, 1);
  btRigidBody* c = BodyOf(model, 2);
  ASSERT_TRUE(s && b && c);
  ASSERT_EQ(s->getCollisionShape()->getShapeType(), SPHERE_SHAPE_PROXYTYPE);
  EXPECT_EQ(static_cast<btSphereShape*>(s->getCollisionShape())->getRadius(), 0.5f);
  ASSERT_EQ(b->getCollisionShape()->getShapeType(), BOX_SHAPE_PROXYTYPE);
  ExpectVector(static_cast<btBoxShape*>(b->getCollisionShape())->getHalfExtentsWithMargin(), 1, 2, 3, 1e-6f,
               "box half extents");
  ASSERT_EQ(c->getCollisionShape()->getShapeType(), CAPSULE_SHAPE_PROXYTYPE);
  auto* cs = static_cast<btCapsuleShape*>(c->getCollisionShape());
  EXPECT_EQ(cs->getRadius(), 0.5f);
  EXPECT_EQ(cs->getHalfHeight(), 2.0f);
  EXPECT_EQ(cs->getUpAxis(), 1);

  // Masses and inertias: a solid sphere 2/5 m r^2, a box m/3 (b^2 + c^2).
  EXPECT_FLOAT_EQ(s->getMass(), 2.0f);
  ExpectVector(s->getLocalInertia(), 0.2f, 0.2f, 0.2f, 1e-6f, "sphere inertia");
  EXPECT_FLOAT_EQ(b->getMass(), 6.0f);
  ExpectVector(b->getLocalInertia(), 2 * (4 + 9), 2 * (1 + 9), 2 * (1 + 4), 1e-4f, "box inertia");
  EXPECT_EQ(c->getMass(), 0.0f);
  EXPECT_EQ(c->getInvMass(), 0.0f);
  ExpectVector(c->getLocalInertia(), 0, 0, 0, 0, "kinematic inertia");

  // The kinematic body never deactivates; the simulated ones never sleep.
  EXPECT_TRUE(c->isKinematicObject());
  EXPECT_EQ(c->getActivationState(), DISABLE_DEACTIVATION);
  EXPECT_FALSE(s->isKinematicObject());
  EXPECT_EQ(s->getActivationState(), ACTIVE_TAG);
  for (btRigidBody* body : {s, b, c}) {
    EXPECT_EQ(body->getLinearSleepingThreshold(), 0.0f);
    EXPECT_EQ(body->getAngularSleepingThreshold(), 0.0f);
  }
  EXPECT_EQ(s->getLinearDamping(), 0.25f);
  EXPECT_EQ(s->getAngularDamping(), 0.5f);
  EXPECT_EQ(s->getRestitution(), 0.125f);
  EXPECT_EQ(s->getFriction(), 0.75f);

  // Groups and masks as 16-bit values.
  EXPECT_EQ(s->getBroadphaseHandle()->m_collisionFilterGroup, 8);
  EXPECT_EQ(s->getBroadphaseHandle()->m_collisionFilterMask, 0x2345);
  EXPECT_EQ(b->getBroadphaseHandle()->m_collisionFilterGroup, int16_t(0x8000));
  EXPECT_EQ(b->getBroadphaseHandle()->m_collisionFilterMask, -1);
  EXPECT_EQ(c->getBroadphaseHandle()->m_collisionFilterGroup, 0);
  MV1ReleaseModel(model);
}

// A body starts at its bone's world transform times its own frame in the
// bone's space.
TEST_F(ModelSystemTest, BodiesStartAtTheirBonesTimesTheirFrames) {
  modeldesc::ModelDescription d = Skeleton();
  modeldesc::RigidBodyDesc body;
  body.frame = 1;  // at (1, 2, 3)
  body.position = {0.5f, 0, 0};
  body.rotation = {0, 0, kPi / 2};  // a quarter turn about Z
  body.mode = 1;
  modeldesc::RigidBodyDesc turned;
  turned.frame = 2;  // at (0, 10, 0), turned a quarter about Y: +X goes to -Z
  turned.position = {1, 0, 0};
  d.rigidBodies = {body, turned};
  int model = modeldesc::BuildModel(d);
  // The model placed elsewhere before its physics is made would not move
  // it: the world is made once, at creation.
  const btTransform& t = BodyOf(model, 0)->getWorldTransform();
  ExpectVector(t.getOrigin(), 1.5f, 2, 3, 1e-6f, "origin");
  ExpectVector(t.getBasis().getColumn(0), 0, 1, 0, 1e-6f, "x axis turned to y");
  ExpectVector(t.getBasis().getColumn(1), -1, 0, 0, 1e-6f, "y axis turned to -x");
  btTransform motion;
  BodyOf(model, 0)->getMotionState()->getWorldTransform(motion);
  ExpectVector(motion.getOrigin(), 1.5f, 2, 3, 1e-6f, "motion state");
  const btTransform& u = BodyOf(model, 1)->getWorldTransform();
  ExpectVector(u.getOrigin(), 0, 10, -1, 1e-6f, "turned origin");

  // The local frame and its inverse.
  const PhysicsRigidBody* p = GetModelRecord(model)->rigidBodies[0].physics;
  EXPECT_EQ(p->localFrame.m[0][3], 0.5f);
  EXPECT_NEAR(p->localFrame.m[0][1], -1.0f, 1e-6f);
  EXPECT_NEAR(p->inverseLocalFrame.m[1][3], 0.5f, 1e-6f);  // (-0.5, 0, 0) turned back by -90 degrees

  // Reset: the rotation stays, the origin goes to the local translation
  // plus the bone position, and the body is at rest.
  btRigidBody* rb = BodyOf(model, 0);
  rb->setLinearVelocity(btVector3(1, 2, 3));
  rb->setAngularVelocity(btVector3(4, 5, 6));
  rb->applyTorque(btVector3(1, 1, 1));
  ASSERT_EQ(ResetPhysicsRigidBody(GetModelRecord(model)->rigidBodies[0].physics, 10, 20, 30), 0);
  ExpectVector(rb->getWorldTransform().getOrigin(), 10.5f, 20, 30, 1e-6f, "reset origin");
  ExpectVector(rb->getWorldTransform().getBasis().getColumn(0), 0, 1, 0, 1e-6f, "reset keeps the rotation");
  ExpectVector(rb->getLinearVelocity(), 0, 0, 0, 0, "linear velocity");
  ExpectVector(rb->getAngularVelocity(), 0, 0, 0, 0, "angular velocity");
  ExpectVector(rb->getInterpolationLinearVelocity(), 0, 0, 0, 0, "interpolation velocity");
  ExpectVector(rb->getTotalTorque(), 0, 0, 0, 0, "torque");
  ExpectVector(rb->getInterpolationWorldTransform().getOrigin(), 10.5f, 20, 30, 0, "interpolation transform");
  MV1ReleaseModel(model);
}

TEST_F(ModelSystemTest, JointsTakeTheirFramesLimitsAndSprings) {
  modeldesc::ModelDescription d = Skeleton();
  modeldesc::RigidBodyDesc a, b;
  a.frame = 1;
  a.mode = 0;
  b.frame = 2;
  b.mode = 1;
  d.rigidBodies = {a, b};
  modeldesc::JointDesc j;
  j.bodyA = 0;
  j.bodyB = 1;
  j.position = {0, 5, 0};
  j.rotation = {0.5f, 0, 0};
  j.linearLower = {-1, -2, -3};
  j.linearUpper = {1, 2, 3};
  j.angularLower = {-0.5f, -200 * kPi / 180, 0};
  j.angularUpper = {0.5f, 200 * kPi / 180, 3.5f * kPi};
  j.linearSpring = {0, 10, 0};
  j.angularSpring = {0, 0, 3};
  d.joints = {j};
  int model = modeldesc::BuildModel(d);
  btGeneric6DofSpringConstraint* c = JointOf(model, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(GetModelRecord(model)->physics->world->getNumConstraints(), 1);
  EXPECT_EQ(&c->getRigidBodyA(), BodyOf(model, 0));
  EXPECT_EQ(&c->getRigidBodyB(), BodyOf(model, 1));

  // Both frames put the joint at its world place: (0, 5, 0), turned 0.5
  // about X.
  for (const btTransform& t : {c->getCalculatedTransformA(), c->getCalculatedTransformB()}) {
    ExpectVector(t.getOrigin(), 0, 5, 0, 1e-5f, "joint origin");
    ExpectVector(t.getBasis().getColumn(1), 0, std::cos(0.5f), std::sin(0.5f), 1e-5f, "joint y axis");
  }
  ExpectVector(c->getFrameOffsetA().getOrigin(), -1, 3, -3, 1e-5f, "frame in A");

  btVector3 v;
  c->getLinearLowerLimit(v);
  ExpectVector(v, -1, -2, -3, 0, "linear lower");
  c->getLinearUpperLimit(v);
  ExpectVector(v, 1, 2, 3, 0, "linear upper");
  // Angles come in normalised: 200 degrees is -160, 3.5 pi is -pi / 2.
  c->getAngularLowerLimit(v);
  ExpectVector(v, -0.5f, 160 * kPi / 180, 0, 1e-5f, "angular lower");
  c->getAngularUpperLimit(v);
  ExpectVector(v, 0.5f, -160 * kPi / 180, -kPi / 2, 1e-5f, "angular upper");

  // A linear spring only where its stiffness is not 0; every angular axis
  // has one, stiffness 0 included.
  const bool springs[6] = {false, true, false, true, true, true};
  const float stiffness[6] = {0, 10, 0, 0, 0, 3};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(c->isSpringEnabled(i), springs[i]) << "axis " << i;
    EXPECT_EQ(c->getStiffness(i), stiffness[i]) << "axis " << i;
    // The springs rest in the set-up pose.
    EXPECT_NEAR(c->getEquilibriumPoint(i), 0.0f, 1e-5f) << "axis " << i;
  }
  MV1ReleaseModel(model);
}

// A dynamic sphere in an instance's world falls with velocity g n dt after
// n steps.
TEST_F(ModelSystemTest, DynamicBodyFallsUnderTheBasesGravity) {
  modeldesc::ModelDescription d = Skeleton();
  d.physicsGravity = -98.0f;
  modeldesc::RigidBodyDesc ball;
  ball.frame = 1;
  ball.mode = 1;
  d.rigidBodies = {ball};
  int model = modeldesc::BuildModel(d);
  EXPECT_EQ(GetModelRecord(model)->physicsGravity, -98.0f);
  btDiscreteDynamicsWorld* world = GetModelRecord(model)->physics->world;
  const float dt = 1.0f / 60;
  for (int n = 1; n <= 30; ++n) {
    world->stepSimulation(dt, 0);
    EXPECT_NEAR(BodyOf(model, 0)->getLinearVelocity().y(), -98.0f * n * dt, 1e-4f * n) << "step " << n;
  }
  ExpectVector(BodyOf(model, 0)->getLinearVelocity(), 0, BodyOf(model, 0)->getLinearVelocity().y(), 0, 0,
               "falls straight");
  MV1ReleaseModel(model);
}

// Bodies that cannot be made: a shape that is not 0-2, bodies beyond the
// broadphase's handles. Joints naming them are skipped.
TEST_F(ModelSystemTest, BodiesThatCannotBeMadeAreLeftOut) {
  modeldesc::ModelDescription d = Skeleton();
  modeldesc::RigidBodyDesc good, bad;
  good.frame = 1;
  bad.frame = 1;
  bad.shape = 3;
  d.rigidBodies = {good, bad, good};
  modeldesc::JointDesc j;
  j.bodyA = 0;
  j.bodyB = 1;  // names the bad one
  modeldesc::JointDesc k;
  k.bodyA = 0;
  k.bodyB = 2;
  modeldesc::JointDesc none;
  none.bodyA = 0;
  none.bodyB = 7;  // names no body
  d.joints = {j, k, none};
  int model = modeldesc::BuildModel(d);
  ASSERT_NE(model, -1);
  EXPECT_NE(BodyOf(model, 0), nullptr);
  EXPECT_EQ(BodyOf(model, 1), nullptr);
  EXPECT_EQ(GetModelRecord(model)->rigidBodies[1].physics->shape, nullptr);
  EXPECT_NE(BodyOf(model, 2), nullptr);
  EXPECT_EQ(JointOf(model, 0), nullptr);
  EXPECT_NE(JointOf(model, 1), nullptr);
  EXPECT_EQ(JointOf(model, 2), nullptr);
  EXPECT_EQ(GetModelRecord(model)->physics->world->getNumConstraints(), 1);
  MV1ReleaseModel(model);

  // A world takes no more bodies than the broadphase has handles (with an
  // empty mask, so that the bodies piled on one spot make no pairs).
  good.mask = 0;
  d.rigidBodies.assign(kPhysicsMaxBodies + 3, good);
  d.joints = {k};
  d.joints[0].bodyB = kPhysicsMaxBodies + 1;
  model = modeldesc::BuildModel(d);
  ASSERT_NE(model, -1);
  EXPECT_EQ(GetModelRecord(model)->physics->world->getNumCollisionObjects(), kPhysicsMaxBodies);
  EXPECT_NE(BodyOf(model, kPhysicsMaxBodies - 1), nullptr);
  EXPECT_EQ(BodyOf(model, kPhysicsMaxBodies), nullptr);
  EXPECT_EQ(JointOf(model, 0), nullptr);
  MV1ReleaseModel(model);
}

TEST_F(ModelSystemTest, WorldsComeAndGoWithTheirInstances) {
  // Without rigid bodies there is no world.
  int plain = modeldesc::BuildModel(Skeleton());
  EXPECT_EQ(GetModelRecord(plain)->physics, nullptr);
  EXPECT_EQ(MV1ReleaseModel(plain), 0);

  modeldesc::ModelDescription d = Skeleton();
  d.rigidBodies.resize(2);
  d.rigidBodies[1].frame = 2;
  d.rigidBodies[1].mode = 1;
  d.joints.resize(1);
  d.joints[0].bodyB = 1;
  int model = modeldesc::BuildModel(d);
  int copy = MV1CopyModel(model);
  ASSERT_NE(copy, -1);
  // Each instance has a world of its own.
  EXPECT_NE(GetModelRecord(copy)->physics->world, GetModelRecord(model)->physics->world);
  EXPECT_NE(BodyOf(copy, 0), BodyOf(model, 0));
  EXPECT_EQ(MV1ReleaseModel(model), 0);
  EXPECT_EQ(GetModelRecord(copy)->physics->world->getNumCollisionObjects(), 2);
  EXPECT_EQ(MV1ReleaseModel(copy), 0);

  // A world never made deletes nothing.
  PhysicsWorld never = {};
  EXPECT_EQ(DeletePhysicsWorld(&never), -1);
  PhysicsWorld world;
  ASSERT_EQ(CreatePhysicsWorld(&world, 1, 2, 3), 0);
  ExpectVector(world.world->getGravity(), 1, 2, 3, 0, "gravity");
  btVector3 low, high;
  world.broadphase->getBroadphaseAabb(low, high);
  ExpectVector(low, -50000, -50000, -50000, 1, "broadphase box");
  ExpectVector(high, 50000, 50000, 50000, 1, "broadphase box");

  // The builders on their own: two bodies and a joint, a joint without a
  // second body, a body of no shape.
  Matrix4x4 bone = kIdentityMatrix;
  PhysicsRigidBodyInfo info = {};
  info.size[0] = 1;
  info.mode = 1;
  info.mass = 1;
  info.mask = 0xFFFF;
  info.boneMatrix = &bone;
  PhysicsRigidBody a, b, none;
  ASSERT_EQ(CreatePhysicsRigidBody(&world, &a, &info), 0);
  info.position = {0, 5, 0};
  ASSERT_EQ(CreatePhysicsRigidBody(&world, &b, &info), 0);
  info.shape = static_cast<RigidBodyShape>(7);
  EXPECT_EQ(CreatePhysicsRigidBody(&world, &none, &info), -1);
  EXPECT_EQ(none.body, nullptr);
  EXPECT_EQ(none.shape, nullptr);
  EXPECT_EQ(world.bodyCount, 2);
  PhysicsJointInfo joint = {};
  joint.bodyA = a.body;
  joint.bodyB = b.body;
  PhysicsJoint j, missing;
  EXPECT_EQ(CreatePhysicsJoint(&world, &j, &joint), 0);
  EXPECT_NE(j.constraint, nullptr);
  joint.bodyB = nullptr;
  EXPECT_EQ(CreatePhysicsJoint(&world, &missing, &joint), -1);
  EXPECT_EQ(missing.constraint, nullptr);
  EXPECT_EQ(world.world->getNumConstraints(), 1);
  EXPECT_EQ(DeletePhysicsRigidBody(&a), 0);
  EXPECT_EQ(a.shape, nullptr);
  EXPECT_EQ(DeletePhysicsRigidBody(&b), 0);
  EXPECT_EQ(DeletePhysicsJoint(&j), 0);
  EXPECT_EQ(j.constraint, nullptr);
  EXPECT_EQ(DeletePhysicsWorld(&world), 0);
  EXPECT_EQ(world.world, nullptr);
  EXPECT_EQ(world.configuration, nullptr);
  EXPECT_EQ(DeletePhysicsWorld(&world), -1);
}

// No memory for the physics records: the instance is not made, and its
// handle goes cleanly.
TEST_F(ModelSystemTest, InstanceWithoutMemoryForItsPhysicsFails) {
  modeldesc::ModelDescription d = Skeleton();
  d.rigidBodies.resize(1);
  int base = modeldesc::BuildModelBase(d);
  int model = MV1AddModelHandle();
  plat::knobs::SetHeapFailAfter(1);  // the state block, not the physics records
  EXPECT_EQ(MV1CreateModelFromBase(model, base, 0), -1);
  plat::knobs::SetHeapFailAfter(-1);
  EXPECT_EQ(GetModelRecord(model)->physics, nullptr);
  EXPECT_EQ(MV1ReleaseModel(model), 0);
  EXPECT_EQ(GetModelBaseRecord(base), nullptr);
}

// Instances of bases with bodies made on loading threads at once: each
// builds its own world (the thread-sanitiser run includes this).
TEST_F(ModelSystemTest, InstancesWithPhysicsAreMadeOnLoadingThreads) {
  ASSERT_EQ(InitAsyncLoad(plat::GetCurrentThreadId()), 0);
  ASSERT_EQ(StartAsyncLoadThreads(5), 0);
  modeldesc::ModelDescription d = Skeleton();
  d.rigidBodies.resize(3);
  d.rigidBodies[1].frame = 2;
  d.rigidBodies[1].mode = 1;
  d.rigidBodies[2].shape = 1;
  d.joints.resize(1);
  d.joints[0].bodyB = 1;
  d.joints[0].angularSpring = {1, 2, 3};
  const int kModels = 8;
  std::vector<int> models, bases;
  for (int i = 0; i < kModels; ++i) {
    bases.push_back(modeldesc::BuildModelBase(d));
    models.push_back(MV1AddModelHandle());
    uint32_t size = 0;
    PackAsyncArgInt(nullptr, &size, models.back());
    PackAsyncArgInt(nullptr, &size, bases.back());
    AsyncLoadJob* job = AllocAsyncLoadJob(size);
    uint32_t at = 0;
    PackAsyncArgInt(job->Arguments(), &at, models.back());
    PackAsyncArgInt(job->Arguments(), &at, bases.back());
    job->entry = [](AsyncLoadJob* j) {
      uint32_t offset = 0;
      int model = UnpackAsyncArgInt(j->Arguments(), &offset);
      int base = UnpackAsyncArgInt(j->Arguments(), &offset);
      MV1CreateModelFromBase(model, base, 1);
      SubHandleAsyncCount(&ModelCore().system.modelManager, model);
    };
    AddAsyncLoadJob(job, "MV1LoadModel", &ModelCore().system.modelManager, models.back());
  }
  ASSERT_TRUE(test::WaitUntil([] { return GetAsyncLoadJobCount() == 0; }, [] { ProcessMainThreadRequests(); }));
  for (int i = 0; i < kModels; ++i) {
    ModelRecord* record = GetModelRecord(models[i]);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->physics, nullptr);
    EXPECT_EQ(record->physics->world->getNumCollisionObjects(), 3);
    EXPECT_EQ(record->physics->world->getNumConstraints(), 1);
  }
  for (int model : models) EXPECT_EQ(MV1ReleaseModel(model), 0);
  StopAsyncLoadThreads();
  TermAsyncLoad();
}

}  // namespace
