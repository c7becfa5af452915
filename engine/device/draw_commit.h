// The draw-state commit. Every Direct3D draw passes through PrepareDraw,
// which compares what the draw needs (the draw settings, its flag word and
// texture) with the render-state cache and calls the cached setters only
// where they differ. What blend mode, blend graph, brightness, alpha channel
// and alpha test mean for the device is decided in one place,
// CommitBlendState, from two tables: the blend modes and the ready-made
// texture-stage programs (stage rows).
#pragma once

#include <cstdint>

#include "engine/device/render_state.h"

namespace zt {

// One row per blend mode (kBlendModeNone to kBlendModeRevSub, device_api.h).
constexpr int kBlendModeCount = kBlendModeRevSub + 1;

// How a blend mode's stage program treats the draw colour.
enum class StageKind : int16_t {
  Plain = 0,
  TowardWhite = 1,    // faded toward white
  InvertedColor = 2,  // the colour inverted
  ColorX4 = 3,        // colour x diffuse x 4
};

struct BlendModeRow {
  int16_t DestBlend;  // -1 leaves the device value
  int16_t SrcBlend;
  StageKind Kind;
  int16_t BlendOp;
};
extern const BlendModeRow BlendModeTable[kBlendModeCount];

// A ready-made stage program: its stage count and eight stage records (the
// record after the last used stage disables colour and alpha).
struct StageRow {
  int Count;
  StageRecord Stages[kStageRecords];
};
constexpr int kStageRowCount = 144;
// Row = variant + 3 x (alpha-modulate key + 2 x (colour-modulate key + 2 x
// (blend column + 3 x stage kind))).
const StageRow& GetStageRow(int variant, int alphaModulate, int colorModulate, int blendColumn, int kind);

// PrepareDraw flag word.
enum PrepareDrawFlag : uint32_t {
  kDrawTransparent = 0x0001,
  kDrawKeepAlphaTest = 0x0002,
  kDrawGouraud = 0x0008,
  kDrawModulateColor = 0x0020,
  kDrawModulateAlpha = 0x0040,
  kDrawFog = 0x0080,
  kDrawKeepBlendKeys = 0x0100,
  kDrawLighting = 0x0200,
  kDrawSpecular = 0x0400,
  kDraw3DDepth = 0x0800,
  kDrawAddressModes = 0x1000,
  kDrawKeepShaders = 0x2000,
  kDrawCullMode = 0x4000,
};

// descriptor: the sixteen creation-flag bytes of the drawn image (byte 1
// alpha channel, byte 7 alpha test), or null.
void PrepareDraw(const uint8_t* descriptor, plat::IDirect3DBaseTexture9* texture, uint32_t flags);
// graphHandles: the block's texture fields are graph handles. -1 without a
// device or with nothing to do.
int CommitBlendState(int graphHandles, const StageStateBlock* block, int texturesOnly);
int SetRenderTargetCached(plat::IDirect3DSurface9* surface, int slot);
uint32_t MakeDrawDiffuseColor();
// The brightness from a colour word's low 24 bits (0xRRGGBB): the text
// drawing's edge and text colours.
void SetBrightnessFromColor(uint32_t color);
// -1 when the blend graph is not a live graph or is smaller than width x height.
int CheckBlendGraphSize(int width, int height);

}  // namespace zt
