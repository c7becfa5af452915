/*
 * Provides clocks and dates, conversions between text and numbers, 128-bit helpers, a growing ring
 * buffer and a random generator. The clocks use what SystemCore reports as available and what the
 * library table holds, and fall back to a coarser source otherwise. A ring lives in the caller's
 * record with its bytes in MemAlloc storage, while the random functions share the single g_random.
 * Neither is guarded by a lock here, so threads sharing one have to take turns.
 */
#include "engine/base/numbers.h"

#include <x86intrin.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "engine/base/libraries.h"
#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/system_state.h"

namespace zt {

// ---------------------------------------------------------------- clocks and dates

int GetTickMilliseconds() {
  auto timeGetTime = LibraryFn<plat::DWORD (*)()>(kFnTimeGetTime);
  if (!timeGetTime) return -1;
  // Dropping the top bit keeps the time from being negative, so -1 can only mean that the clock is
  // absent. The value returns to 0 every 2^31 ms, about 24.8 days; differences have to allow for
  // that.
  return static_cast<int>(timeGetTime() & 0x7FFFFFFFu);
}

// Gives microseconds as ticks * 1000000 / ticks per second: 25000000 ticks at 10 MHz give 2500000.
// The product needs 128 bits, because at 3 GHz it would outgrow 64 bits after less than two hours.
// The sources count from different origins, so values taken with different arguments must not be
// compared.
uint64_t GetHiResCount(int useProcessorCounter) {
  UInt128 product;
  uint64_t result;
  if (useProcessorCounter == 1 && SystemCore().processorClockAvailable && SystemCore().initialised &&
      SystemCore().processorClock != 0) {
    Mul64To128(__rdtsc(), 1000000, &product);
    Div128By64(&product, SystemCore().processorClock, &result);
    return result;
  }
  if (SystemCore().performanceCounterAvailable && SystemCore().performanceFrequency > 0) {
    plat::LARGE_INTEGER count;
    plat::QueryPerformanceCounter(&count);
    Mul64To128(static_cast<uint64_t>(count.QuadPart), 1000000, &product);
    Div128By64(&product, static_cast<uint64_t>(SystemCore().performanceFrequency), &result);
    return result;
  }
  auto timeGetTime = LibraryFn<plat::DWORD (*)()>(kFnTimeGetTime);
  if (!timeGetTime) return ~uint64_t{0};
  // Steps by whole milliseconds and wraps with the 32-bit clock, after about 49.7 days.
  return static_cast<uint64_t>(timeGetTime()) * 1000;
}

namespace {
void SplitDate(const plat::SYSTEMTIME& t, int out[6]) {
  out[0] = t.wYear;
  out[1] = t.wMonth;
  out[2] = t.wDay;
  out[3] = t.wHour;
  out[4] = t.wMinute;
  out[5] = t.wSecond;
}
}  // namespace

int GetLocalDateTime(int out[6]) {
  plat::SYSTEMTIME t;
  plat::GetLocalTime(&t);
  SplitDate(t, out);
  return 0;
}

int ConvertFileTimeToLocalDate(const plat::FILETIME* fileTime, int out[6]) {
  plat::FILETIME local;
  plat::SYSTEMTIME t;
  // On failure all six fields become 0, which no real date has, since months and days count from
  // 1.
  if (!plat::FileTimeToLocalFileTime(fileTime, &local) || !plat::FileTimeToSystemTime(&local, &t)) {
    std::memset(out, 0, sizeof(int) * 6);
    return -1;
  }
  SplitDate(t, out);
  return 0;
}

// ---------------------------------------------------------------- conversions

int ConvertTextToInt(const char* text) {
  // Anything before the first digit or minus is skipped and reading ends at the first non-digit
  // behind it: "abc-12x" gives -12. A text with neither gives -1, the same as "-1", and a minus
  // without a digit behind it gives 0.
  const char* p = text;
  while (*p && !(*p >= '0' && *p <= '9') && *p != '-') ++p;
  if (!*p) return -1;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  // The digit buffer holds 32 digits; digits beyond them are not read.
  uint32_t value = 0;
  // Larger numbers wrap modulo 2^32, so "4294967297" gives 1.
  for (int digits = 0; digits < 32 && *p >= '0' && *p <= '9'; ++digits, ++p)
    value = value * 10u + static_cast<uint32_t>(*p - '0');
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

// The whole text has to be a number; a blank, a leading plus or a trailing letter makes the result
// 0.0. The digits are first sorted into three buffers and then evaluated: "1.5e-3" yields 1, 5 and
// 3 with a negative exponent, so 1.5 is divided by ten three times.
double ConvertTextToDouble(const char* text) {
  if (!text[0] || (text[0] == '-' && !text[1])) return 0.0;
  const char* p = text;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  char intDigits[128], fracDigits[128], expDigits[128];
  int nInt = 0, nFrac = 0, nExp = 0;
  int part = 0;  // 0 integer, 1 fraction, 2 exponent
  bool expNegative = false, expSignSeen = false;
  for (; *p; ++p) {
    char c = *p;
    if (c >= '0' && c <= '9') {
      int& n = part == 0 ? nInt : part == 1 ? nFrac : nExp;
      char* digits = part == 0 ? intDigits : part == 1 ? fracDigits : expDigits;
      // Each part takes at most 127 digits; a longer one turns the whole result into 0.0.
      if (n >= 127) return 0.0;
      digits[n++] = c;
    } else if (c == '.') {
      if (part != 0) return 0.0;
      part = 1;
    } else if (c == 'e' || c == 'E') {
      if (part == 2) return 0.0;
      part = 2;
    } else if ((c == '-' || c == '+') && part == 2 && nExp == 0 && !expSignSeen) {
      expSignSeen = true;
      if (c == '-') expNegative = true;
    } else {
      return 0.0;
    }
  }
  // One side of the point may be empty, as in ".5" or "5.", but not both.
  if (nInt == 0 && nFrac == 0) return 0.0;

  // Extended precision throughout, as the result is defined by it.
  long double integer = 0.0L, place = 1.0L;
  for (int i = nInt - 1; i >= 0; --i) {
    integer += (intDigits[i] - '0') * place;
    place *= 10.0L;
  }
  long double fraction = 0.0L, tenth = 1.0L;
  for (int i = 0; i < nFrac; ++i) {
    tenth *= 0.1L;
    fraction += (fracDigits[i] - '0') * tenth;
  }
  if (negative) {
    integer = -integer;
    fraction = -fraction;
  }
  long long exponent = 0;
  // Stopping once the exponent reaches 100000 keeps it below 1000000 however many digits follow,
  // which rules out overflow and bounds the loop below.
  for (int i = 0; i < nExp && exponent < 100000; ++i) exponent = exponent * 10 + (expDigits[i] - '0');
  long double value = integer + fraction;
  for (long long i = 0; i < exponent; ++i) {
    if (expNegative)
      value /= 10.0L;
    else
      value *= 10.0L;
    // Zero and infinity no longer change under further steps, so a huge exponent ends early.
    if (value == 0.0L || std::isinf(value)) break;
  }
  return static_cast<double>(value);
}

// The minus sign is used in every radix, so -255 in radix 16 gives "-ff". The destination has to
// hold the longest result: 34 characters in radix 2, 12 in radix 10, terminator included. An
// unsupported radix gives an empty text.
char* ConvertIntToText(int value, char* destination, int radix) {
  if (radix < 2 || radix > 36) {
    destination[0] = 0;
    return destination;
  }
  char* p = destination;
  if (value == 0) {
    p[0] = '0';
    p[1] = 0;
    return destination;
  }
  uint32_t magnitude = static_cast<uint32_t>(value);
  if (value < 0) {
    *p++ = '-';
    magnitude = 0u - magnitude;  // the most negative value keeps its magnitude
  }
  char digits[64];
  int n = 0;
  // Digits come out lowest first and are copied in reverse order afterwards.
  while (magnitude != 0 && n < 64) {
    uint32_t d = magnitude % static_cast<uint32_t>(radix);
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    magnitude /= static_cast<uint32_t>(radix);
  }
  while (n > 0) *p++ = digits[--n];
  *p = 0;
  return destination;
}

// ---------------------------------------------------------------- float and integer

void GetSinCos(float angle, float* sine, float* cosine) {
  long double s, c;
  sincosl(static_cast<long double>(angle), &s, &c);
  *sine = static_cast<float>(s);
  *cosine = static_cast<float>(c);
}

// The most negative value has no positive counterpart in an int and comes back unchanged; the
// unsigned negation avoids signed overflow.
int GetAbsInt(int value) { return value < 0 ? static_cast<int>(0u - static_cast<unsigned>(value)) : value; }
float GetAbsFloat(float value) { return std::fabs(value); }

// Rounds toward zero, so -2.7 gives -2. The lower limit is exclusive at -2147483649 because
// -2147483648.9 still truncates into range. The test is written as a negated "inside" so that NaN,
// which fails both comparisons, is caught too.
int TruncDoubleToInt(double value) {
  // Outside the 32-bit range (and NaN) the result is the integer indefinite.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return INT_MIN;
  return static_cast<int>(value);
}

int TruncFloatToInt(float value) { return TruncDoubleToInt(static_cast<double>(value)); }

void TruncFloat4ToInt4(const float in[4], int out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = TruncFloatToInt(in[i]);
}

void TruncDouble4ToInt4(const double in[4], int out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = TruncDoubleToInt(in[i]);
}

float GetSqrtFloat(float value) { return std::sqrt(value); }

void Mul64To128(uint64_t a, uint64_t b, UInt128* out) {
  unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  out->low = static_cast<uint64_t>(p);
  out->high = static_cast<uint64_t>(p >> 64);
}

// The divisor must not be 0, which GetHiResCount tests before calling. Only the low 64 bits of the
// quotient are kept.
void Div128By64(const UInt128* dividend, uint64_t divisor, uint64_t* out) {
  unsigned __int128 n = (static_cast<unsigned __int128>(dividend->high) << 64) | dividend->low;
  *out = static_cast<uint64_t>(n / divisor);
}

// ---------------------------------------------------------------- ring buffer

int InitRingBuffer(RingBuffer* ring) {
  // Only clears the record; a ring that already owns data has to go through TermRingBuffer, or
  // that memory is lost.
  std::memset(ring, 0, sizeof *ring);
  return 0;
}

int TermRingBuffer(RingBuffer* ring) {
  if (ring->data) MemFree(ring->data);
  std::memset(ring, 0, sizeof *ring);
  return 0;
}

void RingBufferWrapIndices(RingBuffer* ring) {
  if (ring->readPos == ring->capacity) ring->readPos = 0;
  if (ring->writePos == ring->capacity) ring->writePos = 0;
}

int ReadRingBuffer(RingBuffer* ring, void* destination, int size, int peek) {
  // All or nothing: with fewer bytes held than asked for, nothing is copied or consumed.
  if (size < 0 || ring->held < size) return -1;
  RingBufferWrapIndices(ring);
  auto* out = static_cast<unsigned char*>(destination);
  // Bytes up to the end of the storage; the rest comes from its start. With capacity 10, readPos 8
  // and size 5, 2 bytes are copied from the end and 3 from the start, and readPos becomes 3.
  int first = ring->capacity - ring->readPos;
  if (first >= size) {
    std::memcpy(out, ring->data + ring->readPos, static_cast<size_t>(size));
  } else {
    std::memcpy(out, ring->data + ring->readPos, static_cast<size_t>(first));
    std::memcpy(out + first, ring->data, static_cast<size_t>(size - first));
  }
  if (!peek) {
    // The capacity test avoids a modulo by zero when 0 bytes are read from a ring without storage.
    ring->readPos = ring->capacity ? (ring->readPos + size) % ring->capacity : 0;
    ring->held -= size;
  }
  return 0;
}

int ReserveRingBuffer(RingBuffer* ring, int bytesToAdd) {
  RingBufferWrapIndices(ring);
  if (bytesToAdd < 0) return -1;
  if (static_cast<int64_t>(ring->capacity) >= static_cast<int64_t>(ring->held) + bytesToAdd) return 0;
  // Grows by half of the held bytes plus a reserve: 2000 held and 500 to add give 3000 + 500 +
  // 1000 = 4500. The sum is made in 64 bits, and a result beyond INT32_MAX counts as a failed
  // allocation.
  int64_t wanted = static_cast<int64_t>(ring->held) * 3 / 2 + bytesToAdd + 1000;
  unsigned char* grown =
      wanted <= INT32_MAX ? static_cast<unsigned char*>(MemAlloc(static_cast<uint32_t>(wanted))) : nullptr;
  if (!grown) {
    // On failure the ring is emptied, so the bytes held so far are lost and not just the new
    // request refused.
    if (ring->data) MemFree(ring->data);
    std::memset(ring, 0, sizeof *ring);
    WriteLogFmt("リングバッファの再確保に失敗しました(確保しようとしたサイズ %lld byte)",
                static_cast<long long>(wanted));
    return -1;
  }
  // Copies the held bytes in reading order to the front of the new storage, joining the two pieces
  // of a wrapped ring; this is why readPos becomes 0 and writePos the held count.
  if (ring->held > 0) {
    int first = ring->capacity - ring->readPos;
    if (first >= ring->held) {
      std::memcpy(grown, ring->data + ring->readPos, static_cast<size_t>(ring->held));
    } else {
      std::memcpy(grown, ring->data + ring->readPos, static_cast<size_t>(first));
      std::memcpy(grown + first, ring->data, static_cast<size_t>(ring->held - first));
    }
  }
  if (ring->data) MemFree(ring->data);
  ring->data = grown;
  ring->capacity = static_cast<int32_t>(wanted);
  ring->readPos = 0;
  ring->writePos = ring->held;
  return 0;
}

// ---------------------------------------------------------------- random numbers

namespace {

// Sizes of the MT19937 Mersenne Twister: 624 words of state, each combined with the word 397
// places on.
constexpr int kN = 624;
constexpr int kM = 397;

// `state` carries the recurrence and `output` the tempered words handed out. An index of kN means
// the output is used up, so the first request generates a batch.
struct RandomState {
  uint32_t state[kN];
  uint32_t output[kN];
  int index = kN;
  int seeded = 0;
};
// The random generator's state, outside base's record: no start or end
// resets it, so a seeded sequence runs on across them.
RandomState g_random;

void Regenerate() {
  uint32_t* mt = g_random.state;
  for (int i = 0; i < kN; ++i) {
    // The last step pairs word 623 with word 0 as already updated.
    uint32_t y = (mt[i] & 0x80000000u) | (mt[(i + 1) % kN] & 0x7FFFFFFFu);
    mt[i] = mt[(i + kM) % kN] ^ (y >> 1) ^ ((y & 1u) ? 0x9908B0DFu : 0u);
  }
  // Tempering works on a copy; writing it back into the state would change the following batches.
  for (int i = 0; i < kN; ++i) {
    uint32_t y = mt[i];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    g_random.output[i] = y;
  }
  g_random.index = 0;
}

}  // namespace

void SeedRandomGenerator(uint32_t seed) {
  uint32_t x = seed;
  for (int i = 0; i < kN; ++i) {
    // Each state word joins the upper 16 bits of two successive values of the congruential
    // sequence x = 69069x + 1. The same seed therefore gives the same numbers again.
    uint32_t word = x & 0xFFFF0000u;
    x = 69069u * x + 1u;
    word |= x >> 16;
    x = 69069u * x + 1u;
    g_random.state[i] = word;
  }
  g_random.seeded = 1;
  Regenerate();
}

uint32_t NextRandomWord() {
  if (g_random.index >= kN) {
    if (!g_random.seeded)
      SeedRandomGenerator(4357);
    else
      Regenerate();
  }
  return g_random.output[g_random.index++];
}

int GetRandomUpTo(int max) {
  uint32_t word = NextRandomWord();
  // max + 1 in 32 bits, widened by sign for negative limits; the largest
  // limit is widened without sign so that it still gives 0 to max.
  uint32_t range = static_cast<uint32_t>(max) + 1u;
  // For max = -3 the factor is -2, and results run from -2 to 0; for max = -1 it is 0, and so is
  // every result.
  uint64_t wide = max >= 0 ? static_cast<uint64_t>(range)
                           : static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(range)));
  // Scales the word instead of taking a remainder: with max = 5 the word 0x80000000 gives (2^31 *
  // 6) >> 32 = 3. For a limit of 0 or more the result cannot exceed max, as the word is below
  // 2^32.
  return static_cast<int>(static_cast<uint32_t>((static_cast<uint64_t>(word) * wide) >> 32));
}

}  // namespace zt
