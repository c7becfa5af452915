/*
 * Exercises the creation, recreation and deletion of font handles on a running engine, in
 * hardware, software and asynchronous modes. Each test starts a 320 x 240 window, makes or fetches
 * fonts, then checks what a caller sees (return values, log text) and what the font record holds
 * (cache graphs, cell sizes, slot counts). Failures are staged through a count of font creations
 * that the platform layer refuses. Tests set that count after the start, so that the fonts under
 * test meet it, and the fixture clears it at the end.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/graphics/font_system.h"
#include "platform/gdi/knobs.h"
#include "tests/device/graph_fixture.h"
#include "tests/wait_until.h"

namespace zt {
namespace {

class FontHandleTest : public test::GraphTest {
 protected:
  // The refusal count lives outside the fixture. Clearing it here, which also happens after a
  // fatal assertion, keeps leftover refusals from reaching the next test's fonts.
  void TearDown() override {
    plat::knobs::SetFontCreateFailures(0);
    test::GraphTest::TearDown();
  }
  bool LogHas(const std::string& text) { return Log().find(text) != std::string::npos; }
};

TEST_F(FontHandleTest, StartMakesTheStandardFontAndItsTextureCache) {
  ASSERT_EQ(StartWindowed(320, 240, 32), 0);
  int standard = GetStandardFontHandle();
  ASSERT_GE(standard, 0);
  EXPECT_EQ(IsFontHandleReady(standard), 1);
  FontRecord* f = GetFontRecord(standard);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->size, 16);
  EXPECT_EQ(f->thickness, 6);
  EXPECT_EQ(f->textureCache, 1);
  EXPECT_GE(f->glyphCacheGraph, 0);
  EXPECT_EQ(f->edgeCacheGraph, -1);  // type 0 has no edge
  EXPECT_EQ(f->cellSize % 8, 0);
  EXPECT_GE(f->cellSize, f->cellHeight);
  EXPECT_EQ(f->cellHeight % 2, 0);
  // The cache is a 512 x 512 square of whole cells, so the division must round down before it is
  // squared: a cell of 24 would give 21 per row and 441 slots.
  EXPECT_EQ(f->slotCount, (512 / f->cellSize) * (512 / f->cellSize));
  EXPECT_EQ(f->cacheImage.width, 512);
  EXPECT_TRUE(LogHas("フォントの初期化は正常に終了しました"));
}

TEST_F(FontHandleTest, LeadingIsMadeUpByASecondFontAndEdgesDoubleTheCache) {
  ASSERT_EQ(StartWindowed(320, 240, 32), 0);
  int plain =
      CreateFontToHandle(nullptr, 16, kFontDefault, kFontTypeNormal, kFontDefault, kFontDefault, 0, kFontNewHandle);
  ASSERT_GE(plain, 0);
  FontRecord* p = GetFontRecord(plain);
  // The default face has internal leading at 16 pixels: the font is made
  // again taller, and the text is drawn half the difference higher.
  EXPECT_GT(p->leadingShift, 0);

  int edged = CreateFontToHandle(nullptr, 24, kFontDefault, kFontTypeNormal, kFontDefault, 2, 0,
                                 kFontNewHandle);  // an edge of 2 sets the edge bit
  ASSERT_GE(edged, 0);
  FontRecord* e = GetFontRecord(edged);
  EXPECT_EQ(e->fontType & kFontTypeEdge, kFontTypeEdge);
  EXPECT_GE(e->edgeCacheGraph, 0);
  EXPECT_EQ(e->cacheImage.width, 2 * e->cacheWidth);

  int noEdgeBit = CreateFontToHandle(nullptr, 24, kFontDefault, kFontTypeNormal, kFontDefault, kFontDefault, 0,
                                     kFontNewHandle);  // the default edge is 1, no bit
  // The default fills in an edge size without giving the font an edge, so only the type bit tells
  // whether one is drawn.
  EXPECT_EQ(GetFontRecord(noEdgeBit)->fontType, 0);
  EXPECT_EQ(GetFontRecord(noEdgeBit)->edgeSize, 1);
}

TEST_F(FontHandleTest, OutOfRangeArgumentsAreRefused) {
  ASSERT_EQ(StartWindowed(320, 240, 32), 0);
  // Type 4 is one past the highest type, 3 (antialiased with an edge). The calls below each break
  // a different argument in the same way: charset, edge size, then font size.
  EXPECT_EQ(CreateFontToHandle(nullptr, 16, kFontDefault, 4, kFontDefault, kFontDefault, 0, kFontNewHandle), -1);
  EXPECT_EQ(CreateFontToHandle(nullptr, 16, kFontDefault, kFontTypeNormal, kCharSetSimplifiedChinese + 1, kFontDefault,
                               0, kFontNewHandle),
            -1);
  EXPECT_EQ(CreateFontToHandle(nullptr, 16, kFontDefault, kFontTypeEdge, kFontDefault, -3, 0, kFontNewHandle), -1);
  EXPECT_EQ(
      CreateFontToHandle(nullptr, 0, kFontDefault, kFontTypeNormal, kFontDefault, kFontDefault, 0, kFontNewHandle), -1);
}

TEST_F(FontHandleTest, FallbacksUnderRefusedFonts) {
  ASSERT_EQ(StartWindowed(320, 240, 32), 0);
  plat::knobs::SetFontCreateFailures(2);  // the charset and DEFAULT_CHARSET tries fail
  // Two refusals leave the third attempt to succeed, so the caller still gets a handle.
  int font =
      CreateFontToHandle("IPAGothic", 16, kFontDefault, kFontTypeNormal, kFontDefault, kFontDefault, 0, kFontNewHandle);
  EXPECT_GE(font, 0);
  plat::knobs::SetFontCreateFailures(3);
  EXPECT_EQ(
      CreateFontToHandle("IPAGothic", 16, kFontDefault, kFontTypeNormal, kFontDefault, kFontDefault, 0, kFontNewHandle),
      -1);
  EXPECT_TRUE(LogHas("指定のフォントの作成に失敗しました"));
  // Refused attempts use the count up, so it is set again for the default face.
  plat::knobs::SetFontCreateFailures(3);
  EXPECT_EQ(
      CreateFontToHandle(nullptr, 16, kFontDefault, kFontTypeNormal, kFontDefault, kFontDefault, 0, kFontNewHandle),
      -1);
  EXPECT_TRUE(LogHas("フォントの作成に失敗しました"));
}

TEST_F(FontHandleTest, RecreationKeepsHandlesAndNotifiesDeletion) {
  ASSERT_EQ(StartWindowed(320, 240, 32), 0);
  int font = CreateFontToHandle("IPAGothic", 20, 7, kFontTypeEdge, kFontDefault, 2, 0, kFontNewHandle);
  ASSERT_GE(font, 0);
  SetFontExtraSpacing(3, font);
  // Starts at -1 so that the 0 checked below can only have been written by the registration
  // itself.
  int deleted = -1;
  ASSERT_EQ(SetFontDeleteNotify(font, &deleted), 0);
  EXPECT_EQ(deleted, 0);
  ASSERT_EQ(RecreateAllFonts(), 0);
  // The flag reports that the old font was dropped, not that the handle died: the same handle
  // still finds its record below, with its settings and extra spacing kept.
  EXPECT_EQ(deleted, 1);
  FontRecord* f = GetFontRecord(font);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->size, 20);
  EXPECT_EQ(f->thickness, 7);
  EXPECT_EQ(f->edgeSize, 2);
  EXPECT_EQ(f->extraSpacing, 3);
  char face[256];
  int size = 0;
  EXPECT_EQ(GetFontHandleInfo(face, &size, nullptr, font), 0);
  EXPECT_STREQ(face, "IPAGothic");
  EXPECT_EQ(size, 20);

  EXPECT_EQ(DeleteFontHandle(font), 0);
  // A dead handle is reported differently by each query: -1 for the size and the notification, 0
  // for readiness.
  EXPECT_EQ(GetFontHandleSize(font), -1);
  EXPECT_EQ(IsFontHandleReady(font), 0);
  EXPECT_EQ(SetFontDeleteNotify(font, &deleted), -1);
}

TEST_F(FontHandleTest, AsynchronousCreationHandsBackAPendingHandle) {
  ASSERT_EQ(StartWindowed(320, 240, 32), 0);
  // The cache graph's device work waits for the main thread's message pass.
  auto finish = [] {
    ASSERT_TRUE(test::WaitUntil([] { return GetAsyncLoadJobCount() == 0; }, [] { ProcessWindowMessages(); }));
  };
  SetAsyncLoadFlag(1);
  const int font =
      CreateFontToHandle(nullptr, 24, kFontDefault, kFontTypeAntialiasEdge, kFontDefault, 2, 0, kFontNewHandle);
  ASSERT_GE(font, 0);
  finish();
  // A timeout inside the lambda ends only the lambda. This assertion is what stops the test before
  // it reads the record of an unfinished font.
  ASSERT_EQ(IsFontHandleReady(font), 1);
  FontRecord* f = GetFontRecord(font);
  EXPECT_EQ(f->size, 24);
  EXPECT_EQ(f->fontType, 3);
  EXPECT_GE(f->glyphCacheGraph, 0);
  EXPECT_GE(f->edgeCacheGraph, 0);

  // A job whose font cannot be made deletes its handle.
  plat::knobs::SetFontCreateFailures(3);
  // The same three refusals make a synchronous call return -1. Here the handle is given out first,
  // and the failure shows only once the job has run.
  const int failing =
      CreateFontToHandle("IPAGothic", 16, kFontDefault, kFontTypeNormal, kFontDefault, kFontDefault, 0, kFontNewHandle);
  ASSERT_GE(failing, 0);
  finish();
  SetAsyncLoadFlag(0);
  EXPECT_EQ(IsFontHandleReady(failing), 0);
  EXPECT_EQ(GetFontHandleSize(failing), -1);
  EXPECT_TRUE(LogHas("指定のフォントの作成に失敗しました"));
}

TEST_F(FontHandleTest, SoftwareModeUsesTheMemoryCache) {
  // Set before the start, so that the engine comes up in software mode.
  SetHardwareRenderFlag(0);
  ASSERT_EQ(StartWindowed(320, 240, 32), 0);
  int font =
      CreateFontToHandle(nullptr, 16, kFontDefault, kFontTypeNormal, kFontDefault, kFontDefault, 0, kFontNewHandle);
  FontRecord* f = GetFontRecord(font);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->textureCache, 0);
  EXPECT_EQ(f->memoryBitsPerPixel, 1);
  // The slots share 0x50000 (327680) units of cell area, held between 20 and 2024. A cell of 24
  // would give 327680 / 576 = 568 slots, a cell of 8 would be cut from 5120 to 2024, and cells
  // above 128 get the minimum of 20.
  EXPECT_EQ(f->slotCount, std::min(2024, std::max(20, 0x50000 / (f->cellSize * f->cellSize))));
  // One bit per pixel, rounded up to whole bytes: a 24 pixel cell takes 3 bytes a row.
  EXPECT_EQ(f->memoryRowBytes, (f->cellSize + 7) / 8);
  SetHardwareRenderFlag(1);
}

TEST_F(FontHandleTest, StandardFontFollowsItsSettingsAndResets) {
  ASSERT_EQ(StartWindowed(320, 240, 32), 0);
  ASSERT_EQ(SetStandardFont("IPAMincho", 24, 3), 0);
  int standard = GetStandardFontHandle();
  EXPECT_EQ(GetFontHandleSize(standard), 24);
  int other =
      CreateFontToHandle(nullptr, 16, kFontDefault, kFontTypeNormal, kFontDefault, kFontDefault, 0, kFontNewHandle);
  ASSERT_EQ(ResetFontHandles(), 0);
  EXPECT_EQ(IsFontHandleReady(other), 0);
  // The reset drops ordinary fonts but makes the standard one again from its last settings. Its
  // handle is asked for anew, so the test does not depend on the number staying the same.
  EXPECT_EQ(GetFontHandleSize(GetStandardFontHandle()), 24);
}

}  // namespace
}  // namespace zt
