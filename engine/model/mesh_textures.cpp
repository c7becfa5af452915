/*
 * Picks the graph, addressing and filters of each texture stage for a mesh or its outline, and
 * hands the finished block to SetUserDrawState. With shaders, textures go to fixed slots and a few
 * constant registers are written beside them. Without shaders, the stages form a chain in which
 * each combines a texture or vertex colour with earlier results, closed by a disabled stage.
 * Default textures are made on first use, kept in the model core for all models, and made again
 * once their graph is no longer live.
 */
#include "engine/model/mesh_textures.h"

#include <cstring>

#include "engine/device/device_core.h"
#include "engine/device/direct3d.h"
#include "engine/device/draw_commit.h"
#include "engine/device/draw_settings.h"
#include "engine/device/present.h"
#include "engine/device/shader_constants.h"
#include "engine/device/state_cache.h"
#include "engine/device/vertex_batch.h"
#include "engine/model/mesh_render.h"
#include "engine/model/model_core.h"
#include "engine/model/model_texture.h"

namespace zt {

namespace {

// Marks an operation or argument that a stage leaves unset. Zero could not serve, because
// D3DTA_DIFFUSE is 0.
constexpr int16_t kKeep = -1;

int16_t V(plat::DWORD value) { return static_cast<int16_t>(value); }

// A graph counts as live when its size can be queried; the size itself is not used. Without hooks
// no graph is live, so the default textures are then made anew on each request.
bool GraphLive(int graph) {
  const ModelGraphHooks* hooks = GetModelGraphHooks();
  int w, h;
  return graph >= 0 && hooks && hooks->getGraphSize && hooks->getGraphSize(graph, &w, &h) == 0;
}

StageRecord EmptyStage() {
  StageRecord r;
  r.Texture.graph = -1;
  r.TexCoordIndex = -1;
  r.ResultToTemp = -1;
  r.AlphaArg1 = r.AlphaArg2 = r.AlphaOp = kKeep;
  r.ColorArg1 = r.ColorArg2 = r.ColorOp = kKeep;
  return r;
}

// A stage of the fixed-function program.
StageRecord Stage(int graph, int coordinates, int result, plat::DWORD colorOp, plat::DWORD colorArg1,
                  plat::DWORD colorArg2, plat::DWORD alphaOp, plat::DWORD alphaArg1, plat::DWORD alphaArg2) {
  StageRecord r = EmptyStage();
  r.Texture.graph = graph;
  r.TexCoordIndex = coordinates;
  r.ResultToTemp = result;
  r.ColorOp = V(colorOp);
  r.ColorArg1 = V(colorArg1);
  r.ColorArg2 = V(colorArg2);
  r.AlphaOp = V(alphaOp);
  r.AlphaArg1 = V(alphaArg1);
  r.AlphaArg2 = V(alphaArg2);
  return r;
}

StageRecord Disabled() {
  StageRecord r = EmptyStage();
  r.ColorOp = V(plat::D3DTOP_DISABLE);
  r.AlphaOp = V(plat::D3DTOP_DISABLE);
  return r;
}

ModelTextureState* TextureState(ModelMeshState* mesh, int index) {
  ModelRecord* model = mesh->frame->model;
  // Negative indices stand for "no texture" in the materials, so they end here as null just like
  // indices past the table.
  if (index < 0 || index >= model->base->textureCount) return nullptr;
  return &model->textures[index];
}

// Address modes (W clamped) and the filters of a texture state on a stage.
void ApplySampling(const ModelTextureState* t, int stage, bool clampAll) {
  const int clamp = plat::D3DTADDRESS_CLAMP;
  int u = clampAll ? clamp : t->addressU, v = clampAll ? clamp : t->addressV;
  SetDeviceTextureAddress(u, v, plat::D3DTADDRESS_CLAMP, stage);
  // Filter values other than 1 and 2 sample points. Only the anisotropic setting reads mipmaps.
  int minFilter = plat::D3DTEXF_POINT, magFilter = plat::D3DTEXF_POINT, mipFilter = plat::D3DTEXF_NONE;
  if (t->filter == 1) {
    minFilter = magFilter = plat::D3DTEXF_LINEAR;
  } else if (t->filter == 2) {
    minFilter = plat::D3DTEXF_ANISOTROPIC;
    magFilter = mipFilter = plat::D3DTEXF_LINEAR;
  }
  SetSamplerFilter(stage, kSamplerMinFilter, minFilter);
  SetSamplerFilter(stage, kSamplerMagFilter, magFilter);
  SetSamplerFilter(stage, kSamplerMipFilter, mipFilter);
}

// The graph of a material texture index, sampled on the stage; -1 without one.
int MaterialTexture(ModelMeshState* mesh, int index, int stage, bool clampAll) {
  ModelTextureState* t = TextureState(mesh, index);
  // Without a texture the stage's sampler settings stay as they were.
  if (!t) return -1;
  ApplySampling(t, stage, clampAll);
  return MV1TextureStateGraph(t);
}

int DiffuseTextureIndex(const ModelMaterialState* s) {
  return s && s->diffuseLayerCount > 0 ? s->diffuseLayers[0].textureIndex : -1;
}

ModelToonKind ToonKind(const ModelMaterialState* s) {
  return s && s->baseMaterial ? s->baseMaterial->toonKind : ModelToonKind::kNone;
}

int EffectiveBlendMode(const ModelMeshState* mesh) {
  // Only -1 on the mesh defers to the material. A mesh mode of 20 does not fall back to it but is
  // turned into alpha blending below.
  int mode = mesh->blendMode != -1 ? mesh->blendMode : mesh->material ? mesh->material->blendMode : kBlendModeAlpha;
  return mode < 0 || mode >= kBlendModeCount ? kBlendModeAlpha : mode;
}

// The opacity stage and the final disabling stage; the new stage count.
int FinishFixedProgram(StageStateBlock* block, int count, int blendMode) {
  // The caller must have put the opacity into TextureFactor beforehand. All ones would multiply by
  // 1, so that case saves a stage.
  if (block->TextureFactor != 0xFFFFFFFFu) {
    if (blendMode == kBlendModeMulFade) {
      // This mode fades the colour towards the factor's colour instead of scaling alpha. With a
      // factor of 0x40FFFFFF, alpha about 0.25, a colour of 0.4 becomes 0.4 * 0.25 + 1 * 0.75 =
      // 0.85, close to white, which changes little when multiplied onto the target.
      block->Stages[count++] = Stage(-1, 0, 0, plat::D3DTOP_BLENDFACTORALPHA, plat::D3DTA_CURRENT, plat::D3DTA_TFACTOR,
                                     plat::D3DTOP_SELECTARG1, plat::D3DTA_CURRENT, plat::D3DTA_CURRENT);
    } else {
      // Here the colour passes through and only the factor's alpha is used, multiplied into the
      // current alpha.
      block->Stages[count++] = Stage(-1, 0, 0, plat::D3DTOP_SELECTARG1, plat::D3DTA_CURRENT, plat::D3DTA_CURRENT,
                                     plat::D3DTOP_MODULATE, plat::D3DTA_CURRENT, plat::D3DTA_TFACTOR);
    }
  }
  block->Stages[count++] = Disabled();
  return count;
}

void WriteTextureTransformRegisters(const ModelFrameState* frame) {
  // The default rows pass u and v through unchanged.
  float rows[8] = {1, 0, 0, 0, 0, 1, 0, 0};
  if (frame->textureTransformOn) {
    const float* m = frame->textureTransform.m;
    // Takes the first two columns of the matrix, so that each register yields one output
    // coordinate as a dot product. A shift of u held in m[12] ends up as the fourth component of
    // the first register.
    const float columns[8] = {m[0], m[4], m[8], m[12], m[1], m[5], m[9], m[13]};
    std::memcpy(rows, columns, sizeof rows);
  }
  MV1SetMeshConstants(kVertexFloatConstants, 88, rows, 2);
}

// The slot numbers are fixed: 0 diffuse, 1 normal map, 2 sphere map, 3 and 4 the toon gradients.
// The count is the highest used slot plus one, so a sphere map without a normal map gives 3 and
// leaves slot 1 at graph -1.
void SetupShaderStages(ModelMeshState* mesh, StageStateBlock* block) {
  ModelMaterialState* s = mesh->material;
  WriteTextureTransformRegisters(mesh->frame);
  for (StageRecord& r : block->Stages) r = EmptyStage();
  int diffuse = MaterialTexture(mesh, DiffuseTextureIndex(s), 0, false);
  block->Stages[0].Texture.graph = diffuse >= 0 ? diffuse : MV1GetDefaultWhiteTexture();
  int count = 1;
  const ModelBaseMaterial* bm = s ? s->baseMaterial : nullptr;
  if (bm && bm->normalLayerCount > 0) {
    block->Stages[1].Texture.graph = MaterialTexture(mesh, bm->normalLayers[0].textureIndex, 1, false);
    count = 2;
  }
  ModelToonKind toon = ToonKind(s);
  if (s && s->sphereLayerCount > 0) {
    block->Stages[2].Texture.graph = MaterialTexture(mesh, s->sphereLayers[0].textureIndex, 2, false);
    count = 3;
  } else if (IsToon(toon)) {
    block->Stages[2].Texture.graph = MV1GetDefaultWhiteTexture();
    count = 3;
  }
  if (IsToon(toon)) {
    count = 5;
    // A negative index selects a built-in gradient: -1 the diffuse one, -2 the specular one.
    block->Stages[3].Texture.graph = s->toonDiffuseGradient >= 0
                                         ? MaterialTexture(mesh, s->toonDiffuseGradient, 3, false)
                                         : MV1GetDefaultToonTexture(s->toonDiffuseGradient);
    block->Stages[4].Texture.graph = s->toonSpecularGradient >= 0
                                         ? MaterialTexture(mesh, s->toonSpecularGradient, 4, false)
                                         : MV1GetDefaultToonTexture(s->toonSpecularGradient);
    if (plat::IDirect3DDevice9* device = DeviceCore().d3d.Device) {
      // Stage 5 holds the volume that maps a colour to its hue at full
      // brightness; it is set on the device directly, outside the block.
      FlushVertexBatch(0);
      // The flush has to come first, or vertices batched earlier could be drawn with this texture.
      device->SetTexture(5, DeviceCore().d3d.BrightMaxVolumeTexture);
      SetSamplerFilter(5, kSamplerMinFilter, plat::D3DTEXF_LINEAR);
      SetSamplerFilter(5, kSamplerMagFilter, plat::D3DTEXF_LINEAR);
      SetSamplerFilter(5, kSamplerMipFilter, plat::D3DTEXF_NONE);
      // Clamping all three axes keeps a component of 0 or 1 from being filtered with the opposite
      // side of the volume.
      SetDeviceTextureAddress(plat::D3DTADDRESS_CLAMP, plat::D3DTADDRESS_CLAMP, plat::D3DTADDRESS_CLAMP, 5);
    }
    const FloatColor& c = s->outlineColor;
    // A zero width gives 0 instead of a division by zero; a width of 4 gives 0.25 in each
    // component.
    float inverse = s->outlineWidth != 0.0f ? 1.0f / s->outlineWidth : 0.0f;
    const float registers[12] = {c.r, c.g, c.b, c.a, inverse, inverse, inverse, inverse, -1, -1, -1, -1};
    MV1SetMeshConstants(kPixelFloatConstants, 6, registers, 3);
  }
  block->StageCount = count;
  SetUserDrawState(block, 1, 1);
  ResetTexCoordIndices();
}

void SetupFixedStages(ModelMeshState* mesh, StageStateBlock* block) {
  ModelMaterialState* s = mesh->material;
  const ModelFrameState* frame = mesh->frame;
  SetDeviceTextureTransform(frame->textureTransformOn, &frame->textureTransform, -1);
  for (StageRecord& r : block->Stages) r = EmptyStage();
  // With a temporary register the diffuse result can be set aside while the specular part is
  // computed, which takes one more stage.
  const bool temp = DeviceCore().d3d.TextureStageTempRegister != 0;
  const ModelToonKind toon = ToonKind(s);
  int diffuse = MaterialTexture(mesh, DiffuseTextureIndex(s), 0, false);
  if (diffuse < 0) diffuse = MV1GetDefaultWhiteTexture();
  // Texture times vertex diffuse, for colour and alpha; the white default leaves the vertex colour
  // as it is.
  block->Stages[0] = Stage(diffuse, 0, 0, plat::D3DTOP_MODULATE, plat::D3DTA_TEXTURE, plat::D3DTA_DIFFUSE,
                           plat::D3DTOP_MODULATE, plat::D3DTA_TEXTURE, plat::D3DTA_DIFFUSE);
  int count = 1;
  if (IsToon(toon)) {
    int gradient = s->toonDiffuseGradient >= 0 ? MaterialTexture(mesh, s->toonDiffuseGradient, 1, true)
                                               : MV1GetDefaultToonTexture(s->toonDiffuseGradient);
    StageRecord& r = block->Stages[count++];
    // The disable operation is a placeholder that the branches below replace. When the result goes
    // to the temporary register, CURRENT still holds the output of stage 0 for the stages that
    // follow.
    r = Stage(gradient, 1, toon == ModelToonKind::kGradients && temp ? 1 : 0, plat::D3DTOP_DISABLE, plat::D3DTA_TEXTURE,
              plat::D3DTA_CURRENT, plat::D3DTOP_SELECTARG1, plat::D3DTA_CURRENT, plat::D3DTA_CURRENT);
    // clang-format off
    if (s->diffuseGradientBlend == 0) r.ColorOp = V(plat::D3DTOP_BLENDTEXTUREALPHA);
    else if (s->diffuseGradientBlend == 2) r.ColorOp = V(plat::D3DTOP_MODULATE);
    else r.ColorOp = r.ColorArg1 = r.ColorArg2 = kKeep;
    // clang-format on
  }
  if (toon == ModelToonKind::kGradients) {
    int index = s->toonSpecularGradient;
    if (!temp) {
      // Without the temporary register the gradient is combined straight with the current colour,
      // so the vertex specular colour does not scale it. For additive blending the texture's own
      // address modes apply instead of clamping.
      int gradient =
          index >= 0 ? MaterialTexture(mesh, index, 2, s->specularGradientBlend != 1) : MV1GetDefaultToonTexture(index);
      StageRecord& r = block->Stages[count++];
      // clang-format off
      r = Stage(gradient, 2, 0, plat::D3DTOP_DISABLE, plat::D3DTA_TEXTURE, plat::D3DTA_CURRENT,
                plat::D3DTOP_SELECTARG1, plat::D3DTA_CURRENT, plat::D3DTA_CURRENT);
      if (s->specularGradientBlend == 0) r.ColorOp = V(plat::D3DTOP_BLENDTEXTUREALPHA);
      else if (s->specularGradientBlend == 1) r.ColorOp = V(plat::D3DTOP_ADD);
      else r.ColorOp = r.ColorArg1 = r.ColorArg2 = kKeep;
      // clang-format on
    } else {
      int gradient = index >= 0 ? MaterialTexture(mesh, index, 2, true) : MV1GetDefaultToonTexture(index);
      // Overwrites the current colour with gradient times vertex specular; the toon diffuse colour
      // waits in the temporary register and the alpha of stage 0 is carried on.
      block->Stages[count++] = Stage(gradient, 2, 0, plat::D3DTOP_MODULATE, plat::D3DTA_TEXTURE, plat::D3DTA_SPECULAR,
                                     plat::D3DTOP_SELECTARG1, plat::D3DTA_CURRENT, plat::D3DTA_CURRENT);
      StageRecord& r = block->Stages[count++];
      // Joins the two parts. When adding, a diffuse of 0.5 in TEMP and a gradient of 0.8 times a
      // specular of 0.5 in CURRENT give 0.5 + 0.4 = 0.9. When blending, the alpha from stage 0
      // weights the specular part against TEMP.
      r = Stage(-1, 0, 0, plat::D3DTOP_DISABLE, plat::D3DTA_CURRENT, plat::D3DTA_TEMP, plat::D3DTOP_SELECTARG1,
                plat::D3DTA_TEMP, plat::D3DTA_TEMP);
      if (s->specularGradientBlend == 0) {
        r.ColorOp = V(plat::D3DTOP_BLENDCURRENTALPHA);
      } else if (s->specularGradientBlend == 1) {
        r.ColorOp = V(plat::D3DTOP_ADD);
        r.ColorArg1 = V(plat::D3DTA_TEMP);
        r.ColorArg2 = V(plat::D3DTA_CURRENT);
      } else {
        r.ColorOp = r.ColorArg1 = r.ColorArg2 = kKeep;
      }
    }
  } else if (toon == ModelToonKind::kDiffuseGradient) {
    // No texture is involved: the vertex specular colour is added here because
    // MV1SetupMeshTextures turns the device's own specular off for toon materials.
    block->Stages[count++] = Stage(-1, -1, 0, plat::D3DTOP_ADD, plat::D3DTA_SPECULAR, plat::D3DTA_CURRENT,
                                   plat::D3DTOP_SELECTARG1, plat::D3DTA_CURRENT, plat::D3DTA_CURRENT);
  }
  // The longest program has six stages: base, diffuse gradient, two for specular, opacity and the
  // closing one.
  block->StageCount = FinishFixedProgram(block, count, EffectiveBlendMode(mesh));
  SetUserDrawState(block, 0, 1);
}

}  // namespace

int MV1TextureStateGraph(const ModelTextureState* t) {
  // The first source switched on wins, even if its graph is -1; there is no fallback to the next
  // one.
  if (t->useGraph) return t->graph;
  if (t->fileTexture.on) return t->fileTexture.graph;
  if (t->baseTexture && t->baseTexture->alternativeOn) return t->baseTexture->alternativeGraph;
  return t->baseTexture ? t->baseTexture->graph : -1;
}

int MV1GetDefaultWhiteTexture() {
  ModelDefaultTextures& d = ModelCore().defaultTextures;
  // The stored handle is checked on each call because the graph may have been deleted since.
  if (!GraphLive(d.white)) d.white = MV1MakeDefaultWhiteTexture(-1);
  return d.white;
}

int MV1GetDefaultToonTexture(int index) {
  ModelDefaultTextures& d = ModelCore().defaultTextures;
  if (index == -1) {
    if (!GraphLive(d.diffuseGradient)) {
      d.diffuseGradient = MV1MakeDefaultDiffuseGradient(-1);
      BeginSceneIfNeeded();
    }
    return d.diffuseGradient;
  }
  if (index == -2) {
    if (!GraphLive(d.specularGradient)) {
      d.specularGradient = MV1MakeDefaultSpecularGradient();
      BeginSceneIfNeeded();
    }
    return d.specularGradient;
  }
  // Other indices have no default and yield no graph.
  return -1;
}

void MV1SetupMeshTextures(ModelMeshState* mesh, int shaderMode, StageStateBlock* block, int specular) {
  ModelToonKind toon = ToonKind(mesh->material);
  // Fixed-function toon stages apply the vertex specular colour themselves where they use it; the
  // device would otherwise add it again after the last stage.
  SetDeviceSpecular(!shaderMode && IsToon(toon) ? 0 : specular);
  if (shaderMode)
    SetupShaderStages(mesh, block);
  else
    SetupFixedStages(mesh, block);
}

void MV1SetupOutlineTextures(ModelMeshState* mesh, int shaderMode, StageStateBlock* block) {
  if (shaderMode) {
    // Only stage 0 is filled in here. Stages 1 and 2 are counted too and go out as the caller's
    // block holds them.
    block->Stages[0].Texture.graph = MV1GetDefaultWhiteTexture();
    block->Stages[0].TexCoordIndex = 0;
    block->StageCount = 3;
    SetUserDrawState(block, 1, 1);
    ResetTexCoordIndices();
    return;
  }
  for (StageRecord& r : block->Stages) r = EmptyStage();
  // White times vertex diffuse means the outline's colour comes entirely from the vertex or
  // lighting result.
  block->Stages[0] = Stage(MV1GetDefaultWhiteTexture(), 0, 0, plat::D3DTOP_MODULATE, plat::D3DTA_TEXTURE,
                           plat::D3DTA_DIFFUSE, plat::D3DTOP_MODULATE, plat::D3DTA_TEXTURE, plat::D3DTA_DIFFUSE);
  // Uses the mesh's blend mode and the block's factor, so the outline fades by the same rule as
  // the mesh.
  block->StageCount = FinishFixedProgram(block, 1, EffectiveBlendMode(mesh));
  SetUserDrawState(block, 0, 1);
}

}  // namespace zt
