// The files the engine tells a program it failed to load (SetLoadFailureHook)
// while one of these is alive, in the order told, from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/base/base_api.h"

namespace zt::test {

class LoadFailureWatch {
 public:
  LoadFailureWatch() {
    Names().clear();
    SetLoadFailureHook(&Collect);
  }
  ~LoadFailureWatch() { SetLoadFailureHook(nullptr); }
  LoadFailureWatch(const LoadFailureWatch&) = delete;
  LoadFailureWatch& operator=(const LoadFailureWatch&) = delete;

  std::vector<std::string> told() const {
    std::lock_guard guard(Lock());
    return Names();
  }

 private:
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<std::string>& Names() {
    static std::vector<std::string> names;
    return names;
  }
  static void Collect(const char* fileName) {
    std::lock_guard guard(Lock());
    Names().push_back(fileName);
  }
};

}  // namespace zt::test
