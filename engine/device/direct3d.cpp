/*
 * Brings up the DirectDraw object, the Direct3D object, the device and the Z buffer in that order,
 * and drops back to software rendering when Direct3D cannot be completed. StartupDirect3D drives
 * the steps and records the outcome in HardwareRendering, which other code reads to learn which
 * renderer runs. The objects are kept in DeviceCore().d3d, and each creation function here
 * releases its earlier object first, so it can run again on a retry or a device reset. Once a
 * device exists, the remaining functions choose a multisample type and the depth surface that goes
 * with the current draw target.
 */
#include "engine/device/direct3d.h"

#include "engine/base/async_load.h"
#include "engine/base/libraries.h"
#include "engine/base/log.h"
#include "engine/base/system_state.h"
#include "engine/device/device_core.h"
#include "engine/device/device_hooks.h"
#include "engine/device/draw_settings.h"
#include "engine/device/graphics_system.h"
#include "engine/device/present.h"
#include "engine/device/programmable.h"
#include "engine/device/render_state.h"
#include "engine/window/system_info.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_state.h"

namespace zt {

namespace {

using plat::HRESULT;

// The device is released together with every reference taken from it, so
// that nothing keeps it alive.
void ReleaseDeviceForFallback() {
  // Surfaces and swap chain go before the device, and the device before the Direct3D object that
  // made it. ReleaseRef accepts null, so this works from whatever step the start had reached.
  ReleaseRef(DeviceCore().d3d.ZBufferSurface);
  ReleaseRef(DeviceCore().d3d.SubBackBuffer);
  ReleaseRef(DeviceCore().d3d.BackBuffer);
  ReleaseRef(DeviceCore().d3d.SwapChain);
  if (DeviceCore().d3d.Device) {
    WriteLog("Direct3DDevice9 の解放 2\n");
    ReleaseRef(DeviceCore().d3d.Device);
    // The scene flag belongs to the device just released; a later device starts with no scene
    // open.
    StateCache().InScene = 0;
  }
  ReleaseRef(DeviceCore().d3d.D3D);
  DeviceCore().d3d.D3DEx = nullptr;
}

// A negative result of the GDI mode change in full screen fails the start.
int ChangeModeForSoftware() {
  if (!WindowCore().windowMode && ChangeDisplayModeGDI() < 0) return -1;
  MeasureRefreshPeriod();
  return 0;
}

using CoCreateInstanceFn = HRESULT (*)(const plat::CLSID&, plat::IUnknown*, plat::DWORD, const plat::IID&, void**);
using Direct3DCreate9Fn = plat::IDirect3D9* (*)(plat::UINT);
using Direct3DCreate9ExFn = HRESULT (*)(plat::UINT, void**);

constexpr plat::DWORD kClassContextAll = 7;  // CLSCTX_ALL as the call passes it

}  // namespace

// Adapter 0 is what Direct3D calls the default adapter.
uint32_t ChosenAdapter() {
  return DeviceCore().d3dSettings.UseAdapterIndex ? DeviceCore().d3dSettings.AdapterIndex : 0;
}

int IsDesktopWindowFullScreen() {
  return !WindowCore().windowMode && SystemCore().osCode >= kOsWindowsVista &&
                 (DeviceCore().graphics.WindowScaling || WindowCore().screenMode.Emulate320x240 ||
                  WindowCore().screenMode.HalfSize320x240)
             ? 1
             : 0;
}

// Returns 0 for hardware and software rendering alike; -1 means neither can run.
int StartupDirect3D() {
  DeviceCore().d3dSettings.D3D9Module = LoadOptionalLibrary(kLibD3d9);
  if (!DeviceCore().d3dSettings.D3D9Module) {
    WriteLog("d3d9.dll の読み込みに失敗しました\n");
    return -1;
  }
  // Comes before the SoftwareOnly test, so the software renderer has the DirectDraw object too. On
  // failure the library loaded above is given back.
  if (CreateDirectDrawForVSync() < 0) {
    WriteLog("Direct3D9 DLL の解放 3\n");
    FreeOptionalLibrary(kLibD3d9);
    DeviceCore().d3dSettings.D3D9Module = nullptr;
    return -1;
  }

  // Cleared first and set only after the Z buffer exists, so every path that falls short leaves
  // software rendering selected.
  WindowCore().screenMode.HardwareRendering = 0;
  if (WindowCore().screenMode.SoftwareOnly) return ChangeModeForSoftware();

  bool useDirect3D = true;
  // Any nonzero result rules out Direct3D here, while ChangeModeForSoftware, which then tries the
  // mode change again, fails only on a negative one.
  if (IsDesktopWindowFullScreen() && ChangeDisplayModeGDI() != 0) useDirect3D = false;
  // Repeats only for -2. The Direct3D object is made anew each round, because the retry needs one
  // obtained without Ex.
  while (useDirect3D) {
    if (CreateDirect3DObject() != 0) {
      useDirect3D = false;
      break;
    }
    int created = CreateD3DDevice();
    if (created == -2) continue;  // the Ex device failed: again without Ex
    if (created != 0 || CreateZBuffer() != 0) useDirect3D = false;
    break;
  }
  if (useDirect3D) {
    WindowCore().screenMode.HardwareRendering = 1;
    SetupProgrammableShaders();
    if (StateCache().ProgrammableShadersInUse) {
      CreateVertexDeclarations();
      CreateBrightMaxVolumeTexture();
    }
    return 0;
  }

  ReleaseDeviceForFallback();
  return ChangeModeForSoftware();
}

int CreateDirectDrawForVSync() {
  ReleaseRef(DeviceCore().d3d.DirectDraw);
  WriteLog("DirectDraw オブジェクトの取得を行います....  ");
  auto create = LibraryFn<CoCreateInstanceFn>(kFnCoCreateInstance);
  void* object = nullptr;
  // A missing entry point becomes E_FAIL, so it shares the failure path of the call itself.
  HRESULT hr = create ? create(plat::CLSID_DirectDraw7, nullptr, kClassContextAll, plat::IID_IDirectDraw7, &object)
                      : plat::E_FAIL;
  if (plat::FAILED(hr) || !object) {
    WriteLog("オブジェクトの取得に失敗しました\n");
    return -1;
  }
  DeviceCore().d3d.DirectDraw = static_cast<plat::IDirectDraw7*>(object);
  WriteLog("成功\n");
  WriteLog("引き続き初期化処理... ");
  // A DirectDraw object made through CoCreateInstance must be initialised before other use; null
  // selects the active display driver.
  if (plat::FAILED(DeviceCore().d3d.DirectDraw->Initialize(nullptr))) {
    WriteLog("DirectDrawオブジェクトの初期化に失敗しました\n");
    ReleaseRef(DeviceCore().d3d.DirectDraw);
    return -1;
  }
  WriteLog("初期化に成功しました\n");
  // The keep-FPU-precision setting is off in this system: no DDSCL_FPUPRESERVE.
  DeviceCore().d3d.DirectDraw->SetCooperativeLevel(WindowCore().run.mainWindow, plat::DDSCL_NORMAL);
  if (DeviceCore().d3dSettings.DwmSetting == 2) SetDwmComposition(0);
  return 0;
}

// Releases the object of an earlier round first. Returns 0 with D3D set, or -1 with D3D null.
int CreateDirect3DObject() {
  ReleaseRef(DeviceCore().d3d.D3D);
  DeviceCore().d3d.D3DEx = nullptr;
  if (!DeviceCore().d3dSettings.NoEx) {
    WriteLog("IDirect3D9Ex オブジェクトを取得します.... ");
    // The stand-in has no Ex interface: an object the entry point hands out
    // cannot be used as one and is released again.
    if (auto createEx = LibraryFn<Direct3DCreate9ExFn>(kFnDirect3DCreate9Ex)) {
      void* ex = nullptr;
      if (createEx(plat::D3D_SDK_VERSION, &ex) == plat::S_OK && ex) static_cast<plat::IUnknown*>(ex)->Release();
    }
  }
  if (!DeviceCore().d3d.D3D) {
    WriteLog("IDirect3D9 オブジェクトを取得します.... ");
    auto create = LibraryFn<Direct3DCreate9Fn>(kFnDirect3DCreate9);
    if (!create) {
      WriteLog("Direct3DCreate9 APIのアドレス取得に失敗しました\n");
      return -1;
    }
    DeviceCore().d3d.D3D = create(plat::D3D_SDK_VERSION);
    if (!DeviceCore().d3d.D3D) {
      WriteLog("IDirect3D9 オブジェクトの取得に失敗しました\n");
      return -1;
    }
  }
  WriteLog("成功\n");
  return 0;
}

int CreateZBuffer() {
  if (!DeviceCore().d3d.Device) return -1;
  ReleaseRef(DeviceCore().d3d.ZBufferSurface);
  WriteLog("Ｚバッファを作成します.... ");
  // A fixed size is kept only if both stored dimensions are nonzero; otherwise they are worked out
  // from the screen.
  if (!(DeviceCore().d3d.FixedZBufferSize && DeviceCore().d3d.ZBufferWidth && DeviceCore().d3d.ZBufferHeight)) {
    // Rounds up to a power of two: a 640 x 480 screen gets a 1024 x 512 Z buffer. Sizes of 1 or
    // less give 1.
    auto pow2 = [](int size) {
      int p = 1;
      while (p < size) p <<= 1;
      return p;
    };
    int w, h;
    GetDeviceScreenSize(&w, &h);
    DeviceCore().d3d.ZBufferWidth = pow2(w);
    DeviceCore().d3d.ZBufferHeight = pow2(h);
  }
  // Multisample type and quality come from the same settings as the render target's, because
  // Direct3D 9 requires the depth surface to match its target in both.
  HRESULT hr = DeviceCore().d3d.Device->CreateDepthStencilSurface(
      static_cast<plat::UINT>(DeviceCore().d3d.ZBufferWidth), static_cast<plat::UINT>(DeviceCore().d3d.ZBufferHeight),
      DeviceCore().formats.DepthFormat,
      static_cast<plat::D3DMULTISAMPLE_TYPE>(DeviceCore().d3dSettings.MultiSampleType),
      DeviceCore().d3dSettings.MultiSampleQuality, plat::TRUE, &DeviceCore().d3d.ZBufferSurface, nullptr);
  if (plat::FAILED(hr)) {
    DeviceCore().d3d.ZBufferSurface = nullptr;
    WriteLog("Ｚバッファの作成に失敗しました\n");
    return -1;
  }
  // Bound before the clear, since Clear works on the bound depth surface; 1.0 is the farthest
  // depth.
  DeviceCore().d3d.Device->SetDepthStencilSurface(DeviceCore().d3d.ZBufferSurface);
  DeviceCore().d3d.Device->Clear(0, nullptr, plat::D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  WriteLog("成功\n");
  return 0;
}

// Makes the surface but does not bind it as the render target; that is left to the caller.
int CreateSubBackBuffer() {
  if (!DeviceCore().d3d.Device) return -1;
  ReleaseRef(DeviceCore().d3d.SubBackBuffer);
  int w, h;
  GetDeviceScreenSize(&w, &h);
  HRESULT hr = DeviceCore().d3d.Device->CreateRenderTarget(
      static_cast<plat::UINT>(w), static_cast<plat::UINT>(h), DeviceCore().formats.BackBufferFormat,
      static_cast<plat::D3DMULTISAMPLE_TYPE>(DeviceCore().d3dSettings.MultiSampleType),
      DeviceCore().d3dSettings.MultiSampleQuality, plat::FALSE, &DeviceCore().d3d.SubBackBuffer, nullptr);
  if (plat::FAILED(hr)) {
    DeviceCore().d3d.SubBackBuffer = nullptr;
    WriteLog("サブバックバッファの作成に失敗しました\n");
    return -1;
  }
  return 0;
}

namespace {

// The largest multisample type not above the requested one that the format
// offers; the quality levels it has go to levels.
int LowerToSupportedType(plat::D3DFORMAT format, uint32_t* type, uint32_t* quality, int exact, plat::DWORD* levels) {
  // Returns 1 for a type found, 0 when the search reaches type 0, -1 when exact forbids lowering.
  // If 4 is requested and the adapter has 2, then 4 and 3 fail and the loop ends with type 2.
  for (;;) {
    HRESULT hr = DeviceCore().d3d.D3D->CheckDeviceMultiSampleType(
        0, plat::D3DDEVTYPE_HAL, format, WindowCore().windowMode ? plat::TRUE : plat::FALSE,
        static_cast<plat::D3DMULTISAMPLE_TYPE>(*type), levels);
    if (plat::SUCCEEDED(hr)) return 1;
    if (exact) {
      *quality = 0;
      return -1;
    }
    // The first test keeps the unsigned type from wrapping below 0.
    if (*type == 0 || --*type == 0) {
      *quality = 0;
      return 0;
    }
  }
}

// Carries the arguments of SelectMultiSampleType to the main thread. The pointers lead to the
// caller's variables and the request sits on the caller's stack, so both must last until the main
// thread has served it.
struct MultiSampleRequest : MainThreadRequest {
  plat::D3DFORMAT format;
  uint32_t* type;
  uint32_t* quality;
  int exact;
};

int RunMultiSampleRequest(MainThreadRequest* request) {
  auto* r = static_cast<MultiSampleRequest*>(request);
  // The final 0 makes the call do the work here instead of queuing itself again.
  return SelectMultiSampleType(r->format, r->type, r->quality, r->exact, 0);
}

}  // namespace

int SelectMultiSampleType(plat::D3DFORMAT format, uint32_t* type, uint32_t* quality, int exact, int fromLoadingThread) {
  if (fromLoadingThread == 1) {
    MultiSampleRequest r{};
    r.function = &RunMultiSampleRequest;
    r.format = format;
    r.type = type;
    r.quality = quality;
    r.exact = exact;
    return RequestMainThreadCall(&r);
  }
  if (!DeviceCore().d3d.D3D) return -1;
  plat::DWORD colourLevels = 0, depthLevels = 0;
  int found = LowerToSupportedType(format, type, quality, exact, &colourLevels);
  // Here 0 means no multisampling, which is a valid answer, and -1 is a failed exact request.
  if (found <= 0) return found;
  if (*type == 0) {
    *quality = 0;
    return 0;
  }
  // The search starts from the type the colour format accepted, so depth can only lower it
  // further.
  found = LowerToSupportedType(plat::D3DFMT_D16, type, quality, exact, &depthLevels);
  if (found <= 0) return found;
  // The quality must exist for both formats and counts from 0: with 4 colour levels and 2 depth
  // levels the highest is 1, so a requested 3 becomes 1.
  plat::DWORD levels = colourLevels < depthLevels ? colourLevels : depthLevels;
  uint32_t highest = levels - 1u;  // unsigned, as the levels count is
  if (*quality > highest) *quality = highest;
  return 0;
}

// The depth buffer that suits the draw target: the mask screen's while
// masking is in use; a Z-buffer graph that covers the target; a graph
// target's own; the default one when the target fits it; else none.
int SelectDepthStencilSurface() {
  if (!DeviceCore().d3d.Device) return 0;
  const DrawSettings& ds = DeviceCore().drawSettings;
  // The default Z buffer is the starting choice, and it is what stays bound while the mask screen
  // is in use.
  plat::IDirect3DSurface9* surface = DeviceCore().d3d.ZBufferSurface;
  if (!CallHookOr(&GraphicsLayerHooks::maskScreenInUse, 0)) {
    GraphDrawInfo target{}, zbuffer{};
    bool targetGraph = QueryGraph(ds.DrawTargets[0], &target) == 0 && target.ready;
    bool zGraph = QueryGraph(ds.ZBufferGraph, &zbuffer) == 0 && zbuffer.ready && zbuffer.depthSurface;
    int width = targetGraph ? target.width : ds.TargetWidth;
    int height = targetGraph ? target.height : ds.TargetHeight;
    // Both dimensions must reach the target's: a 1024 x 512 Z graph does not cover an 800 x 600
    // target, so the choice falls through to the next case.
    bool zCovers = zGraph && zbuffer.width >= width && zbuffer.height >= height;
    if (zCovers) {
      surface = zbuffer.depthSurface;
    } else if (targetGraph) {
      if (target.depthSurface) {
        surface = target.depthSurface;
      } else if (target.width > DeviceCore().d3d.ZBufferWidth || target.height > DeviceCore().d3d.ZBufferHeight) {
        // Direct3D 9 needs a depth surface at least as large as the target. With a 1024 x 512 Z
        // buffer, a 1024 x 1024 target without its own is drawn with no depth buffer.
        surface = nullptr;
      }
    }
  }
  DeviceCore().d3d.Device->SetDepthStencilSurface(surface);
  return 0;
}

}  // namespace zt
