// The MV1 model file reader: the file's body decoded, checked and laid out
// as a model base, with its textures loaded and what the file does not carry
// rebuilt (normals of marked frames, faces, tangents, frame matrices,
// working vertices and outline index lists).
#pragma once

#include "engine/model/model_load.h"

namespace zt {

// A new model base handle; -1 when the data is not an MV1 file (silently) or
// cannot be loaded (with an "MV1 LoadModel Error : " line). A damaged file
// is refused before anything outside it is read, and everything made for it
// is released.
int LoadMV1File(const ModelLoadInfo* info, int async);

}  // namespace zt
