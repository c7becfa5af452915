/*
 * Collects vertices in arrays chosen by vertex format and draws what is pending with a single
 * DrawPrimitiveUP call once a new draw no longer fits it. AddBatchVertices copies a caller's
 * vertices through AppendBatchVertices, which reserves room and calls FlushVertexBatch when
 * format, primitive type or space demands it. They share the record in DeviceCore().vertexBatch,
 * and the flush also keeps the cached FVF in step with the device. SetupDeviceDefaults writes the
 * constant vertex fields and the starting states, so it must precede 2-D drawing that leaves those
 * fields out. RestoreDeviceStates sends the cached values to the device again.
 */
#include "engine/device/vertex_batch.h"

#include <cstring>

#include "engine/base/async_load.h"
#include "engine/device/device_core.h"
#include "engine/device/direct3d.h"
#include "engine/device/draw_commit.h"
#include "engine/device/draw_settings.h"
#include "engine/device/present.h"
#include "engine/device/render_state.h"
#include "engine/device/shader_constants.h"
#include "engine/device/state_cache.h"
#include "engine/device/transforms.h"
#include "engine/math/matrix.h"
#include "engine/window/window_state.h"

namespace zt {

namespace {

using plat::DWORD;

// Stride is in bytes and capacity in vertices. A capacity is the array size divided by the stride,
// rounded down: 65536 / 28 gives 2340.
struct BatchFormat {
  uint32_t fvf;
  int stride;
  int capacity;
};

// By kind + 3 x (3-D flag).
constexpr BatchFormat kBatchFormats[5] = {
    {plat::D3DFVF_XYZRHW | plat::D3DFVF_DIFFUSE, 20, 3225},
    {plat::D3DFVF_XYZRHW | plat::D3DFVF_DIFFUSE | plat::D3DFVF_TEX1, 28, 2340},
    {plat::D3DFVF_XYZRHW | plat::D3DFVF_DIFFUSE | plat::D3DFVF_SPECULAR | plat::D3DFVF_TEX2, 40, 1638},
    {plat::D3DFVF_XYZ | plat::D3DFVF_DIFFUSE, 16, 4096},
    {plat::D3DFVF_XYZ | plat::D3DFVF_DIFFUSE | plat::D3DFVF_TEX1, 24, 2730},
};
// The strides in the table are typed by hand, while the prefill steps by struct size and the draw
// by stride. If the two differed, the device would read fields from the wrong places.
static_assert(sizeof(BatchVertex2D) == 20 && sizeof(BatchVertex2DTex) == 28 && sizeof(BatchVertex2DTwoTex) == 40 &&
              sizeof(BatchVertex3D) == 16 && sizeof(BatchVertex3DTex) == 24);
// Each format's capacity fits the record's array it writes into.
constexpr bool Fits(int format, size_t bytes) {
  return static_cast<size_t>(kBatchFormats[format].stride) * kBatchFormats[format].capacity <= bytes;
}
static_assert(Fits(0, sizeof VertexBatch::Untextured2D) && Fits(1, sizeof VertexBatch::Textured2D) &&
              Fits(2, sizeof VertexBatch::TwoTexture2D) && Fits(3, sizeof VertexBatch::Shared3D) &&
              Fits(4, sizeof VertexBatch::Shared3D));

// Textured 3-D is 1 + 3 = 4, the last row of the table. Two-texture 3-D would be 5, past its end,
// so it gets -1 like an unknown kind.
int FormatIndex(int kind, int is3D) {
  if (kind < 0 || kind > 2 || (is3D && kind == 2)) return -1;
  return kind + 3 * (is3D ? 1 : 0);
}

// The pointers lead into the record itself, so a copy of the record would still point at the
// arrays of the one it was copied from.
void BindBuffers() {
  VertexBatch& b = DeviceCore().vertexBatch;
  b.Buffers[0] = b.Untextured2D;
  b.Buffers[1] = b.Textured2D;
  b.Buffers[2] = b.TwoTexture2D;
  b.Buffers[3] = b.Shared3D;
  b.Buffers[4] = b.Shared3D;
}

// Binds on first use, so a flush that comes before SetupDeviceDefaults still gets a pointer. Null
// when the current kind and 3-D flag name no format.
uint8_t* BufferStart() {
  VertexBatch& b = DeviceCore().vertexBatch;
  if (!b.Buffers[0]) BindBuffers();
  int f = FormatIndex(b.Kind, b.Is3D);
  return f < 0 ? nullptr : b.Buffers[f];
}

// The z of 0 and rhw of 1 of every 2-D vertex, and the opaque white specular
// of the two-texture vertices, are written once here instead of per draw.
void PrefillArrays() {
  // Code that fills room from AppendBatchVertices may leave these fields out. AddBatchVertices
  // copies whole vertices over them, so its 2-D callers must supply the same constants, or their
  // values stay in the array for later draws.
  VertexBatch& b = DeviceCore().vertexBatch;
  for (int i = 0; i < kBatchFormats[0].capacity; ++i) {
    auto* v = reinterpret_cast<BatchVertex2D*>(b.Untextured2D) + i;
    v->z = 0.0f;
    v->rhw = 1.0f;
  }
  for (int i = 0; i < kBatchFormats[1].capacity; ++i) {
    auto* v = reinterpret_cast<BatchVertex2DTex*>(b.Textured2D) + i;
    v->z = 0.0f;
    v->rhw = 1.0f;
  }
  for (int i = 0; i < kBatchFormats[2].capacity; ++i) {
    auto* v = reinterpret_cast<BatchVertex2DTwoTex*>(b.TwoTexture2D) + i;
    v->z = 0.0f;
    v->rhw = 1.0f;
    v->specular = 0xFFFFFFFFu;
  }
}

struct FlushRequest : MainThreadRequest {};

// Passes 0 because it already runs on the main thread; passing 1 would queue another request
// instead of drawing.
int RunFlushRequest(MainThreadRequest*) { return FlushVertexBatch(0); }

// Vertices per primitive for the types that can be cut between primitives. 0 marks strips and
// fans, whose primitives share vertices.
int ListUnit(plat::D3DPRIMITIVETYPE type) {
  switch (type) {
    case plat::D3DPT_POINTLIST: return 1;
    case plat::D3DPT_LINELIST: return 2;
    case plat::D3DPT_TRIANGLELIST: return 3;
    default: return 0;
  }
}

// The mode must be 0..2, which the caller checks, since it indexes the table directly. The
// anisotropic row has a linear mip filter because Direct3D 9 has no anisotropic one.
DWORD Filter(int mode, int which) {
  // MAG, MIN, MIP by draw filter mode at device set-up.
  static constexpr DWORD kFilters[3][3] = {
      {plat::D3DTEXF_POINT, plat::D3DTEXF_POINT, plat::D3DTEXF_POINT},
      {plat::D3DTEXF_LINEAR, plat::D3DTEXF_LINEAR, plat::D3DTEXF_LINEAR},
      {plat::D3DTEXF_ANISOTROPIC, plat::D3DTEXF_ANISOTROPIC, plat::D3DTEXF_LINEAR},
  };
  return kFilters[mode][which];
}

uint32_t AmbientWord() {
  const float* a = StateCache().Ambient;
  auto byte = [](float f) { return static_cast<uint32_t>(static_cast<int>(f * 255.0f)) & 0xFF; };
  return byte(a[3]) << 24 | byte(a[0]) << 16 | byte(a[1]) << 8 | byte(a[2]);
}

}  // namespace

// Leftover vertices of a list are ignored: 7 vertices make 2 triangles. The guards for strips and
// fans keep a small n from turning into a huge unsigned count.
plat::UINT BatchPrimitiveCount(plat::D3DPRIMITIVETYPE type, int n) {
  switch (type) {
    case plat::D3DPT_POINTLIST: return static_cast<plat::UINT>(n);
    case plat::D3DPT_LINELIST: return static_cast<plat::UINT>(n / 2);
    case plat::D3DPT_LINESTRIP: return n > 0 ? static_cast<plat::UINT>(n - 1) : 0;
    case plat::D3DPT_TRIANGLELIST: return static_cast<plat::UINT>(n / 3);
    case plat::D3DPT_TRIANGLESTRIP:
    case plat::D3DPT_TRIANGLEFAN: return n > 1 ? static_cast<plat::UINT>(n - 2) : 0;
    default: return 0;
  }
}

uint32_t BatchFvf(int kind, int is3D) {
  int f = FormatIndex(kind, is3D);
  return f < 0 ? 0 : kBatchFormats[f].fvf;
}

int FlushVertexBatch(int fromLoadingThread) {
  if (fromLoadingThread) {
    // The request lives on this stack frame, so nothing may use it after the call returns.
    FlushRequest request{};
    request.function = &RunFlushRequest;
    return RequestMainThreadCall(&request);
  }
  plat::IDirect3DDevice9* device = DeviceCore().d3d.Device;
  if (!device) return -1;
  VertexBatch& b = DeviceCore().vertexBatch;
  int n = b.Count;
  // Emptied before the calls below, so that a flush entered again from one of them finds nothing
  // and can't draw the same vertices twice; n keeps the count for this draw.
  b.Count = 0;
  b.WritePointer = BufferStart();
  // The batch is already empty here, so vertices pending at quit, or while drawing is suppressed,
  // are dropped and the result is still 0.
  if (n <= 0 || WindowCore().run.quit) return 0;
  BeginSceneIfNeeded();
  if (StateCache().DrawSuppressed) return 0;
  int f = FormatIndex(b.Kind, b.Is3D);
  if (f < 0) return 0;
  RenderStateCache& c = StateCache();
  if (c.Fvf != kBatchFormats[f].fvf) {
    c.Fvf = kBatchFormats[f].fvf;
    // Setting an FVF replaces the device's vertex declaration, so the cached declaration no longer
    // describes the device and has to be forgotten.
    c.VertexDeclaration = nullptr;
    device->SetFVF(kBatchFormats[f].fvf);
  }
  // The batch's 3-D vertices are already in world space. The draw runs with an identity world
  // matrix, and the matrix of the draw settings goes back to the device afterwards.
  if (b.Is3D) SetDeviceWorldMatrix(&kIdentityMatrix);
  // Direct3D is done with the array when this call returns, so the next vertices may overwrite it
  // from the start. The call also clears stream source 0, which code drawing from a vertex buffer
  // has to set again.
  device->DrawPrimitiveUP(b.PrimitiveType, BatchPrimitiveCount(b.PrimitiveType, n), b.Buffers[f],
                          static_cast<plat::UINT>(kBatchFormats[f].stride));
  if (b.Is3D) SetDeviceWorldMatrix(&DeviceCore().drawSettings.World);
  return 0;
}

int FlushPendingVertices() { return FlushVertexBatch(0); }

void SwitchBatchKind(int kind) {
  VertexBatch& b = DeviceCore().vertexBatch;
  // Pending vertices of another kind, or 3-D ones, are drawn first. Those of the same 2-D kind are
  // discarded by the reset below, which is why a caller who wants them drawn flushes beforehand.
  if (b.Count > 0 && (b.Kind != kind || b.Is3D)) FlushVertexBatch(0);
  b.Kind = kind;
  b.Is3D = 0;
  b.Count = 0;
  b.WritePointer = BufferStart();
}

// The batch never holds more than its capacity less one; a draw that can
// never fit is refused instead of written past the array.
void* AppendBatchVertices(int is3D, plat::D3DPRIMITIVETYPE type, int kind, int count) {
  int f = FormatIndex(kind, is3D);
  if (f < 0 || count <= 0 || count >= kBatchFormats[f].capacity) return nullptr;
  VertexBatch& b = DeviceCore().vertexBatch;
  if (!b.Buffers[0]) BindBuffers();
  bool same = b.Is3D == (is3D ? 1 : 0) && b.PrimitiveType == type && b.Kind == kind;
  // Reaching the capacity exactly also flushes: with 4096 slots, 4000 pending vertices and 96 new
  // ones don't go together, while 95 would.
  if (!same || b.Count + count >= kBatchFormats[f].capacity) {
    // A negative result means there is no device; the pending vertices then stay where they are
    // and the caller gets null.
    if (b.Count > 0 && FlushVertexBatch(0) < 0) return nullptr;
    b.Count = 0;
  }
  // An empty batch takes over the format of the new draw and rewinds, so callers that only zero
  // Count need not reset WritePointer.
  if (b.Count == 0) {
    b.Is3D = is3D ? 1 : 0;
    b.Kind = kind;
    b.PrimitiveType = type;
    b.WritePointer = b.Buffers[f];
  }
  // The vertices count as pending from here on although they aren't written yet. The caller must
  // fill all of them before anything can flush.
  void* at = b.WritePointer;
  b.Count += count;
  b.WritePointer += static_cast<ptrdiff_t>(count) * kBatchFormats[f].stride;
  return at;
}

int AddBatchVertices(int is3D, plat::D3DPRIMITIVETYPE type, int kind, const void* vertices, int count) {
  int f = FormatIndex(kind, is3D);
  if (f < 0 || count < 0 || (count > 0 && !vertices)) return -1;
  int stride = kBatchFormats[f].stride;
  int unit = ListUnit(type);
  int most = kBatchFormats[f].capacity - 1;
  // A strip or fan can't be cut without repeating vertices, so one that is too long is refused
  // before anything is copied.
  if (unit == 0 && count > most) return -1;
  // Keeps each cut between two primitives. For textured 2-D triangles 2339 becomes 2337, so 6000
  // vertices go in as 2337, 2337 and 1326.
  if (unit > 0) most -= most % unit;
  const auto* from = static_cast<const uint8_t*>(vertices);
  while (count > 0) {
    int n = count < most ? count : most;
    void* at = AppendBatchVertices(is3D, type, kind, n);
    // Earlier chunks of the same call stay queued or drawn, so -1 doesn't mean that nothing was
    // taken.
    if (!at) return -1;
    std::memcpy(at, from, static_cast<size_t>(n) * stride);
    from += static_cast<ptrdiff_t>(n) * stride;
    count -= n;
  }
  return 0;
}

void SetupDeviceDefaults() {
  plat::IDirect3DDevice9* device = DeviceCore().d3d.Device;
  if (!device) return;
  RenderStateCache& c = StateCache();
  DrawSettings& ds = DeviceCore().drawSettings;
  VertexBatch& b = DeviceCore().vertexBatch;

  BindBuffers();
  PrefillArrays();
  // 0 is no valid Direct3D address mode and stands for a sampler nobody has set. It must be
  // replaced before the loop below sends the modes to the device.
  for (auto& stage : ds.AddressModes)
    for (int& mode : stage)
      if (mode == 0) mode = plat::D3DTADDRESS_CLAMP;

  for (int s = 0; s < kCachedSamplers; ++s) {
    auto st = static_cast<DWORD>(s);
    device->SetSamplerState(st, plat::D3DSAMP_ADDRESSU, static_cast<DWORD>(ds.AddressModes[0][s]));
    device->SetSamplerState(st, plat::D3DSAMP_ADDRESSV, static_cast<DWORD>(ds.AddressModes[1][s]));
    device->SetSamplerState(st, plat::D3DSAMP_ADDRESSW, static_cast<DWORD>(ds.AddressModes[2][s]));
    SamplerCache& sc = c.Samplers[s];
    // Only these three modes have a table row; with another one the filters already in the cache
    // are sent.
    if (c.FilterMode >= 0 && c.FilterMode <= 2) {
      sc.MagFilter = static_cast<int32_t>(Filter(c.FilterMode, 0));
      sc.MinFilter = static_cast<int32_t>(Filter(c.FilterMode, 1));
      sc.MipFilter = static_cast<int32_t>(Filter(c.FilterMode, 2));
    }
    device->SetSamplerState(st, plat::D3DSAMP_MAGFILTER, static_cast<DWORD>(sc.MagFilter));
    device->SetSamplerState(st, plat::D3DSAMP_MINFILTER, static_cast<DWORD>(sc.MinFilter));
    device->SetSamplerState(st, plat::D3DSAMP_MIPFILTER, static_cast<DWORD>(sc.MipFilter));
    sc.MaxAnisotropy = 1;
  }

  // SetRenderState takes a DWORD, so the fog distances are passed as the bit patterns of floats,
  // not as converted integers.
  const std::pair<plat::D3DRENDERSTATETYPE, DWORD> states[] = {
      {plat::D3DRS_CULLMODE, plat::D3DCULL_NONE},
      {plat::D3DRS_LIGHTING, plat::TRUE},
      {plat::D3DRS_SHADEMODE, plat::D3DSHADE_FLAT},
      {plat::D3DRS_DITHERENABLE, plat::FALSE},
      {plat::D3DRS_SPECULARENABLE, plat::TRUE},
      {plat::D3DRS_AMBIENTMATERIALSOURCE, plat::D3DMCS_MATERIAL},
      {plat::D3DRS_NORMALIZENORMALS, plat::TRUE},
      {plat::D3DRS_FOGENABLE, plat::FALSE},
      {plat::D3DRS_FOGVERTEXMODE, plat::D3DFOG_NONE},
      {plat::D3DRS_FOGCOLOR, 0},
      {plat::D3DRS_FOGSTART, 0x00000000u},  // 0.0f
      {plat::D3DRS_FOGEND, 0x3F800000u},    // 1.0f
  };
  for (const auto& [state, value] : states) device->SetRenderState(state, value);
  // The material is read back from the device, so the cache starts from what is really in effect.
  device->GetMaterial(&c.Material);

  c.Stage = StageStateBlock{};
  for (StageRecord& r : c.Stage.Stages) {
    r.Texture.texture = nullptr;
    r.ResultToTemp = 0;
    r.TexCoordIndex = 0;
    r.AlphaArg1 = plat::D3DTA_TEXTURE;
    r.AlphaArg2 = plat::D3DTA_DIFFUSE;
    r.AlphaOp = plat::D3DTOP_DISABLE;
    r.ColorArg1 = plat::D3DTA_TEXTURE;
    r.ColorArg2 = plat::D3DTA_DIFFUSE;
    r.ColorOp = plat::D3DTOP_DISABLE;
  }

  int width, height;
  GetDeviceScreenSize(&width, &height);
  c.Viewport = plat::D3DVIEWPORT9{0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0.0f, 1.0f};
  for (auto*& target : c.RenderTargets) target = nullptr;
  c.RenderTargets[0] = DeviceCore().d3d.BackBuffer;
  b.DrawColor = 0xFFFFFFFFu;
  c.BlendImageParams[0] = -1;
  c.AlphaTestOverrideFunc = -1;
  c.AlphaTestOverrideRef = 0;
  for (int s = 0; s < kCachedSamplers; ++s) {
    c.Samplers[s].AddressU = ds.AddressModes[0][s];
    c.Samplers[s].AddressV = ds.AddressModes[1][s];
    c.Samplers[s].AddressW = ds.AddressModes[2][s];
  }
  c.ZEnable = 1;
  c.ZWrite = 0;
  c.ZFunc = plat::D3DCMP_LESSEQUAL;
  c.DepthBias = 0;
  c.FillMode = plat::D3DFILL_SOLID;
  c.CullMode = static_cast<int>(CullFace::None);
  // This and the specular, lighting and fog values below repeat the render states sent above.
  // Change both places together, or the cache will misreport the device.
  c.ShadeMode = plat::D3DSHADE_FLAT;
  c.ColorModulateKey = c.AlphaModulateKey = c.TextureAlphaKey = c.ImageAlphaTestKey = 0;
  c.BlendMode = kBlendModeNone;
  // Marked dirty so that the commit at the end runs unless PrepareDraw has cleared the marks by
  // then.
  c.BlendDirty = 1;
  c.TexturesDirty = 0;
  c.DrawSuppressed = 0;
  c.SpecularEnable = 1;
  c.Lighting = 1;
  c.FilterMode = kFilterSetDirectly;  // the next draw applies its own
  c.Anisotropy = 1;
  c.FogEnable = 0;
  c.FogMode = static_cast<int>(FogFalloff::None);
  c.FogColor = 0;
  c.FogStart = 0.0f;
  c.FogEnd = 1.0f;
  c.InScene = 0;
  c.DrawTexture = nullptr;
  c.BlendTexture = nullptr;
  c.BlendImageKind = BlendImageUse::Ratio;
  // Resets the batch without drawing, so vertices queued before set-up are lost.
  b.Count = 0;
  b.Is3D = 0;
  b.Kind = kBatchTextured;
  b.WritePointer = b.Buffers[kBatchTextured];

  ReapplyDeviceStates();
  BeginSceneIfNeeded();
  PrepareDraw(nullptr, nullptr, 0);
  if (c.BlendDirty || c.TexturesDirty) CommitBlendState(1, nullptr, 0);
  // (A single point vertex at (0, 0) was queued here by tradition; nothing
  // needs it, and it would be drawn into the first frame.)
}

int RestoreDeviceStates() {
  plat::IDirect3DDevice9* device = DeviceCore().d3d.Device;
  if (!device) return -1;
  RenderStateCache& c = StateCache();
  DrawSettings& ds = DeviceCore().drawSettings;
  device->SetRenderState(plat::D3DRS_DITHERENABLE, plat::FALSE);
  // Nearly every setter below receives the value the cache already holds, so Force is raised to
  // have it sent anyway. The only early return lies before this line, so Force can't stay raised.
  c.Force = 1;
  c.DrawTexture = nullptr;
  // Pending vertices are dropped, not drawn. AppendBatchVertices rewinds WritePointer when it
  // finds Count at 0.
  DeviceCore().vertexBatch.Count = 0;

  SetBlendKeys(c.BlendMode, c.TextureAlphaKey, c.ImageAlphaTestKey);
  SetColorFromFactorKey(c.ColorFromFactorKey);
  SetCullModeCached(c.CullMode);
  SetTextureFilterMode(c.FilterMode);
  SetShadeModeCached(c.ShadeMode);
  SetMaxAnisotropyCached(c.Anisotropy);
  SetCullModeCached(c.CullMode);
  for (int s = 0; s < kCachedSamplers; ++s) {
    SetTextureAddressU(c.Samplers[s].AddressU, s);
    SetTextureAddressV(c.Samplers[s].AddressV, s);
    SetTextureAddressW(c.Samplers[s].AddressW, s);
  }
  for (int s = 0; s < kStageRecords; ++s) {
    // Worked on as a copy, so the setter isn't handed a pointer into the cache record it may be
    // writing. The matrices, material and lights below are copied for the same reason.
    TextureTransformCache t = c.TextureTransforms[s];
    SetTextureTransformCached(s, t.Enabled, t.Matrix);
  }
  SetFogEnableCached(c.FogEnable);
  SetFogModeCached(c.FogMode);
  SetFogColorCached(c.FogColor);
  SetFogStartEnd(c.FogStart, c.FogEnd);
  SetFogDensity(c.FogDensity);
  SetZEnableCached(c.ZEnable);
  SetZWriteCached(c.ZWrite);
  SetZFuncCached(c.ZFunc);
  SetDepthBiasCached(c.DepthBias);
  SetFillModeCached(c.FillMode);

  Matrix4x4 world = ds.World, view = ds.View, projection = ds.Projection, viewport = ds.Viewport;
  SetWorldMatrix(&world);
  SetViewMatrix(&view);
  SetDeviceProjection(&projection);
  SetViewportMatrix(&viewport);

  SetMaterialCached(plat::D3DMATERIAL9(c.Material));
  SetSpecularCached(c.SpecularEnable);
  SetDiffuseSourceCached(c.DiffuseFromVertex);
  SetSpecularSourceCached(c.SpecularFromVertex);
  SetAmbientColor(AmbientWord());
  SetLightingCached(c.Lighting);
  for (int i = 0; i < kCachedLights; ++i) {
    // Direct3D light types start at 1, so type 0 is a slot that was never filled and there is
    // nothing to send.
    if (c.Lights[i].Type == 0) continue;
    plat::D3DLIGHT9 light = c.Lights[i];
    SetLightCached(i, light);
    SetLightEnableCached(i, c.LightEnabled[i]);
  }

  const int* a = ds.DrawArea;
  SetViewportRect(a[0], a[1], a[2], a[3]);
  SetScissorRectCached(plat::RECT{a[0], a[1], a[2], a[3]});

  ResetTexCoordIndices();
  CommitBlendState(1, nullptr, 0);
  ReapplyDeviceStates();
  // Lowered only after the blend commit and the reapplied states, which have to be forced as well.
  c.Force = 0;
  return 0;
}

}  // namespace zt
