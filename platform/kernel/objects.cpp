#include "platform/kernel/objects.h"

#include <unordered_set>

namespace plat {

namespace {
// The last error, per thread as the system keeps it.
thread_local DWORD t_lastError = 0;

// The kernel objects' record: the live objects and the lock that guards
// them, the lock and condition every wait shares (objects.h), and the next
// thread id, an atomic taken without a lock. Never destroyed: detached
// threads may still signal while the process ends.
struct ObjectRecord {
  std::mutex registryMutex;
  std::unordered_set<detail::KernelObject*> live;
  std::mutex waitMutex;
  std::condition_variable waitCondition;
  std::atomic<DWORD> nextThreadId{1};
};

ObjectRecord& ObjectState() {
  static auto* record = new ObjectRecord();
  return *record;
}

std::mutex& RegistryMutex() { return ObjectState().registryMutex; }
std::unordered_set<detail::KernelObject*>& Registry() { return ObjectState().live; }
}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

namespace detail {

HANDLE RegisterObject(KernelObject* object) {
  std::lock_guard lock(RegistryMutex());
  Registry().insert(object);
  return object;
}

KernelObject* AcquireObject(HANDLE h, ObjectKind kind) {
  auto* object = static_cast<KernelObject*>(h);
  std::lock_guard lock(RegistryMutex());
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !Registry().count(object) || object->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  object->references.fetch_add(1);
  return object;
}

void ReleaseObject(KernelObject* object) {
  if (object->references.fetch_sub(1) == 1) delete object;
}

std::mutex& WaitMutex() { return ObjectState().waitMutex; }
std::condition_variable& WaitCondition() { return ObjectState().waitCondition; }
DWORD NextThreadId() { return ObjectState().nextThreadId.fetch_add(1); }

}  // namespace detail

BOOL CloseHandle(HANDLE h) {
  auto* object = static_cast<detail::KernelObject*>(h);
  {
    std::lock_guard lock(RegistryMutex());
    if (h == nullptr || h == INVALID_HANDLE_VALUE || !Registry().erase(object)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  detail::ReleaseObject(object);
  return TRUE;
}

}  // namespace plat
