// zt_archive: packs a folder into an engine archive, lists one, or
// extracts one into a folder.
//
//   zt_archive [--key TEXT] [--store] [--version N] [--quiet] FOLDER ARCHIVE
//   zt_archive [--key TEXT] --list ARCHIVE
//   zt_archive [--key TEXT] --extract ARCHIVE FOLDER
//
// The folder's contents become the archive's root, so the archive stands in
// for the folder when it is placed beside where the folder would be, named
// after it with the archive extension ("GameData" -> "GameData.vntl").
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tools/archive_writer.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: zt_archive [--key TEXT] [--store] [--version N] [--quiet] FOLDER ARCHIVE\n"
               "       zt_archive [--key TEXT] --list ARCHIVE\n"
               "       zt_archive [--key TEXT] --extract ARCHIVE FOLDER\n"
               "  --key TEXT   encipher with the key derived from TEXT (default: the engine's built-in key)\n"
               "  --store      store every file without compression\n"
               "  --version N  archive format version 0 to 4 (default 4; below 2 nothing is compressed)\n"
               "  --quiet      print nothing but errors\n"
               "  --list       print each file: name, size, stored or compressed, time (UTC)\n"
               "  --extract    write every file of the archive under FOLDER\n");
  return 2;
}

// The archive file whole, as it lies on disk.
bool ReadImage(const std::string& archive, std::vector<uint8_t>* image) {
  std::ifstream in(archive, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "zt_archive: cannot read %s: %s\n", archive.c_str(), std::strerror(errno));
    return false;
  }
  image->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The archive was refused: the reason, and the tool's failure status.
int Refused(const std::string& archive, const std::string& error) {
  std::fprintf(stderr, "zt_archive: %s: %s\n", archive.c_str(), error.c_str());
  return 1;
}

// The table comes from the directory alone: nothing is decoded to print it.
int List(const std::string& archive, const std::string& key) {
  std::vector<uint8_t> image;
  std::vector<zt::ArchiveMember> members;
  std::string error;
  if (!ReadImage(archive, &image)) return 1;
  if (!zt::ListArchiveMembers(std::move(image), key, &members, nullptr, &error)) return Refused(archive, error);
  for (const zt::ArchiveMember& m : members) {
    uint64_t ticks = (static_cast<uint64_t>(m.lastWrite.dwHighDateTime) << 32) | m.lastWrite.dwLowDateTime;
    time_t seconds = static_cast<time_t>(ticks / 10000000ull) - 11644473600;
    struct tm t {};
    gmtime_r(&seconds, &t);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &t);
    std::printf("%s\t%u\t%s\t%s\n", zt::ArchiveNameToUtf8(m.path).c_str(), m.size,
                m.compressed ? "compressed" : "stored", when);
  }
  return 0;
}

// A descriptor, closed on every way out.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  // Closes it now, for the close's own report.
  int Close() { return close(std::exchange(fd_, -1)); }

 private:
  int fd_ = -1;
};

// Extraction writes below the target folder and nowhere else, whatever the
// target already holds: each folder on the way is opened from its parent
// without following a symbolic link (one that is there is refused), and each
// file is made new after what was in its place is removed, so that neither a
// symbolic link nor a second hard link to a file outside carries a write out.

// A path below the target that cannot be written: the reason, and false.
bool Refuse(const std::string& shown, const std::string& reason) {
  std::fprintf(stderr, "zt_archive: cannot write %s: %s\n", shown.c_str(), reason.c_str());
  return false;
}

// The folder `name` inside the open folder `parent`, made when missing.
Descriptor EnterFolder(int parent, const std::string& name, const std::string& shown) {
  if (mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
    Refuse(shown, std::strerror(errno));
    return {};
  }
  int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return Descriptor(fd);
  int code = errno;
  struct stat st;
  if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    Refuse(shown, "it is a symbolic link (extraction never follows one)");
  else if (code == ENOTDIR)
    Refuse(shown, "a file is in the place of the folder");
  else
    Refuse(shown, std::strerror(code));
  return {};
}

// The names of a host path below the target.
std::vector<std::string> Parts(const std::string& hostPath) {
  std::vector<std::string> parts;
  for (size_t at = 0; at <= hostPath.size();) {
    size_t end = std::min(hostPath.find('/', at), hostPath.size());
    parts.push_back(hostPath.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// Opens the folder that the first `count` parts name below the target,
// making what is missing.
Descriptor OpenFolders(int target, const std::string& folder, const std::vector<std::string>& parts, size_t count) {
  Descriptor current(dup(target));
  std::string shown = folder;
  if (current.get() < 0) Refuse(shown, std::strerror(errno));
  for (size_t i = 0; i < count && current.get() >= 0; ++i) {
    shown += "/" + parts[i];
    current = EnterFolder(current.get(), parts[i], shown);
  }
  return current;
}

bool WriteMember(int folder, const std::string& name, const std::string& shown, const std::vector<uint8_t>& data) {
  if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return Refuse(shown, std::strerror(errno));
  Descriptor out(openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (out.get() < 0) return Refuse(shown, std::strerror(errno));
  for (size_t done = 0; done < data.size();) {
    ssize_t n = write(out.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Refuse(shown, std::strerror(n < 0 ? errno : EIO));
    done += static_cast<size_t>(n);
  }
  if (out.Close() != 0) return Refuse(shown, std::strerror(errno));
  return true;
}

int Extract(const std::string& archive, const std::string& folder, const std::string& key) {
  std::vector<uint8_t> image;
  std::vector<zt::ArchiveMember> members;
  std::vector<zt::ArchiveFolder> folders;
  std::string error;
  if (!ReadImage(archive, &image)) return 1;
  if (!zt::ReadArchiveMembers(std::move(image), key, &members, &error, &folders)) return Refused(archive, error);
  // The target itself is the one the user named, a link to a folder or not.
  Descriptor target(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (target.get() < 0) {
    std::fprintf(stderr, "zt_archive: cannot write into %s: %s\n", folder.c_str(), std::strerror(errno));
    return 1;
  }
  // Folders first: the ones without files are part of the archive too, and
  // a link in the way is found before any file is written.
  for (const zt::ArchiveFolder& f : folders) {
    std::vector<std::string> parts = Parts(f.hostPath);
    if (OpenFolders(target.get(), folder, parts, parts.size()).get() < 0) return 1;
  }
  for (const zt::ArchiveMember& m : members) {
    std::vector<std::string> parts = Parts(m.hostPath);
    Descriptor in = OpenFolders(target.get(), folder, parts, parts.size() - 1);
    if (in.get() < 0 || !WriteMember(in.get(), parts.back(), folder + "/" + m.hostPath, m.data)) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  zt::ArchiveWriterOptions options;
  bool quiet = false, list = false, extract = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--key" && i + 1 < argc) {
      options.keyString = argv[++i];
    } else if (a == "--store") {
      options.compress = false;
    } else if (a == "--version" && i + 1 < argc) {
      char* end = nullptr;
      long v = std::strtol(argv[++i], &end, 10);
      if (!end || *end || v < 0 || v > 4) return Usage();
      options.version = static_cast<int>(v);
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--list") {
      list = true;
    } else if (a == "--extract") {
      extract = true;
    } else if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      return Usage();
    } else {
      positional.push_back(a);
    }
  }
  if (list && !extract && positional.size() == 1) return List(positional[0], options.keyString);
  if (extract && !list && positional.size() == 2) {
    if (mkdir(positional[1].c_str(), 0755) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "zt_archive: cannot make %s: %s\n", positional[1].c_str(), std::strerror(errno));
      return 1;
    }
    return Extract(positional[0], positional[1], options.keyString);
  }
  if (list || extract || positional.size() != 2) return Usage();

  std::vector<zt::PackedFile> packed;
  std::string error;
  if (!zt::PackFolder(positional[0], positional[1], options, &packed, &error)) {
    std::fprintf(stderr, "zt_archive: %s\n", error.c_str());
    return 1;
  }
  if (!quiet) {
    uint64_t in = 0, out = 0;
    for (const auto& f : packed) {
      std::printf("%-10s %10u -> %10u  %s\n", f.compressed ? "compressed" : "stored", f.size, f.storedSize,
                  zt::ArchiveNameToUtf8(f.path).c_str());
      in += f.size;
      out += f.storedSize;
    }
    std::printf("%zu files, %llu bytes -> %llu bytes in %s\n", packed.size(), static_cast<unsigned long long>(in),
                static_cast<unsigned long long>(out), positional[1].c_str());
  }
  return 0;
}
