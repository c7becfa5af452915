// VMD motion files: the reader's key lists, curves and limits, the curve
// solver against hand-worked numbers, the camera sampled into key sets, the
// motion file names beside a model; and PMD and PMX characters through
// MV1LoadModel in the three physics modes.
#include <cmath>
#include <fstream>
#include <map>

#include "engine/model/model_api.h"
#include "engine/model/model_instance.h"
#include "engine/model_import/vmd_motion.h"
#include "platform/kernel/knobs.h"
#include "tests/model_import/mmd_test_util.h"

namespace zt::test {
namespace {

using VmdTest = ImportTest;

// Returns the reader's own result, 0 or -1. After a 0 the motion holds allocated lists and the
// caller must pass it to FreeVmdMotion.
int Load(VmdMotion* motion, const std::vector<unsigned char>& data) {
  return LoadVmdMotion(motion, data.data(), data.size());
}

// Keys are deliberately out of order: arm at 10 before 5, smile at 7 before 2, camera at 30 before
// 0. A reader that kept file order would fail the checks on first keys. The totals of 3 bone, 2
// morph and 2 camera keys also feed the size worked out in the truncation test.
VmdFile TwoBonesAndACamera() {
  VmdFile f;
  VmdBoneKeyDesc late{"arm", 10};
  late.position[1] = 2.0f;
  VmdBoneKeyDesc early{"arm", 5};
  early.curve[3][0] = 127;  // rotation: x1 127, y1 20: a curve
  VmdBoneKeyDesc other{"leg", 3};
  f.bones = {late, early, other};
  f.morphs = {{"smile", {7, 0.5f}}, {"smile", {2, 1.0f}}};
  VmdCameraKeyDesc c0{0};
  VmdCameraKeyDesc c1{30};
  c1.position[1] = 40.0f;
  c1.viewAngle = 20;
  f.cameras = {c1, c0};
  return f;
}

// Keys with the same name are gathered into one track and sorted by frame, so the three bone keys
// make two tracks and arm runs from 5 to 10.
TEST_F(VmdTest, KeysAreListedByFrameWithTheirCurves) {
  VmdMotion m;
  ASSERT_EQ(Load(&m, TwoBonesAndACamera().Write()), 0);
  ASSERT_EQ(m.boneTrackCount, 2);
  const VmdTrack& arm = m.boneTracks[0];
  EXPECT_STREQ(arm.name, "arm");
  EXPECT_EQ(arm.keyCount, 2);
  EXPECT_EQ(arm.firstFrame, 5u);
  EXPECT_EQ(arm.lastFrame, 10u);
  // A track stores its first key untyped, because bone and morph tracks share VmdTrack; the cast
  // must match the list the track came from.
  const auto* first = static_cast<const VmdBoneKey*>(arm.firstKey);
  EXPECT_EQ(first->frame, 5u);
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(first->next->frame, 10u);
  EXPECT_FLOAT_EQ(first->next->position.y, 2.0f);
  // 20, 20, 107, 107: linear; 127 for x1 of rotation: a curve of 3.0.
  EXPECT_EQ(first->linear[0], 1);
  EXPECT_EQ(first->linear[3], 0);
  // Each curve takes four floats, so rotation, curve 3, starts at index 12. Bytes are scaled by
  // 3/127: 127 becomes 3.0, 20 about 0.472 and 107 about 2.528.
  EXPECT_FLOAT_EQ(first->curves[12], 3.0f);
  EXPECT_FLOAT_EQ(first->curves[13], 20.0f / 127.0f * 3.0f);
  EXPECT_FLOAT_EQ(first->curves[14], 107.0f / 127.0f * 3.0f);
  ASSERT_EQ(m.morphTrackCount, 1);
  EXPECT_EQ(m.morphTracks[0].firstFrame, 2u);
  // The weight of 1.0 belongs to the key at frame 2, which the file lists second, so the value has
  // moved with its frame.
  EXPECT_FLOAT_EQ(static_cast<const VmdMorphKey*>(m.morphTracks[0].firstKey)->weight, 1.0f);
  ASSERT_NE(m.cameraTrack, nullptr);
  EXPECT_EQ(m.cameraTrack->firstKey->frame, 0u);
  // The motion's last frame is the largest over the lists: bones end at 10, morphs at 7 and the
  // camera at 30.
  EXPECT_EQ(m.lastFrame, 30u);
  FreeVmdMotion(&m);
  FreeVmdMotion(&m);  // twice is harmless
}

// Two keys on frame 4 are both kept, and the sort must be stable: frame 1 comes first, then x = 1
// and x = 2 as the file has them.
TEST_F(VmdTest, EqualFramesKeepFileOrder) {
  VmdFile f;
  VmdBoneKeyDesc a{"b", 4}, b{"b", 4}, c{"b", 1};
  a.position[0] = 1;
  b.position[0] = 2;
  f.bones = {a, b, c};
  VmdMotion m;
  ASSERT_EQ(Load(&m, f.Write()), 0);
  const auto* k = static_cast<const VmdBoneKey*>(m.boneTracks[0].firstKey);
  EXPECT_EQ(k->frame, 1u);
  EXPECT_FLOAT_EQ(k->next->position.x, 1.0f);
  EXPECT_FLOAT_EQ(k->next->next->position.x, 2.0f);
  FreeVmdMotion(&m);
}

TEST_F(VmdTest, TheCurveSolverMeetsHandWorkedPoints) {
  // Starts outside the curve's range, so a solver that wrote nothing would fail the first check.
  float y = -1;
  // With the linear flag set, the control values are ignored and y equals x. In the calls below
  // they are passed already multiplied by 3, the form in which the reader stores them.
  SolveVmdBezier(0.3f, 1, 0, 0, 0, 0, &y);
  EXPECT_FLOAT_EQ(y, 0.3f);
  // x1 = x2 = 0, y1 = y2 = 1: x(t) = t^3, so x = 0.125 is t = 0.5, where
  // y = 3(0.25)(0.5) + 3(0.5)(0.25) + 0.125 = 0.875.
  SolveVmdBezier(0.125f, 0, 0, 3, 0, 3, &y);
  EXPECT_NEAR(y, 0.875f, 2e-3);
  // The symmetric S curve passes through its middle.
  SolveVmdBezier(0.5f, 0, 3, 0, 0, 3, &y);
  EXPECT_NEAR(y, 0.5f, 1e-4);
  // A rigid inverse undoes its matrix.
  Matrix4x4 r = MakeProductMatrix(MakeRotationYMatrix(0.7f), MakeTranslationMatrix(1, 2, 3));
  Matrix4x4 inverse;
  InvertRigidMatrix(&r, &inverse);
  Matrix4x4 product = MakeProductMatrix(r, inverse);
  // In a flat 4x4 matrix the diagonal sits at 0, 5, 10 and 15, the multiples of 5, so this
  // compares the product with the identity.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(product.m[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-5) << i;
  Quaternion q = {1, 2, 2, 4}, n;  // length 5
  NormalizeQuaternion(&n, &q);
  EXPECT_FLOAT_EQ(n.x, 0.2f);
  EXPECT_FLOAT_EQ(n.z, 0.4f);
  EXPECT_FLOAT_EQ(n.w, 0.8f);
}

// The camera: one sample per frame from the first key to the last.
TEST_F(VmdTest, CameraKeysBecomeOneSamplePerFrame) {
  struct Case {
    uint32_t first, last;
  };
  // The spans give 31 samples from frame 0, 11 samples from a later start, and a single sample.
  for (Case c : {Case{0, 30}, Case{10, 20}, Case{7, 7}}) {
    SCOPED_TRACE(c.first);
    VmdFile f;
    // Key a keeps its defaults, which the checks below rely on: height 10, view angle 30 and
    // projection 0.
    VmdCameraKeyDesc a{c.first}, b{c.last};
    b.position[1] = 30.0f;
    b.viewAngle = 10;
    b.perspective = 1;
    f.cameras = {a};
    // For 7 to 7 only one key is written, so the camera has no second key to blend towards.
    if (c.last != c.first) f.cameras.push_back(b);
    VmdMotion m;
    ASSERT_EQ(Load(&m, f.Write()), 0);
    ReadModel model;
    InitReadModel(&model);
    ReadModelAnimSet* set = AddReadModelAnimSet(&model, "Anim000");
    ASSERT_EQ(ConvertVmdCamera(&m, &model, "Camera", set), 0);
    ASSERT_EQ(model.frameCount, 1);
    EXPECT_STREQ(model.firstFrame->name, "Camera");
    ASSERT_EQ(model.keySetCount, 5);
    const int samples = static_cast<int>(c.last - c.first + 1);
    // The order of the key sets is part of the check: position is first, view angle fourth and
    // projection fifth. The walk below and the next->next->next chain both depend on it.
    const uint8_t types[5] = {kReadKeyVector, kReadKeyVector, kReadKeyFloatB, kReadKeyFloatB, kReadKeyFloatA};
    int s = 0;
    for (ReadModelKeySet* k = model.firstKeySet; k; k = k->next, ++s) {
      EXPECT_EQ(k->keyCount, samples);
      EXPECT_EQ(k->type, types[s]);
      // Times are the motion's own frame numbers, not counted from the first key: the span 10 to
      // 20 starts at 10.0.
      EXPECT_FLOAT_EQ(k->times[0], static_cast<float>(c.first));
      EXPECT_FLOAT_EQ(k->times[samples - 1], static_cast<float>(c.last));
    }
    if (samples > 1) {
      // Linear curves: halfway up in position and view angle; the
      // projection is the earlier key's until the last sample.
      const int mid = samples / 2;
      // For 31 samples mid is 15 and r = 15/30 = 0.5, so the height is 10 + 10 = 20 and the view
      // angle 30 - 10 = 20. For 11 samples mid is 5 and r is again 0.5.
      const float r = static_cast<float>(mid) / static_cast<float>(samples - 1);
      const ReadModelKeySet* position = model.firstKeySet;
      EXPECT_NEAR(static_cast<const Vector3*>(position->keys)[mid].y, 10.0f + 20.0f * r, 1e-4);
      const ReadModelKeySet* view = position->next->next->next;
      EXPECT_NEAR(static_cast<const float*>(view->keys)[mid], 30.0f - 20.0f * r, 1e-4);
      const ReadModelKeySet* projection = view->next;
      // Projection is a switch and is not blended: it stays 0 at the middle, where a blend would
      // give 0.5, and becomes 1 on the last sample.
      EXPECT_FLOAT_EQ(static_cast<const float*>(projection->keys)[mid], 0.0f);
      EXPECT_FLOAT_EQ(static_cast<const float*>(projection->keys)[samples - 1], 1.0f);
    }
    TermReadModel(&model);
    FreeVmdMotion(&m);
  }
}

TEST_F(VmdTest, BadFilesAreRefusedWithTheirLine) {
  struct Case {
    const char* what;
    std::vector<unsigned char> data;
    const char* line;
  };
  VmdFile old;
  old.signature = "Vocaloid Motion Data file";
  VmdFile many;
  // Names must differ, since equal names would share one track. 2,049 of them is one more than the
  // limit.
  for (int i = 0; i < 2049; ++i) many.bones.push_back({"b" + std::to_string(i), 0});
  VmdFile manyMorphs;
  for (int i = 0; i < 2049; ++i) manyMorphs.morphs.push_back({"m" + std::to_string(i), {0, 0.0f}});
  VmdFile late;
  // One frame past the default cap of 1,000,000, the nearest value that must be refused.
  late.bones = {{"b", 1000001}};
  VmdFile nan;
  nan.morphs = {{"m", {0, std::nanf("")}}};
  std::vector<unsigned char> huge = TwoBonesAndACamera().Write();
  // Offset 50 holds the bone key count, after the 50 header bytes. It claims 2,147,483,647 keys of
  // 111 bytes each, a product that does not fit in 32 bits, while the file holds three.
  Poke32(&huge, 50, 0x7FFFFFFF);
  const Case cases[] = {
      {"an older version", old.Write(), "対応していない VMD バージョンです"},
      {"2,049 bones", many.Write(), "ボーンの種類が 2048 を超えています"},
      {"2,049 morphs", manyMorphs.Write(), "表情の種類が 2048 を超えています"},
      {"a frame past the cap", late.Write(), "最終フレーム 1000001 が上限 1000000 を超えています"},
      {"a weight that is not a number", nan.Write(), "キーの値が不正です"},
      {"a bone key count past the file", huge, "ファイルのデータが途中で終わっています"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh capture per case, so a line logged by an earlier case cannot satisfy this one.
    LogCapture log;
    VmdMotion m;
    EXPECT_EQ(Load(&m, c.data), -1);
    // A refused load leaves the track pointer null, which is why nothing is freed in this loop.
    EXPECT_EQ(m.boneTracks, nullptr);
    EXPECT_NE(log.text().find(std::string("VMD Load Error : ") + c.line), std::string::npos) << log.text();
  }
  // A lower cap for the bake.
  SetVmdFrameCap(20);
  VmdMotion m;
  // The bones end at frame 10, within the cap of 20; it is the camera key at 30 that makes the
  // load fail.
  EXPECT_EQ(Load(&m, TwoBonesAndACamera().Write()), -1);
  // Zero brings back the default. The cap outlives the motion it was set for, so leaving 20 in
  // place would make later loads in this process fail.
  SetVmdFrameCap(0);
  EXPECT_EQ(GetVmdFrameCap(), kDefaultVmdFrameCap);
}

TEST_F(VmdTest, EveryCutIsRefusedOrReadsWhatItHolds) {
  const std::vector<unsigned char> whole = TwoBonesAndACamera().Write();
  LogCapture log;
  // Tries each shorter length from empty up to one byte less than the whole file.
  for (size_t length = 0; length < whole.size(); ++length) {
    // The copy is exactly as long as the cut, so the bytes removed are not sitting behind the
    // buffer for the reader to find.
    std::vector<unsigned char> cut(whole.begin(), whole.begin() + static_cast<long>(length));
    VmdMotion m;
    // The shortest prefix allowed to load is 50 + 4 + 333 + 4 + 46 = 437 bytes: header, bone
    // count, three bone keys, morph count and two morph keys. Longer cuts may load or fail.
    if (Load(&m, cut) == 0) {
      // Only files ending after the morph keys or camera keys load.
      EXPECT_GE(length, 50u + 4 + 3 * 111 + 4 + 2 * 23) << length;
      FreeVmdMotion(&m);
    }
  }
}

TEST_F(VmdTest, AFailedAllocationLeavesNothing) {
  const std::vector<unsigned char> data = TwoBonesAndACamera().Write();
  LogCapture log;
  const int blocks = GetAllocatedMemoryCount();
  int result = -1;
  // Each round lets one more allocation through before the failure, so the failing point moves
  // along the load until nothing fails. The limit of 20 ends the loop if success never comes, and
  // the check after it then reports that.
  for (long successes = 0; result < 0 && successes < 20; ++successes) {
    plat::knobs::SetHeapFailAfter(successes);
    VmdMotion m;
    result = Load(&m, data);
    // Failures are switched off again before the motion is freed and the block count is compared.
    plat::knobs::SetHeapFailAfter(-1);
    if (result == 0) FreeVmdMotion(&m);
    // Holds after failure and success alike: a failed load has released its partial lists itself,
    // since only a successful one is freed here.
    EXPECT_EQ(GetAllocatedMemoryCount(), blocks) << successes;
  }
  EXPECT_EQ(result, 0);
  // Each text belongs to a different failed allocation, so finding them shows that the rounds
  // really reached the bone, morph and camera steps.
  for (const char* line : {"ノード情報格納用", "アニメーションキーを格納する", "表情キーセット情報格納用",
                           "表情キーを格納する", "カメラキーセット情報格納用", "カメラアニメーションキーを格納する"})
    EXPECT_NE(log.text().find(line), std::string::npos) << line;
  // The camera's key sets, each allocation failing in turn.
  VmdMotion m;
  ASSERT_EQ(Load(&m, data), 0);
  result = -1;
  for (long successes = 0; result < 0 && successes < 40; ++successes) {
    ReadModel model;
    InitReadModel(&model);
    // The model and its set are built before failures are armed, so the failures counted fall
    // inside ConvertVmdCamera.
    ReadModelAnimSet* set = AddReadModelAnimSet(&model, "Anim000");
    plat::knobs::SetHeapFailAfter(successes);
    result = ConvertVmdCamera(&m, &model, "Camera", set);
    plat::knobs::SetHeapFailAfter(-1);
    // Runs after failed rounds too, so the model must be left in a state that TermReadModel can
    // take apart even when the conversion stopped halfway.
    TermReadModel(&model);
  }
  EXPECT_EQ(result, 0);
  FreeVmdMotion(&m);
  for (const char* line : {"カメラ用フレームオブジェクト", "カメラ用アニメーションの追加",
                           "アニメーションカメラ座標キーセット", "アニメーションカメラ回転キーセット",
                           "カメラ座標アニメーションキータイム", "カメラ射影アニメーションキーを格納する"})
    EXPECT_NE(log.text().find(line), std::string::npos) << line;
}

// Motion files beside a model, by name, in a folder and through a loader.
TEST_F(VmdTest, MotionFileNamesCarryLoopGravityAndNumbers) {
  ScratchCurrentDir here("zt_vmd_names");
  ASSERT_TRUE(here.entered());
  const std::vector<unsigned char> motion = TwoBonesAndACamera().Write();
  for (const char* name : {"chara000L.vmd", "chara001.vmd", "chara002G5.vmd", "chara003G300.vmd", "chara004GXMZP.vmd",
                           "chara005G99999999999999999.vmd", "chara006GYM.vmd", "other007.vmd"})
    std::ofstream(here.host() + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(motion.data()), static_cast<std::streamsize>(motion.size()));
  struct Case {
    int number;
    int found, loop, g, gravityFlag;
    Vector3 gravity;
  };
  // An L sets the loop flag and G5 gives 5. G300 and the long run of digits leave g at -1, yet
  // their files are still found. Axis letters take a sign: XMZP means x negative and z positive.
  // Number 7 exists only under another model's name, so it is not found.
  const Case cases[] = {
      // clang-format off
      {0, 1, 1, -1, 0, {0, 0, 0}},          {1, 1, 0, -1, 0, {0, 0, 0}},
      {2, 1, 0, 5, 0, {0, 0, 0}},           {3, 1, 0, -1, 0, {0, 0, 0}},
      {4, 1, 0, -1, 1, {-122.5f, 0, 122.5f}}, {5, 1, 0, -1, 0, {0, 0, 0}},
      {6, 1, 0, -1, 1, {0, -122.5f, 0}},    {7, 0, 0, -1, 0, {0, 0, 0}},
      // clang-format on
  };
  const std::string folder = here.windows();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    void* data = nullptr;
    // The outputs start with values the cases do not expect, so they must be written on each call,
    // including number 7, where nothing is found.
    int size = 0, loop = -1, g = 0, flag = -1;
    // The strength gives the size and the letter gives the sign: with -122.5 passed in, M yields
    // -122.5 and P yields +122.5.
    float strength = -122.5f;
    Vector3 gravity = {9, 9, 9};
    EXPECT_EQ(FindModelVmdFiles(&data, &size, c.number, nullptr, "chara", 5, folder.c_str(), &loop, &strength, &g,
                                &flag, &gravity),
              c.found);
    EXPECT_EQ(loop, c.loop);
    EXPECT_EQ(g, c.g);
    EXPECT_EQ(flag, c.gravityFlag);
    EXPECT_FLOAT_EQ(gravity.x, c.gravity.x);
    EXPECT_FLOAT_EQ(gravity.y, c.gravity.y);
    EXPECT_FLOAT_EQ(gravity.z, c.gravity.z);
    if (c.found) {
      EXPECT_EQ(size, static_cast<int>(motion.size()));
      VmdMotion m;
      // Loading the returned bytes shows that the buffer holds the motion itself and not merely
      // the right size. The buffer belongs to the caller, so MemFree follows.
      EXPECT_EQ(LoadVmdMotion(&m, data, static_cast<uint64_t>(size)), 0);
      FreeVmdMotion(&m);
      MemFree(data);
    }
  }
  // A wildcard in the model's name does not widen the search.
  void* data = nullptr;
  int size = 0, loop, g, flag;
  float strength = -1;
  Vector3 gravity;
  // Treated as a pattern, "*" with number 1 would match chara001.vmd in this folder; the result
  // must be 0.
  EXPECT_EQ(FindModelVmdFiles(&data, &size, 1, nullptr, "*", 1, folder.c_str(), &loop, &strength, &g, &flag, &gravity),
            0);
}

TEST_F(VmdTest, WithoutAFolderTheLoaderIsAskedForTheLoopedNameFirst) {
  // The loader callbacks are lambdas without captures, so they reach these variables only because
  // they are static. Statics survive a repeated run, hence the assignment and clear below.
  static std::map<std::string, int> files;
  static std::vector<std::string> asked;
  files = {{"m000L.vmd", 1}, {"m000.vmd", 2}, {"m001.vmd", 3}};
  asked.clear();
  static int released = 0;
  ModelUserFileLoader loader = {[](const char* name, void** data, int* size, void*) {
                                  // Names are recorded before the lookup, so refused requests show
                                  // up in the final list too.
                                  asked.push_back(name);
                                  auto it = files.find(name);
                                  if (it == files.end()) return -1;
                                  *data = &it->second;
                                  *size = 4;
                                  return 0;
                                },
                                [](void*, void*) { return ++released; }, nullptr};
  void* data = nullptr;
  int size = 0, loop, g, flag;
  float strength = -1;
  Vector3 gravity;
  // Both m000L.vmd and m000.vmd exist. The value 1 shows that the looped file wins, and the plain
  // name is then not asked for.
  ASSERT_EQ(FindModelVmdFiles(&data, &size, 0, &loader, "m", 1, nullptr, &loop, &strength, &g, &flag, &gravity), 1);
  EXPECT_EQ(*static_cast<int*>(data), 1);
  EXPECT_EQ(loop, 1);
  // There is no m001L.vmd, so the search falls back to the plain name, and loop is written back to
  // 0.
  ASSERT_EQ(FindModelVmdFiles(&data, &size, 1, &loader, "m", 1, nullptr, &loop, &strength, &g, &flag, &gravity), 1);
  EXPECT_EQ(*static_cast<int*>(data), 3);
  EXPECT_EQ(loop, 0);
  EXPECT_EQ(FindModelVmdFiles(&data, &size, 2, &loader, "m", 1, nullptr, &loop, &strength, &g, &flag, &gravity), 0);
  // Five requests for three searches: one for number 0, which hits at once, and two each for 1 and
  // 2.
  EXPECT_EQ(asked, (std::vector<std::string>{"m000L.vmd", "m001L.vmd", "m001.vmd", "m002L.vmd", "m002.vmd"}));
}

// PMD and PMX characters through MV1LoadModel: bodies and joints only with
// run-time physics.
class MmdLoadTest : public ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    static const ModelReader kImporters[] = {&LoadPmxModel, &LoadPmdModel};
    SetModelImporters(kImporters, 2);
  }
  void TearDown() override {
    SetModelImporters(nullptr, 0);
    ImportTest::TearDown();
  }
};

TEST_F(MmdLoadTest, CharactersLoadInEveryPhysicsMode) {
  ScratchCurrentDir here("zt_mmd_load");
  ASSERT_TRUE(here.entered());
  const std::vector<unsigned char> pmd = MmdModel::Character().Pmd();
  const std::vector<unsigned char> pmx = MmdModel::PmxCharacter().Pmx();
  std::ofstream(here.host() + "/chara.pmd", std::ios::binary)
      .write(reinterpret_cast<const char*>(pmd.data()), static_cast<std::streamsize>(pmd.size()));
  std::ofstream(here.host() + "/chara.pmx", std::ios::binary)
      .write(reinterpret_cast<const char*>(pmx.data()), static_cast<std::streamsize>(pmx.size()));
  LogCapture log;
  for (const char* file : {"chara.pmd", "chara.pmx"})
    for (ModelPhysicsMode mode : {ModelPhysicsMode::kBake, ModelPhysicsMode::kNone, ModelPhysicsMode::kRunTime}) {
      SCOPED_TRACE(testing::Message() << file << " mode " << static_cast<int>(mode));
      ModelLoadSettings settings;
      // Starts from the current load settings and changes the physics mode alone, so a difference
      // between rounds comes from the mode.
      MV1CopyLoadSettings(&settings);
      settings.physicsMode = mode;
      const int model = MV1LoadModelWithParams(&settings, file, 0);
      ASSERT_GE(model, 0) << log.text();
      const ModelBaseRecord& b = *GetModelRecord(model)->base;
      EXPECT_EQ(b.frameCount, 7);
      EXPECT_EQ(b.shapeCount, 2);
      // Only the run-time mode keeps the two bodies and their joint. Frames, shapes and triangles
      // must be the same in the three modes and for both file formats.
      EXPECT_EQ(b.rigidBodyCount, mode == ModelPhysicsMode::kRunTime ? 2 : 0);
      EXPECT_EQ(b.jointCount, mode == ModelPhysicsMode::kRunTime ? 1 : 0);
      EXPECT_EQ(b.totalTriangles, 4);
      MV1ReleaseModel(model);
    }
}

}  // namespace
}  // namespace zt::test
