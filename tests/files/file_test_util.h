// Test helpers for the file layer: a scratch folder that is the current
// directory while a test runs, and host-side file helpers.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/path.h"
#include "tests/test_util.h"

namespace zt::test {

class ScratchDir : public ScratchCurrentDir {
 public:
  ScratchDir() : ScratchCurrentDir("zt_files") {}
  // Writes a file under the folder (a host path relative to it).
  void Write(const std::string& relative, const std::vector<uint8_t>& bytes) const {
    std::string full = host() + "/" + relative;
    for (size_t i = host().size() + 1; (i = full.find('/', i)) != std::string::npos; ++i) {
      mkdir(full.substr(0, i).c_str(), 0755);
    }
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    plat::FlushPathCache();
  }
  void Write(const std::string& relative, const std::string& text) const {
    Write(relative, std::vector<uint8_t>(text.begin(), text.end()));
  }
};

// Bytes that compress: text-like runs with a little noise.
inline std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = (x >> 16) % 7 == 0 ? static_cast<uint8_t>(x >> 24) : static_cast<uint8_t>("the quick brown fox "[i % 20]);
  }
  return v;
}

// Bytes that do not compress.
inline std::vector<uint8_t> NoiseBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  uint64_t x = seed | 1ull << 40;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    v[i] = static_cast<uint8_t>(x);
  }
  return v;
}

}  // namespace zt::test
