/*
 * Checks the YUV converters pixel by pixel, and the set-up, deletion and shutdown of the soft
 * image handles. Each converter test builds a source frame, converts it into a Frame pre-filled
 * with 0xEE bytes and reads pixels back, so a pixel the converter skipped still shows 0xEEEEEEEE.
 * The converters share one signature, which lets a test loop over them. The soft image test works
 * on the global handle table, so it must find that table not yet set up, and it shuts it down at
 * its end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/base/memory.h"
#include "engine/image/image_core.h"
#include "engine/image/soft_image.h"
#include "engine/image/yuv.h"

namespace zt {
namespace {

struct Frame {
  BASEIMAGE image{};
  explicit Frame(int w, int h) {
    AllocBaseImageXRGB8(w, h, &image);
    std::memset(image.pixels, 0xEE, static_cast<size_t>(image.pitch) * h);
  }
  ~Frame() { FreeBaseImage(&image); }
  uint32_t At(int x, int y) const {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(image.pixels) + y * image.pitch + x * 4, 4);
    return v;
  }
};

using Converter = int (*)(const void*, int, int, BASEIMAGE*);

// A frame of one luma value and one chroma pair, in each layout.
std::vector<uint8_t> UniformFrame(Converter convert, int w, int h, uint8_t y, uint8_t u, uint8_t v) {
  std::vector<uint8_t> f;
  if (convert == ConvertYV12ToBaseImage) {
    f.assign(static_cast<size_t>(w) * h, y);
    // The V plane goes before the U plane, each a quarter of the luma size: 8 x 4 gives 32 + 8 + 8
    // = 48 bytes.
    f.insert(f.end(), static_cast<size_t>(w / 2) * (h / 2), v);
    f.insert(f.end(), static_cast<size_t>(w / 2) * (h / 2), u);
  } else if (convert == ConvertNV12ToBaseImage || convert == ConvertNV11ToBaseImage) {
    f.assign(static_cast<size_t>(w) * h, y);
    // NV12 shares one pair among 2 x 2 pixels, NV11 among four in a row; 8 x 4 gives 8 pairs
    // either way.
    size_t pairs =
        convert == ConvertNV12ToBaseImage ? static_cast<size_t>(w / 2) * (h / 2) : static_cast<size_t>(w / 4) * h;
    for (size_t i = 0; i < pairs; ++i) f.insert(f.end(), {u, v});
  } else {
    // Each four-byte group covers two pixels, so 8 x 4 needs 16 groups, 64 bytes.
    for (int i = 0; i < w * h / 2; ++i) {
      if (convert == ConvertYUY2ToBaseImage) f.insert(f.end(), {y, u, y, v});
      if (convert == ConvertUYVYToBaseImage) f.insert(f.end(), {u, y, v, y});
      if (convert == ConvertYVYUToBaseImage) f.insert(f.end(), {y, v, y, u});
    }
  }
  return f;
}

const Converter kAll[] = {ConvertYV12ToBaseImage, ConvertNV12ToBaseImage, ConvertNV11ToBaseImage,
                          ConvertYUY2ToBaseImage, ConvertUYVYToBaseImage, ConvertYVYUToBaseImage};

TEST(Yuv, WhiteBlackAndClampedBlueInEveryLayout) {
  struct Case {
    uint8_t y, u, v;
    uint32_t bgra;
  };
  // In the last case V is 128 below neutral: red clamps at 0 and green rises to 7188992 / 32768 =
  // 219.
  const Case cases[] = {
      {255, 128, 128, 0xFFFFFFFF},
      {0, 128, 128, 0xFF000000},
      {128, 255, 128, 0xFF000000u | 128u << 16 | 84u << 8 | 255u},  // green (128 * 32768 - 11272 * 127) / 32768 = 84
      {128, 128, 0, 0xFF000000u | 0u << 16 | (128 * 32768 + 23396 * 128) / 32768u << 8 | 128u},
  };
  for (Converter convert : kAll) {
    for (const Case& c : cases) {
      Frame out(8, 4);
      std::vector<uint8_t> frame = UniformFrame(convert, 8, 4, c.y, c.u, c.v);
      EXPECT_EQ(convert(frame.data(), 8, 4, &out.image), 0);
      EXPECT_EQ(out.At(0, 0), c.bgra);
      EXPECT_EQ(out.At(7, 3), c.bgra);
    }
  }
}

TEST(Yuv, OddSizesLeaveTheLastColumnOrRowAndTinyFramesWriteNothing) {
  // YV12 / NV12 5 x 3: last column and row untouched.
  for (Converter convert : {ConvertYV12ToBaseImage, ConvertNV12ToBaseImage}) {
    // 5 / 2 = 2 and 3 / 2 = 1 chroma blocks, so columns 0 to 3 of rows 0 and 1 are written.
    Frame out(5, 3);
    std::vector<uint8_t> frame(64, 128);
    convert(frame.data(), 5, 3, &out.image);
    EXPECT_NE(out.At(3, 1), 0xEEEEEEEEu);
    EXPECT_EQ(out.At(4, 0), 0xEEEEEEEEu);
    EXPECT_EQ(out.At(0, 2), 0xEEEEEEEEu);
    Frame tiny(4, 1);
    EXPECT_EQ(convert(frame.data(), 4, 1, &tiny.image), 0);
    EXPECT_EQ(tiny.At(0, 0), 0xEEEEEEEEu);
  }
  // 7 / 4 = 1 block of four pixels; columns 4 to 6 stay as they were.
  Frame nv11(7, 1);
  std::vector<uint8_t> frame(64, 128);
  ConvertNV11ToBaseImage(frame.data(), 7, 1, &nv11.image);
  EXPECT_NE(nv11.At(3, 0), 0xEEEEEEEEu);
  EXPECT_EQ(nv11.At(4, 0), 0xEEEEEEEEu);
  for (Converter convert : {ConvertYUY2ToBaseImage, ConvertUYVYToBaseImage, ConvertYVYUToBaseImage}) {
    Frame packed(3, 1);
    convert(frame.data(), 3, 1, &packed.image);
    EXPECT_NE(packed.At(1, 0), 0xEEEEEEEEu);
    EXPECT_EQ(packed.At(2, 0), 0xEEEEEEEEu);
    EXPECT_EQ(convert(frame.data(), 4, 0, &packed.image), 0);
  }
}

TEST(Yuv, ChromaIsSharedByItsBlock) {
  // YUY2: pixels 0 and 1 share U, V; pixel 2 has its own.
  std::vector<uint8_t> frame = {100, 255, 100, 128, 100, 128, 100, 128};
  Frame out(4, 1);
  ConvertYUY2ToBaseImage(frame.data(), 4, 1, &out.image);
  EXPECT_EQ(out.At(0, 0), out.At(1, 0));
  EXPECT_NE(out.At(1, 0), out.At(2, 0));
  // Neutral chroma leaves the luma in all three colours: 100 is 0x64.
  EXPECT_EQ(out.At(2, 0), 0xFF646464u);
}

TEST(SoftImages, SetUpOnceAndTermOnlyWhenSetUp) {
  EXPECT_EQ(TermSoftImageHandles(), -1);
  ASSERT_EQ(InitSoftImageHandles(), 0);
  EXPECT_EQ(InitSoftImageHandles(), -1);
  EXPECT_EQ(ImageCore().softImageHandles.typeBits, 0x08000000);
  EXPECT_EQ(ImageCore().softImageHandles.maxCount, 8192);
  EXPECT_EQ(DeleteAllSoftImages(), 0);  // nothing to delete

  // Counted after the set-up, so that only the handle's record and its pixels can change the
  // number.
  int before = GetAllocatedMemoryCount();
  int handle = CreateHandle(&ImageCore().softImageHandles);
  ASSERT_GT(handle, 0);
  auto* record = reinterpret_cast<SoftImageRecord*>(GetHandleRecord(&ImageCore().softImageHandles, handle));
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(AllocBaseImageARGB8(4, 4, &record->image), 0);
  // Deleting the images leaves the handle table itself set up, which is why the first shutdown
  // below still returns 0.
  DeleteAllSoftImages();
  EXPECT_EQ(GetHandleRecord(&ImageCore().softImageHandles, handle), nullptr);
  EXPECT_EQ(GetAllocatedMemoryCount(), before);  // pixels and record freed
  EXPECT_EQ(TermSoftImageHandles(), 0);
  EXPECT_EQ(TermSoftImageHandles(), -1);
}

}  // namespace
}  // namespace zt
