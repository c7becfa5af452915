// Frame matrices: base frame kinds, world and skinning matrices of random
// frame trees against Eigen, subtree marking and the lazy refresh, bounding
// boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/model/frame_matrices.h"
#include "engine/model/model_instance.h"
#include "tests/math/eigen_oracle.h"
#include "tests/model/model_fixture.h"

using namespace zt;
using test::ModelSystemTest;

namespace {

// Matrix4x3 holds three rows of four with the translation in column 3, so the copy is index for
// index; the bottom row 0 0 0 1 comes from the identity start.
Eigen::Affine3f ColumnForm(const Matrix4x3& m) {
  Eigen::Affine3f a = Eigen::Affine3f::Identity();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) a.matrix()(r, c) = m.m[r][c];
  return a;
}

// Compares the twelve stored entries with an absolute tolerance, so callers with large matrices
// must scale the tolerance themselves. A failure prints the label, then the row and column digits.
void ExpectNear(const Matrix4x3& m, const Eigen::Affine3f& e, float tolerance, const char* what) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(m.m[r][c], e.matrix()(r, c), tolerance) << what << " " << r << c;
}

// Order codes: 0 XYZ, 1 XZY, 2 YZX, 3 YXZ, 4 ZXY, 5 ZYX (first-applied first).
constexpr int kOrderAxes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};

// The code must be 0 to 5, as it indexes the table unchecked. Angles are in radians and are picked
// by axis, not by position: order 1 yields Ry * Rz * Rx, where X uses r.x, Z uses r.z and Y uses
// r.y.
Eigen::Matrix3f Rotation(const modeldesc::Vec3& r, int order) {
  const float a[3] = {r.x, r.y, r.z};
  const int* axes = kOrderAxes[order];
  auto axis = [&](int k) { return Eigen::AngleAxisf(a[axes[k]], Eigen::Vector3f::Unit(axes[k])); };
  return (axis(2) * axis(1) * axis(0)).toRotationMatrix();
}

// Scale first, then rotation, then translation.
Eigen::Affine3f Local(const modeldesc::FrameDesc& f) {
  Eigen::Affine3f t = Eigen::Affine3f::Identity();
  // Each Eigen call multiplies on the right, building T * R * S, so the calls stand in the reverse
  // of the order in which a point meets them.
  t.translate(Eigen::Vector3f(f.translation.x, f.translation.y, f.translation.z));
  t.rotate(Rotation(f.rotation, f.rotationOrder));
  t.scale(Eigen::Vector3f(f.scale.x, f.scale.y, f.scale.z));
  return t;
}

TEST_F(ModelSystemTest, BaseFrameKinds) {
  // Each case sits close to a boundary between kinds: negative zeros still count as identity, one
  // nonzero offset gives a translation, and a single scale of 0.999 or a single angle already
  // forces the full kind.
  struct Case {
    modeldesc::Vec3 rotation, scale, translation;
    FrameLocalKind kind;
  } cases[] = {
      {{0, -0.0f, 0}, {1, 1, 1}, {0, -0.0f, 0}, FrameLocalKind::kIdentity},
      {{0, 0, 0}, {1, 1, 1}, {0, 0, 5}, FrameLocalKind::kTranslation},
      {{0, 0, 0}, {1, 1, 0.999f}, {0, 0, 0}, FrameLocalKind::kFull},
      {{0.1f, 0, 0}, {1, 1, 1}, {0, 0, 0}, FrameLocalKind::kFull},
  };
  modeldesc::ModelDescription d;
  // Frames are appended in case order, so frame i of the base is checked against cases[i] below.
  for (const Case& c : cases) {
    modeldesc::FrameDesc f;
    f.rotation = c.rotation;
    f.scale = c.scale;
    f.translation = c.translation;
    d.frames.push_back(f);
  }
  int base = modeldesc::BuildModelBase(d);
  ModelBaseRecord* b = GetModelBaseRecord(base);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(b->frames[i].localKind, cases[i].kind) << i;
  // A tolerance of 0 demands exactly 5; the z translation lives in row 2, column 3.
  EXPECT_NEAR(b->frames[1].localMatrix.m[2][3], 5.0f, 0);
  // A singular world matrix stands in for its own inverse.
  modeldesc::ModelDescription flat;
  flat.frames.resize(1);
  // The zero y scale makes the determinant zero, so no inverse exists.
  flat.frames[0].scale = {1, 0, 1};
  int flatBase = modeldesc::BuildModelBase(flat);
  ModelBaseFrame& f = GetModelBaseRecord(flatBase)->frames[0];
  EXPECT_EQ(std::memcmp(&f.inverseWorldMatrix, &f.worldMatrix, sizeof f.worldMatrix), 0);
  MV1DeleteModelBaseHandle(base);
  MV1DeleteModelBaseHandle(flatBase);
}

TEST_F(ModelSystemTest, ComposeFrameMatrixOrders) {
  // The three angles differ, as do the scales and translations below, so that a swapped axis or a
  // wrong order changes the result.
  const float angles[3] = {0.3f, -0.5f, 1.2f};
  for (int order = 0; order < 6; ++order) {
    Matrix4x4 m;
    ASSERT_EQ(ComposeFrameMatrix(angles, {2, 3, 4}, {5, 6, 7}, nullptr, &m, order), 0);
    modeldesc::FrameDesc f;
    f.rotation = {angles[0], angles[1], angles[2]};
    f.rotationOrder = order;
    f.scale = {2, 3, 4};
    f.translation = {5, 6, 7};
    test::ExpectMatrixNear(m, test::EngineFormOf(Local(f)), 1e-5f, "compose");
  }
  // The pre-rotation turns between the rotation and the translation.
  const float pre[3] = {0.2f, 0.0f, 0.0f};
  Matrix4x4 m;
  ComposeFrameMatrix(angles, {1, 1, 1}, {0, 0, 0}, pre, &m, 0);
  // The pre-rotation is the left factor, so it acts after the Euler turn. Unit scale and zero
  // translation leave just these two rotations to compare.
  Eigen::Affine3f expected = Eigen::Affine3f(Eigen::AngleAxisf(0.2f, Eigen::Vector3f::UnitX())) *
                             Eigen::Affine3f(Rotation({angles[0], angles[1], angles[2]}, 0));
  test::ExpectMatrixNear(m, test::EngineFormOf(expected), 1e-5f, "pre-rotation");
  Matrix4x4 scaleOnly;
  // Code 6 is one past the last order. The call reports -1 but still writes the output, holding
  // the scale without rotation or translation.
  EXPECT_EQ(ComposeFrameMatrix(angles, {2, 3, 4}, {5, 6, 7}, nullptr, &scaleOnly, 6), -1);
  test::ExpectMatrixNear(scaleOnly, MakeScaleMatrix(2, 3, 4), 0, "bad order");
}

// Random trees of frames; the model placed by each rotation mode; world and
// skinning matrices against Affine3f products along each parent chain.
TEST_F(ModelSystemTest, RandomTreesAgainstEigen) {
  test::RandomSource random(17);
  for (int round = 0; round < 16; ++round) {
    modeldesc::ModelDescription d;
    // Rounds cycle through trees of 3 to 8 frames: round 5 has 8, round 6 starts again at 3.
    int frames = 3 + round % 6;
    for (int i = 0; i < frames; ++i) {
      modeldesc::FrameDesc f;
      // A parent index is below the frame's own, so frame 1 hangs from frame 0, and the loop that
      // builds the expected matrices finds each parent's result ready.
      f.parent = i == 0 ? -1 : static_cast<int>(random.engine()() % i);
      if (i > 0 && random.engine()() % 5 == 0) f.flags |= modeldesc::kIgnoreParent;
      f.translation = {random.Uniform(-3, 3), random.Uniform(-3, 3), random.Uniform(-3, 3)};
      f.rotation = {random.Uniform(-2, 2), random.Uniform(-2, 2), random.Uniform(-2, 2)};
      f.scale = {random.Uniform(0.5f, 2), random.Uniform(0.5f, 2), random.Uniform(0.5f, 2)};
      f.rotationOrder = static_cast<int>(random.engine()() % 6);
      d.frames.push_back(f);
    }
    // One skin bone per frame with a random offset; every other translation-only.
    for (int i = 0; i < frames; ++i) {
      modeldesc::SkinBoneDesc bone;
      // Bones name the frames in reverse, so with 4 frames bone 0 uses frame 3; mixing up bone and
      // frame indices would then show.
      bone.boneFrame = frames - 1 - i;
      bone.translationOnly = i % 2 == 1;
      Eigen::Affine3f offset =
          bone.translationOnly ? Eigen::Affine3f(Eigen::Translation3f(random.Vector(-1, 1))) : random.Transform();
      Matrix4x4 row = test::EngineFormOf(offset);
      std::memcpy(bone.offset, row.m, sizeof row.m);
      d.skinBones.push_back(bone);
    }
    int model = modeldesc::BuildModel(d);
    ASSERT_NE(model, -1);
    ModelRecord* m = GetModelRecord(model);

    Eigen::Vector3f position = random.Vector(-5, 5), scale = random.Vector(0.5f, 2);
    Eigen::Quaternionf q = random.Rotation();
    Eigen::Matrix3f rotation;
    int mode = round % 5;  // 4: user matrix
    // Mode 4 keeps rotation mode 0 and installs a whole matrix later. Modes 1 to 3 write the
    // record's fields directly, so they rely on the position and scale setters below to invalidate
    // the matrices.
    m->rotationMode = mode < 4 ? mode : 0;
    if (mode == 0) {
      float a[3] = {random.Uniform(-2, 2), random.Uniform(-2, 2), random.Uniform(-2, 2)};
      EXPECT_EQ(MV1SetModelRotation(model, a[0], a[1], a[2]), 0);
      rotation = Rotation({a[0], a[1], a[2]}, 0);
    } else if (mode == 1) {
      m->rotation.quaternion = {q.x(), q.y(), q.z(), q.w()};
      // The engine's quaternion turns the opposite way to Eigen's for the same components, hence
      // the conjugate in the expectation.
      rotation = q.conjugate().toRotationMatrix();
    } else if (mode == 2) {
      Eigen::Affine3f r(q);
      for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 4; ++c) m->rotation.matrix.m[row][c] = r.matrix()(row, c);
      rotation = q.toRotationMatrix();
    } else if (mode == 3) {
      Eigen::Vector3f f = q * Eigen::Vector3f::UnitZ(), u = q * Eigen::Vector3f::UnitY();
      float roll = random.Uniform(-1, 1);
      m->rotation.forwardUp = {{f.x(), f.y(), f.z()}, {u.x(), u.y(), u.z()}, roll};
      Eigen::Matrix3f axes;
      // Up cross forward gives the third axis, as Y cross Z gives X, so the columns form a proper
      // rotation without mirroring.
      axes.col(0) = u.cross(f);
      axes.col(1) = u;
      axes.col(2) = f;
      // The roll is the right factor: it turns about the local Z axis before the axes carry the
      // result to forward and up.
      rotation = axes * Eigen::AngleAxisf(roll, Eigen::Vector3f::UnitZ()).toRotationMatrix();
    }
    Eigen::Affine3f root = Eigen::Translation3f(position) * rotation * Eigen::Scaling(scale);
    if (mode == 4) {
      // Position and scale are still set afterwards, but the expected root leaves them out: the
      // user matrix replaces the placement instead of combining with it.
      root = random.Transform();
      EXPECT_EQ(MV1SetModelMatrix(model, test::EngineFormOf(root)), 0);
    }
    EXPECT_EQ(MV1SetModelPosition(model, {position.x(), position.y(), position.z()}), 0);
    EXPECT_EQ(MV1SetModelScale(model, {scale.x(), scale.y(), scale.z()}), 0);
    // The setters must have cleared the flag, since the refresh that follows depends on it.
    EXPECT_FALSE(m->matricesValid);
    MV1RefreshModelMatrices(m);

    ExpectNear(m->rootMatrix, root, 1e-4f, "root");
    std::vector<Eigen::Affine3f> world(frames);
    for (int i = 0; i < frames; ++i) {
      const modeldesc::FrameDesc& f = d.frames[i];
      // Roots and ignore-parent frames start from the model's root matrix; the others continue
      // from their parent's world matrix.
      bool fromRoot = f.parent < 0 || (f.flags & modeldesc::kIgnoreParent);
      world[i] = (fromRoot ? root : world[f.parent]) * Local(f);
      // Scales multiply down a chain, and float error grows with the size of the entries. A
      // largest entry of 49 allows 2e-4 * 50 = 0.01.
      float tolerance = 2e-4f * (1 + world[i].matrix().cwiseAbs().maxCoeff());
      ExpectNear(m->frames[i].worldMatrix, world[i], tolerance, "world");
    }
    for (int i = 0; i < m->base->skinBoneCount; ++i) {
      const ModelSkinBoneEntry& e = m->base->skinBones[i];
      // For a translation-only bone the frame's linear part L turns and scales the offset o, and
      // the world translation w is added after, giving L * o + w. With L doubling, o = (1, 0, 0)
      // and w = (5, 0, 0), the translation is (7, 0, 0).
      Eigen::Affine3f expected = e.translationOnly ? Eigen::Affine3f(world[e.boneFrame].linear()) *
                                                         Eigen::Translation3f(ColumnForm(e.offset).translation())
                                                   : world[e.boneFrame] * ColumnForm(e.offset);
      if (e.translationOnly) expected.translation() += world[e.boneFrame].translation();
      ExpectNear(m->skinMatrices[i], expected, 1e-3f * (1 + expected.matrix().cwiseAbs().maxCoeff()), "skin");
    }
    MV1ReleaseModel(model);
  }
}

// The frames of a subtree by walking the tree, as bit numbers.
void SubtreeBits(const ModelFrameState* f, std::vector<bool>* bits) {
  const MV1ChangeInfo* info = f->matrixChange.info;
  // Turns a word index and a one-bit mask into a flat bit number: word 2 with mask 1 gives 64. The
  // mask must be nonzero, because counting the trailing zeros of 0 is undefined.
  size_t bit = info->wordIndex * 32 + __builtin_ctz(info->ownBit);
  // A failed assertion leaves this call only; the recursion above it goes on with its other
  // children.
  ASSERT_LT(bit, bits->size());
  (*bits)[bit] = true;
  for (int c = 0; c < f->childCount; ++c) SubtreeBits(f->children[c], bits);
}

TEST_F(ModelSystemTest, AFrameChangeMarksAndRefreshesExactlyItsSubtree) {
  modeldesc::ModelDescription d;
  // 64 frames, so that the bits (one for the model, then the frames) run
  // into a third word; frames listed parent first but not in depth-first
  // order.
  constexpr int kFrames = 64;
  for (int i = 0; i < kFrames; ++i) {
    modeldesc::FrameDesc f;
    // The remainder equals 3 % i, so frame 1 hangs from 0, 2 from 1, 3 from 0, and frames 4 to 63
    // from 3. Subtrees thus hold 64, 2, 1 or 61 frames, or a single leaf.
    f.parent = i == 0 ? -1 : (i * 7 + 3) % i;
    f.translation = {1, 0, 0};
    d.frames.push_back(f);
  }
  int model = modeldesc::BuildModel(d);
  ModelRecord* m = GetModelRecord(model);
  // One model bit and 64 frame bits make 65, which need three 32-bit words, or 12 bytes.
  ASSERT_EQ(m->matrixChangeBytes, 12u);
  const int bitCount = static_cast<int>(m->matrixChangeBytes * 8);
  for (int k = 0; k < kFrames; ++k) {
    // Each pass needs a clean start: the build leaves the matrices valid for the first, and the
    // refresh at the end of a pass does so for the next.
    ASSERT_TRUE(m->matricesValid);
    MV1SetChangeFlag(&m->frames[k].matrixChange);
    std::vector<bool> expected(bitCount, false);
    SubtreeBits(&m->frames[k], &expected);
    int subtree = 0;
    for (int b = 0; b < bitCount; ++b) {
      // All 96 bits are checked, including the model's bit and the 31 beyond the last frame, so a
      // stray mark fails as well as a missing one.
      bool set = (m->matrixChangeBits[b / 32] >> (b % 32)) & 1;
      EXPECT_EQ(set, expected[b]) << "frame " << k << " bit " << b;
      subtree += expected[b];
    }
    // The refresh recomputes the marked frames only: it clears the cached
    // full-matrix byte of each frame it processes.
    for (int i = 0; i < kFrames; ++i) m->frames[i].world4x4Valid = 1;
    // Clearing the flag by hand requests a refresh without a placement setter, which would mark
    // every frame and hide the subtree.
    m->matricesValid = 0;
    MV1RefreshModelMatrices(m);
    int recomputed = 0;
    for (int i = 0; i < kFrames; ++i) recomputed += m->frames[i].world4x4Valid == 0;
    EXPECT_EQ(recomputed, subtree) << "frame " << k;
    // The refresh must consume its marks, or the next pass would find bits of this subtree among
    // its own.
    for (uint32_t w = 0; w < m->matrixChangeBytes / 4; ++w) EXPECT_EQ(m->matrixChangeBits[w], 0u);
  }
  // A second refresh does nothing; a position change recomputes every frame.
  MV1SetModelPosition(model, {0, 0, 1});
  // A placement change fills whole words, so the unused bits of the last word are set too.
  for (uint32_t w = 0; w < m->matrixChangeBytes / 4; ++w) EXPECT_EQ(m->matrixChangeBits[w], 0xFFFFFFFFu);
  MV1RefreshModelMatrices(m);
  // The frames translate along x only, so the model's z of 1 reaches the last frame unchanged.
  EXPECT_EQ(m->frames[kFrames - 1].worldMatrix.m[2][3], 1.0f);
}

TEST_F(ModelSystemTest, BoundingBoxesOfTheFirstInstanceAreShared) {
  modeldesc::ModelDescription d;
  d.frames.resize(3);
  d.frames[0].translation = {5, 0, 0};
  // Moved by the frame's 5 along x, this box spans x 4 to 6 and y -1 to 1, which supplies both low
  // values checked below.
  modeldesc::AddBoxMesh(&d.frames[0], {-1, -1, -1}, {1, 1, 1});
  d.frames[1].parent = 0;  // no meshes
  d.frames[2].parent = 0;
  d.frames[2].scale = {2, 2, 2};
  modeldesc::AddBoxMesh(&d.frames[2], {3, 3, 3}, {3, 3, 3});  // one point
  int first = modeldesc::BuildModel(d);
  ASSERT_NE(first, -1);
  Vector3 high, low;
  ASSERT_EQ(MV1GetModelBoundingBox(first, &high, &low, 0), 0);
  EXPECT_EQ(high.x, 11.0f);  // (3, 3, 3) doubled and moved by 5
  EXPECT_EQ(high.y, 6.0f);
  EXPECT_EQ(low.x, 4.0f);
  EXPECT_EQ(low.y, -1.0f);
  ModelBaseRecord* base = GetModelRecord(first)->base;
  EXPECT_EQ(base->frames[0].boxMax.x, 1.0f);  // local coordinates
  // A frame without meshes gets a box of zeros.
  EXPECT_EQ(base->frames[1].boxMax.x, 0.0f);
  EXPECT_EQ(base->frames[1].boxMin.x, 0.0f);
  // Mesh 1 belongs to frame 2, as frame 1 adds none. Its box stays at 3, before the frame's
  // doubling.
  EXPECT_EQ(base->meshes[1].boxMax.z, 3.0f);
  EXPECT_EQ(base->meshes[1].boxMin.z, 3.0f);

  int second = MV1CopyModel(first);
  // The copy moves by 100, yet its box must still read 11 and 4, the values computed for the first
  // instance; a box of its own would give 111 and 104.
  MV1SetModelPosition(second, {100, 0, 0});
  Vector3 high2, low2;
  ASSERT_EQ(MV1GetModelBoundingBox(second, &high2, &low2, 0), 0);
  EXPECT_EQ(high2.x, 11.0f);
  EXPECT_EQ(low2.x, 4.0f);
  // Both outputs may be null on a valid handle; an invalid handle still fails.
  EXPECT_EQ(MV1GetModelBoundingBox(second, nullptr, nullptr, 0), 0);
  EXPECT_EQ(MV1GetModelBoundingBox(-1, nullptr, nullptr, 0), -1);
}

TEST(ComposeLocalMatrix, Flags) {
  // This test runs without the fixture, so it builds the sine table itself before composing.
  BuildModelSineTable();
  const Vector3 t = {1, 2, 3}, s = {2, 3, 4}, r = {0, 0, 0.5f};
  // A quaternion stores half the angle, hence 0.25 for a turn of 0.5.
  const Quaternion q = {0, 0, std::sin(0.25f), std::cos(0.25f)};  // 0.5 about Z
  // Each flag is tried alone against its own factor, then three together as T * R * S. Kinds A and
  // B read the same quaternion in opposite senses, so B expects -0.5.
  struct Case {
    const char* name;
    uint32_t flags;
    Eigen::Affine3f expected;
  } cases[] = {
      {"nothing", 0, Eigen::Affine3f::Identity()},
      {"translation", kAnimTranslation, Eigen::Affine3f(Eigen::Translation3f(1, 2, 3))},
      {"scale", kAnimScale, Eigen::Affine3f(Eigen::Scaling(2.0f, 3.0f, 4.0f))},
      {"euler", kAnimEuler, Eigen::Affine3f(Eigen::AngleAxisf(0.5f, Eigen::Vector3f::UnitZ()))},
      {"quaternion A", kAnimQuaternionA, Eigen::Affine3f(Eigen::AngleAxisf(0.5f, Eigen::Vector3f::UnitZ()))},
      {"quaternion B", kAnimQuaternionB, Eigen::Affine3f(Eigen::AngleAxisf(-0.5f, Eigen::Vector3f::UnitZ()))},
      {"all", kAnimTranslation | kAnimScale | kAnimEuler,
       Eigen::Translation3f(1, 2, 3) * Eigen::AngleAxisf(0.5f, Eigen::Vector3f::UnitZ()) *
           Eigen::Scaling(2.0f, 3.0f, 4.0f)},
  };
  for (const Case& c : cases) {
    Matrix4x3 m;
    // Filling the matrix with huge floats exposes any entry left unwritten; with no flags the call
    // must still write a full identity.
    std::memset(&m, 0x7F, sizeof m);
    // All inputs are passed every time, so the flags alone decide which of them take part.
    MV1ComposeLocalMatrix4x3(&m, c.flags, &t, &s, kRotationXYZ, &r, &q);
    ExpectNear(m, c.expected, 2e-4f, c.name);
  }
}

TEST_F(ModelSystemTest, IgnoreParentFollowsTheRoot) {
  modeldesc::ModelDescription d = test::SmallTree();
  d.frames[2].flags |= modeldesc::kIgnoreParent;
  int model = modeldesc::BuildModel(d);
  ModelRecord* m = GetModelRecord(model);
  // The move tells the two parents apart: from the root the hand lands at x = 10 + 1 and y = 0,
  // while through the arm y would be 2.
  MV1SetModelPosition(model, {10, 0, 0});
  MV1RefreshModelMatrices(m);
  // The hand hangs from the root matrix, not from the arm at (0, 2, 0).
  EXPECT_FLOAT_EQ(m->frames[2].worldMatrix.m[0][3], 11.0f);
  EXPECT_FLOAT_EQ(m->frames[2].worldMatrix.m[1][3], 0.0f);
  EXPECT_FLOAT_EQ(m->frames[1].worldMatrix.m[1][3], 2.0f);
  // Without placement the world matrices are the base frames', except below
  // ignore-parent frames.
  MV1SetModelPosition(model, {0, 0, 0});
  MV1RefreshModelMatrices(m);
  // Frame 2 carries the ignore-parent flag, so it is left out of this comparison.
  for (int i : {0, 1, 3})
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(m->frames[i].worldMatrix.m[r][c], m->base->frames[i].worldMatrix.m[r][c], 1e-6f);
}

}  // namespace
