// The keyboard as the pump's key events leave it: the Win32 key state by
// virtual key and the DirectInput keyboard state by DirectInput key code.
// Key codes come from the window family's table of SDL scan codes, so both
// agree with the scan codes of the key messages.
#include <mutex>

#include "platform/input/internal.h"
#include "platform/input/knobs.h"
#include "platform/window/sdl_window.h"

namespace plat::input {

namespace {

// The keyboard's record: the keys held and the toggles, from SDL's events,
// under its lock; made on first use and never destroyed.
struct KeyTracker {
  std::mutex mutex;
  bool down[SDL_NUM_SCANCODES] = {};
  BYTE toggled[256] = {};  // bit 0 by virtual key
};

KeyTracker& Tracker() {
  static auto* tracker = new KeyTracker();
  return *tracker;
}

// The left or right virtual key of a scan code that has one, else 0.
WPARAM SidedVirtualKey(SDL_Scancode scancode) {
  switch (scancode) {
    case SDL_SCANCODE_LSHIFT: return VK_LSHIFT;
    case SDL_SCANCODE_RSHIFT: return VK_RSHIFT;
    case SDL_SCANCODE_LCTRL: return VK_LCONTROL;
    case SDL_SCANCODE_RCTRL: return VK_RCONTROL;
    case SDL_SCANCODE_LALT: return VK_LMENU;
    case SDL_SCANCODE_RALT: return VK_RMENU;
    default: return 0;
  }
}

struct DirectInputKeyTable {
  BYTE code[256] = {};
  DirectInputKeyTable() {
    for (int s = 0; s < 256; ++s) {
      win::KeyInfo key;
      if (!win::KeyFromScancode(static_cast<SDL_Scancode>(s), &key)) continue;
      code[s] = static_cast<BYTE>(key.scanCode | (key.extended ? 0x80 : 0));
    }
    // The key messages give Pause the scan code 0x45 and Num Lock the
    // extended 0x45; DirectInput has them the other way round.
    code[SDL_SCANCODE_PAUSE] = 0xC5;
    code[SDL_SCANCODE_NUMLOCKCLEAR] = 0x45;
  }
};

}  // namespace

BYTE DirectInputKeyOfScancode(int scancode) {
  // Built on the first ask and never changed after.
  static const DirectInputKeyTable table;
  return scancode >= 0 && scancode < 256 ? table.code[scancode] : 0;
}

void TrackKeyEvent(const SDL_KeyboardEvent& event) {
  SDL_Scancode scancode = event.keysym.scancode;
  if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return;
  bool down = event.type == SDL_KEYDOWN;
  KeyTracker& t = Tracker();
  std::lock_guard lock(t.mutex);
  if (down && !t.down[scancode]) {
    win::KeyInfo key;
    if (win::KeyFromScancode(scancode, &key) && key.virtualKey < 256) t.toggled[key.virtualKey] ^= 1;
    if (WPARAM sided = SidedVirtualKey(scancode)) t.toggled[sided] ^= 1;
  }
  t.down[scancode] = down;
}

void ReadDirectInputKeys(BYTE keys[256]) {
  KeyTracker& t = Tracker();
  std::lock_guard lock(t.mutex);
  for (int i = 0; i < 256; ++i) keys[i] = 0;
  for (int s = 0; s < 256; ++s) {
    if (!t.down[s]) continue;
    if (BYTE code = DirectInputKeyOfScancode(s)) keys[code] = 0x80;
  }
}

}  // namespace plat::input

namespace plat::knobs {

void ReleaseAllKeys() {
  input::KeyTracker& t = input::Tracker();
  std::lock_guard lock(t.mutex);
  for (bool& d : t.down) d = false;
}

void SetKeyHeld(unsigned virtualKey, bool down) {
  SDL_KeyboardEvent event{};
  event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  event.keysym.scancode = win::ScancodeFromVirtualKey(virtualKey);
  if (event.keysym.scancode != SDL_SCANCODE_UNKNOWN) input::TrackKeyEvent(event);
}

}  // namespace plat::knobs

namespace plat {

BOOL GetKeyboardState(BYTE keys[256]) {
  if (!keys) return FALSE;
  RegisterInputFamily();
  input::KeyTracker& t = input::Tracker();
  std::lock_guard lock(t.mutex);
  for (int i = 0; i < 256; ++i) keys[i] = t.toggled[i] & 1;
  for (int s = 0; s < SDL_NUM_SCANCODES; ++s) {
    if (!t.down[s]) continue;
    win::KeyInfo key;
    auto scancode = static_cast<SDL_Scancode>(s);
    if (win::KeyFromScancode(scancode, &key) && key.virtualKey < 256) keys[key.virtualKey] |= 0x80;
    if (WPARAM sided = input::SidedVirtualKey(scancode)) keys[sided] |= 0x80;
  }
  return TRUE;
}

SHORT GetKeyState(int virtualKey) {
  if (virtualKey < 0 || virtualKey > 255) return 0;
  BYTE keys[256];
  GetKeyboardState(keys);
  return static_cast<SHORT>((keys[virtualKey] & 0x80 ? 0x8000 : 0) | (keys[virtualKey] & 1));
}

}  // namespace plat
