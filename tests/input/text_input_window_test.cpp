// Text input through a running engine (run under xvfb-run): SDL's text and
// editing events and key presses, pushed through the window family's knobs,
// reach the character ring and the composition; the clipboard round trip.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/base/log.h"
#include "engine/base/system_state.h"
#include "engine/input/char_input.h"
#include "engine/input/ime.h"
#include "engine/input/input_core.h"
#include "engine/input/key_input.h"
#include "engine/start/lifecycle.h"
#include "engine/window/main_window.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_state.h"
#include "platform/kernel/knobs.h"
#include "platform/kernel/path.h"
#include "platform/window/knobs.h"
#include "tests/fast_vblank.h"
#include "tests/settle_window.h"
#include "tests/test_util.h"
#include "tests/wait_until.h"

namespace zt {
namespace {

const char* U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

class TextInputWindow : public ::testing::Test {
 protected:
  test::FastVerticalBlank fastBlank_;
  void SetUp() override {
    SystemCore() = SystemState{};
    WindowCore() = WindowState{};
    g_log.disabled = 0;
    SetLogDirectory(dir_.windows().c_str());
    std::string title = "ZtTextInputTest" + std::to_string(getpid());
    SetWindowTitle(title.c_str());
    ChangeWindowMode(1);
    ASSERT_EQ(InitEngine(), 0);
    ASSERT_TRUE(test::SettleMainWindow());
    Ring();  // whatever the start left
  }
  void TearDown() override {
    plat::knobs::SetManualClock(false);
    EndEngine();
  }
  // Message passes until none is waiting: a pushed event is in SDL's queue
  // at once, and what its messages post is taken in the same passes.
  static void Pump() {
    ASSERT_TRUE(test::WaitUntil([] {
      ProcessWindowMessages();
      plat::MSG msg;
      return !plat::PeekMessageA(&msg, nullptr, 0, 0, plat::PM_NOREMOVE);
    }));
  }
  static std::string Ring() {
    std::string out;
    unsigned char c[2];
    for (int n; (n = PopCharBuffer(c, 1)) > 0;) out.append(reinterpret_cast<char*>(c), static_cast<size_t>(n));
    return out;
  }
  static void Key(plat::WPARAM virtualKey) {
    plat::knobs::PushKey(GetMainWindowHwnd(), virtualKey, true);
    plat::knobs::PushKey(GetMainWindowHwnd(), virtualKey, false);
  }
  std::string Log() { return test::ReadFileText(dir_.File("Log.txt")); }
  test::TempFolder dir_{"zt_text_input"};
};

TEST_F(TextInputWindow, WithTheImeOffTypedTextAndEditingKeysReachTheRing) {
  plat::HWND w = GetMainWindowHwnd();
  EXPECT_EQ(InputCore().text.imeEnabled, 0);
  plat::knobs::PushTextInput(w, U8(u8"aあ"));
  plat::knobs::PushTextEditing(w, U8(u8"にほん"), 3, 0);  // the IME is off for the window
  Pump();
  EXPECT_EQ(Ring(), "aあ");
  EXPECT_EQ(InputCore().text.composing, 0);
  EXPECT_STREQ(InputCore().text.composition, "");

  // Keys that SDL types nothing for.
  Key(plat::VK_BACK);
  Key(plat::VK_TAB);
  Key(plat::VK_RETURN);
  Key(plat::VK_ESCAPE);
  Key(plat::VK_DELETE);
  Key(plat::VK_LEFT);
  Key(plat::VK_HOME);
  Pump();
  EXPECT_EQ(Ring(), std::string("\x08\x09\x0D\x1B\x10\x1D\x1A"));
  SDL_SetModState(KMOD_LCTRL);
  Key('C');
  Key('V');
  Key('X');
  Pump();
  SDL_SetModState(KMOD_NONE);
  EXPECT_EQ(Ring(), std::string("\x03\x16\x18"));
}

TEST_F(TextInputWindow, EditingEventsBecomeTheCompositionAndTextItsResult) {
  plat::HWND w = GetMainWindowHwnd();
  ASSERT_EQ(EnableImeInput(1), 0);
  plat::knobs::PushTextEditing(w, U8(u8"にほんご"), 2, 0);
  Pump();
  EXPECT_EQ(InputCore().text.composing, 1);
  EXPECT_EQ(std::string(InputCore().text.composition), "にほんご");
  EXPECT_EQ(InputCore().text.compositionCursor, 2);
  EXPECT_EQ(InputCore().text.clauseCount, 0);  // SDL has no clauses or attributes
  EXPECT_EQ(InputCore().text.attributeLength, 0);
  EXPECT_EQ(Ring(), "");

  // Longer than one SDL event holds.
  const char8_t* longText = u8"とてもながいへんかんちゅうのもじれつです";
  plat::knobs::PushTextEditing(w, U8(longText), 20, 0);
  Pump();
  EXPECT_EQ(std::string(InputCore().text.composition), "とてもながいへんかんちゅうのもじれつです");
  EXPECT_EQ(InputCore().text.compositionCursor, 20);

  plat::knobs::PushTextInput(w, U8(u8"日本語"));
  Pump();
  EXPECT_EQ(Ring(), "日本語");
  EXPECT_EQ(InputCore().text.composing, 0);
  EXPECT_STREQ(InputCore().text.composition, "");

  // A composition given up: nothing typed.
  plat::knobs::PushTextEditing(w, U8(u8"か"), 1, 0);
  plat::knobs::PushTextEditing(w, "", 0, 0);
  Pump();
  EXPECT_EQ(InputCore().text.composing, 0);
  EXPECT_EQ(Ring(), "");

  // No candidate list and a closed IME: the engine's paths for that.
  plat::SendMessageA(w, plat::WM_IME_NOTIFY, 5, 0);
  EXPECT_EQ(InputCore().text.candidates, nullptr);
  InputCore().text.imeOpen = 1;
  plat::SendMessageA(w, plat::WM_IME_NOTIFY, 8, 0);
  EXPECT_EQ(InputCore().text.imeOpen, 0);
  EXPECT_NE(Log().find("漢字変換候補のデータサイズが０でした  DefHWND:"), std::string::npos);
}

// One test for every clipboard use: the X clipboard is shared by all test
// processes on the display.
TEST_F(TextInputWindow, ShiftHeldOnTheKeyboardSelects) {
  int h = MakeKeyInput(100, 0, 0, 0, 0);
  ASSERT_EQ(SetActiveKeyInput(h), 0);
  KeyInputRecord* r = GetKeyInputRecord(h);
  std::strcpy(r->text, "ABCD");
  r->length = r->cursor = 4;
  // The engine reads the keyboard at most once per millisecond of its clock:
  // on the manual clock a millisecond passes between Shift and the arrows.
  plat::knobs::SetManualClock(true);
  plat::knobs::PushKey(GetMainWindowHwnd(), plat::VK_SHIFT, true);
  Pump();
  plat::knobs::AdvanceManualClock(1000000);
  Key(plat::VK_LEFT);
  Key(plat::VK_LEFT);
  Pump();
  plat::knobs::PushKey(GetMainWindowHwnd(), plat::VK_SHIFT, false);
  Pump();
  EXPECT_EQ(r->cursor, 2);
  EXPECT_EQ(std::min(r->selectStart, r->selectEnd), 2);
  EXPECT_EQ(std::max(r->selectStart, r->selectEnd), 4);
  RemoveKeyInputHandle(h);
}

TEST_F(TextInputWindow, ClipboardRoundTripCopyCutAndBoundedPaste) {
  ASSERT_EQ(WriteClipboardText("日本語ABC"), 0);
  char* utf8 = SDL_GetClipboardText();
  EXPECT_STREQ(utf8, U8(u8"日本語ABC"));
  SDL_free(utf8);
  char text[64];
  ASSERT_EQ(ReadClipboardText(text), 0);
  EXPECT_STREQ(text, "日本語ABC");
  EXPECT_EQ(ReadClipboardText(nullptr), 9 + 2);  // data size (with its terminator) plus 1
  ASSERT_EQ(ReadClipboardText(text, 4), 0);      // room for 3 bytes: one whole character
  EXPECT_STREQ(text, "日");
  EXPECT_EQ(ReadClipboardText(text, 0), -1);

  int h = MakeKeyInput(4000, 0, 0, 0, 0);
  ASSERT_EQ(SetActiveKeyInput(h), 0);
  KeyInputRecord* r = GetKeyInputRecord(h);
  std::strcpy(r->text, "HELLO");
  r->length = 5;
  r->cursor = 5;
  r->selectStart = 1;
  r->selectEnd = 3;
  PushCharBuffer(0x03);  // copy
  UpdateKeyInputs();
  ASSERT_EQ(ReadClipboardText(text, sizeof text), 0);
  EXPECT_STREQ(text, "EL");
  r->selectStart = 3;
  r->selectEnd = 5;
  PushCharBuffer(0x18);  // cut
  UpdateKeyInputs();
  EXPECT_STREQ(r->text, "HEL");
  ASSERT_EQ(ReadClipboardText(text, sizeof text), 0);
  EXPECT_STREQ(text, "LO");

  // A paste holding the paste character pastes once.
  SDL_SetClipboardText(
      "A\x16"
      "B");
  PushCharBuffer(0x16);
  EXPECT_EQ(UpdateKeyInputs(), 0);
  EXPECT_STREQ(r->text, "HELAB");
  EXPECT_EQ(Ring(), "");

  // A paste longer than the ring: as much as the ring holds.
  std::string longText(3000, 'x');
  SDL_SetClipboardText(longText.c_str());
  r->text[0] = '\0';
  r->length = r->cursor = 0;
  PushCharBuffer(0x16);
  UpdateKeyInputs();
  EXPECT_EQ(r->length, 1024);
  RemoveKeyInputHandle(h);
}

}  // namespace
}  // namespace zt
