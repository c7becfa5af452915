/*
 * Turns the engine's draw settings into Direct3D 9 fixed-function state, sending the device mostly
 * what differs from a cache. PrepareDraw runs before a draw: it sets depth, lighting and similar
 * states, derives the blend keys and calls CommitBlendState. That function takes a stage program
 * from a supplied block, an installed block or the keys, and ApplyProgram compares it with
 * StateCache().Stage and sends the changes. Programs from keys start from rows computed at compile
 * time, to which textures, alpha test and texture factor are added. The setters at the end only
 * store settings, except SetZBufferGraph, which also rebinds the depth surface.
 */
#include "engine/device/draw_commit.h"

#include <array>
#include <cstring>

#include "engine/device/device_core.h"
#include "engine/device/device_hooks.h"
#include "engine/device/direct3d.h"
#include "engine/device/draw_settings.h"
#include "engine/device/graphics_system.h"
#include "engine/device/shader_constants.h"
#include "engine/device/state_cache.h"
#include "engine/device/transforms.h"
#include "engine/device/vertex_batch.h"
#include "engine/window/message_loop.h"
#include "engine/window/window_state.h"

namespace zt {

namespace {

using plat::DWORD;

// Short names for the table rows.
constexpr int16_t DIF = plat::D3DTA_DIFFUSE;
constexpr int16_t CUR = plat::D3DTA_CURRENT;
constexpr int16_t TEX = plat::D3DTA_TEXTURE;
constexpr int16_t TF = plat::D3DTA_TFACTOR;
constexpr int16_t SPEC = plat::D3DTA_SPECULAR;
// A modifier, ORed onto an argument: TEX | INV reads the inverted texture.
constexpr int16_t INV = plat::D3DTA_COMPLEMENT;
constexpr int16_t NONE = kKeepStageValue;
constexpr int16_t DISABLE = plat::D3DTOP_DISABLE;
constexpr int16_t SEL1 = plat::D3DTOP_SELECTARG1;
constexpr int16_t SEL2 = plat::D3DTOP_SELECTARG2;
constexpr int16_t MOD = plat::D3DTOP_MODULATE;
constexpr int16_t MOD2 = plat::D3DTOP_MODULATE2X;
constexpr int16_t MOD4 = plat::D3DTOP_MODULATE4X;
constexpr int16_t ADD = plat::D3DTOP_ADD;
constexpr int16_t SUB = plat::D3DTOP_SUBTRACT;
constexpr int16_t BLEND_DIFFUSE = plat::D3DTOP_BLENDDIFFUSEALPHA;
constexpr int16_t BLEND_FACTOR = plat::D3DTOP_BLENDFACTORALPHA;
constexpr int16_t BLEND_CURRENT = plat::D3DTOP_BLENDCURRENTALPHA;

// An operation and its two arguments; NONE names an argument the program
// leaves as it is.
struct Op {
  int16_t op, a1, a2;
};
// The operation reads only its first argument, so the second is left as it is and costs no device
// call.
constexpr Op Select1(int16_t a) { return {SEL1, a, NONE}; }
constexpr Op Select2(int16_t a) { return {SEL2, NONE, a}; }

// Fills the stages after a program's last one. Both operations are disabled, and the coordinate
// set and result register are marked -1, which ApplyStage does not send.
constexpr StageRecord EndRecord() {
  StageRecord r{};
  r.Texture.texture = nullptr;
  r.TexCoordIndex = -1;
  r.ResultToTemp = -1;
  r.AlphaArg1 = r.AlphaArg2 = r.ColorArg1 = r.ColorArg2 = NONE;
  r.AlphaOp = r.ColorOp = DISABLE;
  return r;
}

// ResultToTemp 0 sends the result to the current register, where the next stage reads it as CUR.
constexpr StageRecord Stage(int coord, Op color, Op alpha) {
  StageRecord r{};
  r.Texture.texture = nullptr;
  r.TexCoordIndex = coord;
  r.ResultToTemp = 0;
  r.ColorOp = color.op;
  r.ColorArg1 = color.a1;
  r.ColorArg2 = color.a2;
  r.AlphaOp = alpha.op;
  r.AlphaArg1 = alpha.a1;
  r.AlphaArg2 = alpha.a2;
  return r;
}

// Every stage starts as an end record, so after the last Add the next stage already switches the
// pipeline off. Add has no bounds check; a row must fit the Stages array.
struct RowBuilder {
  StageRow row{};
  constexpr RowBuilder() {
    row.Count = 0;
    for (StageRecord& r : row.Stages) r = EndRecord();
  }
  constexpr RowBuilder& Add(int coord, Op color, Op alpha) {
    row.Stages[row.Count++] = Stage(coord, color, alpha);
    return *this;
  }
};

// The colour program of the draw texture by stage kind.
constexpr Op TextureColor(StageKind kind, int colorModulate) {
  switch (kind) {
    case StageKind::InvertedColor: return colorModulate ? Op{MOD, TEX | INV, DIF} : Select1(TEX | INV);
    // Modulates with diffuse whatever colorModulate says, because the scaling by 4 is part of the
    // modulate operation.
    case StageKind::ColorX4: return Op{MOD4, TEX, DIF};
    default: return colorModulate ? Op{MOD, TEX, DIF} : Select1(TEX);
  }
}

constexpr StageRow BuildRow(int variant, int am, int cm, int column, StageKind kind) {
  RowBuilder b;
  if (column == 0) {
    // Without texture alpha or alpha test the alpha is the diffuse one alone, and the texture's
    // alpha is ignored.
    Op alpha = variant == 0 ? Select2(DIF) : am ? Op{MOD, TEX, DIF} : Select1(TEX);
    b.Add(0, TextureColor(kind, cm), alpha);
    // Gives colour x alpha + factor x (1 - alpha), with the factor left white by StartProgram. At
    // alpha 0 the result is white, which leaves the target unchanged when multiplied into it.
    if (kind == StageKind::TowardWhite) b.Add(1, Op{BLEND_CURRENT, CUR, TF}, Select1(CUR));
    return b.row;
  }
  if (kind == StageKind::TowardWhite) return b.row;  // never selected
  if (column == 1) {
    // Five stages, with the draw texture sampled in stages 1 and 3; BuildBlendMix therefore binds
    // it to both.
    if (kind == StageKind::ColorX4) {
      b.Add(1, Select1(TEX), Select1(TEX));
      b.Add(0, Op{SUB, CUR, TEX}, Op{SUB, CUR, TEX});
      b.Add(0, Op{MOD, CUR, TF}, Op{MOD, CUR, TF});
      b.Add(0, Op{ADD, CUR, TEX}, Op{ADD, CUR, TEX});
      b.Add(0, Op{MOD4, CUR, DIF}, Op{MOD, CUR, DIF});
      return b.row;
    }
    b.Add(0, Select1(TEX), Select1(TEX));
    // Mixes current x a + texture x (1 - a), where a is the blend parameter over 255. Stage 0
    // holds the blend image, so 255 shows only that image, 0 only the draw graph, and 64 about a
    // quarter of the blend image.
    b.Add(1, Op{BLEND_FACTOR, CUR, TEX}, Op{BLEND_FACTOR, CUR, TEX});
    if (kind == StageKind::InvertedColor) {
      b.Add(0, Op{MOD, CUR | INV, DIF}, Op{MOD, CUR, DIF});
    } else if (cm || am) {
      // One third stage serves colour and alpha together; with neither key set the row ends after
      // two stages.
      b.Add(0, Op{MOD, CUR, DIF}, Op{MOD, CUR, DIF});
    }
    return b.row;
  }
  // Column 2: a blend image of kind 1 (border).
  Op first = kind == StageKind::Plain && variant == 0 && !am && !cm ? Op{MOD, TEX, TF} : Op{ADD, TEX, TF};
  // Stage 0 passes the diffuse colour on and combines the blend image's alpha with the factor's.
  // SoftBorderStages replaces this alpha operation with its own.
  b.Add(0, Select2(DIF), first);
  Op p = TextureColor(kind, cm);
  if (variant == 0) {
    b.Add(1, p, Op{MOD, CUR, DIF});
  } else if (variant == 1) {
    // With texture alpha an extra stage comes first, so the draw texture is sampled in stage 2
    // instead of 1. CommitTexturesOnly and BuildBlendBorder choose the stage to match.
    b.Add(1, Select1(CUR), Op{MOD, SPEC, CUR});
    b.Add(1, p, Op{MOD, TEX, CUR});
    if (am) b.Add(0, Select1(CUR), Op{MOD, DIF, CUR});
  } else {
    b.Add(1, p, Op{MOD, TEX, CUR});
    if (am) b.Add(1, Select1(CUR), Op{MOD, DIF, CUR});
  }
  return b.row;
}

// The index counts variant fastest, then alpha, colour, column and kind, 3 x 2 x 2 x 3 x 4 = 144
// rows. Variant 1, alpha 1, colour 0, column 2, kind 1 lands at 1 + 3 x 21 = 64. GetStageRow must
// use the same formula.
constexpr std::array<StageRow, kStageRowCount> BuildRows() {
  std::array<StageRow, kStageRowCount> rows{};
  for (int kind = 0; kind < 4; ++kind)
    for (int column = 0; column < 3; ++column)
      for (int cm = 0; cm < 2; ++cm)
        for (int am = 0; am < 2; ++am)
          for (int v = 0; v < 3; ++v)
            rows[v + 3 * (am + 2 * (cm + 2 * (column + 3 * kind)))] =
                BuildRow(v, am, cm, column, static_cast<StageKind>(kind));
  return rows;
}

// Worked out by the compiler from the rules above.
constexpr std::array<StageRow, kStageRowCount> kRows = BuildRows();

// The untextured subtract program takes colour and alpha straight from diffuse. Stage 1 stays
// disabled but gets coordinate set 0 and the current register written out.
constexpr StageRow BuildSubtractRow() {
  RowBuilder b;
  b.Add(0, Select1(DIF), Select2(DIF));
  StageRecord& next = b.row.Stages[1];
  next.TexCoordIndex = 0;
  next.ResultToTemp = 0;
  return b.row;
}
constexpr StageRow kSubtractRow = BuildSubtractRow();

plat::IDirect3DBaseTexture9* GraphTexture(intptr_t graph) {
  GraphDrawInfo info{};
  // Handle 0, an unknown graph and one that is not ready all give null, so the stage is left
  // without a texture.
  if (graph == 0 || QueryGraph(static_cast<int>(graph), &info) < 0 || !info.ready) return nullptr;
  return info.texture;
}

void ResolveTextures(StageStateBlock* block, int graphHandles) {
  // The texture field holds either a graph handle or a pointer. The loop replaces handles by
  // pointers in place, so it must run once, and on a private copy of the block.
  if (!graphHandles) return;
  for (StageRecord& r : block->Stages) r.Texture.texture = GraphTexture(r.Texture.graph);
}

void CopyRow(StageStateBlock* program, const StageRow& row) {
  program->StageCount = row.Count;
  // Overwrites the texture pointers with the row's nulls, so a builder has to set its textures
  // after this call.
  std::memcpy(program->Stages, row.Stages, sizeof row.Stages);
}

void SetStageTexture(int stage, plat::IDirect3DBaseTexture9* texture) {
  StageTexture& cached = StateCache().Stage.Stages[stage].Texture;
  if (cached.texture == texture && !StateCache().Force) return;
  cached.texture = texture;
  D3DDevice()->SetTexture(static_cast<DWORD>(stage), texture);
}

// The short path when only the textures changed.
void CommitTexturesOnly() {
  RenderStateCache& c = StateCache();
  // The keys have not changed here, so the stages still have the layout of the last full build;
  // textures go to the same stages that build used.
  if (!c.BlendTexture) {
    SetStageTexture(0, c.DrawTexture);
  } else if (c.BlendImageKind == BlendImageUse::Ratio) {
    SetStageTexture(0, c.BlendTexture);
    SetStageTexture(1, c.DrawTexture);
    SetStageTexture(3, c.DrawTexture);
  } else if (c.BlendImageKind == BlendImageUse::Border) {
    SetStageTexture(0, c.BlendTexture);
    SetStageTexture(c.TextureAlphaKey ? 2 : 1, c.DrawTexture);
  }
  c.TexturesDirty = 0;
}

bool IsModulate(int op) { return op == MOD || op == MOD2 || op == MOD4; }

// What the keys of the cache select, worked out once per build.
struct ProgramKeys {
  int mode;        // blend mode, 0 for one out of range
  StageKind kind;  // of the mode
  bool blending;   // the mode blends with the target
  int column;      // blend-image column: 0 none (or another kind), 1 or 2
  int variant;     // 1 texture alpha, 2 alpha test, 0 neither
  int alphaModulate, colorModulate;
};

ProgramKeys ReadProgramKeys(const RenderStateCache& c) {
  ProgramKeys k{};
  // A mode outside the table falls back to 0 here, since the setter stores the mode unchecked.
  k.mode = c.BlendMode >= 0 && c.BlendMode < kBlendModeCount ? c.BlendMode : 0;
  k.kind = BlendModeTable[k.mode].Kind;
  k.blending = k.mode != kBlendModeNone && k.mode != kBlendModeNoneParam;
  const BlendImageUse use = c.BlendImageKind;
  k.column = !c.BlendTexture ? 0 : use == BlendImageUse::Ratio ? 1 : use == BlendImageUse::Border ? 2 : 0;
  // Texture alpha wins over alpha test. With ZEnable 1 a plain texture also takes the alpha-test
  // variant: AlphaTestFromKeys then rejects alpha 0, and the texture's alpha must reach the test
  // for that.
  k.variant = c.TextureAlphaKey ? 1 : c.ImageAlphaTestKey ? 2 : (c.ZEnable == 1 && !c.BlendTexture) ? 2 : 0;
  k.alphaModulate = c.AlphaModulateKey ? 1 : 0;
  k.colorModulate = c.ColorModulateKey ? 1 : 0;
  return k;
}

// The mode's blend factors and the values every program starts from.
void StartProgram(StageStateBlock* p, const RenderStateCache& c, int mode) {
  const BlendModeRow& row = BlendModeTable[mode];
  p->DestBlend = row.DestBlend;
  p->SrcBlend = row.SrcBlend;
  p->BlendOp = row.BlendOp;
  // With blend operations available this mode becomes target - source x alpha: target 200, source
  // 100 and full alpha give 100. Otherwise the table's factors stand.
  if (mode == kBlendModeSub && DeviceCore().d3d.BlendOpSupported) {
    p->DestBlend = plat::D3DBLEND_ONE;
    p->SrcBlend = plat::D3DBLEND_SRCALPHA;
    p->BlendOp = plat::D3DBLENDOP_REVSUBTRACT;
  }
  p->TextureFactor = 0xFFFFFFFFu;
  // Reference and function are taken from the cache, so a program that leaves alpha test off
  // causes no change to them.
  p->AlphaRef = c.Stage.AlphaRef;
  p->AlphaFunc = c.Stage.AlphaFunc;
  p->AlphaTestEnable = 0;
}

void AlphaTestFromKeys(StageStateBlock* p, const RenderStateCache& c) {
  // The image's own key comes first and drops alpha up to 16, so 17 is the lowest that passes. The
  // depth case drops only alpha 0, which keeps fully clear texels out of the depth buffer.
  if (c.ImageAlphaTestKey) {
    p->AlphaTestEnable = 1;
    p->AlphaRef = 16;
    p->AlphaFunc = plat::D3DCMP_GREATER;
  } else if (c.ZEnable == 1) {
    p->AlphaTestEnable = 1;
    p->AlphaRef = 0;
    p->AlphaFunc = plat::D3DCMP_GREATER;
  }
}

// A texture with alpha blends by it when the mode itself does not blend.
void TextureAlphaFactors(StageStateBlock* p, const RenderStateCache& c, bool blending) {
  // The non-blending modes leave the factors at -1 or set their own, so texture alpha needs the
  // usual source-alpha pair put in.
  if (c.TextureAlphaKey && !blending) {
    p->DestBlend = plat::D3DBLEND_INVSRCALPHA;
    p->SrcBlend = plat::D3DBLEND_SRCALPHA;
  }
}

void BuildUntextured(StageStateBlock* p, RenderStateCache& c, const ProgramKeys& k) {
  // Cleared in every builder that does not set it, since an earlier border of 255 may have left it
  // at 1.
  c.DrawSuppressed = 0;
  if (k.mode == kBlendModeSub) {
    CopyRow(p, kSubtractRow);
  } else {
    RowBuilder b;
    // Same effects as the textured kinds, worked on the diffuse colour. Toward white gives diffuse
    // x alpha + factor x (1 - alpha), with the factor set to white further down.
    Op color = k.kind == StageKind::TowardWhite     ? Op{BLEND_DIFFUSE, DIF, TF}
               : k.kind == StageKind::InvertedColor ? Op{SEL1, DIF | INV, DIF}
               : k.kind == StageKind::ColorX4       ? Op{MOD4, DIF, TEX}
                                                    : Op{SEL2, DIF, DIF};
    b.Add(0, color, Op{SEL2, DIF, DIF});
    b.row.Stages[1] = Stage(0, Op{DISABLE, DIF, DIF}, Op{DISABLE, DIF, DIF});
    CopyRow(p, b.row);
    // The operation is 4 x diffuse x texture, so a white texture stands in as the factor 1:
    // diffuse 50 gives 200, and 64 or more saturates.
    if (k.kind == StageKind::ColorX4) {
      const GraphAccess& access = GetGraphAccess();
      p->Stages[0].Texture.texture = access.whiteTexture ? access.whiteTexture() : nullptr;
    }
  }
  // The other kinds do not read the factor, so the cached value is kept and nothing is sent for
  // it.
  p->TextureFactor = k.kind == StageKind::TowardWhite ? 0xFFFFFFFFu : c.Stage.TextureFactor;
  p->AlphaBlendEnable = k.blending;
  p->StageCount = 1;
  SwitchBatchKind(kBatchUntextured);
}

void BuildTextured(StageStateBlock* p, RenderStateCache& c, const ProgramKeys& k) {
  CopyRow(p, GetStageRow(k.variant, k.alphaModulate, k.colorModulate, 0, static_cast<int>(k.kind)));
  c.DrawSuppressed = 0;
  AlphaTestFromKeys(p, c);
  TextureAlphaFactors(p, c, k.blending);
  p->Stages[0].Texture.texture = c.DrawTexture;
  p->AlphaBlendEnable = c.TextureAlphaKey || k.blending;
  // Swaps the texture's colour for the factor, which is white here, while alpha still comes from
  // the texture: the image's shape is drawn in one colour. Inversion is carried over.
  if (c.ColorFromFactorKey) {
    int16_t& a1 = p->Stages[0].ColorArg1;
    if (a1 == TEX) a1 = TF;
    if (a1 == (TEX | INV)) a1 = TF | INV;
  }
  SwitchBatchKind(kBatchTextured);
}

// Blend image column 1: the blend graph and the draw graph mixed by the
// blend parameter in the texture factor's alpha.
void BuildBlendMix(StageStateBlock* p, RenderStateCache& c, const ProgramKeys& k) {
  c.DrawSuppressed = 0;
  AlphaTestFromKeys(p, c);
  TextureAlphaFactors(p, c, k.blending);
  p->Stages[0].Texture.texture = c.BlendTexture;
  p->Stages[1].Texture.texture = c.DrawTexture;
  // Of the blend-mix rows, only the five-stage one samples stage 3.
  p->Stages[3].Texture.texture = c.DrawTexture;
  p->AlphaBlendEnable = c.TextureAlphaKey || k.blending;
  // The mix ratio sits in the top byte: a parameter of 128 gives 0x80000000.
  p->TextureFactor = static_cast<uint32_t>(c.BlendImageParams[0] & 0xFF) << 24;
  // The colour becomes plain diffuse while the alpha operations go on mixing the two images. The
  // third stage must then pass its input on, or diffuse would be multiplied in twice.
  if (c.ColorFromFactorKey) {
    auto selectFirst = [](StageRecord& r, int16_t arg) {
      r.ColorOp = SEL1;
      r.ColorArg1 = arg;
      r.ColorArg2 = NONE;
    };
    selectFirst(p->Stages[0], DIF);
    selectFirst(p->Stages[1], CUR);
    if (p->StageCount == 3) selectFirst(p->Stages[2], CUR);
  }
}

// A soft border of the given range: the blend image's alpha, scaled by 1, 2
// or 4 and moved by the border through the texture factor.
void SoftBorderStages(StageStateBlock* p, int border, int range) {
  // Example with border 128 and range 64: n is 4, base 1280, s 642, t 638, and the factor alpha is
  // 255 - 158 = 97. Stage 0 subtracts 97 and stage 1 scales by 4, so blend alpha 97 gives 0 and
  // 161 gives full, a ramp 64 wide.
  p->AlphaBlendEnable = 1;
  int n = range <= 64 ? 4 : range <= 128 ? 2 : 1;
  // Equal to 256 x (n + 1): the threshold has to travel the whole alpha range and the ramp's width
  // as well, so that both ends of the border are reached.
  int base = n == 4 ? 1280 : n == 2 ? 768 : 512;
  int s = border * base / 255, t = base - s;
  p->Stages[1].AlphaOp = n == 4 ? MOD4 : n == 2 ? MOD2 : MOD;
  int alpha;
  // At border 255 t is 0 and 255 is subtracted, which leaves nothing visible.
  if (t < n * 256) {
    p->Stages[0].AlphaOp = SUB;
    alpha = 255 - t * 255 / (n * 256);
  } else {
    p->Stages[0].AlphaOp = ADD;
    // At border 0 t equals base, and the added alpha is 64, 128 or 255 for n of 4, 2 or 1. Times n
    // that is full, so even blend alpha 0 shows completely.
    alpha = n == 4 ? (t - 1024) * 64 / 256 : n == 2 ? (t - 512) * 128 / 256 : (t - 256) * 255 / 256;
  }
  p->TextureFactor = static_cast<uint32_t>(alpha & 0xFF) << 24 | 0x00FFFFFFu;
}

// Blend image column 2: the blend image's alpha against a border, hard
// (alpha test) or soft (alpha blending).
void BuildBlendBorder(StageStateBlock* p, RenderStateCache& c, const ProgramKeys& k) {
  int border = c.BlendImageParams[0], range = c.BlendImageParams[1];
  // A border works through alpha even in modes that do not blend, so those get the source-alpha
  // factors.
  if (!k.blending) {
    p->DestBlend = plat::D3DBLEND_INVSRCALPHA;
    p->SrcBlend = plat::D3DBLEND_SRCALPHA;
  }
  // At border 255 the draw is marked as suppressed; the program is still built.
  c.DrawSuppressed = border == 255 ? 1 : 0;
  // Rows for texture alpha have an extra stage before the one that samples the draw texture.
  int drawStage = c.TextureAlphaKey ? 2 : 1;
  p->Stages[0].Texture.texture = c.BlendTexture;
  p->Stages[drawStage].Texture.texture = c.DrawTexture;
  if (range <= 1) {
    p->AlphaTestEnable = 1;
    // Pixels with alpha at or above the border pass: at 128, 127 is dropped. At border 0
    // everything would pass, so with a transparent texture the reference becomes 1 and alpha 0 is
    // still dropped.
    p->AlphaRef = border == 0 && (c.TextureAlphaKey || c.ImageAlphaTestKey) ? 1 : border;
    p->AlphaFunc = plat::D3DCMP_GREATEREQUAL;
    p->AlphaBlendEnable = 0;
    p->TextureFactor = 0x00FFFFFFu;
  } else {
    SoftBorderStages(p, border, range);
  }
  // Stage 0 selected the diffuse colour and the stages between pass it on, so CUR here is diffuse.
  // The modulate case takes its second argument, which is diffuse too. Alpha is not changed.
  if (c.ColorFromFactorKey) {
    StageRecord& r = p->Stages[drawStage];
    if (r.ColorOp == SEL1 && r.ColorArg1 == TEX) {
      r.ColorArg1 = CUR;
    } else if (r.ColorOp == SEL1 && r.ColorArg1 == (TEX | INV)) {
      r.ColorArg1 = CUR | INV;
    } else if (IsModulate(r.ColorOp) && r.ColorArg1 == TEX) {
      r.ColorOp = SEL2;
    }
  }
}

void BuildWithBlendImage(StageStateBlock* p, RenderStateCache& c, const ProgramKeys& k) {
  // The blend-image rows have no toward-white program, so the fade mode uses the plain one and
  // keeps its own blend factors.
  StageKind kind = k.mode == kBlendModeAlphaX4 || k.mode == kBlendModeAddX4 ? StageKind::ColorX4
                   : k.mode == kBlendModeInvert                             ? StageKind::InvertedColor
                                                                            : StageKind::Plain;
  CopyRow(p, GetStageRow(k.variant, k.alphaModulate, k.colorModulate, k.column, static_cast<int>(kind)));
  SwitchBatchKind(kBatchTwoTexture);
  if (k.column == 1) {
    BuildBlendMix(p, c, k);
  } else if (k.column == 2) {
    BuildBlendBorder(p, c, k);
  } else {
    // A blend image of another kind takes no part in the stages.
    p->Stages[0].Texture.texture = c.DrawTexture;
    p->AlphaBlendEnable = k.blending;
  }
}

// Builds the program from the keys; the stage count to apply comes back.
int BuildFromKeys(StageStateBlock* p) {
  RenderStateCache& c = StateCache();
  // Both flags are cleared because a full program carries the textures as well.
  c.BlendDirty = 0;
  c.TexturesDirty = 0;
  const ProgramKeys k = ReadProgramKeys(c);
  StartProgram(p, c, k.mode);
  if (!c.DrawTexture) {
    BuildUntextured(p, c, k);
  } else if (!c.BlendTexture) {
    BuildTextured(p, c, k);
  } else {
    BuildWithBlendImage(p, c, k);
  }

  int count = p->StageCount;
  if (count != c.Stage.StageCount) {
    c.Stage.StageCount = count;
    // Stages that come into use get the draw filter and anisotropy.
    int wasForced = c.Force;
    // The filter and anisotropy values themselves have not changed, so without the force flag the
    // setters could skip the new stages. The flag is put back right after.
    c.Force = 1;
    SetTextureFilterMode(c.FilterMode);
    SetMaxAnisotropyCached(c.Anisotropy);
    c.Force = wasForced;
  }
  // One record more than the program uses, so that its end record reaches the device: two stages
  // send three, the third with both operations disabled. At the array's limit there is none to
  // add.
  return count < kStageRecords ? count + 1 : count;
}

// The blend factor or operation of a program: -1 leaves the device's value
// (re-sent under the force flag).
void ApplyBlendValue(int32_t& cached, int32_t value, plat::D3DRENDERSTATETYPE state, bool force) {
  if (value == -1) {
    if (force && cached > 1) D3DDevice()->SetRenderState(state, static_cast<DWORD>(cached));
    return;
  }
  if (cached == value && !force) return;
  cached = value;
  D3DDevice()->SetRenderState(state, static_cast<DWORD>(value));
}

void ApplyState(int32_t& cached, int32_t value, plat::D3DRENDERSTATETYPE state, bool force) {
  if (cached == value && !force) return;
  cached = value;
  D3DDevice()->SetRenderState(state, static_cast<DWORD>(value));
}

void ApplyStageValue(int stage, int32_t& cached, int32_t value, plat::D3DTEXTURESTAGESTATETYPE type, bool force) {
  // The -1 test stands outside the force condition: a value the program leaves open is not sent
  // even under force.
  if (value == -1 || (cached == value && !force)) return;
  cached = value;
  D3DDevice()->SetTextureStageState(static_cast<DWORD>(stage), type, static_cast<DWORD>(value));
}

void ApplyStageValue16(int stage, int16_t& cached, int16_t value, plat::D3DTEXTURESTAGESTATETYPE type, bool force) {
  if (value == -1 || (cached == value && !force)) return;
  cached = value;
  // The step through uint16_t keeps a negative value from spreading its sign into the upper half
  // of the DWORD.
  D3DDevice()->SetTextureStageState(static_cast<DWORD>(stage), type, static_cast<DWORD>(static_cast<uint16_t>(value)));
}

void ApplyStage(int i, const StageRecord& r, int texturesOnly, bool force) {
  StageRecord& cached = StateCache().Stage.Stages[i];
  // Texture and coordinate set are sent in both cases; with texturesOnly the stage's operations
  // stay as the device has them.
  SetStageTexture(i, r.Texture.texture);
  ApplyStageValue(i, cached.TexCoordIndex, r.TexCoordIndex, plat::D3DTSS_TEXCOORDINDEX, force);
  if (texturesOnly) return;
  // The result register is set only on devices that have the temporary one.
  if (DeviceCore().d3d.TextureStageTempRegister && r.ResultToTemp != -1 &&
      (cached.ResultToTemp != r.ResultToTemp || force)) {
    cached.ResultToTemp = r.ResultToTemp;
    D3DDevice()->SetTextureStageState(static_cast<DWORD>(i), plat::D3DTSS_RESULTARG,
                                      r.ResultToTemp ? plat::D3DTA_TEMP : plat::D3DTA_CURRENT);
  }
  ApplyStageValue16(i, cached.AlphaOp, r.AlphaOp, plat::D3DTSS_ALPHAOP, force);
  ApplyStageValue16(i, cached.AlphaArg1, r.AlphaArg1, plat::D3DTSS_ALPHAARG1, force);
  ApplyStageValue16(i, cached.AlphaArg2, r.AlphaArg2, plat::D3DTSS_ALPHAARG2, force);
  ApplyStageValue16(i, cached.ColorOp, r.ColorOp, plat::D3DTSS_COLOROP, force);
  ApplyStageValue16(i, cached.ColorArg1, r.ColorArg1, plat::D3DTSS_COLORARG1, force);
  ApplyStageValue16(i, cached.ColorArg2, r.ColorArg2, plat::D3DTSS_COLORARG2, force);
}

void ApplyProgram(const StageStateBlock& p, int count, int texturesOnly) {
  RenderStateCache& c = StateCache();
  StageStateBlock& s = c.Stage;
  bool force = c.Force != 0;
  ApplyState(s.AlphaFunc, p.AlphaFunc, plat::D3DRS_ALPHAFUNC, force);
  ApplyState(s.AlphaRef, p.AlphaRef, plat::D3DRS_ALPHAREF, force);
  ApplyState(s.AlphaTestEnable, p.AlphaTestEnable, plat::D3DRS_ALPHATESTENABLE, force);
  ApplyState(s.AlphaBlendEnable, p.AlphaBlendEnable, plat::D3DRS_ALPHABLENDENABLE, force);
  if (s.TextureFactor != p.TextureFactor || force) {
    s.TextureFactor = p.TextureFactor;
    D3DDevice()->SetRenderState(plat::D3DRS_TEXTUREFACTOR, p.TextureFactor);
  }
  uint32_t f = p.TextureFactor;
  // Low byte first, so the order is blue, green, red, alpha: 0x80FF0000 gives 0, 0, 1 and about
  // 0.5. The shader constant has its own cached copy and is compared separately from the render
  // state.
  float factor[4] = {static_cast<float>(f & 0xFF) / 255.0f, static_cast<float>((f >> 8) & 0xFF) / 255.0f,
                     static_cast<float>((f >> 16) & 0xFF) / 255.0f, static_cast<float>(f >> 24) / 255.0f};
  if (std::memcmp(factor, c.TextureFactorConstant, sizeof factor) != 0 || force) {
    std::memcpy(c.TextureFactorConstant, factor, sizeof factor);
    SetShaderConstants(&DeviceCore().shaderConstants, kPixelFloatConstants, 0, kRegPixelTextureFactor, factor, 1, 1);
  }
  ApplyBlendValue(s.SrcBlend, p.SrcBlend, plat::D3DRS_SRCBLEND, force);
  ApplyBlendValue(s.DestBlend, p.DestBlend, plat::D3DRS_DESTBLEND, force);
  ApplyBlendValue(s.BlendOp, p.BlendOp, plat::D3DRS_BLENDOP, force);

  int applied = 0;
  for (int i = 0; i < count && i < kStageRecords; ++i) {
    // From stage 2 on, a disabled predecessor ends the loop. If the program leaves that operation
    // open, the cached value counts, and the earlier rounds have already updated it.
    if (i >= 2 && !texturesOnly) {
      int16_t previous = p.Stages[i - 1].AlphaOp != -1 ? p.Stages[i - 1].AlphaOp : s.Stages[i - 1].AlphaOp;
      if (previous == DISABLE) break;
    }
    ApplyStage(i, p.Stages[i], texturesOnly, force);
    applied = i + 1;
  }
  // Otherwise later stages keep what they had.
  if (!force) return;
  // Under the force flag every stage past the program is sent as unused.
  StageRecord unused = Stage(0, Op{DISABLE, DIF, DIF}, Op{DISABLE, DIF, DIF});
  unused.ResultToTemp = 0;
  // Starts where the loop stopped, which may be before count, so each stage is sent once and the
  // cache agrees with the device, as after a device is made anew.
  for (int i = applied; i < kStageRecords; ++i) ApplyStage(i, unused, texturesOnly, true);
}

}  // namespace

// Indexed by blend mode, so the rows must stay in the order of the mode constants. Each row gives
// the target's factor, then the source's, the stage kind and the operation. A factor of -1 leaves
// the one the device has.
const BlendModeRow BlendModeTable[kBlendModeCount] = {
    // kBlendModeNone
    {-1, -1, StageKind::Plain, plat::D3DBLENDOP_ADD},
    // kBlendModeAlpha
    {plat::D3DBLEND_INVSRCALPHA, plat::D3DBLEND_SRCALPHA, StageKind::Plain, plat::D3DBLENDOP_ADD},
    // kBlendModeAdd
    {plat::D3DBLEND_ONE, plat::D3DBLEND_SRCALPHA, StageKind::Plain, plat::D3DBLENDOP_ADD},
    // kBlendModeSub
    {plat::D3DBLEND_ZERO, plat::D3DBLEND_INVDESTCOLOR, StageKind::Plain, plat::D3DBLENDOP_ADD},
    // kBlendModeMul
    {plat::D3DBLEND_SRCCOLOR, plat::D3DBLEND_ZERO, StageKind::Plain, plat::D3DBLENDOP_ADD},
    // kBlendModeAddDevice
    {plat::D3DBLEND_ONE, plat::D3DBLEND_SRCALPHA, StageKind::Plain, plat::D3DBLENDOP_ADD},
    // kBlendModeNoneParam
    {-1, -1, StageKind::Plain, plat::D3DBLENDOP_ADD},
    // kBlendModeKeepFactors
    {-1, -1, StageKind::Plain, plat::D3DBLENDOP_ADD},
    // kBlendModeKeepDest
    {plat::D3DBLEND_ONE, plat::D3DBLEND_ZERO, StageKind::Plain, plat::D3DBLENDOP_ADD},
    // kBlendModeMulInvDest
    {plat::D3DBLEND_ZERO, plat::D3DBLEND_INVDESTCOLOR, StageKind::Plain, plat::D3DBLENDOP_ADD},
    // kBlendModeInvert
    {plat::D3DBLEND_INVSRCALPHA, plat::D3DBLEND_SRCALPHA, StageKind::InvertedColor, plat::D3DBLENDOP_ADD},
    // kBlendModeMulFade
    {plat::D3DBLEND_SRCCOLOR, plat::D3DBLEND_ZERO, StageKind::TowardWhite, plat::D3DBLENDOP_ADD},
    // kBlendModeAlphaX4
    {plat::D3DBLEND_INVSRCALPHA, plat::D3DBLEND_SRCALPHA, StageKind::ColorX4, plat::D3DBLENDOP_ADD},
    // kBlendModeAddX4
    {plat::D3DBLEND_ONE, plat::D3DBLEND_SRCALPHA, StageKind::ColorX4, plat::D3DBLENDOP_ADD},
    // kBlendModeReplace
    {plat::D3DBLEND_ZERO, plat::D3DBLEND_ONE, StageKind::Plain, plat::D3DBLENDOP_ADD},
    // kBlendModeRevSub
    {plat::D3DBLEND_ONE, plat::D3DBLEND_SRCALPHA, StageKind::Plain, plat::D3DBLENDOP_REVSUBTRACT},
};

const StageRow& GetStageRow(int variant, int alphaModulate, int colorModulate, int blendColumn, int kind) {
  // There is no range check: variant and column must be 0 to 2, the two modulate flags 0 or 1,
  // kind 0 to 3. ReadProgramKeys delivers them in that form.
  return kRows[variant + 3 * (alphaModulate + 2 * (colorModulate + 2 * (blendColumn + 3 * kind)))];
}

int CommitBlendState(int graphHandles, const StageStateBlock* block, int texturesOnly) {
  // The result -1 means no device or nothing to change; 0 means state was committed.
  if (!D3DDevice()) return -1;
  RenderStateCache& c = StateCache();
  StageStateBlock program;
  int count;
  // A block passed in wins over the installed one, and either wins over the keys. It is copied,
  // since ResolveTextures writes into it.
  if (block || c.BlockInstalled) {
    program = block ? *block : c.InstalledBlock;
    if (!block) texturesOnly = c.InstalledTexturesOnly;
    ResolveTextures(&program, graphHandles);
    // A block's count is taken as it stands; no end record is added as BuildFromKeys does.
    count = program.StageCount;
  } else {
    // Force or a changed key leads to a full build; changed textures alone take the short path.
    if (!c.Force && !c.BlendDirty) {
      if (!c.TexturesDirty) return -1;
      CommitTexturesOnly();
      return 0;
    }
    // Starts from the cached state, so a field no builder sets compares as unchanged.
    program = c.Stage;
    count = BuildFromKeys(&program);
  }
  // Laid over any program, from a block or from the keys, and so replaces the test the builders
  // chose.
  if (c.AlphaTestOverrideFunc != kAlphaTestAuto) {
    program.AlphaTestEnable = 1;
    program.AlphaFunc = c.AlphaTestOverrideFunc;
    program.AlphaRef = c.AlphaTestOverrideRef;
  }
  ApplyProgram(program, count, texturesOnly);
  return 0;
}

int SetRenderTargetCached(plat::IDirect3DSurface9* surface, int slot) {
  if (!D3DDevice() || slot < 0 || slot >= kRenderTargetSlots) return -1;
  RenderStateCache& c = StateCache();
  if (c.RenderTargets[slot] == surface && !c.Force) return 0;
  // Queued vertices belong to the old target and must be drawn before it is changed.
  FlushVertexBatch(0);
  D3DDevice()->SetRenderTarget(static_cast<DWORD>(slot), surface);
  c.RenderTargets[slot] = surface;
  // Direct3D 9 resets the viewport to the full surface when target 0 changes; setting it through
  // the engine keeps the engine's own record in step.
  if (slot == 0 && surface) {
    plat::D3DSURFACE_DESC desc{};
    surface->GetDesc(&desc);
    SetViewportRect(0, 0, static_cast<int>(desc.Width), static_cast<int>(desc.Height));
  }
  return 0;
}

uint32_t MakeDrawDiffuseColor() {
  const DrawSettings& ds = DeviceCore().drawSettings;
  // Without blending the parameter is ignored and alpha is 255, unless AlwaysUseParam is set.
  // Brightness is stored blue first: red 255, green 128, blue 0 with parameter 64 in alpha mode
  // give 0x40FF8000.
  uint32_t alpha =
      ds.BlendMode == kBlendModeNone && !ds.AlwaysUseParam ? 255u : static_cast<uint32_t>(ds.BlendParam & 0xFF);
  return alpha << 24 | static_cast<uint32_t>(ds.Brightness[2]) << 16 | static_cast<uint32_t>(ds.Brightness[1]) << 8 |
         ds.Brightness[0];
}

int CheckBlendGraphSize(int width, int height) {
  GraphDrawInfo info{};
  // A missing or unready blend graph gives the same -1 as one that is too small in either
  // direction.
  if (QueryGraph(DeviceCore().drawSettings.BlendGraph, &info) < 0 || !info.ready) return -1;
  return info.width >= width && info.height >= height ? 0 : -1;
}

void PrepareDraw(const uint8_t* descriptor, plat::IDirect3DBaseTexture9* texture, uint32_t flags) {
  if (!D3DDevice()) return;
  RenderStateCache& c = StateCache();
  const DrawSettings& ds = DeviceCore().drawSettings;

  // Fixed-function drawing needs both shaders off. The cached declaration and vertex format are
  // dropped too, so the next draw sets its own again.
  if (!(flags & kDrawKeepShaders)) {
    if (c.VertexShader) {
      D3DDevice()->SetVertexShader(nullptr);
      c.VertexShader = nullptr;
      c.VertexDeclaration = nullptr;
      c.Fvf = 0;
    }
    if (c.PixelShader) {
      D3DDevice()->SetPixelShader(nullptr);
      c.PixelShader = nullptr;
    }
  }
  // Only the cached pointers are forgotten, so the next buffer draw binds its buffers even if they
  // are the same ones.
  c.StreamBuffer = nullptr;
  c.IndexBuffer = nullptr;

  if ((flags & kDrawLighting) && !ds.LightingOff) {
    if (auto applyLights = HookTable<GraphicsLayerHooks>().applyLights; ds.LightsChanged && applyLights) {
      applyLights();
    } else if (!c.Lighting) {
      SetLightingCached(1);
    }
    // The flag is cleared and the material sent once; later lit draws skip this until the material
    // changes again.
    if (DeviceCore().drawSettings.MaterialDirty) {
      DeviceCore().drawSettings.MaterialDirty = 0;
      SetMaterialCached(ds.Material);
    }
    SetDiffuseSourceCached(ds.MaterialDiffuseSwitch == 0 ? 1 : 0);
    SetSpecularSourceCached(ds.MaterialSpecularSwitch == 0 ? 1 : 0);
  } else if (c.Lighting) {
    SetLightingCached(0);
  }

  SetSpecularCached(!ds.SpecularOff && (flags & kDrawSpecular) ? 1 : 0);

  // Depth is settled before the blend keys, because the program depends on ZEnable: with it at 1 a
  // textured draw gets an alpha test. The array holds enable, write, compare function and bias.
  bool is3D = (flags & kDraw3DDepth) != 0;
  const int* depth = is3D ? ds.Depth3D : ds.Depth2D;
  if (depth[0]) {
    SetZEnableCached(depth[0]);
    SetZWriteCached(depth[1]);
    SetZFuncCached(depth[2]);
    SetDepthBiasCached(static_cast<uint32_t>(depth[3]));
  } else {
    if (c.ZEnable != 0) SetZEnableCached(0);
    if (!is3D && c.ZWrite != 0) SetZWriteCached(0);
  }
  SetFillModeCached(ds.FillMode);
  SetFogEnableCached((flags & kDrawFog) ? ds.FogEnable : 0);

  if (!(flags & kDrawKeepBlendKeys)) {
    int textureAlpha = 0, imageAlphaTest = 0;
    if (texture && descriptor && (flags & kDrawTransparent) && (descriptor[7] || descriptor[1])) {
      // Without blending and without bilinear smoothing, or when the caller insists, the image's
      // own flags decide between blending and a hard alpha test. In other cases edges carry
      // in-between alpha, which a hard test would cut off.
      if ((ds.BlendMode == kBlendModeNone || ds.BlendMode == kBlendModeKeepDest) &&
          ((flags & kDrawKeepAlphaTest) || ds.FilterMode != DrawFilter::Bilinear)) {
        textureAlpha = descriptor[1];
        imageAlphaTest = descriptor[7];
      } else {
        textureAlpha = 1;  // the edge is blended instead of alpha-tested
      }
    }
    // Multiplying by full white changes nothing, so the modulate step is left out unless a flag or
    // setting asks for it. The alpha key follows the same idea for draws without blending.
    bool white = ds.Brightness[0] == 255 && ds.Brightness[1] == 255 && ds.Brightness[2] == 255;
    SetColorModulateKey(!(flags & kDrawModulateColor) && white && !ds.ModulateWhite ? 0 : 1);
    SetAlphaModulateKey(!(flags & kDrawModulateAlpha) && ds.BlendMode == kBlendModeNone && !ds.AlwaysUseParam ? 0 : 1);
    SetCurrentTexture(texture);
    SetColorFromFactorKey(ds.ColorFromFactor);
    SetBlendKeys(ds.BlendMode, textureAlpha, imageAlphaTest);
    SetAlphaTestKeys(ds.AlphaTestFunc, ds.AlphaTestRef);
    // The 1 matters when a block is installed: its stage textures are then read as graph handles.
    if (c.BlendDirty || c.TexturesDirty) CommitBlendState(1, nullptr, 0);
  }

  SetShadeModeCached((flags & kDrawGouraud) ? plat::D3DSHADE_GOURAUD : plat::D3DSHADE_FLAT);
  SetTextureFilterMode(static_cast<int>(ds.FilterMode));
  SetMaxAnisotropyCached(ds.MaxAnisotropy);
  if (flags & kDrawCullMode) {
    SetCullModeCached(static_cast<int>(ds.CullMode));
  } else if (c.CullMode != static_cast<int>(CullFace::None)) {
    SetCullModeCached(static_cast<int>(CullFace::None));
  }
  // Answered once: the texture transform returns to the one in the draw settings and the flag is
  // cleared.
  if (c.ModelTransformFlag) {
    SetTextureTransformCached(-1, ds.TextureTransformOn, ds.TextureTransform);
    c.ModelTransformFlag = 0;
  }
  if (flags & kDrawAddressModes) {
    for (int s = 0; s < kCachedSamplers; ++s) {
      SamplerCache& sc = c.Samplers[s];
      for (int k = 0; k < 2; ++k) {
        int32_t& cached = k == 0 ? sc.AddressU : sc.AddressV;
        int want = ds.AddressModes[k][s];
        if (cached == want) continue;
        // Vertices already queued must be drawn with the old address mode, so they go out before
        // the sampler changes.
        FlushVertexBatch(0);
        cached = want;
        D3DDevice()->SetSamplerState(static_cast<DWORD>(s), k == 0 ? plat::D3DSAMP_ADDRESSU : plat::D3DSAMP_ADDRESSV,
                                     static_cast<DWORD>(want));
      }
    }
  } else {
    // A draw that does not ask for address modes gets clamping on the first four samplers, which
    // undoes what an earlier draw may have set.
    for (int s = 0; s < 4; ++s) {
      if (c.Samplers[s].AddressU != plat::D3DTADDRESS_CLAMP || c.Samplers[s].AddressV != plat::D3DTADDRESS_CLAMP)
        SetTextureAddressUVW(plat::D3DTADDRESS_CLAMP, s);
    }
  }
}

// ---------------------------------------------------------------- public setters

namespace {

// The rule of the blend and alpha-test setters: nothing while drawing is
// suppressed or when both values are unchanged; else the window's wait and
// the values stored.
bool StoreDrawPair(int& first, int& second, int a, int b) {
  if (DeviceCore().drawSettings.DrawingSuppressed || (first == a && second == b)) return false;
  WaitWhileInactive();
  first = a;
  second = b;
  // Tells SetBlendModeAndParam that the draw colour has to be worked out again.
  return true;
}

void StoreBrightness(int red, int green, int blue) {
  uint8_t* bright = DeviceCore().drawSettings.Brightness;
  // The values must already lie in 0 to 255: they are compared with stored bytes, and 256 would be
  // stored as 0 and differ on every call.
  if (bright[2] == red && bright[1] == green && bright[0] == blue) return;
  bright[2] = static_cast<uint8_t>(red);
  bright[1] = static_cast<uint8_t>(green);
  bright[0] = static_cast<uint8_t>(blue);
  // The vertex batch keeps a ready-made colour, so it must follow each change of brightness.
  if (WindowCore().screenMode.HardwareRendering) DeviceCore().vertexBatch.DrawColor = MakeDrawDiffuseColor();
}

}  // namespace

int SetBlendModeAndParam(int mode, int param) {
  DrawSettings& ds = DeviceCore().drawSettings;
  // The mode is stored without a range check, and 0 is returned even when nothing was stored.
  if (StoreDrawPair(ds.BlendMode, ds.BlendParam, mode, Clamp255(param)) && WindowCore().screenMode.HardwareRendering)
    DeviceCore().vertexBatch.DrawColor = MakeDrawDiffuseColor();
  return 0;
}

int SetAlphaTestModeAndParam(int function, int reference) {
  // Takes effect at the next PrepareDraw that sets the blend keys; the draw colour does not depend
  // on it.
  StoreDrawPair(DeviceCore().drawSettings.AlphaTestFunc, DeviceCore().drawSettings.AlphaTestRef, function,
                Clamp255(reference));
  return 0;
}

int SetBrightnessRGB(int red, int green, int blue) {
  StoreBrightness(Clamp255(red), Clamp255(green), Clamp255(blue));
  return 0;
}

void SetBrightnessFromColor(uint32_t color) {
  // The top byte is ignored: 0xFF336699 sets red 51, green 102, blue 153.
  StoreBrightness(static_cast<int>((color >> 16) & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>(color & 0xFF));
}

int SetZBufferGraph(int graph) {
  if (!DeviceCore().graphics.Initialised) return -1;
  WaitWhileInactive();
  GraphDrawInfo info{};
  // A ready graph must be drawable and have a depth surface. A handle that is not a usable graph
  // is stored all the same; SelectDepthStencilSurface then ignores it, which ends the use of an
  // earlier Z graph.
  if (QueryGraph(graph, &info) == 0 && info.ready && (!info.drawable || !info.depthSurface)) return -1;
  DeviceCore().drawSettings.ZBufferGraph = graph;
  // The new choice is bound at once, without waiting for the next change of draw target.
  SelectDepthStencilSurface();
  return 0;
}

}  // namespace zt
