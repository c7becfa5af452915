#include "engine/base/handle.h"

#include <cstring>
#include <utility>

#include "engine/base/async_load.h"
#include "engine/base/log.h"
#include "engine/base/memory.h"

namespace zt {

namespace {

// Slot entries are read without the lock by the validity test.
HandleHeader* LoadSlot(HandleManager* m, int slot) {
  return std::atomic_ref<HandleHeader*>(m->slots[slot]).load(std::memory_order_acquire);
}
void StoreSlot(HandleManager* m, int slot, HandleHeader* record) {
  std::atomic_ref<HandleHeader*>(m->slots[slot]).store(record, std::memory_order_release);
}

struct ManagerLock {
  explicit ManagerLock(HandleManager* m) : manager(m) { plat::EnterCriticalSection(&m->lock); }
  ~ManagerLock() { Leave(); }
  void Leave() {
    if (held) plat::LeaveCriticalSection(&manager->lock);
    held = false;
  }
  void Enter() {
    if (!held) plat::EnterCriticalSection(&manager->lock);
    held = true;
  }
  HandleManager* manager;
  bool held = true;
};

// Whether the handle still names this record and a loading job still owns
// it; read under the lock, so that a job that deletes its failed handle
// cannot free the record meanwhile.
bool StillPending(HandleManager* m, int32_t handle, HandleHeader* h) {
  ManagerLock lock(m);
  return GetHandleRecord(m, handle) == h && PendingLoads(h) != 0;
}

// Deletes each record `choose` picks, slot by slot. The slots are read under
// the lock and `choose` runs under it: while a deletion waits for a job,
// that job may create and delete records of this manager itself.
template <typename Choose>
void DeleteChosenHandles(HandleManager* m, Choose choose) {
  for (int slot = -1;;) {
    int32_t handle;
    {
      ManagerLock lock(m);
      slot = slot < 0 ? m->lowest : slot + 1;
      if (m->count == 0 || slot > m->highest) break;
      HandleHeader* h = LoadSlot(m, slot);
      if (!h || !choose(h)) continue;
      handle = h->handle;
    }
    DeleteHandle(m, handle);
  }
}

}  // namespace

int InitHandleList(HandleListNode* head, HandleListNode* tail) {
  *head = HandleListNode{-1, nullptr, nullptr, tail};
  *tail = HandleListNode{-1, nullptr, head, nullptr};
  return 0;
}

int LinkHandleList(HandleListNode* head, HandleListNode* node, int32_t handle, HandleHeader* record) {
  *node = HandleListNode{handle, record, head, head->next};
  head->next->previous = node;
  head->next = node;
  return 0;
}

int UnlinkHandleList(HandleListNode* node) {
  node->previous->next = node->next;
  node->next->previous = node->previous;
  return 0;
}

int InitHandleManager(HandleManager* m, int32_t typeBits, uint32_t recordSize, int maxCount,
                      HandleCreateCallback create, HandleDeleteCallback del, const char* name) {
  if (m->initialised) return -1;
  std::memset(m, 0, sizeof *m);
  m->typeBits = typeBits;
  m->recordSize = recordSize < sizeof(HandleHeader) ? sizeof(HandleHeader) : recordSize;
  m->maxCount = maxCount < 1 ? 1 : (maxCount > 0x10000 ? 0x10000 : maxCount);
  m->createCallback = create;
  m->deleteCallback = del;
  m->name = name ? name : "";
  m->slots = static_cast<HandleHeader**>(MemCalloc(static_cast<uint32_t>(sizeof(HandleHeader*) * m->maxCount)));
  if (!m->slots) return -1;
  InitHandleList(&m->head, &m->tail);
  plat::InitializeCriticalSection(&m->lock);
  m->initialised = 1;
  return 0;
}

HandleHeader* GetHandleRecord(HandleManager* m, int32_t handle) {
  if (!m->initialised || handle < 0 || (handle & kHandleTypeMask) != m->typeBits) return nullptr;
  int slot = handle & kHandleSlotMask;
  if (slot >= m->maxCount) return nullptr;
  HandleHeader* h = LoadSlot(m, slot);
  if (!h || (h->checkValue << kHandleCheckShift) != (handle & kHandleCheckMask)) return nullptr;
  return h;
}

HandleHeader* GetReadyHandleRecord(HandleManager* m, int32_t handle) {
  HandleHeader* h = GetHandleRecord(m, handle);
  return (h && PendingLoads(h) == 0) ? h : nullptr;
}

int CreateHandle(HandleManager* m, int32_t wanted) {
  if (!m->initialised) return -1;
  ManagerLock lock(m);
  if (m->count == m->maxCount) {
    lock.Leave();
    WriteLogFmt("%sハンドルの数が限界数( %d )に達していて新たなハンドルを作成できません", m->name, m->maxCount);
    return -1;
  }

  int slot = -1;
  bool useWanted = wanted >= 0 && (wanted & kHandleTypeMask) == m->typeBits &&
                   (wanted & kHandleSlotMask) < m->maxCount && LoadSlot(m, wanted & kHandleSlotMask) == nullptr;
  // clang-format off
  if (useWanted) slot = wanted & kHandleSlotMask;
  else if (m->count == 0) slot = 0;
  else if (m->highest + 1 < m->maxCount) slot = m->highest + 1;
  else if (m->lowest - 1 >= 1) slot = m->lowest - 1;
  // clang-format on
  else
    for (int i = 0; i < m->maxCount; ++i)
      if (!LoadSlot(m, i)) {
        slot = i;
        break;
      }
  if (slot < 0) return -1;  // cannot happen while count < maxCount

  auto* h = static_cast<HandleHeader*>(MemCalloc(m->recordSize));
  if (!h) {
    lock.Leave();
    WriteLogFmt("%sハンドルのデータを格納するメモリ領域の確保に失敗しました", m->name);
    return -1;
  }

  int check;
  if (useWanted) {
    check = (wanted & kHandleCheckMask) >> kHandleCheckShift;
  } else {
    check = m->nextCheck;
    m->nextCheck = m->nextCheck + 1 >= kHandleCheckCycle ? 0 : m->nextCheck + 1;
  }
  h->checkValue = check;
  h->recordSize = m->recordSize;
  h->builderJob = CurrentAsyncLoadJobSerial();
  h->handle = (check << kHandleCheckShift) | m->typeBits | slot;

  m->count++;
  if (m->count == 1) {
    m->lowest = m->highest = slot;
  } else {
    if (slot < m->lowest) m->lowest = slot;
    if (slot > m->highest) m->highest = slot;
  }
  LinkHandleList(&m->head, &h->node, h->handle, h);
  StoreSlot(m, slot, h);
  if (m->createCallback) m->createCallback(h);
  return h->handle;
}

int DeleteHandle(HandleManager* m, int32_t handle) {
  if (!m->initialised) return -1;
  ManagerLock lock(m);
  HandleHeader* h = GetHandleRecord(m, handle);
  if (!h) return -1;

  if (PendingLoads(h) != 0 && RemoveAsyncLoadJob(h->jobIndex, kRefuseRunningOrSharedJob) == -2) {
    // The job waits on the request this thread runs (a fatal stop there
    // ends the engine): it cannot let go first, and the record stays its own.
    if (IsAsyncLoadJobInThisThreadsRequest(h->jobIndex)) return -1;
    // The job runs, or other handles wait for it: serve its main-thread
    // requests until it lets go.
    lock.Leave();
    while (StillPending(m, handle, h)) {
      ProcessMainThreadRequests();
      plat::Sleep(0);
    }
    lock.Enter();
    if (GetHandleRecord(m, handle) != h) return -1;  // deleted meanwhile (a failed job deletes its handle)
  }
  // A record that a running job made (a model's texture, a font's glyph
  // graph) may be in a request that job has made of the main thread: the
  // job ends first.
  if (MustAwaitAsyncLoadJob(h->builderJob)) {
    const uint32_t builder = h->builderJob;
    lock.Leave();
    AwaitAsyncLoadJob(builder);
    lock.Enter();
    if (GetHandleRecord(m, handle) != h) return -1;  // the job deleted it
  }

  if (m->deleteCallback && m->deleteCallback(h) == 1) return 0;

  int slot = handle & kHandleSlotMask;
  UnlinkHandleList(&h->node);
  StoreSlot(m, slot, nullptr);
  MemFree(h);
  m->count--;

  if (m->count == 0) {
    m->lowest = m->highest = 0;
  } else {
    if (slot == m->highest)
      while (m->highest > 0 && !LoadSlot(m, m->highest)) m->highest--;
    if (slot == m->lowest)
      while (m->lowest < m->maxCount - 1 && !LoadSlot(m, m->lowest)) m->lowest++;
  }
  return 0;
}

int ExchangeHandleRecords(HandleManager* m, int32_t a, int32_t b) {
  if (!m->initialised) return -1;
  ManagerLock lock(m);
  HandleHeader* ha = GetHandleRecord(m, a);
  HandleHeader* hb = GetHandleRecord(m, b);
  if (!ha || !hb) return -1;
  if (ha == hb) return 0;
  StoreSlot(m, a & kHandleSlotMask, hb);
  StoreSlot(m, b & kHandleSlotMask, ha);
  std::swap(ha->checkValue, hb->checkValue);
  std::swap(ha->handle, hb->handle);
  std::swap(ha->node.handle, hb->node.handle);
  return 0;
}

int ResizeHandleRecord(HandleManager* m, int32_t handle, uint32_t newSize) {
  HandleHeader* h = GetHandleRecord(m, handle);
  if (!h) return -1;
  if (h->recordSize == newSize) return 0;
  if (newSize < sizeof(HandleHeader)) return -1;
  ManagerLock lock(m);
  auto* moved = static_cast<HandleHeader*>(MemRealloc(h, newSize));
  if (!moved) return -1;
  if (moved != h) {
    StoreSlot(m, handle & kHandleSlotMask, moved);
    moved->node.record = moved;
    moved->node.previous->next = &moved->node;
    moved->node.next->previous = &moved->node;
  }
  moved->recordSize = newSize;
  return 0;
}

int DeleteAllHandles(HandleManager* m, HandleKeepPredicate keep) {
  if (!m->initialised) return -1;
  {
    ManagerLock lock(m);
    if (m->count > 0) {
      for (int slot = m->lowest; slot <= m->highest; ++slot) {
        HandleHeader* h = LoadSlot(m, slot);
        if (!h || (keep && keep(h))) continue;
        if (PendingLoads(h) != 0 && RemoveAsyncLoadJob(h->jobIndex, kRefuseRunningJob) >= -1) SetPendingLoads(h, 0);
      }
    }
  }
  DeleteChosenHandles(m, [keep](HandleHeader* h) { return !(keep && keep(h)); });
  return 0;
}

int TermHandleManager(HandleManager* m) {
  if (!m->initialised) return -1;
  DeleteAllHandles(m, nullptr);
  MemFree(m->slots);
  plat::DeleteCriticalSection(&m->lock);
  std::memset(m, 0, sizeof *m);
  return 0;
}

int DeleteHandlesOfCancelledJobs(HandleManager* m, CancelledJobPredicate cancelled, const void* context) {
  if (!m->initialised) return -1;
  DeleteChosenHandles(m, [cancelled, context](HandleHeader* h) {
    if (PendingLoads(h) == 0 || !cancelled(h->jobIndex, context)) return false;
    std::atomic_ref<int32_t>(h->pendingLoads).fetch_sub(1, std::memory_order_acq_rel);
    return true;
  });
  return 0;
}

int AddHandleAsyncCount(HandleManager* m, int32_t handle, int jobIndex) {
  HandleHeader* h = GetHandleRecord(m, handle);
  if (!h) return -1;
  std::atomic_ref<int32_t>(h->pendingLoads).fetch_add(1, std::memory_order_acq_rel);
  h->jobIndex = jobIndex;
  return 0;
}

int SubHandleAsyncCount(HandleManager* m, int32_t handle) {
  HandleHeader* h = GetHandleRecord(m, handle);
  if (!h) return -1;
  std::atomic_ref<int32_t>(h->pendingLoads).fetch_sub(1, std::memory_order_acq_rel);
  return 0;
}

}  // namespace zt
