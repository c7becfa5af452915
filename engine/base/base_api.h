// The public functions of the engine's foundation: the character sets, the
// log, the clock and random numbers. Part of ZtLib.h.
#pragma once

#include <cstdint>

namespace zt {

// ---------------------------------------------------------------- character sets
// The character set of a font (CreateFontToHandle), of the engine's
// multibyte text and of the names in an archive.
constexpr int kCharSetDefault = 0;
constexpr int kCharSetShiftJis = 1;
constexpr int kCharSetKorean = 2;
constexpr int kCharSetTraditionalChinese = 3;
constexpr int kCharSetSimplifiedChinese = 4;

// ---------------------------------------------------------------- log
int SetLogFileOutput(int enable);
int WriteLog(const char* text);
int WriteLogFmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Called with the file's name each time a graph, model or sound file fails
// to load (missing, unreadable or damaged), beside the log line, on the
// thread that loaded it: a loading thread for an asynchronous load. Null:
// none. For a program whose log is off, the one word of a failed load.
using LoadFailureHook = void (*)(const char* fileName);
int SetLoadFailureHook(LoadFailureHook hook);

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
