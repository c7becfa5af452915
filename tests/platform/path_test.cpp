// The path model: one drive, case-insensitive names, cp932 components.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/kernel/path.h"
#include "tests/platform/temp_dir.h"

using namespace plat;

namespace {

// Checks how Windows-style paths reach files on the host. Most names are made with host calls and
// then opened, listed or resolved through the Windows-style calls in another case, separator or
// encoding. The base fixture gives each test a new current folder, so relative names on both sides
// start at the same place. ReadAll turns a failed open into "<missing>", and the later tests then
// read the reason from GetLastError.
class PathModel : public TempDirTest {
 protected:
  // A failed ASSERT leaves only this helper, not the calling test, and it compiles only in a
  // function that returns void.
  static void MakeFile(const std::string& hostPath, const char* text = "x") {
    std::FILE* f = std::fopen(hostPath.c_str(), "wb");
    ASSERT_NE(f, nullptr) << hostPath;
    std::fputs(text, f);
    std::fclose(f);
  }
  // Reads at most 63 bytes. An empty file gives "", which stays distinct from "<missing>".
  static std::string ReadAll(const char* windowsPath) {
    HANDLE f = CreateFileA(windowsPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return "<missing>";
    char buffer[64] = {};
    DWORD n = 0;
    ReadFile(f, buffer, sizeof buffer - 1, &n, nullptr);
    CloseHandle(f);
    return std::string(buffer, n);
  }
};

TEST_F(PathModel, CurrentDirectoryIsOnTheDrive) {
  char current[MAX_PATH];
  DWORD n = GetCurrentDirectoryA(MAX_PATH, current);
  // The drive is put before the host folder and the slashes are turned: /tmp/x is expected as
  // Z:\tmp\x.
  std::string expected = "Z:" + dir();
  for (char& c : expected)
    if (c == '/') c = '\\';
  EXPECT_EQ(std::string(current), expected);
  EXPECT_EQ(n, expected.size());
  char tiny[4];
  // A buffer that is too small gets the size needed with the final null, one more than the length
  // returned on success.
  EXPECT_EQ(GetCurrentDirectoryA(sizeof tiny, tiny), expected.size() + 1);

  ASSERT_EQ(mkdir("Inner", 0755), 0);
  EXPECT_TRUE(SetCurrentDirectoryA("inner"));
  GetCurrentDirectoryA(MAX_PATH, current);
  // Entered as "inner", the folder is reported with the spelling it has on disk.
  EXPECT_EQ(std::string(current), expected + "\\Inner");
  EXPECT_TRUE(SetCurrentDirectoryA(".."));
  EXPECT_TRUE(SetCurrentDirectoryA(expected.c_str()));
}

TEST_F(PathModel, NamesResolveWithoutCase) {
  ASSERT_EQ(mkdir("GameData", 0755), 0);
  ASSERT_EQ(mkdir("GameData/graph", 0755), 0);
  ASSERT_EQ(mkdir("GameData/graph/menu", 0755), 0);
  MakeFile("GameData/graph/menu/NOT.png", "png");
  EXPECT_EQ(ReadAll("GameData\\Graph\\Menu\\Not.png"), "png");
  EXPECT_EQ(ReadAll("gamedata/GRAPH/menu\\not.PNG"), "png");
  EXPECT_EQ(ReadAll("GameData\\Graph\\Menu\\Nope.png"), "<missing>");

  // A new file keeps the case it is given; later lookups find it in any case.
  HANDLE f = CreateFileA("GameData\\Graph\\New File!.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
  struct stat st;
  // stat is given the exact spelling, so this shows that the name was stored as passed to
  // CreateFileA.
  EXPECT_EQ(stat("GameData/graph/New File!.txt", &st), 0);
  EXPECT_NE(GetFileAttributesA("gamedata\\graph\\NEW FILE!.TXT"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(PathModel, Cp932ComponentsWithTrailByte5C) {
  // "ソフト" is 83 5C 83 74 83 67 in cp932: its first trail byte is a backslash.
  ASSERT_EQ(mkdir("\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88", 0755), 0);  // UTF-8 on disk
  MakeFile("\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88/a.txt", "sjis");
  // Splitting at every 5C byte would cut the folder name in two after 83, so the lead byte has to
  // be taken together with its trail byte.
  EXPECT_EQ(ReadAll("\x83\x5C\x83\x74\x83\x67\\a.txt"), "sjis");
  std::string host;
  // The result is a host path: UTF-8, forward slashes, still relative, and a.txt as on disk
  // although A.TXT was asked for.
  ASSERT_TRUE(ResolveHostPath("\x83\x5C\x83\x74\x83\x67\\A.TXT", host));
  EXPECT_EQ(host, "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88/a.txt");

  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA("*", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  bool found = false;
  // FindFirstFileA has already filled in the first entry, so the test comes before the step to the
  // next. Names are listed in cp932 again.
  do found |= std::string(data.cFileName) == "\x83\x5C\x83\x74\x83\x67";
  while (FindNextFileA(h, &data));
  FindClose(h);
  EXPECT_TRUE(found);
}

TEST_F(PathModel, DrivesAndAbsolutePaths) {
  MakeFile("f.txt", "abs");
  std::string windows;
  ASSERT_TRUE(HostToWindowsPath(dir() + "/f.txt", windows));
  EXPECT_EQ(ReadAll(windows.c_str()), "abs");
  EXPECT_EQ(ReadAll(("z" + windows.substr(1)).c_str()), "abs");  // the drive letter in any case
  std::string rooted = windows.substr(2);                        // "\tmp\...\f.txt": the current drive
  EXPECT_EQ(ReadAll(rooted.c_str()), "abs");
  EXPECT_EQ(ReadAll(("C" + windows.substr(1)).c_str()), "<missing>");
  EXPECT_EQ(ReadAll("\\\\server\\share\\f.txt"), "<missing>");
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  ASSERT_TRUE(HostToWindowsPath("/", windows));
  EXPECT_EQ(windows, "Z:\\");
}

TEST_F(PathModel, EachRefusedFormSaysWhy) {
  // The file exists, so the cases that name f.txt fail because of the drive or the folder part,
  // not for want of the file.
  MakeFile("f.txt");
  std::string here;
  ASSERT_TRUE(HostToWindowsPath(dir(), here));
  struct Case {
    std::string path;
    DWORD error;
  };
  const Case cases[] = {
      // clang-format off
      {"C" + here.substr(1) + "\\f.txt", ERROR_PATH_NOT_FOUND},  // another drive
      {"\\\\server\\share\\f.txt", ERROR_PATH_NOT_FOUND},   // a network path
      {"no_such_folder\\f.txt", ERROR_PATH_NOT_FOUND},        // a missing folder
      {"missing.txt", ERROR_FILE_NOT_FOUND},                    // a missing file in a folder that exists
      {here + "\\f.txt\\g.txt", ERROR_PATH_NOT_FOUND},          // a file used as a folder
      {"", ERROR_PATH_NOT_FOUND},                                 // an empty path
      // clang-format on
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that a code left by the case before cannot pass for this one.
    SetLastError(0);
    EXPECT_EQ(ReadAll(c.path.c_str()), "<missing>") << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
}

}  // namespace
