// File access through the engine's replaceable table of twelve file
// functions. Two sets can fill it: the direct set (plain files, optionally
// through a file-access thread with a read-ahead cache; direct_file.h) and the
// archive-aware set (archive_manager.h), which is installed by default.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/base/handle.h"
#include "engine/files/stream.h"
#include "platform/kernel/kernel.h"

namespace zt {

// One hit of a file search. Date-times are year, month, day, hour, minute,
// second in local time.
struct FileFindInfo {
  char name[260];
  int isDirectory;
  uint32_t sizeLow;
  uint32_t sizeHigh;
  int creationTime[6];
  int lastWriteTime[6];
};

// A find handle: only the set that made it reads it; -1 means none.
using FindHandle = intptr_t;

// The twelve slots. Open returns 0 on failure; Eof is non-zero at the end;
// IdleCheck is non-zero when no asynchronous read is pending. The third Open
// argument is read by no set (callers pass 1).
struct FileFunctionTable {
  StreamHandle (*Open)(const char* path, int useCache, int unused, int async);
  int (*Close)(StreamHandle file);
  int32_t (*Tell)(StreamHandle file);
  int (*Seek)(StreamHandle file, int32_t offset, int origin);
  size_t (*Read)(void* buffer, size_t elementSize, size_t count, StreamHandle file);
  int (*Eof)(StreamHandle file);
  int (*IdleCheck)(StreamHandle file);
  int (*SetCurrentDir)(const char* path);
  int (*GetCurrentDir)(char* buffer);
  FindHandle (*FindFirst)(const char* pattern, FileFindInfo* info);
  int (*FindNext)(FindHandle find, FileFindInfo* info);
  int (*FindClose)(FindHandle find);
};

// With a table its slots are copied into the engine's table; with null the
// default set is installed (the archive-aware one, or the direct one while
// the plain-files switch is 1).
int SetFileFunctionTable(const FileFunctionTable* table);
FileFunctionTable* GetFileFunctionTable();
// The file-stream table: a file stream is a file-layer handle read through
// whatever the engine's table holds at each call.
const StreamFunctions* GetFileStreamFunctions();

// Forwarders to the slots of the engine's table, read afresh at each call.
// FindNext has no forwarder: its users call the slot.
StreamHandle FileOpen(const char* path, int useCache, int unused, int async);
int FileClose(StreamHandle file);
int32_t FileTell(StreamHandle file);
int FileSeek(StreamHandle file, int32_t offset, int origin);
size_t FileReadData(void* buffer, size_t elementSize, size_t count, StreamHandle file);
int FileEof(StreamHandle file);
int FileIdleCheck(StreamHandle file);
int FileSetCurrentDir(const char* path);
// The current directory as the file functions report it (a Windows path in
// the engine's code page); the buffer holds kPathBufferSize bytes.
int FileGetCurrentDir(char* buffer);
FindHandle FileFindFirst(const char* pattern, FileFindInfo* info);
int FileFindClose(FindHandle find);

// The "ファイル" handle type (17): records holding one file-layer handle, which
// is closed through the table when the handle is deleted. Window start and
// end call these.
struct FileHandleRecord {
  HandleHeader header;
  StreamHandle file;
};
int InitFileHandles();
int TermFileHandles();
HandleManager* GetFileHandleManager();

// A new empty file in the temporary folder, opened for writing without
// sharing; its full path is copied out when a buffer (kPathBufferSize bytes)
// is given. Null when no file could be made.
plat::HANDLE CreateTempFile(char* pathOut);

}  // namespace zt
