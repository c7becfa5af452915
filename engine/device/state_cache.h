// The cached setters of the render-state cache (render_state.h). A setter
// compares with the cache and makes no device call when nothing changes;
// before a real change it draws the vertex batch; under the force flag it
// sends without comparing. Key setters only record and mark the blend state
// dirty: CommitBlendState turns the keys into device state at the next draw.
// Without a device the setters do nothing and answer 0 or -1 (as listed).
//
// The light, material, ambient and fog setters also write the fixed-function
// emulation constants of the engine's shaders (constant set 0; register
// layout in transforms.h).
#pragma once

#include <cstdint>

#include "engine/device/render_state.h"
#include "engine/math/math_api.h"

namespace zt {

// Sampler filter kinds of SetSamplerFilter.
constexpr int kSamplerMagFilter = 16;
constexpr int kSamplerMinFilter = 17;
constexpr int kSamplerMipFilter = 18;

// Lighting (no batch flush); then the lighting shader indices. 0 without a device.
int SetLightingCached(int flag);
int SetDeviceLighting(int flag);
// A single sampler's filter or anisotropy set directly (no flush); the next
// draw applies its filter mode again.
int SetSamplerFilter(int stage, int kind, int filter);
int SetSamplerMaxAnisotropy(int stage, int value);
void ResetTexCoordIndices();
// Mode 0 point, 1 bilinear, 2 anisotropic on the used stages; other modes -1.
int SetTextureFilterMode(int mode);
int SetMaxAnisotropyCached(int value);

// Keys (-1 without a device).
int SetBlendKeys(int blendMode, int textureAlpha, int imageAlphaTest);
int SetColorFromFactorKey(int flag);
int SetAlphaTestKeys(int function, int reference);
int SetColorModulateKey(int flag);
int SetAlphaModulateKey(int flag);
int SetBlendImageKeys(int kind, const int* parameters);
int SetCurrentTexture(plat::IDirect3DBaseTexture9* texture);
int SetBlendTextureState(plat::IDirect3DBaseTexture9* texture, int width, int height);

int SetZEnableCached(int flag);  // the device gets TRUE only for 1
int SetZWriteCached(int flag);
int SetZFuncCached(int function);
int SetDepthBiasCached(uint32_t floatBits);
int SetFillModeCached(int mode);
int SetShadeModeCached(int mode);
int SetCullModeCached(int mode);  // 0 none, 2 clockwise, anything else counter-clockwise
int SetSpecularCached(int flag);
int SetDiffuseSourceCached(int fromVertex);
int SetSpecularSourceCached(int fromVertex);
int SetAmbientColor(uint32_t argb);
// Index 0..255; anything else is refused with -1 (logged).
int SetLightCached(int index, const plat::D3DLIGHT9& light);
int SetLightEnableCached(int index, int enable);
int SetMaterialCached(const plat::D3DMATERIAL9& material);
// Stage 0..7, or -1 for all eight; any other stage -1.
int SetTextureAddressU(int mode, int stage);
int SetTextureAddressV(int mode, int stage);
int SetTextureAddressW(int mode, int stage);
int SetTextureAddressUVW(int mode, int stage);
// Stage -1: stages 0..3 at once, without comparing.
int SetTextureTransformCached(int stage, int enable, const Matrix4x4& matrix);
int SetFogEnableCached(int flag);
int SetFogModeCached(int mode);
int SetFogColorCached(plat::D3DCOLOR color);
int SetFogStartEnd(float start, float end);
int SetFogDensity(float density);
int SetViewportCached(const plat::D3DVIEWPORT9& viewport);
int SetViewportRect(int x1, int y1, int x2, int y2);
int SetScissorRectCached(const plat::RECT& rect);

// Doors for model drawing, the light, mask and filter code.
int ApplyFogEnableSetting();
int SetDeviceLight(int index, int enable, const plat::D3DLIGHT9* light);
int SetDeviceSpecular(int flag);
int SetDeviceMaterial(const plat::D3DMATERIAL9* material);
int SetDiffuseFromVertex(int flag);
int SetSpecularFromVertex(int flag);
int SetDeviceCullMode(int mode);
int SetDeviceShadeMode(int mode);
int SetDeviceZEnable(int flag);
int SetDeviceZWrite(int flag);
int SetDeviceZFunc(int function);
int SetDeviceDepthBias(uint32_t floatBits);
int SetDeviceFillMode(int mode);
int SetDeviceAlphaTest(int function, int reference);
int SetDeviceTextureAddress(int modeU, int modeV, int modeW, int stage);
int SetDeviceTextureTransform(int enable, const Matrix4x4* matrix, int stage);

// A block installed in place of the state built from the keys (null removes
// it); its texture fields are graph handles.
int SetStageStateBlock(const StageStateBlock* block, int texturesOnly);
// The caller's block committed once; the next ordinary draw builds its own.
int SetUserDrawState(const StageStateBlock* block, int texturesOnly, int graphHandles);
int ReapplyStageBasics();
void ReapplyDeviceStates();
// A grid of columns x rows pre-transformed vertices (28 bytes each,
// row-major) as one joined triangle strip.
int DrawVertexGridStrips(int columns, const void* vertices, int rows);

// The cache forgets the device's shaders, declaration, FVF, buffers and
// render targets (a new device has none of the old objects bound).
void ForgetDeviceBindings();

}  // namespace zt
