// The engine demo: what the engine can do so far, run end to end. It loads the
// optional libraries, opens the log in the current directory, allocates and
// frees through the tracking allocator, makes and checks handles, draws random
// numbers and prints the log it wrote.
#include <cstdio>

#include "engine/core/files.h"
#include "engine/core/handle.h"
#include "engine/core/libraries.h"
#include "engine/core/log.h"
#include "engine/core/memory.h"
#include "engine/core/numbers.h"
#include "engine/core/system_state.h"
#include "platform/kernel/kernel.h"

using namespace zt;

int main() {
  LoadEarlyLibraries();
  char dir[kPathBufferSize];
  if (FileGetCurrentDir(dir) < 0) return 1;
  SetLogDirectory(dir);
  OpenLogFile();
  WriteLogFmt("ZtLib demo: current directory %s", dir);

  SeedRandomGenerator(static_cast<uint32_t>(GetTickMilliseconds()));
  AddLogIndent();
  for (int i = 0; i < 3; ++i) WriteLogFmt("dice %d", GetRandomUpTo(5) + 1);
  SubLogIndent();

  HandleManager manager{};
  InitHandleManager(&manager, HandleTypeBits(kHandleGraph), sizeof(HandleHeader), 8, nullptr, nullptr, "demo");
  int a = CreateHandle(&manager);
  int b = CreateHandle(&manager);
  WriteLogFmt("handles %08x %08x", a, b);
  DeleteHandle(&manager, a);
  WriteLogFmt("deleted %08x is %s", a, GetHandleRecord(&manager, a) ? "still valid" : "invalid");
  TermHandleManager(&manager);

  DumpAllocatedMemory();
  FreeOptionalLibraries();

  std::FILE* f = std::fopen("Log.txt", "rb");
  if (!f) return 1;
  char line[512];
  while (std::fgets(line, sizeof line, f)) std::fputs(line, stdout);
  std::fclose(f);
  return 0;
}
