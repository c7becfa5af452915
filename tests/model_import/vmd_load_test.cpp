// Models with motions beside them, and motion files alone, through
// MV1LoadModel: the sets each motion becomes, the camera frames, and a
// motion that fails while the model still loads.
#include <fstream>
#include <string>
#include <vector>

#include "engine/model/animation.h"
#include "engine/model/frame_matrices.h"
#include "engine/model/model_api.h"
#include "engine/model/model_instance.h"
#include "engine/model/model_load.h"
#include "engine/model_import/mmd_bones.h"
#include "engine/model_import/vmd_bake.h"
#include "tests/model_import/import_fixture.h"
#include "tests/model_import/mmd_fixture.h"
#include "tests/test_util.h"

namespace zt::test {
namespace {

// Readers are registered for the length of one test, with the motion reader after the two model
// readers. A test writes its files into a scratch current folder, loads them by bare name through
// MV1LoadModel, and checks the base record behind the returned handle.
class VmdLoadTest : public ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    // Static, so the table outlives SetUp whether SetModelImporters copies it or keeps the
    // pointer. The count of 3 must follow the list.
    static const ModelReader kImporters[] = {&LoadPmxModel, &LoadPmdModel, &LoadVmdMotionModel};
    SetModelImporters(kImporters, 3);
  }
  void TearDown() override {
    SetModelImporters(nullptr, 0);
    ImportTest::TearDown();
  }
};

// The unnamed stream closes at the end of the statement, so the file is complete before the load
// that follows. Binary mode keeps newline bytes from being translated.
void Write(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The bone key at frame 12 gives the motion its length with or without a camera; the camera keys
// span the same frames, 0 to 12.
VmdFile Motion(bool camera) {
  VmdFile m;
  VmdBoneKeyDesc k;
  k.name = "legIK";
  k.frame = 12;
  m.bones = {k};
  if (camera) {
    VmdCameraKeyDesc c0, c1;
    c0.frame = 0;
    c1.frame = 12;
    m.cameras = {c0, c1};
  }
  return m;
}

// The record is dereferenced at once, so callers check the handle first, and they finish with the
// result before MV1ReleaseModel.
const ModelBaseRecord* BaseOf(int model) { return GetModelRecord(model)->base; }

// Names come out in index order, so one comparison covers the count, the names and their sequence.
std::vector<std::string> SetNames(const ModelBaseRecord& b) {
  std::vector<std::string> out;
  for (int i = 0; i < b.animSetCount; ++i) out.push_back(b.animSets[i].name);
  return out;
}

// Frames without a name are passed over. A result of -1 lets a test check that a frame is absent.
int FrameNamed(const ModelBaseRecord& b, const std::string& name) {
  for (int i = 0; i < b.frameCount; ++i)
    if (b.frames[i].name && name == b.frames[i].name) return i;
  return -1;
}

// Entries that drive no frame are skipped. The set index is not checked here and must be below
// animSetCount.
bool Animates(const ModelBaseRecord& b, int set, const std::string& frame) {
  const ModelBaseAnimSet& s = b.animSets[set];
  for (int a = 0; a < s.animCount; ++a)
    if (s.anims[a].frame && frame == s.anims[a].frame->name) return true;
  return false;
}

TEST_F(VmdLoadTest, ModelsTakeTheMotionsBesideThem) {
  MmdModel model = MmdModel::Character();
  model.bodies[1].mode = 1;  // the head's body falls with the head
  MmdModel pmx = MmdModel::PmxCharacter();
  pmx.bodies[1].mode = 1;
  ScratchCurrentDir here("zt_vmd_load");
  ASSERT_TRUE(here.entered());
  Write(here.host() + "/chara.pmd", model.Pmd());
  Write(here.host() + "/chara.pmx", pmx.Pmx());
  Write(here.host() + "/chara000.vmd", Motion(false).Write());
  // The number in the file name reappears in the set and camera names, but the L does not:
  // chara001L.vmd gives Anim001 and Camera001.
  Write(here.host() + "/chara001L.vmd", Motion(true).Write());
  // Both models share the stem "chara", so the same two motions serve each of them.
  for (const char* file : {"chara.pmd", "chara.pmx"}) {
    SCOPED_TRACE(file);
    LogCapture log;
    const int handle = MV1LoadModel(file);
    ASSERT_GE(handle, 0) << log.text();
    const ModelBaseRecord& b = *BaseOf(handle);
    EXPECT_EQ(SetNames(b), (std::vector<std::string>{"Anim000", "Anim001"}));
    const int camera = FrameNamed(b, "Camera001");
    EXPECT_GE(camera, 0);
    EXPECT_EQ(FrameNamed(b, "Camera000"), -1);
    // The looped motion has the camera and the head's body baked in.
    EXPECT_TRUE(Animates(b, 1, "head"));
    EXPECT_TRUE(Animates(b, 1, "Camera001"));
    // The camera frame belongs to the whole model, yet only the set made from its own motion moves
    // it.
    EXPECT_FALSE(Animates(b, 0, "Camera001"));
    MV1ReleaseModel(handle);
  }
}

TEST_F(VmdLoadTest, AMotionFileAloneIsACameraModel) {
  ScratchCurrentDir here("zt_vmd_load");
  ASSERT_TRUE(here.entered());
  Write(here.host() + "/camera.vmd", Motion(true).Write());
  Write(here.host() + "/bones.vmd", Motion(false).Write());
  Write(here.host() + "/junk.bin", std::vector<unsigned char>(64, 'x'));
  LogCapture log;
  const int handle = MV1LoadModel("camera.vmd");
  ASSERT_GE(handle, 0) << log.text();
  const ModelBaseRecord& b = *BaseOf(handle);
  // The name camera.vmd carries no number; the single set and its camera are still numbered 000.
  EXPECT_EQ(SetNames(b), std::vector<std::string>{"Anim000"});
  ASSERT_EQ(b.frameCount, 1);
  EXPECT_STREQ(b.frames[0].name, "Camera000");
  EXPECT_EQ(b.animSets[0].length, 12.0f);
  MV1ReleaseModel(handle);
  const int bones = MV1LoadModel("bones.vmd");
  ASSERT_GE(bones, 0) << log.text();
  // Without camera keys a lone motion yields no frames, but its set is still there.
  EXPECT_EQ(BaseOf(bones)->frameCount, 0);
  EXPECT_EQ(SetNames(*BaseOf(bones)), std::vector<std::string>{"Anim000"});
  MV1ReleaseModel(bones);
  // Whatever no reader takes ends with the motion reader's line.
  log.Clear();
  EXPECT_EQ(MV1LoadModel("junk.bin"), -1);
  EXPECT_NE(log.text().find("VMD Load Error : 対応していない VMD バージョンです"), std::string::npos);
}

// The broken motion sits between two good ones. Only Anim000 survives, which shows that the search
// ends at the first failure instead of skipping to chara002.vmd.
TEST_F(VmdLoadTest, AFailingMotionLeavesTheOnesBeforeIt) {
  ScratchCurrentDir here("zt_vmd_load");
  ASSERT_TRUE(here.entered());
  VmdFile broken = Motion(false);
  broken.signature = "Vocaloid Motion Data file";
  Write(here.host() + "/chara.pmx", MmdModel::PmxCharacter().Pmx());
  Write(here.host() + "/chara000.vmd", Motion(true).Write());
  Write(here.host() + "/chara001.vmd", broken.Write());
  Write(here.host() + "/chara002.vmd", Motion(true).Write());
  LogCapture log;
  const int handle = MV1LoadModel("chara.pmx");
  ASSERT_GE(handle, 0) << log.text();
  const ModelBaseRecord& b = *BaseOf(handle);
  EXPECT_EQ(SetNames(b), std::vector<std::string>{"Anim000"});
  EXPECT_GE(FrameNamed(b, "Camera000"), 0);
  EXPECT_EQ(FrameNamed(b, "Camera002"), -1);
  EXPECT_NE(log.text().find("VMD Load Error : 対応していない VMD バージョンです"), std::string::npos);
  MV1ReleaseModel(handle);
}

TEST_F(VmdLoadTest, TheRuntimePlaysABakedPlainBoneThroughItsKeys) {
  ScratchCurrentDir here("zt_vmd_load");
  ASSERT_TRUE(here.entered());
  struct Pose {
    uint32_t frame;
    Vector3 position;
    Quaternion rotation;
  };
  // Each rotation has length 1 to within rounding: 0.04 + 0.09 + 0.01 + 0.86 = 1 for the second,
  // four times 0.25 for the third.
  const Pose poses[] = {{0, {0, 0, 0}, {0, 0, 0, 1}},
                        {10, {1, 2, 3}, {0.2f, 0.3f, 0.1f, 0.9273618f}},
                        {20, {-1, 0, 2}, {-0.5f, 0.5f, 0.5f, 0.5f}}};
  VmdFile motion;
  for (const Pose& p : poses) {
    VmdBoneKeyDesc k;
    k.name = "head";
    k.frame = p.frame;
    k.position[0] = p.position.x;
    k.position[1] = p.position.y;
    k.position[2] = p.position.z;
    k.rotation[0] = p.rotation.x;
    k.rotation[1] = p.rotation.y;
    k.rotation[2] = p.rotation.z;
    k.rotation[3] = p.rotation.w;
    const unsigned char curve[4] = {90, 10, 30, 120};  // not a straight line
    for (auto& c : k.curve) std::memcpy(c, curve, 4);
    motion.bones.push_back(k);
  }
  Write(here.host() + "/chara.pmd", MmdModel::Character().Pmd());
  Write(here.host() + "/chara000.vmd", motion.Write());
  LogCapture log;
  const int model = MV1LoadModel("chara.pmd");
  ASSERT_GE(model, 0) << log.text();
  ModelRecord* record = GetModelRecord(model);
  const int head = FrameNamed(*record->base, "head");
  ASSERT_GE(head, 0);
  const int slot = MV1InstallAnimation(model, 0, 1.0f);
  ASSERT_GE(slot, 0);
  // Poses are read exactly on the key frames, where the curves between keys have no say, so the
  // expected matrix needs only the key's own values.
  for (const Pose& p : poses) {
    MV1SetInstalledAnimationTime(model, slot, static_cast<float>(p.frame));
    // World matrices are rebuilt after the time is set; otherwise the comparison would read the
    // previous pose.
    MV1RefreshModelMatrices(record);
    // The head hangs 5 above the centre, which stays at its bind place 10 up.
    const float l = std::sqrt(p.rotation.x * p.rotation.x + p.rotation.y * p.rotation.y + p.rotation.z * p.rotation.z +
                              p.rotation.w * p.rotation.w);
    const Quaternion q = {p.rotation.x / l, p.rotation.y / l, p.rotation.z / l, p.rotation.w / l};
    // The 15 is 10 for the centre plus 5 for the head, so the key at frame 10 puts the head at (1,
    // 17, 3).
    const Vector3 t = {p.position.x, p.position.y + 15.0f, p.position.z};
    Matrix4x4 expected;
    BuildQuaternionMatrix(&expected, &q, &t);
    const Matrix4x3& w = record->frames[head].worldMatrix;
    // The two matrices are stored transposed to each other. Row r, column c of the 3x4 world
    // matrix is element 4c + r of the 4x4 one, so the y translation w.m[1][3] meets m[13].
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(w.m[r][c], expected.m[4 * c + r], 1e-5) << "frame " << p.frame << " " << r << c;
  }
  MV1ReleaseModel(model);
}

}  // namespace
}  // namespace zt::test
