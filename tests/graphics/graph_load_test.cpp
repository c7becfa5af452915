// Graph creation and loading: image files through the file functions (and
// so out of archives), the transparent colour, divided graphs and their
// grid, loads queued for the loading threads, empty and drawable graphs.
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/async_load.h"
#include "engine/base/memory.h"
#include "engine/device/device_core.h"
#include "engine/device/direct3d.h"
#include "engine/device/draw_settings.h"
#include "engine/device/restore_data.h"
#include "engine/files/files.h"
#include "engine/graphics/graph_divide.h"
#include "engine/graphics/graphics_core.h"
#include "engine/graphics/graphics_hooks.h"
#include "tests/graphics/graphics_fixture.h"
#include "tests/load_failures.h"
#include "tools/archive_writer.h"

namespace zt::test {
namespace {

uint32_t Alpha(uint32_t argb) { return argb >> 24; }

TEST_F(GraphicsTest, A24BitImageLosesExactlyItsBlackPixelsAndAnImageWithAlphaKeepsItsOwn) {
  ASSERT_EQ(Start(), 0);
  const std::vector<uint32_t> opaque = Speckled(16, 8, 3);
  const int graph = LoadGraphFile(WriteImage("speckled.png", 16, 8, opaque).c_str(), 1);
  ASSERT_GE(graph, 0);
  EXPECT_EQ(ImageOf(graph)->FormatIndex, kTexFormatAlphaTest32);
  const LevelPixels level = Pixels(graph);
  auto at = [&](int x, int y) { return opaque[static_cast<size_t>(y) * 16 + x]; };
  // Black: alpha 0; everything else exactly as in the file, opaque.
  EXPECT_EQ(Mismatches(
                level, 16, 8, [&](int x, int y) { return at(x, y) == 0xFF000000u ? 0u : at(x, y); }, 0xFF000000),
            0);
  EXPECT_EQ(Mismatches(level, 16, 8, [&](int x, int y) { return at(x, y) == 0xFF000000u ? level.At(x, y) : at(x, y); }),
            0);

  // The same picture with an alpha channel of its own: black stays opaque.
  std::vector<uint32_t> translucent = opaque;
  for (size_t i = 0; i < translucent.size(); ++i)
    if (i % 3 == 1) translucent[i] = (translucent[i] & 0xFFFFFF) | 0x80000000u;
  const int withAlpha = LoadGraphFile(WriteImage("alpha.png", 16, 8, translucent, "PNG32").c_str(), 1);
  ASSERT_GE(withAlpha, 0);
  EXPECT_EQ(ImageOf(withAlpha)->FormatIndex, kTexFormatAlpha32);
  EXPECT_EQ(Mismatches(Pixels(withAlpha), 16, 8, [&](int x, int y) { return translucent[y * 16 + x]; }), 0);
}

TEST_F(GraphicsTest, AFileThatIsMissingOrNoImageLeavesNoHandle) {
  ASSERT_EQ(Start(), 0);
  LoadFailureWatch watch;
  const int before = DeviceCore().graphHandles.count;
  const std::string missing = EnginePath("missing.png");
  EXPECT_EQ(LoadGraphFile(missing.c_str(), 1), -1);
  EXPECT_TRUE(LogHas("画像ファイル " + missing + " がありません"));
  // A file that opens but is neither an image nor a movie.
  std::ofstream(folder_.File("notes.png")) << "not a picture at all";
  const std::string notes = EnginePath("notes.png");
  EXPECT_EQ(LoadGraphFile(notes.c_str(), 1), -1);
  EXPECT_TRUE(LogHas("右記のグラフィックファイルのロードに失敗しました：" + notes));
  int handles[4] = {};
  EXPECT_EQ(LoadGraphFileDivided(missing.c_str(), 4, 2, 2, 8, 8, handles, 1), -1);
  EXPECT_TRUE(LogHas("画像ファイル " + missing + " のロードに失敗しました"));
  EXPECT_EQ(DeviceCore().graphHandles.count, before);

  // Queued, the handle exists until the job finds nothing.
  SetAsyncLoadFlag(1);
  const int queued = LoadGraphFile(missing.c_str(), 1);
  ASSERT_GE(queued, 0);
  FinishLoads();
  EXPECT_EQ(IsGraphLoadPending(queued), -1);
  EXPECT_EQ(DeviceCore().graphHandles.count, before);
  // Each failure reaches the program, the queued one from its loading thread.
  EXPECT_EQ(watch.told(), (std::vector<std::string>{missing, notes, missing, missing}));
}

std::vector<std::string> g_moviesOpened;

TEST_F(GraphicsTest, OnlyAMovieFileThatIsNoImageGoesToTheMovies) {
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(RunCommand("ffmpeg -loglevel error -f lavfi -i testsrc=size=32x16:rate=5 -t 0.4 -c:v libtheora '" +
                         folder_.File("clip.ogv") + "'"));
  std::ofstream(folder_.File("notes.txt")) << "OggS but nothing after it";
  g_moviesOpened.clear();
  GraphMovieHooks movies{};
  movies.openMovieFile = [](int, const char* name, int, int, int*, int*, int*, int*) {
    g_moviesOpened.push_back(name);
    return -1;
  };
  SetGraphMovieHooks(&movies);
  const int before = DeviceCore().graphHandles.count;
  EXPECT_EQ(LoadGraphFile(EnginePath("clip.ogv").c_str(), 1), -1);
  EXPECT_EQ(LoadGraphFile(EnginePath("notes.txt").c_str(), 1), -1);
  SetGraphMovieHooks(nullptr);
  EXPECT_EQ(g_moviesOpened, std::vector<std::string>{EnginePath("clip.ogv")});
  EXPECT_EQ(DeviceCore().graphHandles.count, before);
}

// Where each piece of a divided graph lies in the shared image.
std::vector<std::pair<int, int>> Origins(const int* handles, int count) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < count; ++i) {
    const GraphRecord* r = GetGraphRecord(handles[i], 0);
    out.emplace_back(r ? r->ImageX : -1, r ? r->ImageY : -1);
  }
  return out;
}

TEST_F(GraphicsTest, DividedGraphsCoverTheirGridRowByRowAndReversedFromTheRight) {
  ASSERT_EQ(Start(), 0);
  const std::vector<uint32_t> argb = Speckled(64, 96, 5);
  const std::string path = WriteImage("grid.png", 64, 96, argb);
  const int before = DeviceCore().graphHandles.count;
  int handles[5];
  ASSERT_EQ(LoadGraphFileDivided(path.c_str(), 5, 2, 3, 32, 32, handles, 1), 0);
  using Cells = std::vector<std::pair<int, int>>;
  EXPECT_EQ(Origins(handles, 5), (Cells{{0, 0}, {32, 0}, {0, 32}, {32, 32}, {0, 64}}));
  // The pieces share one image; the whole-image graph is gone.
  EXPECT_EQ(DeviceCore().graphHandles.count, before + 5);
  for (int h : handles) EXPECT_EQ(ImageOf(h), ImageOf(handles[0]));
  EXPECT_EQ(GetGraphRecord(handles[4], 0)->RestoreData, GetGraphRecord(handles[0], 0)->RestoreData);
  int width = 0, height = 0;
  EXPECT_EQ(GetGraphHandleSize(handles[3], &width, &height), 0);
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 32);

  // Reversed: the image is mirrored and each row numbered from the right,
  // so piece 0 still shows the file's top-left cell, now mirrored.
  int reversed[5];
  ASSERT_EQ(LoadGraphFileDividedEx(path.c_str(), 5, 2, 3, 32, 32, reversed, 0, 1), 0);
  EXPECT_EQ(Origins(reversed, 5), (Cells{{32, 0}, {0, 0}, {32, 32}, {0, 32}, {32, 64}}));
  const LevelPixels mirrored = ReadLevel(FirstTexture(reversed[0]), 0);
  auto file = [&](int x, int y) { return argb[static_cast<size_t>(y) * 64 + x]; };
  EXPECT_EQ(Mismatches(
                mirrored, 64, 96, [&](int x, int y) { return file(63 - x, y); }, 0x00FFFFFF),
            0);

  // Loaded again into the existing pieces, reversed: each piece's place in
  // the source is its mirrored cell, the pixels the mirrored file.
  GraphLoadSettings settings;
  InitGraphLoadSettings(&settings);
  ASSERT_EQ(LoadGraphFileDividedWithSettings(&settings, 1, path.c_str(), 5, 2, 3, 32, 32, handles, 0, 1, 0), 0);
  EXPECT_EQ(DeviceCore().graphHandles.count, before + 10);
  EXPECT_EQ(GetGraphRecord(handles[0], 0)->SourceX, 32);
  EXPECT_EQ(GetGraphRecord(handles[3], 0)->SourceX, 0);
  EXPECT_EQ(GetGraphRecord(handles[4], 0)->SourceY, 64);
  EXPECT_EQ(
      Mismatches(
          ReadLevel(FirstTexture(handles[0]), 0), 64, 96, [&](int x, int y) { return file(63 - x, y); }, 0x00FFFFFF),
      0);
}

TEST_F(GraphicsTest, AGridThatIsEmptyOrLargerThanTheImageIsRefused) {
  ASSERT_EQ(Start(), 0);
  const std::string path = WriteImage("grid.png", 64, 96, Speckled(64, 96, 6));
  struct Grid {
    int total, across, down, width, height;
  };
  const Grid refused[] = {
      {0, 2, 3, 32, 32},  // no pieces
      {5, 0, 3, 32, 32},  // no columns
      {5, 2, 0, 32, 32},  // no rows
      {7, 2, 3, 32, 32},  // more pieces than cells
      {4, 2, 2, 0, 32},   // pieces of no width
      {5, 2, 3, 40, 32},  // wider than the image
      {5, 2, 4, 32, 32},  // taller than the image
  };
  const int before = DeviceCore().graphHandles.count;
  for (const Grid& g : refused) {
    int handles[8];
    EXPECT_EQ(LoadGraphFileDivided(path.c_str(), g.total, g.across, g.down, g.width, g.height, handles, 1), -1)
        << g.total << " " << g.across << "x" << g.down << " of " << g.width << "x" << g.height;
    EXPECT_EQ(DeviceCore().graphHandles.count, before);
  }
  EXPECT_EQ(LoadGraphFileDivided(path.c_str(), 1, 1, 1, 8, 8, nullptr, 1), -1);
}

TEST_F(GraphicsTest, QueuedLoadsArePendingThenReadyAndResolveTheirPathWhenAsked) {
  ASSERT_EQ(Start(), 0);
  const std::vector<uint32_t> argb = Speckled(64, 64, 7);
  WriteImage("queued.png", 64, 64, argb);
  ScratchCurrentDir scratch("zt_graphics_cwd");
  ASSERT_TRUE(scratch.entered());
  std::filesystem::copy_file(folder_.File("queued.png"), scratch.host() + "/queued.png");
  const int before = DeviceCore().graphHandles.count;

  SetAsyncLoadFlag(1);
  const int graph = LoadGraphFile("queued.png", 1);
  int pieces[4];
  ASSERT_EQ(LoadGraphFileDivided("queued.png", 4, 2, 2, 32, 32, pieces, 1), 0);
  ASSERT_GE(graph, 0);
  // Texture work waits for the main thread's message pass.
  EXPECT_EQ(IsGraphLoadPending(graph), 1);
  EXPECT_EQ(GetGraphRecord(graph, 0), nullptr);
  for (int h : pieces) EXPECT_EQ(IsGraphLoadPending(h), 1);
  FinishLoads();
  EXPECT_EQ(IsGraphLoadPending(graph), 0);
  for (int h : pieces) EXPECT_EQ(IsGraphLoadPending(h), 0);
  EXPECT_EQ(DeviceCore().graphHandles.count, before + 5);
  EXPECT_EQ(Mismatches(
                Pixels(graph), 64, 64, [&](int x, int y) { return argb[y * 64 + x]; }, 0x00FFFFFF),
            0);
  EXPECT_EQ(Origins(pieces, 4), (std::vector<std::pair<int, int>>{{0, 0}, {32, 0}, {0, 32}, {32, 32}}));
  // Both jobs read the file by the full path of the moment they were asked.
  const std::string full = scratch.windows() + "\\queued.png";
  EXPECT_STRCASEEQ(GetGraphRecord(graph, 0)->RestoreData->FileName, full.c_str());
  EXPECT_STRCASEEQ(GetGraphRecord(pieces[0], 0)->RestoreData->FileName, full.c_str());

  // A graph still loading cannot be loaded into.
  const int again = LoadGraphFile("queued.png", 1);
  GraphLoadSettings settings;
  InitGraphLoadSettings(&settings);
  EXPECT_EQ(CreateGraphFromBaseImagesWithSettings(&settings, 1, again, Picture(64, 64, 2), nullptr, 1, 0, 0, 0), -1);
  FinishLoads();
  EXPECT_EQ(CreateGraphFromBaseImagesWithSettings(&settings, 1, again, Picture(64, 64, 2), nullptr, 1, 0, 0, 0), 0);
  EXPECT_EQ(Mismatches(Pixels(again), 64, 64, [](int x, int y) { return Pattern(x, y, 2); }), 0);
  // An image of another size does not fit the graph: refused, the pixels kept.
  EXPECT_EQ(CreateGraphFromBaseImagesWithSettings(&settings, 1, again, Picture(64, 32, 3), nullptr, 1, 0, 0, 0), -1);
  EXPECT_EQ(Mismatches(Pixels(again), 64, 64, [](int x, int y) { return Pattern(x, y, 2); }), 0);
  EXPECT_EQ(plat::knobs::WrongThreadCalls(), wrongThreadCallsBefore_);
}

TEST_F(GraphicsTest, AQueuedLoadWorksOnCopiesOfTheCallersImagesAndBytes) {
  ASSERT_EQ(Start(), 0);
  GraphLoadSettings settings;
  InitGraphLoadSettings(&settings);
  BASEIMAGE* picture = Picture(32, 16, 9);
  const std::vector<uint32_t> argb = Speckled(16, 16, 4);
  WriteImage("bytes.png", 16, 16, argb);
  std::string bytes = ReadFileText(folder_.File("bytes.png"));
  ASSERT_FALSE(bytes.empty());

  const int fromImage = CreateGraphFromBaseImagesWithSettings(&settings, 0, -1, picture, nullptr, 1, 0, 1, 0);
  const int fromBytes = CreateGraphFromMemoryWithSettings(&settings, 0, -1, bytes.data(),
                                                          static_cast<int>(bytes.size()), nullptr, 0, 1, 0, 1);
  ASSERT_GE(fromImage, 0);
  ASSERT_GE(fromBytes, 0);
  // The caller is done with its data at once.
  std::memset(picture->pixels, 0, CalcBaseImageDataSize(picture));
  FreeBaseImage(picture);
  std::fill(bytes.begin(), bytes.end(), '\0');
  bytes.clear();
  bytes.shrink_to_fit();
  FinishLoads();
  EXPECT_EQ(Mismatches(Pixels(fromImage), 32, 16, [](int x, int y) { return Pattern(x, y, 9); }), 0);
  EXPECT_EQ(Mismatches(
                Pixels(fromBytes), 16, 16, [&](int x, int y) { return argb[y * 16 + x]; }, 0x00FFFFFF),
            0);
  // Made at once and deleted again: the images decoded for it go too.
  const std::string again = ReadFileText(folder_.File("bytes.png"));
  const int blocks = GetAllocatedMemoryCount();
  for (int round = 0; round < 3; ++round) {
    const int graph = CreateGraphFromMemoryWithSettings(&settings, 0, -1, again.data(), static_cast<int>(again.size()),
                                                        nullptr, 0, 1, 0, 0);
    ASSERT_GE(graph, 0);
    EXPECT_EQ(DeleteGraphHandle(graph), 0);
  }
  EXPECT_EQ(GetAllocatedMemoryCount(), blocks);
}

TEST_F(GraphicsTest, AGraphFromAnImagePairIsMadeAtOnceAndKeepsNoRestoreData) {
  ASSERT_EQ(Start(), 0);
  SetAsyncLoadFlag(1);  // changes nothing here
  BASEIMAGE* color = Picture(24, 12, 12, false);
  BASEIMAGE* alpha = Picture(24, 12, 13, false);
  const int graph = CreateGraphFromBaseImagePair(color, alpha, 1);
  ASSERT_GE(graph, 0);
  EXPECT_EQ(IsGraphLoadPending(graph), 0);
  EXPECT_EQ(GetGraphRecord(graph, 0)->RestoreData, nullptr);
  EXPECT_EQ(ImageOf(graph)->Flags[kImageAlpha], 1);
  // The alpha image's red channel is the alpha.
  EXPECT_EQ(Mismatches(Pixels(graph), 24, 12,
                       [](int x, int y) { return (Pattern(x, y, 12) & 0xFFFFFF) | (Pattern(x, y, 13) >> 16) << 24; }),
            0);
  BASEIMAGE* other = Picture(8, 8, 1, false);
  const int before = DeviceCore().graphHandles.count;
  EXPECT_EQ(CreateGraphFromBaseImagePair(color, other, 1), -1);  // sizes differ
  EXPECT_EQ(DeviceCore().graphHandles.count, before);
}

TEST_F(GraphicsTest, ColourBleedingGivesTransparentNeighboursTheColourOfTheirOpaqueNeighbour) {
  ASSERT_EQ(Start(), 0);
  constexpr uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kBlack = 0xFF000000;
  const std::vector<uint32_t> argb = {kRed, kBlack, kBlack, kBlue, kBlack, kBlack, kBlack, kBlack};
  const std::string path = WriteImage("bleed.png", 4, 2, argb);
  GraphicsCore().graphCreate.Settings.colorBleeding = 1;
  const int graph = LoadGraphFile(path.c_str(), 1);
  ASSERT_GE(graph, 0);
  // A later neighbour's write wins; beyond the edges nothing is written.
  const uint32_t expected[8] = {kRed, 0x00FF0000, 0x000000FF, kBlue, 0x00FF0000, 0, 0, 0x000000FF};
  EXPECT_EQ(Mismatches(Pixels(graph), 4, 2, [&](int x, int y) { return expected[y * 4 + x]; }), 0);

  GraphicsCore().graphCreate.Settings.colorBleeding = 0;
  const int plain = LoadGraphFile(path.c_str(), 1);
  const LevelPixels level = Pixels(plain);
  EXPECT_EQ(Alpha(level.At(1, 0)), 0u);
  EXPECT_EQ(Alpha(level.At(0, 0)), 0xFFu);
}

TEST_F(GraphicsTest, GraphsLoadOutOfAnArchiveInPlaceOfAFolder) {
  ASSERT_EQ(Start(), 0);
  const std::vector<uint32_t> argb = Speckled(16, 16, 8);
  WriteImage("packed.png", 16, 16, argb);
  ArchiveBuilder builder;
  const std::string png = ReadFileText(folder_.File("packed.png"));
  ASSERT_TRUE(builder.AddFile("Menu\\Packed.png", std::vector<uint8_t>(png.begin(), png.end())));
  const std::vector<uint8_t> archive = builder.Build(ArchiveWriterOptions{});
  ASSERT_FALSE(archive.empty());
  std::ofstream(folder_.File("Graph.zta"), std::ios::binary)
      .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
  const int graph = LoadGraphFile((EnginePath("Graph") + "\\Menu\\Packed.png").c_str(), 1);
  ASSERT_GE(graph, 0);
  EXPECT_EQ(Mismatches(
                Pixels(graph), 16, 16, [&](int x, int y) { return argb[y * 16 + x]; }, 0x00FFFFFF),
            0);
}

TEST_F(GraphicsTest, DrawableGraphsAndTheDrawTargetWhenTheyGo) {
  ASSERT_EQ(Start(), 0);
  const int graph = MakeDrawableGraph(64, 32, 1);
  ASSERT_GE(graph, 0);
  EXPECT_EQ(ImageOf(graph)->Flags[kImageDrawable], 1);
  EXPECT_EQ(ImageOf(graph)->Flags[kImageAlpha], 1);
  EXPECT_EQ(GetGraphRecord(graph, 0)->RestoreData, nullptr);
  // Larger than the screen, so that it has a depth surface of its own.
  const int depth = MakeDrawableGraph(512, 512, 0);
  ASSERT_EQ(SetDrawTarget(graph), 0);
  ASSERT_EQ(SetZBufferGraph(depth), 0);
  EXPECT_EQ(GetDrawTarget(), graph);
  // The draw target and the Z buffer fall back to the screens when their
  // graph goes, and only then.
  EXPECT_EQ(DeleteGraphHandle(graph), 0);
  EXPECT_EQ(GetDrawTarget(), kDrawTargetFront);
  EXPECT_EQ(DeviceCore().drawSettings.ZBufferGraph, depth);
  EXPECT_EQ(DeleteGraphHandle(depth), 0);
  EXPECT_EQ(DeviceCore().drawSettings.ZBufferGraph, kDrawTargetBack);

  // Queued, an empty graph is pending too until its textures exist.
  SetAsyncLoadFlag(1);
  const int queued = MakeDrawableGraph(16, 16, 0);
  ASSERT_GE(queued, 0);
  EXPECT_EQ(IsGraphLoadPending(queued), 1);
  FinishLoads();
  EXPECT_EQ(IsGraphLoadPending(queued), 0);
  EXPECT_EQ(ImageOf(queued)->Flags[kImageDrawable], 1);
}

std::atomic<bool> g_opensMayFail{false};

// A file that is not there, found so only once the test lets it.
StreamHandle OpenNothingWhenLetGo(const char*, int, int, int) {
  WaitUntil([] { return g_opensMayFail.load(); });
  return 0;
}

// A graph made the Z buffer while its load is queued, and the load then
// fails: the loading thread deletes the graph but leaves the draw settings,
// which the main thread reads without a lock, to the main thread, whose next
// message pass gives the screen back, as a deletion there would.
TEST_F(GraphicsTest, TheZBufferOfAQueuedLoadThatFailsFallsBackOnTheMainThread) {
  ASSERT_EQ(Start(), 0);
  FileFunctionTable gated = *GetFileFunctionTable();
  gated.Open = &OpenNothingWhenLetGo;
  g_opensMayFail = false;
  SetFileFunctionTable(&gated);
  SetAsyncLoadFlag(1);
  const int queued = LoadGraphFile(EnginePath("missing.png").c_str(), 1);
  ASSERT_GE(queued, 0);
  EXPECT_EQ(SetZBufferGraph(queued), 0);
  EXPECT_EQ(DeviceCore().drawSettings.ZBufferGraph, queued);

  // The job fails and ends without a message pass of the main thread.
  g_opensMayFail = true;
  ASSERT_TRUE(WaitUntil([] { return GetAsyncLoadJobCount() == 0; }));
  SetFileFunctionTable(nullptr);
  EXPECT_EQ(IsGraphLoadPending(queued), -1) << "the failed load deleted its graph";
  EXPECT_EQ(DeviceCore().drawSettings.ZBufferGraph, queued) << "the loading thread wrote the draw settings";
  EXPECT_EQ(GetPostedMainThreadCallCount(), 1);

  ProcessWindowMessages();
  EXPECT_EQ(GetPostedMainThreadCallCount(), 0);
  EXPECT_EQ(DeviceCore().drawSettings.ZBufferGraph, kDrawTargetBack);
  EXPECT_EQ(plat::knobs::WrongThreadCalls(), wrongThreadCallsBefore_);
}

// An empty graph whose image cannot be made gives -1 and leaves no handle;
// queued, its handle goes when the job fails.
TEST_F(GraphicsTest, AnEmptyGraphThatCannotBeMadeGivesMinusOne) {
  ASSERT_EQ(Start(), 0);
  const int before = DeviceCore().graphHandles.count;
  const int sizes[][2] = {{0, 16}, {16, 0}, {-3, 16}, {16, -1}, {0, 0}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(::testing::Message() << size[0] << " x " << size[1]);
    EXPECT_EQ(MakeGraph(&GraphicsCore().graphCreate.Settings, size[0], size[1], 0, 0, 0), -1);
    EXPECT_EQ(MakeDrawableGraph(size[0], size[1], 0), -1);
    EXPECT_EQ(DeviceCore().graphHandles.count, before);
  }
  const int made = MakeGraph(&GraphicsCore().graphCreate.Settings, 1, 1, 0, 0, 0);
  EXPECT_GE(made, 0);
  EXPECT_EQ(DeleteGraphHandle(made), 0);

  SetAsyncLoadFlag(1);
  const int queued = MakeGraph(&GraphicsCore().graphCreate.Settings, 0, 16, 0, 1, 0);
  ASSERT_GE(queued, 0);
  FinishLoads();
  EXPECT_EQ(IsGraphLoadPending(queued), -1);
  EXPECT_EQ(DeviceCore().graphHandles.count, before);
}

TEST_F(GraphicsTest, SoftwareRenderingRefusesADrawableGraphWithAlpha) {
  SetHardwareRenderFlag(0);
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(MakeDrawableGraph(16, 16, 1), -1);
  const int graph = MakeDrawableGraph(16, 16, 0);
  ASSERT_GE(graph, 0);
  EXPECT_EQ(ImageOf(graph)->Flags[kImageSoftware], 1);
}

}  // namespace
}  // namespace zt::test
