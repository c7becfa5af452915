// DirectInput devices (system keyboard, system mouse, SDL joysticks) and the
// force-feedback effects of joysticks with rumble.
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/input/internal.h"

namespace plat::input {

namespace {

// Implements DirectInput keyboard, mouse and joystick devices and their force-feedback effects on
// top of SDL. CreateDeviceObject picks the device by GUID and wraps a DeviceCore in a COM object
// that forwards to it. A client sets a data format, acquires the device and then reads its state,
// and each read checks again that the acquisition still holds. Effects share the core, register
// with it and reach the motors through UpdateRumble, which merges them into two levels. Releasing
// the device object shuts the core down, after which remaining effects can no longer play.
constexpr int kMaxAxes = 8;
constexpr int kMaxPovs = 4;
constexpr int kMaxButtons = 32;
constexpr Uint32 kRumbleSpanMs = 0xFFFF;  // the longest rumble SDL keeps up
constexpr Uint32 kRumbleRenewMs = 30000;  // a steady level is sent again after this
// The sizes that callers of older interface versions put into dwSize: each struct ends just before
// its first newer field. Fields from there on must not be read or written for such a caller.
constexpr DWORD kEffectSizeDx5 = offsetof(DIEFFECT, dwStartDelay);
constexpr DWORD kDeviceInstanceSizeDx3 = offsetof(DIDEVICEINSTANCEA, guidFFDriver);
constexpr DWORD kDevCapsSizeDx3 = offsetof(DIDEVCAPS, dwFFSamplePeriod);

class Effect;

// The state of one device object, shared with its effects so that an effect
// released after its device stays safe to call.
class DeviceCore {
 public:
  // Takes over the opened joystick, which Shutdown closes. It is null for the keyboard and the
  // mouse.
  DeviceCore(DeviceKind kind, SDL_JoystickID id, SDL_Joystick* joystick, int version)
      : kind_(kind), joystickId_(id), joystick_(joystick), version_(version) {}

  DeviceKind kind() const { return kind_; }
  bool alive() const { return alive_; }
  bool HasRumble() const { return joystick_ && SDL_JoystickHasRumble(joystick_); }
  // Not const: StillAcquired gives up a lost acquisition as a side effect, which also halts the
  // effects.
  bool ExclusivelyAcquired() { return StillAcquired() && (flags_ & DISCL_EXCLUSIVE); }

  void Shutdown() {
    if (!alive_) return;
    // Must come before the joystick is closed: Unacquire halts the effects and sends the zero
    // levels, and UpdateRumble does nothing once joystick_ is null.
    Unacquire();
    SetNotification(this, kind_, joystickId_, nullptr);
    if (joystick_) SDL_JoystickClose(joystick_);
    joystick_ = nullptr;
    alive_ = false;
  }

  HRESULT GetCapabilities(DIDEVCAPS* caps) {
    if (!caps || (caps->dwSize != sizeof(DIDEVCAPS) && caps->dwSize != kDevCapsSizeDx3)) return DIERR_INVALIDPARAM;
    DIDEVCAPS c{};
    c.dwSize = caps->dwSize;
    DIDEVICEINSTANCEA instance;
    DescribeDevice(kind_, joystickId_, version_, &instance);
    c.dwDevType = instance.dwDevType;
    switch (kind_) {
      case DeviceKind::kKeyboard:
        c.dwFlags = DIDC_ATTACHED;
        c.dwButtons = 128;
        break;
      case DeviceKind::kMouse:
        c.dwFlags = DIDC_ATTACHED;
        c.dwAxes = 3;
        c.dwButtons = 3;
        break;
      case DeviceKind::kJoystick:
        // An unplugged joystick can still be queried; it merely loses the attached flag.
        c.dwFlags = (Attached() ? DIDC_ATTACHED : 0) | (HasRumble() ? DIDC_FORCEFEEDBACK : 0);
        c.dwAxes = static_cast<DWORD>(AxisCount());
        c.dwButtons = static_cast<DWORD>(Clamp(joystick_ ? SDL_JoystickNumButtons(joystick_) : 0, kMaxButtons));
        c.dwPOVs = static_cast<DWORD>(Clamp(joystick_ ? SDL_JoystickNumHats(joystick_) : 0, kMaxPovs));
        break;
    }
    // The full struct is built locally and only the size the caller announced is copied, so an
    // older, shorter struct is not overrun.
    std::memcpy(caps, &c, caps->dwSize);
    return DI_OK;
  }

  HRESULT SetDataFormat(const DIDATAFORMAT* format) {
    if (!format) return DIERR_INVALIDPARAM;
    if (acquired_) return DIERR_ACQUIRED;
    const DIDATAFORMAT* wanted = kind_ == DeviceKind::kKeyboard ? &c_dfDIKeyboard
                                 : kind_ == DeviceKind::kMouse  ? &c_dfDIMouse
                                                                : &c_dfDIJoystick;
    // Formats are compared by address, not by content: only the shared predefined object for this
    // kind of device is accepted, which lets the readers fill one fixed layout.
    if (format != wanted) return DIERR_INVALIDPARAM;
    format_ = format;
    return DI_OK;
  }

  HRESULT SetCooperativeLevel(HWND window, DWORD flags) {
    if (acquired_) return DIERR_ACQUIRED;
    bool exclusive = flags & DISCL_EXCLUSIVE, nonExclusive = flags & DISCL_NONEXCLUSIVE;
    bool foreground = flags & DISCL_FOREGROUND, background = flags & DISCL_BACKGROUND;
    // Exactly one flag of each pair is required; equal values mean both or neither.
    // DISCL_EXCLUSIVE alone fails, because foreground and background are then both false.
    if (exclusive == nonExclusive || foreground == background) return DIERR_INVALIDPARAM;
    if (!IsWindow(window)) return DIERR_INVALIDPARAM;
    if (kind_ == DeviceKind::kKeyboard && exclusive && background) return DIERR_UNSUPPORTED;
    window_ = window;
    flags_ = flags;
    return DI_OK;
  }

  HRESULT SetEventNotification(HANDLE event) {
    if (acquired_) return DIERR_ACQUIRED;
    SetNotification(this, kind_, joystickId_, event);
    return DI_OK;
  }

  HRESULT SetProperty(const GUID* property, const DIPROPHEADER* header) {
    if (!header || header->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
    // The DIPROP_ names are compared as pointers and never dereferenced.
    if (property == DIPROP_BUFFERSIZE) {
      // dwSize tells which larger struct this header begins, so it has to be checked before the
      // cast below reads past the header.
      if (header->dwSize != sizeof(DIPROPDWORD) || header->dwHow != DIPH_DEVICE) return DIERR_INVALIDPARAM;
      if (acquired_) return DIERR_ACQUIRED;
      bufferSize_ = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
      return DI_OK;
    }
    if (kind_ != DeviceKind::kJoystick) return DIERR_UNSUPPORTED;
    if (property == DIPROP_RANGE) {
      if (header->dwSize != sizeof(DIPROPRANGE)) return DIERR_INVALIDPARAM;
      const auto* range = reinterpret_cast<const DIPROPRANGE*>(header);
      // The range must have a positive width, since ScaleAxis later maps the raw position onto it.
      if (range->lMin >= range->lMax) return DIERR_INVALIDPARAM;
      return ForAxes(header, [&](Axis& a) {
        a.min = range->lMin;
        a.max = range->lMax;
      });
    }
    if (property == DIPROP_DEADZONE) {
      if (header->dwSize != sizeof(DIPROPDWORD)) return DIERR_INVALIDPARAM;
      DWORD zone = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
      if (zone > 10000) return DIERR_INVALIDPARAM;
      return ForAxes(header, [&](Axis& a) { a.deadZone = zone; });
    }
    return DIERR_UNSUPPORTED;
  }

  HRESULT GetProperty(const GUID* property, DIPROPHEADER* header) {
    if (!header || header->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
    if (property == DIPROP_BUFFERSIZE) {
      if (header->dwSize != sizeof(DIPROPDWORD) || header->dwHow != DIPH_DEVICE) return DIERR_INVALIDPARAM;
      reinterpret_cast<DIPROPDWORD*>(header)->dwData = bufferSize_;
      return DI_OK;
    }
    if (kind_ != DeviceKind::kJoystick) return DIERR_UNSUPPORTED;
    // Axes may differ in their settings, so a query must name one by offset, while SetProperty may
    // address the whole device.
    if (header->dwHow != DIPH_BYOFFSET) return DIERR_INVALIDPARAM;
    Axis* axis = AxisAt(header->dwObj);
    if (!axis) return DIERR_OBJECTNOTFOUND;
    if (property == DIPROP_RANGE) {
      if (header->dwSize != sizeof(DIPROPRANGE)) return DIERR_INVALIDPARAM;
      auto* range = reinterpret_cast<DIPROPRANGE*>(header);
      range->lMin = axis->min;
      range->lMax = axis->max;
      return DI_OK;
    }
    if (property == DIPROP_DEADZONE) {
      if (header->dwSize != sizeof(DIPROPDWORD)) return DIERR_INVALIDPARAM;
      reinterpret_cast<DIPROPDWORD*>(header)->dwData = axis->deadZone;
      return DI_OK;
    }
    return DIERR_UNSUPPORTED;
  }

  HRESULT Acquire() {
    // GetDeviceState uses format_ without a null check and relies on this refusal.
    if (!format_) return DIERR_INVALIDPARAM;
    if (kind_ == DeviceKind::kJoystick && !Attached()) return DIERR_UNPLUGGED;
    if ((flags_ & DISCL_FOREGROUND) && GetForegroundWindow() != window_) return DIERR_OTHERAPPHASPRIO;
    // Tested after the plug and foreground checks, so acquiring again reports a device that has
    // since become unavailable instead of S_FALSE.
    if (acquired_) return S_FALSE;
    acquired_ = true;
    // Sets the starting point for relative motion, so the first read reports only movement made
    // since the device was acquired.
    if (kind_ == DeviceKind::kMouse) SDL_GetGlobalMouseState(&mouseX_, &mouseY_);
    return DI_OK;
  }

  HRESULT Unacquire();

  HRESULT Poll() {
    if (!acquired_) return DIERR_NOTACQUIRED;
    if (!StillAcquired()) return DIERR_INPUTLOST;
    if (kind_ != DeviceKind::kJoystick) return DI_NOEFFECT;
    SDL_JoystickUpdate();
    // No timer drives the effects: envelope changes, the end of an effect and the renewal of a
    // steady rumble reach the motors only when a call such as this one comes by. A client has to
    // keep polling or reading while effects play.
    UpdateRumble();
    return DI_OK;
  }

  HRESULT GetDeviceState(DWORD size, void* data) {
    if (!data) return DIERR_INVALIDPARAM;
    if (!acquired_) return DIERR_NOTACQUIRED;
    // StillAcquired clears acquired_ when it finds a loss, so the first read after it gives
    // DIERR_INPUTLOST and later ones DIERR_NOTACQUIRED until the device is acquired again.
    if (!StillAcquired()) return DIERR_INPUTLOST;
    if (size != format_->dwDataSize) return DIERR_INVALIDPARAM;
    switch (kind_) {
      case DeviceKind::kKeyboard: ReadDirectInputKeys(static_cast<BYTE*>(data)); break;
      case DeviceKind::kMouse: ReadMouse(static_cast<DIMOUSESTATE*>(data)); break;
      case DeviceKind::kJoystick:
        SDL_JoystickUpdate();
        ReadJoystick(static_cast<DIJOYSTATE*>(data));
        UpdateRumble();
        break;
    }
    return DI_OK;
  }

  HRESULT GetDeviceInfo(DIDEVICEINSTANCEA* out) {
    if (!out || (out->dwSize != sizeof(DIDEVICEINSTANCEA) && out->dwSize != kDeviceInstanceSizeDx3))
      return DIERR_INVALIDPARAM;
    DIDEVICEINSTANCEA instance;
    DescribeDevice(kind_, joystickId_, version_, &instance);
    // The caller's size is put back before the copy, so its dwSize field keeps the value it came
    // with.
    instance.dwSize = out->dwSize;
    std::memcpy(out, &instance, out->dwSize);
    return DI_OK;
  }

  // Effects register themselves while they exist.
  void AddEffect(Effect* e) { effects_.push_back(e); }
  void RemoveEffect(Effect* e) {
    for (size_t i = 0; i < effects_.size(); ++i) {
      if (effects_[i] != e) continue;
      effects_.erase(effects_.begin() + static_cast<long>(i));
      return;
    }
  }
  const std::vector<Effect*>& effects() const { return effects_; }

  // Sends the motor levels of the running effects to SDL when they changed
  // (and again now and then while they run, since SDL ends a rumble after
  // at most 65 s).
  void UpdateRumble();

 private:
  struct Axis {
    LONG min = 0;
    LONG max = 65535;
    DWORD deadZone = 0;
  };

  static int Clamp(int value, int max) { return value < 0 ? 0 : value > max ? max : value; }

  bool Attached() const { return joystick_ && SDL_JoystickGetAttached(joystick_); }
  int AxisCount() const { return Clamp(joystick_ ? SDL_JoystickNumAxes(joystick_) : 0, kMaxAxes); }

  Axis* AxisAt(DWORD offset) {
    // Offsets are bytes into DIJOYSTATE, which begins with the LONG axes: offset 8 gives index 2,
    // the entry ReadJoystick puts into lZ. Misaligned offsets and axes the stick lacks give null,
    // as does any offset before a data format is set.
    if (!format_ || offset % 4 != 0 || offset / 4 >= static_cast<DWORD>(AxisCount())) return nullptr;
    return &axes_[offset / 4];
  }

  template <class F>
  HRESULT ForAxes(const DIPROPHEADER* header, F apply) {
    if (header->dwHow == DIPH_DEVICE) {
      if (header->dwObj != 0) return DIERR_INVALIDPARAM;
      // Covers all kMaxAxes entries, even those the stick lacks, because ReadJoystick scales the
      // missing ones with their own range too.
      for (Axis& a : axes_) apply(a);
      return DI_OK;
    }
    if (header->dwHow != DIPH_BYOFFSET) return DIERR_INVALIDPARAM;
    Axis* axis = AxisAt(header->dwObj);
    if (!axis) return DIERR_OBJECTNOTFOUND;
    apply(*axis);
    return DI_OK;
  }

  // A foreground device loses its acquisition when its window is not the
  // foreground window any more, a joystick when it is unplugged.
  bool StillAcquired() {
    if (!acquired_) return false;
    bool lost = ((flags_ & DISCL_FOREGROUND) && GetForegroundWindow() != window_) ||
                (kind_ == DeviceKind::kJoystick && !Attached());
    // Unacquire clears acquired_ and silences the motors, so a loss is handled once, by whichever
    // call notices it first.
    if (lost) Unacquire();
    return !lost;
  }

  void ReadMouse(DIMOUSESTATE* state) {
    int x, y;
    Uint32 buttons = SDL_GetGlobalMouseState(&x, &y);
    *state = DIMOUSESTATE{};
    // Movement is the difference from the previous read. With x at 100 on Acquire, reads at 130
    // and then 125 give 30 and -5.
    state->lX = x - mouseX_;
    state->lY = y - mouseY_;
    mouseX_ = x;
    mouseY_ = y;
    state->rgbButtons[0] = buttons & SDL_BUTTON_LMASK ? 0x80 : 0;
    state->rgbButtons[1] = buttons & SDL_BUTTON_RMASK ? 0x80 : 0;
    state->rgbButtons[2] = buttons & SDL_BUTTON_MMASK ? 0x80 : 0;
  }

  void ReadJoystick(DIJOYSTATE* state) {
    *state = DIJOYSTATE{};
    LONG values[kMaxAxes];
    for (int i = 0; i < kMaxAxes; ++i) {
      const Axis& a = axes_[i];
      // A missing axis is scaled from raw 0, SDL's centre, without a dead zone, so it reads as a
      // stick at rest.
      values[i] = i < AxisCount() ? ScaleAxis(SDL_JoystickGetAxis(joystick_, i), a.min, a.max, a.deadZone)
                                  : ScaleAxis(0, a.min, a.max, 0);
    }
    state->lX = values[0];
    state->lY = values[1];
    state->lZ = values[2];
    state->lRx = values[3];
    state->lRy = values[4];
    state->lRz = values[5];
    state->rglSlider[0] = values[6];
    state->rglSlider[1] = values[7];
    int hats = Clamp(SDL_JoystickNumHats(joystick_), kMaxPovs);
    // 0xFFFFFFFF is DirectInput's value for a centred hat; hats the stick lacks report it as well.
    for (int i = 0; i < kMaxPovs; ++i)
      state->rgdwPOV[i] = i < hats ? PovOfHat(SDL_JoystickGetHat(joystick_, i)) : 0xFFFFFFFFu;
    int buttons = Clamp(SDL_JoystickNumButtons(joystick_), kMaxButtons);
    for (int i = 0; i < buttons; ++i) state->rgbButtons[i] = SDL_JoystickGetButton(joystick_, i) ? 0x80 : 0;
  }

  DeviceKind kind_;
  SDL_JoystickID joystickId_;
  SDL_Joystick* joystick_;
  int version_;
  bool alive_ = true;
  const DIDATAFORMAT* format_ = nullptr;
  HWND window_ = nullptr;
  // With these defaults a device can be acquired without a cooperative level or a window, but
  // effects cannot start, as they need DISCL_EXCLUSIVE.
  DWORD flags_ = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
  bool acquired_ = false;
  DWORD bufferSize_ = 0;
  Axis axes_[kMaxAxes];
  int mouseX_ = 0, mouseY_ = 0;
  // Not owned. The Effect constructor adds its pointer and the destructor removes it, so no entry
  // outlives its object.
  std::vector<Effect*> effects_;
  // The motor levels last sent and when, which let UpdateRumble skip calls that would change
  // nothing.
  Uint16 sentLow_ = 0, sentHigh_ = 0;
  Uint32 sentAt_ = 0;
};

// ---------------------------------------------------------------- effects

class Effect final : public ComObject<IDirectInputEffect> {
 public:
  Effect(std::shared_ptr<DeviceCore> device, const GUID& type, bool constantForce)
      : ComObject(IID_IDirectInputEffect), device_(std::move(device)), type_(type), constantForce_(constantForce) {
    device_->AddEffect(this);
  }

  HRESULT GetEffectGuid(GUID* guid) override {
    if (!guid) return DIERR_INVALIDPARAM;
    *guid = type_;
    return DI_OK;
  }

  HRESULT SetParameters(const DIEFFECT* p, DWORD flags) override {
    if (!device_->alive()) return DIERR_NOTINITIALIZED;
    if (!p || (p->dwSize != sizeof(DIEFFECT) && p->dwSize != kEffectSizeDx5)) return DIERR_INVALIDPARAM;
    // The shorter struct ends before dwStartDelay, so its flag is dropped.
    if (p->dwSize == kEffectSizeDx5) flags &= ~DIEP_STARTDELAY;
    // Everything is checked before anything changes.
    if ((flags & DIEP_GAIN) && p->dwGain > DI_FFNOMINALMAX) return DIERR_INVALIDPARAM;
    if ((flags & DIEP_AXES) && (p->cAxes < 1 || p->cAxes > 2 || !p->rgdwAxes)) return DIERR_INVALIDPARAM;
    if ((flags & DIEP_ENVELOPE) && p->lpEnvelope &&
        (p->lpEnvelope->dwSize != sizeof(DIENVELOPE) || p->lpEnvelope->dwAttackLevel > DI_FFNOMINALMAX ||
         p->lpEnvelope->dwFadeLevel > DI_FFNOMINALMAX))
      return DIERR_INVALIDPARAM;
    DWORD paramsSize = constantForce_ ? sizeof(DICONSTANTFORCE) : sizeof(DIPERIODIC);
    if ((flags & DIEP_TYPESPECIFICPARAMS) && (p->cbTypeSpecificParams != paramsSize || !p->lpvTypeSpecificParams))
      return DIERR_INVALIDPARAM;

    HRESULT result = DI_OK;
    if (flags & DIEP_DURATION) duration_ = p->dwDuration;
    if (flags & DIEP_GAIN) gain_ = p->dwGain;
    // Only the fact that axes were named is kept, because Start and Download insist on it; the
    // direction plays no part in Level.
    if (flags & DIEP_AXES) hasAxes_ = true;
    if (flags & DIEP_ENVELOPE) {
      // The flag with a null pointer removes an earlier envelope.
      hasEnvelope_ = p->lpEnvelope != nullptr;
      if (hasEnvelope_) envelope_ = *p->lpEnvelope;
    }
    if (flags & DIEP_TYPESPECIFICPARAMS) {
      if (constantForce_) {
        LONG m;
        std::memcpy(&m, p->lpvTypeSpecificParams, sizeof m);
        if (m > 10000 || m < -10000) result = DI_TRUNCATED;
        // The sign is dropped, since a motor level has no direction: -3000 becomes 3000, and
        // -12000 becomes 10000 with DI_TRUNCATED, which is a success code.
        magnitude_ = m < 0 ? (m < -10000 ? 10000 : -m) : (m > 10000 ? 10000 : m);
      } else {
        DIPERIODIC periodic;
        std::memcpy(&periodic, p->lpvTypeSpecificParams, sizeof periodic);
        if (periodic.dwMagnitude > DI_FFNOMINALMAX) result = DI_TRUNCATED;
        magnitude_ = periodic.dwMagnitude > DI_FFNOMINALMAX ? DI_FFNOMINALMAX : periodic.dwMagnitude;
      }
      hasParams_ = true;
    }
    if (flags & DIEP_START) {
      // If the start fails, its error is returned but the new parameters stay in force.
      HRESULT started = Start(1, 0);
      if (FAILED(started)) return started;
    } else {
      device_->UpdateRumble();
    }
    return result;
  }

  HRESULT Start(DWORD iterations, DWORD flags) override {
    if (!device_->alive()) return DIERR_NOTINITIALIZED;
    if (!hasParams_ || !hasAxes_) return DIERR_INCOMPLETEEFFECT;
    if (iterations == 0) return DIERR_INVALIDPARAM;
    if (!device_->ExclusivelyAcquired()) return DIERR_NOTEXCLUSIVEACQUIRED;
    if (flags & DIES_SOLO)
      for (Effect* other : device_->effects()) other->playing_ = false;
    playing_ = true;
    iterations_ = iterations;
    // Starting an effect that already plays begins it anew from its first iteration.
    startTime_ = timeGetTime();
    device_->UpdateRumble();
    return DI_OK;
  }

  HRESULT Stop() override {
    if (!device_->alive()) return DIERR_NOTINITIALIZED;
    playing_ = false;
    device_->UpdateRumble();
    return DI_OK;
  }

  // Level returns -1 only for a stopped effect, so one whose strength is 0 at the moment still
  // counts as playing. The call also clears playing_ once the effect has run out.
  HRESULT GetEffectStatus(DWORD* status) override {
    if (!status) return DIERR_INVALIDPARAM;
    if (!device_->alive()) return DIERR_NOTINITIALIZED;
    *status = Level(timeGetTime()) >= 0 ? DIEGES_PLAYING : 0;
    return DI_OK;
  }

  HRESULT Download() override {
    if (!device_->alive()) return DIERR_NOTINITIALIZED;
    if (!hasParams_ || !hasAxes_) return DIERR_INCOMPLETEEFFECT;
    return device_->ExclusivelyAcquired() ? DI_OK : DIERR_NOTEXCLUSIVEACQUIRED;
  }

  HRESULT Unload() override {
    if (!device_->alive()) return DIERR_NOTINITIALIZED;
    playing_ = false;
    device_->UpdateRumble();
    return DI_OK;
  }

  bool constantForce() const { return constantForce_; }
  // Sends nothing itself: Unacquire halts all effects first and then updates the motors once.
  void Halt() { playing_ = false; }

  // The effect's strength now (0 to 10000), or -1 when it does not play:
  // magnitude times gain, shaped by the envelope's attack at the start of
  // each iteration and its fade before the end of each finite one.
  int64_t Level(DWORD now) {
    if (!playing_) return -1;
    // The unsigned 32-bit difference stays right when the millisecond counter wraps: from
    // 0xFFFFFFF0 to 0x10 is 32 ms, or 32000 microseconds. Widening before the multiplication
    // avoids overflow.
    int64_t elapsed = static_cast<int64_t>(static_cast<DWORD>(now - startTime_)) * 1000;  // microseconds
    bool finite = duration_ != INFINITE;
    // A duration of 500000 with 3 iterations ends at 1500000 microseconds. If either the duration
    // or the count is INFINITE, the effect runs until it is stopped or halted.
    if (finite && iterations_ != INFINITE && elapsed >= static_cast<int64_t>(duration_) * iterations_) {
      playing_ = false;
      return -1;
    }
    // Time within the current iteration. A zero duration gets this far only with endless
    // iterations, and the test keeps it from dividing by zero.
    int64_t t = finite && duration_ > 0 ? elapsed % duration_ : elapsed;
    int64_t level = magnitude_;
    if (hasEnvelope_) {
      const DIENVELOPE& e = envelope_;
      if (e.dwAttackTime > 0 && t < e.dwAttackTime) {
        // Moves linearly from the attack level to the magnitude: from 0 to 8000 over 200000
        // microseconds, t = 50000 gives 2000.
        level = e.dwAttackLevel + (level - static_cast<int64_t>(e.dwAttackLevel)) * t / e.dwAttackTime;
      } else if (finite && e.dwFadeTime > 0 && t > static_cast<int64_t>(duration_) - e.dwFadeTime) {
        int64_t left = duration_ - t;
        // Moves linearly from the magnitude to the fade level: with magnitude 8000, fade level
        // 2000, fade time 200000 and 100000 left, the result is 2000 + 6000 / 2 = 5000.
        level = e.dwFadeLevel + (level - static_cast<int64_t>(e.dwFadeLevel)) * left / e.dwFadeTime;
      }
    }
    return level * gain_ / DI_FFNOMINALMAX;
  }

 private:
  ~Effect() override {
    // Removed first, so that the update below mixes only the remaining effects and this one's
    // share of the rumble ends. device_ keeps the core alive until the body is done.
    device_->RemoveEffect(this);
    device_->UpdateRumble();
  }

  std::shared_ptr<DeviceCore> device_;
  GUID type_;
  bool constantForce_;
  bool hasParams_ = false;
  bool hasAxes_ = false;
  bool hasEnvelope_ = false;
  DIENVELOPE envelope_{};
  DWORD duration_ = INFINITE;
  DWORD gain_ = DI_FFNOMINALMAX;
  int64_t magnitude_ = 0;
  bool playing_ = false;
  DWORD iterations_ = 1;
  DWORD startTime_ = 0;
};

// Defined here because it needs the complete Effect type. Acquiring the device again does not
// resume the halted effects; each must be started anew.
HRESULT DeviceCore::Unacquire() {
  if (!acquired_) return DI_NOEFFECT;
  acquired_ = false;
  for (Effect* e : effects_) e->Halt();
  UpdateRumble();
  return DI_OK;
}

void DeviceCore::UpdateRumble() {
  if (!joystick_) return;
  DWORD now = timeGetTime();
  int64_t low = 0, high = 0;
  for (Effect* e : effects_) {
    int64_t level = e->Level(now);
    // Constant forces drive the low-frequency motor, sine effects the high-frequency one. The
    // strongest effect on each motor wins instead of their sum, so a level stays within 10000, and
    // the -1 of a stopped effect never beats the initial 0.
    int64_t& motor = e->constantForce() ? low : high;
    if (level > motor) motor = level;
  }
  // Maps 0 to 10000 onto SDL's 16-bit range: 5000 becomes 32767.
  auto motorValue = [](int64_t level) { return static_cast<Uint16>(level * 0xFFFF / DI_FFNOMINALMAX); };
  Uint16 lowValue = motorValue(low), highValue = motorValue(high);
  Uint32 ticks = SDL_GetTicks();
  bool running = lowValue || highValue;
  // Unchanged levels are sent again only while a motor runs and 30000 ms have passed, well before
  // the 65535 ms span given to SDL runs out.
  if (lowValue == sentLow_ && highValue == sentHigh_ && !(running && ticks - sentAt_ >= kRumbleRenewMs)) return;
  SDL_JoystickRumble(joystick_, lowValue, highValue, running ? kRumbleSpanMs : 0);
  sentLow_ = lowValue;
  sentHigh_ = highValue;
  sentAt_ = ticks;
}

// ---------------------------------------------------------------- device objects

template <class Interface>
class DeviceObject final : public ComObject<Interface> {
 public:
  DeviceObject(std::shared_ptr<DeviceCore> core, const IID& iid)
      : ComObject<Interface>(iid, IID_IDirectInputDevice2A), core_(std::move(core)) {}

  HRESULT GetCapabilities(DIDEVCAPS* caps) override { return core_->GetCapabilities(caps); }
  HRESULT GetProperty(const GUID* property, DIPROPHEADER* header) override {
    return core_->GetProperty(property, header);
  }
  HRESULT SetProperty(const GUID* property, const DIPROPHEADER* header) override {
    return core_->SetProperty(property, header);
  }
  HRESULT Acquire() override { return core_->Acquire(); }
  HRESULT Unacquire() override { return core_->Unacquire(); }
  HRESULT GetDeviceState(DWORD size, void* data) override { return core_->GetDeviceState(size, data); }
  HRESULT SetDataFormat(const DIDATAFORMAT* format) override { return core_->SetDataFormat(format); }
  HRESULT SetEventNotification(HANDLE event) override { return core_->SetEventNotification(event); }
  HRESULT SetCooperativeLevel(HWND window, DWORD flags) override { return core_->SetCooperativeLevel(window, flags); }
  HRESULT GetDeviceInfo(DIDEVICEINSTANCEA* instance) override { return core_->GetDeviceInfo(instance); }
  HRESULT Poll() override { return core_->Poll(); }

  HRESULT CreateEffect(const GUID& type, const DIEFFECT* parameters, IDirectInputEffect** out,
                       IUnknown* outer) override {
    if (!out) return DIERR_INVALIDPARAM;
    *out = nullptr;
    if (outer) return DIERR_INVALIDPARAM;  // no aggregation
    // Keyboards and mice fail here as well, having no joystick behind them.
    if (!core_->HasRumble()) return DIERR_UNSUPPORTED;
    bool constantForce = IsEqualGUID(type, GUID_ConstantForce);
    if (!constantForce && !IsEqualGUID(type, GUID_Sine)) return DIERR_DEVICENOTREG;
    auto* effect = new Effect(core_, type, constantForce);
    if (parameters) {
      // DIEP_ALLPARAMS does not include DIEP_START, so a new effect stays silent until Start is
      // called.
      HRESULT result = effect->SetParameters(parameters, DIEP_ALLPARAMS);
      if (FAILED(result)) {
        // The destructor is private, so the object has to go through its reference count;
        // destroying it also takes it off the core's list.
        effect->Release();
        return result;
      }
    }
    *out = effect;
    return DI_OK;
  }

 private:
  // An explicit shutdown is needed because effects may still hold the core: the joystick is closed
  // now, not when the last effect goes.
  ~DeviceObject() override { core_->Shutdown(); }

  std::shared_ptr<DeviceCore> core_;
};

}  // namespace

HRESULT CreateDeviceObject(const GUID& instance, int version, void** out) {
  DeviceKind kind;
  SDL_JoystickID id = -1;
  SDL_Joystick* joystick = nullptr;
  if (IsEqualGUID(instance, GUID_SysKeyboard)) {
    kind = DeviceKind::kKeyboard;
  } else if (IsEqualGUID(instance, GUID_SysMouse)) {
    kind = DeviceKind::kMouse;
  } else if (JoystickOfInstanceGuid(instance, &id)) {
    kind = DeviceKind::kJoystick;
    joystick = OpenJoystickInstance(id);
    // Checked before a core exists, so a joystick that cannot be opened leaves nothing to undo.
    if (!joystick) return DIERR_DEVICENOTREG;
  } else {
    return DIERR_DEVICENOTREG;
  }
  auto core = std::make_shared<DeviceCore>(kind, id, joystick, version);
  // Any version other than 8 gets the version 7 interface. The pointer is cast to the interface
  // type before it becomes a void pointer, because the caller will treat it as exactly that
  // interface.
  if (version == 8)
    *out = static_cast<IDirectInputDevice8A*>(new DeviceObject<IDirectInputDevice8A>(core, IID_IDirectInputDevice8A));
  else
    *out = static_cast<IDirectInputDevice7A*>(new DeviceObject<IDirectInputDevice7A>(core, IID_IDirectInputDevice7A));
  return DI_OK;
}

}  // namespace plat::input
