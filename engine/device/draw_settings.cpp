/*
 * Keeps the current draw settings: target, draw area, filter, blend image, fog and screen colour
 * conversion. The values live in DeviceCore().drawSettings and, in hardware mode, are passed on
 * through cached setters; in software mode the rasteriser fetches them through a registered query.
 * SetDrawTarget is the centre: it stores the target and its size, picks the surface or memory
 * image to draw on, then has SetDrawAreaRect clip the area and ResetTransformsForTarget rebuild
 * the matrices. Queued vertices are flushed before a target, fog value or blend texture changes,
 * since they were queued under the old state.
 */
#include "engine/device/draw_settings.h"

#include <cstring>

#include "engine/device/device_api.h"
#include "engine/device/device_core.h"
#include "engine/device/device_formats.h"
#include "engine/device/device_hooks.h"
#include "engine/device/direct3d.h"
#include "engine/device/draw_commit.h"
#include "engine/device/graph_record.h"
#include "engine/device/graphics_system.h"
#include "engine/device/present.h"
#include "engine/device/render_state.h"
#include "engine/device/state_cache.h"
#include "engine/device/transforms.h"
#include "engine/device/vertex_batch.h"
#include "engine/math/matrix.h"
#include "engine/raster/raster_settings.h"
#include "engine/window/message_loop.h"

namespace zt {

namespace {

// The graph records' lookup that the device's graph records install and the
// state-cache tests replace (a seam; its white-texture entry a hook the
// graphics layer fills), beside its setter as every hook table is.
GraphAccess g_graphAccess{};

// A loading thread that deletes a graph (every divided load drops its whole
// image so) looks under the graph handles' lock for the graph among the draw
// targets; the main thread changes the targets under the same lock (there
// is none before the graph handles start or after they end, nor a loading
// thread then).
void StoreDrawTarget(int slot, int graph) {
  // Read once, so that entering and leaving the lock are decided by the same value.
  const bool locked = DeviceCore().graphHandles.initialised;
  if (locked) plat::EnterCriticalSection(&DeviceCore().graphHandles.lock);
  DeviceCore().drawSettings.DrawTargets[slot] = graph;
  if (locked) plat::LeaveCriticalSection(&DeviceCore().graphHandles.lock);
}

// The NoSize handles count as screens too, but SetDrawTarget takes no size for them and leaves
// TargetWidth and TargetHeight as they were.
bool IsScreen(int target) {
  return target == kDrawTargetBack || target == kDrawTargetFront || target == kDrawTargetBackNoSize ||
         target == kDrawTargetBackNoSize2;
}

// The software blits draw with the engine's own draw area, blend mode and
// parameter, and brightness. The blend mode goes over as its number, which
// the rasteriser, below this layer, names for itself.
static_assert(static_cast<int>(RasterBlendMode::None) == kBlendModeNone);
static_assert(static_cast<int>(RasterBlendMode::Alpha) == kBlendModeAlpha);
static_assert(static_cast<int>(RasterBlendMode::Add) == kBlendModeAdd);
static_assert(static_cast<int>(RasterBlendMode::Sub) == kBlendModeSub);
static_assert(static_cast<int>(RasterBlendMode::Mul) == kBlendModeMul);
static_assert(static_cast<int>(RasterBlendMode::Invert) == kBlendModeInvert);
static_assert(static_cast<int>(RasterBlendMode::MulFade) == kBlendModeMulFade);

// Builds a fresh copy on each call. InitDrawSettings registers it as the rasteriser's query, so a
// setter here has nothing to push to the software side.
RasterDrawSettings RasterSettings() {
  const DrawSettings& ds = DeviceCore().drawSettings;
  RasterDrawSettings s{};
  s.drawArea = plat::RECT{ds.DrawArea[0], ds.DrawArea[1], ds.DrawArea[2], ds.DrawArea[3]};
  s.blendMode = ds.BlendMode;
  s.blendParam = ds.BlendParam;
  std::memcpy(s.brightness, ds.Brightness, sizeof s.brightness);
  return s;
}

// The device's draw-area matrices for the stored area.
void BuildDrawAreaMatrices() {
  // The area must not be empty, as a viewport matrix of zero width or height has no inverse; both
  // callers test that first. Area 100, 50, 300, 250 gives w = h = 200 and the centre 200, 150.
  DrawSettings& ds = DeviceCore().drawSettings;
  const int* a = ds.DrawArea;
  float w = static_cast<float>(a[2] - a[0]), h = static_cast<float>(a[3] - a[1]);
  BuildViewportMatrix(&ds.DrawAreaViewport, static_cast<float>(a[0]) + w * 0.5f, static_cast<float>(a[1]) + h * 0.5f, w,
                      h);
  InvertMatrix(&ds.DrawAreaMatrix, &ds.DrawAreaViewport);
}

// Projection and Viewport take a point to target pixels; the inverse of the area's own viewport
// matrix then takes those pixels back to the clip space of the smaller device viewport. A picture
// therefore keeps its place and scale on the target when the area shrinks, and is only cut off.
void ApplyProjectionForArea() {
  DrawSettings& ds = DeviceCore().drawSettings;
  Matrix4x4 pv, device;
  MultiplyMatrix(&pv, &ds.Projection, &ds.Viewport);
  MultiplyMatrix(&device, &pv, &ds.DrawAreaMatrix);
  ApplyDeviceProjection(&device);
}

// The world, view and draw-area matrices of a target of w x h; the camera
// code adds its projection (a 60-degree view from distance d spans the
// target's height).
void ResetTransformsForTarget(int w, int h) {
  DrawSettings& ds = DeviceCore().drawSettings;
  SetWorldMatrix(&kIdentityMatrix);
  // The draw area may be smaller than the target (kept from a target of the
  // same size): the device projection's last factor follows the area, so
  // that it maps onto the device viewport, which covers only the area.
  if (!ds.DrawAreaEmpty) BuildDrawAreaMatrices();
  float cx = static_cast<float>(w) / 2.0f, cy = static_cast<float>(h) / 2.0f;
  // 0.57735026 is the tangent of 30 degrees, half the view angle. For h = 480 the distance is 240
  // / 0.57735026, about 415.7, so one unit on the plane z = 0 is one pixel. h / 2 is an integer
  // division, so an odd height is rounded down here but not in cy.
  float d = static_cast<float>(h / 2) / 0.57735026f;
  Vector3 eye{cx, cy, -d}, target{cx, cy, -d + 1.0f}, up{0.0f, 1.0f, 0.0f};
  Matrix4x4 view;
  BuildViewMatrix(&view, &eye, &target, &up);
  SetViewMatrix(&view);
  CallHook(&GraphicsLayerHooks::resetCameraForTarget, w, h);
}

// SetDrawTarget keeps the result as the earlier state and hands it back to restore the switch.
// With no hook installed it is 0, meaning no mask.
int MaskSwitch(int on) { return CallHookOr(&GraphicsLayerHooks::enableMaskScreen, 0, on); }

// A depth other than 16 is treated as 32-bit. The result is a pointer that callers test for null
// before use.
const ColorFormat* ScreenFormat() {
  bool sixteen = GetScreenColorBits() == 16;
  if (UsingHardwareRendering()) return GetD3DFormatColorFormat(sixteen ? plat::D3DFMT_R5G6B5 : plat::D3DFMT_X8R8G8B8);
  return GetMemImgColorFormat(sixteen ? kMemImgR5G6B5 : kMemImgX8R8G8B8, 0, 0);
}

}  // namespace

void SetGraphAccess(const GraphAccess& access) { g_graphAccess = access; }
const GraphAccess& GetGraphAccess() { return g_graphAccess; }

// Handles are positive (bit 31 clear, type bits set); the screen
// pseudo-handles and 0 are no graphs.
int QueryGraph(int graph, GraphDrawInfo* info) {
  *info = GraphDrawInfo{};
  // info has been cleared by now, so a caller that ignores the -1 sees default fields and not
  // those of an earlier query.
  if (!g_graphAccess.query || graph <= 0) return -1;
  return g_graphAccess.query(graph, info) == 0 ? 0 : -1;
}

void InitDrawSettings() {
  DrawSettings& ds = DeviceCore().drawSettings;
  // Four fields outlive the reset: the restore callback, the lighting switch and the two material
  // switches. They are copied out before the memset and put back after it.
  DrawSettings kept = ds;
  std::memset(&ds, 0, sizeof ds);
  ds.GraphRestoreCallback = kept.GraphRestoreCallback;
  ds.LightingOff = kept.LightingOff;
  ds.MaterialDiffuseSwitch = kept.MaterialDiffuseSwitch;
  ds.MaterialSpecularSwitch = kept.MaterialSpecularSwitch;
  SetRasterDrawSettingsQuery(&RasterSettings);

  // -1 is the value for no blend graph, so the zero left by the memset will not do.
  ds.BlendGraph = -1;
  for (auto& kind : ds.AddressModes)
    for (int& mode : kind) mode = plat::D3DTADDRESS_CLAMP;
  ds.Depth2DValue = 0.2f;
  ds.Depth2D[2] = ds.Depth3D[2] = plat::D3DCMP_LESSEQUAL;
  ds.FillMode = plat::D3DFILL_SOLID;
  ds.FilterMode = DrawFilter::Point;
  ds.MaxAnisotropy = 1;
  ds.AlphaTestFunc = kAlphaTestAuto;
  ds.LightsChanged = 1;
  ds.World = ds.View = ds.Projection = ds.Viewport = kIdentityMatrix;
  ds.DrawAreaViewport = ds.DrawAreaMatrix = kIdentityMatrix;
  SetBrightnessRGB(255, 255, 255);
  SetFogFalloff(kFogLinear);
  SetFogRGB(255, 255, 255);
  SetFogRange(0.0f, 1500.0f);

  // Stored directly because SetDrawTarget returns early while the graphics system is not
  // initialised. Slot 0 would then still be 0, which is no graph, and SetDrawAreaRect would fail
  // to find a target size.
  StoreDrawTarget(0, kDrawTargetBack);
  GetDeviceScreenSize(&ds.TargetWidth, &ds.TargetHeight);
  SetDrawTarget(kDrawTargetFront);
  SetDrawAreaRect(0, 0, ds.TargetWidth, ds.TargetHeight);
  ds.DrawingSuppressed = 0;

  ds.MaterialDirty = 1;
  ds.Material = plat::D3DMATERIAL9{};
  ds.Material.Diffuse = {0.8f, 0.8f, 0.8f, 1.0f};
  ds.Material.Specular = {0.8f, 0.8f, 0.8f, 0.0f};
  ds.Material.Power = 20.0f;
}

int CurrentDrawTarget() { return DeviceCore().drawSettings.DrawTargets[0]; }

// Returns 0, or -1 when the target is refused. The mask is switched off during the change, so each
// return after that point has to restore it with maskWas.
int SetDrawTarget(int target) {
  if (!DeviceCore().graphics.Initialised) return -1;
  WaitWhileInactive();
  DrawSettings& ds = DeviceCore().drawSettings;
  GraphDrawInfo info{};
  bool isGraph = !IsScreen(target) && QueryGraph(target, &info) == 0;
  // Only a loaded graph can be refused here; one still loading passes and is stored, with the
  // screen as the real target for now.
  if (isGraph && info.ready && !info.drawable) return -1;

  // Looked up before the new target is stored, because the old graph may still need its
  // multisampled surface resolved further down.
  int previousTarget = ds.DrawTargets[0];
  GraphDrawInfo previous{};
  bool previousGraph = QueryGraph(previousTarget, &previous) == 0 && previous.ready;
  int maskWas = MaskSwitch(0);
  if (!IsScreen(target) && !isGraph) {
    MaskSwitch(maskWas);
    return -1;
  }

  // Kept for the comparison near the end, which decides whether the draw area survives the change.
  int oldWidth = ds.TargetWidth, oldHeight = ds.TargetHeight;
  StoreDrawTarget(0, target);
  if (target == kDrawTargetBack || target == kDrawTargetFront) {
    GetDeviceScreenSize(&ds.TargetWidth, &ds.TargetHeight);
  } else if (isGraph) {
    ds.TargetWidth = info.width;
    ds.TargetHeight = info.height;
  }
  // A graph still loading is stored, and the screen drawn on meanwhile.
  bool drawToGraph = isGraph && info.ready;

  if (!UsingHardwareRendering()) {
    // While the mask is on, its image takes the place of both the graph and the screen.
    MEMIMG* mask = maskWas ? CallHookOr(&GraphicsLayerHooks::maskImage, nullptr) : nullptr;
    if (mask) {
      DeviceCore().softScreens.DrawTargetMemImg = mask;
    } else if (!drawToGraph) {
      DeviceCore().softScreens.DrawTargetMemImg = &DeviceCore().softScreens.PrimaryMemImg;
    } else {
      if (!info.image || (info.image->base && info.image->base->alphaPlane)) {
        MaskSwitch(maskWas);
        return -1;
      }
      DeviceCore().softScreens.DrawTargetMemImg = info.image;
    }
  } else if (DeviceCore().d3d.Device) {
    // The order matters: queued vertices must reach the old target, and the scene must end, before
    // the surface is exchanged. The current texture is then unbound, since Direct3D does not allow
    // a texture to be read while it is being rendered to.
    FlushVertexBatch(0);
    EndSceneIfInScene();
    if (StateCache().DrawTexture) SetCurrentTexture(nullptr);
    StateCache().TexturesDirty = 1;
    if (previousGraph && previous.multisampled && g_graphAccess.resolveRenderTarget)
      g_graphAccess.resolveRenderTarget(previousTarget);
    // The first surface found wins: the mask's, then the loaded graph's, then the sub back buffer,
    // then the back buffer.
    plat::IDirect3DSurface9* surface = nullptr;
    if (maskWas) surface = CallHookOr(&GraphicsLayerHooks::maskRenderSurface, nullptr);
    if (!surface && drawToGraph) surface = info.targetSurface;
    if (!surface)
      surface = DeviceCore().d3d.SubBackBuffer ? DeviceCore().d3d.SubBackBuffer : DeviceCore().d3d.BackBuffer;
    SetRenderTargetCached(surface, 0);
    // Chosen after the colour surface, as Direct3D 9 needs a depth surface at least as large and
    // of the same multisample type.
    SelectDepthStencilSurface();
  }

  if (target == kDrawTargetFront) CallHook(&GraphicsLayerHooks::startFrontScreenRefresh);
  // With an unchanged size the area is kept but still sent again, because Direct3D 9 resets the
  // viewport and scissor rectangle when render target 0 is set. Going from 640 x 480 to another
  // 640 x 480 target keeps an area of 100, 100, 300, 300; going to 256 x 256 resets it to 0, 0,
  // 256, 256.
  if (ds.TargetWidth == oldWidth && ds.TargetHeight == oldHeight) {
    SetDrawAreaRect(ds.DrawArea[0], ds.DrawArea[1], ds.DrawArea[2], ds.DrawArea[3]);
  } else {
    SetDrawAreaRect(0, 0, ds.TargetWidth, ds.TargetHeight);
  }
  // Must follow SetDrawAreaRect, since it builds the area matrices from the stored, clipped area.
  ResetTransformsForTarget(ds.TargetWidth, ds.TargetHeight);
  MaskSwitch(maskWas);
  return 0;
}

// Slot 0 goes the full way through SetDrawTarget, with size, area and transforms. The further
// slots only exchange a surface, and need hardware rendering with programmable shaders in use.
int SetRenderTargetGraph(int slot, int graph) {
  // The slot must lie within both the device's render target count and the stored array.
  if (slot < 0 || slot >= DeviceCore().d3d.RenderTargetCount || slot >= kDrawTargetSlots) return -1;
  DrawSettings& ds = DeviceCore().drawSettings;
  if (ds.DrawTargets[slot] == graph) return 0;
  if (slot == 0) return SetDrawTarget(graph);
  if (!UsingHardwareRendering() || !StateCache().ProgrammableShadersInUse || !DeviceCore().d3d.Device) return -1;
  FlushVertexBatch(0);
  EndSceneIfInScene();
  SetCurrentTexture(nullptr);
  GraphDrawInfo previous{};
  if (QueryGraph(ds.DrawTargets[slot], &previous) == 0 && previous.ready && previous.multisampled &&
      g_graphAccess.resolveRenderTarget)
    g_graphAccess.resolveRenderTarget(ds.DrawTargets[slot]);
  GraphDrawInfo info{};
  // A handle that is not a loaded graph, such as 0 or -1, empties the slot and counts as success.
  // A loaded graph that cannot be drawn on gives -1 and leaves the slot's stored target in place.
  if (QueryGraph(graph, &info) < 0 || !info.ready) {
    StoreDrawTarget(slot, 0);
    SetRenderTargetCached(nullptr, slot);
    return 0;
  }
  if (!info.drawable) return -1;
  StoreDrawTarget(slot, graph);
  SetRenderTargetCached(info.targetSurface, slot);
  return 0;
}

int SetDrawAreaRect(int x1, int y1, int x2, int y2) {
  DrawSettings& ds = DeviceCore().drawSettings;
  if (ds.DrawingSuppressed) return 0;
  CallHook(&GraphicsLayerHooks::closeMaskedDraw);
  // The area as asked for is recorded before ordering and clipping, so it may hold swapped or
  // outside corners; DrawArea holds the usable result.
  ds.RequestedDrawArea[0] = x1;
  ds.RequestedDrawArea[1] = y1;
  ds.RequestedDrawArea[2] = x2;
  ds.RequestedDrawArea[3] = y2;
  int width, height;
  int target = ds.DrawTargets[0];
  if (target == kDrawTargetBack || target == kDrawTargetFront) {
    GetDeviceScreenSize(&width, &height);
  } else {
    GraphDrawInfo info{};
    if (QueryGraph(target, &info) < 0 || !info.ready) return -1;
    width = info.width;
    height = info.height;
  }
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  // The upper limit is the size itself, not size - 1, because right and bottom are exclusive. On
  // 640 x 480, the call 700, -20, 100, 500 is ordered to 100, -20, 700, 500 and clipped to 100, 0,
  // 640, 480.
  auto clamp = [](int v, int high) { return v < 0 ? 0 : v > high ? high : v; };
  x1 = clamp(x1, width);
  x2 = clamp(x2, width);
  y1 = clamp(y1, height);
  y2 = clamp(y2, height);
  int area[4] = {x1, y1, x2, y2};
  for (int i = 0; i < 4; ++i) {
    ds.DrawArea[i] = area[i];
    ds.DrawAreaF[i] = static_cast<float>(area[i]);
  }
  // An area wholly outside collapses to a line: x from 650 to 700 becomes 640 to 640. This
  // succeeds with the empty flag set, and leaves the viewport and matrices alone because a zero
  // size cannot be inverted.
  if (x1 == x2 || y1 == y2) {
    ds.DrawAreaEmpty = 1;
    return 0;
  }
  ds.DrawAreaEmpty = 0;
  if (!UsingHardwareRendering()) return 0;
  if (!DeviceCore().d3d.Device) return -1;
  SetViewportRect(x1, y1, x2, y2);
  SetScissorRectCached(plat::RECT{x1, y1, x2, y2});
  BuildDrawAreaMatrices();
  ApplyProjectionForArea();
  return 0;
}

int SetDrawFilterMode(int mode) {
  DrawSettings& ds = DeviceCore().drawSettings;
  // Suppressed drawing also returns 0, so the result does not tell whether the mode was taken.
  if (ds.DrawingSuppressed || ds.FilterMode == static_cast<DrawFilter>(mode)) return 0;
  ds.FilterMode = static_cast<DrawFilter>(mode);
  if (UsingHardwareRendering()) SetTextureFilterMode(mode);
  return 0;
}

// graph -1 takes the blend image off. Border reads two parameters and Ratio one; a null pointer
// counts as zeros, and other kinds keep both keys at 0.
int SetBlendImage(int graph, int kind, const int* parameters) {
  DrawSettings& ds = DeviceCore().drawSettings;
  GraphDrawInfo info{};
  if (graph == -1) {
    ds.BlendGraph = -1;
  } else {
    if (QueryGraph(graph, &info) < 0 || !info.ready) return -1;
    ds.BlendGraph = graph;
  }
  WaitWhileInactive();
  int keys[2] = {0, 0};
  if (graph != -1 && static_cast<BlendImageUse>(kind) == BlendImageUse::Border) {
    ds.BlendBorderParam = Clamp255(parameters ? parameters[0] : 0);
    ds.BlendBorderRange = Clamp255(parameters ? parameters[1] : 0);
    keys[0] = ds.BlendBorderParam;
    keys[1] = ds.BlendBorderRange;
    if (!UsingHardwareRendering()) BuildBlendImageTable(ds.BlendBorderParam, ds.BlendBorderRange);
  } else if (graph != -1 && static_cast<BlendImageUse>(kind) == BlendImageUse::Ratio) {
    keys[0] = Clamp255(parameters ? parameters[0] : 0);
  }
  if (!UsingHardwareRendering()) {
    // The software side keeps a bare pointer to the graph's image.
    DeviceCore().softScreens.BlendMemImg = graph == -1 ? nullptr : info.image;
    return 0;
  }
  if (!DeviceCore().d3d.Device) return -1;
  if (graph != -1 && info.texture) {
    SetBlendTextureState(info.texture, info.textureWidth, info.textureHeight);
    SetBlendImageKeys(kind, keys);
    return 0;
  }
  // Reached for -1 and also for a graph that has no texture, so BlendGraph is set back to -1 in
  // both cases.
  ds.BlendGraph = -1;
  RenderStateCache& c = StateCache();
  if (c.BlendTexture || c.Force) {
    // The queued vertices still need the old blend texture. Under Force the flush is skipped and
    // the texture state is marked dirty even if no blend texture was set.
    if (!c.Force) FlushVertexBatch(0);
    c.TexturesDirty = 1;
    if (c.BlendTexture) c.BlendDirty = 1;
    c.BlendTexture = nullptr;
  }
  return 0;
}

namespace {

// The fog setters' rule: nothing when the setting and (in hardware mode) the
// cache already hold the value; else the batch drawn, the value stored and
// sent through its cached setter. The setting may hold the value as a code
// (S) where the cache holds its number (T).
template <class S, class T>
int SetFogValue(S& stored, T cached, T value, int (*send)(T)) {
  // Both sides are compared because they can part: InitDrawSettings zeroes the setting but not the
  // cache, so a setting that already matches may still have to be sent.
  if (stored == static_cast<S>(value) && (!UsingHardwareRendering() || cached == value)) return 0;
  FlushVertexBatch(0);
  stored = static_cast<S>(value);
  if (UsingHardwareRendering()) send(value);
  return 0;
}

}  // namespace

int EnableFog(int on) {
  return SetFogValue(DeviceCore().drawSettings.FogEnable, StateCache().FogEnable, on, &SetFogEnableCached);
}

int SetFogFalloff(int mode) {
  return SetFogValue(DeviceCore().drawSettings.FogMode, StateCache().FogMode, mode, &SetFogModeCached);
}

int SetFogRGB(int red, int green, int blue) {
  // Each channel keeps its low 8 bits and is not clamped, so 256 becomes 0. 255, 128, 0 gives
  // 0xFFFF8000.
  uint32_t color = 0xFF000000u | static_cast<uint32_t>(red & 0xFF) << 16 | static_cast<uint32_t>(green & 0xFF) << 8 |
                   static_cast<uint32_t>(blue & 0xFF);
  // The template types are written out because they cannot be deduced from a lambda; once they are
  // fixed, it converts to the function pointer.
  return SetFogValue<uint32_t, uint32_t>(DeviceCore().drawSettings.FogColor, StateCache().FogColor, color,
                                         [](uint32_t c) { return SetFogColorCached(c); });
}

int SetFogRange(float start, float end) {
  DrawSettings& ds = DeviceCore().drawSettings;
  const RenderStateCache& c = StateCache();
  // Start and end are tested and sent as a pair, which is why SetFogValue does not serve here.
  if (ds.FogStart == start && ds.FogEnd == end &&
      (!UsingHardwareRendering() || (c.FogStart == start && c.FogEnd == end)))
    return 0;
  FlushVertexBatch(0);
  ds.FogStart = start;
  ds.FogEnd = end;
  if (UsingHardwareRendering()) SetFogStartEnd(start, end);
  return 0;
}

FloatColor BuildFloatColor(float red, float green, float blue, float alpha) {
  return FloatColor{red, green, blue, alpha};
}

// Keeps the top bits of each channel. In R5G6B5, 255, 128, 0 becomes 31, 32, 0, which is 0xFC00
// before the unused bits are set.
uint32_t PackScreenColor(int red, int green, int blue) {
  const ColorFormat* f = ScreenFormat();
  if (!f) return 0;
  auto channel = [](int value, int width, int shift) -> uint32_t {
    if (width == 0) return 0;
    return (static_cast<uint32_t>(value & 0xFF) >> (8 - width)) << shift;
  };
  return channel(red, f->redWidth, f->redShift) | channel(green, f->greenWidth, f->greenShift) |
         channel(blue, f->blueWidth, f->blueShift) | f->unusedMask;
}

int UnpackScreenColor(uint32_t color, int* red, int* green, int* blue) {
  const ColorFormat* f = ScreenFormat();
  if (!f) return -1;
  auto channel = [color](uint32_t mask, int shift, int width) -> int {
    if (width == 0) return 0;
    // Scales so that a full channel gives exactly 255. The division rounds down, so a round trip
    // is not exact: green 128 is packed to 32 in six bits and returns as 32 * 255 / 63 = 129. The
    // width test above keeps the divisor from being 0.
    return static_cast<int>(((color & mask) >> shift) * 255u / ((1u << width) - 1u));
  };
  if (red) *red = channel(f->redMask, f->redShift, f->redWidth);
  if (green) *green = channel(f->greenMask, f->greenShift, f->greenWidth);
  if (blue) *blue = channel(f->blueMask, f->blueShift, f->blueWidth);
  return 0;
}

// Sends slot 0 again in full and clears the further slots on the device only. Their stored handles
// remain, so BindRenderTargetSlots can bind them again.
void ReselectDrawTarget() {
  SetDrawTarget(DeviceCore().drawSettings.DrawTargets[0]);
  for (int slot = 1; slot < DeviceCore().d3d.RenderTargetCount && slot < kRenderTargetSlots; ++slot)
    SetRenderTargetCached(nullptr, slot);
}

void BindRenderTargetSlots() {
  for (int slot = 1; slot < DeviceCore().d3d.RenderTargetCount && slot < kDrawTargetSlots; ++slot) {
    GraphDrawInfo info{};
    // A slot whose graph is gone, still loading or not drawable is passed over, and its stored
    // handle is left as it is.
    if (QueryGraph(DeviceCore().drawSettings.DrawTargets[slot], &info) == 0 && info.ready && info.drawable)
      SetRenderTargetCached(info.targetSurface, slot);
  }
}

}  // namespace zt
