// Round trips through the archive writer: what it packs, the engine reads
// back byte for byte; the command refuses input it cannot read.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/files/archive.h"
#include "engine/files/archive_manager.h"
#include "engine/files/direct_file.h"
#include "engine/files/files.h"
#include "tests/files/file_test_util.h"
#include "tests/fuzz/archive_fuzz.h"
#include "tests/tools/traced_run.h"
#include "tools/archive_writer.h"

namespace zt {
namespace {

using test::ScratchDir;

// In C++20 a u8 literal has its own character type, from which a std::string cannot be built, so
// the pointer is reread as plain char. The bytes stay UTF-8 whatever the compiler's own character
// set is.
std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// The block is first asked for its decoded size and the output is made exactly that long, so the
// decoder has no spare room to write into. A negative size becomes an empty buffer, since as a
// size_t it would ask for a huge string. A decode that returns another count than the size
// announced gives a marker text that equals none of the inputs compared here.
std::string Decoded(const std::vector<uint8_t>& block) {
  int64_t size = GetArchiveLzDecodedSize(block.data(), block.size());
  std::string out(static_cast<size_t>(size < 0 ? 0 : size), '\0');
  int64_t r = DecodeArchiveLz(block.data(), block.size(), out.data(), out.size());
  return r == size ? out : "<damaged>";
}

TEST(ArchiveLzEncoder, DecoderReadsEverythingItWrites) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // 40 rounds of the 256 values make 10240 bytes in which each value occurs 40 times, so whichever
  // byte the encoder takes as its escape, the input holds it too.
  std::vector<uint8_t> allValues;
  for (int r = 0; r < 40; ++r) {
    for (int b = 0; b < 256; ++b) allValues.push_back(static_cast<uint8_t>(b));
  }
  std::vector<uint8_t> farRepeat = test::NoiseBytes(70000, 3);
  farRepeat.insert(farRepeat.end(), farRepeat.begin(), farRepeat.begin() + 5000);  // distance above 65536
  std::vector<uint8_t> veryFar = test::NoiseBytes(1 << 20, 4);
  veryFar.insert(veryFar.end(), veryFar.begin() + 10, veryFar.begin() + 9000);
  const Case cases[] = {
      {"empty", {}},
      {"one byte", {42}},
      {"a long run", std::vector<uint8_t>(100000, 'a')},
      {"every byte value, so the escape also occurs", allValues},
      {"text-like", test::PatternBytes(300000, 1)},
      {"noise", test::NoiseBytes(5000, 2)},
      {"repeat 70000 bytes back", farRepeat},
      {"repeat a megabyte back", veryFar},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> block = EncodeArchiveLz(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(Decoded(block), std::string(c.bytes.begin(), c.bytes.end())) << c.what;
  }
  std::vector<uint8_t> text = test::PatternBytes(300000, 1);
  // The round trips above would also pass for an encoder that merely copies its input. This bound,
  // fewer than 150000 bytes for 300000, fails unless repeats are really found.
  EXPECT_LT(EncodeArchiveLz(text.data(), text.size()).size(), text.size() / 2) << "it pays on text";
}

// Short inputs and matches that run up to the last byte are where a match
// search can step over the end. Each input is the front of a longer buffer
// whose next bytes would lengthen the match: an encoder that looks past the
// size it was given copies bytes that are not there, and its block no longer
// decodes to the input (under AddressSanitizer the exact-size copy also faults).
TEST(ArchiveLzEncoder, MatchesStopAtTheEndOfTheInput) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;  // the first `size` bytes are the input
  };
  std::vector<uint8_t> noise = test::NoiseBytes(300, 9);
  std::vector<uint8_t> echo(noise.begin(), noise.begin() + 150);
  // The repeat starts at byte 150. Of the sizes tried below only 160 reaches into it, by 10 bytes,
  // while the buffer goes on matching for 140 more.
  echo.insert(echo.end(), noise.begin(), noise.begin() + 150);  // second half repeats the first
  std::vector<uint8_t> quad;
  for (int i = 0; i < 300; ++i) quad.push_back(static_cast<uint8_t>("abcd"[i % 4]));
  const Case cases[] = {
      {"one byte repeated", std::vector<uint8_t>(300, 'x')},
      {"four bytes repeated", quad},
      {"a block and its copy", echo},
  };
  for (const auto& c : cases) {
    // The sizes are 0 to 24 one by one, then 41, 58, 75, 92, 109, 126, 143 and 160. The buffers
    // above hold 300 bytes, so even the largest input is followed by more that matches.
    for (size_t size = 0; size <= 160; size = size < 24 ? size + 1 : size + 17) {
      // The heap block ends where the input ends, so a read one byte further leaves the
      // allocation. For size 0 one byte is allocated, though the encoder is still told 0.
      std::unique_ptr<uint8_t[]> exact(new uint8_t[size > 0 ? size : 1]);
      std::memcpy(exact.get(), c.bytes.data(), size);
      std::string expected(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(size));
      EXPECT_EQ(Decoded(EncodeArchiveLz(exact.get(), size)), expected) << c.what << ", " << size << " bytes";
      EXPECT_EQ(Decoded(EncodeArchiveLz(c.bytes.data(), size)), expected)
          << c.what << ", " << size << " bytes before more of the same";
    }
  }
}

TEST(ArchiveBuilder, RefusesNamesTheReaderCannotTellApart) {
  ArchiveBuilder b;
  std::string error;
  // The refusals below depend on this entry: the next name differs from it in letter case alone,
  // and the one after would need a.txt to be a folder.
  EXPECT_TRUE(b.AddFile("Dir\\a.txt", {}, {}, &error));
  EXPECT_FALSE(b.AddFile("dir\\A.TXT", {}, {}, &error));
  EXPECT_NE(error.find("twice"), std::string::npos);
  EXPECT_FALSE(b.AddFile("Dir\\a.txt\\x", {}, {}, &error)) << "through a file";
  EXPECT_FALSE(b.AddFile("", {}, {}, &error));
  EXPECT_FALSE(b.AddFile("..\\x", {}, {}, &error));
  EXPECT_TRUE(b.AddDirectory("Empty", {}, &error));
}

// Host files of the round trip: name (UTF-8, relative) and contents.
struct HostFile {
  // Parts are separated by '/', as on the host; ToCp932 makes the archive's form of the name from
  // it.
  std::string path;
  std::vector<uint8_t> bytes;
};

// The sizes stand around the engine's read-ahead buffer: one file is two buffers and 5 bytes long,
// another one buffer and 1 byte, so reading them has to cross a refill. Empty files lie both at
// the root and in a folder. The letters ソ and 表 have a second cp932 byte equal to a backslash,
// which a search for separators byte by byte would take for one.
std::vector<HostFile> RoundTripTree() {
  return {
      {"top.txt", {'t', 'o', 'p'}},
      {"empty.bin", {}},
      {"Graph/Menu/Not.png", test::NoiseBytes(3000, 1)},
      {"Graph/Menu/text.txt", test::PatternBytes(50000, 2)},
      {"Model/big.mqo", test::PatternBytes(kFileReadAheadSize * 2 + 5, 3)},
      {"Model/bignoise.bin", test::NoiseBytes(kFileReadAheadSize + 1, 4)},
      {Utf8(u8"ソ表/日本語の名前.txt"), test::PatternBytes(999, 5)},
      {Utf8(u8"ソ表/空.txt"), {}},
      {"a/b/c/d/e/deep.txt", {'d'}},
  };
}

// Gives the name as the engine takes it: cp932 with backslashes. A failed conversion is recorded
// as a test failure but does not stop the caller, which goes on with what was converted.
std::string ToCp932(const std::string& utf8) {
  std::string out;
  EXPECT_TRUE(plat::Utf8ToCp932(utf8, out));
  // Replacing byte by byte cannot split a character, because second bytes in cp932 start at 0x40
  // and '/' is 0x2F. The reverse replacement would not have this property, as 0x5C does occur as a
  // second byte.
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

// Reads in pieces of 4096 bytes until a read gives nothing, so longer files also test that the
// position is kept between calls. Appending by count keeps zero bytes. A file that does not open
// gives a text of its own, which tells it from an empty file.
std::string ReadThrough(const std::string& path) {
  StreamHandle h = FileOpen(path.c_str(), 1, 1, 0);
  if (h == 0) return "<no file>";
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = FileReadData(buffer, 1, sizeof buffer, h)) > 0) out.append(buffer, n);
  FileClose(h);
  return out;
}

TEST(ArchiveWriter, RoundTripThroughTheEngine) {
  ScratchDir dir;
  SetFileFunctionTable(nullptr);
  // This has to be the ending given to PackFolder below: once the folder is gone, a path such as
  // Data0\top.txt can be served only out of Data0.vntl.
  SetArchiveFileExtension("vntl");
  const std::vector<HostFile> files = RoundTripTree();
  int variant = 0;
  for (bool compress : {true, false}) {
    // The compressed round uses Data0 and the stored one Data1, so the second round cannot be
    // answered from the first one's archive.
    std::string folder = "Data" + std::to_string(variant++);
    for (const HostFile& f : files) dir.Write(folder + "/" + f.path, f.bytes);
    ArchiveWriterOptions options;
    options.compress = compress;
    std::vector<PackedFile> packed;
    std::string error;
    ASSERT_TRUE(PackFolder(dir.host() + "/" + folder, dir.host() + "/" + folder + ".vntl", options, &packed, &error))
        << error;
    ASSERT_EQ(packed.size(), files.size());
    // Three files of the tree are pattern bytes (50000, 999, and two read-ahead buffers and 5) and
    // are expected to shrink. The check is a lower bound, which leaves the writer free in how it
    // packs the tiny and the noise files.
    int compressedCount = 0;
    for (const PackedFile& p : packed) compressedCount += p.compressed;
    if (compress)
      EXPECT_GE(compressedCount, 3);
    else
      EXPECT_EQ(compressedCount, 0);
    // With the folder still there the reads below could be answered by the loose files and would
    // prove nothing about the archive. The path cache is flushed after the removal, so that no
    // lookup from before it is used.
    test::RemoveTree(dir.host() + "/" + folder);
    plat::FlushPathCache();
    for (const HostFile& f : files) {
      std::string path = folder + "\\" + ToCp932(f.path);
      EXPECT_EQ(ReadThrough(path), std::string(f.bytes.begin(), f.bytes.end())) << f.path;
    }
    // Enumeration gives the stored names back in their own letter case.
    std::set<std::string> names;
    FileFindInfo info;
    FindHandle find = FileFindFirst((folder + "\\" + ToCp932(Utf8(u8"ソ表")) + "\\*").c_str(), &info);
    ASSERT_NE(find, -1);
    // FileFindFirst has already filled in the first entry, so it is inserted before FindNext
    // overwrites it. FindNext gives 0 as long as there is another entry.
    do names.insert(info.name);
    while (GetFileFunctionTable()->FindNext(find, &info) == 0);
    FileFindClose(find);
    // The names come back in cp932, so the expected ones are converted as well. The two dot
    // entries are part of the listing, as they are for a folder on the disk.
    EXPECT_EQ(names,
              (std::set<std::string>{".", "..", ToCp932(Utf8(u8"日本語の名前.txt")), ToCp932(Utf8(u8"空.txt"))}));
  }
  SetArchiveFileExtension(nullptr);
}

// The status is the tool's exit status, or -1 when it could not be started or did not exit by
// itself. The output holds stdout and stderr together.
struct ToolRun {
  int status;
  std::string output;
};

// The line goes through the shell as it stands, so a caller quotes paths that may hold spaces. The
// output is read to its end before pclose, because closing the pipe early could end the tool by
// SIGPIPE and change its status. Error texts are found in the output because stderr is joined to
// stdout.
ToolRun RunTool(const std::string& arguments) {
  std::string command = std::string(ZT_ARCHIVE_TOOL) + " " + arguments + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ToolRun r{-1, {}};
  if (!p) return r;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.output.append(buffer, n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Follows links, so a symbolic link whose target is missing counts as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Members read back from the image, stored and compressed alike.
TEST(ArchiveWriter, MembersReadBackStoredOrCompressed) {
  const std::vector<uint8_t> bytes = test::PatternBytes(5000, 7);
  for (bool compress : {false, true}) {
    ArchiveWriterOptions options;
    options.compress = compress;
    ArchiveBuilder builder;
    builder.AddFile("D\\p.bin", bytes);
    std::vector<ArchiveMember> members;
    std::string error;
    ASSERT_TRUE(ReadArchiveMembers(builder.Build(options), "", &members, &error)) << error;
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].compressed, compress);
    // The data comes back decoded in both rounds, and only the flag tells how the member lay in
    // the image.
    EXPECT_EQ(members[0].data, bytes) << compress;
  }
}

TEST(ArchiveTool, PacksAndPrintsWhatItPacked) {
  ScratchDir dir;
  dir.Write("In/Graph/a.txt", test::PatternBytes(10000, 1));
  // One file of each kind, so that the tool's report has to use both words checked below: the
  // 10000 pattern bytes are reported as compressed, the 100 noise bytes as stored.
  dir.Write("In/noise.bin", test::NoiseBytes(100, 1));
  ToolRun r = RunTool("'" + dir.host() + "/In' '" + dir.host() + "/In.vntl'");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("compressed"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Graph\\a.txt"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("stored"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("2 files"), std::string::npos) << r.output;
  ArchiveRecord archive;
  InitArchiveRecord(&archive);
  ASSERT_EQ(OpenArchiveFile(&archive, "In.vntl", nullptr), 0);
  ArchiveFileEntry e;
  // The name is asked for in other letter case than it was packed in; the lookup has to ignore the
  // difference.
  EXPECT_TRUE(FindArchiveFile(&archive, "graph\\A.TXT", &e));
  CloseArchive(&archive);

  // Since the output includes stderr, the empty text expected below means that --quiet silences
  // both streams on success.
  r = RunTool("--store --key abc --quiet '" + dir.host() + "/In' '" + dir.host() + "/Keyed.vntl'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  InitArchiveRecord(&archive);
  // The same archive is tried without and then with its key, which shows that the first refusal
  // comes from the key and not from a damaged file.
  EXPECT_EQ(OpenArchiveFile(&archive, "Keyed.vntl", nullptr), -1);
  ASSERT_EQ(OpenArchiveFile(&archive, "Keyed.vntl", "abc"), 0);
  CloseArchive(&archive);
  r = RunTool("--list Keyed.vntl");
  EXPECT_EQ(r.status, 1) << "without its key it is no archive: " << r.output;
  EXPECT_NE(r.output.find("not an archive this key opens"), std::string::npos) << r.output;
  EXPECT_EQ(RunTool("--key abc --list Keyed.vntl").status, 0);
}

TEST(ArchiveTool, RefusesUnreadableInput) {
  ScratchDir dir;
  dir.Write("In/ok.txt", "ok");
  // A link to nowhere cannot be opened by any user, whereas a file without read permission would
  // still be readable when the tests run as root.
  ASSERT_EQ(symlink((dir.host() + "/nowhere").c_str(), (dir.host() + "/In/broken.txt").c_str()), 0);
  ToolRun r = RunTool("'" + dir.host() + "/In' '" + dir.host() + "/In.vntl'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("cannot read"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("broken.txt"), std::string::npos) << r.output;
  // Neither the archive nor the .part file it is first written to may remain, though ok.txt in the
  // same folder could be read.
  EXPECT_FALSE(Exists(dir.host() + "/In.vntl")) << "nothing is written";
  EXPECT_FALSE(Exists(dir.host() + "/In.vntl.part"));

  r = RunTool("'" + dir.host() + "/Missing' '" + dir.host() + "/M.vntl'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("not a readable folder"), std::string::npos) << r.output;

  // A name with no cp932 form.
  dir.Write(Utf8(u8"Odd/\U0001F600.txt"), "x");
  r = RunTool("'" + dir.host() + "/Odd' '" + dir.host() + "/Odd.vntl'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("cp932"), std::string::npos) << r.output;

  // Status 2 stands for a command line the tool does not accept, here an unknown version number, a
  // missing argument and an unknown option. Status 1, as above, is for work that was tried and
  // failed.
  EXPECT_EQ(RunTool("--version 9 a b").status, 2);
  EXPECT_EQ(RunTool("only-one").status, 2);
  EXPECT_EQ(RunTool("--bogus a b").status, 2);
}

// An archive image deciphered with the built-in key, to be damaged by hand,
// and enciphered again; field offsets as the format lays them out.
struct PlainImage {
  std::vector<uint8_t> bytes;
  explicit PlainImage(std::vector<uint8_t> image) : bytes(std::move(image)) { Xor(); }
  // Works on a copy, so the image stays plain and can be damaged further or enciphered again.
  std::vector<uint8_t> Enciphered() const {
    PlainImage copy = *this;
    copy.Xor();
    return copy.bytes;
  }
  uint32_t Get32(size_t at) const {
    // Reads the least significant byte first: the bytes 39 30 00 00 (hex) give 0x3039, which is
    // 12345. The top byte is widened to unsigned before the shift, since a value of 0x80 or more
    // shifted by 24 does not fit an int. The caller has to keep all four bytes inside the image.
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
  }
  void Set32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  // Byte offset of file table entry `index` (44-byte entries from version 2).
  size_t Entry(int index) const { return Get32(12) + Get32(16) + static_cast<size_t>(index) * 44; }
  // A member's data offset, at byte 32 of its entry, counts from here and not from the start of
  // the image.
  uint32_t DataStart() const { return Get32(8); }
  // The first entry that is a file.
  size_t FirstFile() const {
    // Byte 4 of an entry holds the attributes. The search has no end of its own, so the image must
    // hold at least one file.
    int i = 0;
    while (Get32(Entry(i) + 4) & kArchiveDirectoryAttribute) ++i;
    return Entry(i);
  }

 private:
  // XOR with the same key stream undoes itself, so this one step both deciphers and enciphers. It
  // holds as long as both passes use the same key and the same start, which is 0 here.
  void Xor() {
    unsigned char key[kArchiveKeySize];
    MakeArchiveKey(nullptr, key);
    XorArchiveData(bytes.size(), bytes.data(), 0, key);
  }
};

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(ArchiveTool, RefusesADirectoryThatListsItself) {
  ScratchDir dir;
  ArchiveBuilder b;
  ASSERT_TRUE(b.AddDirectory("A"));
  ASSERT_TRUE(b.AddDirectory("B"));
  PlainImage plain(b.Build(ArchiveWriterOptions{}));
  // Both entries of the root point at the root's own record: every level
  // would double the walk.
  for (int i = 0; i < 2; ++i) {
    // Makes sure that the entry is a folder before its offset at byte 32 is changed: for a file
    // that field places data, and 0 there would make no loop.
    ASSERT_NE(plain.Get32(plain.Entry(i) + 4) & kArchiveDirectoryAttribute, 0u);
    plain.Set32(plain.Entry(i) + 32, 0);
  }
  std::vector<ArchiveMember> members;
  std::vector<ArchiveFolder> folders;
  std::string error;
  EXPECT_FALSE(ReadArchiveMembers(plain.Enciphered(), "", &members, &error, &folders));
  EXPECT_NE(error.find("listed twice"), std::string::npos) << error;
  // Without this the text left by the first call could satisfy the check of the second.
  error.clear();
  // Listing has to find the loop by itself, as it does not go through the members' data. The
  // folders and the error text stand in the opposite order to the call above.
  EXPECT_FALSE(ListArchiveMembers(plain.Enciphered(), "", &members, &folders, &error));
  EXPECT_NE(error.find("listed twice"), std::string::npos) << error;

  std::vector<uint8_t> looped = plain.Enciphered();
  dir.Write("Loop.vntl", looped);
  for (const char* mode : {"--list 'Loop.vntl'", "--extract 'Loop.vntl' Out"}) {
    ToolRun r = RunTool(std::string(mode));
    EXPECT_EQ(r.status, 1) << mode;
    EXPECT_NE(r.output.find("listed twice"), std::string::npos) << r.output;
  }
}

TEST(ArchiveTool, ExtractKeepsEmptyFoldersAndListsWithoutDecoding) {
  ScratchDir dir;
  dir.Write("In/Full/a.txt", test::PatternBytes(10000, 7));
  // One empty folder stands by itself and one is the sole content of another folder. No file path
  // leads through either, so they come back only if the archive records folders for their own
  // sake.
  const std::string empty = Utf8(u8"In/空のフォルダ"), nested = "In/Outer/Inner";
  ASSERT_EQ(mkdir((dir.host() + "/" + empty).c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir.host() + "/In/Outer").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir.host() + "/" + nested).c_str(), 0755), 0);
  ASSERT_EQ(RunTool("--quiet In In.vntl").status, 0);
  ToolRun r = RunTool("--extract In.vntl Out");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(IsFolder(dir.host() + "/Out/" + Utf8(u8"空のフォルダ")));
  EXPECT_TRUE(IsFolder(dir.host() + "/Out/Outer/Inner"));
  const std::vector<uint8_t> a = test::PatternBytes(10000, 7);
  EXPECT_EQ(test::ReadFileText(dir.host() + "/Out/Full/a.txt"), std::string(a.begin(), a.end()));

  // A damaged block: extracting refuses it, listing reads only the table.
  const std::string packed = test::ReadFileText(dir.host() + "/In.vntl");
  PlainImage plain(std::vector<uint8_t>(packed.begin(), packed.end()));
  const size_t file = plain.FirstFile();
  // A stored member has no compressed block and so no decoded size in front of its data; the
  // change below would then hit the file's own bytes.
  ASSERT_NE(plain.Get32(file + 40), kArchiveStored) << "Full\\a.txt is compressed";
  // The block starts at the data start plus the member's offset and opens with its decoded size.
  // That becomes 12345 while the file table still says 10000, so the two disagree.
  plain.Set32(plain.DataStart() + plain.Get32(file + 32), 12345);  // the block's decoded size
  dir.Write("Bad.vntl", plain.Enciphered());
  r = RunTool("--list Bad.vntl");
  EXPECT_EQ(r.status, 0) << r.output;
  // Cuts the output at its second tab. The name takes bytes 0 to 9, the first tab is at 10, the
  // size at 11 to 15 and the second tab at 16, so the first 16 bytes are compared. The 10000 shows
  // that the size comes from the table and not from the damaged block.
  EXPECT_EQ(r.output.substr(0, r.output.find('\t', r.output.find('\t') + 1)), "Full\\a.txt\t10000");
  r = RunTool("--extract Bad.vntl Out2");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Full\\a.txt does not decode"), std::string::npos) << r.output;
}

TEST(ArchiveTool, ErrorsShowStoredNamesAsPathsAre) {
  ScratchDir dir;
  ArchiveBuilder b;
  ASSERT_TRUE(b.AddFile(ToCp932(Utf8(u8"日本/データ.bin")), {1, 2, 3}));
  PlainImage plain(b.Build(ArchiveWriterOptions{}));
  // The three-byte member now claims 2147483647 bytes, far more than the image has, so its range
  // check must fail before any data is read.
  plain.Set32(plain.FirstFile() + 36, 0x7FFFFFFF);
  dir.Write("Far.vntl", plain.Enciphered());
  ToolRun r = RunTool("--list Far.vntl");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find(Utf8(u8"the data of 日本\\データ.bin lies outside the archive")), std::string::npos)
      << r.output;
}

// ---------------------------------------------------------------- names by characters

// ソ, 表 and 能 end in the byte 0x5C, which is '\' on its own: the names the
// tool packs, it lists and extracts again.
TEST(ArchiveTool, NamesWhoseSecondBytesAreBackslashesComeBack) {
  ScratchDir dir;
  // The awkward letters stand in a file name at the root, in a folder name, and in folders two
  // deep, so both the splitting of a path and the joining of its parts are tried.
  const std::vector<HostFile> files = {
      {Utf8(u8"ソフト.txt"), {'k', '\n'}},
      {Utf8(u8"表/能.txt"), test::PatternBytes(3000, 1)},
      {Utf8(u8"能力/ソ/表示.bin"), test::NoiseBytes(500, 2)},
  };
  for (const HostFile& f : files) dir.Write("In/" + f.path, f.bytes);
  ToolRun r = RunTool("--quiet In In.zta");
  ASSERT_EQ(r.status, 0) << r.output;
  r = RunTool("--list In.zta");
  EXPECT_EQ(r.status, 0) << r.output;
  // The tabs tie each size to the end of its name and close it, so a name cut short or a size such
  // as 5000 in place of 500 would not match.
  for (const char8_t* line : {u8"ソフト.txt\t2\t", u8"表\\能.txt\t3000\t", u8"能力\\ソ\\表示.bin\t500\t"})
    EXPECT_NE(r.output.find(Utf8(line)), std::string::npos) << r.output;
  r = RunTool("--extract In.zta Out");
  ASSERT_EQ(r.status, 0) << r.output;
  for (const HostFile& f : files)
    EXPECT_EQ(test::ReadFileText(dir.host() + "/Out/" + f.path), std::string(f.bytes.begin(), f.bytes.end())) << f.path;
}

// Stored names put in by hand: each is walked by its characters, and its
// host form must be one name too.
TEST(ArchiveMembers, NamesAreWalkedByCharacters) {
  struct Case {
    const char* what;
    std::string stored;  // four bytes at most
    bool accepted;
  };
  // In the first two cases 0x5C is the second byte of a character and so part of a name. In "ab\c"
  // it follows a complete letter and is a separator, which a single stored name may not hold.
  const Case cases[] = {
      {"two characters ending in 0x5C", "\x83\x5C\x95\x5C", true},
      {"0x815C between letters", "x\x81\x5Cy", true},
      {"a lead byte at the end", std::string("abc\x81", 4), true},
      {"a backslash of its own", "ab\\c", false},
      {"a slash", "ab/c", false},
      {"a slash after a lead byte, so no cp932 reading and a slash on the host", "\x81/..", false},
      {"..", "..", false},
      {".", ".", false},
      {"nothing", "", false},
  };
  ArchiveBuilder b;
  ASSERT_TRUE(b.AddFile("name", {1, 2, 3}));
  const PlainImage built(b.Build(ArchiveWriterOptions{}));
  // Byte 12 of the header places the name table, and the first field of an entry is the offset of
  // its name record inside that table.
  const size_t nameTable = built.Get32(12);
  const size_t record = nameTable + built.Get32(built.Entry(0));
  // A record starts with a four-byte head whose first byte counts units of four bytes. One form of
  // the name of that length comes first, then the name as it was spelled. With a count of 2 the
  // spelling would start at 4 + 8 = 12 bytes into the record.
  const size_t stored = record + 4 + size_t{built.bytes[record]} * 4;
  // Five bytes are compared, so the zero after the name is checked too. It proves the offset
  // worked out above and gives four-byte cases their end.
  ASSERT_EQ(std::memcmp(built.bytes.data() + stored, "name", 5), 0);
  for (const Case& c : cases) {
    PlainImage plain = built;
    // Clearing the four bytes first ends a shorter name: ".." leaves two zeros behind it. A name
    // of four bytes is ended by the zero checked above.
    std::memset(plain.bytes.data() + stored, 0, 4);
    std::memcpy(plain.bytes.data() + stored, c.stored.data(), c.stored.size());
    std::vector<ArchiveMember> members;
    std::string error;
    bool read = ReadArchiveMembers(plain.Enciphered(), "", &members, &error);
    EXPECT_EQ(read, c.accepted) << c.what << ": " << error;
    if (read && !members.empty()) {
      // The path keeps the stored cp932 bytes, while hostPath is the UTF-8 name used on the disk.
      EXPECT_EQ(members[0].path, c.stored) << c.what;
      EXPECT_EQ(members[0].hostPath, ArchiveNameToUtf8(c.stored)) << c.what;
    }
    if (!c.accepted) {
      EXPECT_NE(error.find("refusing the member name"), std::string::npos) << c.what << ": " << error;
    }
    // Listing must accept and refuse the same names as reading, or a name could be shown that
    // cannot be extracted.
    EXPECT_EQ(ListArchiveMembers(plain.Enciphered(), "", &members, nullptr, &error), c.accepted) << c.what;
  }
}

// The fuzz seeds are archives the engine reads; the tool reads them too,
// all but the one made to loop.
TEST(ArchiveMembers, ReadsTheFuzzSeeds) {
  int seen = 0;
  for (const char* target : {"archive_reader", "archive_members"}) {
    const std::string folder = std::string(ZT_FUZZ_SEEDS) + "/" + target;
    DIR* d = opendir(folder.c_str());
    ASSERT_NE(d, nullptr) << folder;
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    for (const std::string& name : names) {
      const std::string bytes = test::ReadFileText(folder + "/" + name);
      // The seeds are kept as plain images, while the reader expects enciphered ones.
      const std::vector<uint8_t> image =
          fuzz::EncipherArchive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      std::vector<ArchiveMember> members;
      std::string error;
      const bool read = ReadArchiveMembers(image, "", &members, &error);
      if (name == "loop_v4") {
        EXPECT_FALSE(read) << name;
        EXPECT_NE(error.find("listed twice"), std::string::npos) << error;
      } else {
        EXPECT_TRUE(read) << target << "/" << name << ": " << error;
      }
      ++seen;
    }
  }
  // Guards against folders that open but hold too few seeds, where the loop would pass without
  // having checked much.
  EXPECT_GE(seen, 8);
}

// ---------------------------------------------------------------- folder depth

// One limit for the writer and the reader: a tree the tool packs, it can
// extract; a deeper one is refused when packing, with nothing written.
TEST(ArchiveTool, PacksOnlyFoldersItCanExtract) {
  // A depth of 3 gives "d\d\d\", to which the caller adds the last name.
  auto nested = [](int depth) {
    std::string path;
    for (int i = 0; i < depth; ++i) path += "d\\";
    return path;
  };
  ArchiveBuilder b;
  std::string error;
  EXPECT_TRUE(b.AddFile(nested(kArchiveMaxFolderDepth) + "f", {}, {}, &error)) << error;
  EXPECT_FALSE(b.AddFile(nested(kArchiveMaxFolderDepth + 1) + "f", {}, {}, &error));
  // The new folder counts as a level itself: 64 folders and "e" make 65, whereas a file under 64
  // folders is still within the limit.
  EXPECT_FALSE(b.AddDirectory(nested(kArchiveMaxFolderDepth) + "e", {}, &error));
  EXPECT_NE(error.find("folders nest deeper than an archive holds (64 levels)"), std::string::npos) << error;
  std::vector<ArchiveMember> members;
  ASSERT_TRUE(ReadArchiveMembers(b.Build(ArchiveWriterOptions{}), "", &members, &error)) << error;
  // One member means that the refused calls left nothing of theirs in the builder.
  ASSERT_EQ(members.size(), 1u);

  ScratchDir dir;
  for (int depth : {kArchiveMaxFolderDepth, kArchiveMaxFolderDepth + 1}) {
    const std::string in = "In" + std::to_string(depth), zta = in + ".zta";
    // The path starts with the input folder, which is not stored and so is not one of the counted
    // levels.
    std::string path = in;
    for (int i = 0; i < depth; ++i) path += "/d";
    dir.Write(path + "/f.txt", "deep");
    ToolRun r = RunTool("--quiet " + in + " " + zta);
    if (depth <= kArchiveMaxFolderDepth) {
      EXPECT_EQ(r.status, 0) << r.output;
      r = RunTool("--extract " + zta + " Out");
      EXPECT_EQ(r.status, 0) << r.output;
      // Taking off the length of the input folder's name leaves the part below it, /d/d/..., which
      // is where the file must lie under Out.
      EXPECT_EQ(test::ReadFileText(dir.host() + "/Out" + path.substr(in.size()) + "/f.txt"), "deep");
    } else {
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_NE(r.output.find("folders nest deeper than an archive holds (64 levels)"), std::string::npos) << r.output;
      EXPECT_FALSE(Exists(dir.host() + "/" + zta));
      EXPECT_FALSE(Exists(dir.host() + "/" + zta + ".part"));
    }
  }
}

// ---------------------------------------------------------------- extraction stays in its folder

// Everything below a folder but one subfolder: each path with what it is (a
// file's bytes, a link's target, or a folder).
void Snapshot(const std::string& root, const std::string& relative, const std::string& skip,
              std::map<std::string, std::string>* out) {
  // A folder that cannot be opened adds nothing to the map.
  DIR* d = opendir((root + relative).c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  // The names are gathered and the folder is closed before going deeper, so open descriptors do
  // not pile up with the depth.
  closedir(d);
  for (const std::string& name : names) {
    const std::string path = relative + "/" + name, full = root + path;
    // Paths are relative to the root and start with '/', so the folder to leave out is given as
    // "/Out". An empty skip matches no path.
    if (path == skip) continue;
    struct stat st;
    // lstat looks at the link itself. With stat a link to a folder would be entered and a link to
    // nowhere would be missing from the map.
    if (lstat(full.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      // readlink puts no zero at the end, so the text is built from the length it returns.
      ssize_t n = readlink(full.c_str(), target, sizeof target);
      (*out)[path] = "link to " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISDIR(st.st_mode)) {
      (*out)[path] = "folder";
      Snapshot(root, path, skip, out);
    } else {
      (*out)[path] = test::ReadFileText(full);
    }
  }
}

// What the target Out holds before extracting: links out of it, in the
// place of files and of folders the archive has, are written through by
// nothing. In the place of a file, what is there is replaced; a link in the
// place of a folder is refused before any file is written.
TEST(ArchiveTool, ExtractionWritesOnlyInsideItsFolder) {
  struct Case {
    const char* what;
    std::function<bool()> prepare;  // in the scratch folder, Out made
    const char* refusal;            // what the tool says, or null when it extracts
  };
  auto ok = [](int r) { return r == 0; };
  // A symbolic link's target counts from the folder the link is in, so from Out/sub it takes two
  // steps up to reach the scratch folder. The names given to link count from the working folder
  // instead.
  const Case cases[] = {
      {"a symbolic link to a file outside", [&] { return ok(symlink("../victim.txt", "Out/a.txt")); }, nullptr},
      {"a symbolic link to a missing file outside", [&] { return ok(symlink("../made.txt", "Out/a.txt")); }, nullptr},
      {"a hard link to a file outside", [&] { return ok(link("victim.txt", "Out/a.txt")); }, nullptr},
      {"a hard link two folders down",
       [&] {
         return ok(mkdir("Out/sub", 0755)) && ok(mkdir("Out/sub/deeper", 0755)) &&
                ok(link("victim.txt", "Out/sub/deeper/c.txt"));
       },
       nullptr},
      {"a symbolic link to a folder outside", [&] { return ok(symlink("../outside", "Out/sub")); },
       "cannot write Out/sub: it is a symbolic link"},
      {"a symbolic link to a missing folder", [&] { return ok(symlink("../made", "Out/sub")); },
       "cannot write Out/sub: it is a symbolic link"},
      {"a symbolic link to a folder outside, one down",
       [&] { return ok(mkdir("Out/sub", 0755)) && ok(symlink("../../outside", "Out/sub/deeper")); },
       "cannot write Out/sub/deeper: it is a symbolic link"},
      {"a file in the place of a folder", [&] { return ok(close(open("Out/sub", O_CREAT | O_WRONLY, 0644))); },
       "cannot write Out/sub: a file is in the place of the folder"},
  };
  const std::map<std::string, std::string> archived = {
      {"a.txt", "new a"}, {"sub/b.txt", "new b"}, {"sub/deeper/c.txt", "new c"}};
  for (const Case& c : cases) {
    ScratchDir dir;
    for (const auto& [path, text] : archived) dir.Write("In/" + path, text);
    ASSERT_EQ(RunTool("--quiet In In.zta").status, 0);
    dir.Write("victim.txt", "victim");
    // The files outside have the same names as the archived ones, so an extraction that followed
    // the link would overwrite them with other text, and the comparison would show it.
    dir.Write("outside/b.txt", "outside b");
    dir.Write("outside/deeper/c.txt", "outside c");
    ASSERT_EQ(mkdir("Out", 0755), 0);
    ASSERT_TRUE(c.prepare()) << c.what << ": " << std::strerror(errno);
    std::map<std::string, std::string> before, after, inBefore, inAfter;
    // Taken after the case's links are made, so these are part of the starting state. Out is
    // recorded apart, because it may change when extraction succeeds while the rest never may.
    Snapshot(dir.host(), "", "/Out", &before);
    Snapshot(dir.host() + "/Out", "", "", &inBefore);

    ToolRun r = RunTool("--extract In.zta Out");
    Snapshot(dir.host(), "", "/Out", &after);
    Snapshot(dir.host() + "/Out", "", "", &inAfter);
    EXPECT_EQ(after, before) << c.what << ": something outside Out changed";
    if (c.refusal) {
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_NE(r.output.find(c.refusal), std::string::npos) << c.what << ": " << r.output;
      EXPECT_EQ(inAfter, inBefore) << c.what << ": the link is found before anything is written";
      continue;
    }
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.output;
    for (const auto& [path, text] : archived) {
      struct stat st;
      const std::string full = dir.host() + "/Out/" + path;
      ASSERT_EQ(lstat(full.c_str(), &st), 0) << c.what << ": " << path;
      // A regular file under lstat means that a symbolic link was replaced and not followed. A
      // link count of 1 means that a hard link was broken, so the new text did not go into the
      // file outside.
      EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << c.what << ": " << path << " is a file of its own";
      EXPECT_EQ(test::ReadFileText(full), text) << c.what << ": " << path;
    }
  }
}

// ---------------------------------------------------------------- writing the archive

bool EndsWith(const std::string& text, const std::string& end) {
  // The length is compared first, because the subtraction would wrap around for a text shorter
  // than the ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool IsRename(const test::TracedCall& c) {
#ifdef SYS_rename
  // AArch64 Linux has no plain rename call, so its number exists only on some machines.
  if (c.number == SYS_rename) return true;
#endif
  return c.number == SYS_renameat || c.number == SYS_renameat2;
}

bool IsWrite(const test::TracedCall& c) {
  return c.number == SYS_write || c.number == SYS_writev || c.number == SYS_pwrite64 || c.number == SYS_pwritev;
}

// The descriptor of the last ARCHIVE.part opened (-1 when none).
int64_t PartDescriptor(const std::vector<test::TracedCall>& calls) {
  int64_t fd = -1;
  for (const test::TracedCall& c : calls) {
    // A later open replaces an earlier one and a failed open is passed over, so the number is that
    // of the file last being written.
    if (c.number == SYS_openat && EndsWith(c.path, ".part") && c.result >= 0) fd = c.result;
  }
  return fd;
}

// False just for the tracer's message that the machine is not supported, on which the tests skip.
// A trace that fails for another reason counts as traceable, so the assertion after it fails
// instead of hiding the problem.
bool Traceable(const test::TracedRun& run) {
  return run.traced || run.output.find("traced on x86-64 and AArch64 only") == std::string::npos;
}

// A crash at any moment leaves the old archive or the new one whole: the
// new data is on the disk before it takes the archive's name, and the
// rename is once the folder is synced.
TEST(ArchiveTool, SyncsTheArchiveBeforeTheRenameAndTheFolderAfter) {
  ScratchDir dir;
  dir.Write("In/a.txt", test::PatternBytes(20000, 1));
  test::TracedRun run = test::RunTraced(ZT_ARCHIVE_TOOL, {"--quiet", "In", "In.zta"});
  if (!Traceable(run)) GTEST_SKIP() << run.output;
  ASSERT_TRUE(run.traced) << run.output;
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<test::TracedCall>& calls = run.calls;
  const int64_t part = PartDescriptor(calls);
  ASSERT_GE(part, 0) << "the archive is written beside its place first";
  // Gives the index of the first matching call, or the number of calls when there is none. That
  // value is above any real index, so a missing sync, close or rename makes an order check below
  // fail.
  auto find = [&](size_t from, const std::function<bool(const test::TracedCall&)>& is) {
    for (size_t i = from; i < calls.size(); ++i)
      if (is(calls[i])) return i;
    return calls.size();
  };
  auto on = [](int64_t number, int64_t fd) {
    return [=](const test::TracedCall& c) { return c.number == number && static_cast<int64_t>(c.arguments[0]) == fd; };
  };
  const size_t opened = find(0, [&](const test::TracedCall& c) {
    return c.number == SYS_openat && EndsWith(c.path, ".part") && c.result == part;
  });
  // The search starts at the open of the .part file, since the same descriptor number may have
  // served another file before it.
  const size_t synced = find(opened, on(SYS_fsync, part));
  const size_t closed = find(opened, on(SYS_close, part));
  const size_t renamed =
      find(opened, [](const test::TracedCall& c) { return IsRename(c) && EndsWith(c.path, ".part"); });
  EXPECT_LT(synced, closed) << "the data is synced before the descriptor is closed";
  EXPECT_LT(closed, renamed);
  ASSERT_LT(renamed, calls.size());
  EXPECT_EQ(calls[renamed].result, 0);
  // The third argument of openat holds its flags. The descriptor this call returned is the one
  // that has to be synced.
  const size_t folderOpened = find(renamed, [](const test::TracedCall& c) {
    return c.number == SYS_openat && (c.arguments[2] & O_DIRECTORY) != 0 && c.result >= 0;
  });
  ASSERT_LT(folderOpened, calls.size()) << "the folder is opened after the rename";
  EXPECT_LT(find(folderOpened, on(SYS_fsync, calls[folderOpened].result)), calls.size()) << "and synced";
}

// Each step of writing the archive failing as a failing disk makes it fail:
// the tool says so and ends with status 1, the old archive stays (the
// folder's sync comes after the rename: then the new archive is in place,
// and the failure is still reported), and no ARCHIVE.part is left behind.
TEST(ArchiveTool, AFailedWriteKeepsTheOldArchive) {
  enum class Step { kWrite, kSync, kClose, kRename, kFolderSync };
  struct Case {
    const char* what;
    Step step;
    int error;
    const char* message;
  };
  const Case cases[] = {
      {"a write", Step::kWrite, ENOSPC, "cannot write In.zta.part: No space left on device"},
      {"the sync of the data", Step::kSync, EIO, "cannot write In.zta.part: Input/output error"},
      {"the close", Step::kClose, EIO, "cannot write In.zta.part: Input/output error"},
      {"the rename", Step::kRename, EIO, "cannot write In.zta: Input/output error"},
      {"the sync of the folder", Step::kFolderSync, EIO,
       "In.zta is written but its folder could not be synced: Input/output error"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.Write("In/a.txt", test::PatternBytes(20000, 1));
    // This text is no archive, so any write to the file shows in the comparison at the end.
    dir.Write("In.zta", "the old archive");
    bool failed = false;
    auto failing = [&](const std::vector<test::TracedCall>& before, const test::TracedCall& call) {
      // One call is made to fail; those after it go through, so the tool can still remove its
      // .part file. A result of 0 leaves the call alone.
      if (failed) return 0;
      const int64_t part = PartDescriptor(before);
      const bool onPart = part >= 0 && static_cast<int64_t>(call.arguments[0]) == part;
      bool renamed = false;
      // Once the .part file is closed, its descriptor number may be given to the folder. Knowing
      // whether the rename has been made keeps the folder's sync from being taken for the sync of
      // the data.
      for (const test::TracedCall& b : before) renamed = renamed || IsRename(b);
      bool hit = false;
      switch (c.step) {
        case Step::kWrite: hit = IsWrite(call) && onPart && !renamed; break;
        case Step::kSync: hit = call.number == SYS_fsync && onPart && !renamed; break;
        case Step::kClose: hit = call.number == SYS_close && onPart && !renamed; break;
        case Step::kRename: hit = IsRename(call) && EndsWith(call.path, ".part"); break;
        case Step::kFolderSync: hit = call.number == SYS_fsync && renamed; break;
      }
      failed = hit;
      return hit ? c.error : 0;
    };
    test::TracedRun run = test::RunTraced(ZT_ARCHIVE_TOOL, {"--quiet", "In", "In.zta"}, failing);
    if (!Traceable(run)) GTEST_SKIP() << run.output;
    ASSERT_TRUE(run.traced) << c.what << ": " << run.output;
    // Without this a case whose call never came up would look like a failure of another kind, or
    // say nothing about the step.
    EXPECT_TRUE(failed) << c.what << ": the call was never made";
    EXPECT_EQ(run.status, 1) << c.what << ": " << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.what << ": " << run.output;
    const std::string now = test::ReadFileText(dir.host() + "/In.zta");
    // Here the rename has already been made, so the file must be a readable new archive, and in
    // the other cases the old text to the byte.
    if (c.step == Step::kFolderSync) {
      std::vector<ArchiveMember> members;
      std::string error;
      EXPECT_TRUE(ReadArchiveMembers(std::vector<uint8_t>(now.begin(), now.end()), "", &members, &error)) << error;
    } else {
      EXPECT_TRUE(now == "the old archive") << c.what << ": the old archive was replaced";
    }
    EXPECT_FALSE(Exists(dir.host() + "/In.zta.part")) << c.what;
  }
}

}  // namespace
}  // namespace zt
