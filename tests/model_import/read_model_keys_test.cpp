// Animation key preparation: the worked numbers of its design on key sets
// built by hand, and matrix keys made from known scale, rotation and
// translation that the runtime's animation evaluation must give back at
// every key time after an X file went through the whole load.
#include <cmath>
#include <string>
#include <vector>

#include "engine/math/matrix.h"
#include "engine/model/animation.h"
#include "engine/model/frame_matrices.h"
#include "engine/model/model_instance.h"
#include "engine/model/model_system.h"
#include "engine/model_import/read_model_keys.h"
#include "tests/model_import/x_test_util.h"

namespace zt::test {
namespace {

using KeyTest = ImportTest;

// Checks how animation keys are split, reduced and merged, first on sets built by hand and last
// through a whole X file load. The fixture owns a model with one animation set and one animation,
// and its builder lays out key sets with known values and times. A test then runs either the whole
// preparation or the reduction of one set, and looks the results up by target, because preparation
// may replace the sets that were put in. The model's key byte counter is compared with a fresh sum
// over the surviving sets, so builder and tests must keep that counter right themselves.
class Keys {
 public:
  Keys() {
    InitReadModel(&model);
    set = AddReadModelAnimSet(&model, "set");
    anim = AddReadModelAnim(&model, set);
  }
  ~Keys() { TermReadModel(&model); }
  // A key set with explicit times 0, 1, 2, ...; values per key of the type.
  ReadModelKeySet* Add(int type, int target, const std::vector<float>& values) {
    // The time form is not set here: a new key set starts with a time per key, which is the layout
    // built below.
    ReadModelKeySet* s = AddReadModelKeySet(&model, anim);
    const int size = ReadModelKeySize(type);
    // The key count follows from the number of floats: 36 floats of a 4x3 matrix type are 144
    // bytes, and 144 / 48 gives 3 keys.
    const int n = static_cast<int>(values.size() * 4 / size);
    // One block holds all values and then all times. Three vector keys take 36 bytes of values
    // followed by 12 bytes of times, so the times pointer aims into the same block and has no
    // allocation of its own.
    auto* block = static_cast<unsigned char*>(AllocReadModelMemory(&model, static_cast<uint64_t>(n) * (size + 4)));
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!values.empty()) std::memcpy(block, values.data(), values.size() * 4);
    s->type = static_cast<uint8_t>(type);
    s->target = static_cast<uint8_t>(target);
    s->keyCount = n;
    s->keys = block;
    s->times = reinterpret_cast<float*>(block + n * size);
    for (int i = 0; i < n; ++i) s->times[i] = static_cast<float>(i);
    // The length is the time of the last key, so ten keys give 9, one key gives 0 and an empty set
    // gives -1.
    s->length = static_cast<float>(n - 1);
    // The block is allocated directly, so its bytes are charged to the model by hand; otherwise
    // the later comparisons with StoredBytes would start out wrong.
    model.keyDataBytes += static_cast<uint32_t>(n * (size + 4));
    return s;
  }
  // Takes a snapshot of the animation's list. Call it again after a preparation, since sets may
  // have been added, replaced or removed.
  std::vector<ReadModelKeySet*> Sets() {
    std::vector<ReadModelKeySet*> out;
    for (ReadModelKeySet* s = anim->firstKeySet; s; s = s->nextInAnim) out.push_back(s);
    return out;
  }
  // Returns the first set with this target, or null when there is none; tests use the null to show
  // that a set was not made.
  ReadModelKeySet* ByTarget(int target) {
    for (ReadModelKeySet* s : Sets())
      if (s->target == target) return s;
    return nullptr;
  }
  // Sums what the sets need now: a set with a start and a step counts its values only, one with a
  // time per key counts 4 bytes more for each key.
  uint32_t StoredBytes() {
    uint32_t total = 0;
    for (ReadModelKeySet* s : Sets())
      total += static_cast<uint32_t>(s->keyCount *
                                     (ReadModelKeySize(s->type) + (s->timeForm == ReadKeyTimeForm::kPerKey ? 4 : 0)));
    return total;
  }
  // The key size is in bytes, hence the division by 4 to step in floats; c counts floats within
  // one key.
  float Value(ReadModelKeySet* s, int key, int c) {
    return static_cast<float*>(s->keys)[key * ReadModelKeySize(s->type) / 4 + c];
  }
  ReadModel model;
  ReadModelAnimSet* set;
  ReadModelAnim* anim;
};

// A 4x3 matrix key (rows of the row-vector form) of a scale, a rotation about
// Z and a translation.
std::vector<float> MatrixKey(float scale, float angle, float tx, float ty, float tz) {
  // The scale is folded into the sine and cosine, so every row of the 3x3 part has the length of
  // the scale while the translation stays unscaled.
  const float c = std::cos(angle) * scale, s = std::sin(angle) * scale;
  return {c, s, 0, -s, c, 0, 0, 0, scale, tx, ty, tz};
}

TEST_F(KeyTest, MatrixKeysWithoutRotationOrScaleBecomeTranslationAndOneQuaternion) {
  Keys k;
  std::vector<float> values;
  // No axis is constant and none runs in a straight line (z steps by 3 and then by 4), so the
  // translation stays one vector set with all three keys.
  const float t[3][3] = {{1, 2, 3}, {4, 1, 6}, {2, 8, 10}};
  for (auto& row : t) {
    auto key = MatrixKey(1, 0, row[0], row[1], row[2]);
    values.insert(values.end(), key.begin(), key.end());
  }
  k.Add(kReadKeyMatrix4x3, kKeyTargetMatrix, values);
  PrepareReadModelKeySets(&k.model);
  ASSERT_EQ(k.Sets().size(), 2u);
  ReadModelKeySet* translation = k.ByTarget(kKeyTargetTranslation);
  ReadModelKeySet* rotation = k.ByTarget(kKeyTargetRotation);
  ASSERT_TRUE(translation && rotation);
  // A scale of 1 at every key is dropped and gets no set at all.
  EXPECT_EQ(k.ByTarget(kKeyTargetScale), nullptr);
  EXPECT_EQ(translation->type, kReadKeyVector);
  ASSERT_EQ(translation->keyCount, 3);
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(k.Value(translation, i, c), t[i][c]);
  EXPECT_EQ(rotation->type, kReadKeyQuaternionVmd);
  ASSERT_EQ(rotation->keyCount, 1);  // three equal keys collapse
  EXPECT_EQ(rotation->timeForm, ReadKeyTimeForm::kStartAndStep);
  EXPECT_EQ(k.Value(rotation, 0, 3), 1.0f);
  EXPECT_EQ(k.model.keyDataBytes, k.StoredBytes());
}

TEST_F(KeyTest, UniformScaleTwoGivesAScaleKeySet) {
  Keys k;
  std::vector<float> values;
  for (int i = 0; i < 3; ++i) {
    // x runs 0, 1, 4 and keeps its three keys, y stays 0, and z runs 0, 1, 2.
    auto key = MatrixKey(2, 0, static_cast<float>(i * i), 0, static_cast<float>(i));
    values.insert(values.end(), key.begin(), key.end());
  }
  k.Add(kReadKeyMatrix4x3, kKeyTargetMatrix, values);
  PrepareReadModelKeySets(&k.model);
  ReadModelKeySet* scale = k.ByTarget(kKeyTargetScale);
  ASSERT_NE(scale, nullptr);
  EXPECT_EQ(scale->type, kReadKeyVector);
  ASSERT_EQ(scale->keyCount, 1);
  // The length of (2, 0, 0) is exactly 2, so an exact comparison holds.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(k.Value(scale, 0, c), 2.0f);
  // The scale must be divided out before the rotation is read, or w would not come out as 1.
  EXPECT_EQ(k.Value(k.ByTarget(kKeyTargetRotation), 0, 3), 1.0f);
  // Translation y never changes: x and z are kept as their own float sets.
  EXPECT_EQ(k.ByTarget(kKeyTargetTranslation), nullptr);
  ASSERT_NE(k.ByTarget(kKeyTargetTranslationY), nullptr);
  EXPECT_EQ(k.ByTarget(kKeyTargetTranslationY)->keyCount, 1);
  EXPECT_EQ(k.ByTarget(kKeyTargetTranslationX)->keyCount, 3);
}

TEST_F(KeyTest, HalfTurnAboutZIsTheQuaternionZ) {
  Keys k;
  // The diagonal sums to -1, which makes w zero: a conversion that divides by w would fail on this
  // matrix.
  k.Add(kReadKeyMatrix4x3, kKeyTargetMatrix, {-1, 0, 0, 0, -1, 0, 0, 0, 1, 0, 0, 0});
  PrepareReadModelKeySets(&k.model);
  ReadModelKeySet* rotation = k.ByTarget(kKeyTargetRotation);
  ASSERT_NE(rotation, nullptr);
  const float expected[4] = {0, 0, 1, 0};
  // A quaternion and its negative are the same rotation, so the sign is evened out by z before
  // comparing.
  const float sign = k.Value(rotation, 0, 2) < 0 ? -1.0f : 1.0f;
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(k.Value(rotation, 0, c) * sign, expected[c], 1e-6) << c;
}

TEST_F(KeyTest, ConstantAxesAreSplitAndCollapseAndAreNotMergedAgain) {
  Keys k;
  const float x[8] = {0, 1, 2, 3, 4, 5, 6, 20};
  std::vector<float> values;
  for (float v : x) values.insert(values.end(), {v, 7.0f, 8.0f});
  k.Add(kReadKeyVector, kKeyTargetTranslation, values);
  PrepareReadModelKeySets(&k.model);
  // After the reduction y and z have one key each and x has three, so their timings differ and the
  // axes stay apart.
  ASSERT_EQ(k.Sets().size(), 3u);
  ReadModelKeySet* sx = k.ByTarget(kKeyTargetTranslationX);
  ReadModelKeySet* sy = k.ByTarget(kKeyTargetTranslationY);
  ReadModelKeySet* sz = k.ByTarget(kKeyTargetTranslationZ);
  ASSERT_TRUE(sx && sy && sz);
  EXPECT_EQ(sy->keyCount, 1);
  EXPECT_EQ(k.Value(sy, 0, 0), 7.0f);
  EXPECT_EQ(sz->keyCount, 1);
  EXPECT_EQ(k.Value(sz, 0, 0), 8.0f);
  // x keeps the first key, the last key of the straight run and the jump.
  ASSERT_EQ(sx->keyCount, 3);
  EXPECT_EQ(sx->type, kReadKeyFloatB);
  EXPECT_EQ(sx->timeForm, ReadKeyTimeForm::kPerKey);
  const float keptTimes[3] = {0, 6, 7}, keptValues[3] = {0, 6, 20};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sx->times[i], keptTimes[i]);
    EXPECT_EQ(k.Value(sx, i, 0), keptValues[i]);
  }
  // The counter falls from 8 x (12 + 4) = 128 bytes to 32: x needs 3 x (4 + 4), y and z need 4
  // each.
  EXPECT_EQ(k.model.keyDataBytes, k.StoredBytes());
}

TEST_F(KeyTest, OnlyFloatAxesWithEqualTimingAreMerged) {
  for (bool vectorAmongThem : {false, true}) {
    Keys k;
    // None of the three axes is constant or straight, so the reduction keeps three keys on each
    // and their timing stays equal.
    k.Add(kReadKeyFloatB, kKeyTargetTranslationX, {1, 5, 2});
    // In the second round y carries whole vectors under a single-axis target, and that one set
    // must keep all three from merging.
    k.Add(vectorAmongThem ? kReadKeyVector : kReadKeyFloatB, kKeyTargetTranslationY,
          vectorAmongThem ? std::vector<float>{1, 1, 1, 6, 6, 6, 2, 2, 2} : std::vector<float>{1, 6, 2});
    k.Add(kReadKeyFloatB, kKeyTargetTranslationZ, {4, 7, 3});
    PrepareReadModelKeySets(&k.model);
    if (vectorAmongThem) {
      EXPECT_EQ(k.Sets().size(), 3u);
      EXPECT_EQ(k.ByTarget(kKeyTargetTranslation), nullptr);
      continue;
    }
    ASSERT_EQ(k.Sets().size(), 1u);
    ReadModelKeySet* merged = k.ByTarget(kKeyTargetTranslation);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->type, kReadKeyVector);
    ASSERT_EQ(merged->keyCount, 3);
    const float expected[3][3] = {{1, 1, 4}, {5, 6, 7}, {2, 2, 3}};
    for (int i = 0; i < 3; ++i)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(k.Value(merged, i, c), expected[i][c]);
    // Only a lower bound is asked for after a merge: the counter may stay above the bytes in use
    // but must not fall below them.
    EXPECT_GE(k.model.keyDataBytes, k.StoredBytes());
  }
}

TEST_F(KeyTest, ReductionTable) {
  struct Case {
    const char* name;
    int type;
    std::vector<float> values;
    // With 1 only a run of equal keys shrinks to one key; with 0 keys on a straight line may go as
    // well.
    int collapseOnly;
    int keys;
    ReadKeyTimeForm timeForm;
    bool evenTimes = false;  // start 0 and step 1 instead of explicit times
  };
  std::vector<float> ten(10, 3.5f);
  constexpr ReadKeyTimeForm kStep = ReadKeyTimeForm::kStartAndStep, kTimes = ReadKeyTimeForm::kPerKey;
  // Losing the even spacing costs a time per key. Four straight vector keys take 4 x 12 = 48 bytes
  // evenly spaced and 2 x (12 + 4) = 32 with the middle gone, whereas for floats both ways take 16
  // bytes and the even form is expected.
  const Case cases[] = {
      {"ten equal keys collapse", kReadKeyFloatB, ten, 1, 1, kStep},
      {"ten equal keys, full", kReadKeyFloatB, ten, 0, 1, kStep},
      {"straight vector keys lose the middle", kReadKeyVector, {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}, 0, 2, kTimes},
      {"straight float keys stay even", kReadKeyFloatB, {0, 1, 2, 3}, 0, 4, kStep},
      {"collapse only keeps a line", kReadKeyVector, {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}, 1, 4, kStep},
      {"one key", kReadKeyQuaternion, {0, 0, 0, 1}, 1, 1, kStep},
      {"two different keys", kReadKeyFloatB, {1, 2}, 0, 2, kTimes},
      {"matrix keys are left alone", kReadKeyMatrix4x3, std::vector<float>(24, 1.0f), 0, 2, kTimes},
      // Key 1 goes; key 2 lies halfway between keys 0 and 3 in value but at
      // two thirds of their time: dropping it would move the curve there.
      {"even times keep a key off the line", kReadKeyFloatB, {0, 1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 4}, 0, 4, kTimes, true},
      {"even times drop a line", kReadKeyFloatB, {0, 1, 2, 3, 4, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6}, 0, 3, kTimes, true},
  };
  for (const Case& c : cases) {
    Keys k;
    ReadModelKeySet* s = k.Add(c.type, 10, c.values);
    if (c.evenTimes) {
      // The times no longer count in the step form, so their bytes are given back first; for 12
      // keys that is 48 bytes.
      k.model.keyDataBytes -= static_cast<uint32_t>(s->keyCount * 4);
      s->timeForm = ReadKeyTimeForm::kStartAndStep;
      s->startTime = 0.0f;
      s->timeStep = 1.0f;
    }
    // Read before the call, so that the expected step does not depend on what the reduction does
    // to the set.
    const float length = s->length;
    ReduceReadModelKeySet(&k.model, s, c.collapseOnly);
    EXPECT_EQ(s->keyCount, c.keys) << c.name;
    EXPECT_EQ(s->timeForm, c.timeForm) << c.name;
    EXPECT_EQ(k.model.keyDataBytes, k.StoredBytes()) << c.name;
    if (c.keys == 1) {
      EXPECT_EQ(s->startTime, 0.0f) << c.name;
      // A single key spans the whole set: ten equal keys of length 9 become one key with step 9.
      EXPECT_EQ(s->timeStep, length) << c.name;
      EXPECT_EQ(k.Value(s, 0, 0), c.values[0]) << c.name;
    } else if (c.timeForm == ReadKeyTimeForm::kStartAndStep) {
      EXPECT_EQ(s->startTime, 0.0f) << c.name;
      EXPECT_EQ(s->timeStep, 1.0f) << c.name;
    }
  }
}

TEST_F(KeyTest, KeepMatrixKeysLeavesMatrixKeySetsAsTheyAre) {
  Keys k;
  // Must be set before the preparation, which would otherwise split these scaled and turning keys.
  k.model.keepMatrixKeys = 1;
  std::vector<float> values;
  for (int i = 0; i < 3; ++i) {
    auto key = MatrixKey(1.5f, 0.3f * static_cast<float>(i), 1, 2, static_cast<float>(i * i));
    values.insert(values.end(), key.begin(), key.end());
  }
  ReadModelKeySet* s = k.Add(kReadKeyMatrix4x3, kKeyTargetMatrix, values);
  PrepareReadModelKeySets(&k.model);
  ASSERT_EQ(k.Sets().size(), 1u);
  // The pointer from before the preparation is still good here only because the set is left in
  // place.
  EXPECT_EQ(s->type, kReadKeyMatrix4x3);
  EXPECT_EQ(s->target, kKeyTargetMatrix);
  ASSERT_EQ(s->keyCount, 3);
  EXPECT_EQ(std::memcmp(s->keys, values.data(), values.size() * 4), 0);
}

TEST_F(KeyTest, EmptyKeySetsAndZeroScaleColumnsAreHarmless) {
  Keys k;
  ReadModelKeySet* empty = k.Add(kReadKeyVector, kKeyTargetTranslation, {});
  (void)empty;
  // The x axis has length zero, so dividing by its scale would put NaN or infinity into the
  // rotation.
  k.Add(kReadKeyMatrix4x3, kKeyTargetMatrix, {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
  PrepareReadModelKeySets(&k.model);
  for (ReadModelKeySet* s : k.Sets()) {
    // A set without keys must not survive the preparation.
    EXPECT_GT(s->keyCount, 0);
    for (int i = 0; i < s->keyCount * ReadModelKeySize(s->type) / 4; ++i)
      EXPECT_TRUE(std::isfinite(static_cast<float*>(s->keys)[i])) << static_cast<int>(s->target);
  }
  ReadModelKeySet* scale = k.ByTarget(kKeyTargetScale);
  ASSERT_NE(scale, nullptr);
  EXPECT_EQ(k.Value(scale, 0, 0), 0.0f);
}

// Matrix keys of an X file from known scale, rotation and translation: the
// runtime gives back each key's matrix at its time. Scales are uniform: the
// preparation reads the scale from the lengths of the rotation's columns,
// which a non-uniform scale before a rotation does not keep.
TEST_F(KeyTest, MatrixKeysComeBackFromTheRuntimeAtEveryKeyTime) {
  struct Pose {
    float scale[3], axis[3], angle, t[3];
  };
  // The diagonal sum of a rotation is 1 + 2 cos(angle): positive for the first three poses and
  // negative for the last three, whose largest diagonal elements are z, x and y in turn. Together
  // they reach each usual case of turning a matrix into a quaternion.
  const Pose poses[] = {
      {{1, 1, 1}, {0, 0, 1}, 0.0f, {0, 0, 0}},
      {{2, 2, 2}, {0, 1, 0}, 0.5f, {1, 2, 3}},
      {{0.5f, 0.5f, 0.5f}, {1, 1, 0}, 1.2f, {-4, 0, 2}},
      {{3, 3, 3}, {0.3f, -0.2f, 0.9f}, 2.5f, {0, 5, 5}},
      {{1, 1, 1}, {1, 0, 0}, 3.0f, {2, 2, 2}},
      {{1, 1, 1}, {0.2f, 1, -0.3f}, 2.7f, {1, 0, 1}},  // y the largest diagonal element
  };
  std::vector<Matrix4x4> expected;
  std::string keys = "4; " + std::to_string(std::size(poses)) + ";\n";
  for (size_t i = 0; i < std::size(poses); ++i) {
    const Pose& p = poses[i];
    // Axes such as (1, 1, 0) are not of unit length, which a rotation matrix needs.
    const float n = std::sqrt(p.axis[0] * p.axis[0] + p.axis[1] * p.axis[1] + p.axis[2] * p.axis[2]);
    Matrix4x4 r = MakeAxisRotationMatrix(Vector3{p.axis[0] / n, p.axis[1] / n, p.axis[2] / n}, p.angle);
    // With row vectors the scale applies first and the rotation second; the translation is written
    // in afterwards, so neither changes it.
    Matrix4x4 m = MakeProductMatrix(MakeScaleMatrix(p.scale[0], p.scale[1], p.scale[2]), r);
    m.m[12] = p.t[0], m.m[13] = p.t[1], m.m[14] = p.t[2];
    expected.push_back(m);
    // Keys lie 10 apart, and the loop at the end must ask for the same times.
    keys += std::to_string(i * 10) + ";16;";
    char number[32];
    for (int v = 0; v < 16; ++v) {
      // Nine significant digits bring a float back exactly from text.
      std::snprintf(number, sizeof number, "%.9g", m.m[v]);
      keys += number;
      keys += v < 15 ? "," : ";;";
    }
    keys += i + 1 < std::size(poses) ? ",\n" : ";\n";
  }
  const std::string file =
      XText("Frame Bone {\n" + std::string("Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n}\n") +
            "AnimationSet Pose {\n Animation {\n  {Bone}\n  AnimationKey {\n" + keys + "  }\n }\n}\n");
  LogCapture log;
  const int base = LoadXBytes(file);
  ASSERT_GE(base, 0) << log.text();
  const int model = MV1AddModelHandle();
  ASSERT_EQ(MV1CreateModelFromBase(model, base, 0), 0);
  ModelRecord* record = GetModelRecord(model);
  const int slot = MV1InstallAnimation(model, 0, 1.0f);
  ASSERT_GE(slot, 0);
  for (size_t i = 0; i < expected.size(); ++i) {
    MV1SetInstalledAnimationTime(model, slot, static_cast<float>(i * 10));
    // Setting the time alone is not relied on: the matrices are refreshed before the world matrix
    // is read.
    MV1RefreshModelMatrices(record);
    const Matrix4x3& w = record->frames[0].worldMatrix;
    // The runtime matrix has its translation in the fourth column, the expected one in its last
    // row, so the indices are swapped: row 0, column 3 is compared with element 12.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(w.m[r][c], expected[i].m[4 * c + r], 1e-4) << "key " << i << " " << r << c;
  }
  MV1ReleaseModel(model);
}

}  // namespace
}  // namespace zt::test
