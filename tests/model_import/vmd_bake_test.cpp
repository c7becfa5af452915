// Motions baked into PMD and PMX models: the key counts, times and values of
// the worked cases, append bones, the motion search with its set names,
// camera frames and failures, and a chain of bodies that must hang along the
// gravity its motion file's name gives.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/base/memory.h"
#include "engine/math/matrix.h"
#include "engine/model_import/mmd_bones.h"
#include "engine/model_import/read_model_keys.h"
#include "engine/model_import/vmd_bake.h"
#include "engine/model_import/vmd_motion.h"
#include "platform/kernel/knobs.h"
#include "tests/model_import/mmd_test_util.h"
#include "tests/test_util.h"

namespace zt::test {
namespace {

using Files = std::map<std::string, std::vector<unsigned char>>;

// A model read with its motions served by name through the loader (no
// folder), or found by a file search in a folder.
class BakedModel {
 public:
  BakedModel(ModelReadFunction read, std::vector<unsigned char> bytes, Files files, int physicsMode = 0,
             const char* folder = nullptr, const ModelLoadSettings* settings = nullptr)
      : bytes_(std::move(bytes)), files_(std::move(files)) {
    size_ = bytes_.size();
    bytes_.push_back(0);
    if (settings)
      info_.settings = *settings;
    else
      MV1CopyLoadSettings(&info_.settings);
    info_.settings.physicsMode = static_cast<ModelPhysicsMode>(physicsMode);
    info_.fileData = bytes_.data();
    info_.fileSize = static_cast<int32_t>(size_);
    info_.path = "test.pmd";
    info_.name = "test";
    info_.folder = folder;
    info_.textureLoader = &loader_;
    result_ = read(&info_, &model_);
  }
  ~BakedModel() {
    if (result_ == 0) TermReadModel(&model_);
  }
  bool ok() const { return result_ == 0; }
  ReadModel& model() { return model_; }
  int released() const { return released_; }
  int asked() const { return asked_; }

  ReadModelAnimSet* Set(const std::string& name) {
    for (ReadModelAnimSet* s = model_.firstAnimSet; s; s = s->next)
      if (s->name && name == s->name) return s;
    return nullptr;
  }
  static ReadModelAnim* Anim(ReadModelAnimSet* set, const std::string& frame) {
    for (ReadModelAnim* a = set ? set->firstAnim : nullptr; a; a = a->nextInSet)
      if (a->frameName && frame == a->frameName) return a;
    return nullptr;
  }
  bool HasFrame(const std::string& name) {
    for (ReadModelFrame* f = model_.firstFrame; f; f = f->next)
      if (f->name && name == f->name) return true;
    return false;
  }

 private:
  static int Read(const char* name, void** data, int* size, void* context) {
    auto* self = static_cast<BakedModel*>(context);
    self->asked_++;
    auto it = self->files_.find(name);
    if (it == self->files_.end()) return -1;
    *data = it->second.data();
    *size = static_cast<int>(it->second.size());
    return 0;
  }
  static int Release(void*, void* context) {
    static_cast<BakedModel*>(context)->released_++;
    return 0;
  }

  std::vector<unsigned char> bytes_;
  size_t size_;
  Files files_;
  ModelUserFileLoader loader_ = {&Read, &Release, this};
  ModelLoadInfo info_ = {};
  ReadModel model_ = {};
  int result_ = -1;
  int released_ = 0, asked_ = 0;
};

// The model's key data bytes as its key sets add them up.
uint64_t KeyBytes(const ReadModel& m) {
  uint64_t bytes = 0;
  for (const ReadModelKeySet* s = m.firstKeySet; s; s = s->next)
    bytes += uint64_t(s->keyCount) * (ReadModelKeySize(s->type) + (s->timeForm == ReadKeyTimeForm::kPerKey ? 4 : 0));
  return bytes;
}

// Every list of the model agrees with its count.
void CheckLists(const ReadModel& m) {
  int sets = 0, anims = 0, keySets = 0;
  for (const ReadModelAnimSet* s = m.firstAnimSet; s; s = s->next) ++sets;
  for (const ReadModelAnim* a = m.firstAnim; a; a = a->next) {
    ++anims;
    int inAnim = 0;
    for (const ReadModelKeySet* k = a->firstKeySet; k; k = k->nextInAnim) ++inAnim;
    EXPECT_EQ(inAnim, a->keySetCount);
  }
  for (const ReadModelKeySet* k = m.firstKeySet; k; k = k->next) ++keySets;
  EXPECT_EQ(sets, m.animSetCount);
  EXPECT_EQ(anims, m.animCount);
  EXPECT_EQ(keySets, m.keySetCount);
  EXPECT_EQ(KeyBytes(m), m.keyDataBytes);
}

VmdBoneKeyDesc Key(const std::string& name, uint32_t frame, Vector3 position = {0, 0, 0},
                   Quaternion rotation = {0, 0, 0, 1}) {
  VmdBoneKeyDesc k;
  k.name = name;
  k.frame = frame;
  k.position[0] = position.x;
  k.position[1] = position.y;
  k.position[2] = position.z;
  k.rotation[0] = rotation.x;
  k.rotation[1] = rotation.y;
  k.rotation[2] = rotation.z;
  k.rotation[3] = rotation.w;
  return k;
}

const Vector3* Translations(const ReadModelAnim* a) { return static_cast<const Vector3*>(a->firstKeySet->keys); }
const Quaternion* Rotations(const ReadModelAnim* a) {
  return static_cast<const Quaternion*>(a->firstKeySet->nextInAnim->keys);
}

struct Format {
  const char* name;
  ModelReadFunction read;
  std::vector<unsigned char> bytes;
  std::vector<std::string> solved;  // the bones the baking poses at every frame
};

std::vector<Format> Formats() {
  return {{"PMD", &ReadPmdModel, MmdModel::Character().Pmd(), {kKnee, "leg", "ankle"}},
          {"PMX", &ReadPmxModel, MmdModel::PmxCharacter().Pmx(), {kKnee, "leg", "ankle", "head"}}};
}

TEST(VmdBake, AMotionOfLastFrame30KeysEverySolvedBoneAt31Frames) {
  VmdFile motion;
  motion.bones = {Key(kCentre, 10, {1, 0, 0}), Key(kCentre, 20, {2, 0, 0}), Key("legIK", 30, {0, 0, 1}), Key("leg", 5)};
  for (const Format& f : Formats()) {
    SCOPED_TRACE(f.name);
    BakedModel m(f.read, f.bytes, {{"test000.vmd", motion.Write()}});
    ASSERT_TRUE(m.ok());
    ReadModelAnimSet* set = m.Set("Anim000");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->length, 30.0f);
    for (const std::string& bone : f.solved) {
      ReadModelAnim* a = BakedModel::Anim(set, bone);
      ASSERT_NE(a, nullptr) << bone;
      ASSERT_EQ(a->keySetCount, 2);
      for (ReadModelKeySet* s = a->firstKeySet; s; s = s->nextInAnim) {
        ASSERT_EQ(s->keyCount, 31) << bone;
        for (int k = 0; k <= 30; ++k) EXPECT_EQ(s->times[k], static_cast<float>(k)) << bone;
      }
    }
    // A plain bone keeps the whole frames of its own range.
    ReadModelAnim* centre = BakedModel::Anim(set, kCentre);
    ASSERT_NE(centre, nullptr);
    ASSERT_EQ(centre->firstKeySet->keyCount, 11);
    for (int k = 0; k <= 10; ++k) EXPECT_EQ(centre->firstKeySet->times[k], 10.0f + k);
    EXPECT_FLOAT_EQ(Translations(centre)[5].x, 1.5f);
    EXPECT_FLOAT_EQ(Translations(centre)[5].y, 10.0f);  // its frame's own translation under the key's
    ReadModelAnim* ik = BakedModel::Anim(set, "legIK");
    ASSERT_NE(ik, nullptr);
    ASSERT_EQ(ik->firstKeySet->keyCount, 1);
    EXPECT_EQ(ik->firstKeySet->times[0], 30.0f);
    EXPECT_EQ(BakedModel::Anim(set, "head") != nullptr, f.solved.size() == 4);
    CheckLists(m.model());
    EXPECT_EQ(m.released(), 1);
  }
}

Quaternion Normalized(float x, float y, float z, float w) {
  const float l = std::sqrt(x * x + y * y + z * z + w * w);
  return {x / l, y / l, z / l, w / l};
}

TEST(VmdBake, RotationsBlendAlongTheShorterWay) {
  const float s = std::sqrt(0.5f);
  for (float sign : {1.0f, -1.0f}) {
    VmdFile motion;
    motion.bones = {Key("head", 0), Key("head", 4, {4, 0, 0}, {0, sign * s, 0, sign * s})};
    BakedModel m(&ReadPmdModel, MmdModel::Character().Pmd(), {{"test000.vmd", motion.Write()}});
    ASSERT_TRUE(m.ok());
    ReadModelAnim* head = BakedModel::Anim(m.Set("Anim000"), "head");
    ASSERT_NE(head, nullptr);
    ASSERT_EQ(head->firstKeySet->keyCount, 5);
    // Frame 1 is a quarter of the way: P x 0.75 + Q x 0.25 (Q turned round
    // when the two point apart), normalised.
    const Quaternion expected = Normalized(0, 0.25f * s, 0, 0.75f + 0.25f * s);
    const Quaternion q = Rotations(head)[1];
    EXPECT_NEAR(q.x, expected.x, 1e-6);
    EXPECT_NEAR(q.y, expected.y, 1e-6) << sign;
    EXPECT_NEAR(q.w, expected.w, 1e-6) << sign;
    EXPECT_NEAR(Translations(head)[1].x, 1.0f, 1e-6);
    EXPECT_NEAR(Translations(head)[1].y, 5.0f, 1e-6);
  }
}

TEST(VmdBake, EachSegmentFollowsTheCurvesOfItsEarlierKey) {
  VmdFile motion;
  VmdBoneKeyDesc p = Key("head", 0), q = Key("head", 10, {10, 0, 0}), r = Key("head", 20, {20, 0, 0});
  const unsigned char pc[4] = {100, 10, 110, 60}, qc[4] = {10, 100, 20, 120};
  std::memcpy(p.curve[0], pc, 4);
  std::memcpy(q.curve[0], qc, 4);
  motion.bones = {p, q, r};
  BakedModel m(&ReadPmdModel, MmdModel::Character().Pmd(), {{"test000.vmd", motion.Write()}});
  ASSERT_TRUE(m.ok());
  ReadModelAnim* head = BakedModel::Anim(m.Set("Anim000"), "head");
  ASSERT_NE(head, nullptr);
  auto c = [](unsigned char b) { return b / 127.0f * 3.0f; };
  float fp, fq;
  SolveVmdBezier(0.5f, 0, c(pc[0]), c(pc[1]), c(pc[2]), c(pc[3]), &fp);
  SolveVmdBezier(0.5f, 0, c(qc[0]), c(qc[1]), c(qc[2]), c(qc[3]), &fq);
  EXPECT_FLOAT_EQ(Translations(head)[5].x, 10.0f * fp);
  EXPECT_FLOAT_EQ(Translations(head)[15].x, 10.0f + 10.0f * fq);
  EXPECT_NE(fp, fq);
  EXPECT_FLOAT_EQ(Translations(head)[20].x, 20.0f);
}

TEST(VmdBake, ASolvedBoneHoldsItsFirstKeyBeforeItAndItsLastAfter) {
  const Quaternion r1 = Normalized(0.1f, 0, 0, 1), r2 = Normalized(0, 0.2f, 0, 1);
  VmdFile motion;
  motion.bones = {Key("ankle", 6, {1, 0, 0}, r1), Key("ankle", 12, {2, 0, 0}, r2), Key("head", 20)};
  BakedModel m(&ReadPmdModel, MmdModel::Character().Pmd(), {{"test000.vmd", motion.Write()}});
  ASSERT_TRUE(m.ok());
  ReadModelAnim* ankle = BakedModel::Anim(m.Set("Anim000"), "ankle");
  ASSERT_NE(ankle, nullptr);
  ASSERT_EQ(ankle->firstKeySet->keyCount, 21);
  // The ankle sits 4 below the knee.
  for (int k = 0; k <= 20; ++k) {
    const bool before = k <= 6, after = k >= 12;
    if (!before && !after) continue;
    EXPECT_FLOAT_EQ(Translations(ankle)[k].x, before ? 1.0f : 2.0f) << k;
    EXPECT_FLOAT_EQ(Translations(ankle)[k].y, -4.0f) << k;
    EXPECT_NEAR(Rotations(ankle)[k].x, before ? r1.x : r2.x, 1e-6) << k;
    EXPECT_NEAR(Rotations(ankle)[k].y, before ? r1.y : r2.y, 1e-6) << k;
  }
}

TEST(VmdBake, ABoneBelowAChainIsKeyedInItsParentsSpace) {
  MmdModel model = MmdModel::Character();
  model.bones.push_back({"toe", 3, {1, 0, -1}});   // under the ankle, 1 down and 1 forward
  model.bones.push_back({"toe2", 3, {2, 0, -1}});  // a second one, with a track of its own
  VmdFile motion;
  // The leg keeps its goal, so the chain stays as it is.
  motion.bones = {Key("legIK", 10), Key("toe2", 4, {0.5f, 0, 0})};
  BakedModel m(&ReadPmdModel, model.Pmd(), {{"test000.vmd", motion.Write()}}, 1);
  ASSERT_TRUE(m.ok());
  ReadModelAnimSet* set = m.Set("Anim000");
  ReadModelAnim* toe = BakedModel::Anim(set, "toe");
  ASSERT_NE(toe, nullptr);
  ASSERT_EQ(toe->keySetCount, 1);
  const ReadModelKeySet* keys = toe->firstKeySet;
  ASSERT_EQ(keys->type, kReadKeyMatrix4x3);
  ASSERT_EQ(keys->keyCount, 11);
  // Keys in the ankle's space: the toe hangs 1 down and 1 forward of it.
  for (int k = 0; k <= 10; ++k) {
    const float* key = static_cast<const float*>(keys->keys) + 12 * k;
    EXPECT_EQ(keys->times[k], static_cast<float>(k));
    EXPECT_NEAR(key[0], 1.0f, 1e-5) << k;
    EXPECT_NEAR(key[9], 0.0f, 1e-5) << k;
    EXPECT_NEAR(key[10], -1.0f, 1e-5) << k;
    EXPECT_NEAR(key[11], -1.0f, 1e-5) << k;
  }
  // A track of its own becomes translation and 3 x 3 rotation keys.
  ReadModelAnim* toe2 = BakedModel::Anim(set, "toe2");
  ASSERT_NE(toe2, nullptr);
  ASSERT_EQ(toe2->keySetCount, 2);
  const ReadModelKeySet* t = toe2->firstKeySet;
  const ReadModelKeySet* r = t->nextInAnim;
  EXPECT_EQ(t->type, kReadKeyVector);
  EXPECT_EQ(r->type, kReadKeyMatrix3x3);
  EXPECT_EQ(r->target, kKeyTargetMatrix3x3);
  ASSERT_EQ(t->keyCount, 11);
  ASSERT_EQ(r->keyCount, 11);
  EXPECT_NEAR(static_cast<const Vector3*>(t->keys)[10].x, 1.5f, 1e-5);
  EXPECT_NEAR(static_cast<const float*>(r->keys)[9 * 10], 1.0f, 1e-5);
  EXPECT_EQ(r->times[10], 10.0f);
  CheckLists(m.model());
}

TEST(VmdBake, TracksWithoutABoneOrShapeArePassedOver) {
  VmdFile motion;
  motion.bones = {Key("nobody", 3), Key("head", 8)};
  motion.morphs = {{"nothing", {4, 1.0f}}, {"angry", {2, 0.5f}}, {"angry", {6, 1.0f}}};
  BakedModel m(&ReadPmdModel, MmdModel::Character().Pmd(), {{"test000.vmd", motion.Write()}});
  ASSERT_TRUE(m.ok());
  ReadModelAnimSet* set = m.Set("Anim000");
  EXPECT_EQ(BakedModel::Anim(set, "nobody"), nullptr);
  ReadModelAnim* mesh = BakedModel::Anim(set, "Mesh");
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->frameIndex, 0);
  EXPECT_EQ(mesh->length, 6.0f);
  ASSERT_EQ(mesh->keySetCount, 1);
  const ReadModelKeySet* angry = mesh->firstKeySet;
  EXPECT_EQ(angry->targetNumber, 1);  // the second shape of "Mesh"
  EXPECT_EQ(angry->target, kKeyTargetShapeWeight);
  ASSERT_EQ(angry->keyCount, 2);
  EXPECT_EQ(angry->times[1], 6.0f);
  EXPECT_EQ(static_cast<const float*>(angry->keys)[0], 0.5f);
  CheckLists(m.model());

  VmdFile none;
  none.morphs = {{"nothing", {4, 1.0f}}};
  BakedModel n(&ReadPmdModel, MmdModel::Character().Pmd(), {{"test000.vmd", none.Write()}});
  ASSERT_TRUE(n.ok());
  ReadModelAnim* empty = BakedModel::Anim(n.Set("Anim000"), "Mesh");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->length, 0.0f);
  EXPECT_EQ(empty->keySetCount, 0);
}

TEST(VmdBake, AZeroRotationKeyIsNoTurnAndSpreadsNoNaN) {
  VmdFile motion;
  motion.bones = {Key("head", 0, {0, 0, 0}, {0, 0, 0, 0}), Key("head", 10), Key("leg", 0, {}, {0, 0, 0, 0})};
  BakedModel m(&ReadPmdModel, MmdModel::Character().Pmd(), {{"test000.vmd", motion.Write()}});
  ASSERT_TRUE(m.ok());
  for (const char* bone : {"head", "leg", "ankle"}) {
    ReadModelAnim* a = BakedModel::Anim(m.Set("Anim000"), bone);
    ASSERT_NE(a, nullptr);
    for (int k = 0; k < a->firstKeySet->keyCount; ++k) {
      const Quaternion& q = Rotations(a)[k];
      EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w))
          << bone << " " << k;
    }
  }
  EXPECT_EQ(Rotations(BakedModel::Anim(m.Set("Anim000"), "head"))[0].w, 1.0f);
}

TEST(VmdBake, AnAppendBoneTurnsHalfwayTowardTheEndOfItsAppendChain) {
  MmdModel model = MmdModel::PmxCharacter();
  const int a = static_cast<int>(model.bones.size());
  model.bones.push_back({"a", 1, {0, 12, 0}});
  model.bones.push_back({"b", 1, {0, 13, 0}});
  model.bones.push_back({"c", 1, {0, 14, 0}});
  model.bones.push_back({"d", 1, {0, 15, 0}});
  model.bones.push_back({"e", 1, {0, 16, 0}});
  model.bones[a].appendParent = a + 1;
  model.bones[a + 1].appendParent = a + 2;
  model.bones[a + 3].appendParent = a + 4;  // d and e append from each other
  model.bones[a + 4].appendParent = a + 3;
  const float s = std::sqrt(0.5f);
  VmdFile motion;
  motion.bones = {Key("c", 0, {}, {0, 0, s, s}), Key("c", 10, {}, {0, 0, s, s}), Key("d", 0, {}, {s, 0, 0, s})};
  BakedModel m(&ReadPmxModel, model.Pmx(), {{"test000.vmd", motion.Write()}});
  ASSERT_TRUE(m.ok());
  ReadModelAnim* bone = BakedModel::Anim(m.Set("Anim000"), "a");
  ASSERT_NE(bone, nullptr);
  ASSERT_EQ(bone->firstKeySet->keyCount, 11);
  const float h = 3.14159265f / 8.0f;
  for (int k = 0; k <= 10; ++k) {
    EXPECT_NEAR(Rotations(bone)[k].z, std::sin(h), 1e-5) << k;
    EXPECT_NEAR(Rotations(bone)[k].w, std::cos(h), 1e-5) << k;
  }
  // A cycle of append parents ends at the last bone reached: e takes half
  // of d's turn, and d turns half way back from its own toward e's none.
  const Quaternion e = Rotations(BakedModel::Anim(m.Set("Anim000"), "e"))[0];
  EXPECT_NEAR(e.x, std::sin(3.14159265f / 8.0f), 1e-5);
  const Quaternion d = Rotations(BakedModel::Anim(m.Set("Anim000"), "d"))[0];
  EXPECT_NEAR(d.x, std::sin(3.14159265f / 8.0f), 1e-5);
}

// A model of one triangle at the origin with one material, for rigs that
// need nothing drawn.
MmdModel OneTriangle() {
  MmdModel m;
  MmdVertex v;
  v.position[0] = v.position[1] = v.position[2] = 0.0f;
  m.vertices = {v, v, v};
  m.indices = {0, 1, 2};
  MmdMaterial material;
  material.name = "m";
  material.indexCount = 3;
  m.materials = {material};
  return m;
}

// The first bone is an append parent like any other, and a bone whose
// append flag names no parent (-1) keeps its own turn: "f" takes half of the
// first bone's quarter turn, "g" none.
TEST(VmdBake, AnAppendFromTheFirstBoneTakesHalfItsTurnAndOneFromNoneKeepsItsOwn) {
  MmdModel model = OneTriangle();
  model.bones = {{"root", -1, {0, 0, 0}}, {"f", 0, {0, 1, 0}}, {"g", 0, {0, 2, 0}}};
  model.bones[1].appendParent = 0;
  model.bones[2].appendParent = -1;
  const float s = std::sqrt(0.5f);
  VmdFile motion;
  motion.bones = {Key("root", 0, {}, {0, 0, s, s}), Key("root", 4, {}, {0, 0, s, s})};
  BakedModel m(&ReadPmxModel, model.Pmx(), {{"test000.vmd", motion.Write()}});
  ASSERT_TRUE(m.ok());
  const ReadModelAnim* f = BakedModel::Anim(m.Set("Anim000"), "f");
  const ReadModelAnim* g = BakedModel::Anim(m.Set("Anim000"), "g");
  ASSERT_NE(f, nullptr);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(f->firstKeySet->keyCount, 5);
  ASSERT_EQ(g->firstKeySet->keyCount, 5);
  const float h = 3.14159265f / 8.0f;
  for (int k = 0; k < 5; ++k) {
    EXPECT_NEAR(Rotations(f)[k].z, std::sin(h), 1e-5) << k;
    EXPECT_NEAR(Rotations(f)[k].w, std::cos(h), 1e-5) << k;
    EXPECT_NEAR(Rotations(g)[k].z, 0.0f, 1e-6) << k;
    EXPECT_NEAR(Rotations(g)[k].w, 1.0f, 1e-6) << k;
  }
}

// x appends from b, and b and c from each other: the walk from x ends at c,
// the last bone before one it has passed, whatever the number of bones, so
// x takes half of c's quarter turn about z (b turns about x).
TEST(VmdBake, AnAppendLoopAboveTheBoneEndsAtTheLastBoneBeforeARepeat) {
  for (int extra : {0, 1}) {
    SCOPED_TRACE(extra);
    MmdModel model = OneTriangle();
    model.bones = {{"root", -1, {0, 0, 0}}, {"x", 0, {0, 1, 0}}, {"b", 0, {0, 2, 0}}, {"c", 0, {0, 3, 0}}};
    for (int i = 0; i < extra; ++i) model.bones.push_back({"spare", 0, {0, 4, 0}});
    model.bones[1].appendParent = 2;
    model.bones[2].appendParent = 3;
    model.bones[3].appendParent = 2;
    const float s = std::sqrt(0.5f);
    VmdFile motion;
    motion.bones = {Key("c", 0, {}, {0, 0, s, s}), Key("c", 2, {}, {0, 0, s, s}), Key("b", 0, {}, {s, 0, 0, s})};
    BakedModel m(&ReadPmxModel, model.Pmx(), {{"test000.vmd", motion.Write()}});
    ASSERT_TRUE(m.ok());
    const ReadModelAnim* x = BakedModel::Anim(m.Set("Anim000"), "x");
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(x->firstKeySet->keyCount, 3);
    const float h = 3.14159265f / 8.0f;
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(Rotations(x)[k].x, 0.0f, 1e-5) << k;
      EXPECT_NEAR(Rotations(x)[k].z, std::sin(h), 1e-5) << k;
      EXPECT_NEAR(Rotations(x)[k].w, std::cos(h), 1e-5) << k;
    }
  }
}

VmdFile CameraMotion() {
  VmdFile motion;
  motion.bones = {Key("head", 4)};
  VmdCameraKeyDesc k0, k1;
  k0.frame = 0;
  k1.frame = 8;
  motion.cameras = {k0, k1};
  return motion;
}

TEST(VmdBake, MotionsAreNumberedOverTheSearchAndAFailingOneEndsIt) {
  VmdFile plain;
  plain.bones = {Key("head", 5)};
  {
    BakedModel m(
        &ReadPmdModel, MmdModel::Character().Pmd(),
        {{"test000.vmd", plain.Write()}, {"test001L.vmd", plain.Write()}, {"test002.vmd", CameraMotion().Write()}});
    ASSERT_TRUE(m.ok());
    EXPECT_NE(m.Set("Anim000"), nullptr);
    EXPECT_NE(m.Set("Anim001"), nullptr);
    EXPECT_NE(m.Set("Anim002"), nullptr);
    EXPECT_TRUE(m.HasFrame("Camera002"));
    EXPECT_FALSE(m.HasFrame("Camera000"));
    EXPECT_NE(BakedModel::Anim(m.Set("Anim002"), "Camera002"), nullptr);
    EXPECT_EQ(m.released(), 3);
    CheckLists(m.model());
  }
  VmdFile broken = plain;
  broken.signature = "Vocaloid Motion Data file";
  LogCapture log;
  BakedModel m(&ReadPmdModel, MmdModel::Character().Pmd(),
               {{"test000.vmd", plain.Write()}, {"test001.vmd", broken.Write()}, {"test002.vmd", plain.Write()}});
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m.model().animSetCount, 1);
  EXPECT_NE(m.Set("Anim000"), nullptr);
  EXPECT_NE(log.text().find("VMD Load Error : 対応していない VMD バージョンです"), std::string::npos);
  EXPECT_EQ(m.released(), 2);
  CheckLists(m.model());
}

TEST(VmdBake, AMotionTooLargeForTheModelCapFailsAlone) {
  VmdFile small, large;
  small.bones = {Key("head", 5)};
  large.bones = {Key("head", 100000)};
  const uint64_t cap = GetMaxModelBytes();
  SetMaxModelBytes(1 << 20);
  LogCapture log;
  BakedModel m(&ReadPmxModel, MmdModel::PmxCharacter().Pmx(),
               {{"test000.vmd", small.Write()}, {"test001.vmd", large.Write()}});
  SetMaxModelBytes(cap);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m.model().animSetCount, 1);
  EXPECT_NE(log.text().find("PMX Load Error : アニメーションキーを格納するメモリ領域の確保に失敗しました"),
            std::string::npos);
}

// The lines of a log text that hold one of the marks.
int LinesWith(const std::string& text, std::initializer_list<const char*> marks) {
  int lines = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    for (const char* mark : marks)
      if (line.find(mark) != std::string::npos) {
        ++lines;
        break;
      }
    start = end + 1;
  }
  return lines;
}

void WriteMotion(const std::string& path, const VmdFile& motion) {
  const std::vector<unsigned char> bytes = motion.Write();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every allocation of a load fails in turn: with the motion served by the
// loader, the same with the head's body baked (the head has a track, so its
// keys turn into matrices), and with the motion found by the folder search.
// Each load either has the whole motion or, refused or read without it, says
// why, and leaves no block behind.
TEST(VmdBake, AFailedAllocationInTheBakingLeavesTheModelWhole) {
  MmdModel model = MmdModel::Character();
  model.bones.push_back({"toe", 3, {1, 0, -1}});  // hangs below the chain
  MmdModel falling = model;
  falling.bodies[1].mode = 1;  // the head's body falls with the head
  VmdFile motion = CameraMotion();
  motion.morphs = {{"smile", {2, 1.0f}}};
  const Files files = {{"test000.vmd", motion.Write()}};
  TempFolder folder("zt_vmd_bake");
  WriteMotion(folder.File("test000.vmd"), motion);
  const std::string windows = folder.windows();
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    int physicsMode;
    bool search;
    const char* message;  // one of the lines the sweep meets
  };
  const Case cases[] = {
      {"loader", model.Pmd(), 1, false,
       "PMD Load Error : アニメーション行列キーを格納するメモリ領域の確保に失敗しました"},
      {"loader, baked body", falling.Pmd(), 0, false,
       "PMD Load Error : 行列アニメーションキーを格納するメモリ領域の確保に失敗しました"},
      {"folder search", model.Pmd(), 1, true,
       "VMD Load Error : モーションファイルを格納するメモリ領域の確保に失敗しました"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Files served = c.search ? Files{} : files;
    const char* where = c.search ? windows.c_str() : nullptr;
    LogCapture log;
    {
      BakedModel once(&ReadPmdModel, c.bytes, served, c.physicsMode, where);
      ASSERT_TRUE(once.ok()) << log.text();
      ASSERT_EQ(once.model().animSetCount, 1) << log.text();
    }
    const int blocks = GetAllocatedMemoryCount();
    bool quiet = false;  // a load with the whole motion that met no failure
    std::string messages;
    long failing = 0;
    for (long successes = 0; !quiet && successes < 4000; ++successes) {
      log.Clear();
      bool whole = false;
      plat::knobs::SetHeapFailAfter(successes);
      {
        BakedModel m(&ReadPmdModel, c.bytes, served, c.physicsMode, where);
        plat::knobs::SetHeapFailAfter(-1);
        if (m.ok()) {
          CheckLists(m.model());
          EXPECT_LE(m.model().animSetCount, 1);
          whole = m.model().animSetCount == 1;
          if (whole) {
            EXPECT_NE(BakedModel::Anim(m.Set("Anim000"), "toe"), nullptr);
            EXPECT_EQ(BakedModel::Anim(m.Set("Anim000"), "toe")->firstKeySet->type, kReadKeyMatrix4x3);
          }
        }
      }
      EXPECT_EQ(GetAllocatedMemoryCount(), blocks) << successes;
      // What failed says why: the reader's, the baking's or the motion's
      // line, once, after the line of the layer below where it has one (the
      // memory manager's dump of its blocks says no why). A search that
      // cannot start has the file layer's line alone, and the search for a
      // second motion may fail after the first is whole.
      const int own = LinesWith(log.text(), {"Load Error :"});
      const int why = LinesWith(log.text(), {"Load Error :", "に失敗しました"});
      if (whole) {
        EXPECT_EQ(own, 0) << successes << "\n" << log.text();
      } else if (c.search) {
        EXPECT_GE(why, 1) << successes << "\n" << log.text();
        EXPECT_LE(own, 1) << successes << "\n" << log.text();
      } else {
        EXPECT_EQ(own, 1) << successes << "\n" << log.text();
      }
      quiet = whole && why == 0;
      if (!whole) ++failing;
      messages += log.text();
    }
    plat::knobs::SetHeapFailAfter(-1);
    EXPECT_TRUE(quiet);
    EXPECT_GT(failing, 100);
    EXPECT_NE(messages.find(c.message), std::string::npos);
  }
}

// A root bone with a kinematic sphere and a chain of three capsules hanging
// from it by joints, each on a bone 2 below the last; a tip bone closes it.
MmdModel HangingChain(bool pmd) {
  MmdModel m = OneTriangle();
  // clang-format off
  m.bones = {{"root", -1, {0, 10, 0}}, {"c1", 0, {0, 10, 0}}, {"c2", 1, {0, 8, 0}}, {"c3", 2, {0, 6, 0}},
             {"tip", 3, {0, 4, 0}}};
  // clang-format on
  MmdBody root;
  root.name = "root";
  root.bone = 0;
  root.shape = 0;
  root.size[0] = 0.2f;
  root.position[0] = 0.0f;
  root.position[1] = pmd ? 0.0f : 10.0f;  // PMD places bodies relative to their bones
  root.position[2] = 0.0f;
  root.mode = 0;
  m.bodies.push_back(root);
  for (int k = 1; k <= 3; ++k) {
    MmdBody c;
    c.name = "c" + std::to_string(k);
    c.bone = k;
    c.shape = 2;
    c.group = 0;
    c.mask = 0;
    c.size[0] = 0.2f;
    c.size[1] = 1.2f;
    c.size[2] = 0.0f;
    c.position[0] = 0.0f;
    c.position[1] = pmd ? -1.0f : 11.0f - 2.0f * k;
    c.position[2] = 0.0f;
    c.rotation[0] = c.rotation[1] = c.rotation[2] = 0.0f;
    c.linear = 0.9f;
    c.angular = 0.9f;
    m.bodies.push_back(c);
    MmdJoint j;
    j.name = "j" + std::to_string(k);
    j.a = k - 1;
    j.b = k;
    for (float& f : j.values) f = 0.0f;
    j.values[1] = 12.0f - 2.0f * k;  // at the bone's head
    for (int axis = 0; axis < 3; ++axis) {
      j.values[12 + axis] = -3.0f;  // turns freely, moves not at all
      j.values[15 + axis] = 3.0f;
    }
    m.joints.push_back(j);
  }
  m.bodies[0].group = 0;
  m.bodies[0].mask = 0;
  return m;
}

// A bone's local matrix at its last key: a baked 4x3 matrix, or its turn
// (a unit quaternion, rows for row vectors) followed by its translation.
void LocalAtLastKey(const ReadModelAnim* a, Matrix4x4* local) {
  const ReadModelKeySet* keys = a->firstKeySet;
  if (keys->type == kReadKeyMatrix4x3) {
    const float* k = static_cast<const float*>(keys->keys) + 12 * (keys->keyCount - 1);
    *local = {{k[0], k[1], k[2], 0, k[3], k[4], k[5], 0, k[6], k[7], k[8], 0, k[9], k[10], k[11], 1}};
    return;
  }
  ASSERT_EQ(a->keySetCount, 2);
  const Vector3 t = Translations(a)[keys->keyCount - 1];
  const Quaternion q = Rotations(a)[keys->nextInAnim->keyCount - 1];
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  *local = {{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0,  //
             2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0,  //
             2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0,  //
             t.x, t.y, t.z, 1}};
}

// The heads of the chain's bones and its tip at the last frame, from the
// chain bones' last keys and the root's rest place.
void ChainAtLastFrame(ReadModelAnimSet* set, std::vector<Vector3>* heads) {
  Matrix4x4 world = MakeTranslationMatrix(0, 10, 0);
  *heads = {{0, 10, 0}};
  for (const char* bone : {"c1", "c2", "c3"}) {
    ReadModelAnim* a = BakedModel::Anim(set, bone);
    ASSERT_NE(a, nullptr) << bone;
    Matrix4x4 local;
    ASSERT_NO_FATAL_FAILURE(LocalAtLastKey(a, &local));
    MultiplyMatrixAffine(&world, &local, &world);
    heads->push_back({world.m[12], world.m[13], world.m[14]});
  }
  heads->push_back(MakeTransformedVector({0, -2, 0}, world));
}

TEST(VmdBake, AHangingChainFallsAlongTheGravityOfItsMotionFilesName) {
  struct Case {
    const char* file;
    Vector3 direction;
  };
  const Case cases[] = {{"test000GXM.vmd", {-1, 0, 0}}, {"test000G1.vmd", {0, 0, 1}}, {"test000.vmd", {0, -1, 0}}};
  VmdFile motion;
  motion.bones = {Key("root", 60)};
  ModelLoadSettings settings;
  MV1CopyLoadSettings(&settings);
  settings.motionGravities[1] = {0, 0, 60.0f};
  for (const Case& c : cases)
    for (bool pmd : {false, true}) {
      SCOPED_TRACE(std::string(c.file) + (pmd ? " PMD" : " PMX"));
      TempFolder folder("zt_vmd_bake");
      WriteMotion(folder.File(c.file), motion);
      const std::string windows = folder.windows();
      LogCapture log;
      BakedModel m(pmd ? &ReadPmdModel : &ReadPmxModel, pmd ? HangingChain(true).Pmd() : HangingChain(false).Pmx(), {},
                   0, windows.c_str(), &settings);
      ASSERT_TRUE(m.ok()) << log.text();
      ASSERT_EQ(m.model().animSetCount, 1) << log.text() << windows;
      ReadModelAnimSet* set = m.Set("Anim000");
      ASSERT_NE(set, nullptr);
      for (const char* bone : {"c1", "c2", "c3"}) {
        ReadModelAnim* a = BakedModel::Anim(set, bone);
        ASSERT_NE(a, nullptr) << bone;
        ASSERT_EQ(a->firstKeySet->type, kReadKeyMatrix4x3) << bone;
        ASSERT_EQ(a->firstKeySet->keyCount, 61) << bone;
      }
      std::vector<Vector3> heads;
      ASSERT_NO_FATAL_FAILURE(ChainAtLastFrame(set, &heads));
      // The joints hold: each head stays 2 from the next, within 5%.
      for (size_t i = 2; i < heads.size(); ++i) {
        const Vector3 d = MakeVectorDifference(heads[i], heads[i - 1]);
        EXPECT_NEAR(std::sqrt(GetSquaredLength(d)), 2.0f, 0.1f) << i;
      }
      const Vector3 hang = MakeVectorDifference(heads.back(), heads[1]);
      const float length = std::sqrt(GetSquaredLength(hang));
      const float along = (hang.x * c.direction.x + hang.y * c.direction.y + hang.z * c.direction.z) / length;
      EXPECT_GT(along, 0.9f) << hang.x << " " << hang.y << " " << hang.z;
    }
}

// Only a load that bakes physics moves the chain: one that drops the bodies
// or keeps them for run time leaves it hanging straight down as built (heads
// at 10, 8 and 6, the tip at 4), though its motion file's name asks for
// gravity along -x.
TEST(VmdBake, OnlyABakingLoadMovesTheChainInTheMotion) {
  VmdFile motion;
  motion.bones = {Key("root", 60), Key("c1", 60), Key("c2", 60), Key("c3", 60)};
  const Vector3 rest[] = {{0, 10, 0}, {0, 10, 0}, {0, 8, 0}, {0, 6, 0}, {0, 4, 0}};
  for (ModelPhysicsMode mode : {ModelPhysicsMode::kNone, ModelPhysicsMode::kRunTime})
    for (bool pmd : {false, true}) {
      SCOPED_TRACE(std::string(pmd ? "PMD" : "PMX") + " mode " + std::to_string(static_cast<int>(mode)));
      TempFolder folder("zt_vmd_bake");
      WriteMotion(folder.File("test000GXM.vmd"), motion);
      const std::string windows = folder.windows();
      LogCapture log;
      BakedModel m(pmd ? &ReadPmdModel : &ReadPmxModel, pmd ? HangingChain(true).Pmd() : HangingChain(false).Pmx(), {},
                   static_cast<int>(mode), windows.c_str());
      ASSERT_TRUE(m.ok()) << log.text();
      ReadModelAnimSet* set = m.Set("Anim000");
      ASSERT_NE(set, nullptr) << log.text();
      std::vector<Vector3> heads;
      ASSERT_NO_FATAL_FAILURE(ChainAtLastFrame(set, &heads));
      for (size_t i = 0; i < heads.size(); ++i) {
        EXPECT_NEAR(heads[i].x, rest[i].x, 1e-3f) << i;
        EXPECT_NEAR(heads[i].y, rest[i].y, 1e-3f) << i;
        EXPECT_NEAR(heads[i].z, rest[i].z, 1e-3f) << i;
      }
    }
}

}  // namespace
}  // namespace zt::test
