/*
 * Opens archives, finds their members by name and unpacks LZ data. An archive is used through an
 * open file with its header block in memory, through an image loaded from a file, or through an
 * image the caller owns. The openers fill an ArchiveRecord, whose key deciphers bytes by their
 * position in the archive and whose header block holds the directory, file and name tables that
 * lookups read. Lookups start at the record's current directory. A record must be zeroed by
 * InitArchiveRecord before its first opening, and CloseArchive gives back whatever that way of
 * opening acquired.
 */
#include "engine/files/archive.h"

#include "engine/files/path.h"

#include <emmintrin.h>

#include <cstring>
#include <unordered_set>
#include <vector>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/text.h"
#include "engine/files/path.h"

namespace zt {

namespace {

// ---------------------------------------------------------------- key constants
// Every byte of the built-in key starts as this value; the key of a key
// string starts as the string repeated. Each position then goes through its
// own transform. These constants are shared with the archive writer.
constexpr unsigned char kKeySeedByte = 0xC3;
// Fills the whole key that is tried when the key made from the caller's string doesn't reveal the
// magic.
constexpr unsigned char kFallbackKeyByte = 0x4E;

// Only kXor and kSwapXor use the value of their step; the others carry 0.
enum KeyTransform : unsigned char { kNot, kXor, kSwap, kRotLeft3, kRotRight3, kSwapNot, kSwapXor };
struct KeyStep {
  KeyTransform transform;
  unsigned char value;
};
constexpr KeyStep kKeySteps[kArchiveKeySize] = {
    // clang-format off
    {kNot, 0},       {kXor, 0x6B},     {kSwap, 0},    {kRotLeft3, 0}, {kRotRight3, 0}, {kSwapNot, 0},
    {kSwapXor, 0x2D}, {kXor, 0xB4},    {kNot, 0},     {kRotLeft3, 0}, {kSwapXor, 0x91}, {kRotRight3, 0},
    // clang-format on
};

// Exchanges the two halves of a byte: 0x12 becomes 0x21.
unsigned char Swap(unsigned char b) { return static_cast<unsigned char>((b << 4) | (b >> 4)); }

unsigned char ApplyKeyStep(unsigned char b, KeyStep step) {
  switch (step.transform) {
    case kNot: return static_cast<unsigned char>(~b);
    case kXor: return static_cast<unsigned char>(b ^ step.value);
    case kSwap: return Swap(b);
    // Bits pushed out at one end come back at the other: 0x81 rotated left by 3 is 0x0C.
    case kRotLeft3: return static_cast<unsigned char>((b << 3) | (b >> 5));
    case kRotRight3: return static_cast<unsigned char>((b >> 3) | (b << 5));
    case kSwapNot: return static_cast<unsigned char>(~Swap(b));
    case kSwapXor: return static_cast<unsigned char>(Swap(b) ^ step.value);
  }
  return b;
}

// ---------------------------------------------------------------- little-endian fields
uint16_t Load16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Assembled byte by byte, so neither the alignment of p nor the byte order of the machine matters.
// The casts keep a high top byte from shifting into a sign bit.
uint32_t Load32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
plat::FILETIME LoadFileTime(const unsigned char* p) { return plat::FILETIME{Load32(p), Load32(p + 4)}; }

// Load16 takes the low byte first, so the archive starts with the letters Z and T in that order.
constexpr uint16_t kMagic = 'Z' | ('T' << 8);

// Version 4 adds the four-byte code page to the header.
uint32_t HeaderSize(uint16_t version) { return version >= 4 ? 28 : 24; }
// Version 2 adds the four-byte compressed size to each file entry.
uint32_t EntrySize(const ArchiveRecord* r) { return r->header.version >= 2 ? 44 : 40; }

// Expects deciphered bytes, HeaderSize(version) of them. The code page is read only where the
// version has one, so a short header isn't overrun.
void ParseHeader(const unsigned char* p, ArchiveHeader* h) {
  h->magic = Load16(p);
  h->version = Load16(p + 2);
  h->headerBlockSize = Load32(p + 4);
  h->dataStart = Load32(p + 8);
  h->headerBlockOffset = Load32(p + 12);
  h->fileTableOffset = Load32(p + 16);
  h->dirTableOffset = Load32(p + 20);
  h->codePage = h->version >= 4 ? Load32(p + 24) : 0;
}

// The header block, its tables and the data area must lie inside the archive.
bool HeaderFits(const ArchiveHeader& h, uint64_t archiveSize) {
  // The sums are made in 64 bits because offsets come from the file: 0xFFFFFFF0 + 0x20 would wrap
  // to 0x10 in 32 bits and pass. Only the start of the file table is checked here;
  // GetArchiveFileEntry checks each entry.
  uint64_t blockEnd = static_cast<uint64_t>(h.headerBlockOffset) + h.headerBlockSize;
  return blockEnd <= archiveSize && h.headerBlockSize >= kArchiveDirRecordSize &&
         h.fileTableOffset <= h.headerBlockSize &&
         static_cast<uint64_t>(h.dirTableOffset) + kArchiveDirRecordSize <= h.headerBlockSize &&
         h.dataStart <= archiveSize && archiveSize >= HeaderSize(h.version);
}

void LogDamaged(const char* path) {
  WriteLogFmt("アーカイブファイル %s が壊れています", path && *path ? path : "(メモリ)");
}

// The openers refuse a record that isn't empty, since overwriting it would lose its file or
// memory.
bool IsEmpty(const ArchiveRecord* r) { return !r->file && !r->image && !r->loader; }

// Reads the header through an open file with the record's key (falling back
// to the fallback key) and loads the header block into a block of its own.
// 1 on success, 0 when the file is no archive we can read, -1 when damaged.
int ReadHeaderAndBlock(ArchiveRecord* r, DirectFileRecord* file, const char* keyString) {
  // Room for the longest header, that of version 4.
  unsigned char head[28];
  MakeArchiveKey(keyString, r->key);
  // Only the first 8 bytes are read at this point, because the version among them decides how long
  // the rest is.
  if (!ReadArchiveBytes(0, head, 8, r->key, file)) return 0;
  if (Load16(head) != kMagic) {
    MakeArchiveFallbackKey(r->key);
    // Read again, not converted, because the first attempt has already XORed these bytes with the
    // other key.
    if (!ReadArchiveBytes(0, head, 8, r->key, file) || Load16(head) != kMagic) return 0;
  }
  uint16_t version = Load16(head + 2);
  if (version > kArchiveMaxVersion) return 0;
  if (!ReadArchiveBytes(8, head + 8, HeaderSize(version) - 8, r->key, file)) return -1;
  ParseHeader(head, &r->header);
  if (!HeaderFits(r->header, file->size)) return -1;
  auto* block = static_cast<unsigned char*>(MemAlloc(r->header.headerBlockSize));
  // Running out of memory returns 0, so the caller doesn't log the archive as damaged.
  if (!block) return 0;
  if (!ReadArchiveBytes(r->header.headerBlockOffset, block, r->header.headerBlockSize, r->key, file)) {
    MemFree(block);
    return -1;
  }
  r->block = block;
  r->charSet = ArchiveCharSetOfCodePage(r->header.codePage);
  // Set even when no image is kept, because GetArchiveEntrySpan uses it as the end of the archive.
  r->imageSize = file->size;
  r->currentDir = 0;
  return 1;
}

void CopyPath(ArchiveRecord* r, const char* path) {
  if (path)
    CopyTextN(r->path, path, kArchivePathMax - 1);
  else
    r->path[0] = 0;
}

}  // namespace

int ArchiveCharSetOfCodePage(uint32_t codePage) {
  // Archives before version 4 have code page 0 and so get the default character set.
  switch (codePage) {
    case 932: return kCharSetShiftJis;
    case 949: return kCharSetKorean;
    case 950: return kCharSetTraditionalChinese;
    case 936: return kCharSetSimplifiedChinese;
    default: return kCharSetDefault;
  }
}

// ---------------------------------------------------------------- key and cipher

void MakeArchiveKey(const char* keyString, unsigned char key[kArchiveKeySize]) {
  // A null and an empty string both select the built-in key. Otherwise the string repeats: with 5
  // characters, key position 7 uses character 2.
  size_t n = keyString ? std::strlen(keyString) : 0;
  for (int i = 0; i < kArchiveKeySize; ++i) {
    unsigned char b = n ? static_cast<unsigned char>(keyString[static_cast<size_t>(i) % n]) : kKeySeedByte;
    key[i] = ApplyKeyStep(b, kKeySteps[i]);
  }
}

void MakeArchiveFallbackKey(unsigned char key[kArchiveKeySize]) { std::memset(key, kFallbackKeyByte, kArchiveKeySize); }

// The key byte depends only on the position in the archive, so any piece can be processed alone if
// its true offset is given. XOR undoes itself, so the same call also restores the enciphered
// bytes.
void XorArchiveData(size_t size, void* buffer, uint64_t fileOffset, const unsigned char key[kArchiveKeySize]) {
  auto* p = static_cast<unsigned char*>(buffer);
  size_t phase = static_cast<size_t>(fileOffset % kArchiveKeySize);
  // The key repeated so that whole 12-byte runs can be XORed at once.
  unsigned char wide[kArchiveKeySize * 2];
  std::memcpy(wide, key, kArchiveKeySize);
  std::memcpy(wide + kArchiveKeySize, key, kArchiveKeySize);
  size_t i = 0;
  // Brings the position to a multiple of the key size, so that the loops below can start at key
  // byte 0. Offset 32 has phase 8, so 4 bytes go first; a shorter buffer ends here.
  for (; i < size && phase != 0; ++i) {
    p[i] ^= key[phase];
    phase = phase + 1 == kArchiveKeySize ? 0 : phase + 1;
  }
  for (; i + kArchiveKeySize <= size; i += kArchiveKeySize) {
    for (int k = 0; k < kArchiveKeySize; ++k) p[i + k] ^= wide[k];
  }
  for (int k = 0; i < size; ++i, ++k) p[i] ^= key[k];
}

bool ReadArchiveBytes(int64_t fileOffset, void* buffer, uint32_t size, const unsigned char key[kArchiveKeySize],
                      DirectFileRecord* file) {
  // A negative offset reads from the current position, which must be known before the read because
  // the cipher depends on it. Other offsets are limited to what the 32-bit seek can take.
  if (fileOffset >= 0) {
    if (fileOffset > INT32_MAX || SeekFileDirect(file, static_cast<int32_t>(fileOffset), 0) != 0) return false;
  } else {
    fileOffset = TellFileDirect(file);
  }
  if (size == 0) return true;
  // Read as one item, so 1 means that the full size arrived. The wait that follows lets an
  // asynchronous read finish before the buffer is XORed.
  size_t read = ReadFileDirect(buffer, size, 1, file);
  while (!IdleCheckFileDirect(file)) plat::Sleep(1);
  if (read != 1) return false;
  XorArchiveData(size, buffer, static_cast<uint64_t>(fileOffset), key);
  return true;
}

// ---------------------------------------------------------------- LZ

int64_t GetArchiveLzDecodedSize(const void* block, size_t blockSize) {
  // Requires the whole head although it uses only the first field, so a result of 0 or more tells
  // DecodeArchiveLz that the other head fields can be read too.
  if (!block || blockSize < kArchiveLzHeadSize) return -1;
  return Load32(static_cast<const unsigned char*>(block));
}

namespace {

// The wide copies of the decoder: 16 or 32 bytes at a time, through SSE2
// (every x86-64 has it). They may write up to 31 bytes past the bytes they
// are asked for, so they run only while the destination has that much room
// left after the token; the last tokens go through the exact copies.
constexpr ptrdiff_t kWide = 16;

inline __m128i LoadWide(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreWide(unsigned char* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// length bytes of a match `distance` back, in 16-byte stores. A distance of
// 16 or more reads only bytes that are final (32 at a time from 32 on); a
// shorter one repeats its
// pattern: the periods that divide a vector are broadcast, the others are
// written byte by byte for the first 16 bytes, after which a whole number of
// periods of at least 16 bytes back holds the same bytes.
inline void CopyMatchWide(unsigned char* out, size_t distance, size_t length) {
  // The distance must be at least 1 and lie within the output already written. The loops store
  // before they test, so even a 4-byte match writes a full vector.
  const unsigned char* from = out - distance;
  unsigned char* const stop = out + length;
  if (distance >= static_cast<size_t>(2 * kWide)) {
    do {
      // Both halves are loaded before either is stored. With a distance of at least 32 they end at
      // or before out, so the stores can't change them.
      const __m128i a = LoadWide(from), b = LoadWide(from + kWide);
      StoreWide(out, a);
      StoreWide(out + kWide, b);
      out += 2 * kWide;
      from += 2 * kWide;
    } while (out < stop);
    return;
  }
  if (distance >= static_cast<size_t>(kWide)) {
    do {
      StoreWide(out, LoadWide(from));
      out += kWide;
      from += kWide;
    } while (out < stop);
    return;
  }
  __m128i pattern;
  switch (distance) {
    case 1: pattern = _mm_set1_epi8(static_cast<char>(from[0])); break;
    case 2: pattern = _mm_set1_epi16(static_cast<short>(Load16(from))); break;
    case 4: pattern = _mm_set1_epi32(static_cast<int>(Load32(from))); break;
    case 8:
      pattern = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from));
      pattern = _mm_unpacklo_epi64(pattern, pattern);
      break;
    default: {
      // One byte at a time on purpose: with distance 3, out[3] needs the value just written to
      // out[0].
      for (int i = 0; i < kWide; ++i) out[i] = from[i];
      // The smallest multiple of the distance that is at least 16: 18 for distance 3, 21 for 7.
      // Going back that far meets the same phase of the pattern and reads only finished bytes.
      const size_t period = distance * ((kWide + distance - 1) / distance);
      for (out += kWide; out < stop; out += kWide) StoreWide(out, LoadWide(out - period));
      return;
    }
  }
  do {
    StoreWide(out, pattern);
    out += kWide;
  } while (out < stop);
}

}  // namespace

int64_t DecodeArchiveLz(const void* block, size_t blockSize, void* destination, size_t destinationSize) {
  int64_t decoded = GetArchiveLzDecodedSize(block, blockSize);
  // Without a destination the call only reports the size needed.
  if (decoded < 0 || !destination) return decoded;
  const auto* in = static_cast<const unsigned char*>(block);
  uint32_t encoded = Load32(in + 4);
  // The encoded length counts the head, and the stream ends there even if the block is longer.
  if (encoded < kArchiveLzHeadSize || encoded > blockSize || static_cast<uint64_t>(decoded) > destinationSize) {
    return -1;
  }
  const unsigned char escape = in[8];
  const unsigned char* end = in + encoded;
  in += kArchiveLzHeadSize;
  auto* const outStart = static_cast<unsigned char*>(destination);
  unsigned char* out = outStart;
  // Set by the decoded size, not by the room in the destination, so output beyond the declared
  // size is an error.
  unsigned char* const outEnd = outStart + decoded;
  const __m128i escapes = _mm_set1_epi8(static_cast<char>(escape));

  while (in < end) {
    // A run of literals up to the next escape byte: 16 bytes are stored at
    // once and the escape's place in them, if any, ends the run.
    for (;;) {
      // A wide step reads and writes 16 bytes, so it needs that much on both sides. Nearer to
      // either end, memchr finds the run and the exact copy takes it.
      if (end - in < kWide || outEnd - out < kWide) {
        const auto* esc = static_cast<const unsigned char*>(std::memchr(in, escape, static_cast<size_t>(end - in)));
        size_t run = static_cast<size_t>((esc ? esc : end) - in);
        if (run > static_cast<size_t>(outEnd - out)) return -1;
        std::memcpy(out, in, run);
        out += run;
        in += run;
        break;
      }
      const __m128i bytes = LoadWide(in);
      StoreWide(out, bytes);
      const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, escapes)));
      if (found) {
        // The lowest set bit is the number of literals before the escape: bit 5 means 5 of them.
        // The surplus bytes already stored lie past out, and later tokens overwrite them.
        const unsigned run = static_cast<unsigned>(__builtin_ctz(found));
        in += run;
        out += run;
        break;
      }
      in += kWide;
      out += kWide;
    }
    // A stream may end in literals, without a closing escape.
    if (in == end) break;

    if (end - in < 2) return -1;
    unsigned int code = in[1];
    in += 2;
    // A doubled escape stands for one literal byte of that value.
    if (code == escape) {
      if (out == outEnd) return -1;
      *out++ = escape;
      continue;
    }
    // A code equal to the escape would look like a literal, so codes from that value up are stored
    // one higher. With escape 0x40, the byte 0x41 means code 0x40.
    if (code > escape) --code;
    // Bits 0-1 give the distance bytes less one, bit 2 a length byte, bits 3-7 the low length
    // bits. Code 0x2D has 2 distance bytes, an extension and length 5; an extension byte of 2
    // makes 5 + 64, plus 4 below, a match of 73.
    const unsigned int distanceBytes = (code & 3) + 1;
    const unsigned int extension = (code >> 2) & 1;
    // Distances take at most three bytes, so a size field of 3 is invalid.
    if (distanceBytes == 4 || end - in < static_cast<ptrdiff_t>(extension + distanceBytes)) return -1;
    size_t length = code >> 3;
    size_t distance;
    if (end - in >= 5) {
      // Both fields at once, without a branch on their sizes.
      const uint64_t fields = static_cast<uint64_t>(Load32(in)) | static_cast<uint64_t>(in[4]) << 32;
      // 0 - extension is all ones or zero, so the first byte joins the length only when it belongs
      // to it. The distance then starts after it and is masked to its own bytes.
      length |= (fields & (0u - extension) & 0xFF) << 5;
      distance = (fields >> (8 * extension)) & (0xFFFFFFu >> (8 * (3 - distanceBytes)));
    } else {
      // Near the end of the input, only the bytes the token owns may be read.
      if (extension) length |= static_cast<size_t>(in[0]) << 5;
      const unsigned char* d = in + extension;
      distance = d[0];
      if (distanceBytes > 1) distance |= static_cast<size_t>(d[1]) << 8;
      if (distanceBytes > 2) distance |= static_cast<size_t>(d[2]) << 16;
    }
    in += extension + distanceBytes;
    // Both fields are stored reduced, the length by 4 and the distance by 1; 0x0110 in two
    // distance bytes means 273 back.
    length += 4;
    distance += 1;
    // A match may not begin before the output or run past its end.
    if (distance > static_cast<size_t>(out - outStart) || length > static_cast<size_t>(outEnd - out)) return -1;

    // CopyMatchWide may write 31 bytes too many, so 32 must remain behind the match.
    if (static_cast<size_t>(outEnd - out) - length >= static_cast<size_t>(2 * kWide)) {
      CopyMatchWide(out, distance, length);
      out += length;
      continue;
    }
    const unsigned char* from = out - distance;
    if (distance >= length) {
      std::memcpy(out, from, length);
      out += length;
    } else if (distance == 1) {
      std::memset(out, *from, length);
      out += length;
    } else {
      // An overlapping match repeats a pattern of period `distance`: copy
      // the pattern, then twice as much, four times, ...
      size_t chunk = distance;
      while (length > 0) {
        // The source stays fixed while the finished pattern behind out grows, so no copy overlaps
        // itself: distance 3 and length 20 go as 3, 6 and 11.
        size_t n = chunk < length ? chunk : length;
        std::memcpy(out, from, n);
        out += n;
        length -= n;
        chunk <<= 1;
      }
    }
  }
  // Input that runs out before the declared size is reached is an error too.
  return out == outEnd ? decoded : -1;
}

// ---------------------------------------------------------------- opening and closing

int InitArchiveRecord(ArchiveRecord* record) {
  // Needed before the first opening, because the openers judge by the record's pointers whether it
  // is in use.
  std::memset(record, 0, sizeof *record);
  return 0;
}

int OpenArchiveFile(ArchiveRecord* r, const char* path, const char* keyString) {
  if (!IsEmpty(r) || !path) return -1;
  std::memset(&r->header, 0, sizeof r->header);
  DirectFileRecord* file = OpenFileDirect(path, 0, 1, 0);
  if (!file) return -1;
  int read = ReadHeaderAndBlock(r, file, keyString);
  if (read <= 0) {
    // Only a damaged archive is logged; a file that isn't an archive fails silently.
    if (read < 0) LogDamaged(path);
    CloseFileDirect(file);
    std::memset(r, 0, sizeof *r);
    return -1;
  }
  CopyPath(r, path);
  // Only the header block is held in memory, so the file stays open until CloseArchive.
  r->file = file;
  r->memoryImage = 0;
  return 0;
}

int OpenArchiveImageFromFile(ArchiveRecord* r, const char* path, const char* keyString, int async) {
  // The header block is read into memory of its own before the whole file is read into the image.
  // The tables are therefore readable while the image is still loading and enciphered.
  if (!IsEmpty(r) || !path) return -1;
  std::memset(&r->header, 0, sizeof r->header);
  DirectFileRecord* loader = OpenFileDirect(path, 0, 1, async);
  if (!loader) return -1;
  // Zero-filled, so that a read cut short leaves no stale bytes behind.
  auto* image = loader->size ? static_cast<unsigned char*>(MemCalloc(loader->size)) : nullptr;
  int read = image ? ReadHeaderAndBlock(r, loader, keyString) : 0;
  if (read > 0 && (SeekFileDirect(loader, 0, 0) != 0 || ReadFileDirect(image, loader->size, 1, loader) != 1)) {
    read = -1;
  }
  if (read <= 0) {
    if (read < 0) LogDamaged(path);
    while (!IdleCheckFileDirect(loader)) plat::Sleep(1);
    // The wait above has to come first: an unfinished read could still write into the image, which
    // is freed next.
    CloseFileDirect(loader);
    if (image) MemFree(image);
    // Set when the header was read but starting the image read failed.
    if (r->block) MemFree(const_cast<unsigned char*>(r->block));
    std::memset(r, 0, sizeof *r);
    return -1;
  }
  CopyPath(r, path);
  r->loader = loader;
  r->image = image;
  // Tells FinishArchiveImageLoad that the read has to be completed and the image deciphered.
  r->loadPending = 1;
  r->memoryImage = 1;
  r->callerImage = 0;
  if (!async) {
    while (!FinishArchiveImageLoad(r)) plat::Sleep(0);
  }
  return 0;
}

int OpenMemoryArchive(ArchiveRecord* r, void* image, uint32_t imageSize, const char* keyString) {
  // The buffer is deciphered in place and used directly, so it must stay allocated and unchanged
  // until CloseArchive enciphers it again.
  if (!IsEmpty(r) || !image || imageSize < 8) return -1;
  auto* bytes = static_cast<unsigned char*>(image);
  unsigned char head[28];
  // The test runs on a copy, so a buffer that turns out to be no archive is left as it was.
  std::memcpy(head, bytes, 8);
  MakeArchiveKey(keyString, r->key);
  XorArchiveData(8, head, 0, r->key);
  if (Load16(head) != kMagic) {
    MakeArchiveFallbackKey(r->key);
    std::memcpy(head, bytes, 8);
    XorArchiveData(8, head, 0, r->key);
    if (Load16(head) != kMagic) return -1;
  }
  uint16_t version = Load16(head + 2);
  if (version > kArchiveMaxVersion) return -1;
  if (imageSize < HeaderSize(version)) {
    LogDamaged(nullptr);
    return -1;
  }
  XorArchiveData(imageSize, bytes, 0, r->key);
  ParseHeader(bytes, &r->header);
  if (!HeaderFits(r->header, imageSize)) {
    // A second XOR gives the caller the original bytes back.
    XorArchiveData(imageSize, bytes, 0, r->key);
    LogDamaged(nullptr);
    std::memset(r, 0, sizeof *r);
    return -1;
  }
  r->charSet = ArchiveCharSetOfCodePage(r->header.codePage);
  r->image = bytes;
  // Points into the image here and has no allocation of its own, so it must not be freed.
  r->block = bytes + r->header.headerBlockOffset;
  r->currentDir = 0;
  r->memoryImage = 1;
  r->callerImage = 1;
  r->imageSize = imageSize;
  return 0;
}

int FinishArchiveImageLoad(ArchiveRecord* r) {
  // A poll: 0 while the read is running, 1 once the image is usable. Clearing loadPending makes
  // sure the XOR happens once, since a second pass would encipher the image again.
  if (!r->loadPending) return 1;
  if (!IdleCheckFileDirect(r->loader)) return 0;
  CloseFileDirect(r->loader);
  r->loader = nullptr;
  XorArchiveData(r->imageSize, r->image, 0, r->key);
  r->loadPending = 0;
  return 1;
}

void CompleteArchiveLoad(ArchiveRecord* r) {
  while (!FinishArchiveImageLoad(r)) plat::Sleep(0);
}

int CloseArchive(ArchiveRecord* r) {
  if (IsEmpty(r)) return 0;
  // The read must be over before the image it fills is freed or handed back.
  CompleteArchiveLoad(r);
  if (r->file) {
    CloseFileDirect(r->file);
    MemFree(const_cast<unsigned char*>(r->block));
  } else if (r->callerImage) {
    // The caller's buffer goes back enciphered, as it was passed in, and remains the caller's to
    // free.
    XorArchiveData(r->imageSize, r->image, 0, r->key);
  } else {
    MemFree(r->image);
    MemFree(const_cast<unsigned char*>(r->block));
  }
  std::memset(r, 0, sizeof *r);
  return 0;
}

int TermArchiveRecord(ArchiveRecord* r) { return CloseArchive(r); }

unsigned char* GetArchiveMemoryImage(ArchiveRecord* r) {
  // Waits for a pending load, so the pointer leads to deciphered bytes. It is null for an archive
  // opened through a file.
  CompleteArchiveLoad(r);
  return r->memoryImage ? r->image : nullptr;
}

// ---------------------------------------------------------------- tables

bool GetArchiveDirEntry(const ArchiveRecord* r, uint32_t dirOffset, ArchiveDirEntry* out) {
  // Directories are identified by the byte offset of their record in the directory table; 0 is the
  // root.
  uint64_t pos = static_cast<uint64_t>(r->header.dirTableOffset) + dirOffset;
  if (pos + kArchiveDirRecordSize > r->header.headerBlockSize) return false;
  const unsigned char* p = r->block + pos;
  *out = ArchiveDirEntry{Load32(p), Load32(p + 4), Load32(p + 8), Load32(p + 12)};
  return true;
}

bool GetArchiveFileEntry(const ArchiveRecord* r, const ArchiveDirEntry& dir, uint32_t index, ArchiveFileEntry* out) {
  // FindEntryByKey relies on this result to end its loop.
  if (index >= dir.count) return false;
  // firstEntry is a byte offset into the file table, not an index. In a version 2 archive with
  // firstEntry 88, entry 3 lies at 88 + 3 x 44 = 220.
  uint32_t size = EntrySize(r);
  uint64_t pos =
      static_cast<uint64_t>(r->header.fileTableOffset) + dir.firstEntry + static_cast<uint64_t>(index) * size;
  if (pos + size > r->header.headerBlockSize) return false;
  const unsigned char* p = r->block + pos;
  out->offset = static_cast<uint32_t>(pos - r->header.fileTableOffset);
  out->nameOffset = Load32(p);
  out->attributes = Load32(p + 4);
  out->creationTime = LoadFileTime(p + 8);
  out->lastAccessTime = LoadFileTime(p + 16);
  out->lastWriteTime = LoadFileTime(p + 24);
  out->dataOffset = Load32(p + 32);
  out->size = Load32(p + 36);
  out->compressedSize = size == 44 ? Load32(p + 40) : kArchiveStored;
  return true;
}

const unsigned char* GetArchiveUpperName(const ArchiveRecord* r, const ArchiveFileEntry& e, uint16_t* units,
                                         uint16_t* checkSum) {
  // A name record holds its length in 4-byte units, a checksum, the upper-case name padded to
  // those units, and then the name as stored. The returned pointer leads into the header block and
  // is valid only while the archive is open.
  uint64_t pos = e.nameOffset;
  if (pos + 4 > r->header.headerBlockSize) return nullptr;
  const unsigned char* p = r->block + pos;
  uint16_t u = Load16(p);
  if (pos + 4 + static_cast<uint64_t>(u) * 4 > r->header.headerBlockSize || u == 0) return nullptr;
  if (units) *units = u;
  if (checkSum) *checkSum = Load16(p + 2);
  return p + 4;
}

const char* GetArchiveStoredName(const ArchiveRecord* r, const ArchiveFileEntry& e) {
  uint16_t units;
  const unsigned char* upper = GetArchiveUpperName(r, e, &units, nullptr);
  if (!upper) return nullptr;
  const unsigned char* stored = upper + units * 4;
  size_t left = static_cast<size_t>(r->block + r->header.headerBlockSize - stored);
  // The stored name has no length field, so its terminator must be found inside the block before
  // it is handed out as a string.
  if (left == 0 || !std::memchr(stored, 0, left)) return nullptr;
  return reinterpret_cast<const char*>(stored);
}

bool GetArchiveEntrySpan(const ArchiveRecord* r, const ArchiveFileEntry& e, uint64_t* offset, uint32_t* bytes) {
  // Compressed members occupy their compressed size in the archive, so that is the span to check.
  uint32_t n = IsArchiveEntryCompressed(r, e) ? e.compressedSize : e.size;
  uint64_t start = static_cast<uint64_t>(r->header.dataStart) + e.dataOffset;
  if (start + n > r->imageSize) return false;
  if (offset) *offset = start;
  if (bytes) *bytes = n;
  return true;
}

const char* CheckArchiveMembers(const ArchiveRecord* r) {
  // A tree reaches each directory once: one reached again (an entry pointing
  // back at an ancestor) would make a walk loop.
  std::unordered_set<uint32_t> reached{0};
  // Directories still to be visited; using a list instead of recursion keeps deep trees off the
  // call stack.
  std::vector<uint32_t> waiting{0};
  while (!waiting.empty()) {
    ArchiveDirEntry dir;
    if (!GetArchiveDirEntry(r, waiting.back(), &dir)) return "a directory record lies outside the header block";
    waiting.pop_back();
    ArchiveFileEntry e;
    for (uint32_t i = 0; i < dir.count; ++i) {
      if (!GetArchiveFileEntry(r, dir, i, &e)) return "a file entry lies outside the header block";
      if (!GetArchiveStoredName(r, e)) return "a member's name lies outside the header block";
      // For a directory, dataOffset is the offset of its directory record, not of member data, so
      // the span test applies to files alone.
      if (!(e.attributes & kArchiveDirectoryAttribute)) {
        if (!GetArchiveEntrySpan(r, e, nullptr, nullptr)) return "a member's data lies beyond the end of the archive";
      } else if (!reached.insert(e.dataOffset).second) {
        return "a directory is listed twice (the directories loop)";
      } else {
        waiting.push_back(e.dataOffset);
      }
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------- names and directories

bool MakeArchiveNameKey(const ArchiveRecord* r, const char* text, int* consumed, ArchiveNameKey* key) {
  // Turns one path component into the form the name table uses, so that lookups can compare raw
  // bytes. It stops at a separator or the end and reports the bytes read.
  int length = 0;
  uint32_t sum = 0;
  const char* p = text;
  while (*p && *p != '\\' && *p != '/') {
    // Whole characters are stepped over, because the second byte of a Shift-JIS character can
    // equal a backslash or a lower-case letter.
    const int width = CharBytesAt(p, r->charSet);
    // Leaves room for the padding, which is at most 4 bytes.
    if (length + width + 4 > kArchiveNameMax) return false;
    for (int i = 0; i < width; ++i) {
      unsigned char c = static_cast<unsigned char>(p[i]);
      if (width == 1 && c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
      key->name[length++] = c;
      sum += c;
    }
    p += width;
  }
  // Rounds up so that at least one zero byte follows the name: 7 characters take 2 units, 8 take
  // 3.
  uint16_t units = static_cast<uint16_t>((length + 4) / 4);
  std::memset(key->name + length, 0, static_cast<size_t>(units) * 4 - static_cast<size_t>(length));
  key->units = units;
  key->checkSum = static_cast<uint16_t>(sum);
  if (consumed) *consumed = static_cast<int>(p - text);
  return true;
}

namespace {

// The entry of the current directory named by the key: directories or files.
bool FindEntryByKey(const ArchiveRecord* r, const ArchiveNameKey* key, bool directory, ArchiveFileEntry* out) {
  ArchiveDirEntry dir;
  if (!GetArchiveDirEntry(r, r->currentDir, &dir)) return false;
  ArchiveFileEntry e;
  for (uint32_t i = 0; GetArchiveFileEntry(r, dir, i, &e); ++i) {
    // Files and directories share the table, so an entry of the other sort with the same name must
    // not match.
    if (((e.attributes & kArchiveDirectoryAttribute) != 0) != directory) continue;
    uint16_t units, sum;
    const unsigned char* upper = GetArchiveUpperName(r, e, &units, &sum);
    // Length and checksum rule out most names cheaply. Equal units also keep the comparison below
    // within both names.
    if (!upper || units != key->units || sum != key->checkSum) continue;
    if (std::memcmp(upper, key->name, static_cast<size_t>(units) * 4) != 0) continue;
    *out = e;
    return true;
  }
  return false;
}

}  // namespace

int StepArchiveDirectory(ArchiveRecord* r, const ArchiveNameKey* key) {
  CompleteArchiveLoad(r);
  ArchiveFileEntry e;
  ArchiveDirEntry target;
  // The target record is checked before moving, so a failure leaves the current directory as it
  // was.
  if (!FindEntryByKey(r, key, true, &e) || !GetArchiveDirEntry(r, e.dataOffset, &target)) return -1;
  r->currentDir = e.dataOffset;
  return 0;
}

int ChangeArchiveDirectory(ArchiveRecord* r, const char* path, int restoreOnFailure, ArchiveNameKey* lastKey) {
  CompleteArchiveLoad(r);
  // The dot forms count only as the whole path; inside a longer path they are looked up like
  // ordinary names.
  if (std::strcmp(path, ".") == 0) return 0;
  if (std::strcmp(path, "\\") == 0 || std::strcmp(path, "/") == 0) {
    r->currentDir = 0;
    return 0;
  }
  if (std::strcmp(path, "..") == 0) {
    ArchiveDirEntry dir, parent;
    // The root has no parent, so going up from it fails.
    if (!GetArchiveDirEntry(r, r->currentDir, &dir) || dir.parent == kArchiveNoParent ||
        !GetArchiveDirEntry(r, dir.parent, &parent)) {
      return -1;
    }
    r->currentDir = dir.parent;
    return 0;
  }
  uint32_t remembered = r->currentDir;
  const char* p = path;
  ArchiveNameKey key;
  while (*p) {
    if (IsPathSeparator(*p)) {  // an empty component: the root
      r->currentDir = 0;
      ++p;
      continue;
    }
    int consumed = 0;
    bool keyed = MakeArchiveNameKey(r, p, &consumed, &key);
    // After a failed walk, lastKey holds the last component that could be made into a key. Without
    // restoreOnFailure, the current directory stays at the last one reached.
    if (keyed && lastKey) *lastKey = key;
    if (!keyed || StepArchiveDirectory(r, &key) != 0) {
      if (restoreOnFailure) r->currentDir = remembered;
      return -1;
    }
    p += consumed;
    // Only one separator is skipped, so a second one is an empty component: in a//b, b is looked
    // up from the root.
    if (*p) ++p;  // the separator; one at the very end ends the walk
  }
  return 0;
}

bool FindArchiveFile(ArchiveRecord* r, const char* name, ArchiveFileEntry* entry) {
  CompleteArchiveLoad(r);
  // The last separator, stepping over double-byte characters.
  const char* last = nullptr;
  for (const char* p = name; *p; p += CharBytesAt(p, r->charSet)) {
    if (IsPathSeparator(*p)) last = p;
  }
  // The lookup moves through directories to reach the file, so the starting point is kept and put
  // back on the paths that have moved.
  uint32_t remembered = r->currentDir;
  bool found = false;
  const char* fileName = name;
  if (last) {
    char directory[kArchivePathMax];
    size_t n = static_cast<size_t>(last - name);
    if (n == 0) n = 1;  // a leading separator: the root
    if (n >= sizeof directory) return false;
    std::memcpy(directory, name, n);
    directory[n] = 0;
    if (ChangeArchiveDirectory(r, directory, 1, nullptr) != 0) {
      r->currentDir = remembered;
      return false;
    }
    fileName = last + 1;
  }
  ArchiveNameKey key;
  int consumed = 0;
  // A name ending in a separator leaves nothing to look up and finds no file.
  if (*fileName && MakeArchiveNameKey(r, fileName, &consumed, &key) && fileName[consumed] == 0) {
    found = FindEntryByKey(r, &key, false, entry);
  }
  r->currentDir = remembered;
  return found;
}

int GetArchiveFileLocation(ArchiveRecord* r, const char* name, uint32_t* offset, uint32_t* size) {
  ArchiveFileEntry e;
  uint64_t start;
  if (!FindArchiveFile(r, name, &e) || !GetArchiveEntrySpan(r, e, &start, nullptr)) return -1;
  if (offset) *offset = static_cast<uint32_t>(start);
  // The size is the unpacked one, while offset leads to the bytes as stored, so a compressed
  // member occupies a different number of bytes there.
  if (size) *size = e.size;
  return 0;
}

}  // namespace zt
