// Path helpers: full, relative and split paths, in cp932 and UTF-16.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/base/system_state.h"
#include "engine/base/text.h"
#include "engine/files/path.h"
#include "platform/kernel/kernel.h"
#include "tests/platform/temp_dir.h"

using namespace zt;

namespace {

// Compares path functions with fixed inputs and expected strings; the full-path table is run
// through both the cp932 and the UTF-16 form. The bytes 83 5C recur because they are one cp932
// character whose second byte equals a backslash, so code that scans single bytes would split
// inside it. Only the fixture test depends on the process's real current directory.
TEST(Paths, MakeFullPath) {
  // Rows worth tracing: "D:y\.\z" names another drive, so the base is dropped and the path starts
  // at the root of D. Three ".." against "C:\a" stop at the root. A final ".." with no separator
  // after it is kept, so "x\..\.." loses x to the first one and still ends in the second.
  struct Case {
    const char* path;
    const char* base;
    const char* expected;
  } cases[] = {
      // clang-format off
      {"..\\x", "C:\\a\\b", "C:\\a\\x"},
      {"\\x", "C:\\a\\b", "C:\\x"},
      {"D:y\\.\\z", "C:\\a", "D:\\y\\z"},
      {"\\\\srv\\share\\f", "C:\\a", "\\\\srv\\share\\f"},
      {"a\\..", "C:\\b", "C:\\b\\a\\.."},
      {"a/b//c", "C:\\base\\", "C:\\base\\a\\b\\c"},
      {"..\\..\\..\\x", "C:\\a", "C:\\x"},
      {"\x83\x5C\\..\\f", "C:\\a", "C:\\a\\f"},       // the trail byte is not a separator
      {"x\\..\\..", "C:\\\x83\x5C", "C:\\\x83\x5C\\.."},
      {"..\\y", "C:\\\x83\x5C\\d", "C:\\\x83\x5C\\y"},
      // clang-format on
  };
  for (const Case& c : cases) {
    char out[kPathBufferSize];
    EXPECT_EQ(MakeFullPath(c.path, out, c.base), 0) << c.path;
    EXPECT_STREQ(out, c.expected) << c.path;
    char16_t wpath[kPathBufferSize], wbase[kPathBufferSize], wout[kPathBufferSize];
    // A length of -1 converts up to and including the terminator, so the wide strings need no
    // separate ending.
    plat::MultiByteToWideChar(932, 0, c.path, -1, wpath, kPathBufferSize);
    plat::MultiByteToWideChar(932, 0, c.base, -1, wbase, kPathBufferSize);
    char back[kPathBufferSize];
    EXPECT_EQ(MakeFullPathW(wpath, wout, wbase), 0);
    plat::WideCharToMultiByte(932, 0, wout, -1, back, kPathBufferSize, nullptr, nullptr);
    EXPECT_STREQ(back, c.expected) << "wide " << c.path;
  }
  char out[kPathBufferSize];
  std::string longPath(300, 'a');
  // A path that is too long is refused with -1.
  EXPECT_EQ(MakeFullPath(longPath.c_str(), out, "C:\\"), -1);
  // A null path yields the base itself.
  EXPECT_EQ(MakeFullPath(nullptr, out, "C:\\q"), 0);
  EXPECT_STREQ(out, "C:\\q");
}

class CurrentDirPaths : public TempDirTest {};

TEST_F(CurrentDirPaths, RelativeToTheCurrentDirectory) {
  char current[kPathBufferSize], out[kPathBufferSize];
  ASSERT_GT(plat::GetCurrentDirectoryA(sizeof current, current), 0u);
  // Without a base argument the current directory is used.
  EXPECT_EQ(MakeFullPath("sub\\f.txt", out), 0);
  EXPECT_EQ(std::string(out), std::string(current) + "\\sub\\f.txt");
  char16_t wout[kPathBufferSize];
  EXPECT_EQ(MakeFullPathW(u"w.txt", wout), 0);
  // Only the ends are checked: the drive letter and the last letter of w.txt.
  EXPECT_EQ(wout[0], u'Z');
  EXPECT_EQ(wout[GetTextLenW(wout) - 1], u't');
  EXPECT_EQ(MakeRelativePath("sub\\f.txt", current, out), 0);
  EXPECT_STREQ(out, "sub\\f.txt");
}

TEST(Paths, SplitRootComponent) {
  // The separator at the split goes into neither part, and a colon counts as one: "C:b.txt" gives
  // the folder "C", while "C:\" before a name gives "C:".
  struct Case {
    const char* path;
    const char* name;
    const char* folder;
  } cases[] = {
      {"C:\\a\\b.txt", "b.txt", "C:\\a"},
      {"b.txt", "b.txt", ""},
      {"C:b.txt", "b.txt", "C"},
      {"a/b/c", "c", "a/b"},
      {"C:\\\x83\x5C.txt", "\x83\x5C.txt", "C:"},  // not split at the trail byte
  };
  for (const Case& c : cases) {
    char name[kPathBufferSize], folder[kPathBufferSize];
    EXPECT_EQ(SplitFilePath(c.path, name, folder), 0);
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(folder, c.folder) << c.path;
  }
  char16_t wname[kPathBufferSize], wfolder[kPathBufferSize];
  EXPECT_EQ(SplitFilePathW(u"C:\\a\\b.txt", wname, wfolder), 0);
  EXPECT_EQ(std::u16string(wname), u"b.txt");
  EXPECT_EQ(std::u16string(wfolder), u"C:\\a");
  // Both outputs may be null.
  EXPECT_EQ(SplitFilePath("x\\y", nullptr, nullptr), 0);

  char out[kPathBufferSize];
  EXPECT_EQ(GetPathRoot("C:\\a\\b", out), 2);
  EXPECT_STREQ(out, "C:");
  // The result is the length copied: two backslashes and "srv" make 5, and the share is not part
  // of the root.
  EXPECT_EQ(GetPathRoot("\\\\srv\\share", out), 5);
  EXPECT_STREQ(out, "\\\\srv");
  // clang-format off
  EXPECT_EQ(GetPathComponent("ab\x83\x5C" "c\\d", out), 5);
  // Five bytes, not characters: a, b, the two-byte character and c.
  EXPECT_STREQ(out, "ab\x83\x5C" "c");
  // clang-format on
  char16_t wout[kPathBufferSize];
  EXPECT_EQ(GetPathRootW(u"D:\\x", wout), 2);
  EXPECT_EQ(GetPathComponentW(u"q/r", wout), 1);
}

TEST(Paths, MakeRelativePath) {
  // Each base folder outside the common part costs one "..": against "C:\x\y" that makes two. A
  // trailing separator on the base adds no level, and a file on another drive comes back as its
  // full path, still with result 0.
  struct Case {
    const char* file;
    const char* base;
    const char* expected;
  } cases[] = {
      {"C:\\a\\b\\f.txt", "C:\\a", "b\\f.txt"},
      {"C:\\a\\b\\f.txt", "C:\\a\\c", "..\\b\\f.txt"},
      {"C:\\a\\b\\f.txt", "D:\\a", "C:\\a\\b\\f.txt"},
      {"C:\\a\\b\\f.txt", "C:\\a\\b\\", "f.txt"},
      {"C:\\a\\b\\f.txt", "C:\\x\\y", "..\\..\\a\\b\\f.txt"},
  };
  for (const Case& c : cases) {
    char out[kPathBufferSize];
    EXPECT_EQ(MakeRelativePath(c.file, c.base, out), 0);
    EXPECT_STREQ(out, c.expected) << c.file << " against " << c.base;
  }
  char16_t wout[kPathBufferSize];
  EXPECT_EQ(MakeRelativePathW(u"C:\\a\\b\\f.txt", u"C:\\a\\c", wout), 0);
  EXPECT_EQ(std::u16string(wout), u"..\\b\\f.txt");
}

}  // namespace
