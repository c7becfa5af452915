// The model system: its two handle types (model bases and model instances),
// its start and end, the loader memory lists and bit tables that the model
// readers and the converter share.
#pragma once

#include <cstdint>

#include "engine/base/handle.h"
#include "engine/model/model_api.h"
#include "engine/model/model_records.h"

namespace zt {

struct ModelSystemState {
  uint8_t initialised;
  HandleManager baseManager;    // type 13
  HandleManager modelManager;   // type 14
  float defaultSmoothingAngle;  // of the model load settings, radians
  // The work buffer that model drawing grows on demand.
  void* workBuffer;
  uint32_t workBufferSize;
};

// Starts the system only while graphics run on the Direct3D device; in
// software mode every model function fails. 0 either way.
int InitializeModelSystem();
int TerminateModelSystem();

// What graphics end (and so every screen-mode change) calls: every model,
// then every model base, goes; the system stays up.
int ReleaseModelsForGraphicsEnd();

int MV1AddModelBaseHandle();
int MV1DeleteModelBaseHandle(int baseHandle);
int MV1DeleteAllModelBases();
int MV1AddModelHandle();
int MV1ReleaseAllModels();

// The model runtime's entries in the device layer's hooks: graphics end and
// the reset release and rebuild what the models hold on the device.
void InstallModelRuntime();

// The records of valid handles not owned by a loading job, or null.
ModelRecord* GetModelRecord(int modelHandle);
ModelBaseRecord* GetModelBaseRecord(int baseHandle);
// The same, also accepting a handle that a loading job owns.
ModelRecord* GetModelRecordPending(int modelHandle);

// Largest size MemAlloc takes; sizes computed from counts are checked in 64
// bits against it before they are allocated.
constexpr uint64_t kModelMaxAllocation = UINT32_MAX;

// ---------------------------------------------------------------- loader memory

// The node in front of every block of a loader memory list (newest first).
struct LoaderMemoryBlock {
  void* data;  // directly after the node
  LoaderMemoryBlock* next;
  uint32_t total;  // bytes on the list up to and including this block
};

// size zeroed bytes on the list, or null (logged).
void* MV1AllocLoaderMemory(uint32_t size, LoaderMemoryBlock** head);
// The same without clearing the bytes, for callers that write them whole
// before anything reads them.
void* MV1AllocLoaderMemoryUncleared(uint32_t size, LoaderMemoryBlock** head);
int MV1FreeLoaderMemory(LoaderMemoryBlock** head, void* data);
void MV1FreeAllLoaderMemory(LoaderMemoryBlock** head);

// ---------------------------------------------------------------- bit tables

// Rows of bits on a loader memory list; the last byte of a row is its used
// flag. Bit b of a row is bit (b mod 8) of byte b / 8.
struct BitTable {
  uint32_t usedRows;
  uint32_t rowCount;
  uint32_t bitsPerRow;
  uint32_t rowBytes;  // (bits + 7) / 8 + 1
  uint8_t* rows;
  uint32_t* rowWords;  // one per row, after the rows
};

int InitBitTable(BitTable* table, uint32_t bitsPerRow, uint32_t rowCount, LoaderMemoryBlock** head);
int SetBitTableBit(BitTable* table, uint32_t row, uint32_t bit);
int GetBitTableRow(BitTable* table, uint32_t row, uint8_t* buffer);
int SetBitTableRow(BitTable* table, uint32_t row, const uint8_t* buffer);
int MergeBitTableRow(BitTable* table, uint32_t row, uint8_t* buffer);
int CountRowBits(const uint8_t* buffer, uint32_t rowBytes);
int ListBitTableRow(BitTable* table, uint32_t row, uint16_t* out);

// Fills a change-info record for count bits from start: first word start /
// 32, word count (start mod 32 + count + 31) / 32, own bit 1 << (start mod
// 32); with a word buffer, clears its first word and sets the run of bits
// (later words are not cleared first).
void MakeBitRangeMask(MV1ChangeInfo* record, uint32_t* words, int start, int count);

}  // namespace zt
