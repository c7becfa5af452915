/*
 * Packs files into a single keyed archive image and reads such images back. A builder collects a
 * tree of named nodes, and Build turns it into a data area followed by name, file and directory
 * tables, compresses file data where the options and version allow, and runs the key over the
 * result. PackFolder feeds the builder from a host folder and replaces the target archive through
 * a temporary file. Reading goes the other way: one recursive walk starts at the root directory
 * record, checks names and nesting, and returns the members with or without their data. Failures
 * return false, null or an empty image, with a text in the caller's error string if one was given.
 */
#include "tools/archive_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>

#include "engine/base/text.h"
#include "engine/files/archive.h"
#include "platform/kernel/path.h"

namespace zt {

// ---------------------------------------------------------------- LZ encoder

namespace {

// Length codes count from this value, so code 0 means four bytes. The hash covers the same four
// bytes, so a shorter match could not be looked up anyway.
constexpr size_t kMinMatch = 4;
// A length code has 13 bits: five in the token's code byte and eight in one extra byte. The
// largest is 8191, whose upper part 8191 >> 5 is 255 and just fills that byte.
constexpr size_t kMaxMatch = 8191 + kMinMatch;
// A token stores distance - 1 in at most three bytes, so 1 << 24 is the farthest that still fits.
constexpr size_t kMaxDistance = size_t{1} << 24;
constexpr int kHashBits = 17;
// Candidates tried per search. This bounds the time spent on data where many positions share a
// hash, at the price of sometimes missing a longer match.
constexpr int kMaxChain = 48;
constexpr size_t kGoodEnough = 256;  // a match this long is taken without searching further

// Reads four bytes at p, so the caller must have checked that they exist. The top bits of the
// product are kept because they depend on the whole input word, while the low bits depend only on
// its low bits.
uint32_t Hash4(const uint8_t* p, int bits) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return (v * 2654435761u) >> (32 - bits);
}

// Small inputs get a small table.
int HashBitsFor(size_t size) {
  // The result lies between 10 and kHashBits. For 5000 bytes it is 13, as 4096 is too small and
  // 8192 is enough.
  int bits = 10;
  while (bits < kHashBits && (size_t{1} << bits) < size) ++bits;
  return bits;
}

// The distance must be at least 1, since 0 would wrap round in the subtraction. Distance 256 gives
// 255 and takes one byte; 257 takes two.
size_t DistanceBytes(size_t distance) {
  size_t d = distance - 1;
  return d < 0x100 ? 1 : d < 0x10000 ? 2 : 3;
}

// Bytes a match token takes.
size_t MatchCost(size_t length, size_t distance) {
  // The escape and the code byte make two, a length code above 31 adds one, and the distance adds
  // one to three. Length 4 at distance 300 costs 4 bytes and so saves nothing.
  return 2 + (length - kMinMatch > 31 ? 1 : 0) + DistanceBytes(distance);
}

// Hash chains over the input. head holds the newest position for each hash and previous links
// every position to the next older one with the same hash; -1 ends a chain. The data is borrowed
// and must outlive the finder.
struct MatchFinder {
  const uint8_t* data;
  size_t size;
  int bits;
  std::vector<int32_t> head;
  std::vector<int32_t> previous;

  MatchFinder(const uint8_t* d, size_t n)
      : data(d), size(n), bits(HashBitsFor(n)), head(size_t{1} << bits, -1), previous(n, -1) {}

  // Insert each position once and in rising order. A second insertion could link a chain back into
  // itself, and Find relies on chains running from near to far. The last three positions are
  // skipped because no four bytes start there.
  void Insert(size_t i) {
    if (i + kMinMatch > size) return;
    uint32_t h = Hash4(data + i, bits);
    previous[i] = head[h];
    head[h] = static_cast<int32_t>(i);
  }

  // The longest match at i among the positions inserted so far.
  size_t Find(size_t i, size_t* distance) const {
    // Call this before inserting i itself, or the position would match itself at distance 0.
    // *distance is meaningful only when the result is not 0.
    if (i + kMinMatch > size) return 0;
    size_t limit = std::min(kMaxMatch, size - i);
    size_t best = 0;
    int chain = kMaxChain;
    for (int32_t c = head[Hash4(data + i, bits)]; c >= 0 && chain-- > 0; c = previous[static_cast<size_t>(c)]) {
      size_t candidate = static_cast<size_t>(c);
      // Older candidates lie farther back still, so the rest of the chain is out of reach too.
      if (i - candidate > kMaxDistance) break;
      // A candidate can only beat the best length if it also agrees at that offset, so one
      // comparison rules out most losers. The index stays inside the data because a match that
      // reached limit has already ended the search.
      if (data[candidate + best] != data[i + best]) continue;
      // The comparison may run past i into the bytes being matched. In a run of one repeated byte
      // this gives a long match at distance 1.
      size_t n = 0;
      while (n < limit && data[candidate + n] == data[i + n]) ++n;
      if (n > best) {
        best = n;
        *distance = i - candidate;
        if (n >= kGoodEnough || n == limit) break;
      }
    }
    // Different bytes can share a hash, so a chain may yield only matches that are too short to
    // encode.
    return best >= kMinMatch ? best : 0;
  }
};

// Puts the low byte first whatever the host's byte order, as do Set32 and Put16.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Set32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

// The output is a nine-byte header (plain size, encoded size, escape byte) and then literals and
// match tokens. A literal stands for itself, the escape value as a literal is written twice, and a
// match starts with one escape. Empty input gives just the header. Incompressible input can come
// out larger than it was, so the caller has to compare sizes.
std::vector<uint8_t> EncodeArchiveLz(const uint8_t* data, size_t size) {
  // The least frequent byte is the escape: every literal of its value costs two bytes.
  size_t counts[256] = {};
  for (size_t i = 0; i < size; ++i) counts[data[i]]++;
  // On a tie the lowest byte value wins, so the same input always encodes the same way.
  uint8_t escape = static_cast<uint8_t>(std::min_element(counts, counts + 256) - counts);

  std::vector<uint8_t> out;
  out.reserve(size / 2 + 64);
  Put32(out, static_cast<uint32_t>(size));
  Put32(out, 0);  // encoded size, filled in at the end
  out.push_back(escape);

  MatchFinder finder(data, size);
  size_t i = 0;
  while (i < size) {
    size_t distance = 0;
    size_t length = finder.Find(i, &distance);
    // A token no shorter than the bytes it replaces is dropped, and the byte goes out as a
    // literal.
    if (length && MatchCost(length, distance) >= length) length = 0;
    if (length && length < kGoodEnough && i + 1 < size) {
      // One step of lazy matching: a longer match one byte on wins.
      finder.Insert(i);
      // Position i has to be in the chains before looking at i + 1, so that a run starting at i
      // can be found at distance 1. Either branch inserts i exactly once.
      size_t nextDistance = 0;
      size_t next = finder.Find(i + 1, &nextDistance);
      // The longer match is not emitted here. Only the byte at i goes out, and the next round
      // searches again at i + 1, where it may be put off once more.
      if (next > length + 1 && MatchCost(next, nextDistance) < next) {
        if (data[i] == escape) out.push_back(escape);
        out.push_back(data[i]);
        ++i;
        continue;
      }
    } else {
      finder.Insert(i);
    }
    if (!length) {
      if (data[i] == escape) out.push_back(escape);
      out.push_back(data[i]);
      ++i;
      continue;
    }
    size_t lengthCode = length - kMinMatch;
    size_t distanceCode = distance - 1;
    size_t distanceBytes = DistanceBytes(distance);
    // Low five length bits, then the flag for an extra length byte, then the distance byte count
    // less one. Length 40 at distance 300 has length code 36, so the code is 4 << 3 | 4 | 1 = 37,
    // followed by 1 for the upper length bits and by 0x2B 0x01 for 299.
    unsigned code = static_cast<unsigned>(((lengthCode & 31) << 3) | (lengthCode > 31 ? 4 : 0) | (distanceBytes - 1));
    // The code must never equal the escape, because two escapes in a row mean a literal. Codes
    // from the escape value upwards move up by one; the highest is 31 << 3 | 4 | 2 = 254, so the
    // result still fits a byte.
    if (code >= escape) ++code;
    out.push_back(escape);
    out.push_back(static_cast<uint8_t>(code));
    if (lengthCode > 31) out.push_back(static_cast<uint8_t>(lengthCode >> 5));
    for (size_t b = 0; b < distanceBytes; ++b) out.push_back(static_cast<uint8_t>(distanceCode >> (8 * b)));
    // The covered positions go into the chains too, so later matches can start inside this one.
    // Position i is already there.
    for (size_t k = 1; k < length; ++k) finder.Insert(i + k);
    i += length;
  }
  // This size counts the nine header bytes as well.
  Set32(out.data() + 4, static_cast<uint32_t>(out.size()));
  return out;
}

// ---------------------------------------------------------------- the tree

struct ArchiveBuilder::Node {
  std::string name;
  bool directory = false;
  std::vector<uint8_t> data;
  ArchiveFileTimes times;
  std::vector<std::unique_ptr<Node>> children;
};

namespace {

// Upper-cases a to z only and steps by whole characters, so the second byte of a double-byte
// character is left alone. In cp932 "ッ" is 83 62, and taking 62 for 'b' would turn it into another
// character. The length in bytes does not change, which Build relies on.
std::string Upper(const std::string& name, int charSet) {
  std::string u = name;
  const char* end = u.data() + u.size();
  for (size_t i = 0; i < u.size(); i += static_cast<size_t>(CharBytesAt(&u[i], end, charSet))) {
    if (u[i] >= 'a' && u[i] <= 'z') u[i] = static_cast<char>(u[i] - 32);
  }
  return u;
}

// Components of a path, split at '\' and '/' outside double-byte characters.
std::vector<std::string> Components(const std::string& path, int charSet) {
  std::vector<std::string> parts(1);
  const char* end = path.data() + path.size();
  for (size_t i = 0, bytes; i < path.size(); i += bytes) {
    bytes = static_cast<size_t>(CharBytesAt(&path[i], end, charSet));
    if (bytes == 2)
      parts.back() += path.substr(i, 2);
    else if (path[i] == '\\' || path[i] == '/')
      parts.emplace_back();
    else
      parts.back() += path[i];
  }
  // Empty parts are dropped, so leading, doubled and trailing separators do not matter: "\a//b\"
  // gives "a" and "b".
  std::vector<std::string> result;
  for (auto& p : parts) {
    if (!p.empty()) result.push_back(p);
  }
  return result;
}

// Callers may pass a null error when they don't want the text.
void Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

ArchiveBuilder::ArchiveBuilder(uint32_t codePage) : root_(new Node), codePage_(codePage) { root_->directory = true; }
ArchiveBuilder::~ArchiveBuilder() { delete root_; }

// Returns the new node, or null with the error set. The checks on the parts come before any
// change, and once a missing folder has been made everything below it is new, so the later checks
// can't fail any more. A refused path therefore leaves the tree as it was.
ArchiveBuilder::Node* ArchiveBuilder::Add(const std::string& path, bool directory, const ArchiveFileTimes& times,
                                          std::string* error) {
  int charSet = ArchiveCharSetOfCodePage(codePage_);
  std::vector<std::string> parts = Components(path, charSet);
  const std::string shown = ArchiveNameToUtf8(path);
  if (parts.empty()) {
    Fail(error, "empty name: " + shown);
    return nullptr;
  }
  for (const auto& p : parts) {
    if (p == "." || p == ".." || p.size() + 4 > static_cast<size_t>(kArchiveNameMax) ||
        p.find(':') != std::string::npos) {
      Fail(error, "name not allowed in an archive: " + shown);
      return nullptr;
    }
  }
  // A file lies in the folder its parts before the last one make.
  const size_t depth = directory ? parts.size() : parts.size() - 1;
  if (depth > static_cast<size_t>(kArchiveMaxFolderDepth)) {
    Fail(error,
         "folders nest deeper than an archive holds (" + std::to_string(kArchiveMaxFolderDepth) + " levels): " + shown);
    return nullptr;
  }
  Node* node = root_;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string upper = Upper(parts[i], charSet);
    Node* next = nullptr;
    for (auto& c : node->children) {
      if (Upper(c->name, charSet) == upper) next = c.get();
    }
    if (next && !next->directory) {
      Fail(error, "path runs through a file: " + shown);
      return nullptr;
    }
    // A folder made on the way keeps default times. Naming it later with AddDirectory fails as a
    // duplicate, so a folder that needs its own times must be added before its contents.
    if (!next) {
      node->children.push_back(std::make_unique<Node>());
      next = node->children.back().get();
      next->name = parts[i];
      next->directory = true;
    }
    node = next;
  }
  const std::string& leaf = parts.back();
  for (auto& c : node->children) {
    if (Upper(c->name, charSet) == Upper(leaf, charSet)) {
      Fail(error, "name given twice (letter case does not count): " + shown);
      return nullptr;
    }
  }
  node->children.push_back(std::make_unique<Node>());
  Node* n = node->children.back().get();
  n->name = leaf;
  n->directory = directory;
  n->times = times;
  return n;
}

bool ArchiveBuilder::AddDirectory(const std::string& path, const ArchiveFileTimes& times, std::string* error) {
  return Add(path, true, times, error) != nullptr;
}

bool ArchiveBuilder::AddFile(const std::string& path, std::vector<uint8_t> data, const ArchiveFileTimes& times,
                             std::string* error) {
  Node* n = Add(path, false, times, error);
  if (n) n->data = std::move(data);
  return n != nullptr;
}

// ---------------------------------------------------------------- writing the image

std::vector<uint8_t> ArchiveBuilder::Build(const ArchiveWriterOptions& options, std::vector<PackedFile>* packed,
                                           std::string* error) const {
  // Out-of-range versions are clamped to the nearest supported one, not refused.
  const int version = options.version < 0                    ? 0
                      : options.version > kArchiveMaxVersion ? kArchiveMaxVersion
                                                             : options.version;
  // Only a version 4 header has room for the code page, which also makes it four bytes longer.
  // Older versions upper-case names with character set 0.
  const int charSet = version >= 4 ? ArchiveCharSetOfCodePage(codePage_) : 0;
  const uint32_t headerSize = version >= 4 ? 28 : 24;

  // Directories in breadth-first order: each gets a directory record, its
  // entries lie together in the file table.
  std::vector<const Node*> directories{root_};
  std::vector<uint32_t> parentOf{kArchiveNoParent};
  // The list grows while it is walked. Parents always come before their children, and a
  // directory's position here is also its record number in the directory table.
  for (size_t d = 0; d < directories.size(); ++d) {
    for (auto& c : directories[d]->children) {
      if (c->directory) {
        directories.push_back(c.get());
        parentOf.push_back(static_cast<uint32_t>(d));
      }
    }
  }
  // Offset of the file table entry that names each directory. It is filled in when the parent is
  // written, which breadth-first order puts before the directory's own record.
  std::vector<uint32_t> ownEntry(directories.size(), kArchiveNoParent);
  // Entries are ordered by upper-cased name, the form that is also written first in the name
  // record.
  auto sorted = [&](const Node* dir) {
    std::vector<const Node*> list;
    for (auto& c : dir->children) list.push_back(c.get());
    std::sort(list.begin(), list.end(),
              [&](const Node* a, const Node* b) { return Upper(a->name, charSet) < Upper(b->name, charSet); });
    return list;
  };

  std::vector<uint8_t> data;     // the data area
  std::vector<uint8_t> names;    // the name table
  std::vector<uint8_t> entries;  // the file table
  std::vector<uint8_t> dirs(directories.size() * kArchiveDirRecordSize);
  std::vector<std::string> paths(directories.size());

  // The record number times the record size gives the byte offset that entries use to point at a
  // directory.
  auto dirIndex = [&](const Node* n) {
    return static_cast<uint32_t>(std::find(directories.begin(), directories.end(), n) - directories.begin());
  };

  for (size_t d = 0; d < directories.size(); ++d) {
    std::vector<const Node*> list = sorted(directories[d]);
    uint8_t* record = dirs.data() + d * kArchiveDirRecordSize;
    Set32(record, d == 0 ? kArchiveNoParent : ownEntry[d]);
    Set32(record + 4, d == 0 ? kArchiveNoParent : parentOf[d] * kArchiveDirRecordSize);
    Set32(record + 8, static_cast<uint32_t>(list.size()));
    // The entries of this directory start here and follow without a gap, because the whole list is
    // written before the next directory begins.
    Set32(record + 12, static_cast<uint32_t>(entries.size()));
    for (const Node* n : list) {
      // Name record: units, check sum, the upper-cased name and the stored
      // name, each padded to units * 4 bytes.
      uint32_t nameOffset = static_cast<uint32_t>(names.size());
      std::string upper = Upper(n->name, charSet);
      // Adding 4 before dividing leaves at least one zero byte after the name: 10 bytes take 3
      // units (12 bytes), and 8 bytes also take 3.
      uint16_t units = static_cast<uint16_t>((upper.size() + 4) / 4);
      uint32_t sum = 0;
      for (unsigned char c : upper) sum += c;
      Put16(names, units);
      // The sum runs over the upper-cased bytes and keeps only its low 16 bits.
      Put16(names, static_cast<uint16_t>(sum));
      std::vector<uint8_t> field(static_cast<size_t>(units) * 4, 0);
      std::memcpy(field.data(), upper.data(), upper.size());
      names.insert(names.end(), field.begin(), field.end());
      std::fill(field.begin(), field.end(), 0);
      std::memcpy(field.data(), n->name.data(), n->name.size());
      names.insert(names.end(), field.begin(), field.end());

      uint32_t entryOffset = static_cast<uint32_t>(entries.size());
      std::string path = paths[d].empty() ? n->name : paths[d] + "\\" + n->name;
      uint32_t dataOffset = 0, compressedSize = kArchiveStored;
      if (n->directory) {
        uint32_t index = dirIndex(n);
        // The directory's own record and the paths of its children are written in a later round
        // and need these two values.
        ownEntry[index] = entryOffset;
        paths[index] = path;
        dataOffset = index * kArchiveDirRecordSize;
      } else {
        dataOffset = static_cast<uint32_t>(data.size());
        // Entries before version 2 have no field for a compressed size, so their data must be
        // stored plain even with forceCompress.
        bool compress = version >= 2 && (options.compress || options.forceCompress);
        std::vector<uint8_t> block;
        if (compress) block = EncodeArchiveLz(n->data.data(), n->data.size());
        // Without forceCompress a block is used only if it is really smaller. An empty file
        // encodes to nine bytes and so is stored plain.
        if (compress && (options.forceCompress || block.size() < n->data.size())) {
          compressedSize = static_cast<uint32_t>(block.size());
          data.insert(data.end(), block.begin(), block.end());
        } else {
          data.insert(data.end(), n->data.begin(), n->data.end());
        }
        // Rows are appended in image order. The caller's list is not cleared first, and rows stay
        // in it if the size check below fails.
        if (packed) {
          bool c = compressedSize != kArchiveStored;
          packed->push_back(PackedFile{path, static_cast<uint32_t>(n->data.size()),
                                       c ? compressedSize : static_cast<uint32_t>(n->data.size()), c});
        }
      }
      Put32(entries, nameOffset);
      Put32(entries, n->directory ? kArchiveDirectoryAttribute : 0x20u);
      for (const plat::FILETIME& t : {n->times.creation, n->times.lastAccess, n->times.lastWrite}) {
        Put32(entries, t.dwLowDateTime);
        Put32(entries, t.dwHighDateTime);
      }
      Put32(entries, dataOffset);
      Put32(entries, n->directory ? 0 : static_cast<uint32_t>(n->data.size()));
      if (version >= 2) Put32(entries, compressedSize);
    }
    // Past this size the archive is refused anyway, so the remaining directories need not be
    // encoded. The offsets cut to 32 bits above are thrown away with it.
    if (data.size() > INT32_MAX) break;
  }
  // Summed in 64 bits so that the check itself can't overflow. Below the limit, the 32-bit casts
  // that follow lose nothing.
  uint64_t total = uint64_t{headerSize} + data.size() + names.size() + entries.size() + dirs.size();
  if (total > INT32_MAX) {
    Fail(error, "the archive would be larger than 2 GiB");
    return {};
  }
  std::vector<uint8_t> image;
  image.reserve(static_cast<size_t>(total));
  Put16(image, 'Z' | ('T' << 8));
  Put16(image, static_cast<uint16_t>(version));
  uint32_t blockSize = static_cast<uint32_t>(names.size() + entries.size() + dirs.size());
  Put32(image, blockSize);
  Put32(image, headerSize);                                            // data start
  Put32(image, headerSize + static_cast<uint32_t>(data.size()));       // header block offset
  // This offset and the next count from the header block, where the name table comes first at 0.
  // The data start and the block offset count from the start of the image.
  Put32(image, static_cast<uint32_t>(names.size()));                   // file table
  Put32(image, static_cast<uint32_t>(names.size() + entries.size()));  // directory table
  if (version >= 4) Put32(image, codePage_);
  image.insert(image.end(), data.begin(), data.end());
  image.insert(image.end(), names.begin(), names.end());
  image.insert(image.end(), entries.begin(), entries.end());
  image.insert(image.end(), dirs.begin(), dirs.end());

  unsigned char key[kArchiveKeySize];
  if (options.fallbackKey)
    MakeArchiveFallbackKey(key);
  else
    MakeArchiveKey(options.keyString.empty() ? nullptr : options.keyString.c_str(), key);
  // The key covers the whole image, header included, so this must come last: a field changed
  // afterwards would have to be keyed as well.
  XorArchiveData(image.size(), image.data(), 0, key);
  return image;
}

// ---------------------------------------------------------------- packing a host folder

namespace {

// FILETIME counts 100 ns steps from 1601, Unix time seconds from 1970, and the constant is the gap
// between them. One second after the Unix epoch becomes 116444736010000000. Times before 1970 wrap
// in the unsigned product and come right again when the gap is added.
plat::FILETIME FileTimeOf(const timespec& ts) {
  uint64_t v =
      static_cast<uint64_t>(ts.tv_sec) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100 + 116444736000000000ull;
  return plat::FILETIME{static_cast<plat::DWORD>(v), static_cast<plat::DWORD>(v >> 32)};
}

ArchiveFileTimes TimesOf(const struct stat& st) {
  ArchiveFileTimes t;
  // POSIX stat has no creation time, so the last write stands in for it.
  t.creation = FileTimeOf(st.st_mtim);
  t.lastAccess = FileTimeOf(st.st_atim);
  t.lastWrite = FileTimeOf(st.st_mtim);
  return t;
}

// Measures the file by seeking to its end and checks the size before allocating the buffer. An
// empty file succeeds without a read.
bool ReadWhole(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Fail(error, "cannot read " + path + ": " + std::strerror(errno));
    return false;
  }
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0 || size > INT32_MAX) {
    Fail(error, "cannot read " + path + ": too large for an archive");
    return false;
  }
  in.seekg(0);
  out->resize(static_cast<size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(out->data()), size)) {
    Fail(error, "cannot read " + path + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

// Adds the folder's contents under the archive path prefix (cp932).
bool AddFolder(ArchiveBuilder& builder, const std::string& folder, const std::string& prefix, std::string* error) {
  DIR* d = opendir(folder.c_str());
  if (!d) {
    Fail(error, "cannot read folder " + folder + ": " + std::strerror(errno));
    return false;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  // The names are collected and the folder closed before going deeper, so nested folders don't
  // each hold a descriptor open.
  closedir(d);
  // readdir gives no fixed order. Sorting makes the order of adding, and so the first error
  // reported, the same on each run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string host = folder + "/" + name;
    std::string cp932;
    if (!plat::Utf8ToCp932(name, cp932)) {
      Fail(error, "name has no cp932 form: " + host);
      return false;
    }
    std::string inside = prefix.empty() ? cp932 : prefix + "\\" + cp932;
    struct stat link, st;
    // lstat tells whether the name is a link, stat what it leads to. A link to a file is packed as
    // that file's contents, one to a folder is refused, and a dangling one fails here.
    if (lstat(host.c_str(), &link) != 0 || stat(host.c_str(), &st) != 0) {
      Fail(error, "cannot read " + host + ": " + std::strerror(errno));
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      if (S_ISLNK(link.st_mode)) {
        Fail(error, "refusing a symbolic link to a folder: " + host);
        return false;
      }
      // The folder goes in before its contents. Otherwise adding the first file would create it
      // with default times, and adding it afterwards would fail as a duplicate.
      if (!builder.AddDirectory(inside, TimesOf(st), error) || !AddFolder(builder, host, inside, error)) return false;
    } else if (S_ISREG(st.st_mode)) {
      std::vector<uint8_t> bytes;
      if (!ReadWhole(host, &bytes, error) || !builder.AddFile(inside, std::move(bytes), TimesOf(st), error))
        return false;
    } else {
      Fail(error, "not a file or folder: " + host);
      return false;
    }
  }
  return true;
}

// The folder a path lies in, as open() takes it.
std::string FolderOf(const std::string& path) {
  // "a.bin" gives ".", "/a.bin" gives "/", and "out/a.bin" gives "out".
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Writes the image to ARCHIVE.part and renames it over the archive. The
// data is on the disk before the rename (or a crash could leave an archive
// with the new name and no contents), and the rename is once the folder is
// synced; a close can report a failed write-back too, so it is checked like
// the rest.
bool WriteArchiveFile(const std::string& archiveFile, const std::vector<uint8_t>& image, std::string* error) {
  const std::string temporary = archiveFile + ".part";
  auto failed = [&](const std::string& what, int code) {
    Fail(error, what + ": " + std::strerror(code));
    return false;
  };
  // What an earlier run left there, or a link someone put there, is replaced,
  // never written through.
  if (unlink(temporary.c_str()) != 0 && errno != ENOENT) return failed("cannot write " + temporary, errno);
  // O_EXCL makes the open fail if something has appeared under the name since the unlink, and
  // O_NOFOLLOW refuses a link there.
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return failed("cannot write " + temporary, errno);
  auto abandon = [&](int code) {
    unlink(temporary.c_str());
    return failed("cannot write " + temporary, code);
  };
  // write may take only part of the buffer, so the loop carries on from what was taken. An
  // interrupted call is simply repeated.
  for (size_t done = 0; done < image.size();) {
    ssize_t n = write(fd, image.data() + done, image.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, so EIO is reported in its place. The code is saved before
      // close, which could overwrite errno.
      int code = n < 0 ? errno : EIO;
      close(fd);
      return abandon(code);
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) {
    int code = errno;
    close(fd);
    return abandon(code);
  }
  if (close(fd) != 0) return abandon(errno);
  if (rename(temporary.c_str(), archiveFile.c_str()) != 0) {
    int code = errno;
    unlink(temporary.c_str());
    return failed("cannot write " + archiveFile, code);
  }
  const std::string folder = FolderOf(archiveFile);
  // The rename changes the folder, not the file, so the folder needs its own fsync. From here on a
  // failure returns false although the new archive is already in place, and the message says so.
  int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return failed(archiveFile + " is written but its folder could not be synced", errno);
  int synced = fsync(folderFd) == 0 ? 0 : errno;
  // A close error counts only if the sync worked, so the first cause is the one reported.
  if (close(folderFd) != 0 && synced == 0) synced = errno;
  if (synced != 0) return failed(archiveFile + " is written but its folder could not be synced", synced);
  return true;
}

}  // namespace

// The whole folder is read and the image built in memory before the target is touched, so a
// failure up to then leaves an existing archive unchanged.
bool PackFolder(const std::string& folder, const std::string& archiveFile, const ArchiveWriterOptions& options,
                std::vector<PackedFile>* packed, std::string* error) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    Fail(error, "not a readable folder: " + folder);
    return false;
  }
  ArchiveBuilder builder;
  if (!AddFolder(builder, folder, "", error)) return false;
  std::vector<uint8_t> image = builder.Build(options, packed, error);
  // A built image has at least its header and the root record, so an empty one can only mean that
  // Build failed and has set the error.
  if (image.empty()) return false;
  return WriteArchiveFile(archiveFile, image, error);
}

// ---------------------------------------------------------------- reading back

std::string ArchiveNameToUtf8(const std::string& stored) {
  std::string name;
  // Bytes that are not valid cp932 are passed through unchanged, so a name can still be shown in
  // messages.
  if (!plat::Cp932ToUtf8(stored, name)) name = stored;
  return name;
}

namespace {

// A stored name that names one entry and nothing else: not "", "." or "..",
// and, walked by the archive's characters (a double-byte character's second
// byte may be 0x5C, as in cp932's "ソ" or "表"), no '\' or '/' of its own.
// Its host form, into which the tool extracts, must be one name too.
bool PlainName(const std::string& name, int charSet, std::string* host) {
  // *host is set only when the stored name has passed its own checks, and may be used only if the
  // result is true.
  if (name.empty() || name == "." || name == "..") return false;
  const char* end = name.data() + name.size();
  for (size_t i = 0; i < name.size(); i += static_cast<size_t>(CharBytesAt(&name[i], end, charSet))) {
    if (name[i] == '\\' || name[i] == '/') return false;
  }
  *host = ArchiveNameToUtf8(name);
  // The conversion is checked again because the host form is what becomes a path, and it is a
  // different string from the one walked above.
  return *host != "." && *host != ".." && host->find('/') == std::string::npos;
}

// One walk of an archive's directory tree from the root.
struct DirectoryWalk {
  ArchiveRecord* archive;
  bool decode;  // the files' data too, or only their table rows
  std::vector<ArchiveMember>* files;
  std::vector<ArchiveFolder>* folders;  // or null
  std::string* error;
  // Directory records read so far. A tree reaches each once: one reached
  // again (an entry pointing back at an ancestor, or at a directory listed
  // elsewhere) would make the walk loop or grow without end.
  std::set<uint32_t> read;

  bool Fails(const std::string& text) {
    Fail(error, text);
    return false;
  }

  // dirOffset is a byte offset into the directory table, and at holds this directory's archive and
  // host paths, both empty for the root. The depth and repeat checks come before the record is
  // read, so the recursion ends even if the entries form a loop.
  bool Directory(uint32_t dirOffset, const ArchiveFolder& at, int depth) {
    if (depth > kArchiveMaxFolderDepth)
      return Fails("the archive's directories nest deeper than " + std::to_string(kArchiveMaxFolderDepth) +
                   " levels: " + at.hostPath);
    if (!read.insert(dirOffset).second)
      return Fails("the directory " + (at.path.empty() ? std::string("\\") : ArchiveNameToUtf8(at.path)) +
                   " is listed twice (the archive's directories loop)");
    ArchiveDirEntry dir;
    if (!GetArchiveDirEntry(archive, dirOffset, &dir)) return Fails("a directory record lies outside the archive");
    for (uint32_t i = 0; i < dir.count; ++i) {
      ArchiveFileEntry e;
      const char* name = nullptr;
      if (!GetArchiveFileEntry(archive, dir, i, &e) || !(name = GetArchiveStoredName(archive, e)))
        return Fails("a file entry or name lies outside the archive");
      std::string host;
      if (!PlainName(name, archive->charSet, &host))
        return Fails("refusing the member name \"" + ArchiveNameToUtf8(name) + "\"");
      ArchiveFolder entry{at.path.empty() ? name : at.path + "\\" + name,
                          at.hostPath.empty() ? host : at.hostPath + "/" + host};
      if (e.attributes & kArchiveDirectoryAttribute) {
        // A folder is listed before anything inside it, so a caller can create folders in list
        // order.
        if (folders) folders->push_back(entry);
        if (!Directory(e.dataOffset, entry, depth + 1)) return false;
        continue;
      }
      if (!File(e, entry)) return false;
    }
    return true;
  }

  bool File(const ArchiveFileEntry& e, const ArchiveFolder& at) {
    const std::string& path = at.path;
    uint64_t offset = 0;
    uint32_t bytes = 0;
    if (!GetArchiveEntrySpan(archive, e, &offset, &bytes))
      return Fails("the data of " + ArchiveNameToUtf8(path) + " lies outside the archive");
    // bytes is the size the data takes in the archive, e.size the size of the file itself; they
    // differ for a compressed member.
    ArchiveMember m{path, at.hostPath, {}, bytes, IsArchiveEntryCompressed(archive, e), e.lastWriteTime, e.size};
    if (decode) {
      // This at hides the folder parameter; path still refers to that one.
      const unsigned char* at = archive->image + offset;
      if (m.compressed) {
        m.data.resize(e.size);
        // The decoder must produce exactly the size the table gives. A shorter result or an error
        // code fails the whole walk, not just this member.
        if (DecodeArchiveLz(at, bytes, m.data.data(), m.data.size()) != static_cast<int64_t>(e.size))
          return Fails("the data of " + ArchiveNameToUtf8(path) + " does not decode");
      } else {
        m.data.assign(at, at + bytes);
      }
    }
    files->push_back(std::move(m));
    return true;
  }
};

bool WalkArchive(std::vector<uint8_t> image, const std::string& keyString, bool decode, std::vector<ArchiveMember>* out,
                 std::vector<ArchiveFolder>* folders, std::string* error) {
  out->clear();
  if (folders) folders->clear();
  ArchiveRecord r;
  InitArchiveRecord(&r);
  // The size is tested first because the open call takes 32 bits, and a larger image would be cut
  // short by the cast.
  if (image.size() > UINT32_MAX || OpenMemoryArchive(&r, image.data(), static_cast<uint32_t>(image.size()),
                                                     keyString.empty() ? nullptr : keyString.c_str()) != 0) {
    Fail(error, "not an archive this key opens");
    return false;
  }
  DirectoryWalk walk{&r, decode, out, folders, error, {}};
  // The root's record is the first in the directory table, at offset 0, which is where Build puts
  // it.
  bool ok = walk.Directory(0, ArchiveFolder{}, 0);
  // The result is kept in ok so that the record is closed and then ended after a failed walk as
  // well.
  CloseArchive(&r);
  TermArchiveRecord(&r);
  return ok;
}

}  // namespace

// One undecodable member makes the call fail, and out then holds only the members before it. Check
// the result before using the list.
bool ReadArchiveMembers(std::vector<uint8_t> image, const std::string& keyString, std::vector<ArchiveMember>* out,
                        std::string* error, std::vector<ArchiveFolder>* folders) {
  return WalkArchive(std::move(image), keyString, true, out, folders, error);
}

// Leaves each member's data empty and does not try to decode it, so success says nothing about the
// compressed contents. Mind that folders and error come in the opposite order to
// ReadArchiveMembers.
bool ListArchiveMembers(std::vector<uint8_t> image, const std::string& keyString, std::vector<ArchiveMember>* out,
                        std::vector<ArchiveFolder>* folders, std::string* error) {
  return WalkArchive(std::move(image), keyString, false, out, folders, error);
}

}  // namespace zt
