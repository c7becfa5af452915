#include "engine/files/files_core.h"

namespace zt {

namespace {

// Constant-initialised, no constructor run at start-up: the function table
// and the archive manager's mutex are ready for a file opened by any other
// file's start-up code.
constinit FilesCoreState g_files;

}  // namespace

FilesCoreState& FilesCore() { return g_files; }

}  // namespace zt
