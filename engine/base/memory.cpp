/*
 * Serves memory from the process heap and keeps the live blocks in a doubly linked list, from
 * g_mem.head, the newest, along the older links to a static root block. Each change to a header is
 * followed by rewriting its two guard copies, so that MemFree can compare all three and end the
 * process on a mismatch. The functions that walk or change the list hold one lock and call each
 * other while holding it, which works because a critical section can be entered again by its own
 * thread.
 */
#include "engine/base/memory.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/base/fatal.h"
#include "engine/base/log.h"
#include "engine/base/section_lock.h"
#include "engine/base/text.h"
#include "platform/kernel/kernel.h"

namespace zt {

namespace {

// Header and guard take 40 bytes each, 80 together, which leaves 16 bytes of padding before the
// data at offset 96.
static_assert(sizeof(MemBlockHeader) + sizeof(MemBlockGuard) <= kMemBlockFront);
static_assert(kMemBlockFront % 16 == 0);

struct MemoryState {
  plat::CRITICAL_SECTION lock{};
  std::once_flag lockMade;  // the lock is made on the first call, from any thread
  MemBlockHeader* head = nullptr;
  // Wraps to 0 after 65535, so in a long run two live blocks can carry the same allocation number.
  uint16_t counter = 0;
  // Counts the bytes callers asked for, without the 136 bytes of overhead per block.
  uint32_t totalSize = 0;
  int count = 0;
  // Diagnostics settings; nothing sets them, they keep these values.
  int logAll = 0;
  int logTotals = 0;
  int checkAll = 0;
  int trapSize = 0;
  // The list's end: laid out like a block of size 0, guards included.
  alignas(16) unsigned char rootStorage[kMemBlockOverhead] = {};
};

// The memory manager is a record of its own with its own lock: it serves
// every thread, before the start and after the end. Constant-initialised, so
// no constructor runs at start-up: a MemAlloc from another file's start-up
// code, which may run first, finds the record (its once-flag included) ready
// and keeps what it set up.
constinit MemoryState g_mem;

// The root gives the oldest block a real neighbour, so linking, unlinking and guard writing need
// no null test on the older side. Its size stays 0, which puts its back guard at offset 96, still
// inside rootStorage.
MemBlockHeader* Root() { return reinterpret_cast<MemBlockHeader*>(g_mem.rootStorage); }

plat::CRITICAL_SECTION& Lock() {
  std::call_once(g_mem.lockMade, [] { plat::InitializeCriticalSection(&g_mem.lock); });
  return g_mem.lock;
}

unsigned char* DataOf(MemBlockHeader* h) { return reinterpret_cast<unsigned char*>(h) + kMemBlockFront; }
MemBlockGuard* FrontGuard(MemBlockHeader* h) {
  return reinterpret_cast<MemBlockGuard*>(reinterpret_cast<unsigned char*>(h) + sizeof(MemBlockHeader));
}
// Takes the size as an argument so that a check can pass the copy from the front guard when the
// header itself may be damaged.
MemBlockGuard* BackGuard(MemBlockHeader* h, uint32_t size) {
  return reinterpret_cast<MemBlockGuard*>(DataOf(h) + size);
}

// The guards copy the links too, so this has to run for a neighbour whose link changed as well as
// for the block itself; a stale guard would be reported as damage. Null is accepted because the
// newest block has no newer neighbour.
void WriteGuards(MemBlockHeader* h) {
  if (!h) return;
  std::memcpy(FrontGuard(h), h, sizeof(MemBlockHeader));
  std::memcpy(BackGuard(h, h->size), h, sizeof(MemBlockHeader));
}

// Keeps the end of a long path, where the file name is: "engine/base/memory.cpp" has 22
// characters, so the copy starts at offset 7 and stores "base/memory.cpp".
void FillTag(MemBlockHeader* h, const char* file) {
  std::memset(h->fileTag, 0xA5, sizeof h->fileTag);
  if (!file) {
    h->fileTag[0] = 0;
    return;
  }
  size_t n = std::strlen(file);
  if (n < 15)
    std::memcpy(h->fileTag, file, n + 1);
  else
    std::memcpy(h->fileTag, file + n - 15, 16);  // last 15 characters and the terminator
}

// A negative trapSize selects blocks of every size, another value only blocks of exactly that
// size.
bool Trapped(uint32_t size) {
  return g_mem.trapSize < 0 || static_cast<uint32_t>(g_mem.trapSize) == size || g_mem.logAll == 1;
}

[[noreturn]] void ReportDamage(MemBlockHeader* h) {
  static constexpr char kDamaged[] = "以下のメモリ確保情報が破損しました、強制終了します";
  WriteLog(kDamaged);
  WriteLog("\n");
  // The header is 40 bytes on this platform: the first 32 in the usual
  // layout, the last 8 (the high halves of the links) after them.
  auto hexLine = [](const char* label, const unsigned char* b) {
    WriteLogFmt(
        "%s%02x %02x %02x %02x  %02x %02x %02x %02x  %02x %02x %02x %02x  %02x %02x %02x %02x    "
        "%02x %02x %02x %02x  %02x %02x %02x %02x  %02x %02x %02x %02x  %02x %02x %02x %02x    "
        "%02x %02x %02x %02x  %02x %02x %02x %02x",
        label, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15],
        b[16], b[17], b[18], b[19], b[20], b[21], b[22], b[23], b[24], b[25], b[26], b[27], b[28], b[29], b[30], b[31],
        b[32], b[33], b[34], b[35], b[36], b[37], b[38], b[39]);
  };
  MemBlockGuard* front = FrontGuard(h);
  // The back guard is found through the size held in the front guard.
  MemBlockHeader frontCopy;
  std::memcpy(&frontCopy, front, sizeof frontCopy);
  MemBlockGuard* back = BackGuard(h, frontCopy.size);
  hexLine("HEAD  BASE:", reinterpret_cast<const unsigned char*>(h));
  hexLine("HEAD TEMP1:", front->bytes);
  hexLine("HEAD TEMP2:", back->bytes);
  DumpMemoryBlock(h, 1);
  // The guards are dumped as if they were headers, without data, because the bytes 96 behind a
  // guard are not the block's data.
  DumpMemoryBlock(reinterpret_cast<const MemBlockHeader*>(front), 0);
  DumpMemoryBlock(reinterpret_cast<const MemBlockHeader*>(back), 0);
  TellFatalStop(kDamaged);
  plat::ExitProcess(static_cast<plat::UINT>(-1));
}

}  // namespace

// Valid only for pointers handed out by MemAlloc, MemCalloc or MemRealloc; the header is found
// purely by stepping back 96 bytes.
MemBlockHeader* MemBlockOf(void* data) {
  return reinterpret_cast<MemBlockHeader*>(static_cast<unsigned char*>(data) - kMemBlockFront);
}

void* MemAlloc(uint32_t size, const char* file, int line) {
  SectionLock locked(Lock());
  // The sum is made in size_t, so a size near 4 GiB does not wrap to a small request. The data is
  // not cleared.
  auto* h = static_cast<MemBlockHeader*>(
      plat::HeapAlloc(plat::GetProcessHeap(), 0, static_cast<size_t>(size) + kMemBlockOverhead));
  if (!h) {
    DumpAllocatedMemory();
    CheckAllMemoryBlocks();
    return nullptr;
  }
  FillTag(h, file);
  h->size = size;
  h->line = static_cast<uint16_t>(line);
  h->allocNumber = g_mem.counter++;

  if (!g_mem.head) g_mem.head = Root();
  MemBlockHeader* older = g_mem.head;
  // This alters the former head's header, which is why its guards are written again below along
  // with the new block's.
  older->newer = h;
  h->older = older;
  h->newer = nullptr;
  g_mem.head = h;
  WriteGuards(h);
  WriteGuards(older);

  g_mem.totalSize += size;
  g_mem.count++;

  if (Trapped(size)) {
    WriteLog("mem alloc  ");
    DumpMemoryBlock(h, 1);
  }
  if (g_mem.logTotals) LogMemoryTotals();
  if (g_mem.checkAll) CheckAllMemoryBlocks();
  return DataOf(h);
}

void* MemCalloc(uint32_t size, const char* file, int line) {
  void* p = MemAlloc(size, file, line);
  if (p) std::memset(p, 0, size);
  return p;
}

void* MemRealloc(void* data, uint32_t size, const char* file, int line) {
  if (!data) return MemAlloc(size, file, line);
  SectionLock locked(Lock());
  MemBlockHeader* h = MemBlockOf(data);
  uint32_t oldSize = h->size;
  // Has to be noted before the heap call, since the block may move and h then no longer equals
  // g_mem.head.
  bool wasHead = g_mem.head == h;
  if (size != oldSize) {
    auto* moved = static_cast<MemBlockHeader*>(plat::HeapReAlloc(plat::GetProcessHeap(), plat::HEAP_ZERO_MEMORY, h,
                                                                 static_cast<size_t>(size) + kMemBlockOverhead));
    // The old block is still allocated, linked and unchanged here, so the caller goes on owning
    // it.
    if (!moved) {
      DumpAllocatedMemory();
      return nullptr;
    }
    h = moved;
  }
  FillTag(h, file);
  h->line = static_cast<uint16_t>(line);
  h->allocNumber = g_mem.counter++;

  // The neighbours still point at the old address if the block moved. The block keeps its place in
  // the list; only its allocation number is new.
  h->older->newer = h;
  if (h->newer) h->newer->older = h;
  if (wasHead) g_mem.head = h;

  g_mem.totalSize -= oldSize;
  // The size must be set before WriteGuards, which uses it to place the back guard behind the
  // resized data.
  h->size = size;
  g_mem.totalSize += size;

  WriteGuards(h);
  WriteGuards(h->older);
  WriteGuards(h->newer);

  if (Trapped(size)) {
    WriteLog("mem realloc  ");
    DumpMemoryBlock(h, 1);
  }
  if (g_mem.logTotals) LogMemoryTotals();
  if (g_mem.checkAll) CheckAllMemoryBlocks();
  return DataOf(h);
}

void MemFree(void* data) {
  if (!data) return;
  SectionLock locked(Lock());
  MemBlockHeader* h = MemBlockOf(data);
  g_mem.totalSize -= h->size;
  g_mem.count--;
  // The check comes while the block is still linked and before its links are followed; with a
  // damaged header the unlinking below would write through stray pointers.
  if (g_mem.checkAll)
    CheckAllMemoryBlocks();
  else
    CheckMemoryBlock(h);

  h->older->newer = h->newer;
  if (h->newer) h->newer->older = h->older;
  // When the last block goes, the root becomes the head, so after the first allocation the head is
  // not null again.
  if (g_mem.head == h) g_mem.head = h->older;
  WriteGuards(h->newer);
  WriteGuards(h->older);

  if (Trapped(h->size)) {
    WriteLog("mem free  ");
    DumpMemoryBlock(h, 1);
  }
  if (g_mem.logTotals) LogMemoryTotals();
  // Comes last, as the unlinking and the dump above still read the header.
  plat::HeapFree(plat::GetProcessHeap(), 0, h);
}

// The front guard is compared first, so the back guard is looked for only with a size both copies
// agree on. Returns 0 for an intact block and does not return for a damaged one.
int CheckMemoryBlock(MemBlockHeader* h) {
  SectionLock locked(Lock());
  MemBlockHeader front;
  std::memcpy(&front, FrontGuard(h), sizeof front);
  if (std::memcmp(&front, h, sizeof front) == 0 &&
      std::memcmp(BackGuard(h, front.size), h, sizeof(MemBlockHeader)) == 0)
    return 0;
  ReportDamage(h);
}

int CheckAllMemoryBlocks() {
  SectionLock locked(Lock());
  for (MemBlockHeader* h = g_mem.head; h && h != Root(); h = h->older) CheckMemoryBlock(h);
  return 0;
}

void DumpMemoryBlock(const MemBlockHeader* h, int withData) {
  char line[260];
  char tag[17];
  std::memcpy(tag, h->fileTag, 16);
  tag[16] = 0;  // a damaged tag may lack its terminator
  int n = std::snprintf(line, sizeof line, "\tsize:%10d(%10.3fkb)  file:%-26s  line:%-5d  ID:%-5d  addr:%08llx",
                        static_cast<int>(h->size), static_cast<double>(h->size) / 1024.0, tag, h->line, h->allocNumber,
                        static_cast<unsigned long long>(
                            reinterpret_cast<uintptr_t>(reinterpret_cast<const unsigned char*>(h) + kMemBlockFront)));
  if (n < 0) return;
  // snprintf returns the length the full text would have had, so it is limited to what the buffer
  // really holds before it serves as a write position.
  size_t pos = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  auto append = [&](const char* text) {
    size_t len = std::strlen(text);
    if (pos + len >= sizeof line) len = sizeof line - 1 - pos;
    std::memcpy(line + pos, text, len);
    pos += len;
    line[pos] = 0;
  };
  if (!withData) {
    append("\n");
  } else {
    const unsigned char* data = reinterpret_cast<const unsigned char*>(h) + kMemBlockFront;
    uint32_t shown = h->size < 16 ? h->size : 16;
    char chars[17];
    for (uint32_t i = 0; i < shown; ++i)
      chars[i] = (data[i] < 0x20 || data[i] >= 0x80) ? '.' : static_cast<char>(data[i]);
    chars[shown] = 0;
    append("  data:<");
    append(chars);
    append("> [");
    for (uint32_t i = 0; i < shown; ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x ", data[i]);
      append(hex);
    }
    // The last space, or the "[" when no byte was shown, becomes "]\n".
    line[pos - 1] = ']';
    append("\n");
  }
  // The longest line comes to fewer than 200 characters. WriteLog calls MemAlloc only above 255,
  // so dumping blocks after a failed allocation does not allocate again.
  WriteLog(line);
}

void DumpAllocatedMemory() {
  SectionLock locked(Lock());
  WriteLog("\n");
  WriteLog("Alloc memory dump\n");
  for (MemBlockHeader* h = g_mem.head; h && h != Root(); h = h->older) DumpMemoryBlock(h, 1);
  LogMemoryTotals();
  WriteLog("\n");
}

void LogMemoryTotals() {
  SectionLock locked(Lock());
  WriteLogFmt("\tTotal size:%d(%.3fkb)  Alloc num:%d", static_cast<int>(g_mem.totalSize),
              static_cast<double>(g_mem.totalSize) / 1024.0, g_mem.count);
}

uint32_t GetAllocatedMemorySize() {
  SectionLock locked(Lock());
  return g_mem.totalSize;
}

int GetAllocatedMemoryCount() {
  SectionLock locked(Lock());
  return g_mem.count;
}

}  // namespace zt
