// Holds a critical section for a scope.
#pragma once

#include "platform/kernel/kernel.h"

namespace zt {

class SectionLock {
 public:
  explicit SectionLock(plat::CRITICAL_SECTION& section) : section_(&section) { plat::EnterCriticalSection(section_); }
  ~SectionLock() { plat::LeaveCriticalSection(section_); }
  SectionLock(const SectionLock&) = delete;
  SectionLock& operator=(const SectionLock&) = delete;

 private:
  plat::CRITICAL_SECTION* section_;
};

}  // namespace zt
