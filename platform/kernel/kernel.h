// Kernel family of the platform stand-in: basic types, threads, events,
// critical sections, clocks, the process heap, modules loaded by name, files,
// code pages and the debugger output, shaped like the Win32 calls the engine
// makes and backed by POSIX.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// ---------------------------------------------------------------- basic types
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using INT = int32_t;
using UINT = uint32_t;
using BOOL = int32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using SIZE_T = size_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using DWORD_PTR = uintptr_t;
using WCHAR = char16_t;
using HRESULT = int32_t;
using MMRESULT = uint32_t;
using HANDLE = void*;
struct ModuleObject;
using HMODULE = ModuleObject*;
using HINSTANCE = HMODULE;
using FARPROC = void (*)();

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
constexpr DWORD INFINITE = 0xFFFFFFFFu;

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};

struct SYSTEMTIME {
  WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

// A rectangle: right and bottom are exclusive.
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

// 100-nanosecond intervals since 1 January 1601 (UTC).
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// ---------------------------------------------------------------- last error
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_HANDLE_DISK_FULL = 39;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;

DWORD GetLastError();
void SetLastError(DWORD code);

// ---------------------------------------------------------------- handles
BOOL CloseHandle(HANDLE h);

// ---------------------------------------------------------------- threads
using LPTHREAD_START_ROUTINE = DWORD (*)(void* param);

constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;
constexpr DWORD STILL_ACTIVE = 259;

// Creates a thread; with CREATE_SUSPENDED it waits for ResumeThread before
// running start. The handle is signalled when the thread ends.
HANDLE CreateThread(void* security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, void* param, DWORD flags,
                    DWORD* threadId);
// Adds one to the thread's suspend count. Only the calling thread can be
// suspended here (POSIX cannot stop another thread): it blocks until its
// count is back at 0. For any other thread the result is (DWORD)-1.
DWORD SuspendThread(HANDLE thread);
// Subtracts one from the suspend count (when above 0); returns the count before.
DWORD ResumeThread(HANDLE thread);
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
// Pseudo handle of the calling thread; needs no CloseHandle.
HANDLE GetCurrentThread();
// Engine-wide 32-bit thread id of the calling thread (never 0).
DWORD GetCurrentThreadId();
// Thread id of a thread handle, 0 for an invalid handle.
DWORD GetThreadId(HANDLE thread);
void Sleep(DWORD milliseconds);  // 0 yields the rest of the time slice

// ---------------------------------------------------------------- synchronisation
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Waits on an event or a thread handle.
DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// A recursive lock the caller owns the storage of, as the Win32 one. The
// storage is opaque, as there: the system's lock lives in it, and callers
// do not get the system's header.
struct CRITICAL_SECTION {
  alignas(8) unsigned char lock[40];  // a pthread_mutex_t (threads.cpp checks that it fits)
  int initialised;
};
void InitializeCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);

LONG InterlockedIncrement(volatile LONG* value);
LONG InterlockedDecrement(volatile LONG* value);
LONG InterlockedExchange(volatile LONG* target, LONG value);
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand);

// ---------------------------------------------------------------- clocks
// Milliseconds on CLOCK_MONOTONIC, wrapping at 2^32.
DWORD GetTickCount();
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
void GetLocalTime(SYSTEMTIME* out);
void GetSystemTimeAsFileTime(FILETIME* out);
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);
BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* out);
BOOL SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* out);

// winmm's timer functions (reached by the engine through the module table).
struct TIMECAPS {
  UINT wPeriodMin;
  UINT wPeriodMax;
};
// The multimedia results every "winmm.dll" and "msacm32.dll" call shares.
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT TIMERR_NOERROR = 0;
constexpr MMRESULT TIMERR_NOCANDO = 97;
DWORD timeGetTime();
MMRESULT timeBeginPeriod(UINT period);
MMRESULT timeEndPeriod(UINT period);
MMRESULT timeGetDevCaps(TIMECAPS* caps, UINT size);

// ---------------------------------------------------------------- process heap
constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;
HANDLE GetProcessHeap();
void* HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
void* HeapReAlloc(HANDLE heap, DWORD flags, void* memory, SIZE_T bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, void* memory);
SIZE_T HeapSize(HANDLE heap, DWORD flags, const void* memory);

// ---------------------------------------------------------------- process
[[noreturn]] void ExitProcess(UINT exitCode);
void OutputDebugStringA(const char* text);
// From here on SIGTERM and SIGINT ask the program to end as the close
// button of each of its windows does (the way the system asks a Windows
// program to end with its session). A signal that comes before the program
// has a window waits for the first one. A program's entry calls it first
// of all; the window family's video start calls it too, for programs that
// did not.
void TakeQuitSignals();

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  void* lpMinimumApplicationAddress;
  void* lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
void GetSystemInfo(SYSTEM_INFO* info);

// ---------------------------------------------------------------- modules
// Libraries loaded by name answer with the stand-in's pseudo-modules; a name
// the stand-in does not offer gives null, as a missing DLL would.
HMODULE LoadLibraryA(const char* name);
HMODULE GetModuleHandleA(const char* name);  // null name: the program itself
FARPROC GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);

struct ModuleExport {
  const char* name;
  FARPROC function;
};
// Families of the stand-in add their pseudo-modules here (case-insensitive names).
void RegisterPseudoModule(const char* name, const ModuleExport* exports, size_t count);
template <class F>
FARPROC ExportOf(F* function) {
  return reinterpret_cast<FARPROC>(function);
}
// The kernel family's part of "winmm.dll": the multimedia timer functions.
void RegisterKernelFamily();
// Takes one export out of a pseudo-module again (test knobs that offer an
// entry point for a while).
void RemoveModuleExport(const char* module, const char* name);

// ---------------------------------------------------------------- code pages
constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
UINT GetACP();    // 932
UINT GetOEMCP();  // 932

// The lead bytes of cp932: 0x81-0x9F and 0xE0-0xFC. A lead byte and the byte
// after it are one character, and that trail byte may be 0x5C, the path
// separator '\': a walk over a cp932 path or name steps over characters.
inline bool IsCp932Lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
// Bytes of the cp932 character at p: 2 for a lead byte with its trail byte,
// 1 for any other byte and for a lead byte right before the terminator.
inline size_t Cp932CharBytes(const char* p) { return IsCp932Lead(static_cast<unsigned char>(*p)) && p[1] ? 2 : 1; }
// The same in bytes without a terminator: 2 only when the trail byte lies
// before end (p itself lies before end).
inline size_t Cp932CharBytes(const char* p, const char* end) {
  return end - p > 1 && IsCp932Lead(static_cast<unsigned char>(*p)) ? 2 : 1;
}

// As the Win32 calls: a length of -1 includes the terminator; an output size
// of 0 asks for the needed size. Code pages: 932 (also CP_ACP), 949, 950, 936,
// 65001; others fail with ERROR_INVALID_PARAMETER.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLength, WCHAR* dst, int dstLength);
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* src, int srcLength, char* dst, int dstLength,
                        const char* defaultChar, BOOL* usedDefaultChar);

// ---------------------------------------------------------------- files
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
constexpr DWORD FILE_SHARE_DELETE = 0x00000004;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x00000100;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD MAX_PATH = 260;

struct OVERLAPPED;

// Paths are Windows paths in cp932; see path.h for how they reach the file system.
HANDLE CreateFileA(const char* name, DWORD access, DWORD shareMode, void* security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, OVERLAPPED* overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method);
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL FlushFileBuffers(HANDLE file);
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
BOOL DeleteFileA(const char* name);
BOOL CreateDirectoryA(const char* name, void* security);
BOOL RemoveDirectoryA(const char* name);
BOOL MoveFileA(const char* from, const char* to);
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x00000001;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x00000002;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x00000008;
// MOVEFILE_REPLACE_EXISTING renames over an existing file in one step (the
// old file or the new one, never neither); MOVEFILE_WRITE_THROUGH returns
// only once the folder entry is on the disk. Moves across drives are not
// offered (there is one drive).
BOOL MoveFileExA(const char* from, const char* to, DWORD flags);
DWORD GetFileAttributesA(const char* name);
// Current directory as a Windows path on the stand-in's drive ("Z:\home\me").
DWORD GetCurrentDirectoryA(DWORD bufferLength, char* buffer);
BOOL SetCurrentDirectoryA(const char* path);
// Temporary files: the folder with a trailing separator, and a new empty file
// made there (mode 0600, never an existing one); unique 0 picks a free name.
DWORD GetTempPathA(DWORD bufferLength, char* buffer);
UINT GetTempFileNameA(const char* path, const char* prefix, UINT unique, char* tempFileName);

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  char cFileName[MAX_PATH];
  char cAlternateFileName[14];
};
// Wildcards as Windows matches them: case-insensitive, '*' and '?', "*.*"
// matches every name, "." and ".." are listed for a pattern that matches them.
HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data);
BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data);
BOOL FindClose(HANDLE find);

}  // namespace plat
