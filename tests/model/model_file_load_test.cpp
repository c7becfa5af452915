// MV1LoadModel through the file functions on the stand-in's Z: drive:
// synchronous and as the loading job "MV1LoadModel", the path split, the
// settings passes with the settings' stored numbers, the default size limit,
// and loads that fail without leaving a handle.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

#include "engine/base/async_load.h"
#include "engine/files/archive_manager.h"
#include "engine/files/files.h"
#include "engine/model/model_api.h"
#include "engine/model/model_core.h"
#include "engine/model/model_load.h"
#include "engine/model/model_system.h"
#include "platform/kernel/kernel.h"
#include "tests/image/image_test_util.h"
#include "tests/load_failures.h"
#include "tests/model/model_fixture.h"
#include "tests/model_desc/mv1_writer.h"
#include "tests/wait_until.h"

namespace zt::test {
namespace {

class ModelFileLoadTest : public ModelSystemTest {
 protected:
  void SetUp() override {
    ModelSystemTest::SetUp();
    ASSERT_TRUE(here_.entered());
  }
  void Write(const std::string& relative, const std::vector<uint8_t>& bytes) {
    std::string path = here_.host() + "/" + relative;
    for (size_t at = path.find('/', here_.host().size() + 1); at != std::string::npos; at = path.find('/', at + 1))
      mkdir(path.substr(0, at).c_str(), 0700);
    WriteWholeFile(path, bytes);
  }
  static int ModelHandles() { return ModelCore().system.modelManager.count; }
  static int BaseHandles() { return ModelCore().system.baseManager.count; }

  ScratchCurrentDir here_{"zt_model_load"};
  LogCapture log_;
};

TEST_F(ModelFileLoadTest, PathsSplitIntoFolderAndName) {
  std::string cwd = here_.windows();
  struct Case {
    const char* path;
    std::string folder;
    const char* name;
  };
  const Case cases[] = {
      {"GameData\\Model\\Car\\car1.mqo", cwd + "\\GameData\\Model\\Car", "car1"},
      {"GameData/Model/car1.body.mqo", cwd + "\\GameData\\Model", "car1.body"},
      {"track.mqo", cwd, "track"},
      {"Z:\\model.mqo", "Z:\\", "model"},
      {"noext", cwd, "noext"},
      // The trail byte of "ソ" is a backslash, and no separator.
      {"\x83\x5C.mv1", cwd, "\x83\x5C"},
      {"\x83\x5C\\car.mv1", cwd + "\\\x83\x5C", "car"},
  };
  for (const Case& c : cases) {
    char name[kPathBufferSize], folder[kPathBufferSize];
    MV1SplitModelPath(c.path, name, folder);
    EXPECT_EQ(std::string(folder), c.folder) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
  }
}

TEST_F(ModelFileLoadTest, ASynchronousLoadGivesAReadyModel) {
  Write("GameData/Model/car.mv1", modeldesc::WriteMv1(SmallTree()));
  int model = MV1LoadModel("GameData\\Model\\car.mv1");
  ASSERT_GE(model, 0) << log_.text();
  EXPECT_EQ(MV1GetFrameCount(model), 4);
  const ModelBaseRecord* base = GetModelRecord(model)->base;
  EXPECT_STREQ(base->name, "car");
  EXPECT_EQ(std::string(base->folder), here_.windows() + "\\GameData\\Model/");
  EXPECT_STREQ(base->path, "GameData\\Model\\car.mv1");
  EXPECT_EQ(base->referenceCount, 1);
  EXPECT_EQ(MV1ReleaseModel(model), 0);
  EXPECT_EQ(BaseHandles(), 0);
}

TEST_F(ModelFileLoadTest, LoadSettingsRunTheMeshPasses) {
  // A cube with one normal per corner: recomputed it has one per face
  // corner group, 24; merged first, its vertices stay 8 before that.
  Write("cube.mv1", modeldesc::WriteMv1(SmallTree()));
  ModelLoadSettings settings;
  MV1CopyLoadSettings(&settings);
  EXPECT_EQ(settings.smoothingAngle, 1.5620697f);
  settings.recalculateNormals = 1;
  settings.mergeVertices = 1;
  int model = MV1LoadModelWithParams(&settings, "cube.mv1", 0);
  ASSERT_GE(model, 0);
  const ModelBaseFrame& frame = GetModelRecord(model)->base->frames[0];
  EXPECT_EQ(frame.normalCount, 24);
  EXPECT_EQ(frame.rebuildNormals, 1);
  EXPECT_EQ(frame.meshes[0].vertexCount, 24);
  MV1ReleaseModel(model);
}

TEST_F(ModelFileLoadTest, FailedLoadsLeaveNoHandle) {
  WriteWholeFile(here_.host() + "/notes.txt", {'n', 'o', 't', 'e', 's'});
  LoadFailureWatch watch;
  EXPECT_EQ(MV1LoadModel("missing.mv1"), -1);
  EXPECT_NE(log_.text().find("モデルファイル missing.mv1 が読み込めませんでした"), std::string::npos);
  log_.Clear();
  EXPECT_EQ(MV1LoadModel("notes.txt"), -1);
  EXPECT_EQ(log_.text(), "");  // no reader took it, none says why
  // The program is told of both.
  EXPECT_EQ(watch.told(), (std::vector<std::string>{"missing.mv1", "notes.txt"}));
  // A file that reads short is one that cannot be read.
  Write("short.mv1", modeldesc::WriteMv1(SmallTree()));
  static FileFunctionTable shortReads;
  shortReads = *GetFileFunctionTable();
  shortReads.Read = [](void* buffer, size_t size, size_t count, StreamHandle file) {
    size_t read = GetArchiveFileFunctions()->Read(buffer, size, count, file);
    return read > 0 ? read - 1 : 0;
  };
  SetFileFunctionTable(&shortReads);
  EXPECT_EQ(MV1LoadModel("short.mv1"), -1);
  SetFileFunctionTable(nullptr);
  EXPECT_NE(log_.text().find("モデルファイル short.mv1 が読み込めませんでした"), std::string::npos);
  EXPECT_EQ(ModelHandles(), 0);
  EXPECT_EQ(BaseHandles(), 0);
}

// The physics modes are 32-bit numbers that callers pass as such: 0 bakes
// the physics into the motions, 1 loads none, 2 keeps it for run time. A
// fresh snapshot bakes, and every other setting but the smoothing angle is 0.
TEST_F(ModelFileLoadTest, PhysicsModesKeepTheirNumbersAndTheDefaultBakes) {
  static_assert(sizeof(ModelPhysicsMode) == 4);
  const std::pair<ModelPhysicsMode, int32_t> modes[] = {
      {ModelPhysicsMode::kBake, 0}, {ModelPhysicsMode::kNone, 1}, {ModelPhysicsMode::kRunTime, 2}};
  for (const auto& [mode, number] : modes) EXPECT_EQ(static_cast<int32_t>(mode), number);

  ModelLoadSettings settings;
  std::memset(&settings, 0x5A, sizeof settings);
  MV1CopyLoadSettings(&settings);
  EXPECT_EQ(static_cast<int32_t>(settings.physicsMode), 0);
  EXPECT_EQ(settings.recalculateNormals, 0);
  EXPECT_EQ(settings.mergeVertices, 0);
  EXPECT_EQ(settings.gravitySet, 0);
  EXPECT_EQ(settings.gravity, 0.0f);
  EXPECT_EQ(settings.motionNameSet, 0);
  EXPECT_EQ(settings.smoothingAngle, 1.5620697f);
}

// Without a lowered limit a load takes files of up to 256 MiB. The files are
// sparse: a few bytes of text, then zeros up to the size. One past the limit
// is refused before it is read ("cannot be read"); one at the limit is read
// whole and then left by every reader, which says nothing.
TEST_F(ModelFileLoadTest, TheDefaultSizeLimitIs256MiB) {
  constexpr uint64_t kLimit = uint64_t{256} << 20;
  EXPECT_EQ(GetMaxModelBytes(), kLimit);
  struct Case {
    const char* name;
    uint64_t bytes;
    bool refusedUnread;
  };
  const Case cases[] = {{"over.mv1", kLimit + 1, true}, {"at.mv1", kLimit, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = here_.host() + "/" + c.name;
    WriteWholeFile(path, {'n', 'o', 't', 'e', 's'});
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.bytes)), 0);
    log_.Clear();
    EXPECT_EQ(MV1LoadModel(c.name), -1);
    const bool unread =
        log_.text().find(std::string("モデルファイル ") + c.name + " が読み込めませんでした") != std::string::npos;
    EXPECT_EQ(unread, c.refusedUnread) << log_.text();
    std::remove(path.c_str());
  }
  EXPECT_EQ(ModelHandles(), 0);
}

TEST_F(ModelFileLoadTest, AnAsynchronousLoadIsRefusedUntilItsJobEnds) {
  Write("car.mv1", modeldesc::WriteMv1(SmallTree()));
  ASSERT_EQ(InitAsyncLoad(plat::GetCurrentThreadId()), 0);
  SetAsyncLoadFlag(1);
  // Queued while no loading thread runs: the handle is pending.
  int model = MV1LoadModel("car.mv1");
  int failing = MV1LoadModel("gone.mv1");
  SetAsyncLoadFlag(0);
  ASSERT_GE(model, 0);
  ASSERT_GE(failing, 0);
  EXPECT_EQ(GetAsyncLoadJobCount(), 2);
  EXPECT_EQ(MV1GetFrameCount(model), -1);
  EXPECT_EQ(MV1CopyModel(model), -1);
  // The job carries its own copy of the path.
  ASSERT_EQ(StartAsyncLoadThreads(2), 0);
  ASSERT_TRUE(test::WaitUntil([] { return GetAsyncLoadJobCount() == 0; }, [] { ProcessMainThreadRequests(); }));
  StopAsyncLoadThreads();
  TermAsyncLoad();
  EXPECT_EQ(MV1GetFrameCount(model), 4);
  EXPECT_EQ(MV1GetFrameCount(failing), -1);
  EXPECT_EQ(ModelHandles(), 1);
  MV1ReleaseModel(model);
}

TEST_F(ModelFileLoadTest, NothingLoadsWhileTheModelSystemIsDown) {
  Write("car.mv1", modeldesc::WriteMv1(SmallTree()));
  TerminateModelSystem();
  EXPECT_EQ(MV1LoadModel("car.mv1"), -1);
  ModelLoadSettings settings{};
  EXPECT_EQ(MV1LoadModelFile(&settings, 0, "car.mv1", "", "car", 0), -1);
  ASSERT_EQ(InitializeModelSystem(), 0);
}

}  // namespace
}  // namespace zt::test
