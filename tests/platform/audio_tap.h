// What the DirectSound stand-in's output tap heard, as 16-bit samples (the
// tests run the output at 16 bits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat::test {

struct Heard {
  std::vector<int16_t> samples;
  static void Tap(const void* bytes, size_t size, void* user) {
    auto* h = static_cast<Heard*>(user);
    const auto* p = static_cast<const int16_t*>(bytes);
    h->samples.insert(h->samples.end(), p, p + size / 2);
  }
};

}  // namespace plat::test
