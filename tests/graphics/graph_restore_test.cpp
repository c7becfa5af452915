// Graphs after a device loss: every graph gets its pixels back from what it
// was made of, a file shared by consecutive graphs is decoded once, a file
// that went is logged and skipped, a program's restore callback replaces the
// engine's own, and the model textures come back after the graphs.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/device/device_reset.h"
#include "engine/device/present.h"
#include "engine/graphics/graph_restore.h"
#include "engine/graphics/graph_upload.h"
#include "engine/graphics/graphics_core.h"
#include "engine/model/model_core.h"
#include "engine/model/model_texture.h"
#include "tests/graphics/graphics_fixture.h"

namespace zt::test {
namespace {

int g_callbackRuns = 0;
void CountingRestore() { ++g_callbackRuns; }

class GraphRestoreTest : public GraphicsTest {
 protected:
  void TearDown() override {
    SetGraphRestoreCallback(nullptr);
    ModelCore().defaultTextures.white = -1;
    GraphicsTest::TearDown();
  }
  // The device goes as the stand-in's knob says, and a new one is made.
  void LoseDevice() {
    plat::knobs::SetDevicesLost(true);
    EXPECT_EQ(PresentFrame(), -1);
    plat::knobs::SetDevicesLost(false);
    RestoreLostDevice();
  }
  std::string Path(const char* name, int size, int seed) {
    return WriteImage(name, size, size, Speckled(size, size, seed));
  }
};

TEST_F(GraphRestoreTest, EveryGraphComesBackWithOneDecodePerSharedFile) {
  ASSERT_EQ(Start(), 0);
  int pieces[16];
  ASSERT_EQ(LoadGraphFileDivided(Path("sheet.png", 64, 1).c_str(), 16, 4, 4, 16, 16, pieces, 1), 0);
  // The same file mirrored is another decode.
  int mirrored[4];
  ASSERT_EQ(LoadGraphFileDividedEx(EnginePath("sheet.png").c_str(), 4, 2, 2, 32, 32, mirrored, 0, 1), 0);
  const int single = LoadGraphFile(Path("single.png", 32, 2).c_str(), 1);
  WriteImage("bytes.png", 16, 16, Speckled(16, 16, 3));
  const std::string bytes = ReadFileText(folder_.File("bytes.png"));
  GraphLoadSettings settings;
  InitGraphLoadSettings(&settings);
  const int fromBytes = CreateGraphFromMemoryWithSettings(&settings, 0, -1, bytes.data(),
                                                          static_cast<int>(bytes.size()), nullptr, 0, 1, 0, 0);
  const int fromImage = CreateGraphFromBaseImagesWithSettings(&settings, 0, -1, Picture(16, 8, 4), nullptr, 1, 0, 0, 0);
  const int graphs[] = {pieces[0], mirrored[0], single, fromBytes, fromImage};
  std::vector<LevelPixels> before;
  for (int g : graphs) {
    ASSERT_GE(g, 0);
    before.push_back(Pixels(g));
  }

  CountDecodes();
  LoseDevice();
  // The sheet once for sixteen pieces, once mirrored, the single file, the
  // encoded bytes.
  EXPECT_EQ(g_decodeCount, 4);
  for (size_t i = 0; i < before.size(); ++i) {
    const LevelPixels after = Pixels(graphs[i]);
    EXPECT_EQ(after.width, before[i].width);
    EXPECT_EQ(after.pixels, before[i].pixels) << "graph " << i;
  }
  EXPECT_TRUE(InOrder(Log(), {"グラフィックを復帰します", "グラフィックの復帰が完了しました"}));
}

TEST_F(GraphRestoreTest, OneFileLoadedAtDifferentTimesIsDecodedOnceForEachRunOfNeighbours) {
  ASSERT_EQ(Start(), 0);
  const std::string a = Path("a.png", 16, 5), b = Path("b.png", 16, 6);
  // Slots in order: a, a, b, a.
  for (const std::string* path : {&a, &a, &b, &a}) ASSERT_GE(LoadGraphFile(path->c_str(), 1), 0);
  CountDecodes();
  LoseDevice();
  EXPECT_EQ(g_decodeCount, 3);
}

TEST_F(GraphRestoreTest, AGraphWhoseFileWentIsLoggedAndStaysEmptyWhileTheOthersComeBack) {
  ASSERT_EQ(Start(), 0);
  const std::string gone = Path("gone.png", 16, 7);
  const int lost = LoadGraphFile(gone.c_str(), 1);
  const int kept = LoadGraphFile(Path("kept.png", 16, 8).c_str(), 1);
  ASSERT_GE(lost, 0);
  ASSERT_GE(kept, 0);
  const LevelPixels before = Pixels(kept);
  ASSERT_EQ(std::remove(folder_.File("gone.png").c_str()), 0);
  plat::FlushPathCache();
  LoseDevice();
  EXPECT_TRUE(LogHas("ファイル:" + gone + " がロードできませんでした"));
  EXPECT_EQ(Pixels(kept).pixels, before.pixels);
  EXPECT_EQ(IsGraphHandleUsable(lost), 1);
}

TEST_F(GraphRestoreTest, AGraphFilledWithKeepHoldsACopyAndARectangleLandsWhereAsked) {
  ASSERT_EQ(Start(), 0);
  const int kept = MakeGraph(&GraphicsCore().graphCreate.Settings, 16, 16, 0, 0, 0);
  const int plain = MakeGraph(&GraphicsCore().graphCreate.Settings, 16, 16, 0, 0, 0);
  ASSERT_GE(kept, 0);
  ASSERT_GE(plain, 0);
  EXPECT_EQ(GetGraphRecord(kept, 0)->RestoreData, nullptr);  // an empty graph has nothing to restore
  BASEIMAGE* picture = Picture(16, 16, 11);
  ASSERT_EQ(TransferImageToGraphKeep(nullptr, nullptr, nullptr, 0, picture, nullptr, 0, 0, kept), 0);
  // The source's (4, 4)-(12, 12) at (2, 3) of the graph.
  const plat::RECT source{4, 4, 12, 12};
  ASSERT_EQ(TransferImageToGraphRect(nullptr, nullptr, nullptr, 0, picture, nullptr, &source, 2, 3, plain), 0);
  auto inRect = [](int x, int y) { return x >= 2 && x < 10 && y >= 3 && y < 11; };
  const LevelPixels part = Pixels(plain);
  int wrong = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if (inRect(x, y)) wrong += (part.At(x, y) & 0xFFFFFF) != (Pattern(x + 2, y + 1, 11) & 0xFFFFFF);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(GetGraphRecord(plain, 0)->SourceX, 2);
  EXPECT_EQ(GetGraphRecord(plain, 0)->SourceY, 1);

  FreeBaseImage(picture);
  LoseDevice();
  EXPECT_EQ(Mismatches(
                Pixels(kept), 16, 16, [](int x, int y) { return Pattern(x, y, 11); }, 0x00FFFFFF),
            0);
}

TEST_F(GraphRestoreTest, AProgramsCallbackReplacesTheGraphRestoreButNotTheModelTextures) {
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(IsGraphRestoreCallbackSet(), 1);  // the engine's own from the start
  const int plain = LoadGraphFile(Path("plain.png", 16, 9).c_str(), 1);
  ModelCore().defaultTextures.white = MV1MakeDefaultWhiteTexture(-1);
  ASSERT_GE(plain, 0);
  ASSERT_GE(ModelCore().defaultTextures.white, 0);
  const LevelPixels before = Pixels(plain);

  g_callbackRuns = 0;
  SetGraphRestoreCallback(&CountingRestore);
  LoseDevice();
  EXPECT_EQ(g_callbackRuns, 1);
  EXPECT_NE(Pixels(plain).pixels, before.pixels);  // nothing refilled it
  EXPECT_EQ(Mismatches(Pixels(ModelCore().defaultTextures.white), 8, 8, [](int, int) { return 0xFFFFFFFFu; }), 0);

  SetGraphRestoreCallback(nullptr);
  LoseDevice();
  EXPECT_EQ(g_callbackRuns, 1);
  EXPECT_EQ(Pixels(plain).pixels, before.pixels);
}

}  // namespace
}  // namespace zt::test
