// The worked cases and edge cases of the blit rules, one pixel (or one short
// row) at a time, through the public blits.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/raster/pixel_ops.h"
#include "engine/raster/simd_rows.h"
#include "tests/raster/raster_test_util.h"

namespace {

using rt::Bgra;
using rt::Image;

// The kind of the one-pixel source. RunCase passes it on as two flags, palette for kPal and alpha
// for kAlp; kDir sets neither.
enum Src { kPal = 0, kDir = 1, kAlp = 2 };
// The path a case takes. The plain and the run-table road share one blit call and differ in
// whether RunCase builds a run table first; the stretch road has its own call. The same colours
// can give different words on each, so an expected value belongs to its road.
enum Road { kPlainRoad, kRunsRoad, kStretchRoad };

// One blit case, filled by position in the tables. transWord is last and has a default, so just
// the rows that test the key need to give it.
struct PixelCase {
  const char* name;
  // 1 for 32-bit pixels, 0 for 16-bit ones.
  int ct;
  int kind;
  int road;
  // 0 opaque, 1 blend, 2 add, 3 subtract, 4 multiply, 10 inverted source, 11 faded multiply, going
  // by the expected words. param is the strength from 0 to 255.
  int mode, param;
  uint8_t b, g, r;  // brightness
  int trans;
  // Handed to the blit in place of the engine's flag, so both results can be tested on one
  // machine. It matters in the 32-bit add and subtract rows, where the two ways give different
  // words.
  int mmx;
  int factor;  // blend-image factor, -1 without blend image
  // Complete words, so the fourth byte is checked as well. For a 16-bit alpha source, src holds
  // the alpha in bits 16 to 23.
  uint32_t src, dst, expected;
  uint32_t transWord = 0x7FFFFFFF;
};

// Draws the one-pixel source onto a one-pixel target along the case's road and returns the result.
// Everything but the shared blend table is built anew for each case.
uint32_t RunCase(const PixelCase& c) {
  rt::InitTablesOnce();
  Image src(1, 1, c.ct, c.kind == kPal, c.kind == kAlp, c.transWord, 0, 1);
  Image dst(1, 1, c.ct, 0, 0, 0);
  src.SetShown(c.src);
  dst.Set(0, 0, c.dst);
  // Comes after SetShown, so the table is built for the pixel this case draws.
  if (c.road == kRunsRoad) rt::BuildRunTable(src);
  Image blend(1, 1, zt::kMemImgBlend8, 0, 0, 0);
  blend.Set(0, 0, 7);
  // The blend pixel holds 7, so entry 7 supplies the factor. The entry keeps its value after the
  // run, and the next case with a factor sets it again.
  if (c.factor >= 0) zt::BlendImageTable[7] = static_cast<uint8_t>(c.factor);
  zt::RasterDrawSettings s = rt::Settings(c.mode, c.param, c.b, c.g, c.r);
  const zt::MEMIMG* bi = c.factor >= 0 ? &blend.m : nullptr;
  if (c.road == kStretchRoad) {
    const int32_t corners[4] = {1, 0, 0, 1};  // mirrored: never handed to the plain blit
    // With a target one pixel wide the mirrored stretch still covers (0, 0), so all roads can be
    // read back at the same place.
    zt::StretchBlitMemImgWith(s, c.mmx, &dst.m, &src.m, corners, c.trans, bi);
  } else {
    zt::BlitMemImgWith(s, c.mmx, &dst.m, &src.m, 0, 0, c.trans, bi);
  }
  return dst.Get(0, 0);
}

// White has fourth byte 0, so as an alpha source it would be fully transparent. Rows that need
// opaque white with alpha write 0xFFFFFFFF.
constexpr uint32_t kWhite = Bgra(255, 255, 255, 0), kBlack = 0;

// The roads round differently. At parameter 128 the plain road adds halves, so 1 and 1 give 0,
// while the runs and stretch roads take a weighted step and keep 1. At full strength, 1 + 1 in
// each channel is 2, 2, 2 with MMX, 2, 0, 0 on the plain road without it, and 2, 1, 1 on the other
// two roads. Multiply with alpha 0 and transparency gives black on the plain road but is skipped
// on the stretch road. A subtract with MMX keeps the target's fourth byte, 170.
const PixelCase kCases32[] = {
    // Weighted steps through a blend factor of 255.
    {"opaque f255 white over black", 1, kDir, kPlainRoad, 0, 0, 255, 255, 255, 0, 0, 255, kWhite, kBlack,
     Bgra(254, 254, 254, 0)},
    {"alpha a255 f255 trans on", 1, kAlp, kPlainRoad, 0, 0, 255, 255, 255, 1, 0, 255, 0xFFFFFFFF, kBlack,
     Bgra(254, 254, 254, 0)},
    {"alpha a255 f255 trans off", 1, kAlp, kPlainRoad, 0, 0, 255, 255, 255, 0, 0, 255, 0xFFFFFFFF, kBlack,
     Bgra(253, 253, 253, 0)},
    // Half sum at 128.
    {"half sum of ones", 1, kDir, kPlainRoad, 1, 128, 255, 255, 255, 0, 0, -1, Bgra(1, 1, 1, 0), Bgra(1, 1, 1, 0), 0},
    {"half sum white over black", 1, kDir, kPlainRoad, 1, 128, 255, 255, 255, 0, 0, -1, kWhite, Bgra(0, 0, 0, 9),
     Bgra(127, 127, 127, 0)},
    {"step 100 to 200 at 128", 1, kDir, kPlainRoad, 1, 128, 255, 255, 254, 0, 0, -1, Bgra(200, 200, 200, 0),
     Bgra(100, 100, 100, 3), Bgra(150, 150, 149, 3)},
    // Additive at 255: saturating bytes with MMX, coarse packed add without.
    // clang-format off
    {"add ones mmx", 1, kDir, kPlainRoad, 2, 255, 255, 255, 255, 0, 1, -1, Bgra(1, 1, 1, 0), Bgra(1, 1, 1, 0),
     Bgra(2, 2, 2, 0)},
    {"add ones no mmx", 1, kDir, kPlainRoad, 2, 255, 255, 255, 255, 0, 0, -1, Bgra(1, 1, 1, 0), Bgra(1, 1, 1, 0),
     Bgra(2, 0, 0, 0)},
    {"add carry mmx", 1, kDir, kPlainRoad, 2, 255, 255, 255, 255, 0, 1, -1, Bgra(1, 1, 1, 0), Bgra(255, 0, 255, 0),
     Bgra(255, 1, 255, 0)},
    {"add carry no mmx", 1, kDir, kPlainRoad, 2, 255, 255, 255, 255, 0, 0, -1, Bgra(1, 1, 1, 0),
     Bgra(255, 0, 255, 0), Bgra(255, 1, 254, 0)},
    // clang-format on
    {"add 128s general", 1, kAlp, kPlainRoad, 2, 255, 255, 255, 255, 1, 0, -1, Bgra(128, 128, 128, 255),
     Bgra(128, 128, 128, 128), Bgra(255, 255, 255, 1)},
    // Subtractive.
    // clang-format off
    {"sub palette p0", 1, kPal, kPlainRoad, 3, 0, 255, 255, 255, 0, 0, -1, Bgra(9, 9, 9, 0), Bgra(48, 32, 16, 0),
     Bgra(48, 33, 17, 0)},
    {"sub direct p0 draws nothing", 1, kDir, kPlainRoad, 3, 0, 255, 255, 255, 0, 0, -1, Bgra(9, 9, 9, 0),
     Bgra(48, 32, 16, 0), Bgra(48, 32, 16, 0)},
    {"sub packed", 1, kDir, kPlainRoad, 3, 255, 255, 255, 255, 0, 0, -1, Bgra(16, 48, 32, 0),
     Bgra(48, 32, 16, 170), Bgra(32, 0, 0, 0)},
    // clang-format on
    {"sub mmx", 1, kDir, kPlainRoad, 3, 255, 255, 255, 255, 0, 1, -1, Bgra(16, 48, 32, 0), Bgra(48, 32, 16, 170),
     Bgra(32, 0, 0, 170)},
    // Opaque copies.
    // clang-format off
    {"palette copy keeps fourth byte", 1, kPal, kPlainRoad, 0, 0, 255, 255, 255, 1, 0, -1, Bgra(1, 2, 3, 4),
     Bgra(9, 9, 9, 9), Bgra(1, 2, 3, 4)},
    {"palette with brightness keeps dest fourth", 1, kPal, kPlainRoad, 0, 0, 255, 255, 254, 1, 0, -1,
     Bgra(1, 2, 255, 4), Bgra(9, 9, 9, 9), Bgra(1, 2, 254, 9)},
    {"alpha copied whole", 1, kAlp, kPlainRoad, 0, 0, 255, 255, 255, 0, 0, -1, Bgra(10, 20, 30, 0),
     Bgra(9, 9, 9, 9), Bgra(10, 20, 30, 0)},
    {"alpha with brightness weights", 1, kAlp, kPlainRoad, 0, 0, 255, 255, 254, 0, 0, -1, Bgra(200, 200, 200, 128),
     Bgra(0, 0, 0, 9), Bgra(100, 100, 99, 9)},
    {"colour equal, fourth byte differs: drawn", 1, kDir, kPlainRoad, 0, 0, 255, 255, 255, 1, 0, -1,
     Bgra(5, 6, 7, 1), Bgra(0, 0, 0, 0), Bgra(5, 6, 7, 1), Bgra(5, 6, 7, 0)},
    // clang-format on
    {"key equal: skipped", 1, kDir, kPlainRoad, 0, 0, 255, 255, 255, 1, 0, -1, Bgra(5, 6, 7, 0), Bgra(1, 1, 1, 1),
     Bgra(1, 1, 1, 1), Bgra(5, 6, 7, 0)},
    // Multiply with alpha and transparency.
    {"multiply a0 black", 1, kAlp, kPlainRoad, 4, 0, 255, 255, 255, 1, 0, -1, Bgra(200, 200, 200, 0),
     Bgra(100, 100, 100, 7), Bgra(0, 0, 0, 7)},
    {"multiply a255", 1, kAlp, kPlainRoad, 4, 0, 255, 255, 255, 1, 0, -1, Bgra(128, 255, 0, 255),
     Bgra(100, 100, 100, 7), Bgra(50, 99, 0, 7)},
    {"inverted alpha p255", 1, kDir, kPlainRoad, 10, 255, 255, 255, 255, 0, 0, -1, kBlack, kWhite, kWhite},
    {"inverted alpha dark", 1, kDir, kPlainRoad, 10, 255, 0, 0, 0, 0, 0, -1, kBlack, kWhite, kBlack},
    {"additive a0 clears fourth byte", 1, kAlp, kPlainRoad, 2, 200, 255, 255, 255, 0, 0, -1, Bgra(50, 50, 50, 0),
     Bgra(10, 10, 10, 99), Bgra(10, 10, 10, 0)},
    // Run-table road.
    // clang-format off
    {"runs half step", 1, kDir, kRunsRoad, 1, 128, 255, 255, 255, 1, 0, -1, Bgra(1, 1, 1, 0), Bgra(1, 1, 1, 0),
     Bgra(1, 1, 1, 0)},
    {"runs white over black 0x55", 1, kDir, kRunsRoad, 1, 128, 255, 255, 255, 1, 0, -1, kWhite,
     Bgra(0, 0, 0, 0x55), Bgra(127, 127, 127, 0x55)},
    {"runs add mmx", 1, kDir, kRunsRoad, 2, 255, 255, 255, 255, 1, 1, -1, Bgra(1, 1, 1, 0), Bgra(1, 1, 1, 0),
     Bgra(2, 1, 1, 0)},
    {"runs add no mmx", 1, kDir, kRunsRoad, 2, 255, 255, 255, 255, 1, 0, -1, Bgra(1, 1, 1, 0), Bgra(1, 1, 1, 0),
     Bgra(2, 1, 1, 0)},
    {"runs add black onto white", 1, kDir, kRunsRoad, 2, 255, 255, 255, 255, 1, 1, -1, kBlack,
     Bgra(255, 255, 255, 255), Bgra(255, 255, 255, 0)},
    // Stretch road.
    {"stretch alpha trans off a255", 1, kAlp, kStretchRoad, 0, 0, 255, 255, 255, 0, 0, -1, 0xFFFFFFFF, kBlack,
     Bgra(254, 254, 254, 0)},
    {"stretch alpha trans on a255", 1, kAlp, kStretchRoad, 0, 0, 255, 255, 255, 1, 0, -1, 0xFFFFFFFF, kBlack,
     0xFFFFFFFF},
    {"stretch alpha trans off a0", 1, kAlp, kStretchRoad, 0, 0, 255, 255, 255, 0, 0, -1, Bgra(9, 9, 9, 0),
     Bgra(1, 2, 3, 4), Bgra(1, 2, 3, 4)},
    {"stretch half step", 1, kDir, kStretchRoad, 1, 128, 255, 255, 255, 0, 0, -1, Bgra(1, 1, 1, 9),
     Bgra(1, 1, 1, 9), Bgra(1, 1, 1, 9)},
    {"stretch white over black", 1, kDir, kStretchRoad, 1, 128, 255, 255, 255, 0, 0, -1, kWhite, Bgra(0, 0, 0, 9),
     Bgra(127, 127, 127, 9)},
    {"stretch add ones", 1, kDir, kStretchRoad, 2, 255, 255, 255, 255, 0, 1, -1, Bgra(1, 1, 1, 0),
     Bgra(1, 1, 1, 0), Bgra(2, 1, 1, 0)},
    // clang-format on
    {"stretch add 128s", 1, kDir, kStretchRoad, 2, 255, 255, 255, 255, 0, 0, -1, Bgra(128, 128, 128, 0),
     Bgra(128, 128, 128, 128), Bgra(255, 255, 255, 1)},
    {"stretch sub no mmx", 1, kDir, kStretchRoad, 3, 255, 255, 255, 255, 0, 0, -1, Bgra(16, 48, 32, 0),
     Bgra(48, 32, 16, 170), Bgra(32, 0, 0, 0)},
    {"stretch sub mmx", 1, kDir, kStretchRoad, 3, 255, 255, 255, 255, 0, 1, -1, Bgra(16, 48, 32, 0),
     Bgra(48, 32, 16, 170), Bgra(32, 0, 0, 170)},
    {"stretch multiply a0 trans on", 1, kAlp, kStretchRoad, 4, 0, 255, 255, 255, 1, 0, -1, Bgra(9, 9, 9, 0),
     Bgra(100, 100, 100, 7), Bgra(100, 100, 100, 7)},
    {"stretch multiply a0 trans off", 1, kAlp, kStretchRoad, 4, 0, 255, 255, 255, 0, 0, -1, Bgra(9, 9, 9, 0),
     Bgra(100, 100, 100, 7), Bgra(0, 0, 0, 7)},
    {"stretch palette key 263", 1, kPal, kStretchRoad, 0, 0, 255, 255, 255, 1, 0, -1, Bgra(1, 2, 3, 4), kBlack,
     Bgra(1, 2, 3, 4), 263},
};

// The plain blend at 128 halves each side first: white on white is 15 + 15 and 31 + 31, or 0xF7DE,
// and 0x0821 on itself is 0. Parameters 1 and 3 change nothing there, and 252 and 254 give the
// source. The stretch road weighs instead: black over white at 254 leaves 31 - 30 = 1 in each
// channel, 0x0821. A key of 0x1F81F matches 0xF81F in the stretch copy, which skips the pixel, but
// not once brightness or adding is involved.
const PixelCase kCases16[] = {
    // clang-format off
    {"opaque f255 white over black", 0, kDir, kPlainRoad, 0, 0, 255, 255, 255, 0, 0, 255, 0xFFFF, 0, 0xF7DE},
    {"half sum white", 0, kDir, kPlainRoad, 1, 128, 255, 255, 255, 0, 0, -1, 0xFFFF, 0xFFFF, 0xF7DE},
    {"half sum 0821", 0, kDir, kPlainRoad, 1, 128, 255, 255, 255, 0, 0, -1, 0x0821, 0x0821, 0},
    {"lerp p3 unchanged", 0, kDir, kPlainRoad, 1, 3, 255, 255, 255, 0, 0, -1, 0xFFFF, 0x1234, 0x1234},
    {"lerp p1 unchanged", 0, kDir, kPlainRoad, 1, 1, 255, 255, 255, 0, 0, -1, 0xFFFF, 0x1234, 0x1234},
    {"lerp p252 source", 0, kDir, kPlainRoad, 1, 252, 255, 255, 255, 0, 0, -1, 0xABCD, 0x1234, 0xABCD},
    {"lerp p254 source", 0, kDir, kPlainRoad, 1, 254, 255, 255, 255, 0, 0, -1, 0xABCD, 0x1234, 0xABCD},
    {"signed step red up", 0, kDir, kPlainRoad, 1, 128, 254, 254, 255, 0, 0, -1, 0xF800, 0x0000, 15u << 11},
    {"signed step red down", 0, kDir, kPlainRoad, 1, 128, 254, 254, 255, 0, 0, -1, 0x0000, 0xF800, 16u << 11},
    {"sub palette p0", 0, kPal, kPlainRoad, 3, 0, 255, 255, 255, 0, 0, -1, 0x5555, 0x1234, 0x1A14},
    {"sub palette p0 zero", 0, kPal, kPlainRoad, 3, 0, 255, 255, 255, 0, 0, -1, 0x5555, 0x0000, 0x0800},
    {"sub direct p0 nothing", 0, kDir, kPlainRoad, 3, 0, 255, 255, 255, 0, 0, -1, 0x5555, 0x1234, 0x1234},
    {"sub white from white", 0, kDir, kPlainRoad, 3, 255, 255, 255, 255, 0, 0, -1, 0xFFFF, 0xFFFF, 0x0800},
    {"add coarse red", 0, kDir, kPlainRoad, 2, 255, 255, 255, 255, 0, 0, -1, 0x0800, 0xF800, 0xF000},
    {"add with brightness", 0, kDir, kPlainRoad, 2, 255, 254, 255, 255, 0, 0, -1, 0x0800, 0xF800, 0xF800},
    {"multiply white", 0, kDir, kPlainRoad, 4, 77, 255, 255, 255, 0, 0, -1, 0xFFFF, 0xFFFF, 0xF7DE},
    {"inverted p255", 0, kDir, kPlainRoad, 10, 255, 255, 255, 255, 0, 0, -1, 0x1234, 0x4321, 0xEDCB},
    {"inverted palette p255", 0, kPal, kPlainRoad, 10, 255, 255, 255, 255, 0, 0, -1, 0x1234, 0x4321, 0xEDCB},
    {"faded multiply p255 = multiply", 0, kDir, kPlainRoad, 11, 255, 255, 255, 255, 0, 0, -1, 0xFFFF, 0xFFFF,
     0xF7DE},
    {"inverted p0 unchanged", 0, kDir, kPlainRoad, 10, 0, 255, 255, 255, 0, 0, -1, 0x1234, 0x4321, 0x4321},
    {"faded p0 unchanged", 0, kDir, kPlainRoad, 11, 0, 255, 255, 255, 0, 0, -1, 0x1234, 0x4321, 0x4321},
    {"palette brightness blue 254", 0, kPal, kPlainRoad, 0, 0, 254, 255, 255, 0, 0, -1, 0x001F, 0, 0x001E},
    {"alpha copy whatever a", 0, kAlp, kPlainRoad, 0, 0, 255, 255, 255, 0, 0, -1, 0x00001234, 0x5555, 0x1234},
    {"alpha a0 trans on", 0, kAlp, kPlainRoad, 0, 0, 255, 255, 255, 1, 0, -1, 0x00001234, 0x5555, 0x5555},
    {"alpha a255 trans on", 0, kAlp, kPlainRoad, 0, 0, 255, 255, 255, 1, 0, -1, 0x00FF1234, 0x5555, 0x1234},
    {"multiply a0 trans on", 0, kAlp, kPlainRoad, 4, 0, 255, 255, 255, 1, 0, -1, 0x0000FFFF, 0x5555, 0x0000},
    {"brightness 0 opaque black", 0, kDir, kPlainRoad, 0, 0, 0, 0, 0, 0, 0, -1, 0xFFFF, 0x5555, 0x0000},
    {"brightness 0 inverted black", 0, kDir, kPlainRoad, 10, 255, 0, 0, 0, 0, 0, -1, 0x0000, 0x5555, 0x0000},
    // Run-table road.
    {"runs p254", 0, kDir, kRunsRoad, 1, 254, 255, 255, 255, 1, 0, -1, 0xFFFF, 0, 0xF7DE},
    {"runs p128", 0, kDir, kRunsRoad, 1, 128, 255, 255, 255, 1, 0, -1, 0xFFFF, 0, 0x7BEF},
    {"runs p2", 0, kDir, kRunsRoad, 1, 2, 255, 255, 255, 1, 0, -1, 0xFFFF, 0, 0},
    {"runs add", 0, kDir, kRunsRoad, 2, 255, 255, 255, 255, 1, 0, -1, 0x0800, 0xF800, 0xF800},
    {"runs sub", 0, kDir, kRunsRoad, 3, 255, 255, 255, 255, 1, 0, -1, 0xFFFF, 0xFFFF, 0x0800},
    // Stretch road.
    {"stretch alpha trans off a255", 0, kAlp, kStretchRoad, 0, 0, 255, 255, 255, 0, 0, -1, 0x00FFFFFF, 0, 0xF7DE},
    {"stretch alpha trans on a255", 0, kAlp, kStretchRoad, 0, 0, 255, 255, 255, 1, 0, -1, 0x00FFFFFF, 0, 0xFFFF},
    {"stretch alpha a0", 0, kAlp, kStretchRoad, 0, 0, 255, 255, 255, 0, 0, -1, 0x0000FFFF, 0x1111, 0x1111},
    {"stretch p128 white over black", 0, kDir, kStretchRoad, 1, 128, 255, 255, 255, 0, 0, -1, 0xFFFF, 0, 0x7BEF},
    {"stretch p128 black over white", 0, kDir, kStretchRoad, 1, 128, 255, 255, 255, 0, 0, -1, 0, 0xFFFF, 0x8410},
    {"stretch p128 0821", 0, kDir, kStretchRoad, 1, 128, 255, 255, 255, 0, 0, -1, 0x0821, 0x0821, 0x0821},
    {"stretch p254 black over white", 0, kDir, kStretchRoad, 1, 254, 255, 255, 255, 0, 0, -1, 0, 0xFFFF, 0x0821},
    {"stretch add 0821", 0, kDir, kStretchRoad, 2, 255, 255, 255, 255, 0, 0, -1, 0x0821, 0x0821, 0x0822},
    {"stretch add red", 0, kDir, kStretchRoad, 2, 255, 255, 255, 255, 0, 0, -1, 0x0800, 0xF800, 0xF800},
    {"stretch sub white", 0, kDir, kStretchRoad, 3, 255, 255, 255, 255, 0, 0, -1, 0xFFFF, 0xFFFF, 0x0800},
    {"stretch multiply a0 trans on", 0, kAlp, kStretchRoad, 4, 0, 255, 255, 255, 1, 0, -1, 0x0000FFFF, 0x5555,
     0x5555},
    {"stretch multiply a0 trans off", 0, kAlp, kStretchRoad, 4, 0, 255, 255, 255, 0, 0, -1, 0x0000FFFF, 0x5555,
     0x0000},
    {"stretch palette key FFFF drawn", 0, kPal, kStretchRoad, 0, 0, 255, 255, 255, 1, 0, -1, 0x1234, 0, 0x1234,
     0xFFFF},
    {"stretch key low bits copy skips", 0, kDir, kStretchRoad, 0, 0, 255, 255, 255, 1, 0, -1, 0xF81F, 0x1111,
     0x1111, 0x1F81F},
    {"stretch key low bits brightness draws", 0, kDir, kStretchRoad, 0, 0, 255, 255, 254, 1, 0, -1, 0xF81F, 0x1111,
     0xF01F, 0x1F81F},
    {"stretch key low bits additive draws", 0, kDir, kStretchRoad, 2, 255, 255, 255, 255, 1, 0, -1, 0xF81F, 0,
     0xF81F, 0x1F81F},
    // clang-format on
};

TEST(BlitWorkedCases, ThirtyTwoBit) {
  // EXPECT lets the loop go on after a mismatch, so one run names all the rows that fail.
  for (const PixelCase& c : kCases32) EXPECT_EQ(RunCase(c), c.expected) << c.name;
}

TEST(BlitWorkedCases, SixteenBit) {
  for (const PixelCase& c : kCases16) EXPECT_EQ(RunCase(c), c.expected) << c.name;
}

// The packed operations with the worked numbers.
TEST(BlitWorkedCases, PackedOperations) {
  using namespace zt::raster;
  // 255 * 255 >> 8 = 254, so weight 255 does not quite arrive.
  EXPECT_EQ(Step<1>(0, 255, 255), 254u);
  // Going down, -65025 / 256 is just past -254 and rounds down to -255, so this direction does
  // reach the end.
  EXPECT_EQ(Step<1>(255, 0, 255), 0u);
  // Two factors come in as one product and are shifted by 16: 255 * 65025 >> 16 = 253.
  EXPECT_EQ(Step<2>(0, 255, 255 * 255), 253u);
  EXPECT_EQ(Step<1>(100, 200, 128), 150u);
  // All three channels overflow and saturate. The 1 in the fourth byte is the carry from red; the
  // target's own 128 there is dropped.
  EXPECT_EQ(PackedAdd(Bgra(128, 128, 128, 128), Bgra(128, 128, 128, 0)), Bgra(255, 255, 255, 1));
  // The carry out of blue ends as the lowest green bit, which is set anyway by the OR of 0 and 1.
  EXPECT_EQ(PackedAdd(Bgra(255, 0, 255, 0), Bgra(1, 1, 1, 0)), Bgra(255, 1, 255, 0));
  EXPECT_EQ(PackedSub(Bgra(48, 32, 16, 0), 0), Bgra(48, 33, 17, 0));
  EXPECT_EQ(PackedAdd565(0x0821, 0x0821), 0x0822u);
  // The coarse add drops the lowest red and green bits and does not put them back, so just blue 1
  // + 1 = 2 is left. The finer add above keeps them and gives 0x0822.
  EXPECT_EQ(PackedAddCoarse565(0x0821, 0x0821), 0x0002u);
  EXPECT_EQ(PackedAdd565(0xF800, 0x0800), 0xF800u);
  // Red 31 loses its lowest bit and 1 becomes 0, so the sum is 30; with the bit put back it is 31.
  EXPECT_EQ(PackedAddCoarse565(0xF800, 0x0800), 0xF000u);
  // 0x1234 is red 2, green 17, blue 20. Subtracting nothing gives 3, 16, 20: the lowest red bit is
  // set and the lowest green bit cleared.
  EXPECT_EQ(PackedSub565(0x1234, 0), 0x1A14u);
  EXPECT_EQ(PackedSub565(0xFFFF, 0xFFFF), 0x0800u);
  EXPECT_EQ(PackedSub565(0x0841, 0x0821), 0x0840u);
  // Each side is halved before adding, so two odd channels lose one: 15 + 15 = 30 and 31 + 31 =
  // 62.
  EXPECT_EQ(HalfSum565(0xFFFF, 0xFFFF), 0xF7DEu);
  // Two pixels share one 32-bit word. Red of the lower one, 30 + 2, saturates, and its carry lands
  // in bit 16, the lowest blue bit of the upper pixel.
  EXPECT_EQ(PackedAddPair565(0x0000F000u, 0x00001000u), 0x0001F800u);
  EXPECT_EQ(PackedAddPair565(0x0001F000u, 0x00001000u) >> 16, 0x0001u);
  // Without a carry the upper pixel's own lowest blue bit is lost, so the 1 in the line above
  // comes from the carry.
  EXPECT_EQ(PackedAddPair565(0x00010000u, 0x00000000u) >> 16, 0x0000u);
  // The upper pixel also gets its lowest blue bit set before the subtraction: 0x11 minus 0x01
  // stays 0x11. In both halves the lowest red bit is set as well.
  EXPECT_EQ(PackedSubPair565(0x00111000u, 0x00010000u), 0x08111800u);
}

// The division identities the SIMD rows rely on, over their whole range.
TEST(BlitWorkedCases, DivisionIdentities) {
  // 65025 is 255 * 255, the largest product of two bytes. The last step starts at 65024, so the
  // range is covered to its end.
  for (int base = 0; base <= 65025; base += 8) {
    // _mm_load_si128 and _mm_store_si128 need addresses aligned to 16 bytes.
    alignas(16) uint16_t in[8], out[8];
    // The clamp fills the spare lanes of the last block with 65025, so no lane leaves the range
    // the division is tested for.
    for (int i = 0; i < 8; ++i) in[i] = static_cast<uint16_t>(std::min(base + i, 65025));
    _mm_store_si128(reinterpret_cast<__m128i*>(out),
                    zt::raster::simd::Div255(_mm_load_si128(reinterpret_cast<const __m128i*>(in))));
    // ASSERT ends the test at the first wrong quotient, since a bad constant would fail for very
    // many inputs.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(out[i], in[i] / 255) << in[i];
    // 3969 is 63 * 63, the largest product of two 6-bit channels, so Div63 is not tested past it.
    if (base > 3969) continue;
    _mm_store_si128(reinterpret_cast<__m128i*>(out),
                    zt::raster::simd::Div63(_mm_load_si128(reinterpret_cast<const __m128i*>(in))));
    for (int i = 0; i < 8; ++i) {
      // The block starting at 3968 also holds 3970 to 3975, which are out of range for Div63 and
      // must not be judged.
      if (in[i] <= 3969) {
        ASSERT_EQ(out[i], in[i] / 63) << in[i];
      }
    }
  }
}

// A row of pairs: clipping the left edge changes which pixels pair up.
TEST(BlitWorkedCases, SixteenBitPairsFollowTheClippedEdge) {
  rt::InitTablesOnce();
  for (int left : {0, 1}) {
    Image src(4, 1, 0, 0, 0, 0x7FFFFFFF);
    Image dst(4, 1, 0, 0, 0, 0);
    src.SetRow(0, {0x1000, 0x1000, 0, 0});
    dst.SetRow(0, {0xF000, 0xF000, 0, 0});
    // Full additive mode; with MMX off in the call below, 16-bit pixels are added two at a time.
    zt::RasterDrawSettings s = rt::Settings(2, 255);
    // Moves the start of the drawn row, and with it the first pixel of the first pair.
    s.drawArea.left = left;
    zt::BlitMemImgWith(s, 0, &dst.m, &src.m, 0, 0, 0, nullptr);
    // With left 0 the pairs start at 0 and 2, so the carry out of pixel 0 turns pixel 1 into
    // 0xF801. With left 1 pixel 0 stays 0xF000, the first pair is 1 and 2, and the carry shows up
    // as 0x0001 in pixel 2. The carry out of the upper pixel of a pair is lost.
    const uint32_t want[2][4] = {{0xF800, 0xF801, 0, 0}, {0xF000, 0xF800, 0x0001, 0}};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.Get(x, 0), want[left][x]) << left << " " << x;
  }
}

}  // namespace

#include "engine/base/system_state.h"

namespace {

// The public blits read the draw settings through the installed query (the
// engine's draw settings) and the engine's MMX flag, which a test can switch off.
zt::RasterDrawSettings AdditiveFull() { return rt::Settings(2, 255); }

TEST(BlitWorkedCases, PublicEntriesReadTheSettingsQueryAndTheMmxFlag) {
  rt::InitTablesOnce();
  // The query is shared by the whole process, so it has to be taken out again before the test
  // ends, or later blits would add as well.
  zt::SetRasterDrawSettingsQuery(&AdditiveFull);
  // The flag is shared too. It is saved here and put back after the loop, and the checks in
  // between are EXPECTs, which do not leave the function early.
  const int saved = zt::SystemCore().mmxAvailable;
  for (int mmx : {1, 0}) {
    zt::SystemCore().mmxAvailable = mmx;
    Image src(2, 1, 1, 0, 0, 0x7FFFFFFF);
    src.Fill(Bgra(1, 1, 1, 0));
    Image dst(2, 1, 1, 0, 0, 0);
    dst.Fill(Bgra(1, 1, 1, 0));
    // Takes neither settings nor an MMX flag, unlike BlitMemImgWith, so the additive mode can
    // reach it just through the query.
    zt::BlitMemImg(&dst.m, &src.m, 0, 0, 0, nullptr);
    const int32_t corners[4] = {2, 0, 1, 1};  // mirrored one-pixel stretch onto the second pixel
    zt::StretchBlitMemImg(&dst.m, &src.m, corners, 0, nullptr);
    // The stretch covers the second pixel, so pixel 0 still holds what the blit wrote. 1 + 1 shows
    // which flag was read: 2, 2, 2 with MMX, 2, 0, 0 without.
    EXPECT_EQ(dst.Get(0, 0), mmx ? Bgra(2, 2, 2, 0) : Bgra(2, 0, 0, 0));
  }
  zt::SystemCore().mmxAvailable = saved;
  // Null takes the query out. The two checks below show the defaults that then apply: mode 0 and
  // full brightness.
  zt::SetRasterDrawSettingsQuery(nullptr);
  EXPECT_EQ(zt::GetRasterDrawSettings().blendMode, 0);
  EXPECT_EQ(zt::GetRasterDrawSettings().brightness[2], 255);
  // Without the query a blit is the plain copy again.
  Image src(1, 1, 1, 0, 0, 0x7FFFFFFF);
  src.Fill(Bgra(1, 1, 1, 0));
  Image dst(1, 1, 1, 0, 0, 0);
  dst.Fill(Bgra(5, 5, 5, 0));
  zt::BlitMemImg(&dst.m, &src.m, 0, 0, 0, nullptr);
  // The source replaces the 5s. If the additive settings were still in use, blue would come out as
  // 6.
  EXPECT_EQ(dst.Get(0, 0), Bgra(1, 1, 1, 0));
}

}  // namespace
