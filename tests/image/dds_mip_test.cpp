// DDS mip chains: every level is sized from its own sides, halved down to 1
// and, for DXT data, in whole 4 x 4 blocks. Chains ImageMagick writes are
// checked level by level against ImageMagick's own decode of the bytes the
// engine locates for the level and ImageMagick's own resize of the picture;
// chains written by hand (sides that are not powers of two, which
// ImageMagick never gives mip levels) carry a different colour per level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/memory.h"
#include "engine/image/base_image.h"
#include "engine/image/decode_util.h"
#include "tests/image/image_test_util.h"

namespace zt {
namespace {

using test::Bytes;
using test::RgbaPixels;

constexpr uint32_t kFlagsWithMips = 0x1007 | 0x20000;  // caps, height, width, pixel format, mip-map count
constexpr uint32_t kCapsWithMips = 0x1000 | 0x8 | 0x400000;
constexpr uint32_t kFourCC = 0x4;
constexpr uint32_t kRgb = 0x40;
constexpr uint32_t kAlphaPixels = 0x1;

struct PixelFormat {
  uint32_t flags, fourCC, bits, red, green, blue, alpha;
};

constexpr uint32_t FourCC(const char* s) {
  return static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 | static_cast<uint32_t>(s[2]) << 16 |
         static_cast<uint32_t>(s[3]) << 24;
}

Bytes DdsHeader(uint32_t flags, uint32_t width, uint32_t height, uint32_t mips, const PixelFormat& f, uint32_t caps) {
  test::ByteWriter out;
  out.Text("DDS ").U32(124).U32(flags).U32(height).U32(width).U32(0).U32(0).U32(mips).Zeros(44);
  out.U32(32).U32(f.flags).U32(f.fourCC).U32(f.bits).U32(f.red).U32(f.green).U32(f.blue).U32(f.alpha);
  out.U32(caps).Zeros(16);
  return out.data;
}

// One level as a DDS file of its own, for ImageMagick to decode.
Bytes LevelFile(const PixelFormat& format, const BaseImageLevel& level) {
  Bytes out = DdsHeader(0x1007, level.width, level.height, 0, format, 0x1000);
  out.insert(out.end(), level.pixels, level.pixels + level.bytes);
  return out;
}

// The engine's reading of one level: a BASEIMAGE of the level's own data
// (DXT blocks decoded by the engine's block decoder).
RgbaPixels EngineLevelPixels(const BASEIMAGE& image, const BaseImageLevel& level) {
  BASEIMAGE view = image;
  view.width = level.width;
  view.height = level.height;
  view.pitch = level.pitch;
  view.mipMapCount = 0;
  view.pixels = MemAlloc(level.bytes);
  std::memcpy(view.pixels, level.pixels, level.bytes);
  RgbaPixels pixels = test::ImagePixels(&view);
  FreeBaseImage(&view);
  return pixels;
}

class DdsMipChain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(test::HaveTool("convert")) << "ImageMagick is needed (scripts/install-deps.sh)";
  }

  bool Decode(const Bytes& data, BASEIMAGE* image) { return test::DecodeBytes(data, image) == 0; }

  // The level's bytes as a file of their own, for ImageMagick's decode.
  test::ReferenceFile ToolFile(const PixelFormat& format, const BaseImageLevel& level, const std::string& name) {
    std::string file = dir.File(name);
    test::WriteWholeFile(file, LevelFile(format, level));
    return {file, level.width, level.height};
  }

  test::TempDir dir;
};

TEST_F(DdsMipChain, ImageMagickChainsAreReadLevelByLevel) {
  // ImageMagick makes each level by resizing the picture (triangle filter)
  // and encoding it: its own file of that one resized picture holds exactly
  // the level's bytes, wherever the level lies in the chain.
  struct Case {
    int width, height;
    bool alpha;
    const char* compression;
    int levels;
    int decodeTolerance;  // the engine's decode of a level against ImageMagick's
  };
  const Case cases[] = {
      {32, 8, false, "none", 6, 0},  // 4:1
      {8, 32, true, "none", 6, 0},   // 1:4 with alpha
      {16, 4, false, "dxt1", 5, 6},  // levels of 2 x 1 and 1 x 1 blocks of 4 x 4
      {64, 16, true, "dxt5", 7, 6},
  };
  for (const Case& c : cases) {
    std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    std::string name = size + c.compression + (c.alpha ? "a" : "");
    std::string picture = dir.File(name + ".png");
    std::string command = "convert -size " + size + " -seed 11 plasma: ";
    if (c.alpha) command += "\\( -size " + size + " gradient: \\) -alpha off -compose CopyOpacity -composite ";
    ASSERT_TRUE(test::RunCommand(command + "png32:'" + picture + "'"));
    std::string options = std::string(" -define dds:compression=") + c.compression;
    std::string ddsFile = dir.File(name + ".dds");
    ASSERT_TRUE(test::RunCommand("convert '" + picture + "'" + options + " 'dds:" + ddsFile + "'"));
    Bytes data = test::ReadWholeFile(ddsFile);
    BASEIMAGE image{};
    ASSERT_TRUE(Decode(data, &image)) << name;
    EXPECT_EQ(image.mipMapCount, c.levels) << name;
    // Every byte after the header belongs to a level.
    EXPECT_EQ(CalcBaseImageDataSize(&image) + 128, data.size()) << name;
    // The picture resized to each level's sides and encoded on its own, all
    // in one ImageMagick run.
    std::vector<BaseImageLevel> levels(static_cast<size_t>(image.mipMapCount));
    std::vector<test::ReferenceFile> singles;
    std::string resizes = "convert '" + picture + "'" + options + " -define dds:mipmaps=0";
    for (int i = 0; i < image.mipMapCount; ++i) {
      BaseImageLevel& level = levels[static_cast<size_t>(i)];
      ASSERT_EQ(GetBaseImageLevel(&image, i, &level), 0) << name << " level " << i;
      EXPECT_EQ(level.width, std::max(c.width >> i, 1));
      EXPECT_EQ(level.height, std::max(c.height >> i, 1));
      singles.push_back({dir.File(name + "_" + std::to_string(i) + ".dds"), level.width, level.height});
      std::string resize = i == 0 ? ""
                                  : " -filter Triangle -resize " + std::to_string(level.width) + "x" +
                                        std::to_string(level.height) + "!";
      resizes += " \\( +clone" + resize + " -write 'dds:" + singles.back().file + "' +delete \\)";
    }
    ASSERT_TRUE(test::RunCommand(resizes + " null:")) << name;
    std::vector<RgbaPixels> tool = test::ReferenceRgbaAll(singles);
    for (size_t i = 0; i < levels.size(); ++i) {
      const BaseImageLevel& level = levels[i];
      const std::string& levelName = singles[i].file;
      Bytes expected = test::ReadWholeFile(levelName);
      ASSERT_EQ(expected.size(), 128u + level.bytes) << levelName;
      EXPECT_TRUE(std::equal(level.pixels, level.pixels + level.bytes, expected.begin() + 128)) << levelName;
      EXPECT_LE(test::MaxChannelDifference(EngineLevelPixels(image, level), tool[i], c.alpha), c.decodeTolerance)
          << levelName;
    }
    FreeBaseImage(&image);
  }
}

// A chain written by hand: level i of a plain chain holds pixels that name
// their level and place; a block chain holds one colour per level.
struct HandChain {
  const char* name;
  int width, height, levels;
  PixelFormat format;
  int blockKind;
};

uint32_t PlainPixel(int level, int x, int y) {
  return 0xFF000000u | static_cast<uint32_t>(level * 40) << 16 | static_cast<uint32_t>(x * 17) << 8 |
         static_cast<uint32_t>(y * 29);
}

// Solid 4 x 4 blocks: both end colours the level's R5G6B5 colour, and for
// DXT5 both end alphas the level's alpha.
uint16_t LevelColour565(int level) { return static_cast<uint16_t>((level * 6 + 3) << 11 | (level * 9 + 5) << 5 | 31); }
uint8_t LevelAlpha(int level) { return static_cast<uint8_t>(255 - level * 50); }

Bytes HandChainData(const HandChain& c) {
  test::ByteWriter out;
  for (int i = 0; i < c.levels; ++i) {
    int w = std::max(c.width >> i, 1), h = std::max(c.height >> i, 1);
    if (c.blockKind == 0) {
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          uint32_t p = PlainPixel(i, x, y);
          for (uint32_t b = 0; b < c.format.bits / 8; ++b) out.U8(p >> (8 * b));
        }
      }
      continue;
    }
    int blocks = ((w + 3) / 4) * ((h + 3) / 4);
    for (int b = 0; b < blocks; ++b) {
      if (c.blockKind == 5) out.U8(LevelAlpha(i)).U8(LevelAlpha(i)).Zeros(6);
      out.U16(LevelColour565(i)).U16(LevelColour565(i)).U32(0);
    }
  }
  return out.data;
}

TEST_F(DdsMipChain, HandWrittenChainsWithSidesThatAreNotPowersOfTwo) {
  const HandChain chains[] = {
      {"argb 12x6", 12, 6, 4, {kRgb | kAlphaPixels, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0},
      {"rgb 20x5", 20, 5, 5, {kRgb, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0}, 0},  // 4:1
      {"rgb 3x12", 3, 12, 4, {kRgb, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0}, 0},
      {"dxt1 12x8", 12, 8, 4, {kFourCC, FourCC("DXT1"), 0, 0, 0, 0, 0}, 1},
      {"dxt5 20x4", 20, 4, 5, {kFourCC, FourCC("DXT5"), 0, 0, 0, 0, 0}, 5},  // 5:1
  };
  for (const HandChain& c : chains) {
    Bytes levels = HandChainData(c);
    Bytes file = DdsHeader(kFlagsWithMips, c.width, c.height, c.levels, c.format, kCapsWithMips);
    file.insert(file.end(), levels.begin(), levels.end());
    BASEIMAGE image{};
    ASSERT_TRUE(Decode(file, &image)) << c.name;
    EXPECT_EQ(image.mipMapCount, c.levels) << c.name;
    EXPECT_EQ(CalcBaseImageDataSize(&image), levels.size()) << c.name;
    // The engine's levels, and each level's bytes for ImageMagick to decode
    // in one run at the end.
    std::vector<RgbaPixels> engine;
    std::vector<test::ReferenceFile> toolFiles;
    for (int i = 0; i < c.levels; ++i) {
      BaseImageLevel level{};
      ASSERT_EQ(GetBaseImageLevel(&image, i, &level), 0);
      RgbaPixels mine = EngineLevelPixels(image, level);
      ASSERT_EQ(mine.width, std::max(c.width >> i, 1)) << c.name;
      ASSERT_EQ(mine.height, std::max(c.height >> i, 1)) << c.name;
      int wrong = 0;
      for (int y = 0; y < mine.height; ++y) {
        for (int x = 0; x < mine.width; ++x) {
          const uint8_t* p = mine.At(x, y);
          if (c.blockKind == 0) {
            uint32_t want = PlainPixel(i, x, y);
            wrong += p[0] != ((want >> 16) & 0xFF) || p[1] != ((want >> 8) & 0xFF) || p[2] != (want & 0xFF);
          } else {
            uint16_t colour = LevelColour565(i);
            wrong += p[0] != (colour >> 11) * 255 / 31 || p[1] != ((colour >> 5) & 63) * 255 / 63 ||
                     p[3] != (c.blockKind == 5 ? LevelAlpha(i) : 255);
          }
        }
      }
      EXPECT_EQ(wrong, 0) << c.name << " level " << i;
      engine.push_back(mine);
      toolFiles.push_back(ToolFile(c.format, level, std::string("hand") + std::to_string(i) + ".dds"));
    }
    FreeBaseImage(&image);
    // ImageMagick reads the same bytes as the same picture.
    std::vector<RgbaPixels> tool = test::ReferenceRgbaAll(toolFiles);
    for (size_t i = 0; i < tool.size(); ++i)
      EXPECT_LE(test::MaxChannelDifference(engine[i], tool[i], c.blockKind == 5), c.blockKind ? 6 : 0)
          << c.name << " " << i;
    // The last level counts: one byte less is refused.
    file.pop_back();
    EXPECT_NE(test::DecodeBytes(file, &image), 0) << c.name;
  }
}

TEST(DdsMipLevels, LevelSizesAndPlaces) {
  // 256 x 256 DXT1 with 9 levels, and the chains the old quarter rule got
  // wrong: a 4:1 DXT1 chain and a plain chain whose sides are not powers of two.
  EXPECT_EQ(CalcMipLevelSize(kColorBlockDxt1, 0, 256, 256, 8), 8u);
  EXPECT_EQ(CalcMipLevelSize(kColorBlockDxt1, 0, 16, 4, 2), 8u);    // 4 x 1: one block
  EXPECT_EQ(CalcMipLevelSize(kColorBlockDxt5, 0, 16, 4, 1), 32u);   // 8 x 2: two blocks
  EXPECT_EQ(CalcMipLevelSize(kColorBlockPlain, 4, 12, 6, 1), 72u);  // 6 x 3
  EXPECT_EQ(CalcMipLevelSize(kColorBlockPlain, 3, 20, 5, 4), 3u);   // 1 x 1
  BASEIMAGE image{};
  InitColorFormatARGB8(&image.format);
  image.width = 12;
  image.height = 6;
  image.pitch = 52;  // level 0 padded, the others packed
  image.mipMapCount = 4;
  EXPECT_EQ(CalcBaseImageDataSize(&image), 52u * 6 + 72 + 12 + 4);
  std::vector<uint8_t> pixels(CalcBaseImageDataSize(&image));
  image.pixels = pixels.data();
  const int expectedOffset[] = {0, 312, 384, 396};
  for (int i = 0; i < 4; ++i) {
    BaseImageLevel level{};
    ASSERT_EQ(GetBaseImageLevel(&image, i, &level), 0);
    EXPECT_EQ(level.pixels - pixels.data(), expectedOffset[i]) << i;
    EXPECT_EQ(level.pitch, i == 0 ? 52 : level.width * 4) << i;
  }
  BaseImageLevel level{};
  EXPECT_EQ(GetBaseImageLevel(&image, 4, &level), -1);
  EXPECT_EQ(GetBaseImageLevel(&image, -1, &level), -1);
}

}  // namespace
}  // namespace zt
