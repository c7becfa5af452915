// What the file functions share with the rest of the kernel family and its
// tests: the one translation of a POSIX errno into the system's error code.
#pragma once

#include "platform/kernel/error_text.h"

namespace plat::detail {

// The error code the system gives for the failure that errno names; a cause
// the table does not know is a general failure, never a wrong parameter.
DWORD ErrorFromErrno(int error);

}  // namespace plat::detail
