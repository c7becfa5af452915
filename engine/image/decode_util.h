// Shared pieces of the image decoders: bounded stream reads, little-endian
// fields and the size limits every decoder checks before it allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/files/stream.h"

namespace zt {

// Largest width or height a decoder accepts.
constexpr int kMaxImageSide = 32768;

// Largest pixel buffer a decoder allocates (the limit can be lowered for
// tests and fuzzing).
uint64_t GetMaxImageBytes();
void SetMaxImageBytes(uint64_t bytes);

// True when a width x height image with rows of `pitch` bytes fits the limits.
bool ImageSizeAllowed(int64_t width, int64_t height, int64_t pitch);

// Bytes of one level of a mip chain whose first level is width x height.
// Every level is sized from its own sides, each side the previous level's
// halved and at least 1 (a 12 x 3 chain runs 6 x 1, 3 x 1, 1 x 1): block
// levels hold whole 4 x 4 blocks, plain levels rows of bytesPerPixel x width
// bytes without padding, as DDS files store them.
uint64_t CalcMipLevelSize(int blockKind, int bytesPerPixel, uint64_t width, uint64_t height, int level);
// Sum of the sizes of mipMapCount levels (one level when the count is below
// 2). Level 0 takes levelZero bytes, since a plain image's rows may be padded
// to its pitch; the further levels are sized as above.
uint64_t CalcImageDataSize(int blockKind, int bytesPerPixel, uint64_t width, uint64_t height, uint64_t levelZero,
                           int mipMapCount);

inline uint16_t ReadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t ReadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// A decoder's view of its stream.
struct ImageStream {
  const StreamFunctions* functions;
  StreamHandle stream;

  // Exactly `bytes` bytes, or false.
  bool Read(void* buffer, size_t bytes) const {
    return bytes == 0 || functions->Read(buffer, 1, bytes, stream) == bytes;
  }
  bool Seek(int32_t offset, int origin) const { return functions->Seek(stream, offset, origin) == 0; }
  int32_t Tell() const { return functions->Tell(stream); }
  // Bytes from the current position to the end; the position is kept.
  int64_t Remaining() const;
  // The whole length; the position is kept.
  int64_t Size() const;
};

// A log line about a damaged image file.
void LogImageError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zt
