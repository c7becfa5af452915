// What the model file fuzz targets share: the model system's handle managers
// up without a device, one load of a file through a reader with texture files
// never read (every texture is the white one), and an instance for a base
// that loads, whose creation walks everything the reader let through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/model/model_instance.h"
#include "engine/model/model_load.h"
#include "engine/model/model_system.h"
#include "engine/window/screen_mode.h"
#include "engine/window/window_state.h"

namespace zt::fuzz {

inline int NoTextureFile(const char*, void**, int*, void*) { return -1; }

// Once per process; the cap keeps each run short.
inline void StartModelSystem(uint64_t maxModelBytes) {
  static bool started = [maxModelBytes] {
    WindowCore().screenMode.HardwareRendering = 1;
    InitializeModelSystem();
    SetMaxModelBytes(maxModelBytes);
    return true;
  }();
  (void)started;
}

// file holds the file and one 0 byte after it. Bits 1 and 2 of mode ask for
// the vertex merge and the normal recalculation.
inline void LoadModelFile(ModelReader reader, std::vector<uint8_t> file, uint8_t mode, const char* path,
                          int physicsMode = 0) {
  const size_t length = file.size();
  file.push_back(0);
  static const ModelUserFileLoader loader = {&NoTextureFile, nullptr, nullptr};
  ModelLoadInfo info = {};
  MV1CopyLoadSettings(&info.settings);
  info.settings.mergeVertices = (mode & 2) ? 1 : 0;
  info.settings.recalculateNormals = (mode & 4) ? 1 : 0;
  info.settings.physicsMode = static_cast<ModelPhysicsMode>(physicsMode);
  info.fileData = file.data();
  info.fileSize = static_cast<int32_t>(length);
  info.path = path;
  info.name = "fuzz";
  info.folder = "";
  info.textureLoader = &loader;
  int base = reader(&info, 0);
  if (base < 0) return;
  int model = MV1AddModelHandle();
  if (model >= 0 && MV1CreateModelFromBase(model, base, 0) == 0) {
    MV1ReleaseModel(model);  // takes the base with it
  } else {
    if (model >= 0) MV1ReleaseModel(model);
    MV1DeleteModelBaseHandle(base);
  }
}

}  // namespace zt::fuzz
