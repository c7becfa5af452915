// Paths through archives: the archive-aware file set, the archive table,
// archive streams through the file functions and enumeration.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/libraries.h"
#include "engine/base/log.h"
#include "engine/files/archive_manager.h"
#include "engine/files/files.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/knobs.h"
#include "tests/files/file_test_util.h"
#include "tests/wait_until.h"
#include "tools/archive_writer.h"

namespace zt {
namespace {

using test::ScratchDir;

// Reads game files by ordinary Windows-style paths that may lead into an archive standing in for a
// folder. The tests write a folder into a scratch directory, pack it into an archive beside it,
// remove the folder and open the same path again, so that what is read must have come from the
// archive. Other tests look beneath the file functions, at the reference counts of archive slots,
// at forged handles and at damaged archives. Extension, key and search order are global settings,
// so the fixture resets them around each test.
class ArchiveFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    SetFileFunctionTable(nullptr);
    SetArchiveFileExtension("vntl");
  }
  void TearDown() override {
    // These settings outlive the fixture object. A key, extension or search order left behind
    // would change which archives the next test in the process can open.
    SetArchiveFileExtension(nullptr);
    SetArchiveKeyString(nullptr);
    SetArchivePlainFilesFirst(0);
  }
  // Packs a scratch sub-folder into "<folder>.vntl" beside it.
  void Pack(const std::string& folder, const ArchiveWriterOptions& options = {}) {
    std::string error;
    ASSERT_TRUE(PackFolder(dir.host() + "/" + folder, dir.host() + "/" + folder + ".vntl", options, nullptr, &error))
        << error;
    // The archive was written through the host path, behind the platform layer's path cache.
    // Without the flush, an earlier lookup could still say that the archive does not exist.
    plat::FlushPathCache();
  }
  // Takes away the plain copy but leaves the archive beside it, so that a later read of the same
  // path cannot be served by the folder.
  void RemoveFolder(const std::string& folder) {
    test::RemoveTree(dir.host() + "/" + folder);
    plat::FlushPathCache();
  }
  // Relative paths in the tests resolve inside this folder. Its host() form is for direct system
  // calls, its windows() form for the functions under test.
  ScratchDir dir;
};

// The whole file through the file functions, or "<no file>".
std::string ReadThrough(const char* path) {
  // The last argument is 0 for a synchronous read; the asynchronous test passes 1 there and has to
  // wait for the data.
  StreamHandle h = FileOpen(path, 0, 1, 0);
  if (h == 0) return "<no file>";
  std::string out;
  char buffer[1000];
  size_t n;
  while ((n = FileReadData(buffer, 1, sizeof buffer, h)) > 0) out.append(buffer, n);
  // The loop ends with a read that returned 0, and that empty read is what raises the end flag.
  // For the 5 bytes of "title", the first read gives 5 with the flag still clear, the second gives
  // 0 and sets it.
  EXPECT_EQ(FileEof(h), -1);
  EXPECT_EQ(FileClose(h), 0);
  return out;
}

// Reads one path in three situations: folder only, archive only, then both with different
// contents. The differing contents are what tell which source answered.
TEST_F(ArchiveFiles, GameDataFromTheFolderThenFromTheArchive) {
  const std::vector<uint8_t> png = test::PatternBytes(5000, 11);
  // Built from iterators, so a zero byte in the pattern does not cut the text short.
  const std::string pngText(png.begin(), png.end());
  dir.Write("GameData/Graph/Menu/Not.png", png);
  dir.Write("GameData/Graph/Title.png", "title");
  EXPECT_EQ(ReadThrough("GameData\\Graph\\Menu\\Not.png"), pngText) << "plain folder";

  Pack("GameData");
  RemoveFolder("GameData");
  EXPECT_EQ(ReadThrough("GameData\\Graph\\Menu\\Not.png"), pngText) << "from GameData.vntl";
  // Neither the letter case nor the kind of slash has to agree with the names that were packed.
  EXPECT_EQ(ReadThrough("gamedata/graph/TITLE.PNG"), "title");

  // The folder comes back with other contents: the archive still covers it.
  dir.Write("GameData/Graph/Menu/Not.png", "plain copy");
  dir.Write("GameData/Graph/None.png", "plain only");
  EXPECT_EQ(ReadThrough("GameData\\Graph\\Menu\\Not.png"), pngText);
  // None.png was written after packing, so the archive lacks it. The miss is final: with the
  // archive first, a lookup that fails inside it does not go on to the folder.
  EXPECT_EQ(ReadThrough("GameData\\Graph\\None.png"), "<no file>");
  // A path with no archive on its way is a plain file, relative to the current directory.
  dir.Write("Other/x.txt", "other");
  EXPECT_EQ(ReadThrough("Other\\x.txt"), "other");
  EXPECT_EQ(ReadThrough((dir.windows() + "\\Other\\X.TXT").c_str()), "other");

  // From here the folder is asked first and the archive only fills the gaps. Not.png exists in
  // both and now comes from the folder; Title.png was deleted with the old folder and not written
  // again.
  SetArchivePlainFilesFirst(1);
  EXPECT_EQ(ReadThrough("GameData\\Graph\\Menu\\Not.png"), "plain copy");
  EXPECT_EQ(ReadThrough("GameData\\Graph\\Title.png"), "title") << "only in the archive";
}

TEST_F(ArchiveFiles, ExtensionSetting) {
  dir.Write("Pack/a.txt", "zta");
  Pack("Pack");
  // The rename goes round the path cache as well; the flush inside RemoveFolder on the next line
  // covers both changes.
  ASSERT_EQ(std::rename((dir.host() + "/Pack.vntl").c_str(), (dir.host() + "/Pack.ZTA").c_str()), 0);
  RemoveFolder("Pack");
  EXPECT_EQ(ReadThrough("Pack\\a.txt"), "<no file>") << "extension vntl";
  // Each of these values, beginning with null, must bring back the same built-in extension, under
  // which Pack.ZTA is found whatever its letter case. Setting vntl again at the end of a pass
  // gives the next value something to undo.
  for (const char* restore :
       {static_cast<const char*>(nullptr), "", "0123456789012345678901234567890123456789012345678901234567890123"}) {
    SetArchiveFileExtension(restore);
    EXPECT_EQ(ReadThrough("Pack\\a.txt"), "zta");
    SetArchiveFileExtension("vntl");
  }
}

// Opens one member by a relative path and by its full upper-case path. Both must land in the same
// archive slot, which the slot's reference count shows.
TEST_F(ArchiveFiles, SlotsAreSharedByPath) {
  dir.Write("a/b.png", "b");
  Pack("a");
  RemoveFolder("a");
  StreamHandle relative = FileOpen("a\\b.png", 0, 1, 0);
  ASSERT_NE(relative, 0);
  std::string absolute;
  char full[kArchivePathMax];
  ASSERT_EQ(ConvertFullPathUpper("a\\b.png", full), 0);
  StreamHandle upper = FileOpen(full, 0, 1, 0);
  ASSERT_NE(upper, 0);
  int slot = -1;
  // A successful match takes a reference on the slot for its caller, so merely looking up the slot
  // raises the count by one.
  ASSERT_EQ(MatchArchivePath(full, &slot, nullptr, nullptr), 0);
  EXPECT_EQ(GetArchiveReferenceCount(slot), 3);  // two files and this match
  FileClose(relative);
  FileClose(upper);
  // Two closes bring the count from 3 to 1. The reference of the match is still held, so the slot
  // stays in use with no file open.
  EXPECT_EQ(GetArchiveReferenceCount(slot), 1);
  // Dropping the match's own reference the way the set does: open and close.
  EXPECT_EQ(FileClose(upper), -1) << "closing twice";
}

TEST_F(ArchiveFiles, InvalidHandlesAreRefused) {
  dir.Write("f.txt", "f");
  dir.Write("a/b.png", "b");
  Pack("a");
  RemoveFolder("a");
  StreamHandle h = FileOpen("f.txt", 0, 1, 0);
  ASSERT_NE(h, 0);
  StreamHandle inArchive = FileOpen("a\\b.png", 0, 1, 0);
  ASSERT_NE(inArchive, 0);
  // Handles of archive members carry these marker bits above a table index; the forged values
  // below combine the marker with wrong indexes, and real indexes with wrong markers.
  const auto bits = static_cast<StreamHandle>(kArchiveFileHandleBits);
  // Mask for the low 28 bits, the part of a handle below the top four marker bits.
  const auto index = static_cast<StreamHandle>(0x0FFFFFFF);
  // Forged from nothing, from the open ones, and just past the table.
  const StreamHandle bad[] = {0,
                              12345,
                              bits | 40000,
                              bits | 32767,
                              bits | kArchiveOpenFileCount,
                              bits | index,
                              h ^ 0x1,
                              h | (static_cast<StreamHandle>(1) << 40),
                              (h & index) | 0xE0000000u,
                              (inArchive & index) | 0x70000000u,
                              inArchive + 1,
                              inArchive | 0x01000000u};
  char buffer[4];
  for (StreamHandle b : bad) {
    // A forged value may coincide with a real handle, depending on the bits the open ones carry.
    // Closing it would then succeed and spoil the checks that follow.
    if (b == h || b == inArchive) continue;
    EXPECT_EQ(FileClose(b), -1) << b;
    EXPECT_EQ(FileTell(b), -1);
    EXPECT_EQ(FileSeek(b, 0, 0), -1);
    // The read count is unsigned, so a refused handle shows as 0 elements here, not as -1.
    EXPECT_EQ(FileReadData(buffer, 1, 4, b), 0u);
    EXPECT_EQ(FileEof(b), -1);
    EXPECT_EQ(FileIdleCheck(b), -1);
  }
  // Four bytes are asked for and the member holds one. Getting it proves that none of the refused
  // closes reached the open stream.
  EXPECT_EQ(FileReadData(buffer, 1, 4, inArchive), 1u) << "the open ones are untouched";
  EXPECT_EQ(buffer[0], 'b');
  EXPECT_EQ(FileClose(inArchive), 0);
  EXPECT_EQ(FileClose(inArchive), -1);
  EXPECT_EQ(FileTell(inArchive), -1);
  EXPECT_EQ(FileClose(h), 0);
  EXPECT_EQ(FileClose(h), -1);
  // -1 is what a search without a match returns, so closing it must be harmless.
  EXPECT_EQ(FileFindClose(-1), -1);
}

TEST_F(ArchiveFiles, FullUpperCasePaths) {
  char cwd[kPathBufferSize];
  ASSERT_GT(plat::GetCurrentDirectoryA(kPathBufferSize, cwd), 0u);
  std::string c = cwd;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // plain char can hold.
  for (char& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    const char* path;
    std::string expected;
  };
  // With the current directory Z:\T, the path a\..\..\b cancels a, then T, and gives Z:\B. Rooted
  // paths take drive Z, and a .. at the root is dropped. A dot between slashes and a doubled slash
  // vanish, but a dot at the very end stays in the result.
  const Case cases[] = {
      {"a\\b\\..\\c.png", c + "\\A\\C.PNG"},
      {"a/./b//c", c + "\\A\\B\\C"},
      {"a\\..\\..\\b", c.substr(0, c.rfind('\\')) + "\\B"},
      {"a\\.", c + "\\A\\."},
      {"\\x\\y", "Z:\\X\\Y"},
      {"\\..\\x", "Z:\\X"},
      {"c:\\a/./b", "C:\\A\\B"},
      {"c:a", "C:\\A"},
      {"\\\\srv\\share\\f", "\\\\SRV\\SHARE\\F"},
      // Trail bytes: 0x5C is no separator, 'a' (0x61) is not upper-cased.
      {"\x83\x5C\\x\x83\x61", c + "\\\x83\x5C\\X\x83\x61"},
  };
  char out[kArchivePathMax];
  for (const auto& k : cases) {
    ASSERT_EQ(ConvertFullPathUpper(k.path, out), 0) << k.path;
    EXPECT_EQ(std::string(out), k.expected) << k.path;
  }
  ASSERT_EQ(ConvertFullPathUpper(nullptr, out), 0);
  EXPECT_EQ(std::string(out), c);
  // A path that does not fit is refused as a whole. Cutting it short could name a different file,
  // so the open fails too.
  std::string tooLong(2000, 'a');
  EXPECT_EQ(ConvertFullPathUpper(tooLong.c_str(), out), -1);
  EXPECT_EQ(FileOpen(tooLong.c_str(), 0, 1, 0), 0);
}

// Sizes around the read-ahead size and the empty file, stored and compressed.
const size_t kSizes[] = {0, 1, 10, kFileReadAheadSize - 1, kFileReadAheadSize, kFileReadAheadSize + 1, 300000};

// Runs the same seeks and reads over compressed and stored members and compares each result with
// the bytes that were packed.
TEST_F(ArchiveFiles, StreamsSeekAndReadAtEveryBoundary) {
  std::vector<std::vector<uint8_t>> contents;
  for (size_t i = 0; i < std::size(kSizes); ++i) {
    contents.push_back(test::PatternBytes(kSizes[i], static_cast<uint32_t>(i)));
    dir.Write("S/packed" + std::to_string(i), contents.back());
    dir.Write("S/noise" + std::to_string(i), test::NoiseBytes(kSizes[i], static_cast<uint32_t>(i)));
  }
  ArchiveWriterOptions options;
  options.forceCompress = true;  // the packed files, even the empty one
  Pack("S", options);
  ArchiveWriterOptions stored;
  stored.compress = false;
  // Renaming S lets the same files be packed a second time, now uncompressed, and also takes the
  // plain folder S out of the way of S.vntl.
  ASSERT_EQ(std::rename((dir.host() + "/S").c_str(), (dir.host() + "/T").c_str()), 0);
  Pack("T", stored);
  RemoveFolder("T");
  plat::FlushPathCache();

  for (const char* folder : {"S", "T"}) {
    for (size_t i = 0; i < std::size(kSizes); ++i) {
      const std::vector<uint8_t>& bytes = contents[i];
      const int32_t size = static_cast<int32_t>(bytes.size());
      std::string path = std::string(folder) + "\\packed" + std::to_string(i);
      StreamHandle h = FileOpen(path.c_str(), 0, 1, 0);
      ASSERT_NE(h, 0) << path;
      // The start, the second byte, the middle, the last byte and the end. For very small files
      // some of these fall outside the file and are skipped: with size 0 only position 0 remains.
      for (int32_t pos : {0, 1, size / 2, size - 1, size}) {
        if (pos < 0 || pos > size) continue;
        for (int32_t length : {0, 1, size - pos, size - pos + 1, 100}) {
          if (length < 0) continue;
          ASSERT_EQ(FileSeek(h, pos, 0), 0);
          // The flag is clear even when pos equals size: it records an empty read and is not
          // worked out from the position.
          EXPECT_EQ(FileEof(h), 0);
          // The spare byte keeps data() a real address when the length is 0.
          std::vector<uint8_t> got(static_cast<size_t>(length) + 1);
          size_t n = FileReadData(got.data(), 1, static_cast<size_t>(length), h);
          // A read stops at the end of the file. With 10 bytes, position 9 and length 100, one
          // byte is expected.
          size_t expected = static_cast<size_t>(std::min(length, size - pos));
          ASSERT_EQ(n, expected) << path << " at " << pos << " length " << length;
          // For the empty file bytes.data() may be null, which memcmp must not be given.
          if (n) {
            ASSERT_EQ(std::memcmp(got.data(), bytes.data() + pos, n), 0) << path << " at " << pos;
          }
          EXPECT_EQ(FileTell(h), pos + static_cast<int32_t>(n));
        }
      }
      // Origins 1 and 2, clamped into the file.
      FileSeek(h, -1, 2);
      EXPECT_EQ(FileTell(h), size > 0 ? size - 1 : 0);
      // The stream stands at size - 1, so five further would pass the end. With 10 bytes, 9 + 5
      // gives 10 and not 14.
      FileSeek(h, 5, 1);
      EXPECT_EQ(FileTell(h), size);
      FileSeek(h, -5, 0);
      EXPECT_EQ(FileTell(h), 0);
      // The checks below seek to size - 10, which needs at least ten bytes to be a real position.
      if (size >= 10) {
        // 100 bytes at size - 10 give 10; then 0 and the end flag; a seek clears it.
        uint8_t buffer[100];
        FileSeek(h, size - 10, 0);
        EXPECT_EQ(FileReadData(buffer, 1, 100, h), 10u);
        EXPECT_EQ(FileEof(h), 0);
        EXPECT_EQ(FileReadData(buffer, 1, 100, h), 0u);
        EXPECT_EQ(FileEof(h), -1);
        FileSeek(h, 0, 1);
        EXPECT_EQ(FileEof(h), 0);
        // Elements: whole ones only.
        FileSeek(h, size - 10, 0);
        // Ten bytes hold two elements of 4, with 2 bytes left over. The result counts whole
        // elements, not bytes.
        EXPECT_EQ(FileReadData(buffer, 4, 25, h), 2u);
      }
      FileClose(h);
    }
  }
}

TEST_F(ArchiveFiles, AsynchronousReadsThroughTheArchive) {
  const std::vector<uint8_t> packed = test::PatternBytes(200000, 5);
  const std::vector<uint8_t> noise = test::NoiseBytes(5000, 5);
  dir.Write("A/packed", packed);
  dir.Write("A/noise", noise);
  Pack("A");
  RemoveFolder("A");
  for (const auto& [name, bytes] : {std::pair{"A\\packed", packed}, std::pair{"A\\noise", noise}}) {
    StreamHandle h = FileOpen(name, 0, 1, 1);
    ASSERT_NE(h, 0);
    std::vector<uint8_t> got(bytes.size());
    // The full count comes back at once, although the bytes may still be on their way. It says
    // nothing yet about the buffer, which must stay in place until the read has finished.
    EXPECT_EQ(FileReadData(got.data(), 1, got.size(), h), got.size());
    // FileIdleCheck gives 0 while the read is running. Comparing or closing before it changes
    // would race with the transfer.
    ASSERT_TRUE(test::WaitUntil([h] { return FileIdleCheck(h) != 0; }));
    EXPECT_EQ(got, bytes) << name;
    FileClose(h);
  }
}

TEST(ArchiveWildcards, Rules) {
  ArchiveRecord r{};
  // Matching consults only the record's character set here, so no archive has to be open.
  // Shift-JIS makes 0x83 0x5C one character.
  r.charSet = kCharSetShiftJis;
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  };
  // A question mark takes exactly one character, so A?C refuses AC. A star stops at the first
  // place where the next pattern character fits and does not try a later one: for A.B.TXT it stops
  // at the first dot, then B fails against T.
  const Case cases[] = {
      // clang-format off
      {"ANYTHING.PNG", "*", true},   {"", "*", true},          {"ABC", "A?C", true},
      {"AC", "A?C", false},          {"B.TXT", "*.TXT", true}, {"A.B.TXT", "*.TXT", false},
      {"ABC", "A**C", true},         {"ABC", "ABC", true},     {"ABCD", "ABC", false},
      {"AB", "ABC", false},          {"A", "A?", false},       {"\x83\x5C.TXT", "\x83\x5C*", true},
      {"\x83\x5D.TXT", "\x83\x5C*", false},
      // clang-format on
  };
  // MatchWildcard answers 0 for a match, hence the comparison with 0 before it is held against the
  // expected truth value.
  for (const auto& c : cases)
    EXPECT_EQ(MatchWildcard(c.name, c.pattern, &r) == 0, c.match) << c.name << " ~ " << c.pattern;
}

// Collects what a search returns, in its order, with a slash after directories. No match gives an
// empty list.
std::vector<std::string> Names(const char* pattern) {
  std::vector<std::string> names;
  FileFindInfo info;
  FindHandle find = FileFindFirst(pattern, &info);
  if (find == -1) return names;
  // The first search call has already filled info with an entry, so it is stored before the next
  // one is asked for.
  do names.push_back(std::string(info.name) + (info.isDirectory ? "/" : ""));
  while (GetFileFunctionTable()->FindNext(find, &info) == 0);
  EXPECT_EQ(FileFindClose(find), 0);
  return names;
}

TEST_F(ArchiveFiles, EnumerationInsideAnArchive) {
  dir.Write("E/Graph/b.png", "bb");
  dir.Write("E/Graph/A.PNG", "a");
  dir.Write("E/Graph/c.txt", "");
  dir.Write("E/Graph/d.png.txt", "");
  dir.Write("E/top.txt", "");
  Pack("E");
  RemoveFolder("E");
  using V = std::vector<std::string>;
  EXPECT_EQ(Names("E\\*"), (V{"./", "Graph/", "top.txt"})) << "the root has no ..";
  EXPECT_EQ(Names("E\\graph\\*"), (V{"./", "../", "A.PNG", "b.png", "c.txt", "d.png.txt"}));
  // d.png.txt is left out because the pattern is used up while .txt still remains of the name.
  EXPECT_EQ(Names("E\\Graph\\*.png"), (V{"A.PNG", "b.png"}));
  // The name .. fits: the question mark takes the first dot, the literal dot the second, and the
  // star nothing. A single dot is too short.
  EXPECT_EQ(Names("E\\Graph\\?.*"), (V{"../", "A.PNG", "b.png", "c.txt", "d.png.txt"}));
  EXPECT_EQ(Names("E\\Graph\\*.txt"), (V{"c.txt"})) << "no backtracking";
  EXPECT_EQ(Names("E\\None\\*"), V{});
  EXPECT_EQ(Names("E\\Graph\\*.bmp"), V{});
  FileFindInfo info;
  // A pattern without wildcards finds the one entry and delivers its details, here the 2 bytes of
  // "bb".
  FindHandle find = FileFindFirst("E\\Graph\\b.png", &info);
  ASSERT_NE(find, -1);
  EXPECT_EQ(info.sizeLow, 2u);
  EXPECT_EQ(info.isDirectory, 0);
  EXPECT_GE(info.lastWriteTime[0], 2020);
  EXPECT_EQ(FileFindClose(find), 0);
  find = FileFindFirst("E\\*", nullptr);
  EXPECT_NE(find, -1) << "a null info still gives a find handle";
  FileFindClose(find);
  int slot = -1;
  // There is no member called x. The match concerns the archive on the way, so it succeeds all the
  // same, and its own reference is the 1 counted below.
  ASSERT_EQ(MatchArchivePath("E\\x", &slot, nullptr, nullptr), 0);
  EXPECT_EQ(GetArchiveReferenceCount(slot), 1) << "enumerations gave their references back";
}

TEST_F(ArchiveFiles, WholeImageArchiveNeverReadsTheFileForData) {
  const std::vector<uint8_t> packed = test::PatternBytes(20000, 8);
  dir.Write("W/p.bin", packed);
  dir.Write("W/n.bin", test::NoiseBytes(300, 8));
  Pack("W");
  ArchiveRecord r;
  InitArchiveRecord(&r);
  ASSERT_EQ(OpenArchiveImageFromFile(&r, "W.vntl", nullptr, 0), 0);
  // The image is in memory by now, so deleting the archive must not matter to the reads.
  ASSERT_EQ(std::remove((dir.host() + "/W.vntl").c_str()), 0);
  plat::FlushPathCache();
  for (const char* name : {"p.bin", "n.bin"}) {
    ArchiveStream s;
    ASSERT_EQ(OpenArchiveStream(&s, &r, name, 0), 0) << name;
    // Deletion alone would not prove it, as a POSIX system still reads a removed file through an
    // open descriptor. The null file shows that the stream has none.
    EXPECT_EQ(s.file, nullptr);
    // The entry's size is the unpacked length, so it fits the buffer for compressed members too.
    std::vector<uint8_t> got(s.entry.size);
    EXPECT_EQ(ArchiveStreamRead(&s, got.data(), got.size()), got.size());
    if (std::string(name) == "p.bin") {
      EXPECT_EQ(got, packed);
    }
    CloseArchiveStream(&s);
  }
  CloseArchive(&r);
}

TEST_F(ArchiveFiles, DamagedOrForeignArchivesAreNoArchives) {
  LoadEarlyLibraries();
  // The directory has to be set before the log is opened, so that Log.txt lands in the scratch
  // folder, where it is read back.
  SetLogDirectory(dir.windows().c_str());
  OpenLogFile();
  dir.Write("D/x.txt", "plain");
  dir.Write("D.vntl", std::vector<uint8_t>(3, 0));  // too short to be one
  EXPECT_EQ(ReadThrough("D\\x.txt"), "plain");
  // Sound header, but the file's data lies beyond the end.
  dir.Write("K/x.txt", std::string(1000, 'k'));
  ArchiveWriterOptions stored;
  stored.compress = false;
  Pack("K", stored);
  std::string archive = dir.host() + "/K.vntl";
  // Keeps the 28 bytes of header and half of the 1,000 stored ones. The tables come after the data
  // and are lost.
  ASSERT_EQ(truncate(archive.c_str(), 28 + 500), 0);
  // The header block is gone: no archive, so the plain folder is read.
  EXPECT_EQ(ReadThrough("K\\x.txt"), std::string(1000, 'k'));
  std::string log = test::ReadFileText(dir.host() + "/Log.txt");
  EXPECT_NE(log.find("K.vntl"), std::string::npos) << log;
  SetLogDirectory("");
}

// Reads a little-endian word: 78 56 34 12 gives 0x12345678. The top byte is widened before its
// shift, since 0x80 or more shifted by 24 does not fit a signed int.
uint32_t Word(const std::vector<uint8_t>& b, uint64_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Changes one word of an archive's header block, which the file holds
// enciphered with the built-in key. `at` gives the word's place in the
// deciphered archive, whose header is at its start.
void PatchArchiveWord(const std::string& path, const std::function<uint64_t(const std::vector<uint8_t>& plain)>& at,
                      uint32_t value) {
  std::vector<uint8_t> b;
  {
    std::ifstream in(path, std::ios::binary);
    b.assign(std::istreambuf_iterator<char>(in), {});
  }
  unsigned char key[kArchiveKeySize];
  MakeArchiveKey(nullptr, key);
  // The cipher is an XOR, so the same call with the same key and start position undoes itself.
  // Bytes outside the four changed ones leave as they came.
  XorArchiveData(b.size(), b.data(), 0, key);
  const uint64_t place = at(b);
  for (int i = 0; i < 4; ++i) b[place + i] = static_cast<uint8_t>(value >> (8 * i));
  XorArchiveData(b.size(), b.data(), 0, key);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Header: +12 the header block's offset, +16 the file table's and +20 the
// directory table's within it; a directory record: +12 its first entry; a
// file entry: +32 its data offset (a directory's record), +36 its size.
uint64_t RootRecord(const std::vector<uint8_t>& b) { return static_cast<uint64_t>(Word(b, 12)) + Word(b, 20); }
// The record's first-entry field counts bytes from the start of the file table. With a block at
// 1000, a table at 32 and a first entry of 0, the entry lies at 1032.
uint64_t RootFirstEntry(const std::vector<uint8_t>& b) {
  return static_cast<uint64_t>(Word(b, 12)) + Word(b, 16) + Word(b, RootRecord(b) + 12);
}

// What stands for a data folder: the archive in its place when it opens and
// its whole member list reads, else the folder; otherwise why not.
TEST_F(ArchiveFiles, DataFolderCheckSaysWhatStandsForTheFolder) {
  struct Case {
    const char* name;
    // Run when the case's turn comes, because the cases all build the same P and would otherwise
    // overwrite each other.
    std::function<void()> make;
    DataFolderState state;
    const char* reason;
  };
  auto archive = [&] {
    dir.Write("P/x.txt", std::string(1000, 'x'));
    Pack("P");
    RemoveFolder("P");
  };
  const std::string packed = dir.host() + "/P.vntl";
  const Case cases[] = {
      {"archive", archive, DataFolderState::kArchive, ""},
      {"folder", [&] { dir.Write("P/x.txt", "x"); }, DataFolderState::kFolder, ""},
      {"neither", [] {}, DataFolderState::kMissing, ""},
      {"archive too short", [&] { dir.Write("P.vntl", std::vector<uint8_t>(3, 0)); }, DataFolderState::kArchiveDamaged,
       "it does not open as an archive, or it is cut short"},
      {"archive cut in half",
       [&] {
         archive();
         struct stat st;
         ASSERT_EQ(stat(packed.c_str(), &st), 0);
         ASSERT_EQ(truncate(packed.c_str(), st.st_size / 2), 0);
       },
       DataFolderState::kArchiveDamaged, "it does not open as an archive, or it is cut short"},
      {"archive cut in half beside the folder",
       [&] {
         archive();
         // The archive no longer opens, but the folder is there again, so the check must report
         // the folder and no reason.
         ASSERT_EQ(truncate(packed.c_str(), 40), 0);
         dir.Write("P/x.txt", "x");
       },
       DataFolderState::kFolder, ""},
      {"root's entries past the file table",
       [&] {
         archive();
         // The header stays sound and the archive still opens; only the walk through the members
         // meets the bad offset.
         PatchArchiveWord(
             packed, [](const std::vector<uint8_t>& b) { return RootRecord(b) + 12; }, 0x0FFFFFFF);
       },
       DataFolderState::kArchiveDamaged, "a file entry lies outside the header block"},
      {"member data past the end",
       [&] {
         ArchiveWriterOptions stored;
         // Stored members occupy as many bytes in the archive as their size field says, so raising
         // that field moves the end of the data past the end of the file.
         stored.compress = false;
         dir.Write("P/x.txt", std::string(1000, 'x'));
         Pack("P", stored);
         RemoveFolder("P");
         PatchArchiveWord(
             packed, [](const std::vector<uint8_t>& b) { return RootFirstEntry(b) + 36; }, 0x7FFFFFFF);
       },
       DataFolderState::kArchiveDamaged, "a member's data lies beyond the end of the archive"},
      {"directories in a loop",
       [&] {
         dir.Write("P/sub/x.txt", "x");
         Pack("P");
         RemoveFolder("P");
         // For a directory this field is the place of its record, and 0 is the root's. The entry
         // for sub now leads back to the root, which contains sub again.
         PatchArchiveWord(
             packed, [](const std::vector<uint8_t>& b) { return RootFirstEntry(b) + 32; }, 0);
       },
       DataFolderState::kArchiveDamaged, "a directory is listed twice (the directories loop)"},
      {"archive the system refuses",
       [&] {
         archive();
         // The archive itself is sound here; opening it fails. The state differs from damage, and
         // the reason is the system's own message.
         plat::knobs::SetFailingFileRead("CreateFileA", "P.vntl", plat::ERROR_ACCESS_DENIED);
       },
       DataFolderState::kArchiveUnreadable, "Access is denied."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    DataFolderCheck check;
    // Filled with junk so that a state or reason the check forgets to set cannot pass for a proper
    // empty one.
    std::memset(&check, 0x55, sizeof check);
    const bool readable = c.state == DataFolderState::kArchive || c.state == DataFolderState::kFolder;
    EXPECT_EQ(CheckDataFolder("P", &check), readable ? 0 : -1);
    // Cleared right after the check, or the simulated failure would reach into the following
    // cases.
    plat::knobs::SetFailingFileRead(nullptr, nullptr, 0);
    EXPECT_EQ(check.state, c.state);
    EXPECT_STREQ(check.reason, c.reason);
    // Both forms of P go before the next case, which must start from neither.
    RemoveFolder("P");
    std::remove(packed.c_str());
    plat::FlushPathCache();
  }
}

TEST_F(ArchiveFiles, KeyStringSetting) {
  dir.Write("Q/x.txt", "keyed");
  ArchiveWriterOptions keyed;
  keyed.keyString = "my key";
  Pack("Q", keyed);
  RemoveFolder("Q");
  EXPECT_EQ(ReadThrough("Q\\x.txt"), "<no file>");
  ASSERT_EQ(SetArchiveKeyString("my key"), 0);
  // A key takes effect when an archive is opened, so archives held from before are let go first.
  ReleaseIdleArchives();
  EXPECT_EQ(ReadThrough("Q\\x.txt"), "keyed");
  EXPECT_EQ(SetArchiveKeyString(std::string(300, 'k').c_str()), -1);
}

TEST_F(ArchiveFiles, OpenFileLimit) {
  LoadEarlyLibraries();
  SetLogDirectory(dir.windows().c_str());
  OpenLogFile();
  // Files of an archive held in memory take no file descriptor each: the
  // archive is opened whole under the path the probe will ask for.
  dir.Write("L/f.txt", "f");
  Pack("L");
  RemoveFolder("L");
  char full[kArchivePathMax];
  ASSERT_EQ(ConvertFullPathUpper("L", full), 0);
  // The third argument asks for the whole image in memory; the slot returned carries a reference
  // of its own.
  int slot = OpenArchiveByPath(-1, (std::string(full) + ".vntl").c_str(), 1, 0);
  ASSERT_GE(slot, 0);
  std::vector<StreamHandle> open;
  for (int i = 0; i < kArchiveOpenFileCount; ++i) {
    StreamHandle h = FileOpen("L\\f.txt", 0, 1, 0);
    ASSERT_NE(h, 0) << i;
    open.push_back(h);
  }
  // One reference for each open member and one from opening the archive by path.
  EXPECT_EQ(GetArchiveReferenceCount(slot), kArchiveOpenFileCount + 1);
  EXPECT_EQ(FileOpen("L\\f.txt", 0, 1, 0), 0);
  for (StreamHandle h : open) FileClose(h);
  StreamHandle again = FileOpen("L\\f.txt", 0, 1, 0);
  EXPECT_NE(again, 0) << "room again";
  FileClose(again);
  // The refused open also has to leave its message, which says that more files are open at once
  // than the limit allows.
  EXPECT_NE(test::ReadFileText(dir.host() + "/Log.txt").find("同時に開けるファイルの数が限界を超えました"),
            std::string::npos);
  SetLogDirectory("");
}

}  // namespace
}  // namespace zt
