/*
 * Gets and sets the current directory through Win32, returning 0 or -1; a path too long for the
 * buffer fails.
 */
#include "engine/core/files.h"

#include "engine/core/system_state.h"
#include "platform/kernel/kernel.h"

namespace zt {

int FileGetCurrentDir(char* buffer) {
  plat::DWORD n = plat::GetCurrentDirectoryA(kPathBufferSize, buffer);
  return (n == 0 || n >= static_cast<plat::DWORD>(kPathBufferSize)) ? -1 : 0;
}

int FileSetCurrentDir(const char* path) { return plat::SetCurrentDirectoryA(path) ? 0 : -1; }

}  // namespace zt
