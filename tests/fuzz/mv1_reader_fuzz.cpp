// Feeds bytes to the MV1 reader with the model system's handle managers up
// and no device. The first byte picks the mode: bit 0 set, the rest is a
// body LZ-coded behind "MV11" (so that mutations reach the section readers),
// else the whole file; bits 1 and 2 ask for the vertex merge and the normal
// recalculation. A base that loads gets an instance, whose creation walks
// everything the reader let through.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/model/mv1_reader.h"
#include "tests/fuzz/model_fuzz.h"
#include "tests/model_desc/mv1_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zt;
  if (size < 1 || size > (1u << 20)) return 0;
  fuzz::StartModelSystem(uint64_t{4} << 20);
  const uint8_t mode = data[0];
  std::vector<uint8_t> file;
  if (mode & 1)
    file = modeldesc::PackMv1Body(std::vector<uint8_t>(data + 1, data + size));
  else
    file.assign(data + 1, data + size);
  fuzz::LoadModelFile(&LoadMV1File, std::move(file), mode, "fuzz.mv1");
  return 0;
}
