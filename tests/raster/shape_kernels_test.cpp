// The worked cases of the shapes' pixel rules, one pixel at a time: every
// textured case through the triangle and through the rotated blit (which
// must agree), every flat case through the flat triangle, the fill and the
// line where their brightness stages agree.
#include <gtest/gtest.h>

#include "engine/raster/pixel_ops.h"
#include "engine/raster/shapes.h"
#include "tests/raster/raster_test_util.h"

namespace {

using rt::Bgra;
using rt::Image;

// The kind of source image in a textured case. RunKernel turns it into the two flags of the source
// Image: kPal sets the first, kAlp the second, and kDir leaves both clear. ModeLevelTests walks
// the kinds as the plain numbers 0 to 2, so the values must stay consecutive from 0.
enum Src { kPal = 0, kDir = 1, kAlp = 2 };
// Full brightness in all three channels. The opaque rows expect it to leave the source word as it
// is, so rows that test something else use it to keep the brightness stage out of the result.
constexpr uint32_t kWhite = 0xFFFFFF;
// Default colour key. No source word in the tables equals it, so a row with transparency on that
// names no key is decided by its alpha and not by a key match.
constexpr uint32_t kNoKey = 0x7FFFFFFE;
// Background of the 3x3 target. A 16-bit target holds the low half, 0xA5A5. No row expects either
// value as its result, so a pixel that was drawn cannot be mistaken for one that was left alone.
constexpr uint32_t kUntouched = 0xA5A5A5A5;

// 16-bit words from fields, and a 16-bit alpha pixel.
constexpr uint32_t Rgb565(uint32_t r, uint32_t g, uint32_t b) { return r << 11 | g << 5 | b; }
// The colour stays in bits 0 to 15 and the alpha goes to bits 16 to 23: WithAlpha16(0x5678, 200)
// is 0xC85678. The word must fit in 16 bits, or the OR would mix its upper bits into the alpha.
constexpr uint32_t WithAlpha16(uint32_t word, uint32_t a) { return word | a << 16; }

// One textured case, run through both walkers by Check. The tables fill it by position, so a new
// field belongs at the end and needs a default, as key has; put in the middle it would shift the
// values of every row.
struct KernelCase {
  const char* name;
  // ct is 1 for 32-bit pixels and 0 for 16-bit ones. By their expected values the modes are 0
  // opaque, 1 blend, 2 add, 3 subtract, 4 multiply, 10 blend with the inverted source and 11 blend
  // with the product. param is the strength, 0 to 255; modes 0 and 4 give the same result whatever
  // it is.
  int ct, kind, mode, param;
  uint32_t bright;  // 0x00RRGGBB
  // Nonzero turns on the key test, and for alpha sources the shortcuts at alpha 0 and 255.
  int trans;
  int factor;  // blend-image factor, -1 without blend image
  // Whole pixel words. For a palette source src is the colour shown, not the index. expected
  // covers the fourth byte too, since the rules differ in whether they keep, copy or clear it.
  uint32_t src, dst, expected;
  // Compared with the palette index for kPal and with the pixel word for kDir; the kAlp rows
  // expect it to be ignored.
  uint32_t key = kNoKey;
};

// Splits 0x00RRGGBB into the blue, green, red order that rt::Settings takes. Bits above 23 drop
// out here, so 0x12FFFFFF and 0xFFFFFFFF both arrive as 255, 255, 255. The fourth brightness byte
// gets an odd value, so a kernel that did use it would give results that miss the expected words.
zt::RasterDrawSettings SettingsFor(int mode, int param, uint32_t bright) {
  zt::RasterDrawSettings s = rt::Settings(mode, param, bright & 0xFF, (bright >> 8) & 0xFF, (bright >> 16) & 0xFF);
  s.brightness[3] = 0x5A;  // never read
  return s;
}

// Selects the drawing call in RunKernel. The two draw on different pixels, (0, 0) for the triangle
// and (1, 1) for the rotated blit.
enum Walker { kTriangle, kRotate };

// Every pixel of the 3x3 target but (px, py) still holds the untouched word.
void ExpectOnlyOnePixelDrawn(const Image& dst, int px, int py, const char* name) {
  // A 16-bit pixel reads back as 16 bits, so the background has to be cut to the same width before
  // it is compared.
  const uint32_t untouched = dst.bpp() == 4 ? kUntouched : kUntouched & 0xFFFF;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      if (x != px || y != py) {
        // EXPECT rather than ASSERT, so one run lists all the pixels that were touched by mistake,
        // which shows the shape of a coverage error.
        EXPECT_EQ(dst.Get(x, y), untouched) << name << " pixel " << x << "," << y;
      }
    }
}

// Draws the one-pixel source onto one pixel of a 3x3 target and returns that
// pixel; any other pixel changing fails the test.
uint32_t RunKernel(const KernelCase& c, Walker w) {
  // The lookup tables have to be ready before anything is drawn. Each run asks for them itself, so
  // a single test can be run alone.
  rt::InitTablesOnce();
  Image src(1, 1, c.ct, c.kind == kPal, c.kind == kAlp, c.key);
  // Sets the colour the source pixel shows, whatever its kind. With a palette the pixel itself
  // holds an index; the rows in which key 1 skips the pixel fit index 1.
  src.SetShown(c.src);
  Image dst(3, 3, c.ct, 0, 0, 0);
  // The background goes in before the drawn pixel gets its own start value below; the other way
  // round, Fill would wipe c.dst.
  dst.Fill(c.ct == 1 ? kUntouched : kUntouched & 0xFFFF);
  Image blend(1, 1, zt::kMemImgBlend8, 0, 0, 0);
  // The blend image holds an index and not the factor. The factor is looked up in BlendImageTable,
  // so the pixel says 7 and entry 7 is set to the wanted factor.
  blend.Set(0, 0, 7);
  // This table is shared by the whole process and is not restored. That does no harm here, because
  // each run with a factor writes entry 7 again before it draws, and runs without one pass no
  // blend image.
  if (c.factor >= 0) zt::BlendImageTable[7] = static_cast<uint8_t>(c.factor);
  // Factor 0 is a real factor, which turns a multiply black and leaves an opaque target as it was.
  // So the test is for a negative value, and not for zero.
  const zt::MEMIMG* bi = c.factor >= 0 ? &blend.m : nullptr;
  const zt::RasterDrawSettings s = SettingsFor(c.mode, c.param, c.bright);
  int px = 0, py = 0;
  if (w == kTriangle) {
    dst.Set(0, 0, c.dst);
    // Texel (0, 0) at pixel (0, 0); the other covered pixels map outside.
    const int32_t v[12] = {0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 0, 2};
    // The last argument is the flat colour, which has no part in a textured draw. RunFlat uses the
    // same call with a null source and a colour there.
    zt::MapTriangleMemImgWith(s, &dst.m, &src.m, v, c.trans, bi, 0);
  } else {
    // The middle pixel has neighbours on all sides, so a rotated blit that covers too much is
    // caught in whichever direction it spills.
    px = py = 1;
    dst.Set(1, 1, c.dst);
    // No turn and scale 1, so the single texel lands on (1, 1) alone. The blend image is the last
    // argument here, while in the triangle call it comes before the colour.
    zt::RotateBlitMemImgWith(s, &dst.m, &src.m, 1, 1, 0.0f, 1.0f, c.trans, 0, bi);
  }
  // Coverage is checked before the value is returned, so a stray pixel is reported even when the
  // colour is right.
  ExpectOnlyOnePixelDrawn(dst, px, py, c.name);
  return dst.Get(px, py);
}

// Holds both walkers to the same expected word, which is how the tables prove that they agree.
// Each run builds new images, so no pixels pass from the first walker to the second.
void Check(const KernelCase* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(RunKernel(cases[i], kTriangle), cases[i].expected) << cases[i].name << " (triangle)";
    EXPECT_EQ(RunKernel(cases[i], kRotate), cases[i].expected) << cases[i].name << " (rotated blit)";
  }
}

// src is the colour the entry shows, while the key is matched with the index: key 1 skips the
// pixel, 256 does not. Brightness is value * bright / 255, so 120 at 128 gives 60, and unless it
// is white the target keeps its fourth byte, 170 in that row. Parameter 0 leaves the target alone
// in modes 1, 2, 3, 10 and 11, but mode 4 still writes: factor 0 gives black. A blend factor of
// 255 is a weight and falls one short: 255 * 255 >> 8 = 254.
const KernelCase kPalette32[] = {
    // clang-format off
    {"key 256 never matches", 1, kPal, 0, 0, kWhite, 1, -1, Bgra(1, 2, 3, 4), 0, Bgra(1, 2, 3, 4), 256},
    {"key equal to the index skips", 1, kPal, 0, 0, kWhite, 1, -1, Bgra(1, 2, 3, 4), 9, 9, 1},
    {"key equal, transparency off", 1, kPal, 0, 0, kWhite, 0, -1, Bgra(1, 2, 3, 4), 9, Bgra(1, 2, 3, 4), 1},
    {"opaque white copies the entry", 1, kPal, 0, 0, kWhite, 0, -1, Bgra(1, 2, 3, 18), Bgra(9, 9, 9, 9),
     Bgra(1, 2, 3, 18)},
    {"opaque bright 128", 1, kPal, 0, 0, 0x808080, 0, -1, Bgra(120, 86, 52, 18), Bgra(221, 204, 187, 170),
     Bgra(60, 43, 26, 170)},
    {"alpha p255 is opaque with factor", 1, kPal, 1, 255, kWhite, 0, 255, Bgra(255, 255, 255, 0), 0,
     Bgra(254, 254, 254, 0)},
    {"alpha p0 draws nothing", 1, kPal, 1, 0, kWhite, 0, -1, Bgra(255, 255, 255, 0), 7, 7},
    {"add p0 draws nothing", 1, kPal, 2, 0, kWhite, 0, -1, Bgra(255, 255, 255, 0), 7, 7},
    {"sub p0 draws nothing", 1, kPal, 3, 0, kWhite, 0, -1, Bgra(255, 255, 255, 0), 7, 7},
    {"add carries", 1, kPal, 2, 255, kWhite, 0, -1, Bgra(100, 3, 200, 0), Bgra(100, 5, 100, 119),
     Bgra(200, 7, 255, 1)},
    {"add saturates", 1, kPal, 2, 255, kWhite, 0, -1, Bgra(255, 255, 255, 0), Bgra(1, 1, 1, 0),
     Bgra(255, 255, 255, 0)},
    {"add 128s", 1, kPal, 2, 255, kWhite, 0, -1, Bgra(128, 128, 128, 0), Bgra(128, 128, 128, 0),
     Bgra(255, 255, 255, 1)},
    {"sub 5 from 10", 1, kPal, 3, 255, kWhite, 0, -1, Bgra(5, 5, 5, 0), Bgra(10, 10, 10, 0), Bgra(5, 7, 7, 0)},
    {"sub borrows", 1, kPal, 3, 255, kWhite, 0, -1, Bgra(20, 3, 4, 0), Bgra(10, 10, 5, 0), Bgra(0, 8, 1, 0)},
    {"sub 5 from 4", 1, kPal, 3, 255, kWhite, 0, -1, Bgra(5, 5, 5, 0), Bgra(4, 4, 4, 0), Bgra(0, 0, 1, 0)},
    {"multiply factor 0 is black", 1, kPal, 4, 0, kWhite, 0, 0, Bgra(200, 200, 200, 0), Bgra(50, 60, 70, 33),
     Bgra(0, 0, 0, 33)},
    {"inverted p255 of black", 1, kPal, 10, 255, kWhite, 0, -1, 0, 0, Bgra(254, 254, 254, 0)},
    {"faded p255 of white", 1, kPal, 11, 255, kWhite, 0, -1, Bgra(255, 255, 255, 0), Bgra(200, 200, 200, 4),
     Bgra(199, 199, 199, 4)},
    {"inverted p0 keeps", 1, kPal, 10, 0, kWhite, 0, -1, 0, Bgra(10, 20, 30, 40), Bgra(10, 20, 30, 40)},
    {"faded p0 keeps", 1, kPal, 11, 0, kWhite, 0, -1, 0, Bgra(10, 20, 30, 40), Bgra(10, 20, 30, 40)},
    {"bright with fourth byte set is white", 1, kPal, 0, 0, 0xFFFFFFFF, 0, -1, Bgra(1, 2, 3, 18), 0,
     Bgra(1, 2, 3, 18)},
    {"blue bright 254", 1, kPal, 0, 0, 0xFFFFFE, 0, -1, Bgra(255, 255, 255, 18), Bgra(0, 0, 0, 9),
     Bgra(254, 255, 255, 9)},
    // clang-format on
};

// A weighted step is old + ((new - old) * weight >> 8), rounded down in both directions: at 128, 0
// to 255 gives 127 and 255 to 0 gives 255 - 128 = 127. Further factors multiply in before the
// shift: 255 * 254 * 255 * 255 >> 24 is 251 going up; going down, -251.03 becomes -252 and leaves
// 3. With transparency on, alpha 0 is skipped and alpha 255 copied. With it off both are weighed,
// so an add with alpha 0 still clears the fourth byte.
const KernelCase kDirect32[] = {
    // clang-format off
    {"opaque white copies the word", 1, kDir, 0, 0, kWhite, 0, -1, Bgra(120, 86, 52, 18), 0, Bgra(120, 86, 52, 18)},
    {"opaque bright 128", 1, kDir, 0, 0, 0x808080, 0, -1, Bgra(120, 86, 52, 18), Bgra(221, 204, 187, 170),
     Bgra(60, 43, 26, 170)},
    {"key equal skips", 1, kDir, 0, 0, kWhite, 1, -1, Bgra(255, 0, 255, 0), 9, 9, Bgra(255, 0, 255, 0)},
    {"key differs in the fourth byte", 1, kDir, 0, 0, kWhite, 1, -1, Bgra(255, 0, 255, 1), 9, Bgra(255, 0, 255, 1),
     Bgra(255, 0, 255, 0)},
    {"key equal, transparency off", 1, kDir, 0, 0, kWhite, 0, -1, Bgra(255, 0, 255, 0), 9, Bgra(255, 0, 255, 0),
     Bgra(255, 0, 255, 0)},
    {"key equal, bright", 1, kDir, 0, 0, 0x808080, 1, -1, Bgra(255, 0, 255, 0), 9, 9, Bgra(255, 0, 255, 0)},
    {"alpha source ignores the key", 1, kAlp, 0, 0, kWhite, 1, -1, Bgra(255, 0, 255, 255), 9,
     Bgra(255, 0, 255, 255), Bgra(255, 0, 255, 255)},
    {"alpha 0 skipped", 1, kAlp, 0, 0, kWhite, 1, -1, Bgra(10, 20, 30, 0), 9, 9},
    {"alpha 255 copied", 1, kAlp, 0, 0, kWhite, 1, -1, Bgra(10, 20, 30, 255), 9, Bgra(10, 20, 30, 255)},
    {"alpha 128", 1, kAlp, 0, 0, kWhite, 1, -1, Bgra(255, 255, 255, 128), Bgra(0, 0, 0, 9), Bgra(127, 127, 127, 9)},
    {"alpha 255 weighed without transparency", 1, kAlp, 0, 0, kWhite, 0, -1, Bgra(255, 255, 255, 255),
     Bgra(0, 0, 0, 9), Bgra(254, 254, 254, 9)},
    {"opaque factor 128", 1, kDir, 0, 0, kWhite, 0, 128, Bgra(255, 255, 255, 0), Bgra(0, 0, 0, 9),
     Bgra(127, 127, 127, 9)},
    {"alpha p128 up", 1, kDir, 1, 128, kWhite, 0, -1, Bgra(255, 255, 255, 0), 0, Bgra(127, 127, 127, 0)},
    {"alpha p128 down", 1, kDir, 1, 128, kWhite, 0, -1, 0, Bgra(255, 255, 255, 0), Bgra(127, 127, 127, 0)},
    {"alpha p254", 1, kDir, 1, 254, kWhite, 0, -1, Bgra(255, 255, 255, 0), 0, Bgra(253, 253, 253, 0)},
    {"alpha p255", 1, kDir, 1, 255, kWhite, 0, -1, Bgra(255, 255, 255, 0), 0, Bgra(255, 255, 255, 0)},
    {"alpha three factors up", 1, kAlp, 1, 254, kWhite, 0, 255, Bgra(255, 255, 255, 255), 0,
     Bgra(251, 251, 251, 0)},
    {"alpha three factors down", 1, kAlp, 1, 254, kWhite, 0, 255, Bgra(0, 0, 0, 255), Bgra(255, 255, 255, 0),
     Bgra(3, 3, 3, 0)},
    {"add carries", 1, kDir, 2, 255, kWhite, 0, -1, Bgra(100, 3, 200, 0), Bgra(100, 5, 100, 119),
     Bgra(200, 7, 255, 1)},
    {"add saturates", 1, kDir, 2, 255, kWhite, 0, -1, Bgra(255, 255, 255, 0), Bgra(1, 1, 1, 0),
     Bgra(255, 255, 255, 0)},
    {"add factor 255", 1, kDir, 2, 255, kWhite, 0, 255, Bgra(255, 255, 255, 0), 0, Bgra(253, 253, 253, 0)},
    {"add p128", 1, kDir, 2, 128, kWhite, 0, -1, Bgra(255, 255, 255, 0), Bgra(0, 0, 0, 77), Bgra(128, 128, 128, 0)},
    {"sub 5 from 10", 1, kDir, 3, 255, kWhite, 0, -1, Bgra(5, 5, 5, 0), Bgra(10, 10, 10, 119), Bgra(5, 7, 7, 0)},
    {"sub p128", 1, kDir, 3, 128, kWhite, 0, -1, Bgra(255, 255, 255, 0), Bgra(200, 200, 200, 0),
     Bgra(72, 73, 73, 0)},
    {"alpha 0 opaque keeps", 1, kAlp, 0, 0, kWhite, 0, -1, Bgra(200, 200, 200, 0), Bgra(10, 11, 12, 119),
     Bgra(10, 11, 12, 119)},
    {"alpha 0 blend keeps", 1, kAlp, 1, 100, kWhite, 0, -1, Bgra(200, 200, 200, 0), Bgra(10, 11, 12, 119),
     Bgra(10, 11, 12, 119)},
    {"alpha 0 add clears the fourth byte", 1, kAlp, 2, 100, kWhite, 0, -1, Bgra(200, 200, 200, 0),
     Bgra(10, 11, 12, 119), Bgra(10, 11, 12, 0)},
    {"alpha 0 sub sets low bits", 1, kAlp, 3, 100, kWhite, 0, -1, Bgra(200, 200, 200, 0), Bgra(10, 10, 10, 7),
     Bgra(10, 11, 11, 0)},
    {"alpha 0 add skipped with transparency", 1, kAlp, 2, 100, kWhite, 1, -1, Bgra(200, 200, 200, 0),
     Bgra(10, 11, 12, 119), Bgra(10, 11, 12, 119)},
    {"blend p0 nothing", 1, kDir, 1, 0, kWhite, 0, -1, Bgra(5, 5, 5, 5), Bgra(1, 2, 3, 4), Bgra(1, 2, 3, 4)},
    {"add p0 nothing", 1, kAlp, 2, 0, kWhite, 0, -1, Bgra(5, 5, 5, 5), Bgra(1, 2, 3, 4), Bgra(1, 2, 3, 4)},
    {"opaque ignores p", 1, kDir, 0, 0, kWhite, 0, -1, Bgra(5, 6, 7, 8), 0, Bgra(5, 6, 7, 8)},
    {"bright 255 bytes keep the fourth byte", 1, kDir, 0, 0, 0xFEFFFF, 0, -1, Bgra(255, 255, 255, 8),
     Bgra(0, 0, 0, 9), Bgra(255, 255, 254, 9)},
    // clang-format on
};

// Multiply is old * source >> 8: 255 * 255 gives 254 and 200 * 128 gives 100. With transparency
// off, alpha 255 first weighs the source down to 254, so the product is 253. Alpha 0 gives black
// even with transparency on. Inverted rows step towards 255 - source: at 128, 100 on 100 heads for
// 155 and reaches 127. Brightness follows the inversion, so bright 0 makes the goal 0 and 100
// falls to 50. Faded rows step towards the product: 200 * 128 >> 8 is 100, and halfway there is
// 150.
const KernelCase kDirect32More[] = {
    // clang-format off
    {"multiply 255 by 255", 1, kDir, 4, 0, kWhite, 0, -1, Bgra(255, 255, 128, 0), Bgra(255, 1, 200, 3),
     Bgra(254, 0, 100, 3)},
    {"multiply ignores p", 1, kDir, 4, 77, kWhite, 0, -1, Bgra(255, 255, 128, 0), Bgra(255, 1, 200, 3),
     Bgra(254, 0, 100, 3)},
    {"multiply alpha 255 transparency on", 1, kAlp, 4, 0, kWhite, 1, -1, Bgra(255, 255, 255, 255),
     Bgra(255, 255, 255, 0), Bgra(254, 254, 254, 0)},
    {"multiply alpha 255 transparency off", 1, kAlp, 4, 0, kWhite, 0, -1, Bgra(255, 255, 255, 255),
     Bgra(255, 255, 255, 0), Bgra(253, 253, 253, 0)},
    {"multiply alpha 0 transparency on", 1, kAlp, 4, 0, kWhite, 1, -1, Bgra(255, 255, 255, 0),
     Bgra(255, 255, 255, 6), Bgra(0, 0, 0, 6)},
    {"multiply alpha 0 transparency off", 1, kAlp, 4, 0, kWhite, 0, -1, Bgra(255, 255, 255, 0),
     Bgra(255, 255, 255, 6), Bgra(0, 0, 0, 6)},
    {"multiply factor 0", 1, kDir, 4, 0, kWhite, 0, 0, Bgra(255, 255, 255, 0), Bgra(255, 255, 255, 6),
     Bgra(0, 0, 0, 6)},
    {"inverted p255 black on black", 1, kDir, 10, 255, kWhite, 0, -1, 0, 0, Bgra(254, 254, 254, 0)},
    {"inverted p255 white on white", 1, kDir, 10, 255, kWhite, 0, -1, Bgra(255, 255, 255, 0),
     Bgra(255, 255, 255, 0), 0},
    {"inverted p255 black on 100", 1, kDir, 10, 255, kWhite, 0, -1, 0, Bgra(100, 100, 100, 0),
     Bgra(254, 254, 254, 0)},
    {"inverted p128", 1, kDir, 10, 128, kWhite, 0, -1, Bgra(0, 100, 255, 0), Bgra(0, 100, 255, 0),
     Bgra(127, 127, 127, 0)},
    {"inverted bright 0", 1, kDir, 10, 128, 0x000000, 0, -1, Bgra(7, 8, 9, 0), Bgra(100, 100, 100, 0),
     Bgra(50, 50, 50, 0)},
    {"faded p128", 1, kDir, 11, 128, kWhite, 0, -1, Bgra(128, 64, 255, 0), Bgra(200, 200, 200, 0),
     Bgra(150, 125, 199, 0)},
    {"faded by white p1", 1, kDir, 11, 1, kWhite, 0, -1, Bgra(255, 255, 255, 0), Bgra(200, 1, 50, 0),
     Bgra(199, 0, 49, 0)},
    {"inverted p0", 1, kDir, 10, 0, kWhite, 0, -1, 0, Bgra(10, 20, 30, 40), Bgra(10, 20, 30, 40)},
    {"faded alpha 0", 1, kAlp, 11, 200, kWhite, 0, -1, 0, Bgra(10, 20, 30, 40), Bgra(10, 20, 30, 40)},
    {"inverted factor 0", 1, kDir, 10, 200, kWhite, 0, 0, 0, Bgra(10, 20, 30, 40), Bgra(10, 20, 30, 40)},
    {"faded alpha 0 with transparency writes the old value", 1, kAlp, 11, 200, kWhite, 1, -1, 0,
     Bgra(10, 20, 30, 40), Bgra(10, 20, 30, 40)},
    {"key equal skips", 1, kDir, 4, 0, kWhite, 1, -1, Bgra(255, 0, 255, 0), 9, 9, Bgra(255, 0, 255, 0)},
    {"key differs in the fourth byte", 1, kDir, 4, 0, kWhite, 1, -1, Bgra(255, 0, 255, 1), Bgra(255, 255, 255, 9),
     Bgra(254, 0, 254, 9), Bgra(255, 0, 255, 0)},
    // clang-format on
};

// The parameter alone rounds the step towards zero: at 128, blue 0 to 31 gives 15 and 31 to 0
// gives 31 - 15 = 16. A blend factor rounds it down: from 10 to 9 at factor 1 the step is -1 /
// 256, which becomes -1 and gives 9. White times white is 31 * 31 >> 5 = 30 and 63 * 63 >> 6 = 62,
// the word 0xF7DE. Factor 0 keeps the target in modes 0, 1, 10 and 11 and gives black in mode 4.
const KernelCase kPalette16[] = {
    {"alpha p255 is opaque with factor", 0, kPal, 1, 255, kWhite, 0, 128, 0xFFFF, 0, 0x7BEF},
    {"inverted p0 keeps", 0, kPal, 10, 0, kWhite, 0, -1, 0x0000, 0x1234, 0x1234},
    {"faded p0 keeps", 0, kPal, 11, 0, kWhite, 0, -1, 0xFFFF, 0x1234, 0x1234},
    {"multiply p0", 0, kPal, 4, 0, kWhite, 0, -1, 0xFFFF, 0xFFFF, 0xF7DE},
    {"multiply p200", 0, kPal, 4, 200, kWhite, 0, -1, 0xFFFF, 0xFFFF, 0xF7DE},
    {"opaque factor 255 falls short", 0, kPal, 0, 0, kWhite, 0, 255, 0x001F, 0x0000, 0x001E},
    {"opaque factor 0 keeps", 0, kPal, 0, 0, kWhite, 0, 0, 0xFFFF, 0x1234, 0x1234},
    {"blend factor 0 keeps", 0, kPal, 1, 100, kWhite, 0, 0, 0xFFFF, 0x1234, 0x1234},
    {"inverted factor 0 keeps", 0, kPal, 10, 100, kWhite, 0, 0, 0xFFFF, 0x1234, 0x1234},
    {"faded factor 0 keeps", 0, kPal, 11, 100, kWhite, 0, 0, 0xFFFF, 0x1234, 0x1234},
    {"multiply factor 0 black", 0, kPal, 4, 100, kWhite, 0, 0, 0xFFFF, 0x1234, 0x0000},
    {"factor step rounds down", 0, kPal, 0, 0, kWhite, 0, 1, Rgb565(9, 9, 9), Rgb565(10, 10, 10), Rgb565(9, 9, 9)},
    {"p128 up toward zero", 0, kPal, 1, 128, kWhite, 0, -1, 0x001F, 0x0000, 0x000F},
    {"p128 down toward zero", 0, kPal, 1, 128, kWhite, 0, -1, 0x0000, 0x001F, 0x0010},
    {"add blue carry", 0, kPal, 2, 255, kWhite, 0, -1, 0x0001, 0x001F, 0x003F},
    {"add at the maximum", 0, kPal, 2, 255, kWhite, 0, -1, 0xFFFF, 0xFFFF, 0xFFFF},
    {"inverted bright 128", 0, kPal, 10, 255, 0x808080, 0, -1, 0x0000, 0x1234, Rgb565(15, 31, 15)},
    {"key skips", 0, kPal, 0, 0, kWhite, 1, -1, 0xFFFF, 0x1234, 0x1234, 1},
    {"key 257 never matches", 0, kPal, 0, 0, kWhite, 1, -1, 0xFFFF, 0x1234, 0xFFFF, 257},
    {"key ignored without transparency", 0, kPal, 0, 0, kWhite, 0, -1, 0xFFFF, 0x1234, 0xFFFF, 1},
    {"bright with fourth byte set is white", 0, kPal, 0, 0, 0x12FFFFFF, 0, -1, 0xFFFF, 0, 0xFFFF},
    {"sub p0 nothing", 0, kPal, 3, 0, kWhite, 0, -1, 0x0000, 0x1234, 0x1234},
};

// White to black at parameter 128 gives 16, 32, 16 (0x8410), but 15, 31, 15 (0x7BEF) once a blend
// factor or an alpha weighed with transparency off makes the step round down. Add and subtract
// apply alpha before brightness: 31 * 128 >> 8 = 15, then 15 * 200 / 255 = 11, where the other
// order would give 12. Subtracting black sets the lowest red bit and clears the lowest green bit,
// so black from black is 0x0800.
const KernelCase kDirect16[] = {
    // clang-format off
    {"opaque copies", 0, kDir, 0, 0, kWhite, 0, -1, 0xABCD, 0x1234, 0xABCD},
    {"alpha 255 with transparency", 0, kAlp, 0, 0, kWhite, 1, -1, WithAlpha16(0xFFFF, 255), 0, 0xFFFF},
    {"alpha 255 without transparency", 0, kAlp, 0, 0, kWhite, 0, -1, WithAlpha16(0xFFFF, 255), 0, 0xF7DE},
    {"alpha 0 with transparency", 0, kAlp, 0, 0, kWhite, 1, -1, WithAlpha16(0xFFFF, 0), 0x1234, 0x1234},
    {"alpha 0 without transparency", 0, kAlp, 0, 0, kWhite, 0, -1, WithAlpha16(0xFFFF, 0), 0x1234, 0x1234},
    {"factor 128 up", 0, kDir, 0, 0, kWhite, 0, 128, 0xFFFF, 0x0000, 0x7BEF},
    {"factor 128 down", 0, kDir, 0, 0, kWhite, 0, 128, 0x0000, 0xFFFF, 0x7BEF},
    {"bright 128", 0, kDir, 0, 0, 0x808080, 0, -1, 0xFFFF, 0x5555, 0x7BEF},
    {"p128 up", 0, kDir, 1, 128, kWhite, 0, -1, 0xFFFF, 0x0000, 0x7BEF},
    {"p128 down", 0, kDir, 1, 128, kWhite, 0, -1, 0x0000, 0xFFFF, 0x8410},
    {"p128 factor 255 up", 0, kDir, 1, 128, kWhite, 0, 255, 0xFFFF, 0x0000, 0x7BEF},
    {"p128 factor 255 down", 0, kDir, 1, 128, kWhite, 0, 255, 0x0000, 0xFFFF, 0x7BEF},
    {"p255 factor 128", 0, kDir, 1, 255, kWhite, 0, 128, 0xFFFF, 0x0000, 0x7BEF},
    {"p128 alpha 255 with transparency", 0, kAlp, 1, 128, kWhite, 1, -1, WithAlpha16(0, 255), 0xFFFF, 0x8410},
    {"p128 alpha 255 without transparency", 0, kAlp, 1, 128, kWhite, 0, -1, WithAlpha16(0, 255), 0xFFFF, 0x7BEF},
    {"add keeps low bits", 0, kDir, 2, 255, kWhite, 0, -1, 0x0821, 0x0821, 0x0822},
    {"add blue carry", 0, kDir, 2, 255, kWhite, 0, -1, 0x0001, 0x001F, 0x003F},
    {"add red saturates", 0, kDir, 2, 255, kWhite, 0, -1, 0x1000, 0xF000, 0xF800},
    {"add p128", 0, kDir, 2, 128, kWhite, 0, -1, 0xFFFF, 0x0000, 0x7BEF},
    {"add alpha before bright", 0, kAlp, 2, 255, 0xC8C8C8, 0, -1, WithAlpha16(0xFFFF, 128), 0x0000, 0x5B0B},
    {"sub alpha before bright", 0, kAlp, 3, 255, 0xC8C8C8, 0, -1, WithAlpha16(0xFFFF, 128), 0xFFFF, 0xACD4},
    {"sub black from black", 0, kDir, 3, 255, kWhite, 0, -1, 0x0000, 0x0000, 0x0800},
    {"sub 1234 from itself", 0, kDir, 3, 255, kWhite, 0, -1, 0x1234, 0x1234, 0x0800},
    {"sub white from white", 0, kDir, 3, 255, kWhite, 0, -1, 0xFFFF, 0xFFFF, 0x0800},
    {"sub black from white", 0, kDir, 3, 255, kWhite, 0, -1, 0x0000, 0xFFFF, Rgb565(31, 62, 31)},
    {"sub alpha 0 without transparency", 0, kAlp, 3, 255, kWhite, 0, -1, WithAlpha16(0xFFFF, 0), 0xFFFF,
     Rgb565(31, 62, 31)},
    {"sub alpha 0 with transparency", 0, kAlp, 3, 255, kWhite, 1, -1, WithAlpha16(0xFFFF, 0), 0xFFFF, 0xFFFF},
    {"key skips", 0, kDir, 0, 0, kWhite, 1, -1, 0x5678, 0x1234, 0x1234, 0x5678},
    {"key skips with bright", 0, kDir, 0, 0, 0x808080, 1, -1, 0x5678, 0x1234, 0x1234, 0x5678},
    {"key above 16 bits never matches", 0, kDir, 0, 0, kWhite, 1, -1, 0x5678, 0x1234, 0x5678, 0x15678},
    {"key ignored without transparency", 0, kDir, 0, 0, kWhite, 0, -1, 0x5678, 0x1234, 0x5678, 0x5678},
    {"alpha source ignores the key", 0, kAlp, 0, 0, kWhite, 1, -1, WithAlpha16(0x5678, 200), 0x1234, 0x4577,
     0x5678},
    {"blend p0 nothing", 0, kDir, 1, 0, kWhite, 0, -1, 0xFFFF, 0x1234, 0x1234},
    // clang-format on
};

// Alpha 255 with transparency off weighs the source first: 31 becomes 30, and 30 * 31 >> 5 = 29.
// The two faded green rows differ in when the product is cut. It is 23 * 30 / 64 = 10.78. With the
// fraction kept, the step from 30 is -19.22 * 128 * 106 / 65536 = -3.98, which rounds down to -4
// and gives 26. With bright 0xFFFFFE the product is cut to 10 first, the step is -4.14, and -5
// gives 25.
const KernelCase kDirect16More[] = {
    // clang-format off
    {"multiply white", 0, kDir, 4, 0, kWhite, 0, -1, 0xFFFF, 0xFFFF, 0xF7DE},
    {"multiply white p99", 0, kDir, 4, 99, kWhite, 0, -1, 0xFFFF, 0xFFFF, 0xF7DE},
    {"multiply alpha 255 with transparency", 0, kAlp, 4, 0, kWhite, 1, -1, WithAlpha16(0xFFFF, 255), 0xFFFF,
     0xF7DE},
    {"multiply alpha 255 without transparency", 0, kAlp, 4, 0, kWhite, 0, -1, WithAlpha16(0xFFFF, 255), 0xFFFF,
     Rgb565(29, 61, 29)},
    {"multiply alpha 0", 0, kAlp, 4, 0, kWhite, 0, -1, WithAlpha16(0xFFFF, 0), 0xFFFF, 0x0000},
    {"multiply alpha 0 with transparency is black", 0, kAlp, 4, 0, kWhite, 1, -1, WithAlpha16(0xFFFF, 0), 0xFFFF,
     0x0000},
    {"multiply factor 0", 0, kDir, 4, 0, kWhite, 0, 0, 0xFFFF, 0xFFFF, 0x0000},
    {"multiply bright 128", 0, kDir, 4, 0, 0x808080, 0, -1, 0xFFFF, 0xFFFF, 0x73CE},
    {"inverted p255 black", 0, kDir, 10, 255, kWhite, 0, -1, 0x0000, 0x1234, 0xFFFF},
    {"inverted p255 white", 0, kDir, 10, 255, kWhite, 0, -1, 0xFFFF, 0x1234, 0x0000},
    {"inverted factor 255", 0, kDir, 10, 255, kWhite, 0, 255, 0x0000, 0x0000, 0xF7DE},
    {"inverted alpha 255 without transparency", 0, kAlp, 10, 255, kWhite, 0, -1, WithAlpha16(0, 255), 0x1234,
     0xF7DE},
    {"inverted alpha 255 with transparency", 0, kAlp, 10, 255, kWhite, 1, -1, WithAlpha16(0, 255), 0x1234, 0xFFFF},
    {"inverted p128 black on black", 0, kDir, 10, 128, kWhite, 0, -1, 0x0000, 0x0000, 0x7BEF},
    {"inverted p128 white on white", 0, kDir, 10, 128, kWhite, 0, -1, 0xFFFF, 0xFFFF, 0x8410},
    {"inverted bright 128", 0, kDir, 10, 255, 0x808080, 0, -1, 0x0000, 0xFFFF, 0x7BEF},
    {"faded p0", 0, kDir, 11, 0, kWhite, 0, -1, 0xFFFF, 0x1234, 0x1234},
    {"faded p255 is multiply", 0, kDir, 11, 255, kWhite, 0, -1, 0xFFFF, 0xFFFF, 0xF7DE},
    {"faded green keeps five more bits", 0, kAlp, 11, 128, kWhite, 0, -1, WithAlpha16(Rgb565(13, 23, 19), 106),
     Rgb565(19, 30, 26), Rgb565(16, 26, 23)},
    {"faded green with a bright colour", 0, kAlp, 11, 128, 0xFFFFFE, 0, -1, WithAlpha16(Rgb565(13, 23, 19), 106),
     Rgb565(19, 30, 26), Rgb565(16, 25, 23)},
    {"inverted alpha 0 with transparency skipped", 0, kAlp, 10, 255, kWhite, 1, -1, WithAlpha16(0, 0), 0x1234,
     0x1234},
    {"faded alpha 0 with transparency keeps", 0, kAlp, 11, 255, kWhite, 1, -1, WithAlpha16(0, 0), 0x1234, 0x1234},
    {"key skips", 0, kDir, 11, 255, kWhite, 1, -1, 0x5678, 0x1234, 0x1234, 0x5678},
    {"key above 16 bits never matches", 0, kDir, 4, 0, kWhite, 1, -1, 0xFFFF, 0xFFFF, 0xF7DE, 0x1FFFF},
    // clang-format on
};

// Covers modes 0 to 4, 10 and 11 in one table. std::size takes the row count from the array, so a
// new row is run without any change here.
TEST(ShapeKernels, ThirtyTwoBitPalette) { Check(kPalette32, std::size(kPalette32)); }
// Modes 0 to 3 for direct and alpha sources; the multiply and inverted modes are in the next
// table.
TEST(ShapeKernels, ThirtyTwoBitDirectFirstModes) { Check(kDirect32, std::size(kDirect32)); }
// Modes 4, 10 and 11, whose result depends on a product with the target or on the inverted source.
TEST(ShapeKernels, ThirtyTwoBitDirectFurtherModes) { Check(kDirect32More, std::size(kDirect32More)); }
// The 16-bit twin of the palette table. Its colours are 5-6-5 words, so it has no fourth byte to
// keep or clear.
TEST(ShapeKernels, SixteenBitPalette) { Check(kPalette16, std::size(kPalette16)); }
// Modes 0 to 3. Alpha rows carry their alpha above the 16-bit colour, through WithAlpha16.
TEST(ShapeKernels, SixteenBitDirectFirstModes) { Check(kDirect16, std::size(kDirect16)); }
// Modes 4, 10 and 11, with the same split as in the 32-bit tables.
TEST(ShapeKernels, SixteenBitDirectFurtherModes) { Check(kDirect16More, std::size(kDirect16More)); }

// Modes without a drawing rule, and mode 1 at 255, for every source kind.
TEST(ShapeKernels, ModeLevelTests) {
  for (int ct = 0; ct < 2; ++ct)
    for (int kind = 0; kind < 3; ++kind) {
      // Alpha 255 here and parameter 128 below rule out the other reasons for an untouched target,
      // so a pixel that stays the same does so because of the mode.
      const uint32_t src = ct == 1 ? Bgra(200, 100, 50, 255) : WithAlpha16(0xABCD, 255);
      const uint32_t dst = ct == 1 ? Bgra(1, 2, 3, 4) : 0x1234;
      // The numbers between the multiply and inverted modes, the first one past the end, and a
      // negative one, which must not be taken for a valid mode.
      for (int mode : {5, 6, 7, 8, 9, 12, -1}) {
        KernelCase c{"no rule", ct, kind, mode, 128, kWhite, 0, -1, src, dst, dst};
        EXPECT_EQ(RunKernel(c, kTriangle), dst) << ct << " " << kind << " " << mode;
        EXPECT_EQ(RunKernel(c, kRotate), dst) << ct << " " << kind << " " << mode;
      }
      // Once without a blend image and once with one, so the equality is shown for the direct
      // store and for the weighted step.
      for (int factor : {-1, 100}) {
        // Two runs are compared with each other here, so the expected field is a filler 0. The
        // brightness is uneven, 128, 255 and 64 for red, green and blue, which brings the
        // brightness stage into both runs.
        KernelCase opaque{"opaque", ct, kind, 0, 0, 0x80FF40, 0, factor, src, dst, 0};
        KernelCase blend255{"blend 255", ct, kind, 1, 255, 0x80FF40, 0, factor, src, dst, 0};
        EXPECT_EQ(RunKernel(blend255, kTriangle), RunKernel(opaque, kTriangle)) << ct << " " << kind;
        // Measured against the triangle's opaque result and not the rotated blit's own, so this
        // line also ties the two walkers together.
        EXPECT_EQ(RunKernel(blend255, kRotate), RunKernel(opaque, kTriangle)) << ct << " " << kind;
      }
    }
}

// ------------------------------------------------------------- flat colour

enum FlatWalker { kFlatTriangle = 1, kFill = 2, kLine = 4, kAllFlat = 7 };

// One flat-colour case. There is no source image, key or blend factor, so the fields are the
// target format, the settings, the colour and the words before and after.
struct FlatCase {
  const char* name;
  // Bit mask of FlatWalker values naming the calls this row holds for. Rows where the brightness
  // stages differ come in two versions, one for kFlatTriangle and one for kFill | kLine.
  int walkers;
  int ct, mode, param;
  uint32_t bright;
  // color is a pixel word in the target's format. For 16-bit targets the bits above 15 must have
  // no effect, which the last row of the table checks.
  uint32_t color, dst, expected;
};

// Draws the flat colour with one walker so that it covers just pixel (0, 0) of the 3x3 target, and
// returns that pixel. Each walker reaches that coverage by its own geometry.
uint32_t RunFlat(const FlatCase& c, FlatWalker w) {
  rt::InitTablesOnce();
  Image dst(3, 3, c.ct, 0, 0, 0);
  const uint32_t untouched = c.ct == 1 ? kUntouched : kUntouched & 0xFFFF;
  dst.Fill(untouched);
  // Has to follow the Fill, which would otherwise overwrite the start value.
  dst.Set(0, 0, c.dst);
  const zt::RasterDrawSettings s = SettingsFor(c.mode, c.param, c.bright);
  if (w == kFlatTriangle) {
    const int32_t v[12] = {0, 0, 5, 5, 0, 1, 5, 5, 1, 1, 5, 5};  // pixel (0, 0) only
    // The null source selects the flat colour. Transparency 1 and a blend image are passed on
    // purpose: the shared rows expect the same words as for the fill and the line, which take
    // neither, so both must be ignored here.
    zt::MapTriangleMemImgWith(s, &dst.m, nullptr, v, 1, &dst.m, c.color);
  } else if (w == kFill) {
    // The corners are given in reverse, (1, 1) before (0, 0). Just pixel (0, 0) may change, so the
    // fill has to order the corners and leave out the far edge.
    const int32_t r[4] = {1, 1, 0, 0};
    zt::FillRectMemImgWith(s, &dst.m, r, c.color);
  } else {
    // Runs from (0, 0) out of the image to (-1, -1), so clipping has to leave the start pixel and
    // nothing else.
    zt::PlotLineMemImgWith(s, &dst.m, 0, 0, -1, -1, c.color);
  }
  ExpectOnlyOnePixelDrawn(dst, 0, 0, c.name);
  return dst.Get(0, 0);
}

// The triangle scales brightness as value * bright / 255, so 255 at 128 is 128. The fill and the
// line use value * bright >> 8, which gives 127, and any brightness but white lowers full channels
// too: with red at 254, blue and green become 255 * 255 >> 8 = 254. In the inverted row those two
// scale before they invert: 200 * 128 >> 8 = 100, inverted 155, and 155 * 255 >> 8 = 154. Opaque
// writes take the fourth byte from the colour.
const FlatCase kFlat[] = {
    // clang-format off
    {"32 opaque bright through the table", kFlatTriangle, 1, 0, 0, 0x808080, Bgra(64, 128, 255, 0), 0,
     Bgra(32, 64, 128, 0)},
    {"32 opaque bright by a shift", kFill | kLine, 1, 0, 0, 0x808080, Bgra(64, 128, 255, 0), 0, Bgra(32, 64, 127, 0)},
    {"16 opaque bright through the table", kFlatTriangle, 0, 0, 0, 0x808080, Rgb565(31, 63, 31), 0,
     Rgb565(15, 31, 15)},
    {"16 opaque bright by a shift", kFill | kLine, 0, 0, 0, 0x808080, Rgb565(31, 63, 31), 0, Rgb565(15, 31, 15)},
    {"32 bright 254 red by a shift", kFill | kLine, 1, 0, 0, 0xFEFFFF, Bgra(255, 255, 255, 7), 0,
     Bgra(254, 254, 253, 7)},
    {"32 bright 254 red through the table", kFlatTriangle, 1, 0, 0, 0xFEFFFF, Bgra(255, 255, 255, 7), 0,
     Bgra(255, 255, 254, 7)},
    {"32 opaque keeps the colour's fourth byte", kAllFlat, 1, 0, 0, kWhite, Bgra(120, 86, 52, 171), Bgra(1, 2, 3, 4),
     Bgra(120, 86, 52, 171)},
    {"32 opaque with a bright colour keeps the colour's fourth byte", kAllFlat, 1, 0, 0, 0x808080,
     Bgra(0, 0, 0, 171), Bgra(1, 2, 3, 4), Bgra(0, 0, 0, 171)},
    {"32 blend p128", kAllFlat, 1, 1, 128, kWhite, Bgra(0, 0, 255, 0), Bgra(255, 0, 0, 0), Bgra(127, 0, 127, 0)},
    {"32 blend p255 stores the word", kAllFlat, 1, 1, 255, kWhite, Bgra(1, 2, 3, 4), Bgra(9, 9, 9, 9),
     Bgra(1, 2, 3, 4)},
    {"16 blend p128", kAllFlat, 0, 1, 128, kWhite, Rgb565(31, 0, 0), Rgb565(0, 0, 31), Rgb565(15, 0, 16)},
    {"16 blend p128 green", kAllFlat, 0, 1, 128, kWhite, Rgb565(0, 63, 0), 0, Rgb565(0, 31, 0)},
    {"32 add ones", kAllFlat, 1, 2, 255, kWhite, Bgra(1, 1, 1, 0), Bgra(1, 1, 1, 0), Bgra(2, 1, 1, 0)},
    {"32 sub one", kAllFlat, 1, 3, 255, kWhite, Bgra(1, 1, 1, 0), Bgra(128, 128, 128, 5), Bgra(127, 129, 129, 0)},
    {"16 add saturates green", kAllFlat, 0, 2, 255, kWhite, Rgb565(31, 62, 31), Rgb565(1, 2, 1), Rgb565(31, 63, 31)},
    {"16 add green carry", kAllFlat, 0, 2, 255, kWhite, Rgb565(0, 2, 0), Rgb565(0, 62, 0), Rgb565(1, 62, 0)},
    {"16 sub nothing at p1", kAllFlat, 0, 3, 1, kWhite, 0, Rgb565(2, 17, 20), Rgb565(3, 16, 20)},
    {"16 sub p0 nothing", kAllFlat, 0, 3, 0, kWhite, 0, Rgb565(2, 17, 20), Rgb565(2, 17, 20)},
    {"32 add p0 nothing", kAllFlat, 1, 2, 0, kWhite, Bgra(1, 1, 1, 0), Bgra(3, 3, 3, 3), Bgra(3, 3, 3, 3)},
    {"32 blend p0 nothing", kAllFlat, 1, 1, 0, kWhite, Bgra(1, 1, 1, 0), Bgra(3, 3, 3, 3), Bgra(3, 3, 3, 3)},
    {"32 inverted p255", kAllFlat, 1, 10, 255, kWhite, 0, 0, Bgra(254, 254, 254, 0)},
    {"32 inverted bright 128 by a shift", kFill | kLine, 1, 10, 255, 0x808080, Bgra(200, 200, 200, 0), 0,
     Bgra(154, 154, 154, 0)},
    {"32 faded p255", kAllFlat, 1, 11, 255, kWhite, Bgra(255, 255, 255, 0), Bgra(255, 255, 255, 0),
     Bgra(254, 254, 254, 0)},
    {"32 inverted p0 keeps", kAllFlat, 1, 10, 0, kWhite, 0, Bgra(9, 8, 7, 6), Bgra(9, 8, 7, 6)},
    {"32 faded p0 keeps", kAllFlat, 1, 11, 0, kWhite, 0, Bgra(9, 8, 7, 6), Bgra(9, 8, 7, 6)},
    {"32 multiply", kAllFlat, 1, 4, 0, kWhite, Bgra(128, 128, 128, 0), Bgra(255, 255, 255, 9),
     Bgra(127, 127, 127, 9)},
    {"16 multiply", kAllFlat, 0, 4, 0, kWhite, Rgb565(31, 63, 31), Rgb565(31, 63, 31), Rgb565(30, 62, 30)},
    {"mode 7 nothing", kAllFlat, 1, 7, 128, kWhite, 0, Bgra(9, 8, 7, 6), Bgra(9, 8, 7, 6)},
    {"16 bits above 15 are not colour", kAllFlat, 0, 0, 0, 0x808080, 0xFFFF0000u | Rgb565(31, 63, 31), 0,
     Rgb565(15, 31, 15)},
    // clang-format on
};

TEST(ShapeKernels, FlatColour) {
  for (const FlatCase& c : kFlat) {
    for (FlatWalker w : {kFlatTriangle, kFill, kLine}) {
      // The walker values are single bits, so the mask test picks the calls the row names and
      // leaves out those with a different brightness stage.
      if (c.walkers & w) {
        // The walker prints as its number: 1 triangle, 2 fill, 4 line.
        EXPECT_EQ(RunFlat(c, w), c.expected) << c.name << " walker " << w;
      }
    }
  }
}

// The packed saturating operations with their worked numbers; t is the
// amount, d the target.
TEST(ShapeKernels, PackedSaturatingArithmetic) {
  using namespace zt::raster;
  // Blue is exact: 100 + 100 = 200. Green and red lose their lowest bit before the sum and get the
  // OR of both lowest bits back: 5 and 3 give 4 + 2 = 6, then 7. Red 100 + 200 passes 255, so it
  // saturates and its carry stays in the fourth byte as 1.
  EXPECT_EQ(PackedAdd(Bgra(100, 5, 100, 119), Bgra(100, 3, 200, 0)), Bgra(200, 7, 255, 1));
  // The same rule at its smallest: blue gives 2, while green and red add 0 + 0 and get just the 1
  // back.
  EXPECT_EQ(PackedAdd(Bgra(1, 1, 1, 0), Bgra(1, 1, 1, 0)), Bgra(2, 1, 1, 0));
  // In green and red the target's lowest bit is set and the amount's is dropped, so 10 - 5 becomes
  // 11 - 4 = 7. The target's fourth byte is cleared.
  EXPECT_EQ(PackedSub(Bgra(10, 10, 10, 119), Bgra(5, 5, 5, 0)), Bgra(5, 7, 7, 0));
  // Blue 10 - 20 goes below zero and is held at 0, and its borrow uses up the bit set in green: 11
  // - 2 - 1 = 8. Red is 5 - 4 = 1.
  EXPECT_EQ(PackedSub(Bgra(10, 10, 5, 0), Bgra(20, 3, 4, 0)), Bgra(0, 8, 1, 0));
  // Subtracting black is not neutral: green 2 becomes 3. The amount's fourth byte, 77, has no
  // effect.
  EXPECT_EQ(PackedSub(Bgra(1, 2, 3, 4), Bgra(0, 0, 0, 77)), Bgra(1, 3, 3, 0));
  // Adding black keeps the three colours but still clears the fourth byte.
  EXPECT_EQ(PackedAdd(Bgra(1, 2, 3, 4), 0), Bgra(1, 2, 3, 0));
  // Blue saturates at 31 and its carry stays behind as the lowest green bit.
  EXPECT_EQ(PackedAdd565(Rgb565(0, 0, 31), Rgb565(0, 0, 1)), Rgb565(0, 1, 31));
  EXPECT_EQ(PackedAdd565(Rgb565(30, 0, 0), Rgb565(2, 0, 0)), Rgb565(31, 0, 0));
  // Red and green 1 + 1 stay 1, because their lowest bits are joined by OR and not added.
  EXPECT_EQ(PackedAdd565(Rgb565(1, 1, 0), Rgb565(1, 1, 0)), Rgb565(1, 1, 0));
  // Nothing is subtracted, yet the lowest red bit comes out set.
  EXPECT_EQ(PackedSub565(0, 0), Rgb565(1, 0, 0));
  // The lowest green bit is cleared, 63 to 62, while red and blue keep 31.
  EXPECT_EQ(PackedSub565(0xFFFF, 0), Rgb565(31, 62, 31));
  // Unlike subtracting black, adding black gives back the 16-bit word exactly.
  EXPECT_EQ(PackedAdd565(0x1234, 0), 0x1234u);
}

}  // namespace
