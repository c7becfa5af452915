// The draw settings: everything a draw takes from the current state rather
// than from its arguments (the draw target and area, blending, depth, fog,
// filter and address modes, brightness, the matrices, material and lights).
// The public setters write them; the draw path brings the render-state cache
// into line with them at every draw. The software rasteriser reads its draw
// area, blend mode and brightness from here too.
#pragma once

#include <cstdint>

#include "engine/device/device_api.h"
#include "engine/device/render_state.h"
#include "engine/image/memimg.h"
#include "engine/math/math_api.h"
#include "engine/window/window_state.h"
#include "platform/d3d9/d3d9.h"

namespace zt {

// A colour or blend parameter held to 0..255.
constexpr int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

constexpr int kDrawTargetSlots = 16;

struct DrawSettings {
  void (*GraphRestoreCallback)();  // kept by the reset
  // Slot 0 is the draw target (a screen pseudo-handle or a drawable graph);
  // slots 1..15 the extra render targets of programmable-shader drawing.
  int DrawTargets[kDrawTargetSlots];
  int ZBufferGraph;  // drawable graph whose depth surface is the depth buffer; anything else means none
  int BlendGraphOffset[2];
  int DrawArea[4];  // x1, y1, x2, y2 (x2, y2 exclusive)
  float DrawAreaF[4];
  int TargetWidth, TargetHeight;
  // (The camera and projection settings of the camera code follow here.)
  int Depth2D[4];  // Z switch, Z write, Z function (D3DCMPFUNC), depth bias (float bits), for 2-D draws
  int Depth3D[4];  // the same for 3-D draws
  int FillMode;
  CullFace CullMode;
  int AddressModes[3][8];  // U, V, W of stages 0..7 (D3DTEXTUREADDRESS)
  int FogEnable;
  FogFalloff FogMode;
  uint32_t FogColor;
  float FogStart, FogEnd;
  float Depth2DValue;  // z of 2-D vertices
  DrawFilter FilterMode;
  int MaxAnisotropy;
  int BlendMode;
  int BlendParam;  // 0..255
  int BlendGraph;  // -1 none
  int BlendBorderParam, BlendBorderRange;
  int AlphaTestFunc;  // a comparison or kAlphaTestAuto
  int AlphaTestRef;
  int SpecularOff;
  uint8_t Brightness[4];  // blue, green, red; the fourth byte is not read
  int ColorFromFactor;
  // (The graph creation settings of the graph code are interleaved here.)
  int AlwaysUseParam;  // the draw colour's alpha is the blend parameter in mode 0 too
  // Draws modulate by the brightness even when it is white (the text sets
  // it while an edged string alternates edge and glyph colours: a white
  // glyph would otherwise switch the texture stages and flush the batch at
  // every character).
  int ModulateWhite;
  // The no-vertical-sync flag, the 320 x 240 emulation flag and the in-flip
  // flag are DeviceCore().graphics.NoVSyncWait, WindowCore().screenMode.Emulate320x240 and
  // WindowCore().screenMode.InFlip, where the window code reads them.
  int DrawingSuppressed;  // setters and draws return at once
  int DrawAreaEmpty;      // the draw area has no width or no height: draws do nothing
  Matrix4x4 World, View, Projection;
  Matrix4x4 Viewport;          // clip space to screen pixels about the projection centre
  Matrix4x4 DrawAreaViewport;  // clip space to the pixels of the draw area
  Matrix4x4 DrawAreaMatrix;    // its inverse: the last factor of the device projection
  int TextureTransformOn;
  Matrix4x4 TextureTransform;
  int CombinedStale;  // the combined matrices of the camera code need rebuilding
  // Lighting (the light code owns the lights themselves).
  int LightingOff;
  int MaterialDirty;
  plat::D3DMATERIAL9 Material;
  int MaterialDiffuseSwitch;   // 0: the diffuse colour comes from the vertices
  int MaterialSpecularSwitch;  // 0: the specular colour comes from the vertices
  int LightsChanged;
  // The draw area as last requested, set again after a device reset.
  int RequestedDrawArea[4];
};
// The instance is DeviceCore().drawSettings (device_core.h).

// What the draw-state code needs of a graph handle. The graph records answer
// it through the table below; without one every graph handle is invalid.
struct GraphDrawInfo {
  int ready;     // no loading job owns it
  int drawable;  // made as a draw target
  int width, height;
  plat::IDirect3DBaseTexture9* texture;  // of the first piece; null when not held in textures
  int textureWidth, textureHeight;
  plat::IDirect3DSurface9* targetSurface;  // the first piece's multisample target, else its level 0
  int multisampled;                        // targetSurface is resolved into the texture
  plat::IDirect3DSurface9* depthSurface;   // the first piece's depth-stencil surface, or null
  MEMIMG* image;                           // the software image view
};

struct GraphAccess {
  // 0 with the graph's facts for a live graph handle, else -1.
  int (*query)(int graph, GraphDrawInfo* info);
  // Copies a multisample target into the graph's texture.
  void (*resolveRenderTarget)(int graph);
  // The 8 x 8 opaque white texture that untextured draws of the colour x 4
  // modes sample (made on first use); null while it cannot be made.
  plat::IDirect3DBaseTexture9* (*whiteTexture)();
};
void SetGraphAccess(const GraphAccess& access);
const GraphAccess& GetGraphAccess();
// -1 unless the handle names a live graph.
int QueryGraph(int graph, GraphDrawInfo* info);

// Zeroes the block and gives the fields of the draw target, area, depth,
// fog, filter, blend and matrices their defaults (graphics start; the camera
// and light code complete the reset).
void InitDrawSettings();
// The first draw target and the software target as the window code asks them.
int CurrentDrawTarget();

int SetBlendImage(int graph, int kind, const int* parameters);
FloatColor BuildFloatColor(float red, float green, float blue, float alpha);
// After a device reset: the draw target selected again, slots 1 and up unbound.
void ReselectDrawTarget();
void BindRenderTargetSlots();

}  // namespace zt
