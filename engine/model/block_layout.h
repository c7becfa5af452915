// Areas laid out one after another in one block, each on a 16-byte
// boundary: the model file reader and the importers' converter size a model
// base's blocks with it before they allocate them.
#pragma once

#include <cstdint>

namespace zt {

inline uint64_t Align16(uint64_t v) { return (v + 15) / 16 * 16; }

class BlockLayout {
 public:
  // The offset of a new area of the given size.
  uint64_t Take(uint64_t bytes) {
    uint64_t at = size_;
    size_ = Align16(size_ + bytes);
    return at;
  }
  uint64_t Size() const { return size_; }

 private:
  uint64_t size_ = 0;
};

// The area at the offset, or null for an empty one.
template <class T>
T* AreaAt(void* block, uint64_t offset, uint64_t count) {
  return count ? reinterpret_cast<T*>(static_cast<unsigned char*>(block) + offset) : nullptr;
}

}  // namespace zt
