// Text, memory, formatting and path helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/core/system_state.h"
#include "engine/core/text.h"
#include "platform/kernel/kernel.h"
#include "tests/platform/temp_dir.h"

using namespace zt;

namespace {

// The table probes the edges of the lead ranges: set 1 takes 0x81 to 0x9F and 0xE0 to 0xFC, as
// Shift-JIS does, while sets 2 and 3 also take bytes that set 1 refuses. Sets 0 and 5 accept 0x81
// too.
TEST(MultiByte, LeadBytesAndPositions) {
  struct Lead {
    unsigned char byte;
    int charSet;
    int lead;
  } leads[] = {
      {0x81, 1, 1}, {0x9F, 1, 1}, {0xA0, 1, 0}, {0xDF, 1, 0}, {0xE0, 1, 1}, {0xFC, 1, 1}, {0xFD, 1, 0},
      {0x41, 1, 0}, {0x81, 0, 1}, {0xA0, 2, 1}, {0x80, 3, 1}, {0x7F, 4, 0}, {0xA0, 5, 0}, {0x81, 5, 1},
  };
  for (const Lead& l : leads) {
    // Where char is signed these bytes become negative, so the function has to compare them as
    // unsigned values.
    char b = static_cast<char>(l.byte);
    EXPECT_EQ(IsMultiByteLead(&b, l.charSet), l.lead) << std::hex << int(l.byte) << " set " << l.charSet;
  }
  const char* text = "\x41\x82\xA0";
  // The result is 0 for a single-byte character, 1 for the first byte of a pair, 2 for the second
  // and -1 at the terminator. Byte 2, 0xA0, is no lead byte in set 1, so its role shows only by
  // stepping from the start of the text.
  EXPECT_EQ(CheckMultiByteCharPosition(text, 0, 1), 0);
  EXPECT_EQ(CheckMultiByteCharPosition(text, 1, 1), 1);
  EXPECT_EQ(CheckMultiByteCharPosition(text, 2, 1), 2);
  EXPECT_EQ(CheckMultiByteCharPosition(text, 3, 1), -1);
  EXPECT_EQ(CheckMultiByteCharPosition("", 0, 1), -1);
  EXPECT_EQ(CheckMultiByteCharPosition("a\x82", 1, 1), 1);  // a lead byte before the terminator
  EXPECT_EQ(IsUtf16HighSurrogate(0xD800), 1);
  EXPECT_EQ(IsUtf16HighSurrogate(0xDBFF), 1);
  EXPECT_EQ(IsUtf16HighSurrogate(0xDC00), 0);
  // The emoji is stored as the surrogates 0xD83D and 0xDE00, so index 2 is the second half of a
  // pair.
  EXPECT_EQ(CheckUtf16CharPosition(u"a\U0001F600", 2), 2);
}

TEST(Text, CopyCompareFind) {
  char buffer[32];
  CopyTextN(buffer, "hello", 3);
  EXPECT_STREQ(buffer, "hel");
  // The buffer still holds "hel", so the empty result shows that a count of 0, or a negative one,
  // still writes the terminator.
  CopyTextN(buffer, "hello", 0);
  EXPECT_STREQ(buffer, "");
  CopyTextN(buffer, "hello", -4);
  EXPECT_STREQ(buffer, "");
  CopyText(buffer, "ab");
  AppendText(buffer, "cd");
  EXPECT_STREQ(buffer, "abcd");
  char16_t wide[16];
  CopyTextNW(wide, u"hello", 2);
  AppendTextW(wide, u"!");
  EXPECT_EQ(std::u16string(wide), u"he!");
  EXPECT_EQ(GetTextLenW(wide), 3);

  // These functions answer 1 for different and 0 for equal, without strcmp's ordering.
  EXPECT_EQ(IsTextDifferentNoCase("abc", "ABC"), 0);
  EXPECT_EQ(IsTextDifferent("abc", "ABC"), 1);
  EXPECT_EQ(IsTextDifferent("abc", "abc"), 0);
  EXPECT_EQ(IsTextDifferentW(u"x", u"x"), 0);
  EXPECT_EQ(IsTextDifferentW(u"x", u"xy"), 1);
  EXPECT_EQ(IsTextDifferentN("abX", "abY", 2), 0);
  EXPECT_EQ(IsTextDifferentN("abX", "abY", 3), 1);
  // A count of 0 compares nothing and finds the texts equal, but a negative count reports even
  // identical texts as different.
  EXPECT_EQ(IsTextDifferentN("a", "b", 0), 0);
  EXPECT_EQ(IsTextDifferentN("a", "a", -1), 1);

  // "ソ\" : the 0x5C inside the double-byte character never matches.
  const char* sjis = "\x83\x5C\\x\x83\x5C";
  // The bytes are a pair, a real backslash at 2, an 'x' and another pair. The backward search must
  // also give 2, not the trail byte at 5.
  EXPECT_EQ(FindChar(sjis, '\\'), sjis + 2);
  EXPECT_EQ(FindLastChar(sjis, '\\'), sjis + 2);
  EXPECT_EQ(FindChar("\x83\x5C", '\\'), nullptr);
  EXPECT_EQ(FindSubText("", "a"), nullptr);
  const char* abc = "abc";
  EXPECT_EQ(FindSubText(abc, ""), abc);
  EXPECT_EQ(FindSubText(abc, "bc"), abc + 1);

  char upper[] = "ab\x82\x81z";  // a double-byte character whose trail byte is 'a' + 32
  // The returned pointer is the terminator, not the start of the text.
  char* end = MakeTextUpper(upper);
  EXPECT_STREQ(upper, "AB\x82\x81Z");
  EXPECT_EQ(end, upper + 5);
}

TEST(Text, MemoryHelpers) {
  unsigned char b[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // The ranges overlap; a forward copy would reread bytes it had just written and repeat 0, 1 all
  // the way. The move back down needs the opposite direction.
  EXPECT_EQ(MoveBytes(b + 2, b, 6), 6u);  // source below destination: copied backwards
  const unsigned char up[12] = {0, 1, 0, 1, 2, 3, 4, 5, 8, 9, 10, 11};
  EXPECT_EQ(std::memcmp(b, up, 12), 0);
  MoveBytes(b, b + 2, 6);
  const unsigned char down[12] = {0, 1, 2, 3, 4, 5, 4, 5, 8, 9, 10, 11};
  EXPECT_EQ(std::memcmp(b, down, 12), 0);
  // The two arrays differ, but a length of 0 leaves nothing to compare.
  EXPECT_EQ(IsMemoryDifferent(b, up, 0), 0);
  EXPECT_EQ(IsMemoryDifferent(b, down, 12), 0);
  EXPECT_EQ(IsMemoryDifferent(b, up, 12), 1);
  uint32_t words[3];
  // The count is in 32-bit words, not bytes, so 3 fills the whole array.
  FillDwords(words, 0xA1B2C3D4u, 3);
  EXPECT_EQ(words[2], 0xA1B2C3D4u);
  FillBytes(b, 7, 4);
  EXPECT_EQ(b[3], 7);
  EXPECT_EQ(b[4], 4);
  EXPECT_EQ(CopyBytes(b, "xyz", 3), 3u);
  EXPECT_EQ(b[2], 'z');
}

TEST(Text, Formatting) {
  char buffer[8];
  // Success is 0 rather than the length written, unlike snprintf. A cut text gives -1 but stays
  // terminated, so 8 bytes hold 7 characters.
  EXPECT_EQ(FormatText(buffer, sizeof buffer, "%d-%s", 12, "ab"), 0);
  EXPECT_STREQ(buffer, "12-ab");
  EXPECT_EQ(FormatText(buffer, sizeof buffer, "%s", "0123456789"), -1);  // cut, never overrun
  EXPECT_STREQ(buffer, "0123456");

  char16_t wide[64];
  struct Case {
    std::u16string expected;
    int result;
  };
  // In the wide version %s takes UTF-16 text and %hs takes bytes, as in Microsoft's wide printf
  // functions.
  EXPECT_EQ(FormatTextW(wide, 64, u"%s|%5d|%-4s|%hs|%c|%x|%.2f|%%", u"ソ", 42, u"ab", "cd", u'Z', 255, 1.5), 0);
  EXPECT_EQ(std::u16string(wide), u"ソ|   42|ab  |cd|Z|ff|1.50|%");
  // %S takes bytes as well, and 0x83 0x5C must be decoded as one Shift-JIS character. %I64d is
  // needed for 2^40, which does not fit in 32 bits.
  EXPECT_EQ(FormatTextW(wide, 64, u"%S %ls %I64d %.1s", "\x83\x5C", u"w", 1LL << 40, u"xyz"), 0);
  EXPECT_EQ(std::u16string(wide), u"ソ w 1099511627776 x");
  // The size counts char16_t units including the terminator, so 4 leaves room for three
  // characters.
  EXPECT_EQ(FormatTextW(wide, 4, u"%s", u"abcdef"), -1);
  EXPECT_EQ(std::u16string(wide), u"abc");
}

// ---------------------------------------------------------------- paths

TEST(Paths, MakeFullPath) {
  // A ".." removes the component before it only when something follows: in "x\..\.." the first one
  // cancels "x" and the last one stays in the result. Surplus ".." steps stop at the drive's root,
  // and a path naming another drive, like "D:y", ignores the base.
  struct Case {
    const char* path;
    const char* base;
    const char* expected;
  } cases[] = {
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
  };
  for (const Case& c : cases) {
    char out[kPathBufferSize];
    EXPECT_EQ(MakeFullPath(c.path, out, c.base), 0) << c.path;
    EXPECT_STREQ(out, c.expected) << c.path;
    char16_t wpath[kPathBufferSize], wbase[kPathBufferSize], wout[kPathBufferSize];
    // The same cases run through the wide version. Code page 932 matches the Shift-JIS bytes in
    // the table, and converting the result back allows one expected text for both.
    plat::MultiByteToWideChar(932, 0, c.path, -1, wpath, kPathBufferSize);
    plat::MultiByteToWideChar(932, 0, c.base, -1, wbase, kPathBufferSize);
    char back[kPathBufferSize];
    EXPECT_EQ(MakeFullPathW(wpath, wout, wbase), 0);
    plat::WideCharToMultiByte(932, 0, wout, -1, back, kPathBufferSize, nullptr, nullptr);
    EXPECT_STREQ(back, c.expected) << "wide " << c.path;
  }
  char out[kPathBufferSize];
  std::string longPath(300, 'a');
  // A path too long for the buffer is refused, not cut.
  EXPECT_EQ(MakeFullPath(longPath.c_str(), out, "C:\\"), -1);
  // A null path stands for the base folder itself.
  EXPECT_EQ(MakeFullPath(nullptr, out, "C:\\q"), 0);
  EXPECT_STREQ(out, "C:\\q");
}

class CurrentDirPaths : public TempDirTest {};

TEST_F(CurrentDirPaths, RelativeToTheCurrentDirectory) {
  char current[kPathBufferSize], out[kPathBufferSize];
  ASSERT_GT(plat::GetCurrentDirectoryA(sizeof current, current), 0u);
  // Without a base argument the path is resolved against the current directory, which is why that
  // is read first.
  EXPECT_EQ(MakeFullPath("sub\\f.txt", out), 0);
  EXPECT_EQ(std::string(out), std::string(current) + "\\sub\\f.txt");
  char16_t wout[kPathBufferSize];
  EXPECT_EQ(MakeFullPathW(u"w.txt", wout), 0);
  // The folder's name changes from run to run, so only the drive letter and the last character are
  // checked.
  EXPECT_EQ(wout[0], u'Z');
  EXPECT_EQ(wout[GetTextLenW(wout) - 1], u't');
  // A relative file counts from the current directory, so measured against that same directory it
  // comes back unchanged.
  EXPECT_EQ(MakeRelativePath("sub\\f.txt", current, out), 0);
  EXPECT_STREQ(out, "sub\\f.txt");
}

// The path is cut at its last separator, which goes to neither part. A colon counts as one too, so
// "C:b.txt" has the folder "C" and not "C:".
TEST(Paths, SplitRootComponent) {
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
  // Either output may be null.
  EXPECT_EQ(SplitFilePath("x\\y", nullptr, nullptr), 0);

  char out[kPathBufferSize];
  EXPECT_EQ(GetPathRoot("C:\\a\\b", out), 2);
  EXPECT_STREQ(out, "C:");
  // The root of a network path is the server alone: two backslashes and "srv" make 5.
  EXPECT_EQ(GetPathRoot("\\\\srv\\share", out), 5);
  EXPECT_STREQ(out, "\\\\srv");
  // The literal is split because 'c' is a hex digit and would otherwise join the \x5C escape. The
  // length is in bytes: 2 for "ab", 2 for the pair and 1 for "c".
  EXPECT_EQ(GetPathComponent("ab\x83\x5C" "c\\d", out), 5);
  EXPECT_STREQ(out, "ab\x83\x5C" "c");
  char16_t wout[kPathBufferSize];
  EXPECT_EQ(GetPathRootW(u"D:\\x", wout), 2);
  EXPECT_EQ(GetPathComponentW(u"q/r", wout), 1);
}

// The base is a folder with or without a closing backslash. Each base component past the common
// part adds one "..", so "C:\x\y" shares only the drive and gives two. Between different drives no
// relative path exists, and the full path is returned.
TEST(Paths, MakeRelativePath) {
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
