#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/gdi/gdi.h"

namespace plat {
namespace {

// A BITMAPINFO with room for a colour table or three masks.
struct Info {
  BITMAPINFOHEADER header;
  DWORD table[256];
};

Info Header(LONG width, LONG height, WORD bits, DWORD compression) {
  Info info{};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = width;
  info.header.biHeight = height;
  info.header.biPlanes = 1;
  info.header.biBitCount = bits;
  info.header.biCompression = compression;
  return info;
}

struct Target {
  HDC dc;
  HBITMAP section;
  HGDIOBJ previous;
  unsigned char* bits;
  Target(LONG width, LONG height) {
    dc = CreateCompatibleDC(nullptr);
    Info info = Header(width, -height, 24, BI_RGB);
    void* p = nullptr;
    section = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<unsigned char*>(p);
    previous = SelectObject(dc, section);
  }
  ~Target() {
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(section);
  }
  const unsigned char* Pixel(int x, int y, int widthBytes) const { return bits + y * widthBytes + x * 3; }
};

TEST(GdiDib, BottomUpPaletteDibIsDrawnTopDown) {
  Target target(3, 2);
  Info source = Header(3, 2, 4, BI_RGB);
  source.table[0] = 0x000000FF;  // blue
  source.table[1] = 0x00FF0000;  // red
  source.header.biClrUsed = 2;
  // Rows of 4 bytes; the first stored row is the bottom one.
  const unsigned char bits[8] = {0x01, 0x00, 0, 0, 0x10, 0x10, 0, 0};
  EXPECT_EQ(SetDIBitsToDevice(target.dc, 0, 0, 3, 2, 0, 0, 0, 2, bits, reinterpret_cast<BITMAPINFO*>(&source),
                              DIB_RGB_COLORS),
            2);
  DIBSECTION ds;
  ASSERT_EQ(GetObjectA(target.section, sizeof ds, &ds), static_cast<int>(sizeof ds));
  EXPECT_EQ(ds.dsBm.bmWidthBytes, 12);
  // Top row (stored second): indices 1, 0, 1; bottom row: 0, 1, 0.
  EXPECT_EQ(target.Pixel(0, 0, 12)[2], 255);
  EXPECT_EQ(target.Pixel(1, 0, 12)[0], 255);
  EXPECT_EQ(target.Pixel(0, 1, 12)[0], 255);
  EXPECT_EQ(target.Pixel(1, 1, 12)[2], 255);
  EXPECT_EQ(target.Pixel(1, 1, 12)[0], 0);
}

TEST(GdiDib, BitFieldsWidenByRepeatingBits) {
  Target target(2, 1);
  Info source = Header(2, -1, 16, BI_BITFIELDS);
  source.table[0] = 0xF800;
  source.table[1] = 0x07E0;
  source.table[2] = 0x001F;
  const uint16_t pixels[2] = {0x8000 | 0x0410 | 0x0010, 0xFFFF};  // red 16, green 32, blue 16
  ASSERT_EQ(SetDIBitsToDevice(target.dc, 0, 0, 2, 1, 0, 0, 0, 1, pixels, reinterpret_cast<BITMAPINFO*>(&source),
                              DIB_RGB_COLORS),
            1);
  EXPECT_EQ(target.Pixel(0, 0, 8)[2], 0x84);  // 10000 -> 10000100
  EXPECT_EQ(target.Pixel(0, 0, 8)[1], 0x82);  // 100000 -> 10000010
  EXPECT_EQ(target.Pixel(1, 0, 8)[0], 0xFF);
}

TEST(GdiDib, ObjectsAreFreedOnceAndNotWhileSelected) {
  HDC dc = CreateCompatibleDC(nullptr);
  Info info = Header(4, 4, 24, BI_RGB);
  HBITMAP section = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, nullptr, nullptr, 0);
  ASSERT_NE(section, nullptr);
  HGDIOBJ stock = SelectObject(dc, section);
  EXPECT_EQ(DeleteObject(section), FALSE);  // selected
  EXPECT_EQ(SelectObject(dc, stock), section);
  EXPECT_EQ(DeleteObject(section), TRUE);
  EXPECT_EQ(DeleteObject(section), FALSE);  // stale
  EXPECT_EQ(SelectObject(dc, section), nullptr);
  EXPECT_EQ(DeleteDC(dc), TRUE);
  EXPECT_EQ(DeleteDC(dc), FALSE);
  // Layouts that are not DIBs are refused.
  Info bad = Header(4, 4, 24, BI_BITFIELDS);
  EXPECT_EQ(CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&bad), DIB_RGB_COLORS, nullptr, nullptr, 0),
            nullptr);
  Info target = Header(1, 1, 24, BI_RGB);
  HDC other = CreateCompatibleDC(nullptr);
  HBITMAP one = CreateDIBSection(other, reinterpret_cast<BITMAPINFO*>(&target), DIB_RGB_COLORS, nullptr, nullptr, 0);
  HGDIOBJ old = SelectObject(other, one);
  Info rle = Header(1, 1, 8, BI_RLE8);
  unsigned char data[4] = {1, 0, 0, 1};
  EXPECT_EQ(SetDIBitsToDevice(other, 0, 0, 1, 1, 0, 0, 0, 1, data, reinterpret_cast<BITMAPINFO*>(&rle), DIB_RGB_COLORS), 0);
  SelectObject(other, old);
  DeleteObject(one);
  DeleteDC(other);
}

}  // namespace
}  // namespace plat
