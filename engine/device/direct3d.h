// Direct3D start-up: "d3d9.dll", the DirectDraw object used for the
// vertical-blank wait, the Direct3D object and device, the formats the
// adapter offers for each of the engine's texture roles, the caps, the Z
// buffer and the back-buffer read-back test. When the Direct3D object, the
// device or the Z buffer cannot be made the graphics system runs with the
// software renderer instead; start-up fails only without "d3d9.dll", without
// the DirectDraw object or when a needed display-mode change fails.
//
// Everything here runs on the main thread, which owns the device (it is made
// without multithreading); SelectMultiSampleType alone may be called from a
// loading thread and then hands itself to the main thread.
#pragma once

#include <cstdint>

#include "engine/window/window_state.h"
#include "platform/d3d9/d3d9.h"
#include "platform/ddraw/ddraw.h"

namespace zt {

// Releases a Direct3D object, if any, and clears the pointer to it.
template <class T>
void ReleaseRef(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

struct Direct3DSettings {
  plat::HMODULE D3D9Module;  // "d3d9.dll" while loaded
  // An Ex device failed once: from then on only Direct3DCreate9 is used.
  int NoEx;
  int MultiThreadedDevice;  // adds D3DCREATE_MULTITHREADED; nothing sets it
  int UseAdapterIndex;      // AdapterIndex instead of the default adapter; nothing sets it
  uint32_t AdapterIndex;
  // Skip the hardware vertex-processing attempt and report no programmable
  // shaders; nothing sets it.
  int ForceSoftwareVertexProcessing;
  // The adapter reports vertex and pixel shaders 2.0 or later: the device is
  // made with mixed vertex processing.
  int HardwareVertexProcessing;
  int VertexShadersUsable;  // the device's vertex shader version is 2.0 or later
  int PixelShadersUsable;   // the device's pixel shader version is 2.0 or later
  // Desktop composition: 2 off in window mode too, 1 kept on in full screen,
  // 0 on in window mode and off in full screen (nothing sets another value).
  int DwmSetting;
  uint32_t AdapterVertexShaderVersion;
  int LightingVertexShaderIndex;  // chosen by the light code, read by model drawing
  int LightingPixelShaderIndex;
  uint32_t MultiSampleType;     // requested (0: none), lowered to what the adapter has
  uint32_t MultiSampleQuality;  // requested, clamped at device creation
  int GraphMultiSampleSetting;  // copied into the graph creation settings
  // HalfSize320x240 is WindowCore().screenMode.HalfSize320x240: the window code reads it.
  // Reading the screen back locks the back buffer directly (the timing test
  // found that faster than a copy through a render target).
  int BackBufferLockUsed;
};
// The instance is DeviceCore().d3dSettings (device_core.h).

// The live objects; each pointer is an owned reference released by
// TerminateDirect3D. The stand-in's Direct3D has no Ex interface: D3DEx and
// DeviceEx stay null and the Ex paths are never taken.
struct Direct3DObjects {
  plat::IDirectDraw7* DirectDraw;  // only for vertical-blank waits
  plat::IDirect3D9* D3D;
  plat::IUnknown* D3DEx;
  plat::IDirect3DDevice9* Device;
  plat::IUnknown* DeviceEx;
  plat::IDirect3DSwapChain9* SwapChain;
  plat::IDirect3DSurface9* BackBuffer;
  // A render target of the screen size made on demand; while it exists it is
  // render target 0 and presentation copies it into the back buffer.
  plat::IDirect3DSurface9* SubBackBuffer;
  plat::IDirect3DSurface9* ZBufferSurface;
  int ZBufferWidth, ZBufferHeight;
  int FixedZBufferSize;  // keep the stored Z-buffer size; nothing sets it
  plat::D3DCAPS9 Caps;
  int TextureStageTempRegister;
  int BlendOpSupported;
  int NonPow2Conditional;
  int Pow2Only;
  int MaxTextureSize;
  int RenderTargetCount;  // at most 16
  plat::IDirect3DVolumeTexture9* BrightMaxVolumeTexture;
};
// The instance is DeviceCore().d3d (device_core.h).

// The engine's texture format roles (the graph code's TextureFormatIndex).
enum TextureFormatIndex {
  kTexFormat16 = 0,
  kTexFormat32 = 1,
  kTexFormatAlpha16 = 2,
  kTexFormatAlpha32 = 3,
  kTexFormatAlphaTest16 = 4,
  kTexFormatAlphaTest32 = 5,
  kTexFormatDxt1 = 6,
  kTexFormatDxt2 = 7,
  kTexFormatDxt3 = 8,
  kTexFormatDxt4 = 9,
  kTexFormatDxt5 = 10,
  kTexFormatDraw16 = 11,
  kTexFormatDraw32 = 12,
  kTexFormatDrawAlpha32 = 13,
  kTexFormatDrawAbgrI16 = 14,
  kTexFormatDrawAbgrF16 = 15,
  kTexFormatDrawAbgrF32 = 16,
  kTexFormatDrawOneI8 = 17,
  kTexFormatDrawOneI16 = 18,
  kTexFormatDrawOneF16 = 19,
  kTexFormatDrawOneF32 = 20,
  kTexFormatDrawTwoI8 = 21,
  kTexFormatDrawTwoI16 = 22,
  kTexFormatDrawTwoF16 = 23,
  kTexFormatDrawTwoF32 = 24,
  kTexFormatDrawScreen = 25,       // the render-target role at the screen's depth
  kTexFormatAlphaTestScreen = 26,  // the alpha-test role at the screen's depth
  kTextureFormatCount = 27
};

// The Direct3D formats chosen at device creation; 0 (D3DFMT_UNKNOWN) for a
// role the adapter offers nothing for.
struct DeviceFormatTable {
  plat::D3DFORMAT BackBufferFormat;
  plat::D3DFORMAT Formats[kTextureFormatCount];
  plat::D3DFORMAT DepthFormat;
};
// The instance is DeviceCore().formats (device_core.h).

int StartupDirect3D();
int CreateDirectDrawForVSync();
int CreateDirect3DObject();
// 0; -1 on failure; -2 when the Ex device failed (retry without Ex).
int CreateD3DDevice();
int CreateZBuffer();
int CreateSubBackBuffer();
int SelectMultiSampleType(plat::D3DFORMAT format, uint32_t* type, uint32_t* quality, int exact, int fromLoadingThread);
int SelectDepthStencilSurface();

// The adapter every per-adapter query and the device use.
uint32_t ChosenAdapter();
// Desktop-window full screen: full screen shown as a desktop-sized window
// (Vista or later, with window scaling or the 320 x 240 emulation).
int IsDesktopWindowFullScreen();

// Parts of device creation (device_formats.cpp, backbuffer_timing.cpp).
// -1 when a role marked as required finds no format (logged).
int ProbeDeviceFormats();
void TestBackBufferTransfer();

}  // namespace zt
