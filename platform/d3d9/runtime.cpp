// Process-wide parts of the Direct3D stand-in: the window seam, the OpenGL
// probe, the caps, the test knobs and what they observe.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>

#include "platform/d3d9/internal.h"
#include "platform/kernel/kernel.h"
#include "platform/window/presenter.h"
#include "platform/window/sdl_window.h"

namespace plat {

namespace {
// The window seam, a table of one entry that tests and the draw benchmark
// fill; it stays beside its one caller, as every seam does.
std::atomic<WindowResolver> g_resolver{nullptr};
}  // namespace

// Passing null takes the test's resolver out again, and lookups go back to GetSdlWindow.
void SetD3D9WindowResolver(WindowResolver resolver) { g_resolver.store(resolver); }

// Turns a window handle into the SDL window to draw in. A null handle gives null before any
// resolver is asked, so a resolver is not called with one.
SDL_Window* ResolveD3D9Window(HWND window) {
  if (!window) return nullptr;
  // Loaded once into a local: testing and calling g_resolver separately could find it set at the
  // test and null at the call if another thread cleared it in between.
  WindowResolver resolver = g_resolver.load();
  return resolver ? resolver(window) : GetSdlWindow(window);
}

namespace d3d {

namespace {

// What the knobs observe, the knob settings that every thread reads
// without the lock, and the last id given to a declaration or shader.
struct Observed {
  std::mutex mutex;  // guards the fields that are not atomics
  bool recording = false;
  std::vector<knobs::RecordedCall> calls;
  std::atomic<size_t> liveObjects{0};
  size_t leakReports = 0;
  std::string lastLeak;
  std::atomic<size_t> wrongThread{0};
  std::atomic<size_t> presents{0};
  std::atomic<uint64_t> programHits{0}, programBuilds{0}, stageCompiles{0};
  std::atomic<size_t> batchFlushes{0};
  std::set<Device*> devices;

  // SetCallRecording writes both flags under the lock. Record() tests the plain one again under
  // that lock, so this copy serves only to let calls skip the work cheaply while recording is off.
  std::atomic<bool> recordingOn{false};  // `recording`, for the test every call makes
  std::atomic<bool> skipRaster{false};
  std::atomic<knobs::PresentHook> presentHook{nullptr};
  std::atomic<void*> presentHookUser{nullptr};
  // From here on the counters are atomics, so the counting functions called while drawing or
  // presenting do not take the mutex.
  std::atomic<uint32_t> lastObjectId{0};
};

// Made on first use and never deleted, so objects destroyed late in process exit can still count
// themselves down in ObjectDestroyed() after other statics are gone.
Observed& Obs() {
  static auto* o = new Observed();
  return *o;
}

// Mesa's software rasterisers.
bool IsSoftwareRenderer(const std::string& renderer) {
  // Searched for as a substring, since the renderer string usually carries more than the
  // rasteriser's name. The match is case sensitive, and an empty string counts as hardware.
  for (const char* name : {"llvmpipe", "softpipe", "swrast"})
    if (renderer.find(name) != std::string::npos) return true;
  return false;
}

// Learns the OpenGL limits by making a hidden 1x1 window with a core 3.3 context, querying it and
// tearing both down. On failure it returns the limits with whatever was not queried left at its
// initial value. The context that was current on the thread before is made current again.
GLLimits ProbeGL() {
  GLLimits limits;
  if (!EnsureSdlVideo()) return limits;
  // Remembered because creating a context also makes it current; without the restore below, a
  // caller already drawing would be left without its own context.
  SDL_Window* previousWindow = SDL_GL_GetCurrentWindow();
  SDL_GLContext previousContext = SDL_GL_GetCurrentContext();
  // SDL reads these attributes when the window and context are created, so they must be set before
  // both.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_Window* window = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (window) {
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (context) {
      // epoxy gives the version as ten times the major number plus the minor, so 33 is OpenGL 3.3
      // and the 45 below is 4.5. An older context leaves the limits unqueried.
      if (epoxy_gl_version() >= 33) {
        limits.ok = true;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limits.maxTextureSize);
        glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &limits.max3DTextureSize);
        glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &limits.maxCombinedUnits);
        glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &limits.maxVertexAttribs);
        limits.s3tc = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
        // Reading part of a texture level became core in OpenGL 4.5; before that, the extension
        // has to provide it.
        limits.subImageReads = epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_get_texture_sub_image");
        // The query below is valid only where one of these extensions exists. Without them
        // maxAnisotropy keeps its initial value, and BuildCaps() raises anything under 1 to 1.
        if (epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
            epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic")) {
          glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &limits.maxAnisotropy);
        }
        const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        limits.renderer = renderer ? renderer : "";
        // A software rasteriser's anisotropic sampling can spend seconds on
        // one mesh (a car body took 6 s of a frame under llvmpipe, against
        // 40 ms with plain trilinear sampling): there the device offers none.
        limits.softwareRenderer = IsSoftwareRenderer(limits.renderer);
        if (limits.softwareRenderer) limits.maxAnisotropy = 1.0f;
        // Room for 16 2-D units, 16 volume units and one scratch unit, and for
        // 16 vertex inputs, as Direct3D 9 has.
        if (limits.maxCombinedUnits < 33 || limits.maxVertexAttribs < 16) limits.ok = false;
      }
      // The previous context is put back before this one is deleted, so the probe's context is not
      // current when it goes.
      SDL_GL_MakeCurrent(previousWindow, previousContext);
      SDL_GL_DeleteContext(context);
    }
    SDL_DestroyWindow(window);
  }
  // Also reached when the window or the context could not be made, so every path past the SDL
  // check ends with the previous context current.
  SDL_GL_MakeCurrent(previousWindow, previousContext);
  return limits;
}

// The starting caps come from the same function that ResetCaps() uses, so a reset brings back
// exactly the caps a fresh process offers.
KnobState MakeKnobs() {
  KnobState k;
  ResetCapsKnobs(k);
  return k;
}

}  // namespace

// Relaxed order is enough, as the flag stands alone and no other data is published through it.
bool SkipRaster() { return Obs().skipRaster.load(std::memory_order_relaxed); }

const GLLimits& GetGLLimits() {
  // Probed on the first ask and never changed after.
  static const GLLimits limits = ProbeGL();
  return limits;
}

// Sets the knobs that describe what the device offers. Simulated failures such as devicesLost,
// direct3DCreateFails and contextBindFails are not touched, so a test that set one must clear it
// by its own setter.
void ResetCapsKnobs(KnobState& k) {
  k.vertexShaderVersion = D3DVS_VERSION(3, 0);
  k.pixelShaderVersion = D3DPS_VERSION(3, 0);
  k.sizeRule = knobs::TextureSizeRule::Any;
  k.squareOnly = false;
  k.maxTextureWidth = 4096;
  k.maxTextureHeight = 4096;
  k.blendOp = true;
  k.tempRegister = true;
  k.renderTargets = 4;
  k.withholdR5G6B5 = false;
  k.withholdCompressed = false;
  k.refuseYuvSurfaces = false;
  k.refuseRenderTargets = false;
  k.offerMultiSampling = false;
}

// The knobs' record, made on the first ask.
KnobState& Knobs() {
  static KnobState k = MakeKnobs();
  return k;
}

// Fills the caps afresh on each call from the current knobs and the probed OpenGL limits, so a
// knob changed later shows in the next call but not in a copy already handed out.
D3DCAPS9 BuildCaps() {
  const KnobState& k = Knobs();
  const GLLimits& gl = GetGLLimits();
  // Zeroed first, so a field not assigned below, such as CubeTextureFilterCaps, reports no
  // support.
  D3DCAPS9 c{};
  c.DeviceType = D3DDEVTYPE_HAL;
  c.AdapterOrdinal = 0;
  c.Caps = D3DCAPS_READ_SCANLINE;
  c.Caps2 = D3DCAPS2_DYNAMICTEXTURES | D3DCAPS2_CANMANAGERESOURCE;
  c.Caps3 = D3DCAPS3_ALPHA_FULLSCREEN_FLIP_OR_DISCARD | D3DCAPS3_COPY_TO_VIDMEM | D3DCAPS3_COPY_TO_SYSTEMMEM;
  c.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
  c.DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_EXECUTEVIDEOMEMORY | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY |
              D3DDEVCAPS_TLVERTEXVIDEOMEMORY | D3DDEVCAPS_TEXTURESYSTEMMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY |
              D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_CANRENDERAFTERFLIP | D3DDEVCAPS_DRAWPRIMITIVES2 |
              D3DDEVCAPS_DRAWPRIMITIVES2EX | D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION |
              D3DDEVCAPS_PUREDEVICE;
  c.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
                        D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_CLIPTLVERTS | D3DPMISCCAPS_INDEPENDENTWRITEMASKS |
                        D3DPMISCCAPS_PERSTAGECONSTANT | D3DPMISCCAPS_SEPARATEALPHABLEND |
                        D3DPMISCCAPS_MRTINDEPENDENTBITDEPTHS | D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING;
  if (k.tempRegister) c.PrimitiveMiscCaps |= D3DPMISCCAPS_TSSARGTEMP;
  if (k.blendOp) c.PrimitiveMiscCaps |= D3DPMISCCAPS_BLENDOP;
  c.RasterCaps = D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_MIPMAPLODBIAS |
                 D3DPRASTERCAPS_ANISOTROPY | D3DPRASTERCAPS_FOGRANGE | D3DPRASTERCAPS_SCISSORTEST |
                 D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS | D3DPRASTERCAPS_DEPTHBIAS;
  // One bit for each of the eight compare functions, from never to always.
  c.ZCmpCaps = 0xFF;
  c.AlphaCmpCaps = 0xFF;
  c.SrcBlendCaps = 0x3FFF;
  c.DestBlendCaps = 0x3FFF;
  c.ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB | D3DPSHADECAPS_ALPHAGOURAUDBLEND |
                D3DPSHADECAPS_FOGGOURAUD;
  c.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_PROJECTED |
                  D3DPTEXTURECAPS_VOLUMEMAP | D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_MIPVOLUMEMAP |
                  D3DPTEXTURECAPS_TEXREPEATNOTSCALEDBYSIZE;
  // Direct3D 9 expresses the conditional rule with both bits, POW2 and NONPOW2CONDITIONAL
  // together. Any sets neither, the plain power-of-two rule sets the first alone, and
  // NonPow2Conditional passes both tests.
  if (k.sizeRule != knobs::TextureSizeRule::Any) c.TextureCaps |= D3DPTEXTURECAPS_POW2;
  if (k.sizeRule == knobs::TextureSizeRule::NonPow2Conditional) c.TextureCaps |= D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
  if (k.squareOnly) c.TextureCaps |= D3DPTEXTURECAPS_SQUAREONLY;
  c.TextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MINFANISOTROPIC |
                        D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                        D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFANISOTROPIC;
  c.VolumeTextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MIPFPOINT |
                              D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
  c.TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                         D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_INDEPENDENTUV | D3DPTADDRESSCAPS_MIRRORONCE;
  c.VolumeTextureAddressCaps = c.TextureAddressCaps;
  c.LineCaps = D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND | D3DLINECAPS_ALPHACMP | D3DLINECAPS_FOG;
  // A size of zero or less means the limit was not learned, and 4096 stands in for it. The smaller
  // of knob and limit wins: a knob of 4096 against an OpenGL limit of 16384 gives 4096, against
  // 2048 it gives 2048.
  DWORD glMax = gl.maxTextureSize > 0 ? static_cast<DWORD>(gl.maxTextureSize) : 4096;
  c.MaxTextureWidth = k.maxTextureWidth < glMax ? k.maxTextureWidth : glMax;
  c.MaxTextureHeight = k.maxTextureHeight < glMax ? k.maxTextureHeight : glMax;
  // Volumes are offered up to 256 a side even where OpenGL allows more; a smaller positive OpenGL
  // limit lowers that.
  c.MaxVolumeExtent = gl.max3DTextureSize > 0 && gl.max3DTextureSize < 256 ? gl.max3DTextureSize : 256;
  c.MaxTextureRepeat = 8192;
  // The longer side, so that a strip of full length and one texel across is within the allowed
  // ratio.
  c.MaxTextureAspectRatio = c.MaxTextureWidth > c.MaxTextureHeight ? c.MaxTextureWidth : c.MaxTextureHeight;
  // Limited to 16, with fractions dropped. A software renderer's 1.0 gives 1, and the next line
  // lifts an unqueried 0 to 1, the value that means no anisotropy.
  c.MaxAnisotropy = gl.maxAnisotropy >= 16.0f ? 16 : static_cast<DWORD>(gl.maxAnisotropy);
  if (c.MaxAnisotropy < 1) c.MaxAnisotropy = 1;
  c.MaxVertexW = 1e10f;
  c.GuardBandLeft = -32768.0f;
  c.GuardBandTop = -32768.0f;
  c.GuardBandRight = 32768.0f;
  c.GuardBandBottom = 32768.0f;
  c.ExtentsAdjust = 0.0f;
  c.StencilCaps = 0;
  // The low bits hold the number of texture coordinate sets, here 8; the flag is added on top.
  c.FVFCaps = 8 | D3DFVFCAPS_DONOTSTRIPELEMENTS;
  // Starts from the 26 low bits, one for each texture operation, and takes out the bump mapping
  // pair and premodulate.
  c.TextureOpCaps =
      0x03FFFFFF & ~(D3DTEXOPCAPS_BUMPENVMAP | D3DTEXOPCAPS_BUMPENVMAPLUMINANCE | D3DTEXOPCAPS_PREMODULATE);
  c.MaxTextureBlendStages = 8;
  c.MaxSimultaneousTextures = 8;
  c.VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS |
                           D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER;
  c.MaxActiveLights = 8;
  c.MaxUserClipPlanes = 0;
  c.MaxVertexBlendMatrices = 0;
  c.MaxVertexBlendMatrixIndex = 0;
  c.MaxPointSize = 1.0f;
  c.MaxPrimitiveCount = 0xFFFFF;
  c.MaxVertexIndex = 0xFFFFFF;
  c.MaxStreams = kMaxStreams;
  c.MaxStreamStride = 255;
  c.VertexShaderVersion = k.vertexShaderVersion;
  c.MaxVertexShaderConst = kVertexFloatConstants;
  c.PixelShaderVersion = k.pixelShaderVersion;
  c.PixelShader1xMaxValue = 8.0f;
  c.DevCaps2 = D3DDEVCAPS2_STREAMOFFSET;
  c.NumberOfAdaptersInGroup = 1;
  c.DeclTypes = D3DDTCAPS_UBYTE4 | D3DDTCAPS_UBYTE4N | D3DDTCAPS_SHORT2N | D3DDTCAPS_SHORT4N | D3DDTCAPS_USHORT2N |
                D3DDTCAPS_USHORT4N | D3DDTCAPS_FLOAT16_2 | D3DDTCAPS_FLOAT16_4;
  c.NumSimultaneousRTs = k.renderTargets;
  c.StretchRectFilterCaps =
      D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
  // Filled by position: Caps, DynamicFlowControlDepth, NumTemps, StaticFlowControlDepth. The pixel
  // version below has a fifth, NumInstructionSlots.
  c.VS20Caps = {1, 24, 32, 4};
  c.PS20Caps = {0x1F, 24, 32, 4, 512};
  c.VertexTextureFilterCaps = 0;
  c.MaxVShaderInstructionsExecuted = 65535;
  c.MaxPShaderInstructionsExecuted = 65535;
  c.MaxVertexShader30InstructionSlots = 32768;
  c.MaxPixelShader30InstructionSlots = 32768;
  return c;
}

// ---------------------------------------------------------------- observation
bool Recording() { return Obs().recordingOn.load(std::memory_order_relaxed); }

void Record(const char* method, const std::string& arguments) {
  Observed& o = Obs();
  std::lock_guard lock(o.mutex);
  // Tested again under the lock: recording may have been switched off since the caller looked, and
  // a late call must not land in the list that was just cleared.
  if (o.recording) o.calls.push_back({method, arguments});
}

void CountWrongThreadCall(const char* method) {
  Observed& o = Obs();
  // The increment returns this call's own number, so even with several threads at fault just the
  // first 16 are printed, while the count goes on.
  size_t n = ++o.wrongThread;
  if (n <= 16) std::fprintf(stderr, "d3d9: %s called from a thread other than the device's\n", method);
}

void CountPresent() { ++Obs().presents; }

namespace {
// Set while this thread runs the present hook (per thread).
thread_local bool t_inPresentHook = false;
}  // namespace

// Runs the test's hook on the presenting thread with no lock held, so the hook may itself call the
// knobs that take the mutex. The guard flag is per thread: a present made by another thread
// meanwhile still calls the hook.
void CallPresentHook(HWND window) {
  auto hook = Obs().presentHook.load();
  // A present made by the hook itself does not call it again.
  if (!hook || t_inPresentHook) return;
  t_inPresentHook = true;
  knobs::PresentHookCall call{window, Obs().presents.load(), win::InsidePaint()};
  // The user pointer is loaded after the hook, the reverse of the order in which SetPresentHook()
  // stores them, so a newly set hook is not handed the pointer from before it.
  hook(call, Obs().presentHookUser.load());
  t_inPresentHook = false;
}

void ObjectCreated() { ++Obs().liveObjects; }
// The first id is 1, so 0 is not given out unless the 32-bit counter wraps.
uint32_t NextObjectId() { return ++Obs().lastObjectId; }
void ObjectDestroyed() { --Obs().liveObjects; }

void ReportDeviceLeak(const std::string& report) {
  Observed& o = Obs();
  std::lock_guard lock(o.mutex);
  o.leakReports++;
  o.lastLeak = report;
  std::fprintf(stderr, "d3d9: device released with objects still alive: %s\n", report.c_str());
}

// Per thread, as the device's context is (gl_calls.h).
thread_local uint64_t t_glCalls = 0;

namespace {
// Draws on this thread, per thread as the OpenGL call count.
thread_local uint64_t t_draws = 0;
// The totals at the last present on this thread, and the frame it ended.
thread_local knobs::GLCallStats t_atPresent{}, t_lastFrame{};
}  // namespace

void CountDraw() { ++t_draws; }

// Closes a frame for the calling thread by taking the difference from the totals at its last
// present. With 100 calls at that present and 160 now, the frame had 60. The running totals are
// not reset, so GetGLCallStats() keeps growing across frames.
void CountFrameGLCalls() {
  const knobs::GLCallStats now{t_glCalls, t_draws};
  t_lastFrame = {now.calls - t_atPresent.calls, now.draws - t_atPresent.draws};
  t_atPresent = now;
}

void CountStageCompile() { ++Obs().stageCompiles; }
void CountBatchFlush() { ++Obs().batchFlushes; }

void CountProgramLookup(bool hit) {
  if (hit) {
    ++Obs().programHits;
  } else {
    // A miss counts as a build.
    ++Obs().programBuilds;
  }
}

void RegisterDevice(Device* device) {
  Observed& o = Obs();
  std::lock_guard lock(o.mutex);
  o.devices.insert(device);
}

void UnregisterDevice(Device* device) {
  Observed& o = Obs();
  std::lock_guard lock(o.mutex);
  o.devices.erase(device);
}

// Calls fn for the devices registered at this moment. The list is copied and the lock dropped
// first, because the mutex is not recursive: a callback that registers or unregisters a device, or
// records a call, would otherwise block on it.
void ForEachDevice(void (*fn)(Device*, void*), void* user) {
  Observed& o = Obs();
  std::vector<Device*> devices;
  {
    std::lock_guard lock(o.mutex);
    devices.assign(o.devices.begin(), o.devices.end());
  }
  for (Device* d : devices) fn(d, user);
}

}  // namespace d3d

// ---------------------------------------------------------------- entry points
IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
  // These tests come before the OpenGL limits are asked for, so a refused call does not start the
  // probe with its window and context.
  if (sdkVersion != D3D_SDK_VERSION || d3d::Knobs().direct3DCreateFails) return nullptr;
  if (!d3d::GetGLLimits().ok) return nullptr;
  return new d3d::Direct3D();
}

void RegisterD3d9Family() {
  const ModuleExport d3d9[] = {
      {"Direct3DCreate9", ExportOf(&Direct3DCreate9)},
  };
  RegisterPseudoModule("d3d9.dll", d3d9, std::size(d3d9));
}

namespace {
// Stands for an export that exists but does not work: the caller's pointer is cleared, if one was
// given, and an error comes back.
HRESULT FailingDirect3DCreate9Ex(UINT /*sdkVersion*/, void** d3d) {
  if (d3d) *d3d = nullptr;
  return D3DERR_NOTAVAILABLE;
}
}  // namespace

namespace knobs {

// Plays Direct3D's loss of devices in two steps. Setting it puts every registered device in Lost.
// Clearing it moves those still Lost to NotReset, not straight back to working order, and leaves
// devices in other states alone.
void SetDevicesLost(bool lost) {
  d3d::Knobs().devicesLost = lost;
  d3d::ForEachDevice(
      [](d3d::Device* device, void* user) {
        bool lostNow = *static_cast<bool*>(user);
        if (lostNow) {
          device->SetLossState(d3d::Device::LossState::Lost);
        } else if (device->lossState() == d3d::Device::LossState::Lost) {
          device->SetLossState(d3d::Device::LossState::NotReset);
        }
      },
      &lost);
}

void SetCreateDeviceFailure(HRESULT result, DWORD whenFlags) {
  d3d::Knobs().createDeviceResult = result;
  d3d::Knobs().createDeviceWhen = whenFlags;
}

void OfferFailingDirect3DCreate9Ex(bool offer) {
  if (offer) {
    const ModuleExport ex[] = {{"Direct3DCreate9Ex", reinterpret_cast<FARPROC>(&FailingDirect3DCreate9Ex)}};
    RegisterPseudoModule("d3d9.dll", ex, 1);
  } else {
    RemoveModuleExport("d3d9.dll", "Direct3DCreate9Ex");
  }
}

void ResetCaps() { d3d::ResetCapsKnobs(d3d::Knobs()); }
void SetShaderVersions(DWORD vertexShaderVersion, DWORD pixelShaderVersion) {
  d3d::Knobs().vertexShaderVersion = vertexShaderVersion;
  d3d::Knobs().pixelShaderVersion = pixelShaderVersion;
}
void SetTextureSizeRule(TextureSizeRule rule) { d3d::Knobs().sizeRule = rule; }
void SetSquareTexturesOnly(bool squareOnly) { d3d::Knobs().squareOnly = squareOnly; }
// Stored as given; BuildCaps() lowers each side to the OpenGL limit when the caps are read.
void SetMaxTextureSize(DWORD width, DWORD height) {
  d3d::Knobs().maxTextureWidth = width;
  d3d::Knobs().maxTextureHeight = height;
}
void WithholdR5G6B5Modes(bool withhold) { d3d::Knobs().withholdR5G6B5 = withhold; }
void WithholdCompressedFormats(bool withhold) { d3d::Knobs().withholdCompressed = withhold; }
void RefuseYuvSurfaces(bool refuse) { d3d::Knobs().refuseYuvSurfaces = refuse; }
void RefuseRenderTargets(bool refuse) { d3d::Knobs().refuseRenderTargets = refuse; }
void OfferMultiSampling(bool offer) { d3d::Knobs().offerMultiSampling = offer; }
void SetDirect3DCreate9Fails(bool fails) { d3d::Knobs().direct3DCreateFails = fails; }
void SetContextBindFails(bool fails) { d3d::Knobs().contextBindFails = fails; }
void WithholdSubImageReads(bool withhold) { d3d::Knobs().withholdSubImageReads = withhold; }
void SetBlendOpCap(bool blendOp) { d3d::Knobs().blendOp = blendOp; }
void SetTempRegisterCap(bool tempRegister) { d3d::Knobs().tempRegister = tempRegister; }
void SetSimultaneousRenderTargets(DWORD count) {
  // Kept between 1 and kMaxRenderTargets: 0 becomes 1, and anything above the maximum becomes the
  // maximum.
  d3d::Knobs().renderTargets = count < 1 ? 1 : (count > d3d::kMaxRenderTargets ? d3d::kMaxRenderTargets : count);
}

void SetCallRecording(bool on) {
  d3d::Observed& o = d3d::Obs();
  std::lock_guard lock(o.mutex);
  o.recording = on;
  o.recordingOn.store(on);
  // Cleared when switching off as well as on, so the calls must be taken with TakeRecordedCalls()
  // before recording is stopped.
  o.calls.clear();
}

// Hands over the calls so far and leaves an empty list behind. Recording stays as it was, so the
// next take returns only what came after this one.
std::vector<RecordedCall> TakeRecordedCalls() {
  d3d::Observed& o = d3d::Obs();
  std::lock_guard lock(o.mutex);
  std::vector<RecordedCall> calls;
  calls.swap(o.calls);
  return calls;
}

// Counts within the calls not yet taken; after TakeRecordedCalls() or SetCallRecording() it starts
// from zero again.
size_t RecordedCallCount(const char* method) {
  d3d::Observed& o = d3d::Obs();
  std::lock_guard lock(o.mutex);
  size_t n = 0;
  for (const RecordedCall& c : o.calls) n += c.method == method;
  return n;
}

void SetRasterizationSkipped(bool skipped) { d3d::Obs().skipRaster.store(skipped); }
bool RasterizationSkipped() { return d3d::Obs().skipRaster.load(); }

size_t LiveObjectCount() { return d3d::Obs().liveObjects.load(); }

size_t DeviceLeakReports() {
  d3d::Observed& o = d3d::Obs();
  std::lock_guard lock(o.mutex);
  return o.leakReports;
}

std::string LastDeviceLeakReport() {
  d3d::Observed& o = d3d::Obs();
  std::lock_guard lock(o.mutex);
  return o.lastLeak;
}

size_t WrongThreadCalls() { return d3d::Obs().wrongThread.load(); }

size_t PresentCount() { return d3d::Obs().presents.load(); }
size_t BatchFlushCount() { return d3d::Obs().batchFlushes.load(); }

void SetPresentHook(PresentHook hook, void* user) {
  d3d::Observed& o = d3d::Obs();
  // The hook is taken down before its user pointer changes and put up last. A present that looks
  // in between finds no hook, and one that finds the new hook also finds its pointer.
  o.presentHook.store(nullptr);
  o.presentHookUser.store(user);
  o.presentHook.store(hook);
}

// Copies one mip level's bytes for a test. A null texture, an object of another class or a level
// past the last returns false and leaves the outputs untouched. The pitch is optional, the pixel
// vector is not.
bool ReadTextureLevel(IDirect3DTexture9* texture, UINT level, std::vector<uint8_t>* pixels, UINT* pitch) {
  auto* t = texture ? dynamic_cast<d3d::Texture*>(texture) : nullptr;
  if (!t || level >= t->levelCount()) return false;
  const d3d::Image& image = t->level(level);
  if (!image.cpu.empty()) {
    *pixels = image.cpu;
  } else {
    // With no copy in memory the level is read back from OpenGL. The buffer must have its full
    // size before ReadLevel() writes into it, and the device's context must be current on this
    // thread.
    pixels->assign(image.Bytes(), 0);
    t->device()->MakeCurrent();
    d3d::ReadLevel(image, pixels->data());
  }
  if (pitch) *pitch = image.rowPitch;
  return true;
}

// These two report the calling thread's own counts, so they must be asked on the thread that
// draws; another thread sees its own numbers.
GLCallStats GetGLCallStats() { return {d3d::t_glCalls, d3d::t_draws}; }
GLCallStats LastFrameGLCalls() { return d3d::t_lastFrame; }

ProgramCacheStats GetProgramCacheStats() {
  // Three separate loads, not one snapshot: a lookup on another thread may fall between them.
  return {d3d::Obs().programHits.load(), d3d::Obs().programBuilds.load(), d3d::Obs().stageCompiles.load()};
}

}  // namespace knobs

}  // namespace plat
