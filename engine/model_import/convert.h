// The conversion of a filled intermediate model into a model base: meshes
// triangulated, normals generated, faces grouped into triangle lists per
// material slot, vertices packed and de-duplicated, frames with their
// transforms, materials, textures loaded as graphs, rigid bodies, joints and
// animations, all laid out in the base's two blocks.
#pragma once

#include "engine/model/model_load.h"
#include "engine/model_import/read_model.h"

namespace zt {

// A new model base handle, or -1 after a "Read Model Convert Error : " line
// (or one of the passes' lines); nothing of the base is left behind then.
// The intermediate model is changed and stays the caller's.
int ConvertReadModel(const ModelLoadInfo* info, ReadModel* model, const char* folder,
                     const ModelUserFileLoader* textureLoader, int async);

}  // namespace zt
