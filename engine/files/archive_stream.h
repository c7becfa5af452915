// Single files of an open archive read as byte streams, and wildcard
// enumeration of an archive directory. Compressed files are decoded whole at
// open; stored files are read straight from the archive (file or image).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/files/archive.h"
#include "engine/files/files.h"

namespace zt {

enum ArchiveDeferred {
  kArchiveDeferredNone = 0,
  kArchiveDeferredDecode = 1,    // compressed block read, not yet deciphered and decoded
  kArchiveDeferredDecipher = 2,  // stored bytes read, not yet deciphered
};

struct ArchiveStream {
  ArchiveRecord* archive;
  ArchiveFileEntry entry;
  unsigned char* decoded;     // the whole decoded file, for compressed entries
  unsigned char* compressed;  // while a deferred decode is pending
  DirectFileRecord* file;     // the stream's own handle on the archive file
  int endFlag;
  uint32_t position;
  int async;
  int deferred;
  uint64_t deferredOffset;  // file offset of the deferred piece
  unsigned char* deferredDestination;
  uint32_t deferredBytes;
};

struct ArchiveFindState {
  ArchiveRecord* archive;
  char pattern[kPathBufferSize];  // upper-cased
  uint32_t directory;             // directory record being enumerated
  uint32_t index;                 // next candidate
};

int OpenArchiveStream(ArchiveStream* stream, ArchiveRecord* archive, const char* name, int async);
size_t ArchiveStreamRead(ArchiveStream* stream, void* buffer, size_t bytes);
int ArchiveStreamSeek(ArchiveStream* stream, int32_t offset, int origin);
int32_t ArchiveStreamTell(ArchiveStream* stream);
int ArchiveStreamEof(ArchiveStream* stream);
int ArchiveStreamIdleCheck(ArchiveStream* stream);
int CloseArchiveStream(ArchiveStream* stream);

// Splits at the last '\', '/' or ':' (double-byte aware with the archive's
// character set). Outputs hold kPathBufferSize bytes; -1 when a part does
// not fit.
int SplitArchivePath(const char* path, const ArchiveRecord* archive, char* name, char* directory);
// 0 when the name matches the pattern: '?' one byte, '*' (a run counts as
// one) the rest when it ends the pattern, else the name up to the first
// occurrence of the next pattern byte (no backtracking).
int MatchWildcard(const char* name, const char* pattern, const ArchiveRecord* archive);

ArchiveFindState* FindFirstArchiveEntry(ArchiveRecord* archive, const char* pattern, FileFindInfo* info);
// The caller moves the state's index past a hit.
int FindNextArchiveEntry(ArchiveFindState* state, FileFindInfo* info);

}  // namespace zt
