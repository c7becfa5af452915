// Device creation: presentation parameters, the hardware-then-software vertex
// processing attempt, the first cleared frames, caps and their log.
#include "engine/base/log.h"
#include "engine/device/device_core.h"
#include "engine/device/direct3d.h"
#include "engine/device/graphics_system.h"
#include "engine/device/present.h"
#include "engine/device/render_state.h"
#include "engine/device/state_cache.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_state.h"

namespace zt {

namespace {

using plat::D3DFORMAT;
using plat::HRESULT;

constexpr uint32_t kShaderVersion2 = 0x200;  // major and minor version in the caps' low word

// The back-buffer format for the screen's colour bits; UNKNOWN (logged) for
// a depth the device cannot have.
D3DFORMAT FormatForColorBits() {
  switch (GetScreenColorBits()) {
    case 16:
      // An adapter that lists no 5-6-5 display mode gets 5-5-5 instead, so 16 bits gives a format
      // in either case.
      return DeviceCore().d3d.D3D->GetAdapterModeCount(ChosenAdapter(), plat::D3DFMT_R5G6B5) > 0
                 ? plat::D3DFMT_R5G6B5
                 : plat::D3DFMT_X1R5G5B5;
    case 32: return plat::D3DFMT_X8R8G8B8;
    default: WriteLog("非対応のバックバッファービット深度が指定されました\n"); return plat::D3DFMT_UNKNOWN;
  }
}

// In window mode the screen's colour depth is the desktop's.
void FollowDesktopDepth(D3DFORMAT desktop) {
  // Overwrites the depth the program asked for: 16 requested on an X8R8G8B8 desktop becomes 32. A
  // desktop format not named here leaves the setting as it was.
  if (desktop == plat::D3DFMT_X8R8G8B8) WindowCore().screenMode.ColorBits = 32;
  if (desktop == plat::D3DFMT_R5G6B5 || desktop == plat::D3DFMT_X1R5G5B5 || desktop == plat::D3DFMT_A1R5G5B5)
    WindowCore().screenMode.ColorBits = 16;
}

// False (logged) when the colour depth is one the device cannot have.
bool FillPresentParameters(plat::D3DPRESENT_PARAMETERS* pp) {
  *pp = plat::D3DPRESENT_PARAMETERS{};
  int width, height;
  GetDeviceScreenSize(&width, &height);
  pp->BackBufferWidth = static_cast<plat::UINT>(width);
  pp->BackBufferHeight = static_cast<plat::UINT>(height);
  pp->BackBufferCount = 1;
  // Direct3D 9 accepts multisampling only with DISCARD. COPY keeps the back buffer's contents
  // after a present and allows just one back buffer, which the count above respects.
  pp->SwapEffect = DeviceCore().d3dSettings.MultiSampleType ? plat::D3DSWAPEFFECT_DISCARD : plat::D3DSWAPEFFECT_COPY;

  // A full screen made from a desktop-sized window is a windowed device to Direct3D too, but it
  // takes its format from the screen's colour bits instead of the desktop.
  if (WindowCore().windowMode || IsDesktopWindowFullScreen()) {
    plat::D3DDISPLAYMODE desktop{};
    DeviceCore().d3d.D3D->GetAdapterDisplayMode(0, &desktop);
    pp->Windowed = plat::TRUE;
    if (WindowCore().windowMode) {
      pp->BackBufferFormat = desktop.Format;
      FollowDesktopDepth(desktop.Format);
      // A DwmSetting of 2 keeps window mode from switching composition on, and 1 keeps exclusive
      // full screen from switching it off; other values let both happen.
      if (DeviceCore().d3dSettings.DwmSetting != 2) SetDwmComposition(1);
    } else {
      pp->BackBufferFormat = FormatForColorBits();
    }
  } else {
    pp->Windowed = plat::FALSE;
    pp->BackBufferFormat = FormatForColorBits();
    pp->FullScreen_RefreshRateInHz = static_cast<plat::UINT>(WindowCore().screenMode.RefreshRate);
    if (DeviceCore().d3dSettings.DwmSetting != 1) {
      SetDwmComposition(0);
      if (WindowCore().run.compositionOff) WriteLog("Desktop Window Manager を無効にしました\n");
    }
  }
  // Also stops a display mode query that left the zeroed structure untouched, since D3DFMT_UNKNOWN
  // is 0.
  if (pp->BackBufferFormat == plat::D3DFMT_UNKNOWN) return false;

  if (DeviceCore().d3dSettings.MultiSampleType) {
    // Type and quality go in by pointer, so the fields of pp are filled from the settings only
    // after this call.
    SelectMultiSampleType(pp->BackBufferFormat, &DeviceCore().d3dSettings.MultiSampleType,
                          &DeviceCore().d3dSettings.MultiSampleQuality, 0, 0);
  } else {
    DeviceCore().d3dSettings.MultiSampleQuality = 0;
  }
  pp->MultiSampleType = static_cast<plat::D3DMULTISAMPLE_TYPE>(DeviceCore().d3dSettings.MultiSampleType);
  pp->MultiSampleQuality = DeviceCore().d3dSettings.MultiSampleQuality;
  pp->hDeviceWindow = WindowCore().run.mainWindow;
  pp->EnableAutoDepthStencil = plat::FALSE;
  // LockRect on the back buffer, as the transfer test uses it, needs this flag. Direct3D 9 does
  // not allow a lockable back buffer together with multisampling, so the flag is dropped then.
  pp->Flags = DeviceCore().d3dSettings.MultiSampleType ? 0 : plat::D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  pp->PresentationInterval =
      DeviceCore().graphics.NoVSyncWait ? plat::D3DPRESENT_INTERVAL_IMMEDIATE : plat::D3DPRESENT_INTERVAL_ONE;
  return true;
}

// Works on its own copy of the parameters because CreateDevice may write to the structure it is
// given; the second attempt then starts from the same values as the first.
HRESULT TryCreateDevice(const plat::D3DPRESENT_PARAMETERS& parameters, plat::DWORD processing) {
  plat::DWORD flags = processing;
  if (DeviceCore().d3dSettings.MultiThreadedDevice) flags |= plat::D3DCREATE_MULTITHREADED;
  // The keep-FPU-precision setting is off in this system: no D3DCREATE_FPU_PRESERVE.
  plat::D3DPRESENT_PARAMETERS pp = parameters;
  return DeviceCore().d3d.D3D->CreateDevice(ChosenAdapter(), plat::D3DDEVTYPE_HAL, WindowCore().run.mainWindow, flags,
                                            &pp, &DeviceCore().d3d.Device);
}

// Mixed vertex processing on an adapter with shader model 2, else software;
// a failed first attempt is retried with software vertex processing.
int CreateDeviceWithFallback(const plat::D3DPRESENT_PARAMETERS& pp) {
  // Starts as true so that forced software processing, which skips the block below, goes straight
  // to the software attempt.
  bool firstFailed = true;
  if (!DeviceCore().d3dSettings.ForceSoftwareVertexProcessing) {
    plat::D3DCAPS9 caps{};
    DeviceCore().d3d.D3D->GetDeviceCaps(ChosenAdapter(), plat::D3DDEVTYPE_HAL, &caps);
    // Both shader versions must reach 2.0. The mask removes the marker in the high word: a vertex
    // shader version of 0xFFFE0300 leaves 0x0300, which passes, while 0xFFFE0101 leaves 0x0101 and
    // fails.
    DeviceCore().d3dSettings.HardwareVertexProcessing =
        (caps.VertexShaderVersion & 0xFFFF) >= kShaderVersion2 && (caps.PixelShaderVersion & 0xFFFF) >= kShaderVersion2
            ? 1
            : 0;
    // Kept from the adapter's caps because a device with software vertex processing reports the
    // emulated version instead; LogCaps prints the two side by side.
    DeviceCore().d3dSettings.AdapterVertexShaderVersion = caps.VertexShaderVersion;
    bool mixed = DeviceCore().d3dSettings.HardwareVertexProcessing != 0;
    WriteLog("IDirect3DDevice9 オブジェクトを取得します.... ");
    HRESULT hr =
        TryCreateDevice(pp, mixed ? plat::D3DCREATE_MIXED_VERTEXPROCESSING : plat::D3DCREATE_SOFTWARE_VERTEXPROCESSING);
    if (plat::SUCCEEDED(hr)) {
      WriteLog(mixed ? "ハードウエア頂点演算を使用します\n" : "ソフトウエア頂点演算を使用します\n");
      firstFailed = false;
    }
  }
  // Reached when software processing is forced or the first attempt failed. The hardware flag is
  // cleared before the attempt, so it matches the device whichever way this ends.
  if (firstFailed) {
    DeviceCore().d3dSettings.HardwareVertexProcessing = 0;
    if (plat::FAILED(TryCreateDevice(pp, plat::D3DCREATE_SOFTWARE_VERTEXPROCESSING))) {
      // Leaves no stale pointer behind, as CreateD3DDevice releases any non-null Device on its
      // next call.
      DeviceCore().d3d.Device = nullptr;
      WriteLog("Direct3DDevice9 の作成に失敗しました\n");
      return -1;
    }
    WriteLog("ソフトウエア頂点演算を使用します\n");
  }
  return 0;
}

// Reads the caps from the device just made, not from the adapter, so they reflect the vertex
// processing it was created with. The fields derived here are what LogCaps prints, so it has to
// run later.
void ReadCaps() {
  plat::D3DCAPS9& caps = DeviceCore().d3d.Caps;
  DeviceCore().d3d.Device->GetDeviceCaps(&caps);
  // A reported size of 0 is replaced by 256, so MaxTextureSize below cannot become 0.
  if (caps.MaxTextureWidth == 0) caps.MaxTextureWidth = 256;
  if (caps.MaxTextureHeight == 0) caps.MaxTextureHeight = 256;
  // One limit serves both directions, so the smaller one is taken: 8192 x 4096 gives 4096.
  DeviceCore().d3d.MaxTextureSize =
      static_cast<int>(caps.MaxTextureWidth < caps.MaxTextureHeight ? caps.MaxTextureWidth : caps.MaxTextureHeight);
  DeviceCore().d3d.RenderTargetCount = static_cast<int>(caps.NumSimultaneousRTs > 16 ? 16 : caps.NumSimultaneousRTs);
  DeviceCore().d3d.TextureStageTempRegister = (caps.PrimitiveMiscCaps & plat::D3DPMISCCAPS_TSSARGTEMP) ? 1 : 0;
  DeviceCore().d3d.BlendOpSupported = (caps.PrimitiveMiscCaps & plat::D3DPMISCCAPS_BLENDOP) ? 1 : 0;
  DeviceCore().d3d.NonPow2Conditional = (caps.TextureCaps & plat::D3DPTEXTURECAPS_NONPOW2CONDITIONAL) ? 1 : 0;
  DeviceCore().d3d.Pow2Only = (caps.TextureCaps & plat::D3DPTEXTURECAPS_POW2) ? 1 : 0;
  bool forced = DeviceCore().d3dSettings.ForceSoftwareVertexProcessing != 0;
  // Judged from the device's caps, so emulated vertex shaders count as usable after a fallback to
  // software. Forced software processing turns both kinds of shader off whatever the caps say.
  DeviceCore().d3dSettings.VertexShadersUsable =
      !forced && (caps.VertexShaderVersion & 0xFFFF) >= kShaderVersion2 ? 1 : 0;
  DeviceCore().d3dSettings.PixelShadersUsable =
      !forced && (caps.PixelShaderVersion & 0xFFFF) >= kShaderVersion2 ? 1 : 0;
  // The cached material sources take a value no setter passes, so that the
  // next setting is sent whatever it is.
  StateCache().DiffuseFromVertex = 255;
  StateCache().SpecularFromVertex = 255;
}

// Besides logging, this records the format the back buffer really has. TestBackBufferTransfer
// creates its surfaces in that format, so this must come first.
void LogBackBufferFormat() {
  plat::D3DSURFACE_DESC desc{};
  DeviceCore().d3d.BackBuffer->GetDesc(&desc);
  DeviceCore().formats.BackBufferFormat = desc.Format;
  switch (desc.Format) {
    case plat::D3DFMT_X8R8G8B8: WriteLogFmt("画面のフォーマットは %s です", "D3DFMT_X8R8G8B8"); break;
    case plat::D3DFMT_R5G6B5: WriteLogFmt("画面のフォーマットは %s です", "D3DFMT_R5G6B5"); break;
    case plat::D3DFMT_X1R5G5B5: WriteLogFmt("画面のフォーマットは %s です", "D3DFMT_X1R5G5B5"); break;
    default: WriteLogFmt("バックバッファが対応していないフォーマット %d です", static_cast<int>(desc.Format)); break;
  }
}

void LogCaps() {
  const plat::D3DCAPS9& caps = DeviceCore().d3d.Caps;
  WriteLogFmt("同時にレンダリングできるバッファの数:%d", DeviceCore().d3d.RenderTargetCount);
  WriteLogFmt("最大テクスチャサイズ　幅:%d 高さ:%d", static_cast<int>(caps.MaxTextureWidth),
              static_cast<int>(caps.MaxTextureHeight));
  WriteLogFmt("テクスチャステージテンポラリレジスタ：%s",
              DeviceCore().d3d.TextureStageTempRegister ? "使用可" : "使用不可");
  WriteLogFmt("減算合成のハードウェア対応：%s", DeviceCore().d3d.BlendOpSupported ? "ネイティブ" : "エミュレート");
  // With hardware processing the device's version is the adapter's own. Otherwise the caps hold
  // the emulated version, and the hardware one comes from the value saved before the device was
  // made.
  if (DeviceCore().d3dSettings.HardwareVertexProcessing) {
    WriteLogFmt("ハードウェア頂点シェーダーバージョンコード：%x", caps.VertexShaderVersion & 0xFFFF);
    WriteLogFmt("エミュレーション頂点シェーダーバージョンコード：エミュレーション無し");
  } else {
    WriteLogFmt("ハードウェア頂点シェーダーバージョンコード：%x",
                DeviceCore().d3dSettings.AdapterVertexShaderVersion & 0xFFFF);
    WriteLogFmt("エミュレーション頂点シェーダーバージョンコード：%x", caps.VertexShaderVersion & 0xFFFF);
  }
  WriteLogFmt("ピクセルシェーダーバージョンコード：%x", caps.PixelShaderVersion & 0xFFFF);
}

}  // namespace

// Makes the device or replaces an existing one, returning 0 or -1. A failure after the device was
// made leaves it in place; the next call releases it before trying again.
int CreateD3DDevice() {
  if (!DeviceCore().d3d.D3D) return -1;
  // The surfaces and the swap chain belong to the device and hold references to it, so they are
  // given up before the device itself.
  ReleaseRef(DeviceCore().d3d.SubBackBuffer);
  ReleaseRef(DeviceCore().d3d.BackBuffer);
  ReleaseRef(DeviceCore().d3d.SwapChain);
  if (DeviceCore().d3d.Device) {
    WriteLog("Direct3DDevice9 の解放 1\n");
    ReleaseRef(DeviceCore().d3d.Device);
    // A scene that was open ended with the old device; a flag left at 1 would claim one on the new
    // device.
    StateCache().InScene = 0;
  }

  plat::D3DPRESENT_PARAMETERS pp;
  if (!FillPresentParameters(&pp)) return -1;
  // Without an Ex object there is no Ex device, so the retry without Ex (-2)
  // never comes from here.
  if (CreateDeviceWithFallback(pp) < 0) return -1;

  MeasureRefreshPeriod();
  ForgetDeviceBindings();
  DeviceCore().d3d.Device->SetRenderState(plat::D3DRS_ZENABLE, plat::TRUE);

  // Both buffers of the swap chain start with the background colour.
  plat::D3DCOLOR background = plat::D3DCOLOR_XRGB(static_cast<unsigned>(WindowCore().backgroundRed),
                                                  static_cast<unsigned>(WindowCore().backgroundGreen),
                                                  static_cast<unsigned>(WindowCore().backgroundBlue));
  for (int i = 0; i < 3; ++i) {
    DeviceCore().d3d.Device->Clear(0, nullptr, plat::D3DCLEAR_TARGET, background, 1.0f, 0);
    DeviceCore().d3d.Device->Present(nullptr, nullptr, WindowCore().run.mainWindow, nullptr);
  }
  // The back buffer's contents are undefined after a present with the DISCARD swap effect, so it
  // is cleared once more for the first real frame.
  DeviceCore().d3d.Device->Clear(0, nullptr, plat::D3DCLEAR_TARGET, background, 1.0f, 0);

  // GetBackBuffer and GetSwapChain each add a reference, which the releases at the top give back
  // on the next call. A missing back buffer is caught further down, once the driver has been
  // logged.
  DeviceCore().d3d.Device->GetBackBuffer(0, 0, plat::D3DBACKBUFFER_TYPE_MONO, &DeviceCore().d3d.BackBuffer);
  DeviceCore().d3d.Device->GetSwapChain(0, &DeviceCore().d3d.SwapChain);
  WriteLog("成功\n");

  ReadCaps();
  plat::D3DADAPTER_IDENTIFIER9 id{};
  DeviceCore().d3d.D3D->GetAdapterIdentifier(0, 0, &id);
  WriteLogFmt("Driver:%s  Description:%s", id.Driver, id.Description);
  if (!DeviceCore().d3d.BackBuffer) return -1;
  LogBackBufferFormat();
  if (ProbeDeviceFormats() < 0) return -1;
  LogCaps();
  // Runs last because it needs the back buffer, its recorded format and a working device. Its
  // outcome only sets BackBufferLockUsed and does not make creation fail.
  TestBackBufferTransfer();
  return 0;
}

}  // namespace zt
