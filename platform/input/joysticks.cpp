// SDL joysticks: the subsystem, value conversions, and the multimedia
// joystick functions.
#include <SDL2/SDL.h>

#include <cstring>
#include <mutex>
#include <string>

#include "platform/input/internal.h"
#include "platform/kernel/codepage.h"

namespace plat::input {

namespace {

// Reads pads through SDL and reports them in Windows' units. The first half holds stateless
// conversions and lookups by instance id. The second half answers the multimedia calls by slot
// number: each call validates its arguments, takes the slots' lock, gets a handle from
// JoystickOfId, and fills the caller's structure through the same conversions. The handles stay
// open in the slots between calls, so they may only be touched under that lock.
constexpr int kMaxAxisMagnitude = 32767;

}  // namespace

bool EnsureSdlJoysticks() {
  // SDL's joystick start, tried once for the process, and its answer.
  static std::once_flag once;
  static bool available = false;
  // Threads that arrive during the first attempt wait for it to finish; a failed start is
  // remembered and not retried.
  std::call_once(once, [] {
    // DirectInput reads pads in the background too; the cooperative level
    // decides what the program sees.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    available = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
  });
  return available;
}

// With min -1000, max 1000 and dead zone 1000, the zone is 3276 raw units; raw 16384 gives (16384
// - 3276) * 1000 / 29491 = 444.
LONG ScaleAxis(Sint16 raw, LONG min, LONG max, DWORD deadZone) {
  int64_t magnitude = raw < 0 ? -static_cast<int64_t>(raw) : raw;
  // Raw -32768 has no positive counterpart in 16 bits; capped, it lands exactly on min.
  if (magnitude > kMaxAxisMagnitude) magnitude = kMaxAxisMagnitude;
  if (deadZone > 10000) deadZone = 10000;
  int64_t zone = kMaxAxisMagnitude * static_cast<int64_t>(deadZone) / 10000;
  int64_t centre = min + (static_cast<int64_t>(max) - min) / 2;
  // A dead zone of 10000 makes the zone 32767, so every value returns here and the division below
  // never sees a zero divisor.
  if (magnitude <= zone) return static_cast<LONG>(centre);
  // The halves can differ by one: 0..65535 has centre 32767, with 32767 below it and 32768 above.
  int64_t span = raw < 0 ? centre - min : max - centre;
  int64_t offset = (magnitude - zone) * span / (kMaxAxisMagnitude - zone);
  return static_cast<LONG>(raw < 0 ? centre - offset : centre + offset);
}

DWORD PovOfHat(Uint8 hat) {
  switch (hat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    // Also catches contradictory bits, such as up together with down.
    default: return 0xFFFFFFFFu;
  }
}

SDL_Joystick* OpenJoystickInstance(SDL_JoystickID id) {
  if (!EnsureSdlJoysticks()) return nullptr;
  int count = SDL_NumJoysticks();
  // Device indices shift as pads come and go, so the index is looked up afresh from the instance
  // id.
  for (int i = 0; i < count; ++i)
    if (SDL_JoystickGetDeviceInstanceID(i) == id) return SDL_JoystickOpen(i);
  return nullptr;
}

void CopyNameCp932(char* out, size_t size, const char* utf8) {
  if (size == 0) return;
  std::string text = Utf8ToCp932Text(utf8 ? utf8 : "");
  size_t n = 0;
  while (n < text.size()) {
    size_t width = Cp932CharBytes(text.c_str() + n);
    // One byte is kept for the terminator: with size 4 and two double-byte characters, only the
    // first fits.
    if (n + width > size - 1) break;
    n += width;
  }
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace plat::input

namespace plat {

namespace {

constexpr UINT kJoystickSlots = 16;

// The joysticks the multimedia functions keep open, by id.
struct JoystickSlots {
  std::mutex mutex;
  SDL_Joystick* open[kJoystickSlots] = {};
};

JoystickSlots& Slots() {
  static auto* slots = new JoystickSlots();
  return *slots;
}

// The joystick of an id: the id-th attached SDL joystick, opened once and
// kept while it stays the same device. Called under the slots' lock.
SDL_Joystick* JoystickOfId(UINT id) {
  if (!input::EnsureSdlJoysticks()) return nullptr;
  // A reference, so the assignments below update the table; callers must have checked id against
  // kJoystickSlots.
  SDL_Joystick*& slot = Slots().open[id];
  if (static_cast<int>(id) >= SDL_NumJoysticks()) {
    if (slot) SDL_JoystickClose(slot);
    slot = nullptr;
    return nullptr;
  }
  SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(static_cast<int>(id));
  // After a replug the same index may name another device, so the stale handle is closed before
  // opening anew.
  if (slot && (!SDL_JoystickGetAttached(slot) || SDL_JoystickInstanceID(slot) != instance)) {
    SDL_JoystickClose(slot);
    slot = nullptr;
  }
  if (!slot) slot = SDL_JoystickOpen(static_cast<int>(id));
  return slot;
}

DWORD Position(SDL_Joystick* joystick, int axis) {
  // A missing axis reads as centred; real ones shift from -32768..32767 to 0..65535.
  if (axis >= SDL_JoystickNumAxes(joystick)) return 32768;
  return static_cast<DWORD>(SDL_JoystickGetAxis(joystick, axis) + 32768);
}

}  // namespace

MMRESULT joyGetPosEx(UINT id, JOYINFOEX* info) {
  if (!info || info->dwSize != sizeof(JOYINFOEX)) return MMSYSERR_INVALPARAM;
  if (id >= kJoystickSlots) return JOYERR_PARMS;
  std::lock_guard lock(Slots().mutex);
  SDL_Joystick* joystick = JoystickOfId(id);
  if (!joystick) return JOYERR_UNPLUGGED;
  // Refreshes SDL's state here, so the reading doesn't depend on events having been pumped.
  SDL_JoystickUpdate();
  info->dwXpos = Position(joystick, 0);
  info->dwYpos = Position(joystick, 1);
  info->dwZpos = Position(joystick, 2);
  info->dwRpos = Position(joystick, 3);
  info->dwUpos = Position(joystick, 4);
  info->dwVpos = Position(joystick, 5);
  info->dwButtons = 0;
  info->dwButtonNumber = 0;
  int buttons = SDL_JoystickNumButtons(joystick);
  // dwButtons has 32 bits, so later buttons are left out. Buttons 0 and 3 held give mask 9 and
  // count 2.
  for (int b = 0; b < buttons && b < 32; ++b) {
    if (!SDL_JoystickGetButton(joystick, b)) continue;
    info->dwButtons |= 1u << b;
    info->dwButtonNumber++;
  }
  DWORD pov = SDL_JoystickNumHats(joystick) > 0 ? input::PovOfHat(SDL_JoystickGetHat(joystick, 0)) : 0xFFFFFFFFu;
  info->dwPOV = pov == 0xFFFFFFFFu ? JOY_POVCENTERED : pov;
  info->dwReserved1 = 0;
  info->dwReserved2 = 0;
  return JOYERR_NOERROR;
}

MMRESULT joyGetDevCapsA(UINT_PTR id, JOYCAPSA* caps, UINT size) {
  if (!caps || size < sizeof(JOYCAPSA)) return MMSYSERR_INVALPARAM;
  if (id >= kJoystickSlots) return MMSYSERR_BADDEVICEID;
  std::lock_guard lock(Slots().mutex);
  SDL_Joystick* joystick = JoystickOfId(static_cast<UINT>(id));
  if (!joystick) return JOYERR_UNPLUGGED;
  // Zeroing first gives the minimums their 0 and lets the wCaps flags be OR-ed in.
  std::memset(caps, 0, sizeof(JOYCAPSA));
  caps->wMid = SDL_JoystickGetVendor(joystick);
  caps->wPid = SDL_JoystickGetProduct(joystick);
  input::CopyNameCp932(caps->szPname, sizeof caps->szPname, SDL_JoystickName(joystick));
  int axes = SDL_JoystickNumAxes(joystick);
  int buttons = SDL_JoystickNumButtons(joystick);
  caps->wXmax = caps->wYmax = caps->wZmax = caps->wRmax = caps->wUmax = caps->wVmax = 65535;
  caps->wNumButtons = static_cast<UINT>(buttons < 32 ? buttons : 32);
  caps->wPeriodMin = 10;
  caps->wPeriodMax = 1000;
  // The first two axes have no flag; a four-axis pad gets HASZ and HASR.
  if (axes > 2) caps->wCaps |= JOYCAPS_HASZ;
  if (axes > 3) caps->wCaps |= JOYCAPS_HASR;
  if (axes > 4) caps->wCaps |= JOYCAPS_HASU;
  if (axes > 5) caps->wCaps |= JOYCAPS_HASV;
  if (SDL_JoystickNumHats(joystick) > 0) caps->wCaps |= JOYCAPS_HASPOV | JOYCAPS_POVCTS;
  caps->wMaxAxes = 6;
  caps->wNumAxes = static_cast<UINT>(axes < 6 ? axes : 6);
  caps->wMaxButtons = 32;
  return JOYERR_NOERROR;
}

}  // namespace plat
