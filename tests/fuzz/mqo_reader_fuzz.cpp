// Feeds bytes to the MQO importer with the model system's handle managers up
// and no device; texture files are never read (every texture is the white
// one). With the first byte's bit 0 set the rest follows the two header
// lines, so that mutations reach the chunks; else the rest is the file. A
// base that loads gets an instance, whose creation walks what the importer
// and the converter made.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/model_import/mqo_reader.h"
#include "tests/fuzz/model_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zt;
  if (size < 1 || size > (1u << 20)) return 0;
  fuzz::StartModelSystem(uint64_t{16} << 20);
  static const char kHeader[] = "Metasequoia Document\r\nFormat Text Ver 1.0\r\n";
  std::vector<uint8_t> file;
  if (data[0] & 1) file.assign(kHeader, kHeader + std::strlen(kHeader));
  file.insert(file.end(), data + 1, data + size);
  fuzz::LoadModelFile(&LoadMqoModel, std::move(file), data[0], "fuzz.mqo");
  return 0;
}
