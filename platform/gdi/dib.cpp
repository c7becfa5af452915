// Memory device contexts, DIB sections, and SetDIBitsToDevice and
// StretchDIBits into them or into a window.
#include "platform/gdi/gdi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/window/family_hooks.h"
#include "platform/window/presenter.h"

namespace plat {

namespace {

// A DIB section (or a memory DC's stock bitmap).
struct DibSection {
  BITMAPINFOHEADER header;  // biHeight as created (sign kept)
  DWORD masks[3];
  // Room for the largest palette, 8 bits per pixel. Entries past the colours the caller supplied
  // stay zero, because the section is allocated with calloc.
  RGBQUAD colors[256];
  // Owned by the section and freed with it in DeleteDibSection. Null in a stock bitmap, which has
  // no pixels to draw on.
  unsigned char* bits;
  LONG widthBytes;
  // The DC that holds this section, or null. It limits a section to one DC and makes
  // DeleteDibSection refuse while it is set, so it has to change together with that DC's
  // `selected`.
  struct MemoryDC* selectedInto;
  // Set for the bitmap embedded in a MemoryDC. Code that draws or tracks selection tests it first,
  // since such a bitmap has no bits and is not in the live set.
  bool stock;
};

struct MemoryDC {
  // Points at this DC's own stockBitmap or at a DIB section whose selectedInto points back here.
  DibSection* selected;
  DibSection stockBitmap;  // the 1x1 monochrome bitmap every new DC holds
};

// An unchecked cast, like SectionOf below: the result may be followed only after IsLive has
// accepted the handle, with the lock still held.
MemoryDC* DcOf(HDC dc) { return reinterpret_cast<MemoryDC*>(dc); }
DibSection* SectionOf(HGDIOBJ object) { return reinterpret_cast<DibSection*>(object); }

}  // namespace

namespace {

// The family's memory DCs and DIB sections that are alive, and the lock every
// use of one takes.
struct DibRecord {
  std::mutex lock;
  // DCs and sections share one set, keyed by address. Stock bitmaps are left out, so GetObjectA
  // and DeleteDibSection turn them away.
  std::unordered_set<const void*> live;
};

// Never destroyed, as the fonts' record: a loading thread may still use a DC
// while the program ends.
DibRecord& DibState() {
  static auto* state = new DibRecord();
  return *state;
}

// Whether the object is a live DC or DIB section (the lock held).
bool IsLive(const void* object) { return object && DibState().live.count(object) != 0; }

// Bytes per row of a DIB: rows are padded to 4 bytes.
int64_t DibRowBytes(int64_t width, int bits) { return ((width * bits + 31) / 32) * 4; }

// Reads up to 4 bytes as a little-endian number, one at a time, so neither alignment nor the
// host's byte order matters: bytes 34 12 give 0x1234.
uint32_t Load(const unsigned char* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

// One channel of a bit-field pixel brought to 8 bits: narrower fields repeat
// their bits downwards (5 bits 10110 become 10110101), wider ones keep their
// top 8 bits.
int FieldTo8(uint32_t pixel, uint32_t mask) {
  // An empty mask has no set bit for the loop below to stop at.
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  // The bound of 32 ends the count for a field that reaches the top bit, before the shift gets as
  // wide as the type.
  int width = 0;
  while (shift + width < 32 && ((mask >> (shift + width)) & 1) != 0) ++width;
  uint32_t v = (pixel & mask) >> shift;
  if (width >= 8) return static_cast<int>((v >> (width - 8)) & 0xFF);
  int result = 0;
  // Each turn places a copy of the field `width` bits lower. For 5 bits the positions are 3 and
  // -2: 10110 shifted up by 3 gives 10110000, shifted down by 2 gives 101, and together they make
  // 10110101.
  for (int position = 8 - width; position > -width; position -= width) {
    result |= position >= 0 ? static_cast<int>(v << position) : static_cast<int>(v >> -position);
  }
  return result & 0xFF;
}

// A checked view of a caller's BITMAPINFO. `header` and `colors` point into that memory, so the
// view must not outlive the call it was made in.
struct SourceDib {
  const BITMAPINFOHEADER* header;
  const RGBQUAD* colors;
  int colorCount;
  // Red, green, blue, in that order. Filled for BI_BITFIELDS and for 16-bit BI_RGB, the cases in
  // which the pixel readers look at them.
  uint32_t masks[3];
  int bits;
};

bool ReadSourceDib(const BITMAPINFO* info, SourceDib* out) {
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // Headers shorter than BITMAPINFOHEADER lack the fields read below. INT32_MIN is refused because
  // it has no positive counterpart in a LONG, and GetObjectA negates the height in that type.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) {
    return false;
  }
  out->header = &h;
  out->bits = h.biBitCount;
  // Stepping by biSize rather than by a fixed size also finds the colour table behind the longer
  // header versions.
  const auto* afterHeader = reinterpret_cast<const unsigned char*>(info) + h.biSize;
  switch (h.biCompression) {
    case BI_RGB:
      if (h.biBitCount != 1 && h.biBitCount != 4 && h.biBitCount != 8 && h.biBitCount != 16 && h.biBitCount != 24 &&
          h.biBitCount != 32) {
        return false;
      }
      break;
    case BI_BITFIELDS: {
      if (h.biBitCount != 16 && h.biBitCount != 32) return false;
      // The masks follow a 40-byte header; later headers hold them at the
      // same offset inside themselves.
      const auto* masks = reinterpret_cast<const unsigned char*>(info) + sizeof(BITMAPINFOHEADER);
      for (int i = 0; i < 3; ++i) out->masks[i] = Load(masks + 4 * i, 4);
      break;
    }
    default: return false;
  }
  if (h.biBitCount <= 8) {
    // A biClrUsed of zero means a full table, and one too large is cut to it. At 4 bits, 10 gives
    // 10 colours, while 0 or 300 gives 16; a count can thus not exceed the 256 entries of a
    // DibSection.
    int maximum = 1 << h.biBitCount;
    out->colorCount =
        h.biClrUsed != 0 && h.biClrUsed < static_cast<DWORD>(maximum) ? static_cast<int>(h.biClrUsed) : maximum;
    out->colors = reinterpret_cast<const RGBQUAD*>(afterHeader);
  } else {
    out->colorCount = 0;
    out->colors = nullptr;
  }
  // Uncompressed 16-bit pixels are 5-5-5 by definition and carry no masks in the header, so they
  // are supplied here and the bit-field code handles both kinds.
  if (h.biCompression == BI_RGB && h.biBitCount == 16) {
    out->masks[0] = 0x7C00;
    out->masks[1] = 0x3E0;
    out->masks[2] = 0x1F;
  }
  return true;
}

// The source pixel as blue, green, red.
void SourcePixel(const SourceDib& s, const unsigned char* row, int x, unsigned char bgr[3]) {
  int bits = s.bits;
  if (bits <= 8) {
    int perByte = 8 / bits;
    // The leftmost pixel sits in the highest bits of its byte. At 4 bits, x = 3 falls in byte 1
    // with shift 8 - 4 * 2 = 0, the low half.
    int shift = 8 - bits * (x % perByte + 1);
    int index = (row[x / perByte] >> shift) & ((1 << bits) - 1);
    // A short table can leave indexes without a colour, such as 12 in a table of 10. They become
    // black instead of reading past the table.
    if (index < s.colorCount) {
      bgr[0] = s.colors[index].rgbBlue;
      bgr[1] = s.colors[index].rgbGreen;
      bgr[2] = s.colors[index].rgbRed;
    } else {
      bgr[0] = bgr[1] = bgr[2] = 0;
    }
    return;
  }
  // These layouts already store blue, green, red in byte order, so no mask is needed. The fourth
  // byte of a 32-bit pixel is ignored.
  if (bits == 24 || (bits == 32 && s.header->biCompression == BI_RGB)) {
    const unsigned char* p = row + static_cast<size_t>(x) * (bits / 8);
    bgr[0] = p[0];
    bgr[1] = p[1];
    bgr[2] = p[2];
    return;
  }
  uint32_t v = Load(row + static_cast<size_t>(x) * (bits / 8), bits / 8);
  bgr[2] = static_cast<unsigned char>(FieldTo8(v, s.masks[0]));
  bgr[1] = static_cast<unsigned char>(FieldTo8(v, s.masks[1]));
  bgr[0] = static_cast<unsigned char>(FieldTo8(v, s.masks[2]));
}

// Columns [x, x + width) of a stored line as 32-bit B, G, R, 0 words;
// columns outside the DIB are black.
void LineToBgrx(const SourceDib& s, const unsigned char* row, int64_t x, int width, uint32_t* out) {
  const int64_t dibWidth = s.header->biWidth;
  // The part of the output that the DIB covers. With x = -3, width 10 and a DIB 5 wide, first is 3
  // and last is 8, so out[3] to out[7] take columns 0 to 4.
  int64_t first = std::max<int64_t>(0, -x), last = std::min<int64_t>(width, dibWidth - x);
  std::fill(out, out + width, 0u);
  // Leaves before a pointer is formed from an x that may lie far outside the row.
  if (first >= last) return;
  bool plain32 = s.bits == 32 && (s.header->biCompression == BI_RGB ||
                                  (s.masks[0] == 0xFF0000 && s.masks[1] == 0xFF00 && s.masks[2] == 0xFF));
  if (plain32) {
    const auto* in = reinterpret_cast<const unsigned char*>(row) + (x + first) * 4;
    // Loading 3 bytes drops the fourth and leaves the word's top byte zero, as the other paths do.
    for (int64_t i = first; i < last; ++i, in += 4) out[i] = Load(in, 3);
    return;
  }
  bool r565 = s.bits == 16 && s.masks[0] == 0xF800 && s.masks[1] == 0x7E0 && s.masks[2] == 0x1F;
  bool r555 = s.bits == 16 && s.masks[0] == 0x7C00 && s.masks[1] == 0x3E0 && s.masks[2] == 0x1F;
  if (r565 || r555) {
    // Each field widened by repeating its top bits, as FieldTo8 does.
    const auto* in = row + (x + first) * 2;
    for (int64_t i = first; i < last; ++i, in += 2) {
      uint32_t v = static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8;
      uint32_t r = r565 ? v >> 11 : (v >> 10) & 0x1F;
      uint32_t g = r565 ? (v >> 5) & 0x3F : (v >> 5) & 0x1F;
      uint32_t b = v & 0x1F;
      // For example 22 (10110) becomes 176 | 5 = 181 (10110101), and 31 becomes 255, so full
      // intensity stays full.
      r = (r << 3) | (r >> 2);
      g = r565 ? (g << 2) | (g >> 4) : (g << 3) | (g >> 2);
      b = (b << 3) | (b >> 2);
      out[i] = r << 16 | g << 8 | b;
    }
    return;
  }
  // Palettes, 24-bit pixels and unusual masks go through SourcePixel one at a time. The clipping
  // above keeps x + i within the row, which SourcePixel does not check itself.
  for (int64_t i = first; i < last; ++i) {
    unsigned char bgr[3];
    SourcePixel(s, row, static_cast<int>(x + i), bgr);
    out[i] = static_cast<uint32_t>(bgr[2]) << 16 | static_cast<uint32_t>(bgr[1]) << 8 | bgr[0];
  }
}

// Writes one pixel into a 24- or 32-bit DIB section (bottom-up or top-down).
void PutPixel(DibSection* target, int64_t x, int64_t y, const unsigned char bgr[3]) {
  const int64_t height = target->header.biHeight < 0 ? -int64_t{target->header.biHeight} : target->header.biHeight;
  // Clips to the section, so callers may pass coordinates that fall outside it.
  if (x < 0 || y < 0 || x >= target->header.biWidth || y >= height) return;
  int64_t line = target->header.biHeight < 0 ? y : height - 1 - y;
  unsigned char* p = target->bits + line * target->widthBytes + x * (target->header.biBitCount / 8);
  p[0] = bgr[0];
  p[1] = bgr[1];
  p[2] = bgr[2];
  if (target->header.biBitCount == 32) p[3] = 0;
}

// PutPixel writes plain blue, green, red bytes, which fits only these formats. Callers have to
// test this before drawing.
bool DrawableTarget(const DibSection* target) {
  return (target->header.biBitCount == 24 || target->header.biBitCount == 32) && target->header.biCompression == BI_RGB;
}

}  // namespace

HDC CreateCompatibleDC(HDC) {
  // Zeroed memory gives the stock bitmap null bits and no owner.
  auto* dc = static_cast<MemoryDC*>(std::calloc(1, sizeof(MemoryDC)));
  if (!dc) return nullptr;
  dc->stockBitmap.header.biSize = sizeof(BITMAPINFOHEADER);
  dc->stockBitmap.header.biWidth = 1;
  dc->stockBitmap.header.biHeight = 1;
  dc->stockBitmap.header.biPlanes = 1;
  dc->stockBitmap.header.biBitCount = 1;
  dc->stockBitmap.stock = true;
  dc->selected = &dc->stockBitmap;
  // The DC enters the live set only once it is filled in, so another thread cannot find it half
  // made.
  std::lock_guard<std::mutex> lock(DibState().lock);
  DibState().live.insert(dc);
  return reinterpret_cast<HDC>(dc);
}

BOOL DeleteDC(HDC handle) {
  // Drops the DC's font selection, or a later DC allocated at the same address would inherit it.
  // It runs before the lock below is taken, so the font lock and this one are not held together.
  gdi::ForgetDc(handle);
  std::lock_guard<std::mutex> lock(DibState().lock);
  if (!IsLive(handle)) return FALSE;
  MemoryDC* dc = DcOf(handle);
  // The section outlives the DC. Clearing its back pointer lets it be deleted or selected
  // elsewhere, and keeps it from pointing at freed memory.
  if (dc->selected && !dc->selected->stock) dc->selected->selectedInto = nullptr;
  DibState().live.erase(handle);
  std::free(dc);
  return TRUE;
}

HGDIOBJ SelectObject(HDC handle, HGDIOBJ object) {
  // Fonts are kept in the font record, keyed by DC, and not in MemoryDC. The inner block ends the
  // DIB lock before SelectFont takes the font lock.
  if (gdi::IsFont(object)) {
    {
      std::lock_guard<std::mutex> lock(DibState().lock);
      if (!IsLive(handle)) return nullptr;
    }
    return gdi::SelectFont(handle, object);
  }
  std::lock_guard<std::mutex> lock(DibState().lock);
  if (!IsLive(handle)) return nullptr;
  MemoryDC* dc = DcOf(handle);
  DibSection* section = SectionOf(object);
  // The DC's own stock bitmap is recognised by address since it is not in the live set. This is
  // how a program puts back what its first SelectObject returned.
  bool stock = section == &dc->stockBitmap;
  if (!stock && !IsLive(object)) return nullptr;
  if (!stock && section->selectedInto && section->selectedInto != dc) return nullptr;  // one DC at a time
  DibSection* previous = dc->selected;
  // Detach first, attach after: when the section is already selected here, the reverse order would
  // leave its selectedInto null while the DC still holds it.
  if (previous && !previous->stock) previous->selectedInto = nullptr;
  dc->selected = section;
  if (!stock) section->selectedInto = dc;
  return reinterpret_cast<HGDIOBJ>(previous);
}

namespace gdi {
// The return value says whether the object was a live one from this record, and `*result` whether
// it was deleted. False leaves `*result` alone so that the caller can try the fonts.
bool DeleteDibSection(HGDIOBJ object, BOOL* result) {
  std::lock_guard<std::mutex> lock(DibState().lock);
  if (!IsLive(object)) return false;
  DibSection* section = SectionOf(object);
  if (section->selectedInto) {
    *result = FALSE;  // still selected into a DC
    return true;
  }
  // From here the handle is refused everywhere. The pixel pointer that CreateDIBSection handed out
  // dies with the section.
  DibState().live.erase(object);
  std::free(section->bits);
  std::free(section);
  *result = TRUE;
  return true;
}
}  // namespace gdi

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
  // Cleared first, so that each failure below leaves the caller with null.
  if (bits) *bits = nullptr;
  // Pixels in a caller's file mapping and palette-index colour tables are not supported.
  if (!info || section || usage != DIB_RGB_COLORS) return nullptr;
  SourceDib layout;
  if (!ReadSourceDib(info, &layout)) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  int64_t height = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
  int64_t rowBytes = DibRowBytes(h.biWidth, h.biBitCount);
  if (rowBytes * height > 0x7FFFFFFF) return nullptr;
  auto* object = static_cast<DibSection*>(std::calloc(1, sizeof(DibSection)));
  if (!object) return nullptr;
  object->bits = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(rowBytes * height), 1));
  if (!object->bits) {
    std::free(object);
    return nullptr;
  }
  object->header = h;
  // Only the basic header is kept, even if the caller's was longer, so its size is set to match.
  // Masks and colours have their own fields.
  object->header.biSize = sizeof(BITMAPINFOHEADER);
  std::memcpy(object->masks, layout.masks, sizeof object->masks);
  if (layout.colorCount > 0) std::memcpy(object->colors, layout.colors, sizeof(RGBQUAD) * layout.colorCount);
  // The padded row length: 5 pixels at 24 bits are 15 bytes, stored as 16.
  object->widthBytes = static_cast<LONG>(rowBytes);
  {
    std::lock_guard<std::mutex> lock(DibState().lock);
    DibState().live.insert(object);
  }
  // The caller draws through this pointer directly, but the section keeps ownership of the memory.
  if (bits) *bits = object->bits;
  return reinterpret_cast<HBITMAP>(object);
}

int GetObjectA(HGDIOBJ handle, int size, void* out) {
  std::lock_guard<std::mutex> lock(DibState().lock);
  if (!IsLive(handle) || !out) return 0;
  const DibSection* object = SectionOf(handle);
  DIBSECTION ds{};
  ds.dsBm.bmType = 0;
  ds.dsBm.bmWidth = object->header.biWidth;
  // bmHeight is given as a positive number; the copy in dsBmih keeps the sign that tells top-down
  // from bottom-up.
  ds.dsBm.bmHeight = object->header.biHeight < 0 ? -object->header.biHeight : object->header.biHeight;
  ds.dsBm.bmWidthBytes = object->widthBytes;
  ds.dsBm.bmPlanes = 1;
  ds.dsBm.bmBitsPixel = object->header.biBitCount;
  ds.dsBm.bmBits = object->bits;
  ds.dsBmih = object->header;
  std::memcpy(ds.dsBitfields, object->masks, sizeof ds.dsBitfields);
  // The caller's size chooses the structure: the whole DIBSECTION if it fits, otherwise just the
  // BITMAP, and 0 if even that is too large. The return value is the number of bytes written.
  if (size >= static_cast<int>(sizeof(DIBSECTION))) {
    std::memcpy(out, &ds, sizeof ds);
    return sizeof(DIBSECTION);
  }
  if (size >= static_cast<int>(sizeof(BITMAP))) {
    std::memcpy(out, &ds.dsBm, sizeof(BITMAP));
    return sizeof(BITMAP);
  }
  return 0;
}

namespace {

// The rows of a window blit: `count` rows from stored line `firstLine`
// onwards (step +1 or -1), columns [x, x + width), shown at `dest`.
bool BlitToWindow(HWND window, const SourceDib& source, const unsigned char* bits, int64_t firstLine, int step,
                  int count, int64_t x, int width, const RECT& dest) {
  const int64_t sourceHeight =
      source.header->biHeight < 0 ? -int64_t{source.header->biHeight} : int64_t{source.header->biHeight};
  const int64_t rowBytes = DibRowBytes(source.header->biWidth, source.bits);
  // Starts zeroed, so rows skipped below come out black.
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * count);
  for (int j = 0; j < count; ++j) {
    int64_t line = firstLine + int64_t{step} * j;
    uint32_t* out = &pixels[static_cast<size_t>(j) * width];
    if (line < 0 || line >= sourceHeight) continue;  // black
    LineToBgrx(source, bits + line * rowBytes, x, width, out);
  }
  // The pixels go out unscaled with their own width and row count, while `dest` may have another
  // size when StretchDIBits calls.
  return win::PresentPixels(window, dest, pixels.data(), width, count, width * 4);
}

}  // namespace

int SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan,
                      UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
  if (!bits || !info || usage != DIB_RGB_COLORS) return 0;
  SourceDib source;
  if (!ReadSourceDib(info, &source)) return 0;
  if (HWND window = WindowFromDC(dc)) {
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return 0;
    if (source.header->biCompression != BI_RGB && source.header->biCompression != BI_BITFIELDS) return 0;
    // The dest rows whose lines the bits hold form one band.
    const bool topDown = source.header->biHeight < 0;
    const int64_t sourceHeight = topDown ? -int64_t{source.header->biHeight} : int64_t{source.header->biHeight};
    auto lineOf = [&](int64_t j) {
      return topDown ? int64_t{ySrc} + j : int64_t{ySrc} + static_cast<int64_t>(height) - 1 - j;
    };
    // The bits may hold only part of the DIB, `lines` lines from startScan on, so a line must lie
    // both in the DIB and in that part.
    auto held = [&](int64_t line) {
      return line >= 0 && line < sourceHeight && line >= startScan && line < int64_t{startScan} + lines;
    };
    int64_t first = -1, last = -1;
    for (int64_t j = 0; j < static_cast<int64_t>(height); ++j) {
      if (!held(lineOf(j))) continue;
      if (first < 0) first = j;
      last = j;
    }
    if (first < 0) return 0;
    int count = static_cast<int>(last - first + 1);
    // The bits start at line startScan; BlitToWindow indexes from line 0.
    const auto* base = static_cast<const unsigned char*>(bits) -
                       static_cast<int64_t>(startScan) * DibRowBytes(source.header->biWidth, source.bits);
    // Covers the held band only, so a picture sent in several strips does not paint over the
    // strips shown before.
    RECT dest{xDest, static_cast<LONG>(yDest + first), static_cast<LONG>(xDest + static_cast<int64_t>(width)),
              static_cast<LONG>(yDest + last + 1)};
    if (!BlitToWindow(window, source, base, lineOf(first), topDown ? 1 : -1, count, xSrc, static_cast<int>(width),
                      dest)) {
      return 0;
    }
    return count;
  }
  // Held until the drawing ends, so no other thread can delete the DC or its section meanwhile.
  std::lock_guard<std::mutex> lock(DibState().lock);
  if (!IsLive(dc) || !DcOf(dc)->selected || DcOf(dc)->selected->stock) return 0;
  DibSection* target = DcOf(dc)->selected;
  const int targetBits = target->header.biBitCount;
  if ((targetBits != 24 && targetBits != 32) || target->header.biCompression != BI_RGB) return 0;
  const int64_t targetHeight =
      target->header.biHeight < 0 ? -int64_t{target->header.biHeight} : int64_t{target->header.biHeight};
  const bool targetTopDown = target->header.biHeight < 0;
  const int64_t sourceWidth = source.header->biWidth;
  const int64_t sourceHeight =
      source.header->biHeight < 0 ? -int64_t{source.header->biHeight} : int64_t{source.header->biHeight};
  const bool sourceTopDown = source.header->biHeight < 0;
  const int64_t sourceRowBytes = DibRowBytes(sourceWidth, source.bits);
  const auto* sourceBits = static_cast<const unsigned char*>(bits);
  int drawnRows = 0;
  for (int64_t j = 0; j < static_cast<int64_t>(height); ++j) {
    int64_t dy = static_cast<int64_t>(yDest) + j;
    if (dy < 0 || dy >= targetHeight) continue;
    // Line number of the source row in storage order.
    int64_t line = sourceTopDown ? static_cast<int64_t>(ySrc) + j
                                 : static_cast<int64_t>(ySrc) + static_cast<int64_t>(height) - 1 - j;
    if (line < 0 || line >= sourceHeight || line < startScan || line >= static_cast<int64_t>(startScan) + lines)
      continue;
    const unsigned char* row = sourceBits + (line - startScan) * sourceRowBytes;
    int64_t targetLine = targetTopDown ? dy : targetHeight - 1 - dy;
    unsigned char* out = target->bits + targetLine * target->widthBytes;
    for (int64_t i = 0; i < static_cast<int64_t>(width); ++i) {
      int64_t dx = static_cast<int64_t>(xDest) + i;
      int64_t sx = static_cast<int64_t>(xSrc) + i;
      // Pixels outside the source are left as they were in the section, whereas the window path
      // above shows them black.
      if (dx < 0 || dx >= target->header.biWidth || sx < 0 || sx >= sourceWidth) continue;
      unsigned char bgr[3];
      SourcePixel(source, row, static_cast<int>(sx), bgr);
      unsigned char* p = out + dx * (targetBits / 8);
      p[0] = bgr[0];
      p[1] = bgr[1];
      p[2] = bgr[2];
      if (targetBits == 32) p[3] = 0;
    }
    // Counts rows that lie in both the target and the supplied lines, even if all their columns
    // were clipped.
    ++drawnRows;
  }
  return drawnRows;
}

namespace {
// DeleteObject's part for this family's objects: DIB sections and fonts.
bool DeleteGdiFamilyObject(HGDIOBJ object, BOOL* result) {
  // Fonts are tried only if the DIB record does not know the object. A section still selected
  // counts as handled, with FALSE as its result.
  return gdi::DeleteDibSection(object, result) || gdi::DeleteFont(object, result);
}
}  // namespace

// The deleter is local to this file, so code elsewhere reaches it through this pointer.
void RegisterGdiFamily() { SetGdiObjectDeleter(&DeleteGdiFamilyObject); }
int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  if (!bits || !info || usage != DIB_RGB_COLORS || rop != SRCCOPY) return 0;
  // Mirroring through negative sizes is not supported. Refusing zero also protects the divisions
  // by destWidth and destHeight below.
  if (destWidth <= 0 || destHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) return 0;
  SourceDib source;
  if (!ReadSourceDib(info, &source)) return 0;
  if (source.header->biCompression != BI_RGB && source.header->biCompression != BI_BITFIELDS) return 0;
  const bool topDown = source.header->biHeight < 0;
  const int64_t sourceHeight = topDown ? -int64_t{source.header->biHeight} : int64_t{source.header->biHeight};
  const auto* data = static_cast<const unsigned char*>(bits);
  // Top row of the source rectangle counted from the DIB's top, and the
  // stored line of a row counted from there.
  const int64_t top = sourceHeight - int64_t{ySrc} - srcHeight;
  auto lineOf = [&](int64_t row) { return topDown ? top + row : sourceHeight - 1 - (top + row); };
  if (HWND window = WindowFromDC(dc)) {
    RECT dest{xDest, yDest, static_cast<LONG>(int64_t{xDest} + destWidth),
              static_cast<LONG>(int64_t{yDest} + destHeight)};
    return BlitToWindow(window, source, data, lineOf(0), topDown ? 1 : -1, srcHeight, xSrc, srcWidth, dest) ? srcHeight
                                                                                                            : 0;
  }
  std::lock_guard<std::mutex> lock(DibState().lock);
  if (!IsLive(dc) || !DcOf(dc)->selected || DcOf(dc)->selected->stock) return 0;
  DibSection* target = DcOf(dc)->selected;
  if (!DrawableTarget(target)) return 0;
  const int64_t rowBytes = DibRowBytes(source.header->biWidth, source.bits);
  std::vector<uint32_t> line(static_cast<size_t>(srcWidth));
  // The stored line now in the buffer. Enlarging repeats rows, so 3 rows stretched to 6 are
  // converted 3 times, not 6.
  int64_t loaded = -1;
  for (int64_t j = 0; j < destHeight; ++j) {
    // Picks a source row without blending: 4 rows shrunk to 2 use rows 0 and 2.
    int64_t row = j * srcHeight / destHeight;
    int64_t stored = lineOf(row);
    // Rows outside the source leave the section untouched, but columns outside it arrive as black
    // from LineToBgrx.
    if (stored < 0 || stored >= sourceHeight) continue;
    if (stored != loaded) {
      LineToBgrx(source, data + stored * rowBytes, xSrc, srcWidth, line.data());
      loaded = stored;
    }
    for (int64_t i = 0; i < destWidth; ++i) {
      // Since i stays below destWidth, the index stays below srcWidth: 2 columns stretched to 4
      // use 0, 0, 1, 1.
      uint32_t v = line[static_cast<size_t>(i * srcWidth / destWidth)];
      unsigned char bgr[3] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16)};
      PutPixel(target, int64_t{xDest} + i, int64_t{yDest} + j, bgr);
    }
  }
  // Reports the source rows asked for, not the destination rows written, whatever was clipped.
  return srcHeight;
}

}  // namespace plat
