// Round trips through the archive writer: what it packs, the engine reads
// back byte for byte; the command refuses input it cannot read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/files/archive.h"
#include "engine/files/archive_manager.h"
#include "engine/files/direct_file.h"
#include "engine/files/files.h"
#include "tests/files/file_test_util.h"
#include "tools/archive_writer.h"

namespace zt {
namespace {

using test::ScratchDir;

std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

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
  EXPECT_LT(EncodeArchiveLz(text.data(), text.size()).size(), text.size() / 2) << "it pays on text";
}

TEST(ArchiveBuilder, RefusesNamesTheReaderCannotTellApart) {
  ArchiveBuilder b;
  std::string error;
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
  std::string path;
  std::vector<uint8_t> bytes;
};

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

std::string ToCp932(const std::string& utf8) {
  std::string out;
  EXPECT_TRUE(plat::Utf8ToCp932(utf8, out));
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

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
  SetArchiveFileExtension("vntl");
  const std::vector<HostFile> files = RoundTripTree();
  int variant = 0;
  for (bool compress : {true, false}) {
    std::string folder = "Data" + std::to_string(variant++);
    for (const HostFile& f : files) dir.Write(folder + "/" + f.path, f.bytes);
    ArchiveWriterOptions options;
    options.compress = compress;
    std::vector<PackedFile> packed;
    std::string error;
    ASSERT_TRUE(PackFolder(dir.host() + "/" + folder, dir.host() + "/" + folder + ".vntl", options, &packed, &error))
        << error;
    ASSERT_EQ(packed.size(), files.size());
    int compressedCount = 0;
    for (const PackedFile& p : packed) compressedCount += p.compressed;
    if (compress) EXPECT_GE(compressedCount, 3);
    else EXPECT_EQ(compressedCount, 0);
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
    do names.insert(info.name);
    while (GetFileFunctionTable()->FindNext(find, &info) == 0);
    FileFindClose(find);
    EXPECT_EQ(names, (std::set<std::string>{".", "..", ToCp932(Utf8(u8"日本語の名前.txt")), ToCp932(Utf8(u8"空.txt"))}));
  }
  SetArchiveFileExtension(nullptr);
}

struct ToolRun {
  int status;
  std::string output;
};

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

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(ArchiveTool, PacksAndPrintsWhatItPacked) {
  ScratchDir dir;
  dir.Write("In/Graph/a.txt", test::PatternBytes(10000, 1));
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
  EXPECT_TRUE(FindArchiveFile(&archive, "graph\\A.TXT", &e));
  CloseArchive(&archive);

  r = RunTool("--store --key abc --quiet '" + dir.host() + "/In' '" + dir.host() + "/Keyed.vntl'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  InitArchiveRecord(&archive);
  EXPECT_EQ(OpenArchiveFile(&archive, "Keyed.vntl", nullptr), -1);
  ASSERT_EQ(OpenArchiveFile(&archive, "Keyed.vntl", "abc"), 0);
  CloseArchive(&archive);
}

TEST(ArchiveTool, RefusesUnreadableInput) {
  ScratchDir dir;
  dir.Write("In/ok.txt", "ok");
  ASSERT_EQ(symlink((dir.host() + "/nowhere").c_str(), (dir.host() + "/In/broken.txt").c_str()), 0);
  ToolRun r = RunTool("'" + dir.host() + "/In' '" + dir.host() + "/In.vntl'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("cannot read"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("broken.txt"), std::string::npos) << r.output;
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

  EXPECT_EQ(RunTool("--version 9 a b").status, 2);
  EXPECT_EQ(RunTool("only-one").status, 2);
  EXPECT_EQ(RunTool("--bogus a b").status, 2);
}

}  // namespace
}  // namespace zt
