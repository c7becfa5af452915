/*
 * Gives stdio-like reading over one entry of an open archive, and steps through a directory's
 * entries by wildcard. OpenArchiveStream settles where later reads take their bytes: a decoded
 * buffer, the archive's memory image, or a file handle of the stream's own. With async set, work
 * on bytes read from the file is put off and recorded in the stream; ArchiveStreamIdleCheck
 * finishes it, and read, seek, tell, end test and close first wait for that. Enumeration keeps its
 * place in ArchiveFindState, and matches upper-cased names while handing out the stored ones.
 */
#include "engine/files/archive_stream.h"

#include <cstring>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/numbers.h"
#include "engine/base/text.h"

namespace zt {

namespace {

// No token decodes to more than 8195 bytes and none takes fewer than two:
// a block announcing more than this per byte cannot be sound.
constexpr uint64_t kMaxLzExpansion = 4098;

void LogDamagedEntry(const ArchiveStream* s, const char* name) {
  WriteLogFmt("アーカイブファイル %s 内のファイル %s が壊れています", s->archive->path, name);
}

bool FromFile(const ArchiveStream* s) { return !s->archive->memoryImage; }

// Deciphers and decodes a compressed block read from the file into the
// decoded buffer; frees the block.
bool FinishDecode(ArchiveStream* s, uint64_t offset, uint32_t bytes) {
  // Deciphers in place. The block's file offset goes along with the key, so it must be the offset
  // the bytes were read from.
  XorArchiveData(bytes, s->compressed, offset, s->archive->key);
  // The decoder must yield exactly the size the entry states; a shorter result counts as damage
  // too.
  bool ok = DecodeArchiveLz(s->compressed, bytes, s->decoded, s->entry.size) == s->entry.size;
  MemFree(s->compressed);
  s->compressed = nullptr;
  return ok;
}

// Blocks the calling thread, polling about once a millisecond until nothing is deferred.
void CompleteDeferred(ArchiveStream* s) {
  while (!ArchiveStreamIdleCheck(s)) plat::Sleep(1);
}

}  // namespace

int OpenArchiveStream(ArchiveStream* s, ArchiveRecord* archive, const char* name, int async) {
  std::memset(s, 0, sizeof *s);
  CompleteArchiveLoad(archive);
  s->archive = archive;
  if (!FindArchiveFile(archive, name, &s->entry)) return -1;
  uint64_t offset;
  uint32_t bytes;
  bool compressed = IsArchiveEntryCompressed(archive, s->entry);
  // The size check runs before the allocation, so a damaged entry cannot demand a huge buffer: a
  // 10-byte block may announce at most 10 * 4098 = 40980 bytes. The product is taken in 64 bits
  // because it could overflow 32.
  if (!GetArchiveEntrySpan(archive, s->entry, &offset, &bytes) ||
      (compressed && (bytes < kArchiveLzHeadSize || s->entry.size > static_cast<uint64_t>(bytes) * kMaxLzExpansion))) {
    LogDamagedEntry(s, name);
    return -1;
  }
  // An archive held in memory is read from its image; one read from its
  // file is read through a handle of the stream's own.
  if (FromFile(s)) {
    s->file = OpenFileDirect(archive->path, 0, 1, 0);
    if (!s->file) return -1;
  }
  s->async = async ? 1 : 0;
  if (compressed) {
    bool damaged = false;
    // An empty entry still gets one byte, since a non-null decoded buffer is what marks the stream
    // as compressed for later reads.
    s->decoded = static_cast<unsigned char*>(MemAlloc(s->entry.size ? s->entry.size : 1));
    bool ok = s->decoded != nullptr;
    if (ok && !FromFile(s)) {
      damaged = DecodeArchiveLz(archive->image + offset, bytes, s->decoded, s->entry.size) != s->entry.size;
      ok = !damaged;
    } else if (ok) {
      s->compressed = static_cast<unsigned char*>(MemAlloc(bytes));
      ok = s->compressed && SeekFileDirect(s->file, static_cast<int32_t>(offset), 0) == 0 &&
           ReadFileDirect(s->compressed, bytes, 1, s->file) == 1;
      // Open reports success here before the block has been decoded, so damage shows only at a
      // later idle check.
      if (ok && s->async) {
        s->deferred = kArchiveDeferredDecode;
        s->deferredOffset = offset;
        s->deferredBytes = bytes;
      } else if (ok) {
        damaged = !FinishDecode(s, offset, bytes);
        ok = !damaged;
      }
    }
    // Damage is logged before the stream is cleared, as the message takes the path from
    // s->archive. Failed allocations and failed reads get no message. FinishDecode nulls the
    // compressed pointer after freeing it, so it is not freed twice.
    if (!ok) {
      if (damaged) LogDamagedEntry(s, name);
      if (s->compressed) MemFree(s->compressed);
      if (s->decoded) MemFree(s->decoded);
      if (s->file) CloseFileDirect(s->file);
      std::memset(s, 0, sizeof *s);
      return -1;
    }
  }
  return 0;
}

size_t ArchiveStreamRead(ArchiveStream* s, void* buffer, size_t bytes) {
  CompleteDeferred(s);
  // The end flag is set by a read that starts at the end, not by one that reaches it. With 10
  // bytes left, a request for 16 returns 10 and leaves the flag clear; the next returns 0 and sets
  // it.
  if (s->endFlag) return 0;
  if (s->position >= s->entry.size) {
    s->endFlag = 1;
    return 0;
  }
  size_t left = s->entry.size - s->position;
  uint32_t n = static_cast<uint32_t>(bytes < left ? bytes : left);
  uint64_t at = static_cast<uint64_t>(s->archive->header.dataStart) + s->entry.dataOffset + s->position;
  if (s->decoded) {
    std::memcpy(buffer, s->decoded + s->position, n);
  } else if (!FromFile(s)) {
    std::memcpy(buffer, s->archive->image + at, n);
  } else {
    // Consecutive reads find the handle already in place and skip the seek.
    if (static_cast<uint64_t>(TellFileDirect(s->file)) != at &&
        SeekFileDirect(s->file, static_cast<int32_t>(at), 0) != 0) {
      return 0;
    }
    // A failed read returns 0 with position and end flag untouched, so 0 without the end flag
    // means failure when bytes were asked for.
    if (n > 0 && ReadFileDirect(buffer, n, 1, s->file) != 1) return 0;
    if (s->async) {
      s->deferred = kArchiveDeferredDecipher;
      s->deferredOffset = at;
      // The caller's buffer is kept by address: it must stay alive, and its content is not usable,
      // until the idle check returns 1 or another call on the stream completes the work.
      s->deferredDestination = static_cast<unsigned char*>(buffer);
      s->deferredBytes = n;
    } else {
      XorArchiveData(n, buffer, at, s->archive->key);
    }
  }
  s->position += n;
  s->endFlag = 0;
  return n;
}

int ArchiveStreamSeek(ArchiveStream* s, int32_t offset, int origin) {
  CompleteDeferred(s);
  int64_t base = origin == 1   ? static_cast<int64_t>(s->position)
                 : origin == 2 ? static_cast<int64_t>(s->entry.size)
                               : 0;
  // Computed in 64 bits and clamped to the entry: at position 90 of 100, moving 20 forward gives
  // 110, which becomes 100. The call succeeds regardless.
  int64_t position = base + offset;
  if (position < 0) position = 0;
  if (position > static_cast<int64_t>(s->entry.size)) position = s->entry.size;
  s->position = static_cast<uint32_t>(position);
  s->endFlag = 0;
  return 0;
}

int32_t ArchiveStreamTell(ArchiveStream* s) {
  CompleteDeferred(s);
  return static_cast<int32_t>(s->position);
}

int ArchiveStreamEof(ArchiveStream* s) {
  CompleteDeferred(s);
  return s->endFlag ? -1 : 0;
}

int ArchiveStreamIdleCheck(ArchiveStream* s) {
  if (!s->async || s->deferred == kArchiveDeferredNone) return 1;
  if (s->file && !IdleCheckFileDirect(s->file)) return 0;
  if (s->deferred == kArchiveDeferredDecode) {
    // Decoding runs on the thread that makes this call, once the file is idle.
    if (!FinishDecode(s, s->deferredOffset, s->deferredBytes)) {
      // Nothing of a damaged file is handed out.
      WriteLogFmt("アーカイブファイル %s 内のファイルが壊れています", s->archive->path);
      // Open has already succeeded, so the entry is turned into an empty one: the next read
      // returns 0 and sets the end flag.
      s->entry.size = 0;
      s->position = 0;
    }
  } else {
    XorArchiveData(s->deferredBytes, s->deferredDestination, s->deferredOffset, s->archive->key);
  }
  s->deferred = kArchiveDeferredNone;
  return 1;
}

int CloseArchiveStream(ArchiveStream* s) {
  // Must come before the frees, as a pending read may still be filling the compressed block. A
  // deferred decipher is also still applied to the caller's buffer here.
  CompleteDeferred(s);
  if (s->decoded) MemFree(s->decoded);
  if (s->compressed) MemFree(s->compressed);
  if (s->file) CloseFileDirect(s->file);
  std::memset(s, 0, sizeof *s);
  return 0;
}

// ---------------------------------------------------------------- wildcards and enumeration

int SplitArchivePath(const char* path, const ArchiveRecord* archive, char* name, char* directory) {
  const char* last = nullptr;
  // Steps by whole characters, so a double-byte character whose second byte equals '\' is not
  // taken for a separator.
  for (const char* p = path; *p; p += CharBytesAt(p, archive->charSet)) {
    if (*p == '\\' || *p == '/' || *p == ':') last = p;
  }
  const char* namePart = last ? last + 1 : path;
  size_t dirLength = last ? static_cast<size_t>(last - path) : 0;
  if (std::strlen(namePart) >= kPathBufferSize || dirLength >= kPathBufferSize) return -1;
  if (name) CopyText(name, namePart);
  if (directory) {
    std::memcpy(directory, path, dirLength);
    directory[dirLength] = 0;
  }
  return 0;
}

int MatchWildcard(const char* name, const char* pattern, const ArchiveRecord* archive) {
  const char* n = name;
  const char* p = pattern;
  while (*p) {
    if (CharBytesAt(p, archive->charSet) == 2) {
      if (n[0] != p[0] || n[1] != p[1]) return -1;
      n += 2;
      p += 2;
    } else if (*p == '?') {
      if (!*n) return -1;
      ++n;
      ++p;
    } else if (*p == '*') {
      while (*p == '*') ++p;
      if (!*p) return 0;
      // Stops at the first occurrence only: "A.B.TXT" fails against "*.TXT", because '*' ends at
      // the first dot and 'B' then meets 'T'.
      while (*n != *p) {
        if (!*n) return -1;
        ++n;
      }
    } else {
      if (*n != *p) return -1;
      ++n;
      ++p;
    }
  }
  return *n ? -1 : 0;
}

ArchiveFindState* FindFirstArchiveEntry(ArchiveRecord* archive, const char* pattern, FileFindInfo* info) {
  CompleteArchiveLoad(archive);
  auto* state = static_cast<ArchiveFindState*>(MemCalloc(sizeof(ArchiveFindState)));
  if (!state) return nullptr;
  char directory[kPathBufferSize];
  state->archive = archive;
  if (SplitArchivePath(pattern, archive, state->pattern, directory) != 0) {
    MemFree(state);
    return nullptr;
  }
  MakeTextUpperWithCharSet(state->pattern, archive->charSet);
  MakeTextUpperWithCharSet(directory, archive->charSet);
  state->directory = archive->currentDir;
  if (directory[0]) {
    // ChangeArchiveDirectory works on the archive's own current directory, so that is put back on
    // both outcomes; the search keeps the directory found in its state.
    uint32_t remembered = archive->currentDir;
    if (ChangeArchiveDirectory(archive, directory, 1, nullptr) != 0) {
      archive->currentDir = remembered;
      MemFree(state);
      return nullptr;
    }
    state->directory = archive->currentDir;
    archive->currentDir = remembered;
  }
  state->index = 0;
  if (FindNextArchiveEntry(state, info) != 0) {
    MemFree(state);
    return nullptr;
  }
  // FindNextArchiveEntry leaves the index on the hit; without this step the next call would return
  // the same entry again.
  state->index++;
  return state;
}

int FindNextArchiveEntry(ArchiveFindState* state, FileFindInfo* info) {
  const ArchiveRecord* archive = state->archive;
  ArchiveDirEntry dir;
  if (!GetArchiveDirEntry(archive, state->directory, &dir)) return -1;
  // Indices start with "." and, below the root, "..", before the real entries: index 5 is entry 4
  // in the root and entry 3 elsewhere.
  uint32_t virtualCount = dir.parent == kArchiveNoParent ? 1 : 2;
  for (uint32_t i = state->index;; ++i) {
    if (i < virtualCount) {
      const char* dots = i == 0 ? "." : "..";
      if (MatchWildcard(dots, state->pattern, archive) != 0) continue;
      if (info) {
        std::memset(info, 0, sizeof *info);
        CopyText(info->name, dots);
        info->isDirectory = 1;
      }
      state->index = i;
      return 0;
    }
    ArchiveFileEntry e;
    if (!GetArchiveFileEntry(archive, dir, i - virtualCount, &e)) return -1;
    uint16_t units;
    const unsigned char* upper = GetArchiveUpperName(archive, e, &units, nullptr);
    const char* stored = GetArchiveStoredName(archive, e);
    if (!upper || !stored) continue;
    char upperName[kArchiveNameMax];
    size_t n = static_cast<size_t>(units) * 4;
    // Four bytes per unit, cut to leave room for the terminator MatchWildcard relies on.
    if (n >= sizeof upperName) n = sizeof upperName - 1;
    std::memcpy(upperName, upper, n);
    upperName[n] = 0;
    if (MatchWildcard(upperName, state->pattern, archive) != 0) continue;
    if (info) {
      std::memset(info, 0, sizeof *info);
      CopyTextN(info->name, stored, static_cast<int>(sizeof info->name) - 1);
      info->isDirectory = (e.attributes & kArchiveDirectoryAttribute) ? 1 : 0;
      info->sizeLow = e.size;
      info->sizeHigh = 0;
      ConvertFileTimeToLocalDate(&e.creationTime, info->creationTime);
      ConvertFileTimeToLocalDate(&e.lastWriteTime, info->lastWriteTime);
    }
    state->index = i;
    return 0;
  }
}

}  // namespace zt
