#include "engine/image/decode_util.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>

#include "engine/base/log.h"
#include "engine/image/color_format.h"

namespace zt {

namespace {
// Not in the images' record: a limit tests and fuzzers lower, kept beside its
// reader as the model's largest-file limit is; and its non-zero default
// would move the record, a megabyte of tables that start as zeros, out of
// the zero-filled section into the program file.
std::atomic<uint64_t> g_maxImageBytes{uint64_t{1} << 28};
}  // namespace

uint64_t GetMaxImageBytes() { return g_maxImageBytes.load(std::memory_order_relaxed); }
void SetMaxImageBytes(uint64_t bytes) { g_maxImageBytes.store(bytes, std::memory_order_relaxed); }

bool ImageSizeAllowed(int64_t width, int64_t height, int64_t pitch) {
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide || pitch <= 0) return false;
  return static_cast<uint64_t>(pitch) * static_cast<uint64_t>(height) <= GetMaxImageBytes();
}

uint64_t CalcMipLevelSize(int blockKind, int bytesPerPixel, uint64_t width, uint64_t height, int level) {
  // Past 63 halvings every side is 1.
  int shift = std::min(level, 63);
  uint64_t w = std::max<uint64_t>(width >> shift, 1);
  uint64_t h = std::max<uint64_t>(height >> shift, 1);
  if (blockKind == kColorBlockPlain) return static_cast<uint64_t>(std::max(bytesPerPixel, 0)) * w * h;
  uint64_t blockBytes = blockKind == kColorBlockDxt1 ? 8 : 16;
  return ((w + 3) / 4) * ((h + 3) / 4) * blockBytes;
}

uint64_t CalcImageDataSize(int blockKind, int bytesPerPixel, uint64_t width, uint64_t height, uint64_t levelZero,
                           int mipMapCount) {
  uint64_t total = levelZero;
  for (int i = 1; i < mipMapCount; ++i) total += CalcMipLevelSize(blockKind, bytesPerPixel, width, height, i);
  return total;
}

int64_t ImageStream::Size() const {
  int32_t here = Tell();
  if (!Seek(0, 2)) return -1;
  int32_t end = Tell();
  Seek(here, 0);
  return end < 0 ? -1 : end;
}

int64_t ImageStream::Remaining() const {
  int32_t here = Tell();
  int64_t size = Size();
  if (size < 0 || here < 0) return -1;
  return size > here ? size - here : 0;
}

void LogImageError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLogFmtV(format, args);
  va_end(args);
}

}  // namespace zt
