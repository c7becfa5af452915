// The engine's archives: one file holding a directory tree, each file stored
// as it is or LZ-coded, the whole file XORed with a 12-byte repeating key.
// This reader works on one open archive (an ArchiveRecord). Archives are
// outside input: every field is checked against the archive's size before it
// is used, and damage gives -1 (or null) and a log line.
//
// Layout (little-endian):
//   header: "ZT", u16 version (0-4), u32 header block size, u32 data start,
//           u32 header block offset, u32 file table offset, u32 directory
//           table offset (both relative to the header block), and from
//           version 4 u32 code page of the names;
//   header block: the name table at its start, the file table and the
//           directory table at their offsets;
//   name record: u16 units, u16 check sum, the upper-cased name padded to
//           units * 4 bytes, then the name as stored, zero-terminated;
//   file entry (40 bytes, 44 from version 2): u32 name offset, u32 attributes,
//           3 x FILETIME (creation, access, write), u32 data offset (for a
//           directory: its directory record), u32 size, from version 2 u32
//           compressed size or 0xFFFFFFFF for stored data;
//   directory record (16 bytes): u32 own entry, u32 parent record (or
//           0xFFFFFFFF for the root), u32 entry count, u32 first entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/files/direct_file.h"

namespace zt {

constexpr int kArchiveKeySize = 12;
constexpr int kArchiveMaxVersion = 4;
constexpr uint32_t kArchiveStored = 0xFFFFFFFFu;
constexpr uint32_t kArchiveNoParent = 0xFFFFFFFFu;
constexpr uint32_t kArchiveDirectoryAttribute = 0x10;
constexpr uint32_t kArchiveDirRecordSize = 16;
constexpr uint32_t kArchiveLzHeadSize = 9;
constexpr int kArchiveNameMax = 1024;
constexpr int kArchivePathMax = 1024;

// The header fields as read from the file.
struct ArchiveHeader {
  uint16_t magic;
  uint16_t version;
  uint32_t headerBlockSize;
  uint32_t dataStart;
  uint32_t headerBlockOffset;
  uint32_t fileTableOffset;
  uint32_t dirTableOffset;
  uint32_t codePage;
};

struct ArchiveRecord {
  ArchiveHeader header;
  int charSet;                 // kCharSet*: lead-byte rule of the names (from the code page)
  DirectFileRecord* file;      // the archive file, when read from it
  unsigned char* image;        // the deciphered archive, when held in memory
  const unsigned char* block;  // the header block (own copy, or inside the image)
  uint32_t currentDir;         // offset of the current directory record
  char path[kArchivePathMax];
  unsigned char key[kArchiveKeySize];
  int memoryImage;           // the whole archive is held in memory
  int callerImage;           // ... and the image belongs to the caller
  uint32_t imageSize;        // size of the archive (file or image), for the bounds checks
  int loadPending;           // the whole-file read of the image has not been completed
  DirectFileRecord* loader;  // the file reading the image while pending
};

// One file entry, decoded from the file table.
struct ArchiveFileEntry {
  uint32_t offset;  // of the entry in the file table
  uint32_t nameOffset;
  uint32_t attributes;
  plat::FILETIME creationTime;
  plat::FILETIME lastAccessTime;
  plat::FILETIME lastWriteTime;
  uint32_t dataOffset;
  uint32_t size;
  uint32_t compressedSize;  // kArchiveStored for stored data
};

struct ArchiveDirEntry {
  uint32_t ownEntry;
  uint32_t parent;
  uint32_t count;
  uint32_t firstEntry;
};

// The upper-cased name of one path component with its check sum and its
// length in 4-byte units, as in the name records.
struct ArchiveNameKey {
  unsigned char name[kArchiveNameMax];
  uint16_t checkSum;
  uint16_t units;
};

// The lead-byte rule of an archive's names from its code page: 932
// Shift-JIS, 949 Korean, 950 traditional and 936 simplified Chinese, anything
// else the default (kCharSet*, text.h).
int ArchiveCharSetOfCodePage(uint32_t codePage);

// ---------------------------------------------------------------- key and cipher
// The key derived from a key string; null or empty gives the engine's
// built-in key.
void MakeArchiveKey(const char* keyString, unsigned char key[kArchiveKeySize]);
// The key tried when the derived key does not give the magic.
void MakeArchiveFallbackKey(unsigned char key[kArchiveKeySize]);
// XORs each byte at file offset p with key[p mod 12]; its own inverse.
void XorArchiveData(size_t size, void* buffer, uint64_t fileOffset, const unsigned char key[kArchiveKeySize]);
// Reads and deciphers bytes of the archive file at the offset (-1: the
// current position); false when fewer bytes were read.
bool ReadArchiveBytes(int64_t fileOffset, void* buffer, uint32_t size, const unsigned char key[kArchiveKeySize],
                      DirectFileRecord* file);

// ---------------------------------------------------------------- LZ
// The decoded size a block announces, or -1 when the block is too short to
// hold its head.
int64_t GetArchiveLzDecodedSize(const void* block, size_t blockSize);
// Decodes a block into the destination: the decoded size, or -1 when the
// block is damaged (a token cut short, a distance before the start of the
// output, more or less output than announced) or does not fit the
// destination. Never reads outside the block nor writes outside the
// destination.
int64_t DecodeArchiveLz(const void* block, size_t blockSize, void* destination, size_t destinationSize);

// ---------------------------------------------------------------- opening and closing
int InitArchiveRecord(ArchiveRecord* record);
int OpenArchiveFile(ArchiveRecord* record, const char* path, const char* keyString);
int OpenArchiveImageFromFile(ArchiveRecord* record, const char* path, const char* keyString, int async);
// The caller's image is deciphered in place and must stay valid and writable
// until the archive is closed, which enciphers it again.
int OpenMemoryArchive(ArchiveRecord* record, void* image, uint32_t imageSize, const char* keyString);
// 1 when no load is pending (completing a finished one), 0 while the image
// is still being read.
int FinishArchiveImageLoad(ArchiveRecord* record);
int CloseArchive(ArchiveRecord* record);
int TermArchiveRecord(ArchiveRecord* record);
unsigned char* GetArchiveMemoryImage(ArchiveRecord* record);
// Completes a pending whole-file load, waiting for it.
void CompleteArchiveLoad(ArchiveRecord* record);

// ---------------------------------------------------------------- tables
// Entry i of a directory record; false when it lies outside the header block.
bool GetArchiveDirEntry(const ArchiveRecord* record, uint32_t dirOffset, ArchiveDirEntry* out);
bool GetArchiveFileEntry(const ArchiveRecord* record, const ArchiveDirEntry& dir, uint32_t index,
                         ArchiveFileEntry* out);
// The upper-cased name (units * 4 bytes) and the stored name of an entry;
// null when the name record is damaged.
const unsigned char* GetArchiveUpperName(const ArchiveRecord* record, const ArchiveFileEntry& entry, uint16_t* units,
                                         uint16_t* checkSum);
const char* GetArchiveStoredName(const ArchiveRecord* record, const ArchiveFileEntry& entry);
// Where an entry's bytes lie in the archive (data start + data offset) and
// how many bytes it takes there; false when they do not lie inside it.
bool GetArchiveEntrySpan(const ArchiveRecord* record, const ArchiveFileEntry& entry, uint64_t* offset, uint32_t* bytes);
inline bool IsArchiveEntryCompressed(const ArchiveRecord* record, const ArchiveFileEntry& entry) {
  return record->header.version >= 2 && entry.compressedSize != kArchiveStored;
}
// Reads the whole member list from the root, as lookups read it: every
// directory record, file entry and name inside the header block, every
// file's bytes inside the archive, no directory reached twice. Null when it
// reads whole, else what is wrong. The record's load must be complete.
const char* CheckArchiveMembers(const ArchiveRecord* record);

// ---------------------------------------------------------------- names and directories
// Keys the text up to its end or its first '\' or '/'; false when the
// component is too long for a key.
bool MakeArchiveNameKey(const ArchiveRecord* record, const char* text, int* consumed, ArchiveNameKey* key);
int StepArchiveDirectory(ArchiveRecord* record, const ArchiveNameKey* key);
int ChangeArchiveDirectory(ArchiveRecord* record, const char* path, int restoreOnFailure, ArchiveNameKey* lastKey);
// The entry of a file (not a directory) by path from the current directory;
// false when there is none. The current directory is left as it was.
bool FindArchiveFile(ArchiveRecord* record, const char* name, ArchiveFileEntry* entry);
int GetArchiveFileLocation(ArchiveRecord* record, const char* name, uint32_t* offset, uint32_t* size);

}  // namespace zt
