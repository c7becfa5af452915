// The archive manager: archives stand in place of folders, under the
// folder's name with the archive extension added ("ZTA" unless set). Open
// archives are shared by path with reference counts; a path is mapped onto an
// archive by probing each leading folder of its absolute form. The
// archive-aware file set reads a path that lies under an archive from that
// archive only, and any other path as a plain file.
#pragma once

#include <cstddef>
#include <cstdint>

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
