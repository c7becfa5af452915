// Pixels into graph textures, read back from the stand-in: the repeated
// edge of an image smaller than its texture, DXT blocks kept or refused,
// mip levels against a box filter computed here, staging through one memory
// texture for two graphs, fills, the transparent colour, and graphs built
// and filled on a loading thread.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/base/async_load.h"
#include "engine/base/memory.h"
#include "engine/device/device_core.h"
#include "engine/device/memory_texture.h"
#include "tests/device/graph_fixture.h"
#include "tests/wait_until.h"

namespace zt::test {
namespace {

// Makes a graph without putting pixels in it, and gives its handle or -1. The defaults mean no
// alpha, no DXT blocks, and a mip count left to the settings.
int Build(const GraphCreateSettings& settings, int width, int height, int alpha = 0, int blockKind = 0,
          int mipCount = -1) {
  int graph = NewGraphHandle();
  return BuildGraphImage(&settings, graph, width, height, 0, alpha, 0, blockKind, mipCount, 0) == 0 ? graph : -1;
}

// The bytes of level 0 as the texture stores them, so DXT blocks can be compared without decoding.
// ReadLevel is the one to use for single texels.
std::vector<uint8_t> RawLevel(plat::IDirect3DTexture9* texture) {
  std::vector<uint8_t> bytes;
  plat::knobs::ReadTextureLevel(texture, 0, &bytes, nullptr);
  return bytes;
}

// A bilinear sample at the edge of the image also reads the texel beside it. The copied column and
// row keep the empty rest of the texture from blending in there.
TEST_F(GraphTest, AnImageSmallerThanItsTextureRepeatsItsLastColumnAndRow) {
  ASSERT_EQ(StartWindowed(), 0);
  int graph = GraphOf(Picture(300, 200, 2), settings_);
  ASSERT_GE(graph, 0);
  LevelPixels level = ReadLevel(FirstTexture(graph), 0);
  ASSERT_EQ(level.width, 512);
  ASSERT_EQ(level.height, 256);
  EXPECT_EQ(Mismatches(level, 300, 200, [](int x, int y) { return Pattern(x, y, 2); }), 0);
  for (int y = 0; y < 200; ++y) EXPECT_EQ(level.At(300, y), Pattern(299, y, 2)) << y;
  for (int x = 0; x < 300; ++x) EXPECT_EQ(level.At(x, 200), Pattern(x, 199, 2)) << x;
  // The corner belongs to neither loop above: it needs the last pixel of the last row, copied both
  // across and down.
  EXPECT_EQ(level.At(300, 200), Pattern(299, 199, 2));
  EXPECT_EQ(level.At(301, 0), 0u);  // one column and one row, no more
  EXPECT_EQ(level.At(0, 201), 0u);
}

// 16 x 16 DXT1 blocks in four-colour mode: red and blue end points.
BASEIMAGE* DxtPicture(std::deque<BASEIMAGE>& pictures) {
  // A deque keeps its elements in place when it grows at the end, so pointers to earlier pictures
  // stay valid.
  pictures.emplace_back();
  BASEIMAGE* image = &pictures.back();
  // The ARGB8 set-up fills the format first; the two fields after it turn it into DXT1. At 4 bits
  // a pixel, 16 x 16 pixels take 128 bytes, which are 16 blocks of 8.
  InitColorFormatARGB8(&image->format);
  image->format.blockKind = kColorBlockDxt1;
  image->format.bitsPerPixel = 4;
  image->width = image->height = 16;
  image->pixels = MemAlloc(16 * 8);
  auto* bytes = static_cast<uint8_t*>(image->pixels);
  for (int block = 0; block < 16; ++block) {
    // The end points are little-endian 5-6-5 values, 0xF800 (red) and 0x001F (blue). The first
    // being the larger selects four-colour mode. The index bytes depend on the block number, so a
    // block in the wrong place shows up, and 0xE4 makes the last row of each block use the indices
    // 0, 1, 2, 3.
    const uint8_t b[8] = {0x00,
                          0xF8,
                          0x1F,
                          0x00,
                          static_cast<uint8_t>(block * 37 + 11),
                          static_cast<uint8_t>(block * 91 + 5),
                          static_cast<uint8_t>(block * 13),
                          0xE4};
    std::memcpy(bytes + block * 8, b, 8);
  }
  return image;
}

TEST_F(GraphTest, DxtBlocksGoIntoATextureOfTheirFormatAsTheyAreAndNoOtherDxtTextureTakesThem) {
  ASSERT_EQ(StartWindowed(), 0);
  BASEIMAGE* dxt = DxtPicture(pictures_);
  int graph = GraphOf(dxt, settings_);
  ASSERT_GE(graph, 0);
  plat::D3DSURFACE_DESC desc{};
  FirstTexture(graph)->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Format, plat::D3DFMT_DXT1);
  std::vector<uint8_t> blocks = RawLevel(FirstTexture(graph));
  // Four blocks of 8 bytes in each of four rows: the size must match before the memory compare may
  // run over 128 bytes.
  ASSERT_EQ(blocks.size(), 128u);
  EXPECT_EQ(std::memcmp(blocks.data(), dxt->pixels, 128), 0);

  // Into a DXT5 texture the blocks are decoded, and plain pixels are refused.
  int other = Build(settings_, 16, 16, 1, kColorBlockDxt5, 1);
  ASSERT_GE(other, 0);
  // The call reports success although nothing is transferred. The refusal can be seen only in the
  // log and in the texture's bytes, which stay zero.
  EXPECT_EQ(Fill(other, dxt, nullptr, 0, 0), 0);
  EXPECT_NE(Log().find("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません"), std::string::npos);
  std::vector<uint8_t> untouched = RawLevel(FirstTexture(other));
  EXPECT_EQ(std::count(untouched.begin(), untouched.end(), 0), static_cast<long>(untouched.size()));

  // A 4:1 chain of five levels (16 x 4 down to 1 x 1: 4, 2, 1, 1, 1 blocks)
  // goes level by level into a 16 x 8 texture; each level is read from its
  // own place in the chain.
  pictures_.emplace_back();
  // The struct copy also copies the pixel pointer, so until the new allocation below both images
  // point at the same blocks. Nothing may be written through the chain before then.
  BASEIMAGE* chain = &pictures_.back();
  *chain = *dxt;
  chain->width = 16;
  chain->height = 4;
  chain->mipMapCount = 5;
  // Level sizes are rounded up to whole blocks, so 2 x 1 and 1 x 1 still take one block each: 9
  // blocks, 72 bytes. The level count has to be set before the size is asked for.
  ASSERT_EQ(CalcBaseImageDataSize(chain), 8u * (4 + 2 + 1 + 1 + 1));
  chain->pixels = MemAlloc(CalcBaseImageDataSize(chain));
  for (uint32_t i = 0; i < CalcBaseImageDataSize(chain); ++i)
    static_cast<uint8_t*>(chain->pixels)[i] = static_cast<uint8_t>(i * 29 + 3);
  int mipmapped = GraphOf(chain, settings_);
  ASSERT_GE(mipmapped, 0);
  // The test does not ask for mip levels in the settings; the five come from the chain itself.
  ASSERT_EQ(ImageOf(mipmapped)->MipLevels, 5);
  const int blocksAcross[] = {4, 2, 1, 1, 1};
  for (int i = 0; i < 5; ++i) {
    BaseImageLevel level{};
    ASSERT_EQ(GetBaseImageLevel(chain, i, &level), 0);
    std::vector<uint8_t> bytes;
    plat::UINT pitch = 0;
    ASSERT_TRUE(plat::knobs::ReadTextureLevel(FirstTexture(mipmapped), static_cast<plat::UINT>(i), &bytes, &pitch));
    // Just the blocks the image covers are compared, because the texture is taller than the image
    // and its level may hold more.
    ASSERT_GE(bytes.size(), static_cast<size_t>(blocksAcross[i]) * 8);
    EXPECT_EQ(std::memcmp(bytes.data(), level.pixels, static_cast<size_t>(blocksAcross[i]) * 8), 0) << "level " << i;
    // The pitch of a DXT level counts bytes per row of blocks. Only level 0, 8 texels high, has a
    // second row; level 1 is 4 high and has one.
    if (i == 0) {
      // The texture's second row of blocks lies below the image: untouched.
      EXPECT_EQ(std::count(bytes.begin() + pitch, bytes.begin() + 2 * pitch, 0), static_cast<long>(pitch));
    }
  }
}

TEST_F(GraphTest, WithoutDxtTexturesTheBlocksAreDecodedIntoTheAlphaTestFormat) {
  // The formats are withheld before the device starts and given back once the graph has its
  // texture.
  plat::knobs::WithholdCompressedFormats(true);
  ASSERT_EQ(StartWindowed(), 0);
  BASEIMAGE* dxt = DxtPicture(pictures_);
  int graph = GraphOf(dxt, settings_);
  ASSERT_GE(graph, 0);
  plat::knobs::WithholdCompressedFormats(false);
  plat::D3DSURFACE_DESC desc{};
  FirstTexture(graph)->GetLevelDesc(0, &desc);
  // The palette below is written in 1-5-5-5 values, so the comparison means nothing in another
  // format.
  ASSERT_EQ(desc.Format, plat::D3DFMT_A1R5G5B5);
  // Red, blue and their thirds (170, 85): whole 5-bit steps.
  const uint32_t palette[4] = {0x8000 | 31 << 10, 0x8000 | 31, 0x8000 | 21 << 10 | 10, 0x8000 | 10 << 10 | 21};
  const auto* bytes = static_cast<const uint8_t*>(dxt->pixels);
  LevelPixels level = ReadLevel(FirstTexture(graph), 0);
  EXPECT_EQ(Mismatches(level, 16, 16,
                       [&](int x, int y) {
                         // Blocks lie four to a row. Pixel (5, 6) is in block 1 * 4 + 1 = 5, and
                         // inside it is texel 2 * 4 + 1 = 9, whose index sits in bits 18 and 19.
                         const uint8_t* block = bytes + ((y / 4) * 4 + x / 4) * 8;
                         uint32_t indices = block[4] | block[5] << 8 | block[6] << 16 | block[7] << 24;
                         return palette[(indices >> (2 * ((y % 4) * 4 + x % 4))) & 3];
                       }),
            0);
}

TEST_F(GraphTest, MipLevelsAreMadeByHalvingOrTakenFromTheSource) {
  ASSERT_EQ(StartWindowed(), 0);
  GraphCreateSettings mips = settings_;
  mips.words[kGraphWordMipLevels] = -1;
  int graph = GraphOf(Picture(16, 16, 3), mips);
  ASSERT_GE(graph, 0);
  ASSERT_EQ(ImageOf(graph)->MipLevels, 5);
  // Each level the truncated mean of the 2 x 2 texels above it, per channel.
  std::vector<uint32_t> expected;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) expected.push_back(Pattern(x, y, 3));
  // 16, 8, 4, 2, 1 makes five levels. Each expected level is worked out from the expected one
  // above it and never from what was read, so an error in one level cannot hide in the next.
  for (int i = 0, side = 16; i < 5; ++i, side /= 2) {
    LevelPixels level = ReadLevel(FirstTexture(graph), i);
    ASSERT_EQ(level.width, side);
    EXPECT_EQ(Mismatches(level, side, side, [&](int x, int y) { return expected[y * side + x]; }), 0) << i;
    std::vector<uint32_t> next;
    for (int y = 0; y < side / 2; ++y) {
      for (int x = 0; x < side / 2; ++x) {
        uint32_t out = 0;
        // The channels are summed apart so that no carry runs from one into its neighbour. The
        // division drops the remainder: a sum of 10 gives 2.
        for (int shift = 0; shift < 32; shift += 8) {
          uint32_t sum = 0;
          // d runs over the four texels: d / 2 picks the row and d % 2 the column.
          for (int d = 0; d < 4; ++d) sum += expected[(2 * y + d / 2) * side + 2 * x + d % 2] >> shift & 0xFF;
          out |= (sum / 4) << shift;
        }
        next.push_back(out);
      }
    }
    expected = next;
  }

  // A source with five levels of its own: one colour each.
  pictures_.emplace_back();
  BASEIMAGE* own = &pictures_.back();
  InitColorFormatARGB8(&own->format);
  own->width = own->height = 16;
  own->pitch = 64;
  own->mipMapCount = 5;
  // The size covers all five levels, so the level count and the pitch of 64 (16 pixels of 4 bytes)
  // must be set first.
  own->pixels = MemAlloc(CalcBaseImageDataSize(own));
  // Red rises by 50 with each level, up to 200. Levels made by halving level 0 would all have its
  // colour, so a match proves that the source's own levels were used.
  auto levelColour = [](int i) { return 0xFF000000u | static_cast<uint32_t>(i * 50) << 16 | 0x3377u; };
  for (int i = 0; i < 5; ++i) {
    BaseImageLevel l{};
    ASSERT_EQ(GetBaseImageLevel(own, i, &l), 0);
    const uint32_t colour = levelColour(i);
    for (uint32_t b = 0; b < l.bytes; b += 4) std::memcpy(l.pixels + b, &colour, 4);
  }
  int kept = GraphOf(own, settings_);
  ASSERT_GE(kept, 0);
  ASSERT_EQ(ImageOf(kept)->MipLevels, 5);
  for (int i = 0; i < 5; ++i) {
    LevelPixels level = ReadLevel(FirstTexture(kept), i);
    EXPECT_EQ(Mismatches(level, level.width, level.height, [&](int, int) { return levelColour(i); }), 0) << i;
  }
}

TEST_F(GraphTest, TwoGraphsStagedThroughOneMemoryTextureKeepTheirPixelsOnAPartialTransfer) {
  ASSERT_EQ(StartWindowed(), 0);
  GraphCreateSettings unmanaged = settings_;
  // Without the managed flag the pixels go through a texture from the memory cache instead of
  // straight into the graph's texture.
  unmanaged.words[kGraphWordManaged] = 0;
  int first = GraphOf(Picture(64, 64, 4), unmanaged);
  int second = GraphOf(Picture(64, 64, 5), unmanaged);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  // One staging texture served both and is back in the cache.
  EXPECT_EQ(DeviceCore().memoryTextures.Count, 1);
  // Two uses of a single slot mean that the first transfer gave the texture back before the second
  // asked for one.
  EXPECT_EQ(DeviceCore().memoryTextures.Slots[0].UseCount, 2u);
  EXPECT_EQ(DeviceCore().memoryTextures.Slots[0].Acquired, 0);

  // Right and bottom are exclusive, so this is 16 x 16 pixels. Placed at (8, 8) they cover 8 to
  // 23, and a target pixel comes from the source pixel 4 further left and up.
  const plat::RECT part{4, 4, 20, 20};
  EXPECT_EQ(Fill(second, Picture(64, 64, 6), &part, 8, 8), 0);
  EXPECT_EQ(DeviceCore().memoryTextures.Count, 1);
  auto inside = [](int x, int y) { return x >= 8 && x < 24 && y >= 8 && y < 24; };
  EXPECT_EQ(Mismatches(ReadLevel(FirstTexture(second), 0), 64, 64,
                       [&](int x, int y) { return inside(x, y) ? Pattern(x - 4, y - 4, 6) : Pattern(x, y, 5); }),
            0);
  // The first graph is read last, to show that the later transfers through the shared staging
  // texture did not reach it.
  EXPECT_EQ(Mismatches(ReadLevel(FirstTexture(first), 0), 64, 64, [](int x, int y) { return Pattern(x, y, 4); }), 0);
}

TEST_F(GraphTest, FillsEmptyRectanglesAndTheTransparentColour) {
  ASSERT_EQ(StartWindowed(), 0);
  auto pattern8 = [](int x, int y) { return Pattern(x, y, 8); };
  int plain = GraphOf(Picture(16, 16, 8), settings_);
  EXPECT_EQ(FillGraphColor(plain, 1, 2, 3, 4, 0), 0);  // not drawable: left as it is
  // Left equals right, so there is nothing to copy; this counts as success and not as an error.
  const plat::RECT empty{3, 3, 3, 9};
  EXPECT_EQ(Fill(plain, Picture(16, 16, 9), &empty, 0, 0), 0);
  EXPECT_EQ(Mismatches(ReadLevel(FirstTexture(plain), 0), 16, 16, pattern8), 0);
  const plat::RECT outside{8, 8, 20, 12};  // reaches past the picture
  // A rectangle that leaves the picture is refused as a whole and not clipped. The comparison
  // after the next transfer also shows that no pixel of it was written.
  EXPECT_EQ(Fill(plain, Picture(16, 16, 9), &outside, 0, 0), -1);
  // One column moves from x = 5 to x = 2. Column 3 must keep its old pixels, so an edge is not
  // repeated in the middle of an image.
  const plat::RECT column{5, 0, 6, 16};
  EXPECT_EQ(Fill(plain, Picture(16, 16, 9), &column, 2, 0), 0);
  EXPECT_EQ(Mismatches(ReadLevel(FirstTexture(plain), 0), 16, 16,
                       [](int x, int y) { return x == 2 ? Pattern(5, y, 9) : Pattern(x, y, 8); }),
            0);

  GraphCreateSettings drawable = settings_;
  drawable.words[kGraphWordDrawable] = 1;
  drawable.words[kGraphWordColorBits] = 32;
  int target = Build(drawable, 16, 16);
  // Values are clamped to 0 to 255: 300 becomes 0xFF and -5 becomes 0, which gives 0xFF8000. The
  // mask leaves alpha out because this target was made without it.
  EXPECT_EQ(FillGraphColor(target, 300, 128, -5, 255, 0), 0);
  EXPECT_EQ(Mismatches(
                ReadLevel(FirstTexture(target), 0), 16, 16, [](int, int) { return 0xFF8000u; }, 0xFFFFFF),
            0);

  // Black pixels of an image without alpha become transparent; an alpha
  // image decides instead when there is one.
  GraphCreateSettings wide = settings_;
  wide.words[kGraphWordColorBits] = 32;
  BASEIMAGE* keyed = Picture(16, 16, 10, false);
  auto black = [](int x, int y) { return (x + 2 * y) % 5 == 0; };
  // Rows are found through the pitch, and about every fifth pixel is blackened in a slanted
  // pattern, so a shifted row or column would show.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if (black(x, y)) reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(keyed->pixels) + y * keyed->pitch)[x] = 0;
  int keyedGraph = GraphOf(keyed, wide);
  ASSERT_GE(keyedGraph, 0);
  // The mask keeps alpha alone: 0 for the black pixels, full for the rest.
  EXPECT_EQ(Mismatches(
                ReadLevel(FirstTexture(keyedGraph), 0), 16, 16,
                [&](int x, int y) { return black(x, y) ? 0u : 0xFF000000u; }, 0xFF000000),
            0);
  BASEIMAGE* companion = Picture(16, 16, 11, false);  // its red channel is the alpha
  int paired = NewGraphHandle();
  // The alpha image is passed twice, once to the build and once to the transfer below, which takes
  // the pixels from it.
  ASSERT_EQ(BuildGraphImageForBaseImage(&wide, paired, keyed, companion, 0, 0), 0);
  ASSERT_EQ(
      TransferBaseImageToTextures(keyed, 0, paired, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, companion, 0, 1, 0, 0),
      0);
  // Red moves up 8 bits into the place of alpha. The black pixels of the keyed picture get the
  // companion's value too, so black no longer means transparent here.
  EXPECT_EQ(Mismatches(
                ReadLevel(FirstTexture(paired), 0), 16, 16,
                [](int x, int y) { return (Pattern(x, y, 11) & 0xFF0000) << 8; }, 0xFF000000),
            0);
}

// ---------------------------------------------------------------- loading threads

std::atomic<int> g_jobResult{0};
// The job sets this last, so once it reads 1 the other results are complete.
std::atomic<int> g_jobDone{0};
std::atomic<int> g_failedBuilds{0};
// The job's entry is a lambda without captures, so everything it shares with the test goes through
// these globals. They are filled before the job is queued.
int g_loadedGraphs[3];
int g_refusedGraphs[2];  // pending and not
GraphCreateSettings g_loadSettings[3];
const BASEIMAGE* g_loadPicture = nullptr;

TEST_F(GraphTest, GraphsBuiltAndFilledOnALoadingThreadMakeEveryDeviceCallOnTheMainThread) {
  ASSERT_EQ(StartWindowed(), 0);
  Settle();
  g_loadPicture = Picture(100, 60, 7);
  // Managed, staged through a memory texture, drawable.
  for (GraphCreateSettings& s : g_loadSettings) s = settings_;
  g_loadSettings[1].words[kGraphWordManaged] = 0;
  g_loadSettings[2].words[kGraphWordDrawable] = 1;
  g_loadSettings[2].words[kGraphWordColorBits] = 32;
  // Each graph is counted as loading before the job exists, so it is pending from the start. The
  // job takes the count back when it is done with that graph.
  for (int& graph : g_loadedGraphs) {
    graph = NewGraphHandle();
    AddGraphAsyncCount(graph, 0);
  }
  g_refusedGraphs[0] = NewGraphHandle();
  AddGraphAsyncCount(g_refusedGraphs[0], 0);
  g_refusedGraphs[1] = NewGraphHandle();
  g_jobResult = 0;
  g_jobDone = 0;
  g_failedBuilds = 0;
  AsyncLoadJob* job = AllocAsyncLoadJob(0);
  job->entry = [](AsyncLoadJob*) {
    for (int i = 0; i < 3; ++i) {
      int graph = g_loadedGraphs[i];
      if (BuildGraphImageForBaseImage(&g_loadSettings[i], graph, g_loadPicture, nullptr, 0, 1) < 0 ||
          TransferBaseImageToTextures(g_loadPicture, 0, graph, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, 0,
                                      1, 0, 1) < 0)
        g_jobResult = -1;
      // This also runs after a failed build or transfer, so a failure does not leave the graph
      // pending for good.
      SubGraphAsyncCount(graph);
    }
    // Splits the piece table cannot hold: the graph that is no loading job's
    // goes at once, the pending one stays for its job to delete.
    GraphCreateSettings limited = g_loadSettings[0];
    limited.words[kGraphWordSizeLimit] = 8;
    for (int graph : g_refusedGraphs)
      g_failedBuilds += BuildGraphImageForBaseImage(&limited, graph, g_loadPicture, nullptr, 0, 1) == -1;
    SubGraphAsyncCount(g_refusedGraphs[0]);
    g_jobDone = 1;
  };
  AddAsyncLoadJob(job, "CreateGraph");
  EXPECT_EQ(IsGraphLoadPending(g_loadedGraphs[0]), 1);
  EXPECT_EQ(IsGraphHandleUsable(g_loadedGraphs[0]), 0);
  // Messages are processed while waiting, so that device calls handed over by the loading thread
  // can run on this one.
  ASSERT_TRUE(WaitUntil([] { return g_jobDone.load() == 1; }, [] { ProcessWindowMessages(); }));
  EXPECT_EQ(g_jobResult.load(), 0);
  // The counter is compared with its value from before the test, since it need not start at zero.
  EXPECT_EQ(plat::knobs::WrongThreadCalls(), wrongThreadCallsBefore_);
  auto pattern7 = [](int x, int y) { return Pattern(x, y, 7); };
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(IsGraphLoadPending(g_loadedGraphs[i]), 0);
    LevelPixels level = ReadLevel(FirstTexture(g_loadedGraphs[i]), 0);
    // The drawable graph has no alpha of its own, so its top byte is left out of the comparison.
    EXPECT_EQ(Mismatches(level, 100, 60, pattern7, i == 2 ? 0xFFFFFF : 0xFFFFFFFF), 0) << i;
    if (i < 2) {
      EXPECT_EQ(level.At(100, 59), Pattern(99, 59, 7)) << i;  // the repeated edge
    }
  }
  // Of the three graphs only the unmanaged one used the cache, and its single slot is free again.
  EXPECT_EQ(DeviceCore().memoryTextures.Count, 1);
  EXPECT_EQ(DeviceCore().memoryTextures.Slots[0].Acquired, 0);
  EXPECT_EQ(IsGraphHandleUsable(g_loadedGraphs[0]), 1);
  EXPECT_EQ(g_failedBuilds.load(), 2);
  // 0 here means that the handle still exists but is no longer loading; it has no image. The other
  // refused graph gives -1 below, as its handle is gone.
  EXPECT_EQ(IsGraphLoadPending(g_refusedGraphs[0]), 0);
  EXPECT_EQ(ImageOf(g_refusedGraphs[0]), nullptr);
  EXPECT_EQ(IsGraphLoadPending(g_refusedGraphs[1]), -1);
}

}  // namespace
}  // namespace zt::test
