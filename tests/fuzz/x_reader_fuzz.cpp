// Feeds bytes to the X importer with the model system's handle managers up
// and no device; texture files are never read (every texture is the white
// one). Bits 4 and 5 of the first byte put a header in front of the rest:
// 0 text, 1 binary, 2 binary with 8-byte floats, 3 none (the rest is the
// file), so that mutations reach the body in every encoding. A base that
// loads gets an instance, whose creation walks what the importer, the key
// preparation and the converter made.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/model_import/x_importer.h"
#include "tests/fuzz/model_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zt;
  if (size < 1 || size > (1u << 20)) return 0;
  fuzz::StartModelSystem(uint64_t{16} << 20);
  static const char* const kHeaders[3] = {"xof 0303txt 0032", "xof 0303bin 0032", "xof 0303bin 0064"};
  std::vector<uint8_t> file;
  const int header = (data[0] >> 4) & 3;
  if (header < 3) file.assign(kHeaders[header], kHeaders[header] + 16);
  file.insert(file.end(), data + 1, data + size);
  fuzz::LoadModelFile(&LoadXModel, std::move(file), data[0], "fuzz.x");
  return 0;
}
