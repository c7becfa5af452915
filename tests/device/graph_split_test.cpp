// The rules that shape a graph's textures, without a device: the cut of a
// side into texture sizes, the creation-flag bytes and the texture role
// they ask for.
#include <gtest/gtest.h>

#include <vector>

#include "engine/device/device_core.h"
#include "engine/device/direct3d.h"
#include "engine/device/graph_image.h"
#include "engine/window/screen_mode.h"
#include "engine/window/window_state.h"

namespace zt {
namespace {

// Device and screen facts the rules read, set for one case and put back.
class SplitRules : public ::testing::Test {
 protected:
  // Both global structs are copied before each case, because the tests write straight into
  // DeviceCore().d3d and WindowCore().screenMode.
  void SetUp() override {
    savedD3D_ = DeviceCore().d3d;
    savedScreen_ = WindowCore().screenMode;
  }
  // GoogleTest calls this even after an ASSERT has left the test body early, so a failed case does
  // not pass its device facts on to the next test.
  void TearDown() override {
    DeviceCore().d3d = savedD3D_;
    WindowCore().screenMode = savedScreen_;
  }
  // Whole structs are kept, not single fields, so a new test may change any field of the two
  // without extending the fixture.
  Direct3DObjects savedD3D_;
  ScreenModeSettings savedScreen_;
};

// One call of DivideTextureSize: its arguments, the device and screen facts it reads, and the
// sizes expected in order. The sizes add up to at least the side: 300 becomes 256 + 32 + 16 = 304,
// where the last piece has 12 of its 16 texels in use.
struct SplitCase {
  const char* name;
  int limit, side, notDrawable;
  int deviceMaximum, pow2Only, conditional, screenWidth;
  std::vector<int> sizes;  // empty: refused
};

TEST_F(SplitRules, DivideTextureSize) {
  // For 300, a piece of 256 leaves 44, a piece of 32 leaves 12, and 12 fits in 16. For 480 the
  // rest after 256 is 224, above three quarters of 256 (192), so one 512 is taken instead. For
  // 1000 with a limit of 256, three pieces cover 768 and the rest of 232 takes a fourth 256, since
  // a doubled piece would pass the limit.
  const SplitCase cases[] = {
      {"drawable 300 on a 256-wide screen, power-of-two device", 0, 300, 0, 2048, 1, 0, 256, {256, 32, 16}},
      {"not drawable 300: one texture", 0, 300, 1, 2048, 1, 0, 256, {512}},
      {"the smallest texture", 0, 5, 1, 2048, 1, 0, 256, {8}},
      {"one more than the smallest", 0, 9, 1, 2048, 1, 0, 256, {16}},
      {"drawable without the power-of-two rule: exact", 0, 300, 0, 2048, 0, 0, 256, {300}},
      {"drawable, sizes allowed conditionally: exact", 0, 300, 0, 2048, 1, 1, 256, {300}},
      {"drawable on a wider screen: one texture", 0, 300, 0, 2048, 1, 0, 800, {512}},
      {"a limit given splits a drawable side", 2048, 300, 0, 2048, 1, 0, 800, {256, 32, 16}},
      {"drawable above the limit on a free device", 256, 300, 0, 2048, 0, 0, 800, {256, 32, 16}},
      {"a rest above three quarters doubles the last piece", 0, 480, 0, 2048, 1, 0, 256, {512}},
      {"1000 at 256", 256, 1000, 1, 2048, 1, 0, 800, {256, 256, 256, 256}},
      {"a device reporting no maximum means 256", 0, 300, 1, 0, 1, 0, 800, {256, 32, 16}},
      {"sixteen sizes", 256, 4096, 1, 2048, 1, 0, 800, std::vector<int>(16, 256)},
      {"seventeen sizes are refused", 256, 4097, 1, 2048, 1, 0, 800, {}},
      {"far too many sizes are refused", 8, 100000, 1, 2048, 1, 0, 800, {}},
  };
  // Every case sets all four facts again, so the order of the cases does not matter.
  for (const SplitCase& c : cases) {
    DeviceCore().d3d.MaxTextureSize = c.deviceMaximum;
    DeviceCore().d3d.Pow2Only = c.pow2Only;
    DeviceCore().d3d.NonPow2Conditional = c.conditional;
    WindowCore().screenMode.ScreenWidth = c.screenWidth;
    uint16_t out[kGraphMaxSideSizes] = {};
    int count = DivideTextureSize(c.limit, c.side, c.notDrawable, out);
    // An empty list stands for a refusal, which is reported as -1 and not as a count of 0.
    if (c.sizes.empty()) {
      EXPECT_EQ(count, -1) << c.name;
      continue;
    }
    // The loop below indexes the expected sizes up to count, so a wrong count has to end the test
    // before it reads past the vector.
    ASSERT_EQ(count, static_cast<int>(c.sizes.size())) << c.name;
    for (int i = 0; i < count; ++i) EXPECT_EQ(out[i], c.sizes[i]) << c.name << " size " << i;
  }
}

// The words are pairs of settings index and new value, applied over the defaults. Alpha and block
// kind are separate because they describe the source image and are passed as arguments.
struct FormatCase {
  const char* name;
  std::vector<std::pair<int, int>> words;  // settings words changed from the defaults
  int alpha, blockKind;
  int index;
};

TEST_F(SplitRules, TextureRolesFromTheCreationSettings) {
  // With hardware rendering off the image would not be placed in textures at all, and the flag
  // check below would fail. The 16 bits are what the cases mean by the screen's bits.
  WindowCore().screenMode.HardwareRendering = 1;
  WindowCore().screenMode.ColorBits = 16;
  // The cases also fix which request wins: an alpha image takes 32 bits although the screen has
  // 16, and DXT3 data keeps its own format although alpha is set as well.
  const FormatCase cases[] = {
      {"defaults: alpha test at the screen's 16 bits", {}, 0, 0, kTexFormatAlphaTest16},
      {"an alpha image takes 32 bits", {}, 1, 0, kTexFormatAlpha32},
      {"alpha test off", {{kGraphWordAlphaTest, 0}}, 0, 0, kTexFormat16},
      {"32 colour bits asked for", {{kGraphWordColorBits, 32}}, 0, 0, kTexFormatAlphaTest32},
      {"alpha test off at 32 bits", {{kGraphWordColorBits, 32}, {kGraphWordAlphaTest, 0}}, 0, 0, kTexFormat32},
      {"drawable", {{kGraphWordDrawable, 1}}, 0, 0, kTexFormatDraw16},
      {"drawable at 32 bits", {{kGraphWordDrawable, 1}, {kGraphWordColorBits, 32}}, 0, 0, kTexFormatDraw32},
      {"drawable with alpha", {{kGraphWordDrawable, 1}, {kGraphWordDrawableAlpha, 1}}, 0, 0, kTexFormatDrawAlpha32},
      {"a blend image", {{kGraphWordBlendImage, 1}}, 0, 0, kTexFormatAlpha32},
      {"DXT3 data", {}, 1, kColorBlockDxt3, kTexFormatDxt3},
      {"one channel at the screen's bits",
       {{kGraphWordDrawable, 1}, {kGraphWordChannelCount, 1}},
       0,
       0,
       kTexFormatDrawOneI16},
      {"one 32-bit float channel",
       {{kGraphWordDrawable, 1}, {kGraphWordChannelCount, 1}, {kGraphWordFloat, 1}, {kGraphWordChannelBits, 32}},
       0,
       0,
       kTexFormatDrawOneF32},
      {"two 8-bit channels",
       {{kGraphWordDrawable, 1}, {kGraphWordChannelCount, 2}, {kGraphWordChannelBits, 8}},
       0,
       0,
       kTexFormatDrawTwoI8},
      {"four 16-bit float channels",
       {{kGraphWordDrawable, 1}, {kGraphWordFloat, 1}, {kGraphWordChannelBits, 16}},
       0,
       0,
       kTexFormatDrawAbgrF16},
      {"four 16-bit integer channels",
       {{kGraphWordDrawable, 1}, {kGraphWordChannelBits, 16}},
       0,
       0,
       kTexFormatDrawAbgrI16},
  };
  for (const FormatCase& c : cases) {
    // The settings start from the defaults in each round; otherwise the words changed by one case
    // would leak into the next.
    GraphCreateSettings settings = DefaultGraphCreateSettings();
    for (auto [word, value] : c.words) settings.words[word] = value;
    uint8_t flags[kGraphImageFlagCount];
    // The role is found in two steps: the descriptor turns settings and arguments into flag bytes,
    // and GetTextureFormatIndex reads nothing but those bytes.
    BuildGraphImageDescriptor(&settings, 300, 200, c.alpha, 0, c.blockKind, -1, flags);
    EXPECT_EQ(flags[kImageInTextures], 1) << c.name;
    EXPECT_EQ(GetTextureFormatIndex(flags), c.index) << c.name;
  }
}

TEST_F(SplitRules, TheLayoutAPlainGraphGets) {
  struct Case {
    int alpha, alphaTest, bits32, drawable;
    uint32_t red, alphaMask;
    int bitsPerPixel;
  };
  // Alpha comes in two strengths at 16 bits: an alpha image gets four bits (mask 0xF000), while
  // alpha test gets by with one (0x8000) and leaves five bits to red.
  const Case cases[] = {
      {1, 0, 1, 0, 0xFF0000, 0xFF000000, 32},  // A8R8G8B8
      {1, 0, 0, 0, 0xF00, 0xF000, 16},         // A4R4G4B4
      {0, 1, 0, 0, 0x7C00, 0x8000, 16},        // A1R5G5B5
      {0, 0, 0, 0, 0xF800, 0, 16},             // R5G6B5
      {0, 0, 1, 1, 0xFF0000, 0, 32},           // X8R8G8B8, drawable
  };
  for (const Case& c : cases) {
    const ColorFormat* f = GetGraphSettingColorFormat(c.alpha, c.alphaTest, c.bits32, c.drawable);
    // A format can be missing, as the last line of this test shows, so the pointer is checked
    // before it is read.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->redMask, c.red);
    EXPECT_EQ(f->alphaMask, c.alphaMask);
    EXPECT_EQ(f->bitsPerPixel, c.bitsPerPixel);
  }
  EXPECT_EQ(GetTextureFormatColorFormat(kTexFormatDxt1)->blockKind, kColorBlockDxt1);
  EXPECT_EQ(GetTextureFormatColorFormat(kTexFormatDrawTwoF32)->channelCount, 2);
  // This role has no fixed colour layout, so anyone looking one up must be ready for null.
  EXPECT_EQ(GetTextureFormatColorFormat(kTexFormatDrawScreen), nullptr);
}

TEST_F(SplitRules, MipLevelsAndTheSoftwareDescriptor) {
  WindowCore().screenMode.HardwareRendering = 1;
  WindowCore().screenMode.ColorBits = 32;
  GraphCreateSettings settings = DefaultGraphCreateSettings();
  uint8_t flags[kGraphImageFlagCount];
  BuildGraphImageDescriptor(&settings, 300, 200, 0, 0, 0, -1, flags);
  EXPECT_EQ(flags[kImageMipLevels], 1);  // the word's 0
  // -1 asks for the full chain. The longer side decides its length: 300, 150, 75, 37, 18, 9, 4, 2,
  // 1 makes nine levels.
  settings.words[kGraphWordMipLevels] = -1;
  BuildGraphImageDescriptor(&settings, 300, 200, 0, 0, 0, -1, flags);
  EXPECT_EQ(flags[kImageMipLevels], 9);  // 300 x 200 down to 1 x 1
  // The word still asks for the full chain here, and an argument of 3 overrides it. An argument of
  // -1 leaves the choice to the word.
  BuildGraphImageDescriptor(&settings, 300, 200, 0, 0, 0, 3, flags);
  EXPECT_EQ(flags[kImageMipLevels], 3);  // the argument wins
  // The mip word is still -1, so the single level below comes from the drawable word alone.
  settings.words[kGraphWordDrawable] = 1;
  BuildGraphImageDescriptor(&settings, 300, 200, 0, 0, 0, -1, flags);
  EXPECT_EQ(flags[kImageMipLevels], 1);  // a render target has one level
  EXPECT_EQ(flags[kImageManaged], 0);

  WindowCore().screenMode.HardwareRendering = 0;
  settings = DefaultGraphCreateSettings();
  // DXT1 blocks, alpha and a palette are passed together: the software image drops the block kind
  // but keeps the palette.
  BuildGraphImageDescriptor(&settings, 300, 200, 1, 1, kColorBlockDxt1, -1, flags);
  EXPECT_EQ(flags[kImageInTextures], 0);
  EXPECT_EQ(flags[kImageSoftware], 1);
  EXPECT_EQ(flags[kImageDrawable], 1);
  EXPECT_EQ(flags[kImageBlockKind], 0);
  EXPECT_EQ(flags[kImageColorBits], 32);
  EXPECT_EQ(flags[kImagePalette], 1);
  EXPECT_EQ(flags[kImageMipLevels], 0);
  settings.words[kGraphWordBlendImage] = 1;
  BuildGraphImageDescriptor(&settings, 300, 200, 0, 0, 0, -1, flags);
  EXPECT_EQ(flags[kImageDrawable], 0);  // a blend image is the one software image that is no target
  EXPECT_EQ(flags[kImageBlend], 1);
}

}  // namespace
}  // namespace zt
