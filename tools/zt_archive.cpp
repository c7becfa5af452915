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

#include "platform/kernel/path.h"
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

bool ReadMembers(const std::string& archive, const std::string& key, std::vector<zt::ArchiveMember>* members) {
  std::ifstream in(archive, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "zt_archive: cannot read %s: %s\n", archive.c_str(), std::strerror(errno));
    return false;
  }
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string error;
  if (!zt::ReadArchiveMembers(std::move(image), key, members, &error)) {
    std::fprintf(stderr, "zt_archive: %s: %s\n", archive.c_str(), error.c_str());
    return false;
  }
  return true;
}

std::string HostName(const std::string& stored) {
  std::string name;
  if (!plat::Cp932ToUtf8(stored, name)) name = stored;
  return name;
}

int List(const std::string& archive, const std::string& key) {
  std::vector<zt::ArchiveMember> members;
  if (!ReadMembers(archive, key, &members)) return 1;
  for (const zt::ArchiveMember& m : members) {
    uint64_t ticks = (static_cast<uint64_t>(m.lastWrite.dwHighDateTime) << 32) | m.lastWrite.dwLowDateTime;
    time_t seconds = static_cast<time_t>(ticks / 10000000ull) - 11644473600;
    struct tm t {};
    gmtime_r(&seconds, &t);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &t);
    std::printf("%s\t%zu\t%s\t%s\n", HostName(m.path).c_str(), m.data.size(), m.compressed ? "compressed" : "stored",
                when);
  }
  return 0;
}

int Extract(const std::string& archive, const std::string& folder, const std::string& key) {
  std::vector<zt::ArchiveMember> members;
  if (!ReadMembers(archive, key, &members)) return 1;
  for (const zt::ArchiveMember& m : members) {
    std::string path = folder + "/" + HostName(m.path);
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    for (size_t i = folder.size() + 1; i < path.size(); ++i) {
      if (path[i] != '/') continue;
      std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "zt_archive: cannot make %s: %s\n", part.c_str(), std::strerror(errno));
        return 1;
      }
    }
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
      std::string name;
      if (!plat::Cp932ToUtf8(f.path, name)) name = f.path;
      std::printf("%-10s %10u -> %10u  %s\n", f.compressed ? "compressed" : "stored", f.size, f.storedSize,
                  name.c_str());
      in += f.size;
      out += f.storedSize;
    }
    std::printf("%zu files, %llu bytes -> %llu bytes in %s\n", packed.size(), static_cast<unsigned long long>(in),
                static_cast<unsigned long long>(out), positional[1].c_str());
  }
  return 0;
}
