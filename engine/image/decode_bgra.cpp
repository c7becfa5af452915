// The engine's raw "BGRA" format: a 16-byte header, then the pixels.
#include <algorithm>
#include <cstring>

#include "engine/base/memory.h"
#include "engine/image/decode_util.h"
#include "engine/image/image_decoders.h"

namespace zt {

// The header holds the tag, depth, width and height in four bytes each. The image record is
// written only after every pixel has been read, so a failed call leaves it as it was.
int DecodeBgraImage(const StreamFunctions* functions, StreamHandle stream, BASEIMAGE* image) {
  ImageStream in{functions, stream};
  uint8_t header[16];
  if (!in.Read(header, sizeof header) || std::memcmp(header, "\x42\x47\x52\x41", 4) != 0) return -1;
  const uint32_t depth = ReadLE32(header + 4);
  if (depth != 0x08080808 && depth != 0x10101010) return -1;
  const uint32_t width = ReadLE32(header + 8);
  const uint32_t height = ReadLE32(header + 12);
  const uint64_t pitch = static_cast<uint64_t>(width) * 4;
  if (width > static_cast<uint32_t>(kMaxImageSide) || height > static_cast<uint32_t>(kMaxImageSide) ||
      !ImageSizeAllowed(width, height, static_cast<int64_t>(pitch))) {
    LogImageError("BGRA: 画像のサイズが不正です(%u x %u)\n", width, height);
    return -1;
  }
  // The deeper layout stores two bytes per channel: 100 x 50 pixels take 20000 bytes in the file,
  // or 40000 when deep.
  const uint64_t fileBytes = pitch * height * (depth == 0x10101010 ? 2 : 1);
  // A negative remainder is raised to 0 first, since the unsigned cast would make it look huge.
  if (static_cast<uint64_t>(std::max<int64_t>(in.Remaining(), 0)) < fileBytes) {
    LogImageError("BGRA: ピクセルデータが足りません\n");
    return -1;
  }
  auto* pixels = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(pitch * height)));
  if (!pixels) return -1;
  if (depth == 0x08080808) {
    if (!in.Read(pixels, static_cast<size_t>(pitch * height))) {
      MemFree(pixels);
      return -1;
    }
  } else {
    auto* row = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(pitch * 2)));
    if (!row) {
      MemFree(pixels);
      return -1;
    }
    // Reads one file row at a time, so the deep data is never held whole.
    for (uint32_t y = 0; y < height; ++y) {
      if (!in.Read(row, static_cast<size_t>(pitch * 2))) {
        MemFree(row);
        MemFree(pixels);
        return -1;
      }
      uint8_t* out = pixels + y * pitch;
      // Keeps the second, high byte of each little-endian sample: bytes 34 12 (hex) become 12.
      for (uint64_t i = 0; i < pitch; ++i) out[i] = row[i * 2 + 1];
    }
    MemFree(row);
  }
  BuildColorFormat(&image->format, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
  image->width = static_cast<int32_t>(width);
  image->height = static_cast<int32_t>(height);
  image->pitch = static_cast<int32_t>(pitch);
  // The buffer passes to the image here, so it is not freed on success.
  image->pixels = pixels;
  image->mipMapCount = 0;
  return 0;
}

}  // namespace zt
