// IDirect3D9: the one adapter, its display modes, caps and format checks.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/d3d9/internal.h"
#include "platform/window/sdl_window.h"

namespace plat {

const IID IID_IDirect3D9 = {0x81BDCBCA, 0x64D4, 0x426D, {0xAE, 0x8D, 0xAD, 0x01, 0x47, 0xF4, 0x27, 0x5C}};

namespace d3d {

namespace {

// Writes *hr only when it returns false, so callers may leave their hr unset and read it only
// after a refusal. Adapter 0 is the only one, and the known device types other than HAL are
// unavailable rather than invalid.
bool ValidAdapter(UINT adapter, D3DDEVTYPE type, HRESULT* hr) {
  if (adapter != 0) {
    *hr = D3DERR_INVALIDCALL;
    return false;
  }
  if (type != D3DDEVTYPE_HAL) {
    *hr = type == D3DDEVTYPE_REF || type == D3DDEVTYPE_SW || type == D3DDEVTYPE_NULLREF ? D3DERR_NOTAVAILABLE
                                                                                        : D3DERR_INVALIDCALL;
    return false;
  }
  return true;
}

}  // namespace

// Gives the display format a back buffer can be shown in: the two alpha formats map to their twins
// without alpha, and the rest map to themselves.
D3DFORMAT DisplayFormatOf(D3DFORMAT backBufferFormat) {
  if (backBufferFormat == D3DFMT_A8R8G8B8) return D3DFMT_X8R8G8B8;
  if (backBufferFormat == D3DFMT_A1R5G5B5) return D3DFMT_X1R5G5B5;
  return backBufferFormat;
}

bool IsDisplayFormat(D3DFORMAT format) {
  const FormatInfo* f = FindFormat(format);
  return f && f->displayFormat;
}

// The display's modes and the desktop's come from the window family, so that
// a mode it reports (a 16-bit desktop, a mode set by ChangeDisplaySettingsA)
// is the adapter's too. 32 bits per pixel read as X8R8G8B8, 16 as R5G6B5 (or
// X1R5G5B5 while the knob withholds R5G6B5).
D3DFORMAT FormatOfBits(DWORD bits) {
  if (bits == 32) return D3DFMT_X8R8G8B8;
  if (bits == 16) return Knobs().withholdR5G6B5 ? D3DFMT_X1R5G5B5 : D3DFMT_R5G6B5;
  return D3DFMT_UNKNOWN;
}

namespace {

D3DDISPLAYMODE ModeOf(const DEVMODEA& m) {
  // Frequencies 0 and 1 stand for the hardware's default rate in a DEVMODE, so both are reported
  // as 60.
  UINT rate = m.dmDisplayFrequency > 1 ? m.dmDisplayFrequency : 60;
  return {m.dmPelsWidth, m.dmPelsHeight, rate, FormatOfBits(m.dmBitsPerPel)};
}

}  // namespace

D3DDISPLAYMODE DesktopMode() {
  DEVMODEA m{};
  m.dmSize = sizeof m;
  // A failed query or a zero width still gives a usable mode, since the callers here take the
  // result without checking it.
  if (!EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &m) || m.dmPelsWidth == 0) {
    return {640, 480, 60, D3DFMT_X8R8G8B8};
  }
  D3DDISPLAYMODE mode = ModeOf(m);
  // A depth FormatOfBits does not know, 24 bits for example, is reported as X8R8G8B8, so the
  // desktop always has a real format.
  if (mode.Format == D3DFMT_UNKNOWN) mode.Format = D3DFMT_X8R8G8B8;
  return mode;
}

// Rebuilds the list from the window family on each call. An empty result means that the adapter
// has no modes in that format, and the callers use it as that test.
std::vector<D3DDISPLAYMODE> AdapterModes(D3DFORMAT format) {
  std::vector<D3DDISPLAYMODE> modes;
  if (format != D3DFMT_X8R8G8B8 && format != D3DFMT_R5G6B5 && format != D3DFMT_X1R5G5B5) return modes;
  DEVMODEA m{};
  m.dmSize = sizeof m;
  for (DWORD i = 0; EnumDisplaySettingsA(nullptr, i, &m); ++i) {
    D3DDISPLAYMODE d = ModeOf(m);
    // ModeOf has already applied the R5G6B5 knob, so while it is set the 16-bit modes are listed
    // under X1R5G5B5 only.
    if (d.Format != format) continue;
    // Entries may differ only in DEVMODE fields that are dropped here, or have rates 0 and 60,
    // which ModeOf makes equal. Without this test such a mode would be listed twice.
    bool seen = std::any_of(modes.begin(), modes.end(), [&](const D3DDISPLAYMODE& e) {
      return e.Width == d.Width && e.Height == d.Height && e.RefreshRate == d.RefreshRate;
    });
    if (!seen) modes.push_back(d);
  }
  // When the enumeration gave nothing in this format, the desktop's own mode still counts as one.
  if (modes.empty() && DesktopMode().Format == format) modes.push_back(DesktopMode());
  // Smallest first, as adapters list them.
  std::sort(modes.begin(), modes.end(), [](const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
    if (a.Width != b.Width) return a.Width < b.Width;
    if (a.Height != b.Height) return a.Height < b.Height;
    return a.RefreshRate < b.RefreshRate;
  });
  return modes;
}

// SDL's video belongs to the window family, which starts it once.
Direct3D::Direct3D() {
  EnsureSdlVideo();
  // Paired with ObjectDestroyed in the destructor, so each object is counted once in and once out.
  ObjectCreated();
}

Direct3D::~Direct3D() { ObjectDestroyed(); }

HRESULT Direct3D::QueryInterface(REFIID iid, void** object) {
  return AnswerInterface<IDirect3D9>(this, iid, object, {&IID_IUnknown, &IID_IDirect3D9});
}

ULONG Direct3D::AddRef() { return ++refs_; }

ULONG Direct3D::Release() {
  // The count is kept in a local because refs_ is gone once the object deletes itself.
  ULONG count = --refs_;
  if (count == 0) delete this;
  return count;
}

HRESULT Direct3D::GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) {
  if (adapter != 0 || !identifier) return D3DERR_INVALIDCALL;
  // Clears the whole structure first, so that fields not set below read as zero and the strings
  // have no stale bytes behind them.
  std::memset(identifier, 0, sizeof *identifier);
  std::snprintf(identifier->Driver, sizeof identifier->Driver, "zt_d3d9_gl");
  // snprintf cuts a long renderer name to the size of the field and still terminates it.
  std::snprintf(identifier->Description, sizeof identifier->Description, "Direct3D 9 on OpenGL 3.3 (%s)",
                GetGLLimits().renderer.c_str());
  std::snprintf(identifier->DeviceName, sizeof identifier->DeviceName, "\\\\.\\DISPLAY1");
  // Four 16-bit parts packed from the top down: 9, 0, 0 and 1, that is version 9.0.0.1.
  identifier->DriverVersion.QuadPart = (9LL << 48) | (0LL << 32) | 1;
  identifier->DeviceIdentifier = {0x5A544433, 0x4439, 0x4F47, {0x4C, 0x33, 0x33, 0x00, 0x00, 0x00, 0x00, 0x01}};
  identifier->WHQLLevel = (flags & D3DENUM_WHQL_LEVEL) ? 1 : 0;
  return D3D_OK;
}

UINT Direct3D::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
  if (adapter != 0) return 0;
  return static_cast<UINT>(AdapterModes(format).size());
}

// The index refers to the sorted list of AdapterModes, which GetAdapterModeCount also measures.
// Count and index agree only while the display's modes and the knobs stay the same between the
// calls.
HRESULT Direct3D::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* displayMode) {
  if (adapter != 0 || !displayMode) return D3DERR_INVALIDCALL;
  std::vector<D3DDISPLAYMODE> modes = AdapterModes(format);
  // A format without modes is unavailable, while an index past the end is an invalid call, so a
  // caller can tell the end of the list from a format that is not offered.
  if (modes.empty()) return D3DERR_NOTAVAILABLE;
  if (mode >= modes.size()) return D3DERR_INVALIDCALL;
  *displayMode = modes[mode];
  return D3D_OK;
}

HRESULT Direct3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) {
  if (adapter != 0 || !mode) return D3DERR_INVALIDCALL;
  *mode = DesktopMode();
  return D3D_OK;
}

HRESULT Direct3D::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat, D3DFORMAT backBufferFormat,
                                  BOOL windowed) {
  HRESULT hr;
  if (!ValidAdapter(adapter, type, &hr)) return hr;
  if (windowed) {
    // A window shares the desktop, so the display format has to be the desktop's current one. The
    // back buffer may be another display format, and D3DFMT_UNKNOWN leaves the choice to the
    // desktop's.
    if (displayFormat != DesktopMode().Format) return D3DERR_NOTAVAILABLE;
    if (backBufferFormat != D3DFMT_UNKNOWN && !IsDisplayFormat(backBufferFormat)) return D3DERR_NOTAVAILABLE;
    return D3D_OK;
  }
  if (AdapterModes(displayFormat).empty()) return D3DERR_NOTAVAILABLE;
  // Full screen, the back buffer may differ from the display only by its alpha: X8R8G8B8 accepts
  // A8R8G8B8 but not R5G6B5.
  if (backBufferFormat != displayFormat && DisplayFormatOf(backBufferFormat) != displayFormat) {
    return D3DERR_NOTAVAILABLE;
  }
  return D3D_OK;
}

HRESULT Direct3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                    D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) {
  HRESULT hr;
  if (!ValidAdapter(adapter, type, &hr)) return hr;
  // The two alpha formats can serve as back buffers but are never an adapter's mode, so they are
  // refused here by name.
  if (!IsDisplayFormat(adapterFormat) || adapterFormat == D3DFMT_A8R8G8B8 || adapterFormat == D3DFMT_A1R5G5B5) {
    return D3DERR_NOTAVAILABLE;
  }
  const FormatInfo* f = FindFormat(checkFormat);
  if (!f) return D3DERR_NOTAVAILABLE;
  // The same test as CheckFormat in create.cpp. Keep the two alike, or a format reported here
  // could fail at creation.
  if (IsCompressed(*f) && (!GetGLLimits().s3tc || Knobs().withholdCompressed)) return D3DERR_NOTAVAILABLE;
  constexpr DWORD known = D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_DYNAMIC | D3DUSAGE_AUTOGENMIPMAP |
                          D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING;
  // An unknown usage bit refuses the query instead of being ignored.
  if (usage & ~known) return D3DERR_NOTAVAILABLE;
  switch (resourceType) {
    case D3DRTYPE_SURFACE:
      // A depth format may be asked for with the depth-stencil usage or with none, but with no
      // other bit.
      if (f->depth) return (usage & ~D3DUSAGE_DEPTHSTENCIL) == 0 ? D3D_OK : D3DERR_NOTAVAILABLE;
      if (usage & D3DUSAGE_DEPTHSTENCIL) return D3DERR_NOTAVAILABLE;
      if ((usage & D3DUSAGE_RENDERTARGET) && !f->renderTarget) return D3DERR_NOTAVAILABLE;
      return D3D_OK;
    case D3DRTYPE_TEXTURE:
    case D3DRTYPE_VOLUMETEXTURE:
    case D3DRTYPE_VOLUME:
      if (f->depth || (usage & D3DUSAGE_DEPTHSTENCIL)) return D3DERR_NOTAVAILABLE;
      // Only a plain texture can be a render target; volumes are refused whatever their format.
      if ((usage & D3DUSAGE_RENDERTARGET) && (!f->renderTarget || resourceType != D3DRTYPE_TEXTURE)) {
        return D3DERR_NOTAVAILABLE;
      }
      if (resourceType != D3DRTYPE_TEXTURE && IsCompressed(*f)) return D3DERR_NOTAVAILABLE;
      // D3DOK_NOAUTOGEN is a success code: the texture can be made, but its mipmaps are not
      // generated automatically.
      return (usage & D3DUSAGE_AUTOGENMIPMAP) ? D3DOK_NOAUTOGEN : D3D_OK;
    default: return D3DERR_NOTAVAILABLE;
  }
}

HRESULT Direct3D::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surfaceFormat, BOOL /*windowed*/,
                                             D3DMULTISAMPLE_TYPE multiSample, DWORD* qualityLevels) {
  HRESULT hr;
  // Cleared before any check, so that every refusal leaves 0 levels behind.
  if (qualityLevels) *qualityLevels = 0;
  if (!ValidAdapter(adapter, type, &hr)) return hr;
  const FormatInfo* f = FindFormat(surfaceFormat);
  if (!f) return D3DERR_NOTAVAILABLE;
  // A value above 16 samples is an invalid call, while a valid count that is not granted is merely
  // unavailable.
  if (multiSample > D3DMULTISAMPLE_16_SAMPLES) return D3DERR_INVALIDCALL;
  if (multiSample != D3DMULTISAMPLE_NONE && !MultiSamplingGranted(*f, multiSample)) return D3DERR_NOTAVAILABLE;
  // With one level, the only valid quality index is 0.
  if (qualityLevels) *qualityLevels = 1;
  return D3D_OK;
}

HRESULT Direct3D::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                         D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat) {
  HRESULT hr;
  if (!ValidAdapter(adapter, type, &hr)) return hr;
  if (!IsDisplayFormat(adapterFormat)) return D3DERR_NOTAVAILABLE;
  const FormatInfo* rt = FindFormat(renderTargetFormat);
  const FormatInfo* ds = FindFormat(depthStencilFormat);
  // Each format is judged alone: any render target format goes with any depth format, and neither
  // is compared with the adapter's.
  if (!rt || !rt->renderTarget || !ds || !ds->depth) return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

HRESULT Direct3D::CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE type, D3DFORMAT sourceFormat,
                                              D3DFORMAT targetFormat) {
  HRESULT hr;
  if (!ValidAdapter(adapter, type, &hr)) return hr;
  const FormatInfo* s = FindFormat(sourceFormat);
  const FormatInfo* t = FindFormat(targetFormat);
  // The source must be usable as a render target and the target as a display format. Equal formats
  // get no shortcut past these tests.
  if (!s || !t || !s->renderTarget || !t->displayFormat) return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

HRESULT Direct3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
  HRESULT hr;
  if (!caps) return D3DERR_INVALIDCALL;
  if (!ValidAdapter(adapter, type, &hr)) return hr;
  *caps = BuildCaps();
  return D3D_OK;
}

HRESULT Direct3D::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                               D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) {
  return Device::Create(this, adapter, type, focusWindow, behaviorFlags, parameters, device);
}

}  // namespace d3d
}  // namespace plat
