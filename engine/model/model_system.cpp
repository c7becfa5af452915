/*
 * Runs the life cycle of the model system's two handle managers, one for bases and one for the
 * instances made from them, and supplies the list memory and bit tables that model loading uses.
 * ModelCore().system holds the shared state; its initialised flag gates the record lookups, so
 * they give null until InitializeModelSystem has succeeded in hardware mode. Where both kinds are
 * torn down, instances go before bases. Loader blocks are chained through a head pointer the
 * caller owns, and a bit table lives in one such block, so freeing the list frees the table too.
 */
#include "engine/model/model_system.h"

#include <cstring>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/device/device_hooks.h"
#include "engine/model/model_base.h"
#include "engine/model/model_buffers.h"
#include "engine/model/model_core.h"
#include "engine/model/model_instance.h"
#include "engine/model/rotation_math.h"
#include "engine/window/screen_mode.h"
#include "engine/window/window_state.h"

namespace zt {

namespace {

constexpr int kModelHandleCount = 32768;
// Both types share the name, so the handle manager's messages read alike.
const char* const kModelTypeName = "３Ｄモデル";
constexpr float kDefaultSmoothingAngle = 1.5620697f;  // 89.5 degrees

// Creating a handle needs no work of its own here; the record is filled afterwards, as
// MV1CopyModel does through MV1CreateModelFromBase.
int NoCreateWork(HandleHeader*) { return 0; }

// The cast relies on HandleHeader lying at the very start of the record; the model callback below
// relies on the same layout.
int DestroyBaseCallback(HandleHeader* record) {
  return MV1DestroyModelBase(reinterpret_cast<ModelBaseRecord*>(record));
}

int DestroyModelCallback(HandleHeader* record) { return MV1DestroyModel(reinterpret_cast<ModelRecord*>(record)); }

}  // namespace

int InitializeModelSystem() {
  // A repeated call leaves the live managers alone. In software mode the flag stays 0, which is
  // what makes the lookups below return null.
  if (ModelCore().system.initialised || !WindowCore().screenMode.HardwareRendering) return 0;
  InitHandleManager(&ModelCore().system.baseManager, HandleTypeBits(kHandleModelBase), sizeof(ModelBaseRecord),
                    kModelHandleCount, &NoCreateWork, &DestroyBaseCallback, kModelTypeName);
  InitHandleManager(&ModelCore().system.modelManager, HandleTypeBits(kHandleModel), sizeof(ModelRecord),
                    kModelHandleCount, &NoCreateWork, &DestroyModelCallback, kModelTypeName);
  BuildModelSineTable();
  ModelCore().system.defaultSmoothingAngle = kDefaultSmoothingAngle;
  // Set last, once both managers and the sine table are ready for code that tests the flag.
  ModelCore().system.initialised = 1;
  return 0;
}

int TerminateModelSystem() {
  if (!ModelCore().system.initialised) return 0;
  // A model record points to its base, so the instances must go while the bases still exist.
  MV1ReleaseAllModels();
  MV1DeleteAllModelBases();
  MemFree(ModelCore().system.workBuffer);
  ModelCore().system.workBuffer = nullptr;
  // Pointer and size are cleared together, so a later start doesn't find a size without a buffer.
  ModelCore().system.workBufferSize = 0;
  TermHandleManager(&ModelCore().system.modelManager);
  TermHandleManager(&ModelCore().system.baseManager);
  ModelCore().system.initialised = 0;
  return 0;
}

int ReleaseModelsForGraphicsEnd() {
  MV1ReleaseAllModels();
  MV1DeleteAllModelBases();
  return 0;
}

int MV1AddModelBaseHandle() { return CreateHandle(&ModelCore().system.baseManager); }

int MV1DeleteModelBaseHandle(int baseHandle) { return DeleteHandle(&ModelCore().system.baseManager, baseHandle); }

int MV1DeleteAllModelBases() {
  DeleteAllHandles(&ModelCore().system.baseManager);
  return 0;
}

int MV1AddModelHandle() { return CreateHandle(&ModelCore().system.modelManager); }

int MV1ReleaseModel(int modelHandle) {
  if (!ModelCore().system.initialised) return -1;
  return DeleteHandle(&ModelCore().system.modelManager, modelHandle);
}

int MV1ReleaseAllModels() {
  DeleteAllHandles(&ModelCore().system.modelManager);
  return 0;
}

ModelRecord* GetModelRecord(int modelHandle) {
  if (!ModelCore().system.initialised) return nullptr;
  return HandleRecord<ModelRecord>(&ModelCore().system.modelManager, modelHandle);
}

ModelRecord* GetModelRecordPending(int modelHandle) {
  if (!ModelCore().system.initialised) return nullptr;
  return reinterpret_cast<ModelRecord*>(GetHandleRecord(&ModelCore().system.modelManager, modelHandle));
}

ModelBaseRecord* GetModelBaseRecord(int baseHandle) {
  if (!ModelCore().system.initialised) return nullptr;
  return HandleRecord<ModelBaseRecord>(&ModelCore().system.baseManager, baseHandle);
}

// Makes a new instance from the source's base. Nothing but the base handle is read from the
// source, so changes made to that instance aren't carried over here.
int MV1CopyModel(int modelHandle) {
  ModelRecord* source = GetModelRecord(modelHandle);
  if (!source) return -1;
  int baseHandle = source->baseHandle;
  int copy = MV1AddModelHandle();
  if (copy == -1) return -1;
  if (MV1CreateModelFromBase(copy, baseHandle, 0) == -1) {
    // Gives back the handle just made, so a failed copy leaves no unfilled model behind.
    MV1ReleaseModel(copy);
    return -1;
  }
  return copy;
}

// ---------------------------------------------------------------- loader memory

namespace {

void* AllocLoaderMemory(uint32_t size, LoaderMemoryBlock** head, bool clear) {
  // Node and data share one allocation. The sum is taken in 64 bits because a size near UINT32_MAX
  // would wrap to a tiny block in 32.
  uint64_t bytes = uint64_t{sizeof(LoaderMemoryBlock)} + size;
  auto* node = bytes <= kModelMaxAllocation
                   ? static_cast<LoaderMemoryBlock*>(MemAlloc(static_cast<uint32_t>(bytes), __FILE__, __LINE__))
                   : nullptr;
  if (!node) {
    WriteLog("メモリアドレス保存データ＋実際のデータを保存するメモリ領域の確保に失敗しました\n");
    return nullptr;
  }
  if (clear) std::memset(node + 1, 0, size);
  node->data = node + 1;
  node->next = *head;
  // Counts data bytes without the nodes: blocks of 100 and then 50 bytes get totals of 100 and
  // 150.
  node->total = *head ? (*head)->total + size : size;
  *head = node;
  return node->data;
}

}  // namespace

void* MV1AllocLoaderMemory(uint32_t size, LoaderMemoryBlock** head) { return AllocLoaderMemory(size, head, true); }

void* MV1AllocLoaderMemoryUncleared(uint32_t size, LoaderMemoryBlock** head) {
  return AllocLoaderMemory(size, head, false);
}

// Takes the data pointer that the allocation returned, not the node. Walking the links themselves
// lets the head be unlinked like any other block; a pointer that isn't on the list frees nothing
// and still returns 0.
int MV1FreeLoaderMemory(LoaderMemoryBlock** head, void* data) {
  for (LoaderMemoryBlock** link = head; *link; link = &(*link)->next) {
    if ((*link)->data == data) {
      LoaderMemoryBlock* node = *link;
      *link = node->next;
      MemFree(node);
      return 0;
    }
  }
  return 0;
}

void MV1FreeAllLoaderMemory(LoaderMemoryBlock** head) {
  LoaderMemoryBlock* node = *head;
  while (node) {
    // Read before the free, since the link lies inside the block being freed.
    LoaderMemoryBlock* next = node->next;
    MemFree(node);
    node = next;
  }
  *head = nullptr;
}

// ---------------------------------------------------------------- bit tables

int InitBitTable(BitTable* table, uint32_t bitsPerRow, uint32_t rowCount, LoaderMemoryBlock** head) {
  // For 10 bits this is 17 / 8 + 1 = 3: two data bytes and the flag byte. Four such rows take 4 *
  // (3 + 4) = 28 bytes, with rowWords starting at byte 12.
  uint32_t rowBytes = static_cast<uint32_t>((uint64_t{bitsPerRow} + 7) / 8 + 1);
  uint64_t bytes = uint64_t{rowCount} * (uint64_t{rowBytes} + 4);
  void* block = bytes + sizeof(LoaderMemoryBlock) <= kModelMaxAllocation
                    ? MV1AllocLoaderMemory(static_cast<uint32_t>(bytes), head)
                    : nullptr;
  if (!block) {
    WriteLog("ビットデータを格納するメモリの確保に失敗しました\n");
    return -1;
  }
  table->bitsPerRow = bitsPerRow;
  table->rowBytes = rowBytes;
  table->usedRows = 0;
  table->rowCount = rowCount;
  table->rows = static_cast<uint8_t*>(block);
  table->rowWords = reinterpret_cast<uint32_t*>(table->rows + uint64_t{rowBytes} * rowCount);
  return 0;
}

// The caller keeps row below rowCount and bit below bitsPerRow. The flag byte makes usedRows grow
// once per row, however many bits are set in it.
int SetBitTableBit(BitTable* table, uint32_t row, uint32_t bit) {
  uint8_t* r = table->rows + uint64_t{row} * table->rowBytes;
  if (r[table->rowBytes - 1] == 0) {
    r[table->rowBytes - 1] = 1;
    table->usedRows++;
  }
  r[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  return 0;
}

// The buffer needs rowBytes bytes; its last one is set to 0 instead of receiving the row's used
// flag.
int GetBitTableRow(BitTable* table, uint32_t row, uint8_t* buffer) {
  const uint8_t* r = table->rows + uint64_t{row} * table->rowBytes;
  std::memcpy(buffer, r, table->rowBytes - 1);
  buffer[table->rowBytes - 1] = 0;
  return 0;
}

int SetBitTableRow(BitTable* table, uint32_t row, const uint8_t* buffer) {
  uint8_t* r = table->rows + uint64_t{row} * table->rowBytes;
  if ((r[table->rowBytes - 1] & 1) == 0) table->usedRows++;
  std::memcpy(r, buffer, table->rowBytes);
  return 0;
}

// Adds the row's bits to those already in the buffer, so several rows can be united by repeated
// calls; the buffer's last byte is left alone.
int MergeBitTableRow(BitTable* table, uint32_t row, uint8_t* buffer) {
  const uint8_t* r = table->rows + uint64_t{row} * table->rowBytes;
  for (uint32_t i = 0; i + 1 < table->rowBytes; ++i) buffer[i] |= r[i];
  return 0;
}

int CountRowBits(const uint8_t* buffer, uint32_t rowBytes) {
  int count = 0;
  // Stops before the flag byte, which would otherwise add one for a used row.
  for (uint32_t i = 0; i + 1 < rowBytes; ++i) count += __builtin_popcount(buffer[i]);
  return count;
}

// Writes the set bit numbers in ascending order and returns how many; out needs room for up to
// bitsPerRow entries. Numbers are stored in 16 bits, so they hold up to 65535.
int ListBitTableRow(BitTable* table, uint32_t row, uint16_t* out) {
  const uint8_t* r = table->rows + uint64_t{row} * table->rowBytes;
  int count = 0;
  uint32_t bits = table->bitsPerRow;
  for (uint32_t b = 0; b < bits; ++b)
    if (r[b / 8] & (1u << (b % 8))) out[count++] = static_cast<uint16_t>(b);
  return count;
}

// Start 30 with count 4 gives wordIndex 0, ownBit 1 << 30 and (30 + 4 + 31) / 32 = 2 words: bits
// 30 and 31 of the first, bits 0 and 1 of the second. That second word must already be zero on
// entry.
void MakeBitRangeMask(MV1ChangeInfo* record, uint32_t* words, int start, int count) {
  int first = start % 32;
  record->wordIndex = start / 32;
  record->maskWords = words;
  record->maskWordCount = (first + count + 31) / 32;
  record->ownBit = 1u << first;
  // Without a buffer the record still gets its word count, so a caller can size the buffer from
  // it.
  if (!words) return;
  words[0] = 0;
  uint32_t* word = words;
  uint32_t mask = record->ownBit;
  for (int i = 0; i < count; ++i) {
    *word |= mask;
    mask <<= 1;
    // The bit has been shifted out of the top, so the run goes on at bit 0 of the next word. If
    // the run ends here, the advanced pointer isn't written through.
    if (mask == 0) {
      mask = 1;
      ++word;
    }
  }
}

void InstallModelRuntime() {
  // Static, so the address handed over stays valid after this function returns.
  static const ModelRuntimeHooks kHooks = {
      .releaseAllModels = [] { MV1ReleaseAllModels(); },
      .deleteAllModelBases = [] { MV1DeleteAllModelBases(); },
      .releaseAllModelVertexBuffers = [] { MV1ReleaseAllVertexBuffers(); },
      .rebuildAllModelVertexBuffers = [] { MV1RebuildAllVertexBuffers(0); },
  };
  SetModelRuntimeHooks(&kHooks);
}

}  // namespace zt
