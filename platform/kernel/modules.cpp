// Libraries loaded by name. The stand-in has no DLLs: each family registers a
// pseudo-module with its exported functions, and a name nobody registered
// (or one a test made unavailable) gives null, as a missing DLL would.
#include <cctype>
#include <map>
#include <mutex>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/kernel/knobs.h"

namespace plat {

struct ModuleObject {
  std::string name;
  std::map<std::string, FARPROC> exports;
  int references = 0;
  bool available = true;
};

namespace {

std::string Lower(const char* text) {
  std::string s(text ? text : "");
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Accepts "winmm", "winmm.dll" and any case of either.
std::string ModuleKey(const char* name) {
  std::string key = Lower(name);
  if (key.size() < 4 || key.compare(key.size() - 4, 4, ".dll") != 0) key += ".dll";
  return key;
}

// The modules' record: the pseudo-modules by name with their exports, under
// their lock; made on first use and never destroyed.
struct ModuleRegistry {
  std::recursive_mutex mutex;
  std::map<std::string, ModuleObject> modules;
};

ModuleRegistry& Modules() {
  static auto* r = new ModuleRegistry();
  return *r;
}

// The program's own module, a constant: GetModuleHandleA(nullptr) hands out
// its address.
ModuleObject g_programModule{"program", {}, 1, true};

}  // namespace

void RegisterPseudoModule(const char* name, const ModuleExport* exports, size_t count) {
  ModuleRegistry& r = Modules();
  std::lock_guard lock(r.mutex);
  ModuleObject& m = r.modules[ModuleKey(name)];
  m.name = ModuleKey(name);
  for (size_t i = 0; i < count; ++i) m.exports[exports[i].name] = exports[i].function;
}

void RemoveModuleExport(const char* module, const char* name) {
  ModuleRegistry& r = Modules();
  std::lock_guard lock(r.mutex);
  auto it = r.modules.find(ModuleKey(module));
  if (it != r.modules.end() && name) it->second.exports.erase(name);
}

HMODULE LoadLibraryA(const char* name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ModuleRegistry& r = Modules();
  std::lock_guard lock(r.mutex);
  auto it = r.modules.find(ModuleKey(name));
  if (it == r.modules.end() || !it->second.available) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  it->second.references++;
  return &it->second;
}

HMODULE GetModuleHandleA(const char* name) {
  if (!name) return &g_programModule;
  ModuleRegistry& r = Modules();
  std::lock_guard lock(r.mutex);
  auto it = r.modules.find(ModuleKey(name));
  if (it == r.modules.end() || it->second.references == 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return &it->second;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  if (!module || !name) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ModuleRegistry& r = Modules();
  std::lock_guard lock(r.mutex);
  auto it = module->exports.find(name);
  if (it == module->exports.end()) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return it->second;
}

BOOL FreeLibrary(HMODULE module) {
  if (!module || module == &g_programModule) return module ? TRUE : FALSE;
  ModuleRegistry& r = Modules();
  std::lock_guard lock(r.mutex);
  if (module->references <= 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  module->references--;
  return TRUE;
}

namespace knobs {
void SetModuleAvailable(const char* name, bool available) {
  ModuleRegistry& r = Modules();
  std::lock_guard lock(r.mutex);
  r.modules[ModuleKey(name)].available = available;
}
}  // namespace knobs

void RegisterKernelFamily() {
  const ModuleExport winmm[] = {
      {"timeGetTime", ExportOf(&timeGetTime)},
      {"timeBeginPeriod", ExportOf(&timeBeginPeriod)},
      {"timeEndPeriod", ExportOf(&timeEndPeriod)},
      {"timeGetDevCaps", ExportOf(&timeGetDevCaps)},
  };
  RegisterPseudoModule("winmm.dll", winmm, std::size(winmm));
}

}  // namespace plat
