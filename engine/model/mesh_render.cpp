/*
 * Draws one mesh of a model through Direct3D 9, list by list, and then the outline of a toon
 * material. MV1DrawMesh first turns the material into device state and a pair of program indices;
 * each list then goes either through vertex and index buffers with a shader pair, or through a
 * copy in main memory that is skinned and toon lit here and drawn without shaders. Free-weight
 * lists and lists whose pair cannot be bound take the second way. The two ways share a MeshDraw,
 * whose mode records which texture setup is active, and the global state cache, which must match
 * the device or later calls are skipped wrongly. The software and outline copies are allocated on
 * first use and stay with the base list.
 */
#include "engine/model/mesh_render.h"

#include <cmath>
#include <cstring>

#include "engine/base/memory.h"
#include "engine/device/device_core.h"
#include "engine/device/direct3d.h"
#include "engine/device/draw_commit.h"
#include "engine/device/draw_settings.h"
#include "engine/device/shader_constants.h"
#include "engine/device/shaders.h"
#include "engine/device/state_cache.h"
#include "engine/device/transforms.h"
#include "engine/math/matrix.h"
#include "engine/model/mesh_textures.h"
#include "engine/model/model_buffers.h"
#include "engine/model/model_core.h"
#include "engine/model/model_draw.h"
#include "engine/model/toon_lighting.h"

namespace zt {

namespace {

// Which texture setup the device holds during one mesh draw; kSetupNone makes the next list set
// its textures up.
enum SetupMode { kSetupNone, kSetupShader, kSetupFixed };

constexpr ModelMaterialState DefaultMaterialState() {
  ModelMaterialState s{};
  s.diffuse = {1, 1, 1, 1};
  s.toonDiffuseGradient = s.toonSpecularGradient = -1;
  s.blendMode = kBlendModeAlpha;
  s.blendParam = 255;
  return s;
}
// The material of a mesh without one.
constexpr ModelMaterialState kDefaultMaterial = DefaultMaterialState();

// The reference is valid even for a mesh without a material, so callers need no null check.
const ModelMaterialState& MaterialOf(const ModelMeshState* mesh) {
  return mesh->material ? *mesh->material : kDefaultMaterial;
}

ModelToonKind ToonKind(const ModelMaterialState& s) {
  return s.baseMaterial ? s.baseMaterial->toonKind : ModelToonKind::kNone;
}

// Fixed-function drawing needs both shader slots empty. The cache is cleared along with the
// device, so the next shader bind is not taken for a repeat.
void UnbindShaders() {
  RenderStateCache& c = StateCache();
  if (c.VertexShader) {
    D3DDevice()->SetVertexShader(nullptr);
    c.VertexShader = nullptr;
  }
  if (c.PixelShader) {
    D3DDevice()->SetPixelShader(nullptr);
    c.PixelShader = nullptr;
  }
}

// An FVF and a vertex declaration replace each other on the device, so an equal FVF is a repeat
// only while no declaration is cached.
void SetFvf(uint32_t fvf) {
  RenderStateCache& c = StateCache();
  if (c.Fvf == fvf && !c.VertexDeclaration) return;
  D3DDevice()->SetFVF(fvf);
  c.Fvf = fvf;
  c.VertexDeclaration = nullptr;
}

// Only the buffer is compared, not the stride, so one buffer must be used with the same stride for
// as long as it stays cached.
void SetStream(plat::IDirect3DVertexBuffer9* buffer, int stride) {
  RenderStateCache& c = StateCache();
  if (c.StreamBuffer == buffer) return;
  D3DDevice()->SetStreamSource(0, buffer, 0, static_cast<plat::UINT>(stride));
  c.StreamBuffer = buffer;
}

void SetIndexBuffer(plat::IDirect3DIndexBuffer9* buffer) {
  RenderStateCache& c = StateCache();
  if (c.IndexBuffer == buffer) return;
  D3DDevice()->SetIndices(buffer);
  c.IndexBuffer = buffer;
}

// Direct3D 9 clears stream 0 and the index buffer in a DrawIndexedPrimitiveUP call. Dropping both
// cache entries forces the next buffered list to bind its own again.
void ForgetStreams() {
  StateCache().StreamBuffer = nullptr;
  StateCache().IndexBuffer = nullptr;
}

// Three registers a matrix from 94 on: the rows of a Matrix4x3 are the
// columns of its 4x4 form, which is what the programs dot positions with.
void UploadMatrices(const Matrix4x3* const* matrices, int count) {
  alignas(16) float data[kMaxListBones * 12];
  int n = 0;
  for (int i = 0; i < count && i < kMaxListBones; ++i) {
    std::memcpy(data + 12 * n, matrices[i]->m, 48);
    ++n;
  }
  // One matrix is 12 floats, or three registers of four, so 5 bones upload 15 registers.
  if (n) MV1SetMeshConstants(kVertexFloatConstants, kRegWorld, data, 3 * n);
}

// Matrix k of the upload belongs to bone slot k of the list. A bone that is out of range, or a
// frame without a skin table, still fills its slot, with the frame's world matrix, so the slots
// after it do not shift.
void UploadListMatrices(ModelFrameState* frame, const ModelTriangleList* list) {
  if (list->skinningType == kSkinRigid) {
    const Matrix4x3* world = &frame->worldMatrix;
    UploadMatrices(&world, 1);
    return;
  }
  const Matrix4x3* bones[kMaxListBones];
  int count = 0;
  int available = frame->baseFrame->usedBoneCount;
  for (int i = 0; i < list->boneCount && i < kMaxListBones; ++i) {
    int bone = list->bones[i];
    bones[count++] = bone >= 0 && bone < available && frame->skinTable ? frame->skinTable[bone] : &frame->worldMatrix;
  }
  UploadMatrices(bones, count);
}

// Compares the squared length, which saves the root: an axis scaled by 1.01 gives 1.0201 and
// counts as off unit.
bool AxisOffUnit(const float* a, const float* b, const float* c) {
  float l = a[0] * a[0] + b[0] * b[0] + c[0] * c[0];
  return l < 0.999f || l > 1.001f;
}

// Any of the three axes of the matrix has a squared length outside [0.999, 1.001].
bool MatrixOffUnit(const Matrix4x3& m) {
  for (int axis = 0; axis < 3; ++axis)
    if (AxisOffUnit(&m.m[0][axis], &m.m[1][axis], &m.m[2][axis])) return true;
  return false;
}

// The 4x4 form is converted once and kept. Code that changes worldMatrix has to clear
// world4x4Valid, or rigid lists are drawn with the old matrix.
const Matrix4x4& FrameWorld4x4(ModelFrameState* frame) {
  if (!frame->world4x4Valid) {
    ConvertMatrix4x3To4x4(&frame->world4x4, &frame->worldMatrix);
    frame->world4x4Valid = 1;
  }
  return frame->world4x4;
}

// The identityWorld flag has to drop here, otherwise a skinned list that follows would skip
// setting its identity matrix and be transformed twice.
void SetRigidWorld(ModelFrameState* frame) {
  SetWorldMatrixUncached(&FrameWorld4x4(frame));
  ModelCore().identityWorld = false;
}

// Skinned copies already hold world-space positions, so the device's world matrix must leave them
// alone. The flag spares the call between consecutive skinned lists.
void SetIdentityWorld() {
  if (ModelCore().identityWorld) return;
  SetWorldMatrixUncached(&kIdentityMatrix);
  ModelCore().identityWorld = true;
}

// Blend matrix of weighted bones; the first weight exactly 1 uses one matrix.
template <class MatrixOf>
Matrix4x3 BlendMatrix(const float* weights, int count, MatrixOf matrixOf) {
  if (weights[0] == 1.0f) return *matrixOf(0);
  Matrix4x3 sum{};
  for (int k = 0; k < count; ++k) {
    // The weights are used as they are, without being brought to a sum of 1. Weights 0.75 and 0.25
    // on matrices that move x by 4 and 8 give a move of 0.75 * 4 + 0.25 * 8 = 5.
    if (k > 0 && weights[k] == 0.0f) continue;
    const Matrix4x3* m = matrixOf(k);
    if (!m) continue;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) sum.m[r][c] += weights[k] * m->m[r][c];
  }
  return sum;
}

// The normal takes only the 3x3 part, so translation does not touch it. It is not brought back to
// unit length here; SkinList's result tells the caller whether that is needed.
void SkinVertex(const Matrix4x3& m, const float* position, const float* normal, unsigned char* out) {
  Vector3 p{position[0], position[1], position[2]}, q;
  MV1TransformVector4x3(&m, &p, &q);
  float n[3];
  for (int r = 0; r < 3; ++r) n[r] = m.m[r][0] * normal[0] + m.m[r][1] * normal[1] + m.m[r][2] * normal[2];
  std::memcpy(out, &q, 12);
  std::memcpy(out + kSoftNormalOffset, n, 12);
}

// Skins every vertex of a 4-bone, 8-bone or free-weight list into its
// software copy; true when a bone matrix is off unit length (toon lighting
// then renormalises).
bool SkinList(ModelFrameState* frame, ModelListState* state, ModelTriangleList* list) {
  // The state's working vertices, when it has them, take the place of the base list's data and
  // must have the same layout.
  const void* source = state->workingVertices ? state->workingVertices : list->vertexData;
  auto* out = static_cast<unsigned char*>(list->softwareCopy);
  const int stride = list->softwareCopyStride;
  // Without a skin table nothing is available, so every lookup below falls back to the frame's
  // world matrix and the table is not read.
  const int available = frame->skinTable ? frame->baseFrame->usedBoneCount : 0;
  auto bone = [&](int usedBone) -> const Matrix4x3* {
    return usedBone >= 0 && usedBone < available ? frame->skinTable[usedBone] : &frame->worldMatrix;
  };
  bool offUnit = false;
  if (list->skinningType == kSkinFreeWeights) {
    for (int i = 0; i < available; ++i) offUnit = offUnit || MatrixOffUnit(*frame->skinTable[i]);
    for (int v = 0; v < list->vertexCount; ++v) {
      const auto* at = static_cast<const unsigned char*>(source) + int64_t{v} * list->vertexStride;
      const auto* head = reinterpret_cast<const FreeWeightListHead*>(at);
      const auto* pairs = reinterpret_cast<const BoneWeightPair*>(at + sizeof(FreeWeightListHead));
      float weights[64];
      const Matrix4x3* matrices[64];
      int count = 0;
      // The pairs end at bone -1 or at the list's maxWeights; the limit of 64 is the size of the
      // two local arrays.
      for (int k = 0; k < list->maxWeights && k < 64 && pairs[k].bone != -1; ++k) {
        weights[count] = pairs[k].weight;
        matrices[count++] = bone(pairs[k].bone);
      }
      // A vertex without any pair keeps the zero matrix, which puts its position and its normal at
      // zero.
      Matrix4x3 m{};
      if (count) m = BlendMatrix(weights, count, [&](int k) { return matrices[k]; });
      SkinVertex(m, head->position, head->normal, out + int64_t{v} * stride);
    }
    return offUnit;
  }
  for (int i = 0; i < list->boneCount; ++i) offUnit = offUnit || MatrixOffUnit(*bone(list->bones[i]));
  // Vertices name slots of the list's bone table, not bones. With bones {7, 3}, slot 1 means bone
  // 3, and slot 2 is past the end and gives the frame's world matrix.
  auto slotMatrix = [&](int slot) { return bone(slot < list->boneCount ? list->bones[slot] : -1); };
  for (int v = 0; v < list->vertexCount; ++v) {
    unsigned char* dst = out + int64_t{v} * stride;
    if (list->skinningType == kSkin4Bones) {
      const Skin4ListVertex& s = static_cast<const Skin4ListVertex*>(source)[v];
      Matrix4x3 m = BlendMatrix(s.weights, 4, [&](int k) { return slotMatrix(s.bones[k]); });
      SkinVertex(m, s.position, s.normal, dst);
    } else {
      const Skin8ListVertex& s = static_cast<const Skin8ListVertex*>(source)[v];
      uint8_t slots[8];
      // The eight slot numbers lie in two groups of four in the vertex; joined, they can be
      // indexed by the same k as the weights.
      std::memcpy(slots, s.bones0to3, 4);
      std::memcpy(slots + 4, s.bones4to7, 4);
      Matrix4x3 m = BlendMatrix(s.weights, 8, [&](int k) { return slotMatrix(slots[k]); });
      SkinVertex(m, s.position, s.normal, dst);
    }
  }
  return offUnit;
}

// The vertices come straight from main memory, so the software copy has to be complete for this
// list before the call. The FVF must describe the layout that MV1AllocSoftVertexCopy built for the
// same number of UV sets.
void DrawSoftCopy(const ModelTriangleList* list, int indexCount, const uint16_t* indices) {
  ForgetStreams();
  SetFvf(MV1SoftCopyFvf(list->mesh->uvSetCount));
  D3DDevice()->DrawIndexedPrimitiveUP(plat::D3DPT_TRIANGLELIST, 0, static_cast<plat::UINT>(list->vertexCount),
                                      static_cast<plat::UINT>(indexCount / 3), indices, plat::D3DFMT_INDEX16,
                                      list->softwareCopy, static_cast<plat::UINT>(list->softwareCopyStride));
}

// What the list draws of one mesh share: the base program indices, before a list adds its skinning
// key, and the stage block that the material and texture setups fill.
struct MeshDraw {
  ModelMeshState* mesh;
  ModelFrameState* frame;
  const ModelMaterialState* material;
  StageStateBlock block;
  int vertexIndex, pixelIndex;
  int specular;
  int mode = kSetupNone;
};

// The shader pair of a list: bound, and the list has both buffers.
bool BindShaderPair(const ModelTriangleList* list, int vertexIndex, int pixelIndex) {
  auto* r = static_cast<const ModelDrawBuffer*>(list->bufferReference);
  // The buffers are checked before anything is bound, so a list without them leaves the shaders as
  // they were and goes to the software path.
  if (!r || !r->vertexBuffer || !r->indexBuffer) return false;
  return BindPackVertexShader(vertexIndex) && BindPackPixelShader(pixelIndex);
}

// Added to the mesh's vertex program index for each list, since lists of one mesh can differ in
// skinning. Rigid lists add 0.
int SkinKey(const ModelTriangleList* list) {
  return list->skinningType == kSkin4Bones ? kVertexKeySkin4 : list->skinningType == kSkin8Bones ? kVertexKeySkin8 : 0;
}

void DrawShaderList(MeshDraw& d, ModelListState* state, ModelTriangleList* list, int vertexIndex, bool outline) {
  // The declaration follows from the program index itself: bit 11 gives the first argument and the
  // base-3 digit at 8192 the second. Index 10240 = 8192 + 2048 gives 1 and 1.
  BindVertexDeclaration((vertexIndex >> 11) & 1, (vertexIndex / 8192) % 3, 1);
  // Textures are set up again only when the previous list took the other path, so a run of shader
  // lists pays for it once.
  if (d.mode != kSetupShader) {
    if (outline)
      MV1SetupOutlineTextures(d.mesh, 1, &d.block);
    else
      MV1SetupMeshTextures(d.mesh, 1, &d.block, d.specular);
    d.mode = kSetupShader;
  }
  auto* r = static_cast<ModelDrawBuffer*>(list->bufferReference);
  auto* instance = static_cast<plat::IDirect3DVertexBuffer9*>(state->vertexBuffer);
  // A state's own vertex buffer holds this list alone and starts at vertex 0, while in the base's
  // buffer the list begins at baseVertex.
  int baseVertex = instance ? 0 : list->baseVertex;
  SetStream(instance ? instance : r->vertexBuffer, r->vertexStride);
  SetIndexBuffer(r->indexBuffer);
  UploadListMatrices(d.frame, list);
  // The outline's indices lie directly behind the list's own: with startIndex 300 and indexCount
  // 60 the outline starts at 360.
  int start = list->startIndex + (outline ? list->indexCount : 0);
  int count = outline ? list->secondIndexCount : list->indexCount;
  D3DDevice()->DrawIndexedPrimitive(plat::D3DPT_TRIANGLELIST, baseVertex, 0, static_cast<plat::UINT>(list->vertexCount),
                                    static_cast<plat::UINT>(start), static_cast<plat::UINT>(count / 3));
}

// Makes the software copy current for the list: rigid lists under the
// frame's world matrix, skinned ones skinned into world space. Returns false
// when the list cannot be drawn.
bool PrepareSoftCopy(MeshDraw& d, ModelListState* state, ModelTriangleList* list, bool outline, bool* renormalise,
                     bool* rigid) {
  *rigid = list->skinningType == kSkinRigid;
  if (*rigid)
    SetRigidWorld(d.frame);
  else
    SetIdentityWorld();
  if (d.mode != kSetupFixed) {
    if (outline)
      MV1SetupOutlineTextures(d.mesh, 0, &d.block);
    else
      MV1SetupMeshTextures(d.mesh, 0, &d.block, d.specular);
    d.mode = kSetupFixed;
  }
  // A list drawn earlier, or a failed attempt to bind a pair, may have left a shader set, and that
  // would override the fixed-function states.
  UnbindShaders();
  if (!MV1AllocSoftVertexCopy(list)) return false;
  if (*rigid) {
    // A rigid copy keeps the positions written when it was allocated; only a shape mesh has new
    // ones in each draw. The copy belongs to the base list and not to the state, so they are
    // written right before the draw that uses them.
    if (list->mesh->shapeMesh && state->workingVertices) {
      auto* out = static_cast<unsigned char*>(list->softwareCopy);
      const auto* in = static_cast<const RigidListVertex*>(state->workingVertices);
      for (int v = 0; v < list->vertexCount; ++v)
        std::memcpy(out + int64_t{v} * list->softwareCopyStride, in[v].position, 12);
    }
    *renormalise = MatrixOffUnit(d.frame->worldMatrix);
  } else {
    *renormalise = SkinList(d.frame, state, list);
  }
  return true;
}

// Toon lighting has to run after the copy is current, because it works on that copy. It gets the
// world matrix only for rigid lists; skinned copies are in world space already, so they pass null.
void DrawFixedList(MeshDraw& d, ModelListState* state, ModelTriangleList* list) {
  bool renormalise = false, rigid = true;
  if (!PrepareSoftCopy(d, state, list, false, &renormalise, &rigid)) return;
  ModelToonKind toon = ToonKind(*d.material);
  if (IsToon(toon)) MV1LightToonVerticesSoft(list, renormalise ? 1 : 0, rigid ? &FrameWorld4x4(d.frame) : nullptr);
  DrawSoftCopy(list, list->indexCount, list->indices);
}

void DrawFixedOutline(MeshDraw& d, ModelListState* state, ModelTriangleList* list, float width) {
  bool renormalise = false, rigid = true;
  if (!PrepareSoftCopy(d, state, list, true, &renormalise, &rigid)) return;
  if (!MV1AllocOutlineVertexCopy(list)) return;
  // Rounds the block up to a multiple of 16. The allocation has one 16-byte entry to spare, so the
  // last vertex still fits after the shift.
  auto* out = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(list->outlineCopy) + 15) & ~uintptr_t{15});
  const FloatColor& c = d.material->outlineColor;
  // Clamps before the conversion, so colours outside 0 to 1 cannot spill into the neighbouring
  // channel. 0.5 becomes 127.5 and is cut to 127.
  auto channel = [](float v) {
    float x = v * 255.0f;
    return static_cast<uint32_t>(x < 0.0f ? 0.0f : x > 255.0f ? 255.0f : x);
  };
  uint32_t color = 0xFF000000u | channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
  for (int v = 0; v < list->vertexCount; ++v) {
    const auto* soft = static_cast<const unsigned char*>(list->softwareCopy) + int64_t{v} * list->softwareCopyStride;
    float p[3], n[3];
    std::memcpy(p, soft, 12);
    std::memcpy(n, soft + kSoftNormalOffset, 12);
    // The hull is the mesh pushed out along its normals. Each entry is a 12-byte position and a
    // 4-byte colour, which matches the FVF and the stride of 16 below.
    float q[3] = {p[0] + n[0] * width, p[1] + n[1] * width, p[2] + n[2] * width};
    std::memcpy(out + 16 * v, q, 12);
    std::memcpy(out + 16 * v + 12, &color, 4);
  }
  ForgetStreams();
  SetFvf(plat::D3DFVF_XYZ | plat::D3DFVF_DIFFUSE);
  D3DDevice()->DrawIndexedPrimitiveUP(plat::D3DPT_TRIANGLELIST, 0, static_cast<plat::UINT>(list->vertexCount),
                                      static_cast<plat::UINT>(list->secondIndexCount / 3), list->secondIndices,
                                      plat::D3DFMT_INDEX16, out, 16);
}

// The outline width in world units, widened so that it covers the minimum
// width in pixels on screen.
float OutlineWidth(const MeshDraw& d) {
  float width = d.material->outlineWidth;
  const Matrix4x3& w = d.frame->worldMatrix;
  Vector3 centre{w.m[0][3], w.m[1][3], w.m[2][3]};
  const Matrix4x4& view = DeviceCore().drawSettings.View;
  // Elements 0, 4 and 8 of the view matrix are the camera's horizontal axis in world space. A step
  // of one width along it shows on screen as a change in x alone, which is why only x is compared.
  Vector3 side{centre.x + width * view.m[0], centre.y + width * view.m[4], centre.z + width * view.m[8]};
  Vector3 p, q;
  MV1ProjectToScreen(&p, centre);
  MV1ProjectToScreen(&q, side);
  float distance = std::fabs(p.x - q.x);
  float minimum = d.material->outlineMinWidth < 1e-7f ? 1.125f : d.material->outlineMinWidth;
  // Scales the width by the missing factor: 0.1 units that cover 0.5 pixels with a minimum of 2
  // become 0.1 * 2 / 0.5 = 0.4. The other branch avoids dividing by a distance near zero.
  if (distance < minimum) width = distance >= 1e-8f ? width * minimum / distance : width * 1e7f;
  return width;
}

void FillBlend(StageStateBlock* block, int mode) {
  const RenderStateCache& c = StateCache();
  // With blending off the factors do not matter, so the cached ones are repeated and cause no
  // state change.
  if (mode == kBlendModeNone) {
    block->AlphaBlendEnable = 0;
    block->SrcBlend = c.Stage.SrcBlend;
    block->DestBlend = c.Stage.DestBlend;
    block->BlendOp = c.Stage.BlendOp;
    return;
  }
  // Every other mode means what it means in 2D drawing (the subtractive mode without the
  // subtractive emulation, which has no place in a model draw).
  const BlendModeRow& row = BlendModeTable[mode];
  // kBlendModeNoneParam also switches blending off but still takes its factors from the table. A
  // -1 in the table means that the current factor stays.
  block->AlphaBlendEnable = mode == kBlendModeNoneParam ? 0 : 1;
  block->SrcBlend = row.SrcBlend != -1 ? row.SrcBlend : c.Stage.SrcBlend;
  block->DestBlend = row.DestBlend != -1 ? row.DestBlend : c.Stage.DestBlend;
  block->BlendOp = row.BlendOp;
}

void FillTextureFactorAndBlend(StageStateBlock* block, const ModelMeshState* mesh, const ModelMaterialState& s) {
  block->AlphaTestEnable = 0;
  // A blend parameter of -1 on the mesh hands the choice to the material. The result, scaled by
  // the inherited opacity, becomes the alpha of a white texture factor: 255 at opacity 0.5 gives
  // 127, or 0x7FFFFFFF.
  int param = mesh->blendParam != -1 ? mesh->blendParam : s.blendParam;
  float alpha = mesh->inherited.opacity * static_cast<float>(param);
  uint32_t a = alpha <= 0.0f ? 0u : alpha >= 255.0f ? 255u : static_cast<uint32_t>(alpha);
  block->TextureFactor = a << 24 | 0xFFFFFFu;
  FillBlend(block, MV1MeshBlendMode(mesh));
}

}  // namespace

// Skips an upload that would change nothing. Equal data in the device image is not enough: each
// register must also be marked as used by this set and won by it, since a value that another set
// put there could change with that set.
void MV1SetMeshConstants(int kind, int first, const float* data, int count) {
  constexpr int kSet = 2;
  const ShaderConstantCache& c = DeviceCore().shaderConstants;
  if (c.SetEnabled[kSet] && count > 0) {
    const ConstantBlock& device = c.DeviceImage[kind];
    int size = ShaderConstantRegisterSize(kind);
    bool same = first + count <= ShaderConstantRegisterCount(kind) &&
                std::memcmp(device.Data + first * size, data, static_cast<size_t>(count * size)) == 0;
    for (int r = first; same && r < first + count; ++r) same = c.Winner[kind][r] == kSet && c.UsedMarks[kind][kSet][r];
    if (same) return;
  }
  SetShaderConstants(&DeviceCore().shaderConstants, kind, kSet, first, data, count, 1);
}

// Must be called after code outside this drawing path changes the device's world matrix, or the
// next skinned software list relies on an identity that is gone.
void MV1ClearIdentityWorldFlag() { ModelCore().identityWorld = false; }

// Two texture coordinate sets are added to the mesh's own, matching the two extra ones in the
// software copy. Position, normal and two colours take 32 bytes and each set 16, so one UV set
// gives 32 + 3 * 16 = 80 bytes, the copy's stride for that mesh.
uint32_t MV1SoftCopyFvf(int uvSets) {
  int sets = uvSets + 2;
  if (sets > 8) sets = 8;
  if (sets < 0) sets = 0;
  uint32_t fvf = plat::D3DFVF_XYZ | plat::D3DFVF_NORMAL | plat::D3DFVF_DIFFUSE | plat::D3DFVF_SPECULAR |
                 static_cast<uint32_t>(sets) << plat::D3DFVF_TEXCOUNT_SHIFT;
  for (int i = 0; i < sets; ++i) fvf |= plat::D3DFVF_TEXCOORDSIZE4(static_cast<unsigned>(i));
  return fvf;
}

// The mesh's mode wins unless it is -1. Whatever is out of range becomes alpha blending, so
// FillBlend can index its table with the result.
int MV1MeshBlendMode(const ModelMeshState* mesh) {
  int mode = mesh->blendMode != -1 ? mesh->blendMode : MaterialOf(mesh).blendMode;
  return mode < 0 || mode >= kBlendModeCount ? kBlendModeAlpha : mode;
}

// Returns 1 at once when the copy exists, so its layout is fixed by the first call. On failure it
// returns 0 and leaves the list without a copy.
int MV1AllocSoftVertexCopy(ModelTriangleList* list) {
  if (list->softwareCopy) return 1;
  const ModelBaseMesh* mesh = list->mesh;
  int sets = mesh->uvSetCount < 0 ? 0 : mesh->uvSetCount > 8 ? 8 : mesh->uvSetCount;
  int stride = 64 + 16 * sets;
  // The product is formed in 64 bits so that it cannot wrap. A negative vertex count turns into a
  // huge one and is refused by the check below.
  uint64_t bytes = uint64_t{static_cast<uint32_t>(list->vertexCount)} * static_cast<uint32_t>(stride);
  if (bytes == 0 || bytes > UINT32_MAX) return 0;
  void* copy = MemAlloc(static_cast<uint32_t>(bytes), __FILE__, __LINE__);
  if (!copy) return 0;
  std::memset(copy, 0, static_cast<size_t>(bytes));
  list->softwareCopyStride = static_cast<uint16_t>(stride);
  // The rigid buffer layout with n sets is the software copy's layout.
  if (list->skinningType == kSkinRigid) {
    MV1WriteListVertices(list, sets, copy, nullptr, nullptr);
  } else {
    // Works on a local copy of the list, so the shared one keeps its skinning type. It is narrowed
    // to one vertex at a time, with vertexIndices moved on by v, so that the single zero record
    // serves each write.
    ModelTriangleList rigid = *list;
    rigid.skinningType = kSkinRigid;
    // Positions and normals are written by every draw; the rest comes
    // from the mesh vertices now.
    RigidListVertex zero{};
    for (int v = 0; v < list->vertexCount; ++v) {
      unsigned char* at = static_cast<unsigned char*>(copy) + int64_t{v} * stride;
      rigid.vertexCount = 1;
      rigid.vertexIndices = list->vertexIndices + v;
      MV1WriteListVertices(&rigid, sets, at, &zero, nullptr);
    }
  }
  for (int v = 0; v < list->vertexCount; ++v) {
    // The two extra sets follow the UV sets; with 2 sets they start at byte 64 of a 96-byte
    // vertex. Both get 0, 0, 1, 1 as their starting value.
    auto* extra = reinterpret_cast<float*>(static_cast<unsigned char*>(copy) + int64_t{v} * stride + 32 + 16 * sets);
    const float unit[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    std::memcpy(extra, unit, sizeof unit);
  }
  list->softwareCopy = copy;
  return 1;
}

int MV1AllocOutlineVertexCopy(ModelTriangleList* list) {
  if (list->outlineCopy) return 1;
  // The one entry beyond the vertex count is room for the 16-byte alignment in DrawFixedOutline,
  // which works from the raw pointer kept here.
  uint64_t bytes = (uint64_t{static_cast<uint32_t>(list->vertexCount)} + 1) * 16;
  if (bytes > UINT32_MAX) return 0;
  void* copy = MemAlloc(static_cast<uint32_t>(bytes), __FILE__, __LINE__);
  if (!copy) return 0;
  std::memset(copy, 0, static_cast<size_t>(bytes));
  list->outlineCopy = copy;
  return 1;
}

// Adds its keys to the two indices and does not reset them, so the caller has to pass the base
// indices. Skinning is left out because it differs by list.
void MV1SetupMeshMaterial(int* vertexIndex, int* pixelIndex, StageStateBlock* block, ModelMeshState* mesh,
                          int* specular) {
  const ModelMaterialState& s = MaterialOf(mesh);
  const ModelBaseMesh* b = mesh->baseMesh;
  // Sixteen factors, four for each colour, in the order diffuse, ambient, specular, emissive; they
  // apply only while scaleActive is set.
  const float* scales = mesh->inherited.scales;
  const bool scaled = mesh->inherited.scaleActive != 0;
  auto color = [&](const FloatColor& c, int at) {
    plat::D3DCOLORVALUE v{c.r, c.g, c.b, c.a};
    if (scaled) {
      v.r *= scales[at];
      v.g *= scales[at + 1];
      v.b *= scales[at + 2];
      v.a *= scales[at + 3];
    }
    return v;
  };
  plat::D3DMATERIAL9 m{};
  m.Diffuse = color(s.diffuse, 0);
  m.Ambient = color(s.ambient, 4);
  m.Specular = color(s.specular, 8);
  m.Emissive = color(s.emissive, 12);
  m.Power = s.power;
  SetDeviceMaterial(&m);
  // The device now holds this mesh's material instead of the one from the draw settings, so that
  // one is marked for sending again.
  DeviceCore().drawSettings.MaterialDirty = 1;
  SetDeviceCullMode(b->cullMode);

  FillTextureFactorAndBlend(block, mesh, s);

  const ModelToonKind toon = ToonKind(s);
  const bool packShaders = StateCache().ProgrammableShadersInUse != 0;
  // Tests the colour after scaling, so an inherited factor of 0 on the specular colour also
  // selects programs without specular.
  bool spec = b->vertexSpecular || m.Specular.r > 1e-5f || m.Specular.g > 1e-5f || m.Specular.b > 1e-5f;
  if (IsToon(toon) && !packShaders) spec = false;
  *specular = spec ? 1 : 0;
  SetDeviceSpecular(*specular);

  // Without programmable shaders, toon colours are computed into the vertices of the software
  // copy, so the device has to take both colours from there, with its own lighting off.
  if (!packShaders && IsToon(toon)) {
    SetDiffuseFromVertex(1);
    SetSpecularFromVertex(1);
  } else {
    SetDiffuseFromVertex(b->vertexDiffuse ? 1 : 0);
    SetSpecularFromVertex(b->vertexSpecular ? 1 : 0);
  }
  const bool lightingOff = DeviceCore().drawSettings.LightingOff != 0;
  SetDeviceLighting(IsToon(toon) ? 0 : lightingOff ? 0 : 1);

  int v = 0, p = 0;
  if (spec) v += kVertexKeySpecular, p += kPixelKeySpecular;
  // With lighting off no light adds any colour, so the programs take both colours from the
  // vertices, even for a mesh not marked as using them.
  if (b->vertexSpecular || lightingOff) v += kVertexKeyVertexSpecular, p += kPixelKeyVertexSpecular;
  if (b->vertexDiffuse || lightingOff) v += kVertexKeyVertexDiffuse, p += kPixelKeyVertexDiffuse;
  if (s.baseMaterial && s.baseMaterial->normalLayerCount > 0) v += kVertexKeyNormalMap, p += kPixelKeyNormalMap;
  if (s.sphereLayerCount > 0) p += kPixelKeySphereMap;
  if (toon == ModelToonKind::kGradients) {
    p += kPixelKeyToon1;
    if (s.diffuseGradientBlend == 2) p += kPixelKeyToon1DiffuseModulate;
    if (s.specularGradientBlend == 1 && spec) p += kPixelKeyToon1SpecularAdd;
  } else if (toon == ModelToonKind::kDiffuseGradient) {
    p += kPixelKeyToon2;
  }
  *vertexIndex += v;
  *pixelIndex += p;
}

void MV1SetupOutlineMaterial(StageStateBlock* block, ModelMeshState* mesh, float width) {
  const ModelMaterialState& s = MaterialOf(mesh);
  plat::D3DMATERIAL9 m{};
  m.Diffuse = {s.outlineColor.r, s.outlineColor.g, s.outlineColor.b, 1.0f};
  SetDeviceMaterial(&m);
  DeviceCore().drawSettings.MaterialDirty = 1;
  const float registers[4] = {width, width, width, width};
  // The vertex programs read the width from register 42, while the fixed path gets the same width
  // as a parameter of DrawFixedOutline.
  MV1SetMeshConstants(kVertexFloatConstants, 42, registers, 1);
  SetDeviceCullMode(2);
  FillTextureFactorAndBlend(block, mesh, s);
  // The block was filled for the mesh's own pass before; the outline needs a single stage.
  block->StageCount = 1;
  SetDeviceSpecular(0);
  SetDeviceLighting(0);
}

// A negative selector draws every list, any other value only the list with that number. The
// outline pass comes second because it replaces the material, cull mode and lighting that the
// first pass needs.
void MV1DrawMesh(ModelMeshState* mesh, int listSelector) {
  if (!DeviceCore().d3d.Device) return;
  MeshDraw d{mesh, mesh->frame, &MaterialOf(mesh), {}, 0, 0, 0};
  // The lighting parts of the indices follow the device's lighting switch;
  // a 2D draw before the model leaves it off, so the switch is brought to
  // the draw settings' first, or the first mesh would take unlit programs.
  SetDeviceLighting(DeviceCore().drawSettings.LightingOff ? 0 : 1);
  d.vertexIndex = DeviceCore().d3dSettings.LightingVertexShaderIndex;
  d.pixelIndex = DeviceCore().d3dSettings.LightingPixelShaderIndex;
  MV1SetupMeshMaterial(&d.vertexIndex, &d.pixelIndex, &d.block, mesh, &d.specular);

  const ModelBaseMesh* b = mesh->baseMesh;
  auto selected = [&](int k) { return listSelector < 0 || listSelector == k; };
  for (int k = 0; k < b->listCount; ++k) {
    if (!selected(k)) continue;
    ModelListState* state = &mesh->firstList[k];
    ModelTriangleList* list = state->baseList;
    if (list->vertexCount <= 0 || list->indexCount <= 0) continue;
    int vertexIndex = d.vertexIndex + SkinKey(list);
    // Free weights have no skinning key, so these lists skip the shader path; && keeps the bind
    // from being tried for them.
    if (list->skinningType != kSkinFreeWeights && BindShaderPair(list, vertexIndex, d.pixelIndex)) {
      DrawShaderList(d, state, list, vertexIndex, false);
    } else {
      DrawFixedList(d, state, list);
    }
  }

  const ModelToonKind toon = ToonKind(*d.material);
  if (IsToon(toon) && (d.material->outlineWidth > 1e-6f || d.material->outlineMinWidth > 1e-6f)) {
    float width = OutlineWidth(d);
    const RenderStateCache& c = StateCache();
    int outlineIndex = MeshOutlineVertexIndex(c.FogEnable ? c.FogMode : 0);
    MV1SetupOutlineMaterial(&d.block, mesh, width);
    // Forces the outline textures to be set up even if the last list took the same path, as the
    // mode does not tell mesh textures from outline textures.
    d.mode = kSetupNone;
    for (int k = 0; k < b->listCount; ++k) {
      if (!selected(k)) continue;
      ModelListState* state = &mesh->firstList[k];
      ModelTriangleList* list = state->baseList;
      if (list->secondIndexCount == 0) continue;
      int vertexIndex = outlineIndex + SkinKey(list);
      if (list->skinningType != kSkinFreeWeights && BindShaderPair(list, vertexIndex, 0)) {
        DrawShaderList(d, state, list, vertexIndex, true);
      } else {
        DrawFixedOutline(d, state, list, width);
      }
    }
  }
  // Toon materials and the outline turn the device's lighting off, so it is brought back to the
  // draw settings for whatever is drawn next.
  SetDeviceLighting(DeviceCore().drawSettings.LightingOff ? 0 : 1);
}

}  // namespace zt
