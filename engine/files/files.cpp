// The engine's file function table, its forwarders, the file-stream table,
// the "ファイル" handle type and temporary files.
#include "engine/files/files.h"
#include "engine/files/path.h"

#include <cstring>

#include "engine/base/memory.h"
#include "engine/base/system_state.h"
#include "engine/base/text.h"
#include "engine/files/archive_manager.h"
#include "engine/files/direct_file.h"
#include "engine/files/files_core.h"

namespace zt {

namespace {

// Holds the forwarders, not the functions of one set, so streams follow a table change. The order
// must be that of the fields in StreamFunctions.
const StreamFunctions kFileStreamFunctions = {
    FileTell, FileSeek, FileReadData, FileEof, FileIdleCheck, FileClose,
};

int CreateFileHandleRecord(HandleHeader*) { return 0; }

// The cast relies on the header being the first member of the record. A record whose file is 0 has
// nothing to close.
int DeleteFileHandleRecord(HandleHeader* header) {
  auto* record = reinterpret_cast<FileHandleRecord*>(header);
  if (record->file != 0) {
    FileClose(record->file);
    record->file = 0;
  }
  return 0;
}

}  // namespace

// The slots are copied, so the given table need not outlive the call. Handles carry no mark of the
// set that made them: one opened before a change would be passed to the new set's functions, so
// close open files first.
int SetFileFunctionTable(const FileFunctionTable* table) {
  if (!table) table = SystemCore().plainFiles ? GetDirectFileFunctions() : GetArchiveFileFunctions();
  FilesCore().functions = *table;
  return 0;
}

// Gives the live table, not a copy: writing a slot through it changes what the forwarders call
// next.
FileFunctionTable* GetFileFunctionTable() { return &FilesCore().functions; }
const StreamFunctions* GetFileStreamFunctions() { return &kFileStreamFunctions; }

StreamHandle FileOpen(const char* path, int useCache, int unused, int async) {
  return FilesCore().functions.Open(path, useCache, unused, async);
}
int FileClose(StreamHandle file) { return FilesCore().functions.Close(file); }
int32_t FileTell(StreamHandle file) { return FilesCore().functions.Tell(file); }
int FileSeek(StreamHandle file, int32_t offset, int origin) { return FilesCore().functions.Seek(file, offset, origin); }
size_t FileReadData(void* buffer, size_t elementSize, size_t count, StreamHandle file) {
  return FilesCore().functions.Read(buffer, elementSize, count, file);
}
int FileEof(StreamHandle file) { return FilesCore().functions.Eof(file); }
int FileIdleCheck(StreamHandle file) { return FilesCore().functions.IdleCheck(file); }
// The slot is called without a test. A table with null folder slots, such as the memory-stream
// one, must not be installed when the folder forwarders are used.
int FileSetCurrentDir(const char* path) { return FilesCore().functions.SetCurrentDir(path); }
int FileGetCurrentDir(char* buffer) { return FilesCore().functions.GetCurrentDir(buffer); }
FindHandle FileFindFirst(const char* pattern, FileFindInfo* info) {
  return FilesCore().functions.FindFirst(pattern, info);
}
int FileFindClose(FindHandle find) { return FilesCore().functions.FindClose(find); }

int InitFileHandles() {
  // A second call without TermFileHandles in between gives -1 and leaves the existing handles
  // alone.
  if (FilesCore().fileHandles.initialised) return -1;
  return InitHandleManager(&FilesCore().fileHandles, HandleTypeBits(kHandleFile), sizeof(FileHandleRecord), 32768,
                           CreateFileHandleRecord, DeleteFileHandleRecord, "ファイル");
}

int TermFileHandles() {
  if (!FilesCore().fileHandles.initialised) return -1;
  return TermHandleManager(&FilesCore().fileHandles);
}

HandleManager* GetFileHandleManager() { return &FilesCore().fileHandles; }

// Every failure after the name request deletes the file again, because that request has already
// created it.
plat::HANDLE CreateTempFile(char* pathOut) {
  char folder[256];
  plat::DWORD n = plat::GetTempPathA(sizeof folder, folder);
  // Leaves room for a separator and the terminator: at the longest accepted length, 254, they go
  // to indexes 254 and 255 of the 256-byte buffer.
  if (n == 0 || n >= sizeof folder - 1) return nullptr;
  if (folder[n - 1] != '\\') {
    folder[n] = '\\';
    folder[n + 1] = 0;
  }
  char name[kPathBufferSize];
  // The 0 makes the system pick an unused number and create the file under that name.
  if (plat::GetTempFileNameA(folder, "tmp", 0, name) == 0) return nullptr;
  char full[kPathBufferSize];
  // An absolute path still names the file after the current directory has changed.
  if (MakeFullPath(name, full) < 0) {
    plat::DeleteFileA(name);
    return nullptr;
  }
  // The name request made the file already, readable by its owner only; it
  // is opened as it is rather than deleted and made again, so that nobody
  // can take the name in between.
  plat::HANDLE file = plat::CreateFileA(full, plat::GENERIC_WRITE, 0, nullptr, plat::TRUNCATE_EXISTING,
                                        plat::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == plat::INVALID_HANDLE_VALUE) {
    plat::DeleteFileA(full);
    return nullptr;
  }
  // The path is copied only on success, so the caller's buffer is unchanged after a failure.
  if (pathOut) CopyText(pathOut, full);
  return file;
}

}  // namespace zt
