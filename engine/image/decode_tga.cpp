// Truevision TGA: colour-mapped and true-colour images, plain or run-length.
#include <algorithm>
#include <cstring>

#include "engine/base/memory.h"
#include "engine/image/decode_util.h"
#include "engine/image/image_decoders.h"

namespace zt {

namespace {

// Decodes TGA types 1, 2, 9 and 10 into top-down, left-to-right pixels of 16, 24 or 32 bits.
// DecodeTgaImage looks for a footer, validates the header, loads the colour map and fills a zeroed
// buffer in file order, either by direct reads or through DecodeTgaPackets. It then reorders rows
// and pixels as the descriptor asks and chooses the format by depth. Offsets are absolute, so the
// file has to begin at the start of the stream. From the allocation of the pixels on, every
// failing exit has to free them.
constexpr int kTgaMaxSide = 8192;
constexpr int kTgaFooterSize = 26;

// Run-length packets into `out` (count pixels of `bytes` bytes each), each
// value looked up in `map` when given. Stops where the data ends; the rest
// stays as it was.
void DecodeTgaPackets(const uint8_t* data, size_t length, int valueBytes, const uint8_t* map, int mapEntryBytes,
                      uint8_t* out, uint64_t count) {
  const int outBytes = map ? mapEntryBytes : valueBytes;
  uint64_t written = 0;
  size_t i = 0;
  // Does no bounds check of its own: callers make sure that valueBytes are available and written
  // is below count. A one-byte index can be anything up to 255, so map needs room for 256 entries.
  auto emit = [&](const uint8_t* value) {
    const uint8_t* pixel = map ? map + static_cast<size_t>(value[0]) * mapEntryBytes : value;
    std::memcpy(out + written * outBytes, pixel, static_cast<size_t>(outBytes));
    ++written;
  };
  while (written < count && i < length) {
    const int header = data[i++];
    // The low seven bits hold the count less one: 0x85 is a run of 6 pixels from one value, 0x02
    // is 3 separate values.
    const uint64_t n = static_cast<uint64_t>((header & 0x7F) + 1);
    if (header & 0x80) {
      if (i + valueBytes > length) break;
      // A packet may cross the end of a row, since pixels are counted over the whole image; what
      // exceeds count is dropped.
      for (uint64_t k = 0; k < n && written < count; ++k) emit(data + i);
      i += valueBytes;
    } else {
      for (uint64_t k = 0; k < n && written < count; ++k) {
        // Checked for each value, so a packet cut short still yields its complete pixels.
        if (i + valueBytes > length) return;
        emit(data + i);
        i += valueBytes;
      }
    }
  }
}

}  // namespace

int DecodeTgaImage(const StreamFunctions* functions, StreamHandle stream, BASEIMAGE* image) {
  ImageStream in{functions, stream};
  const int64_t fileSize = in.Size();
  if (fileSize < 18) return -1;
  bool footer = false;
  if (fileSize >= kTgaFooterSize && in.Seek(-kTgaFooterSize, 2)) {
    uint8_t f[kTgaFooterSize];
    // The footer is recognised only when its first field, the extension offset, is 0. Otherwise
    // its bytes stay in the packet data, where decoding ends once the image is full.
    footer = in.Read(f, sizeof f) && std::memcmp(f + 8, "TRUEVISION-XFILE", 16) == 0 && ReadLE32(f) == 0;
  }
  in.Seek(0, 0);
  uint8_t h[18];
  if (!in.Read(h, sizeof h)) return -1;
  const int idLength = h[0];
  const int mapType = h[1];
  const int type = h[2];
  const int mapFirst = ReadLE16(h + 3);
  const int mapLength = ReadLE16(h + 5);
  const int mapEntryBits = h[7];
  const int originX = ReadLE16(h + 8);
  const int originY = ReadLE16(h + 10);
  const int width = ReadLE16(h + 12);
  const int height = ReadLE16(h + 14);
  const int pixelBits = h[16];
  const int descriptor = h[17];
  if (type != 1 && type != 2 && type != 9 && type != 10) return -1;
  const bool mapped = type == 1 || type == 9;
  // The depth of the resulting pixels: a mapped image takes it from the map entries, as its own
  // pixels are 8-bit indices.
  const int depth = mapped ? mapEntryBits : pixelBits;
  if (originX != 0 || originY != 0 || width > kTgaMaxSide || height > kTgaMaxSide ||
      (depth != 16 && depth != 24 && depth != 32)) {
    return -1;
  }
  if (width == 0 || height == 0) {
    LogImageError("TGA: 画像のサイズが 0 です\n");
    return -1;
  }
  // Colour-mapped images need a map that fits 256 entries and one-byte indices.
  if (mapped && (mapType != 1 || pixelBits != 8 || mapFirst + mapLength > 256)) {
    LogImageError("TGA: 対応していないカラーマップです\n");
    return -1;
  }
  const int bytes = depth / 8;
  // Rounded up, so 15-bit entries take 2 bytes. It serves to step over the map of a true-colour
  // image, whose entry size has not been checked.
  const int mapEntryBytes = (mapEntryBits + 7) / 8;
  if (!in.Seek(18 + idLength, 0)) return -1;

  // Zeroed, so an index outside the entries the file supplies gives a zero pixel. The size covers
  // 256 entries at the largest accepted depth.
  uint8_t map[256 * 4] = {};
  if (mapped) {
    // The first stored entry belongs to index mapFirst: with mapFirst 16 and 3-byte entries,
    // loading begins at byte 48.
    if (!in.Read(map + static_cast<size_t>(mapFirst) * bytes, static_cast<size_t>(mapLength) * bytes)) {
      LogImageError("TGA: カラーマップが足りません\n");
      return -1;
    }
  } else if (mapType == 1) {
    // A true-colour image may still carry a colour map; its bytes come first.
    if (!in.Seek(18 + idLength + mapLength * mapEntryBytes, 0)) return -1;
  }

  const int pitch = width * bytes;
  const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (!ImageSizeAllowed(width, height, pitch)) {
    LogImageError("TGA: 画像が大きすぎます\n");
    return -1;
  }
  // Zero-filled because DecodeTgaPackets leaves the remaining pixels untouched when its data ends
  // early.
  auto* pixels = static_cast<uint8_t*>(MemCalloc(static_cast<uint32_t>(pitch) * static_cast<uint32_t>(height)));
  if (!pixels) return -1;
  // Usable only while pixels is owned here; it frees the buffer, logs the message and gives the -1
  // to return.
  auto fail = [&](const char* message) {
    LogImageError("%s", message);
    MemFree(pixels);
    return -1;
  };

  if (type == 1 || type == 2) {
    // Type 1 stores one index byte a pixel, type 2 whole pixels. A 100 x 50 image with a 24-bit
    // depth needs 5000 bytes or 15000.
    const uint64_t fileBytes = type == 1 ? count : static_cast<uint64_t>(pitch) * height;
    if (static_cast<uint64_t>(std::max<int64_t>(in.Remaining(), 0)) < fileBytes) {
      return fail("TGA: ピクセルデータが足りません\n");
    }
    if (type == 2) {
      if (!in.Read(pixels, static_cast<size_t>(fileBytes))) return fail("TGA: ピクセルデータが足りません\n");
    } else {
      // The indices get a buffer of their own because each one grows to 2, 3 or 4 bytes in pixels.
      auto* indices = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(count)));
      if (!indices) {
        MemFree(pixels);
        return -1;
      }
      if (!in.Read(indices, static_cast<size_t>(count))) {
        MemFree(indices);
        return fail("TGA: ピクセルデータが足りません\n");
      }
      for (uint64_t i = 0; i < count; ++i)
        std::memcpy(pixels + i * bytes, map + static_cast<size_t>(indices[i]) * bytes, bytes);
      MemFree(indices);
    }
  } else {
    // Compressed data has no stored length, so everything up to the footer or the end of the file
    // is read.
    int64_t end = fileSize - (footer ? kTgaFooterSize : 0);
    int64_t length = end - in.Tell();
    if (length <= 0) return fail("TGA: ピクセルデータが足りません\n");
    auto* data = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(length)));
    if (!data) {
      MemFree(pixels);
      return -1;
    }
    if (!in.Read(data, static_cast<size_t>(length))) {
      MemFree(data);
      return fail("TGA: ピクセルデータが足りません\n");
    }
    // Truncated packets are not reported: the missing pixels stay zero and the decode succeeds,
    // whereas short uncompressed data fails.
    DecodeTgaPackets(data, static_cast<size_t>(length), mapped ? 1 : bytes, mapped ? map : nullptr, bytes, pixels,
                     count);
    MemFree(data);
  }

  // Bit 0x20 set means that the first stored row is the top one, and 0x10 that rows run from right
  // to left.
  const bool bottomUp = (descriptor & 0x20) == 0;
  const bool rightToLeft = (descriptor & 0x10) != 0;
  if (bottomUp || rightToLeft) {
    // Reordering uses a second full-size buffer, so for a moment the image takes twice its memory.
    auto* turned = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(pitch) * static_cast<uint32_t>(height)));
    if (!turned) {
      MemFree(pixels);
      return -1;
    }
    for (int y = 0; y < height; ++y) {
      // With height 4 and a bottom-up file, output row 0 comes from stored row 3 and row 3 from
      // row 0.
      const uint8_t* src = pixels + static_cast<std::ptrdiff_t>(bottomUp ? height - 1 - y : y) * pitch;
      uint8_t* dst = turned + static_cast<std::ptrdiff_t>(y) * pitch;
      if (!rightToLeft) {
        std::memcpy(dst, src, static_cast<size_t>(pitch));
      } else {
        // Pixels are moved whole, so their bytes keep their order.
        for (int x = 0; x < width; ++x) std::memcpy(dst + x * bytes, src + (width - 1 - x) * bytes, bytes);
      }
    }
    MemFree(pixels);
    pixels = turned;
  }

  ColorFormat& f = image->format;
  if (depth == 16) {
    // Five bits a colour; the top bit is in no mask, so it does not act as alpha.
    BuildColorFormat(&f, 16, 0x7C00, 0x3E0, 0x1F, 0);
  } else if (depth == 24) {
    BuildColorFormat(&f, 24, 0xFF0000, 0xFF00, 0xFF, 0);
  } else {
    BuildColorFormat(&f, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
  }
  image->width = width;
  image->height = height;
  image->pitch = pitch;
  image->pixels = pixels;
  image->mipMapCount = 0;
  return 0;
}

}  // namespace zt
