/*
 * Brings the graphics layer up and tears it down again, and answers small questions about the
 * screen mode. InitGraphics fills in missing screen values, starts Direct3D, sets up the graph and
 * shader managers, then either sets the device defaults or builds the software screen.
 * TerminateGraphics undoes this in dependency order: models, graphs and shaders go before the
 * device they were made on, and the managers go last. TerminateDirect3D is the inner part, which
 * ReleaseDeviceObjects also uses to drop the device while the managers stay. The state is shared
 * through DeviceCore(), WindowCore() and StateCache().
 */
#include "engine/device/graphics_system.h"

#include "engine/base/fatal.h"
#include "engine/base/libraries.h"
#include "engine/base/log.h"
#include "engine/base/system_state.h"
#include "engine/device/device_core.h"
#include "engine/device/device_hooks.h"
#include "engine/device/device_resources.h"
#include "engine/device/direct3d.h"
#include "engine/device/draw_settings.h"
#include "engine/device/present.h"
#include "engine/device/programmable.h"
#include "engine/device/render_state.h"
#include "engine/device/shader_constants.h"
#include "engine/device/shader_library.h"
#include "engine/device/shaders.h"
#include "engine/device/state_cache.h"
#include "engine/device/transforms.h"
#include "engine/device/vertex_batch.h"
#include "engine/window/window_state.h"

namespace zt {

namespace {

constexpr uint32_t kShaderVersion3 = 0x300;  // major and minor version in the caps' low word

// A plain function wrapper, so that the image code can hold it as a callback and read the depth at
// the time it asks.
int ScreenBitsForMemImg() { return GetScreenColorBits(); }

// The two pointers are cleared along with the images because the draw target points into
// PrimaryMemImg once CreatePrimaryMemImg has run.
void ReleaseSoftwareScreens() {
  ReleaseMemImg(&DeviceCore().softScreens.TextWorkImageAlpha);
  ReleaseMemImg(&DeviceCore().softScreens.TextWorkImage);
  ReleaseMemImg(&DeviceCore().softScreens.PrimaryMemImg);
  DeviceCore().softScreens.DrawTargetMemImg = nullptr;
  DeviceCore().softScreens.BlendMemImg = nullptr;
}

}  // namespace

int InitGraphics() {
  // A second start is a successful no-op.
  if (DeviceCore().graphics.Initialised) return 0;
  if (WindowCore().screenMode.ScreenWidth == 0) WindowCore().screenMode.ScreenWidth = 640;
  if (WindowCore().screenMode.ScreenHeight == 0) WindowCore().screenMode.ScreenHeight = 480;
  if (WindowCore().screenMode.ColorBits == 0) WindowCore().screenMode.ColorBits = 16;
  // Full screen at 320 x 240 runs as 640 x 480 with HalfSize320x240 set; a window of 320 x 240
  // keeps its size.
  if (!WindowCore().windowMode && WindowCore().screenMode.ScreenWidth == 320 &&
      WindowCore().screenMode.ScreenHeight == 240) {
    WindowCore().screenMode.ScreenWidth = 640;
    WindowCore().screenMode.ScreenHeight = 480;
    WindowCore().screenMode.HalfSize320x240 = 1;
  }
  DeviceCore().graphics.RefreshPeriodMicros = -1;
  // The software images ask the screen depth of this layer.
  SetMemImgScreenColorBitsQuery(&ScreenBitsForMemImg);

  InitShaderConstantCache(&DeviceCore().shaderConstants);
  SelectShaderConstantSets(&DeviceCore().shaderConstants, 1);
  RegisterShaderLibraries();

  // Initialised is still 0 here, so TerminateGraphics returns right after the font hook and does
  // not reach its own TerminateDirect3D call.
  if (StartupDirect3D() == -1) {
    TerminateGraphics();
    // A failed display-mode change leaves the DirectDraw object and the
    // library loaded; nothing else would release them.
    TerminateDirect3D();
    return -1;
  }

  InitGraphResourceManagers();
  InitShaderHandles();
  // From here on TerminateGraphics does the full teardown.
  DeviceCore().graphics.Initialised = 1;

  if (WindowCore().screenMode.HardwareRendering) {
    SetupDeviceDefaults();
  } else {
    CreatePrimaryMemImg();
  }

  InitDrawSettings();
  CallHook(&GraphicsLayerHooks::resetDrawSettings);
  InitMemImgTables();
  CallHook(&GraphicsLayerHooks::initFontSystem);
  CallHook(&GraphicsLayerHooks::initMaskHandles);
  ReapplyDeviceStates();

  // An Invert of an 8 x 8 graph read back tells whether a graph can be read
  // and written by the same filter pass.
  DeviceCore().graphics.InPlaceFilterWorks = CallHookOr(&GraphicsLayerHooks::filterInPlaceSelfTest, 0);
  return 0;
}

int CreatePrimaryMemImg() {
  int width, height;
  GetDeviceScreenSize(&width, &height);
  // A 16-bit screen gets 5-6-5 pixels; any other depth gets 32-bit pixels.
  int type = GetScreenColorBits() == 16 ? kMemImgR5G6B5 : kMemImgX8R8G8B8;
  if (InitMemImg(&DeviceCore().softScreens.PrimaryMemImg, width, height, -1, 0, type, 0, 0, 0, nullptr) < 0)
    ExitWithFatalError("プライマリサーフェス用の MEMIMG の作成に失敗しました\n");
  DeviceCore().softScreens.TextWorkImage = MEMIMG{};
  DeviceCore().softScreens.TextWorkImageAlpha = MEMIMG{};
  InitMemImg(&DeviceCore().softScreens.TextWorkImage, width, height, -1, 0, type, 0, 0, 0, nullptr);
  InitMemImg(&DeviceCore().softScreens.TextWorkImageAlpha, width, height, -1, 0, type, 0, 1, 1, nullptr);
  const ColorFormat* format = DeviceCore().softScreens.PrimaryMemImg.base->format;
  // The background colour is packed in the screen image's own format, since the raw fill writes
  // the value without converting it.
  uint32_t background = PackColorFormatPixel(format, WindowCore().backgroundRed, WindowCore().backgroundGreen,
                                             WindowCore().backgroundBlue, 255);
  FillMemImgRaw(&DeviceCore().softScreens.PrimaryMemImg, nullptr, background);
  DeviceCore().softScreens.DrawTargetMemImg = &DeviceCore().softScreens.PrimaryMemImg;
  return 0;
}

int TerminateGraphics() {
  // Runs before the Initialised test, so the font system is also ended after a failed start.
  CallHook(&GraphicsLayerHooks::termFontSystem);
  if (!DeviceCore().graphics.Initialised) return 0;

  CallHook(&GraphicsLayerHooks::termMaskHandles);
  // No model may still hold a graph as its texture when the graphs go.
  CallHook(&ModelRuntimeHooks::releaseAllModels);
  CallHook(&ModelRuntimeHooks::deleteAllModelBases);
  // Graphs and shaders must go while the device still exists, so both deletions stand before
  // TerminateDirect3D.
  DeleteAllGraphResources();
  DeleteAllShaderHandles();
  // The graphs and shaders the selection named are gone: a next start must
  // not bind them, nor whatever takes their handles.
  DeviceCore().userShaders = UserShaderSelection{};
  CallHook(&GraphicsLayerHooks::deleteAllLights);

  TerminateDirect3D();

  ReleaseSoftwareScreens();
  FreeShaderPacks();
  CallHook(&GraphicsLayerHooks::freeUserVertexBuffer);
  TermShaderHandles();
  TermGraphResourceManagers();
  DeviceCore().graphics.Initialised = 0;
  return 0;
}

int TerminateDirect3D() {
  CallHook(&ModelRuntimeHooks::releaseAllModelVertexBuffers);
  ReleaseVertexDeclarations();
  ReleasePackShaderObjects();
  UnlockDrawSurfaceRead();  // a read lock still open holds objects of this device

  // A null mode returns the display to the desktop's registered settings; this is for full screen
  // when rendering in software or through a desktop-sized window.
  if (!WindowCore().windowMode && (!WindowCore().screenMode.HardwareRendering || IsDesktopWindowFullScreen()))
    plat::ChangeDisplaySettingsA(nullptr, 0);

  // Surfaces, the swap chain and the volume texture are dropped before the device, and the device
  // before the Direct3D object that created it.
  ReleaseRef(DeviceCore().d3d.ZBufferSurface);
  ReleaseRef(DeviceCore().d3d.SubBackBuffer);
  ReleaseRef(DeviceCore().d3d.BackBuffer);
  ReleaseRef(DeviceCore().d3d.SwapChain);
  ReleaseRef(DeviceCore().d3d.BrightMaxVolumeTexture);
  if (DeviceCore().d3d.Device) {
    WriteLog("Direct3DDevice9 の解放 3\n");
    ReleaseRef(DeviceCore().d3d.Device);
    // Both flags describe the released device; left set, they would make a new device look as if
    // it had an open scene.
    StateCache().InScene = 0;
    StateCache().ProgrammableShadersInUse = 0;
  }
  ReleaseRef(DeviceCore().d3d.D3D);
  // These two are cleared without a Release of their own.
  DeviceCore().d3d.D3DEx = nullptr;
  DeviceCore().d3d.DeviceEx = nullptr;
  ReleaseRef(DeviceCore().d3d.DirectDraw);
  // The library is freed after the objects above, because their code lives in it.
  if (DeviceCore().d3dSettings.D3D9Module) {
    FreeOptionalLibrary(kLibD3d9);
    DeviceCore().d3dSettings.D3D9Module = nullptr;
    WriteLog("Direct3D9 DLL の解放 4\n");
  }
  FreeDisplayModeList();
  return 0;
}

// Resources are released first, as they belong to the device that TerminateDirect3D drops.
void ReleaseDeviceObjects() {
  if (SystemCore().noGraphics) return;
  if (WindowCore().screenMode.HardwareRendering) ReleaseDeviceResources();
  TerminateDirect3D();
}

plat::IDirectDraw7* GetDirectDrawObject() { return DeviceCore().d3d.DirectDraw; }

int SetDeviceDialogBoxMode(int on) {
  if (!DeviceCore().d3d.Device || !WindowCore().screenMode.HardwareRendering) return 0;
  // The mode is switched off first in both cases, so turning it on makes two calls.
  DeviceCore().d3d.Device->SetDialogBoxMode(plat::FALSE);
  if (on) DeviceCore().d3d.Device->SetDialogBoxMode(plat::TRUE);
  return 0;
}

// Unlike SetDeviceDialogBoxMode, this closes an open scene first and does not test for hardware
// rendering.
int EndSceneAndSetDialogBoxMode(int on) {
  if (!DeviceCore().d3d.Device) return 0;
  EndSceneIfInScene();
  DeviceCore().d3d.Device->SetDialogBoxMode(on ? plat::TRUE : plat::FALSE);
  return 0;
}

// Refused with -1 once the system is initialised, because the choice is read at start. The flag is
// stored inverted: 1 gives SoftwareOnly 0.
int SetHardwareRenderFlag(int useHardware) {
  if (SystemCore().initialised) return -1;
  WindowCore().screenMode.SoftwareOnly = useHardware ? 0 : 1;
  return 0;
}

int GetHardwareRenderFlag() { return WindowCore().screenMode.SoftwareOnly ? 0 : 1; }

// Tells the mode in use, while GetHardwareRenderFlag tells the one requested.
int IsSoftwareRenderMode() { return WindowCore().screenMode.HardwareRendering ? 0 : 1; }

int IsFullScreenMode() { return WindowCore().windowMode ? 0 : 1; }

// Without a device there is nothing to ask: the Direct3D object of a
// software start was released with it.
int GetShaderModelLevel() {
  if (!DeviceCore().d3d.Device || !DeviceCore().d3d.D3D || !StateCache().ProgrammableShadersInUse) return 0;
  plat::D3DCAPS9 caps{};
  if (plat::FAILED(DeviceCore().d3d.D3D->GetDeviceCaps(ChosenAdapter(), plat::D3DDEVTYPE_HAL, &caps))) return 0;
  // The caps carry a shader-type tag in the high word: a 3.0 vertex shader reads 0xFFFE0300, and
  // the mask leaves 0x300. Both versions must reach 3.0; 3.0 with 2.0 gives kShaderModel2.
  bool model3 =
      (caps.VertexShaderVersion & 0xFFFF) >= kShaderVersion3 && (caps.PixelShaderVersion & 0xFFFF) >= kShaderVersion3;
  return model3 ? kShaderModel3 : kShaderModel2;
}

}  // namespace zt
