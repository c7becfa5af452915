// The public functions of the engine's foundation: the log, the clock and
// random numbers. Part of ZtLib.h.
#pragma once

#include <cstdint>

namespace zt {

// ---------------------------------------------------------------- log
int SetLogFileOutput(int enable);
int WriteLog(const char* text);
int WriteLogFmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------- clocks and random numbers
int GetTickMilliseconds();
int GetRandomUpTo(int max);
void SeedRandomGenerator(uint32_t seed);

// ---------------------------------------------------------------- loading threads
// While the flag is 1, loading calls return their handle at once and load on
// the loading threads; the job count is the number of jobs not yet finished.
int SetAsyncLoadFlag(int flag);
int GetAsyncLoadFlag();
int GetAsyncLoadJobCount();

}  // namespace zt
