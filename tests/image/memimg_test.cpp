/*
 * Checks how MEMIMG views and the MemImgBase record behind them are made, shared, filled and
 * released, and what a transfer from a BASEIMAGE derives: the run table, the premultiplied alpha
 * plane and the palettes. Ownership is checked by comparing GetAllocatedMemoryCount before and
 * after a step, so each image must be released within its test. The heap failure knobs and the
 * screen colour query act outside a single image and are set back once used.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/base/memory.h"
#include "engine/image/memimg.h"
#include "platform/kernel/knobs.h"

namespace zt {
namespace {

// One row width and the pitch expected for it. log2 is not simply the logarithm of pitch: 4 pixels
// of 4 bytes fill 16 bytes exactly and expect 4, while 3 pixels of 2 bytes are padded from 6 to 16
// and expect -1.
struct PitchCase {
  int width;
  int type;
  int alpha;
  int pitch;
  int log2;
};

TEST(MemImg, AutomaticPitchAndItsPowerOfTwo) {
  const PitchCase cases[] = {
      // clang-format off
      {640, kMemImgR5G6B5, 0, 1280, -1}, {512, kMemImgX8R8G8B8, 0, 2048, 11}, {3, kMemImgR5G6B5, 0, 16, -1},
      {800, kMemImgR5G6B5, 0, 1600, -1}, {1024, kMemImgR5G6B5, 0, 2048, 11}, {2, kMemImgR5G6B5, 1, 16, -1},
      {4, kMemImgX8R8G8B8, 0, 16, 4},
      // clang-format on
  };
  for (const PitchCase& c : cases) {
    MEMIMG image{};
    // A pitch of -1 lets InitMemImg choose it. The last argument is the caller's pixel buffer, and
    // null makes the image allocate its own.
    ASSERT_EQ(InitMemImg(&image, c.width, 2, -1, 0, c.type, 0, c.alpha, 0, nullptr), 0);
    EXPECT_EQ(image.base->pitch, c.pitch) << c.width;
    EXPECT_EQ(image.base->log2Pitch, c.log2) << c.width;
    ReleaseMemImg(&image);
  }
}

// Whichever block cannot be had (the record, the palette, the pixels, the
// alpha plane, the run table), alone or with every later one, the image is
// not made and nothing is kept; one allocation more and it is.
TEST(MemImg, AFailedAllocationAnywhereLeavesNoImage) {
  // blocks is the number of allocations a complete image takes. The first case needs 4: record,
  // pixels, alpha plane and run table. Alpha without planes needs only the record and the pixels,
  // since the alpha then lives in the pixels alone.
  struct Case {
    const char* what;
    int type, palette, alpha, planes;
    int blocks;
  } cases[] = {
      {"16-bit with an alpha plane and runs", kMemImgR5G6B5, 0, 1, 1, 4},
      {"32-bit with an alpha plane and runs", kMemImgX8R8G8B8, 0, 1, 1, 4},
      {"32-bit with runs", kMemImgX8R8G8B8, 0, 0, 1, 3},
      {"palette with runs", kMemImgR5G6B5, 1, 0, 1, 4},
      {"16-bit alpha without planes", kMemImgR5G6B5, 0, 1, 0, 2},
  };
  for (const Case& c : cases) {
    for (bool once : {true, false}) {
      SCOPED_TRACE(::testing::Message() << c.what << (once ? ", one block missing" : ", the rest missing"));
      const int before = GetAllocatedMemoryCount();
      // With 4 blocks, the rounds 0 to 3 each fail at a different allocation, and round 4 lets all
      // of them through and must succeed.
      for (long successes = 0; successes <= c.blocks; ++successes) {
        MEMIMG image{};
        if (once)
          plat::knobs::SetHeapFailOnce(successes);
        else
          plat::knobs::SetHeapFailAfter(successes);
        const int result = InitMemImg(&image, 24, 10, -1, 0, c.type, c.palette, c.alpha, c.planes, nullptr);
        // Switched off in both modes before the checks: in the last round the failure has not
        // struck yet and would hit a later allocation.
        plat::knobs::SetHeapFailAfter(-1);
        if (successes < c.blocks) {
          EXPECT_EQ(result, -1) << successes;
          EXPECT_EQ(IsMemImgValid(&image), 0) << successes;
          EXPECT_EQ(image.base, nullptr) << successes;
          EXPECT_EQ(GetAllocatedMemoryCount(), before) << successes;
          continue;
        }
        ASSERT_EQ(result, 0);
        EXPECT_EQ(GetAllocatedMemoryCount(), before + c.blocks);
        EXPECT_EQ(image.alphaPlane != nullptr, c.alpha && c.planes);
        EXPECT_EQ(image.base->runTable != nullptr, c.planes != 0);
        ReleaseMemImg(&image);
        EXPECT_EQ(GetAllocatedMemoryCount(), before);
      }
    }
  }
  // A record the caller prepared is emptied again, not freed.
  MEMIMG image{};
  ASSERT_EQ(InitMemImg(&image, 8, 8, -1, 0, kMemImgR5G6B5, 0, 1, 1, nullptr), 0);
  MemImgBase* base = image.base;
  // Without its mark the view no longer counts as valid, so InitMemImg accepts it, yet it still
  // finds the record through image.base. The record is therefore not allocated again, and the
  // first allocation of the second call is the pixels.
  image.validMark = 0;
  const int held = GetAllocatedMemoryCount();
  plat::knobs::SetHeapFailOnce(1);  // the pixels come, the alpha plane does not, the runs do
  EXPECT_EQ(InitMemImg(&image, 8, 8, -1, 0, kMemImgR5G6B5, 0, 1, 1, nullptr), -1);
  plat::knobs::SetHeapFailAfter(-1);
  EXPECT_EQ(image.base, base);
  EXPECT_EQ(base->pixelBuffer, nullptr);
  EXPECT_EQ(base->alphaPlane, nullptr);
  EXPECT_EQ(GetAllocatedMemoryCount(), held - 3) << "pixels, alpha plane and runs of the first go";
  // The failed call leaves the record as the only block of the four, and the test frees it
  // directly.
  MemFree(base);
}

TEST(MemImg, FlagsAndBytesPerPixel) {
  MEMIMG image{};
  ASSERT_EQ(InitMemImg(&image, 4, 4, -1, 0, kMemImgR5G6B5, 0, 1, 1, nullptr), 0);
  // With alpha, a 16-bit pixel grows to 4 bytes: the colour stays in the low 16 bits and the alpha
  // goes into bits 16 to 23.
  EXPECT_EQ(image.base->format->bytesPerPixel, 4);
  EXPECT_NE(image.base->alphaPlane, nullptr);
  EXPECT_NE(image.base->runTable, nullptr);
  EXPECT_EQ(image.alphaPlane, image.base->alphaPlane);
  // A valid view is refused and left as it is.
  MemImgBase* base = image.base;
  EXPECT_EQ(InitMemImg(&image, 8, 8, -1, 0, kMemImgX8R8G8B8, 0, 0, 0, nullptr), -1);
  EXPECT_EQ(image.base, base);
  EXPECT_EQ(image.width, 4);
  ReleaseMemImg(&image);
  EXPECT_EQ(IsMemImgValid(&image), 0);

  ASSERT_EQ(InitMemImg(&image, 4, 4, -1, 0, kMemImgR5G6B5, 1, 1, 1, nullptr), 0);
  EXPECT_EQ(image.base->alphaFlag, 0);  // a palette forces alpha off
  EXPECT_EQ(image.base->format->bytesPerPixel, 1);
  // The offset leaves room for 256 entries of 4 bytes, also when 16-bit entries fill just the
  // first 512 bytes.
  EXPECT_EQ(image.base->secondPalette, image.base->palette + 1024);
  ReleaseMemImg(&image);

  // Palette, alpha and planes are all asked for here, to show that the blend type turns each of
  // them off.
  ASSERT_EQ(InitMemImg(&image, 4, 4, -1, 0, kMemImgBlend8, 1, 1, 1, nullptr), 0);
  EXPECT_EQ(image.base->paletteFlag, 0);
  EXPECT_EQ(image.base->alphaFlag, 0);
  EXPECT_EQ(image.base->runTable, nullptr);  // blend images have no run table
  ReleaseMemImg(&image);
}

TEST(MemImg, CallerPixelsAreNeverFreed) {
  std::vector<uint8_t> pixels(64 * 4, 0xAB);
  MEMIMG image{};
  // 8 pixels of 4 bytes make the given pitch of 32, which is 2 to the power of 5, and 8 such rows
  // fill the 256 bytes of the vector.
  ASSERT_EQ(InitMemImg(&image, 8, 8, 32, 0, kMemImgX8R8G8B8, 0, 0, 0, pixels.data()), 0);
  EXPECT_EQ(image.base->callerOwnedFlag, 1);
  EXPECT_EQ(image.base->log2Pitch, 5);
  int before = GetAllocatedMemoryCount();
  ReleaseMemImg(&image);
  EXPECT_EQ(GetAllocatedMemoryCount(), before - 1);  // only the base record
  EXPECT_EQ(pixels[0], 0xAB);
}

TEST(MemImg, DerivedViewsShareTheBaseUntilTheLastRelease) {
  MEMIMG whole{};
  ASSERT_EQ(InitMemImg(&whole, 10, 10, -1, 0, kMemImgX8R8G8B8, 0, 0, 0, nullptr), 0);
  MEMIMG a{}, b{}, outside{};
  DeriveMemImg(&a, &whole, 2, 3, 4, 4);
  // The position is relative to a, not to the whole image, and 1 + 3 just reaches a's side of 4.
  // The view outside ends at 7 + 4 = 11 of 10 columns; it is refused and takes no reference, so
  // the count is 3.
  DeriveMemImg(&b, &a, 1, 1, 3, 3);
  DeriveMemImg(&outside, &whole, 7, 0, 4, 1);  // one beyond the width
  EXPECT_EQ(IsMemImgValid(&outside), 0);
  EXPECT_EQ(whole.base->refCount, 3);
  EXPECT_EQ(a.pixels, whole.pixels + 3 * whole.base->pitch + 2 * 4);
  EXPECT_EQ(b.pixels, a.pixels + a.base->pitch + 4);
  int before = GetAllocatedMemoryCount();
  ReleaseMemImg(&a);
  ReleaseMemImg(&b);
  EXPECT_EQ(GetAllocatedMemoryCount(), before);
  // If this second release counted, the reference count would reach 0 and the record would go
  // while whole still uses it.
  ReleaseMemImg(&b);  // a released view is ignored
  EXPECT_EQ(whole.base->refCount, 1);
  ReleaseMemImg(&whole);
  EXPECT_EQ(GetAllocatedMemoryCount(), before - 2);
}

TEST(MemImg, FillIsClippedToTheView) {
  MEMIMG image{};
  ASSERT_EQ(InitMemImg(&image, 4, 4, -1, 0, kMemImgR5G6B5, 0, 0, 0, nullptr), 0);
  FillMemImgRaw(&image, nullptr, 0);
  ImageRect outside = {5, 5, 9, 9};
  FillMemImgRaw(&image, &outside, 0xFFFF);
  for (int i = 0; i < 4 * 4; ++i) {
    uint16_t v;
    std::memcpy(&v, image.pixels + (i / 4) * image.base->pitch + (i % 4) * 2, 2);
    EXPECT_EQ(v, 0);
  }
  // The rectangle holds left, top, right and bottom, with right and bottom exclusive. Clipped to
  // the 4 x 4 view it covers column 0 of rows 2 and 3, so in row 3 pixel 0 is filled and pixel 1
  // is not. Of the value only the low 16 bits fit a pixel.
  ImageRect partly = {-2, 2, 1, 10};
  FillMemImgRaw(&image, &partly, 0x1234ABCD);
  uint16_t v;
  std::memcpy(&v, image.pixels + 3 * image.base->pitch, 2);
  EXPECT_EQ(v, 0xABCD);
  std::memcpy(&v, image.pixels + 3 * image.base->pitch + 2, 2);
  EXPECT_EQ(v, 0);
  ReleaseMemImg(&image);
}

// The caller must release the result with FreeBaseImage. A single row lets the pixels be copied in
// one go, without regard to the pitch.
BASEIMAGE ArgbRow(const std::vector<uint32_t>& pixels) {
  BASEIMAGE image{};
  AllocBaseImageARGB8(static_cast<int>(pixels.size()), 1, &image);
  std::memcpy(image.pixels, pixels.data(), pixels.size() * 4);
  return image;
}

// Rows of the run table differ in length and have no index, so earlier rows are skipped by walking
// to their end marks. The end mark is part of the result. The table must have been built and must
// hold the row asked for, as nothing else stops the walk.
std::vector<uint8_t> RunRow(const MEMIMG& image, int row) {
  const uint8_t* p = image.base->runTable;
  for (int y = 0; y < row; ++y) {
    while (*p != kMemImgRunRowEnd) ++p;
    ++p;
  }
  std::vector<uint8_t> codes;
  do codes.push_back(*p);
  while (*p++ != kMemImgRunRowEnd);
  return codes;
}

TEST(MemImg, WholeTransferBuildsTheRunTableAndPremultipliedPlane) {
  BASEIMAGE source = ArgbRow({0x00102030, 0x00405060, 0xFF808080, 0x80FF0000});
  MEMIMG image{};
  ASSERT_EQ(InitMemImg(&image, 4, 1, -1, 0, kMemImgX8R8G8B8, 0, 1, 1, nullptr), 0);
  TransferBaseImageToMemImg(&source, nullptr, &image, 0, 0, 4, 1, 0, 0, 0);
  EXPECT_EQ(image.base->runTableFlag, 1);
  EXPECT_EQ(image.base->premultipliedFlag, 1);
  // The top two bits of a code give the kind (0x00 transparent, 0x40 opaque, 0x80 partly
  // transparent, 0xC0 row end) and the low six bits the length less one. The alphas 0, 0, 0xFF,
  // 0x80 thus give 0x01 for two clear pixels, then one pixel of each other kind.
  EXPECT_EQ(RunRow(image, 0), (std::vector<uint8_t>{0x01, 0x40, 0x80, 0xC0}));
  uint32_t pre;
  std::memcpy(&pre, image.base->alphaPlane + 12, 4);
  EXPECT_EQ(pre, 0x807F0000u);  // 255 * 128 >> 8
  // A partial transfer clears both flags and leaves the table alone.
  TransferBaseImageToMemImg(&source, nullptr, &image, 0, 0, 2, 1, 0, 0, 0);
  EXPECT_EQ(image.base->runTableFlag, 0);
  EXPECT_EQ(image.base->premultipliedFlag, 0);
  ReleaseMemImg(&image);
  FreeBaseImage(&source);
}

TEST(MemImg, LongOpaqueRowsAreCutAtSixtyFour) {
  BASEIMAGE source{};
  AllocBaseImageXRGB8(100, 2, &source);
  std::memset(source.pixels, 0x11, static_cast<size_t>(source.pitch) * 2);
  MEMIMG image{};
  ASSERT_EQ(InitMemImg(&image, 100, 2, -1, 0, kMemImgX8R8G8B8, 0, 0, 1, nullptr), 0);
  TransferBaseImageToMemImg(&source, nullptr, &image, 0, 0, 100, 2, 0, 0, 0);
  // Six bits hold a length of 64 at most: 0x7F is 64 opaque pixels and 0x63 the other 36 of the
  // 100.
  EXPECT_EQ(RunRow(image, 0), (std::vector<uint8_t>{0x7F, 0x63, 0xC0}));
  EXPECT_EQ(RunRow(image, 1), (std::vector<uint8_t>{0x7F, 0x63, 0xC0}));
  ReleaseMemImg(&image);
  FreeBaseImage(&source);
}

TEST(MemImg, SixteenBitTransferWithAlphaAndPalette) {
  BASEIMAGE source = ArgbRow({0x80FFFFFF, 0x00000000});
  MEMIMG image{};
  ASSERT_EQ(InitMemImg(&image, 2, 1, -1, 0, kMemImgR5G6B5, 0, 1, 1, nullptr), 0);
  TransferBaseImageToMemImg(&source, nullptr, &image, 0, 0, 2, 1, 0, 0, 0);
  uint32_t p, pre;
  std::memcpy(&p, image.pixels, 4);
  std::memcpy(&pre, image.base->alphaPlane, 4);
  EXPECT_EQ(p & 0xFFFFFF, 0x80FFFFu);
  // Each 5-6-5 channel is scaled in place by 0x80 and masked so that no bits spill into its
  // neighbour: red gives 0x7800, green 0x3E0 and blue 0x0F. With the alpha above them the result
  // is 0x807BEF.
  EXPECT_EQ(pre & 0xFFFFFF, 0x80u << 16 | ((0xF800u * 0x80) & 0xF80000) >> 8 | ((0x7E0u * 0x80) & 0x7E000) >> 8 |
                                ((0x1Fu * 0x80) & 0x1F00) >> 8);
  EXPECT_EQ(RunRow(image, 0), (std::vector<uint8_t>{0x80, 0x00, 0xC0}));
  ReleaseMemImg(&image);
  FreeBaseImage(&source);

  BASEIMAGE pal{};
  ColorFormat f{};
  InitColorFormatPalette8(&f);
  f.palette[3] = {0xFF, 0x00, 0xFF, 0};
  AllocBaseImage(3, 1, &f, &pal);
  std::memcpy(pal.pixels, "\x03\x00\x02", 3);
  ASSERT_EQ(InitMemImg(&image, 3, 1, -1, 0, kMemImgR5G6B5, 1, 0, 1, nullptr), 0);
  TransferBaseImageToMemImg(&pal, nullptr, &image, 0, 0, 3, 1, 0, 0, 0);
  // Entry 3 is both the last one given a colour and the highest index used, so the count must be
  // 4.
  EXPECT_EQ(image.base->paletteCount, 4);
  uint16_t entry;
  std::memcpy(&entry, image.base->palette + 3 * 2, 2);
  EXPECT_EQ(entry, 0xF81F);
  EXPECT_EQ(std::memcmp(image.base->palette, image.base->secondPalette, 512), 0);
  EXPECT_EQ(RunRow(image, 0), (std::vector<uint8_t>{0x40, 0x00, 0x40, 0xC0}));  // key: index 0
  ReleaseMemImg(&image);
  FreeBaseImage(&pal);
}

TEST(MemImg, BlendImagesTakeTheRedValueAsItIs) {
  // Alpha, green and blue must not matter: the first pixel keeps 0xAB despite alpha 0, and the
  // second gives 0x01 although its other channels are 0xFF.
  BASEIMAGE source = ArgbRow({0x00AB0000, 0xFF01FFFF});
  MEMIMG blend{}, single{};
  ASSERT_EQ(InitMemImg(&blend, 2, 1, -1, 0, kMemImgBlend8, 0, 0, 0, nullptr), 0);
  ASSERT_EQ(InitMemImg(&single, 2, 1, -1, 0, kMemImgSingle16, 0, 0, 0, nullptr), 0);
  TransferBaseImageToMemImg(&source, nullptr, &blend, 0, 0, 2, 1, 0, 0, 0);
  TransferBaseImageToMemImg(&source, nullptr, &single, 0, 0, 2, 1, 0, 0, 0);
  EXPECT_EQ(blend.pixels[0], 0xAB);
  EXPECT_EQ(blend.pixels[1], 0x01);
  uint16_t v;
  std::memcpy(&v, single.pixels, 2);
  EXPECT_EQ(v, 0xAB);
  ReleaseMemImg(&blend);
  ReleaseMemImg(&single);
  FreeBaseImage(&source);
}

TEST(MemImg, BlendTables) {
  ASSERT_EQ(InitMemImgTables(), 0);
  // The second index is a signed value shifted by 255, so -255 to 255 take the places 0 to 510.
  // Place 511 lies outside that range and must hold 0.
  EXPECT_EQ(SignedScaleTable[255][255 - 1], -1);
  EXPECT_EQ(SignedScaleTable[1][255 + 254], 0);
  EXPECT_EQ(SignedScaleTable[255][255 + 255], 255);
  EXPECT_EQ(SignedScaleTable[7][511], 0);
  EXPECT_EQ(ScaleTable[255][77], 77);
  EXPECT_EQ(MemImgMulTable[128][255], 128);
  // The first index is the weight of the second one: 63 gives the first colour, 0 the other, and
  // 31 of 63 between 63 and 0 gives 31.
  EXPECT_EQ(Lerp6Table[63][10][50], 10);
  EXPECT_EQ(Lerp6Table[0][10][50], 50);
  EXPECT_EQ(Lerp6Table[31][63][0], 31);

  // The first argument moves the table from all 255 at 0, through the unchanged value at 128, to 0
  // at 255, where just the last entry keeps a 1.
  BuildBlendImageTable(0, 255);
  for (int i : {0, 100, 255}) EXPECT_EQ(BlendImageTable[i], 255);
  BuildBlendImageTable(128, 255);
  for (int i : {0, 100, 255}) EXPECT_EQ(BlendImageTable[i], i);
  BuildBlendImageTable(255, 255);
  EXPECT_EQ(BlendImageTable[0], 0);
  EXPECT_EQ(BlendImageTable[254], 0);
  EXPECT_EQ(BlendImageTable[255], 1);
}

TEST(MemImg, StaticFormatsOfTheColourTypes) {
  // The order here is type, alpha, palette, while InitMemImg takes the palette before the alpha.
  EXPECT_EQ(GetMemImgColorFormat(0, 1, 0)->bytesPerPixel, 4);
  EXPECT_EQ(GetMemImgColorFormat(0, 1, 0)->alphaMask, 0xFF0000u);
  EXPECT_EQ(GetMemImgColorFormat(1, 0, 1)->bytesPerPixel, 1);
  EXPECT_EQ(GetMemImgColorFormat(3, 0, 0)->redMask, 0xFFFFu);
  EXPECT_EQ(GetMemImgColorFormat(4, 0, 0), nullptr);
  MEMIMG screen{};
  ASSERT_EQ(InitMemImgScreenFormat(&screen, 8, 8, -1), 0);
  EXPECT_EQ(screen.base->colorType, kMemImgR5G6B5);  // no graphics system: the 16-bit default
  ReleaseMemImg(&screen);
  SetMemImgScreenColorBitsQuery([] { return 32; });
  ASSERT_EQ(InitMemImgScreenFormat(&screen, 8, 8, -1), 0);
  EXPECT_EQ(screen.base->colorType, kMemImgX8R8G8B8);
  ReleaseMemImg(&screen);
  // Left in place, the query would go on choosing 32-bit images for later screen-format calls.
  SetMemImgScreenColorBitsQuery(nullptr);
}

}  // namespace
}  // namespace zt
