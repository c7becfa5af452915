/*
 * Provides a COM object whose real work is vertical-blank timing: its waits and queries are
 * answered from the vblank clock, and no display mode is ever changed. CreateDirectDrawObject
 * makes the object, and RegisterDirectDrawFamily registers that function under both class ids.
 * Initialize has to succeed before any of the DirectDraw calls work. Two atomic switches can make
 * creation or initialisation fail.
 */
#include "platform/ddraw/ddraw.h"

#include <SDL2/SDL.h>

#include <atomic>

#include "platform/ddraw/vblank.h"

namespace plat {

const CLSID CLSID_DirectDraw = {0xD7B70EE0, 0x4340, 0x11CF, {0xB0, 0x63, 0x00, 0x20, 0xAF, 0xC2, 0xCD, 0x35}};
const CLSID CLSID_DirectDraw7 = {0x3C305196, 0x50DB, 0x11D3, {0x9C, 0xFE, 0x00, 0xC0, 0x4F, 0xD9, 0x30, 0xC5}};
const IID IID_IDirectDraw7 = {0x15E65EC0, 0x3B9C, 0x11D2, {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};

namespace {

// The availability and initialisation test knobs, atomics read without a
// lock; the family keeps no other state.
std::atomic<bool> g_available{true};
std::atomic<bool> g_initializeFails{false};

// Starts with one reference, held by its creator, and deletes itself when the last one is
// released.
class DirectDraw7 final : public IDirectDraw7 {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDirectDraw7) {
      *object = static_cast<IDirectDraw7*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    // The count is kept in a local because the object may be gone by the time it is returned.
    ULONG count = --references_;
    if (count == 0) delete this;
    return count;
  }

  HRESULT Initialize(GUID* /*driver*/) override {
    if (initialised_) return DDERR_ALREADYINITIALIZED;
    // A failure here leaves the object uninitialised, so Initialize can be called again later.
    if (g_initializeFails.load()) return DDERR_GENERIC;
    initialised_ = true;
    return DD_OK;
  }
  HRESULT SetCooperativeLevel(HWND /*window*/, DWORD flags) override {
    if (!initialised_) return DDERR_NOTINITIALIZED;
    bool normal = (flags & DDSCL_NORMAL) != 0;
    bool exclusive = (flags & (DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN)) != 0;
    // Exactly one of the two modes must be asked for: neither, or both together, is an error. The
    // choice is checked but not stored.
    if (normal == exclusive) return DDERR_INVALIDPARAMS;
    return DD_OK;
  }
  // The flags are compared as whole values, so a combination of them is an invalid parameter.
  HRESULT WaitForVerticalBlank(DWORD flags, HANDLE /*event*/) override {
    if (!initialised_) return DDERR_NOTINITIALIZED;
    if (flags == DDWAITVB_BLOCKBEGIN) {
      vblank::WaitForNextBegin();
      return DD_OK;
    }
    if (flags == DDWAITVB_BLOCKEND) {
      vblank::WaitForEnd();
      return DD_OK;
    }
    if (flags == DDWAITVB_BLOCKBEGINEVENT) return DDERR_UNSUPPORTED;
    return DDERR_INVALIDPARAMS;
  }
  HRESULT GetVerticalBlankStatus(BOOL* inVerticalBlank) override {
    if (!initialised_) return DDERR_NOTINITIALIZED;
    if (!inVerticalBlank) return DDERR_INVALIDPARAMS;
    *inVerticalBlank = vblank::InBlank(vblank::Now()) ? TRUE : FALSE;
    return DD_OK;
  }
  HRESULT GetScanLine(DWORD* scanLine) override {
    if (!initialised_) return DDERR_NOTINITIALIZED;
    if (!scanLine) return DDERR_INVALIDPARAMS;
    *scanLine = vblank::ScanLine(vblank::Now(), DisplayLines());
    return DD_OK;
  }
  HRESULT GetMonitorFrequency(DWORD* frequency) override {
    if (!initialised_) return DDERR_NOTINITIALIZED;
    if (!frequency) return DDERR_INVALIDPARAMS;
    *frequency = static_cast<DWORD>(vblank::RefreshRateHz());
    return DD_OK;
  }

 private:
  ~DirectDraw7() = default;

  // SDL is asked on each call, so a changed desktop mode is noticed. Without a started video
  // subsystem or a usable mode, 480 lines are assumed.
  static uint32_t DisplayLines() {
    SDL_DisplayMode mode;
    if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.h > 0) {
      return static_cast<uint32_t>(mode.h);
    }
    return 480;
  }

  std::atomic<ULONG> references_{1};
  bool initialised_ = false;
};

}  // namespace

HRESULT CreateDirectDrawObject(REFIID iid, void** object) {
  if (!g_available.load()) return REGDB_E_CLASSNOTREG;
  auto* dd = new DirectDraw7();
  // QueryInterface adds the caller's reference and Release drops the creator's. On success one
  // reference remains; if the interface is refused, the count reaches 0 and the object is deleted.
  HRESULT hr = dd->QueryInterface(iid, object);
  dd->Release();
  return hr;
}

namespace knobs {
void SetDirectDrawAvailable(bool available) { g_available.store(available); }
void SetDirectDrawInitializeFails(bool fails) { g_initializeFails.store(fails); }
}  // namespace knobs

void RegisterDirectDrawFamily() {
  RegisterComClass(CLSID_DirectDraw7, &CreateDirectDrawObject);
  RegisterComClass(CLSID_DirectDraw, &CreateDirectDrawObject);
}

}  // namespace plat
