// The character ring, the edit rules of key-input fields and the IME message
// handling (over a scripted input context).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/libraries.h"
#include "engine/base/memory.h"
#include "engine/base/system_state.h"
#include "engine/base/text.h"
#include "engine/input/char_input.h"
#include "engine/input/ime.h"
#include "engine/input/input_core.h"
#include "engine/input/key_input.h"
#include "engine/start/window_proc.h"
#include "engine/window/main_window.h"
#include "engine/window/system_info.h"
#include "platform/ime/ime.h"
#include "tests/base/log_fixture.h"

namespace zt {
namespace {

// "表" is 95 5C in cp932: its trail byte is a backslash.
const std::string kHyou = "表";

void PushAll(const std::string& bytes) {
  // The cast keeps bytes from 0x80 up positive where char is signed. A failed assertion leaves
  // only this helper, and the calling test runs on.
  for (char c : bytes) ASSERT_EQ(PushCharBuffer(static_cast<unsigned char>(c)), 0);
}

class CharRing : public ::testing::Test {
 protected:
  void SetUp() override {
    // The character set decides which bytes count as lead bytes when the ring is read, so it is
    // set before anything is pushed.
    SystemCore().charSet = kCharSetShiftJis;
    InitCharBuffer();
  }
};

TEST_F(CharRing, HoldsAtMost1024Bytes) {
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(PushCharBuffer('a'), 0) << i;
  EXPECT_TRUE(IsCharBufferFull());
  // The byte that does not fit is refused and leaves the 1024 stored ones alone, as the count
  // below shows.
  EXPECT_EQ(PushCharBuffer('b'), -1);
  unsigned char c[2];
  int taken = 0;
  // A second argument of 1 takes the character out, 0 only looks at it; the result is its length
  // in bytes, or 0 when no whole character is there.
  while (PopCharBuffer(c, 1) == 1) {
    ASSERT_EQ(c[0], 'a');
    ++taken;
  }
  EXPECT_EQ(taken, 1024);
  // The indices wrap: the ring keeps working across its end.
  for (int round = 0; round < 3; ++round) {
    PushAll("xyz");
    std::string out;
    while (PopCharBuffer(c, 1) == 1) out += static_cast<char>(c[0]);
    EXPECT_EQ(out, "xyz");
  }
}

TEST_F(CharRing, ALeadByteWaitsForItsTrailByte) {
  PushAll(kHyou.substr(0, 1));
  unsigned char c[2] = {0, 0};
  // The lone lead byte is neither returned nor dropped: it must still be there to pair with the
  // byte pushed next.
  EXPECT_EQ(PopCharBuffer(c, 1), 0);
  PushAll(kHyou.substr(1));
  EXPECT_EQ(PopCharBuffer(c, 0), 2);  // a peek leaves it
  EXPECT_EQ(PopCharBuffer(c, 1), 2);
  // Needs the literal compiled as two cp932 bytes; in another execution character set the substr
  // calls above would split it elsewhere.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c), 2), kHyou);
  EXPECT_EQ(PopCharBuffer(c, 1), 0);
}

TEST(CharInputCodes, NineKeyControlCodes) {
  std::vector<int> codes;
  for (int b = 0; b < 256; ++b)
    if (IsKeyControlCode(static_cast<unsigned char>(b))) codes.push_back(b);
  // The loop runs upwards, so the expected codes have to be in rising order. Backspace 0x08, tab
  // 0x09, enter 0x0D, paste 0x16 and escape 0x1B are not among them.
  EXPECT_EQ(codes, (std::vector<int>{0x10, 0x15, 0x17, 0x19, 0x1A, 0x1C, 0x1D, 0x1E, 0x1F}));
}

TEST(CharInputCodes, CountCharsInBytes) {
  SystemCore().charSet = kCharSetShiftJis;
  struct Case {
    std::string text;
    int bytes;
    // A character counts as soon as its first byte lies inside the limit. In the last case the
    // second double-byte character starts at byte 3 of a limit of 4, so it counts although its
    // trail byte lies outside. A limit beyond the end of the text stops at the terminator.
    int chars;
  } cases[] = {
      // clang-format off
      {kHyou + "A", 3, 2}, {kHyou + "A", 10, 2}, {kHyou + "A", 1, 1}, {kHyou + "A", 2, 1},
      {"ABC", 0, 0},       {"", 5, 0},           {"A" + kHyou + kHyou, 4, 3},
      // clang-format on
  };
  for (const Case& c : cases) EXPECT_EQ(CountCharsInBytes(c.text.c_str(), c.bytes), c.chars) << c.bytes;
}

// The start fills the ring's block with the key-input defaults: the fifteen
// colours of fields, compositions and candidates, the cursor blink, and no
// active field.
TEST(CharInputDefaults, TheStartSetsTheFifteenColoursAndTheCursor) {
  // Fills the block with a value that is none of the defaults, so a field the start forgets to set
  // fails its check rather than passing on a leftover zero.
  std::memset(&InputCore().text, 0x5A, sizeof InputCore().text);
  InitCharBuffer();
  const uint32_t rgb[kKeyInputColorCount][3] = {
      // clang-format off
      {255, 255, 255}, {255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {255, 255, 255},
      {255, 0, 0},     {255, 255, 20},  {0, 0, 0},     {0, 0, 0},     {0, 0, 0},
      {255, 255, 0},   {0, 0, 0},       {255, 255, 255}, {0, 0, 0},   {128, 128, 128},
      // clang-format on
  };
  // Colours are packed as 0x00RRGGBB: the third one, {255, 255, 0}, becomes 0xFFFF00.
  for (int i = 0; i < kKeyInputColorCount; ++i)
    EXPECT_EQ(InputCore().text.colors[i], rgb[i][0] << 16 | rgb[i][1] << 8 | rgb[i][2]) << i;
  EXPECT_EQ(InputCore().text.blinkInterval, 500);
  EXPECT_EQ(InputCore().text.cursorVisible, 1);
  EXPECT_EQ(InputCore().text.extraColorIndex, -1);
  EXPECT_EQ(InputCore().text.activeHandle, -1);
  EXPECT_EQ(InputCore().text.readIndex, 0);
  EXPECT_EQ(InputCore().text.writeIndex, 0);
}

// The window procedure's part: which key and character messages reach the ring.
TEST(CharInputCodes, WindowProcedureFillsTheRing) {
  SystemCore().charSet = kCharSetShiftJis;
  InitCharBuffer();
  MainWindowProc(nullptr, plat::WM_CHAR, 10, 0);    // line feed as carriage return
  MainWindowProc(nullptr, plat::WM_CHAR, 2, 0);     // ignored
  MainWindowProc(nullptr, plat::WM_CHAR, 0x16, 0);  // paste
  MainWindowProc(nullptr, plat::WM_CHAR, 'q', 0);
  MainWindowProc(nullptr, plat::WM_KEYDOWN, plat::VK_DELETE, 0);
  MainWindowProc(nullptr, plat::WM_KEYDOWN, 'A', 0);  // no character of its own
  MainWindowProc(nullptr, plat::WM_KEYDOWN, plat::VK_NEXT, 0);
  std::string got;
  unsigned char c[2];
  while (PopCharBuffer(c, 1) > 0) got += static_cast<char>(c[0]);
  // Delete arrives as 0x10 and page down as 0x15, both from key-down messages, while the line feed
  // has become 0x0D. The code 2 and the key-down of 'A' leave nothing; a letter enters through its
  // character message.
  EXPECT_EQ(got, std::string("\x0D\x16q\x10\x15"));
}

// ---------------------------------------------------------------- edit rules

bool g_shift = false;
// Stands in for the keyboard: two key codes read as held while g_shift is set, and every other
// code reads as up.
int ShiftQuery(int key) { return g_shift && (key == 0x2A || key == 0x36); }

// Bytes pushed together before one update, with the shift state that holds for all of them.
struct Key {
  std::string bytes;
  bool shift;
};
Key K(const std::string& bytes) { return {bytes, false}; }
Key S(const std::string& bytes) { return {bytes, true}; }
// These are std::string objects so that the table can join them with +. They have to stay above
// kEditCases: objects in one source file are built from top to bottom, and the table copies them
// while it is built.
const std::string kBack = "\x08", kEnter = "\x0D", kDel = "\x10", kEsc = "\x1B", kHome = "\x1A", kEnd = "\x19",
                  kRight = "\x1C", kLeft = "\x1D", kTab = "\x09", kUp = "\x1E", kPageUp = "\x17";

// The table fills this by position and leaves out trailing members, which then take the defaults
// here. {"12", 2, 16, -1, -1, 0, 0, 1} therefore sets digits, the eighth member; a member added or
// moved would shift the meaning of the rows. Cursor, lengths and selection are counted in bytes,
// with -1 for no selection.
struct Field {
  std::string text;
  int cursor;
  int maxLength = 16;
  int selStart = -1, selEnd = -1;
  int escapeCancels = 0, singleByte = 0, digits = 0, doubleByte = 0;
};
// Also filled by position. A row that gives only text and cursor expects no selection and a field
// still being edited.
struct Result {
  std::string text;
  int cursor;
  int selStart = -1, selEnd = -1;
  int ended = 0, cancelled = 0;
};
struct EditCase {
  const char* name;
  Field field;
  std::vector<Key> keys;
  Result expect;
};

class KeyInputEdit : public ::testing::TestWithParam<EditCase> {
 protected:
  void SetUp() override {
    SystemCore().charSet = kCharSetShiftJis;
    InitCharBuffer();
    SetKeyDownQuery(ShiftQuery);
  }
  void TearDown() override {
    // The fields and the key query are global, so both are cleared here, or the next test would
    // start with an active field or a simulated shift key.
    RemoveAllKeyInputs();
    SetKeyDownQuery(nullptr);
    g_shift = false;
  }
};

TEST_P(KeyInputEdit, Rule) {
  const EditCase& c = GetParam();
  const Field& f = c.field;
  int h = MakeKeyInput(f.maxLength, f.escapeCancels, f.singleByte, f.digits, f.doubleByte);
  ASSERT_GE(h, 0);
  KeyInputRecord* r = GetKeyInputRecord(h);
  // The starting state is written straight into the record instead of being typed, which lets a
  // row begin with any cursor and selection. The extra byte copies the terminator, and the length
  // has to be set by hand to match.
  std::memcpy(r->text, f.text.c_str(), f.text.size() + 1);
  r->length = static_cast<int>(f.text.size());
  r->cursor = f.cursor;
  r->selectStart = f.selStart;
  r->selectEnd = f.selEnd;
  ASSERT_EQ(SetActiveKeyInput(h), 0);
  // One update for each entry: shift can change between entries, and a character split over two
  // entries meets an update while only its lead byte is in the ring.
  for (const Key& k : c.keys) {
    g_shift = k.shift;
    PushAll(k.bytes);
    ASSERT_EQ(UpdateKeyInputs(), 0);
  }
  EXPECT_EQ(std::string(r->text), c.expect.text);
  EXPECT_EQ(r->length, static_cast<int>(c.expect.text.size()));
  EXPECT_EQ(r->cursor, c.expect.cursor);
  EXPECT_EQ(r->selectStart, c.expect.selStart);
  EXPECT_EQ(r->selectEnd, c.expect.selEnd);
  EXPECT_EQ(r->ended, c.expect.ended);
  EXPECT_EQ(r->cancelled, c.expect.cancelled);
  // A field that ends gives up being the active one, but its record stays readable until the
  // handle is removed.
  EXPECT_EQ(InputCore().text.activeHandle, c.expect.ended ? -1 : h);
}

// In FullFieldDoubleByteMakesRoom, "AB" has a limit of 3 and two bytes come in: 'B' is dropped,
// the cursor falls back from 2 to 1, and the insertion moves it to 3.
// BackspaceAfterATrailBackslash holds 95 5C 5C: the first backspace must take only the last byte
// and the second both others, so the edit cannot judge a character by the byte before the cursor
// alone. A selection starts where the cursor was and ends where it went, so the end may be
// smaller: shift and home from 3 give 3 and 0.
const EditCase kEditCases[] = {
    {"DigitsMinusAfterTheStartIsRefused", {"12", 2, 16, -1, -1, 0, 0, 1}, {K("-")}, {"12", 2}},
    {"DigitsMinusAtTheStart", {"12", 0, 16, -1, -1, 0, 0, 1}, {K("-")}, {"-12", 1}},
    {"DigitsSecondPointIsRefused", {"1.5", 3, 16, -1, -1, 0, 0, 1}, {K(".")}, {"1.5", 3}},
    {"DigitsFirstPoint", {"12", 2, 16, -1, -1, 0, 0, 1}, {K("."), K("5")}, {"12.5", 4}},
    {"DigitsRefuseLetters", {"1", 1, 16, -1, -1, 0, 0, 1}, {K("a"), K(kHyou)}, {"1", 1}},
    {"FullFieldLastCharacterGivesWay", {"ABCD", 0, 4}, {K("x")}, {"xABC", 1}},
    {"FullFieldCursorAtEndFollows", {"ABCD", 4, 4}, {K("x")}, {"ABCx", 4}},
    {"FullFieldDoubleByteMakesRoom", {"AB", 2, 3}, {K(kHyou)}, {"A" + kHyou, 3}},
    {"DoubleByteLongerThanTheFieldIsRefused", {"A", 1, 1}, {K(kHyou)}, {"A", 1}},
    {"ShiftHomeSelectsThenDeleteRemoves", {"ABCDE", 3}, {S(kHome), K(kDel)}, {"DE", 0}},
    {"ShiftHomeSelects", {"ABCDE", 3}, {S(kHome)}, {"ABCDE", 0, 3, 0}},
    {"ShiftEndThenTypingReplaces", {"ABCD", 1}, {S(kEnd), K("x")}, {"Ax", 2}},
    {"EndClearsTheSelection", {"ABC", 2, 16, 0, 2}, {K(kEnd)}, {"ABC", 3}},
    {"HomeMovesToZero", {"ABC", 2}, {K(kHome)}, {"ABC", 0}},
    {"BackspaceRemovesADoubleByteCharacter", {"A" + kHyou, 3}, {K(kBack)}, {"A", 1}},
    {"BackspaceAfterATrailBackslash", {kHyou + "\\", 3}, {K(kBack), K(kBack)}, {"", 0}},
    {"BackspaceAtZeroDoesNothing", {"AB", 0}, {K(kBack)}, {"AB", 0}},
    {"BackspaceDeletesTheSelection", {"ABCD", 3, 16, 1, 3}, {K(kBack)}, {"AD", 1}},
    {"DeleteRemovesTheLeadAndTrail", {kHyou + "A", 0}, {K(kDel)}, {"A", 0}},
    {"DeleteAtTheEndDoesNothing", {"AB", 2}, {K(kDel)}, {"AB", 2}},
    {"LeftAndRightStepOverDoubleBytes", {kHyou + "A", 2}, {K(kLeft), K(kLeft), K(kRight)}, {kHyou + "A", 2}},
    {"RightStopsAtTheEnd", {"A", 0}, {K(kRight), K(kRight)}, {"A", 1}},
    {"ShiftRightSelectsFromTheOldCursor", {kHyou + "A", 0}, {S(kRight), S(kRight)}, {kHyou + "A", 3, 0, 3}},
    {"LeftWithoutShiftClearsTheSelection", {"ABC", 2, 16, 0, 2}, {K(kLeft)}, {"ABC", 1}},
    {"EnterEndsTheField", {"AB", 2}, {K("C" + kEnter + "D")}, {"ABC", 3, -1, -1, 1, 0}},
    {"EscapeCancelsWhenAllowed", {"AB", 2, 16, -1, -1, 1}, {K(kEsc + "C")}, {"AB", 2, -1, -1, 1, 1}},
    {"EscapeIsIgnoredOtherwise", {"AB", 2}, {K(kEsc + "C")}, {"ABC", 3}},
    {"TabUpDownAreIgnored", {"AB", 1}, {K(kTab + kUp + "\x1F")}, {"AB", 1}},
    {"PageUpIsInsertedLikeACharacter", {"A", 1}, {K(kPageUp)}, {"A" + kPageUp, 2}},
    {"SingleByteOnlyRefusesDoubleBytes", {"", 0, 16, -1, -1, 0, 1}, {K(kHyou + "a")}, {"a", 1}},
    {"DoubleByteOnlyRefusesSingleBytes", {"", 0, 16, -1, -1, 0, 0, 0, 1}, {K("a" + kHyou)}, {kHyou, 2}},
    {"ALeadByteWaitsInTheRing", {"", 0}, {K("A" + kHyou.substr(0, 1)), K(kHyou.substr(1))}, {"A" + kHyou, 3}},
};

// The row name becomes part of the test name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, KeyInputEdit, ::testing::ValuesIn(kEditCases),
                         [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

TEST(KeyInputHandles, ValidationRemovalAndActiveField) {
  InitCharBuffer();
  EXPECT_EQ(MakeKeyInput(0, 0, 0, 0, 0), -1);
  int a = MakeKeyInput(8, 0, 0, 0, 0);
  int b = MakeKeyInput(8, 0, 0, 0, 0);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // The bits under this mask carry the handle's type. The low 16 bits are the slot, compared
  // further down when the slot is used again.
  EXPECT_EQ(a & 0x7C000000, 0x24000000);
  EXPECT_NE(a, b);
  EXPECT_EQ(UpdateKeyInputs(), 0);  // no active field
  ASSERT_EQ(SetActiveKeyInput(a), 0);
  // Removing the active field also clears the active handle, so the next update finds no field
  // instead of a stale one.
  EXPECT_EQ(RemoveKeyInputHandle(a), 0);
  EXPECT_EQ(InputCore().text.activeHandle, -1);
  EXPECT_EQ(RemoveKeyInputHandle(a), -1);  // stale
  EXPECT_EQ(SetActiveKeyInput(a), -1);
  int c = MakeKeyInput(8, 0, 0, 0, 0);  // the freed slot with a new check value
  EXPECT_EQ(c & 0xFFFF, a & 0xFFFF);
  // The slot is the same but the check value differs, which is how the old handle a is told from
  // the new one and refused.
  EXPECT_NE(c, a);
  EXPECT_EQ(GetKeyInputRecord(a), nullptr);
  InputCore().text.activeHandle = a;  // an active handle that went stale
  EXPECT_EQ(UpdateKeyInputs(), -1);
  // b and c already hold two places, so this fills the table exactly and the next creation has to
  // fail.
  for (int i = 0; i < kMaxKeyInputs - 2; ++i) ASSERT_GE(MakeKeyInput(4, 0, 0, 0, 0), 0);
  EXPECT_EQ(MakeKeyInput(4, 0, 0, 0, 0), -1);  // all 256 in use
  RemoveAllKeyInputs();
  EXPECT_EQ(InputCore().text.activeHandle, -1);
  EXPECT_EQ(GetKeyInputRecord(b), nullptr);
}

// ---------------------------------------------------------------- IME messages

// A scripted input context: what the IME reports, and what it was asked to do.
struct FakeIme {
  std::string composition;
  std::string result;
  int cursorBytes = 0;
  int clauseBytes = 0;
  int attributeBytes = 0;
  plat::DWORD candidateSize = 0;
  plat::BOOL open = 0;
  std::vector<std::string> calls;
};
FakeIme g_ime;
// Non-null, so the handler takes it for a real context; the candidate test finds the same value in
// its log line.
plat::HIMC const kContext = reinterpret_cast<plat::HIMC>(static_cast<uintptr_t>(0x4321));

plat::HIMC FakeGetContext(plat::HWND) { return kContext; }
plat::BOOL FakeRelease(plat::HWND, plat::HIMC) { return 1; }
plat::BOOL FakeGetOpen(plat::HIMC) { return g_ime.open; }
plat::BOOL FakeSetOpen(plat::HIMC, plat::BOOL open) {
  // Only recorded: g_ime.open keeps its value, so FakeGetOpen goes on answering what the test
  // scripted.
  g_ime.calls.push_back(open ? "open" : "close");
  return 1;
}
plat::BOOL FakeNotify(plat::HIMC, plat::DWORD action, plat::DWORD index, plat::DWORD) {
  g_ime.calls.push_back(action == plat::NI_COMPOSITIONSTR && index == plat::CPS_CANCEL ? "cancel" : "notify");
  return 1;
}
plat::BOOL FakeSetString(plat::HIMC, plat::DWORD index, const void* text, plat::DWORD length, const void*,
                         plat::DWORD) {
  g_ime.calls.push_back((index == plat::SCS_SETSTR ? "set:" : "?:") +
                        std::string(static_cast<const char*>(text), length));
  return 1;
}
plat::DWORD FakeCandidates(plat::HIMC, plat::DWORD, plat::CANDIDATELIST* list, plat::DWORD length) {
  // Follows the two-step protocol of the real call: the needed size is returned either way, and
  // the list is written only into a buffer large enough for it.
  if (list && length >= g_ime.candidateSize) std::memset(list, 0xAB, g_ime.candidateSize);
  return g_ime.candidateSize;
}
plat::LONG FakeGetString(plat::HIMC, plat::DWORD index, void* buffer, plat::DWORD length) {
  std::string data;
  switch (index) {
    case plat::GCS_COMPSTR: data = g_ime.composition; break;
    case plat::GCS_RESULTSTR: data = g_ime.result; break;
    // The cursor is the return value itself, a byte offset, and nothing goes into the buffer.
    case plat::GCS_CURSORPOS: return g_ime.cursorBytes;
    case plat::GCS_COMPCLAUSE: data.assign(static_cast<size_t>(g_ime.clauseBytes), '\0'); break;
    case plat::GCS_COMPATTR: data.assign(static_cast<size_t>(g_ime.attributeBytes), '\1'); break;
    default: return 0;
  }
  // A length of 0 asks for the size in bytes. Otherwise at most length bytes are copied and no
  // terminator is added, so ending the string is the caller's job.
  if (length == 0) return static_cast<plat::LONG>(data.size());
  size_t n = std::min<size_t>(data.size(), length);
  std::memcpy(buffer, data.data(), n);
  return static_cast<plat::LONG>(n);
}
plat::BOOL FakeEnableIme(plat::HWND, plat::BOOL enable) {
  g_ime.calls.push_back(enable ? "enable" : "disable");
  return 1;
}

template <class F>
void SetFn(LibraryFunction f, F* fn) {
  // The cast drops the function's type, so the compiler cannot notice a fake whose signature
  // differs from the one the engine calls through.
  g_libraries.function[f] = reinterpret_cast<plat::FARPROC>(fn);
}

class ImeMessages : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    SystemCore().charSet = kCharSetShiftJis;
    SystemCore().osCode = 0x109;
    InitCharBuffer();
    g_ime = FakeIme{};
    // The table is global. It is copied before the fakes go in and put back in TearDown, so later
    // tests get the real entries.
    saved_ = g_libraries;
    SetFn(kFnImmGetContext, FakeGetContext);
    SetFn(kFnImmReleaseContext, FakeRelease);
    SetFn(kFnImmGetOpenStatus, FakeGetOpen);
    SetFn(kFnImmSetOpenStatus, FakeSetOpen);
    SetFn(kFnImmNotifyIME, FakeNotify);
    SetFn(kFnImmGetCandidateListA, FakeCandidates);
    SetFn(kFnImmGetCompositionStringA, FakeGetString);
    SetFn(kFnImmSetCompositionStringA, FakeSetString);
    SetFn(kFnWINNLSEnableIME, FakeEnableIme);
  }
  void TearDown() override {
    // Switched off while the fakes are still installed, so the call ends up in FakeEnableIme and
    // not in a real library.
    EnableImeInput(0);
    g_libraries = saved_;
    LogTest::TearDown();
  }
  OptionalLibraryTable saved_;
  static plat::LRESULT Send(plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam) {
    return HandleImeMessage(nullptr, message, wParam, lParam);
  }
  static std::string Ring() {
    std::string out;
    unsigned char c[2];
    // Stops at the first 0, which means an empty ring or a lone lead byte.
    for (int n; (n = PopCharBuffer(c, 1)) > 0;) out.append(reinterpret_cast<char*>(c), static_cast<size_t>(n));
    return out;
  }
};

TEST_F(ImeMessages, CompositionStringCursorClausesAndAttributes) {
  EXPECT_EQ(Send(plat::WM_IME_STARTCOMPOSITION, 0, 0), 0);
  EXPECT_EQ(InputCore().text.composing, 1);
  EXPECT_EQ(InputCore().text.imeOpen, 1);  // Windows 7 opens with a composition
  g_ime.composition = "漢字A";
  // Four bytes are the two double-byte characters, so the cursor is expected as 2 characters. The
  // 12 clause bytes are three four-byte offsets, and there is one attribute for each of the 5 text
  // bytes.
  g_ime.cursorBytes = 4;
  g_ime.clauseBytes = 12;
  g_ime.attributeBytes = 5;
  EXPECT_EQ(Send(plat::WM_IME_COMPOSITION, 0, 0x8 | 0x80 | 0x20 | 0x10), 0);
  EXPECT_EQ(std::string(InputCore().text.composition), "漢字A");
  EXPECT_EQ(InputCore().text.compositionCursor, 2);
  EXPECT_EQ(InputCore().text.clauseCount, 3);
  EXPECT_EQ(InputCore().text.attributeLength, 5);
  EXPECT_EQ(Ring(), "");

  // The result goes into the ring; what is left of the composition is read again.
  g_ime.result = "確定";
  g_ime.composition = "";
  // Only the result is flagged here, yet the composition has to be read again: otherwise the text
  // committed just now would stay on display as well.
  EXPECT_EQ(Send(plat::WM_IME_COMPOSITION, 0, 0x800), 0);
  EXPECT_EQ(Ring(), "確定");
  EXPECT_STREQ(InputCore().text.composition, "");

  g_ime.composition = "次";
  Send(plat::WM_IME_COMPOSITION, 0, 0x8);
  EXPECT_EQ(Send(plat::WM_IME_ENDCOMPOSITION, 0, 0), 0);
  EXPECT_STREQ(InputCore().text.composition, "");
  EXPECT_EQ(InputCore().text.composing, 0);
  EXPECT_EQ(InputCore().text.imeOpen, 0);
}

TEST_F(ImeMessages, LongIMEStringsStayInsideTheirBuffers) {
  g_ime.composition.assign(5000, 'c');
  g_ime.result.assign(3000, 'r');
  g_ime.clauseBytes = 9000;
  g_ime.attributeBytes = 9000;
  Send(plat::WM_IME_COMPOSITION, 0, 0x8 | 0x20 | 0x10);
  // The text keeps one byte for its terminator. Attributes are plain bytes without one, so they
  // may fill their buffer to the end, and clauses are counted in units of four bytes.
  EXPECT_EQ(std::strlen(InputCore().text.composition), static_cast<size_t>(kCompositionBufferSize - 1));
  EXPECT_EQ(InputCore().text.clauseCount, kClauseBufferSize / 4);
  EXPECT_EQ(InputCore().text.attributeLength, kCompositionBufferSize);
  Send(plat::WM_IME_COMPOSITION, 0, 0x800);
  // The result has 3000 bytes; once the ring is full the remaining 1976 are dropped.
  EXPECT_EQ(Ring(), std::string(1024, 'r'));  // what the ring holds
}

TEST_F(ImeMessages, CandidateListsAreKeptAndFreed) {
  g_ime.candidateSize = 0;
  EXPECT_EQ(Send(plat::WM_IME_NOTIFY, plat::IMN_OPENCANDIDATE, 0), 0);
  EXPECT_EQ(InputCore().text.candidates, nullptr);
  // A size of 0 stores no list and writes a log line with the window, null here, and the context
  // from FakeGetContext.
  EXPECT_NE(ReadLog().find("漢字変換候補のデータサイズが０でした  DefHWND:0 IMC:4321\r\n"), std::string::npos);

  g_ime.candidateSize = 64;
  for (plat::WPARAM code : {plat::IMN_OPENCANDIDATE, plat::IMN_CHANGECANDIDATE, plat::IMN_SETCANDIDATEPOS}) {
    EXPECT_EQ(Send(plat::WM_IME_NOTIFY, code, 0), 0);
    ASSERT_NE(InputCore().text.candidates, nullptr);
    EXPECT_EQ(InputCore().text.candidateSize, 64);
    // The fake writes only when offered the full 64 bytes, so the last byte proves that the buffer
    // had the whole size. Each message in the loop replaces the list of the one before.
    EXPECT_EQ(static_cast<unsigned char*>(InputCore().text.candidates)[63], 0xAB);
  }
  EXPECT_EQ(Send(plat::WM_IME_NOTIFY, plat::IMN_CLOSECANDIDATE, 0), 0);
  EXPECT_EQ(InputCore().text.candidates, nullptr);
  EXPECT_EQ(InputCore().text.candidateSize, 0);
}

TEST_F(ImeMessages, RefreshAfterActivationRestoresTheComposition) {
  EnableImeInput(1);
  EXPECT_EQ(g_ime.calls, std::vector<std::string>{"enable"});
  g_ime.calls.clear();
  InputCore().text.imeOpen = 1;
  std::strcpy(InputCore().text.composition, "変換中");
  RequestImeRefresh();
  EXPECT_EQ(InputCore().text.imeRefreshStep, ImeRefreshStep::kCancelComposition);
  // One update runs all the steps: the composition is cancelled, the IME closed and opened again,
  // and the saved text handed back. The text must be kept aside before the cancel, or there would
  // be nothing left to restore.
  EXPECT_EQ(UpdateKeyInputs(), 0);
  EXPECT_EQ(InputCore().text.imeRefreshStep, ImeRefreshStep::kIdle);
  EXPECT_EQ(g_ime.calls, (std::vector<std::string>{"cancel", "close", "open", "open", "set:変換中"}));

  // Closed, or not enabled through the engine: nothing to restore.
  InputCore().text.imeOpen = 0;
  RequestImeRefresh();
  EXPECT_EQ(InputCore().text.imeRefreshStep, ImeRefreshStep::kIdle);
}

TEST_F(ImeMessages, SwitchingOffDropsTheCompositionAndTheLastFieldSwitchesOff) {
  EnableImeInput(1);
  EnableImeInput(1);  // no change, no call
  g_ime.candidateSize = 16;
  Send(plat::WM_IME_NOTIFY, plat::IMN_OPENCANDIDATE, 0);
  std::strcpy(InputCore().text.composition, "途中");
  InputCore().text.composing = 1;
  int h = MakeKeyInput(8, 0, 0, 0, 0);
  // With no field left there is nothing to type into, so the removal switches the IME off, and
  // that in turn frees the candidates and clears the composition.
  EXPECT_EQ(RemoveKeyInputHandle(h), 0);  // the last field
  EXPECT_EQ(g_ime.calls, (std::vector<std::string>{"enable", "disable"}));
  EXPECT_EQ(InputCore().text.imeEnabled, 0);
  EXPECT_EQ(InputCore().text.candidates, nullptr);
  EXPECT_STREQ(InputCore().text.composition, "");
  EXPECT_EQ(InputCore().text.composing, 0);
}

TEST_F(ImeMessages, CompositionLimitCutsWholeCharacters) {
  int h = MakeKeyInput(6, 0, 0, 0, 0);
  KeyInputRecord* r = GetKeyInputRecord(h);
  std::strcpy(r->text, "ABC");
  r->length = 3;
  SetActiveKeyInput(h);
  std::strcpy(InputCore().text.composition, "漢字A");
  // The first character takes 2 bytes and the second would make 4, so the cut comes after 2 and
  // one byte of room stays unused. The shortened text is sent back to the IME so that both sides
  // agree.
  InputCore().text.limitCompositionToRoom = 1;  // room for 3 bytes
  UpdateKeyInputs();
  EXPECT_STREQ(InputCore().text.composition, "漢");
  EXPECT_EQ(g_ime.calls, std::vector<std::string>{"set:漢"});
  RemoveAllKeyInputs();
}

}  // namespace
}  // namespace zt
