// Test knobs of the Direct3D stand-in. Tests use them to steer what the
// engine gets from the device and to see what reached it; the program itself
// never calls them. Failing the DLL load itself is the kernel knob
// SetModuleAvailable("d3d9.dll", false).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/window/knobs.h"

namespace plat::knobs {

// ---------------------------------------------------------------- device loss
// On: every device is lost (TestCooperativeLevel and Present answer
// D3DERR_DEVICELOST, Reset fails, new devices cannot be created). Off: lost
// devices can be reset (D3DERR_DEVICENOTRESET until Reset succeeds).
void SetDevicesLost(bool lost);

// CreateDevice fails with `result` when its behaviour flags share a bit with
// `whenFlags` (0xFFFFFFFF: every creation; 0: the knob is off).
void SetCreateDeviceFailure(HRESULT result, DWORD whenFlags);

// While on, Direct3DCreate9 returns null (as without a usable adapter).
void SetDirect3DCreate9Fails(bool fails);

// "d3d9.dll" also exports a Direct3DCreate9Ex that always fails
// (D3DERR_NOTAVAILABLE), so the engine's plain fall-back runs.
void OfferFailingDirect3DCreate9Ex(bool offer);

// While on, a device's OpenGL context cannot be made current (as when the
// display's OpenGL library went away with the last window): the device logs
// "d3d9: the device's OpenGL context cannot be made current: ..." once and,
// while it ends, frees its OpenGL names with the context instead of one by
// one. Nothing else a device does is meant to run under it.
void SetContextBindFails(bool fails);

// While on, a lock of part of a level reads it back as on an OpenGL without
// sub-image reads (before 4.5, without GL_ARB_get_texture_sub_image): the
// whole level, of which the lock keeps the rows of its box. What the lock
// hands out is the same either way.
void WithholdSubImageReads(bool withhold);

// ---------------------------------------------------------------- caps
// Every switch below changes what GetDeviceCaps reports and what the device
// accepts. Reset restores the defaults.
void ResetCaps();
// Shader versions as the caps report them (D3DVS_VERSION / D3DPS_VERSION).
void SetShaderVersions(DWORD vertexShaderVersion, DWORD pixelShaderVersion);
enum class TextureSizeRule { Any, NonPow2Conditional, Pow2Only };
void SetTextureSizeRule(TextureSizeRule rule);
void SetSquareTexturesOnly(bool squareOnly);
void SetMaxTextureSize(DWORD width, DWORD height);
void SetBlendOpCap(bool blendOp);
void SetTempRegisterCap(bool tempRegister);
void SetSimultaneousRenderTargets(DWORD count);
// The adapter lists its 16-bit display modes (and a 16-bit desktop) as
// X1R5G5B5 instead of R5G6B5, as adapters without R5G6B5 modes do.
void WithholdR5G6B5Modes(bool withhold);
// The DXT formats are refused (CheckDeviceFormat and creation), as on
// adapters without texture compression.
void WithholdCompressedFormats(bool withhold);

// YV12, YUY2 and UYVY off-screen plain surfaces are refused
// (D3DERR_NOTAVAILABLE), so that movies take their image path.
void RefuseYuvSurfaces(bool refuse);

// While on, CreateRenderTarget fails (D3DERR_OUTOFVIDEOMEMORY), as when video
// memory has run out. ResetCaps turns it off.
void RefuseRenderTargets(bool refuse);

// While on, the adapter grants 2 and 4 samples (one quality level) for
// render-target and depth formats, and render targets and depth surfaces of
// those types are made. They hold one sample per pixel, which is all the
// engine's resolve path needs: what is drawn into one reaches a texture only
// through StretchRect. ResetCaps turns it off.
void OfferMultiSampling(bool offer);

// ---------------------------------------------------------------- raster work
// While on, draw calls and Clear do all their work (checks, recording, state,
// programs, uniforms and vertex uploads) except the rasterisation itself: the
// render targets keep their pixels. A program then runs its whole frame at
// the cost of its own code, which lets tests run long stretches of a game
// under a software rasteriser and draw only the frames whose pictures they
// check. A present still paces, counts and calls the present hook; it shows
// the back buffer as it is while the present capture is on and otherwise
// leaves the window's picture alone.
void SetRasterizationSkipped(bool skipped);
bool RasterizationSkipped();

// ---------------------------------------------------------------- observation
// Calls that reached a device, recorded while on: the method name and its
// arguments as text ("SetRenderState(22, 1)").
struct RecordedCall {
  std::string method;
  std::string arguments;
  std::string Text() const { return method + "(" + arguments + ")"; }
};
void SetCallRecording(bool on);
std::vector<RecordedCall> TakeRecordedCalls();
// Calls of the method recorded since recording was switched on or taken.
size_t RecordedCallCount(const char* method);

// Device and resource objects alive in the process.
size_t LiveObjectCount();
// Each time the program released its last reference to a device while
// objects made by it were still alive, the count rises and the report names
// them ("texture x2, surface x1").
size_t DeviceLeakReports();
std::string LastDeviceLeakReport();

// Calls refused because they came from a thread other than the device's.
size_t WrongThreadCalls();

// The copy of each presented picture is the window family's knob
// (SetPresentCapture in platform/window/knobs.h), shared with GDI blits.
// Presents that reached a window.
size_t PresentCount();

// The present hook: a present (IDirect3DDevice9::Present or a swap chain's)
// normally shows the back buffer, paced to the vertical blank, and returns.
// With a hook set, every present that reached a window then calls it, on the
// presenting thread (the device's: the program's main thread) before Present
// returns. Inside the hook the present capture (when on) already holds this
// frame; the hook may push keys or the close button (platform/window/knobs.h),
// which the program's next message pass sees. A present the hook makes
// itself does not call it again. Null: no hook.
struct PresentHookCall {
  HWND window;    // the window shown in
  size_t number;  // PresentCount after this present
  // Made while a WM_PAINT was being answered (between BeginPaint and
  // EndPaint on this thread): a program repainting its window with the last
  // frame, not a new frame. The display server's expose events cause these
  // at moments of its own choosing.
  bool repaint;
};
using PresentHook = void (*)(const PresentHookCall& call, void* user);
void SetPresentHook(PresentHook hook, void* user);

// A texture level's pixels as the texture holds them (the memory copy of the
// system-memory and managed pools, else read back from OpenGL on the calling
// thread, which must be the device's), rows of *pitch bytes; false for a
// level the texture does not have.
bool ReadTextureLevel(IDirect3DTexture9* texture, UINT level, std::vector<uint8_t>* pixels, UINT* pitch);

// Flushes a device made by itself under a software rasteriser: one each time
// the draws since the last reach a batch of vertices, so that the
// rasteriser's threads work on the first draws of a frame while the later
// ones are still being set up (otherwise they wait for the frame's end).
// Other renderers flush only where OpenGL itself does.
size_t BatchFlushCount();

// OpenGL calls the stand-in made on the calling thread (a device's own, the
// program's main thread) and the draws among them (each draw call that
// reached OpenGL, or would have with rasterisation skipped): running totals,
// and those of the last frame (from one present on the thread to the next).
// A state the device already holds is not sent again, so calls per draw
// show what the draws change.
struct GLCallStats {
  uint64_t calls;
  uint64_t draws;
};
GLCallStats GetGLCallStats();
GLCallStats LastFrameGLCalls();

// Fixed-function and shader programs: draws that found a linked program,
// programs linked, and stages compiled (each text once per device).
struct ProgramCacheStats {
  uint64_t hits;
  uint64_t builds;
  uint64_t compiles;
};
ProgramCacheStats GetProgramCacheStats();

}  // namespace plat::knobs
