#include "platform/kernel/objects.h"

#include <unordered_set>

namespace plat {

namespace {
// The last error, per thread as the system keeps it.
thread_local DWORD t_lastError = 0;

std::mutex& RegistryMutex() {
  static auto* m = new std::mutex();
  return *m;
}
std::unordered_set<detail::KernelObject*>& Registry() {
  static auto* live = new std::unordered_set<detail::KernelObject*>();
  return *live;
}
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

// Never destroyed: detached threads may still signal while the process ends.
std::mutex& WaitMutex() {
  static auto* m = new std::mutex();
  return *m;
}
std::condition_variable& WaitCondition() {
  static auto* c = new std::condition_variable();
  return *c;
}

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
