// The archive manager: archives stand in place of folders, under the
// folder's name with the archive extension added ("ZTA" unless set). Open
// archives are shared by path with reference counts; a path is mapped onto an
// archive by probing each leading folder of its absolute form. The
// archive-aware file set reads a path that lies under an archive from that
// archive only, and any other path as a plain file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "engine/files/archive.h"
#include "engine/files/archive_stream.h"
#include "engine/files/files.h"
#include "engine/files/files_api.h"

namespace zt {

constexpr int kArchiveSlotCount = 4096;
constexpr int kArchiveOpenFileCount = 32768;
constexpr int kArchiveSlotPathMax = 256;
constexpr int kArchiveExtensionMax = 64;
constexpr int kArchiveKeyStringMax = 256;
constexpr uint32_t kArchiveFileHandleBits = 0xF0000000u;

// An open archive, shared by every file and enumeration that reads it.
struct ArchiveSlot {
  int32_t refCount;  // files and enumerations holding it; 0: closed by the next release of idle archives
  ArchiveRecord record;
  char path[kArchiveSlotPathMax];
};

// A file opened through the archive-aware set: a member of an archive, or a
// plain file.
struct ArchiveOpenFile {
  int inArchive;             // 1: a member of an archive
  DirectFileRecord* direct;  // the plain file, when not in an archive
  int slot;                  // the archive's slot, when in one
  ArchiveStream stream;      // the member's stream, when in an archive
};

// The archive manager's state, a field of the files' record (files_core.h).
struct ArchiveManagerState {
  char extension[kArchiveExtensionMax];  // empty: "ZTA"
  int extensionLength;
  int plainFilesFirst;  // SetArchivePlainFilesFirst
  int useKeyString;     // 1: keyString opens the archives
  char keyString[kArchiveKeyStringMax];

  ArchiveSlot* slots[kArchiveSlotCount];  // open archives, null where free
  int slotCount;

  // The archive found last: its path (prefix, '.', extension), the length of
  // the prefix (0: empty) and its slot.
  char cachePath[kArchiveSlotPathMax];
  int cachePrefixLength;
  int cacheSlot;

  ArchiveOpenFile* files[kArchiveOpenFileCount];  // open files by handle index, null where free
  int fileCount;

  plat::CRITICAL_SECTION lock;  // guards the tables once initialised
  int initialised;
  // Only for the first, lazy initialisation, which may come from any thread;
  // a constant-initialised mutex is ready before the first file is opened.
  std::mutex initMutex;
};

// Settings, given before the files are used.
// A non-empty extension shorter than 64 characters; anything else restores "ZTA".
// The key string archives are opened with; null or empty: the built-in key,
// the same for every caller that sets none. Longer strings than 255 bytes
// are refused (-1).
int SetArchiveKeyString(const char* keyString);
// 1: the plain file is tried before the archives.
int SetArchivePlainFilesFirst(int flag);

int InitializeArchiveManager();
int TerminateArchiveManager();
// Closes every open archive no file or enumeration holds.
void ReleaseIdleArchives();
// Slot of the archive at the path, opened or shared (its count raised); -1.
int OpenArchiveByPath(int hint, const char* path, int wholeFile, int async);
// The absolute, upper-cased form of a path (null: the current directory);
// the result holds kArchivePathMax bytes; -1 when it does not fit.
int ConvertFullPathUpper(const char* path, char* result);
// 0 when an archive holds the path (its count raised by one); -1 when none
// does; -2 when the path cannot be made absolute. The archive path holds
// kArchiveSlotPathMax bytes, the inner path kArchivePathMax.
int MatchArchivePath(const char* path, int* slot, char* archivePath, char* innerPath);

// The archive-aware set, slot by slot. Its file handle is the index in the
// open-file table with the top four bits set.
StreamHandle ArchiveFileOpen(const char* path, int useCache, int unused, int async);
int ArchiveFileClose(StreamHandle file);
int32_t ArchiveFileTell(StreamHandle file);
int ArchiveFileSeek(StreamHandle file, int32_t offset, int origin);
size_t ArchiveFileRead(void* buffer, size_t elementSize, size_t count, StreamHandle file);
int ArchiveFileEof(StreamHandle file);
int ArchiveFileIdleCheck(StreamHandle file);
int ArchiveFileSetCurrentDir(const char* path);
int ArchiveFileGetCurrentDir(char* buffer);
FindHandle ArchiveFileFindFirst(const char* pattern, FileFindInfo* info);
int ArchiveFileFindNext(FindHandle find, FileFindInfo* info);
int ArchiveFileFindClose(FindHandle find);

const FileFunctionTable* GetArchiveFileFunctions();

// What the table holds: the reference count of a slot (-1 when empty).
int GetArchiveReferenceCount(int slot);

}  // namespace zt
