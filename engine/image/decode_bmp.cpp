// Windows bitmaps. Palette, 24- and 32-bit images and run-length data are
// read here; every other layout is drawn by GDI into a 24-bit image.
#include <cstring>
#include <utility>

#include "engine/base/memory.h"
#include "engine/image/decode_util.h"
#include "engine/image/image_decoders.h"

namespace zt {

namespace {

// The smallest header size accepted; longer headers pass too, and the palette is then located by
// the size the file declares.
constexpr uint32_t kBmpInfoHeaderSize = 40;

// Header fields the decoder needs, already converted from file byte order. The height keeps its
// sign because the GDI path passes it on.
struct BmpHeader {
  uint32_t headerSize;
  int32_t width;
  int32_t height;  // positive: bottom-up rows
  int bits;
  uint32_t compression;
  uint32_t colorsUsed;
  // Red, green and blue; the last two stay 0 unless the file is read as BI_BITFIELDS with more
  // than 8 bits.
  uint32_t masks[3];
};

// Run-length data (8 or 4 bits per pixel) into one byte per pixel, rows in
// file order. Runs and moves that leave the image are cut at its edge, and
// decoding stops where the data ends.
void DecodeBmpRunLength(const uint8_t* data, size_t length, bool fourBit, uint8_t* out, int width, int rows,
                        int pitch) {
  int64_t x = 0;
  int64_t y = 0;
  auto put = [&](int value) {
    // The position advances even when nothing is stored, so a run that passes the right edge is
    // dropped there and does not wrap into the next row.
    if (x < width && y < rows) out[y * pitch + x] = static_cast<uint8_t>(value);
    ++x;
  };
  size_t i = 0;
  // Commands are byte pairs, so a single byte left at the end is ignored.
  while (i + 2 <= length && y < rows) {
    int n = data[i];
    int v = data[i + 1];
    i += 2;
    if (n > 0) {
      // With 4 bits the two halves of the byte alternate, high half first: a count of 3 with 0x5A
      // gives 5, 10, 5.
      for (int k = 0; k < n; ++k) put(fourBit ? ((k & 1) ? v & 0xF : v >> 4) : v);
    } else if (v == 0) {
      x = 0;
      ++y;
    } else if (v == 1) {
      break;
    } else if (v == 2) {
      if (i + 2 > length) break;
      // The skipped pixels are not written; they keep index 0 from the zeroed buffer the caller
      // supplies.
      x += data[i];
      y += data[i + 1];
      i += 2;
    } else {
      // A literal run of v pixels, where v is at least 3. Five 4-bit pixels take 3 bytes, and the
      // padding to an even count below moves the position on by 4.
      size_t bytes = fourBit ? static_cast<size_t>(v + 1) / 2 : static_cast<size_t>(v);
      if (i + bytes > length) break;
      for (int k = 0; k < v; ++k) put(fourBit ? (data[i + k / 2] >> ((k & 1) ? 0 : 4)) & 0xF : data[i + k]);
      i += bytes + (bytes & 1);
    }
  }
}

// Swaps rows in place from the outside in; with 5 rows, 0 and 4 then 1 and 3 change places and row
// 2 stays. When no spare row can be allocated it swaps byte by byte, so the flip itself cannot
// fail.
void FlipRows(uint8_t* pixels, int rows, int pitch) {
  auto* temp = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(pitch)));
  if (!temp) {
    for (int y = 0; y < rows / 2; ++y) {
      uint8_t* a = pixels + static_cast<std::ptrdiff_t>(y) * pitch;
      uint8_t* b = pixels + static_cast<std::ptrdiff_t>(rows - 1 - y) * pitch;
      for (int x = 0; x < pitch; ++x) std::swap(a[x], b[x]);
    }
    return;
  }
  for (int y = 0; y < rows / 2; ++y) {
    uint8_t* a = pixels + static_cast<std::ptrdiff_t>(y) * pitch;
    uint8_t* b = pixels + static_cast<std::ptrdiff_t>(rows - 1 - y) * pitch;
    std::memcpy(temp, a, static_cast<size_t>(pitch));
    std::memcpy(a, b, static_cast<size_t>(pitch));
    std::memcpy(b, temp, static_cast<size_t>(pitch));
  }
  MemFree(temp);
}

// File entries are blue, green, red and a fourth byte that is dropped in favour of alpha 0.
// Entries from count upwards are not touched.
void SetFilePalette(BASEIMAGE* image, const uint8_t* palette, int count) {
  for (int i = 0; i < count; ++i) {
    image->format.palette[i] = {palette[i * 4], palette[i * 4 + 1], palette[i * 4 + 2], 0};
  }
}

// Reads `bytes` bytes into a new buffer; null (and a log line) on failure.
uint8_t* ReadBlock(const ImageStream& in, uint64_t bytes) {
  // The allocator is given a 32-bit size, so a larger request would be cut short by the cast.
  if (bytes > 0xFFFFFFFFu) return nullptr;
  // An empty block still gets one byte.
  auto* data = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(bytes == 0 ? 1 : bytes)));
  if (!data) {
    LogImageError("BMP: メモリの確保に失敗しました\n");
    return nullptr;
  }
  if (!in.Read(data, static_cast<size_t>(bytes))) {
    LogImageError("BMP: ピクセルデータが足りません\n");
    MemFree(data);
    return nullptr;
  }
  return data;
}

// Hands a layout this decoder does not read to GDI.
int DecodeThroughGdi(const ImageStream& in, const BmpHeader& h, const uint8_t* palette, int paletteCount,
                     uint64_t dataBytes, int rows, BASEIMAGE* image) {
  // Run-length data whose bit depth does not match its compression also ends up here and is
  // refused.
  if (h.compression != plat::BI_RGB && h.compression != plat::BI_BITFIELDS) {
    LogImageError("BMP: 対応していない圧縮形式です(%u)\n", h.compression);
    return -1;
  }
  // Three bytes a pixel, rounded up to a multiple of 4: width 5 gives 15, then 16. The size is
  // checked before any pixel data is read.
  uint64_t outPitch = (static_cast<uint64_t>(h.width) * 3 + 3) & ~uint64_t{3};
  if (!ImageSizeAllowed(h.width, rows, static_cast<int64_t>(outPitch))) {
    LogImageError("BMP: 画像が大きすぎます\n");
    return -1;
  }
  uint8_t* data = ReadBlock(in, dataBytes);
  if (!data) return -1;
  // Zeroed memory covers the header fields not set below, and the room for 256 entries holds the
  // largest palette.
  auto* info = static_cast<plat::BITMAPINFO*>(MemCalloc(sizeof(plat::BITMAPINFOHEADER) + 256 * sizeof(plat::RGBQUAD)));
  if (!info) {
    MemFree(data);
    return -1;
  }
  plat::BITMAPINFOHEADER& bh = info->bmiHeader;
  bh.biSize = sizeof(plat::BITMAPINFOHEADER);
  bh.biWidth = h.width;
  // The sign tells GDI the row order, so the data goes over without being flipped first.
  bh.biHeight = h.height;
  bh.biPlanes = 1;
  bh.biBitCount = static_cast<plat::WORD>(h.bits);
  bh.biCompression = h.compression;
  bh.biClrUsed = static_cast<plat::DWORD>(paletteCount);
  auto* table = reinterpret_cast<uint8_t*>(info) + sizeof(plat::BITMAPINFOHEADER);
  // In a DIB the three masks sit where the colour table would otherwise begin.
  if (h.compression == plat::BI_BITFIELDS) {
    for (int i = 0; i < 3; ++i) std::memcpy(table + 4 * i, &h.masks[i], 4);
  } else if (paletteCount > 0) {
    std::memcpy(table, palette, static_cast<size_t>(paletteCount) * 4);
  }
  int result = DrawDibAs24Bit(info, data, h.width, rows, image);
  MemFree(info);
  MemFree(data);
  return result;
}

}  // namespace

// Checks the headers, reads the palette or masks, then seeks to the pixel data and takes one of
// three ways: expansion to one byte a pixel, a direct read, or GDI. Each way sets the format,
// pitch and pixels, and the sides are filled in at the end.
int DecodeBmpImage(const StreamFunctions* functions, StreamHandle stream, BASEIMAGE* image) {
  ImageStream in{functions, stream};
  const int64_t fileSize = in.Size();
  in.Seek(0, 0);
  uint8_t fileHeader[14];
  if (fileSize < 0 || !in.Read(fileHeader, sizeof fileHeader) || fileHeader[0] != 'B' || fileHeader[1] != 'M') {
    return -1;
  }
  const uint32_t dataOffset = ReadLE32(fileHeader + 10);
  // Four bytes more than the basic header, so the first mask is already in hand and the stream
  // stands at byte 58, where the other two follow.
  uint8_t info[44];
  if (!in.Read(info, sizeof info)) {
    LogImageError("BMP: ヘッダが足りません\n");
    return -1;
  }
  BmpHeader h;
  h.headerSize = ReadLE32(info);
  h.width = static_cast<int32_t>(ReadLE32(info + 4));
  h.height = static_cast<int32_t>(ReadLE32(info + 8));
  h.bits = ReadLE16(info + 14);
  h.compression = ReadLE32(info + 16);
  h.colorsUsed = ReadLE32(info + 32);
  h.masks[0] = ReadLE32(info + 40);
  h.masks[1] = h.masks[2] = 0;
  if (h.headerSize < kBmpInfoHeaderSize || h.headerSize > fileSize - 14) {
    LogImageError("BMP: 対応していない情報ヘッダです(%u バイト)\n", h.headerSize);
    return -1;
  }
  // INT32_MIN is refused because it has no positive counterpart, and the row count below negates
  // the height.
  if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN || h.width > kMaxImageSide || h.height > kMaxImageSide ||
      h.height < -kMaxImageSide) {
    LogImageError("BMP: 画像のサイズが不正です(%d x %d)\n", h.width, h.height);
    return -1;
  }
  const int rows = h.height < 0 ? -h.height : h.height;
  const bool bottomUp = h.height > 0;

  uint8_t palette[256 * 4] = {};
  int paletteCount = 0;
  if (h.bits == 1 || h.bits == 4 || h.bits == 8) {
    int maximum = 1 << h.bits;
    // A count of 0, or one not below the maximum, means a full table: with 4 bits, 10 gives 10
    // entries while 0 or 300 gives 16. This also keeps the read inside the palette buffer.
    paletteCount =
        h.colorsUsed != 0 && h.colorsUsed < static_cast<uint32_t>(maximum) ? static_cast<int>(h.colorsUsed) : maximum;
    // Seeks back to the end of the declared header, since the 44-byte read may have run into the
    // palette.
    if (!in.Seek(static_cast<int32_t>(14 + h.headerSize), 0) ||
        !in.Read(palette, static_cast<size_t>(paletteCount) * 4)) {
      LogImageError("BMP: パレットが足りません\n");
      return -1;
    }
  } else if (h.compression == plat::BI_BITFIELDS) {
    uint8_t more[8];
    if (!in.Read(more, sizeof more)) {
      LogImageError("BMP: ビットマスクが足りません\n");
      return -1;
    }
    h.masks[1] = ReadLE32(more);
    h.masks[2] = ReadLE32(more + 4);
  }

  // The offset test also keeps the unsigned subtraction below from wrapping.
  if (dataOffset > fileSize || !in.Seek(static_cast<int32_t>(dataOffset), 0)) {
    LogImageError("BMP: ピクセルデータの位置が不正です\n");
    return -1;
  }
  const uint64_t dataLength = static_cast<uint64_t>(fileSize) - dataOffset;
  // Bits round up to whole bytes, then to a multiple of 4: width 5 at 24 bits gives 15, then 16;
  // width 9 at 1 bit gives 2, then 4.
  const uint64_t fileRow = ((static_cast<uint64_t>(h.bits) * h.width + 7) / 8 + 3) & ~uint64_t{3};
  const uint64_t fileBytes = fileRow * static_cast<uint64_t>(rows);

  const bool rle8 = h.compression == plat::BI_RLE8 && h.bits == 8;
  const bool rle4 = h.compression == plat::BI_RLE4 && h.bits == 4;
  const bool plain4 = h.compression == plat::BI_RGB && h.bits == 4;
  if (rle8 || rle4 || plain4) {
    // One byte per pixel, rows of the width rounded up to 4 bytes.
    const int pitch = (h.width + 3) & ~3;
    // The length of run-length data does not follow from the image size, so everything up to the
    // end of the file is read.
    const uint64_t readBytes = plain4 ? fileBytes : dataLength;
    if (!ImageSizeAllowed(h.width, rows, pitch) || readBytes > dataLength) {
      LogImageError("BMP: ピクセルデータが足りません\n");
      return -1;
    }
    uint8_t* data = ReadBlock(in, readBytes);
    if (!data) return -1;
    // Zeroed because run-length data may skip pixels or end early.
    auto* pixels = static_cast<uint8_t*>(MemCalloc(static_cast<uint32_t>(pitch) * static_cast<uint32_t>(rows)));
    if (!pixels) {
      MemFree(data);
      return -1;
    }
    if (plain4) {
      // Bottom-up rows are put in order while they are expanded, so this path needs no FlipRows.
      for (int y = 0; y < rows; ++y) {
        const uint8_t* src =
            data + static_cast<std::ptrdiff_t>(bottomUp ? rows - 1 - y : y) * static_cast<std::ptrdiff_t>(fileRow);
        uint8_t* dst = pixels + static_cast<std::ptrdiff_t>(y) * pitch;
        // The high half of each byte is the left pixel: 0x3C gives 3, then 12.
        for (int x = 0; x < h.width; ++x) dst[x] = static_cast<uint8_t>((x & 1) ? src[x / 2] & 0xF : src[x / 2] >> 4);
      }
    } else {
      DecodeBmpRunLength(data, static_cast<size_t>(readBytes), rle4, pixels, h.width, rows, pitch);
      // Flipped only after decoding, because row moves in the data count in file order.
      if (bottomUp) FlipRows(pixels, rows, pitch);
    }
    MemFree(data);
    InitColorFormatPalette8(&image->format);
    SetFilePalette(image, palette, paletteCount);
    image->pixels = pixels;
    image->pitch = pitch;
  } else if (h.compression == plat::BI_RGB && (h.bits == 8 || h.bits == 24 || h.bits == 32)) {
    if (!ImageSizeAllowed(h.width, rows, static_cast<int64_t>(fileRow)) || fileBytes > dataLength) {
      LogImageError("BMP: ピクセルデータが足りません\n");
      return -1;
    }
    // The file's rows already have the layout the image uses, so they are read straight into the
    // buffer it keeps.
    uint8_t* pixels = ReadBlock(in, fileBytes);
    if (!pixels) return -1;
    if (bottomUp) FlipRows(pixels, rows, static_cast<int>(fileRow));
    if (h.bits == 8) {
      InitColorFormatPalette8(&image->format);
      SetFilePalette(image, palette, paletteCount);
    } else if (h.bits == 24) {
      InitColorFormatRGB8(&image->format);
    } else {
      // With the check on, a fourth byte that is 0 in every pixel is taken as unused, since as
      // alpha it would make the whole image transparent. One non-zero byte is enough for ARGB.
      // With the check off, the scan is skipped and the format is ARGB.
      bool allZero = GetDecodeBmpAlphaCheck() != 0;
      for (int y = 0; allZero && y < rows; ++y) {
        const uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * static_cast<std::ptrdiff_t>(fileRow);
        for (int x = 0; x < h.width; ++x) {
          if (row[x * 4 + 3] != 0) {
            allZero = false;
            break;
          }
        }
      }
      if (allZero) {
        InitColorFormatXRGB8(&image->format);
      } else {
        InitColorFormatARGB8(&image->format);
      }
    }
    image->pixels = pixels;
    image->pitch = static_cast<int32_t>(fileRow);
  } else {
    // What remains includes 1-bit, 16-bit and BI_BITFIELDS images.
    if (fileBytes > dataLength) {
      LogImageError("BMP: ピクセルデータが足りません\n");
      return -1;
    }
    if (DecodeThroughGdi(in, h, palette, paletteCount, fileBytes, rows, image) != 0) return -1;
  }
  image->width = h.width;
  // The positive row count, so a file with a negative height still yields a positive one.
  image->height = rows;
  image->mipMapCount = 0;
  return 0;
}

}  // namespace zt
