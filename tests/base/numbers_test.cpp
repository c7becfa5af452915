// Clocks, number conversions, truncation, 128-bit arithmetic, the ring buffer
// and the random generator.
#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "engine/base/libraries.h"
#include "engine/base/memory.h"
#include "engine/base/numbers.h"
#include "platform/kernel/knobs.h"
#include "tests/base/log_fixture.h"

using namespace zt;

namespace {

// The value comes from the first run of digits, negative when a '-' leads into it, so "12 34"
// stops at 12 and "abc-12x" gives -12. Text without digits gives 0 if it holds a '-' and -1
// otherwise, so a result of -1 does not prove that a number was read.
TEST(Conversions, TextToInt) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {
      // clang-format off
      {"abc-12x", -12}, {"abc", -1}, {"007", 7}, {"", -1}, {"-", 0}, {"x-", 0},
      {"2147483647", 2147483647}, {"2147483648", INT_MIN},  // wrapping 32-bit arithmetic
      {"12 34", 12}, {"-0", 0},
      {"12345678901234567890123456789012345", -1868547564},  // the first 32 digits, modulo 2^32
      // clang-format on
  };
  for (const Case& c : cases) EXPECT_EQ(ConvertTextToInt(c.text), c.value) << c.text;
}

TEST(Conversions, TextToDouble) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      // clang-format off
      {"1.5e2", 150.0}, {"-2.5", -2.5}, {"1.2.3", 0.0}, {"3e-1", 0.3}, {"", 0.0}, {"-", 0.0},
      {"12", 12.0}, {".5", 0.5}, {"5.", 5.0}, {"1e+2", 100.0}, {"1e2e3", 0.0}, {"1+2", 0.0},
      {"e5", 0.0}, {"abc", 0.0}, {"-0.125", -0.125}, {"2E3", 2000.0},
      // clang-format on
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(ConvertTextToDouble(c.text), c.value) << c.text;
  EXPECT_DOUBLE_EQ(ConvertTextToDouble(std::string(127, '1').c_str()), std::stod(std::string(127, '1')));
  EXPECT_EQ(ConvertTextToDouble(std::string(128, '1').c_str()), 0.0);  // a 128th digit
}

// INT_MIN is the hard case for the sign, because its magnitude 2147483648 does not fit in an int.
// Radix 36 uses the digits up to "z", and radix 1 leaves an empty, terminated string.
TEST(Conversions, IntToText) {
  struct Case {
    int value;
    int radix;
    const char* text;
  } cases[] = {
      // clang-format off
      {255, 16, "ff"}, {-10, 10, "-10"}, {0, 10, "0"}, {5, 2, "101"}, {35, 36, "z"},
      {INT_MIN, 10, "-2147483648"}, {INT_MAX, 16, "7fffffff"}, {7, 1, ""},
      // clang-format on
  };
  for (const Case& c : cases) {
    char out[80];
    EXPECT_EQ(ConvertIntToText(c.value, out, c.radix), out);
    EXPECT_STREQ(out, c.text) << c.value << " radix " << c.radix;
  }
}

TEST(Numbers, TruncationIgnoresTheRoundingMode) {
  // The rounding mode outlives the test, so it is saved here and put back after the loop. The
  // checks in between are EXPECTs, which do not leave the function on a failure, so the restore is
  // still reached.
  int saved = std::fegetround();
  for (int mode : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD}) {
    std::fesetround(mode);
    EXPECT_EQ(TruncFloatToInt(-1.7f), -1);
    EXPECT_EQ(TruncFloatToInt(1.7f), 1);
    EXPECT_EQ(TruncDoubleToInt(-2.5), -2);
    // Only the truncated value has to fit: 2147483647.9 is above INT_MAX but becomes 2147483647.
    // One that does not fit, and NaN too, gives INT_MIN, which is therefore also a valid result.
    EXPECT_EQ(TruncDoubleToInt(2147483647.9), 2147483647);
    EXPECT_EQ(TruncDoubleToInt(-2147483648.9), INT_MIN);
    EXPECT_EQ(TruncDoubleToInt(2147483648.0), INT_MIN);  // out of range
    EXPECT_EQ(TruncFloatToInt(std::nanf("")), INT_MIN);
    EXPECT_EQ(TruncDoubleToInt(-1e300), INT_MIN);
  }
  std::fesetround(saved);
  float in[4] = {0.9f, -0.9f, 3e9f, 12.0f};
  int out[4];
  // Each lane is converted by itself: 3e9 is beyond INT_MAX and gives INT_MIN without disturbing
  // the 12 beside it.
  TruncFloat4ToInt4(in, out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], INT_MIN);
  EXPECT_EQ(out[3], 12);
  double din[4] = {-7.99, 7.99, 0.0, -0.0};
  TruncDouble4ToInt4(din, out);
  EXPECT_EQ(out[0], -7);
  EXPECT_EQ(out[1], 7);
  EXPECT_EQ(GetAbsInt(-5), 5);
  // INT_MIN has no positive counterpart in 32 bits, so the absolute value can still be negative.
  EXPECT_EQ(GetAbsInt(INT_MIN), INT_MIN);
  EXPECT_EQ(GetAbsFloat(-0.5f), 0.5f);
  EXPECT_EQ(GetSqrtFloat(16.0f), 4.0f);
  float s, c;
  // 0.5 is exact as a float, so comparing with the double results rounded to float can ask for
  // equality.
  GetSinCos(0.5f, &s, &c);
  EXPECT_EQ(s, static_cast<float>(std::sin(0.5)));
  EXPECT_EQ(c, static_cast<float>(std::cos(0.5)));
}

TEST(Numbers, WideArithmetic) {
  UInt128 p;
  Mul64To128(~0ull, ~0ull, &p);  // (2^64 - 1)^2 = 2^128 - 2^65 + 1
  EXPECT_EQ(p.high, 0xFFFFFFFFFFFFFFFEull);
  EXPECT_EQ(p.low, 1ull);
  uint64_t q;
  // The quotient fits in 64 bits because the high half, 2^64 - 2, is below the divisor 2^64 - 1.
  Div128By64(&p, ~0ull, &q);
  EXPECT_EQ(q, ~0ull);
  // The product, about 1.2e20, is already past 2^64, so scaling in 64 bits would wrap. The exact
  // quotient is 12345678901234.5, and the division drops the half.
  Mul64To128(123456789012345ull, 1000000ull, &p);
  Div128By64(&p, 10000000ull, &q);  // the microsecond scaling of a 10 MHz counter
  EXPECT_EQ(q, 12345678901234ull);
}

// ---------------------------------------------------------------- clocks

class ClockTest : public LogTest {};

// A valid reading is never negative, which keeps -1 free to mean that there is no clock. Comparing
// two readings for equality needs a clock that stands still between them.
TEST_F(ClockTest, MillisecondsHaveTheTopBitCleared) {
  int a = GetTickMilliseconds();
  EXPECT_GE(a, 0);
  plat::knobs::SetMillisecondClockOffset(0x80000000ll);
  int b = GetTickMilliseconds();
  EXPECT_GE(b, 0);
  EXPECT_EQ(b, a);  // the offset only sets the top bit, which is cleared
  plat::knobs::SetMillisecondClockOffset(0);

  uint64_t us0 = GetHiResCount(0);
  AdvanceMs(3);
  EXPECT_EQ(GetHiResCount(0) - us0, 3000u);

  // The libraries are released first so that the next load has to look for winmm.dll again and
  // finds it withheld. Afterwards the module is offered and loaded once more, so that later tests
  // have a clock.
  FreeOptionalLibraries();
  plat::knobs::SetModuleAvailable("winmm.dll", false);
  LoadEarlyLibraries();
  EXPECT_EQ(GetTickMilliseconds(), -1);
  EXPECT_EQ(GetHiResCount(0), ~0ull);
  plat::knobs::SetModuleAvailable("winmm.dll", true);
  LoadEarlyLibraries();
}

TEST(Clock, DatesFromFileTimes) {
  // The value is copied into a string because setenv may invalidate what getenv returned. The
  // pointer itself is kept to tell an unset variable from an empty one, as the two need different
  // restoring.
  const char* oldTz = std::getenv("TZ");
  std::string saved = oldTz ? oldTz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  // The third field is the day of the week, which the conversion to a file time ignores; the day
  // of the month is the 7 after it. Under UTC the local date equals these fields, and the six
  // results leave the weekday out.
  plat::SYSTEMTIME st{2011, 3, 0, 7, 9, 5, 2, 0};
  plat::FILETIME ft;
  plat::SystemTimeToFileTime(&st, &ft);
  int out[6];
  EXPECT_EQ(ConvertFileTimeToLocalDate(&ft, out), 0);
  const int expected[6] = {2011, 3, 7, 9, 5, 2};
  EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
  GetLocalDateTime(out);
  EXPECT_GE(out[0], 2020);
  EXPECT_GE(out[1], 1);
  EXPECT_LE(out[1], 12);
  if (oldTz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// ---------------------------------------------------------------- ring buffer

void Write(RingBuffer* r, const char* bytes, int n) {
  // Reserving may move the data and reset both positions, so it must come before writePos is used.
  // It also makes the capacity nonzero for the modulo below. A failed ASSERT leaves only this
  // helper, not the calling test.
  ASSERT_EQ(ReserveRingBuffer(r, n), 0);
  RingBufferWrapIndices(r);
  for (int i = 0; i < n; ++i) {
    r->data[r->writePos] = static_cast<unsigned char>(bytes[i]);
    r->writePos = (r->writePos + 1) % r->capacity;
  }
  // The count is kept apart from the positions, which are equal both when the ring is empty and
  // when it is full.
  r->held += n;
}

TEST(Ring, GrowthWrapAndReads) {
  int blocks = GetAllocatedMemoryCount();
  RingBuffer r;
  InitRingBuffer(&r);
  EXPECT_EQ(ReserveRingBuffer(&r, 10), 0);
  // A new capacity is one and a half times the bytes held, plus the request, plus 1000: here 0 +
  // 10 + 1000.
  EXPECT_EQ(r.capacity, 1010);
  char out[2048];
  Write(&r, "abcd", 4);
  EXPECT_EQ(ReadRingBuffer(&r, out, 5, 0), -1);  // fewer bytes held than asked
  EXPECT_EQ(r.held, 4);
  EXPECT_EQ(r.readPos, 0);
  EXPECT_EQ(ReadRingBuffer(&r, out, 2, 1), 0);  // peek
  EXPECT_EQ(r.held, 4);
  EXPECT_EQ(std::string(out, 2), "ab");

  // Move the data to the end of the buffer so that the next write wraps.
  std::string filler(1000, 'f');
  Write(&r, filler.c_str(), 1000);
  // Reading everything leaves readPos at 1004 of 1010. Of the next ten bytes six go to 1004..1009
  // and four to 0..3, so writePos ends at 4, below readPos.
  ASSERT_EQ(ReadRingBuffer(&r, out, 1004, 0), 0);
  Write(&r, "0123456789", 10);  // crosses the end
  EXPECT_LT(r.writePos, r.readPos);
  EXPECT_EQ(ReadRingBuffer(&r, out, 10, 1), 0);
  EXPECT_EQ(std::string(out, 10), "0123456789");

  // Growing while wrapped keeps the order and puts the data at the front.
  std::string big(1500, 'g');
  // The 10 bytes held and 1500 new ones exceed 1010, so the ring grows to 15 + 1500 + 1000 = 2515.
  Write(&r, big.c_str(), 1500);
  EXPECT_EQ(r.readPos, 0);
  EXPECT_EQ(r.capacity, 10 * 3 / 2 + 1500 + 1000);
  ASSERT_EQ(ReadRingBuffer(&r, out, 1510, 0), 0);
  EXPECT_EQ(std::string(out, 10), "0123456789");
  EXPECT_EQ(std::string(out + 10, 1500), big);
  EXPECT_EQ(r.held, 0);
  TermRingBuffer(&r);
  EXPECT_EQ(r.data, nullptr);
  EXPECT_EQ(GetAllocatedMemoryCount(), blocks);
}

class RingFailure : public LogTest {};

TEST_F(RingFailure, GrowthFailureEmptiesTheRing) {
  RingBuffer r;
  InitRingBuffer(&r);
  ASSERT_EQ(ReserveRingBuffer(&r, 10), 0);
  // With 0 the next heap allocation fails, and -1 turns the failures off again. The failed growth
  // also gives up the old block, so anything still held would be lost.
  plat::knobs::SetHeapFailAfter(0);
  EXPECT_EQ(ReserveRingBuffer(&r, 5000), -1);
  plat::knobs::SetHeapFailAfter(-1);
  EXPECT_EQ(r.data, nullptr);
  EXPECT_EQ(r.capacity, 0);
  // The ring held nothing, so the size in the message is 0 + 5000 + 1000.
  EXPECT_NE(ReadLog().find("リングバッファの再確保に失敗しました(確保しようとしたサイズ 6000 byte)\r\n"),
            std::string::npos)
      << ReadLog();
  EXPECT_EQ(ReserveRingBuffer(&r, INT_MAX), -1);  // too big for the ring's 32-bit fields
}

// ---------------------------------------------------------------- random numbers

// The state the 69069 seeding gives, computed here independently.
std::string SeededState(uint32_t seed) {
  std::ostringstream s;
  uint32_t x = seed;
  for (int i = 0; i < 624; ++i) {
    // Each state word joins the upper halves of two successive generator values. For seed 0 the
    // values run 0, 1, 69070, 475628535, so the first two words are 0 and 0x11C59.
    uint32_t word = x & 0xFFFF0000u;
    x = 69069u * x + 1u;
    word |= x >> 16;
    x = 69069u * x + 1u;
    s << word << ' ';
  }
  // The words followed by a position are the layout libstdc++ reads for std::mt19937.
  s << 624;  // outputs used up: the first call regenerates
  return s.str();
}

TEST(Random, SequencesMatchTheStandardTwisterFedTheSameState) {
  for (uint32_t seed : {5489u, 4357u, 0u, 0xDEADBEEFu}) {
    std::mt19937 reference;
    std::istringstream(SeededState(seed)) >> reference;
    SeedRandomGenerator(seed);
    // 2000 outputs pass the 624-word state three times, so later regenerations are compared as
    // well as the first.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(NextRandomWord(), reference()) << "seed " << seed << " output " << i;
  }
  SeedRandomGenerator(5489);
  EXPECT_NE(NextRandomWord(), std::mt19937(5489)());  // not the modern initialisation
  EXPECT_EQ(std::mt19937(5489)(), 3499211612u);
}

TEST(Random, RangesAndRepeatability) {
  SeedRandomGenerator(1234);
  uint32_t first[5];
  for (uint32_t& w : first) w = NextRandomWord();
  SeedRandomGenerator(1234);
  for (uint32_t w : first) EXPECT_EQ(NextRandomWord(), w);

  bool seen[2] = {false, false};
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(GetRandomUpTo(0), 0);
    int v = GetRandomUpTo(1);
    // This must be an ASSERT, since v is used as an index right after it. The fixed seed makes the
    // draws, and so the final check that both values came up, repeatable.
    ASSERT_TRUE(v == 0 || v == 1);
    seen[v] = true;
    int d = GetRandomUpTo(5);
    EXPECT_GE(d, 0);
    EXPECT_LE(d, 5);
    // The upper bound is inclusive, so INT_MAX means 2^31 possible values, a count that no longer
    // fits in an int.
    EXPECT_GE(GetRandomUpTo(INT_MAX), 0);
  }
  EXPECT_TRUE(seen[0] && seen[1]);
  SeedRandomGenerator(99);
  uint32_t w = NextRandomWord();
  SeedRandomGenerator(99);
  // The word is scaled by the 1000 values of 0..999 and the upper 32 bits are kept: a word of
  // 0x80000000 would give 500.
  EXPECT_EQ(GetRandomUpTo(999), static_cast<int>((static_cast<uint64_t>(w) * 1000) >> 32));
}

}  // namespace
