// DirectDraw 7 stand-in. The engine creates it through CoCreateInstance only
// to wait for the vertical blank; that wait runs on the vertical-blank clock
// (vblank.h), a CLOCK_MONOTONIC clock of the display's refresh period.
#pragma once

#include "platform/com/com.h"
#include "platform/window/window.h"

namespace plat {

extern const CLSID CLSID_DirectDraw;
extern const CLSID CLSID_DirectDraw7;
extern const IID IID_IDirectDraw7;

constexpr HRESULT MAKE_DDHRESULT(unsigned code) { return MAKE_HRESULT(1, 0x876, code); }
constexpr HRESULT DD_OK = S_OK;
constexpr HRESULT DDERR_ALREADYINITIALIZED = MAKE_DDHRESULT(5);
constexpr HRESULT DDERR_INVALIDPARAMS = E_INVALIDARG;
constexpr HRESULT DDERR_UNSUPPORTED = E_NOTIMPL;
constexpr HRESULT DDERR_NOTINITIALIZED = CO_E_NOTINITIALIZED;
constexpr HRESULT DDERR_GENERIC = E_FAIL;

constexpr DWORD DDWAITVB_BLOCKBEGIN = 0x00000001;
constexpr DWORD DDWAITVB_BLOCKBEGINEVENT = 0x00000002;
constexpr DWORD DDWAITVB_BLOCKEND = 0x00000004;

constexpr DWORD DDSCL_FULLSCREEN = 0x00000001;
constexpr DWORD DDSCL_ALLOWREBOOT = 0x00000002;
constexpr DWORD DDSCL_NOWINDOWCHANGES = 0x00000004;
constexpr DWORD DDSCL_NORMAL = 0x00000008;
constexpr DWORD DDSCL_EXCLUSIVE = 0x00000010;
constexpr DWORD DDSCL_ALLOWMODEX = 0x00000040;
constexpr DWORD DDSCL_SETFOCUSWINDOW = 0x00000080;
constexpr DWORD DDSCL_SETDEVICEWINDOW = 0x00000100;
constexpr DWORD DDSCL_CREATEDEVICEWINDOW = 0x00000200;
constexpr DWORD DDSCL_MULTITHREADED = 0x00000400;
constexpr DWORD DDSCL_FPUSETUP = 0x00000800;
constexpr DWORD DDSCL_FPUPRESERVE = 0x00001000;

// The calls of IDirectDraw7 the engine makes. Initialize must come first
// (objects made by CoCreateInstance start uninitialised).
class IDirectDraw7 : public IUnknown {
 public:
  virtual HRESULT Initialize(GUID* driver) = 0;
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
  // BLOCKBEGIN returns at the start of the next vertical blank, BLOCKEND at
  // the end of the current or next one; events are not supported.
  virtual HRESULT WaitForVerticalBlank(DWORD flags, HANDLE event) = 0;
  virtual HRESULT GetVerticalBlankStatus(BOOL* inVerticalBlank) = 0;
  virtual HRESULT GetScanLine(DWORD* scanLine) = 0;
  virtual HRESULT GetMonitorFrequency(DWORD* frequency) = 0;

 protected:
  ~IDirectDraw7() = default;
};

// The COM creation function of CLSID_DirectDraw7 and CLSID_DirectDraw.
HRESULT CreateDirectDrawObject(REFIID iid, void** object);
// Registers both classes (RegisterPlatformFamilies calls it).
void RegisterDirectDrawFamily();

namespace knobs {
// While off, creating the DirectDraw object fails (as on a system without it).
void SetDirectDrawAvailable(bool available);
// While on, IDirectDraw7::Initialize fails.
void SetDirectDrawInitializeFails(bool fails);
}  // namespace knobs

}  // namespace plat
