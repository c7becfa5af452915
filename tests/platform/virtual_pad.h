// A joypad for tests: one of SDL's virtual joysticks, opened so that its
// axes, buttons and hats can be set, and recording the rumble levels SDL
// sends it (when it was made with rumble).
#pragma once

#include <SDL2/SDL.h>

#include <utility>
#include <vector>

class VirtualPad {
 public:
  VirtualPad(int axes, int buttons, int hats, bool rumble, const char* name = "ZT test pad") {
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_InitSubSystem(SDL_INIT_JOYSTICK);
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = static_cast<Uint16>(axes);
    desc.nbuttons = static_cast<Uint16>(buttons);
    desc.nhats = static_cast<Uint16>(hats);
    desc.name = name;
    desc.userdata = this;
    if (rumble) desc.Rumble = &OnRumble;
    int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) return;
    joystick_ = SDL_JoystickOpen(index);
    if (joystick_) id_ = SDL_JoystickInstanceID(joystick_);
  }
  ~VirtualPad() {
    if (!joystick_) return;
    SDL_JoystickClose(joystick_);
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == id_) SDL_JoystickDetachVirtual(i);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  }
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;

  bool ok() const { return joystick_ != nullptr; }
  SDL_JoystickID id() const { return id_; }
  // Values take effect at the next SDL_JoystickUpdate (the reader's poll).
  void Axis(int axis, Sint16 value) { SDL_JoystickSetVirtualAxis(joystick_, axis, value); }
  void Button(int button, bool down) { SDL_JoystickSetVirtualButton(joystick_, button, down ? 1 : 0); }
  void Hat(int hat, Uint8 value) { SDL_JoystickSetVirtualHat(joystick_, hat, value); }

  // Rumble levels (low-frequency, high-frequency motor) in the order sent.
  const std::vector<std::pair<Uint16, Uint16>>& rumbles() const { return rumbles_; }
  std::pair<Uint16, Uint16> lastRumble() const {
    return rumbles_.empty() ? std::pair<Uint16, Uint16>{0, 0} : rumbles_.back();
  }

 private:
  static int SDLCALL OnRumble(void* user, Uint16 low, Uint16 high) {
    static_cast<VirtualPad*>(user)->rumbles_.emplace_back(low, high);
    return 0;
  }

  SDL_Joystick* joystick_ = nullptr;
  SDL_JoystickID id_ = -1;
  std::vector<std::pair<Uint16, Uint16>> rumbles_;
};
