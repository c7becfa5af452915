// Feeds bytes to the MQO importer with the model system's handle managers up
// and no device; texture files are never read (every texture is the white
// one). With the first byte's bit 0 set the rest follows the two header
// lines, so that mutations reach the chunks; else the rest is the file. A
// base that loads gets an instance, whose creation walks what the importer
// and the converter made.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/model/model_instance.h"
#include "engine/model/model_load.h"
#include "engine/model/model_system.h"
#include "engine/model_import/mqo_reader.h"
#include "engine/window/screen_mode.h"

namespace {

int NoTextureFile(const char*, void**, int*, void*) { return -1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zt;
  if (size < 1 || size > (1u << 20)) return 0;
  static bool started = [] {
    g_ScreenMode.HardwareRendering = 1;
    InitializeModelSystem();
    SetMaxModelBytes(uint64_t{16} << 20);  // keeps each run short
    return true;
  }();
  (void)started;
  static const char kHeader[] = "Metasequoia Document\r\nFormat Text Ver 1.0\r\n";
  std::vector<unsigned char> file;
  if (data[0] & 1) file.assign(kHeader, kHeader + std::strlen(kHeader));
  file.insert(file.end(), data + 1, data + size);
  const size_t length = file.size();
  file.push_back(0);

  static const ModelUserFileLoader loader = {&NoTextureFile, nullptr, nullptr};
  ModelLoadInfo info = {};
  MV1CopyLoadSettings(&info.settings);
  info.settings.mergeVertices = (data[0] & 2) ? 1 : 0;
  info.settings.recalculateNormals = (data[0] & 4) ? 1 : 0;
  info.fileData = file.data();
  info.fileSize = static_cast<int32_t>(length);
  info.path = "fuzz.mqo";
  info.name = "fuzz";
  info.folder = "";
  info.textureLoader = &loader;
  int base = LoadMqoModel(&info, 0);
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
