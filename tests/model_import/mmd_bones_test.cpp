// The skeleton engine of the PMD and PMX importers and the physics side of
// the baking, on small hand-built rigs: geometry the solver must reach, the
// limits it must keep, the worked numbers of its design, and the physics
// steps that write keys.
#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/math/matrix.h"
#include "engine/model_import/mmd_bones.h"
#include "engine/model_import/mmd_physics.h"
#include "engine/model_import/vmd_motion.h"
#include "tests/model_import/mmd_fixture.h"

namespace zt::test {
namespace {

Vector3 Position(const Matrix4x4& m) { return {m.m[12], m.m[13], m.m[14]}; }
float Distance(Vector3 a, Vector3 b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}
// The turn of a unit quaternion, in radians.
float TurnAngle(const Quaternion& q) { return 2.0f * std::acos(std::fmin(1.0f, std::fabs(q.w))); }

struct BoneDesc {
  int parent;
  Vector3 head;
};

// Bones in frames of an intermediate model, posed at their bind pose.
template <class Bone>
class Rig {
 public:
  explicit Rig(const std::vector<BoneDesc>& desc) : bones(desc.size()) {
    InitReadModel(&model_);
    for (size_t i = 0; i < desc.size(); ++i) {
      const BoneDesc& d = desc[i];
      ReadModelFrame* parent = d.parent >= 0 ? bones[d.parent].frame : nullptr;
      ReadModelFrame* f = AddReadModelFrame(&model_, ("b" + std::to_string(i)).c_str(), parent);
      Bone& b = bones[i];
      b = {};
      b.frame = f;
      f->readerBone = &b;
      Vector3 t = d.head;
      if (d.parent >= 0) t = {t.x - desc[d.parent].head.x, t.y - desc[d.parent].head.y, t.z - desc[d.parent].head.z};
      f->translation = b.translation = b.bindTranslation = t;
      b.rotation = b.bindRotation = b.solveRotation = {0, 0, 0, 1};
    }
  }
  ~Rig() { TermReadModel(&model_); }
  std::vector<Bone> bones;

 private:
  ReadModel model_ = {};
};

// A straight leg hanging from the hip: hip, knee, ankle, and an IK bone.
std::vector<BoneDesc> Leg(Vector3 goal) { return {{-1, {0, 10, 0}}, {0, {0, 5, 0}}, {1, {0, 0, 0}}, {-1, goal}}; }

struct PmdLeg {
  Rig<PmdBoneInfo> rig;
  unsigned char links[6] = {1, 0, 0, 0, 0xFF, 0xFF};  // knee, then hip (u16 each), then no more
  PmdIkInfo ik = {};
  PmdLeg(Vector3 goal, bool knee, int iterations, float weight) : rig(Leg(goal)) {
    for (int i = 0; i < 3; ++i) rig.bones[i].inIkChain = 1;
    rig.bones[1].knee = knee ? 1 : 0;
    ik.ikBone = &rig.bones[3];
    ik.effector = &rig.bones[2];
    ik.iterations = static_cast<uint16_t>(iterations);
    ik.controlWeight = weight;
    ik.linkCount = 2;
    ik.links = links;
    UpdatePmdBoneMatrices(4, rig.bones.data(), 1, 0);
  }
  void Solve() { SolvePmdIk(&ik, rig.bones.data()); }
};

TEST(MmdBones, TheQuaternionOfEveryBranchGivesItsMatrixBack) {
  // Turns whose matrices take each branch: a small turn (trace branch), and
  // half turns about X, Y and Z (each of the diagonal branches).
  const float h = std::sqrt(0.5f);
  // clang-format off
  const Quaternion cases[] = {{0, 0, 0, 1},        {0.1f, 0.2f, 0.3f, 0.927362f}, {1, 0, 0, 0}, {0, 1, 0, 0},
                              {0, 0, 1, 0},        {h, h, 0, 0},                  {0, h, h, 0}, {0.6f, 0, 0.8f, 0},
                              {0.5f, 0.5f, 0.5f, -0.5f}};
  // clang-format on
  for (const Quaternion& q : cases) {
    Matrix4x4 m;
    const Vector3 t = {1, 2, 3};
    BuildQuaternionMatrix(&m, &q, &t);
    Quaternion back;
    MatrixToQuaternion(&back, &m);
    Matrix4x4 again;
    BuildQuaternionMatrix(&again, &back, &t);
    for (int e = 0; e < 16; ++e) EXPECT_NEAR(again.m[e], m.m[e], 1e-5) << e << " of " << q.x << "," << q.y;
  }
  Quaternion identity;
  MatrixToQuaternion(&identity, &kIdentityMatrix);
  EXPECT_EQ(identity.w, 1.0f);
  EXPECT_EQ(identity.x, 0.0f);
}

TEST(MmdBones, AZeroQuaternionIsNoTurn) {
  const Quaternion zero = {0, 0, 0, 0};
  Quaternion q = {9, 9, 9, 9};
  NormalizeQuaternion(&q, &zero);
  EXPECT_EQ(q.x, 0.0f);
  EXPECT_EQ(q.y, 0.0f);
  EXPECT_EQ(q.z, 0.0f);
  EXPECT_EQ(q.w, 1.0f);
  const Quaternion two = {0, 0, 0, -2};
  NormalizeQuaternion(&q, &two);
  EXPECT_EQ(q.w, -1.0f);
}

TEST(MmdBones, TheBoneUpdateChainsLocalMatricesAndSkipsChainBones) {
  Rig<PmdBoneInfo> rig(Leg({0, 2, 1}));
  UpdatePmdBoneMatrices(4, rig.bones.data(), 1, 0);
  const float s = std::sin(0.25f), c = std::cos(0.25f);
  rig.bones[0].rotation = {s, 0, 0, c};  // the hip turns 0.5 about X
  rig.bones[1].inIkChain = 1;
  UpdatePmdBoneMatrices(4, rig.bones.data(), 0, 1);
  // The knee kept its bind matrix; the hip turned.
  EXPECT_NEAR(rig.bones[1].worldMatrix.m[13], 5.0f, 1e-6);
  EXPECT_NEAR(rig.bones[1].worldMatrix.m[14], 0.0f, 1e-6);
  UpdatePmdBoneMatrices(4, rig.bones.data(), 0, 0);
  // The knee, 5 below the hip, swings with it: (0, -5, 0) turned by 0.5.
  EXPECT_NEAR(rig.bones[1].worldMatrix.m[13], 10.0f - 5.0f * std::cos(0.5f), 1e-5);
  EXPECT_NEAR(rig.bones[1].worldMatrix.m[14], -5.0f * std::sin(0.5f), 1e-5);
  EXPECT_EQ(rig.bones[0].solveRotation.x, s);
  UpdatePmdBoneMatrices(4, rig.bones.data(), 1, 0);
  EXPECT_NEAR(rig.bones[2].worldMatrix.m[13], 0.0f, 1e-6);
}

TEST(MmdBones, ATwoLinkLegReachesAReachableGoal) {
  const Vector3 goals[] = {{0, 2, 1.5f}, {1, 3, 0}, {-2, 4, -3}, {0.5f, 8, 4}, {2, 3, 1}};
  for (const Vector3& goal : goals) {
    PmdLeg leg(goal, false, 40, 0.5f);
    leg.Solve();
    EXPECT_LT(Distance(Position(leg.rig.bones[2].worldMatrix), goal), 1e-2) << goal.x << " " << goal.y << " " << goal.z;
    // The solved rotations are the bones' poses now.
    EXPECT_EQ(leg.rig.bones[1].rotation.x, leg.rig.bones[1].solveRotation.x);
  }
}

TEST(MmdBones, APmdKneeBendsOneWayOnly) {
  for (float z : {1.5f, -1.5f, 0.2f, -3.0f}) {
    PmdLeg leg({0, 3, z}, true, 40, 0.5f);
    leg.Solve();
    Matrix4x4 m;
    const Vector3 none = {0, 0, 0};
    BuildQuaternionMatrix(&m, &leg.rig.bones[1].rotation, &none);
    EXPECT_GE(std::atan2(m.m[9], m.m[10]), -1e-5f) << z;
    EXPECT_NEAR(leg.rig.bones[1].rotation.y, 0.0f, 1e-6) << z;
    EXPECT_NEAR(leg.rig.bones[1].rotation.z, 0.0f, 1e-6) << z;
  }
  // A step that would turn the knee by +theta about X ends at -theta.
  PmdLeg leg({0, 3, -1.5f}, true, 1, 10.0f);
  leg.Solve();
  EXPECT_LE(leg.rig.bones[1].rotation.x * leg.rig.bones[1].rotation.w, 0.0f);
}

// One iteration, worked in the leg's y-z plane (every turn is about X, and
// a turn by t takes (y, z) to (y cos t - z sin t, y sin t + z cos t)). The
// goal lies beta = 60 degrees off the shin seen from the knee, on the side
// the knee does not bend to: the knee turns by -beta instead of beta, which
// swings the ankle to the other side, and the hip then turns the ankle, from
// where the knee put it, onto the line from the hip to the goal.
TEST(MmdBones, AKneeBentPastStraightTurnsTheOtherWayAndTheHipFollows) {
  const double beta = 3.14159265358979 / 3, d = 4;
  const double hip[2] = {10, 0}, knee[2] = {5, 0};
  const double goal[2] = {knee[0] - d * std::cos(beta), knee[1] - d * std::sin(beta)};
  PmdLeg leg({0, static_cast<float>(goal[0]), static_cast<float>(goal[1])}, true, 1, 10.0f);
  leg.Solve();
  // The knee: turned by -beta, the ankle 5 below it turned with it.
  const double ankle[2] = {knee[0] - 5 * std::cos(-beta), knee[1] - 5 * std::sin(-beta)};
  // The hip: the turn from the ankle's direction to the goal's.
  const double u[2] = {ankle[0] - hip[0], ankle[1] - hip[1]}, v[2] = {goal[0] - hip[0], goal[1] - hip[1]};
  const double phi = std::atan2(u[0] * v[1] - u[1] * v[0], u[0] * v[0] + u[1] * v[1]);
  const double reach = std::hypot(u[0], u[1]), toGoal = std::hypot(v[0], v[1]);
  const double kneeAfter[2] = {hip[0] - 5 * std::cos(phi), hip[1] - 5 * std::sin(phi)};
  const double ankleAfter[2] = {hip[0] + reach * v[0] / toGoal, hip[1] + reach * v[1] / toGoal};

  const PmdBoneInfo* bones = leg.rig.bones.data();
  auto turn = [](const Quaternion& q) { return 2.0 * std::atan2(q.x, q.w); };
  EXPECT_NEAR(turn(bones[1].rotation), -beta, 1e-5);
  EXPECT_NEAR(turn(bones[0].rotation), phi, 1e-5);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(bones[i].rotation.y, 0.0f) << i;
    EXPECT_EQ(bones[i].rotation.z, 0.0f) << i;
  }
  const Matrix4x4 &k = bones[1].worldMatrix, &a = bones[2].worldMatrix;
  EXPECT_NEAR(k.m[13], kneeAfter[0], 1e-4);
  EXPECT_NEAR(k.m[14], kneeAfter[1], 1e-4);
  EXPECT_NEAR(a.m[13], ankleAfter[0], 1e-4);
  EXPECT_NEAR(a.m[14], ankleAfter[1], 1e-4);
  // The knee's matrix is the turn by -beta under the hip's turn by phi.
  EXPECT_NEAR(k.m[5], std::cos(phi - beta), 1e-5);
  EXPECT_NEAR(k.m[6], std::sin(phi - beta), 1e-5);
  EXPECT_NEAR(k.m[9], -std::sin(phi - beta), 1e-5);
  EXPECT_NEAR(k.m[10], std::cos(phi - beta), 1e-5);
}

TEST(MmdBones, EachLinkTurnsAtMostItsLimitPerIteration) {
  const float w = 0.05f;
  PmdLeg leg({0, 9, 3}, false, 1, w);
  leg.Solve();
  EXPECT_NEAR(TurnAngle(leg.rig.bones[1].rotation), 4 * w, 1e-5);  // the first link: 4w
  EXPECT_LE(TurnAngle(leg.rig.bones[0].rotation), 8 * w + 1e-5);   // the second: at most 8w
  EXPECT_GT(TurnAngle(leg.rig.bones[0].rotation), 4 * w);
}

TEST(MmdBones, AnEffectorOnTheGoalLineLeavesEveryRotation) {
  PmdLeg leg({0, -1, 0}, false, 40, 0.5f);
  leg.rig.bones[2].rotation = {0, 0.6f, 0, 0.8f};
  UpdatePmdBoneMatrices(4, leg.rig.bones.data(), 0, 0);
  leg.Solve();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(leg.rig.bones[i].rotation.w, 1.0f) << i;
    EXPECT_EQ(leg.rig.bones[i].rotation.x, 0.0f) << i;
  }
  EXPECT_EQ(leg.rig.bones[2].rotation.y, 0.6f);
}

TEST(MmdBones, AChainWhoseLinkSitsOnTheGoalStaysFinite) {
  PmdLeg leg({0, 5, 0}, false, 10, 0.5f);  // the goal on the knee
  leg.Solve();
  for (const PmdBoneInfo& b : leg.rig.bones)
    for (float e : b.worldMatrix.m) EXPECT_TRUE(std::isfinite(e));
}

struct PmxLeg {
  Rig<PmxBoneInfo> rig;
  PmxBone data = {};
  PmxIkInfo ik = {};
  PmxLeg(Vector3 goal, Vector3 lower, Vector3 upper, int loops) : rig(Leg(goal)) {
    for (int i = 0; i < 3; ++i) rig.bones[i].inIkChain = 1;
    data.ikTarget = 2;
    data.ikLoopCount = loops;
    data.ikLimitAngle = 0.5f;
    data.ikLinkCount = 2;
    data.ikLinks[0] = {1, 1, lower, upper};
    data.ikLinks[1] = {0, 0, {}, {}};
    ik.fileRecord = &data;
    ik.ikBone = &rig.bones[3];
    ik.effector = &rig.bones[2];
    UpdatePmxBoneMatrices(4, rig.bones.data(), 1, 0);
  }
};

TEST(MmdBones, APmxLinkKeepsEachEulerAngleWithinItsLimits) {
  struct Case {
    Vector3 lower, upper;
    bool zxy;  // the X limits lie inside a quarter turn
  };
  const Case cases[] = {{{-0.5f, -0.3f, -0.2f}, {0.4f, 0.3f, 0.2f}, true},
                        {{-3.14f, 0, 0}, {-0.01f, 0, 0}, false},
                        {{-1.0f, -0.1f, -0.6f}, {1.2f, 0.1f, 0.0f}, true},
                        {{-3.14f, -0.2f, -0.4f}, {0.0f, 0.2f, 0.4f}, false}};
  const Vector3 goals[] = {{0, 2, 1.5f}, {0, 3, -2}, {2, 4, 1}, {-1, 6, 3}};
  for (const Case& c : cases)
    for (const Vector3& goal : goals) {
      PmxLeg leg(goal, c.lower, c.upper, 40);
      SolvePmxIk(leg.rig.bones.data(), &leg.ik);
      Matrix4x4 m;
      const Vector3 none = {0, 0, 0};
      BuildQuaternionMatrix(&m, &leg.rig.bones[1].rotation, &none);
      float x, y, z;
      if (c.zxy) {
        x = std::asin(-m.m[9]);
        y = std::atan2(m.m[8], m.m[10]);
        z = std::atan2(m.m[1], m.m[5]);
      } else {
        y = std::asin(-m.m[2]);
        x = std::atan2(m.m[6], m.m[10]);
        z = std::atan2(m.m[1], m.m[0]);
      }
      const float eps = 2e-4f;
      EXPECT_GE(x, c.lower.x - eps) << goal.x << goal.y << goal.z;
      EXPECT_LE(x, c.upper.x + eps);
      EXPECT_GE(y, c.lower.y - eps);
      EXPECT_LE(y, c.upper.y + eps);
      EXPECT_GE(z, c.lower.z - eps);
      EXPECT_LE(z, c.upper.z + eps);
    }
}

TEST(MmdBones, LimitsThatAllowTheTurnStillReachTheGoal) {
  // Wide limits in each of the three Euler orders: the split and rebuild of
  // the rotation must give the same turn back.
  const Vector3 lowers[] = {{-1.5f, -3, -3}, {-3.1f, -1.5f, -3}, {-3.1f, -3.1f, -3}};
  const Vector3 uppers[] = {{1.5f, 3, 3}, {3.1f, 1.5f, 3}, {3.1f, 3.1f, 3}};
  // The knee alone turns: goals on its sphere, turned about Z and X.
  const Matrix4x4 turns[] = {MakeProductMatrix(MakeRotationZMatrix(0.3f), MakeRotationXMatrix(0.4f)),
                             MakeProductMatrix(MakeRotationZMatrix(-0.5f), MakeRotationXMatrix(-0.2f)),
                             MakeProductMatrix(MakeRotationXMatrix(0.6f), MakeRotationZMatrix(0.25f))};
  for (int order = 0; order < 3; ++order)
    for (const Matrix4x4& turn : turns) {
      Vector3 goal = MakeTransformedVector({0, -5, 0}, turn);
      goal.y += 5.0f;
      PmxLeg leg(goal, lowers[order], uppers[order], 40);
      leg.data.ikLinkCount = 1;
      SolvePmxIk(leg.rig.bones.data(), &leg.ik);
      EXPECT_LT(Distance(Position(leg.rig.bones[2].worldMatrix), goal), 1e-2) << order << " " << goal.x;
    }
}

TEST(MmdBones, AKneeLimitedToXTurnsAboutItsParentsXAxisOnly) {
  PmxLeg leg({0, 3, 1.5f}, {-3.14f, 0, 0}, {-0.01f, 0, 0}, 40);
  SolvePmxIk(leg.rig.bones.data(), &leg.ik);
  const Quaternion& q = leg.rig.bones[1].rotation;
  EXPECT_NEAR(q.y, 0.0f, 1e-5);
  EXPECT_NEAR(q.z, 0.0f, 1e-5);
  EXPECT_GT(std::fabs(q.x), 0.1f);
  EXPECT_LT(Distance(Position(leg.rig.bones[2].worldMatrix), {0, 3, 1.5f}), 5e-2);
}

// x(t) and y(t) of a curve whose control coefficients hold 3 x1 and so on.
double Bezier(double c1, double c2, double t) { return c1 * (1 - t) * (1 - t) * t + c2 * (1 - t) * t * t + t * t * t; }
double BezierSlope(double c1, double c2, double t) {
  return c1 * (1 - t) * (1 - 3 * t) + c2 * t * (2 - 3 * t) + 3 * t * t;
}

// The solver takes at most 32 half steps of x(t) - x, which settle within
// 1e-3 of the curve where its slope x'(t) stays above 0.3 everywhere; at a
// slope near 0.2 the 32 steps stop short (by up to 6e-3 in y).
TEST(MmdBones, TheCurveSolverAgreesWithBisection) {
  std::mt19937 random(38);
  std::uniform_int_distribution<int> byte(0, 127);
  int curves = 0;
  while (curves < 200) {
    const float x1 = byte(random) / 127.0f * 3.0f, y1 = byte(random) / 127.0f * 3.0f;
    const float x2 = byte(random) / 127.0f * 3.0f, y2 = byte(random) / 127.0f * 3.0f;
    double least = 10;
    for (int i = 0; i <= 1000; ++i) least = std::fmin(least, BezierSlope(x1, x2, i / 1000.0));
    if (least <= 0.3) continue;
    ++curves;
    for (int i = 0; i <= 100; ++i) {
      const double x = i / 100.0;
      double lo = 0, hi = 1;
      for (int k = 0; k < 60; ++k) (Bezier(x1, x2, (lo + hi) / 2) < x ? lo : hi) = (lo + hi) / 2;
      const double expected = Bezier(y1, y2, (lo + hi) / 2);
      float y;
      SolveVmdBezier(static_cast<float>(x), 0, x1, y1, x2, y2, &y);
      ASSERT_NEAR(y, expected, 1e-3) << "x " << x << " curve " << x1 << " " << y1 << " " << x2 << " " << y2;
    }
  }
}

// ---- physics baking ----

// An 83-byte PMD rigid-body record.
std::vector<unsigned char> PmdBodyRecord(int shape, Vector3 position, int mode, float linear = 0.0f,
                                         float angular = 0.0f) {
  MmdBytes b;
  b.Field("body", 20);
  b.U16(0);
  b.U8(0);
  b.U16(0xFFFF);
  b.U8(shape);
  const float size[3] = {0.5f, 1.0f, 0.5f}, pos[3] = {position.x, position.y, position.z}, rot[3] = {0, 0, 0};
  b.V3(size);
  b.V3(pos);
  b.V3(rot);
  for (float f : {1.0f, linear, angular, 0.25f, 0.5f}) b.F(f);
  b.U8(mode);
  return b.data;
}

// One free body on a root bone, falling, with one matrix per whole frame.
struct FallingBody {
  PmdBoneInfo bone = {};
  std::vector<unsigned char> record;
  PmdRigidBodyInfo body = {};
  PMDPhysicsContext context = {};
  std::vector<Matrix4x4> keys;
  FallingBody(int steps, int loop, int mode = 1, bool centre = false) : record(PmdBodyRecord(0, {0, 0, 0}, mode)) {
    bone.worldMatrix = kIdentityMatrix;
    bone.worldMatrix.m[13] = 10.0f;
    bone.hasRigidBody = 1;
    keys.assign(steps / 2 + 1, Matrix4x4{});
    bone.physicsMatrices = keys.data();
    body.fileRecord = record.data();
    body.bone = &bone;
    body.shape = RigidBodyShape::kSphere;
    body.physicsMode = mode;
    body.centre = centre ? 1 : 0;
    context.gravity = {0, -9.8f, 0};
    context.stepCount = steps;
    context.loop = loop;
    context.passCount = loop ? 3 : 1;
    context.rigidBodyCount = 1;
    context.rigidBodies = &body;
    SetupPMDPhysics(&context);
  }
  ~FallingBody() { TerminatePMDPhysics(&context); }
};

bool SameMatrix(const Matrix4x4& a, const Matrix4x4& b, float tolerance) {
  for (int e = 0; e < 16; ++e)
    if (std::fabs(a.m[e] - b.m[e]) > tolerance) return false;
  return true;
}

TEST(MmdPhysics, ALoopingMotionWritesFromItsThirdPassAndBlendsItsLastSteps) {
  FallingBody f(41, 1);
  std::vector<Matrix4x4> worlds(41);
  for (int pass = 0; pass < 3; ++pass)
    for (int step = 0; step < 41; ++step) {
      ProcessPMDPhysics(&f.context, step, pass, 0);
      if (pass < 2) {
        EXPECT_EQ(f.keys[step / 2].m[15], 0.0f) << "pass " << pass << " wrote a key";
      }
      if (pass == 2) worlds[step] = f.bone.worldMatrix;
    }
  // The body fell: its bone is carried below where it started.
  EXPECT_LT(worlds[40].m[13], 10.0f);
  EXPECT_TRUE(SameMatrix(f.keys[17], worlds[34], 0));
  const Matrix4x4& first = f.keys[0];
  const float ts[3] = {1.0f / 6, 3.0f / 6, 5.0f / 6};
  for (int k = 0; k < 3; ++k) {
    const Matrix4x4& local = worlds[36 + 2 * k];
    for (int e = 0; e < 16; ++e)
      EXPECT_NEAR(f.keys[18 + k].m[e], local.m[e] + (first.m[e] - local.m[e]) * ts[k], 1e-5) << "key " << 18 + k;
  }
}

TEST(MmdPhysics, WithoutTheEveryStepFlagOddStepsWriteNothing) {
  FallingBody f(21, 0);
  for (int step = 0; step <= 6; ++step) ProcessPMDPhysics(&f.context, step, 0, 0);
  const Matrix4x4 third = f.keys[3];
  EXPECT_EQ(third.m[15], 1.0f);  // written by step 6 in the first pass
  ProcessPMDPhysics(&f.context, 7, 0, 0);
  EXPECT_TRUE(SameMatrix(f.keys[3], third, 0));
  EXPECT_EQ(f.keys[4].m[15], 0.0f);
  ProcessPMDPhysics(&f.context, 8, 0, 0);
  EXPECT_TRUE(SameMatrix(f.keys[4], f.bone.worldMatrix, 0));
}

// The world settles before the first sample: a free body without damping
// falls through the settle steps, and each step of the bake adds one more.
// The library steps velocity first, then position, so k steps of dt from
// rest drop it by g dt^2 (1 + 2 + ... + k) = g dt^2 k (k + 1) / 2; the motion
// state the bone is carried back from shows the body a step behind (the
// library's latency interpolation), so after n steps k is n - 1.
TEST(MmdPhysics, AFreeBodysFirstKeyIsWhereTheSettleStepsLetItFall) {
  FallingBody f(21, 0);
  auto dropped = [](int steps) { return 10.0 - 9.8 / 3600.0 * steps * (steps - 1) / 2.0; };
  ProcessPMDPhysics(&f.context, 0, 0, 0);
  EXPECT_NEAR(f.keys[0].m[13], dropped(180), 1e-3);
  EXPECT_NEAR(f.keys[0].m[12], 0.0f, 1e-6);
  EXPECT_NEAR(f.keys[0].m[14], 0.0f, 1e-6);
  for (int step = 1; step <= 4; ++step) ProcessPMDPhysics(&f.context, step, 0, 0);
  EXPECT_NEAR(f.keys[1].m[13], dropped(182), 1e-3);
  EXPECT_NEAR(f.keys[2].m[13], dropped(184), 1e-3);
}

TEST(MmdPhysics, ABodyOnTheCentreFollowsItsBone) {
  FallingBody f(21, 0, 1, true);
  EXPECT_EQ(CheckPMDRigidBodyBoneDriven(&f.context, 0), 1);
  FallingBody free(21, 0);
  EXPECT_EQ(CheckPMDRigidBodyBoneDriven(&free.context, 0), 0);
  FallingBody following(21, 0, 0);
  EXPECT_EQ(CheckPMDRigidBodyBoneDriven(&following.context, 0), 1);
  for (int step = 0; step < 10; ++step) {
    f.bone.worldMatrix.m[12] = 0.5f * step;  // the bone moves; the body goes with it
    ProcessPMDPhysics(&f.context, step, 0, 0);
  }
  EXPECT_EQ(f.bone.worldMatrix.m[13], 10.0f);
  Matrix4x4 carried;
  GetPhysicsBoneMatrix(&f.body.physics, &carried);
  EXPECT_NEAR(carried.m[12], 4.5f, 1e-5);
  EXPECT_NEAR(carried.m[13], 10.0f, 1e-5);
  EXPECT_EQ(f.keys[2].m[15], 0.0f);  // its bone keeps its own keys
}

TEST(MmdPhysics, SpringStiffnessesArePerDegreeInBothFormats) {
  // Two bodies and a joint with linear stiffness 100 and angular 200.
  PmdBoneInfo bone = {};
  bone.worldMatrix = kIdentityMatrix;
  std::vector<unsigned char> records[2] = {PmdBodyRecord(1, {0, 0, 0}, 0), PmdBodyRecord(1, {0, -2, 0}, 1, 0.3f, 0.7f)};
  PmdRigidBodyInfo bodies[2] = {};
  for (int i = 0; i < 2; ++i) {
    bodies[i].fileRecord = records[i].data();
    bodies[i].bone = &bone;
    bodies[i].shape = RigidBodyShape::kBox;
    bodies[i].physicsMode = i;
  }
  MmdBytes j;
  j.Field("joint", 20);
  j.U32(0);
  j.U32(1);
  for (int k = 0; k < 18; ++k) j.F(0.0f);
  for (int k = 0; k < 3; ++k) j.F(100.0f);
  for (int k = 0; k < 3; ++k) j.F(200.0f);
  PmdJointInfo joint = {};
  joint.fileRecord = j.data.data();
  PMDPhysicsContext context = {};
  context.rigidBodyCount = 2;
  context.rigidBodies = bodies;
  context.jointCount = 1;
  context.joints = &joint;
  SetupPMDPhysics(&context);
  ASSERT_NE(joint.physics.constraint, nullptr);
  auto* c = reinterpret_cast<btGeneric6DofSpringConstraint*>(joint.physics.constraint);
  EXPECT_NEAR(c->getStiffness(0), 1.7453292f, 1e-6);
  EXPECT_NEAR(c->getStiffness(3), 3.4906584f, 1e-6);
  // The second body takes its record's dampings, restitution and friction.
  auto* b = reinterpret_cast<btRigidBody*>(bodies[1].physics.body);
  EXPECT_FLOAT_EQ(b->getLinearDamping(), 0.3f);
  EXPECT_FLOAT_EQ(b->getAngularDamping(), 0.7f);
  EXPECT_FLOAT_EQ(b->getRestitution(), 0.25f);
  EXPECT_FLOAT_EQ(b->getFriction(), 0.5f);
  EXPECT_FLOAT_EQ(1.0f / b->getInvMass(), 1.0f);
  TerminatePMDPhysics(&context);
}

TEST(MmdPhysics, APmxBodyAtItsBonesPositionSitsAtTheBonesOrigin) {
  PmxBoneInfo bone = {};
  bone.worldMatrix = kIdentityMatrix;
  bone.worldMatrix.m[12] = 3.0f;
  bone.worldMatrix.m[13] = 4.0f;
  PmxRigidBody record = {};
  record.shape = 0;
  record.size[0] = 1.0f;
  record.position = {3.0f, 4.0f, 0.0f};
  record.mass = 1.0f;
  record.mode = 1;
  PmxRigidBodyInfo body = {};
  body.fileRecord = &record;
  body.bone = &bone;
  PMXPhysicsContext context = {};
  context.rigidBodyCount = 1;
  context.rigidBodies = &body;
  SetupPMXPhysics(&context);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(body.physics.localFrame.m[r][3], 0.0f);
  auto* b = reinterpret_cast<btRigidBody*>(body.physics.body);
  EXPECT_NEAR(b->getWorldTransform().getOrigin().x(), 3.0f, 1e-6);
  EXPECT_NEAR(b->getWorldTransform().getOrigin().y(), 4.0f, 1e-6);
  TerminatePMXPhysics(&context);
}

TEST(MmdPhysics, TheInverseOfARigidMatrixUndoesIt) {
  Matrix4x4 m = MakeProductMatrix(MakeRotationYMatrix(0.7f), MakeRotationXMatrix(-0.4f));
  m.m[12] = 1;
  m.m[13] = -2;
  m.m[14] = 5;
  Matrix4x4 inverse, product;
  GetPhysicsInverseMatrix(&m, &inverse);
  MultiplyMatrixAffine(&product, &m, &inverse);
  EXPECT_TRUE(SameMatrix(product, kIdentityMatrix, 1e-5));
  Matrix4x4 other;
  InvertRigidMatrix(&m, &other);
  EXPECT_TRUE(SameMatrix(other, inverse, 1e-6));
}

}  // namespace
}  // namespace zt::test
