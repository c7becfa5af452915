// Animation evaluation through the frame refresh: the component and matrix
// methods, additive keys, the switch on large Euler steps, key positions,
// morph weights and blending of several animations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/model/animation.h"
#include "engine/model/frame_matrices.h"
#include "engine/model/model_instance.h"
#include "engine/model/rotation_math.h"
#include "tests/model/model_fixture.h"

using namespace zt;
using test::ModelSystemTest;

namespace {

using modeldesc::KeySetDesc;

KeySetDesc Keys(int type, int channel, std::vector<float> values) {
  KeySetDesc k;
  k.type = type;
  k.channel = channel;
  k.values = std::move(values);
  return k;
}

// Two frames (the second has no meshes) and one animation set per call.
modeldesc::ModelDescription Animated(std::vector<modeldesc::AnimDesc> anims, bool additive = false) {
  modeldesc::ModelDescription d;
  d.frames.resize(2);
  d.frames[0].translation = {0, 2, 0};
  d.frames[1].parent = 0;
  modeldesc::AnimSetDesc set;
  set.additive = additive;
  set.anims = std::move(anims);
  d.animSets.push_back(set);
  return d;
}

struct Played {
  int model;
  ModelRecord* record;
  int slot;
  ModelAnimFrameState* state(int i) { return &record->animSlots[slot].instance->frames[i]; }
};

Played Play(const modeldesc::ModelDescription& d, float time, float rate = 1.0f) {
  Played p;
  p.model = modeldesc::BuildModel(d);
  p.record = GetModelRecord(p.model);
  p.slot = MV1InstallAnimation(p.model, 0, rate);
  MV1SetInstalledAnimationTime(p.model, p.slot, time);
  MV1RefreshModelMatrices(p.record);
  return p;
}

TEST_F(ModelSystemTest, ComponentMethodAndKeyPositions) {
  struct Case {
    const char* name;
    float time;
    float x;  // translation x of the frame
  } cases[] = {
      {"halfway", 0.5f, 1.0f},
      {"on a key", 1.0f, 2.0f},
      {"last key holds", 7.0f, 4.0f},
      {"before the first key", -1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    // Keys at 0, 1, 2: x = 0, 2, 4.
    Played p = Play(Animated({{0, {Keys(modeldesc::kVector, 10, {0, 0, 0, 2, 0, 0, 4, 0, 0})}}}), c.time);
    ModelAnimFrameState* s = p.state(0);
    EXPECT_FLOAT_EQ(s->translation.x, c.x) << c.name;
    EXPECT_EQ(s->translation.y, 0.0f) << c.name;  // replaced, not added
    EXPECT_EQ(s->flags, c.x != 0 ? uint32_t{kAnimTranslation} : 0u) << c.name;
    EXPECT_FLOAT_EQ(p.record->frames[0].worldMatrix.m[0][3], c.x) << c.name;
    EXPECT_TRUE(p.record->matricesValid);
    MV1ReleaseModel(p.model);
  }

  // Extrapolation past the next key, and t clamped at 0 before the current key.
  Played p = Play(Animated({{0, {Keys(modeldesc::kFloat, 11, {0, 2, 4})}}}), 1.5f);
  MV1SetInstalledAnimationKey(p.model, p.slot, 0, 0, 0);
  MV1RefreshModelMatrices(p.record);
  EXPECT_FLOAT_EQ(p.state(0)->translation.x, 3.0f);
  MV1SetInstalledAnimationTime(p.model, p.slot, 0.5f);
  MV1SetInstalledAnimationKey(p.model, p.slot, 0, 0, 1);
  MV1RefreshModelMatrices(p.record);
  EXPECT_FLOAT_EQ(p.state(0)->translation.x, 2.0f);
}

// Per-axis scale keys, vector scale keys in the matrix method (the
// translation stays unscaled), ignored channels and empty key sets.
TEST_F(ModelSystemTest, ScaleKeysAndIgnoredSets) {
  KeySetDesc empty = Keys(modeldesc::kFloat, 11, {});
  Played p =
      Play(Animated({{0,
                      {Keys(modeldesc::kFloat, 6, {2, 2}), Keys(modeldesc::kFloat, 7, {3, 3}),
                       Keys(modeldesc::kFloat, 8, {4, 4}), empty, Keys(modeldesc::kVector, 99, {9, 9, 9, 9, 9, 9})}}}),
           0.0f);
  ModelAnimFrameState* s = p.state(0);
  EXPECT_EQ(s->scale.x, 2.0f);
  EXPECT_EQ(s->scale.y, 3.0f);
  EXPECT_EQ(s->scale.z, 4.0f);
  EXPECT_EQ(s->translation.x, 0.0f);
  EXPECT_EQ(s->translation.y, 2.0f);  // the frame's own, untouched
  EXPECT_EQ(s->flags, uint32_t{kAnimScale | kAnimTranslation});

  modeldesc::ModelDescription d = Animated({{0,
                                             {Keys(modeldesc::kVector, kChannelScale, {2, 3, 4, 2, 3, 4}),
                                              Keys(modeldesc::kVector, kChannelTranslation, {5, 6, 7, 5, 6, 7}),
                                              Keys(modeldesc::kVector, 99, {9, 9, 9, 9, 9, 9}), empty}}});
  d.animSets[0].matrixInterpolation = true;
  Played m = Play(d, 0.0f);
  const Matrix4x3& r = m.state(0)->matrix;
  const float expected[3][4] = {{2, 0, 0, 5}, {0, 3, 0, 6}, {0, 0, 4, 7}};
  for (int row = 0; row < 3; ++row)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(r.m[row][c], expected[row][c]) << row << c;
}

TEST_F(ModelSystemTest, DegenerateKeySpansGiveTheCurrentKey) {
  KeySetDesc same = Keys(modeldesc::kFloat, 11, {1, 5});
  same.explicitTimes = true;
  same.times = {2, 2};
  KeySetDesc still = Keys(modeldesc::kFloat, 12, {3, 7});
  still.timeStep = 0;
  Played p = Play(Animated({{0, {same, still}}}), 2.0f);
  MV1SetInstalledAnimationKey(p.model, p.slot, 0, 0, 0);
  MV1SetInstalledAnimationKey(p.model, p.slot, 0, 1, 0);
  MV1RefreshModelMatrices(p.record);
  EXPECT_EQ(p.state(0)->translation.x, 1.0f);
  EXPECT_EQ(p.state(0)->translation.y, 3.0f);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_TRUE(std::isfinite(p.record->frames[0].worldMatrix.m[r][c]));
}

TEST_F(ModelSystemTest, AdditiveTranslation) {
  Played p = Play(Animated({{0, {Keys(modeldesc::kVector, 10, {1, 0, 0, 1, 0, 0})}}}, true), 0.0f);
  EXPECT_EQ(p.state(0)->translation.x, 1.0f);
  EXPECT_EQ(p.state(0)->translation.y, 2.0f);
  EXPECT_EQ(p.record->frames[0].worldMatrix.m[1][3], 2.0f);
}

TEST_F(ModelSystemTest, LargeEulerStepSwitchesToTheMatrixMethod) {
  // The second frame's step of 3.0 radians sends the first frame too through
  // the matrix method.
  Played p = Play(Animated({{0, {Keys(modeldesc::kFloat, 11, {0, 2})}},
                            {1, {Keys(modeldesc::kFloat, kChannelRotationX, {0, 3.0f})}}}),
                  0.5f);
  EXPECT_EQ(p.state(0)->flags, uint32_t{kAnimMatrix});
  EXPECT_EQ(p.state(1)->flags, uint32_t{kAnimMatrix});
  EXPECT_FLOAT_EQ(p.state(0)->matrix.m[0][3], 1.0f);
  // The per-axis sines and cosines are blended, not the angle.
  float s, c;
  MV1SinCos(3.0f, &s, &c);
  const Matrix4x3& m = p.state(1)->matrix;
  EXPECT_FLOAT_EQ(m.m[1][1], (1.0f + c) / 2);
  EXPECT_FLOAT_EQ(m.m[2][1], s / 2);
  EXPECT_FLOAT_EQ(m.m[1][2], -s / 2);

  // An Euler vector key: the two key matrices blended element by element.
  Played v = Play(Animated({{1, {Keys(modeldesc::kVector, kChannelRotation, {0, 0, 0, 0, 3.0f, 0})}}}), 0.25f);
  Matrix4x3 a, b;
  MV1RotationMatrixXYZ(&a, 0, 0, 0);
  MV1RotationMatrixXYZ(&b, 0, 3.0f, 0);
  EXPECT_EQ(v.state(0)->flags, uint32_t{kAnimMatrix});
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k)
      EXPECT_FLOAT_EQ(v.state(0)->matrix.m[r][k], a.m[r][k] + 0.25f * (b.m[r][k] - a.m[r][k]));

  // A step within a quarter turn stays with the components.
  Played small = Play(Animated({{1, {Keys(modeldesc::kFloat, kChannelRotationX, {0, 1.5f})}}}), 0.5f);
  EXPECT_EQ(small.state(0)->flags, uint32_t{kAnimEuler});
  EXPECT_FLOAT_EQ(small.state(0)->rotation.x, 0.75f);
}

TEST_F(ModelSystemTest, QuaternionKeys) {
  const float half = std::sqrt(0.5f);
  // Kind A key set in the component method.
  Played p = Play(Animated({{1, {Keys(modeldesc::kQuaternionA, 0, {0, 0, 0, 1, 0, 0, half, half})}}}), 1.0f);
  EXPECT_EQ(p.state(0)->flags, uint32_t{kAnimQuaternionA});
  Matrix4x3 expected;
  const Quaternion q = {0, 0, half, half};
  MV1QuaternionToMatrix4x3(&expected, &q);
  const Matrix4x3& w = p.record->frames[1].worldMatrix;
  EXPECT_NEAR(w.m[0][1], expected.m[0][1], 1e-6f);
  EXPECT_NEAR(w.m[1][0], expected.m[1][0], 1e-6f);

  // The matrix method at t exactly 0 gives the current key's rotation.
  modeldesc::ModelDescription d = Animated({{1, {Keys(modeldesc::kQuaternionB, 0, {0, 0, half, half, 0, 0, 0, 1})}}});
  d.animSets[0].matrixInterpolation = true;
  Played m = Play(d, 0.0f);
  Matrix4x3 kindB;
  MV1ConjugateQuaternionToMatrix4x3(&kindB, &q);
  EXPECT_EQ(m.state(0)->flags, uint32_t{kAnimMatrix});
  EXPECT_EQ(std::memcmp(&m.state(0)->matrix, &kindB, sizeof kindB), 0);
}

TEST_F(ModelSystemTest, MorphWeightsAndFramesWithoutTarget) {
  modeldesc::ModelDescription d =
      Animated({{0, {[] {
                   KeySetDesc k = Keys(modeldesc::kFloat, kChannelMorphWeight, {0.5f, 0.5f});
                   k.morphTarget = 0;
                   return k;
                 }()}},
                {7, {Keys(modeldesc::kFloat, 11, {1, 1})}}});
  modeldesc::AddBoxMesh(&d.frames[0], {0, 0, 0}, {1, 1, 1});
  d.frames[0].shapes.push_back({"smile", {{0, {{0, {0, 1, 0}, {0, 0, 0}}}}}});
  Played p = Play(d, 0.0f);
  ModelRecord* m = p.record;
  EXPECT_EQ(m->shapeWeights[0], 0.5f);
  EXPECT_EQ(m->shapesChanged, 1);
  // The frame state without a target frame is evaluated but marks nothing.
  EXPECT_EQ(p.state(1)->target, nullptr);
  EXPECT_EQ(p.state(1)->translation.x, 1.0f);

  struct Case {
    float weight;
    bool marks;
  } cases[] = {{0.5f + 5e-8f, false}, {0.6f, true}};
  for (const Case& c : cases) {
    m->shapeWeights[0] = c.weight;
    m->shapesChanged = 0;
    m->frames[0].shapeChanged = 0;
    MV1SetInstalledAnimationTime(p.model, p.slot, 0.0f);
    MV1RefreshModelMatrices(m);
    EXPECT_EQ(m->shapeWeights[0], 0.5f);
    EXPECT_EQ(m->shapesChanged, c.marks);
    EXPECT_EQ(m->frames[0].shapeChanged, c.marks);
  }
}

TEST_F(ModelSystemTest, BlendRates) {
  // Frame 1 at rest is the identity; two animations each move it.
  auto desc = Animated({{1, {Keys(modeldesc::kVector, 10, {2, 0, 0, 2, 0, 0})}}});
  desc.animSets.push_back(desc.animSets[0]);
  desc.animSets[1].anims[0].keySets[0].values = {0, 4, 0, 0, 4, 0};
  int model = modeldesc::BuildModel(desc);
  ModelRecord* m = GetModelRecord(model);
  int first = MV1InstallAnimation(model, 0, 0.5f);
  MV1SetInstalledAnimationTime(model, first, 0);
  MV1RefreshModelMatrices(m);
  // One active entry takes the animation's pose fully, whatever its rate.
  EXPECT_EQ(m->frames[1].worldMatrix.m[0][3], 2.0f);
  EXPECT_EQ(m->frames[1].worldMatrix.m[1][3], 2.0f);  // (0, 2, 0) from the parent

  int second = MV1InstallAnimation(model, 1, 0.5f);
  MV1SetInstalledAnimationTime(model, second, 0);
  MV1RefreshModelMatrices(m);
  EXPECT_FLOAT_EQ(m->frames[1].worldMatrix.m[0][3], 1.0f);
  EXPECT_FLOAT_EQ(m->frames[1].worldMatrix.m[1][3], 4.0f);

  // A rate of exactly 0 does not count as active.
  m->blendTable[1 * m->animSlotCount + second].rate = 0.0f;
  m->matricesValid = 0;
  MV1SetChangeFlag(&m->frames[1].matrixChange);
  MV1RefreshModelMatrices(m);
  EXPECT_EQ(m->frames[1].worldMatrix.m[0][3], 2.0f);

  EXPECT_EQ(MV1DetachAnimation(model, first), 0);
  EXPECT_EQ(m->attachedAnimCount, 1);
  EXPECT_FALSE(m->matricesValid);
  EXPECT_EQ(MV1DetachAnimation(model, first), 0);
  EXPECT_EQ(MV1DetachAnimation(model, 2), -1);
}

}  // namespace
