// Engine input with a real window (run under xvfb-run): keys pushed through
// the window family's knob, joypads from SDL's virtual joysticks, and time
// from the manual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ZtLib.h"
#include "engine/base/log.h"
#include "engine/base/system_state.h"
#include "engine/input/input.h"
#include "engine/input/input_core.h"
#include "engine/start/lifecycle.h"
#include "engine/window/main_window.h"
#include "engine/window/screen_mode.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_state.h"
#include "platform/input/knobs.h"
#include "platform/kernel/knobs.h"
#include "platform/kernel/path.h"
#include "platform/window/knobs.h"
#include "tests/fast_vblank.h"
#include "tests/platform/virtual_pad.h"
#include "tests/test_util.h"

namespace zt {
namespace {

using Rumble = std::pair<Uint16, Uint16>;

// A fresh engine in window mode with its log in a folder of its own, on the
// manual clock once started. Pads are attached before the start, as the engine looks for
// them while it starts.
class EngineInput : public ::testing::Test {
 protected:
  // Declared first, so it exists before the folder and the pads and is destroyed after them.
  test::FastVerticalBlank fastBlank_;
  void SetUp() override {
    // The engine's state is global and outlives a test, so each test starts from default values.
    // Settings that a test changes before Start() must come after this.
    SystemCore() = SystemState{};
    WindowCore() = WindowState{};
    InputCore().devices = InputState{};
    g_log.disabled = 0;
    SetLogDirectory(dir_.windows().c_str());
  }
  void TearDown() override {
    // The engine ends while its pads are still attached; only then are they removed and the clock
    // and DirectInput switches put back for the next test.
    EndEngine();
    pads_.clear();
    plat::knobs::SetManualClock(false);
    plat::knobs::SetDirectInputAvailable(true, true);
    InputCore().devices = InputState{};
  }
  int Start() {
    // The process number keeps window titles apart when several test processes run at the same
    // time.
    SetWindowTitle(("ZtInputTest" + std::to_string(getpid())).c_str());
    ChangeWindowMode(1);
    int result = InitEngine();
    plat::knobs::SetManualClock(true);  // after the start, which measures the processor clock
    // Lets the messages that came with the new window be handled before a test sends its own.
    for (int i = 0; i < 5; ++i) Step();
    return result;
  }
  VirtualPad& AddPad(int axes, int buttons, bool rumble) {
    pads_.push_back(std::make_unique<VirtualPad>(axes, buttons, 0, rumble));
    // An EXPECT, because a fatal assertion cannot be used in a function that returns a value. The
    // returned reference stays valid when more pads are added, since the vector moves only the
    // pointers.
    EXPECT_TRUE(pads_.back()->ok());
    return *pads_.back();
  }
  // One frame: a millisecond passes and messages are processed.
  static void Step(int ms = 1) {
    // The clock counts in millionths of a millisecond. The cast comes before the multiplication
    // because Step(100000) makes 100000000000, too much for 32 bits.
    plat::knobs::AdvanceManualClock(static_cast<uint64_t>(ms) * 1000000u);
    ProcessWindowMessages();
  }
  void Key(plat::WPARAM virtualKey, bool down) {
    // The key is only queued here; the step after it processes the message, and from then on the
    // engine sees the change.
    plat::knobs::PushKey(GetMainWindowHwnd(), virtualKey, down);
    Step();
  }
  std::string Log() { return test::ReadFileText(dir_.File("Log.txt")); }
  // Takes a slot counted from 0, while the input types count pads from 1, hence the type - 1 in
  // the tests.
  static JoypadRecord& Pad(int index) { return InputCore().devices.run.pads[index]; }

  test::TempFolder dir_{"zt_input"};
  std::vector<std::unique_ptr<VirtualPad>> pads_;
};

// ---------------------------------------------------------------- keyboard

TEST_F(EngineInput, KeysOfPadOneGiveTheirBits) {
  ASSERT_EQ(Start(), 0);
  struct Case {
    plat::WPARAM virtualKey;
    int bits;
  } cases[] = {
      // clang-format off
      {plat::VK_DOWN, 0x1},      {plat::VK_NUMPAD0 + 2, 0x1}, {plat::VK_LEFT, 0x2}, {plat::VK_NUMPAD0 + 4, 0x2},
      {plat::VK_RIGHT, 0x4},     {plat::VK_NUMPAD0 + 6, 0x4}, {plat::VK_UP, 0x8},   {plat::VK_NUMPAD0 + 8, 0x8},
      {'Z', 0x10},               {'X', 0x20},                 {'C', 0x40},          {'A', 0x80},
      {'S', 0x100},              {'D', 0x200},                {'Q', 0x400},         {'W', 0x800},
      {plat::VK_ESCAPE, 0x1000}, {plat::VK_SPACE, 0x2000},    {'E', 0},             {plat::VK_RETURN, 0},
      // clang-format on
  };
  for (const Case& c : cases) {
    Key(c.virtualKey, true);
    // Keys count towards pad one only with the keyboard flag; the check after this one reads the
    // same pad without it and gets 0.
    EXPECT_EQ(GetPadButtonState(kInputTypeKeyboard | kInputTypePad1), c.bits) << c.virtualKey;
    EXPECT_EQ(GetPadButtonState(1), 0) << "no pad and no keyboard flag";
    Key(c.virtualKey, false);
    EXPECT_EQ(GetPadButtonState(kInputTypeKeyboard | kInputTypePad1), 0) << c.virtualKey;
  }
  // Held together, the bits add up.
  Key('Z', true);
  Key(plat::VK_DOWN, true);
  // 0x10 for Z and 0x1 for down.
  EXPECT_EQ(GetPadButtonState(kInputTypeKeyboard | kInputTypePad1), 0x11);
  Key('Z', false);
  Key(plat::VK_DOWN, false);
}

TEST_F(EngineInput, EscapeIsKeyOne) {
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(IsKeyDown(kKeyEscape), 0);
  Key(plat::VK_ESCAPE, true);
  EXPECT_EQ(IsKeyDown(kKeyEscape), 1);
  EXPECT_EQ(IsKeyDown(kKeyZ), 0);
  Key(plat::VK_ESCAPE, false);
  EXPECT_EQ(IsKeyDown(kKeyEscape), 0);
  // Codes outside the table read as not pressed.
  EXPECT_EQ(IsKeyDown(256), 0);
  EXPECT_EQ(IsKeyDown(-1), 0);
  EXPECT_NE(Log().find("キーコード 256 は範囲外です"), std::string::npos);
}

TEST_F(EngineInput, KeyboardThroughDirectInputWhenAsked) {
  // Has to be set before the start, which decides there whether to create the keyboard device.
  InputCore().devices.keyboardThroughDirectInput = 1;
  ASSERT_EQ(Start(), 0);
  ASSERT_NE(InputCore().devices.run.keyboard, nullptr);
  EXPECT_TRUE(test::InOrder(
      Log(), {"キーボードデバイスの初期化... 初期化成功\r\n", "DirectInput 関連の初期化は正常に終了しました\r\n"}));
  Key('Z', true);
  EXPECT_EQ(IsKeyDown(kKeyZ), 1);
  EXPECT_EQ(GetPadButtonState(kInputTypeKeyboard | kInputTypePad1), 0x10);
  Key('Z', false);
  EXPECT_EQ(IsKeyDown(kKeyZ), 0);
  Key(plat::VK_DOWN, true);
  EXPECT_EQ(IsKeyDown(kKeyDown), 1);
  Key(plat::VK_DOWN, false);
}

// ---------------------------------------------------------------- joypads

TEST_F(EngineInput, PadAxesHaveTheDeadZoneAndButtonsTheirBits) {
  VirtualPad& pad = AddPad(2, 12, false);
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(InputCore().devices.run.padCount, SDL_NumJoysticks());
  // Pad numbers start at 1, so the count is also the number of the last pad. A joystick already
  // present on the machine therefore does not get in the way.
  int type = InputCore().devices.run.padCount;  // the pad attached last
  struct Case {
    Sint16 x, y;
    int stickX, stickY;
    // The zone is 35 % of 32767, cut to 11468, and the rest of the travel is stretched over 0 to
    // 1000: 16383 gives 4915 * 1000 / 21299 = 230. A direction sets its bit once the axis leaves
    // the zone, and negative y is up.
    int bits;
  } cases[] = {
      // clang-format off
      {0, 0, 0, 0, 0},
      {11000, -11000, 0, 0, 0},              // inside the 35 % zone
      {16383, -16384, 230, -230, 0x4 | 0x8},  // (16383 - 11468) * 1000 / (32767 - 11468)
      {32767, -32768, 1000, -1000, 0x4 | 0x8},
      {-32768, 32767, -1000, 1000, 0x2 | 0x1},
      // clang-format on
  };
  for (const Case& c : cases) {
    pad.Axis(0, c.x);
    pad.Axis(1, c.y);
    Step();
    // 99 is a value no case expects, so an output that was not written shows up.
    int x = 99, y = 99;
    EXPECT_EQ(ReadPadStick(&x, &y, type), 0);
    EXPECT_EQ(x, c.stickX) << c.x;
    EXPECT_EQ(y, c.stickY) << c.y;
    EXPECT_EQ(GetPadButtonState(type), c.bits) << c.x;
  }
  pad.Axis(0, 0);
  pad.Axis(1, 0);
  pad.Button(0, true);
  pad.Button(11, true);
  Step();
  // Buttons follow the four direction bits: button 0 is bit 4 and button 11 is bit 15.
  EXPECT_EQ(GetPadButtonState(type), (1 << 4) | (1 << 15));
  EXPECT_TRUE(test::InOrder(
      Log(), {"ジョイパッドの初期化... \r\n", "入力装置を見つけました\r\n",
              "ジョイパッドの追加は正常に終了しました\r\n", "ジョイパッドの初期化は正常に終了しました\r\n"}));
  EXPECT_STREQ(Pad(type - 1).productName, "ZT test pad");
}

TEST_F(EngineInput, KeysWinOverTheStick) {
  VirtualPad& pad = AddPad(2, 4, false);
  ASSERT_EQ(Start(), 0);
  int type = InputCore().devices.run.padCount;
  pad.Axis(0, 24000);
  pad.Axis(1, -24000);
  Step();
  int stickX, stickY;
  ReadPadStick(&stickX, &stickY, type);
  // 12532 * 1000 / 21299 = 588, well short of full travel, so a key's 1000 cannot be mistaken for
  // the stick.
  ASSERT_EQ(stickX, (24000 - 11468) * 1000 / (32767 - 11468));
  ASSERT_EQ(stickY, -stickX);
  struct Case {
    std::vector<plat::WPARAM> keys;
    int inputType;
    // Each axis is decided for itself: a left key gives -1000 on x and leaves y to the stick.
    // Where opposite keys are held together, right wins over left and up over down.
    int x, y;
  } cases[] = {
      {{}, type | kInputTypeKeyboard, stickX, stickY},
      {{plat::VK_LEFT}, type | kInputTypeKeyboard, -1000, stickY},
      {{plat::VK_NUMPAD0 + 4}, type | kInputTypeKeyboard, -1000, stickY},
      {{plat::VK_LEFT, plat::VK_RIGHT}, type | kInputTypeKeyboard, 1000, stickY},
      {{plat::VK_DOWN}, type | kInputTypeKeyboard, stickX, 1000},
      {{plat::VK_UP, plat::VK_NUMPAD0 + 2}, type | kInputTypeKeyboard, stickX, -1000},
      {{plat::VK_LEFT, plat::VK_UP}, type, stickX, stickY},  // keys count only with the flag
      {{plat::VK_RIGHT}, kInputTypeKeyboard, 1000, 0},       // the keyboard alone
  };
  for (const Case& c : cases) {
    for (plat::WPARAM k : c.keys) Key(k, true);
    int x = 99, y = 99;
    EXPECT_EQ(ReadPadStick(&x, &y, c.inputType), 0);
    EXPECT_EQ(x, c.x) << c.keys.size() << " " << c.inputType;
    EXPECT_EQ(y, c.y) << c.keys.size() << " " << c.inputType;
    // Released before the next case, which must start with no key down.
    for (plat::WPARAM k : c.keys) Key(k, false);
  }
  // Both outputs may be null when the caller does not want them.
  EXPECT_EQ(ReadPadStick(nullptr, nullptr, type | kInputTypeKeyboard), 0);
}

TEST_F(EngineInput, APadBeyondTheCountReadsOnlyItsKeyRow) {
  AddPad(2, 4, false);
  VirtualPad& last = AddPad(2, 4, false);
  ASSERT_EQ(Start(), 0);
  int count = InputCore().devices.run.padCount;
  ASSERT_GE(count, 2);
  last.Button(0, true);
  last.Axis(0, 32767);
  Step();
  // Button 0 gives 0x10 and the stick pushed right 0x4.
  EXPECT_EQ(GetPadButtonState(count), 0x10 | 0x4);
  // The map is indexed by pad from 0, then by bit, then by alternative key, so row count belongs
  // to pad number count + 1.
  InputCore().devices.keyMap[count][5][0] = kKeyZ;  // Z on bit 5 of the pad after the last
  Key('Z', true);
  EXPECT_EQ(GetPadButtonState(count + 1), 0);
  EXPECT_EQ(GetPadButtonState((count + 1) | kInputTypeKeyboard), 0x20);
  // Z is also on bit 4 of the first pad's row, but with two pads or more this is a different row,
  // so the keys must add nothing here.
  EXPECT_EQ(GetPadButtonState(count | kInputTypeKeyboard), 0x10 | 0x4) << "the pad, and no keys in its row";
  // Past the sixteen key rows nothing is read.
  EXPECT_EQ(GetPadButtonState(17 | kInputTypeKeyboard), 0);
  Key('Z', false);
}

// Every slot from 0 to 15 may be refreshed, with a pad in it or not; an index
// outside them is refused. A slot without a pad changes nothing of the pads
// that are there.
TEST_F(EngineInput, EverySlotCanBeRefreshedWithOrWithoutAPad) {
  VirtualPad& pad = AddPad(2, 4, false);
  ASSERT_EQ(Start(), 0);
  const int count = InputCore().devices.run.padCount;
  ASSERT_GE(count, 1);
  // The refresh of an empty slot can only be tested if at least one of the slots has no pad.
  ASSERT_LT(count, kMaxJoypads) << "a slot without a pad";
  pad.Button(1, true);
  pad.Axis(0, -32768);
  Step();
  // The second round runs after another frame, so a refresh of an empty slot that upset later
  // polling would show.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kMaxJoypads; ++i) EXPECT_EQ(UpdateJoypadState(i), 0) << i;
    for (int i = count; i < kMaxJoypads; ++i) EXPECT_EQ(Pad(i).device, nullptr) << i;
    Step();
  }
  for (int i : {-1, kMaxJoypads, kMaxJoypads + 1, 1000}) EXPECT_EQ(UpdateJoypadState(i), -1) << i;
  // The pad's own button 1 and its left direction are still read after the empty slots were
  // refreshed around it.
  EXPECT_EQ(GetPadButtonState(count), (1 << 5) | 0x2);
  EXPECT_EQ(GetPadButtonState(count + 1), 0);
}

// Through the joystick functions a slot without a joystick reads as a pad at
// rest, whatever it held before.
TEST_F(EngineInput, AJoystickSlotWithoutAPadReadsAtRest) {
  AddPad(2, 4, false);
  // Both versions are switched off before the start, which then falls back to the joystick
  // functions.
  plat::knobs::SetDirectInputAvailable(false, false);
  ASSERT_EQ(Start(), 0);
  // In this mode the pointer holds a marker value, not an interface, so a non-null test alone does
  // not tell whether DirectInput is in use.
  ASSERT_EQ(InputCore().devices.run.directInput, kJoystickFunctionMode);
  const int found = SDL_NumJoysticks() < kMaxJoypads ? SDL_NumJoysticks() : kMaxJoypads;
  ASSERT_LT(found, kMaxJoypads) << "a slot without a pad";
  for (int i = found; i < kMaxJoypads; ++i) {
    // Leftovers are planted in the empty slots; a refresh that merely skipped them would leave a
    // stick off centre and a button held.
    Pad(i).state.lX = 500;
    Pad(i).state.lY = -500;
    Pad(i).state.rgbButtons[0] = 0x80;
  }
  Step();
  for (int i = found; i < kMaxJoypads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(UpdateJoypadState(i), 0);
    EXPECT_EQ(Pad(i).state.lX, 0);
    EXPECT_EQ(Pad(i).state.lY, 0);
    EXPECT_EQ(Pad(i).state.rgbButtons[0], 0);
    int x = 99, y = 99;
    EXPECT_EQ(ReadPadStick(&x, &y, i + 1), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(GetPadButtonState(i + 1), 0);
  }
  EXPECT_EQ(UpdateJoypadState(kMaxJoypads), -1);
  EXPECT_EQ(UpdateJoypadState(-1), -1);
}

TEST(JoystickPositions, MapToAxisValuesWithTheirDeadZone) {
  struct Case {
    plat::DWORD position;
    // The dead zone runs from 16384 to 49152. Below it, 8192 is halfway to the edge and gives
    // -500; above it, 60000 gives 10848 * 1000 / 16383 = 662. Results are cut towards zero, so
    // 16383 and 49153, one step outside, still read 0, and 70000 is held at 1000.
    int axis;
    // clang-format off
  } cases[] = {{0, -1000},   {8192, -500}, {16383, 0},   {16384, 0},  {20000, 0},    {32767, 0},
               {49152, 0},   {49153, 0},   {57344, 500}, {60000, 662}, {65535, 1000}, {70000, 1000}};
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(JoystickPositionToAxis(c.position), c.axis) << c.position;
}

TEST_F(EngineInput, WithoutDirectInputThePadsComeFromTheJoystickFunctions) {
  VirtualPad& pad = AddPad(4, 4, true);
  plat::knobs::SetDirectInputAvailable(false, false);
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(InputCore().devices.run.directInput, kJoystickFunctionMode);
  EXPECT_EQ(InputCore().devices.joystickOnly, 1);
  // In this mode all sixteen slots count as pads, however many joysticks exist, so the number of
  // the last real pad has to come from the joystick count instead.
  EXPECT_EQ(InputCore().devices.run.padCount, 16);
  int found = SDL_NumJoysticks() < 16 ? SDL_NumJoysticks() : 16;
  std::string count = "パッドの数は " + std::to_string(found) + " 個です\r\n";
  EXPECT_TRUE(
      test::InOrder(Log(), {"DirectInput関係初期化処理\r\n", "DirectInput7 の取得中... 取得に失敗。\r\n",
                            "エラーコード 0x80040154\r\n", "DirectInput8 の取得を試みます...取得に失敗。",
                            "DirectInput を使用しません。\r\n", count.c_str(), "入力関連の初期化をしました\r\n"}));
  int type = found;  // the pad attached last
  EXPECT_EQ(Pad(type - 1).hasZAndR, 1);
  struct Case {
    Sint16 raw;
    // The joystick functions report positions from 0, so raw values are written as position -
    // 32768: 20000 lies in the dead zone and 60000 gives 662, as in the table above.
    int axis;
  } cases[] = {{static_cast<Sint16>(20000 - 32768), 0},
               {static_cast<Sint16>(60000 - 32768), 662},
               {-32768, -1000},
               {32767, 1000}};
  for (const Case& c : cases) {
    pad.Axis(0, c.raw);
    pad.Axis(2, c.raw);
    Step();
    int x = 99, y = 99;
    ReadPadStick(&x, &y, type);
    EXPECT_EQ(x, c.axis) << c.raw;
    EXPECT_EQ(y, 0);
    EXPECT_EQ(Pad(type - 1).state.lZ, c.axis);
  }
  pad.Button(3, true);
  Step();
  // The mask takes out left and right, because the last case left the x axis at full travel.
  // Button 3 is bit 7.
  EXPECT_EQ(GetPadButtonState(type) & ~0x6, 1 << 7);
  // No rumble without DirectInput, and no error either.
  EXPECT_EQ(BeginPadRumble(type, 1000, kRumbleUntilEnded), 0);
  EXPECT_TRUE(pad.rumbles().empty());
  // Ended here and not only in TearDown, so that the closing log line can be read.
  EndEngine();
  EXPECT_NE(Log().find("入力関連の終了処理... 完了\r\n"), std::string::npos);
}

TEST_F(EngineInput, DirectInput8WhenSevenIsMissing) {
  plat::knobs::SetDirectInputAvailable(false, true);
  ASSERT_EQ(Start(), 0);
  // With the older version off and the newer one on, the start tries them in that order and goes
  // on with the second.
  EXPECT_EQ(InputCore().devices.run.directInput8, 1);
  EXPECT_TRUE(test::InOrder(
      Log(), {"DirectInput7 の取得中... 取得に失敗。\r\n", "エラーコード 0x80040154\r\n",
              "DirectInput8 の取得を試みます...成功\r\n", "引き続き初期化処理... 初期化成功\r\n",
              "マウスデバイスの初期化... 初期化成功\r\n", "DirectInput 関連の初期化は正常に終了しました\r\n"}));
  Key('X', true);
  EXPECT_EQ(GetPadButtonState(kInputTypeKeyboard | kInputTypePad1), 0x20);
  Key('X', false);
  EndEngine();
  EXPECT_NE(Log().find("DirectInput 関連の終了処理... 完了\r\n"), std::string::npos);
}

// ---------------------------------------------------------------- vibration

TEST_F(EngineInput, RumbleFollowsPowerAndEndsOnTheClock) {
  VirtualPad& pad = AddPad(2, 4, true);
  ASSERT_EQ(Start(), 0);
  int type = InputCore().devices.run.padCount;
  JoypadRecord& record = Pad(type - 1);
  ASSERT_NE(record.constantForce, nullptr);
  ASSERT_NE(record.sine, nullptr);

  // Power 50: magnitude 500, the constant force alone.
  EXPECT_EQ(BeginPadRumble(type, 50, kRumbleUntilEnded), 0);
  EXPECT_EQ(record.magnitude, 500);
  EXPECT_TRUE(record.constantStarted);
  EXPECT_FALSE(record.sineStarted);
  // The first motor follows the constant force: 500 * 65535 / 10000 = 3276. The sine drives the
  // second one, which stays at 0 at this power.
  EXPECT_EQ(pad.lastRumble(), Rumble(3276, 0));
  // -1 never ends by itself.
  Step(100000);
  EXPECT_TRUE(record.vibrating);

  // Power 800 for one second: both effects; the sine rises over its attack.
  EXPECT_EQ(BeginPadRumble(type, 800, 1000), 0);
  EXPECT_EQ(record.magnitude, 8000);
  EXPECT_TRUE(record.sineStarted);
  // Power is multiplied by ten, so 800 becomes 8000, and 8000 * 65535 / 10000 = 52428. The sine
  // has started, but its attack begins at zero.
  EXPECT_EQ(pad.lastRumble(), Rumble(52428, 0));
  // The three steps add up to exactly 1000 ms: one before the end of the 500 ms attack, one at 999
  // ms and one onto the limit, where the rumble must stop.
  Step(499);
  GetPadButtonState(type);                                   // the pad's poll brings the motors up to date
  EXPECT_EQ(pad.lastRumble().second, 9980 * 65535 / 10000);  // 10000 * 499 / 500 of full
  Step(500);
  EXPECT_TRUE(record.vibrating) << "999 ms of 1000";
  Step(1);
  EXPECT_FALSE(record.vibrating);
  // The end resets the magnitude to full, which is why asking for the last power after an end
  // gives 10000 and not the earlier value.
  EXPECT_EQ(record.magnitude, 10000);
  EXPECT_FALSE(record.constantStarted || record.sineStarted);
  EXPECT_EQ(pad.lastRumble(), Rumble(0, 0));

  // kRumbleLastPower keeps the magnitude set last (10000 after the end).
  EXPECT_EQ(BeginPadRumble(type, 30, kRumbleUntilEnded), 0);
  EXPECT_EQ(BeginPadRumble(type, kRumbleLastPower, kRumbleUntilEnded), 0);
  // Power 30 was replaced without being ended, so its 300 is still stored and used again.
  EXPECT_EQ(record.magnitude, 300);
  EXPECT_EQ(pad.lastRumble(), Rumble(1966, 0));
  EXPECT_EQ(EndPadRumble(type), 0);
  EXPECT_EQ(pad.lastRumble(), Rumble(0, 0));
  EXPECT_EQ(BeginPadRumble(type, kRumbleLastPower, kRumbleUntilEnded), 0);
  EXPECT_EQ(record.magnitude, 10000);
  EXPECT_EQ(pad.lastRumble().first, 65535);
  EndPadRumble(type);
}

TEST_F(EngineInput, RumbleStopsWhileInactiveAndComesBack) {
  VirtualPad& pad = AddPad(2, 4, true);
  WindowCore().runWhileInactive = 1;
  ASSERT_EQ(Start(), 0);
  int type = InputCore().devices.run.padCount;
  BeginPadRumble(type, 400, kRumbleUntilEnded);
  EXPECT_EQ(pad.lastRumble(), Rumble(26214, 0));
  // Activation changes as the window procedure gets them outside message
  // processing, applied at once.
  plat::SendMessageA(GetMainWindowHwnd(), plat::WM_ACTIVATE, plat::WA_INACTIVE, 0);
  ASSERT_FALSE(IsWindowActive());
  EXPECT_EQ(pad.lastRumble(), Rumble(0, 0));
  // The request and the running effect are kept apart: vibrating stays set while the motor is
  // stopped, and that is what lets the rumble come back on activation.
  EXPECT_TRUE(Pad(type - 1).vibrating);
  EXPECT_FALSE(Pad(type - 1).constantStarted);
  plat::SendMessageA(GetMainWindowHwnd(), plat::WM_ACTIVATE, plat::WA_ACTIVE, 0);
  ASSERT_TRUE(IsWindowActive());
  // The same strength as before, 4000 * 65535 / 10000 = 26214, without a new call from the test.
  EXPECT_EQ(pad.lastRumble(), Rumble(26214, 0));
  EXPECT_TRUE(Pad(type - 1).constantStarted);
  EndPadRumble(type);
}

// The same through the focus the system gives and takes: the activation
// messages reach the window procedure during message processing and are
// applied at the end of the call.
TEST_F(EngineInput, RumbleFollowsTheSystemFocus) {
  VirtualPad& pad = AddPad(2, 4, true);
  WindowCore().runWhileInactive = 1;
  ASSERT_EQ(Start(), 0);
  int type = InputCore().devices.run.padCount;
  BeginPadRumble(type, 400, kRumbleUntilEnded);
  plat::knobs::PushWindowFocus(GetMainWindowHwnd(), false);
  // The focus change is only queued until this call, and the motor must have stopped by the time
  // it returns.
  EXPECT_EQ(ProcessWindowMessages(), 0);
  ASSERT_FALSE(IsWindowActive());
  EXPECT_EQ(pad.lastRumble(), Rumble(0, 0));
  plat::knobs::PushWindowFocus(GetMainWindowHwnd(), true);
  EXPECT_EQ(ProcessWindowMessages(), 0);
  ASSERT_TRUE(IsWindowActive());
  EXPECT_EQ(pad.lastRumble(), Rumble(26214, 0));
  EndPadRumble(type);
}

TEST_F(EngineInput, PadsWithoutRumbleIgnoreIt) {
  VirtualPad& pad = AddPad(2, 4, false);
  ASSERT_EQ(Start(), 0);
  int type = InputCore().devices.run.padCount;
  EXPECT_EQ(Pad(type - 1).constantForce, nullptr);
  EXPECT_NE(Log().find("周期的エフェクトの作成に失敗しました。\r\n"), std::string::npos);
  // A pad without effects is not an error: the call succeeds, and the pad is not marked as
  // vibrating, so nothing waits for an end.
  EXPECT_EQ(BeginPadRumble(type, 1000, 500), 0);
  EXPECT_FALSE(Pad(type - 1).vibrating);
  EXPECT_EQ(EndPadRumble(type), 0);
  EXPECT_EQ(BeginPadRumble(40, 1000, 500), 0);  // no such pad
  EXPECT_TRUE(pad.rumbles().empty());
}

// ---------------------------------------------------------------- start and end

TEST_F(EngineInput, ReadersRestartInputOnlyWhileTheEngineRuns) {
  // The readers start input again when it is down, but only in a running engine; before the start
  // this one just reports the key as up.
  EXPECT_EQ(IsKeyDown(kKeyEscape), 0);
  EXPECT_EQ(InputCore().devices.run.directInput, nullptr) << "no input before the engine starts";
  ASSERT_EQ(Start(), 0);
  ASSERT_NE(InputCore().devices.run.directInput, nullptr);
  // Ends input alone while the engine goes on running, so the next reader has to bring it back.
  EndInput();
  EXPECT_EQ(InputCore().devices.run.directInput, nullptr);
  EXPECT_EQ(GetPadButtonState(kInputTypeKeyboard | kInputTypePad1), 0);
  EXPECT_NE(InputCore().devices.run.directInput, nullptr) << "restarted by the reader";
  // The key map survives the restart.
  EXPECT_EQ(InputCore().devices.keyMap[0][4][0], kKeyZ);
}

}  // namespace
}  // namespace zt
