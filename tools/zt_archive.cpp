// zt_archive: packs a folder into an engine archive.
//
//   zt_archive [--key TEXT] [--store] [--version N] [--quiet] FOLDER ARCHIVE
//
// The folder's contents become the archive's root, so the archive stands in
// for the folder when it is placed beside where the folder would be, named
// after it with the archive extension ("GameData" -> "GameData.vntl").
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/path.h"
#include "tools/archive_writer.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: zt_archive [--key TEXT] [--store] [--version N] [--quiet] FOLDER ARCHIVE\n"
               "  --key TEXT   encipher with the key derived from TEXT (default: the engine's built-in key)\n"
               "  --store      store every file without compression\n"
               "  --version N  archive format version 0 to 4 (default 4; below 2 nothing is compressed)\n"
               "  --quiet      print nothing but errors\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  zt::ArchiveWriterOptions options;
  bool quiet = false;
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
    } else if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      return Usage();
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return Usage();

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
