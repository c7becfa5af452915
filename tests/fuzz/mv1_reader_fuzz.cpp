// Feeds bytes to the MV1 reader with the model system's handle managers up
// and no device. The first byte picks the mode: bit 0 set, the rest is a
// body LZ-coded behind "MV11" (so that mutations reach the section readers),
// else the whole file; bits 1 and 2 ask for the vertex merge and the normal
// recalculation. A base that loads gets an instance, whose creation walks
// everything the reader let through.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/model/model_instance.h"
#include "engine/model/model_load.h"
#include "engine/model/model_system.h"
#include "engine/model/mv1_reader.h"
#include "engine/window/screen_mode.h"
#include "tools/model_desc/mv1_writer.h"

namespace {

// Texture files are never read: every texture draws as the white one.
int NoTextureFile(const char*, void**, int*, void*) { return -1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zt;
  if (size < 1 || size > (1u << 20)) return 0;
  static bool started = [] {
    g_ScreenMode.HardwareRendering = 1;
    InitializeModelSystem();
    SetMaxModelBytes(uint64_t{4} << 20);  // keeps each run short
    return true;
  }();
  (void)started;
  const uint8_t mode = data[0];
  std::vector<uint8_t> file;
  if (mode & 1)
    file = modeldesc::PackMv1Body(std::vector<uint8_t>(data + 1, data + size));
  else
    file.assign(data + 1, data + size);
  file.push_back(0);

  static const ModelUserFileLoader loader = {&NoTextureFile, nullptr, nullptr};
  ModelLoadInfo info = {};
  MV1CopyLoadSettings(&info.settings);
  info.settings.mergeVertices = (mode & 2) ? 1 : 0;
  info.settings.recalculateNormals = (mode & 4) ? 1 : 0;
  info.fileData = file.data();
  info.fileSize = static_cast<int32_t>(file.size() - 1);
  info.path = "fuzz.mv1";
  info.name = "fuzz";
  info.folder = "";
  info.textureLoader = &loader;
  int base = LoadMV1File(&info, 0);
  if (base < 0) return 0;
  int model = MV1AddModelHandle();
  if (model >= 0 && MV1CreateModelFromBase(model, base, 0) == 0) {
    MV1ReleaseModel(model);  // takes the base with it
  } else {
    if (model >= 0) MV1ReleaseModel(model);
    MV1DeleteModelBaseHandle(base);
  }
  return 0;
}
