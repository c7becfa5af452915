// Work memory of one pass or load: every block it took is freed when it goes
// out of scope. Each block links the one taken before it through its first
// 16 bytes, which keep the data on MemAlloc's 16-byte alignment.
#pragma once

#include <cstdint>

#include "engine/base/memory.h"
#include "engine/model/model_system.h"

namespace zt {

class WorkMemory {
 public:
  WorkMemory() = default;
  WorkMemory(const WorkMemory&) = delete;
  WorkMemory& operator=(const WorkMemory&) = delete;
  ~WorkMemory() {
    while (newest_) {
      void* older = *static_cast<void**>(newest_);
      MemFree(newest_);
      newest_ = older;
    }
  }
  // count zeroed elements of T; null (nothing logged) when the size passes
  // what MemAlloc takes or the allocation fails.
  template <class T>
  T* Take(uint64_t count) {
    if (count > (kModelMaxAllocation - kLink) / sizeof(T)) return nullptr;
    void* block = MemCalloc(static_cast<uint32_t>(count * sizeof(T) + kLink), __FILE__, __LINE__);
    if (!block) return nullptr;
    *static_cast<void**>(block) = newest_;
    newest_ = block;
    return reinterpret_cast<T*>(static_cast<unsigned char*>(block) + kLink);
  }

 private:
  static constexpr uint64_t kLink = 16;
  void* newest_ = nullptr;
};

}  // namespace zt
