/*
 * Lets paths that lead into an archive be opened, read and searched like plain files on disk. A
 * path is made absolute and upper-cased, then its leading folders are probed for an archive of the
 * same name plus the extension. Archives found this way sit in a slot table with reference counts;
 * open files and searches hold a slot number and go either to an archive stream or to the direct
 * file functions. An archive whose count falls to 0 stays open until idle slots are released. The
 * tables and the last-match cache are shared state, which opening, closing and starting a search
 * change under one lock.
 */
#include "engine/files/archive_manager.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/section_lock.h"
#include "engine/base/system_state.h"
#include "engine/base/text.h"
#include "engine/files/direct_file.h"
#include "engine/files/files_core.h"
#include "engine/files/path.h"
#include "platform/kernel/error_text.h"
#include "platform/kernel/kernel.h"

namespace zt {

namespace {

// What a search handle points to. inArchive selects the valid half: slot and state for a search in
// an archive, directFind for one on disk.
struct ArchiveFindRecord {
  int inArchive;
  int slot;
  FindHandle directFind;
  ArchiveFindState* state;
};

ArchiveManagerState& Archives() { return FilesCore().archives; }

// InitializeArchiveManager does not take initMutex itself, so it is held here across both the test
// and the call; two threads opening their first file cannot both set up the lock.
void EnsureInitialised() {
  std::lock_guard guard(Archives().initMutex);
  if (!Archives().initialised) InitializeArchiveManager();
}

const char* Extension() { return Archives().extensionLength ? Archives().extension : "ZTA"; }

// Lowers the count without closing anything; ReleaseIdleArchives does the closing. A slot number
// out of range, an empty slot and a count already at 0 are ignored.
void DropReference(int slot) {
  ArchiveSlot* s = (slot >= 0 && slot < kArchiveSlotCount) ? Archives().slots[slot] : nullptr;
  if (s && s->refCount > 0) s->refCount--;
}

// A file handle is kArchiveFileHandleBits with the table index in the low 28 bits, so index 5
// gives kArchiveFileHandleBits | 5. Other upper bits, an index past the table or an empty entry
// give null.
ArchiveOpenFile* FileOf(StreamHandle h) {
  uintptr_t v = static_cast<uintptr_t>(h);
  if ((v & ~static_cast<uintptr_t>(0x0FFFFFFF)) != kArchiveFileHandleBits) return nullptr;
  uintptr_t index = v & 0x0FFFFFFF;
  if (index >= static_cast<uintptr_t>(kArchiveOpenFileCount)) return nullptr;
  return Archives().files[index];
}

// 0 and -1 both mean no search. Any other value is the record's address itself, so a find handle
// must not be used after its close.
ArchiveFindRecord* FindOf(FindHandle h) {
  return (h == 0 || h == -1) ? nullptr : reinterpret_cast<ArchiveFindRecord*>(h);
}

// Appends text to a bounded buffer; false when it does not fit.
bool Append(char* buffer, size_t* length, size_t capacity, const char* text, size_t n) {
  // The extra 1 keeps room for the terminator: with capacity 8 and length 3, four more bytes fit
  // and five do not. On failure the buffer is left as it was.
  if (*length + n + 1 > capacity) return false;
  std::memcpy(buffer + *length, text, n);
  *length += n;
  buffer[*length] = 0;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- settings

int SetArchiveFileExtension(const char* extension) {
  // Null, empty or too long an extension clears the setting, and Extension() then falls back to
  // its default. The result is 0 in either case.
  size_t n = extension ? std::strlen(extension) : 0;
  if (n == 0 || n >= static_cast<size_t>(kArchiveExtensionMax)) {
    Archives().extension[0] = 0;
    Archives().extensionLength = 0;
  } else {
    std::memcpy(Archives().extension, extension, n + 1);
    Archives().extensionLength = static_cast<int>(n);
  }
  Archives().cachePrefixLength = 0;  // the cached archive carries the old extension
  return 0;
}

// Too long a key is refused and the previous one kept. Null or empty clears useKeyString, so
// archives are opened with a null key string. Archives already in the slot table are not reopened
// by a change here.
int SetArchiveKeyString(const char* keyString) {
  size_t n = keyString ? std::strlen(keyString) : 0;
  if (n >= static_cast<size_t>(kArchiveKeyStringMax)) return -1;
  std::memcpy(Archives().keyString, n ? keyString : "", n + 1);
  Archives().useKeyString = n ? 1 : 0;
  return 0;
}

// With the flag set, ArchiveFileOpen tries the disk before the archives; without it, the disk is
// tried only when no archive matches the path.
int SetArchivePlainFilesFirst(int flag) {
  Archives().plainFilesFirst = flag ? 1 : 0;
  return 0;
}

// ---------------------------------------------------------------- the archive table

int InitializeArchiveManager() {
  if (Archives().initialised) return -1;
  plat::InitializeCriticalSection(&Archives().lock);
  ReleaseIdleArchives();
  Archives().initialised = 1;
  return 0;
}

// Closes idle archives only; a slot with references stays in the table. Open files must be closed
// before this call, because ArchiveFileClose returns -1 once initialised is 0.
int TerminateArchiveManager() {
  std::lock_guard guard(Archives().initMutex);
  if (!Archives().initialised) return -1;
  ReleaseIdleArchives();
  plat::DeleteCriticalSection(&Archives().lock);
  Archives().initialised = 0;
  return 0;
}

void ReleaseIdleArchives() {
  ArchiveManagerState& archives = Archives();  // once: the loops below read it per slot
  for (int i = 0; i < kArchiveSlotCount; ++i) {
    ArchiveSlot* s = archives.slots[i];
    if (!s || s->refCount >= 1) continue;
    CloseArchive(&s->record);
    MemFree(s);
    archives.slots[i] = nullptr;
    archives.slotCount--;
    // The cached prefix named this archive. With length 0 the next lookup probes its path from the
    // start again.
    if (archives.cacheSlot == i) archives.cachePrefixLength = 0;
  }
}

// Returns the slot with one more reference, which the caller has to give back, or -1. Paths are
// compared byte for byte, so they must come in one form, as MatchArchivePath's upper-cased full
// paths do. wholeFile and async count only when the archive is not open yet.
int OpenArchiveByPath(int hint, const char* path, int wholeFile, int async) {
  ArchiveManagerState& archives = Archives();  // once: the loops below read it per slot
  // The hint is just a guess: its slot may have been emptied or reused since, hence the path
  // comparison.
  if (hint >= 0 && hint < kArchiveSlotCount && archives.slots[hint] &&
      std::strcmp(archives.slots[hint]->path, path) == 0) {
    archives.slots[hint]->refCount++;
    return hint;
  }
  // An empty slot does not end the search, since a later slot may already hold this path.
  int freeSlot = -1;
  for (int i = 0; i < kArchiveSlotCount; ++i) {
    ArchiveSlot* s = archives.slots[i];
    if (!s) {
      freeSlot = i;
      continue;
    }
    if (std::strcmp(s->path, path) == 0) {
      s->refCount++;
      return i;
    }
  }
  // A full table is the point where idle archives get closed; if all slots are still referenced,
  // the open fails.
  if (archives.slotCount >= kArchiveSlotCount || freeSlot < 0) {
    ReleaseIdleArchives();
    freeSlot = -1;
    for (int i = 0; i < kArchiveSlotCount && freeSlot < 0; ++i) {
      if (!archives.slots[i]) freeSlot = i;
    }
    if (freeSlot < 0) return -1;
  }
  // The stored path is the key of later lookups, so it has to fit whole with its terminator.
  if (std::strlen(path) >= static_cast<size_t>(kArchiveSlotPathMax)) return -1;
  auto* s = static_cast<ArchiveSlot*>(MemCalloc(sizeof(ArchiveSlot)));
  if (!s) return -1;
  const char* key = archives.useKeyString ? archives.keyString : nullptr;
  int opened =
      wholeFile ? OpenArchiveImageFromFile(&s->record, path, key, async) : OpenArchiveFile(&s->record, path, key);
  // The slot enters the table after a successful open, so a failure here leaves the table and its
  // count untouched.
  if (opened != 0) {
    MemFree(s);
    return -1;
  }
  s->refCount = 1;
  CopyText(s->path, path);
  archives.slots[freeSlot] = s;
  archives.slotCount++;
  return freeSlot;
}

// 0 is an archive that is open but idle; -1 is an empty or invalid slot.
int GetArchiveReferenceCount(int slot) {
  if (slot < 0 || slot >= kArchiveSlotCount || !Archives().slots[slot]) return -1;
  return Archives().slots[slot]->refCount;
}

// ---------------------------------------------------------------- paths

int ConvertFullPathUpper(const char* path, char* result) {
  // A null path gives the current directory. The result buffer must hold kArchivePathMax bytes.
  // Upper-casing lets the plain byte comparisons of archive paths ignore letter case.
  char current[kPathBufferSize];
  plat::DWORD n = plat::GetCurrentDirectoryA(kPathBufferSize, current);
  if (n == 0 || n >= static_cast<plat::DWORD>(kPathBufferSize)) return -1;
  if (!path) {
    CopyText(result, current);
  } else if (ResolveFullPath(path, current, result, kArchivePathMax) < 0) {
    return -1;
  }
  MakeTextUpper(result);
  return 0;
}

// 0 is a match, and the caller then owns one reference to the slot; -1 means no archive on the
// path, -2 that the path could not be resolved. Callers go to the disk on -1 but not on -2. Each
// output pointer may be null. It changes the shared cache and slot table, so both callers here
// hold the lock.
int MatchArchivePath(const char* path, int* slot, char* archivePath, char* innerPath) {
  char full[kArchivePathMax];
  if (ConvertFullPathUpper(path, full) != 0) return -2;
  const int charSet = EngineCharSet();

  // Example: with "C:\GAME\DATA.ZTA" cached, the prefix is 12. "C:\GAME\DATA\BGM\A.OGG" has the
  // same 12 characters and a separator at 12, so the inner path is "BGM\A.OGG".
  // "C:\GAME\DATA2\A.OGG" has '2' there and is not taken.
  int prefix = Archives().cachePrefixLength;
  if (prefix > 0 && std::strncmp(full, Archives().cachePath, static_cast<size_t>(prefix)) == 0 &&
      IsPathSeparator(full[prefix])) {
    int s = OpenArchiveByPath(Archives().cacheSlot, Archives().cachePath, 0, 0);
    if (s < 0) return -1;
    // The archive may have been opened again in another slot than the hint.
    Archives().cacheSlot = s;
    if (slot) *slot = s;
    if (archivePath) CopyText(archivePath, Archives().cachePath);
    if (innerPath) CopyText(innerPath, full + prefix + 1);
    return 0;
  }

  const char* p = full;
  // The two leading backslashes of a network path would otherwise read as an empty component and
  // end the search at once.
  if (full[0] == '\\' && full[1] == '\\') p += 2;
  const char* ext = Extension();
  // Probes from the shortest prefix on: "C:\GAME\DATA\A.PNG" tries "C:.ZTA", "C:\GAME.ZTA", then
  // "C:\GAME\DATA.ZTA". The first one that opens wins, so an outer archive hides one deeper in the
  // path.
  for (;;) {
    // The scan moves by whole characters, because the second byte of a Shift-JIS character can
    // have the value of a backslash.
    const char* start = p;
    while (*p && !IsPathSeparator(*p)) p += CharBytesAt(p, charSet);
    if (!*p || p == start) return -1;  // the last component is never probed
    char candidate[kArchiveSlotPathMax];
    size_t prefixLength = static_cast<size_t>(p - full);
    size_t length = 0;
    candidate[0] = 0;
    if (Append(candidate, &length, sizeof candidate, full, prefixLength) &&
        Append(candidate, &length, sizeof candidate, ".", 1) &&
        Append(candidate, &length, sizeof candidate, ext, std::strlen(ext))) {
      int s = OpenArchiveByPath(-1, candidate, 0, 0);
      if (s >= 0) {
        CopyText(Archives().cachePath, candidate);
        // The length leaves out the extension, as later paths continue with a separator after the
        // folder name.
        Archives().cachePrefixLength = static_cast<int>(prefixLength);
        Archives().cacheSlot = s;
        if (slot) *slot = s;
        if (archivePath) CopyText(archivePath, candidate);
        if (innerPath) CopyText(innerPath, p + 1);
        return 0;
      }
    }
    ++p;
  }
}

// ---------------------------------------------------------------- data folders

namespace {

// System messages end in a line break, which is cut off here. When no text is left, the error
// number stands in for it.
void SetSystemReason(plat::DWORD error, DataFolderCheck* check) {
  plat::DWORD n = plat::FormatMessageA(plat::FORMAT_MESSAGE_FROM_SYSTEM | plat::FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                       error, 0, check->reason, sizeof check->reason, nullptr);
  while (n > 0 && (check->reason[n - 1] == '\n' || check->reason[n - 1] == '\r')) check->reason[--n] = 0;
  if (n == 0) std::snprintf(check->reason, sizeof check->reason, "system error %lu", static_cast<unsigned long>(error));
}

int FailCheck(DataFolderCheck* check, DataFolderState state, const char* reason) {
  check->state = state;
  CopyTextN(check->reason, reason, static_cast<int>(sizeof check->reason) - 1);
  return -1;
}

}  // namespace

// Returns 0 when the folder's data can be used, from an archive or as plain files, else -1 with
// state and reason. An archive that opens but fails its member check is reported at once; one that
// does not open still lets a plain folder succeed. result may be null.
int CheckDataFolder(const char* folder, DataFolderCheck* result) {
  DataFolderCheck unused;
  DataFolderCheck* check = result ? result : &unused;
  *check = DataFolderCheck{};
  char archive[kPathBufferSize], pattern[kPathBufferSize];
  // snprintf returns the length the full text needs, so a value of the buffer size or more means
  // it was cut.
  if (!folder || !*folder ||
      std::snprintf(archive, sizeof archive, "%s.%s", folder, Extension()) >= static_cast<int>(sizeof archive) ||
      std::snprintf(pattern, sizeof pattern, "%s\\*", folder) >= static_cast<int>(sizeof pattern))
    return FailCheck(check, DataFolderState::kMissing, "");

  // The archive as the file functions open it: from its file, with the
  // manager's key.
  plat::HANDLE file = plat::CreateFileA(archive, plat::GENERIC_READ, plat::FILE_SHARE_READ, nullptr,
                                        plat::OPEN_EXISTING, plat::FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool archiveThere = file != plat::INVALID_HANDLE_VALUE;
  // Read straight away, since later system calls can replace the last error. This probe exists to
  // learn why the archive cannot be opened.
  const plat::DWORD archiveError = archiveThere ? 0 : plat::GetLastError();
  if (archiveThere) {
    plat::CloseHandle(file);
    // A local record, outside the slot table, so the check takes no reference and leaves the cache
    // alone.
    ArchiveRecord record;
    InitArchiveRecord(&record);
    if (OpenArchiveFile(&record, archive, Archives().useKeyString ? Archives().keyString : nullptr) == 0) {
      const char* wrong = CheckArchiveMembers(&record);
      CloseArchive(&record);
      if (wrong) return FailCheck(check, DataFolderState::kArchiveDamaged, wrong);
      check->state = DataFolderState::kArchive;
      return 0;
    }
  }

  // Without an archive that opens, paths under the folder are plain files.
  FileFindInfo info;
  FindHandle find = FindFirstFileDirect(pattern, &info);
  if (find != -1) {
    FindCloseDirect(find);
    check->state = DataFolderState::kFolder;
    return 0;
  }
  // Saved before GetFileAttributesA below can overwrite it.
  const plat::DWORD folderError = plat::GetLastError();
  if (archiveThere)
    return FailCheck(check, DataFolderState::kArchiveDamaged, "it does not open as an archive, or it is cut short");
  // The two not-found errors just mean there is no archive. Any other, such as denied access,
  // means one may exist but cannot be read.
  if (archiveError != plat::ERROR_FILE_NOT_FOUND && archiveError != plat::ERROR_PATH_NOT_FOUND) {
    check->state = DataFolderState::kArchiveUnreadable;
    SetSystemReason(archiveError, check);
    return -1;
  }
  // Tells a folder that exists but could not be listed from one that is not there.
  const plat::DWORD attributes = plat::GetFileAttributesA(folder);
  if (attributes != plat::INVALID_FILE_ATTRIBUTES && (attributes & plat::FILE_ATTRIBUTE_DIRECTORY)) {
    check->state = DataFolderState::kFolderUnreadable;
    SetSystemReason(folderError, check);
    return -1;
  }
  return FailCheck(check, DataFolderState::kMissing, "");
}

// ---------------------------------------------------------------- the archive-aware set

StreamHandle ArchiveFileOpen(const char* path, int useCache, int unused, int async) {
  // Returns 0 on failure. The lock is held from the search for a free entry until the entry is
  // filled, so two opens cannot take the same index.
  if (!path) return 0;
  EnsureInitialised();
  ArchiveManagerState& archives = Archives();  // once: the search below reads it per file
  SectionLock lock(archives.lock);
  if (archives.fileCount >= kArchiveOpenFileCount) {
    WriteLog("同時に開けるファイルの数が限界を超えました\n");
    return 0;
  }
  int index = 0;
  while (index < kArchiveOpenFileCount && archives.files[index]) ++index;
  if (index == kArchiveOpenFileCount) return 0;
  auto* f = static_cast<ArchiveOpenFile*>(MemCalloc(sizeof(ArchiveOpenFile)));
  if (!f) {
    WriteLog("ファイルの情報を格納するメモリの確保に失敗しました\n");
    return 0;
  }
  bool opened = false;
  if (archives.plainFilesFirst) {
    f->direct = OpenFileDirect(path, useCache, unused, async);
    opened = f->direct != nullptr;
  }
  if (!opened) {
    char inner[kArchivePathMax];
    int slot = -1;
    int match = MatchArchivePath(path, &slot, nullptr, inner);
    if (match == 0) {
      f->inArchive = 1;
      f->slot = slot;
      if (OpenArchiveStream(&f->stream, &archives.slots[slot]->record, inner, async) == 0) {
        opened = true;
      } else {
        DropReference(slot);  // a name missing in the archive is not looked for elsewhere
      }
    } else if (match == -1 && !archives.plainFilesFirst) {
      // With plainFilesFirst set the disk has already been tried above, so it is not tried again.
      f->direct = OpenFileDirect(path, useCache, unused, async);
      opened = f->direct != nullptr;
    }
  }
  if (!opened) {
    MemFree(f);
    return 0;
  }
  archives.files[index] = f;
  archives.fileCount++;
  return static_cast<StreamHandle>(kArchiveFileHandleBits | static_cast<uint32_t>(index));
}

int ArchiveFileClose(StreamHandle h) {
  // The lock exists only while the manager is initialised, so this test has to come before it is
  // taken.
  if (!Archives().initialised) return -1;
  SectionLock lock(Archives().lock);
  ArchiveOpenFile* f = FileOf(h);
  if (!f) return -1;
  if (f->inArchive) {
    // This lowers the count but does not close the archive, so its record is still there for
    // CloseArchiveStream.
    DropReference(f->slot);
    CloseArchiveStream(&f->stream);
  } else {
    CloseFileDirect(f->direct);
  }
  MemFree(f);
  // The index is free for the next open, which may hand out the same handle value again.
  Archives().files[static_cast<uintptr_t>(h) & 0x0FFFFFFF] = nullptr;
  Archives().fileCount--;
  return 0;
}

// Like the other calls on an open file below, this takes no lock and passes the call to the stream
// or the direct file; a handle that names no open file gives -1.
int32_t ArchiveFileTell(StreamHandle h) {
  ArchiveOpenFile* f = FileOf(h);
  if (!f) return -1;
  return f->inArchive ? ArchiveStreamTell(&f->stream) : TellFileDirect(f->direct);
}

int ArchiveFileSeek(StreamHandle h, int32_t offset, int origin) {
  ArchiveOpenFile* f = FileOf(h);
  if (!f) return -1;
  return f->inArchive ? ArchiveStreamSeek(&f->stream, offset, origin) : SeekFileDirect(f->direct, offset, origin);
}

size_t ArchiveFileRead(void* buffer, size_t elementSize, size_t count, StreamHandle h) {
  ArchiveOpenFile* f = FileOf(h);
  if (!f) return 0;  // an element count: nothing was read
  if (!f->inArchive) return ReadFileDirect(buffer, elementSize, count, f->direct);
  // Also keeps the two divisions below from dividing by zero.
  if (elementSize == 0) return 0;
  // Lowers the count so that the product cannot overflow. The division afterwards drops a partial
  // element: 30 bytes read at size 4 count as 7.
  if (count > SIZE_MAX / elementSize) count = SIZE_MAX / elementSize;
  return ArchiveStreamRead(&f->stream, buffer, elementSize * count) / elementSize;
}

int ArchiveFileEof(StreamHandle h) {
  ArchiveOpenFile* f = FileOf(h);
  if (!f) return -1;
  return f->inArchive ? ArchiveStreamEof(&f->stream) : EofFileDirect(f->direct);
}

int ArchiveFileIdleCheck(StreamHandle h) {
  ArchiveOpenFile* f = FileOf(h);
  if (!f) return -1;
  return f->inArchive ? ArchiveStreamIdleCheck(&f->stream) : IdleCheckFileDirect(f->direct);
}

int ArchiveFileSetCurrentDir(const char* path) { return plat::SetCurrentDirectoryA(path) ? 0 : -1; }

// The buffer must hold 256 bytes. A longer directory makes the system return the size it needs,
// which counts as failure and leaves an empty string.
int ArchiveFileGetCurrentDir(char* buffer) {
  plat::DWORD n = plat::GetCurrentDirectoryA(256, buffer);
  if (n == 0 || n >= 256) {
    buffer[0] = 0;
    return -1;
  }
  return 0;
}

// Returns -1 when nothing is found. plainFilesFirst plays no part here: if an archive matches the
// pattern's folder, it alone is searched, and the disk is used only when none matches.
FindHandle ArchiveFileFindFirst(const char* pattern, FileFindInfo* info) {
  if (!pattern) return -1;
  EnsureInitialised();
  auto* r = static_cast<ArchiveFindRecord*>(MemCalloc(sizeof(ArchiveFindRecord)));
  if (!r) {
    // Said here: to the caller a search that could not start reads as one
    // that found nothing.
    WriteLog("ファイル検索の情報を格納するメモリの確保に失敗しました\n");
    return -1;
  }
  bool found = false;
  {
    // The search moves the archive's current directory and takes a
    // reference: both change under the lock.
    SectionLock lock(Archives().lock);
    char inner[kArchivePathMax];
    int slot = -1;
    int match = MatchArchivePath(pattern, &slot, nullptr, inner);
    if (match == 0) {
      r->inArchive = 1;
      r->slot = slot;
      r->state = FindFirstArchiveEntry(&Archives().slots[slot]->record, inner, info);
      found = r->state != nullptr;
      // A successful search keeps its reference until ArchiveFileFindClose, so the archive cannot
      // be released as idle in between.
      if (!found) DropReference(slot);
    } else if (match == -1) {
      r->directFind = FindFirstFileDirect(pattern, info);
      found = r->directFind != -1;
    }
  }
  if (!found) {
    MemFree(r);
    return -1;
  }
  return reinterpret_cast<FindHandle>(r);
}

int ArchiveFileFindNext(FindHandle find, FileFindInfo* info) {
  ArchiveFindRecord* r = FindOf(find);
  if (!r) return -1;
  if (!r->inArchive) return FindNextFileDirect(r->directFind, info);
  if (FindNextArchiveEntry(r->state, info) != 0) return -1;
  // The index moves on here after an entry was delivered; a failed call returns before this step.
  r->state->index++;
  return 0;
}

int ArchiveFileFindClose(FindHandle find) {
  ArchiveFindRecord* r = FindOf(find);
  if (!r) return -1;
  if (r->inArchive) {
    // The state belongs to this search alone and is freed outside the lock; the shared reference
    // count is what needs it.
    MemFree(r->state);
    SectionLock lock(Archives().lock);
    DropReference(r->slot);
  } else {
    FindCloseDirect(r->directFind);
  }
  MemFree(r);
  return 0;
}

const FileFunctionTable* GetArchiveFileFunctions() {
  // The entries are matched by position, so their order must follow the fields of
  // FileFunctionTable. Being static, the table stays valid after the return.
  static const FileFunctionTable table = {
      // clang-format off
      ArchiveFileOpen,          ArchiveFileClose,         ArchiveFileTell,     ArchiveFileSeek,
      ArchiveFileRead,          ArchiveFileEof,           ArchiveFileIdleCheck, ArchiveFileSetCurrentDir,
      ArchiveFileGetCurrentDir, ArchiveFileFindFirst,     ArchiveFileFindNext, ArchiveFileFindClose,
      // clang-format on
  };
  return &table;
}

}  // namespace zt
