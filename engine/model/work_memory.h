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
    return static_cast<T*>(TakeBytes(count, sizeof(T), true));
  }
  // The same left unwritten, for arrays the caller writes before it reads.
  template <class T>
  T* TakeUncleared(uint64_t count) {
    return static_cast<T*>(TakeBytes(count, sizeof(T), false));
  }

 private:
  void* TakeBytes(uint64_t count, uint64_t size, bool clear) {
    if (count > (kModelMaxAllocation - kLink) / size) return nullptr;
    const uint32_t bytes = static_cast<uint32_t>(count * size + kLink);
    void* block = clear ? MemCalloc(bytes, __FILE__, __LINE__) : MemAlloc(bytes, __FILE__, __LINE__);
    if (!block) return nullptr;
    *static_cast<void**>(block) = newest_;
    newest_ = block;
    return static_cast<unsigned char*>(block) + kLink;
  }

  static constexpr uint64_t kLink = 16;
  void* newest_ = nullptr;
};

}  // namespace zt
