// The archive reader: a small archive written field by field after the
// format's layout, archives from the writer in every version, damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/libraries.h"
#include "engine/base/log.h"
#include "engine/files/archive.h"
#include "engine/files/archive_stream.h"
#include "tests/files/file_test_util.h"
#include "tools/archive_writer.h"

namespace zt {
namespace {

using test::ScratchDir;

// Checks the archive reader on its own, below the file functions. One archive is assembled byte by
// byte, which pins the layout independently of the writer; the others come from the builder, in
// versions 0 to 4, whole, cut or with other keys. An image is enciphered, opened from disk or from
// memory into an ArchiveRecord, and read back through a stream. A record has to be initialised
// before its first open and closed before it is opened again.
void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
// Appends a 40-byte file entry: name offset, attributes, 24 zero bytes for the three times, then
// data offset at +32 and size at +36.
void Entry(std::vector<uint8_t>& v, uint32_t name, uint32_t attributes, uint32_t data, uint32_t size) {
  Put32(v, name);
  Put32(v, attributes);
  for (int i = 0; i < 6; ++i) Put32(v, 0);
  Put32(v, data);
  Put32(v, size);
}

// A version-1 archive written by hand: the folder "Sub" holding "a.txt"
// ("hello"). Fields can be changed before it is enciphered.
struct HandArchive {
  // These numbers depend on each other. The header takes 24 bytes and "hello" 5, so the block
  // starts at 29. Within it, the names take 32 bytes, two entries of 40 bring the directory table
  // to 112, and two records of 16 end the block at 144.
  uint32_t blockSize = 144, dataStart = 24, blockOffset = 29, fileTable = 32, dirTable = 112;
  // Offsets count from the start of their own table: Sub's first entry is the second one, at 40,
  // and the name of a.txt follows Sub's 12-byte name record. The file's data offset counts from
  // dataStart.
  uint32_t rootCount = 1, subFirst = 40, fileData = 0, fileSize = 5, fileName = 12;

  std::vector<uint8_t> Plain() const {
    std::vector<uint8_t> v;
    v.push_back('Z');
    v.push_back('T');
    Put16(v, 1);
    Put32(v, blockSize);
    Put32(v, dataStart);
    Put32(v, blockOffset);
    Put32(v, fileTable);
    Put32(v, dirTable);
    for (char c : std::string("hello")) v.push_back(static_cast<uint8_t>(c));
    // Name table: "Sub" (1 unit, sum 'S'+'U'+'B'), "a.txt" (2 units).
    Put16(v, 1);
    // The sum is taken over the upper-case letters: 83 + 85 + 66 = 234.
    Put16(v, 'S' + 'U' + 'B');
    // The upper-case form comes first, for comparing, then the name as written. The length 8 is
    // given because the literal holds zero bytes that would otherwise end the string.
    for (char c : std::string("SUB\0Sub\0", 8)) v.push_back(static_cast<uint8_t>(c));
    // A unit is 4 bytes and at least one zero must follow the name, so the 5 letters of A.TXT need
    // 8 bytes, in each of the two forms.
    Put16(v, 2);
    Put16(v, 'A' + '.' + 'T' + 'X' + 'T');
    for (char c : std::string("A.TXT\0\0\0a.txt\0\0\0", 16)) v.push_back(static_cast<uint8_t>(c));
    // File table: the root's entry (Sub), then Sub's entry (a.txt).
    Entry(v, 0, 0x10, 16, 0);
    // For a file the data field is a place in the data area. In Sub's entry above, marked as a
    // directory by 0x10, it is 16, the place of Sub's record in the directory table.
    Entry(v, fileName, 0x20, fileData, fileSize);
    // Directory table: the root, then Sub.
    for (uint32_t x : {0xFFFFFFFFu, 0xFFFFFFFFu, rootCount, 0u}) Put32(v, x);
    // A record holds four words: its own entry and its parent's record, both at 0 for Sub and
    // absent for the root, then the number of entries and the place of the first.
    for (uint32_t x : {0u, 0u, 1u, subFirst}) Put32(v, x);
    return v;
  }
  std::vector<uint8_t> Enciphered(bool fallback = false) const {
    std::vector<uint8_t> v = Plain();
    unsigned char key[kArchiveKeySize];
    if (fallback)
      MakeArchiveFallbackKey(key);
    else
      MakeArchiveKey(nullptr, key);
    // The whole image is enciphered, header included, counting key positions from the start of the
    // file.
    XorArchiveData(v.size(), v.data(), 0, key);
    return v;
  }
};

std::string ReadAll(ArchiveStream* s) {
  std::string out;
  // Seven bytes at a time, so that successive reads begin at uneven positions and longer members
  // take many reads.
  char buffer[7];
  size_t n;
  while ((n = ArchiveStreamRead(s, buffer, sizeof buffer)) > 0) out.append(buffer, n);
  return out;
}

// Opens, reads and closes a member in one go. The name is resolved from the record's current
// directory, which the directory tests rely on.
std::string StreamText(ArchiveRecord* r, const char* name) {
  ArchiveStream s;
  if (OpenArchiveStream(&s, r, name, 0) != 0) return "<no stream>";
  std::string text = ReadAll(&s);
  CloseArchiveStream(&s);
  return text;
}

// The log, written into the scratch folder.
struct LogCapture {
  // The order matters: output is switched on and the directory chosen before the log is opened, so
  // that the text lands where Text() looks for it.
  explicit LogCapture(const ScratchDir& dir) : dir_(dir) {
    LoadEarlyLibraries();
    SetLogFileOutput(1);
    SetLogDirectory(dir.windows().c_str());
    OpenLogFile();
  }
  // Runs before the scratch folder is destroyed, as that is declared first, so the log does not
  // keep pointing into a folder that is gone.
  ~LogCapture() { SetLogDirectory(""); }
  std::string Text() const { return test::ReadFileText(dir_.host() + "/Log.txt"); }
  // Only a reference, so the scratch folder must outlive this object.
  const ScratchDir& dir_;
};

TEST(Archive, ReadsAHandWrittenArchive) {
  ScratchDir dir;
  for (bool fallback : {false, true}) {
    // The same plain bytes are written under either key. Both open without a key string.
    dir.Write("hand.zta", HandArchive().Enciphered(fallback));
    ArchiveRecord r;
    InitArchiveRecord(&r);
    ASSERT_EQ(OpenArchiveFile(&r, "hand.zta", nullptr), 0) << fallback;
    EXPECT_EQ(r.header.version, 1);
    EXPECT_EQ(r.charSet, 0);
    // The refusal must also leave the open archive untouched, since the lookups below go on using
    // it.
    EXPECT_EQ(OpenArchiveFile(&r, "hand.zta", nullptr), -1) << "a second open is refused";
    ArchiveFileEntry e;
    ASSERT_TRUE(FindArchiveFile(&r, "sub\\A.TXT", &e));
    EXPECT_EQ(e.size, 5u);
    EXPECT_EQ(GetArchiveStoredName(&r, e), std::string("a.txt"));
    uint32_t offset = 0, size = 0;
    ASSERT_EQ(GetArchiveFileLocation(&r, "Sub/a.txt", &offset, &size), 0);
    // 24 bytes of data start plus the member's data offset of 0: the location counts from the
    // start of the archive file.
    EXPECT_EQ(offset, 24u);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(StreamText(&r, "SUB\\A.TXT"), "hello");
    EXPECT_EQ(CloseArchive(&r), 0);
    // Closing a record that is already closed is allowed and reports success.
    EXPECT_EQ(CloseArchive(&r), 0);
  }
}

TEST(Archive, WrongKeyOrVersionIsNoArchive) {
  ScratchDir dir;
  std::vector<uint8_t> plain = HandArchive().Plain();
  dir.Write("plain.zta", plain);  // not enciphered at all
  // The low byte of the version, just after the two signature letters. Versions up to 4 open
  // elsewhere in these tests; 5 must not, even under the right key.
  plain[2] = 5;
  std::vector<uint8_t> v5 = plain;
  unsigned char key[kArchiveKeySize];
  MakeArchiveKey(nullptr, key);
  XorArchiveData(v5.size(), v5.data(), 0, key);
  dir.Write("v5.zta", v5);
  ArchiveRecord r;
  InitArchiveRecord(&r);
  // Deciphering bytes that were not enciphered garbles the signature, which makes the file look
  // foreign.
  EXPECT_EQ(OpenArchiveFile(&r, "plain.zta", nullptr), -1);
  EXPECT_EQ(OpenArchiveFile(&r, "v5.zta", nullptr), -1);
  EXPECT_EQ(OpenArchiveFile(&r, "missing.zta", nullptr), -1);
  EXPECT_EQ(OpenArchiveFile(&r, "hand.zta", "some key"), -1);
}

TEST(Archive, DamagedFieldsGiveMinusOneAndALogLine) {
  ScratchDir dir;
  LogCapture log(dir);
  struct Case {
    const char* what;
    HandArchive archive;
    bool opens;  // the header is sound, the damage is further in
    const char* text = "<no stream>";
  };
  // Gives a sound archive with one change applied, so that each case differs from a good one in a
  // single field.
  auto with = [](auto change) {
    HandArchive a;
    change(a);
    return a;
  };
  // The sound archive is 173 bytes long, 29 + 144. A directory table at 140 starts inside the
  // block, but its 16-byte record would end at 156. Values such as 0xFFFFFFF0 are near the top of
  // the 32-bit range, where adding a small offset wraps round to a harmless-looking number.
  const Case cases[] = {
      {"header block beyond the end", with([](HandArchive& a) { a.blockOffset = 1000; }), false},
      {"header block larger than the file", with([](HandArchive& a) { a.blockSize = 0x7FFFFFF0; }), false},
      {"directory table outside the block", with([](HandArchive& a) { a.dirTable = 140; }), false},
      {"file table outside the block", with([](HandArchive& a) { a.fileTable = 145; }), false},
      {"data start beyond the end", with([](HandArchive& a) { a.dataStart = 5000; }), false},
      // The entries inside the table are still found; the search stops at its end.
      {"entry count beyond the table", with([](HandArchive& a) { a.rootCount = 0xFFFFFFFF; }), true, "hello"},
      {"first entry beyond the table", with([](HandArchive& a) { a.subFirst = 0x7FFFFFF0; }), true},
      {"name beyond the block", with([](HandArchive& a) { a.fileName = 0xFFFFFFF0; }), true},
      {"data beyond the end", with([](HandArchive& a) { a.fileData = 1000; }), true},
      {"size beyond the end", with([](HandArchive& a) { a.fileSize = 0xFFFFFFFF; }), true},
  };
  for (const auto& c : cases) {
    dir.Write("bad.zta", c.archive.Enciphered());
    ArchiveRecord r;
    InitArchiveRecord(&r);
    int opened = OpenArchiveFile(&r, "bad.zta", nullptr);
    // Damage to the header's own fields stops the open; damage in the tables shows only when a
    // lookup reaches it.
    EXPECT_EQ(opened == 0, c.opens) << c.what;
    if (opened == 0) {
      EXPECT_EQ(StreamText(&r, "Sub\\a.txt"), c.text) << c.what;
      // A search for a name that does not exist has to run through the entries to their end, and
      // must still come to a stop.
      EXPECT_EQ(StreamText(&r, "Sub\\none.txt"), "<no stream>") << c.what;
      CloseArchive(&r);
    }
  }
  EXPECT_NE(log.Text().find("bad.zta"), std::string::npos);
}

// An archive cut anywhere short of its end loses the tables that follow the
// data, so no cut opens, from the disk or from memory; the whole image does,
// and reads back what went in.
TEST(Archive, EveryTruncationIsRefused) {
  ScratchDir dir;
  ArchiveBuilder builder;
  const std::vector<uint8_t> packed = test::PatternBytes(3000, 1), noise = test::NoiseBytes(200, 2);
  builder.AddFile("Dir\\packed.bin", packed);
  builder.AddFile("Dir\\noise.bin", noise);
  ArchiveWriterOptions options;
  std::vector<uint8_t> image = builder.Build(options);
  std::vector<size_t> lengths;
  // Tries every length below 64 and then takes growing steps, 11 bytes at length 640, which keeps
  // the number of opens small for a long image.
  for (size_t length = 0; length < image.size(); length += 1 + length / 64) lengths.push_back(length);
  // The growing steps may jump over the last byte, so the shortest cut and the whole image are
  // added by name.
  lengths.push_back(image.size() - 1);
  lengths.push_back(image.size());
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    const bool whole = length == image.size();
    // A fresh copy for each length, because the memory open deciphers its buffer in place and
    // works on it until the archive is closed.
    std::vector<uint8_t> cut(image.begin(), image.begin() + static_cast<long>(length));
    dir.Write("cut.zta", cut);
    ArchiveRecord r;
    InitArchiveRecord(&r);
    ASSERT_EQ(OpenArchiveFile(&r, "cut.zta", nullptr) == 0, whole);
    if (whole) {
      EXPECT_EQ(StreamText(&r, "Dir\\packed.bin"), std::string(packed.begin(), packed.end()));
      EXPECT_EQ(StreamText(&r, "Dir\\noise.bin"), std::string(noise.begin(), noise.end()));
      // The record is used again for the memory image below, and an open record refuses a second
      // open.
      CloseArchive(&r);
    }
    // The same bytes as a memory image.
    ASSERT_EQ(OpenMemoryArchive(&r, cut.data(), static_cast<uint32_t>(cut.size()), nullptr) == 0, whole);
    if (whole) {
      EXPECT_EQ(StreamText(&r, "Dir\\packed.bin"), std::string(packed.begin(), packed.end()));
      CloseArchive(&r);
    }
  }
}

// A tree for the directory rules: A\X (a file), A\B\C.PNG, and "ソ\表.txt"
// whose names end in the trail byte 0x5C.
std::vector<uint8_t> TreeImage(const ArchiveWriterOptions& options) {
  ArchiveBuilder builder;
  builder.AddFile("A\\X", {'x'});
  builder.AddFile("A\\B\\C.PNG", {'c'});
  // The byte 0x5C occurs three times, but only the middle one is a separator; the others belong to
  // the character before them.
  builder.AddFile("\x83\x5C\\\x95\x5C.txt", {'s'});
  builder.AddFile("Top.txt", {'t'});
  return builder.Build(options);
}

TEST(Archive, DirectoryRules) {
  std::vector<uint8_t> image = TreeImage({});
  ArchiveRecord r;
  InitArchiveRecord(&r);
  ASSERT_EQ(OpenMemoryArchive(&r, image.data(), static_cast<uint32_t>(image.size()), nullptr), 0);
  EXPECT_EQ(r.charSet, 1);
  EXPECT_EQ(ChangeArchiveDirectory(&r, "..", 1, nullptr), -1);
  // The current directory is held as the offset of its record, so 0 is the root. The failed step
  // up must not have moved it.
  EXPECT_EQ(r.currentDir, 0u);
  // A separator at the end is accepted when changing directory, whereas a file lookup that ends in
  // one finds nothing.
  ASSERT_EQ(ChangeArchiveDirectory(&r, "a\\b\\", 1, nullptr), 0);
  EXPECT_EQ(StreamText(&r, "c.png"), "c");
  EXPECT_EQ(ChangeArchiveDirectory(&r, "..", 1, nullptr), 0);
  EXPECT_EQ(StreamText(&r, "X"), "x");
  EXPECT_EQ(ChangeArchiveDirectory(&r, "\\", 1, nullptr), 0);
  EXPECT_EQ(r.currentDir, 0u);
  EXPECT_EQ(ChangeArchiveDirectory(&r, ".", 1, nullptr), 0);
  EXPECT_EQ(r.currentDir, 0u);
  // ".." is a name inside a longer path.
  EXPECT_EQ(ChangeArchiveDirectory(&r, "A\\..", 1, nullptr), -1);
  EXPECT_EQ(r.currentDir, 0u) << "restored";
  ArchiveNameKey last;
  // Without the restore flag the steps that succeeded are kept. The key handed back is that of the
  // component that failed, in upper case.
  EXPECT_EQ(ChangeArchiveDirectory(&r, "A\\NONE", 0, &last), -1);
  EXPECT_NE(r.currentDir, 0u) << "left in A without the restore flag";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(last.name)), "NONE");
  // Back to the root, since the call above stayed in A.
  ChangeArchiveDirectory(&r, "/", 1, nullptr);
  // A leading or doubled separator starts again at the root.
  ASSERT_EQ(ChangeArchiveDirectory(&r, "A\\\\A\\B", 1, nullptr), 0);
  ChangeArchiveDirectory(&r, "\\", 1, nullptr);

  ArchiveFileEntry e;
  EXPECT_FALSE(FindArchiveFile(&r, "A\\X\\C.PNG", &e)) << "X is a file";
  EXPECT_FALSE(FindArchiveFile(&r, "A\\B", &e)) << "B is a directory";
  EXPECT_FALSE(FindArchiveFile(&r, "A\\", &e));
  EXPECT_TRUE(FindArchiveFile(&r, "a/b/c.png", &e));
  EXPECT_TRUE(FindArchiveFile(&r, "\\Top.txt", &e));
  EXPECT_EQ(StreamText(&r, "\x83\x5C\\\x95\x5C.TXT"), "s");
  ASSERT_EQ(ChangeArchiveDirectory(&r, "A", 1, nullptr), 0);
  uint32_t inA = r.currentDir;
  // Here .. is the whole directory part of the path and does mean the parent, unlike in A\..
  // above, where it follows another component.
  EXPECT_TRUE(FindArchiveFile(&r, "..\\Top.txt", &e));
  EXPECT_TRUE(FindArchiveFile(&r, "B\\C.PNG", &e));
  EXPECT_EQ(r.currentDir, inA) << "lookups leave the current directory";
  CloseArchive(&r);
}

// A name component fits its key up to 1,020 bytes, with the zero bytes that
// pad it to whole 4-byte units; a longer one has no key and names nothing.
TEST(Archive, NameComponentsOfUpTo1020Bytes) {
  ArchiveRecord r;
  InitArchiveRecord(&r);
  // Building a key needs only the character set, which decides whether 0x5C after 0x95 is a
  // separator, so no archive is opened yet.
  r.charSet = kCharSetShiftJis;
  const std::string kanji = "\x95\x5C";  // a double-byte character whose trail byte is a separator
  struct Case {
    std::string text;
    bool keyed;
    // The bytes used up by the component, without the separator that ends it; -1 when there is no
    // key.
    int consumed;
  } cases[] = {
      {"a", true, 1},
      {"abc", true, 3},
      {"abcd\\efg", true, 4},
      {std::string(1019, 'n'), true, 1019},
      {std::string(1020, 'n'), true, 1020},
      {std::string(1020, 'n') + "/rest", true, 1020},
      {std::string(1018, 'n') + kanji, true, 1020},
      {std::string(1021, 'n'), false, -1},
      {std::string(1019, 'n') + kanji, false, -1},
      {std::string(1024, 'n'), false, -1},
      {std::string(3000, 'n'), false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.text.size() << " bytes");
    ArchiveNameKey key;
    // Junk in the key makes padding that was not cleared show up in the check for zero bytes
    // further down.
    std::memset(&key, 0xEE, sizeof key);
    int consumed = -1;
    ASSERT_EQ(MakeArchiveNameKey(&r, c.text.c_str(), &consumed, &key), c.keyed);
    EXPECT_EQ(consumed, c.consumed);
    if (!c.keyed) continue;
    // Rounds up with room for at least one zero byte: 3 bytes take 1 unit, 4 take 2, and 1,020
    // take 256.
    const int units = (c.consumed + 4) / 4;
    EXPECT_EQ(key.units, units);
    std::string upper;
    uint16_t sum = 0;
    for (int i = 0; i < c.consumed; ++i) {
      unsigned char ch = static_cast<unsigned char>(c.text[static_cast<size_t>(i)]);
      // Going byte by byte is enough here, because neither byte of the double-byte character used
      // lies between a and z.
      if (ch >= 'a' && ch <= 'z') ch = static_cast<unsigned char>(ch - 32);
      upper += static_cast<char>(ch);
      // The sum is kept to 16 bits and may wrap: 1,020 times N, which is 78, makes 79,560 and is
      // stored as 14,024.
      sum = static_cast<uint16_t>(sum + ch);
    }
    EXPECT_EQ(key.checkSum, sum);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.name), static_cast<size_t>(c.consumed)), upper);
    for (int i = c.consumed; i < units * 4; ++i) EXPECT_EQ(key.name[i], 0) << i;
  }

  // Through the lookups: the longest name is found, longer ones are not.
  ArchiveBuilder builder;
  // 1,016 letters and .txt make exactly 1,020 bytes; the L put in front further down makes 1,021.
  const std::string longest = std::string(1016, 'L') + ".txt";
  builder.AddFile("Dir\\" + longest, {'l'});
  std::vector<uint8_t> image = builder.Build({});
  ASSERT_EQ(OpenMemoryArchive(&r, image.data(), static_cast<uint32_t>(image.size()), nullptr), 0);
  EXPECT_EQ(StreamText(&r, ("dir\\" + longest).c_str()), "l");
  ArchiveFileEntry e;
  EXPECT_FALSE(FindArchiveFile(&r, ("Dir\\L" + longest).c_str(), &e));
  EXPECT_FALSE(FindArchiveFile(&r, ("Dir\\" + std::string(3000, 'L')).c_str(), &e));
  EXPECT_EQ(ChangeArchiveDirectory(&r, std::string(3000, 'D').c_str(), 1, nullptr), -1);
  EXPECT_EQ(r.currentDir, 0u);
  CloseArchive(&r);
}

TEST(Archive, MemoryImageIsRestoredAtCloseAndOnFailure) {
  std::vector<uint8_t> image = TreeImage({});
  const std::vector<uint8_t> original = image;
  ArchiveRecord r;
  InitArchiveRecord(&r);
  ASSERT_EQ(OpenMemoryArchive(&r, image.data(), static_cast<uint32_t>(image.size()), nullptr), 0);
  // The record works on the caller's own buffer and not on a copy, so the buffer must stay alive
  // until the close.
  EXPECT_EQ(GetArchiveMemoryImage(&r), image.data());
  EXPECT_NE(image, original);  // deciphered in place
  CloseArchive(&r);
  EXPECT_EQ(image, original);
  // Trying a key means deciphering in place, so a refusal has to undo that too, or the caller's
  // image would be ruined for the next attempt.
  EXPECT_EQ(OpenMemoryArchive(&r, image.data(), static_cast<uint32_t>(image.size()), "other key"), -1);
  EXPECT_EQ(image, original);
  // A header block beyond the image: enciphered again before the refusal.
  std::vector<uint8_t> cut(image.begin(), image.end() - 20);
  std::vector<uint8_t> cutOriginal = cut;
  EXPECT_EQ(OpenMemoryArchive(&r, cut.data(), static_cast<uint32_t>(cut.size()), nullptr), -1);
  EXPECT_EQ(cut, cutOriginal);
}

TEST(Archive, EveryVersionFromTheWriter) {
  ScratchDir dir;
  const std::vector<uint8_t> big = test::PatternBytes(200000, 3);
  for (int version = 0; version <= 4; ++version) {
    ArchiveWriterOptions options;
    options.version = version;
    ArchiveBuilder builder;
    ArchiveFileTimes times;
    // All six halves differ from one another, so a swapped field or swapped low and high words
    // would be noticed.
    times.creation = {0x11111111u, 0x01D00001u};
    times.lastAccess = {0x22222222u, 0x01D00002u};
    times.lastWrite = {0x33333333u, 0x01D00003u};
    builder.AddFile("D\\big.bin", big, times);
    builder.AddFile("\x83\x5C.txt", {'k'});
    std::vector<uint8_t> image = builder.Build(options);
    dir.Write("v.zta", image);
    ArchiveRecord r;
    InitArchiveRecord(&r);
    ASSERT_EQ(OpenArchiveFile(&r, "v.zta", nullptr), 0) << version;
    EXPECT_EQ(r.header.version, version);
    // Only version 4 carries a code page to take the character set from; earlier ones fall back to
    // the default.
    EXPECT_EQ(r.charSet, version >= 4 ? kCharSetShiftJis : kCharSetDefault);
    ArchiveFileEntry e;
    ASSERT_TRUE(FindArchiveFile(&r, "d\\BIG.BIN", &e));
    // Compression begins with version 2, so the same data is stored as it is in versions 0 and 1.
    EXPECT_EQ(IsArchiveEntryCompressed(&r, e), version >= 2) << version;
    // Each of the three times comes back from its own field.
    const struct {
      const char* what;
      plat::FILETIME read, written;
    } stamps[] = {{"creation", e.creationTime, times.creation},
                  {"last access", e.lastAccessTime, times.lastAccess},
                  {"last write", e.lastWriteTime, times.lastWrite}};
    for (const auto& t : stamps) {
      EXPECT_EQ(t.read.dwLowDateTime, t.written.dwLowDateTime) << t.what << " " << version;
      EXPECT_EQ(t.read.dwHighDateTime, t.written.dwHighDateTime) << t.what << " " << version;
    }
    EXPECT_EQ(StreamText(&r, "D\\big.bin"), std::string(big.begin(), big.end())) << version;
    EXPECT_EQ(StreamText(&r, "\x83\x5C.TXT"), "k") << version;
    CloseArchive(&r);
    // Read whole into memory, the same.
    ASSERT_EQ(OpenArchiveImageFromFile(&r, "v.zta", nullptr, version % 2), 0) << version;
    EXPECT_EQ(StreamText(&r, "D\\big.bin"), std::string(big.begin(), big.end())) << version;
    CloseArchive(&r);
  }
}

// The character set a version-4 archive's code page selects.
TEST(Archive, CharacterSetOfEachCodePage) {
  // 932 is Japanese, 949 Korean, 950 Traditional and 936 Simplified Chinese. Code pages outside
  // these four, UTF-8 among them, select set 0.
  const struct {
    uint32_t codePage;
    int charSet;
  } cases[] = {{932, 1}, {949, 2}, {950, 3}, {936, 4}, {1252, 0}, {0, 0}, {65001, 0}};
  for (const auto& c : cases) EXPECT_EQ(ArchiveCharSetOfCodePage(c.codePage), c.charSet) << c.codePage;
}

TEST(Archive, KeyStringsAndTheFallbackKey) {
  ArchiveBuilder builder;
  builder.AddFile("f", {'1'});
  ArchiveWriterOptions keyed, fallback;
  keyed.keyString = "secret";
  fallback.fallbackKey = true;
  std::vector<uint8_t> image = builder.Build(keyed);
  ArchiveRecord r;
  InitArchiveRecord(&r);
  // The refused open leaves the image as it was, which lets the next line open the same bytes with
  // the right key.
  EXPECT_EQ(OpenMemoryArchive(&r, image.data(), static_cast<uint32_t>(image.size()), nullptr), -1);
  ASSERT_EQ(OpenMemoryArchive(&r, image.data(), static_cast<uint32_t>(image.size()), "secret"), 0);
  EXPECT_EQ(StreamText(&r, "f"), "1");
  CloseArchive(&r);
  // The fallback key is tried after the derived one, whatever key string is given.
  image = builder.Build(fallback);
  for (const char* key : {static_cast<const char*>(nullptr), "secret"}) {
    // Both passes use one image, so the second works only because the close in the first
    // enciphered it again.
    ASSERT_EQ(OpenMemoryArchive(&r, image.data(), static_cast<uint32_t>(image.size()), key), 0);
    EXPECT_EQ(StreamText(&r, "f"), "1");
    CloseArchive(&r);
  }
}

}  // namespace
}  // namespace zt
