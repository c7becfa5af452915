// The memory source kit: a read stream over bytes in memory (Z_CMemStream)
// and a source filter over it (Z_CMemReader, named "Mem Reader") whose one
// output pin offers the given media type and serves reads through
// IAsyncReader. The bytes belong to the caller and must outlive both.
#pragma once

#include "platform/dshow/base_filter.h"

namespace plat {

class Z_CMemStream {
 public:
  Z_CMemStream(const BYTE* data, LONGLONG bytes) : data_(data), bytes_(bytes) {}
  LONGLONG Size() const { return bytes_; }
  // Up to `bytes` from `position`; the count read (0 past the end).
  LONG Read(LONGLONG position, LONG bytes, BYTE* out) const;

 private:
  const BYTE* data_;
  LONGLONG bytes_;
};

class Z_CMemReader;

// Null when memory runs out.
Z_CMemStream* CreateMemStream(const BYTE* data, LONGLONG bytes);
void DeleteMemStream(Z_CMemStream* stream);
// The reader holds one reference for its creator, which DeleteMemReader
// gives back; null with E_OUTOFMEMORY in *result when memory runs out.
Z_CMemReader* CreateMemReader(Z_CMemStream* stream, const AM_MEDIA_TYPE* type, HRESULT* result);
void DeleteMemReader(Z_CMemReader* reader);
// The reader as the filter it is, and its output pin (not referenced).
IBaseFilter* MemReaderFilter(Z_CMemReader* reader);

}  // namespace plat
