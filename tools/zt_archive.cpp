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
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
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

// The host path of a stored path under the folder.
std::string HostPath(const std::string& folder, const std::string& stored) {
  std::string path = folder + "/" + zt::ArchiveNameToUtf8(stored);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// Makes every folder of the path below `folder`, the last one included when
// `whole` is set.
bool MakeFolders(const std::string& folder, const std::string& path, bool whole) {
  for (size_t i = folder.size() + 1; i <= path.size(); ++i) {
    if (i < path.size() ? path[i] != '/' : !whole) continue;
    std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "zt_archive: cannot make %s: %s\n", part.c_str(), std::strerror(errno));
      return false;
    }
  }
  return true;
}

int Extract(const std::string& archive, const std::string& folder, const std::string& key) {
  std::vector<uint8_t> image;
  std::vector<zt::ArchiveMember> members;
  std::vector<std::string> folders;
  std::string error;
  if (!ReadImage(archive, &image)) return 1;
  if (!zt::ReadArchiveMembers(std::move(image), key, &members, &error, &folders)) return Refused(archive, error);
  // Folders first: the ones without files are part of the archive too.
  for (const std::string& f : folders) {
    if (!MakeFolders(folder, HostPath(folder, f), true)) return 1;
  }
  for (const zt::ArchiveMember& m : members) {
    std::string path = HostPath(folder, m.path);
    if (!MakeFolders(folder, path, false)) return 1;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(reinterpret_cast<const char*>(m.data.data()), static_cast<std::streamsize>(m.data.size()))) {
      std::fprintf(stderr, "zt_archive: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
      return 1;
    }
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
