// The engine's tracking allocator. Every block carries a header (file tag,
// allocation number, line, size, links into the list of live blocks) and two
// guard copies of it, one in front of the data and one behind it; both are
// compared with the header when the block is freed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zt {

struct MemBlockHeader {
  char fileTag[16];
  uint16_t allocNumber;
  uint16_t line;
  uint32_t size;
  MemBlockHeader* older;
  MemBlockHeader* newer;
};

// Byte copy of the header fields above.
struct MemBlockGuard {
  unsigned char bytes[sizeof(MemBlockHeader)];
};

// Bytes in front of the caller's data: header, first guard, padding that keeps
// the data 16-byte aligned.
constexpr size_t kMemBlockFront = 96;
// Bytes a block takes on the heap besides the caller's data.
constexpr size_t kMemBlockOverhead = kMemBlockFront + sizeof(MemBlockGuard);

void* MemAlloc(uint32_t size, const char* file = nullptr, int line = 0);
void* MemCalloc(uint32_t size, const char* file = nullptr, int line = 0);
void* MemRealloc(void* data, uint32_t size, const char* file = nullptr, int line = 0);
void MemFree(void* data);

// The header of a block, from its data pointer.
MemBlockHeader* MemBlockOf(void* data);

int CheckMemoryBlock(MemBlockHeader* header);
int CheckAllMemoryBlocks();
void DumpMemoryBlock(const MemBlockHeader* header, int withData);
void DumpAllocatedMemory();
void LogMemoryTotals();

// Live totals (for tests and the report).
uint32_t GetAllocatedMemorySize();
int GetAllocatedMemoryCount();

}  // namespace zt
