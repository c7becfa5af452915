// The engine log: exact bytes on disk, indentation, line breaks, switches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "tests/base/log_fixture.h"

using namespace zt;

namespace {

// Text is written to the log while a manual clock stands still, and the file is read back and
// compared byte for byte. Since time moves only through AdvanceMs, the stamp in front of each line
// is an exact number of milliseconds since the log was opened. Reopening the file starts both the
// contents and the stamps afresh, which lets one test run several cases. The indent and the
// switches live in the global g_log, which the tests set directly.
TEST_F(LogTest, LinesCarryStampTabsAndCrlf) {
  struct Piece {
    int indent;
    uint64_t advanceMs;
    const char* text;
  };
  // A stamp and tabs are written only where a line begins, so the second piece "z" at 12 ms gets
  // none and the line keeps its 5. Line feeds are converted up to the first CRLF in the text; from
  // there on the rest is copied as it is.
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    std::string expected;
  } cases[] = {
      {"stamp and two tabs", {{2, 1234, "abc\n"}}, "1234:\t\tabc\r\n"},
      {"a line in two pieces", {{0, 5, "ab"}, {0, 7, "z\n"}}, "5:abz\r\n"},
      {"already CRLF stays as it is", {{0, 0, "x\r\ny\nz\n"}}, "0:x\r\ny\nz\n"},
      {"lone LF before CRLF is converted up to it", {{0, 0, "a\nb\r\nc\n"}}, "0:a\r\nb\r\nc\n"},
      {"LF at the very start", {{1, 3, "\nq\n"}}, "3:\t\r\nq\r\n"},
      // "ソ" is 83 5C: the trail byte must reach the file untouched.
      {"cp932 text", {{0, 0, "ソ\n"}}, std::string("0:\x83\x5C\r\n")},
  };
  for (const Case& c : cases) {
    OpenLogFile();
    for (const Piece& p : c.pieces) {
      g_log.indent = p.indent;
      AdvanceMs(p.advanceMs);
      // The result is -1 although the text was written, so it says nothing about success.
      EXPECT_EQ(WriteLog(p.text), -1);
    }
    EXPECT_EQ(ReadLog(), c.expected) << c.name;
  }
}

TEST_F(LogTest, IndentNeverGoesBelowZero) {
  // The indent starts at 0 here, so the decrement must leave it there.
  EXPECT_EQ(SubLogIndent(), 0);
  EXPECT_EQ(g_log.indent, 0);
  AddLogIndent();
  AddLogIndent();
  SubLogIndent();
  EXPECT_EQ(g_log.indent, 1);
  WriteLog("i\n");
  EXPECT_EQ(ReadLog(), "0:\ti\r\n");
}

struct Captured {
  std::string text;
};
void Capture(const char* text, void* user) { static_cast<Captured*>(user)->text += text; }

TEST_F(LogTest, DebuggerOutputGetsTheSamePieces) {
  Captured captured;
  plat::knobs::SetDebugOutputSink(Capture, &captured);
  AdvanceMs(12);
  g_log.indent = 1;
  WriteLog("hello\n");
  // The sink holds a pointer to the local variable, so it is removed before the test ends.
  plat::knobs::SetDebugOutputSink(nullptr, nullptr);
  EXPECT_EQ(captured.text, "12:\thello\r\n");
  EXPECT_EQ(ReadLog(), captured.text);
}

TEST_F(LogTest, DisabledLogWritesNothingAnywhere) {
  Captured captured;
  plat::knobs::SetDebugOutputSink(Capture, &captured);
  SetLogFileOutput(0);
  EXPECT_EQ(WriteLog("hidden\n"), -1);
  EXPECT_EQ(WriteLogFmt("%d", 5), -1);
  SetLogFileOutput(1);
  plat::knobs::SetDebugOutputSink(nullptr, nullptr);
  EXPECT_EQ(captured.text, "");
  EXPECT_EQ(ReadLog(), "");
}

TEST_F(LogTest, NothingWithoutTheTimerLibrary) {
  // The libraries have to be freed and loaded again for the changed availability to take effect,
  // both here and when winmm.dll is restored.
  FreeOptionalLibraries();
  plat::knobs::SetModuleAvailable("winmm.dll", false);
  LoadEarlyLibraries();
  EXPECT_EQ(WriteLog("lost\n"), -1);
  plat::knobs::SetModuleAvailable("winmm.dll", true);
  LoadEarlyLibraries();
  EXPECT_EQ(ReadLog(), "");
}

TEST_F(LogTest, LongTextsUseAnAllocatedBufferThatIsFreed) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "123456789\n";  // 300 characters
  // The count must be the same after the write, which shows that the longer buffer was given back.
  int blocks = GetAllocatedMemoryCount();
  WriteLog(text.c_str());
  EXPECT_EQ(GetAllocatedMemoryCount(), blocks);
  std::string expected = "0:";
  for (int i = 0; i < 30; ++i) expected += "123456789\r\n";
  EXPECT_EQ(ReadLog(), expected);
}

TEST_F(LogTest, FormattedLinesAreBounded) {
  // The format has no line break; the function adds one itself.
  WriteLogFmt("%s=%d", "x", 42);
  std::string big(3000, 'y');
  WriteLogFmt("%s", big.c_str());
  std::string log = ReadLog();
  EXPECT_EQ(log.substr(0, 9), "0:x=42\r\n0");
  // 1,022 characters survive, then the line break.
  EXPECT_EQ(log, "0:x=42\r\n0:" + std::string(1022, 'y') + "\r\n");
}

TEST_F(LogTest, WideFormatIsConvertedToCp932) {
  // In the wide format %s takes wide text and %hs takes narrow text.
  WriteLogFmtW(u"%s:%d %hs", u"ソフト", 7, "ok");
  EXPECT_EQ(ReadLog(), "0:\x83\x5C\x83\x74\x83\x67:7 ok\r\n");
}

TEST_F(LogTest, OpeningStartsANewFile) {
  WriteLog("old\n");
  AdvanceMs(100);
  OpenLogFile();
  AdvanceMs(1);
  WriteLog("new\n");
  EXPECT_EQ(ReadLog(), "1:new\r\n");
}

TEST_F(LogTest, DatedFileName) {
  g_log.datedName = 1;
  OpenLogFile();
  // Cleared at once, but the open file keeps its dated name until the OpenLogFile at the end.
  g_log.datedName = 0;
  std::string name = g_log.fileName;
  int y, mo, d, h, mi, s;
  ASSERT_EQ(std::sscanf(name.c_str(), "Log%d_%d_%d_%d_%d_%d.txt", &y, &mo, &d, &h, &mi, &s), 6) << name;
  EXPECT_GE(y, 2020);
  char rebuilt[64];
  // Rebuilt from the parsed numbers without padding, so a month written as 03 would come back as 3
  // and differ.
  std::snprintf(rebuilt, sizeof rebuilt, "Log%d_%d_%d_%d_%d_%d.txt", y, mo, d, h, mi, s);
  EXPECT_EQ(name, rebuilt);  // no leading zeros
  WriteLog("dated\n");
  EXPECT_EQ(ReadLog(name.c_str()), "0:dated\r\n");
  OpenLogFile();
}

}  // namespace
