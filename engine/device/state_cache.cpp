/*
 * Keeps a copy of the Direct3D 9 device's state, so that setting an unchanged value costs little.
 * A typical setter checks for a device, compares with the cache, draws the pending vertex batch
 * under the old state, then stores and sends the new value. Blend, alpha-test and texture choices
 * are only recorded and marked dirty, for CommitBlendState to apply. Lights, material and fog go
 * to shader constants too. ReapplyDeviceStates sets Force, which turns most comparisons off, and
 * feeds the cached values back through the setters. A grid drawer that sends its own index strips
 * closes the code.
 */
#include "engine/device/state_cache.h"

#include <cstring>

#include "engine/base/log.h"
#include "engine/device/device_core.h"
#include "engine/device/direct3d.h"
#include "engine/device/draw_commit.h"
#include "engine/device/draw_settings.h"
#include "engine/device/present.h"
#include "engine/device/shader_constants.h"
#include "engine/device/transforms.h"
#include "engine/device/vertex_batch.h"

namespace zt {

namespace {

using plat::D3DRENDERSTATETYPE;
using plat::DWORD;

bool Forced() { return StateCache().Force != 0; }
// Collected vertices belong to the state they were added under, so a setter that needs this calls
// it before it changes anything.
void Flush() { FlushVertexBatch(0); }

int Send(D3DRENDERSTATETYPE state, DWORD value) {
  return plat::FAILED(D3DDevice()->SetRenderState(state, value)) ? -1 : 0;
}

// Render states are DWORDs, and Direct3D expects float-valued ones as their bit pattern: 1.0f goes
// out as 0x3F800000, not as 1.
DWORD FloatBits(float f) {
  DWORD bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// The cached-setter rule for one render state: without a device the given
// result; an unchanged value (unless forced) costs nothing; otherwise the
// batch is drawn, the value stored and sent. A failed call gives -1 where
// the caller reports failures.
template <class T>
int CachedRenderState(T& cached, T value, D3DRENDERSTATETYPE state, DWORD sent, int noDevice, bool reportFailure) {
  if (!D3DDevice()) return noDevice;
  if (!Forced() && cached == value) return 0;
  Flush();
  // The cache holds the caller's value while the device gets sent, which may be a translation of
  // it, as with the cull mode. Comparisons are therefore between caller values.
  cached = value;
  int result = Send(state, sent);
  return reportFailure ? result : 0;
}

// A key: recorded, the blend state marked dirty.
int Key(int& cached, int value) {
  if (!D3DDevice()) return -1;
  if (!Forced() && cached == value) return 0;
  Flush();
  cached = value;
  StateCache().BlendDirty = 1;
  return 0;
}

// Writes vertex-shader bool constants starting at register first. Without programmable shaders no
// shader would read them, so the call does nothing.
void SetBools(int first, const plat::BOOL* values, int count) {
  if (!StateCache().ProgrammableShadersInUse) return;
  SetShaderConstants(&DeviceCore().shaderConstants, kVertexBoolConstants, 0, first, values, count, 1);
}

plat::D3DSAMPLERSTATETYPE AddressState(int which) {
  return which == 0 ? plat::D3DSAMP_ADDRESSU : which == 1 ? plat::D3DSAMP_ADDRESSV : plat::D3DSAMP_ADDRESSW;
}

int32_t& AddressOf(SamplerCache& s, int which) {
  return which == 0 ? s.AddressU : which == 1 ? s.AddressV : s.AddressW;
}

// which: 0 U, 1 V, 2 W, 3 all three.
int SetAddress(int which, int mode, int stage) {
  if (!D3DDevice()) return 0;
  if (stage < -1 || stage >= kCachedSamplers) return -1;
  // Stage -1 stands for all cached samplers. So stage 2 with which 1 touches only AddressV of
  // sampler 2, while stage -1 with which 3 covers U, V and W of each sampler.
  int from = stage < 0 ? 0 : stage, to = stage < 0 ? kCachedSamplers - 1 : stage;
  int firstKind = which == 3 ? 0 : which, lastKind = which == 3 ? 2 : which;
  // Returns early only if every address in the range already has the mode; a single different one
  // sends the whole range again.
  if (!Forced()) {
    bool same = true;
    for (int s = from; s <= to; ++s) {
      for (int k = firstKind; k <= lastKind; ++k) same = same && AddressOf(StateCache().Samplers[s], k) == mode;
    }
    if (same) return 0;
  }
  Flush();
  int result = 0;
  for (int s = to; s >= from; --s) {
    for (int k = firstKind; k <= lastKind; ++k) {
      AddressOf(StateCache().Samplers[s], k) = mode;
      result =
          plat::FAILED(D3DDevice()->SetSamplerState(static_cast<DWORD>(s), AddressState(k), static_cast<DWORD>(mode)))
              ? -1
              : 0;
    }
  }
  return result;
}

// A kind that is neither mag nor min falls through to the mip filter, which is why
// SetSamplerFilter checks the kind before it calls this.
int& FilterOf(SamplerCache& s, int kind) {
  return kind == kSamplerMagFilter ? s.MagFilter : kind == kSamplerMinFilter ? s.MinFilter : s.MipFilter;
}

plat::D3DSAMPLERSTATETYPE FilterState(int kind) {
  return kind == kSamplerMagFilter   ? plat::D3DSAMP_MAGFILTER
         : kind == kSamplerMinFilter ? plat::D3DSAMP_MINFILTER
                                     : plat::D3DSAMP_MIPFILTER;
}

// The stages the draw filter and anisotropy apply to.
int UsedStages() {
  int count = StateCache().Stage.StageCount;
  return count > 4 ? count : 4;
}

// Does not flush; SetTextureFilterMode has done so before its loop. The check per stage keeps a
// mode change from resending filters that already match.
void SetFilterIfNeeded(int stage, int kind, int filter) {
  int& cached = FilterOf(StateCache().Samplers[stage], kind);
  if (cached == filter && !Forced()) return;
  cached = filter;
  D3DDevice()->SetSamplerState(static_cast<DWORD>(stage), FilterState(kind), static_cast<DWORD>(filter));
}

// The 16-bit index strips of one grid: collected in a buffer of 1000
// indices and drawn whenever the next row pair would not fit.
class GridStrips {
 public:
  // Keeps the pointer, not a copy: the vertices must stay valid until the last Draw.
  GridStrips(const void* vertices, int vertexCount) : vertices_(vertices), vertexCount_(vertexCount) {}
  int held() const { return count_; }
  bool Room(int n) const { return count_ + n <= kCapacity; }
  // Has no bounds check of its own. Callers ask Room first or limit the number of columns they
  // put.
  void Put(int index) { indices_[count_++] = static_cast<uint16_t>(index); }
  void Draw() {
    // Fewer than three indices make no triangle, so they are dropped and the buffer starts afresh.
    if (count_ < 3) {
      count_ = 0;
      return;
    }
    if (StateCache().Fvf != kGridFvf || Forced()) {
      StateCache().Fvf = kGridFvf;
      // In Direct3D 9 setting an FVF replaces the vertex declaration. The cached one is cleared,
      // so that the next draw that needs a declaration sets it again.
      StateCache().VertexDeclaration = nullptr;
      D3DDevice()->SetFVF(kGridFvf);
    }
    // A strip of n indices holds n - 2 triangles, so 10 indices draw 8. Vertices and indices are
    // passed straight from memory.
    D3DDevice()->DrawIndexedPrimitiveUP(plat::D3DPT_TRIANGLESTRIP, 0, static_cast<plat::UINT>(vertexCount_),
                                        static_cast<plat::UINT>(count_ - 2), indices_, plat::D3DFMT_INDEX16, vertices_,
                                        kGridStride);
    count_ = 0;
  }

  static constexpr int kCapacity = 1000;
  static constexpr DWORD kGridFvf = plat::D3DFVF_XYZRHW | plat::D3DFVF_DIFFUSE | plat::D3DFVF_TEX1;
  // Bytes per vertex of kGridFvf: 16 for the position with RHW, 4 for the diffuse colour and 8 for
  // one texture coordinate pair. It must change together with the format.
  static constexpr plat::UINT kGridStride = 28;

 private:
  const void* vertices_;
  int vertexCount_;
  uint16_t indices_[kCapacity];
  int count_ = 0;
};

}  // namespace

// ---------------------------------------------------------------- lighting, samplers

int SetLightingCached(int flag) {
  if (!D3DDevice()) return 0;
  if (!Forced() && StateCache().Lighting == flag) return 0;
  StateCache().Lighting = flag;
  int result = Send(plat::D3DRS_LIGHTING, static_cast<DWORD>(flag));
  // The shader indices depend on the lighting state, so they are chosen again once the cache holds
  // the new flag.
  SelectLightingShaderIndices();
  return result;
}

int SetDeviceLighting(int flag) { return SetLightingCached(flag); }

int SetSamplerFilter(int stage, int kind, int filter) {
  if (!D3DDevice()) return 0;
  if (stage < 0 || stage >= kCachedSamplers) return 0;
  if (kind != kSamplerMagFilter && kind != kSamplerMinFilter && kind != kSamplerMipFilter) return 0;
  int& cached = FilterOf(StateCache().Samplers[stage], kind);
  if (cached != filter) {
    cached = filter;
    D3DDevice()->SetSamplerState(static_cast<DWORD>(stage), FilterState(kind), static_cast<DWORD>(filter));
  }
  // One sampler now differs from the mode set for all of them. Marking this keeps a later
  // SetTextureFilterMode with the former mode from being skipped as unchanged.
  StateCache().FilterMode = kFilterSetDirectly;
  return 0;
}

int SetSamplerMaxAnisotropy(int stage, int value) {
  if (!D3DDevice()) return 0;
  if (stage < 0 || stage >= kCachedSamplers) return 0;
  SamplerCache& s = StateCache().Samplers[stage];
  if (s.MaxAnisotropy != value) {
    s.MaxAnisotropy = value;
    D3DDevice()->SetSamplerState(static_cast<DWORD>(stage), plat::D3DSAMP_MAXANISOTROPY, static_cast<DWORD>(value));
  }
  // SetMaxAnisotropyCached stores nothing below 1, so -1 matches no value it has set and its next
  // call goes through the stages again.
  StateCache().Anisotropy = -1;
  return 0;
}

void ResetTexCoordIndices() {
  if (!D3DDevice()) return;
  // Gives stage n coordinate set n. ReapplyStageBasics uses another assignment and caches it, so
  // the difference is noticed here.
  for (int n = 0; n < kStageRecords; ++n) {
    int32_t& cached = StateCache().Stage.Stages[n].TexCoordIndex;
    if (cached == n && !Forced()) continue;
    cached = n;
    D3DDevice()->SetTextureStageState(static_cast<DWORD>(n), plat::D3DTSS_TEXCOORDINDEX, static_cast<DWORD>(n));
  }
}

int SetTextureFilterMode(int mode) {
  if (!D3DDevice()) return -1;
  if (!Forced() && StateCache().FilterMode == mode) return 0;
  Flush();
  // One row per mode, with the columns mag, min and mip: mode 0 is point sampling, mode 1 linear
  // without mipmaps, mode 2 anisotropic minification with linear mipmaps.
  static constexpr int kFilters[3][3] = {
      {plat::D3DTEXF_POINT, plat::D3DTEXF_POINT, plat::D3DTEXF_NONE},
      {plat::D3DTEXF_LINEAR, plat::D3DTEXF_LINEAR, plat::D3DTEXF_NONE},
      {plat::D3DTEXF_LINEAR, plat::D3DTEXF_ANISOTROPIC, plat::D3DTEXF_LINEAR},
  };
  // Keeps the table lookup in range. A refused mode changes neither the samplers nor FilterMode.
  if (mode < 0 || mode > 2) return -1;
  for (int s = 0, used = UsedStages(); s < used; ++s) {
    SetFilterIfNeeded(s, kSamplerMagFilter, kFilters[mode][0]);
    SetFilterIfNeeded(s, kSamplerMinFilter, kFilters[mode][1]);
    SetFilterIfNeeded(s, kSamplerMipFilter, kFilters[mode][2]);
  }
  StateCache().FilterMode = mode;
  return 0;
}

int SetMaxAnisotropyCached(int value) {
  if (!D3DDevice()) return -1;
  if (!Forced() && StateCache().Anisotropy == value) return 0;
  // One is the lowest anisotropy Direct3D takes, so 0 and negative values are cached and sent as
  // 1.
  if (value < 1) value = 1;
  Flush();
  for (int s = 0, used = UsedStages(); s < used; ++s) {
    int32_t& cached = StateCache().Samplers[s].MaxAnisotropy;
    if (cached == value && !Forced()) continue;
    cached = value;
    D3DDevice()->SetSamplerState(static_cast<DWORD>(s), plat::D3DSAMP_MAXANISOTROPY, static_cast<DWORD>(value));
  }
  StateCache().Anisotropy = value;
  return 0;
}

// ---------------------------------------------------------------- keys

int SetBlendKeys(int blendMode, int textureAlpha, int imageAlphaTest) {
  if (!D3DDevice()) return -1;
  RenderStateCache& c = StateCache();
  if (!Forced() && c.BlendMode == blendMode && c.TextureAlphaKey == textureAlpha &&
      c.ImageAlphaTestKey == imageAlphaTest)
    return 0;
  Flush();
  c.BlendMode = blendMode;
  c.TextureAlphaKey = textureAlpha;
  c.ImageAlphaTestKey = imageAlphaTest;
  c.BlendDirty = 1;
  return 0;
}

int SetColorFromFactorKey(int flag) { return Key(StateCache().ColorFromFactorKey, flag); }
int SetColorModulateKey(int flag) { return Key(StateCache().ColorModulateKey, flag); }
int SetAlphaModulateKey(int flag) { return Key(StateCache().AlphaModulateKey, flag); }

int SetAlphaTestKeys(int function, int reference) {
  if (!D3DDevice()) return -1;
  RenderStateCache& c = StateCache();
  if (!Forced() && c.AlphaTestOverrideFunc == function && c.AlphaTestOverrideRef == reference) return 0;
  Flush();
  c.AlphaTestOverrideFunc = function;
  c.AlphaTestOverrideRef = reference;
  c.BlendDirty = 1;
  return 0;
}

int SetBlendImageKeys(int kind, const int* parameters) {
  if (!D3DDevice()) return -1;
  RenderStateCache& c = StateCache();
  // Null parameters count as zeros. Otherwise both elements are read for each kind, so the array
  // needs two ints even where the kind uses one or none.
  int p0 = parameters ? parameters[0] : 0, p1 = parameters ? parameters[1] : 0;
  const auto use = static_cast<BlendImageUse>(kind);
  // Only the parameters a kind uses are compared: for Ratio, (128, 5) and then (128, 9) is no
  // change. Kinds other than Ratio and Border are never found equal and always mark the blend
  // state dirty.
  bool same = !Forced() && c.BlendImageKind == use &&
              ((use == BlendImageUse::Ratio && c.BlendImageParams[0] == p0) ||
               (use == BlendImageUse::Border && c.BlendImageParams[0] == p0 && c.BlendImageParams[1] == p1));
  if (same) return 0;
  Flush();
  c.BlendImageKind = use;
  if (use == BlendImageUse::Ratio) c.BlendImageParams[0] = p0;
  if (use == BlendImageUse::Border) {
    c.BlendImageParams[0] = p0;
    c.BlendImageParams[1] = p1;
  }
  c.BlendDirty = 1;
  return 0;
}

int SetCurrentTexture(plat::IDirect3DBaseTexture9* texture) {
  if (!D3DDevice()) return -1;
  RenderStateCache& c = StateCache();
  if (!Forced() && c.DrawTexture == texture) return 0;
  Flush();
  // The blend state depends on whether there is a texture, not on which. Going from one texture to
  // another marks only the textures; going to or from null marks the blend state too.
  if ((c.DrawTexture == nullptr) != (texture == nullptr)) c.BlendDirty = 1;
  c.DrawTexture = texture;
  c.TexturesDirty = 1;
  return 0;
}

int SetBlendTextureState(plat::IDirect3DBaseTexture9* texture, int width, int height) {
  if (!D3DDevice()) return -1;
  RenderStateCache& c = StateCache();
  if (!Forced() && c.BlendTexture == texture) return 0;
  Flush();
  if ((c.BlendTexture == nullptr) != (texture == nullptr)) c.BlendDirty = 1;
  c.BlendTexture = texture;
  c.TexturesDirty = 1;
  // The batch keeps the size and its inverse, so a width of 256 gives 0.00390625. Without a
  // texture or with an empty size the old numbers stay, which also avoids a division by zero.
  if (texture && width > 0 && height > 0) {
    DeviceCore().vertexBatch.BlendTextureWidth = static_cast<float>(width);
    DeviceCore().vertexBatch.BlendTextureHeight = static_cast<float>(height);
    DeviceCore().vertexBatch.BlendTextureInvWidth = 1.0f / static_cast<float>(width);
    DeviceCore().vertexBatch.BlendTextureInvHeight = 1.0f / static_cast<float>(height);
  }
  return 0;
}

// ---------------------------------------------------------------- depth and raster

int SetZEnableCached(int flag) {
  // Only a flag of exactly 1 turns the depth test on; the cache keeps the flag as given. Failed
  // device calls are not reported, so -1 means that there is no device.
  return CachedRenderState(StateCache().ZEnable, flag, plat::D3DRS_ZENABLE, flag == 1 ? plat::TRUE : plat::FALSE, -1,
                           false);
}

int SetZWriteCached(int flag) {
  return CachedRenderState(StateCache().ZWrite, flag, plat::D3DRS_ZWRITEENABLE, static_cast<DWORD>(flag), -1, false);
}

int SetZFuncCached(int function) {
  return CachedRenderState(StateCache().ZFunc, function, plat::D3DRS_ZFUNC, static_cast<DWORD>(function), -1, false);
}

// Takes the float's bits and compares them as an integer, so 0.0f and -0.0f count as different
// values.
int SetDepthBiasCached(uint32_t floatBits) {
  if (!D3DDevice()) return -1;
  if (!Forced() && StateCache().DepthBias == floatBits) return 0;
  Flush();
  StateCache().DepthBias = floatBits;
  Send(plat::D3DRS_DEPTHBIAS, floatBits);
  return 0;
}

int SetFillModeCached(int mode) {
  return CachedRenderState(StateCache().FillMode, mode, plat::D3DRS_FILLMODE, static_cast<DWORD>(mode), -1, false);
}

int SetShadeModeCached(int mode) {
  // Unlike the depth setters, this gives 0 without a device and -1 when the device call fails.
  return CachedRenderState(StateCache().ShadeMode, mode, plat::D3DRS_SHADEMODE, static_cast<DWORD>(mode), 0, true);
}

int SetCullModeCached(int mode) {
  const auto face = static_cast<CullFace>(mode);
  // Modes other than None and Clockwise send D3DCULL_CCW. The mode is cached untranslated, so
  // ReapplyDeviceStates can pass it through here again.
  DWORD cull = face == CullFace::None        ? plat::D3DCULL_NONE
               : face == CullFace::Clockwise ? plat::D3DCULL_CW
                                             : plat::D3DCULL_CCW;
  return CachedRenderState(StateCache().CullMode, mode, plat::D3DRS_CULLMODE, cull, 0, false);
}

int SetSpecularCached(int flag) {
  return CachedRenderState(StateCache().SpecularEnable, flag, plat::D3DRS_SPECULARENABLE, static_cast<DWORD>(flag), 0,
                           true);
}

int SetDiffuseSourceCached(int fromVertex) {
  // D3DMCS_COLOR1 is the vertex's diffuse colour; with 0 the colour comes from the material set by
  // SetMaterialCached.
  DWORD source = fromVertex ? plat::D3DMCS_COLOR1 : plat::D3DMCS_MATERIAL;
  return CachedRenderState(StateCache().DiffuseFromVertex, fromVertex, plat::D3DRS_DIFFUSEMATERIALSOURCE, source, 0,
                           true);
}

int SetSpecularSourceCached(int fromVertex) {
  // D3DMCS_COLOR2 is the vertex's specular colour, the counterpart of COLOR1 for diffuse.
  DWORD source = fromVertex ? plat::D3DMCS_COLOR2 : plat::D3DMCS_MATERIAL;
  return CachedRenderState(StateCache().SpecularFromVertex, fromVertex, plat::D3DRS_SPECULARMATERIALSOURCE, source, 0,
                           true);
}

// ---------------------------------------------------------------- lights and material

int SetAmbientColor(uint32_t argb) {
  if (!D3DDevice()) return 0;
  // There is no comparison here: each call draws the batch and sends the colour.
  Flush();
  float* a = StateCache().Ambient;
  // Alpha is the top byte of argb but the last element of the array. 0xFF804020 gives about 0.502,
  // 0.251, 0.125 and 1.0. The array is filled before the constants are updated.
  a[0] = static_cast<float>((argb >> 16) & 0xFF) / 255.0f;
  a[1] = static_cast<float>((argb >> 8) & 0xFF) / 255.0f;
  a[2] = static_cast<float>(argb & 0xFF) / 255.0f;
  a[3] = static_cast<float>(argb >> 24) / 255.0f;
  UpdateLightColorConstants();
  return Send(plat::D3DRS_AMBIENT, argb);
}

// A light index outside the cache's 256 entries would be sent to the device
// but neither cached nor counted, so that the cache and the device disagree
// from then on: it is refused instead.
int SetLightCached(int index, const plat::D3DLIGHT9& light) {
  if (!D3DDevice()) return 0;
  if (index < 0 || index >= kCachedLights) {
    WriteLogFmt("ライト番号 %d は使用できません", index);
    return -1;
  }
  plat::D3DLIGHT9& cached = StateCache().Lights[index];
  // Compares bytes, so a light must be filled in completely; an undefined field would look like a
  // change.
  if (!Forced() && std::memcmp(&cached, &light, sizeof light) == 0) return 0;
  Flush();
  cached = light;
  // Shader constants exist only for the first kShaderLightSlots lights. Higher ones are still
  // cached and sent to the device.
  if (index < kShaderLightSlots) {
    WriteLightConstants(index);
    UpdateLightColorConstants();
    // The pair reads "has a position" and "is a spot": false, false for a directional light; true,
    // false for a point light; true, true for a spot.
    plat::BOOL kinds[2] = {light.Type == plat::D3DLIGHT_POINT || light.Type == plat::D3DLIGHT_SPOT,
                           light.Type == plat::D3DLIGHT_SPOT};
    // Each light owns three bools, the first being its on switch, which SetLightEnableCached
    // writes. Light 2 therefore has its switch at kBoolLights + 6 and its kind at + 7 and + 8.
    SetBools(kBoolLights + 3 * index + 1, kinds, 2);
  }
  SelectLightingShaderIndices();
  return plat::FAILED(D3DDevice()->SetLight(static_cast<DWORD>(index), &light)) ? -1 : 0;
}

int SetLightEnableCached(int index, int enable) {
  if (!D3DDevice()) return 0;
  if (index < 0 || index >= kCachedLights) {
    WriteLogFmt("ライト番号 %d は使用できません", index);
    return -1;
  }
  RenderStateCache& c = StateCache();
  // Only exactly 1 switches a light on; other values switch it off.
  int flag = enable == 1 ? 1 : 0;
  if (!Forced() && c.LightEnabled[index] == flag) return 0;
  Flush();
  c.LightEnabled[index] = static_cast<uint8_t>(flag);
  if (flag && index > c.MaxLightIndex) c.MaxLightIndex = index;
  // Switching off the highest light searches downwards for the next one on: with 0, 3 and 5 on,
  // turning 5 off gives 3. The search stops above 0, so a result of 0 does not tell whether light
  // 0 is on.
  if (!flag && index == c.MaxLightIndex) {
    int highest = 0;
    for (int i = index - 1; i > 0; --i) {
      if (c.LightEnabled[i]) {
        highest = i;
        break;
      }
    }
    c.MaxLightIndex = highest;
  }
  // Comes after LightEnabled and MaxLightIndex are up to date, and before the shader indices are
  // chosen again.
  UpdateLightColorConstants();
  if (index < kShaderLightSlots) {
    plat::BOOL on = flag;
    SetBools(kBoolLights + 3 * index, &on, 1);
  }
  SelectLightingShaderIndices();
  return plat::FAILED(D3DDevice()->LightEnable(static_cast<DWORD>(index), flag)) ? -1 : 0;
}

int SetMaterialCached(const plat::D3DMATERIAL9& material) {
  if (!D3DDevice()) return 0;
  if (!Forced() && std::memcmp(&StateCache().Material, &material, sizeof material) == 0) return 0;
  Flush();
  StateCache().Material = material;
  // Three registers: diffuse, specular, and the specular power in the first component of the
  // third. Vertex and pixel shaders get the same three, each at its own register number.
  float registers[3][4] = {{material.Diffuse.r, material.Diffuse.g, material.Diffuse.b, material.Diffuse.a},
                           {material.Specular.r, material.Specular.g, material.Specular.b, material.Specular.a},
                           {material.Power, 0.0f, 0.0f, 0.0f}};
  SetShaderConstants(&DeviceCore().shaderConstants, kVertexFloatConstants, 0, kRegMaterial, registers, 3, 1);
  SetShaderConstants(&DeviceCore().shaderConstants, kPixelFloatConstants, 0, kRegPixelMaterial, registers, 3, 1);
  // Called after the cached material has been replaced, so that the light colours do not lag
  // behind it.
  UpdateLightColorConstants();
  return plat::FAILED(D3DDevice()->SetMaterial(&material)) ? -1 : 0;
}

// ---------------------------------------------------------------- address modes, texture transforms

int SetTextureAddressU(int mode, int stage) { return SetAddress(0, mode, stage); }
int SetTextureAddressV(int mode, int stage) { return SetAddress(1, mode, stage); }
int SetTextureAddressW(int mode, int stage) { return SetAddress(2, mode, stage); }
int SetTextureAddressUVW(int mode, int stage) { return SetAddress(3, mode, stage); }

int SetTextureTransformCached(int stage, int enable, const Matrix4x4& matrix) {
  if (!D3DDevice()) return 0;
  const auto* m = reinterpret_cast<const plat::D3DMATRIX*>(&matrix);
  // Stage -1 sets stages 0 to 3 without comparing anything, so it is also the way to bring all
  // four to a known state.
  if (stage == -1) {
    Flush();
    for (int s = 0; s < 4; ++s) {
      auto st = static_cast<DWORD>(s);
      if (enable == 1) {
        D3DDevice()->SetTextureStageState(st, plat::D3DTSS_TEXTURETRANSFORMFLAGS, plat::D3DTTFF_COUNT3);
        D3DDevice()->SetTransform(static_cast<plat::D3DTRANSFORMSTATETYPE>(plat::D3DTS_TEXTURE0 + s), m);
      } else {
        D3DDevice()->SetTextureStageState(st, plat::D3DTSS_TEXTURETRANSFORMFLAGS, plat::D3DTTFF_DISABLE);
      }
      // The matrix is cached even when the transform is switched off, though the device is not
      // given it then.
      StateCache().TextureTransforms[s] = {enable, matrix};
    }
    return 0;
  }
  if (stage < 0 || stage >= kStageRecords) return 0;
  TextureTransformCache& cached = StateCache().TextureTransforms[stage];
  // A stage that is off and stays off needs nothing, whatever the matrix. This holds while Force
  // is set, too.
  if (cached.Enabled == 0 && enable == 0) return 0;
  if (!Forced() && cached.Enabled == enable && std::memcmp(&cached.Matrix, &matrix, sizeof matrix) == 0) return 0;
  Flush();
  auto st = static_cast<DWORD>(stage);
  if (enable == 1) {
    // The flag is sent only when the stage was not on already, so animating the matrix of an
    // active stage costs one device call.
    if (cached.Enabled != 1 || Forced())
      D3DDevice()->SetTextureStageState(st, plat::D3DTSS_TEXTURETRANSFORMFLAGS, plat::D3DTTFF_COUNT3);
    D3DDevice()->SetTransform(static_cast<plat::D3DTRANSFORMSTATETYPE>(plat::D3DTS_TEXTURE0 + stage), m);
  } else {
    D3DDevice()->SetTextureStageState(st, plat::D3DTSS_TEXTURETRANSFORMFLAGS, plat::D3DTTFF_DISABLE);
  }
  cached = {enable, matrix};
  return 0;
}

// ---------------------------------------------------------------- fog

int SetFogEnableCached(int flag) {
  int result =
      CachedRenderState(StateCache().FogEnable, flag, plat::D3DRS_FOGENABLE, static_cast<DWORD>(flag), 0, true);
  // Runs even when the flag was unchanged; ApplyFogEnableSetting compares beforehand and so avoids
  // this work.
  SelectLightingShaderIndices();
  return result;
}

int SetFogModeCached(int mode) {
  if (!D3DDevice()) return 0;
  if (!Forced() && StateCache().FogMode == mode) return 0;
  Flush();
  const auto falloff = static_cast<FogFalloff>(mode);
  // One bool per falloff and a last one for any fog at all: Exp gives false, true, false, true.
  plat::BOOL kinds[4] = {falloff == FogFalloff::Linear, falloff == FogFalloff::Exp, falloff == FogFalloff::Exp2,
                         falloff != FogFalloff::None};
  SetBools(kBoolFog, kinds, 4);
  StateCache().FogMode = mode;
  SelectLightingShaderIndices();
  return Send(plat::D3DRS_FOGVERTEXMODE, static_cast<DWORD>(mode));
}

int SetFogColorCached(plat::D3DCOLOR color) {
  return CachedRenderState(StateCache().FogColor, color, plat::D3DRS_FOGCOLOR, color, 0, true);
}

int SetFogStartEnd(float start, float end) {
  if (!D3DDevice()) return 0;
  Flush();
  RenderStateCache& c = StateCache();
  // Start and end are compared separately, so that moving one sends one render state. The fog
  // constants are rewritten after each change, once the cache holds it.
  if (c.FogStart != start || Forced()) {
    c.FogStart = start;
    Send(plat::D3DRS_FOGSTART, FloatBits(start));
    WriteFogConstants();
  }
  if (c.FogEnd != end || Forced()) {
    c.FogEnd = end;
    Send(plat::D3DRS_FOGEND, FloatBits(end));
    WriteFogConstants();
  }
  return 0;
}

int SetFogDensity(float density) {
  if (!D3DDevice()) return 0;
  if (!Forced() && StateCache().FogDensity == density) return 0;
  Flush();
  StateCache().FogDensity = density;
  // Follows the store to the cache; as with start and end, shaders get the density through
  // constants and the fixed pipeline through the render state.
  WriteFogConstants();
  return Send(plat::D3DRS_FOGDENSITY, FloatBits(density));
}

// ---------------------------------------------------------------- viewport and scissor

int SetViewportCached(const plat::D3DVIEWPORT9& viewport) {
  if (!D3DDevice()) return -1;
  const plat::D3DVIEWPORT9& v = StateCache().Viewport;
  // Only the rectangle is compared. A viewport that differs just in MinZ or MaxZ counts as
  // unchanged.
  if (!Forced() && v.X == viewport.X && v.Y == viewport.Y && v.Width == viewport.Width && v.Height == viewport.Height)
    return 0;
  if (!Forced()) Flush();
  EndSceneIfInScene();
  plat::HRESULT hr = D3DDevice()->SetViewport(&viewport);
  if (plat::FAILED(hr)) {
    WriteLogFmt("ビューポートのセットに失敗しました ErrorCode %x", static_cast<unsigned>(hr));
    return -1;
  }
  // Stored only after the device accepted it, so a refused viewport is tried again at the next
  // call instead of passing as unchanged.
  StateCache().Viewport = viewport;
  return 0;
}

int SetViewportRect(int x1, int y1, int x2, int y2) {
  plat::D3DVIEWPORT9 v{};
  v.X = static_cast<DWORD>(x1);
  v.Y = static_cast<DWORD>(y1);
  // The right and bottom edges are exclusive: (10, 20) to (110, 70) is 100 wide and 50 high. x2
  // and y2 must not be less than x1 and y1, as a negative difference would wrap to a huge DWORD.
  v.Width = static_cast<DWORD>(x2 - x1);
  v.Height = static_cast<DWORD>(y2 - y1);
  v.MinZ = 0.0f;
  v.MaxZ = 1.0f;
  return SetViewportCached(v);
}

int SetScissorRectCached(const plat::RECT& rect) {
  if (!D3DDevice()) return -1;
  const plat::RECT& r = StateCache().Scissor;
  if (!Forced() && r.left == rect.left && r.top == rect.top && r.right == rect.right && r.bottom == rect.bottom)
    return 0;
  // Pending vertices are drawn while the old rectangle still clips them.
  if (!Forced()) Flush();
  EndSceneIfInScene();
  D3DDevice()->SetScissorRect(&rect);
  StateCache().Scissor = rect;
  return 0;
}

// ---------------------------------------------------------------- doors

int ApplyFogEnableSetting() {
  if (StateCache().FogEnable != DeviceCore().drawSettings.FogEnable)
    SetFogEnableCached(DeviceCore().drawSettings.FogEnable);
  return 0;
}

int SetDeviceLight(int index, int enable, const plat::D3DLIGHT9* light) {
  if (!D3DDevice()) return 0;
  if (index < 0 || index >= kCachedLights) {
    WriteLogFmt("ライト番号 %d は使用できません", index);
    return -1;
  }
  // The values go in before the light is switched on, so it never shines with those of an earlier
  // light. Switching off, or passing null, leaves the stored values alone.
  if (enable == 1 && light) SetLightCached(index, *light);
  SetLightEnableCached(index, enable);
  return 0;
}

int SetDeviceSpecular(int flag) { return SetSpecularCached(flag); }
// Null is refused here, because the cached setter takes a reference.
int SetDeviceMaterial(const plat::D3DMATERIAL9* material) { return material ? SetMaterialCached(*material) : -1; }
int SetDiffuseFromVertex(int flag) { return SetDiffuseSourceCached(flag); }
int SetSpecularFromVertex(int flag) { return SetSpecularSourceCached(flag); }
int SetDeviceCullMode(int mode) { return SetCullModeCached(mode); }
int SetDeviceShadeMode(int mode) { return SetShadeModeCached(mode); }
int SetDeviceZEnable(int flag) { return SetZEnableCached(flag); }
int SetDeviceZWrite(int flag) { return SetZWriteCached(flag); }
int SetDeviceZFunc(int function) { return SetZFuncCached(function); }
int SetDeviceDepthBias(uint32_t floatBits) { return SetDepthBiasCached(floatBits); }
int SetDeviceFillMode(int mode) { return SetFillModeCached(mode); }

int SetDeviceAlphaTest(int function, int reference) { return SetAlphaTestKeys(function, reference); }

int SetDeviceTextureAddress(int modeU, int modeV, int modeW, int stage) {
  SetTextureAddressU(modeU, stage);
  SetTextureAddressV(modeV, stage);
  return SetTextureAddressW(modeW, stage);
}

int SetDeviceTextureTransform(int enable, const Matrix4x4* matrix, int stage) {
  // A matrix is needed even to switch a transform off; with null nothing happens.
  if (!D3DDevice() || !matrix) return 0;
  StateCache().ModelTransformFlag = 1;
  return SetTextureTransformCached(stage, enable, *matrix);
}

// ---------------------------------------------------------------- blocks and re-application

int SetStageStateBlock(const StageStateBlock* block, int texturesOnly) {
  Flush();
  RenderStateCache& c = StateCache();
  // Null takes the installed block out of use; its contents stay in the cache but BlockInstalled
  // says not to use them.
  if (!block) {
    c.BlockInstalled = 0;
    return 0;
  }
  // The block is copied, so the caller's may go away afterwards. Both dirty marks are set so that
  // the commit below applies the whole of it.
  c.InstalledBlock = *block;
  c.InstalledTexturesOnly = texturesOnly;
  c.BlockInstalled = 1;
  c.BlendDirty = 1;
  c.TexturesDirty = 1;
  CommitBlendState(1, nullptr, 0);
  return 0;
}

int SetUserDrawState(const StageStateBlock* block, int texturesOnly, int graphHandles) {
  Flush();
  int result = CommitBlendState(graphHandles, block, texturesOnly);
  // The block was handed to this one commit and is not installed. The marks make the next commit
  // put the regular blend and texture state back over it.
  StateCache().BlendDirty = 1;
  StateCache().TexturesDirty = 1;
  return result;
}

// Clears only the cache, without device calls or releases. It is for moments when the device's
// bindings can no longer be relied on: null matches no real object, so the next bind is sent.
void ForgetDeviceBindings() {
  RenderStateCache& c = StateCache();
  c.VertexShader = nullptr;
  c.PixelShader = nullptr;
  c.VertexDeclaration = nullptr;
  c.Fvf = 0;
  c.StreamBuffer = nullptr;
  c.IndexBuffer = nullptr;
  for (auto*& target : c.RenderTargets) target = nullptr;
}

int ReapplyStageBasics() {
  if (!D3DDevice()) return -1;
  if (!Forced()) Flush();
  RenderStateCache& c = StateCache();
  plat::IDirect3DDevice9* d = D3DDevice();
  for (int s = 0; s < 4; ++s) {
    d->SetSamplerState(static_cast<DWORD>(s), plat::D3DSAMP_ADDRESSU, static_cast<DWORD>(c.Samplers[s].AddressU));
    d->SetSamplerState(static_cast<DWORD>(s), plat::D3DSAMP_ADDRESSV, static_cast<DWORD>(c.Samplers[s].AddressV));
  }
  // Stages 0 and 3 read coordinate set 0, stages 1 and 2 set 1. The cache takes the same numbers,
  // so that ResetTexCoordIndices knows what to undo.
  static constexpr int kCoordIndices[4] = {0, 1, 1, 0};
  for (int s = 0; s < 4; ++s) {
    d->SetTextureStageState(static_cast<DWORD>(s), plat::D3DTSS_TEXCOORDINDEX, static_cast<DWORD>(kCoordIndices[s]));
    c.Stage.Stages[s].TexCoordIndex = kCoordIndices[s];
  }
  // D3DTSS_RESULTARG is sent only where the device offers the temporary register. The cached flag
  // follows, so that later commits start from D3DTA_CURRENT.
  if (DeviceCore().d3d.TextureStageTempRegister) {
    for (int s = 0; s < 4; ++s) {
      d->SetTextureStageState(static_cast<DWORD>(s), plat::D3DTSS_RESULTARG, plat::D3DTA_CURRENT);
      c.Stage.Stages[s].ResultToTemp = 0;
    }
  }
  d->SetRenderState(plat::D3DRS_SHADEMODE, static_cast<DWORD>(c.ShadeMode));
  d->SetRenderState(plat::D3DRS_LIGHTING, static_cast<DWORD>(c.Lighting));
  // The device culls nothing here; the cache keeps its mode, which the
  // re-application sends next.
  d->SetRenderState(plat::D3DRS_CULLMODE, plat::D3DCULL_NONE);
  d->SetRenderState(plat::D3DRS_DITHERENABLE, plat::FALSE);
  static constexpr float kVertexBasics[4] = {0.0f, 1.0f, 0.0f, 0.0f};
  static constexpr float kPixelBasics[4] = {0.0f, 0.5f, 1.0f, 2.0f};
  SetShaderConstants(&DeviceCore().shaderConstants, kVertexFloatConstants, 0, kRegConstants, kVertexBasics, 1, 1);
  SetShaderConstants(&DeviceCore().shaderConstants, kPixelFloatConstants, 0, kRegConstants, kPixelBasics, 1, 1);
  // Leaves the device without shaders. The declaration is forgotten with the vertex shader, and
  // the pointers must be null for the next bind of the same shader to be sent.
  if (c.VertexShader || Forced()) {
    d->SetVertexShader(nullptr);
    c.VertexShader = nullptr;
    c.VertexDeclaration = nullptr;
  }
  if (c.PixelShader || Forced()) {
    d->SetPixelShader(nullptr);
    c.PixelShader = nullptr;
  }
  // No device call goes with these. Clearing them makes the next draw set its format and buffers
  // again, whatever the device holds.
  c.Fvf = 0;
  c.StreamBuffer = nullptr;
  c.IndexBuffer = nullptr;
  return 0;
}

void ReapplyDeviceStates() {
  if (!D3DDevice()) return;
  RenderStateCache& c = StateCache();
  // From here to the reset at the end the setters take equal values as changes. An early return in
  // between would leave Force on and defeat the cache from then on.
  c.Force = 1;
  // A temporary copy, since the setter takes a reference and writes the cache: without it, source
  // and target would be the same object.
  SetViewportCached(plat::D3DVIEWPORT9(c.Viewport));
  SetScissorRectCached(plat::RECT(c.Scissor));
  SetCurrentTexture(c.DrawTexture);
  // Has to precede the cull mode below, because it sends D3DCULL_NONE without changing the cache.
  ReapplyStageBasics();
  SetTextureFilterMode(c.FilterMode);
  CommitBlendState(1, nullptr, 0);
  SetZEnableCached(c.ZEnable);
  SetZWriteCached(c.ZWrite);
  SetZFuncCached(c.ZFunc);
  SetDepthBiasCached(c.DepthBias);
  SetFillModeCached(c.FillMode);
  SetCullModeCached(c.CullMode);
  SetShadeModeCached(c.ShadeMode);
  SetMaterialCached(plat::D3DMATERIAL9(c.Material));
  SetSpecularCached(c.SpecularEnable);
  SetDiffuseSourceCached(c.DiffuseFromVertex);
  SetSpecularSourceCached(c.SpecularFromVertex);
  // Pushes the stored constants after the setters above have written theirs, so that the device
  // receives the final values.
  PushShaderConstantImage(&DeviceCore().shaderConstants);
  c.Force = 0;
}

// A row pair too wide for the index buffer (500 columns or more) is drawn
// in pieces of columns that overlap by one, each a strip of its own, instead
// of writing past the buffer.
int DrawVertexGridStrips(int columns, const void* vertices, int rows) {
  if (!D3DDevice()) return 0;
  if (columns < 2 || rows < 2 || !vertices) return -1;
  // 16-bit indices reach 65,536 vertices.
  if (static_cast<int64_t>(columns) * rows > 65536) return -1;
  Flush();
  GridStrips strips(vertices, columns * rows);
  // (1000 - 2) / 2 = 499 columns, that is 998 indices for a full piece.
  constexpr int kWidest = (GridStrips::kCapacity - 2) / 2;  // columns of one row pair that fit with the join
  for (int r = 0; r + 1 < rows; ++r) {
    // Each column takes two indices and a join two more: 499 columns need exactly 1000, 500 would
    // need 1002.
    if (2 * columns + 2 > GridStrips::kCapacity) {
      strips.Draw();
      // Pieces advance by 498, so neighbours share a column and no gap opens between them. With
      // 1200 columns they cover 0 to 498, 498 to 996 and 996 to 1199.
      for (int first = 0; first + 1 < columns; first += kWidest - 1) {
        int last = first + kWidest < columns ? first + kWidest : columns;
        for (int k = first; k < last; ++k) {
          strips.Put((r + 1) * columns + k);
          strips.Put(r * columns + k);
        }
        strips.Draw();
      }
      continue;
    }
    // Without room for a whole row pair the held strip is drawn first, and the new one starts
    // without a join.
    if (!strips.Room(2 * columns + 2)) {
      strips.Draw();
    } else if (strips.held() > 0) {
      // Together with the repeat put after the previous pair this makes triangles without area,
      // which carry the strip to the next row. A 3 x 3 grid gives 3 0 4 1 5 2, 2 6, 6 3 7 4 8 5.
      // The two extra indices keep the count even, so the triangles' facing does not flip.
      strips.Put((r + 1) * columns);  // the joining repeat
    }
    for (int k = 0; k < columns; ++k) {
      strips.Put((r + 1) * columns + k);
      strips.Put(r * columns + k);
    }
    // Left out after the last pair, since nothing follows to be joined.
    if (r + 2 < rows) strips.Put(r * columns + columns - 1);  // repeat of the last index
  }
  // Draws what the last pairs left in the buffer. After wide rows it is already empty, and Draw
  // then does nothing.
  strips.Draw();
  return 0;
}

}  // namespace zt
