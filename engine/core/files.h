// File access through the engine's replaceable table of file functions.
#pragma once

namespace zt {

// The current directory as the file functions report it (a Windows path in
// the engine's code page); the buffer holds kPathBufferSize bytes.
int FileGetCurrentDir(char* buffer);
int FileSetCurrentDir(const char* path);

}  // namespace zt
