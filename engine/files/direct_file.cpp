/*
 * Serves file reads either directly on the caller's thread or through a worker thread made for
 * that one open file, as OpenFileDirect decides. A threaded record works like a one-slot mailbox:
 * the caller waits for the done event, writes the command's fields, posts, and waits again if it
 * needs the result. Position and end flag stay on the caller's side, so telling and end checks
 * never involve the thread. The worker holds its own file handle and the read-ahead cache. Closing
 * waits out the pending command, ends and joins the thread, and frees the record last.
 */
#include "engine/files/direct_file.h"

#include <atomic>
#include <cstring>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/numbers.h"
#include "engine/base/text.h"

namespace zt {

namespace {

// How long the thread waits for a command before it uses the pause to read ahead.
constexpr plat::DWORD kReadAheadWaitMs = 100;

// Failure comes back as INVALID_HANDLE_VALUE, not null, so callers compare with that. Sharing is
// for reading only: while the handle is open, nobody else can open the file for writing.
plat::HANDLE OpenForReading(const char* path) {
  return plat::CreateFileA(path, plat::GENERIC_READ, plat::FILE_SHARE_READ, nullptr, plat::OPEN_EXISTING,
                           plat::FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The size of an open file; false for files the 32-bit positions cannot reach.
bool FileSize32(plat::HANDLE file, uint32_t* size) {
  plat::LARGE_INTEGER s;
  // Positions are kept as int32_t, so 2147483647 bytes is the largest size accepted.
  if (!plat::GetFileSizeEx(file, &s) || s.QuadPart < 0 || s.QuadPart > INT32_MAX) return false;
  *size = static_cast<uint32_t>(s.QuadPart);
  return true;
}

// The position goes through the 64-bit field, so an unsigned value is never taken as a negative
// distance.
bool SetPosition(plat::HANDLE file, uint32_t position) {
  plat::LARGE_INTEGER d;
  d.QuadPart = position;
  return plat::SetFilePointerEx(file, d, nullptr, plat::FILE_BEGIN) != 0;
}

// Sets the position before each read, so no caller depends on where an earlier read or seek left
// the file. A failed seek or read gives 0, which looks the same as the end of the file.
uint32_t ReadAt(plat::HANDLE file, uint32_t position, void* buffer, uint32_t bytes) {
  plat::DWORD read = 0;
  if (!SetPosition(file, position)) return 0;
  plat::ReadFile(file, buffer, bytes, &read, nullptr);
  return read;
}

// ---------------------------------------------------------------- the file-access thread

// The fill is the one field of the cache that the caller may read while the
// thread works (GetDirectFileCacheFill): the thread writes it atomically.
void SetCacheFill(FileAccessThread* t, uint32_t fill) {
  std::atomic_ref<uint32_t>(t->cacheFill).store(fill, std::memory_order_release);
}

// Empties the cache and makes position the place where the next read-ahead starts. The old bytes
// stay in the block but no longer count.
void RestartCache(FileAccessThread* t, uint32_t position) {
  t->cachePosition = position;
  SetCacheFill(t, 0);
  t->cacheHead = 0;
}

// Fills the free tail of the read-ahead cache from the file.
void ReadAhead(FileAccessThread* t) {
  // Moves the unread bytes to the front so that the free room is one piece behind them. With head
  // 400 and fill 600, the 600 bytes move to index 0. The ranges can overlap, hence memmove.
  if (t->cacheHead > 0) {
    std::memmove(t->cache, t->cache + t->cacheHead, t->cacheFill);
    t->cacheHead = 0;
  }
  uint32_t room = kFileReadAheadSize - t->cacheFill;
  // Continues behind the bytes already held: with fill 600 it asks for 131072 - 600 = 130472 bytes
  // at cachePosition + 600. At the end of the file 0 bytes arrive and the fill stays as it is.
  uint32_t read = ReadAt(t->file, t->cachePosition + t->cacheFill, t->cache + t->cacheFill, room);
  SetCacheFill(t, t->cacheFill + read);
}

// Serves a read from the cache first and from the file for the rest, then puts the total into
// readBytes, where the waiting caller picks it up.
void RunRead(FileAccessThread* t) {
  uint32_t got = 0;
  // The cache helps only when the read begins exactly at its first byte. A read starting further
  // inside the cached range goes to the file, and the cache restarts behind it.
  if (t->cache && t->cacheFill > 0 && t->cachePosition == t->readPosition) {
    // With 1000 bytes cached, a read of 400 leaves fill 600 and head 400 and needs no file access.
    // A read of 1500 takes all 1000 and leaves 500 for the file.
    uint32_t n = t->readBytes < t->cacheFill ? t->readBytes : t->cacheFill;
    std::memcpy(t->readDestination, t->cache + t->cacheHead, n);
    t->readDestination += n;
    t->readPosition += n;
    t->cachePosition += n;
    t->readBytes -= n;
    SetCacheFill(t, t->cacheFill - n);
    // An emptied cache goes back to index 0, which spares the next ReadAhead a move.
    t->cacheHead = t->cacheFill ? t->cacheHead + n : 0;
    got = n;
  }
  if (t->readBytes > 0) {
    uint32_t n = ReadAt(t->file, t->readPosition, t->readDestination, t->readBytes);
    got += n;
    // The cache is either used up or did not match at this point, so it starts again where this
    // read ended, ready for a sequential reader.
    if (t->cache) RestartCache(t, t->readPosition + n);
  }
  t->readBytes = got;
}

// Clearing the handle keeps a later exit command from closing it a second time, and stops
// read-ahead on it.
void CloseThreadFile(FileAccessThread* t) {
  if (t->file) plat::CloseHandle(t->file);
  t->file = nullptr;
}

// The thread's loop: one command per wake-up, with the done event set after each. It touches the
// record until it returns, so the record may be freed only after JoinThread.
plat::DWORD FileAccessThreadMain(void* param) {
  auto* t = static_cast<FileAccessThread*>(param);
  for (;;) {
    // Without a cache there is nothing to do between commands, so the wait has no limit and the
    // timeout branch is not reached.
    plat::DWORD wait = plat::WaitForSingleObject(t->commandEvent, t->cache ? kReadAheadWaitMs : plat::INFINITE);
    if (wait == plat::WAIT_TIMEOUT) {
      // The done event stays set during read-ahead, so a caller can post meanwhile. The command
      // event is manual reset and stays set until this call returns, so the command is delayed but
      // not lost.
      if (t->file && t->cacheFill < kFileReadAheadSize) ReadAhead(t);
      continue;
    }
    // Cleared before the command runs. The caller cannot post again until the done event is set,
    // so no later command is wiped out here.
    plat::ResetEvent(t->commandEvent);
    plat::ResetEvent(t->doneEvent);
    switch (t->command) {
      case kFileCommandOpen: {
        plat::HANDLE f = OpenForReading(t->path);
        if (f == plat::INVALID_HANDLE_VALUE) {
          // The flag is written before the done event is set, because OpenFileDirect reads it as
          // soon as its wait ends. The thread then finishes by itself and needs no exit command.
          t->openFailed = 1;
          t->ended = 1;
          plat::SetEvent(t->doneEvent);
          return 0;
        }
        t->file = f;
        // Read-ahead starts at the beginning of the file, before the first read is asked for.
        if (t->cache) RestartCache(t, 0);
        break;
      }
      case kFileCommandClose: CloseThreadFile(t); break;
      case kFileCommandRead: RunRead(t); break;
      case kFileCommandSeek:
        if (t->file) SetPosition(t->file, t->seekPosition);
        // Drops the cached bytes even when the new position lies among them. Reads bring their own
        // position, so what the seek gives a cached file is the place to read ahead from.
        if (t->cache) RestartCache(t, t->seekPosition);
        break;
      case kFileCommandExit:
        CloseThreadFile(t);
        t->ended = 1;
        plat::SetEvent(t->doneEvent);
        return 0;
      default: break;
    }
    plat::SetEvent(t->doneEvent);
  }
}

// Must come before any command field is written: until the done event is set, the thread may still
// be using the fields of the previous command.
void WaitDone(FileAccessThread* t) { plat::WaitForSingleObject(t->doneEvent, plat::INFINITE); }

// Hands one command to the thread; the caller has written its fields after
// WaitDone.
void Post(FileAccessThread* t, int command) {
  t->command = command;
  // The done event is cleared here, before the thread can wake. Otherwise a WaitDone right after
  // Post could see the set state left by the previous command and return too early.
  plat::ResetEvent(t->doneEvent);
  plat::SetEvent(t->commandEvent);
}

// Accepts a partly built record, since each object is tested first. It may be called only when the
// thread was never started or has been joined, because the thread uses both events and the cache.
void ReleaseThreadObjects(FileAccessThread* t) {
  if (t->cache) MemFree(t->cache);
  t->cache = nullptr;
  if (t->commandEvent) plat::CloseHandle(t->commandEvent);
  if (t->doneEvent) plat::CloseHandle(t->doneEvent);
  t->commandEvent = t->doneEvent = nullptr;
}

// The done event alone does not prove that the thread has left its function; waiting on the thread
// handle does. Only then may the events and the record go away.
void JoinThread(FileAccessThread* t) {
  plat::WaitForSingleObject(t->thread, plat::INFINITE);
  plat::CloseHandle(t->thread);
  t->thread = nullptr;
}

void FillFileFindInfo(const plat::WIN32_FIND_DATAA& data, FileFindInfo* info) {
  // A search that only wants to know whether something matches may pass null.
  if (!info) return;
  CopyTextN(info->name, data.cFileName, static_cast<int>(sizeof info->name) - 1);
  info->isDirectory = (data.dwFileAttributes & plat::FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
  info->sizeLow = data.nFileSizeLow;
  info->sizeHigh = data.nFileSizeHigh;
  ConvertFileTimeToLocalDate(&data.ftCreationTime, info->creationTime);
  ConvertFileTimeToLocalDate(&data.ftLastWriteTime, info->lastWriteTime);
}

// Table adaptors: the set's handle is a DirectFileRecord pointer.
DirectFileRecord* RecordOf(StreamHandle h) { return reinterpret_cast<DirectFileRecord*>(h); }
StreamHandle OpenSlot(const char* path, int useCache, int unused, int async) {
  return reinterpret_cast<StreamHandle>(OpenFileDirect(path, useCache, unused, async));
}
// The wrappers turn a zero handle into a failure result, so the functions behind them can take the
// record as given.
int CloseSlot(StreamHandle h) { return h ? CloseFileDirect(RecordOf(h)) : -1; }
int32_t TellSlot(StreamHandle h) { return h ? TellFileDirect(RecordOf(h)) : -1; }
int SeekSlot(StreamHandle h, int32_t offset, int origin) {
  return h ? SeekFileDirect(RecordOf(h), offset, origin) : -1;
}
size_t ReadSlot(void* buffer, size_t size, size_t count, StreamHandle h) {
  return h ? ReadFileDirect(buffer, size, count, RecordOf(h)) : 0;
}
int EofSlot(StreamHandle h) { return h ? EofFileDirect(RecordOf(h)) : -1; }
// A zero handle counts as idle, so a loop that waits for idle ends.
int IdleSlot(StreamHandle h) { return h ? IdleCheckFileDirect(RecordOf(h)) : 1; }

// The entries are matched by position, so their order must be that of the fields in
// FileFunctionTable.
const FileFunctionTable kDirectFunctions = {
    // clang-format off
    OpenSlot, CloseSlot, TellSlot, SeekSlot, ReadSlot, EofSlot, IdleSlot,
    SetCurrentDirDirect, GetCurrentDirDirect, FindFirstFileDirect, FindNextFileDirect, FindCloseDirect,
    // clang-format on
};

}  // namespace

uint32_t GetDirectFileCacheFill(DirectFileRecord* file) {
  if (!file || !file->threaded || !file->access.cache) return 0;
  // The acquire load pairs with the release store in SetCacheFill.
  return std::atomic_ref<uint32_t>(file->access.cacheFill).load(std::memory_order_acquire);
}

// Returns null on every failure after undoing what was built so far. Either flag alone is enough
// to get a thread.
DirectFileRecord* OpenFileDirect(const char* path, int useCache, int, int async) {
  if (!path) return nullptr;
  // The record has to start zeroed: position, end flag, openFailed, the cache pointer and the
  // thread's file handle are all read before anything else sets them.
  auto* r = static_cast<DirectFileRecord*>(MemCalloc(sizeof(DirectFileRecord)));
  if (!r) return nullptr;
  r->useCache = useCache ? 1 : 0;
  r->async = async ? 1 : 0;
  r->threaded = (useCache || async) ? 1 : 0;

  if (!r->threaded) {
    plat::HANDLE f = OpenForReading(path);
    if (f == plat::INVALID_HANDLE_VALUE) {
      MemFree(r);
      return nullptr;
    }
    if (!FileSize32(f, &r->size)) {
      plat::CloseHandle(f);
      MemFree(r);
      return nullptr;
    }
    r->file = f;
    return r;
  }

  // With a file-access thread: the size is taken here, the thread opens the
  // file again for itself.
  if (std::strlen(path) >= sizeof r->access.path) {
    // Tested before the thread exists, because the path is later copied into the fixed buffer of
    // the record.
    MemFree(r);
    return nullptr;
  }
  // This first open also catches a missing or oversized file before any cache, event or thread is
  // made for it.
  plat::HANDLE probe = OpenForReading(path);
  if (probe == plat::INVALID_HANDLE_VALUE) {
    MemFree(r);
    return nullptr;
  }
  bool sized = FileSize32(probe, &r->size);
  plat::CloseHandle(probe);
  if (!sized) {
    MemFree(r);
    return nullptr;
  }
  FileAccessThread* t = &r->access;
  if (useCache) {
    t->cache = static_cast<unsigned char*>(MemAlloc(kFileReadAheadSize));
    if (!t->cache) {
      WriteLog("ファイル読み込みキャッシュ用メモリの確保に失敗しました\n");
      MemFree(r);
      return nullptr;
    }
  }
  t->commandEvent = plat::CreateEventA(nullptr, plat::TRUE, plat::FALSE, nullptr);
  // Created set, because no command is pending yet; the first WaitDone below would otherwise never
  // return.
  t->doneEvent = plat::CreateEventA(nullptr, plat::TRUE, plat::TRUE, nullptr);
  // The thread is started only when both events exist. If any of the three is missing,
  // ReleaseThreadObjects frees whichever ones were made.
  t->thread = (t->commandEvent && t->doneEvent)
                  ? plat::CreateThread(nullptr, 0, FileAccessThreadMain, t, 0, &t->threadId)
                  : nullptr;
  if (!t->thread) {
    ReleaseThreadObjects(t);
    WriteLog("ファイルアクセス専用スレッドの作成に失敗しました\n");
    MemFree(r);
    return nullptr;
  }
  plat::SetThreadPriority(t->thread, plat::THREAD_PRIORITY_LOWEST);

  WaitDone(t);
  CopyText(t->path, path);
  Post(t, kFileCommandOpen);
  // Opening waits even for an asynchronous file, so a failed open is reported here and not at the
  // first read.
  WaitDone(t);
  if (t->openFailed) {
    // The thread has already ended itself, so it is joined without an exit command.
    JoinThread(t);
    ReleaseThreadObjects(t);
    MemFree(r);
    WriteLog("ファイルのオープンに失敗しました\n");
    return nullptr;
  }
  return r;
}

int CloseFileDirect(DirectFileRecord* r) {
  if (!r) return -1;
  int result = 0;
  if (r->threaded) {
    FileAccessThread* t = &r->access;
    // Lets a running asynchronous read finish first; its destination buffer must stay valid until
    // then.
    WaitDone(t);
    Post(t, kFileCommandExit);
    WaitDone(t);
    JoinThread(t);
    ReleaseThreadObjects(t);
  } else if (!plat::CloseHandle(r->file)) {
    result = -1;
  }
  MemFree(r);
  return result;
}

// The position moves when a read is posted, so during an asynchronous read this already gives the
// place behind it.
int32_t TellFileDirect(DirectFileRecord* r) { return r->position; }

int SeekFileDirect(DirectFileRecord* r, int32_t offset, int origin) {
  // Origin 1 counts from the current position, 2 from the end and anything else from the start.
  // With size 1000, origin 2 and offset -100 lead to 900. The sum is made in 64 bits so that it
  // cannot overflow.
  int64_t base = origin == 1 ? r->position : origin == 2 ? static_cast<int64_t>(r->size) : 0;
  int64_t position = base + offset;
  // A position before the start cannot be reached, one past the end can.
  if (position < 0 || position > INT32_MAX) return -1;
  if (r->threaded) {
    FileAccessThread* t = &r->access;
    WaitDone(t);
    t->seekPosition = static_cast<uint32_t>(position);
    // The seek is not waited for. A following read waits for it before writing its own fields.
    Post(t, kFileCommandSeek);
  } else if (!SetPosition(r->file, static_cast<uint32_t>(position))) {
    return -1;
  }
  r->position = static_cast<int32_t>(position);
  r->endFlag = 0;
  return 0;
}

// Reads whole elements only and returns how many. The end flag is set by a read that starts with
// less than one element left, not by the one that reaches the end.
size_t ReadFileDirect(void* buffer, size_t elementSize, size_t count, DirectFileRecord* r) {
  if (elementSize == 0) return 0;
  uint32_t position = static_cast<uint32_t>(r->position);
  if (position >= r->size) {
    // After a seek past the end the flag stays clear; only a read exactly at the end sets it.
    if (position == r->size) r->endFlag = 1;
    return 0;  // beyond the end nothing is read
  }
  size_t left = r->size - position;
  // With 10 bytes left and elements of 4, a count of 5 becomes 2 and 8 bytes are read. The next
  // read finds 2 bytes, gets count 0 and sets the end flag. Dividing avoids the overflow a product
  // could have.
  if (count > left / elementSize) {
    count = left / elementSize;
    if (count == 0) {
      r->endFlag = 1;
      return 0;
    }
  }
  // Fits 32 bits, since the product is at most the bytes left in the file.
  uint32_t bytes = static_cast<uint32_t>(elementSize * count);
  if (!r->threaded) {
    plat::DWORD read = 0;
    plat::BOOL ok = plat::ReadFile(r->file, buffer, bytes, &read, nullptr);
    r->position += static_cast<int32_t>(bytes);
    return ok ? read / elementSize : 0;
  }
  FileAccessThread* t = &r->access;
  WaitDone(t);
  t->readDestination = static_cast<unsigned char*>(buffer);
  t->readPosition = position;
  t->readBytes = bytes;
  Post(t, kFileCommandRead);
  r->position += static_cast<int32_t>(bytes);
  // The count is returned before the data has arrived. The buffer must stay alive and untouched
  // until the idle check gives 1.
  if (r->async) return count;
  WaitDone(t);
  // The thread has replaced readBytes with what it really got, so a short read gives a smaller
  // count here.
  return t->readBytes / elementSize;
}

int EofFileDirect(DirectFileRecord* r) { return r->endFlag ? -1 : 0; }

int IdleCheckFileDirect(DirectFileRecord* r) {
  if (!r->threaded) return 1;
  // A wait of 0 ms only looks at the event and never blocks.
  return plat::WaitForSingleObject(r->access.doneEvent, 0) == plat::WAIT_OBJECT_0 ? 1 : 0;
}

// The system's result is passed on: non-zero on success, 0 on failure.
int SetCurrentDirDirect(const char* path) { return plat::SetCurrentDirectoryA(path); }

int GetCurrentDirDirect(char* buffer) {
  plat::DWORD n = plat::GetCurrentDirectoryA(kPathBufferSize, buffer);
  // A path that does not fit leaves the buffer untouched: give an empty text.
  if (n == 0 || n >= static_cast<plat::DWORD>(kPathBufferSize)) {
    buffer[0] = 0;
    return 0;
  }
  return static_cast<int>(n);
}

FindHandle FindFirstFileDirect(const char* pattern, FileFindInfo* info) {
  plat::WIN32_FIND_DATAA data;
  plat::HANDLE find = plat::FindFirstFileA(pattern, &data);
  // Callers need to test for -1 alone, as a null handle is turned into it too.
  if (find == plat::INVALID_HANDLE_VALUE || !find) return -1;
  FillFileFindInfo(data, info);
  return reinterpret_cast<FindHandle>(find);
}

int FindNextFileDirect(FindHandle find, FileFindInfo* info) {
  plat::WIN32_FIND_DATAA data;
  // The end of the list and a real error both give -1.
  if (!plat::FindNextFileA(reinterpret_cast<plat::HANDLE>(find), &data)) return -1;
  FillFileFindInfo(data, info);
  return 0;
}

int FindCloseDirect(FindHandle find) { return plat::FindClose(reinterpret_cast<plat::HANDLE>(find)) ? 0 : -1; }

const FileFunctionTable* GetDirectFileFunctions() { return &kDirectFunctions; }

}  // namespace zt
