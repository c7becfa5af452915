// Conversions between BASEIMAGE and device-independent bitmaps.
#include <cstring>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/image/decode_util.h"
#include "engine/image/image_decoders.h"
#include "platform/window/window.h"

namespace zt {

// Converts between BASEIMAGE and device-independent bitmaps in both directions.
// ConvertDibToBaseImage takes top-down bitmaps of 16, 24 or 32 bits as they are and sends other
// layouts to DrawDibAs24Bit, where GDI draws them into a 24-bit section whose rows are copied out.
// ConvertBaseImageToDib fills in a header and either shares the image's pixels or builds a new
// buffer. Both converters return 1 when the result has a buffer of its own, 0 when it shares the
// source's memory and -1 on failure, so the caller has to keep the result to know what it may
// free.
int DrawDibAs24Bit(const plat::BITMAPINFO* info, const void* bits, int width, int height, BASEIMAGE* image) {
  plat::HDC dc = plat::CreateCompatibleDC(nullptr);
  plat::BITMAPINFO target{};
  target.bmiHeader.biSize = sizeof(plat::BITMAPINFOHEADER);
  target.bmiHeader.biWidth = width;
  // A negative height makes the section top-down, the row order the image needs; GDI turns a
  // bottom-up source over while drawing.
  target.bmiHeader.biHeight = -height;
  target.bmiHeader.biPlanes = 1;
  target.bmiHeader.biBitCount = 24;
  target.bmiHeader.biCompression = plat::BI_RGB;
  void* targetBits = nullptr;
  plat::HBITMAP section =
      dc ? plat::CreateDIBSection(dc, &target, plat::DIB_RGB_COLORS, &targetBits, nullptr, 0) : nullptr;
  if (!section) {
    if (dc) plat::DeleteDC(dc);
    WriteLog("ＤＩＢの作成に失敗しました3\n");
    return -1;
  }
  plat::HGDIOBJ previous = plat::SelectObject(dc, section);
  int lines = plat::SetDIBitsToDevice(dc, 0, 0, static_cast<plat::DWORD>(width), static_cast<plat::DWORD>(height), 0, 0,
                                      0, static_cast<plat::UINT>(height), bits, info, plat::DIB_RGB_COLORS);
  // A bitmap has to be out of its device context before it can be deleted, so the former one is
  // selected back first.
  plat::SelectObject(dc, previous);
  plat::DeleteDC(dc);
  if (lines <= 0) {
    plat::DeleteObject(section);
    LogImageError("ビットマップを２４ビットカラーに変換できませんでした\n");
    return -1;
  }
  plat::DIBSECTION ds;
  plat::GetObjectA(section, sizeof ds, &ds);
  // Rounds up to a multiple of 4: a row of 15 bytes, 5 pixels, takes 16.
  const uint32_t pitch = (static_cast<uint32_t>(ds.dsBm.bmWidthBytes) + 3) & ~3u;
  auto* pixels = static_cast<uint8_t*>(MemAlloc(pitch * static_cast<uint32_t>(height)));
  if (!pixels) {
    plat::DeleteObject(section);
    WriteLog("２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  // The rows are copied because targetBits belongs to the section and goes away with DeleteObject.
  for (int y = 0; y < height; ++y) {
    std::memcpy(pixels + static_cast<std::ptrdiff_t>(y) * pitch,
                static_cast<const uint8_t*>(targetBits) + static_cast<std::ptrdiff_t>(y) * ds.dsBm.bmWidthBytes,
                static_cast<size_t>(ds.dsBm.bmWidthBytes));
  }
  plat::DeleteObject(section);
  InitColorFormatRGB8(&image->format);
  image->pixels = pixels;
  // Width and height are not set here; ConvertDibToBaseImage has stored them already.
  image->pitch = static_cast<int32_t>(pitch);
  return 0;
}

int ConvertDibToBaseImage(const plat::BITMAPINFO* info, const void* bits, BASEIMAGE* image, int copy) {
  std::memset(image, 0, sizeof *image);
  const plat::BITMAPINFOHEADER& h = info->bmiHeader;
  // These bounds also keep the negation of biHeight below from overflowing, which it would for
  // INT32_MIN.
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN || h.biWidth > kMaxImageSide ||
      h.biHeight > kMaxImageSide || h.biHeight < -kMaxImageSide) {
    return -1;
  }
  image->width = h.biWidth;
  image->height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  const bool topDown = h.biHeight < 0;
  const int bitCount = h.biBitCount;
  const bool direct = bitCount == 16 || bitCount == 24 || bitCount == 32;
  // Only top-down rows can be used without turning them over. Bottom-up, palette and compressed
  // bitmaps take the GDI path at the end.
  if (topDown && direct && (h.biCompression == plat::BI_BITFIELDS || h.biCompression == plat::BI_RGB)) {
    ColorFormat& f = image->format;
    f.bitsPerPixel = static_cast<uint8_t>(bitCount);
    f.bytesPerPixel = static_cast<uint8_t>(bitCount / 8);
    if (h.biCompression == plat::BI_BITFIELDS) {
      // With BI_BITFIELDS, three 32-bit masks for red, green and blue directly follow the 40-byte
      // header, so info has to extend past it.
      const auto* masks = reinterpret_cast<const uint8_t*>(info) + sizeof(plat::BITMAPINFOHEADER);
      f.redMask = ReadLE32(masks);
      f.greenMask = ReadLE32(masks + 4);
      f.blueMask = ReadLE32(masks + 8);
    } else if (bitCount == 16) {
      f.redMask = 0x7C00;
      f.greenMask = 0x3E0;
      f.blueMask = 0x1F;
    } else {
      // 24 bits, and 32 bits taken as X8R8G8B8.
      f.redMask = 0xFF0000;
      f.greenMask = 0xFF00;
      f.blueMask = 0xFF;
    }
    // Shifts and widths are derived from the masks, as bit-field bitmaps may use layouts other
    // than the usual ones.
    GetColorMaskShiftWidth(f.redMask, &f.redShift, &f.redWidth);
    GetColorMaskShiftWidth(f.greenMask, &f.greenShift, &f.greenWidth);
    GetColorMaskShiftWidth(f.blueMask, &f.blueShift, &f.blueWidth);
    UpdateColorFormatUnusedMask(&f);
    // Bitmap rows are padded to 4 bytes: 3 pixels of 24 bits are 9 bytes and take 12.
    image->pitch = (f.bytesPerPixel * image->width + 3) & ~3;
    if (copy == 1) {
      uint64_t bytes = static_cast<uint64_t>(image->pitch) * static_cast<uint64_t>(image->height);
      // The largest accepted size can get here: 32768 x 32768 at 32 bits is exactly 2^32 bytes,
      // one more than a 32-bit size can hold.
      if (bytes > 0xFFFFFFFFu) return -1;
      image->pixels = MemAlloc(static_cast<uint32_t>(bytes));
      if (!image->pixels) return -1;
      std::memcpy(image->pixels, bits, static_cast<size_t>(bytes));
      return 1;
    }
    // The image now points into the caller's bitmap: it must not outlive bits, and its pixels must
    // not be freed through it.
    image->pixels = const_cast<void*>(bits);
    return 0;
  }
  if (DrawDibAs24Bit(info, bits, image->width, image->height, image) != 0) {
    // Clears the width and height stored above, so a failed conversion leaves an empty image.
    std::memset(image, 0, sizeof *image);
    return -1;
  }
  return 1;
}

int ConvertBaseImageToDib(const BASEIMAGE* image, plat::BITMAPINFO* info, void** bits, int copy) {
  if (image->format.blockKind != kColorBlockPlain || image->width <= 0 || image->height <= 0) return -1;
  plat::BITMAPINFOHEADER& h = info->bmiHeader;
  // biClrUsed stays 0, which for 8 bits means a full table of 256 colours; info needs room for
  // them when the image has one byte a pixel.
  std::memset(&h, 0, sizeof h);
  h.biSize = sizeof(plat::BITMAPINFOHEADER);
  h.biWidth = image->width;
  h.biHeight = -image->height;
  h.biPlanes = 1;
  h.biCompression = plat::BI_RGB;
  const auto* src = static_cast<const uint8_t*>(image->pixels);
  const bool palette = image->format.bytesPerPixel == 1;
  h.biBitCount = palette ? 8 : 24;
  // The row size a bitmap requires: at width 5 that is 8 bytes with a palette and 16 at 24 bits.
  const int64_t row = palette ? (image->width + 3) & ~3 : (static_cast<int64_t>(image->width) * 3 + 3) & ~int64_t{3};
  const int64_t total = row * image->height;
  if (total > 0xFFFFFFFF) return -1;
  if (palette) {
    for (int i = 0; i < 256; ++i) {
      const ColorPaletteEntry& e = image->format.palette[i];
      info->bmiColors[i] = {e.blue, e.green, e.red, e.alpha};
    }
  }
  const ColorFormat& f = image->format;
  const bool plainRows =
      palette || (f.bitsPerPixel == 24 && f.redMask == 0xFF0000 && f.greenMask == 0xFF00 && f.blueMask == 0xFF);
  // Sharing requires a matching pixel layout and also a pitch equal to the bitmap's padded row,
  // since a bitmap header cannot express another pitch.
  if (plainRows && copy != 1 && image->pitch == row) {
    *bits = image->pixels;
    return 0;
  }
  auto* out = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(total)));
  if (!out) return -1;
  if (plainRows) {
    // Source and target rows may be padded differently, so only the pixel bytes are copied and
    // each side advances by its own pitch.
    const size_t rowBytes = static_cast<size_t>(image->width) * (palette ? 1 : 3);
    for (int y = 0; y < image->height; ++y) {
      std::memcpy(out + y * row, src + static_cast<std::ptrdiff_t>(y) * image->pitch, rowBytes);
    }
  } else {
    ColorFormat rgb{};
    InitColorFormatRGB8(&rgb);
    ImageRect rect = {0, 0, image->width, image->height};
    // Other layouts, 16- and 32-bit ones among them, are converted to 24 bits over the full
    // rectangle.
    BlitColorConvert(out, static_cast<int32_t>(row), &rgb, image->pixels, image->pitch, &image->format, nullptr, 0,
                     nullptr, 0, 0, &rect, 0, 0, 0, 0, 0, 0, 0, 0);
  }
  *bits = out;
  return 1;
}

}  // namespace zt
