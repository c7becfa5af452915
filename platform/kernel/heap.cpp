// The process heap: malloc with a 16-byte prefix that remembers the size, so
// that a reallocation can clear the part it adds.
#include <cstdlib>
#include <cstring>

#include <atomic>

#include "platform/kernel/kernel.h"
#include "platform/kernel/knobs.h"

namespace plat {

namespace {
constexpr size_t kPrefix = 16;  // keeps the returned block 16-byte aligned
// Its address is the process heap's handle; it holds nothing.
int g_heapTag;
// The allocation-failure test knob: allocations to succeed first (-1 never
// fail), and whether the failure is a single one. Atomics that every
// allocation reads without a lock.
std::atomic<long> g_heapFailAfter{-1};
std::atomic<bool> g_heapFailOnce{false};

bool AllocationAllowed() {
  long n = g_heapFailAfter.load();
  while (n >= 0) {
    if (n == 0) {
      // A single failure: the allocations after it succeed again.
      if (g_heapFailOnce.exchange(false)) g_heapFailAfter = -1;
      return false;
    }
    if (g_heapFailAfter.compare_exchange_weak(n, n - 1)) return true;
  }
  return true;
}

size_t& StoredSize(void* block) { return *static_cast<size_t*>(block); }
}  // namespace

HANDLE GetProcessHeap() { return &g_heapTag; }

void* HeapAlloc(HANDLE, DWORD flags, SIZE_T bytes) {
  if (bytes > SIZE_MAX - kPrefix || !AllocationAllowed()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* block = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, bytes + kPrefix) : std::malloc(bytes + kPrefix);
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  StoredSize(block) = bytes;
  return static_cast<char*>(block) + kPrefix;
}

void* HeapReAlloc(HANDLE heap, DWORD flags, void* memory, SIZE_T bytes) {
  if (!memory) return HeapAlloc(heap, flags, bytes);
  if (bytes > SIZE_MAX - kPrefix || !AllocationAllowed()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* block = static_cast<char*>(memory) - kPrefix;
  size_t old = StoredSize(block);
  void* grown = std::realloc(block, bytes + kPrefix);
  if (!grown) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  StoredSize(grown) = bytes;
  if ((flags & HEAP_ZERO_MEMORY) && bytes > old) std::memset(static_cast<char*>(grown) + kPrefix + old, 0, bytes - old);
  return static_cast<char*>(grown) + kPrefix;
}

BOOL HeapFree(HANDLE, DWORD, void* memory) {
  if (memory) std::free(static_cast<char*>(memory) - kPrefix);
  return TRUE;
}

SIZE_T HeapSize(HANDLE, DWORD, const void* memory) {
  if (!memory) return static_cast<SIZE_T>(-1);
  return *reinterpret_cast<const size_t*>(static_cast<const char*>(memory) - kPrefix);
}

namespace knobs {
void SetHeapFailAfter(long successes) {
  g_heapFailOnce = false;
  g_heapFailAfter = successes;
}
void SetHeapFailOnce(long successes) {
  g_heapFailOnce = true;
  g_heapFailAfter = successes;
}
}  // namespace knobs

}  // namespace plat
