// The CPU filters and blends against ImageMagick on generated images, and
// the edge cases a user of the filters would notice.
#include "engine/graphics/graph_filter_ops.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace zt {
namespace {

// Checks the CPU filters and blends in two ways. The fixture tests write generated pixels as raw
// files, run ImageMagick's convert on them and allow each compared byte to differ by 2. The plain
// tests at the end use a few hand-picked pixels whose results can be worked out on paper. Both
// build their inputs and outputs with Image, which addresses channels by the B, G, R, A byte
// offsets given here, while the raw strings exchanged with convert are in R, G, B, A order.
enum { kB = 0, kG = 1, kR = 2, kA = 3 };

// Owns the pixels of one BASEIMAGE from constructor to destructor. Copying is deleted because two
// copies would free the same buffer.
struct Image {
  BASEIMAGE base{};
  Image(int width, int height) { AllocBaseImageARGB8(width, height, &base); }
  ~Image() { FreeBaseImage(&base); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  // Rows are pitch bytes apart, which need not equal width * 4. Nothing checks x and y against the
  // size.
  uint8_t* At(int x, int y) { return static_cast<uint8_t*>(base.pixels) + y * base.pitch + x * 4; }
  void Set(int x, int y, int r, int g, int b, int a) {
    uint8_t* p = At(x, y);
    p[kR] = uint8_t(r), p[kG] = uint8_t(g), p[kB] = uint8_t(b), p[kA] = uint8_t(a);
  }
  // The order in which the random() arguments are evaluated is up to the compiler, so a seed does
  // not fix which channel gets which value. Tests may compare results on these pixels but not
  // expect particular colours.
  void Fill(uint32_t seed, bool opaque) {
    std::mt19937 random(seed);
    for (int y = 0; y < base.height; ++y)
      for (int x = 0; x < base.width; ++x)
        Set(x, y, random() & 255, random() & 255, random() & 255, opaque ? 255 : random() & 255);
  }
  // Raw R, G, B, A bytes, the order ImageMagick's "rgba:" reads.
  std::string Rgba() {
    std::string out;
    // Walks pixel by pixel instead of copying whole rows, so row padding never reaches the files
    // or the comparisons.
    for (int y = 0; y < base.height; ++y)
      for (int x = 0; x < base.width; ++x) {
        uint8_t* p = At(x, y);
        out += char(p[kR]), out += char(p[kG]), out += char(p[kB]), out += char(p[kA]);
      }
    return out;
  }
};

class FilterOpsMagickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zt_filter_opsXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    ASSERT_EQ(std::system("command -v convert >/dev/null 2>&1"), 0)
        << "ImageMagick is needed (scripts/install-deps.sh)";
  }
  // GoogleTest calls this even when an assertion in SetUp failed, so the folder goes away in that
  // case too.
  void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }

  void Write(const std::string& name, Image& image) {
    // The temporary stream closes at the end of the statement, so the file is complete before
    // convert opens it. It has no header: the reader must be told the size.
    std::ofstream(folder_ + "/" + name, std::ios::binary) << image.Rgba();
  }
  // Runs convert over raw images of the given size and reads the raw result.
  std::string Convert(int width, int height, const std::string& arguments) {
    // Raw input carries no dimensions, so the size and depth have to stand before the file names
    // in the command. The arguments can give another -size ahead of a later input, as the gradient
    // test does.
    std::string size = "-size " + std::to_string(width) + "x" + std::to_string(height) + " -depth 8 ";
    std::string command = "cd '" + folder_ + "' && convert " + size + arguments + " -depth 8 rgba:out.raw";
    // ASSERT_EQ cannot be used in a function that returns a value. After a failure the read still
    // goes on, and an output file that does not exist gives an empty string, which the size check
    // in ExpectClose reports.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(folder_ + "/out.raw", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every R, G, B (and, when asked, A) byte within 2.
  static void ExpectClose(Image& ours, const std::string& theirs, bool alpha, const std::string& what) {
    std::string mine = ours.Rgba();
    ASSERT_EQ(mine.size(), theirs.size()) << what;
    int bad = 0;
    for (size_t i = 0; i < mine.size(); ++i) {
      if (!alpha && i % 4 == 3) continue;
      // Where char is signed, a byte of 200 reads as -56. Going through uint8_t first keeps the
      // difference between the real channel values.
      int d = std::abs(int(uint8_t(mine[i])) - int(uint8_t(theirs[i])));
      // bad goes up only for bytes that are too far off, and for all of them, but just the first
      // three are printed, so a broken filter does not flood the log.
      if (d > 2 && bad++ < 3)
        ADD_FAILURE() << what << ": byte " << i << " ours " << int(uint8_t(mine[i])) << " ImageMagick "
                      << int(uint8_t(theirs[i]));
    }
    EXPECT_EQ(bad, 0) << what;
  }

  std::string folder_;
};

constexpr int kW = 48, kH = 24;

TEST_F(FilterOpsMagickTest, PerPixelFiltersMatchImageMagick) {
  Image src(kW, kH);
  src.Fill(7, true);
  Write("in.raw", src);

  Image out(kW, kH);
  SoftFilterInvert(&src.base, &out.base, kW, kH);
  ExpectClose(out, Convert(kW, kH, "rgba:in.raw -channel RGB -negate"), true, "negate");

  // ImageMagick takes the input limits as percentages: 20 / 255 is 7.8431373% and 200 / 255 is
  // 78.431373%.
  SoftFilterLevel(&src.base, &out.base, kW, kH, 20, 200, 0.8f, 0, 255);
  ExpectClose(out, Convert(kW, kH, "rgba:in.raw -channel RGB -level 7.8431373%,78.431373%,0.8"), true, "level");

  SoftFilterMono(&src.base, &out.base, kW, kH, 0, 0);
  ExpectClose(out, Convert(kW, kH, "rgba:in.raw -grayscale Rec601Luma"), false, "grey");
}

TEST_F(FilterOpsMagickTest, GradientMapMatchesClut) {
  Image src(kW, kH), gradient(256, 1), out(kW, kH);
  src.Fill(11, true);
  // The three colour channels run differently along the map (entry 200 is 200, 55, 164), so
  // swapped channels or a reversed index would show. With 256 entries each luminance has its own.
  for (int x = 0; x < 256; ++x) gradient.Set(x, 0, x, 255 - x, 64 + x / 2, 255);
  Write("in.raw", src);
  Write("map.raw", gradient);
  SoftFilterGradientMap(&src.base, &out.base, kW, kH, &gradient.base, 0);
  // The map is indexed by luminance: ImageMagick greys the image first.
  ExpectClose(out,
              Convert(kW, kH,
                      "rgba:in.raw -grayscale Rec601Luma -size 256x1 rgba:map.raw -interpolate "
                      "integer -clut"),
              false, "clut");
}

TEST_F(FilterOpsMagickTest, GaussMatchesTheSameKernelInImageMagick) {
  for (int width : {8, 16, 32}) {
    Image src(kW, kH), out(kW, kH);
    src.Fill(3 + width, true);
    Write("in.raw", src);
    // The strength takes the place of the variance in the exponent below, so 9 means a standard
    // deviation of 3 pixels and 4 means 2.
    float strength = width == 16 ? 9.0f : 4.0f;
    ASSERT_EQ(SoftFilterGauss(&src.base, &out.base, kW, kH, width, strength), 0);
    // The kernel spelled out: centre w0, then w[k] / 2 at distances 2k - 1 and 2k.
    int n = width / 2;
    std::vector<double> w(n);
    double total = 0;
    // w[0] counts once and the others twice, for the two sides, so that after dividing by total
    // the taps add up to 1 and the brightness is kept.
    for (int k = 0; k < n; ++k) w[k] = std::exp(-double(k) * k / (2 * strength)), total += k ? 2 * w[k] : w[k];
    // One centre tap and 2(n - 1) on each side make 4n - 3. Width 8 gives n = 4, so 13 taps with
    // the centre at index 6; width 32 gives 61, more than either side of the image, so the edge
    // handling counts.
    std::vector<double> taps(4 * n - 3);
    int centre = 2 * n - 2;
    taps[centre] = w[0] / total;
    // Each weight is split evenly over two neighbouring distances: k = 1 covers 1 and 2, k = 3
    // covers 5 and 6.
    for (int k = 1; k < n; ++k)
      for (int d : {2 * k - 1, 2 * k}) taps[centre - d] = taps[centre + d] = w[k] / total / 2;
    std::ostringstream values;
    // The stream's default of 6 digits would round the small outer taps.
    values.precision(9);
    for (size_t i = 0; i < taps.size(); ++i) values << (i ? "," : "") << taps[i];
    std::string horizontal = std::to_string(taps.size()) + "x1:" + values.str();
    std::string vertical = "1x" + std::to_string(taps.size()) + ":" + values.str();
    // The blur is separable, so a one-row kernel followed by a one-column kernel gives the full
    // result. The edge setting repeats the border pixels for taps that fall outside.
    ExpectClose(out,
                Convert(kW, kH,
                        "rgba:in.raw -alpha off -virtual-pixel edge -morphology Convolve '" + horizontal +
                            "' -morphology Convolve '" + vertical + "' -alpha on"),
                false, "gauss " + std::to_string(width));
  }
}

TEST_F(FilterOpsMagickTest, BlendsMatchImageMagickComposeModes) {
  Image src(kW, kH), blend(kW, kH), out(kW, kH);
  src.Fill(21, true);
  blend.Fill(22, true);
  Write("src.raw", src);
  Write("blend.raw", blend);
  // Pairs each blend type with its compose operator. kBlendDifference goes with MinusSrc, a
  // subtraction, and not with ImageMagick's Difference, which takes the absolute value.
  struct Case {
    int type;
    const char* compose;
    // clang-format off
  } cases[] = {{kBlendNormal, "Over"},      {kBlendMultiple, "Multiply"},   {kBlendScreen, "Screen"},
               {kBlendOverlay, "Overlay"},  {kBlendDarken, "Darken"},       {kBlendLighten, "Lighten"},
               {kBlendHardLight, "HardLight"}, {kBlendExclusion, "Exclusion"}, {kBlendAdd, "LinearDodge"},
               {kBlendDodge, "ColorDodge"}, {kBlendDifference, "MinusSrc"}};
  // clang-format on
  for (const Case& c : cases) {
    ASSERT_EQ(SoftBlend(&src.base, &blend.base, &out.base, kW, kH, c.type, 1.0f), 0);
    ExpectClose(out, Convert(kW, kH, std::string("rgba:src.raw rgba:blend.raw -compose ") + c.compose + " -composite"),
                false, c.compose);
  }
}

// ---------------------------------------------------------------- edge cases

TEST(FilterOpsTest, GaussWithoutStrengthCopiesAndWidthsSnap) {
  Image src(20, 10), a(20, 10), b(20, 10);
  // Varied alpha, so the exact comparison below also shows that a blur of strength 0 passes alpha
  // through.
  src.Fill(5, false);
  ASSERT_EQ(SoftFilterGauss(&src.base, &a.base, 20, 10, 16, 0.0f), 0);
  EXPECT_EQ(a.Rgba(), src.Rgba());
  EXPECT_EQ(SnapGaussWidth(5), 8);
  EXPECT_EQ(SnapGaussWidth(20), 32);
  EXPECT_EQ(SnapGaussWidth(16), 16);
  // The filter snaps the width itself: 5 has to give the same bytes as 8.
  SoftFilterGauss(&src.base, &a.base, 20, 10, 5, 4.0f);
  SoftFilterGauss(&src.base, &b.base, 20, 10, 8, 4.0f);
  EXPECT_EQ(a.Rgba(), b.Rgba());
}

TEST(FilterOpsTest, DownScaleAveragesBlocksAndSnapsTheDivisor) {
  EXPECT_EQ(SnapDownScaleDivisor(1), 2);
  EXPECT_EQ(SnapDownScaleDivisor(3), 4);
  EXPECT_EQ(SnapDownScaleDivisor(5), 8);
  // 100 / 8 and 60 / 8 round down to 12 and 7; the partial blocks of 4 pixels at the right and
  // bottom give no output pixel.
  Image src(100, 60), out(12, 7);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 100; ++x) src.Set(x, y, (x / 8) * 20, (y / 8) * 30, (x + y) & 1 ? 200 : 100, 255);
  SoftFilterDownScale(&src.base, &out.base, 100, 60, 8);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 12; ++x) {
      uint8_t* p = out.At(x, y);
      EXPECT_EQ(p[kR], x * 20);
      EXPECT_EQ(p[kG], y * 30);
      EXPECT_EQ(p[kB], 150);
      EXPECT_EQ(p[kA], 255);
    }
}

TEST(FilterOpsTest, BrightClipOfTheBloomAndWithoutFill) {
  Image src(3, 1), out(3, 1);
  src.Set(0, 0, 255, 255, 255, 10);  // bright: copied
  src.Set(1, 0, 200, 200, 200, 20);  // darker than 230: clipped
  src.Set(2, 0, 240, 240, 230, 30);  // luminance about 239: copied
  const float black[4] = {0, 0, 0, 1};
  // Mode 2 clips what is darker than the limit and mode 5, further down, what is brighter. The
  // small source alphas tell a copied pixel from a filled one, whose alpha comes from the fill
  // colour.
  ASSERT_EQ(SoftFilterBrightClip(&src.base, &out.base, 3, 1, 2, 230, black), 0);
  EXPECT_EQ(out.At(0, 0)[kA], 10);
  EXPECT_EQ(out.At(1, 0)[kR], 0);
  EXPECT_EQ(out.At(1, 0)[kA], 255);
  // Each channel of the fill colour lands in its own place.
  const float colour[4] = {0.2f, 0.4f, 0.6f, 0.8f};
  ASSERT_EQ(SoftFilterBrightClip(&src.base, &out.base, 3, 1, 2, 230, colour), 0);
  EXPECT_EQ(out.At(1, 0)[kR], 51);
  EXPECT_EQ(out.At(1, 0)[kG], 102);
  EXPECT_EQ(out.At(1, 0)[kB], 153);
  EXPECT_EQ(out.At(1, 0)[kA], 204);
  EXPECT_EQ(out.At(2, 0)[kB], 230);
  // Without fill the clipped pixel keeps what the destination had.
  out.Set(1, 0, 1, 2, 3, 4);
  // A null fill colour means no fill, so the results depend on what the earlier calls left in out.
  ASSERT_EQ(SoftFilterBrightClip(&src.base, &out.base, 3, 1, 5, 230, nullptr), 0);
  EXPECT_EQ(out.At(1, 0)[kA], 20);  // darker: copied
  EXPECT_EQ(out.At(0, 0)[kA], 10);  // brighter, clipped: kept from before
  EXPECT_EQ(SoftFilterBrightClip(&src.base, &out.base, 3, 1, 3, 230, nullptr), -1);
}

TEST(FilterOpsTest, HsbSetHueZeroTurnsColoursRedAndKeepsGrey) {
  Image src(3, 1), out(3, 1);
  src.Set(0, 0, 20, 200, 40, 77);
  src.Set(1, 0, 90, 90, 90, 255);
  src.Set(2, 0, 10, 30, 220, 255);
  SoftFilterHsb(&src.base, &out.base, 3, 1, 1, 0, 0, 0);
  // Pixels 0 and 2 have a hue to replace; at hue 0 green and blue come out equal with red above
  // them. Pixel 1 is grey, so a new hue has nothing to act on.
  for (int x : {0, 2}) {
    uint8_t* p = out.At(x, 0);
    EXPECT_GT(p[kR], p[kG] + 50) << x;
    EXPECT_NEAR(p[kG], p[kB], 2) << x;
  }
  EXPECT_EQ(out.At(0, 0)[kA], 77);
  EXPECT_NEAR(out.At(1, 0)[kR], 90, 2);
  EXPECT_NEAR(out.At(1, 0)[kG], 90, 2);
  EXPECT_NEAR(out.At(1, 0)[kB], 90, 2);
  // A shift by 0 keeps the colour.
  SoftFilterHsb(&src.base, &out.base, 3, 1, 0, 0, 0, 0);
  EXPECT_NEAR(out.At(0, 0)[kG], 200, 3);
  EXPECT_NEAR(out.At(0, 0)[kR], 20, 3);
}

TEST(FilterOpsTest, LevelWithAnEmptyRangeIsAStep) {
  Image src(3, 1), out(3, 1);
  // One pixel holds the values just below, at and just above the limit of 100, and the step puts
  // the limit itself on the bright side.
  src.Set(0, 0, 99, 100, 101, 255);
  SoftFilterLevel(&src.base, &out.base, 1, 1, 100, 100, 1.0f, 0, 255);
  EXPECT_EQ(out.At(0, 0)[kR], 0);
  // The output scale is 8-bit fixed point: full white comes out at 254.
  EXPECT_GE(out.At(0, 0)[kG], 254);
  EXPECT_GE(out.At(0, 0)[kB], 254);
}

TEST(FilterOpsTest, GradientMapReversedMapsBlackToTheRightEnd) {
  Image src(2, 1), gradient(16, 1), out(2, 1);
  for (int x = 0; x < 16; ++x) gradient.Set(x, 0, x * 16, 0, 0, 100 + x);
  src.Set(0, 0, 0, 0, 0, 255);
  src.Set(1, 0, 255, 255, 255, 255);
  SoftFilterGradientMap(&src.base, &out.base, 2, 1, &gradient.base, 1);
  // Black has luminance 0, which reversed picks the last entry, x = 15: red 240 and alpha 115. The
  // alpha therefore comes from the map, not from the opaque source.
  EXPECT_EQ(out.At(0, 0)[kR], 15 * 16);
  EXPECT_EQ(out.At(0, 0)[kA], 115);
  EXPECT_EQ(out.At(1, 0)[kR], 0);
}

TEST(FilterOpsTest, TwoColorAndPremultipliedAlpha) {
  Image src(2, 1), out(2, 1);
  src.Set(0, 0, 10, 10, 10, 128);
  src.Set(1, 0, 250, 250, 250, 64);
  const float dark[4] = {0, 0, 1, 1}, bright[4] = {1, 1, 0, 0.5f};
  SoftFilterTwoColor(&src.base, &out.base, 2, 1, 128, dark, bright);
  EXPECT_EQ(out.At(0, 0)[kB], 255);
  EXPECT_EQ(out.At(0, 0)[kR], 0);
  EXPECT_EQ(out.At(1, 0)[kR], 255);
  // 0.5 x 255 is 127.5, cut off to 127 and not rounded up.
  EXPECT_EQ(out.At(1, 0)[kA], 127);
  SoftFilterPremultipliedAlpha(&src.base, &out.base, 2, 1);
  // 10 x 128 / 255 is 5.02 and 250 x 64 / 255 is 62.7; both are cut to whole numbers, and the
  // alpha itself stays as it was.
  EXPECT_EQ(out.At(0, 0)[kR], 5);
  EXPECT_EQ(out.At(1, 0)[kG], 62);
  EXPECT_EQ(out.At(1, 0)[kA], 64);
}

TEST(FilterOpsTest, AlphaBlendsAndChannelMix) {
  Image src(2, 1), blend(2, 1), out(2, 1);
  src.Set(0, 0, 100, 0, 0, 0);
  blend.Set(0, 0, 200, 0, 0, 0);  // both transparent: nothing to write
  src.Set(1, 0, 100, 50, 0, 255);
  blend.Set(1, 0, 200, 150, 0, 255);
  // A marker that has to survive the blend, since a pair of transparent pixels leaves the
  // destination alone.
  out.Set(0, 0, 7, 7, 7, 7);
  ASSERT_EQ(SoftBlend(&src.base, &blend.base, &out.base, 2, 1, kBlendNormalAlphaCh, 0.5f), 0);
  EXPECT_EQ(out.At(0, 0)[kR], 7);
  EXPECT_NEAR(out.At(1, 0)[kR], 150, 1);
  EXPECT_EQ(out.At(1, 0)[kA], 255);
  // Adding half of an opaque blend pixel over an opaque source: the colours
  // add, the alpha stays opaque.
  ASSERT_EQ(SoftBlend(&src.base, &blend.base, &out.base, 2, 1, kBlendAddAlphaCh, 0.5f), 0);
  EXPECT_EQ(out.At(1, 0)[kR], 199);  // (200 x 127 + 100 x 255) / 255
  EXPECT_EQ(out.At(1, 0)[kG], 124);  // (150 x 127 + 50 x 255) / 255
  EXPECT_EQ(out.At(1, 0)[kA], 255);
  // The colour stays the source's and just the alphas are multiplied; two full alphas come out at
  // 254, one short of 255.
  ASSERT_EQ(SoftBlend(&src.base, &blend.base, &out.base, 2, 1, kBlendMultipleAOnly, 1.0f), 0);
  EXPECT_EQ(out.At(1, 0)[kR], 100);
  EXPECT_EQ(out.At(1, 0)[kA], 254);
  // SoftBlend has no parameter for the channel selectors, so it refuses this type;
  // SoftBlendRgbaMix takes them.
  EXPECT_EQ(SoftBlend(&src.base, &blend.base, &out.base, 2, 1, kBlendRgbaMix, 1.0f), -1);
  constexpr int kNoChannel = 9;
  // One selector for each destination channel in R, G, B, A order. Red takes the blend's green,
  // 150, and green the source's red, 100. The selector that names no channel leaves blue at the 3
  // set below.
  const int selectors[4] = {kRgbaMixBlendGreen, kRgbaMixSourceRed, kNoChannel, kRgbaMixSourceAlpha};
  out.Set(1, 0, 1, 2, 3, 4);
  SoftBlendRgbaMix(&src.base, &blend.base, &out.base, 2, 1, selectors);
  EXPECT_EQ(out.At(1, 0)[kR], 150);
  EXPECT_EQ(out.At(1, 0)[kG], 100);
  EXPECT_EQ(out.At(1, 0)[kB], 3);
  EXPECT_EQ(out.At(1, 0)[kA], 255);
}

}  // namespace
}  // namespace zt
