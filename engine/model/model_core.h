// The model runtime's whole state in one record, reached through ModelCore():
// the system with its two handle managers, default smoothing angle and draw
// work buffer, and the default textures. The tables engine start fills (the
// graph and draw hooks, the importers), the largest-file knob, the sine table
// and the device-state cache of mesh drawing stay in their files.
#pragma once

#include "engine/model/model_system.h"
#include "engine/model/model_texture.h"

namespace zt {

struct ModelCoreState {
  ModelSystemState system{};
  ModelDefaultTextures defaultTextures = {-1, -1, -1};
};

ModelCoreState& ModelCore();

}  // namespace zt
