// Shared parts of the input family.
#pragma once

#include <SDL2/SDL.h>

#include <atomic>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/input/input.h"

namespace plat::input {

// SDL's joystick subsystem, started once for the process and kept; false
// when SDL cannot offer it.
bool EnsureSdlJoysticks();

// ---------------------------------------------------------------- keys
// The DirectInput key code of an SDL scan code below 256 (0: none).
BYTE DirectInputKeyOfScancode(int scancode);
// The keys held now as the DirectInput keyboard's 256 bytes.
void ReadDirectInputKeys(BYTE keys[256]);
void TrackKeyEvent(const SDL_KeyboardEvent& event);

// ---------------------------------------------------------------- joystick values
// An SDL axis value in the range min..max around its centre: values within
// the dead zone (0 to 10000 of the half range) give the centre, the rest is
// scaled from the zone's edge to the end of the range.
LONG ScaleAxis(Sint16 raw, LONG min, LONG max, DWORD deadZone);
// An SDL hat position in hundredths of a degree clockwise from up, or
// 0xFFFFFFFF when centred.
DWORD PovOfHat(Uint8 hat);
// The open SDL joystick of an instance id (a new reference), or null.
SDL_Joystick* OpenJoystickInstance(SDL_JoystickID id);
// Text in cp932 within `size` bytes (terminator included), cut at a
// character boundary.
void CopyNameCp932(char* out, size_t size, const char* utf8);

// ---------------------------------------------------------------- devices
enum class DeviceKind { kKeyboard, kMouse, kJoystick };

// The device notification events, signalled by the pump when SDL reports
// input of that kind (of that joystick). A null event removes the entry.
void SetNotification(const void* device, DeviceKind kind, SDL_JoystickID joystick, HANDLE event);
void SignalNotifications(DeviceKind kind, SDL_JoystickID joystick);

// Device instance ids: the two system devices and one per SDL joystick
// instance.
GUID JoystickInstanceGuid(SDL_JoystickID id);
bool JoystickOfInstanceGuid(const GUID& guid, SDL_JoystickID* id);
// Device description for one version (7 or 8) of the interfaces.
void DescribeDevice(DeviceKind kind, SDL_JoystickID joystick, int version, DIDEVICEINSTANCEA* out);

// A new device object for an instance guid: IDirectInputDevice7A (version 7)
// or IDirectInputDevice8A (version 8).
HRESULT CreateDeviceObject(const GUID& instance, int version, void** out);

}  // namespace plat::input
