// Clocks, dates, number conversions, truncating float conversions, 128-bit
// arithmetic, the growable byte ring and the random generator.
#pragma once

#include <cstdint>

#include "engine/base/base_api.h"
#include "platform/kernel/kernel.h"

namespace zt {

// Clocks and dates.
uint64_t GetHiResCount(int useProcessorCounter);
int GetLocalDateTime(int out[6]);
int ConvertFileTimeToLocalDate(const plat::FILETIME* fileTime, int out[6]);

// Conversions.
int ConvertTextToInt(const char* text);
double ConvertTextToDouble(const char* text);
char* ConvertIntToText(int value, char* destination, int radix);

// Float and integer functions.
void GetSinCos(float angle, float* sine, float* cosine);
int GetAbsInt(int value);
float GetAbsFloat(float value);
int TruncFloatToInt(float value);
int TruncDoubleToInt(double value);
void TruncFloat4ToInt4(const float in[4], int out[4]);
void TruncDouble4ToInt4(const double in[4], int out[4]);
float GetSqrtFloat(float value);

struct UInt128 {
  uint64_t low;
  uint64_t high;
};
void Mul64To128(uint64_t a, uint64_t b, UInt128* out);
void Div128By64(const UInt128* dividend, uint64_t divisor, uint64_t* out);

// A growable byte ring. A read or write position equal to the capacity means
// position 0. The owner writes at the write position itself (in two pieces
// across the end) after making room with ReserveRingBuffer.
struct RingBuffer {
  unsigned char* data;
  int32_t readPos;
  int32_t writePos;
  int32_t held;
  int32_t capacity;
};
int InitRingBuffer(RingBuffer* ring);
int TermRingBuffer(RingBuffer* ring);
void RingBufferWrapIndices(RingBuffer* ring);
int ReadRingBuffer(RingBuffer* ring, void* destination, int size, int peek);
int ReserveRingBuffer(RingBuffer* ring, int bytesToAdd);

// The Mersenne Twister with the classic 69069 seeding.
uint32_t NextRandomWord();

}  // namespace zt
