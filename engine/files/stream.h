// Streams: the six functions through which every decoder reads either a
// file-layer handle or a MemoryStream (memory_stream.h) without knowing which.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zt {

// A file-layer handle or a MemoryStream pointer. It keeps a pointer's width:
// only the function set that made the value reads it; 0 means no stream.
using StreamHandle = intptr_t;

struct StreamFunctions {
  int32_t (*Tell)(StreamHandle stream);
  int (*Seek)(StreamHandle stream, int32_t offset, int origin);  // origin 0 start, 1 current, 2 end
  size_t (*Read)(void* buffer, size_t elementSize, size_t count, StreamHandle stream);
  int (*Eof)(StreamHandle stream);
  int (*IdleCheck)(StreamHandle stream);
  int (*Close)(StreamHandle stream);
};

}  // namespace zt
