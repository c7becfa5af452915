/*
 * Computes reference pictures for blits, stretches, textured shapes, fills and lines, one pixel at
 * a time and with the arithmetic written out, so that tests can compare the zt routines with them.
 * A call that reads a source has Setup turn the settings and records into a Drawer: the fixed
 * facts of the draw, the rule table and the way transparent pixels are recognised. The entry
 * points then map destination pixels to source pixels; Fetch reads or rejects one, Match finds the
 * first rule row that holds, and Rule32 or Rule16 works out the new word. The order of the rows is
 * therefore part of the result. Shapes without a source use Flat and ColourRule instead.
 */
#include "tests/raster/oracle.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "engine/base/numbers.h"

namespace oracle {
namespace {

// The road is how a draw reaches its pixels: the plain blit, the blit led by a run table, the
// stretch, or a textured triangle or rotation. Rounding and the transparent comparison differ
// between them, so the tables below are keyed by it.
enum Road { kPlain, kRuns, kStretch, kShape };
// A source pixel is a palette index, a direct colour, or a colour with its own alpha.
enum Kind { kPal, kDir, kAlp };
// None is not a way of drawing: Setup and SetupFlat answer false for it and the call ends without
// touching a pixel.
enum Mode { Opaque, AlphaBlend, Additive, Subtractive, Multiply, InvertedAlpha, FadedMultiply, None };

// Conditions a rule row can ask for; a row holds when all of its bits hold.
enum Cond : uint32_t {
  // BI asks for a blend image, BR for a brightness other than 255 in at least one channel.
  // Conditions come in opposite pairs, so a row that names neither half does not care.
  BI = 1u << 0,
  NOBI = 1u << 1,
  BR = 1u << 2,
  NOBR = 1u << 3,
  ALPHA = 1u << 4,
  NOALPHA = 1u << 5,
  TR = 1u << 6,
  NOTR = 1u << 7,
  LISTED = 1u << 8,    // the source alpha is a factor of this pixel
  UNLISTED = 1u << 9,  // it is not (no alpha, or transparency on with a = 255, or an opaque run)
  // Exact comparisons with the clamped strength; 127 or 254 falls through to a more general row.
  P128 = 1u << 10,
  P255 = 1u << 11,
  ON_PLAIN = 1u << 12,
  ON_STRETCH = 1u << 13,
  NOT_RUNS = 1u << 14,
};

// In these notes d is the destination channel, s the source channel, s' the source after the
// brightness, f the blend image factor, a the source alpha and p the strength. Step moves d toward
// a target by the product of its factors over 256 for each factor, rounded down. Factors in
// brackets take part only when the draw has them.
enum Formula {
  CopyWord,      // D = E
  StepF,         // Step(d, s', f (, a))
  SPrime,        // s'
  StepAS,        // Step1(d, s, a)
  StepASP,       // Step1(d, s', a)
  HalfSumW,      // floor(s / 2) + floor(d / 2)
  StepListSP,    // Step(d, s', (f,) p (, a))
  WordAdd,       // MMX: byte-saturating add of E; else coarse packed add of E
  AddT,          // packed add of the amounts
  WordSub,       // MMX: byte-saturating subtract of E; else packed subtract of E
  SubT,          // packed subtract of the amounts
  Mul,           // d * s' * (f) (a) / 256^(k+1), or / 2^(n+8k) for fields
  Inv,           // Step(d, bright(max - s), (f,) p (, a))
  Fade,          // Step(d, d * s' / 256 or / 2^n, (f,) p (, a))
  LerpF,         // floor((o * s + (63 - o) * d) / 63), o = floor(p / 4)
  SignedSP,      // d + trunc(p * (s' - d) / 255)
  SignedInv,     // d + trunc(p * (bright(max - s) - d) / 255)
  SignedFade,    // d + trunc(p * (s' * d / 2^n - d) / 255)
  FadeGreenExt,  // Fade, but green with five more bits of the product
  CoarseAddE,    // coarse packed add of E
};

// What the top byte of a 32-bit pixel becomes. CarryOutOfRed, WordAddFourth and WordSubFourth need
// no further work, as the packed operation has already produced that byte. The 16-bit rows have no
// such byte.
enum Fourth { Keep, FromE, Zero, CarryOutOfRed, WordAddFourth, WordSubFourth, NoFourth };

// Match looks at mode and `when` only; the colour type is settled earlier, when Setup picks the
// table. A `when` of 0 holds for every pixel, so such a row has to be the last of its mode.
struct RuleRow {
  int ct;
  int mode;
  uint32_t when;
  Formula formula;
  Fourth fourth;
};

// 32-bit X8R8G8B8 rows, first match wins.
const RuleRow kRows32[] = {
    {1, Opaque, BI, StepF, Keep},
    {1, Opaque, NOBI | NOBR | NOALPHA, CopyWord, FromE},
    {1, Opaque, ON_STRETCH | NOBI | NOBR | ALPHA | NOTR, StepAS, Keep},
    {1, Opaque, NOBI | NOBR | ALPHA | NOTR, CopyWord, FromE},
    {1, Opaque, NOBI | NOBR | ALPHA | UNLISTED, CopyWord, FromE},
    {1, Opaque, NOBI | NOBR | ALPHA | TR | LISTED, StepAS, Keep},
    {1, Opaque, NOBI | BR | NOALPHA, SPrime, Keep},
    {1, Opaque, NOBI | BR | ALPHA | TR | UNLISTED, SPrime, Keep},
    {1, Opaque, NOBI | BR | ALPHA, StepASP, Keep},
    {1, AlphaBlend, ON_PLAIN | NOBI | NOBR | NOALPHA | P128, HalfSumW, Zero},
    {1, AlphaBlend, 0, StepListSP, Keep},
    {1, Additive, ON_PLAIN | NOBI | NOBR | NOALPHA | P255, WordAdd, WordAddFourth},
    {1, Additive, 0, AddT, CarryOutOfRed},
    {1, Subtractive, NOT_RUNS | NOBI | NOBR | NOALPHA | P255, WordSub, WordSubFourth},
    {1, Subtractive, 0, SubT, Zero},
    {1, Multiply, 0, Mul, Keep},
    {1, InvertedAlpha, 0, Inv, Keep},
    {1, FadedMultiply, 0, Fade, Keep},
};

// 16-bit R5G6B5 rows, first match wins. The pair forms of the plain road are
// applied by the walk below; these are the one-pixel results.
const RuleRow kRows16[] = {
    {0, Opaque, BI, StepF, NoFourth},
    {0, Opaque, NOBI | NOALPHA | NOBR, CopyWord, NoFourth},
    {0, Opaque, NOBI | NOALPHA | BR, SPrime, NoFourth},
    {0, Opaque, NOBI | ALPHA | TR | UNLISTED | NOBR, CopyWord, NoFourth},
    {0, Opaque, NOBI | ALPHA | TR | UNLISTED | BR, SPrime, NoFourth},
    {0, Opaque, NOBI | ALPHA | TR | LISTED, StepASP, NoFourth},
    {0, Opaque, ON_STRETCH | NOBI | ALPHA | NOTR | NOBR, StepAS, NoFourth},
    {0, Opaque, NOBI | ALPHA | NOTR | NOBR, CopyWord, NoFourth},
    {0, Opaque, NOBI | ALPHA | NOTR | BR, StepASP, NoFourth},
    {0, AlphaBlend, ON_PLAIN | NOBI | NOBR | NOALPHA | P128, HalfSumW, NoFourth},
    {0, AlphaBlend, ON_PLAIN | NOBI | NOBR | NOALPHA, LerpF, NoFourth},
    {0, AlphaBlend, NOBI | UNLISTED, SignedSP, NoFourth},
    {0, AlphaBlend, 0, StepListSP, NoFourth},
    {0, Additive, ON_PLAIN | NOBI | NOBR | NOALPHA | P255, CoarseAddE, NoFourth},
    {0, Additive, 0, AddT, NoFourth},
    {0, Subtractive, 0, SubT, NoFourth},
    {0, Multiply, 0, Mul, NoFourth},
    {0, InvertedAlpha, NOBI | UNLISTED, SignedInv, NoFourth},
    {0, InvertedAlpha, 0, Inv, NoFourth},
    {0, FadedMultiply, NOBI | UNLISTED, SignedFade, NoFourth},
    {0, FadedMultiply, NOBI | NOBR | ALPHA | LISTED, FadeGreenExt, NoFourth},
    {0, FadedMultiply, 0, Fade, NoFourth},
};

// The textured shapes (triangle and rotated blit): the general rows only,
// the whole transparent word, every alpha weighed when transparency is off.
const RuleRow kShapeRows32[] = {
    {1, Opaque, BI, StepF, Keep},
    {1, Opaque, NOBI | NOBR | UNLISTED, CopyWord, FromE},
    {1, Opaque, NOBI | NOBR | LISTED, StepAS, Keep},
    {1, Opaque, NOBI | BR | UNLISTED, SPrime, Keep},
    {1, Opaque, NOBI | BR | LISTED, StepASP, Keep},
    {1, AlphaBlend, 0, StepListSP, Keep},
    {1, Additive, 0, AddT, CarryOutOfRed},
    {1, Subtractive, 0, SubT, Zero},
    {1, Multiply, 0, Mul, Keep},
    {1, InvertedAlpha, 0, Inv, Keep},
    {1, FadedMultiply, 0, Fade, Keep},
};
// These rows have no plain copy. An opaque pixel takes s', which is the source itself when the
// brightness is 255 throughout.
const RuleRow kShapeRows16[] = {
    {0, Opaque, BI, StepF, NoFourth},
    {0, Opaque, NOBI | UNLISTED, SPrime, NoFourth},
    {0, Opaque, NOBI | LISTED, StepASP, NoFourth},
    {0, AlphaBlend, NOBI | UNLISTED, SignedSP, NoFourth},
    {0, AlphaBlend, 0, StepListSP, NoFourth},
    {0, Additive, 0, AddT, NoFourth},
    {0, Subtractive, 0, SubT, NoFourth},
    {0, Multiply, 0, Mul, NoFourth},
    {0, InvertedAlpha, NOBI | UNLISTED, SignedInv, NoFourth},
    {0, InvertedAlpha, 0, Inv, NoFourth},
    {0, FadedMultiply, NOBI | UNLISTED, SignedFade, NoFourth},
    {0, FadedMultiply, NOBI | NOBR | LISTED, FadeGreenExt, NoFourth},
    {0, FadedMultiply, 0, Fade, NoFourth},
};

// A half-open range over one of the constant tables, so tables of different lengths can be held in
// the same field.
struct Rows {
  const RuleRow* begin;
  const RuleRow* end;
};
template <size_t N>
Rows RowsOf(const RuleRow (&t)[N]) {
  return {t, t + N};
}

// Which part of the transparent colour word a palette index or a 16-bit
// direct pixel is compared with.
enum KeyForm { Whole, LowByte, Low16 };
// One exception to the comparison with the whole word. A draw that fits no row uses Whole.
struct KeyRow {
  int ct, road, kind;
  std::initializer_list<int> modes;
  uint32_t when;
  KeyForm form;
};
// Takes effect when the transparent word is wider than the pixel. With a word of 0xFFFF, index 255
// is hidden under LowByte (255 = 255) but drawn under Whole, since no index equals 65535. The
// run-table road has no rows because its table has already decided.
const KeyRow kKeyRows[] = {
    {1, kPlain, kPal, {Opaque}, NOBI | NOBR, LowByte},
    {1, kPlain, kPal, {AlphaBlend}, NOBI | NOBR | P128, LowByte},
    {1, kPlain, kPal, {Additive, Subtractive}, NOBI | NOBR | P255, LowByte},
    {0, kPlain, kPal, {Opaque, AlphaBlend}, NOBI | NOBR, LowByte},
    {0, kPlain, kPal, {Additive, Subtractive}, NOBI | NOBR | P255, LowByte},
    {0, kPlain, kDir, {Opaque, AlphaBlend}, NOBI | NOBR, Low16},
    {0, kPlain, kDir, {Additive, Subtractive}, NOBI | NOBR | P255, Low16},
    {0, kStretch, kDir, {Opaque}, NOBI | NOBR, Low16},
};

// Modes in which an alpha-0 pixel of an alpha source is skipped when
// transparency is on.
struct AlphaZeroRow {
  int ct, road;
  std::initializer_list<int> modes;
};
// A mode missing here sends the alpha-0 pixel on to its formula. In 32-bit Multiply the plain road
// thus weighs the product by 0 and writes black, while the stretch leaves the pixel alone.
const AlphaZeroRow kAlphaZeroRows[] = {
    {1, kPlain, {Opaque, AlphaBlend, Additive, Subtractive}},
    {1, kStretch, {Opaque, AlphaBlend, Additive, Subtractive, Multiply}},
    {0, kPlain, {Opaque, AlphaBlend, Additive, Subtractive, InvertedAlpha, FadedMultiply}},
    {0, kStretch, {Opaque, AlphaBlend, Additive, Subtractive, Multiply, InvertedAlpha, FadedMultiply}},
    {1, kShape, {Opaque, AlphaBlend, Additive, Subtractive}},
    {0, kShape, {Opaque, AlphaBlend, Additive, Subtractive, InvertedAlpha}},
};

// The facts that stay the same for all pixels of one draw. What changes from pixel to pixel is in
// Pix.
struct Sit {
  int ct, road, kind, mode, p;
  bool bi, br, tr, mmx;
  // Points into the settings of the caller, so a Sit is valid only as long as they are.
  const uint8_t* bright;  // blue, green, red
};

// A condition that is not asked for counts as met, and all those asked for must be true together.
// `listed` comes in separately because it belongs to the pixel; Setup can pass false for the key
// rows, as none of them asks about it.
bool Holds(uint32_t when, const Sit& s, bool listed) {
  auto need = [&](Cond c, bool v) { return !(when & c) || v; };
  return need(BI, s.bi) && need(NOBI, !s.bi) && need(BR, s.br) && need(NOBR, !s.br) && need(ALPHA, s.kind == kAlp) &&
         need(NOALPHA, s.kind != kAlp) && need(TR, s.tr) && need(NOTR, !s.tr) && need(LISTED, listed) &&
         need(UNLISTED, !listed) && need(P128, s.p == 128) && need(P255, s.p == 255) &&
         need(ON_PLAIN, s.road == kPlain) && need(ON_STRETCH, s.road == kStretch) && need(NOT_RUNS, s.road != kRuns);
}

// Rounds toward minus infinity, where C++ rounds toward zero: -7 / 2 gives -3 with a remainder,
// and the correction makes it -4.
int64_t FloorDiv(int64_t n, int64_t d) {
  int64_t q = n / d;
  if ((n % d != 0) && ((n < 0) != (d < 0))) --q;
  return q;
}
int64_t Pow256(int k) { return int64_t{1} << (8 * k); }
// From d = 10 toward x = 7 with w = 128 and k = 1 the change is -384 / 256, rounded down to -2,
// giving 8. Without factors w is 1 and k is 0, and the result is x itself.
int64_t StepK(int64_t d, int64_t x, int64_t w, int k) { return d + FloorDiv((x - d) * w, Pow256(k)); }
int64_t Scale(int64_t p, int64_t x) { return p * x / 255; }            // floor, both >= 0
// For the same 10 toward 7 with p = 128 the change is -384 / 255, cut to -1, giving 9. Rows that
// use SignedScale and rows that use StepK are therefore not interchangeable.
int64_t SignedScale(int64_t p, int64_t dlt) { return p * dlt / 255; }  // C++ truncates toward zero

// The product of the factor list and its length.
struct Factors {
  int64_t w = 1;
  int k = 0;
  // The factors are multiplied first and divided once at the end, so there is a single rounding
  // however many there are.
  void Add(int64_t v) {
    w *= v;
    ++k;
  }
};
// Collects the weights that apply to this pixel. A strength of 255 in the list counts as 255 /
// 256, not as a full step, which is why some modes have rows of their own for it.
Factors List(const Sit& s, int64_t f, int64_t a, bool listed, bool withP) {
  Factors l;
  if (s.bi) l.Add(f);
  if (withP) l.Add(s.p);
  if (listed) l.Add(a);
  return l;
}

// ------------------------------------------------- packed operations, in words

// X8R8G8B8: blue exact and saturating; green and red from the values with
// their lowest bits cleared plus the carry, the lowest bits ORed back (fine)
// or not (coarse), 255 on overflow; fourth byte the carry out of red.
uint32_t Add32(uint32_t d, uint32_t t, bool fine) {
  uint32_t out = 0;
  // Blue is the lowest byte with no neighbour below it, so it alone is added exactly.
  uint32_t sb = (d & 255) + (t & 255);
  uint32_t carry = sb > 255;
  out |= std::min(sb, 255u);
  for (int ch = 1; ch < 3; ++ch) {
    uint32_t dc = (d >> (8 * ch)) & 255, tc = (t >> (8 * ch)) & 255;
    // For 101 + 53 this gives 100 + 52 = 152, and the fine form ORs a 1 back to make 153, one less
    // than the true sum. A carry from the channel below adds 1 in the place of the cleared bits.
    uint32_t h = (dc & ~1u) + (tc & ~1u) + carry;
    carry = h > 255;
    uint32_t v = carry ? 255 : (h | (fine ? ((dc | tc) & 1) : 0));
    out |= v << (8 * ch);
  }
  // The top byte of the result is 1 if red overflowed and 0 otherwise; the top bytes of both
  // inputs are ignored.
  return out | carry << 24;
}
// The packed subtraction with a floor of 0 in each channel. Blue is exact, green and red are not,
// and the top byte comes out as 0.
uint32_t Sub32(uint32_t d, uint32_t t) {
  uint32_t out = 0;
  int db = d & 255, tb = t & 255;
  int borrow = db < tb;
  out |= static_cast<uint32_t>(std::max(0, db - tb));
  for (int ch = 1; ch < 3; ++ch) {
    int dc = (d >> (8 * ch)) & 255, tc = (t >> (8 * ch)) & 255;
    // The lowest bit of the destination is set and that of the amount cleared, so 100 - 41 becomes
    // 101 - 40 = 61. Even an amount of 0 changes an even value: 100 becomes 101, or stays 100 if
    // the channel below borrowed.
    int v = (dc | 1) - (tc & ~1) - borrow;
    borrow = v < 0;
    out |= static_cast<uint32_t>(std::max(v, 0)) << (8 * ch);
  }
  return out;
}
// Treats all four bytes alike, the top one included, and clamps each on its own without a carry
// between them.
uint32_t SatBytes(uint32_t d, uint32_t e, bool add) {
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    int a = (d >> (8 * i)) & 255, b = (e >> (8 * i)) & 255;
    out |= static_cast<uint32_t>(std::clamp(add ? a + b : a - b, 0, 255)) << (8 * i);
  }
  return out;
}

// Blue is in bits 0 to 4, green in bits 5 to 10 and red in bits 11 to 15.
struct F565 {
  int b, g, r;
};
F565 Split(uint32_t w) {
  return {static_cast<int>(w & 31), static_cast<int>((w >> 5) & 63), static_cast<int>((w >> 11) & 31)};
}
// Nothing is masked here, so a field outside its range would spill into its neighbour; the rules
// must deliver values that fit.
uint32_t Join(F565 f) { return static_cast<uint32_t>(f.r << 11 | f.g << 5 | f.b); }

// R5G6B5 in fields. blueHalf: the blue of the right pixel of a pair (upper
// bits added, bit 0 the carry of the left pixel's red).
uint32_t Add565(uint32_t dw, uint32_t tw, bool fine, int pairCarry = -1) {
  F565 d = Split(dw), t = Split(tw), o;
  bool blueOver;
  // A negative pairCarry means a pixel drawn by itself, or the left one of a pair, whose blue is
  // exact.
  if (pairCarry < 0) {
    o.b = std::min(31, d.b + t.b);
    blueOver = d.b + t.b > 31;
  } else {
    // For the right pixel, blue 7 + 9 with a carry of 1 gives 3 + 4 = 7 in the upper bits and 2 *
    // 7 | 1 = 15 in all. The lowest bits of the two blues themselves are lost.
    int h = d.b / 2 + t.b / 2;
    blueOver = h > 15;
    o.b = blueOver ? 31 : 2 * h | pairCarry;
  }
  // Green adds its upper five bits, and bit 0 is set by a blue overflow or, in the fine form, by a
  // low bit in either input: 20 + 11 gives 2 * 15 | 1 = 31. On overflow it becomes 62 or 63,
  // depending on that same bit.
  int hg = d.g / 2 + t.g / 2;
  bool greenOver = hg > 31;
  o.g = (greenOver ? 62 : 2 * hg) | ((blueOver || (fine && ((d.g | t.g) & 1))) ? 1 : 0);
  // Red saturates to the full 31, and below that its lowest bit also records whether green
  // overflowed.
  int hr = d.r / 2 + t.r / 2;
  o.r = hr > 15 ? 31 : (2 * hr | ((greenOver || (fine && ((d.r | t.r) & 1))) ? 1 : 0));
  return Join(o);
}
// pairNoBorrow works like the carry of the addition but the other way round: 1 says that the red
// of the left pixel did not borrow. A negative value selects the exact blue.
uint32_t Sub565(uint32_t dw, uint32_t tw, int pairNoBorrow = -1) {
  F565 d = Split(dw), t = Split(tw), o;
  if (pairNoBorrow < 0) {
    o.b = std::max(0, d.b - t.b);
  } else {
    // Blue 9 - 4 without a borrow gives 2 * (4 - 2) + 1 = 5.
    o.b = d.b / 2 < t.b / 2 ? 0 : 2 * (d.b / 2 - t.b / 2) + pairNoBorrow;
  }
  // Green always comes out even: 20 - 11 gives 2 * (10 - 5) = 10.
  o.g = std::max(0, 2 * (d.g / 2 - t.g / 2));
  bool greenNoBorrow = d.g / 2 >= t.g / 2;
  // Red gains 1 when green did not borrow, so 10 - 4 gives 2 * (5 - 2) + 1 = 7, and an amount of 0
  // turns a red of 10 into 11.
  o.r = d.r / 2 < t.r / 2 ? 0 : 2 * (d.r / 2 - t.r / 2) + (greenNoBorrow ? 1 : 0);
  return Join(o);
}

// ------------------------------------------------------------- one pixel

struct Pix {
  uint32_t e;  // colour word or palette entry
  int64_t a;   // alpha
  int64_t f;   // blend factor
  bool listed;
};

// `ch` is 0 for blue, 1 for green and 2 for red, the order in which the brightness is stored.
int64_t Bright(const Sit& s, int ch, int64_t v) { return s.br ? Scale(s.bright[ch], v) : v; }

// The first row that holds wins, so special rows must stand before general ones. In each table the
// rows of a mode together cover all situations, and so the callers use the result without testing
// it for null. A new mode needs the same full cover.
const RuleRow* Match(Rows rows, const Sit& s, bool listed) {
  for (const RuleRow* r = rows.begin; r != rows.end; ++r) {
    if (r->mode == s.mode && Holds(r->when, s, listed)) return r;
  }
  return nullptr;
}

// Formulas on whole words finish `out` in the first switch, the others are worked out for each
// channel in the second, and the last switch settles the top byte.
uint32_t Rule32(Rows rows, const Sit& s, uint32_t D, const Pix& x) {
  const RuleRow* row = Match(rows, s, x.listed);
  uint32_t E = x.e;
  auto ch = [](uint32_t w, int c) -> int64_t { return (w >> (8 * c)) & 255; };
  // The packed word of what is to be added or subtracted. The divisor depends on the factors: with
  // s' = 200 and p = 128 it is 25600 / 255 = 100, but with a listed alpha of 255 it is 200 * 255 *
  // 128 / 65536 = 99.
  auto amount = [&]() {
    uint32_t t = 0;
    for (int c = 0; c < 3; ++c) {
      int64_t sp = Bright(s, c, ch(E, c)), v;
      if (s.bi) {
        Factors l = List(s, x.f, x.a, x.listed, true);
        v = FloorDiv(sp * l.w, Pow256(l.k));
      } else if (x.listed) {
        v = sp * x.a * s.p / 65536;
      } else {
        v = Scale(s.p, sp);
      }
      t |= static_cast<uint32_t>(v) << (8 * c);
    }
    return t;
  };
  uint32_t out = 0;
  bool perChannel = true;
  switch (row->formula) {
    // clang-format off
    case CopyWord: out = E; perChannel = false; break;
    // clang-format on
    case HalfSumW:
      // Both halves are rounded down before the sum, so 101 and 51 give 50 + 25 = 75 and not 76.
      for (int c = 0; c < 3; ++c) out |= static_cast<uint32_t>(ch(E, c) / 2 + ch(D, c) / 2) << (8 * c);
      perChannel = false;
      break;
    // clang-format off
    case WordAdd: out = s.mmx ? SatBytes(D, E, true) : Add32(D, E, false); perChannel = false; break;
    case AddT: out = Add32(D, amount(), true); perChannel = false; break;
    // The two forms differ in the lowest bits and in the top byte, so the mmx argument has to be
    // the one given to the routine being compared.
    case WordSub: out = s.mmx ? SatBytes(D, E, false) : Sub32(D, E); perChannel = false; break;
    case SubT: out = Sub32(D, amount()); perChannel = false; break;
    // clang-format on
    default: break;
  }
  if (perChannel) {
    for (int c = 0; c < 3; ++c) {
      int64_t d = ch(D, c), sv = ch(E, c), sp = Bright(s, c, sv), v = 0;
      switch (row->formula) {
        case StepF: {
          Factors l = List(s, x.f, x.a, x.listed, false);
          v = StepK(d, sp, l.w, l.k);
          break;
        }
        case SPrime: v = sp; break;
        case StepAS: v = StepK(d, sv, x.a, 1); break;
        case StepASP: v = StepK(d, sp, x.a, 1); break;
        case StepListSP: {
          Factors l = List(s, x.f, x.a, x.listed, true);
          v = StepK(d, sp, l.w, l.k);
          break;
        }
        case Mul: {
          Factors l = List(s, x.f, x.a, x.listed, false);
          // The extra power of 256 pays for the product d * s': 200 * 128 / 256 = 100, and with an
          // alpha of 128 it is 200 * 128 * 128 / 65536 = 50.
          v = FloorDiv(d * sp * l.w, Pow256(l.k + 1));
          break;
        }
        case Inv: {
          Factors l = List(s, x.f, x.a, x.listed, true);
          // The brightness is applied after the inversion, so a dark setting darkens the inverted
          // colour.
          v = StepK(d, Bright(s, c, 255 - sv), l.w, l.k);
          break;
        }
        case Fade: {
          Factors l = List(s, x.f, x.a, x.listed, true);
          // The product is rounded down first and then serves as the target of the step: d = 200,
          // s' = 128 and p = 128 aim at 100 and stop at 150.
          v = StepK(d, d * sp / 256, l.w, l.k);
          break;
        }
        default: break;
      }
      out |= static_cast<uint32_t>(v) << (8 * c);
    }
  }
  switch (row->fourth) {
    case Keep: out = (out & 0xFFFFFF) | (D & 0xFF000000); break;
    case FromE: out = (out & 0xFFFFFF) | (E & 0xFF000000); break;
    case Zero: out &= 0xFFFFFF; break;
    default: break;  // the packed forms computed their own fourth byte
  }
  return out;
}

// Works on the three fields instead of bytes. The rounding differs from Rule32 in several
// formulas, so a change in one is no guide for the other.
uint32_t Rule16(Rows rows, const Sit& s, uint32_t D, const Pix& x) {
  const RuleRow* row = Match(rows, s, x.listed);
  const uint32_t E = x.e;
  F565 d = Split(D), e = Split(E);
  const int dv[3] = {d.b, d.g, d.r}, sv[3] = {e.b, e.g, e.r}, n[3] = {5, 6, 5};
  // Each stage is rounded down on its own: the alpha, then the brightness, then the strength over
  // 255. A field of 31 with alpha 128 and p = 128 becomes 15 and then 7. With a blend image the
  // strength stays out of the factor list and is applied at the end as well.
  auto amounts = [&]() {
    int t[3];
    for (int c = 0; c < 3; ++c) {
      int64_t v;
      if (s.bi) {
        Factors l = List(s, x.f, x.a, x.listed, false);
        v = FloorDiv(Bright(s, c, sv[c]) * l.w, Pow256(l.k));
      } else if (x.listed) {
        v = Bright(s, c, sv[c] * x.a / 256);
      } else {
        v = Bright(s, c, sv[c]);
      }
      t[c] = static_cast<int>(Scale(s.p, v));
    }
    return Join({t[0], t[1], t[2]});
  };
  switch (row->formula) {
    case CopyWord: return E;
    case CoarseAddE: return Add565(D, E, false);
    case AddT: return Add565(D, amounts(), true);
    case SubT: return Sub565(D, amounts());
    default: break;
  }
  int o[3];
  for (int c = 0; c < 3; ++c) {
    int64_t dc = dv[c], sc = sv[c], sp = Bright(s, c, sc), mx = (1 << n[c]) - 1, v = 0;
    switch (row->formula) {
      case StepF: {
        Factors l = List(s, x.f, x.a, x.listed, false);
        v = StepK(dc, sp, l.w, l.k);
        break;
      }
      case SPrime: v = sp; break;
      case StepAS: v = StepK(dc, sc, x.a, 1); break;
      case StepASP: v = StepK(dc, sp, x.a, 1); break;
      case HalfSumW: v = sc / 2 + dc / 2; break;
      case LerpF: {
        // The strength is reduced to 64 levels: 1 to 3 leave the destination as it is, and 252 to
        // 254 give the source itself.
        int64_t oo = s.p / 4;
        v = (oo * sc + (63 - oo) * dc) / 63;
        break;
      }
      case SignedSP: v = dc + SignedScale(s.p, sp - dc); break;
      case StepListSP: {
        Factors l = List(s, x.f, x.a, x.listed, true);
        v = StepK(dc, sp, l.w, l.k);
        break;
      }
      case Mul: {
        Factors l = List(s, x.f, x.a, x.listed, false);
        // A product of two fields is divided by the field's maximum plus one, so full white times
        // full white is 31 * 31 / 32 = 30, not 31.
        v = FloorDiv(sp * dc * l.w, (int64_t{1} << n[c]) * Pow256(l.k));
        break;
      }
      case SignedInv: v = dc + SignedScale(s.p, Bright(s, c, mx - sc) - dc); break;
      case Inv: {
        Factors l = List(s, x.f, x.a, x.listed, true);
        v = StepK(dc, Bright(s, c, mx - sc), l.w, l.k);
        break;
      }
      // The faded target, rounded down, and then a signed step toward it that is cut toward zero.
      case SignedFade: v = dc + SignedScale(s.p, (sp * dc >> n[c]) - dc); break;
      case Fade:
      case FadeGreenExt: {
        Factors l = List(s, x.f, x.a, x.listed, true);
        v = StepK(dc, (sp * dc) >> n[c], l.w, l.k);
        if (row->formula == FadeGreenExt && c == 1) {
          // Equal to the step toward s * d / 64, but the product keeps five of the bits that the
          // shift by 6 drops. For s = 60, d = 40, a = 200 and p = 230 the true target is 37.5:
          // this form gives 38, while the ordinary one aims at 37 and gives 37.
          v = FloorDiv(dc * (int64_t{1} << 21) + (sc * dc / 2 - 32 * dc) * x.a * s.p, int64_t{1} << 21);
        }
        break;
      }
      default: break;
    }
    o[c] = static_cast<int>(v);
  }
  return Join({o[0], o[1], o[2]});
}

// --------------------------------------------------------------- images

struct Img {
  // A borrowed view of a record together with its pixel size, so that addresses can be computed
  // without asking the base again.
  const zt::MEMIMG* m;
  int bpp;
  int pitch;
  const uint8_t* At(int x, int y) const { return m->pixels + static_cast<ptrdiff_t>(y) * pitch + x * bpp; }
  uint8_t* AtW(int x, int y) const { return const_cast<uint8_t*>(At(x, y)); }
};
// Has to come before Wrap, which reads through the base. A width or height of 0 passes.
bool Usable(const zt::MEMIMG* m) {
  return m && m->validMark == zt::kMemImgValidMark && m->base && m->pixels && m->width >= 0 && m->height >= 0;
}
Img Wrap(const zt::MEMIMG* m) {
  return {m, zt::MemImgBytesPerPixel(m->base->colorType, m->base->paletteFlag, m->base->alphaFlag), m->base->pitch};
}
// Copies n bytes into the low end of a zeroed word, which works at any address, aligned or not.
uint32_t Read(const uint8_t* p, int n) {
  uint32_t v = 0;
  std::memcpy(&v, p, n);
  return v;
}
void Write(uint8_t* p, uint32_t v, int n) { std::memcpy(p, &v, n); }

// An alpha blend at 255 is a plain copy, and at 0 it draws nothing. Subtractive at 0 is still
// carried out for a palette source, where the packed subtraction of 0 changes the lowest bits of
// green and red. Numbers not listed draw nothing.
int ModeOf(int blendMode, int p, bool palette) {
  switch (blendMode) {
    case 0: return Opaque;
    case 1: return p == 255 ? Opaque : p == 0 ? None : AlphaBlend;
    case 2: return p == 0 ? None : Additive;
    case 3: return p == 0 && !palette ? None : Subtractive;
    case 4: return Multiply;
    case 10: return InvertedAlpha;
    case 11: return FadedMultiply;
    default: return None;
  }
}

// One prepared draw from a source. Setup has to return true before any of its methods is called;
// the pointers in it belong to the caller.
struct Drawer {
  Sit s;
  Rows rows;
  Img src, dst;
  // Null when there is none. The entry points check its size beforehand, because Fetch indexes it
  // without any test.
  const zt::MEMIMG* blend;
  uint32_t word;  // transparent colour word
  KeyForm keyForm;
  bool skipsAlphaZero;

  // The source pixel at (sx, sy); false when it is transparent. runKind is 1
  // or 2 on the run-table road, 0 elsewhere.
  bool Fetch(int sx, int sy, int runKind, Pix* out, KeyForm form) const {
    const uint8_t* sp = src.At(sx, sy);
    // On the run-table road the table has already picked the pixels, so neither the transparent
    // word nor an alpha of 0 is looked at again.
    const bool test = s.tr && s.road != kRuns;
    out->a = 255;
    if (s.kind == kPal) {
      uint32_t idx = *sp;
      uint32_t key = form == LowByte ? (word & 255) : word;
      if (test && idx == key) return false;
      // Palette entries are 4 bytes wide for 32-bit colour and 2 for 16-bit.
      out->e = Read(src.m->base->palette + idx * (s.ct == 1 ? 4 : 2), s.ct == 1 ? 4 : 2);
    } else {
      uint32_t v = Read(sp, src.bpp);
      if (s.kind == kAlp) {
        out->e = s.ct == 1 ? v : (v & 0xFFFF);
        // In the 16-bit case the alpha is the byte just above the colour word.
        out->a = s.ct == 1 ? v >> 24 : (v >> 16) & 255;
      } else {
        out->e = v;
        uint32_t key = form == Low16 ? (word & 0xFFFF) : word;
        if (test && v == key) return false;
      }
    }
    if (s.kind == kAlp && test && skipsAlphaZero && out->a == 0) return false;
    if (s.kind != kAlp) {
      out->listed = false;
    } else if (s.road == kRuns) {
      // Kind 2 marks pixels to be weighed by their alpha, kind 1 opaque ones.
      out->listed = runKind == 2;
    } else {
      // With transparency on, an alpha of 255 counts as opaque. With it off it is weighed like any
      // other, and 255 over 0 then gives 255 * 255 / 256 = 254.
      out->listed = !(s.tr && out->a == 255);
    }
    // The blend image is read at the source position, so it is clipped, stretched and turned along
    // with the source. Its byte is an index into the table, not the factor itself.
    out->f = blend ? zt::BlendImageTable[*(blend->pixels + static_cast<ptrdiff_t>(sy) * blend->base->pitch + sx)] : 0;
    return true;
  }

  // Reads the destination anew for each pixel, so a later draw builds on what an earlier one left.
  void Apply(int X, int Y, const Pix& x) const {
    uint8_t* dp = dst.AtW(X, Y);
    uint32_t D = Read(dp, dst.bpp);
    Write(dp, s.ct == 1 ? Rule32(rows, s, D, x) : Rule16(rows, s, D, x), dst.bpp);
  }

  void Pixel(int X, int Y, int sx, int sy, int runKind) const {
    Pix x;
    if (Fetch(sx, sy, runKind, &x, keyForm)) Apply(X, Y, x);
  }

  // The 16-bit loops of the plain road that take pixel pairs from the
  // clipped left edge.
  bool PairWalk() const {
    // Two cases depend on the pairing. In adding or subtracting at full strength the red of the
    // left pixel affects the blue of the right one, and in the keyed copy two pixels are compared
    // with the transparent word at once.
    if (s.ct != 0 || s.road != kPlain) return false;
    bool pairForm = (s.mode == Additive || s.mode == Subtractive) && !s.bi && !s.br && s.kind != kAlp && s.p == 255;
    bool fastCopy = s.mode == Opaque && !s.bi && !s.br && s.kind == kDir && s.tr;
    return pairForm || fastCopy;
  }
  void PairRow(int X0, int X1, int Y, int sx0, int sy) const {
    int X = X0;
    // Pairs count from the clipped left edge, so moving the draw area by one column changes which
    // pixels are partners.
    for (; X + 1 < X1; X += 2) {
      int sx = sx0 + (X - X0);
      Pix l, r;
      if (s.tr) {
        const uint8_t* sp = src.At(sx, sy);
        // The pair is compared as one 32-bit word. If the transparent word has bits above 16, they
        // mix into the right half: 0x00011234 gives the pair word 0x12351234, so a left 0x1234 and
        // a right 0x1235 are skipped together.
        bool pairKey =
            s.kind == kPal ? (sp[0] == (word & 255) && sp[1] == (word & 255)) : (Read(sp, 4) == (word | (word << 16)));
        if (pairKey) continue;
      }
      bool hl = Fetch(sx, sy, 0, &l, keyForm), hr = Fetch(sx + 1, sy, 0, &r, keyForm);
      if (!hl && !hr) continue;
      // With one pixel of the pair hidden, the other is drawn by the single-pixel rule, with no
      // carry from its neighbour.
      if (!hl || !hr) {
        if (hl) Apply(X, Y, l);
        if (hr) Apply(X + 1, Y, r);
        continue;
      }
      uint8_t* dl = dst.AtW(X, Y);
      uint8_t* dr = dst.AtW(X + 1, Y);
      // Both old words are read before either is written, since the carry is taken from the old
      // red of the left pixel.
      uint32_t DL = Read(dl, 2), DR = Read(dr, 2);
      if (s.mode == Opaque) {
        Write(dl, l.e, 2);
        Write(dr, r.e, 2);
      } else if (s.mode == Additive) {
        F565 ld = Split(DL), le = Split(l.e);
        // Only the upper four bits of red count: 20 + 14 gives 10 + 7 = 17, which is over 15, so
        // the blue of the right pixel gets its lowest bit set.
        int leftRedCarry = ld.r / 2 + le.r / 2 > 15 ? 1 : 0;
        Write(dl, Add565(DL, l.e, false), 2);
        Write(dr, Add565(DR, r.e, false, leftRedCarry), 2);
      } else {
        F565 ld = Split(DL), le = Split(l.e);
        int leftRedNoBorrow = ld.r / 2 >= le.r / 2 ? 1 : 0;
        Write(dl, Sub565(DL, l.e), 2);
        Write(dr, Sub565(DR, r.e, leftRedNoBorrow), 2);
      }
    }
    // An odd width leaves one pixel without a partner.
    if (X < X1) Pixel(X, Y, sx0 + (X - X0), sy, 0);
  }
};

bool Setup(const zt::RasterDrawSettings& set, int mmx, zt::MEMIMG* dest, const zt::MEMIMG* src, int road, int trans,
           const zt::MEMIMG* blend, Drawer* dr) {
  // False means that nothing is to be drawn, either because the images do not go together or
  // because the mode has no effect. The Drawer may then be half filled.
  if (!Usable(dest) || !Usable(src)) return false;
  const zt::MemImgBase* sb = src->base;
  const zt::MemImgBase* db = dest->base;
  // Source and destination must share a colour type, and the destination can have neither a
  // palette nor an alpha of its own.
  if (db->colorType != sb->colorType || db->paletteFlag || db->alphaFlag) return false;
  if (sb->colorType != 0 && sb->colorType != 1) return false;
  Sit& s = dr->s;
  s.ct = sb->colorType;
  s.road = road;
  // The palette flag is looked at first and wins if the alpha flag is set too.
  s.kind = sb->paletteFlag ? kPal : sb->alphaFlag ? kAlp : kDir;
  s.p = std::clamp(set.blendParam, 0, 255);
  // The exception for palette sources at strength 0 does not extend to the textured shapes.
  s.mode = ModeOf(set.blendMode, s.p, sb->paletteFlag != 0 && road != kShape);
  if (s.mode == None) return false;
  s.bi = blend != nullptr;
  // Brightness counts as switched off only if all three channels are 255.
  s.br = set.brightness[0] != 255 || set.brightness[1] != 255 || set.brightness[2] != 255;
  s.tr = trans != 0;
  s.mmx = mmx != 0;
  s.bright = set.brightness;
  if (road == kShape) {
    dr->rows = s.ct == 1 ? RowsOf(kShapeRows32) : RowsOf(kShapeRows16);
  } else {
    dr->rows = s.ct == 1 ? RowsOf(kRows32) : RowsOf(kRows16);
  }
  dr->src = Wrap(src);
  dr->dst = Wrap(dest);
  dr->blend = blend;
  dr->word = sb->transparentColor;
  dr->keyForm = Whole;
  for (const KeyRow& k : kKeyRows) {
    if (k.ct == s.ct && k.road == road && k.kind == s.kind &&
        std::find(k.modes.begin(), k.modes.end(), s.mode) != k.modes.end() && Holds(k.when, s, false)) {
      // As in the rule tables, the first row that fits decides.
      dr->keyForm = k.form;
      break;
    }
  }
  dr->skipsAlphaZero = false;
  for (const AlphaZeroRow& z : kAlphaZeroRows) {
    if (z.ct == s.ct && z.road == (road == kRuns ? kPlain : road)) {
      dr->skipsAlphaZero = std::find(z.modes.begin(), z.modes.end(), s.mode) != z.modes.end();
    }
  }
  return true;
}

// The edges have 64 bits, because a position near INT_MAX plus a width does not fit in 32. `r` and
// `b` lie one past the last column and row.
struct Box {
  int64_t l, t, r, b;
};
// Cuts the box to the draw area and to the destination. If nothing is left the edges cross, which
// callers either test for or let their loops run zero times.
Box Clip(Box a, const zt::RasterDrawSettings& set, const zt::MEMIMG* dest) {
  a.l = std::max({a.l, int64_t{set.drawArea.left}, int64_t{0}});
  a.t = std::max({a.t, int64_t{set.drawArea.top}, int64_t{0}});
  a.r = std::min({a.r, int64_t{set.drawArea.right}, int64_t{dest->width}});
  a.b = std::min({a.b, int64_t{set.drawArea.bottom}, int64_t{dest->height}});
  return a;
}

// Per-pixel run kinds of row y from the run table.
std::vector<int> RunKinds(const zt::MemImgBase* b, int y) {
  const uint8_t* cur = b->runTable;
  // The table has width + 5 bytes for each row, and this end keeps the reading inside it even if
  // the row ends are missing.
  const uint8_t* end = b->runTable + static_cast<size_t>(b->width + 5) * b->height;
  // Rows have no index, so row y is found by passing y end bytes. If the table runs out first, the
  // row comes out empty.
  for (int r = 0; r < y; ++r) {
    while (cur < end && (*cur >> 6) != 3) ++cur;
    ++cur;
  }
  std::vector<int> kinds;
  while (cur < end && (*cur >> 6) != 3) {
    // The low six bits hold the length less one: 0x41 is kind 1 and 2 pixels.
    int n = (*cur & 63) + 1;
    for (int i = 0; i < n; ++i) kinds.push_back(*cur >> 6);
    ++cur;
  }
  // Cuts a row that claims too many pixels and fills up a short one with kind 0, which is not
  // drawn.
  kinds.resize(b->width, 0);
  return kinds;
}

}  // namespace

void Blit(const zt::RasterDrawSettings& set, int mmx, zt::MEMIMG* dest, const zt::MEMIMG* src, int x, int y, int trans,
          const zt::MEMIMG* blend) {
  // Checked here as well as in Setup, because the clipping below already reads both records.
  if (!Usable(dest) || !Usable(src)) return;
  Box c = Clip({x, y, int64_t{x} + src->width, int64_t{y} + src->height}, set, dest);
  if (c.r <= c.l || c.b <= c.t) return;
  // How many source columns and rows the clipping took away. At x = -3 with the area starting at
  // 0, sx0 is 3.
  const int sx0 = static_cast<int>(c.l - x), sy0 = static_cast<int>(c.t - y);
  // The blend image has to cover only the part of the source that is drawn, counted from its own
  // top left corner.
  if (blend && (!Usable(blend) || blend->width < sx0 + (c.r - c.l) || blend->height < sy0 + (c.b - c.t))) return;
  const zt::MemImgBase* sb = src->base;
  // The table describes whole rows of the base, so it serves only when nothing is clipped and the
  // record is not a smaller view. The flag must be exactly 1; other values switch on the
  // comparison of each pixel.
  const bool runs = trans == 1 && sb->runTableFlag == 1 && sb->runTable && c.r - c.l == src->width &&
                    c.b - c.t == src->height && src->width == sb->width && src->height == sb->height;
  Drawer dr;
  if (!Setup(set, mmx, dest, src, runs ? kRuns : kPlain, trans, blend, &dr)) return;
  for (int64_t Y = c.t; Y < c.b; ++Y) {
    const int sy = static_cast<int>(Y - y);
    if (runs) {
      std::vector<int> kinds = RunKinds(sb, sy);
      for (int64_t X = c.l; X < c.r; ++X) {
        int k = kinds[X - x];
        // Kind 0 is transparent, and kind 3 never gets into the list.
        if (k == 1 || k == 2) dr.Pixel(static_cast<int>(X), static_cast<int>(Y), static_cast<int>(X - x), sy, k);
      }
    } else if (dr.PairWalk()) {
      dr.PairRow(static_cast<int>(c.l), static_cast<int>(c.r), static_cast<int>(Y), sx0, sy);
    } else {
      for (int64_t X = c.l; X < c.r; ++X) {
        dr.Pixel(static_cast<int>(X), static_cast<int>(Y), static_cast<int>(X - x), sy, 0);
      }
    }
  }
}

void Stretch(const zt::RasterDrawSettings& set, int mmx, zt::MEMIMG* dest, const zt::MEMIMG* src,
             const int32_t corners[4], int trans, const zt::MEMIMG* blend) {
  // The corners may come in any order; the box is sorted here and the order kept as the two mirror
  // flags.
  const int64_t left = std::min(corners[0], corners[2]), right = std::max(corners[0], corners[2]);
  const int64_t top = std::min(corners[1], corners[3]), bottom = std::max(corners[1], corners[3]);
  const bool mirrorX = corners[0] > corners[2], mirrorY = corners[1] > corners[3];
  const int64_t w = right - left, h = bottom - top;
  if (w == 0 || h == 0 || !Usable(src)) return;
  // Unchanged size without mirroring is handed to Blit, so it follows the rules and the run table
  // of that road. A mirrored box of the same size stays here.
  if (w == src->width && h == src->height && !mirrorX && !mirrorY) {
    Blit(set, mmx, dest, src, static_cast<int>(left), static_cast<int>(top), trans, blend);
    return;
  }
  // A source of at most 65536 keeps each step at 1 or more, so the divisions below are possible,
  // and it also keeps the computed column and row inside the source.
  if (w >= 65536 || h >= 65536 || src->width <= 0 || src->height <= 0 || src->width > 65536 || src->height > 65536)
    return;
  // Unlike Blit, this asks for a blend image as large as the whole source, however little of it is
  // drawn.
  if (blend && (!Usable(blend) || blend->width < src->width || blend->height < src->height)) return;
  Drawer dr;
  // Setup also checks the destination, so it has to come before the clipping reads its size.
  if (!Setup(set, mmx, dest, src, kStretch, trans, blend, &dr)) return;
  // Steps are destination pixels per source pixel with 16 fraction bits, rounded down. For 301
  // columns into 1169 the step is 254523, and the last column, 1168 * 65536 / 254523, shows source
  // column 300.
  const int64_t xStep = w * 65536 / src->width, yStep = h * 65536 / src->height;
  Box c = Clip({left, top, right, bottom}, set, dest);
  for (int64_t Y = c.t; Y < c.b; ++Y) {
    int64_t row = (Y - top) * 65536 / yStep;
    // Mirroring turns the finished index around, so it does not depend on the clipping.
    if (mirrorY) row = src->height - 1 - row;
    for (int64_t X = c.l; X < c.r; ++X) {
      int64_t col = (X - left) * 65536 / xStep;
      if (mirrorX) col = src->width - 1 - col;
      dr.Pixel(static_cast<int>(X), static_cast<int>(Y), static_cast<int>(col), static_cast<int>(row), 0);
    }
  }
}

// ================================================================= shapes

namespace {

// A value taken modulo 2^32 as a signed 32-bit number.
int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
// The whole pixel of a coordinate with 18 fraction bits. It rounds down, so a value just below 0
// belongs to pixel -1.
int64_t Floor18(int32_t v) { return FloorDiv(v, int64_t{1} << 18); }
// The first coordinate past the texture. From a size of 16384 on, the shifted value no longer fits
// in 32 bits and is capped.
uint32_t Limit(int32_t size) { return static_cast<uint32_t>(std::min<int64_t>(int64_t{size} << 18, 0xFFFFFFFFll)); }

// The conditions for a destination, shared by the triangle, the rotation and the fill.
bool Target(const zt::MEMIMG* dest) {
  return Usable(dest) && !dest->base->paletteFlag && !dest->base->alphaFlag &&
         (dest->base->colorType == 0 || dest->base->colorType == 1);
}

// The flat colour rules, per channel or field: s is the prepared colour.
uint32_t ColourRule(int ct, int mode, int64_t p, uint32_t S, uint32_t D) {
  // The copy replaces the whole word, top byte included; the other 32-bit modes keep the old top
  // byte or take what the packed operation gives.
  if (mode == Opaque) return S;
  if (ct == 1) {
    auto ch = [](uint32_t w, int c) -> int64_t { return (w >> (8 * c)) & 255; };
    if (mode == Additive || mode == Subtractive) {
      uint32_t t = 0;
      for (int c = 0; c < 3; ++c) t |= static_cast<uint32_t>(Scale(p, ch(S, c))) << (8 * c);
      return mode == Additive ? Add32(D, t, true) : Sub32(D, t);
    }
    uint32_t out = D & 0xFF000000u;
    for (int c = 0; c < 3; ++c) {
      const int64_t s = ch(S, c), d = ch(D, c);
      int64_t v = 0;
      switch (mode) {
        // The same result as StepK with one factor: s = 100, d = 200 and p = 128 give (-12800 +
        // 51200) / 256 = 150.
        case AlphaBlend: v = FloorDiv((s - d) * p + (d << 8), 256); break;
        case Multiply: v = (s * d) >> 8; break;
        case InvertedAlpha: v = FloorDiv(((255 - s) - d) * p + (d << 8), 256); break;
        case FadedMultiply: v = FloorDiv((((s * d) >> 8) - d) * p + (d << 8), 256); break;
        default: break;
      }
      out |= static_cast<uint32_t>(v) << (8 * c);
    }
    return out;
  }
  const F565 s = Split(S), d = Split(D);
  const int sv[3] = {s.b, s.g, s.r}, dv[3] = {d.b, d.g, d.r}, w[3] = {5, 6, 5};
  int o[3];
  for (int c = 0; c < 3; ++c) {
    const int64_t max = (1 << w[c]) - 1;
    switch (mode) {
      case AlphaBlend: o[c] = static_cast<int>(dv[c] + SignedScale(p, sv[c] - dv[c])); break;
      case Additive:
      // For these two modes the loop produces just the amounts; the packed operation follows once
      // they are joined.
      case Subtractive: o[c] = static_cast<int>(Scale(p, sv[c])); break;
      case Multiply: o[c] = (sv[c] * dv[c]) >> w[c]; break;
      case InvertedAlpha: o[c] = static_cast<int>(dv[c] + SignedScale(p, (max - sv[c]) - dv[c])); break;
      // FadedMultiply is the one mode left for the default.
      default: o[c] = static_cast<int>(dv[c] + SignedScale(p, ((sv[c] * dv[c]) >> w[c]) - dv[c])); break;
    }
  }
  const uint32_t J = Join({o[0], o[1], o[2]});
  if (mode == Additive) return Add565(D, J, true);
  if (mode == Subtractive) return Sub565(D, J);
  return J;
}

// The flat colour after the brightness: through the product table (the
// triangle) or by a shift of 8 (the fill and the line).
uint32_t Prepare(int ct, uint32_t c, const zt::RasterDrawSettings& set, bool byTable) {
  const uint8_t* b = set.brightness;
  const bool white = b[0] == 255 && b[1] == 255 && b[2] == 255;
  auto f = [&](int64_t bright, int64_t v) { return byTable ? Scale(bright, v) : (v * bright) >> 8; };
  if (ct == 1) {
    // The shift would darken even at full brightness, as 200 * 255 / 256 is 199, so white has to
    // be left out. The table form divides by 255 and returns the value unchanged.
    if (!byTable && white) return c;
    uint32_t out = c & 0xFF000000u;
    for (int i = 0; i < 3; ++i) out |= static_cast<uint32_t>(f(b[i], (c >> (8 * i)) & 255)) << (8 * i);
    return out;
  }
  c &= 0xFFFF;
  if (!byTable && white) return c;
  const F565 x = Split(c);
  return Join({static_cast<int>(f(b[0], x.b)), static_cast<int>(f(b[1], x.g)), static_cast<int>(f(b[2], x.r))});
}

// Where a flat shape draws: its mode and prepared colour.
struct Flat {
  int ct, mode, p;
  uint32_t colour;
  Img dst;
  void Apply(int x, int y) const {
    uint8_t* dp = dst.AtW(x, y);
    // The size follows the colour type and not the pixel size of the record, so in a 16-bit target
    // whose pixels carry an alpha only the colour word is touched.
    const int n = ct == 1 ? 4 : 2;
    Write(dp, ColourRule(ct, mode, p, colour, Read(dp, n)), n);
  }
};
// The destination has to be checked beforehand. The fields are filled in even if the answer is
// false.
bool SetupFlat(const zt::RasterDrawSettings& set, zt::MEMIMG* dest, uint32_t colour, bool byTable, Flat* f) {
  f->ct = dest->base->colorType;
  f->p = std::clamp(set.blendParam, 0, 255);
  f->mode = ModeOf(set.blendMode, f->p, false);
  f->colour = Prepare(f->ct, colour, set, byTable);
  f->dst = Wrap(dest);
  return f->mode != None;
}

// One edge segment: x at row y is x0 + (y - y0) * slope, modulo 2^32.
struct Seg {
  // x0 and slope have 18 fraction bits, while y0 is a whole row.
  int64_t y0, x0, slope;
};

}  // namespace

void Triangle(const zt::RasterDrawSettings& set, zt::MEMIMG* dest, const zt::MEMIMG* src, const int32_t v[12],
              int trans, const zt::MEMIMG* blend, uint32_t colour) {
  if (!v || !Target(dest)) return;
  // A null source is valid and selects the flat colour; any blend image is then ignored.
  if (src && (!Usable(src) || src->base->colorType != dest->base->colorType)) return;
  if (src && blend && (!Usable(blend) || blend->width < src->width || blend->height < src->height)) return;
  const Box clip = Clip({0, 0, dest->width, dest->height}, set, dest);
  if (clip.r <= clip.l || clip.b <= clip.t) return;

  int32_t X[3], Y[3], U[3], V[3];
  int64_t px[3], py[3], pu[3], pv[3];
  for (int i = 0; i < 3; ++i) {
    // Half a pixel is added to place the vertex in the middle of its pixel. Coordinates wrap
    // modulo 2^32, so an x of 8192 turns into -8192.
    X[i] = Wrap32((int64_t{v[4 * i]} << 18) + (1 << 17));
    Y[i] = Wrap32((int64_t{v[4 * i + 1]} << 18) + (1 << 17));
    U[i] = Wrap32(int64_t{v[4 * i + 2]} << 18);
    V[i] = Wrap32(int64_t{v[4 * i + 3]} << 18);
    px[i] = Floor18(X[i]);
    py[i] = Floor18(Y[i]);
    pu[i] = Floor18(U[i]);
    pv[i] = Floor18(V[i]);
  }
  // The reference vertex: the first of smallest x; the other two in any order.
  int a0 = 0;
  // Of several vertices with the same smallest x the first is kept, which fixes where the rounding
  // of the texture plane starts.
  for (int i = 1; i < 3; ++i)
    if (X[i] < X[a0]) a0 = i;
  const int a1 = a0 == 0 ? 1 : 0, a2 = a0 == 2 ? 1 : 2;
  const int64_t dx1 = px[a1] - px[a0], dx2 = px[a2] - px[a0], dy1 = py[a1] - py[a0], dy2 = py[a2] - py[a0];
  const int64_t du1 = pu[a1] - pu[a0], du2 = pu[a2] - pu[a0], dv1 = pv[a1] - pv[a0], dv2 = pv[a2] - pv[a0];
  // Twice the signed area of the triangle. At 0 the vertices are on one line and there is no plane
  // to compute.
  const int64_t det = dy1 * dx2 - dy2 * dx1;
  if (det == 0) return;
  // The change of a texture coordinate for one pixel, with 18 fraction bits, cut toward zero. A
  // texture going from 0 to 4 across 7 columns gives 4 * 262144 / 7 = 149796.
  auto grad = [&](int64_t num) {
    return int64_t{zt::TruncDoubleToInt(static_cast<double>(num) * 262144.0 / static_cast<double>(det))};
  };
  const int64_t dudx = grad(dy1 * du2 - dy2 * du1), dudy = grad(du1 * dx2 - du2 * dx1);
  const int64_t dvdx = grad(dy1 * dv2 - dy2 * dv1), dvdy = grad(dv1 * dx2 - dv2 * dx1);

  // Edges by y.
  int o[3] = {0, 1, 2};
  std::stable_sort(o, o + 3, [&](int i, int k) { return Y[i] < Y[k]; });
  const int t = o[0], m = o[1], b = o[2];
  // n is above 0 here, because three vertices on the same row would have given an area of 0.
  const int64_t yt = py[t], ym = py[m], yb = py[b], n = yb - yt;
  // The slope is cut toward zero, so an edge need not arrive exactly at its lower vertex.
  auto seg = [](int64_t y0, int64_t x0, int64_t x1, int64_t rows) {
    return Seg{y0, x0, static_cast<int64_t>(Wrap32(x1 - x0)) / rows};
  };
  std::vector<Seg> left, right;  // a second segment starts at row ym
  // With a flat top both edges start on the first row and meet at b; the vertex with the smaller x
  // begins the left one.
  if (yt == ym) {
    const bool swap = X[t] > X[m];
    left = {seg(yt, X[swap ? m : t], X[b], n)};
    right = {seg(yt, X[swap ? t : m], X[b], n)};
  } else if (ym == yb) {
    const bool swap = X[m] > X[b];
    left = {seg(yt, X[t], X[swap ? b : m], n)};
    right = {seg(yt, X[t], X[swap ? m : b], n)};
  } else {
    // Three different rows: one side is the whole edge from t to b and the other bends at m. The
    // smaller horizontal change per row says on which side m lies.
    const double sm = static_cast<double>(Wrap32(int64_t{X[m]} - X[t])) /
                      (static_cast<double>(Wrap32(int64_t{Y[m]} - Y[t])) / 262144.0);
    const double sb = static_cast<double>(Wrap32(int64_t{X[b]} - X[t])) /
                      (static_cast<double>(Wrap32(int64_t{Y[b]} - Y[t])) / 262144.0);
    const Seg whole = seg(yt, X[t], X[b], n);
    if (sm < sb) {
      left = {seg(yt, X[t], X[m], ym - yt), seg(ym, X[m], X[b], yb - ym)};
      right = {whole};
    } else {
      left = {whole};
      // The lower segment on the right starts one unit, 1/262144 of a pixel, further to the right
      // than the vertex. The left side has no such offset.
      right = {seg(yt, X[t], X[m], ym - yt), seg(ym, int64_t{X[m]} + 1, X[b], yb - ym)};
    }
  }
  auto edgeAt = [&](const std::vector<Seg>& e, int64_t y) {
    // From row ym on the second segment applies, measured from its own start and not from the end
    // of the first.
    const Seg& s = e.size() == 2 && y >= ym ? e[1] : e[0];
    return Floor18(Wrap32(s.x0 + (y - s.y0) * s.slope));
  };

  Drawer dr;
  Flat flat;
  if (src) {
    if (!Setup(set, 0, dest, src, kShape, trans, blend, &dr)) return;
  } else if (!SetupFlat(set, dest, colour, true, &flat)) {
    return;
  }
  const uint32_t uMax = src ? Limit(src->width) : 0, vMax = src ? Limit(src->height) : 0;
  // The row of the lowest vertex is not drawn.
  for (int64_t y = std::max(yt, clip.t); y < std::min(yb, clip.b); ++y) {
    // The column of the right edge is drawn, hence the -1 on the clip edge and the <= in the loop.
    const int64_t xs = std::max(edgeAt(left, y), clip.l), xe = std::min(edgeAt(right, y), clip.r - 1);
    for (int64_t x = xs; x <= xe; ++x) {
      if (!src) {
        flat.Apply(static_cast<int>(x), static_cast<int>(y));
        continue;
      }
      // The plane through the vertices' texture coordinates.
      const uint32_t u = static_cast<uint32_t>(Wrap32(U[a0] + (x - px[a0]) * dudx + (y - py[a0]) * dudy));
      const uint32_t w = static_cast<uint32_t>(Wrap32(V[a0] + (x - px[a0]) * dvdx + (y - py[a0]) * dvdy));
      // The comparison is unsigned, so for sources of up to 8192 pixels a negative coordinate,
      // seen as at least 2^31, fails it too.
      if (u < uMax && w < vMax) {
        dr.Pixel(static_cast<int>(x), static_cast<int>(y), static_cast<int>(u >> 18), static_cast<int>(w >> 18), 0);
      }
    }
  }
}

void Quad(const zt::RasterDrawSettings& set, zt::MEMIMG* dest, const zt::MEMIMG* src, const int32_t c[8], int trans,
          const zt::MEMIMG* blend) {
  if (!c || !Usable(src)) return;
  const int64_t xs[4] = {c[0], c[2], c[4], c[6]}, ys[4] = {c[1], c[3], c[5], c[7]};
  // A test for an early exit only: the box around the corners, wider by 2 on the left and top and
  // by 4 on the right and bottom, has to meet the draw area. The triangles do the real clipping.
  const int64_t l = std::max(*std::min_element(xs, xs + 4) - 2, int64_t{set.drawArea.left});
  const int64_t r = std::min(*std::max_element(xs, xs + 4) + 4, int64_t{set.drawArea.right});
  const int64_t t = std::max(*std::min_element(ys, ys + 4) - 2, int64_t{set.drawArea.top});
  const int64_t b = std::min(*std::max_element(ys, ys + 4) + 4, int64_t{set.drawArea.bottom});
  if (r <= l || b <= t) return;
  const int32_t w = src->width, h = src->height;
  // The corners are top left, top right, bottom left and bottom right of the texture. Both
  // triangles contain the edge from the second to the third corner, and since Triangle draws its
  // edge pixels on either side, pixels there can be drawn twice, which shows in the blending
  // modes.
  const int32_t first[12] = {c[0], c[1], 0, 0, c[2], c[3], w, 0, c[4], c[5], 0, h};
  const int32_t second[12] = {c[2], c[3], w, 0, c[4], c[5], 0, h, c[6], c[7], w, h};
  Triangle(set, dest, src, first, trans, blend, 0);
  Triangle(set, dest, src, second, trans, blend, 0);
}

void Rotate(const zt::RasterDrawSettings& set, zt::MEMIMG* dest, const zt::MEMIMG* src, int cx, int cy, float angle,
            float scale, int trans, int turn, const zt::MEMIMG* blend) {
  if (!Target(dest) || !Usable(src) || src->base->colorType != dest->base->colorType) return;
  // The scale is divided by further down, so 0 has to be refused along with infinities and NaN.
  if (!std::isfinite(angle) || !std::isfinite(scale) || scale == 0.0f) return;
  float sine, cosine;
  zt::GetSinCos(angle, &sine, &cosine);
  // Sine and cosine get 18 fraction bits, so their products with pixel counts are coordinates in
  // the same form.
  const int32_t sn = zt::TruncFloatToInt(sine * 262144.0f), cs = zt::TruncFloatToInt(cosine * 262144.0f);
  const float hw = static_cast<float>(src->width) * scale * 0.5f, hh = static_cast<float>(src->height) * scale * 0.5f;
  const float hc = hw * static_cast<float>(cs), hs = hw * static_cast<float>(sn);
  const float vc = hh * static_cast<float>(cs), vs = hh * static_cast<float>(sn);
  const int64_t ox = int64_t{cx} << 18, oy = int64_t{cy} << 18;
  auto tr = [](float f) { return int64_t{zt::TruncFloatToInt(f)}; };
  // Top-left, bottom-left, bottom-right, top-right.
  const int32_t X[4] = {Wrap32(ox + tr(vs - hc)), Wrap32(ox + tr(-hc - vs)), Wrap32(ox + tr(hc - vs)),
                        Wrap32(ox + tr(hc + vs))};
  // The corner (x, y) counted from the centre goes to (x cos - y sin, x sin + y cos). Rows grow
  // downward, so a positive angle turns the picture clockwise.
  const int32_t Y[4] = {Wrap32(oy + tr(-hs - vc)), Wrap32(oy + tr(vc - hs)), Wrap32(oy + tr(hs + vc)),
                        Wrap32(oy + tr(hs - vc))};
  if (turn) {
    // Passing the right corners where Quad expects the left ones mirrors the picture left to
    // right. The division cuts toward zero, unlike Floor18.
    const int32_t q[8] = {X[3] / 262144, Y[3] / 262144, X[0] / 262144, Y[0] / 262144,
                          X[2] / 262144, Y[2] / 262144, X[1] / 262144, Y[1] / 262144};
    Quad(set, dest, src, q, trans, blend);
    return;
  }
  // Tested only after the mirrored case has left, as Triangle makes the same test for itself.
  if (blend && (!Usable(blend) || blend->width < src->width || blend->height < src->height)) return;
  // The texture step for one destination column is the inverse of the turn and the scale: at angle
  // 0 and scale 2, du is 131072, half a source pixel.
  const int64_t du = zt::TruncFloatToInt(static_cast<float>(cs) / scale);
  const int64_t dv = zt::TruncFloatToInt(-static_cast<float>(sn) / scale);
  // The turned corners with a margin of 2 and 4 pixels; pixels in the margin that miss the source
  // are dropped by the limits in the loop.
  const Box c = Clip({*std::min_element(X, X + 4) / 262144 - 2, *std::min_element(Y, Y + 4) / 262144 - 2,
                      *std::max_element(X, X + 4) / 262144 + 4, *std::max_element(Y, Y + 4) / 262144 + 4},
                     set, dest);
  if (c.r <= c.l || c.b <= c.t) return;
  const int64_t rows = c.b - c.t;
  // The texture coordinate of one destination point, counted from the centre and turned back. Half
  // the source size is a whole number, so for an odd width the centre falls on the start of the
  // middle column.
  auto at = [&](int64_t x, int64_t y, bool isU) {
    const int64_t rx = Wrap32(x - cx), ry = Wrap32(y - cy);
    const int32_t num = isU ? Wrap32(rx * cs + ry * sn) : Wrap32(ry * cs - rx * sn);
    const int32_t half = (isU ? src->width : src->height) >> 1;
    return int64_t{
        Wrap32(zt::TruncFloatToInt(static_cast<float>(num / static_cast<double>(scale))) + (int64_t{half} << 18))};
  };
  const int64_t U0 = at(c.l, c.t, true), V0 = at(c.l, c.t, false);
  // The step for a row is the difference between the two ends of the clipped box over its rows,
  // cut toward zero. The clipping thus takes part in the rounding, and a different draw area may
  // shift single pixels.
  const int64_t dUr = Wrap32(at(c.l, c.b, true) - U0) / rows, dVr = Wrap32(at(c.l, c.b, false) - V0) / rows;
  Drawer dr;
  if (!Setup(set, 0, dest, src, kShape, trans, blend, &dr)) return;
  const uint32_t uMax = Limit(src->width), vMax = Limit(src->height);
  for (int64_t y = c.t; y < c.b; ++y)
    for (int64_t x = c.l; x < c.r; ++x) {
      const uint32_t u = static_cast<uint32_t>(Wrap32(U0 + (y - c.t) * dUr + (x - c.l) * du));
      const uint32_t w = static_cast<uint32_t>(Wrap32(V0 + (y - c.t) * dVr + (x - c.l) * dv));
      if (u < uMax && w < vMax) {
        dr.Pixel(static_cast<int>(x), static_cast<int>(y), static_cast<int>(u >> 18), static_cast<int>(w >> 18), 0);
      }
    }
}

void Fill(const zt::RasterDrawSettings& set, zt::MEMIMG* dest, const int32_t rect[4], uint32_t colour) {
  if (!Target(dest)) return;
  // A null rectangle fills the whole destination, and given corners may come in any order.
  Box r{0, 0, dest->width, dest->height};
  if (rect)
    r = {std::min(rect[0], rect[2]), std::min(rect[1], rect[3]), std::max(rect[0], rect[2]),
         std::max(rect[1], rect[3])};
  r = Clip(r, set, dest);
  Flat f;
  // The last argument picks the shift form of the brightness, as for the line.
  if (!SetupFlat(set, dest, colour, false, &f)) return;
  for (int64_t y = r.t; y < r.b; ++y)
    for (int64_t x = r.l; x < r.r; ++x) f.Apply(static_cast<int>(x), static_cast<int>(y));
}

void Line(const zt::RasterDrawSettings& set, zt::MEMIMG* dest, int x1, int y1, int x2, int y2, uint32_t colour) {
  // Differs from Target in that a destination with an alpha flag is let through.
  if (!Usable(dest) || dest->base->paletteFlag) return;
  if (dest->base->colorType != 0 && dest->base->colorType != 1) return;
  const Box a = Clip({0, 0, dest->width, dest->height}, set, dest);
  const int L = static_cast<int>(a.l), T = static_cast<int>(a.t), R = static_cast<int>(a.r), B = static_cast<int>(a.b);
  if (R <= L || B <= T) return;
  // Drops a line whose ends are both beyond the same side. One that only passes a corner goes on
  // and is handled by the clamps below.
  if (std::max(y1, y2) < T || std::min(y1, y2) >= B || std::min(x1, x2) >= R || std::max(x1, x2) < L) return;
  // The slopes are set to 0 for horizontal and vertical lines, where their divisor would be 0.
  const double k = y1 == y2 ? 0.0 : (static_cast<double>(x2) - x1) / (static_cast<double>(y2) - y1);
  const double m = x1 == x2 ? 0.0 : (static_cast<double>(y2) - y1) / (static_cast<double>(x2) - x1);
  // The intercepts come from the original end points and must be taken before either end is moved,
  // so that both cuts lie on the same line.
  const double bx = x1 - k * y1, by = y1 - m * x1;
  auto Y = [&](int x) { return zt::TruncDoubleToInt(by + m * x); };
  auto X = [&](int y) { return zt::TruncDoubleToInt(bx + k * y); };
  // clang-format off
  if (x1 < L) { x1 = L; y1 = Y(L); } else if (x1 >= R) { x1 = R - 1; y1 = Y(R - 1); }
  // The second end is not drawn itself, so it is cut to one pixel outside the area: a line leaving
  // on the left ends at L - 1, which makes L its last column.
  if (x2 < L) { x2 = L - 1; y2 = Y(L - 1); } else if (x2 >= R) { x2 = R; y2 = Y(R); }
  if (y1 < T) { y1 = T; x1 = X(T); } else if (y1 >= B) { y1 = B - 1; x1 = X(B - 1); }
  if (y2 < T) { y2 = T - 1; x2 = X(T - 1); } else if (y2 >= B) { y2 = B; x2 = X(B); }
  // clang-format on
  x1 = std::clamp(x1, L, R - 1);
  // The cut on one axis can put the other coordinate outside the area, so all four are limited
  // again, each to the range that its end may take.
  y1 = std::clamp(y1, T, B - 1);
  x2 = std::clamp(x2, L - 1, R);
  y2 = std::clamp(y2, T - 1, B);
  const int64_t ax = std::abs(x2 - x1), ay = std::abs(y2 - y1), sx = x2 >= x1 ? 1 : -1, sy = y2 >= y1 ? 1 : -1;
  // A line whose ends coincide draws nothing, not even a single pixel.
  if (ax == 0 && ay == 0) return;
  Flat f;
  if (!SetupFlat(set, dest, colour, false, &f)) return;
  // Pixel i steps once along the major axis and floor(i * minor / major)
  // times along the other.
  for (int64_t i = 0; i < std::max(ax, ay); ++i) {
    // From (0, 0) to (7, 5) there are 7 pixels: at i = 3 the row is 15 / 7 = 2, the last pixel is
    // (6, 4), and (7, 5) is left out.
    const int64_t px = ax >= ay ? x1 + i * sx : x1 + sx * (i * ax / ay);
    const int64_t py = ax >= ay ? y1 + sy * (i * ay / ax) : y1 + i * sy;
    f.Apply(static_cast<int>(px), static_cast<int>(py));
  }
}

}  // namespace oracle
