// Feeds bytes to the PMX importer with the model system's handle managers up
// and no device; texture files are never read (every texture is the white
// one). The first byte picks the physics mode (0 baked, 1 none, 2 run-time
// bodies) and the vertex merge and normal recalculation; the rest is the
// file. A base that loads gets an instance, whose creation walks what the
// importer and the converter made.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/model_import/pmx_reader.h"
#include "tests/fuzz/model_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zt;
  if (size < 1 || size > (1u << 20)) return 0;
  fuzz::StartModelSystem(uint64_t{16} << 20);
  std::vector<uint8_t> file(data + 1, data + size);
  fuzz::LoadModelFile(&LoadPmxModel, std::move(file), data[0], "fuzz.pmx", data[0] % 3);
  return 0;
}
