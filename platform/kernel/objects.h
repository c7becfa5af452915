// Kernel objects behind HANDLE values: a registry of live objects so that a
// stale or foreign handle is refused instead of followed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/kernel/kernel.h"

namespace plat::detail {

enum class ObjectKind { Event, Thread, File, Find };

struct KernelObject {
  explicit KernelObject(ObjectKind k) : kind(k) {}
  virtual ~KernelObject() = default;
  ObjectKind kind;
  std::atomic<int> references{1};
  // The threads waiting on the object, each by its own condition; guarded by
  // WaitMutex(). A signal wakes these threads only.
  std::vector<std::condition_variable*> waiters;
};

// With WaitMutex() held: wakes the threads waiting on the object.
inline void NotifyWaiters(KernelObject* object) {
  for (std::condition_variable* c : object->waiters) c->notify_one();
}

// Registers a new object and returns its handle.
HANDLE RegisterObject(KernelObject* object);
// Takes a reference on a live object of the kind, or null (last error set).
KernelObject* AcquireObject(HANDLE h, ObjectKind kind);
template <class T>
T* Acquire(HANDLE h) {
  return static_cast<T*>(AcquireObject(h, T::kKind));
}
void ReleaseObject(KernelObject* object);

// RAII reference for the duration of a call.
template <class T>
class ObjectRef {
 public:
  explicit ObjectRef(HANDLE h) : object_(Acquire<T>(h)) {}
  ~ObjectRef() {
    if (object_) ReleaseObject(object_);
  }
  ObjectRef(const ObjectRef&) = delete;
  ObjectRef& operator=(const ObjectRef&) = delete;
  T* operator->() const { return object_; }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_;
};

// Waitable objects share one lock: a wait on several objects at once needs a
// single place to test them. A waiting thread sleeps on a condition of its own,
// registered with each object it waits for; the shared condition serves the
// suspend count of threads.
std::mutex& WaitMutex();
std::condition_variable& WaitCondition();

// A new thread id, one counter for the process (ids start at 1).
DWORD NextThreadId();

}  // namespace plat::detail
