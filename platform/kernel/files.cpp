// Files, folders, the current directory, temporary files and wildcard search.
#include "platform/kernel/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/knobs.h"
#include "platform/kernel/objects.h"
#include "platform/kernel/path.h"

namespace plat {

namespace detail {

namespace {

// Carries out Win32-style file calls with POSIX ones. A call that takes a name turns it into a
// host path through Resolve, makes the system call and, when that fails, leaves a Win32 code in
// the last error, mostly by way of the errno table. Open files and searches are kernel objects:
// RegisterObject gives out the handle, and later calls reach the object through an ObjectRef. A
// search reads its whole folder at the start, so FindNextFileA just walks a stored list. Test
// knobs kept in FileState can make chosen calls fail before they touch the file system.
struct ErrnoCode {
  int error;
  DWORD code;
};

// The causes a file call meets, each with the code the system reports for
// the same cause.
constexpr ErrnoCode kErrnoCodes[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},  // a folder opened as a file
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EXDEV, ERROR_NOT_SAME_DEVICE},
    {EROFS, ERROR_WRITE_PROTECT},
    {ENXIO, ERROR_NOT_READY},
    {ENODEV, ERROR_NOT_READY},
    {EBUSY, ERROR_SHARING_VIOLATION},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {ENOTSUP, ERROR_NOT_SUPPORTED},
    {ENOSYS, ERROR_INVALID_FUNCTION},
    {EEXIST, ERROR_FILE_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EPIPE, ERROR_BROKEN_PIPE},
    {ENOSPC, ERROR_DISK_FULL},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {EFBIG, ERROR_FILE_TOO_LARGE},
    {EIO, ERROR_IO_DEVICE},
    {EDQUOT, ERROR_DISK_QUOTA_EXCEEDED},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
};

}  // namespace

// Takes the errno as an argument rather than reading it, so that a caller can save it before
// further system calls overwrite it, as FailPathErrno does.
DWORD ErrorFromErrno(int error) {
  for (const ErrnoCode& e : kErrnoCodes)
    if (e.error == error) return e.code;
  return ERROR_GEN_FAILURE;
}

}  // namespace detail

namespace {

using detail::ErrorFromErrno;

using detail::KernelObject;
using detail::ObjectKind;
using detail::ObjectRef;

// Owns its descriptor: destroying the object closes it, so no file function closes the descriptor
// of a registered file itself.
struct FileObject : KernelObject {
  static constexpr ObjectKind kKind = ObjectKind::File;
  FileObject() : KernelObject(kKind) {}
  ~FileObject() override {
    // -1 marks an object that holds no descriptor; 0 is a valid descriptor and must be closed too.
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  std::string name;  // the last part of its host path, for the read-failure knob
};

// A search as a snapshot: FindFirstFileA fills entries once, and next is the index of the entry to
// hand out next. Files created or deleted later do not change a running search.
struct FindObject : KernelObject {
  static constexpr ObjectKind kKind = ObjectKind::Find;
  FindObject() : KernelObject(kKind) {}
  std::vector<WIN32_FIND_DATAA> entries;
  size_t next = 0;
};

// The values the two knobs hold. The checks compare for equality and are called with a real call's
// value, so the resting values kNoCall and kNoRead match no check.
enum FailingCall { kNoCall, kCreate, kWrite, kFlush, kMove };
enum FailingRead { kNoRead, kOpenForRead, kRead };

// The file part's record: the file knobs' settings, and the temporary names
// given so far.
struct FileRecord {
  // The file-call failure knob: which call fails (0 none) and with what.
  std::atomic<int> failingCall{kNoCall};
  std::atomic<DWORD> failingError{0};
  // The read-failure knob: which call fails (kNoRead: none), with what, and
  // for which file name (empty: every file). The name is read under its
  // lock, and only while the knob is on, so that reads pay one atomic load.
  std::atomic<int> failingRead{kNoRead};
  std::atomic<DWORD> failingReadError{0};
  std::mutex failingReadLock;
  std::string failingReadName;
  // The numbers of temporary names tried, counted on from the process id so
  // that two processes sharing a folder mostly try different names.
  std::atomic<unsigned> tempNames{0};
};

// Never destroyed: a thread still running at exit may still read a file.
FileRecord& FileState() {
  // The language runs this initialiser once, even when several threads arrive here first at the
  // same time.
  static auto* record = new FileRecord();
  return *record;
}

// Sets the last error itself, so a caller just returns its failure value. The knob is not used up
// by a hit: the chosen call keeps failing until SetFailingFileCall changes the setting.
bool KnobFails(FailingCall call) {
  const FileRecord& k = FileState();
  if (k.failingCall.load(std::memory_order_relaxed) != call) return false;
  SetLastError(k.failingError.load(std::memory_order_relaxed));
  return true;
}

// "/home/me/a.dat" gives "a.dat"; a path without a slash is returned whole, and one that ends in a
// slash gives an empty string.
std::string LastPart(const std::string& host) {
  size_t slash = host.find_last_of('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

// The name is compared byte for byte with the last part of the host path, so here, unlike in the
// wildcard search, case matters.
bool ReadKnobFails(FailingRead call, const std::string& name) {
  FileRecord& k = FileState();
  // Pairs with the release store in SetFailingFileRead: a thread that sees the new call here also
  // sees the error code stored before it.
  if (k.failingRead.load(std::memory_order_acquire) != call) return false;
  std::lock_guard guard(k.failingReadLock);
  if (!k.failingReadName.empty() && k.failingReadName != name) return false;
  SetLastError(k.failingReadError.load(std::memory_order_relaxed));
  return true;
}

// Must run straight after the failing system call, before anything else can change errno. The
// false it returns becomes FALSE in the BOOL functions; those with another failure value call it
// and return their own.
bool FailErrno() {
  SetLastError(ErrorFromErrno(errno));
  return false;
}

// As the system tells them apart: a name missing in a folder that exists is a
// missing file, a missing folder on the way a missing path.
void FailPathErrno(const std::string& host) {
  // Saved first, because the stat below may overwrite errno.
  int e = errno;
  if (e == ENOENT) {
    size_t slash = host.find_last_of('/');
    struct stat st;
    // The folder to check: "/a/b.dat" gives "/a", "/b.dat" gives "/", and "b.dat" gives ".", the
    // current directory.
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
    if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return;
    }
  }
  SetLastError(ErrorFromErrno(e));
}

// Counts in 100-nanosecond steps and adds the distance from 1601, where FILETIME starts, to 1970,
// where timespec does. One second and 500 nanoseconds give 10000000 + 5 + 116444736000000000 =
// 116444736010000005. A time before 1970 has negative seconds, which wrap as unsigned and come out
// right once the distance is added.
FILETIME FileTimeFrom(const timespec& ts) {
  uint64_t v =
      static_cast<uint64_t>(ts.tv_sec) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100 + 116444736000000000ull;
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// Read-only reflects the owner's write bit alone, not whether this process could in fact write the
// file.
DWORD AttributesFrom(const struct stat& st) {
  DWORD a = 0;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  // FILE_ATTRIBUTE_NORMAL stands for "nothing else set" and is not combined with other bits: a
  // folder without the owner's write bit gives 0x11, a writable plain file 0x80.
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

bool Resolve(const char* name, std::string& host) { return ResolveHostPath(name, host); }

// '*' any run, '?' one character (a double-byte character counts as one; at
// the end of the name it may match nothing), letters compared without case.
bool MatchCore(const char* pattern, const char* name) {
  // Compares one character and recurses on the rest, so the match holds only if pattern and name
  // run out together.
  if (*pattern == '\0') return *name == '\0';
  if (*pattern == '*') {
    while (*pattern == '*') ++pattern;
    if (*pattern == '\0') return true;
    // Tries the rest of the pattern at each character of the name, the end included. For "A*.DAT"
    // and "ab.dat", ".DAT" fails at "b.dat" and matches at ".dat". Stepping by whole characters
    // keeps a trial from starting on a trail byte.
    for (const char* n = name;; n += Cp932CharBytes(n)) {
      if (MatchCore(pattern, n)) return true;
      if (*n == '\0') return false;
    }
  }
  if (*name == '\0') return *pattern == '?' && MatchCore(pattern + 1, name);
  size_t width = Cp932CharBytes(name);
  if (*pattern == '?') return MatchCore(pattern + 1, name + width);
  if (Cp932CharBytes(pattern) != width) return false;
  if (width == 2) {
    // Both bytes must be equal. Folding case here would go wrong, since a trail byte can have the
    // value of an ASCII letter and changing it would make another character.
    if (pattern[0] != name[0] || pattern[1] != name[1]) return false;
  } else {
    char a = *pattern, b = *name;
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return MatchCore(pattern + width, name + width);
}

// Windows wildcard match on cp932 names. "*.*" matches every name; a pattern
// ending in "." matches names without an extension.
bool MatchWildcard(const std::string& pattern, const char* name) {
  // Needed as a case of its own: MatchCore would insist on a dot and so miss a name like "README".
  if (pattern == "*.*") return true;
  // "*." is matched as "*" against names that hold no dot, so "readme" passes and "a.txt" does
  // not. The patterns "." and ".." are kept out so that they still match the entries of those
  // names. A plain byte search for the dot is enough, as no cp932 trail byte has its value.
  if (pattern.size() > 1 && pattern.back() == '.' && pattern != "..") {
    if (std::strchr(name, '.')) return false;
    return MatchCore(pattern.substr(0, pattern.size() - 1).c_str(), name);
  }
  return MatchCore(pattern.c_str(), name);
}

}  // namespace

HANDLE CreateFileA(const char* name, DWORD access, DWORD, void*, DWORD disposition, DWORD, HANDLE) {
  std::string host;
  if (!name || !Resolve(name, host)) return INVALID_HANDLE_VALUE;
  // Keeps the descriptor from passing to a program started with exec.
  int flags = O_CLOEXEC;
  bool read = access & GENERIC_READ, write = access & GENERIC_WRITE;
  flags |= (read && write) ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  // The knobs are asked before open, so a simulated failure neither creates nor empties a file.
  // This one covers writing opens other than OPEN_EXISTING; the read knob covers opens of existing
  // files without write access.
  if (write && disposition != OPEN_EXISTING && KnobFails(kCreate)) return INVALID_HANDLE_VALUE;
  if (!write && disposition == OPEN_EXISTING && ReadKnobFails(kOpenForRead, LastPart(host)))
    return INVALID_HANDLE_VALUE;
  switch (disposition) {
    // O_EXCL lets the system test and create in one step; an existing file comes back as EEXIST
    // and is reported as ERROR_FILE_EXISTS.
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  struct stat before;
  // Has to be asked before open, because afterwards a newly created file exists as well. It
  // affects nothing but the last error of a successful call.
  bool existed = ::stat(host.c_str(), &before) == 0;
  int fd = ::open(host.c_str(), flags, 0644);
  if (fd < 0) {
    FailPathErrno(host);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  // POSIX lets a folder be opened for reading, so this check refuses it with the same code that
  // the errno table gives for EISDIR.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  auto* f = new FileObject();
  f->fd = fd;
  f->name = LastPart(host);
  // The last error is set on success too: ERROR_ALREADY_EXISTS beside a valid handle says that
  // OPEN_ALWAYS or CREATE_ALWAYS found the file there. The handle, not the last error, tells
  // whether the call worked.
  SetLastError(existed && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                       : ERROR_SUCCESS);
  return detail::RegisterObject(f);
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED*) {
  // Cleared first, so that a bad handle or a knob failure reports 0 bytes.
  if (bytesRead) *bytesRead = 0;
  ObjectRef<FileObject> f(file);
  if (!f) return FALSE;
  if (ReadKnobFails(kRead, f->name)) return FALSE;
  DWORD total = 0;
  // One read may bring less than asked, so it is repeated until the count is full or the file
  // ends. With 10 bytes left and 16 asked for, the second read gives 0 and the call returns TRUE
  // with a count of 10; a caller finds the end of the file by the count.
  while (total < bytesToRead) {
    ssize_t n = ::read(f->fd, static_cast<char*>(buffer) + total, bytesToRead - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes that arrived before the error are in the buffer and have moved the file position, so
      // they are counted although the call fails.
      if (bytesRead) *bytesRead = total;
      return FailErrno();
    }
    if (n == 0) break;
    total += static_cast<DWORD>(n);
  }
  if (bytesRead) *bytesRead = total;
  return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, OVERLAPPED*) {
  if (bytesWritten) *bytesWritten = 0;
  ObjectRef<FileObject> f(file);
  if (!f) return FALSE;
  if (KnobFails(kWrite)) return FALSE;
  DWORD total = 0;
  // A write may be cut short, as on a disk filling up: if 1000 of 4096 bytes are taken and the
  // next write meets ENOSPC, the call returns FALSE with a count of 1000 and ERROR_DISK_FULL.
  while (total < bytesToWrite) {
    ssize_t n = ::write(f->fd, static_cast<const char*>(buffer) + total, bytesToWrite - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (bytesWritten) *bytesWritten = total;
      return FailErrno();
    }
    total += static_cast<DWORD>(n);
  }
  if (bytesWritten) *bytesWritten = total;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method) {
  ObjectRef<FileObject> f(file);
  if (!f) return FALSE;
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Windows refuses a move before the start of the file.
  off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? lseek(f->fd, 0, SEEK_CUR) : lseek(f->fd, 0, SEEK_END);
  // From position 10 a distance of -10 reaches 0 and is allowed, while -11 is refused. A position
  // past the end of the file is not refused here. A negative base means that the descriptor could
  // not be positioned at all.
  if (base < 0 || base + distance.QuadPart < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  off_t pos = lseek(f->fd, static_cast<off_t>(base + distance.QuadPart), SEEK_SET);
  if (pos < 0) return FailErrno();
  if (newPosition) newPosition->QuadPart = pos;
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
  LARGE_INTEGER d, result;
  // With a high part, the low half is made unsigned first, or its sign would overwrite the high
  // half: high 0 and distance -1 mean 4294967295. Without one, the distance is a signed 32-bit
  // number and -1 means one byte back.
  d.QuadPart = distanceHigh ? ((static_cast<LONGLONG>(*distanceHigh) << 32) | static_cast<DWORD>(distance))
                            : static_cast<LONGLONG>(distance);
  if (!SetFilePointerEx(file, d, &result, method)) return INVALID_SET_FILE_POINTER;
  if (distanceHigh) *distanceHigh = result.u.HighPart;
  // INVALID_SET_FILE_POINTER is also the low half of a real position such as 0xFFFFFFFF. Clearing
  // the last error lets a caller tell that success from a failure.
  SetLastError(ERROR_SUCCESS);
  return result.u.LowPart;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  ObjectRef<FileObject> f(file);
  if (!f || !size) return FALSE;
  struct stat st;
  // Asks the descriptor rather than seeking to the end, so the file position stays where it was.
  if (fstat(f->fd, &st) != 0) return FailErrno();
  size->QuadPart = st.st_size;
  return TRUE;
}

DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
  // A file of 5 GiB gives 1 here and returns 1073741824; a caller that passes null gets just the
  // low half.
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size.u.HighPart);
  return size.u.LowPart;
}

BOOL FlushFileBuffers(HANDLE file) {
  ObjectRef<FileObject> f(file);
  if (!f) return FALSE;
  if (KnobFails(kFlush)) return FALSE;
  // fsync waits for the device, so this can take far longer than the writes before it.
  return fsync(f->fd) == 0 ? TRUE : FailErrno();
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
  ObjectRef<FileObject> f(file);
  if (!f) return FALSE;
  struct stat st;
  if (fstat(f->fd, &st) != 0) return FailErrno();
  // stat carries no creation time, so the last write time stands in for it. FindFirstFileA does
  // the same, and both give one answer for a file.
  if (creation) *creation = FileTimeFrom(st.st_mtim);
  if (lastAccess) *lastAccess = FileTimeFrom(st.st_atim);
  if (lastWrite) *lastWrite = FileTimeFrom(st.st_mtim);
  return TRUE;
}

BOOL DeleteFileA(const char* name) {
  std::string host;
  if (!name || !Resolve(name, host)) return FALSE;
  struct stat st;
  // lstat looks at a link itself, so a link to a folder does not count as a folder and unlink
  // removes the link, leaving its target alone.
  if (lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return ::unlink(host.c_str()) == 0 ? TRUE : FailErrno();
}

BOOL CreateDirectoryA(const char* name, void*) {
  std::string host;
  if (!name || !Resolve(name, host)) return FALSE;
  if (::mkdir(host.c_str(), 0755) == 0) return TRUE;
  // Handled apart from the table, which turns EEXIST into ERROR_FILE_EXISTS; for a folder the code
  // is ERROR_ALREADY_EXISTS.
  if (errno == EEXIST) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  return FailErrno();
}

BOOL RemoveDirectoryA(const char* name) {
  std::string host;
  if (!name || !Resolve(name, host)) return FALSE;
  // rmdir takes away empty folders only and does not descend; ENOTEMPTY becomes
  // ERROR_DIR_NOT_EMPTY.
  return ::rmdir(host.c_str()) == 0 ? TRUE : FailErrno();
}

BOOL MoveFileA(const char* from, const char* to) {
  std::string a, b;
  if (!from || !to || !Resolve(from, a) || !Resolve(to, b)) return FALSE;
  struct stat st;
  // rename would replace an existing target without a word, so the target is looked for first.
  // With lstat, a link whose own target is gone still counts as existing.
  if (lstat(b.c_str(), &st) == 0) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  return ::rename(a.c_str(), b.c_str()) == 0 ? TRUE : FailErrno();
}

BOOL MoveFileExA(const char* from, const char* to, DWORD flags) {
  if (!(flags & MOVEFILE_REPLACE_EXISTING)) return MoveFileA(from, to);
  std::string a, b;
  if (!from || !to || !Resolve(from, a) || !Resolve(to, b)) return FALSE;
  // Reached by replacing moves alone, since a call without that flag has gone to MoveFileA by now.
  // The knob fails before the rename, so both files stay as they were.
  if (KnobFails(kMove)) return FALSE;
  struct stat st;
  if (lstat(b.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::rename(a.c_str(), b.c_str()) != 0) return FailErrno();
  if (flags & MOVEFILE_WRITE_THROUGH) {
    // The rename lives in the folder: it is on the disk once the folder is.
    size_t slash = b.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : b.substr(0, slash);
    // fsync needs a descriptor, and a folder can be opened for reading only. From here on a
    // failure returns FALSE although the file already has its new name.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FailErrno();
    int r = fsync(fd);
    ::close(fd);
    if (r != 0) return FailErrno();
  }
  return TRUE;
}

DWORD GetFileAttributesA(const char* name) {
  std::string host;
  if (!name || !Resolve(name, host)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  // stat follows links, so a link is described by what it points to, and one that points nowhere
  // fails as a missing file.
  if (stat(host.c_str(), &st) != 0) {
    FailErrno();
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesFrom(st);
}

DWORD GetCurrentDirectoryA(DWORD bufferLength, char* buffer) {
  std::vector<char> cwd(4096);
  // ERANGE means that the path did not fit: the buffer doubles from 4096 to 8192 and so on. Any
  // other error ends the call.
  while (!getcwd(cwd.data(), cwd.size())) {
    if (errno != ERANGE) {
      FailErrno();
      return 0;
    }
    cwd.resize(cwd.size() * 2);
  }
  std::string windows;
  if (!HostToWindowsPath(cwd.data(), windows)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // As Win32: the length without terminator when it fits, else the size needed.
  if (!buffer || bufferLength < windows.size() + 1) return static_cast<DWORD>(windows.size() + 1);
  // "Z:\home\me" has 10 characters: a buffer of 11 is filled and 10 returned, while a buffer of 10
  // is left untouched and 11 returned.
  std::memcpy(buffer, windows.c_str(), windows.size() + 1);
  return static_cast<DWORD>(windows.size());
}

BOOL SetCurrentDirectoryA(const char* path) {
  std::string host;
  if (!path || !Resolve(path, host)) return FALSE;
  // The current directory belongs to the whole process, so this moves the base of relative host
  // paths for every thread, including the "." that FindFirstFileA opens.
  return ::chdir(host.c_str()) == 0 ? TRUE : FailErrno();
}

DWORD GetTempPathA(DWORD bufferLength, char* buffer) {
  static const char kTemp[] = "Z:\\tmp\\";
  // sizeof counts the terminator: a buffer of 8 is enough and returns 7, a smaller one returns the
  // 8 bytes needed.
  if (!buffer || bufferLength < sizeof kTemp) return sizeof kTemp;
  std::memcpy(buffer, kTemp, sizeof kTemp);
  return sizeof kTemp - 1;
}

UINT GetTempFileNameA(const char* path, const char* prefix, UINT unique, char* tempFileName) {
  if (!path || !tempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string folder = path;
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  std::string pre = prefix ? std::string(prefix).substr(0, 3) : std::string();
  // Each call starts one number on from the last call's start and steps by
  // one, round all 65,536 numbers: every one of the 65,535 names (0 is none)
  // is tried once before the folder is called full.
  const unsigned start = unique ? 0u : static_cast<unsigned>(getpid()) + FileState().tempNames.fetch_add(1);
  for (unsigned attempt = 0; attempt <= 0xFFFF; ++attempt) {
    // The mask wraps the count: a start of 65535 tries FFFF, skips 0 and goes on with 1.
    UINT number = unique ? (unique & 0xFFFF) : ((start + attempt) & 0xFFFF);
    if (number == 0) continue;
    char name[32];
    // Prefix "abc" and number 0x1A2B give "abc1A2B.TMP". With three prefix bytes and four digits
    // at most, the name fits its buffer easily.
    std::snprintf(name, sizeof name, "%s%X.TMP", pre.c_str(), number);
    std::string windows = folder + name;
    // The call is not told the size of tempFileName; the caller must provide MAX_PATH bytes, and
    // this check keeps the name and its terminator within them.
    if (windows.size() >= MAX_PATH) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if (unique) {  // a given number only makes the name; no file is created
      std::memcpy(tempFileName, windows.c_str(), windows.size() + 1);
      return number;
    }
    std::string host;
    if (!Resolve(windows.c_str(), host)) return 0;
    // O_EXCL makes finding a free name and taking it one step, so two processes cannot both get
    // the same file. The empty file stays behind and the caller opens it by name.
    int fd = ::open(host.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::close(fd);
      std::memcpy(tempFileName, windows.c_str(), windows.size() + 1);
      return number;
    }
    // Only a taken name is worth another number; a cause such as a missing folder would meet the
    // next names too.
    if (errno != EEXIST) {
      FailErrno();
      return 0;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Split into folder and name pattern at the last separator (cp932-aware).
  const char* lastSeparator = nullptr;
  // "Z:\save\*.dat" splits into "Z:\save\" and "*.dat", and "Z:*.dat" into "Z:" and "*.dat". A
  // colon counts only as the second byte, after a drive letter.
  for (const char* p = pattern; *p; p += Cp932CharBytes(p)) {
    if (*p == '\\' || *p == '/' || (*p == ':' && p == pattern + 1)) lastSeparator = p;
  }
  std::string folder = lastSeparator ? std::string(pattern, lastSeparator + 1) : std::string();
  std::string namePattern = lastSeparator ? std::string(lastSeparator + 1) : std::string(pattern);
  std::string hostFolder;
  if (folder.empty())
    hostFolder = ".";
  else if (!Resolve(folder.c_str(), hostFolder))
    return INVALID_HANDLE_VALUE;

  DIR* d = opendir(hostFolder.c_str());
  if (!d) {
    // What is missing here is the folder, not a file in it, so ENOENT must not go through the
    // table, which would call it a missing file.
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  auto* find = new FindObject();
  // Entries are kept in the order readdir gives them, which is not sorted.
  while (dirent* e = readdir(d)) {
    std::string cp932;
    if (!Utf8ToCp932(e->d_name, cp932) || cp932.size() >= MAX_PATH) continue;  // no cp932 form
    if (!MatchWildcard(namePattern, cp932.c_str())) continue;
    struct stat st;
    std::string full = hostFolder + "/" + e->d_name;
    // Leaves out an entry that cannot be described, such as a link to nothing or a file deleted
    // since readdir named it.
    if (stat(full.c_str(), &st) != 0) continue;
    WIN32_FIND_DATAA entry{};
    entry.dwFileAttributes = AttributesFrom(st);
    entry.ftCreationTime = FileTimeFrom(st.st_mtim);
    entry.ftLastAccessTime = FileTimeFrom(st.st_atim);
    entry.ftLastWriteTime = FileTimeFrom(st.st_mtim);
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    entry.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    entry.nFileSizeLow = static_cast<DWORD>(size);
    std::memcpy(entry.cFileName, cp932.c_str(), cp932.size() + 1);
    find->entries.push_back(entry);
  }
  closedir(d);
  // A search without a match has no handle, so the object is deleted here, before it was ever
  // registered.
  if (find->entries.empty()) {
    delete find;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = find->entries[0];
  // The first entry goes out with this call, so FindNextFileA starts at the second.
  find->next = 1;
  return detail::RegisterObject(find);
}

BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data) {
  ObjectRef<FindObject> f(find);
  if (!f || !data) return FALSE;
  // next stays put at the end, so further calls give ERROR_NO_MORE_FILES again.
  if (f->next >= f->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *data = f->entries[f->next++];
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  {
    // The inner block ends this reference before CloseHandle is called on the same handle.
    ObjectRef<FindObject> f(find);
    if (!f) return FALSE;
  }
  return CloseHandle(find);
}

namespace knobs {
// Null or a name not listed here switches the knob off. Calling it again replaces the earlier
// setting, so one of these calls can fail at a time.
void SetFailingFileCall(const char* call, unsigned long error) {
  int which = kNoCall;
  if (call) {
    std::string c(call);
    // clang-format off
    which = c == "CreateFileA" ? kCreate : c == "WriteFile" ? kWrite : c == "FlushFileBuffers" ? kFlush
            : c == "MoveFileExA" ? kMove : kNoCall;
    // clang-format on
  }
  FileRecord& k = FileState();
  k.failingError.store(static_cast<DWORD>(error), std::memory_order_relaxed);
  k.failingCall.store(which, std::memory_order_relaxed);
}

void SetFailingFileRead(const char* call, const char* fileName, unsigned long error) {
  int which = kNoRead;
  if (call)
    which = std::strcmp(call, "CreateFileA") == 0 ? kOpenForRead : std::strcmp(call, "ReadFile") == 0 ? kRead : kNoRead;
  FileRecord& k = FileState();
  // Held for the whole change, so a reader comparing names does not meet a half-written string.
  std::lock_guard guard(k.failingReadLock);
  k.failingReadName = fileName ? fileName : "";
  k.failingReadError.store(static_cast<DWORD>(error), std::memory_order_relaxed);
  // Stored last, so that a reader which sees the knob on finds the error code that belongs to it.
  k.failingRead.store(which, std::memory_order_release);
}
}  // namespace knobs

}  // namespace plat
