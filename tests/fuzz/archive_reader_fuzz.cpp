// The archive reader on arbitrary archives: the input is the archive as it
// is once deciphered (the harness enciphers it with the built-in key), read
// from memory and from a file, and walked through every directory and file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/memory.h"
#include "engine/files/archive.h"
#include "engine/files/archive_stream.h"
#include "tests/fuzz/archive_fuzz.h"

namespace {

int g_budget;

void Walk(zt::ArchiveRecord* r, int depth) {
  zt::FileFindInfo info;
  zt::ArchiveFindState* find = zt::FindFirstArchiveEntry(r, "*", &info);
  if (!find) return;
  std::vector<std::pair<std::string, bool>> names;
  do {
    if (--g_budget < 0) break;
    names.emplace_back(info.name, info.isDirectory != 0);
    find->index++;
  } while (zt::FindNextArchiveEntry(find, &info) == 0);
  zt::MemFree(find);
  for (const auto& [name, directory] : names) {
    if (name == "." || name == "..") continue;
    if (directory) {
      if (depth < 6 && zt::ChangeArchiveDirectory(r, name.c_str(), 1, nullptr) == 0) {
        Walk(r, depth + 1);
        zt::ChangeArchiveDirectory(r, "..", 1, nullptr);
      }
      continue;
    }
    zt::ArchiveStream s;
    if (zt::OpenArchiveStream(&s, r, name.c_str(), 0) != 0) continue;
    char buffer[4096];
    zt::ArchiveStreamSeek(&s, 3, 0);
    while (zt::ArchiveStreamRead(&s, buffer, sizeof buffer) > 0) {
    }
    zt::CloseArchiveStream(&s);
  }
  zt::ArchiveFileEntry entry;
  zt::FindArchiveFile(r, "A\\..\\B/C.PNG", &entry);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > zt::fuzz::kArchiveInputLimit) return 0;
  std::vector<uint8_t> image = zt::fuzz::EncipherArchive(data, size);
  const std::vector<uint8_t> enciphered = image;

  zt::ArchiveRecord r;
  zt::InitArchiveRecord(&r);
  if (zt::OpenMemoryArchive(&r, image.data(), static_cast<uint32_t>(image.size()), nullptr) == 0) {
    g_budget = 2000;
    Walk(&r, 0);
    zt::CloseArchive(&r);
  }
  if (image != enciphered) abort();  // the caller's image is given back as it was

  static std::string path = "fuzz_archive_" + std::to_string(getpid()) + ".zta";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(enciphered.data(), 1, enciphered.size(), f);
  std::fclose(f);
  if (zt::OpenArchiveFile(&r, path.c_str(), nullptr) == 0) {
    g_budget = 2000;
    Walk(&r, 0);
    zt::CloseArchive(&r);
  }
  unlink(path.c_str());
  return 0;
}
