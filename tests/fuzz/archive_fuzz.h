// What the archive harnesses share: their input is an archive as it is once
// deciphered, enciphered here with the built-in key as archives lie on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/files/archive.h"

namespace zt::fuzz {

// Inputs above this are left alone (a megabyte shows every table shape).
constexpr size_t kArchiveInputLimit = size_t{1} << 20;

inline std::vector<uint8_t> EncipherArchive(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image(data, data + size);
  unsigned char key[kArchiveKeySize];
  MakeArchiveKey(nullptr, key);
  XorArchiveData(image.size(), image.data(), 0, key);
  return image;
}

}  // namespace zt::fuzz
