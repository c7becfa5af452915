// The model runtime's whole state in one record, reached through ModelCore():
// the system with its two handle managers, default smoothing angle and draw
// work buffer, the default textures, and mesh drawing's note of the device's
// world matrix. The tables engine start fills (the graph and draw hooks, the
// importers), the largest-file knob and the sine table, built once, stay in
// their files.
#pragma once

#include "engine/model/model_system.h"
#include "engine/model/model_texture.h"

namespace zt {

struct ModelCoreState {
  ModelSystemState system{};
  ModelDefaultTextures defaultTextures = {-1, -1, -1};
  // Set while the device's world matrix is the identity that skinned
  // fixed-function lists are drawn under (mesh_render.cpp).
  bool identityWorld = false;
};

ModelCoreState& ModelCore();

}  // namespace zt
