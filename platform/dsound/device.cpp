// The DirectSound object, "DSOUND.DLL" (creation and enumeration), the
// family's registration and its knobs.
#include <atomic>
#include <cstring>
#include <iterator>
#include <new>

#include "platform/com/com_object.h"
#include "platform/dsound/internal.h"
#include "platform/dsound/knobs.h"

namespace plat {

namespace dsound {

namespace {

// Provides the DirectSound object, the ways to obtain it and the switches that steer its
// behaviour. Creation through COM yields an object that refuses most work until Initialize has
// gained an output user; DirectSoundCreate does both steps and returns the object only if both
// succeed. The object checks descriptions and levels, then leaves buffer creation and duplication
// to the buffer functions. The knobs write to the shared State, which is read when a device,
// buffer, lock or duplicate is requested.
constexpr DWORD DSSPEAKER_STEREO = 4;

// Counts down successes, then fails for good. From 2, two calls return false while the count goes
// 2, 1, 0, and each later call returns true until the count is set again. A negative count turns
// the failures off.
bool TakeFailure(std::atomic<long>& after) {
  long left = after.load();
  while (left >= 0) {
    if (left == 0) return true;
    // A failed exchange reloads left, so threads racing here each use up a different success.
    if (after.compare_exchange_weak(left, left - 1)) return false;
  }
  return false;
}

class DirectSoundObject final : public ComObject<IDirectSound> {
 public:
  DirectSoundObject() : ComObject(IID_IDirectSound) {}

  DWORD level() const { return level_; }

  HRESULT CreateSoundBuffer(const DSBUFFERDESC* d, IDirectSoundBuffer** buffer, IUnknown* outer) override {
    if (!buffer) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (outer) return DSERR_NOAGGREGATION;
    if (!initialised_) return DSERR_UNINITIALIZED;
    // The size must match one of the two known layouts exactly, because it decides how many bytes
    // are copied next.
    if (!d || (d->dwSize != sizeof(DSBUFFERDESC) && d->dwSize != sizeof(DSBUFFERDESC1))) return DSERR_INVALIDPARAM;
    DSBUFFERDESC full{};
    // Copies only what the caller's form holds; with the shorter one the 3D algorithm stays zero
    // and nothing past the caller's struct is read.
    std::memcpy(&full, d, d->dwSize);
    if (full.dwFlags & DSBCAPS_PRIMARYBUFFER) {
      // A primary buffer takes its size and format from the output, so a description that names
      // either is refused.
      if (full.dwBufferBytes != 0 || full.lpwfxFormat) return DSERR_INVALIDPARAM;
      return CreatePrimaryBuffer(this, full.dwFlags, buffer);
    }
    return CreateSecondaryBuffer(full, buffer);
  }

  HRESULT GetCaps(DSCAPS* caps) override {
    if (!caps || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
    if (!initialised_) return DSERR_UNINITIALIZED;
    GetDeviceCaps(caps);
    return DS_OK;
  }

  HRESULT DuplicateSoundBuffer(IDirectSoundBuffer* original, IDirectSoundBuffer** duplicate) override {
    if (!initialised_) return DSERR_UNINITIALIZED;
    return DuplicateBuffer(original, duplicate);
  }

  HRESULT SetCooperativeLevel(HWND window, DWORD level) override {
    if (!initialised_) return DSERR_UNINITIALIZED;
    // The range check relies on the levels being consecutive, 1 to 4.
    if (!IsWindow(window) || level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
    level_ = level;
    return DS_OK;
  }

  HRESULT Compact() override {
    if (!initialised_) return DSERR_UNINITIALIZED;
    return level_ >= DSSCL_PRIORITY ? DS_OK : DSERR_PRIOLEVELNEEDED;
  }

  HRESULT GetSpeakerConfig(DWORD* config) override {
    if (!config) return DSERR_INVALIDPARAM;
    if (!initialised_) return DSERR_UNINITIALIZED;
    *config = DSSPEAKER_STEREO;
    return DS_OK;
  }

  // Accepts any configuration and stores none; GetSpeakerConfig goes on answering stereo.
  HRESULT SetSpeakerConfig(DWORD) override { return initialised_ ? DS_OK : DSERR_UNINITIALIZED; }

  HRESULT Initialize(const GUID* device) override {
    if (initialised_) return DSERR_ALREADYINITIALIZED;
    if (device && !IsEqualGUID(*device, DSDEVID_DefaultPlayback)) return DSERR_NODRIVER;
    // Availability is tested first, so no output user is gained when the device is switched off.
    // The flag is set only after success, which leaves a failed object free to try again.
    if (!DeviceAvailable() || !AddOutputUser()) return DSERR_NODRIVER;
    initialised_ = true;
    return DS_OK;
  }

 private:
  ~DirectSoundObject() override {
    // Gives back the user that Initialize gained; an object that was never initialised holds none.
    if (initialised_) RemoveOutputUser();
  }

  std::atomic<bool> initialised_{false};
  std::atomic<DWORD> level_{0};
};

}  // namespace

HRESULT CreateDirectSoundObject(const IID& iid, void** object) {
  if (!IsEqualGUID(iid, IID_IDirectSound) && !IsEqualGUID(iid, IID_IUnknown)) return E_NOINTERFACE;
  auto* made = new (std::nothrow) DirectSoundObject();
  if (!made) return E_OUTOFMEMORY;
  *object = static_cast<IDirectSound*>(made);
  return S_OK;
}

// The cast is unchecked, so the owner must be a DirectSoundObject; CreateSoundBuffer passes
// itself.
DWORD CooperativeLevelOf(IDirectSound* owner) { return static_cast<DirectSoundObject*>(owner)->level(); }

bool DeviceAvailable() { return GetState().deviceAvailable; }
bool FrequencyControlAvailable() { return GetState().frequencyControl; }

void GetDeviceCaps(DSCAPS* caps) {
  State& s = GetState();
  std::lock_guard locked(s.capsMutex);
  if (s.capsOverridden) {
    *caps = s.capsOverride;
  } else {
    *caps = DSCAPS{};
    caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                    DSCAPS_CONTINUOUSRATE | DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO | DSCAPS_SECONDARY8BIT |
                    DSCAPS_SECONDARY16BIT;
    caps->dwMinSecondarySampleRate = DSBFREQUENCY_MIN;
    caps->dwMaxSecondarySampleRate = DSBFREQUENCY_MAX;
    caps->dwPrimaryBuffers = 1;
  }
  // Written last, so the size is right even if an override was supplied with another value in that
  // field.
  caps->dwSize = sizeof(DSCAPS);
}

// Refuses one request and then stops: from 3, the calls return false, false, true, and false from
// then on. At 0 or below nothing is refused.
bool TakeDuplicateRefusal() {
  std::atomic<int>& refuse = GetState().refuseDuplicate;
  int n = refuse.load();
  while (n > 0) {
    if (refuse.compare_exchange_weak(n, n - 1)) return n == 1;
  }
  return false;
}

bool TakeBufferCreateFailure() { return TakeFailure(GetState().createFailAfter); }
bool TakeBufferLockFailure() { return TakeFailure(GetState().lockFailAfter); }
void CountLiveBuffer(int delta) { GetState().liveBufferCount += delta; }

}  // namespace dsound

HRESULT DirectSoundCreate(const GUID* device, IDirectSound** out, IUnknown* outer) {
  if (!out) return DSERR_INVALIDPARAM;
  *out = nullptr;
  if (outer) return DSERR_NOAGGREGATION;
  void* made = nullptr;
  HRESULT hr = dsound::CreateDirectSoundObject(IID_IDirectSound, &made);
  if (FAILED(hr)) return hr;
  auto* object = static_cast<IDirectSound*>(made);
  hr = object->Initialize(device);
  if (FAILED(hr)) {
    // Initialize failed, so the object is released here and the caller's pointer stays null.
    object->Release();
    return hr;
  }
  *out = object;
  return DS_OK;
}

HRESULT DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, void* context) {
  if (!callback) return DSERR_INVALIDPARAM;
  // Having no device is not an error: the call succeeds without running the callback.
  if (!dsound::DeviceAvailable()) return DS_OK;
  char description[256], module[64];
  dsound::DescribeOutputDevice(description, sizeof description, module, sizeof module);
  GUID guid = DSDEVID_DefaultPlayback;
  // The guid and both strings are locals, so the callback must copy what it wants to keep. Its
  // answer is ignored, as there is no second device to go on to.
  callback(&guid, description, module, context);
  return DS_OK;
}

void RegisterDirectSoundFamily() {
  // The registration runs once, whoever asks first.
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterComClass(CLSID_DirectSound, &dsound::CreateDirectSoundObject);
    const ModuleExport exports[] = {
        {"DirectSoundCreate", ExportOf(&DirectSoundCreate)},
        {"DirectSoundEnumerateA", ExportOf(&DirectSoundEnumerateA)},
    };
    RegisterPseudoModule("DSOUND.DLL", exports, std::size(exports));
  });
}

namespace knobs {

void SetSoundDeviceAvailable(bool available) { dsound::GetState().deviceAvailable = available; }

// Null removes the override. The mutex keeps GetDeviceCaps from copying a half-written struct.
void SetSoundDeviceCaps(const DSCAPS* caps) {
  dsound::State& s = dsound::GetState();
  std::lock_guard locked(s.capsMutex);
  s.capsOverridden = caps != nullptr;
  if (caps) s.capsOverride = *caps;
}

// Consulted when a buffer is created, so existing buffers keep their frequency control.
void SetFrequencyControlAvailable(bool available) { dsound::GetState().frequencyControl = available; }
void RefuseDuplicateNumber(int n) { dsound::GetState().refuseDuplicate = n; }
void SetBufferCreateFailAfter(long successes) { dsound::GetState().createFailAfter = successes; }
void SetBufferLockFailAfter(long successes) { dsound::GetState().lockFailAfter = successes; }
// Counts primary and secondary buffers together, duplicates included; DirectSound objects are not
// counted.
int GetLiveSoundBufferCount() { return dsound::GetState().liveBufferCount; }

}  // namespace knobs

}  // namespace plat
