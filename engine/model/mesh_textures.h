// The texture stages of a mesh draw: the stage block's textures (and, for
// the fixed-function pipeline, the stage operations that combine textures,
// vertex colours, toon gradients and the mesh's opacity), committed through
// the device layer; the same for the toon outline pass; the default toon
// gradients.
#pragma once

#include "engine/device/render_state.h"
#include "engine/model/model_records.h"

namespace zt {

// shaderMode 1: the textures of the mesh programs; 0: the fixed-function
// stage program. The block's blend fields and texture factor are filled
// already; the block is completed and committed.
void MV1SetupMeshTextures(ModelMeshState* mesh, int shaderMode, StageStateBlock* block, int specular);
void MV1SetupOutlineTextures(ModelMeshState* mesh, int shaderMode, StageStateBlock* block);
// -1 the default diffuse gradient, -2 the default specular gradient (made
// when their handle is not a live graph); -1 for any other index.
int MV1GetDefaultToonTexture(int index);
// The default white texture, made when its handle is not a live graph.
int MV1GetDefaultWhiteTexture();
// The graph a texture state draws with: the user graph, the instance's own
// file texture, the base texture's alternative graph, or its graph.
int MV1TextureStateGraph(const ModelTextureState* texture);

}  // namespace zt
