// The archive writer: builds archives the engine's reader opens (engine/files/
// archive.h), with the same key scheme. Files are LZ-coded where that makes
// them smaller and stored otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"

namespace zt {

// The deepest folder an archive may hold, counted from its root (a file of
// the deepest folder lies one level below it): the writer refuses deeper
// trees and the member walk deeper archives, so that whatever the tool packs
// it can list and extract again.
constexpr int kArchiveMaxFolderDepth = 64;

struct ArchiveWriterOptions {
  int version = 4;             // 0 to 4; below 2 nothing is compressed
  bool compress = true;        // LZ where it pays
  bool forceCompress = false;  // LZ for every file, even where it does not pay (tests)
  std::string keyString;       // empty: the engine's built-in key
  bool fallbackKey = false;    // encipher with the reader's fallback key instead
};

struct ArchiveFileTimes {
  plat::FILETIME creation{};
  plat::FILETIME lastAccess{};
  plat::FILETIME lastWrite{};
};

// One file as it went into the archive.
struct PackedFile {
  std::string path;     // inside the archive, '\' separated, as given
  uint32_t size;        // decoded size
  uint32_t storedSize;  // bytes it takes in the archive
  bool compressed;
};

// LZ-codes bytes into one block (head included).
std::vector<uint8_t> EncodeArchiveLz(const uint8_t* data, size_t size);

// A directory tree in memory, written out as one archive image.
class ArchiveBuilder {
 public:
  // The code page of the names: written from version 4 on, it selects the
  // lead-byte rule of upper-casing (archives before version 4 follow cp932).
  explicit ArchiveBuilder(uint32_t codePage = 932);
  ~ArchiveBuilder();
  ArchiveBuilder(const ArchiveBuilder&) = delete;
  ArchiveBuilder& operator=(const ArchiveBuilder&) = delete;

  // Paths inside the archive use '\' or '/' and are cp932 (or the code page
  // of the options the image is built with); missing parent directories are
  // made. False (with the reason) when the name is empty, clashes with
  // another name that differs only in letter case, runs through a file, or
  // puts a folder deeper than kArchiveMaxFolderDepth.
  bool AddDirectory(const std::string& path, const ArchiveFileTimes& times = {}, std::string* error = nullptr);
  bool AddFile(const std::string& path, std::vector<uint8_t> data, const ArchiveFileTimes& times = {},
               std::string* error = nullptr);

  // The enciphered archive image; empty (with the reason) when the archive
  // would not fit the format's 32-bit offsets.
  std::vector<uint8_t> Build(const ArchiveWriterOptions& options, std::vector<PackedFile>* packed = nullptr,
                             std::string* error = nullptr) const;

 private:
  struct Node;
  Node* root_;
  uint32_t codePage_;
  // The new node at the path, its parents made as needed; null (with the reason).
  Node* Add(const std::string& path, bool directory, const ArchiveFileTimes& times, std::string* error);
};

// Packs a host folder (its contents become the archive's root) into an
// archive file. Names are converted from UTF-8 to cp932. Nothing is written
// when any input cannot be read or named; the reason is in error. The image
// goes to ARCHIVE.part first and is synced before it is renamed over the
// archive, the folder after, so that a crash leaves the old archive or the
// new one whole. A failure up to the rename (the close included) keeps the
// old archive; one of the folder's sync leaves the new one in place; both
// are reported.
bool PackFolder(const std::string& folder, const std::string& archiveFile, const ArchiveWriterOptions& options,
                std::vector<PackedFile>* packed, std::string* error);

// One file read back out of an archive.
struct ArchiveMember {
  std::string path;           // '\' separated, as stored (cp932 or the archive's code page)
  std::string hostPath;       // '/' separated, each name as ArchiveNameToUtf8 gives it
  std::vector<uint8_t> data;  // empty when only listed
  uint32_t storedSize;
  bool compressed;
  plat::FILETIME lastWrite;
  uint32_t size;  // decoded size, as the file table gives it when only listed
};

// One directory of an archive, named as its members are.
struct ArchiveFolder {
  std::string path;
  std::string hostPath;
  bool operator==(const ArchiveFolder&) const = default;
};

// Reads every file of an archive image (as it lies on disk, enciphered) in
// directory order; `folders`, when given, gets every directory, empty ones
// included, each before what it holds. Archives are outside input: a
// damaged table, a name that could leave the folder it is extracted into
// ("", ".", "..", or one holding '/' or '\' as a character of its own: a
// double-byte character's second byte may be 0x5C; nor may its host form
// hold '/' or be "." or ".."), a directory reached twice (a loop) or deeper
// than kArchiveMaxFolderDepth, or a block that does not decode gives false
// with the reason.
bool ReadArchiveMembers(std::vector<uint8_t> image, const std::string& keyString, std::vector<ArchiveMember>* out,
                        std::string* error, std::vector<ArchiveFolder>* folders = nullptr);
// The same walk from the file table alone: the members' data is not
// decoded (nor checked beyond lying inside the archive).
bool ListArchiveMembers(std::vector<uint8_t> image, const std::string& keyString, std::vector<ArchiveMember>* out,
                        std::vector<ArchiveFolder>* folders, std::string* error);

// A stored name as a host path or message shows it: from cp932 to UTF-8,
// or as it is when it has no cp932 reading.
std::string ArchiveNameToUtf8(const std::string& stored);

}  // namespace zt
