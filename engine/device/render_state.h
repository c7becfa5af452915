// The render-state cache: the engine's mirror of the Direct3D device state.
// Every state change goes through a cached setter (state_cache.h), which
// sends only real changes and draws the vertex batch first, so that batched
// vertices are drawn with the state they were queued under. Device creation,
// presentation, the read lock and the reset use the first fields.
#pragma once

#include <cstdint>

#include "engine/device/device_api.h"
#include "engine/math/math_api.h"
#include "platform/d3d9/d3d9.h"

namespace zt {

struct ScreenReadLock {
  int Active;                              // a read lock is open
  plat::IDirect3DSurface9* TempSurface;    // system-memory copy made for the read, or null
  plat::IDirect3DSurface9* LockedSurface;  // the surface locked directly, or null
};

// A user callback with its value.
struct DeviceUserCallback {
  void (*function)(void* data);
  void* data;
};

// The draw settings' face culling, fog falloff and texture filter. The
// cache below keeps the same numbers in plain ints, since its setters also
// take values straight from callers and mark states set another way.
enum class CullFace : int { None = 0, CounterClockwise = 1, Clockwise = 2 };
enum class FogFalloff : int { None = kFogNone, Exp = kFogExp, Exp2 = kFogExp2, Linear = kFogLinear };
enum class DrawFilter : int {
  Point = kDrawFilterPoint,
  Bilinear = kDrawFilterBilinear,
  Anisotropic = kDrawFilterAnisotropic
};
// What the blend image's parameters mean.
enum class BlendImageUse : int { Ratio = 0, Border = 1 };
constexpr int kFilterSetDirectly = 3;  // the cache's filter mode after SetSamplerFilter

constexpr int kStageRecords = 8;
constexpr int kCachedSamplers = 8;
constexpr int kCachedLights = 256;
constexpr int kRenderTargetSlots = 16;
// A 16-bit stage argument or operation of -1, and a 32-bit field of -1, leave
// the device's value as it is.
constexpr int16_t kKeepStageValue = -1;
constexpr int32_t kKeepState = -1;

// The texture of a stage record: a texture, or in a block whose caller says
// so a graph handle whose first texture is meant. Pointer-wide either way.
union StageTexture {
  plat::IDirect3DBaseTexture9* texture;
  intptr_t graph;
};

struct StageRecord {
  StageTexture Texture;
  int32_t TexCoordIndex;  // -1 leaves it
  int32_t ResultToTemp;   // -1 leaves it, 0 D3DTA_CURRENT, other D3DTA_TEMP
  int16_t AlphaArg1, AlphaArg2, AlphaOp;
  int16_t ColorArg1, ColorArg2, ColorOp;
};

// The draw state of the blend and texture stages, in the order callers pass
// it (SetStageStateBlock, SetUserDrawState, the stage-row table).
struct StageStateBlock {
  int32_t AlphaTestEnable;   // D3DRS_ALPHATESTENABLE
  int32_t AlphaRef;          // D3DRS_ALPHAREF
  int32_t AlphaFunc;         // D3DRS_ALPHAFUNC
  int32_t AlphaBlendEnable;  // D3DRS_ALPHABLENDENABLE
  uint32_t TextureFactor;    // D3DRS_TEXTUREFACTOR (A8R8G8B8)
  int32_t SrcBlend;          // -1 leaves the device value
  int32_t DestBlend;         // -1 leaves it
  int32_t BlendOp;           // -1 leaves it
  int32_t StageCount;        // stage records in use (0..8)
  StageRecord Stages[kStageRecords];
};

struct SamplerCache {
  int32_t MaxAnisotropy;
  int32_t MagFilter, MinFilter, MipFilter;  // D3DTEXTUREFILTERTYPE
  int32_t AddressU, AddressV, AddressW;     // D3DTEXTUREADDRESS
};

struct TextureTransformCache {
  int32_t Enabled;
  Matrix4x4 Matrix;
};

struct RenderStateCache {
  // BeginScene was called and EndScene not yet.
  int InScene;
  // The programmable pipeline is in use: both shader versions allow it and
  // the engine's test shaders could be made. Decided after every device
  // creation; 0 until the shader set-up decides otherwise.
  int ProgrammableShadersInUse;
  ScreenReadLock ReadLock;
  // Called before the device is released on a loss, and after the graphs
  // were restored on the new device. Nothing in this system sets them.
  DeviceUserCallback DeviceLost;
  DeviceUserCallback DeviceRestored;

  // ---- textures of the next draw
  plat::IDirect3DBaseTexture9* DrawTexture;   // main stage; null for untextured draws
  plat::IDirect3DBaseTexture9* BlendTexture;  // of the blend graph, or null
  // What the device has of the blend and stage states.
  StageStateBlock Stage;
  float TextureFactorConstant[4];  // blue, green, red, alpha / 255: pixel register 5
  // A block installed by SetStageStateBlock replaces the state built from the keys.
  StageStateBlock InstalledBlock;
  int InstalledTexturesOnly;
  int BlockInstalled;

  // ---- samplers
  int FilterMode;  // a DrawFilter; kFilterSetDirectly after a sampler was set directly
  int Anisotropy;  // -1 a sampler was set directly
  SamplerCache Samplers[kCachedSamplers];

  // ---- depth, raster
  int ZEnable;  // the engine's flag: the device gets TRUE only for 1
  int ZWrite;
  int ZFunc;
  uint32_t DepthBias;  // float bits
  TextureTransformCache TextureTransforms[kStageRecords];
  int ModelTransformFlag;  // model code set texture transforms; PrepareDraw switches them off
  int ShadeMode;
  int FillMode;
  int CullMode;  // a CullFace

  // ---- fog
  int FogEnable;
  int FogMode;  // a FogFalloff (D3DFOGMODE has the same numbers)
  plat::D3DCOLOR FogColor;
  float FogStart, FogEnd, FogDensity;

  // ---- lighting
  int Lighting;
  int MaxLightIndex;  // the highest enabled light index, 0 when none
  uint8_t LightEnabled[kCachedLights];
  plat::D3DLIGHT9 Lights[kCachedLights];
  float Ambient[4];  // red, green, blue, alpha / 255
  plat::D3DMATERIAL9 Material;
  int DiffuseFromVertex;
  int SpecularFromVertex;
  int SpecularEnable;

  // ---- blend keys, turned into device state by CommitBlendState
  int ColorModulateKey;
  int AlphaModulateKey;
  int ColorFromFactorKey;
  int BlendMode;
  int TextureAlphaKey;
  int ImageAlphaTestKey;
  int AlphaTestOverrideFunc;  // -1 none
  int AlphaTestOverrideRef;
  BlendImageUse BlendImageKind;
  int BlendImageParams[3];  // Ratio: ratio; Border: border parameter, border range
  int BlendDirty;
  int TexturesDirty;
  // A border blend image with border parameter 255 draws nothing: the batch
  // is discarded while this is set.
  int DrawSuppressed;

  // ---- vertex input and shaders
  plat::IDirect3DVertexShader9* VertexShader;
  plat::IDirect3DPixelShader9* PixelShader;
  plat::IDirect3DVertexDeclaration9* VertexDeclaration;
  uint32_t Fvf;
  plat::IDirect3DVertexBuffer9* StreamBuffer;
  plat::IDirect3DIndexBuffer9* IndexBuffer;

  plat::D3DVIEWPORT9 Viewport;
  plat::RECT Scissor;
  plat::IDirect3DSurface9* RenderTargets[kRenderTargetSlots];

  // Every setter sends without comparing (re-applying the state to a new device).
  int Force;
};
// The instance is DeviceCore().renderState, reached through StateCache()
// (device_core.h).

}  // namespace zt
