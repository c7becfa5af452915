// The X importer: a text or binary X file parsed into an object tree, the
// tree turned into an intermediate model (frames with their matrices, meshes
// with positions, normals, UVs, vertex colours, materials and skin weights,
// animation sets with rotation, scale, position and matrix keys) and that
// converted into a model base. Positions, normals and matrices are taken as
// they stand: no axis is negated, no winding changed.
#pragma once

#include "engine/model/model_load.h"
#include "engine/model_import/read_model.h"
#include "engine/model_import/x_parser.h"

namespace zt {

// A model base handle, or -1: silently for data that is not an X file, after
// one "Load XFile : " line (or the converter's) for a broken one.
int LoadXModel(const ModelLoadInfo* info, int async);
// 0, or -1 after its log line; the model keeps what was added.
int ConvertXObjectTree(XObjectTree* tree, ReadModel* model);

}  // namespace zt
