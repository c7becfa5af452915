// The DirectInput 7 and 8 objects, their class factories, device
// enumeration and descriptions, and the notification events the pump
// signals.
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/input/internal.h"
#include "platform/input/knobs.h"
#include "platform/window/sdl_window.h"

namespace plat {

// Lets programs create DirectInput 7 and 8 objects, list and describe input devices through them,
// and be signalled when input arrives. RegisterInputFamily ties it together by registering the
// creation functions and the SDL event handler. Both object classes forward to a DirectInputCore,
// which refuses to list or create devices until its Initialize has succeeded. Input takes a
// separate path: OnSdlEvent turns an SDL event into a device kind and joystick id, and
// SignalNotifications sets the handles recorded for that pair under the record's lock.
const DIDATAFORMAT c_dfDIKeyboard{sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, 256, 0, nullptr};
// The formats list no objects (count 0, null pointer) because they are recognised by address; a
// caller's copy of one would not match.
const DIDATAFORMAT c_dfDIMouse{
    sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, sizeof(DIMOUSESTATE), 0, nullptr};
const DIDATAFORMAT c_dfDIJoystick{
    sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_ABSAXIS, sizeof(DIJOYSTATE), 0, nullptr};

namespace input {

namespace {

// The availability test knob (false: that version's object cannot be
// made), atomics read without a lock; the family's other state is in its
// records below and in the keyboard's and joysticks' files.
std::atomic<bool> g_available7{true};
std::atomic<bool> g_available8{true};

struct Notification {
  // Serves only as the key of the entry and is never dereferenced.
  const void* device;
  DeviceKind kind;
  // Has to be -1 for the keyboard and mouse, since OnSdlEvent signals them with -1 and both kind
  // and id must match.
  SDL_JoystickID joystick;
  HANDLE event;
};

// The devices' record: the events each device signals when its input
// changes, under their lock; made on first use and never destroyed.
struct Notifications {
  std::mutex mutex;
  // Holds at most one entry per device, and no entry with a null event; SetNotification keeps both
  // rules.
  std::vector<Notification> list;
};

Notifications& GetNotifications() {
  static auto* n = new Notifications();
  return *n;
}

// Instance ids of joysticks: this template with the SDL instance id as Data1.
constexpr GUID kJoystickInstance{0, 0x5A54, 0x4A53, {'S', 'D', 'L', 'j', 'o', 'y', 0, 0}};

void OnSdlEvent(const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      // Comes before the signal, so a thread woken by it does not look at the keyboard before this
      // event has been tracked.
      TrackKeyEvent(e.key);
      SignalNotifications(DeviceKind::kKeyboard, -1);
      break;
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL: SignalNotifications(DeviceKind::kMouse, -1); break;
    // In SDL's axis, hat and button events this field is the instance id, not the device index, so
    // it compares directly with the recorded id.
    case SDL_JOYAXISMOTION: SignalNotifications(DeviceKind::kJoystick, e.jaxis.which); break;
    case SDL_JOYHATMOTION: SignalNotifications(DeviceKind::kJoystick, e.jhat.which); break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP: SignalNotifications(DeviceKind::kJoystick, e.jbutton.which); break;
    default: break;
  }
}

// The device index of a joystick instance, or -1 when it is not attached.
int JoystickIndex(SDL_JoystickID id) {
  if (!EnsureSdlJoysticks()) return -1;
  int count = SDL_NumJoysticks();
  // Device indices shift as joysticks come and go while instance ids stay fixed, so the index is
  // searched for afresh and should not be kept.
  for (int i = 0; i < count; ++i)
    if (SDL_JoystickGetDeviceInstanceID(i) == id) return i;
  return -1;
}

// SDL reports rumble only for an opened joystick. Opening is reference counted, so the close here
// does not shut a joystick that a device already holds open. One that cannot be opened counts as
// having no rumble.
bool HasRumble(int index) {
  SDL_Joystick* joystick = SDL_JoystickOpen(index);
  if (!joystick) return false;
  bool rumble = SDL_JoystickHasRumble(joystick);
  SDL_JoystickClose(joystick);
  return rumble;
}

// What both versions of the DirectInput object do.
class DirectInputCore {
 public:
  explicit DirectInputCore(int version) : version_(version) {}

  // The version 7 object takes 0x300 to 0x700, so 0x800 is reported as too new; the version 8
  // object takes 0x800 alone, so 0x700 is reported as too old. A failed call after a successful
  // one leaves the object initialised.
  HRESULT Initialize(HINSTANCE instance, DWORD version) {
    if (!instance) return DIERR_INVALIDPARAM;
    DWORD lowest = version_ == 8 ? 0x800 : 0x300;
    DWORD highest = version_ == 8 ? 0x800 : 0x700;
    if (version < lowest) return DIERR_OLDDIRECTINPUTVERSION;
    if (version > highest) return DIERR_BETADIRECTINPUTVERSION;
    // The result is ignored on purpose of order: keyboard and mouse work without joysticks, and
    // later joystick lookups ask again.
    EnsureSdlJoysticks();
    initialised_ = true;
    return DI_OK;
  }

  HRESULT EnumDevices(DWORD devType, LPDIENUMDEVICESCALLBACKA callback, void* ref, DWORD flags) {
    if (!initialised_) return DIERR_NOTINITIALIZED;
    DWORD deviceClass = devType & 0xFF;
    // One check serves both versions, because the DIDEVTYPE and DI8DEVCLASS values used here share
    // the numbers 0 to 4. Class 1 passes but matches no branch, giving DI_OK without a callback.
    if (!callback || deviceClass > DIDEVTYPE_JOYSTICK) return DIERR_INVALIDPARAM;
    // The only flag that changes the result. It leaves out the mouse and keyboard and keeps
    // joysticks with rumble.
    bool forceFeedbackOnly = flags & DIEDFL_FORCEFEEDBACK;
    // Filled before the first callback, so a callback cannot disturb the walk over SDL's indices.
    // The records die on return, so a callback must copy what it wants to keep.
    std::vector<DIDEVICEINSTANCEA> found;
    DIDEVICEINSTANCEA d;
    if (!forceFeedbackOnly && (deviceClass == 0 || deviceClass == DIDEVTYPE_MOUSE)) {
      DescribeDevice(DeviceKind::kMouse, -1, version_, &d);
      found.push_back(d);
    }
    if (!forceFeedbackOnly && (deviceClass == 0 || deviceClass == DIDEVTYPE_KEYBOARD)) {
      DescribeDevice(DeviceKind::kKeyboard, -1, version_, &d);
      found.push_back(d);
    }
    if ((deviceClass == 0 || deviceClass == DIDEVTYPE_JOYSTICK) && EnsureSdlJoysticks()) {
      int count = SDL_NumJoysticks();
      for (int i = 0; i < count; ++i) {
        if (forceFeedbackOnly && !HasRumble(i)) continue;
        DescribeDevice(DeviceKind::kJoystick, SDL_JoystickGetDeviceInstanceID(i), version_, &d);
        found.push_back(d);
      }
    }
    // The callback may create devices: no lock is held while it runs.
    for (const DIDEVICEINSTANCEA& instance : found)
      if (callback(&instance, ref) == DIENUM_STOP) break;
    return DI_OK;
  }

  HRESULT GetDeviceStatus(const GUID& instance) {
    if (!initialised_) return DIERR_NOTINITIALIZED;
    if (IsEqualGUID(instance, GUID_SysKeyboard) || IsEqualGUID(instance, GUID_SysMouse)) return DI_OK;
    SDL_JoystickID id;
    if (!JoystickOfInstanceGuid(instance, &id)) return DIERR_DEVICENOTREG;
    // DI_NOTATTACHED equals S_FALSE, a success code, so callers must compare with DI_OK to learn
    // whether the joystick is present.
    return JoystickIndex(id) >= 0 ? DI_OK : DI_NOTATTACHED;
  }

  // The out pointer is cleared before the remaining checks, so a refusal made here leaves null,
  // not a stale value.
  HRESULT CreateDevice(const GUID& instance, void** device, IUnknown* outer) {
    if (!device) return DIERR_INVALIDPARAM;
    *device = nullptr;
    if (!initialised_) return DIERR_NOTINITIALIZED;
    if (outer) return DIERR_INVALIDPARAM;  // no aggregation
    return CreateDeviceObject(instance, version_, device);
  }

 private:
  int version_;
  bool initialised_ = false;
};

class DirectInput7 final : public ComObject<IDirectInput7A> {
 public:
  DirectInput7() : ComObject(IID_IDirectInput7A) {}
  HRESULT EnumDevices(DWORD devType, LPDIENUMDEVICESCALLBACKA callback, void* ref, DWORD flags) override {
    return core_.EnumDevices(devType, callback, ref, flags);
  }
  HRESULT GetDeviceStatus(const GUID& instance) override { return core_.GetDeviceStatus(instance); }
  HRESULT Initialize(HINSTANCE instance, DWORD version) override { return core_.Initialize(instance, version); }
  HRESULT CreateDeviceEx(const GUID& instance, const IID& iid, void** device, IUnknown* outer) override {
    // Needed here as well as in the core, which is not reached when the interface id is refused.
    if (device) *device = nullptr;
    if (!IsEqualGUID(iid, IID_IDirectInputDevice7A) && !IsEqualGUID(iid, IID_IDirectInputDevice2A))
      return DIERR_NOINTERFACE;
    return core_.CreateDevice(instance, device, outer);
  }

 private:
  DirectInputCore core_{7};
};

class DirectInput8 final : public ComObject<IDirectInput8A> {
 public:
  DirectInput8() : ComObject(IID_IDirectInput8A) {}
  HRESULT CreateDevice(const GUID& instance, IDirectInputDevice8A** device, IUnknown* outer) override {
    void* made = nullptr;
    // A null device is passed on as null so that the core rejects it. Otherwise a local void
    // pointer receives the object, and the cast below relies on CreateDeviceObject storing an
    // IDirectInputDevice8A pointer for version 8.
    HRESULT result = core_.CreateDevice(instance, device ? &made : nullptr, outer);
    if (device) *device = static_cast<IDirectInputDevice8A*>(made);
    return result;
  }
  HRESULT EnumDevices(DWORD devType, LPDIENUMDEVICESCALLBACKA callback, void* ref, DWORD flags) override {
    return core_.EnumDevices(devType, callback, ref, flags);
  }
  HRESULT GetDeviceStatus(const GUID& instance) override { return core_.GetDeviceStatus(instance); }
  HRESULT Initialize(HINSTANCE instance, DWORD version) override { return core_.Initialize(instance, version); }

 private:
  DirectInputCore core_{8};
};

// The cast to Interface before the conversion to void pointer fixes which base the caller gets; it
// also serves IID_IUnknown, from which Interface derives. A refused id leaves the out pointer
// untouched.
template <class Object, class Interface>
HRESULT CreateObject(const IID& wanted, const IID& iid, void** object) {
  if (!IsEqualGUID(iid, wanted) && !IsEqualGUID(iid, IID_IUnknown)) return E_NOINTERFACE;
  *object = static_cast<Interface*>(new Object());
  return S_OK;
}

HRESULT CreateDirectInput7(const IID& iid, void** object) {
  // Read at each creation, so switching the knob off refuses new objects but does not affect
  // existing ones.
  if (!g_available7) return REGDB_E_CLASSNOTREG;
  return CreateObject<DirectInput7, IDirectInput7A>(IID_IDirectInput7A, iid, object);
}

HRESULT CreateDirectInput8(const IID& iid, void** object) {
  if (!g_available8) return REGDB_E_CLASSNOTREG;
  return CreateObject<DirectInput8, IDirectInput8A>(IID_IDirectInput8A, iid, object);
}

}  // namespace

// A null event removes the device's entry, or does nothing if there is none. For a known device
// only the handle is replaced; kind and joystick stay as first recorded. Handles are not closed
// here, so an entry should be removed before its handle is closed.
void SetNotification(const void* device, DeviceKind kind, SDL_JoystickID joystick, HANDLE event) {
  Notifications& n = GetNotifications();
  std::lock_guard lock(n.mutex);
  for (size_t i = 0; i < n.list.size(); ++i) {
    if (n.list[i].device != device) continue;
    if (event)
      n.list[i].event = event;
    else
      n.list.erase(n.list.begin() + static_cast<long>(i));
    return;
  }
  if (event) n.list.push_back(Notification{device, kind, joystick, event});
}

// Handles are set while the lock is held, so once SetNotification has removed or replaced one, no
// signal to the old handle can follow.
void SignalNotifications(DeviceKind kind, SDL_JoystickID joystick) {
  Notifications& n = GetNotifications();
  std::lock_guard lock(n.mutex);
  for (const Notification& e : n.list)
    if (e.kind == kind && e.joystick == joystick) SetEvent(e.event);
}

GUID JoystickInstanceGuid(SDL_JoystickID id) {
  GUID guid = kJoystickInstance;
  guid.Data1 = static_cast<DWORD>(id);
  return guid;
}

bool JoystickOfInstanceGuid(const GUID& guid, SDL_JoystickID* id) {
  // Rebuilds the id from Data1 and compares the whole GUID, so only ids made from the template
  // pass. Data1 of 3 with the template's other fields gives joystick 3; GUID_SysMouse fails and
  // leaves the output untouched.
  if (!IsEqualGUID(guid, JoystickInstanceGuid(static_cast<SDL_JoystickID>(guid.Data1)))) return false;
  *id = static_cast<SDL_JoystickID>(guid.Data1);
  return true;
}

// Overwrites the whole structure, whatever size the caller had set in it, so earlier contents
// never show through.
void DescribeDevice(DeviceKind kind, SDL_JoystickID joystick, int version, DIDEVICEINSTANCEA* out) {
  std::memset(out, 0, sizeof *out);
  out->dwSize = sizeof *out;
  const char* name = "";
  switch (kind) {
    case DeviceKind::kKeyboard:
      out->guidInstance = out->guidProduct = GUID_SysKeyboard;
      // The low byte is the type and the next byte the subtype: a keyboard is 0x413 for version 8
      // and 0x403 for version 7.
      out->dwDevType = version == 8 ? DI8DEVTYPE_KEYBOARD | (DI8DEVTYPEKEYBOARD_PCENH << 8)
                                    : DIDEVTYPE_KEYBOARD | (DIDEVTYPEKEYBOARD_PCENH << 8);
      name = "Keyboard";
      break;
    case DeviceKind::kMouse:
      out->guidInstance = out->guidProduct = GUID_SysMouse;
      out->dwDevType = version == 8 ? DI8DEVTYPE_MOUSE | (DI8DEVTYPEMOUSE_UNKNOWN << 8)
                                    : DIDEVTYPE_MOUSE | (DIDEVTYPEMOUSE_UNKNOWN << 8);
      name = "Mouse";
      break;
    case DeviceKind::kJoystick: {
      out->guidInstance = JoystickInstanceGuid(joystick);
      out->dwDevType = version == 8 ? DI8DEVTYPE_GAMEPAD | (DI8DEVTYPEGAMEPAD_STANDARD << 8) | DIDEVTYPE_HID
                                    : DIDEVTYPE_JOYSTICK | (DIDEVTYPEJOYSTICK_GAMEPAD << 8) | DIDEVTYPE_HID;
      out->wUsagePage = 1;  // generic desktop
      out->wUsage = 5;      // game pad
      int index = JoystickIndex(joystick);
      // A detached joystick keeps its instance id and type but has a zero product id and empty
      // names. When attached, vendor 0x1234 and product 0x5678 give a Data1 of 0x56781234.
      if (index >= 0) {
        // The product id as DirectInput builds it: product and vendor ids
        // followed by "PIDVID".
        out->guidProduct =
            GUID{(static_cast<DWORD>(SDL_JoystickGetDeviceProduct(index)) << 16) | SDL_JoystickGetDeviceVendor(index),
                 0,
                 0,
                 {0, 0, 'P', 'I', 'D', 'V', 'I', 'D'}};
        const char* sdlName = SDL_JoystickNameForIndex(index);
        if (sdlName) name = sdlName;
      }
      break;
    }
  }
  CopyNameCp932(out->tszInstanceName, sizeof out->tszInstanceName, name);
  CopyNameCp932(out->tszProductName, sizeof out->tszProductName, name);
}

}  // namespace input

void RegisterInputFamily() {
  // The registration runs once, whoever asks first.
  static std::once_flag once;
  // Concurrent callers wait for the first to finish, so none returns before the classes are
  // registered.
  std::call_once(once, [] {
    RegisterComClass(CLSID_DirectInput, &input::CreateDirectInput7);
    RegisterComClass(CLSID_DirectInput8, &input::CreateDirectInput8);
    const ModuleExport winmm[] = {
        {"joyGetPosEx", ExportOf(&joyGetPosEx)},
        {"joyGetDevCapsA", ExportOf(&joyGetDevCapsA)},
    };
    RegisterPseudoModule("winmm.dll", winmm, std::size(winmm));
    AddSdlEventHandler(&input::OnSdlEvent);
  });
}

namespace knobs {

// The two flags are stored separately, so a creation on another thread may see one changed before
// the other.
void SetDirectInputAvailable(bool version7, bool version8) {
  input::g_available7 = version7;
  input::g_available8 = version8;
}

}  // namespace knobs

}  // namespace plat
