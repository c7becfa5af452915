// Handles: 32-bit values naming engine objects. Bits 0-15 the slot, bits
// 16-25 a check value (0 to 1022), bits 26-30 the handle type, bit 31 clear.
// One HandleManager per type owns the records of that type.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel/kernel.h"

namespace zt {

enum HandleType {
  kHandleGraph = 1,
  kHandleSoftImage = 2,
  kHandleSound = 3,
  kHandleSoftSound = 4,
  kHandleMusic = 5,
  kHandleMovie = 6,
  kHandleMask = 7,
  kHandleFont = 8,
  kHandleKeyInput = 9,
  kHandleLight = 11,
  kHandleShader = 12,
  kHandleModelBase = 13,
  kHandleModel = 14,
  kHandleVertexBuffer = 15,
  kHandleIndexBuffer = 16,
  kHandleFile = 17,
};

constexpr int32_t kHandleTypeMask = 0x7C000000;
constexpr int32_t kHandleCheckMask = 0x03FF0000;
constexpr int32_t kHandleSlotMask = 0x0000FFFF;
constexpr int kHandleTypeShift = 26;
constexpr int kHandleCheckShift = 16;
constexpr int kHandleCheckCycle = 1023;

constexpr int32_t HandleTypeBits(int type) { return type << kHandleTypeShift; }

struct HandleHeader;

struct HandleListNode {
  int32_t handle;
  HandleHeader* record;
  HandleListNode* previous;
  HandleListNode* next;
};

// The first fields of every handle record.
struct HandleHeader {
  int32_t checkValue;
  int32_t handle;
  uint32_t recordSize;
  int32_t pendingLoads;  // above 0 while loading jobs own the handle; touch through the helpers below
  int32_t userWord;      // the manager never touches it
  int32_t jobIndex;
  uint32_t builderJob;  // the loading job that made the record (CurrentAsyncLoadJobSerial), or 0
  HandleListNode node;
};

using HandleCreateCallback = int (*)(HandleHeader* record);
// A result of 1 keeps the record.
using HandleDeleteCallback = int (*)(HandleHeader* record);
using HandleKeepPredicate = int (*)(HandleHeader* record);

struct HandleManager {
  int initialised;
  HandleHeader** slots;
  HandleListNode head;
  HandleListNode tail;
  int32_t typeBits;
  uint32_t recordSize;
  int maxCount;
  int count;
  int lowest;
  int highest;
  int nextCheck;
  plat::CRITICAL_SECTION lock;
  HandleCreateCallback createCallback;
  HandleDeleteCallback deleteCallback;
  const char* name;
};

int InitHandleManager(HandleManager* manager, int32_t typeBits, uint32_t recordSize, int maxCount,
                      HandleCreateCallback create, HandleDeleteCallback del, const char* name);
int CreateHandle(HandleManager* manager, int32_t wanted = -1);
// A pending handle's job is cancelled when no worker has taken it, else
// waited for; a record a running job made waits for that job's end
// (AwaitAsyncLoadJob). Either wait serves the main thread's requests.
int DeleteHandle(HandleManager* manager, int32_t handle);
int ResizeHandleRecord(HandleManager* manager, int32_t handle, uint32_t newSize);
// Each of the two handle values names the other's record from now on (a
// record rebuilt beside the old one takes over its handle value).
int ExchangeHandleRecords(HandleManager* manager, int32_t a, int32_t b);
int DeleteAllHandles(HandleManager* manager, HandleKeepPredicate keep = nullptr);
int TermHandleManager(HandleManager* manager);
int AddHandleAsyncCount(HandleManager* manager, int32_t handle, int jobIndex);
int SubHandleAsyncCount(HandleManager* manager, int32_t handle);
// Ends the handles whose loading jobs were taken off the queue before any
// worker ran them, as those jobs' failed loads would have: each handle a job
// `cancelled` names (by its queue slot) still owns loses that job's pending
// mark and is deleted.
using CancelledJobPredicate = bool (*)(int jobIndex, const void* context);
int DeleteHandlesOfCancelledJobs(HandleManager* manager, CancelledJobPredicate cancelled, const void* context);

int InitHandleList(HandleListNode* head, HandleListNode* tail);
int LinkHandleList(HandleListNode* head, HandleListNode* node, int32_t handle, HandleHeader* record);
int UnlinkHandleList(HandleListNode* node);

// The validity test: the record of a handle of this manager, or null. Reads
// the slot table without the lock.
HandleHeader* GetHandleRecord(HandleManager* manager, int32_t handle);
// As above, but also refuses a handle that a loading job still owns.
HandleHeader* GetReadyHandleRecord(HandleManager* manager, int32_t handle);

template <class Record>
Record* HandleRecord(HandleManager* manager, int32_t handle) {
  return reinterpret_cast<Record*>(GetReadyHandleRecord(manager, handle));
}

inline int32_t PendingLoads(const HandleHeader* h) {
  return std::atomic_ref<int32_t>(const_cast<HandleHeader*>(h)->pendingLoads).load(std::memory_order_acquire);
}
inline void SetPendingLoads(HandleHeader* h, int32_t value) {
  std::atomic_ref<int32_t>(h->pendingLoads).store(value, std::memory_order_release);
}

}  // namespace zt
