// The memory allocator of the DirectShow stand-in and its media samples: a
// fixed set of buffers made at Commit. A sample whose last reference goes
// returns to the free list and wakes a GetBuffer waiting for one; Decommit
// wakes every waiter with VFW_E_NOT_COMMITTED. Outstanding samples keep the
// allocator alive.
#pragma once

#include "platform/dshow/dshow.h"

namespace plat::dshow {

// A new allocator with one reference (CLSID_MemoryAllocator makes these).
IMemAllocator* CreateMemAllocator();
// For tests: the GetBuffer calls of an allocator CreateMemAllocator made that
// wait for a buffer now.
int WaitingForBuffer(IMemAllocator* allocator);

}  // namespace plat::dshow
