/*
 * Flattens a graph load's parameter block, with the data it points to, into the argument area of
 * one loading job, and rebuilds the block from there. Packing runs the same routine twice, first
 * without a buffer to measure and then to write, so both runs must see the same input. Unpacking
 * takes the items in the order they were written and tells which are present from the pointers in
 * the copied block.
 */
#include "engine/graphics/graph_jobs.h"

#include <cstring>

#include "engine/base/system_state.h"
#include "engine/files/path.h"

namespace zt {

namespace {

// Copies sit on 16-byte boundaries of the argument area, which starts on
// one itself (the memory manager's blocks are 16-byte aligned), so that
// images and the handle array are read in place.
static_assert(sizeof(AsyncLoadJob) % 16 == 0);
constexpr uint64_t kCopyAlignment = 16;
// What AllocAsyncLoadJob accepts.
constexpr uint64_t kMaxArguments = 0x7FFFFFFFu - sizeof(AsyncLoadJob);

// A copy of any length: its length, then the bytes from the next boundary.
bool PackBytes(unsigned char* buffer, uint32_t* offset, const void* data, uint64_t size) {
  // Tested before the cast below, which would cut a larger size down to 32 bits.
  if (size > kMaxArguments) return false;
  PackAsyncArgInt(buffer, offset, static_cast<int32_t>(size));
  // Rounds up to the next boundary: an offset of 20 becomes 32, and 32 stays 32. The offset
  // advances in the measuring run too, where the buffer is null.
  const uint64_t at = (*offset + kCopyAlignment - 1) & ~(kCopyAlignment - 1);
  if (at + size > kMaxArguments) return false;
  if (buffer && size) std::memcpy(buffer + at, data, static_cast<size_t>(size));
  *offset = static_cast<uint32_t>(at + size);
  return true;
}

// Returns a pointer into the buffer, not a copy, so the result lives only as long as the job.
void* UnpackBytes(unsigned char* buffer, uint32_t* offset, uint32_t* size = nullptr) {
  const auto bytes = static_cast<uint32_t>(UnpackAsyncArgInt(buffer, offset));
  const uint32_t at = static_cast<uint32_t>((*offset + kCopyAlignment - 1) & ~(kCopyAlignment - 1));
  *offset = at + bytes;
  if (size) *size = bytes;
  return buffer + at;
}

// The record, then its pixels.
bool PackImage(unsigned char* buffer, uint32_t* offset, const BASEIMAGE* image) {
  return PackBytes(buffer, offset, image, sizeof *image) &&
         PackBytes(buffer, offset, image->pixels, image->pixels ? CalcBaseImageDataSize(image) : 0);
}

BASEIMAGE* UnpackImage(unsigned char* buffer, uint32_t* offset) {
  auto* image = static_cast<BASEIMAGE*>(UnpackBytes(buffer, offset));
  uint32_t size = 0;
  void* pixels = UnpackBytes(buffer, offset, &size);
  // The copied record still holds the caller's pixel address; a stored length of zero stands for
  // an image without pixels.
  image->pixels = size ? pixels : nullptr;
  return image;
}

bool Pack(unsigned char* buffer, uint32_t* offset, const GraphCreateParams* p, const char* fullName, int withHandles) {
  bool ok = PackAsyncArgBlob(buffer, offset, p, sizeof *p) == 0;
  if (withHandles) ok = ok && PackBytes(buffer, offset, p->Handles, sizeof(int) * static_cast<uint64_t>(p->Total));
  if (p->FileName) ok = ok && PackAsyncArgString(buffer, offset, fullName) == 0;
  if (p->MemoryImage)
    ok = ok && p->MemoryImageSize >= 0 && PackBytes(buffer, offset, p->MemoryImage, p->MemoryImageSize);
  if (p->AlphaMemoryImage)
    ok = ok && p->AlphaMemoryImageSize >= 0 && PackBytes(buffer, offset, p->AlphaMemoryImage, p->AlphaMemoryImageSize);
  if (p->ColorImage) ok = ok && PackImage(buffer, offset, p->ColorImage);
  if (p->AlphaImage) ok = ok && PackImage(buffer, offset, p->AlphaImage);
  return ok;
}

}  // namespace

AsyncLoadJob* PackGraphLoadJob(const GraphCreateParams* params, int withHandles, AsyncLoadEntry entry) {
  char fullName[kPathBufferSize] = {};
  if (params->FileName && MakeFullPath(params->FileName, fullName) < 0) return nullptr;
  uint32_t size = 0;
  if (!Pack(nullptr, &size, params, fullName, withHandles)) return nullptr;
  AsyncLoadJob* job = AllocAsyncLoadJob(size);
  if (!job) return nullptr;
  uint32_t offset = 0;
  // The result needs no check, because the measuring run has already accepted the same sizes.
  Pack(job->Arguments(), &offset, params, fullName, withHandles);
  job->entry = entry;
  return job;
}

void UnpackGraphLoadJob(AsyncLoadJob* job, GraphCreateParams* p, int withHandles) {
  unsigned char* args = job->Arguments();
  uint32_t offset = 0;
  // The copied pointers are still the caller's and serve only as present-or-absent marks until
  // they are replaced below. withHandles must match the value used for packing, or the items after
  // the handles are read from the wrong place.
  std::memcpy(p, UnpackAsyncArgBlob(args, &offset), sizeof *p);
  if (withHandles) p->Handles = static_cast<int*>(UnpackBytes(args, &offset));
  if (p->FileName) p->FileName = UnpackAsyncArgString(args, &offset);
  if (p->MemoryImage) p->MemoryImage = UnpackBytes(args, &offset);
  if (p->AlphaMemoryImage) p->AlphaMemoryImage = UnpackBytes(args, &offset);
  if (p->ColorImage) p->ColorImage = UnpackImage(args, &offset);
  if (p->AlphaImage) p->AlphaImage = UnpackImage(args, &offset);
}

}  // namespace zt
