// The input family: DirectInput objects and devices over SDL's virtual
// joysticks and the window family's pushed keys (run under xvfb-run), the
// key code table, force feedback as rumble, and the multimedia joystick
// functions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/input/input.h"
#include "platform/input/internal.h"
#include "platform/input/knobs.h"
#include "platform/kernel/knobs.h"
#include "platform/window/knobs.h"
#include "platform/window/sdl_window.h"
#include "platform/window/window.h"
#include "tests/platform/virtual_pad.h"

namespace plat {
namespace {

// An empty queue ends a round, so the repeats pick up messages that arrive just after the queue
// first ran dry.
void Drain() {
  for (int round = 0; round < 3; ++round) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
}

LRESULT PlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Matches the EnumDevices callback. ref must point to a vector of device instances; the record is
// copied into it, so the list can be read after the enumeration ends.
BOOL CollectDevice(const DIDEVICEINSTANCEA* instance, void* ref) {
  static_cast<std::vector<DIDEVICEINSTANCEA>*>(ref)->push_back(*instance);
  return DIENUM_CONTINUE;
}

// A shown window (the cooperative levels need one), COM, and a DirectInput 8
// object; the manual clock for effect times.
class InputFamily : public ::testing::Test {
 protected:
  // gtest skips the test body if an assertion fails here but still runs TearDown, so the members
  // start as null and are checked there.
  void SetUp() override {
    ASSERT_TRUE(EnsureSdlVideo()) << "needs a display (run under xvfb-run)";
    RegisterInputFamily();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    className_ = "ZtInputTest" + std::to_string(getpid());
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = className_.c_str();
    ASSERT_NE(RegisterClassExA(&wc), 0);
    window_ =
        CreateWindowExA(0, className_.c_str(), "input", WS_POPUP, 0, 0, 200, 150, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    ShowWindow(window_, SW_SHOW);
    Drain();
    ASSERT_EQ(CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput8A,
                               reinterpret_cast<void**>(&di8_)),
              S_OK);
    ASSERT_EQ(di8_->Initialize(GetModuleHandleA(nullptr), 0x800), DI_OK);
    // From here on effect time moves only through AdvanceMs; TearDown gives the clock back.
    knobs::SetManualClock(true);
  }
  void TearDown() override {
    knobs::SetManualClock(false);
    // The object goes before the window and before CoUninitialize, so no DirectInput reference
    // from the fixture outlives COM.
    if (di8_) di8_->Release();
    if (window_) DestroyWindow(window_);
    Drain();
    UnregisterClassA(className_.c_str(), nullptr);
    // Undoes the knob a test may have set; without this, creating the DirectInput 8 object or a
    // later DirectInput 7 one could fail in the tests that follow.
    knobs::SetDirectInputAvailable(true, true);
    CoUninitialize();
  }

  // A failure is recorded but does not stop the test, so callers have to check for null. The
  // caller owns the returned reference and must release it.
  IDirectInputDevice8A* Create(const GUID& instance) {
    IDirectInputDevice8A* device = nullptr;
    EXPECT_EQ(di8_->CreateDevice(instance, &device, nullptr), DI_OK);
    return device;
  }
  // A pad device set up as the engine sets it: joystick format, range
  // -1000..1000, the dead zone, exclusive foreground, acquired.
  IDirectInputDevice8A* OpenPad(const VirtualPad& pad, DWORD deadZone) {
    IDirectInputDevice8A* device = Create(input::JoystickInstanceGuid(pad.id()));
    if (!device) return nullptr;
    // The format comes before Acquire, which refuses a device without one. The format and
    // cooperative level also cannot be changed once the device is acquired, so Acquire is the last
    // step.
    EXPECT_EQ(device->SetDataFormat(&c_dfDIJoystick), DI_OK);
    EXPECT_EQ(device->SetCooperativeLevel(window_, DISCL_EXCLUSIVE | DISCL_FOREGROUND), DI_OK);
    // DIPH_DEVICE with object 0 applies the range to the whole device, not to one axis.
    DIPROPRANGE range{{sizeof range, sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, -1000, 1000};
    EXPECT_EQ(device->SetProperty(DIPROP_RANGE, &range.diph), DI_OK);
    // The zone is given in ten-thousandths of the half range, so 3500 means 35 %. It is set by
    // offset for X and then Y, which leaves the other axes without one.
    DIPROPDWORD zone{{sizeof zone, sizeof(DIPROPHEADER), DIJOFS_X, DIPH_BYOFFSET}, deadZone};
    EXPECT_EQ(device->SetProperty(DIPROP_DEADZONE, &zone.diph), DI_OK);
    zone.diph.dwObj = DIJOFS_Y;
    EXPECT_EQ(device->SetProperty(DIPROP_DEADZONE, &zone.diph), DI_OK);
    EXPECT_EQ(device->Acquire(), DI_OK);
    return device;
  }
  static DIJOYSTATE Read(IDirectInputDevice2A* device) {
    DIJOYSTATE state;
    // The fill makes a field that GetDeviceState leaves unwritten read as 0x55555555 rather than
    // as a believable zero.
    std::memset(&state, 0x55, sizeof state);
    EXPECT_EQ(device->Poll(), DI_OK);
    EXPECT_EQ(device->GetDeviceState(sizeof state, &state), DI_OK);
    return state;
  }
  // The clock knob is driven in nanoseconds: 250 ms becomes 250000000.
  static void AdvanceMs(uint64_t ms) { knobs::AdvanceManualClock(ms * 1000000ull); }

  std::string className_;
  HWND window_ = nullptr;
  IDirectInput8A* di8_ = nullptr;
};

// ---------------------------------------------------------------- objects

TEST_F(InputFamily, ObjectsComeFromComAndCheckTheirVersion) {
  IDirectInput7A* di7 = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_DirectInput, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput7A,
                             reinterpret_cast<void**>(&di7)),
            S_OK);
  std::vector<DIDEVICEINSTANCEA> devices;
  // The object exists but has not been initialised, so it refuses to enumerate.
  EXPECT_EQ(di7->EnumDevices(0, CollectDevice, &devices, DIEDFL_ATTACHEDONLY), DIERR_NOTINITIALIZED);
  EXPECT_EQ(di7->Initialize(nullptr, 0x700), DIERR_INVALIDPARAM);
  // This object is of the version 7 family: asking for 0x800 is too new and 0x200 too old. The
  // failed attempts must not prevent the valid call with 0x700 that follows.
  EXPECT_EQ(di7->Initialize(GetModuleHandleA(nullptr), 0x800), DIERR_BETADIRECTINPUTVERSION);
  EXPECT_EQ(di7->Initialize(GetModuleHandleA(nullptr), 0x200), DIERR_OLDDIRECTINPUTVERSION);
  EXPECT_EQ(di7->Initialize(GetModuleHandleA(nullptr), 0x700), DI_OK);
  void* device = nullptr;
  EXPECT_EQ(di7->CreateDeviceEx(GUID_SysMouse, IID_IDirectInputDevice8A, &device, nullptr), DIERR_NOINTERFACE);
  ASSERT_EQ(di7->CreateDeviceEx(GUID_SysMouse, IID_IDirectInputDevice7A, &device, nullptr), DI_OK);
  void* again = nullptr;
  // QueryInterface gives the same pointer but adds a reference, which is why the device is
  // released twice below.
  EXPECT_EQ(static_cast<IDirectInputDevice7A*>(device)->QueryInterface(IID_IDirectInputDevice2A, &again), S_OK);
  EXPECT_EQ(again, device);
  static_cast<IDirectInputDevice7A*>(again)->Release();
  static_cast<IDirectInputDevice7A*>(device)->Release();
  // GUID_Sine names an effect, not a device, so it serves as an identifier that no device is
  // registered under.
  EXPECT_EQ(di7->CreateDeviceEx(GUID_Sine, IID_IDirectInputDevice7A, &device, nullptr), DIERR_DEVICENOTREG);
  di7->Release();

  IDirectInput8A* other = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput7A,
                             reinterpret_cast<void**>(&other)),
            E_NOINTERFACE);
  ASSERT_EQ(CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput8A,
                             reinterpret_cast<void**>(&other)),
            S_OK);
  // The version 8 object takes 0x800, as in SetUp, and reports the older 0x700 as out of date.
  EXPECT_EQ(other->Initialize(GetModuleHandleA(nullptr), 0x700), DIERR_OLDDIRECTINPUTVERSION);
  other->Release();

  // The knob makes a version unavailable, as on a machine without it.
  knobs::SetDirectInputAvailable(false, true);
  EXPECT_EQ(CoCreateInstance(CLSID_DirectInput, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput7A,
                             reinterpret_cast<void**>(&di7)),
            REGDB_E_CLASSNOTREG);
  // di7 still held the address of the object released above, so this shows that a failed creation
  // clears the output pointer.
  EXPECT_EQ(di7, nullptr);
}

TEST_F(InputFamily, EnumerationFiltersByClassAndForceFeedback) {
  // The pads differ in rumble support and name, so the force feedback filter must keep one and
  // drop the other. Both stay attached until the end of the test.
  VirtualPad plain(2, 4, 0, false, "ZT plain pad");
  VirtualPad rumble(2, 4, 0, true, "ZT rumble pad");
  ASSERT_TRUE(plain.ok() && rumble.ok());
  auto names = [&](DWORD deviceClass, DWORD flags) {
    std::vector<DIDEVICEINSTANCEA> devices;
    EXPECT_EQ(di8_->EnumDevices(deviceClass, CollectDevice, &devices, flags), DI_OK);
    std::vector<std::string> out;
    for (const auto& d : devices) out.push_back(d.tszInstanceName);
    return out;
  };
  // Membership is tested instead of comparing whole lists, because the machine may have other
  // controllers attached.
  auto has = [](const std::vector<std::string>& list, const char* name) {
    for (const auto& n : list)
      if (n == name) return true;
    return false;
  };
  auto all = names(DI8DEVCLASS_ALL, DIEDFL_ATTACHEDONLY);
  EXPECT_TRUE(has(all, "Keyboard") && has(all, "Mouse") && has(all, "ZT plain pad") && has(all, "ZT rumble pad"));
  auto pads = names(DI8DEVCLASS_GAMECTRL, DIEDFL_ATTACHEDONLY);
  EXPECT_FALSE(has(pads, "Keyboard") || has(pads, "Mouse"));
  EXPECT_TRUE(has(pads, "ZT plain pad") && has(pads, "ZT rumble pad"));
  EXPECT_EQ(names(DI8DEVCLASS_KEYBOARD, 0), std::vector<std::string>{"Keyboard"});
  auto feedback = names(DI8DEVCLASS_GAMECTRL, DIEDFL_ATTACHEDONLY | DIEDFL_FORCEFEEDBACK);
  EXPECT_TRUE(has(feedback, "ZT rumble pad"));
  EXPECT_FALSE(has(feedback, "ZT plain pad"));

  // The callback stops the walk.
  int calls = 0;
  auto stop = [](const DIDEVICEINSTANCEA*, void* ref) -> BOOL {
    ++*static_cast<int*>(ref);
    return DIENUM_STOP;
  };
  // Stopping early counts as success. The keyboard, the mouse and two pads are present, so without
  // DIENUM_STOP the callback would run at least four times.
  EXPECT_EQ(di8_->EnumDevices(DI8DEVCLASS_ALL, stop, &calls, 0), DI_OK);
  EXPECT_EQ(calls, 1);

  // The description a device gives of itself.
  IDirectInputDevice8A* device = Create(input::JoystickInstanceGuid(rumble.id()));
  ASSERT_NE(device, nullptr);
  DIDEVICEINSTANCEA info{};
  info.dwSize = sizeof info;
  ASSERT_EQ(device->GetDeviceInfo(&info), DI_OK);
  EXPECT_STREQ(info.tszProductName, "ZT rumble pad");
  // The low byte of the device type holds the main type; the bits above it, such as the subtype,
  // are masked off.
  EXPECT_EQ(info.dwDevType & 0xFF, DI8DEVTYPE_GAMEPAD);
  DIDEVCAPS caps{};
  caps.dwSize = sizeof caps;
  ASSERT_EQ(device->GetCapabilities(&caps), DI_OK);
  // Compared as a whole, so an extra capability flag would fail as well as a missing one.
  EXPECT_EQ(caps.dwFlags, DIDC_ATTACHED | DIDC_FORCEFEEDBACK);
  EXPECT_EQ(caps.dwAxes, 2u);
  EXPECT_EQ(caps.dwButtons, 4u);
  device->Release();
}

// ---------------------------------------------------------------- keyboard

TEST(InputKeyTable, ScanCodesBecomeDirectInputKeyCodes) {
  // Extended keys have bit 0x80 added to the code of their plain twin: Return is 0x1C and keypad
  // Enter 0x9C, left Ctrl 0x1D and right Ctrl 0x9D. A scan code without a key maps to 0.
  struct Case {
    SDL_Scancode scancode;
    BYTE code;
  } cases[] = {
      // clang-format off
      {SDL_SCANCODE_ESCAPE, 0x01},   {SDL_SCANCODE_1, 0x02},         {SDL_SCANCODE_0, 0x0B},
      {SDL_SCANCODE_Q, 0x10},        {SDL_SCANCODE_A, 0x1E},         {SDL_SCANCODE_Z, 0x2C},
      {SDL_SCANCODE_SPACE, 0x39},    {SDL_SCANCODE_RETURN, 0x1C},    {SDL_SCANCODE_KP_ENTER, 0x9C},
      {SDL_SCANCODE_LCTRL, 0x1D},    {SDL_SCANCODE_RCTRL, 0x9D},     {SDL_SCANCODE_LSHIFT, 0x2A},
      {SDL_SCANCODE_RSHIFT, 0x36},   {SDL_SCANCODE_LALT, 0x38},      {SDL_SCANCODE_RALT, 0xB8},
      {SDL_SCANCODE_UP, 0xC8},       {SDL_SCANCODE_DOWN, 0xD0},      {SDL_SCANCODE_LEFT, 0xCB},
      {SDL_SCANCODE_RIGHT, 0xCD},    {SDL_SCANCODE_KP_2, 0x50},      {SDL_SCANCODE_KP_4, 0x4B},
      {SDL_SCANCODE_KP_6, 0x4D},     {SDL_SCANCODE_KP_8, 0x48},      {SDL_SCANCODE_KP_0, 0x52},
      {SDL_SCANCODE_KP_DIVIDE, 0xB5}, {SDL_SCANCODE_KP_MULTIPLY, 0x37}, {SDL_SCANCODE_PRINTSCREEN, 0xB7},
      {SDL_SCANCODE_PAUSE, 0xC5},    {SDL_SCANCODE_NUMLOCKCLEAR, 0x45}, {SDL_SCANCODE_SCROLLLOCK, 0x46},
      {SDL_SCANCODE_HOME, 0xC7},     {SDL_SCANCODE_PAGEUP, 0xC9},    {SDL_SCANCODE_END, 0xCF},
      {SDL_SCANCODE_PAGEDOWN, 0xD1}, {SDL_SCANCODE_INSERT, 0xD2},    {SDL_SCANCODE_DELETE, 0xD3},
      {SDL_SCANCODE_F1, 0x3B},       {SDL_SCANCODE_F10, 0x44},       {SDL_SCANCODE_F11, 0x57},
      {SDL_SCANCODE_F12, 0x58},      {SDL_SCANCODE_LGUI, 0xDB},      {SDL_SCANCODE_APPLICATION, 0xDD},
      {SDL_SCANCODE_INTERNATIONAL2, 0x70}, {SDL_SCANCODE_INTERNATIONAL4, 0x79}, {SDL_SCANCODE_INTERNATIONAL5, 0x7B},
      {SDL_SCANCODE_INTERNATIONAL3, 0x7D}, {SDL_SCANCODE_CAPSLOCK, 0x3A}, {SDL_SCANCODE_UNKNOWN, 0},
      // clang-format on
  };
  for (const Case& c : cases)
    EXPECT_EQ(input::DirectInputKeyOfScancode(c.scancode), c.code) << SDL_GetScancodeName(c.scancode);
}

// Every letter, digit, function key and keypad digit, against the published key codes
// written out here: the DirectInput code (the set-1 scan code) and the Win32
// virtual key of each. A key is right only when all three views agree: SDL's
// scan code gives both codes, the virtual key leads back to the same scan
// code, and holding the virtual key shows that one DirectInput code down.
struct PublishedKey {
  SDL_Scancode scancode;
  BYTE directInput;
  unsigned virtualKey;
};

// The DirectInput codes follow key positions, not characters, so they are listed rather than
// computed: A is 0x1E but B is 0x30, and F10 at 0x44 is followed by F11 at 0x57. The virtual keys
// are regular: letters and digits use their ASCII codes, F1 starts at 0x70 and keypad 0 at 0x60.
constexpr PublishedKey kPublishedKeys[] = {
    // clang-format off
    {SDL_SCANCODE_A, 0x1E, 0x41}, {SDL_SCANCODE_B, 0x30, 0x42}, {SDL_SCANCODE_C, 0x2E, 0x43},
    {SDL_SCANCODE_D, 0x20, 0x44}, {SDL_SCANCODE_E, 0x12, 0x45}, {SDL_SCANCODE_F, 0x21, 0x46},
    {SDL_SCANCODE_G, 0x22, 0x47}, {SDL_SCANCODE_H, 0x23, 0x48}, {SDL_SCANCODE_I, 0x17, 0x49},
    {SDL_SCANCODE_J, 0x24, 0x4A}, {SDL_SCANCODE_K, 0x25, 0x4B}, {SDL_SCANCODE_L, 0x26, 0x4C},
    {SDL_SCANCODE_M, 0x32, 0x4D}, {SDL_SCANCODE_N, 0x31, 0x4E}, {SDL_SCANCODE_O, 0x18, 0x4F},
    {SDL_SCANCODE_P, 0x19, 0x50}, {SDL_SCANCODE_Q, 0x10, 0x51}, {SDL_SCANCODE_R, 0x13, 0x52},
    {SDL_SCANCODE_S, 0x1F, 0x53}, {SDL_SCANCODE_T, 0x14, 0x54}, {SDL_SCANCODE_U, 0x16, 0x55},
    {SDL_SCANCODE_V, 0x2F, 0x56}, {SDL_SCANCODE_W, 0x11, 0x57}, {SDL_SCANCODE_X, 0x2D, 0x58},
    {SDL_SCANCODE_Y, 0x15, 0x59}, {SDL_SCANCODE_Z, 0x2C, 0x5A},
    {SDL_SCANCODE_1, 0x02, 0x31}, {SDL_SCANCODE_2, 0x03, 0x32}, {SDL_SCANCODE_3, 0x04, 0x33},
    {SDL_SCANCODE_4, 0x05, 0x34}, {SDL_SCANCODE_5, 0x06, 0x35}, {SDL_SCANCODE_6, 0x07, 0x36},
    {SDL_SCANCODE_7, 0x08, 0x37}, {SDL_SCANCODE_8, 0x09, 0x38}, {SDL_SCANCODE_9, 0x0A, 0x39},
    {SDL_SCANCODE_0, 0x0B, 0x30},
    {SDL_SCANCODE_F1, 0x3B, 0x70}, {SDL_SCANCODE_F2, 0x3C, 0x71}, {SDL_SCANCODE_F3, 0x3D, 0x72},
    {SDL_SCANCODE_F4, 0x3E, 0x73}, {SDL_SCANCODE_F5, 0x3F, 0x74}, {SDL_SCANCODE_F6, 0x40, 0x75},
    {SDL_SCANCODE_F7, 0x41, 0x76}, {SDL_SCANCODE_F8, 0x42, 0x77}, {SDL_SCANCODE_F9, 0x43, 0x78},
    {SDL_SCANCODE_F10, 0x44, 0x79}, {SDL_SCANCODE_F11, 0x57, 0x7A}, {SDL_SCANCODE_F12, 0x58, 0x7B},
    {SDL_SCANCODE_KP_0, 0x52, 0x60}, {SDL_SCANCODE_KP_1, 0x4F, 0x61}, {SDL_SCANCODE_KP_2, 0x50, 0x62},
    {SDL_SCANCODE_KP_3, 0x51, 0x63}, {SDL_SCANCODE_KP_4, 0x4B, 0x64}, {SDL_SCANCODE_KP_5, 0x4C, 0x65},
    {SDL_SCANCODE_KP_6, 0x4D, 0x66}, {SDL_SCANCODE_KP_7, 0x47, 0x67}, {SDL_SCANCODE_KP_8, 0x48, 0x68},
    {SDL_SCANCODE_KP_9, 0x49, 0x69},
    // clang-format on
};

TEST(InputKeyTable, EveryLetterDigitFunctionKeyAndKeypadDigitRoundTrips) {
  for (const PublishedKey& k : kPublishedKeys) {
    SCOPED_TRACE(SDL_GetScancodeName(k.scancode));
    EXPECT_EQ(input::DirectInputKeyOfScancode(k.scancode), k.directInput);
    win::KeyInfo key{};
    ASSERT_TRUE(win::KeyFromScancode(k.scancode, &key));
    EXPECT_EQ(key.virtualKey, k.virtualKey);
    // These keys are not extended, so the key messages' scan code is the
    // DirectInput code itself.
    EXPECT_EQ(key.scanCode, k.directInput);
    EXPECT_FALSE(key.extended);
    EXPECT_EQ(win::ScancodeFromVirtualKey(k.virtualKey), k.scancode);

    // Held by its virtual key, the key is down in both key states and no
    // other DirectInput code is.
    knobs::ReleaseAllKeys();
    knobs::SetKeyHeld(k.virtualKey, true);
    BYTE keys[256];
    input::ReadDirectInputKeys(keys);
    for (int code = 0; code < 256; ++code) EXPECT_EQ(keys[code], code == k.directInput ? 0x80 : 0) << code;
    // GetKeyState puts the down state in the top bit of a SHORT, so a held key reads as negative.
    EXPECT_LT(GetKeyState(static_cast<int>(k.virtualKey)), 0);
    knobs::SetKeyHeld(k.virtualKey, false);
    EXPECT_GE(GetKeyState(static_cast<int>(k.virtualKey)), 0);
  }
  // Key state is shared by the whole process, so nothing may stay held for the next test.
  knobs::ReleaseAllKeys();
}

TEST_F(InputFamily, PushedKeysReachTheKeyboardDeviceAndTheWin32KeyState) {
  IDirectInputDevice8A* keyboard = Create(GUID_SysKeyboard);
  ASSERT_NE(keyboard, nullptr);
  BYTE keys[256];
  // Walks through the refusals in order: reading before Acquire, acquiring before a format is set,
  // and a joystick format on a keyboard.
  EXPECT_EQ(keyboard->GetDeviceState(sizeof keys, keys), DIERR_NOTACQUIRED);
  EXPECT_EQ(keyboard->Acquire(), DIERR_INVALIDPARAM);  // no data format yet
  EXPECT_EQ(keyboard->SetDataFormat(&c_dfDIJoystick), DIERR_INVALIDPARAM);
  ASSERT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DI_OK);
  // Exclusive use in the background is not supported for the keyboard; the non-exclusive form is
  // accepted and does not need the window in front.
  EXPECT_EQ(keyboard->SetCooperativeLevel(window_, DISCL_EXCLUSIVE | DISCL_BACKGROUND), DIERR_UNSUPPORTED);
  ASSERT_EQ(keyboard->SetCooperativeLevel(window_, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);
  DIPROPDWORD buffer{{sizeof buffer, sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, 100};
  EXPECT_EQ(keyboard->SetProperty(DIPROP_BUFFERSIZE, &buffer.diph), DI_OK);
  // A manual-reset event, so it stays signalled until the ResetEvent at the start of each case.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The event has to be attached before Acquire, as an acquired device refuses to change it.
  ASSERT_EQ(keyboard->SetEventNotification(event), DI_OK);
  ASSERT_EQ(keyboard->Acquire(), DI_OK);
  EXPECT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DIERR_ACQUIRED);

  // Keys as SDL reports them; the sided virtual key comes with the generic one.
  struct Case {
    SDL_Scancode scancode;
    WPARAM virtualKey;
    // Zero marks a key that has no left or right variant, and the check of the sided key is then
    // skipped.
    WPARAM sidedKey;
    BYTE code;
    // clang-format off
  } cases[] = {{SDL_SCANCODE_ESCAPE, VK_ESCAPE, 0, 0x01},    {SDL_SCANCODE_Z, 'Z', 0, 0x2C},
               {SDL_SCANCODE_DOWN, VK_DOWN, 0, 0xD0},        {SDL_SCANCODE_KP_8, VK_NUMPAD0 + 8, 0, 0x48},
               {SDL_SCANCODE_RSHIFT, VK_SHIFT, VK_RSHIFT, 0x36}, {SDL_SCANCODE_RCTRL, VK_CONTROL, VK_RCONTROL, 0x9D},
               {SDL_SCANCODE_PAUSE, VK_PAUSE, 0, 0xC5},      {SDL_SCANCODE_KP_ENTER, VK_RETURN, 0, 0x9C},
               {SDL_SCANCODE_SLASH, VK_OEM_2, 0, 0x35}};
  // clang-format on
  auto push = [&](SDL_Scancode scancode, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    // The event carries the SDL id of the test window, which ties the key press to that window.
    // Drain then pumps it through before the state is read.
    e.key.windowID = SDL_GetWindowID(GetSdlWindow(window_));
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scancode;
    SDL_PushEvent(&e);
    Drain();
  };
  for (const Case& c : cases) {
    ResetEvent(event);
    push(c.scancode, true);
    // A zero timeout only tests the event: the pump inside push must already have signalled it.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << c.virtualKey;
    ASSERT_EQ(keyboard->GetDeviceState(sizeof keys, keys), DI_OK);
    // All 256 codes are compared, so a key that also sets its plain or extended twin fails. Keypad
    // Enter must set 0x9C and leave 0x1C clear.
    for (int k = 0; k < 256; ++k) EXPECT_EQ(keys[k], k == c.code ? 0x80 : 0) << c.virtualKey << " " << k;
    BYTE state[256];
    ASSERT_TRUE(GetKeyboardState(state));
    EXPECT_TRUE(state[c.virtualKey] & 0x80) << c.virtualKey;
    if (c.sidedKey) {
      EXPECT_LT(GetKeyState(static_cast<int>(c.sidedKey)), 0);
    }
    EXPECT_LT(GetKeyState(static_cast<int>(c.virtualKey)), 0);
    push(c.scancode, false);
    ASSERT_EQ(keyboard->GetDeviceState(sizeof keys, keys), DI_OK);
    EXPECT_EQ(keys[c.code], 0);
    EXPECT_GE(GetKeyState(static_cast<int>(c.virtualKey)), 0);
  }
  // The window family's knob presses keys the same way; each press toggles.
  SHORT toggle = GetKeyState(VK_ESCAPE) & 1;
  knobs::PushKey(window_, VK_ESCAPE, true);
  Drain();
  ASSERT_EQ(keyboard->GetDeviceState(sizeof keys, keys), DI_OK);
  EXPECT_EQ(keys[1], 0x80);
  knobs::PushKey(window_, VK_ESCAPE, false);
  Drain();
  // After release the down bit is clear, so the whole value is the toggle bit. It must have
  // flipped once for the press and not again for the release.
  EXPECT_EQ(GetKeyState(VK_ESCAPE), toggle ^ 1);
  keyboard->Unacquire();
  // The device lets go of the event before the handle is closed, and this is allowed only after
  // Unacquire.
  keyboard->SetEventNotification(nullptr);
  keyboard->Release();
  CloseHandle(event);
}

// ---------------------------------------------------------------- joysticks

TEST_F(InputFamily, PadAxesFollowRangeAndDeadZone) {
  VirtualPad pad(4, 0, 0, false);
  ASSERT_TRUE(pad.ok());
  IDirectInputDevice8A* device = OpenPad(pad, 3500);
  ASSERT_NE(device, nullptr);
  // Inside the zone the axis reads 0; outside it is scaled from the zone's
  // edge (35 % of the half range) to the end: an independent float model.
  auto model = [](int raw, double zone) {
    double t = std::fabs(raw < 0 ? raw / 32768.0 : raw / 32767.0);
    if (t > 1) t = 1;
    if (t <= zone) return 0.0;
    double v = (t - zone) / (1 - zone) * 1000;
    return raw < 0 ? -v : v;
  };
  for (int raw : {0, 3000, -11000, 11468, 11500, 16383, -16384, 25000, 32767, -32768}) {
    // Negating -32768 gives 32768, which does not fit a Sint16, so that case uses 32767.
    auto opposite = static_cast<Sint16>(raw == -32768 ? 32767 : -raw);
    pad.Axis(0, static_cast<Sint16>(raw));
    pad.Axis(1, opposite);
    pad.Axis(2, static_cast<Sint16>(raw));  // Z keeps range -1000..1000 and no dead zone
    DIJOYSTATE s = Read(device);
    // The tolerance of 1 allows for a different rounding to whole units; the ends of the range are
    // checked exactly after the loop.
    EXPECT_NEAR(s.lX, model(raw, 0.35), 1.0) << raw;
    EXPECT_NEAR(s.lY, model(opposite, 0.35), 1.0) << raw;
    EXPECT_NEAR(s.lZ, model(raw, 0.0), 1.0) << raw;
  }
  pad.Axis(0, 32767);
  pad.Axis(1, -32768);
  DIJOYSTATE s = Read(device);
  EXPECT_EQ(s.lX, 1000);
  EXPECT_EQ(s.lY, -1000);
  // Axes the pad does not have sit at the centre of their range.
  EXPECT_EQ(s.lRy, 0);
  EXPECT_EQ(s.rglSlider[0], 0);

  // The properties read back; an axis the pad lacks is not found.
  DIPROPDWORD zone{{sizeof zone, sizeof(DIPROPHEADER), DIJOFS_Y, DIPH_BYOFFSET}, 0};
  EXPECT_EQ(device->GetProperty(DIPROP_DEADZONE, &zone.diph), DI_OK);
  EXPECT_EQ(zone.dwData, 3500u);
  // The pad's fourth axis appears as RX, so RZ has no object behind it while the same query for RX
  // succeeds and returns the range set for the whole device.
  DIPROPRANGE range{{sizeof range, sizeof(DIPROPHEADER), DIJOFS_RZ, DIPH_BYOFFSET}, 0, 0};
  EXPECT_EQ(device->GetProperty(DIPROP_RANGE, &range.diph), DIERR_OBJECTNOTFOUND);
  range.diph.dwObj = DIJOFS_RX;
  EXPECT_EQ(device->GetProperty(DIPROP_RANGE, &range.diph), DI_OK);
  EXPECT_EQ(range.lMin, -1000);
  EXPECT_EQ(range.lMax, 1000);
  // The largest dead zone is 10000, the entire half range; one more is refused.
  zone.dwData = 10001;
  EXPECT_EQ(device->SetProperty(DIPROP_DEADZONE, &zone.diph), DIERR_INVALIDPARAM);
  device->Release();
}

TEST_F(InputFamily, PadButtonsAndHatsFillTheEightyByteState) {
  // 34 buttons are two more than the state can hold, and two hats leave two of its four POV slots
  // without a source.
  VirtualPad pad(2, 34, 2, false);
  ASSERT_TRUE(pad.ok());
  IDirectInputDevice8A* device = OpenPad(pad, 0);
  ASSERT_NE(device, nullptr);
  pad.Button(0, true);
  pad.Button(9, true);
  pad.Button(31, true);
  pad.Button(33, true);  // beyond the 32 button bytes
  struct Case {
    Uint8 hat;
    // Hundredths of a degree clockwise from up, so right is 9000 and left 27000. A centred hat is
    // all ones, since 0 already means up.
    DWORD pov;
    // clang-format off
  } hats[] = {{SDL_HAT_CENTERED, 0xFFFFFFFFu}, {SDL_HAT_UP, 0},       {SDL_HAT_RIGHTUP, 4500},
              {SDL_HAT_RIGHT, 9000},           {SDL_HAT_RIGHTDOWN, 13500}, {SDL_HAT_DOWN, 18000},
              {SDL_HAT_LEFTDOWN, 22500},       {SDL_HAT_LEFT, 27000},  {SDL_HAT_LEFTUP, 31500}};
  // clang-format on
  for (const Case& c : hats) {
    // Hat 0 is never moved, so its slot must stay centred while slot 1 follows this hat.
    pad.Hat(1, c.hat);
    DIJOYSTATE s = Read(device);
    EXPECT_EQ(s.rgdwPOV[0], 0xFFFFFFFFu);
    EXPECT_EQ(s.rgdwPOV[1], c.pov);
    EXPECT_EQ(s.rgdwPOV[2], 0xFFFFFFFFu);  // no such hat
    // Button 33 must leave no trace; if its number wrapped around at 32, byte 1 would be set.
    for (int b = 0; b < 32; ++b) EXPECT_EQ(s.rgbButtons[b], b == 0 || b == 9 || b == 31 ? 0x80 : 0) << b;
  }
  DIJOYSTATE s;
  // The size has to match the data format exactly: 79 bytes are refused, not filled in part.
  EXPECT_EQ(device->GetDeviceState(sizeof s - 1, &s), DIERR_INVALIDPARAM);
  device->Release();
}

TEST_F(InputFamily, ForegroundPadsNeedTheirWindowInFront) {
  VirtualPad pad(2, 2, 0, false);
  ASSERT_TRUE(pad.ok());
  IDirectInputDevice8A* device = OpenPad(pad, 0);
  ASSERT_NE(device, nullptr);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(device->SetEventNotification(event), DIERR_ACQUIRED);
  EXPECT_EQ(device->SetCooperativeLevel(window_, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DIERR_ACQUIRED);

  HWND other =
      CreateWindowExA(0, className_.c_str(), "other", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  ShowWindow(other, SW_SHOW);
  Drain();
  // The rest of the test depends on the second window having taken the foreground, so it stops
  // here if that did not happen.
  ASSERT_EQ(GetForegroundWindow(), other);
  DIJOYSTATE s;
  // The first read after losing the foreground reports the loss and drops the acquisition, so the
  // second finds the device not acquired. Acquiring again fails while the other window is in
  // front.
  EXPECT_EQ(device->GetDeviceState(sizeof s, &s), DIERR_INPUTLOST);
  EXPECT_EQ(device->GetDeviceState(sizeof s, &s), DIERR_NOTACQUIRED);
  EXPECT_EQ(device->Acquire(), DIERR_OTHERAPPHASPRIO);
  // In the background the device reads without its window in front; its
  // notification event is set when the pad moves.
  ASSERT_EQ(device->SetCooperativeLevel(window_, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);
  ASSERT_EQ(device->SetEventNotification(event), DI_OK);
  ASSERT_EQ(device->Acquire(), DI_OK);
  pad.Axis(0, 20000);
  // Has SDL take in the new axis position and raise its event, which Drain then pumps; the
  // notification is checked without waiting.
  SDL_JoystickUpdate();
  Drain();
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  // With no dead zone the value is plain scaling in integers: 20000000 / 32767 gives 610.
  EXPECT_EQ(Read(device).lX, 20000 * 1000 / 32767);
  DestroyWindow(other);
  Drain();
  device->Release();
  CloseHandle(event);
}

// ---------------------------------------------------------------- force feedback

// The two effects as the engine makes them.
HRESULT MakeEffects(IDirectInputDevice2A* device, IDirectInputEffect** constant, IDirectInputEffect** sine) {
  // The effect description stores pointers to these arrays and to the structures below, so they
  // must stay alive until both CreateEffect calls have returned.
  DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
  LONG direction[2] = {0, 0};
  // Full magnitude, no offset or phase, and a period of 1500000 microseconds, or 1.5 s.
  DIPERIODIC periodic{10000, 0, 0, 1500000};
  // Rises from level 0 over 0.5 s and would fade to 0 over 1 s; with an infinite duration the fade
  // is not reached by time alone.
  DIENVELOPE envelope{sizeof envelope, 0, 500000, 0, 1000000};
  DIEFFECT e{};
  e.dwSize = sizeof e;
  e.dwFlags = DIEFF_POLAR | DIEFF_OBJECTOFFSETS;
  e.dwDuration = INFINITE;
  e.dwGain = 10000;
  e.dwTriggerButton = DIEB_NOTRIGGER;
  e.cAxes = 2;
  e.rgdwAxes = axes;
  e.rglDirection = direction;
  e.lpEnvelope = &envelope;
  e.cbTypeSpecificParams = sizeof periodic;
  e.lpvTypeSpecificParams = &periodic;
  // The sine effect is made first. If it fails, the function returns without touching the constant
  // output, so a caller that passes in nulls can release whatever is not null.
  HRESULT result = device->CreateEffect(GUID_Sine, &e, sine, nullptr);
  if (FAILED(result)) return result;
  DICONSTANTFORCE force{10000};
  // The description is reused with its axes, gain, duration and direction. The envelope is
  // removed, and the parameter size changes along with the structure it describes.
  e.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
  e.lpEnvelope = nullptr;
  e.cbTypeSpecificParams = sizeof force;
  e.lpvTypeSpecificParams = &force;
  return device->CreateEffect(GUID_ConstantForce, &e, constant, nullptr);
}

HRESULT SetMagnitude(IDirectInputEffect* effect, LONG magnitude, DWORD flags) {
  DICONSTANTFORCE force{magnitude};
  DIEFFECT e{};
  e.dwSize = sizeof e;
  e.cbTypeSpecificParams = sizeof force;
  e.lpvTypeSpecificParams = &force;
  // Only the parts named by the flags are applied, so the zero duration and gain left in the
  // description do no harm. The extra flags can add DIEP_START to play the effect at once.
  return effect->SetParameters(&e, DIEP_TYPESPECIFICPARAMS | flags);
}

// A rumble pad opened as the engine opens it, with its two effects.
class InputEffects : public InputFamily {
 protected:
  void SetUp() override {
    InputFamily::SetUp();
    // An assertion in the base SetUp returns from that function alone, so the failure has to be
    // looked for here before going on.
    if (HasFatalFailure()) return;  // no display: nothing to open a pad with
    ASSERT_TRUE(pad_.ok());
    device_ = OpenPad(pad_, 0);
    ASSERT_NE(device_, nullptr);
    ASSERT_EQ(MakeEffects(device_, &constant_, &sine_), DI_OK);
  }
  void TearDown() override {
    // The effects are released before their device, and the device before the base class releases
    // the DirectInput object and the window.
    if (constant_) constant_->Release();
    if (sine_) sine_->Release();
    if (device_) device_->Release();
    InputFamily::TearDown();
  }
  // As a member, the pad is attached before SetUp runs and detached after TearDown has released
  // the device that uses it.
  VirtualPad pad_{2, 2, 0, true};
  IDirectInputDevice8A* device_ = nullptr;
  IDirectInputEffect* constant_ = nullptr;
  IDirectInputEffect* sine_ = nullptr;
};

TEST_F(InputEffects, EffectsDriveTheRumbleMotors) {
  VirtualPad& pad = pad_;
  IDirectInputDevice8A* device = device_;
  IDirectInputEffect* constant = constant_;
  IDirectInputEffect* sine = sine_;

  // Constant force: the low-frequency motor at the magnitude.
  ASSERT_EQ(SetMagnitude(constant, -5000, 0), DI_OK);
  EXPECT_EQ(pad.lastRumble(), (std::pair<Uint16, Uint16>{0, 0}));
  ASSERT_EQ(constant->Start(1, 0), DI_OK);
  EXPECT_EQ(pad.lastRumble(), (std::pair<Uint16, Uint16>{32767, 0}));
  // 12000 is above the maximum of 10000, so it is limited to full strength and DI_TRUNCATED
  // reports this. DI_TRUNCATED is a success code, not an error.
  EXPECT_EQ(SetMagnitude(constant, 12000, DIEP_START), DI_TRUNCATED);
  EXPECT_EQ(pad.lastRumble(), (std::pair<Uint16, Uint16>{65535, 0}));

  // Sine: the high-frequency motor, rising over the 0.5 s attack.
  ASSERT_EQ(sine->Start(1, 0), DI_OK);
  // At time 0 the envelope is still at level 0, so the high-frequency motor is silent although the
  // effect is playing.
  EXPECT_EQ(pad.lastRumble(), (std::pair<Uint16, Uint16>{65535, 0}));
  // Half of the 500 ms attack gives half strength. The level follows the envelope and not the wave
  // itself, which would be at about 0.87 of its peak here.
  AdvanceMs(250);
  Read(device);
  EXPECT_EQ(pad.lastRumble(), (std::pair<Uint16, Uint16>{65535, 32767}));
  // 1250 ms after the start the attack is over, so the motor is at full strength and stays there.
  AdvanceMs(1000);
  Read(device);
  EXPECT_EQ(pad.lastRumble(), (std::pair<Uint16, Uint16>{65535, 65535}));
  DWORD status = 0;
  EXPECT_EQ(sine->GetEffectStatus(&status), DI_OK);
  EXPECT_EQ(status, DIEGES_PLAYING);

  // Each motor belongs to one effect here, so stopping the constant force must leave the sine
  // running.
  ASSERT_EQ(constant->Stop(), DI_OK);
  EXPECT_EQ(pad.lastRumble(), (std::pair<Uint16, Uint16>{0, 65535}));
  // Unacquiring stops every effect.
  ASSERT_EQ(device->Unacquire(), DI_OK);
  EXPECT_EQ(pad.lastRumble(), (std::pair<Uint16, Uint16>{0, 0}));
  EXPECT_EQ(sine->GetEffectStatus(&status), DI_OK);
  EXPECT_EQ(status, 0u);
  // Effects need the device acquired exclusively.
  ASSERT_EQ(device->SetCooperativeLevel(window_, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);
  ASSERT_EQ(device->Acquire(), DI_OK);
  EXPECT_EQ(constant->Start(1, 0), DIERR_NOTEXCLUSIVEACQUIRED);
  EXPECT_EQ(pad.lastRumble(), (std::pair<Uint16, Uint16>{0, 0}));

  // Released after its device, an effect stays callable.
  device->Release();
  // Cleared so that TearDown does not release the device a second time. The two effects are still
  // held and are released there.
  device_ = nullptr;
  EXPECT_EQ(constant->Start(1, 0), DIERR_NOTINITIALIZED);
}

TEST_F(InputEffects, FiniteEffectsEndOnTheClock) {
  DIEFFECT e{};
  e.dwSize = sizeof e;
  // Durations are in microseconds. The other fields stay zero and are ignored, as DIEP_DURATION is
  // the only part applied.
  e.dwDuration = 100000;  // 0.1 s
  ASSERT_EQ(constant_->SetParameters(&e, DIEP_DURATION), DI_OK);
  ASSERT_EQ(constant_->Start(2, 0), DI_OK);  // two iterations
  EXPECT_EQ(pad_.lastRumble().first, 65535);
  // Two iterations of 100 ms last 200 ms: at 199 ms the motor still runs, and at exactly 200 ms it
  // has stopped.
  AdvanceMs(199);
  Read(device_);
  EXPECT_EQ(pad_.lastRumble().first, 65535);
  AdvanceMs(1);
  Read(device_);
  EXPECT_EQ(pad_.lastRumble().first, 0);
}

TEST_F(InputFamily, PadsWithoutRumbleHaveNoEffects) {
  VirtualPad pad(2, 2, 0, false);
  ASSERT_TRUE(pad.ok());
  IDirectInputDevice8A* device = OpenPad(pad, 0);
  ASSERT_NE(device, nullptr);
  // They start as null so that the checks below show that the failed call left no effect behind to
  // release.
  IDirectInputEffect *constant = nullptr, *sine = nullptr;
  EXPECT_EQ(MakeEffects(device, &constant, &sine), DIERR_UNSUPPORTED);
  EXPECT_EQ(constant, nullptr);
  EXPECT_EQ(sine, nullptr);
  device->Release();
}

// ---------------------------------------------------------------- multimedia joystick functions

TEST_F(InputFamily, JoystickFunctionsReportPositionsFromZeroTo65535) {
  int before = SDL_NumJoysticks();
  VirtualPad pad(4, 3, 1, false, "ZT winmm pad");
  ASSERT_TRUE(pad.ok());
  // Joystick ids are zero-based, so the number of joysticks before attaching is the id of the new
  // pad. The name check below confirms it.
  UINT id = static_cast<UINT>(before);
  ASSERT_LT(id, 16u);
  JOYCAPSA caps;
  ASSERT_EQ(joyGetDevCapsA(id, &caps, sizeof caps), JOYERR_NOERROR);
  EXPECT_STREQ(caps.szPname, "ZT winmm pad");
  // Four axes are X, Y, Z and R, so U must be missing; the single hat provides the POV flag.
  EXPECT_EQ(caps.wCaps & (JOYCAPS_HASZ | JOYCAPS_HASR | JOYCAPS_HASU | JOYCAPS_HASPOV),
            JOYCAPS_HASZ | JOYCAPS_HASR | JOYCAPS_HASPOV);
  EXPECT_EQ(caps.wNumButtons, 3u);
  EXPECT_EQ(caps.wXmax, 65535u);
  // The next id is within the 16 supported but has no joystick, which is a different error from id
  // 16, which is out of range.
  EXPECT_EQ(joyGetDevCapsA(id + 1, &caps, sizeof caps), JOYERR_UNPLUGGED);
  EXPECT_EQ(joyGetDevCapsA(16, &caps, sizeof caps), MMSYSERR_BADDEVICEID);

  pad.Axis(0, -32768);
  pad.Axis(1, 32767);
  pad.Axis(3, -12768);
  pad.Button(2, true);
  pad.Hat(0, SDL_HAT_LEFT);
  JOYINFOEX info{};
  info.dwSize = sizeof info;
  info.dwFlags = JOY_RETURNALL;
  ASSERT_EQ(joyGetPosEx(id, &info), JOYERR_NOERROR);
  // Positions are the raw value plus 32768: -32768 gives 0, 32767 gives 65535, the untouched Z
  // axis gives 32768 and -12768 gives 20000.
  EXPECT_EQ(info.dwXpos, 0u);
  EXPECT_EQ(info.dwYpos, 65535u);
  EXPECT_EQ(info.dwZpos, 32768u);
  EXPECT_EQ(info.dwRpos, 20000u);
  // Button index 2 is bit 2, value 4, while the field checked next holds 1, the number of buttons
  // held.
  EXPECT_EQ(info.dwButtons, 4u);
  EXPECT_EQ(info.dwButtonNumber, 1u);
  EXPECT_EQ(info.dwPOV, 27000u);
  pad.Hat(0, SDL_HAT_CENTERED);
  ASSERT_EQ(joyGetPosEx(id, &info), JOYERR_NOERROR);
  EXPECT_EQ(info.dwPOV, JOY_POVCENTERED);
  // A size smaller than the structure is refused, even though the same call has just succeeded.
  info.dwSize = 4;
  EXPECT_EQ(joyGetPosEx(id, &info), MMSYSERR_INVALPARAM);
}

}  // namespace
}  // namespace plat
