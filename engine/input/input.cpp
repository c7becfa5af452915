/*
 * Reads keyboard and pads and drives pad rumble, through DirectInput 7 or 8 or, without it,
 * through the joystick functions and the Win32 key state. InitInput stores the object, or a marker
 * for joystick mode, in Run().directInput, which the other functions test to choose their path.
 * The public readers start input on first use, refresh the device they need and then read the
 * stored state. A refresh is skipped within the same millisecond unless the device's event is
 * signalled. The run state is reset at each start, while settings such as the key map outlast it.
 */
#include "engine/input/input.h"

#include <cstring>
#include <initializer_list>

#include "engine/base/engine_lock.h"
#include "engine/base/fatal.h"
#include "engine/base/libraries.h"
#include "engine/base/log.h"
#include "engine/base/numbers.h"
#include "engine/base/system_state.h"
#include "engine/base/text.h"
#include "engine/input/input_core.h"
#include "engine/window/main_window.h"
#include "engine/window/message_loop.h"
#include "engine/window/system_info.h"
#include "engine/window/window_state.h"

namespace zt {

namespace {

InputCoreState g_input;

using plat::DWORD;
using plat::HRESULT;

constexpr int kAxisRange = 1000;
constexpr DWORD kPadDeadZone = 3500;  // 35 % in units of 1/10000
constexpr int kKeyboardBufferSize = 100;
// Compared with the magnitude, which is ten times the power: power 500 gives 5000 and leaves the
// sine effect off, 501 gives 5010 and turns it on.
constexpr int kSineThreshold = 5000;

// Pad bits.
constexpr unsigned kPadDown = 1u << 0;
constexpr unsigned kPadLeft = 1u << 1;
constexpr unsigned kPadRight = 1u << 2;
constexpr unsigned kPadUp = 1u << 3;
// Button b takes bit 4 + b, behind the four directions, so the 24 buttons fill bits 4 to 27.
constexpr int kPadButtonShift = 4;
constexpr int kPadButtons = 24;

// The default keys of pad 1, by bit.
struct DefaultKeys {
  int bit;
  // A key left out of a table row is 0, which GetPadButtonState treats as not assigned.
  int keys[2];
};
constexpr DefaultKeys kDefaultPadKeys[] = {
    // clang-format off
    {0, {kKeyNumpad2, kKeyDown}}, {1, {kKeyNumpad4, kKeyLeft}}, {2, {kKeyNumpad6, kKeyRight}},
    {3, {kKeyNumpad8, kKeyUp}},   {4, {kKeyZ}},                 {5, {kKeyX}},
    {6, {kKeyC}},                 {7, {kKeyA}},                 {8, {kKeyS}},
    {9, {kKeyD}},                 {10, {kKeyQ}},                {11, {kKeyW}},
    {12, {kKeyEscape}},           {13, {kKeySpace}},
    // clang-format on
};

// Win32 virtual keys copied to the DirectInput code of the same key on a
// Japanese 106-key keyboard.
struct VirtualKeyPair {
  unsigned char virtualKey;
  unsigned char inputKey;
};
// Enter stands here twice because its virtual key does not tell the main key from the one on the
// numeric pad, so one press sets both codes.
constexpr VirtualKeyPair kVirtualKeyToInputKeyTable[] = {
    // clang-format off
    // letters
    {'A', kKeyA}, {'B', kKeyB}, {'C', kKeyC}, {'D', kKeyD}, {'E', kKeyE}, {'F', kKeyF}, {'G', kKeyG},
    {'H', kKeyH}, {'I', kKeyI}, {'J', kKeyJ}, {'K', kKeyK}, {'L', kKeyL}, {'M', kKeyM}, {'N', kKeyN},
    {'O', kKeyO}, {'P', kKeyP}, {'Q', kKeyQ}, {'R', kKeyR}, {'S', kKeyS}, {'T', kKeyT}, {'U', kKeyU},
    {'V', kKeyV}, {'W', kKeyW}, {'X', kKeyX}, {'Y', kKeyY}, {'Z', kKeyZ},
    // digits
    {'0', kKey0}, {'1', kKey1}, {'2', kKey2}, {'3', kKey3}, {'4', kKey4}, {'5', kKey5}, {'6', kKey6},
    {'7', kKey7}, {'8', kKey8}, {'9', kKey9},
    // arrows
    {0x25, kKeyLeft}, {0x26, kKeyUp}, {0x27, kKeyRight}, {0x28, kKeyDown},
    // Delete, Escape, Space, Backspace, Tab, Enter (main and numeric pad)
    {0x2E, kKeyDelete}, {0x1B, kKeyEscape}, {0x20, kKeySpace}, {0x08, kKeyBackspace}, {0x09, kKeyTab},
    {0x0D, kKeyEnter}, {0x0D, kKeyNumpadEnter},
    // numeric pad 0 to 9, multiply, add, subtract, decimal, divide
    {0x60, kKeyNumpad0}, {0x61, kKeyNumpad1}, {0x62, kKeyNumpad2}, {0x63, kKeyNumpad3}, {0x64, kKeyNumpad4},
    {0x65, kKeyNumpad5}, {0x66, kKeyNumpad6}, {0x67, kKeyNumpad7}, {0x68, kKeyNumpad8}, {0x69, kKeyNumpad9},
    {0x6A, kKeyNumpadMultiply}, {0x6B, kKeyNumpadAdd}, {0x6D, kKeyNumpadSubtract}, {0x6E, kKeyNumpadDecimal},
    {0x6F, kKeyNumpadDivide},
    // left and right Shift, Control, Alt
    {0xA0, kKeyLeftShift}, {0xA1, kKeyRightShift}, {0xA2, kKeyLeftControl}, {0xA3, kKeyRightControl},
    {0xA4, kKeyLeftAlt}, {0xA5, kKeyRightAlt},
    // Page Up, Page Down, End, Home, Insert, Scroll Lock, Caps Lock, Pause
    {0x21, kKeyPageUp}, {0x22, kKeyPageDown}, {0x23, kKeyEnd}, {0x24, kKeyHome}, {0x2D, kKeyInsert},
    {0x91, kKeyScrollLock}, {0x14, kKeyCapsLock}, {0x13, kKeyPause},
    // F1 to F12
    {0x70, kKeyF1}, {0x71, kKeyF2}, {0x72, kKeyF3}, {0x73, kKeyF4}, {0x74, kKeyF5}, {0x75, kKeyF6},
    {0x76, kKeyF7}, {0x77, kKeyF8}, {0x78, kKeyF9}, {0x79, kKeyF10}, {0x7A, kKeyF11}, {0x7B, kKeyF12},
    // punctuation
    {0xBB, kKeySemicolon}, {0xBA, kKeyColon}, {0xDB, kKeyLeftBracket}, {0xDD, kKeyRightBracket}, {0xC0, kKeyAt},
    {0xE2, kKeyBackslash}, {0xBC, kKeyComma}, {0xDE, kKeyCircumflex}, {0xBD, kKeyMinus}, {0xDC, kKeyYen},
    {0xBE, kKeyPeriod}, {0xBF, kKeySlash},
    // clang-format on
};
// Pins the number of pairs; adding or removing one means changing this number too.
static_assert(sizeof kVirtualKeyToInputKeyTable / sizeof kVirtualKeyToInputKeyTable[0] == 100);

using CoCreateInstanceFn = HRESULT (*)(const plat::CLSID&, plat::IUnknown*, DWORD, const plat::IID&, void**);

// InitInput assigns a fresh value to this record in place, so a reference taken before a start
// stays valid but sees the reset contents.
InputState::Run& Run() { return InputCore().devices.run; }

// kJoystickFunctionMode is a marker and not an object. Code that calls through directInput has to
// test this first, as a null test alone lets the marker pass.
bool UsingDirectInput() {
  void* di = Run().directInput;
  return di && di != kJoystickFunctionMode;
}

// Before Windows Vista the keyboard goes through DirectInput; from Vista on it does so only if the
// setting asks for it, and the Win32 key state is used otherwise.
bool KeyboardThroughDirectInput() {
  return InputCore().devices.keyboardThroughDirectInput || SystemCore().osCode < kOsWindowsVista;
}

plat::IUnknown* DirectInputObject() {
  if (!UsingDirectInput()) return nullptr;
  // directInput is a void pointer, so directInput8 has to match the interface that was stored;
  // every cast of the pointer relies on it.
  if (Run().directInput8) return static_cast<plat::IDirectInput8A*>(Run().directInput);
  return static_cast<plat::IDirectInput7A*>(Run().directInput);
}

// A device of the object in use: version 8 through CreateDevice, version 7
// through CreateDeviceEx.
HRESULT CreateInputDevice(const plat::GUID& instance, plat::IDirectInputDevice2A** device) {
  *device = nullptr;
  if (Run().directInput8) {
    plat::IDirectInputDevice8A* made = nullptr;
    HRESULT hr = static_cast<plat::IDirectInput8A*>(Run().directInput)->CreateDevice(instance, &made, nullptr);
    *device = made;
    return hr;
  }
  // CreateDeviceEx returns a void pointer to the interface asked for, so it is cast to exactly
  // that type first and only then converted to the common base.
  void* made = nullptr;
  HRESULT hr = static_cast<plat::IDirectInput7A*>(Run().directInput)
                   ->CreateDeviceEx(instance, plat::IID_IDirectInputDevice7A, &made, nullptr);
  *device = static_cast<plat::IDirectInputDevice7A*>(made);
  return hr;
}

HRESULT EnumGameControllers(plat::LPDIENUMDEVICESCALLBACKA callback) {
  constexpr DWORD kGameControllers = 4;  // DIDEVTYPE_JOYSTICK, DI8DEVCLASS_GAMECTRL
  if (Run().directInput8)
    return static_cast<plat::IDirectInput8A*>(Run().directInput)
        ->EnumDevices(kGameControllers, callback, nullptr, plat::DIEDFL_ATTACHEDONLY);
  return static_cast<plat::IDirectInput7A*>(Run().directInput)
      ->EnumDevices(kGameControllers, callback, nullptr, plat::DIEDFL_ATTACHEDONLY);
}

// Creates and initialises one DirectInput object; true on success, with the
// object stored.
template <class Interface>
bool TryDirectInput(const plat::CLSID& clsid, const plat::IID& iid, DWORD version, bool logErrorCode) {
  // A missing CoCreateInstance counts as E_FAIL and takes the same path as a failed creation.
  auto create = LibraryFn<CoCreateInstanceFn>(kFnCoCreateInstance);
  void* object = nullptr;
  HRESULT hr = create ? create(clsid, nullptr, plat::CLSCTX_INPROC_SERVER, iid, &object) : plat::E_FAIL;
  if (plat::FAILED(hr) || !object) {
    if (logErrorCode) {
      WriteLog("取得に失敗。\n");
      WriteLogFmt("エラーコード 0x%x\n", static_cast<unsigned>(hr));
    } else {
      WriteLog("取得に失敗。");
    }
    return false;
  }
  WriteLog("成功\n");
  WriteLog("引き続き初期化処理... ");
  auto* di = static_cast<Interface*>(object);
  // An object made by CoCreateInstance still has to be bound to the module and a DirectInput
  // version before use. If that fails it is released here, since nothing has stored it yet.
  if (plat::FAILED(di->Initialize(WindowCore().run.module, version))) {
    WriteLog("初期化に失敗。");
    di->Release();
    return false;
  }
  WriteLog("初期化成功\n");
  // Stored only after Initialize succeeded, so the rest of the code does not meet a half-made
  // object.
  Run().directInput = di;
  return true;
}

bool CreateDirectInput() {
  WriteLog("DirectInput7 の取得中... ");
  // Version 7 is tried first and version 8 only when it fails. directInput8 is set after a success
  // of version 8 alone, so it describes the stored object.
  if (TryDirectInput<plat::IDirectInput7A>(plat::CLSID_DirectInput, plat::IID_IDirectInput7A, 0x700, true)) return true;
  WriteLog("DirectInput8 の取得を試みます...");
  if (TryDirectInput<plat::IDirectInput8A>(plat::CLSID_DirectInput8, plat::IID_IDirectInput8A, 0x800, false)) {
    Run().directInput8 = 1;
    return true;
  }
  return false;
}

// Ends the program for a system device that cannot be set up, after
// releasing it: "<name>デバイスの<step>に失敗しました".
[[noreturn]] void FailDevice(plat::IDirectInputDevice2A*& device, const char* name, const char* step) {
  if (device) device->Release();
  // The device is passed by reference so that the caller's pointer, too, is cleared after the
  // release.
  device = nullptr;
  InputCore().devices.starting = 0;
  ExitWithFatalErrorFmt("%sデバイスの%sに失敗しました", name, step);
}

// The steps every system device starts with: the device, its data format
// and its cooperation with the main window (shared, in the background); a
// failure ends the program. `name` is the device's in the messages.
void CreateSystemDevice(const plat::GUID& instance, const plat::DIDATAFORMAT& format, const char* name,
                        plat::IDirectInputDevice2A*& device) {
  if (plat::FAILED(CreateInputDevice(instance, &device))) FailDevice(device, name, "取得");
  // DirectInput refuses to acquire a device without a data format, so this comes before any
  // Acquire.
  if (plat::FAILED(device->SetDataFormat(&format))) FailDevice(device, name, "データ形式の設定");
  if (plat::FAILED(
          device->SetCooperativeLevel(WindowCore().run.mainWindow, plat::DISCL_NONEXCLUSIVE | plat::DISCL_BACKGROUND)))
    FailDevice(device, name, "協調レベルの設定");
}

void SetUpMouse() {
  WriteLog("マウスデバイスの初期化... ");
  // The mouse is only set up here; unlike the keyboard it is not acquired.
  CreateSystemDevice(plat::GUID_SysMouse, plat::c_dfDIMouse, "マウス", Run().mouse);
  WriteLog("初期化成功\n");
}

// -1 when the notification cannot be set up.
int SetUpKeyboard() {
  auto& r = Run();
  WriteLog("キーボードデバイスの初期化... ");
  CreateSystemDevice(plat::GUID_SysKeyboard, plat::c_dfDIKeyboard, "キーボード", r.keyboard);
  plat::DIPROPDWORD buffer{{sizeof buffer, sizeof(plat::DIPROPHEADER), 0, plat::DIPH_DEVICE}, kKeyboardBufferSize};
  // A failure is only logged, because RefreshKeyboardThroughDirectInput reads the immediate state
  // and not the buffered events.
  if (plat::FAILED(r.keyboard->SetProperty(plat::DIPROP_BUFFERSIZE, &buffer.diph)))
    WriteLog("キーボードのプロパティ設定に失敗しました\n");
  // The event is reset by hand, so a key change stays signalled until a refresh has read it.
  r.keyboardEvent = plat::CreateEventA(nullptr, plat::TRUE, plat::FALSE, nullptr);
  HRESULT hr = r.keyboard->SetEventNotification(r.keyboardEvent);
  // DI_POLLEDDEVICE is a success as well: it says that the device must be polled and may not
  // signal the event.
  if (hr != plat::DI_OK && hr != plat::DI_POLLEDDEVICE) {
    WriteLog("キーボードイベントのセットアップが失敗しました\n");
    InputCore().devices.starting = 0;
    return -1;
  }
  // A failed Acquire gets one more try before the program is ended.
  if (plat::FAILED(r.keyboard->Acquire()) && plat::FAILED(r.keyboard->Acquire()))
    FailDevice(r.keyboard, "キーボード", "取得");
  WriteLog("初期化成功\n");
  r.keyboardRefreshTime = GetTickMilliseconds();
  return 0;
}

// Without DirectInput: the pads the multimedia joystick functions know.
void StartJoystickFunctions() {
  auto& r = Run();
  AddLogIndent();
  auto getCaps = LibraryFn<plat::MMRESULT (*)(plat::UINT_PTR, plat::JOYCAPSA*, plat::UINT)>(kFnJoyGetDevCapsA);
  int count = 0;
  for (; count < kMaxJoypads; ++count) {
    plat::JOYCAPSA caps;
    // Counting stops at the first index without a pad, so a pad behind a gap is neither counted
    // nor asked for its axes.
    if (!getCaps || getCaps(static_cast<plat::UINT_PTR>(count), &caps, sizeof caps) != plat::JOYERR_NOERROR) break;
    constexpr plat::UINT kZAndR = plat::JOYCAPS_HASZ | plat::JOYCAPS_HASR;
    // Both axes must be present; with only one of them, ReadJoystickFunctions leaves lZ and lRz at
    // 0.
    r.pads[count].hasZAndR = (caps.wCaps & kZAndR) == kZAndR ? 1 : 0;
  }
  WriteLogFmt("パッドの数は %d 個です\n", count);
  SubLogIndent();
  r.directInput = kJoystickFunctionMode;
  WriteLog("入力関連の初期化をしました\n");
  // Deliberately the maximum and not the number found: each slot is queried when it is read, and a
  // slot whose query fails reads as centred with no button pressed.
  r.padCount = kMaxJoypads;
}

void FillDefaultKeyMap() {
  auto& s = InputCore().devices;
  // Only row 0, pad 1, gets default keys; the other rows stay empty.
  std::memset(s.keyMap, 0, sizeof s.keyMap);
  for (const DefaultKeys& d : kDefaultPadKeys)
    for (int k = 0; k < 2; ++k) s.keyMap[0][d.bit][k] = d.keys[k];
  // Keeps a later InitInput from overwriting key assignments with the defaults.
  s.keyMapFilled = 1;
}

// Gives an axis the range -1000 to 1000, the same as JoystickPositionToAxis yields, so readers
// need not know which path delivered the value.
bool SetAxisRange(plat::IDirectInputDevice2A* device, DWORD offset) {
  plat::DIPROPRANGE range{
      {sizeof range, sizeof(plat::DIPROPHEADER), offset, plat::DIPH_BYOFFSET}, -kAxisRange, kAxisRange};
  return plat::SUCCEEDED(device->SetProperty(plat::DIPROP_RANGE, &range.diph));
}

// The readers take any lX or lY other than 0 as a direction, so without this zone a stick slightly
// off centre would count as pressed.
bool SetAxisDeadZone(plat::IDirectInputDevice2A* device, DWORD offset) {
  plat::DIPROPDWORD zone{{sizeof zone, sizeof(plat::DIPROPHEADER), offset, plat::DIPH_BYOFFSET}, kPadDeadZone};
  return plat::SUCCEEDED(device->SetProperty(plat::DIPROP_DEADZONE, &zone.diph));
}

// The sine and constant-force effects on the X and Y axes.
void CreatePadEffects(JoypadRecord& pad) {
  DWORD axes[2] = {plat::DIJOFS_X, plat::DIJOFS_Y};
  plat::LONG direction[2] = {0, 0};
  // Times are in microseconds: a full-strength wave with a period of 1.5 s, which the envelope
  // below raises from 0 within half a second.
  plat::DIPERIODIC periodic{10000, 0, 0, 1500000};
  plat::DIENVELOPE envelope{sizeof envelope, 0, 500000, 0, 1000000};
  plat::DIEFFECT e{};
  e.dwSize = sizeof e;
  e.dwFlags = plat::DIEFF_POLAR | plat::DIEFF_OBJECTOFFSETS;
  // The effects run until they are stopped. The length of a rumble is counted by UpdatePadRumble,
  // not by the device.
  e.dwDuration = plat::INFINITE;
  e.dwGain = plat::DI_FFNOMINALMAX;
  e.dwTriggerButton = plat::DIEB_NOTRIGGER;
  e.cAxes = 2;
  e.rgdwAxes = axes;
  e.rglDirection = direction;
  e.lpEnvelope = &envelope;
  e.cbTypeSpecificParams = sizeof periodic;
  e.lpvTypeSpecificParams = &periodic;
  // A pad without the effect is still usable; the null pointer makes the rumble code leave the
  // sine out.
  if (plat::FAILED(pad.device->CreateEffect(plat::GUID_Sine, &e, &pad.sine, nullptr))) pad.sine = nullptr;

  plat::DICONSTANTFORCE force{10000};
  // The same structure is reused for the constant force, so each field that differs must be set
  // again. Without an envelope the force acts at full strength at once.
  e.dwFlags = plat::DIEFF_CARTESIAN | plat::DIEFF_OBJECTOFFSETS;
  e.lpEnvelope = nullptr;
  e.cbTypeSpecificParams = sizeof force;
  e.lpvTypeSpecificParams = &force;
  if (plat::FAILED(pad.device->CreateEffect(plat::GUID_ConstantForce, &e, &pad.constantForce, nullptr))) {
    // BeginPadRumble requires this effect, so a pad that lacks it does not rumble, even with a
    // sine effect.
    pad.constantForce = nullptr;
    WriteLog("周期的エフェクトの作成に失敗しました。\n");
  }
}

void ReleasePad(JoypadRecord& pad) {
  if (pad.device) {
    // DirectInput does not let the notification event change while the device is acquired, so
    // Unacquire comes first. The event is closed only after the device has been detached and
    // released.
    pad.device->Unacquire();
    pad.device->SetEventNotification(nullptr);
  }
  // The effects belong to the device and are stopped and released before it.
  for (plat::IDirectInputEffect* effect : {pad.constantForce, pad.sine}) {
    if (!effect) continue;
    effect->Stop();
    effect->Release();
  }
  if (pad.device) pad.device->Release();
  if (pad.event) plat::CloseHandle(pad.event);
  // Zeroed pointers make a second release harmless, which lets ReleaseJoypads pass over every
  // slot, used or not.
  std::memset(&pad, 0, sizeof pad);
}

// A pad set up as far as it got, given up with its message.
plat::BOOL SkipPad(JoypadRecord& pad, const char* message) {
  // padCount has not grown yet, so the next device found takes the same slot.
  ReleasePad(pad);
  WriteLog(message);
  return plat::DIENUM_CONTINUE;
}

plat::BOOL EnumJoypadCallback(const plat::DIDEVICEINSTANCEA* instance, void*) {
  auto& r = Run();
  if (r.padCount >= kMaxJoypads) return plat::DIENUM_STOP;
  // The pad is built in the first free slot and counted only near the end, when its whole setup
  // has worked.
  JoypadRecord& pad = r.pads[r.padCount];
  std::memset(&pad, 0, sizeof pad);
  WriteLog("入力装置を見つけました\n");
  if (plat::FAILED(CreateInputDevice(instance->guidInstance, &pad.device))) {
    pad.device = nullptr;
    WriteLog("入力装置の取得に失敗しました\n");
    return plat::DIENUM_CONTINUE;
  }
  plat::DIDEVICEINSTANCEA info{};
  info.dwSize = sizeof info;
  if (plat::SUCCEEDED(pad.device->GetDeviceInfo(&info))) {
    CopyTextN(pad.instanceName, info.tszInstanceName, sizeof pad.instanceName - 1);
    CopyTextN(pad.productName, info.tszProductName, sizeof pad.productName - 1);
  }
  AddLogIndent();
  WriteLogFmt("デバイスの登録名:%s", pad.instanceName);
  WriteLogFmt("デバイスの製品登録名:%s", pad.productName);
  SubLogIndent();

  // This format fixes the layout that GetDeviceState writes and has to match the DIJOYSTATE used
  // in UpdateJoypadState.
  if (plat::FAILED(pad.device->SetDataFormat(&plat::c_dfDIJoystick)))
    return SkipPad(pad, "ジョイパッドデバイスではありませんでした、又は設定に失敗しました\n");
  // Force feedback needs exclusive access. A refusal is only logged, so the pad is still set up.
  if (plat::FAILED(
          pad.device->SetCooperativeLevel(WindowCore().run.mainWindow, plat::DISCL_EXCLUSIVE | plat::DISCL_FOREGROUND)))
    WriteLog("ジョイパッドデバイスの協調レベルの設定に失敗しました\n");

  // clang-format off
  if (!SetAxisRange(pad.device, plat::DIJOFS_X)) return SkipPad(pad, "ジョイパッドデバイスのＸ軸関係の設定に失敗しました\n");
  if (!SetAxisRange(pad.device, plat::DIJOFS_Y)) return SkipPad(pad, "ジョイパッドデバイスのＹ軸関係の設定に失敗しました\n");
  // Many pads lack some of these axes, so the results are ignored; only X and Y are required.
  for (DWORD offset : {plat::DIJOFS_Z, plat::DIJOFS_RX, plat::DIJOFS_RY, plat::DIJOFS_RZ}) SetAxisRange(pad.device, offset);
  // clang-format on
  if (!SetAxisDeadZone(pad.device, plat::DIJOFS_X))
    return SkipPad(pad, "ジョイパッドデバイスのＸ軸の無効ゾーンの設定に失敗しました\n");
  if (!SetAxisDeadZone(pad.device, plat::DIJOFS_Y))
    return SkipPad(pad, "ジョイパッドデバイスのＹ軸の無効ゾーンの設定に失敗しました\n");
  for (DWORD offset : {plat::DIJOFS_Z, plat::DIJOFS_RX, plat::DIJOFS_RY, plat::DIJOFS_RZ})
    SetAxisDeadZone(pad.device, offset);

  // With force feedback off both effect pointers stay null from the memset, and BeginPadRumble
  // then returns without doing anything.
  if (!InputCore().devices.forceFeedbackOff) CreatePadEffects(pad);
  pad.vibrating = 0;
  // Matches the strength the constant force was created with, so a first rumble with
  // kRumbleLastPower is consistent with the device.
  pad.magnitude = 10000;
  pad.constantStarted = 0;
  pad.sineStarted = 0;

  pad.event = plat::CreateEventA(nullptr, plat::TRUE, plat::FALSE, nullptr);
  // Has to come before Acquire, after which the event can no longer be set.
  HRESULT hr = pad.device->SetEventNotification(pad.event);
  if (hr != plat::DI_OK && hr != plat::DI_POLLEDDEVICE)
    return SkipPad(pad, "ジョイパッドイベントのセットアップが失敗しました\n");
  // The result is ignored: with foreground access it fails while the window is inactive, and
  // UpdateJoypadState acquires again when a read fails.
  pad.device->Acquire();
  std::memset(&pad.state, 0, sizeof pad.state);
  r.padCount++;
  WriteLog("ジョイパッドの追加は正常に終了しました\n");
  return r.padCount < kMaxJoypads ? plat::DIENUM_CONTINUE : plat::DIENUM_STOP;
}

// The common start of every public reader: waits while the window is
// inactive; without input it starts input (while the engine runs and no
// close is pending) and tells the caller to return that result.
bool InputMissing(int* result) {
  WaitWhileInactive();
  // The joystick marker counts as started input too. After a close request input is not started
  // again, and the caller goes on with the stored state.
  if (Run().directInput || IsCloseRequested()) return false;
  // Before engine start and after engine end there is no window for the
  // devices: nothing is pressed then.
  *result = SystemCore().initialised ? InitInput() : 0;
  return true;
}

// Tests the high bit only, because GetKeyboardState uses the low bit for toggle keys: Caps Lock
// switched on but not held must not count as pressed.
bool KeyDown(int code) { return (Run().keys[code] & 0x80) != 0; }

// Type 1 gives index 0 and type 2 index 1. The keyboard flag alone gives -1, which means keys
// without a pad.
int PadIndexOf(int inputType) { return (inputType & ~kInputTypeKeyboard) - 1; }

// Whether a reading of this type has no pad to read and no keys to merge.
bool NothingToRead(int pad, int inputType) {
  // With no pads at all this returns false; the reading then goes on and ends at 0, since
  // IsReadablePad rejects every index.
  int count = Run().padCount;
  return (pad < -1 || pad >= count) && count > 0 && !(inputType & kInputTypeKeyboard);
}

bool IsReadablePad(int pad) { return pad >= 0 && pad < Run().padCount; }

}  // namespace

InputCoreState& InputCore() { return g_input; }

// Maps a joystick position to -1000 to 1000, with the middle half reading 0: 0 gives -1000, 8192
// gives -8192 * 1000 / 16384 = -500, and 32768 gives 0.
int JoystickPositionToAxis(DWORD position) {
  int v = position > 65535 ? 65535 : static_cast<int>(position);
  if (v < 16384) return (v - 16384) * kAxisRange / 16384;
  // The upper half spans 49152..65535, 16383 steps, so that 65535 reads 1000
  // as 0 reads -1000.
  if (v > 49152) return (v - 49152) * kAxisRange / 16383;
  return 0;
}

// ---------------------------------------------------------------- start and end

int InitInput() {
  auto& s = InputCore().devices;
  // The starting flag also stops nested calls, which the message processing further down could
  // cause before the setup is finished.
  if (s.run.directInput || s.starting) return 0;
  s.starting = 1;
  // Drops devices, pads and timestamps of an earlier run; the settings around run are kept.
  s.run = InputState::Run{};

  if (!s.joystickOnly) {
    WriteLog("DirectInput関係初期化処理\n");
    AddLogIndent();
    if (!CreateDirectInput()) {
      WriteLog("DirectInput を使用しません。\n");
      SubLogIndent();
      // Remembered outside run, so later starts go straight to the joystick functions.
      s.joystickOnly = 1;
    }
  }

  if (s.joystickOnly) {
    StartJoystickFunctions();
  } else {
    SubLogIndent();
    // Pads ask for foreground access, which Windows grants only to an active window, so the window
    // is raised and its messages handled before the pads are acquired.
    plat::BringWindowToTop(WindowCore().run.mainWindow);
    ProcessWindowMessagesUnlocked();
    InitJoypads();
    SetUpMouse();
    if (KeyboardThroughDirectInput() && SetUpKeyboard() < 0) return -1;
    SubLogIndent();
    WriteLog("DirectInput 関連の初期化は正常に終了しました\n");
  }

  if (!s.keyMapFilled) FillDefaultKeyMap();
  s.starting = 0;
  return 0;
}

int EndInput() {
  auto& r = Run();
  if (!r.directInput) return 0;
  // The marker must not be released like an object, so it is only cleared.
  if (r.directInput == kJoystickFunctionMode) {
    WriteLog("入力関連の終了処理... 完了\n");
    r.directInput = nullptr;
    return 0;
  }
  WriteLog("DirectInput 関連の終了処理... 完了\n");
  // Has to run while directInput is still set, because ReleaseJoypads returns -1 without releasing
  // anything otherwise.
  ReleaseJoypads();
  if (r.keyboard) {
    r.keyboard->Unacquire();
    r.keyboard->Release();
    r.keyboard = nullptr;
  }
  if (r.keyboardEvent) plat::CloseHandle(r.keyboardEvent);
  r.keyboardEvent = nullptr;
  if (r.mouse) {
    r.mouse->Unacquire();
    r.mouse->Release();
    r.mouse = nullptr;
  }
  // Released last, after the devices created from it, and through the interface that directInput8
  // names.
  DirectInputObject()->Release();
  r.directInput = nullptr;
  return 0;
}

int InitJoypads() {
  if (!UsingDirectInput()) return -1;
  // Frees the pads of an earlier search, so this can also be called to look for pads again.
  ReleaseJoypads();
  WriteLog("ジョイパッドの初期化... \n");
  EnumGameControllers(EnumJoypadCallback);
  WriteLog("ジョイパッドの初期化は正常に終了しました\n");
  return 0;
}

int ReleaseJoypads() {
  auto& r = Run();
  if (!UsingDirectInput()) return -1;
  for (JoypadRecord& pad : r.pads) ReleasePad(pad);
  r.padCount = 0;
  return 0;
}

// ---------------------------------------------------------------- refreshing

namespace {

int RefreshKeyboardThroughDirectInput(int processMessages) {
  auto& r = Run();
  int now = GetTickMilliseconds();
  // A timeout of 0 only tests the event and does not wait.
  bool signalled = r.keyboardEvent && plat::WaitForSingleObject(r.keyboardEvent, 0) == plat::WAIT_OBJECT_0;
  if (now == r.keyboardRefreshTime && !signalled) return 0;
  if (processMessages && ProcessWindowMessagesUnlocked() != 0) return 0;
  // Tested after the messages were processed, since handling them may have ended input.
  if (!r.keyboard) return 0;
  if (plat::FAILED(r.keyboard->GetDeviceState(sizeof r.keys, r.keys))) {
    // Access is lost, for instance, when another program takes the device; it is acquired again
    // and read once more.
    r.keyboard->Acquire();
    if (plat::FAILED(r.keyboard->GetDeviceState(sizeof r.keys, r.keys))) return 0;
  }
  // Set only after a successful read, so a failed one is tried again at the next call, even within
  // the same millisecond.
  r.keyboardRefreshTime = now;
  if (signalled) plat::ResetEvent(r.keyboardEvent);
  // The right Shift key is taken from the Win32 key state and replaces what DirectInput reported.
  r.keys[kKeyRightShift] = plat::GetKeyState(static_cast<int>(plat::VK_RSHIFT)) & 0x8000 ? 0x80 : 0;
  return 1;
}

int RefreshKeyboardThroughKeyState(int processMessages) {
  auto& r = Run();
  // Only the thread that holds the engine lock refreshes the keys; for another thread the last
  // copy stays in place.
  if (GetEngineApiLockOwner() != plat::GetCurrentThreadId()) return 0;
  int now = GetTickMilliseconds();
  if (now == r.keyboardRefreshTime) return 0;
  r.keyboardRefreshTime = now;
  if (processMessages && ProcessWindowMessagesUnlocked() != 0) return 0;
  plat::BYTE state[256];
  plat::GetKeyboardState(state);
  std::memset(r.keys, 0, sizeof r.keys);
  // The raw byte is copied, with its pressed bit in 0x80. Codes missing from the table stay 0 from
  // the memset.
  for (const VirtualKeyPair& p : kVirtualKeyToInputKeyTable) r.keys[p.inputKey] = state[p.virtualKey];
  return 1;
}

void ReadJoystickFunctions(int index, JoypadRecord& pad) {
  int now = GetTickMilliseconds();
  if (now == pad.lastRefresh) return;
  pad.lastRefresh = now;
  auto getPos = LibraryFn<plat::MMRESULT (*)(plat::UINT, plat::JOYINFOEX*)>(kFnJoyGetPosEx);
  plat::JOYINFOEX info{};
  info.dwSize = sizeof info;
  info.dwFlags = plat::JOY_RETURNALL;
  // Cleared before the query, so a pad that was unplugged reads as released instead of keeping its
  // last buttons.
  std::memset(&pad.state, 0, sizeof pad.state);
  if (!getPos || getPos(static_cast<plat::UINT>(index), &info) != plat::JOYERR_NOERROR) return;
  pad.state.lX = JoystickPositionToAxis(info.dwXpos);
  pad.state.lY = JoystickPositionToAxis(info.dwYpos);
  if (pad.hasZAndR) {
    pad.state.lZ = JoystickPositionToAxis(info.dwZpos);
    pad.state.lRz = JoystickPositionToAxis(info.dwRpos);
  }
  // Uses 128 for a pressed button, as DirectInput does, so GetPadButtonState can test 0x80 in both
  // modes.
  for (int b = 0; b < kPadButtons; ++b) pad.state.rgbButtons[b] = info.dwButtons & (1u << b) ? 128 : 0;
}

}  // namespace

int UpdateKeyboardState(int processMessages) {
  auto& s = InputCore().devices;
  // Processing messages during a refresh can lead back here; the nested call returns 0 and leaves
  // the outer refresh to finish.
  if (s.keyboardUpdating) return 0;
  s.keyboardUpdating = 1;
  int result = UsingDirectInput() && s.run.keyboard && KeyboardThroughDirectInput()
                   ? RefreshKeyboardThroughDirectInput(processMessages)
                   : RefreshKeyboardThroughKeyState(processMessages);
  s.keyboardUpdating = 0;
  return result;
}

int UpdateJoypadState(int padIndex) {
  auto& r = Run();
  if (padIndex < 0 || padIndex >= kMaxJoypads) return -1;
  JoypadRecord& pad = r.pads[padIndex];
  if (r.directInput == kJoystickFunctionMode) {
    ReadJoystickFunctions(padIndex, pad);
    return 0;
  }
  if (!UsingDirectInput() || !pad.device) return 0;
  int now = GetTickMilliseconds();
  bool signalled = pad.event && plat::WaitForSingleObject(pad.event, 0) == plat::WAIT_OBJECT_0;
  if (now == pad.lastRefresh && !signalled) return 0;
  pad.lastRefresh = now;
  // Some devices only update their data when polled; for the others the call has no effect.
  pad.device->Poll();
  plat::DIJOYSTATE state;
  // Read into a local first, so a failed read does not damage the last good state.
  if (plat::SUCCEEDED(pad.device->GetDeviceState(sizeof state, &state))) {
    pad.state = state;
  } else {
    if (ProcessWindowMessagesUnlocked() != 0) return -1;
    // Handling messages may have released the pads, so the device is tested again after each
    // round.
    if (pad.device) pad.device->Acquire();
    if (ProcessWindowMessagesUnlocked() != 0) return -1;
    if (pad.device && plat::SUCCEEDED(pad.device->GetDeviceState(sizeof state, &state))) pad.state = state;
  }
  if (signalled && pad.event) plat::ResetEvent(pad.event);
  return 0;
}

// ---------------------------------------------------------------- vibration

int UpdatePadRumble() {
  auto& r = Run();
  if (!UsingDirectInput()) return 0;
  int now = GetTickMilliseconds();
  bool ended = false;
  for (int i = 0; i < r.padCount; ++i) {
    JoypadRecord& pad = r.pads[i];
    if (!pad.vibrating || !pad.device || pad.duration < 0 || now == pad.lastTick) continue;
    if (now < pad.lastTick) {  // the clock went back: count from here
      pad.lastTick = now;
      continue;
    }
    // Elapsed time is summed from the differences between updates: with a duration of 500 and a
    // call every 16 ms, the rumble ends at the 32nd call, at 512.
    pad.elapsed += now - pad.lastTick;
    pad.lastTick = now;
    if (pad.elapsed >= pad.duration) {
      pad.vibrating = 0;
      pad.magnitude = 10000;
      ended = true;
    }
  }
  // One call is enough for several ended pads, since it goes through all of them.
  if (ended) RefreshPadVibration();
  return 0;
}

int RefreshPadVibration() {
  auto& r = Run();
  if (!UsingDirectInput()) return 0;
  bool active = WindowCore().run.active != 0;
  for (int i = 0; i < r.padCount; ++i) {
    JoypadRecord& pad = r.pads[i];
    if (!pad.device) continue;
    // While the window is inactive the effects are stopped, but vibrating is kept, so a rumble
    // whose time has not run out starts again at a refresh with the window active.
    if (!active) {
      if (pad.constantStarted && pad.constantForce) pad.constantForce->Stop();
      if (pad.sineStarted && pad.sine) pad.sine->Stop();
      pad.constantStarted = 0;
      pad.sineStarted = 0;
      continue;
    }
    // Started once, for the effect's infinite duration; a start that fails
    // is tried again at the next refresh.
    if (pad.constantForce) {
      if (pad.vibrating && !pad.constantStarted) {
        pad.constantStarted = plat::SUCCEEDED(pad.constantForce->Start(1, 0)) ? 1 : 0;
      } else if (!pad.vibrating && pad.constantStarted) {
        pad.constantForce->Stop();
        pad.constantStarted = 0;
      }
    }
    if (pad.sine) {
      // The sine joins the constant force only for strong rumbles, and is stopped when a new power
      // falls to the threshold or below it.
      bool wanted = pad.vibrating && pad.magnitude > kSineThreshold;
      if (wanted && !pad.sineStarted) {
        pad.sineStarted = plat::SUCCEEDED(pad.sine->Start(1, 0)) ? 1 : 0;
      } else if (!wanted && pad.sineStarted) {
        pad.sine->Stop();
        pad.sineStarted = 0;
      }
    }
  }
  return 0;
}

int RefreshInputCooperativeLevel() {
  auto& r = Run();
  if (!UsingDirectInput()) return 0;
  DWORD level = WindowCore().run.active ? plat::DISCL_EXCLUSIVE | plat::DISCL_FOREGROUND
                                        : plat::DISCL_NONEXCLUSIVE | plat::DISCL_BACKGROUND;
  for (int i = 0; i < r.padCount; ++i) {
    plat::IDirectInputDevice2A* device = r.pads[i].device;
    if (!device) continue;
    // DirectInput rejects a change of the cooperative level while a device is acquired, so it is
    // given up before the change and acquired again after it.
    device->Unacquire();
    device->SetCooperativeLevel(WindowCore().run.mainWindow, level);
    device->Acquire();
  }
  if (r.keyboard) {
    r.keyboard->Unacquire();
    r.keyboard->Acquire();
  }
  return 0;
}

// ---------------------------------------------------------------- public readers

int IsKeyDown(int keyCode) {
  int result;
  if (InputMissing(&result)) return result;
  // The code indexes the 256 entries of the key state, so values outside 0 to 255 are refused.
  if (keyCode < 0 || keyCode > 255) {
    WriteLogFmt("キーコード %d は範囲外です\n", keyCode);
    return 0;
  }
  UpdateKeyboardState(1);
  return KeyDown(keyCode) ? 1 : 0;
}

int GetPadButtonState(int inputType) {
  auto& s = InputCore().devices;
  int result;
  if (InputMissing(&result)) return result;
  int pad = PadIndexOf(inputType);
  if (NothingToRead(pad, inputType)) return 0;
  unsigned bits = 0;
  if (IsReadablePad(pad)) {
    UpdateJoypadState(pad);
    const plat::DIJOYSTATE& state = s.run.pads[pad].state;
    if (state.lX < 0) bits |= kPadLeft;
    if (state.lX > 0) bits |= kPadRight;
    if (state.lY < 0) bits |= kPadUp;
    if (state.lY > 0) bits |= kPadDown;
    for (int b = 0; b < kPadButtons; ++b)
      if (state.rgbButtons[b] & 0x80) bits |= 1u << (kPadButtonShift + b);
  }
  if (inputType & kInputTypeKeyboard) {
    // The keyboard alone uses the keys of pad 1, in row 0.
    int row = pad < 0 ? 0 : pad;
    if (row >= kMaxJoypads) {
      WriteLogFmt("入力タイプ 0x%x にはキーの割り当てがありません\n", static_cast<unsigned>(inputType));
    } else {
      UpdateKeyboardState(1);
      for (int bit = 0; bit < kPadMaskBits; ++bit) {
        // One pressed key is enough to set the bit; entries of 0 are unassigned and skipped.
        for (int code : s.keyMap[row][bit]) {
          if (code > 0 && code < 256 && KeyDown(code)) {
            bits |= 1u << bit;
            break;
          }
        }
      }
    }
  }
  return static_cast<int>(bits);
}

int ReadPadStick(int* x, int* y, int inputType) {
  auto& s = InputCore().devices;
  // Zeroed before any return, so the caller gets a centred stick even if there is nothing to read.
  if (x) *x = 0;
  if (y) *y = 0;
  int result;
  if (InputMissing(&result)) return result;
  int pad = PadIndexOf(inputType);
  if (NothingToRead(pad, inputType)) return 0;
  if (IsReadablePad(pad)) {
    UpdateJoypadState(pad);
    if (x) *x = s.run.pads[pad].state.lX;
    if (y) *y = s.run.pads[pad].state.lY;
  }
  if (inputType & kInputTypeKeyboard) {
    UpdateKeyboardState(1);
    // Keys replace the pad's value with full deflection and are fixed, not taken from the key map.
    // With opposite keys held the later line wins: right over left, and up over down.
    if (x) {
      if (KeyDown(kKeyNumpad4) || KeyDown(kKeyLeft)) *x = -kAxisRange;
      if (KeyDown(kKeyNumpad6) || KeyDown(kKeyRight)) *x = kAxisRange;
    }
    if (y) {
      if (KeyDown(kKeyNumpad2) || KeyDown(kKeyDown)) *y = kAxisRange;
      if (KeyDown(kKeyNumpad8) || KeyDown(kKeyUp)) *y = -kAxisRange;
    }
  }
  return 0;
}

int BeginPadRumble(int inputType, int power, int duration) {
  auto& r = Run();
  int result;
  if (InputMissing(&result)) return result;
  int index = PadIndexOf(inputType);
  if (!IsReadablePad(index)) return 0;
  JoypadRecord& pad = r.pads[index];
  if (!pad.device || !pad.constantForce) return 0;
  int magnitude = pad.magnitude;
  if (power != kRumbleLastPower) {
    // Power is scaled by 10 and limited to the force range: 1000 becomes 10000, and 2000 becomes
    // 20000 and is cut to 10000. The wider type keeps a large power from overflowing.
    long long m = static_cast<long long>(power) * 10;
    magnitude = static_cast<int>(m < -10000 ? -10000 : m > 10000 ? 10000 : m);
  }
  // The timing restarts with every call, even when the strength is unchanged and the function
  // returns just below, so repeated calls prolong a rumble.
  pad.lastTick = GetTickMilliseconds();
  pad.duration = duration;
  pad.elapsed = 0;
  if (pad.vibrating && pad.magnitude == magnitude) return 0;
  plat::DICONSTANTFORCE force{magnitude};
  plat::DIEFFECT e{};
  e.dwSize = sizeof e;
  e.cbTypeSpecificParams = sizeof force;
  e.lpvTypeSpecificParams = &force;
  // Only the force itself is sent. A running effect is restarted with it through DIEP_START; one
  // that is not running is started by RefreshPadVibration.
  pad.constantForce->SetParameters(&e, plat::DIEP_TYPESPECIFICPARAMS | (pad.constantStarted ? plat::DIEP_START : 0));
  pad.vibrating = 1;
  // Stored before the refresh, which compares it with the sine threshold.
  pad.magnitude = magnitude;
  RefreshPadVibration();
  return 0;
}

int EndPadRumble(int inputType) {
  auto& r = Run();
  int result;
  if (InputMissing(&result)) return result;
  int index = PadIndexOf(inputType);
  if (!IsReadablePad(index)) return 0;
  JoypadRecord& pad = r.pads[index];
  if (!pad.device || !pad.constantForce || !pad.vibrating) return 0;
  pad.vibrating = 0;
  // Forgets the last power, so a later kRumbleLastPower means full strength.
  pad.magnitude = 10000;
  RefreshPadVibration();
  return 0;
}

}  // namespace zt
