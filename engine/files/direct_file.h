// The direct file set: plain files read with the system's file calls. A file
// opened with the cache or the asynchronous flag gets a file-access thread of
// its own; with the cache flag that thread reads ahead into a 128 KiB cache
// while it is idle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/base/system_state.h"
#include "engine/files/files.h"
#include "platform/kernel/kernel.h"

namespace zt {

constexpr uint32_t kFileReadAheadSize = 131072;

// Commands of the file-access thread.
enum FileAccessCommand {
  kFileCommandOpen = 0,
  kFileCommandClose = 1,
  kFileCommandRead = 2,
  kFileCommandSeek = 3,
  kFileCommandExit = 4,
};

// What the caller and the file-access thread share. The caller writes the
// command fields only while the done event is set; the thread owns the rest.
struct FileAccessThread {
  plat::DWORD threadId;
  plat::HANDLE thread;
  plat::HANDLE file;          // the thread's own file
  plat::HANDLE commandEvent;  // manual reset, created clear
  plat::HANDLE doneEvent;     // manual reset, created set
  int command;
  int ended;
  int openFailed;
  char path[kPathBufferSize];
  unsigned char* readDestination;
  uint32_t readPosition;
  uint32_t readBytes;  // replaced by the number of bytes read
  uint32_t seekPosition;
  unsigned char* cache;    // kFileReadAheadSize bytes, only with the cache flag
  uint32_t cachePosition;  // file position of the first cached byte
  uint32_t cacheFill;      // bytes held
  uint32_t cacheHead;      // index of the first cached byte in the block
};

struct DirectFileRecord {
  plat::HANDLE file;  // only without a file-access thread
  int threaded;
  int useCache;
  int async;
  int endFlag;
  int32_t position;
  uint32_t size;
  FileAccessThread access;
};

DirectFileRecord* OpenFileDirect(const char* path, int useCache, int unused, int async);
int CloseFileDirect(DirectFileRecord* file);
int32_t TellFileDirect(DirectFileRecord* file);
int SeekFileDirect(DirectFileRecord* file, int32_t offset, int origin);
size_t ReadFileDirect(void* buffer, size_t elementSize, size_t count, DirectFileRecord* file);
int EofFileDirect(DirectFileRecord* file);
int IdleCheckFileDirect(DirectFileRecord* file);
// For tests: the bytes the read-ahead cache holds from the file's position
// on (0 without a cache). The thread fills it while the file is idle; ask
// only then.
uint32_t GetDirectFileCacheFill(DirectFileRecord* file);
int SetCurrentDirDirect(const char* path);
int GetCurrentDirDirect(char* buffer);
FindHandle FindFirstFileDirect(const char* pattern, FileFindInfo* info);
int FindNextFileDirect(FindHandle find, FileFindInfo* info);
int FindCloseDirect(FindHandle find);

// The direct set as a table.
const FileFunctionTable* GetDirectFileFunctions();

}  // namespace zt
