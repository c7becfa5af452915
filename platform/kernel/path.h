// The stand-in's path model. Engine code works on Windows paths in cp932; the
// POSIX file system is shown as one drive (the current directory reads back as
// "Z:\home\me\game"). A path reaches the file system only through these
// functions: it is split into components by the cp932 lead-byte rule (a trail
// byte may be 0x5C), each component is converted to UTF-8 and resolved
// case-insensitively against the folder it lies in.
#pragma once

#include <string>

#include "platform/kernel/codepage.h"
#include "platform/kernel/kernel.h"

namespace plat {

constexpr char kDriveLetter = 'Z';

// Resolves a Windows path to a host path. Components that exist under another
// case take the name found on disk; missing ones keep the given name (so a
// file can be created). Fails with ERROR_PATH_NOT_FOUND for another drive, a
// network path or a component that cannot be converted.
bool ResolveHostPath(const char* windowsPath, std::string& hostPath, DWORD* error = nullptr);

// The Windows form (cp932, "Z:\...") of an absolute host path; false when a
// component has no cp932 form.
bool HostToWindowsPath(const std::string& hostPath, std::string& windowsPath);

// Forgets the cached folder listings (tests that rename behind our back).
void FlushPathCache();

}  // namespace plat
