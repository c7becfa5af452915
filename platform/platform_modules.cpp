#include "platform/platform_modules.h"

#include "platform/com/com.h"
#include "platform/kernel/kernel.h"

namespace plat {

namespace {
template <class F>
FARPROC Export(F* function) {
  return reinterpret_cast<FARPROC>(function);
}
}  // namespace

void RegisterFamilyModules() {
  // winmm: the timer functions. The joystick and MCI entries belong to the
  // input and sound families and are absent until those exist.
  const ModuleExport winmm[] = {
      {"timeGetTime", Export(&timeGetTime)},
      {"timeBeginPeriod", Export(&timeBeginPeriod)},
      {"timeEndPeriod", Export(&timeEndPeriod)},
      {"timeGetDevCaps", Export(&timeGetDevCaps)},
  };
  RegisterPseudoModule("winmm.dll", winmm, sizeof winmm / sizeof winmm[0]);

  // ole32: apartments, the task allocator and object creation.
  const ModuleExport ole32[] = {
      {"CoCreateInstance", Export(&CoCreateInstance)},
      {"CoTaskMemAlloc", Export(&CoTaskMemAlloc)},
      {"CoTaskMemFree", Export(&CoTaskMemFree)},
      {"CoInitializeEx", Export(&CoInitializeEx)},
      {"CoFreeUnusedLibraries", Export(&CoFreeUnusedLibraries)},
      {"CoUninitialize", Export(&CoUninitialize)},
  };
  RegisterPseudoModule("ole32.dll", ole32, sizeof ole32 / sizeof ole32[0]);
}

}  // namespace plat
