// Drawing one mesh of a model instance: its material and blend, its texture
// stages, and each triangle list through a shader pair of the engine's pack
// (bound by an index built from the lights, fog, skinning, normal map,
// vertex colours, specular and toon settings) or, when no pair can be bound,
// through the fixed-function pipeline with software skinning and the
// software toon lighting. Toon materials get an outline pass: the back faces
// of a hull pushed out along the normals.
#pragma once

#include "engine/device/render_state.h"
#include "engine/model/model_records.h"

namespace zt {

// Shader pack index keys a mesh adds to the device layer's lighting parts.
enum MeshShaderKeys : int {
  kVertexKeySpecular = 1,
  kVertexKeyVertexSpecular = 2,
  kVertexKeyVertexDiffuse = 4,
  kVertexKeyNormalMap = 0x800,
  kVertexKeySkin4 = 0x2000,
  kVertexKeySkin8 = 0x4000,
  kPixelKeySpecular = 1,
  kPixelKeyVertexSpecular = 2,
  kPixelKeyVertexDiffuse = 4,
  kPixelKeyNormalMap = 0xD8,
  kPixelKeySphereMap = 0x360,
  kPixelKeyToon1 = 0x3600,
  kPixelKeyToon1DiffuseModulate = 0x1B00,
  kPixelKeyToon1SpecularAdd = 0xD80,
  kPixelKeyToon2 = 0x6C00,
};
// The outline pass's vertex index for a fog mode (0 with fog off).
constexpr int MeshOutlineVertexIndex(int fogMode) { return (fogMode + 0x60) * 0x200; }

// listSelector -1: every list; a value of 0 or more limits both passes to
// that list.
void MV1DrawMesh(ModelMeshState* mesh, int listSelector);
void MV1SetupMeshMaterial(int* vertexIndex, int* pixelIndex, StageStateBlock* block, ModelMeshState* mesh,
                          int* specular);
void MV1SetupOutlineMaterial(StageStateBlock* block, ModelMeshState* mesh, float width);
// 1 present or made, 0 when the allocation failed.
int MV1AllocSoftVertexCopy(ModelTriangleList* list);
int MV1AllocOutlineVertexCopy(ModelTriangleList* list);
// The blend mode a mesh draws with (its own, else its material's); modes
// outside 0..15 draw as 1.
int MV1MeshBlendMode(const ModelMeshState* mesh);
// Writes registers of model drawing's constant set (2) unless the device
// holds those values from that set already: meshes of one frame share the
// world registers, most meshes the texture-coordinate rows.
void MV1SetMeshConstants(int kind, int first, const float* data, int count);
// Forgets that the identity world is on the device (each model draw starts so).
void MV1ClearIdentityWorldFlag();
// The FVF of a software copy with n UV sets: at most eight coordinate sets.
uint32_t MV1SoftCopyFvf(int uvSets);

}  // namespace zt
