/*
 * Runs the filters and blends on the device by drawing a textured quad with a pixel shader.
 * RunShaderFilter turns away graphs that are not held in a single texture, saves the draw state
 * and runs one or two passes: RunPass sets the type's constants, ShaderPass selects the shader and
 * DrawFilterPass draws. A pass writes to the destination or to a work texture, and a second pass
 * reads what the first wrote. Once the state is restored, FinishFilterPasses brings a result left
 * in a work texture to the destination. Work textures, shader handles and the gamma table are kept
 * between calls in GraphicsCore().filterShaders.
 */
#include "engine/graphics/graph_filter_shader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "engine/base/log.h"
#include "engine/device/device_api.h"
#include "engine/device/device_core.h"
#include "engine/device/direct3d.h"
#include "engine/device/draw_commit.h"
#include "engine/device/draw_settings.h"
#include "engine/device/graph_record.h"
#include "engine/device/graphics_system.h"
#include "engine/device/pixel_transfer.h"
#include "engine/device/present.h"
#include "engine/device/render_state.h"
#include "engine/device/shader_constants.h"
#include "engine/device/shaders.h"
#include "engine/device/state_cache.h"
#include "engine/device/vertex_batch.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graphics_core.h"
#include "engine/image/memimg.h"
#include "engine/window/window_state.h"

namespace zt {

namespace {

constexpr int kWorkSides = FilterWorkTextures::kSides;
// Registers c0..c21 of the blur programs: the texture size, four registers of weights, sixteen of
// tap offsets and the sampling limits.
constexpr int kMaxConstants = 22;

// ---------------------------------------------------------------- graphs as textures

// A graph as one texture: where its (0, 0) lies in the texture.
struct PassTexture {
  GraphImagePiece* Piece = nullptr;
  int OriginX = 0, OriginY = 0;
  int Width = 0, Height = 0;  // the texture's
};

// Succeeds for a graph that lies in textures as one view covering it from (0, 0). The view may sit
// inside a larger texture, which is why the origin and the texture's own size are returned. On
// failure out is left as it was.
bool SingleTexture(int graph, PassTexture* out) {
  GraphRecord* r = GetGraphRecord(graph, 0);
  if (!r || !r->Image || !r->Image->Flags[kImageInTextures] || r->ViewCount != 1) return false;
  GraphPieceView& view = GraphViews(r)[0];
  if (view.DestX != 0 || view.DestY != 0 || view.Width < r->Width || view.Height < r->Height || !view.Piece->Texture)
    return false;
  out->Piece = view.Piece;
  out->OriginX = view.TextureX;
  out->OriginY = view.TextureY;
  out->Width = view.Piece->TextureWidth;
  out->Height = view.Piece->TextureHeight;
  return true;
}

bool Drawable(int graph) {
  GraphRecord* r = GetGraphRecord(graph, 0);
  return r && r->Image && r->Image->Flags[kImageDrawable] && r->Image->Flags[kImageInTextures];
}

// Where the piece has a RenderTarget, drawing goes there and reaches the texture through
// ResolveGraphRenderTarget; whoever writes to it must resolve before the texture is sampled.
plat::IDirect3DSurface9* TargetSurface(const PassTexture& t) {
  return t.Piece->RenderTarget ? t.Piece->RenderTarget : t.Piece->Surface;
}

// The smallest power of two that holds n, up to a cap: 300 gives 512 where the cap allows it. The
// cap also keeps SideIndex, 9 for 512, inside the table of work textures.
int WorkSideFor(int n) {
  int side = 1;
  while (side < n && side < (1 << (kWorkSides - 1))) side <<= 1;
  return side;
}

int SideIndex(int side) {
  int i = 0;
  while ((1 << i) < side) ++i;
  return i;
}

// A work texture of the side and kind, made on first use.
int WorkTexture(int side, int kind) {
  // The reference lets a new handle replace the cached one. The graph is checked again on each
  // call, because a kept handle may no longer name a drawable graph of this size.
  int& graph = GraphicsCore().filterShaders.workTextures.Graphs[SideIndex(side)][kind];
  GraphRecord* r = GetGraphRecord(graph, 0);
  if (r && r->Width == side && r->Height == side && Drawable(graph)) return graph;
  GraphCreateSettings settings = GraphicsCore().graphCreate.Settings;
  settings.words[kGraphWordDrawable] = 1;
  settings.words[kGraphWordDrawableAlpha] = 1;
  graph = MakeGraph(&settings, side, side, 0, 0, 0);
  if (graph < 0) WriteLogFmt("作業用描画可能テクスチャの作成に失敗しました Size:%dx%d", side, side);
  return graph;
}

// ---------------------------------------------------------------- draw state

struct FilterDrawState {
  // These pointers are copied without adding references. DepthStencil differs:
  // GetDepthStencilSurface adds one, which RestoreFilterDrawState releases, so a save must be
  // followed by exactly one restore.
  plat::IDirect3DSurface9* RenderTargets[kRenderTargetSlots];
  plat::IDirect3DSurface9* DepthStencil;
  plat::D3DVIEWPORT9 Viewport;
  int ZEnable3D, BlendMode, BlendParam, AlphaTestFunc, AlphaTestRef, FogEnable, LightingOn;
  DrawFilter FilterMode;
};

void SaveFilterDrawState(FilterDrawState* s) {
  RenderStateCache& c = StateCache();
  const DrawSettings& ds = DeviceCore().drawSettings;
  // Vertices still waiting belong to the old state and must be drawn before it changes.
  FlushVertexBatch(0);
  std::memcpy(s->RenderTargets, c.RenderTargets, sizeof s->RenderTargets);
  // Slot 0 stays bound, since Direct3D 9 does not accept an empty first target, and DrawFilterPass
  // sets it. The other slots are emptied because a pass writes one target.
  for (int slot = 1; slot < kRenderTargetSlots; ++slot)
    if (c.RenderTargets[slot]) SetRenderTargetCached(nullptr, slot);
  s->DepthStencil = nullptr;
  DeviceCore().d3d.Device->GetDepthStencilSurface(&s->DepthStencil);
  // Direct3D 9 needs the depth surface to be at least as large as the target, and a work texture
  // may be larger than the one bound.
  DeviceCore().d3d.Device->SetDepthStencilSurface(nullptr);
  s->Viewport = c.Viewport;
  s->ZEnable3D = ds.Depth3D[0];
  s->BlendMode = ds.BlendMode;
  s->BlendParam = ds.BlendParam;
  s->FilterMode = ds.FilterMode;
  s->AlphaTestFunc = ds.AlphaTestFunc;
  s->AlphaTestRef = ds.AlphaTestRef;
  s->FogEnable = ds.FogEnable;
  s->LightingOn = ds.LightingOff ? 0 : 1;
  // From here the shader's output is meant to reach the target unchanged, so depth test, blending,
  // alpha test, fog and lighting are put out of effect.
  SetZEnable3D(0);
  SetBlendModeAndParam(kBlendModeNone, 0);
  SetDrawFilterMode(kDrawFilterBilinear);
  SetAlphaTestModeAndParam(kCompareAlways, 0);
  EnableFog(0);
  EnableLighting(0);
}

void RestoreFilterDrawState(FilterDrawState* s) {
  RenderStateCache& c = StateCache();
  FlushVertexBatch(0);
  DeviceCore().d3d.Device->SetDepthStencilSurface(s->DepthStencil);
  if (s->DepthStencil) s->DepthStencil->Release();
  // Targets come back before the viewport, because binding slot 0 resets the device's viewport to
  // the whole surface. Slots that were empty need nothing.
  for (int slot = 0; slot < kRenderTargetSlots; ++slot)
    if (s->RenderTargets[slot]) SetRenderTargetCached(s->RenderTargets[slot], slot);
  // That reset happens behind the cache, so Force makes the call go through even when the cached
  // viewport looks the same.
  int force = c.Force;
  c.Force = 1;
  SetViewportCached(s->Viewport);
  c.Force = force;
  EnableLighting(s->LightingOn);
  EnableFog(s->FogEnable);
  SetAlphaTestModeAndParam(s->AlphaTestFunc, s->AlphaTestRef);
  SetDrawFilterMode(static_cast<int>(s->FilterMode));
  SetBlendModeAndParam(s->BlendMode, s->BlendParam);
  SetZEnable3D(s->ZEnable3D);
}

// ---------------------------------------------------------------- shaders

// A live, loaded pixel shader handle (the user's selection left alone).
bool ShaderReady(int handle) {
  // Selecting is the test: a handle that cannot be used makes SelectUserPixelShader return
  // nonzero. The previous selection is put back whatever the outcome.
  if (handle <= 0) return false;
  int selected = GetUserPixelShader();
  bool ready = SelectUserPixelShader(handle) == 0;
  SelectUserPixelShader(selected);
  return ready;
}

int ArchiveShader(const char* file, const char* failure) {
  FilterShaderHandles& s = GraphicsCore().filterShaders.shaders;
  NamedShader* entry = nullptr;
  for (int i = 0; i < s.NamedCount && !entry; ++i)
    if (std::strcmp(s.Named[i].Name, file) == 0) entry = &s.Named[i];
  // A new name takes the next slot with handle -1, so the file is loaded below. A failed load
  // keeps the slot and is tried again on the next call. With the table full, a new name gets -1
  // without a log line.
  if (!entry && s.NamedCount < static_cast<int>(std::size(s.Named))) {
    entry = &s.Named[s.NamedCount++];
    std::snprintf(entry->Name, sizeof entry->Name, "%s", file);
    entry->Handle = -1;
  }
  if (!entry) return -1;
  if (ShaderReady(entry->Handle)) return entry->Handle;
  entry->Handle = LoadArchivePixelShader(0, file);
  if (entry->Handle < 0) WriteLogFmt(failure, file);
  return entry->Handle;
}

int FilterShader(const char* file) { return ArchiveShader(file, "フィルター用シェーダーの作成に失敗しました %s"); }

int RgbaMixPackShader(int index) {
  int& handle = GraphicsCore().filterShaders.shaders.Pack[index];
  if (ShaderReady(handle)) return handle;
  handle = -1;
  if (LoadShaderPacks() && DeviceCore().shaderPacks.RgbaMixCode[index])
    handle = CreateShader(0, DeviceCore().shaderPacks.RgbaMixCode[index], DeviceCore().shaderPacks.RgbaMixSize[index],
                          0, 0, 0);
  if (handle < 0) WriteLog("RGBAMixS フィルター用シェーダーの作成に失敗しました");
  return handle;
}

// ---------------------------------------------------------------- one pass

// What a pass reads and where it writes.
struct PassGeometry {
  int Source;            // graph sampled at stage 0
  int SourceX, SourceY;  // the area's corner in it
  int Second;            // graph at stage 1, or -1
  int SecondX, SecondY;  // the area's corner in it
  int Target;
  int DestX, DestY;
  int Width, Height;  // of the area read
  int Divisor;        // the target gets width / divisor x height / divisor
};

// The divisor is the texture's size, which may exceed the graph's: x = 64 in a texture 256 wide
// gives 0.25 when the graph starts at 0.
float U(const PassTexture& t, int x) { return static_cast<float>(t.OriginX + x) / static_cast<float>(t.Width); }
float V(const PassTexture& t, int y) { return static_cast<float>(t.OriginY + y) / static_cast<float>(t.Height); }

// The pass quad: the source area onto the target at the destination
// position, with every corner half a pixel up and left so that pixel
// centres fall on the texels' centres.
int DrawFilterPass(const PassGeometry& g, int shader) {
  PassTexture source, second, target;
  if (!SingleTexture(g.Source, &source) || !SingleTexture(g.Target, &target)) return -1;
  if (g.Second >= 0 && !SingleTexture(g.Second, &second)) return -1;
  if (source.Piece->RenderTarget && g.Source != g.Target) ResolveGraphRenderTarget(source.Piece);
  if (g.Second >= 0 && second.Piece->RenderTarget) ResolveGraphRenderTarget(second.Piece);
  FlushVertexBatch(0);
  SetRenderTargetCached(TargetSurface(target), 0);
  SetViewportRect(0, 0, target.Width, target.Height);
  PrepareDraw(nullptr, source.Piece->Texture, 0);
  // A copy of the current stage state is changed and handed back. Stage 1 gets null when there is
  // no second graph, so a texture left from another draw is not sampled.
  StageStateBlock block = StateCache().Stage;
  block.StageCount = 2;
  block.Stages[0].Texture.texture = source.Piece->Texture;
  block.Stages[0].TexCoordIndex = 0;
  block.Stages[1].Texture.texture = g.Second >= 0 ? second.Piece->Texture : nullptr;
  block.Stages[1].TexCoordIndex = 1;
  SetUserDrawState(&block, 1, 0);
  BindUserPixelShader(shader);

  // DownScale shrinks the quad, not the scale of reading: 10 pixels with divisor 4 give 2 pixels,
  // drawn from the first 8.
  int outWidth = g.Width / g.Divisor, outHeight = g.Height / g.Divisor;
  float x1 = static_cast<float>(target.OriginX + g.DestX) - 0.5f;
  float y1 = static_cast<float>(target.OriginY + g.DestY) - 0.5f;
  float x2 = x1 + static_cast<float>(outWidth), y2 = y1 + static_cast<float>(outHeight);
  // DownScale reads whole blocks only.
  float u1 = U(source, g.SourceX), u2 = U(source, g.SourceX + outWidth * g.Divisor);
  float v1 = V(source, g.SourceY), v2 = V(source, g.SourceY + outHeight * g.Divisor);
  float bu1 = 0, bv1 = 0, bu2 = 0, bv2 = 0;
  if (g.Second >= 0) {
    bu1 = U(second, g.SecondX), bu2 = U(second, g.SecondX + g.Width);
    bv1 = V(second, g.SecondY), bv2 = V(second, g.SecondY + g.Height);
  }
  const BatchVertex2DTwoTex quad[4] = {
      {x1, y1, 0.0f, 1.0f, 0xFFFFFFFFu, 0u, u1, v1, bu1, bv1},
      {x2, y1, 0.0f, 1.0f, 0xFFFFFFFFu, 0u, u2, v1, bu2, bv1},
      {x1, y2, 0.0f, 1.0f, 0xFFFFFFFFu, 0u, u1, v2, bu1, bv2},
      {x2, y2, 0.0f, 1.0f, 0xFFFFFFFFu, 0u, u2, v2, bu2, bv2},
  };
  int result = AddBatchVertices(0, plat::D3DPT_TRIANGLESTRIP, kBatchTwoTexture, quad, 4);
  FlushVertexBatch(0);
  // Later draws neither run the filter's shader nor sample its second texture.
  DeviceCore().d3d.Device->SetPixelShader(nullptr);
  // The device was called directly, so the cached shader is cleared to match it.
  StateCache().PixelShader = nullptr;
  block.Stages[1].Texture.texture = nullptr;
  SetUserDrawState(&block, 1, 0);
  if (target.Piece->RenderTarget) ResolveGraphRenderTarget(target.Piece);
  return result < 0 ? -1 : 0;
}

// A shader pass: the shader selected with its constants in set 1 from c0,
// drawn, and the selection and constants put back.
int ShaderPass(int shader, const float (*constants)[4], int registers, const PassGeometry& g, int nearest) {
  if (shader < 0) return -1;
  // The point mode is not put back here; RestoreFilterDrawState does that. Within one job, a pass
  // that relies on bilinear sampling must therefore not follow one that asks for nearest.
  if (nearest) SetDrawFilterMode(static_cast<int>(DrawFilter::Point));
  UserShaderSnapshot snapshot{};
  SaveUserShaderState(&snapshot, g.Second >= 0 ? 2 : 1);
  if (registers > 0)
    SetShaderConstants(&DeviceCore().shaderConstants, kPixelFloatConstants, 1, 0, constants, registers, 0);
  int result = SelectUserPixelShader(shader);
  SetShaderTextureSlot(0, g.Source);
  if (g.Second >= 0) SetShaderTextureSlot(1, g.Second);
  if (result == 0) result = DrawFilterPass(g, shader);
  RestoreUserShaderState(&snapshot);
  if (registers > 0) ClearShaderConstants(&DeviceCore().shaderConstants, kPixelFloatConstants, 1, 0, registers);
  return result;
}

void Fill4(float* out, float a, float b, float c, float d) { out[0] = a, out[1] = b, out[2] = c, out[3] = d; }

// The Gauss program with the centre weight 1 and no other taps copies.
int CopyPass(const PassGeometry& g) {
  // The tap offsets stay zero and the limits in c21 span the whole texture. BrightClip uses this
  // to preload a work texture.
  PassTexture source;
  if (!SingleTexture(g.Source, &source)) return -1;
  float c[kMaxConstants][4] = {};
  Fill4(c[0], static_cast<float>(source.Width), static_cast<float>(source.Height), 0, 0);
  c[1][0] = 1.0f;
  Fill4(c[21], 0, 0, 1, 1);
  return ShaderPass(FilterShader("Gauss_08Pixel_PS.pso"), c, kMaxConstants, g, 1);
}

int GaussPass(const FilterJob* job, const int* p, const PassGeometry& g) {
  PassTexture source;
  if (!SingleTexture(g.Source, &source)) return -1;
  int width = SnapGaussWidth(p[0]);
  // The strength arrives in hundredths: 250 means 2.5.
  float strength = p[1] / 100.0f;
  float c[kMaxConstants][4] = {};
  const float tw = static_cast<float>(source.Width), th = static_cast<float>(source.Height);
  Fill4(c[0], tw, th, 0, 0);
  if (strength < 1e-7f) {
    c[1][0] = 1.0f;  // drawn unchanged
  } else {
    const float* w = GaussWeights(width, strength);
    // Four weights go to a register from c1 on: k = 5 lands in the second component of c2.
    for (int k = 0; k < 16; ++k) c[1 + k / 4][k % 4] = w[k];
  }
  bool across = job->PassIndex == 0;
  for (int k = 1; k < 16; ++k) {
    // The tap lies midway between the pixels at distances 2k - 1 and 2k, so one bilinear fetch
    // returns the average that GaussLine forms from two reads: k = 1 samples at 1.5. This needs
    // the bilinear mode, hence nearest = 0 below. c5, the centre's offset, stays zero.
    float offset = 2.0f * static_cast<float>(k) - 0.5f;
    if (across)
      c[5 + k][0] = offset / tw;
    else
      c[5 + k][1] = offset / th;
  }
  // Taps stop at the area's first and last pixels, which repeat past the edges.
  Fill4(c[21], (source.OriginX + g.SourceX + 0.5f) / tw, (source.OriginY + g.SourceY + 0.5f) / th,
        (source.OriginX + g.SourceX + g.Width - 0.5f) / tw, (source.OriginY + g.SourceY + g.Height - 0.5f) / th);
  const char* file = width == 8    ? "Gauss_08Pixel_PS.pso"
                     : width == 16 ? "Gauss_16Pixel_PS.pso"
                                   : "Gauss_32Pixel_PS.pso";
  return ShaderPass(FilterShader(file), c, kMaxConstants, g, 0);
}

int DownScalePass(const PassGeometry& g) {
  PassTexture source;
  if (!SingleTexture(g.Source, &source)) return -1;
  float c[16][4] = {};
  const float tw = static_cast<float>(source.Width), th = static_cast<float>(source.Height);
  // A target pixel falls on the centre of its block, where four texels meet, so one bilinear fetch
  // averages four. Divisor 2 needs that one tap, divisor 4 takes 4 taps one texel off the centre,
  // and divisor 8 takes 16 taps at 1 and 3 texels, which covers 64.
  int count = 1;
  const char* file = "DownScaleX2.pso";
  if (g.Divisor == 4) {
    file = "DownScaleX4.pso";
    count = 4;
    for (int i = 0; i < 4; ++i) Fill4(c[i], (i & 1 ? 1 : -1) / tw, (i & 2 ? 1 : -1) / th, 0, 0);
  } else if (g.Divisor == 8) {
    file = "DownScaleX8.pso";
    count = 16;
    static const float kSteps[4] = {-3, -1, 1, 3};
    for (int i = 0; i < 16; ++i) Fill4(c[i], kSteps[i & 3] / tw, kSteps[i >> 2] / th, 0, 0);
  }
  return ShaderPass(FilterShader(file), c, count, g, 0);
}

// The Level pass's table graph holds the gamma curve; rebuilt when the gamma
// changes.
int LevelTableGraph(float gamma) {
  LevelTable& t = GraphicsCore().filterShaders.levelTable;
  // Gammas within 0.0001 of each other share the table. A handle that is no longer usable leads to
  // a new graph being made below.
  if (IsGraphHandleUsable(t.Graph) && std::fabs(t.Gamma - gamma) <= 0.0001f) return t.Graph;
  if (!IsGraphHandleUsable(t.Graph)) {
    GraphCreateSettings settings = GraphicsCore().graphCreate.Settings;
    settings.words[kGraphWordColorBits] = 32;
    settings.words[kGraphWordAlphaTest] = 0;
    settings.words[kGraphWordDrawable] = 0;
    t.Graph = MakeGraph(&settings, 256, 1, 0, 0, 0);
    if (t.Graph < 0) return -1;
  }
  BASEIMAGE table{};
  if (AllocBaseImageARGB8(256, 1, &table) < 0) return -1;
  auto* pixels = static_cast<uint8_t*>(table.pixels);
  for (int i = 0; i < 256; ++i) {
    // The same curve as the table in SoftFilterLevel: gamma 2 puts 127 at entry 64. The memset
    // gives the four channels the same value.
    int v = std::min(static_cast<int>(std::pow(i / 255.0f, 1.0f / gamma) * 255.0f), 255);
    std::memset(pixels + i * 4, v, 4);
  }
  const plat::RECT all{0, 0, 256, 1};
  TransferBaseImageToTextures(&table, 0, t.Graph, nullptr, nullptr, nullptr, &all, 0, 0, 0, nullptr, 0, 0, 0, 0);
  FreeBaseImage(&table);
  t.Gamma = gamma;
  return t.Graph;
}

float ClampParam(float v, float low, float high) { return v < low ? low : v > high ? high : v; }

// clang-format off
const char* const kBlendFiles[kBlendTypeCount] = {
    "BasBF_Normal.pso",   "",                     "BasBF_Multiple.pso",  "BasBF_Difference.pso",
    "BasBF_Add.pso",      "BasBF_Screen.pso",     "BasBF_Overlay.pso",   "BasBF_Dodge.pso",
    "BasBF_Burn.pso",     "BasBF_Darken.pso",     "BasBF_Lighten.pso",   "BasBF_SoftLight.pso",
    "BasBF_HardLight.pso", "BasBF_Exclusion.pso", "BasBF_Normal_AlphaCh.pso", "BasBF_Add_AlphaCh.pso",
    "BasBF_Multiple_AOnly.pso"};
// clang-format on

// How far a blend-graph selector lies from the source selector of its channel.
constexpr int kRgbaMixGraphOffset = kRgbaMixBlendRed - kRgbaMixSourceRed;
bool IsSourceSelector(int s) { return s >= kRgbaMixSourceRed && s <= kRgbaMixSourceAlpha; }
bool IsBlendSelector(int s) { return s >= kRgbaMixBlendRed && s <= kRgbaMixBlendAlpha; }

int RgbaMixPass(const FilterJob* job, const int* p, PassGeometry g) {
  int sel[4] = {p[0], p[1], p[2], p[3]};
  bool allSource = true, allBlend = true;
  for (int s : sel) allSource = allSource && IsSourceSelector(s), allBlend = allBlend && IsBlendSelector(s);
  auto swap = [&] {
    std::swap(g.Source, g.Second);
    std::swap(g.SourceX, g.SecondX);
    std::swap(g.SourceY, g.SecondY);
  };
  int shader;
  // Output drawn from a single graph: that graph is brought to stage 0 and its selectors shifted
  // to the source range, so one set of shaders serves both. The index reads the selectors as
  // digits: 2, 1, 0, 3 gives 147.
  if (allSource || allBlend) {
    if (allBlend) {
      swap();
      for (int& s : sel) s -= kRgbaMixGraphOffset;
    }
    // The pack holds one shader per mix of source channels, in base 4.
    shader = RgbaMixPackShader(((sel[0] * 4 + sel[1]) * 4 + sel[2]) * 4 + sel[3]);
  } else {
    static const char kLetters[] = "RGBA";
    bool grey = sel[0] == sel[1] && sel[1] == sel[2] && sel[0] != kRgbaMixSourceAlpha && sel[0] != kRgbaMixBlendAlpha &&
                (IsSourceSelector(sel[0]) || IsBlendSelector(sel[0]));
    bool inOrder = (sel[0] == kRgbaMixSourceRed && sel[1] == kRgbaMixSourceGreen && sel[2] == kRgbaMixSourceBlue) ||
                   (sel[0] == kRgbaMixBlendRed && sel[1] == kRgbaMixBlendGreen && sel[2] == kRgbaMixBlendBlue);
    char file[32] = "RGBAMix_Base.pso";
    // The named files take colour from the source and alpha from the blend graph. Colours from the
    // blend graph therefore swap the graphs, and the alpha selector moves the other way: blend
    // red, green and blue with source alpha end as RGBAMix_SRSGSBBA.pso. Other mixes keep the base
    // shader.
    if ((grey || inOrder) && IsBlendSelector(sel[0])) {
      swap();
      for (int i = 0; i < 3; ++i) sel[i] -= kRgbaMixGraphOffset;
      sel[3] += kRgbaMixGraphOffset;
    }
    if ((grey || inOrder) && IsBlendSelector(sel[3]))
      std::snprintf(file, sizeof file, "RGBAMix_S%cS%cS%cB%c.pso", kLetters[sel[0] - kRgbaMixSourceRed],
                    kLetters[sel[1] - kRgbaMixSourceRed], kLetters[sel[2] - kRgbaMixSourceRed],
                    kLetters[sel[3] - kRgbaMixBlendRed]);
    shader = ArchiveShader(file, "RGBAMixS フィルター用シェーダーの作成に失敗しました %s");
  }
  float c[2][4];
  Fill4(c[0], job->BlendRatio, job->BlendRatio, job->BlendRatio, job->BlendRatio);
  // Adding 0.5 puts a selector midway between whole numbers, so a small rounding error cannot move
  // it to the next one.
  for (int i = 0; i < 4; ++i) c[1][i] = static_cast<float>(sel[i]) + 0.5f;
  return ShaderPass(shader, c, 2, g, 1);
}

// The type's pass.
int RunPass(const FilterJob* job, const int* p, const PassGeometry& g) {
  float c[3][4] = {};
  if (job->BlendFlag) {
    if (job->Type == kBlendRgbaMix) return RgbaMixPass(job, p, g);
    Fill4(c[0], job->BlendRatio, job->BlendRatio, job->BlendRatio, job->BlendRatio);
    Fill4(c[1], 1, 1, 1, 1);
    return ShaderPass(FilterShader(kBlendFiles[job->Type]), c, 2, g, 1);
  }
  switch (job->Type) {
    case kFilterMono: {
      // The parameters use 255 for 100 percent: 255 gives 0.5, as cbPrime 100 does in
      // SoftFilterMono. The offsets here are on the 0..1 scale.
      float cb = ClampParam(p[0] * 100.0f / 255.0f / 200.0f, -0.5f, 0.5f);
      float cr = ClampParam(p[1] * 100.0f / 255.0f / 200.0f, -0.5f, 0.5f);
      Fill4(c[0], 0.299f, 0.587f, 0.114f, 0);
      Fill4(c[1], 1.402f * cr, -0.34414f * cb - 0.71414f * cr, 1.772f * cb, 0);
      return ShaderPass(FilterShader("Mono.pso"), c, 2, g, 1);
    }
    case kFilterGauss: return GaussPass(job, p, g);
    case kFilterDownScale: return DownScalePass(g);
    case kFilterBrightClip: {
      const int fill = p[2] ? 1 : 0;
      float t = ClampParam(static_cast<float>(p[1]) / 255.0f, 0.0f, 1.0f);
      Fill4(c[0], t, t, t, t);
      Fill4(c[1], 0.299f, 0.587f, 0.114f, 0);
      if (fill) SplitFilterColor(p[3], p[4], c[2]);
      // Clipped pixels keep what the destination shows: a work texture gets
      // the destination's pixels first instead of what it held before.
      if (!fill && g.Target != job->DestGraph) {
        // The destination's area goes to the same position in the work texture, where the pass
        // below draws over it.
        PassGeometry copy{job->DestGraph, g.DestX, g.DestY, -1, 0, 0, g.Target, g.DestX, g.DestY, g.Width, g.Height, 1};
        if (CopyPass(copy) < 0) return -1;
      }
      static const char* const kFiles[4] = {"BrightClipLess.pso", "BrightClipFillLess.pso", "BrightClipGreater.pso",
                                            "BrightClipFillGreater.pso"};
      // Bit 0 of the index is the fill, bit 1 the brighter comparison: brighter with fill is 3.
      return ShaderPass(FilterShader(kFiles[fill + (p[0] == kBrightClipBrighter ? 2 : 0)]), c, 3, g, 1);
    }
    case kFilterHsb: {
      int kind = p[0];
      float h = p[1] / 360.0f;
      h = kind == kHsbShiftHue ? ClampParam(h, -0.5f, 0.5f) : ClampParam(h, 0.0f, 1.0f);
      float s = ClampParam(p[2] * 100.0f / 255.0f / 100.0f, -1.0f, 1.0f);
      if (s > 0.0f) s *= 5.0f;
      float b = p[3] * 100.0f / 255.0f / 100.0f;
      // The hue goes in as sectors of the circle, so 120 degrees is 2; saturation and brightness
      // are scaled as in SoftFilterHsb, with 255 as 100 percent.
      Fill4(c[0], 6.0f * h, s, b, 0);
      Fill4(c[1], 0.5f, 0.5f, 0.5f, 0.5f);
      Fill4(c[2], 1, 1, 1, 1);
      // A set hue is done in one pass. A shift takes two: pass 0 leaves converted values in its
      // target, and pass 1 reads them from there.
      const char* file = kind == kHsbSetHue    ? "Hsb_HSB_HLOCK.pso"
                         : job->PassIndex == 0 ? "Hsb_RGB_TO_HSB.pso"
                                               : "Hsb_HSB_TO_RGB.pso";
      return ShaderPass(FilterShader(file), c, 3, g, 1);
    }
    case kFilterInvert: return ShaderPass(FilterShader("Invert.pso"), c, 0, g, 1);
    case kFilterLevel: {
      // The parameters are input minimum and maximum, gamma in hundredths, then output minimum and
      // maximum. A minimum above its maximum is lowered to it, as on the CPU.
      float mn = ClampParam(p[0] / 255.0f, 0, 1), mx = ClampParam(p[1] / 255.0f, 0, 1);
      float omn = ClampParam(p[3] / 255.0f, 0, 1), omx = ClampParam(p[4] / 255.0f, 0, 1);
      float gamma = std::max(p[2] / 100.0f, 0.001f);
      mn = std::min(mn, mx);
      omn = std::min(omn, omx);
      int table = LevelTableGraph(gamma);
      if (table < 0) return -1;
      // An empty input range is a step at the minimum, not a division by 0.
      Fill4(c[0], mn, mx > mn ? 1.0f / (mx - mn) : 0.0f, omn, omx);
      Fill4(c[1], mx, 0, 0, 0);
      PassGeometry withTable = g;
      withTable.Second = table;
      withTable.SecondX = withTable.SecondY = 0;
      return ShaderPass(FilterShader("Level.pso"), c, 2, withTable, 0);
    }
    case kFilterTwoColor:
      Fill4(c[0], 0.299f, 0.587f, 0.114f, p[0] / 255.0f);
      SplitFilterColor(p[1], p[2], c[1]);
      SplitFilterColor(p[3], p[4], c[2]);
      return ShaderPass(FilterShader("TwoColor.pso"), c, 3, g, 1);
    case kFilterGradientMap: {
      PassTexture gradient;
      GraphRecord* r = GetGraphRecord(p[0], 0);
      if (!r || !SingleTexture(p[0], &gradient)) return -1;
      Fill4(c[0], 0.299f, 0.587f, 0.114f, 0);
      // The gradient may sit inside a larger texture, so its origin is passed in texels, and the
      // width is the graph's, not the texture's.
      Fill4(c[1], static_cast<float>(r->Width), static_cast<float>(gradient.OriginX),
            static_cast<float>(gradient.OriginY), 0);
      PassGeometry withGradient = g;
      withGradient.Second = p[0];
      withGradient.SecondX = withGradient.SecondY = 0;
      return ShaderPass(FilterShader(p[1] ? "GradientMapRev.pso" : "GradientMap.pso"), c, 2, withGradient, 1);
    }
    case kFilterPremultipliedAlpha: return ShaderPass(FilterShader("PremultipliedAlpha.pso"), c, 0, g, 1);
    default: return -1;
  }
}

// The pass's target: the destination graph, or a work texture when the pass
// cannot write there (the destination is no render target, or the source
// must not be the target) or is the first of a pair of passes.
int GetFilterWorkTexture(int work, int passes, const FilterJob* job, int outWidth, int outHeight) {
  bool separate = (work && job->SourceGraph == job->DestGraph) || !Drawable(job->DestGraph);
  // With two passes and work set, pass 0 compares 0 with 0 and goes to a work texture, while pass
  // 1 compares 1 with 0 and may write the destination. A single pass compares 0 with 1, which
  // leaves the decision to separate.
  bool alternate = work && (job->PassIndex % 2) == (passes % 2);
  if (!separate && !alternate) return job->DestGraph;
  PassTexture source;
  if (!SingleTexture(job->SourceGraph, &source)) return -1;
  // The texture holds the source's texture and the area at the destination
  // position.
  int side = WorkSideFor(std::max({source.Width, source.Height, job->DestX + outWidth, job->DestY + outHeight}));
  int kind = alternate || Drawable(job->DestGraph) ? 0 : 1;
  int graph = WorkTexture(side, kind);
  // When the source is itself the work texture chosen, the other kind of the same size is taken,
  // so the pass does not sample the texture it draws to.
  if (graph >= 0 && graph == job->SourceGraph) graph = WorkTexture(side, kind ^ 1);
  return graph;
}

// The result from the last target into the destination graph.
int FinishFilterPasses(const FilterJob* job, int lastTarget, int outWidth, int outHeight) {
  if (lastTarget == job->DestGraph) return 0;
  if (Drawable(job->DestGraph)) {
    PassTexture from, to;
    if (!SingleTexture(lastTarget, &from) || !SingleTexture(job->DestGraph, &to)) return -1;
    // The work texture holds the result at the destination position, so the two rectangles differ
    // by the texture origins alone and the copy needs no scaling.
    const plat::RECT src{from.OriginX + job->DestX, from.OriginY + job->DestY, from.OriginX + job->DestX + outWidth,
                         from.OriginY + job->DestY + outHeight};
    const plat::RECT dst{to.OriginX + job->DestX, to.OriginY + job->DestY, to.OriginX + job->DestX + outWidth,
                         to.OriginY + job->DestY + outHeight};
    FlushVertexBatch(0);
    EndSceneIfInScene();
    int result = plat::FAILED(DeviceCore().d3d.Device->StretchRect(TargetSurface(from), &src, TargetSurface(to), &dst,
                                                                   plat::D3DTEXF_NONE))
                     ? -1
                     : 0;
    if (to.Piece->RenderTarget) ResolveGraphRenderTarget(to.Piece);
    return result;
  }
  // A graph that is no render target takes the pixels from memory.
  const plat::RECT area{job->DestX, job->DestY, job->DestX + outWidth, job->DestY + outHeight};
  BASEIMAGE image{};
  if (CopyGraphToBaseImage(lastTarget, &image, &area) < 0) return -1;
  const plat::RECT all{0, 0, outWidth, outHeight};
  // The image starts at (0, 0) although the area it was read from does not, so it is transferred
  // whole and placed at DestX, DestY.
  TransferBaseImageToTextures(&image, 0, job->DestGraph, nullptr, nullptr, nullptr, &all, job->DestX, job->DestY, 0,
                              nullptr, 0, 0, 0, 0);
  FreeBaseImage(&image);
  return 0;
}

}  // namespace

// The kept handles are dropped, but no graph or shader is deleted here. The next filter makes what
// it needs again.
void ForgetFilterResources() { GraphicsCore().filterShaders = FilterShaderState{}; }

int FilterShadersUsable() {
  return WindowCore().screenMode.HardwareRendering && DeviceCore().d3d.Device &&
                 StateCache().ProgrammableShadersInUse && DeviceCore().shaderPacks.ArchiveOpen
             ? 1
             : 0;
}

// Returns 0 when done, -1 on failure and kFilterNeedsCpu when the graphs do not suit a shader
// pass. That last answer comes before drawing starts and leaves job unchanged, so the CPU pass can
// still take it.
int RunShaderFilter(FilterJob* job, const int* params) {
  PassTexture unused;
  if (!SingleTexture(job->SourceGraph, &unused) || !GetGraphRecord(job->DestGraph, 0)) return kFilterNeedsCpu;
  if (!Drawable(job->DestGraph) && !GetGraphRecord(job->DestGraph, 0)->Image->Flags[kImageInTextures])
    return kFilterNeedsCpu;
  if (job->BlendFlag && !SingleTexture(job->BlendGraph, &unused)) return kFilterNeedsCpu;
  if (!job->BlendFlag && job->Type == kFilterGradientMap && !SingleTexture(params[0], &unused))
    return IsGraphHandleUsable(params[0]) ? kFilterNeedsCpu : -1;

  int width = job->SourceX2 - job->SourceX1, height = job->SourceY2 - job->SourceY1;
  int divisor = !job->BlendFlag && job->Type == kFilterDownScale ? SnapDownScaleDivisor(params[0]) : 1;
  int outWidth = width / divisor, outHeight = height / divisor;
  int passes = 1, work = 0;
  if (!job->BlendFlag && job->Type == kFilterGauss) passes = 2, work = 1;
  if (!job->BlendFlag && job->Type == kFilterHsb && params[0] != 1) passes = 2;
  // Working in place needs a pixel to be read where it is written, so both areas must start at the
  // same position and the device must have InPlaceFilterWorks set. Otherwise work keeps a pass
  // from writing its own source.
  if (job->SourceX1 != job->DestX || job->SourceY1 != job->DestY || !DeviceCore().graphics.InPlaceFilterWorks) work = 1;

  const int sourceGraph = job->SourceGraph, destGraph = job->DestGraph;
  BeginSceneIfNeeded();
  FilterDrawState saved{};
  SaveFilterDrawState(&saved);
  int source = sourceGraph, sourceX = job->SourceX1, sourceY = job->SourceY1;
  int lastTarget = -1, ok = 1;
  for (int pass = 0; pass < passes && ok; ++pass) {
    // RunPass and GetFilterWorkTexture read these fields, so they follow the current pass; the
    // caller's graphs are put back after the loop.
    job->PassIndex = pass;
    job->SourceGraph = source;
    job->DestGraph = destGraph;
    int target = GetFilterWorkTexture(work, passes, job, outWidth, outHeight);
    if (target < 0 || !GetGraphRecord(target, 0)) {
      ok = 0;
      break;
    }
    PassGeometry g{source,      sourceX,     sourceY, job->BlendFlag ? job->BlendGraph : -1,
                   job->BlendX, job->BlendY, target,  job->DestX,
                   job->DestY,  width,       height,  divisor};
    ok = RunPass(job, params, g) == 0;
    lastTarget = target;
    // The next pass reads what this one wrote, at the destination position.
    source = target, sourceX = job->DestX, sourceY = job->DestY;
  }
  RestoreFilterDrawState(&saved);
  job->SourceGraph = sourceGraph;
  job->DestGraph = destGraph;
  // The copy waits until the state is restored and job names the original graphs again. After a
  // failed pass it is skipped, so a half-made work texture is not copied.
  if (ok && FinishFilterPasses(job, lastTarget, outWidth, outHeight) < 0) ok = 0;
  return ok ? 0 : -1;
}

}  // namespace zt
