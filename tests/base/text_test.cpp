// Text, memory and formatting helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/base/system_state.h"
#include "engine/base/text.h"
#include "platform/kernel/kernel.h"

using namespace zt;

namespace {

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
    char b = static_cast<char>(l.byte);
    EXPECT_EQ(IsMultiByteLead(&b, l.charSet), l.lead) << std::hex << int(l.byte) << " set " << l.charSet;
  }
  const char* text = "\x41\x82\xA0";
  EXPECT_EQ(CheckMultiByteCharPosition(text, 0, 1), 0);
  EXPECT_EQ(CheckMultiByteCharPosition(text, 1, 1), 1);
  EXPECT_EQ(CheckMultiByteCharPosition(text, 2, 1), 2);
  EXPECT_EQ(CheckMultiByteCharPosition(text, 3, 1), -1);
  EXPECT_EQ(CheckMultiByteCharPosition("", 0, 1), -1);
  EXPECT_EQ(CheckMultiByteCharPosition("a\x82", 1, 1), 1);  // a lead byte before the terminator
  EXPECT_EQ(IsUtf16HighSurrogate(0xD800), 1);
  EXPECT_EQ(IsUtf16HighSurrogate(0xDBFF), 1);
  EXPECT_EQ(IsUtf16HighSurrogate(0xDC00), 0);
  EXPECT_EQ(CheckUtf16CharPosition(u"a\U0001F600", 2), 2);
}

// A character's bytes under a character set: two only for a lead byte with
// its trail byte, before the terminator or, in a buffer, before its end.
// 0xB0 is a half-width katakana of one byte under Shift-JIS and leads two
// bytes under the Korean and Chinese sets.
TEST(MultiByte, CharacterStepsUnderEachCharacterSet) {
  struct Case {
    const char* name;
    const char* text;
    int charSet;
    int bytes;         // before the terminator
    int boundedBytes;  // within the first two bytes
  };
  const Case cases[] = {
      {"a Shift-JIS pair whose trail is 0x5C", "\x83\x5C", kCharSetShiftJis, 2, 2},
      {"a Shift-JIS pair before any set is chosen", "\xE0\x40", kCharSetDefault, 2, 2},
      {"a half-width katakana", "\xB0\x5C", kCharSetShiftJis, 1, 1},
      {"the same bytes under Korean", "\xB0\x5C", kCharSetKorean, 2, 2},
      {"the same bytes under Simplified Chinese", "\xB0\x5C", kCharSetSimplifiedChinese, 2, 2},
      {"ASCII", "ab", kCharSetTraditionalChinese, 1, 1},
      {"a lead byte before the terminator", "\x83", kCharSetShiftJis, 1, 1},
      {"a Korean lead byte before the terminator", "\xB0", kCharSetKorean, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CharBytesAt(c.text, c.charSet), c.bytes);
    EXPECT_EQ(CharBytesAt(c.text, c.text + std::strlen(c.text), c.charSet), c.boundedBytes);
    // The end right behind the first byte cuts any pair.
    EXPECT_EQ(CharBytesAt(c.text, c.text + 1, c.charSet), 1);
  }
  // Under the engine's set, which the main window takes from the system.
  const int saved = SystemCore().charSet;
  SystemCore().charSet = kCharSetKorean;
  EXPECT_EQ(CharBytesAt("\xB0\x5C"), 2);
  SystemCore().charSet = kCharSetShiftJis;
  EXPECT_EQ(CharBytesAt("\xB0\x5C"), 1);
  SystemCore().charSet = saved;
}

TEST(Text, CopyCompareFind) {
  char buffer[32];
  CopyTextN(buffer, "hello", 3);
  EXPECT_STREQ(buffer, "hel");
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

  EXPECT_EQ(IsTextDifferentNoCase("abc", "ABC"), 0);
  EXPECT_EQ(IsTextDifferent("abc", "ABC"), 1);
  EXPECT_EQ(IsTextDifferent("abc", "abc"), 0);
  EXPECT_EQ(IsTextDifferentW(u"x", u"x"), 0);
  EXPECT_EQ(IsTextDifferentW(u"x", u"xy"), 1);
  EXPECT_EQ(IsTextDifferentN("abX", "abY", 2), 0);
  EXPECT_EQ(IsTextDifferentN("abX", "abY", 3), 1);
  EXPECT_EQ(IsTextDifferentN("a", "b", 0), 0);
  EXPECT_EQ(IsTextDifferentN("a", "a", -1), 1);

  // "ソ\" : the 0x5C inside the double-byte character never matches.
  const char* sjis = "\x83\x5C\\x\x83\x5C";
  EXPECT_EQ(FindChar(sjis, '\\'), sjis + 2);
  EXPECT_EQ(FindLastChar(sjis, '\\'), sjis + 2);
  EXPECT_EQ(FindChar("\x83\x5C", '\\'), nullptr);
  EXPECT_EQ(FindSubText("", "a"), nullptr);
  const char* abc = "abc";
  EXPECT_EQ(FindSubText(abc, ""), abc);
  EXPECT_EQ(FindSubText(abc, "bc"), abc + 1);

  char upper[] = "ab\x82\x81z";  // a double-byte character whose trail byte is 'a' + 32
  char* end = MakeTextUpper(upper);
  EXPECT_STREQ(upper, "AB\x82\x81Z");
  EXPECT_EQ(end, upper + 5);
}

// The searches step by the engine's character set, which the main window's
// creation takes from the system's code page. Under the Korean (949) and
// the two Chinese code pages (950, 936) every byte from 0x80 leads two
// bytes, so "\xB0\x5C" is one character whose 0x5C is no '\'; under
// Shift-JIS (932), and before any set is chosen, 0xB0 is a half-width
// katakana of one byte and the 0x5C after it is a '\'.
TEST(Text, FindCharStepsByTheEnginesCharacterSet) {
  struct Case {
    const char* name;
    int charSet;
    bool leadsTwoBytes;
  };
  const Case cases[] = {
      {"none chosen", kCharSetDefault, false},
      {"code page 932", kCharSetShiftJis, false},
      {"code page 949", kCharSetKorean, true},
      {"code page 950", kCharSetTraditionalChinese, true},
      {"code page 936", kCharSetSimplifiedChinese, true},
  };
  const int saved = SystemCore().charSet;
  const char* one = "\xB0\x5C";
  const char* text = "\xB0\x5C\\x\xB0\x5C";
  const char* both = "\x83\x5C";  // a lead byte under every set
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SystemCore().charSet = c.charSet;
    EXPECT_EQ(FindChar(one, '\\'), c.leadsTwoBytes ? nullptr : one + 1);
    EXPECT_EQ(FindLastChar(one, '\\'), c.leadsTwoBytes ? nullptr : one + 1);
    EXPECT_EQ(FindChar(text, '\\'), c.leadsTwoBytes ? text + 2 : text + 1);
    EXPECT_EQ(FindLastChar(text, '\\'), c.leadsTwoBytes ? text + 2 : text + 5);
    EXPECT_EQ(FindChar(both, '\\'), nullptr);
    EXPECT_EQ(FindLastChar(both, '\\'), nullptr);
    EXPECT_EQ(FindChar(text, 'x'), text + 3);
  }
  SystemCore().charSet = saved;
}

TEST(Text, MemoryHelpers) {
  unsigned char b[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(MoveBytes(b + 2, b, 6), 6u);  // source below destination: copied backwards
  const unsigned char up[12] = {0, 1, 0, 1, 2, 3, 4, 5, 8, 9, 10, 11};
  EXPECT_EQ(std::memcmp(b, up, 12), 0);
  MoveBytes(b, b + 2, 6);
  const unsigned char down[12] = {0, 1, 2, 3, 4, 5, 4, 5, 8, 9, 10, 11};
  EXPECT_EQ(std::memcmp(b, down, 12), 0);
  EXPECT_EQ(IsMemoryDifferent(b, up, 0), 0);
  EXPECT_EQ(IsMemoryDifferent(b, down, 12), 0);
  EXPECT_EQ(IsMemoryDifferent(b, up, 12), 1);
  uint32_t words[3];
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
  EXPECT_EQ(FormatText(buffer, sizeof buffer, "%d-%s", 12, "ab"), 0);
  EXPECT_STREQ(buffer, "12-ab");
  EXPECT_EQ(FormatText(buffer, sizeof buffer, "%s", "0123456789"), -1);  // cut, never overrun
  EXPECT_STREQ(buffer, "0123456");

  char16_t wide[64];
  struct Case {
    std::u16string expected;
    int result;
  };
  EXPECT_EQ(FormatTextW(wide, 64, u"%s|%5d|%-4s|%hs|%c|%x|%.2f|%%", u"ソ", 42, u"ab", "cd", u'Z', 255, 1.5), 0);
  EXPECT_EQ(std::u16string(wide), u"ソ|   42|ab  |cd|Z|ff|1.50|%");
  EXPECT_EQ(FormatTextW(wide, 64, u"%S %ls %I64d %.1s", "\x83\x5C", u"w", 1LL << 40, u"xyz"), 0);
  EXPECT_EQ(std::u16string(wide), u"ソ w 1099511627776 x");
  EXPECT_EQ(FormatTextW(wide, 4, u"%s", u"abcdef"), -1);
  EXPECT_EQ(std::u16string(wide), u"abc");
}

}  // namespace
