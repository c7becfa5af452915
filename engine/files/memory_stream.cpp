/*
 * Reads from a block of memory through the same kind of function tables that files use.
 * OpenMemoryStream makes a small record that points at the caller's bytes; its address is the
 * stream handle that the other functions cast back. Reads copy from the current position and move
 * it on, while seeks keep it between 0 and the size. The record has no lock, so one stream must
 * not be used from two threads at once.
 */
#include "engine/files/memory_stream.h"

#include <cstring>

#include "engine/base/memory.h"

namespace zt {

namespace {
MemoryStream* StreamOf(StreamHandle stream) { return reinterpret_cast<MemoryStream*>(stream); }

const StreamFunctions kMemoryStreamFunctions = {
    MemoryStreamTell, MemoryStreamSeek, MemoryStreamRead, MemoryStreamEof, MemoryStreamIdleCheck, CloseMemoryStream,
};
}  // namespace

// The bytes are not copied, so the image must stay in place until the stream is closed. The caller
// casts the returned pointer to a stream handle.
MemoryStream* OpenMemoryStream(const void* data, uint32_t size) {
  auto* s = static_cast<MemoryStream*>(MemAlloc(sizeof(MemoryStream)));
  if (!s) return nullptr;
  s->data = static_cast<const unsigned char*>(data);
  s->size = size;
  s->position = 0;
  s->endFlag = 0;
  return s;
}

// Frees the record only; the image still belongs to the caller.
int CloseMemoryStream(StreamHandle stream) {
  MemFree(StreamOf(stream));
  return 0;
}

int32_t MemoryStreamTell(StreamHandle stream) { return StreamOf(stream)->position; }

int MemoryStreamSeek(StreamHandle stream, int32_t offset, int origin) {
  MemoryStream* s = StreamOf(stream);
  int64_t base = origin == 1 ? s->position : origin == 2 ? static_cast<int64_t>(s->size) : 0;
  int64_t position = base + offset;
  // Targets outside the image are clamped, not refused: with size 100, offset 50 from the end
  // gives 100 and offset -200 gives 0. A seek therefore always succeeds.
  if (position < 0) position = 0;
  if (position > static_cast<int64_t>(s->size)) position = s->size;
  s->position = static_cast<int32_t>(position);
  s->endFlag = 0;
  return 0;
}

size_t MemoryStreamRead(void* buffer, size_t elementSize, size_t count, StreamHandle stream) {
  MemoryStream* s = StreamOf(stream);
  // The end flag is set only by a read that starts at the end, not by the one that takes the last
  // byte.
  if (static_cast<uint32_t>(s->position) >= s->size) {
    s->endFlag = 1;
    return 0;
  }
  size_t left = s->size - static_cast<uint32_t>(s->position);
  // Nothing asked, nothing copied: the partial element below is only for a
  // read that wants at least one.
  if (elementSize == 0 || count == 0) return 0;
  // With 10 bytes left and elements of 4, a count of 5 becomes 2, so 8 bytes are copied. The
  // division is tested first, so an overflowing product cannot slip through.
  if (count > left / elementSize || elementSize * count > left) count = left / elementSize;
  if (count != 0) {
    std::memcpy(buffer, s->data + s->position, elementSize * count);
    s->position += static_cast<int32_t>(elementSize * count);
    s->endFlag = 0;
    return count;
  }
  // Less than one element left: it is copied and counts as one.
  std::memcpy(buffer, s->data + s->position, left);
  s->position = static_cast<int32_t>(s->size);
  s->endFlag = 0;
  return 1;
}

int MemoryStreamEof(StreamHandle stream) { return StreamOf(stream)->endFlag; }
// Reads finish before they return, so nothing is ever pending.
int MemoryStreamIdleCheck(StreamHandle) { return 1; }

const StreamFunctions* GetMemoryStreamFunctions() { return &kMemoryStreamFunctions; }

const FileFunctionTable* GetMemoryFileFunctions() {
  // Built once, on the first call. Slots not assigned here, the folder functions, stay null and
  // must not be called.
  static const FileFunctionTable table = [] {
    FileFunctionTable t{};
    t.Open = [](const char*, int, int, int) -> StreamHandle { return 0; };
    t.Close = &CloseMemoryStream;
    t.Tell = &MemoryStreamTell;
    t.Seek = &MemoryStreamSeek;
    t.Read = &MemoryStreamRead;
    t.Eof = &MemoryStreamEof;
    t.IdleCheck = &MemoryStreamIdleCheck;
    return t;
  }();
  return &table;
}

}  // namespace zt
