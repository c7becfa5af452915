// MQO files through MV1LoadModel: a car-like model with textures made by
// ImageMagick, loaded synchronously, as a loading job, and four times at
// once on loading threads; and every MQO model of the game's data.
#include <sys/stat.h>

#include <dirent.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/async_load.h"
#include "engine/model/model_api.h"
#include "engine/model/model_instance.h"
#include "engine/model/model_load.h"
#include "platform/kernel/kernel.h"
#include "tests/model/mv1_test_support.h"
#include "tests/model_import/import_fixture.h"
#include "tests/wait_until.h"

namespace zt::test {
namespace {

// Makes the MQO reader the sole importer behind MV1LoadModel for the length of a test, so the
// tests go through the public call and not the reader itself.
class MqoLoadTest : public ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    // The table is static so that it outlives SetUp, whatever SetModelImporters keeps of it.
    static const ModelReader kImporters[] = {&LoadMqoModel};
    SetModelImporters(kImporters, 1);
  }
  void TearDown() override {
    // The importer list is shared by the whole program; it is emptied before the base fixture ends
    // so that no later test inherits the MQO reader.
    SetModelImporters(nullptr, 0);
    ImportTest::TearDown();
  }
};

// A body with a hidden inner part, glass and lights: three materials, two
// textures (the glass has none), two objects of depth 0 and one below.
std::string CarLikeMqo() {
  // The numbers in this text are tied to CheckCarLike: a change to an object, face, material or
  // texture here changes the counts expected there.
  std::string s = MqoHeader();
  s += "Scene {\r\n\tpos 0.0000 0.0000 1500.0000\r\n\tzoom2 5.0000\r\n}\r\n";
  s += "Material 3 {\r\n"
       "\t\"paint\" shader(3) col(0.800 0.100 0.100 1.000) dif(0.800) amb(0.600) emi(0.000) spc(0.300) power(20.00) "
       "tex(\"body.png\")\r\n"
       "\t\"glass\" shader(3) col(0.200 0.300 0.400 0.500) dif(1.000) amb(0.250) emi(0.000) spc(0.900) power(50.00)\r\n"
       "\t\"lamp\" shader(3) col(1.000 1.000 0.800 1.000) dif(1.000) amb(1.000) emi(1.000) spc(0.000) power(5.00) "
       "tex(\"lamp.png\")\r\n}\r\n";
  // A box of six quadrangles. The top one, V(2 3 7 6), uses the glass material and the other five
  // the paint, so this one object must split into two meshes.
  s += "Object \"body\" {\r\n\tdepth 0\r\n\tfolding 0\r\n\tscale 1.000000 1.000000 1.000000\r\n"
       "\trotation 0.000000 0.000000 0.000000\r\n\ttranslation 0.000000 0.000000 0.000000\r\n\tvisible 15\r\n"
       "\tlocking 0\r\n\tshading 1\r\n\tfacet 59.5\r\n\tcolor 0.898 0.498 0.698\r\n\tcolor_type 0\r\n"
       "\tvertex 8 {\r\n\t\t-10.0000 0.0000 -20.0000\r\n\t\t10.0000 0.0000 -20.0000\r\n\t\t10.0000 8.0000 "
       "-20.0000\r\n\t\t-10.0000 8.0000 -20.0000\r\n\t\t-10.0000 0.0000 20.0000\r\n\t\t10.0000 0.0000 20.0000\r\n"
       "\t\t10.0000 8.0000 20.0000\r\n\t\t-10.0000 8.0000 20.0000\r\n\t}\r\n"
       "\tface 6 {\r\n"
       "\t\t4 V(0 3 2 1) M(0) UV(0.00000 0.00000 0.00000 1.00000 1.00000 1.00000 1.00000 0.00000)\r\n"
       "\t\t4 V(4 5 6 7) M(0) UV(0.00000 0.00000 1.00000 0.00000 1.00000 1.00000 0.00000 1.00000)\r\n"
       "\t\t4 V(0 1 5 4) M(0) UV(0.00000 0.00000 1.00000 0.00000 1.00000 1.00000 0.00000 1.00000)\r\n"
       "\t\t4 V(2 3 7 6) M(1) UV(0.00000 0.00000 1.00000 0.00000 1.00000 1.00000 0.00000 1.00000)\r\n"
       "\t\t4 V(1 2 6 5) M(0) UV(0.00000 0.00000 1.00000 0.00000 1.00000 1.00000 0.00000 1.00000)\r\n"
       "\t\t4 V(0 4 7 3) M(0) UV(0.00000 0.00000 1.00000 0.00000 1.00000 1.00000 0.00000 1.00000)\r\n"
       "\t}\r\n}\r\n";
  // Depth 1 places the lamp below the object before it. Its vertices are written in world
  // coordinates although it has a translation, which is what the position check in CheckCarLike
  // tests.
  s += "Object \"lamp\" {\r\n\tdepth 1\r\n\ttranslation 0.000000 4.000000 -20.000000\r\n\tvisible 15\r\n"
       "\tvertex 3 {\r\n\t\t-2.0000 4.0000 -20.0000\r\n\t\t2.0000 4.0000 -20.0000\r\n\t\t0.0000 6.0000 -20.0000\r\n"
       "\t}\r\n\tface 1 {\r\n\t\t3 V(0 2 1) M(2) UV(0 0 0.5 1 1 0)\r\n\t}\r\n}\r\n";
  // The hidden object also has a face without UV, so the reader must cope with a face that leaves
  // them out.
  s +=
      "Object \"inner\" {\r\n\tdepth 0\r\n\tvisible 0\r\n"
      "\tvertex 3 {\r\n\t\t0 0 0\r\n\t\t1 0 0\r\n\t\t0 1 0\r\n\t}\r\n\tface 1 {\r\n\t\t3 V(0 1 2) M(0)\r\n\t}\r\n}\r\n";
  s += "Eof\r\n";
  return s;
}

void CheckCarLike(const ModelBaseRecord& b) {
  // The fatal checks on counts come before the records are indexed. They return from this function
  // alone; the calling test carries on and releases its model.
  ASSERT_EQ(b.frameCount, 3);
  EXPECT_STREQ(b.frames[1].name, "lamp");
  EXPECT_EQ(b.frames[1].parent, &b.frames[0]);
  // "visible 0" must arrive as a cleared lowest flag bit, while the frame and its mesh stay in the
  // model.
  EXPECT_EQ(b.frames[2].flags & 1u, 0u);
  ASSERT_EQ(b.materialCount, 4);
  ASSERT_EQ(b.textureCount, 2);
  EXPECT_STREQ(b.textures[0].name, "body.png");
  EXPECT_STREQ(b.textures[1].name, "lamp.png");
  // The two images differ in size, so swapped textures would show here.
  EXPECT_EQ(b.textures[0].width, 16);
  EXPECT_EQ(b.textures[1].width, 8);
  // Six quadrangles give 12 triangles, and the lamp and the hidden part one each. Hidden triangles
  // count too.
  EXPECT_EQ(b.totalTriangles, 14);
  EXPECT_EQ(b.meshCount, 4);  // body paint, body glass, lamp, inner
  // The lamp's positions are relative to its frame: the world point
  // (0, 6, 20) after the z flip, less the frame's (0, 4, 20).
  Vector3 p = FramePosition(b.frames[1], 2);
  EXPECT_NEAR(p.x, 0.0f, 1e-5);
  EXPECT_NEAR(p.y, 2.0f, 1e-5);
  EXPECT_NEAR(p.z, 0.0f, 1e-5);
}

// Enters a scratch directory and writes the model with its textures there, so "car.mqo" and the
// texture names work as relative paths. The object must live as long as the loads do.
class CarFiles {
 public:
  CarFiles() {
    RunCommand("convert -size 16x16 xc:red " + here_.host() + "/body.png");
    RunCommand("convert -size 8x8 xc:yellow " + here_.host() + "/lamp.png");
    std::ofstream(here_.host() + "/car.mqo", std::ios::binary) << CarLikeMqo();
  }
  // The results of the convert calls are not looked at; a missing tool is noticed here, and the
  // tests then skip.
  bool ok() const { return here_.entered() && HaveTool("convert"); }

 private:
  ScratchCurrentDir here_{"zt_mqo_load"};
};

TEST_F(MqoLoadTest, ACarLikeModelLoadsSynchronously) {
  CarFiles files;
  if (!files.ok()) GTEST_SKIP() << "ImageMagick is missing";
  LogCapture log;
  int model = MV1LoadModel("car.mqo");
  ASSERT_GE(model, 0) << log.text();
  CheckCarLike(*GetModelRecord(model)->base);
  EXPECT_EQ(MV1GetFrameCount(model), 3);
  MV1ReleaseModel(model);
}

TEST_F(MqoLoadTest, LoadsOnLoadingThreadsGiveEqualBases) {
  CarFiles files;
  if (!files.ok()) GTEST_SKIP() << "ImageMagick is missing";
  LogCapture log;
  // The reference is loaded before asynchronous loading is set up, so it comes from the plain
  // synchronous path.
  int reference = MV1LoadModel("car.mqo");
  ASSERT_GE(reference, 0) << log.text();
  ASSERT_EQ(InitAsyncLoad(plat::GetCurrentThreadId()), 0);
  // With the flag set, each call returns a handle and leaves the loading to a job. The flag goes
  // back to 0 once all four are queued.
  SetAsyncLoadFlag(1);
  int models[4];
  for (int& m : models) m = MV1LoadModel("car.mqo");
  SetAsyncLoadFlag(0);
  // The threads start after the queue is filled, so four jobs wait for four threads and the loads
  // can overlap.
  ASSERT_EQ(StartAsyncLoadThreads(4), 0);
  // The waiting loop also runs ProcessMainThreadRequests, because loading threads can hand work to
  // the main thread, which is busy waiting here.
  ASSERT_TRUE(test::WaitUntil([] { return GetAsyncLoadJobCount() == 0; }, [] { ProcessMainThreadRequests(); }));
  StopAsyncLoadThreads();
  TermAsyncLoad();
  for (int m : models) {
    // A handle exists before its load has finished, so success is judged by its record after the
    // jobs are done.
    ASSERT_NE(GetModelRecord(m), nullptr) << log.text();
    ExpectSameBase(*GetModelRecord(reference)->base, *GetModelRecord(m)->base);
    MV1ReleaseModel(m);
  }
  MV1ReleaseModel(reference);
}

#ifdef ZT_GAME_DIR
void ForEachMqo(const std::string& folder, const std::function<void(const std::string&)>& visit) {
  DIR* dir = opendir(folder.c_str());
  // A missing folder counts as an empty one, which lets the test skip when there is no game data.
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    // Following "." or ".." would make the recursion endless.
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      ForEachMqo(path, visit);
    else if (name.size() > 4 && name.substr(name.size() - 4) == ".mqo")
      visit(path);
  }
  closedir(dir);
}

// The face and object counts of the text itself.
void CountMqo(const std::string& text, int* objects, int* triangles) {
  *objects = *triangles = 0;
  // The leading line break ties the match to the start of a line, so the word inside a line is not
  // counted.
  for (size_t at = text.find("\nObject \""); at != std::string::npos; at = text.find("\nObject \"", at + 1)) ++*objects;
  for (size_t at = text.find(" V("); at != std::string::npos; at = text.find(" V(", at + 1)) {
    // The corner count stands between the last tab and " V(": in "\t\t4 V(0 3 2 1)" atoi reads 4,
    // which adds 4 - 2 = 2 triangles. Faces with other corner counts add nothing.
    size_t line = text.rfind('\t', at);
    int corners = std::atoi(text.c_str() + line + 1);
    if (corners == 3 || corners == 4) *triangles += corners - 2;
  }
}

TEST_F(MqoLoadTest, EveryModelOfTheGameDataLoads) {
  std::vector<std::string> files;
  ForEachMqo(std::string(ZT_GAME_DIR) + "/GameData/Model", [&](const std::string& p) { files.push_back(p); });
  if (files.empty()) GTEST_SKIP() << "no game data was made";
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    LogCapture log;
    // The loader is given a Windows path: "/a/b.mqo" becomes "Z:\a\b.mqo".
    std::string windows = "Z:" + file;
    for (char& c : windows)
      if (c == '/') c = '\\';
    int model = MV1LoadModel(windows.c_str());
    ASSERT_GE(model, 0) << log.text();
    const ModelBaseRecord& b = *GetModelRecord(model)->base;
    int objects, triangles;
    CountMqo(ReadFileText(file), &objects, &triangles);
    EXPECT_EQ(b.frameCount, objects);
    EXPECT_GT(b.totalTriangles, 0);
    // The count from the text is an upper bound: the reader may leave faces out but must not add
    // any.
    EXPECT_LE(b.totalTriangles, triangles);
    // Every texture a model names lies beside it.
    EXPECT_EQ(log.text().find("Load Texture Error"), std::string::npos) << log.text();
    MV1ReleaseModel(model);
  }
}
#endif

}  // namespace
}  // namespace zt::test
