// Memory streams: the stream functions over a memory image.
#pragma once

#include <cstdint>

#include "engine/files/files.h"
#include "engine/files/stream.h"

namespace zt {

// A read stream over a memory image the caller owns.
struct MemoryStream {
  const unsigned char* data;
  uint32_t size;
  int32_t position;
  int endFlag;
};

MemoryStream* OpenMemoryStream(const void* data, uint32_t size);
int CloseMemoryStream(StreamHandle stream);
int32_t MemoryStreamTell(StreamHandle stream);
int MemoryStreamSeek(StreamHandle stream, int32_t offset, int origin);
size_t MemoryStreamRead(void* buffer, size_t elementSize, size_t count, StreamHandle stream);
int MemoryStreamEof(StreamHandle stream);
int MemoryStreamIdleCheck(StreamHandle stream);

// The memory-stream table (the stream is a MemoryStream pointer).
const StreamFunctions* GetMemoryStreamFunctions();
// The same as a file-function table, for readers that take one (a movie
// over a file image): the file handle is a MemoryStream pointer; Open opens
// nothing and the folder functions are absent.
const FileFunctionTable* GetMemoryFileFunctions();

}  // namespace zt
