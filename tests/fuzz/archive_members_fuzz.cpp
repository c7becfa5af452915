// The archive tool's reader on arbitrary archives (deciphered, as the
// archive harnesses take them). The listing walks the directory tree alone;
// the full read decodes every member too, and runs only when what the
// listing promises fits a budget (an archive may rightly describe gigabytes
// in a few bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fuzz/archive_fuzz.h"
#include "tools/archive_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > zt::fuzz::kArchiveInputLimit) return 0;
  const std::vector<uint8_t> image = zt::fuzz::EncipherArchive(data, size);

  std::vector<zt::ArchiveMember> listed, read;
  std::vector<zt::ArchiveFolder> listedFolders, readFolders;
  std::string error;
  if (!zt::ListArchiveMembers(image, "", &listed, &listedFolders, &error)) return 0;
  uint64_t promised = 0;
  for (const zt::ArchiveMember& m : listed) promised += m.size;
  if (promised > (64u << 20)) return 0;
  if (!zt::ReadArchiveMembers(image, "", &read, &error, &readFolders)) return 0;
  // What decodes is what the table listed.
  if (read.size() != listed.size() || readFolders != listedFolders) abort();
  for (size_t i = 0; i < read.size(); ++i) {
    if (read[i].path != listed[i].path || read[i].hostPath != listed[i].hostPath ||
        read[i].data.size() != listed[i].size)
      abort();
  }
  return 0;
}
