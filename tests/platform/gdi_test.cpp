/*
 * Checks DIB drawing by comparing result pixels with values worked out by hand or by a small CPU
 * model. The memory tests draw into a top-down 24-bit section held by Target and read its bytes
 * directly, while the window tests blit to a real window's DC and read the picture back through
 * the present capture. Header builds the source descriptions for both groups. The capture has to
 * be switched on before a blit whose result is read, which the window fixture does in SetUp.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/window/knobs.h"
#include "platform/window/sdl_window.h"

namespace plat {
namespace {

// A BITMAPINFO with room for a colour table or three masks.
struct Info {
  BITMAPINFOHEADER header;
  // Has to follow the header directly, because the struct is cast to BITMAPINFO and the colours or
  // masks are looked up right after the header. 256 entries are enough for an 8-bit palette.
  DWORD table[256];
};

// Value initialisation clears biClrUsed, biSizeImage and the table, so a caller fills in just what
// its format needs. A positive height describes a bottom-up DIB, a negative one a top-down DIB.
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

// A memory DC with a 24-bit section selected into it, so that drawing on the DC can be checked in
// the section's own memory.
struct Target {
  HDC dc;
  HBITMAP section;
  // The bitmap the DC held at first; it is put back before the section is deleted.
  HGDIOBJ previous;
  // Points into the section's memory, so it is valid only until the section is deleted.
  unsigned char* bits;
  Target(LONG width, LONG height) {
    dc = CreateCompatibleDC(nullptr);
    // The height is negated to make the section top-down, which lets Pixel use y as a plain row
    // index.
    Info info = Header(width, -height, 24, BI_RGB);
    void* p = nullptr;
    section = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<unsigned char*>(p);
    previous = SelectObject(dc, section);
  }
  ~Target() {
    // The section has to leave the DC first, since DeleteObject refuses a bitmap that is still
    // selected.
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(section);
  }
  // The three bytes at the result are blue, green, red. widthBytes is the padded row size: 3
  // pixels take 9 bytes, rounded up to 12, and 2 pixels take 6, rounded up to 8.
  const unsigned char* Pixel(int x, int y, int widthBytes) const { return bits + y * widthBytes + x * 3; }
};

TEST(GdiDib, BottomUpPaletteDibIsDrawnTopDown) {
  Target target(3, 2);
  Info source = Header(3, 2, 4, BI_RGB);
  // A table entry is stored as blue, green, red, reserved, so the low byte of the little-endian
  // DWORD is blue.
  source.table[0] = 0x000000FF;  // blue
  source.table[1] = 0x00FF0000;  // red
  // Two entries are in use; zero would mean the full 16 colours of a 4-bit DIB.
  source.header.biClrUsed = 2;
  // Rows of 4 bytes; the first stored row is the bottom one.
  const unsigned char bits[8] = {0x01, 0x00, 0, 0, 0x10, 0x10, 0, 0};
  // The high nibble is the left pixel, so 0x01 0x00 gives indices 0, 1, 0 and 0x10 0x10 gives 1,
  // 0, 1. The return value counts the scan lines drawn.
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
  // The parts combine to 0x8410. Shifting right by 11 gives red 16, the middle six bits give green
  // 32 and the low five give blue 16.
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
  // The pointer for the bits is optional; creation succeeds without it.
  HBITMAP section = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, nullptr, nullptr, 0);
  ASSERT_NE(section, nullptr);
  HGDIOBJ stock = SelectObject(dc, section);
  EXPECT_EQ(DeleteObject(section), FALSE);  // selected
  // SelectObject hands back the object it replaces, so this also proves that the refused deletion
  // left the section selected.
  EXPECT_EQ(SelectObject(dc, stock), section);
  EXPECT_EQ(DeleteObject(section), TRUE);
  EXPECT_EQ(DeleteObject(section), FALSE);  // stale
  EXPECT_EQ(SelectObject(dc, section), nullptr);
  EXPECT_EQ(DeleteDC(dc), TRUE);
  EXPECT_EQ(DeleteDC(dc), FALSE);
  // Layouts that are not DIBs are refused.
  Info bad = Header(4, 4, 24, BI_BITFIELDS);
  // Bit fields belong to 16- and 32-bit DIBs, so a 24-bit header with them yields no section.
  EXPECT_EQ(CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&bad), DIB_RGB_COLORS, nullptr, nullptr, 0),
            nullptr);
  Info target = Header(1, 1, 24, BI_RGB);
  HDC other = CreateCompatibleDC(nullptr);
  HBITMAP one = CreateDIBSection(other, reinterpret_cast<BITMAPINFO*>(&target), DIB_RGB_COLORS, nullptr, nullptr, 0);
  HGDIOBJ old = SelectObject(other, one);
  Info rle = Header(1, 1, 8, BI_RLE8);
  unsigned char data[4] = {1, 0, 0, 1};
  // The destination is valid here, so the zero lines come from the run-length source alone.
  EXPECT_EQ(SetDIBitsToDevice(other, 0, 0, 1, 1, 0, 0, 0, 1, data, reinterpret_cast<BITMAPINFO*>(&rle), DIB_RGB_COLORS),
            0);
  SelectObject(other, old);
  DeleteObject(one);
  DeleteDC(other);
}

TEST(GdiDib, StretchDIBitsScalesIntoAMemoryDcCountingSourceYFromTheBottom) {
  Target target(4, 4);
  // A top-down 2 x 4 DIB: rows red, green, blue, white.
  Info source = Header(2, -4, 32, BI_RGB);
  const uint32_t rows[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  uint32_t bits[8];
  // Two pixels make a row, so i / 2 is the row: pixels 0 and 1 are red, 2 and 3 green.
  for (int i = 0; i < 8; ++i) bits[i] = rows[i / 2];
  // Source y 2 from the bottom, 2 rows high: the top two rows (red, green),
  // each drawn twice as high and wide.
  EXPECT_EQ(StretchDIBits(target.dc, 0, 0, 4, 4, 0, 2, 2, 2, bits, reinterpret_cast<BITMAPINFO*>(&source),
                          DIB_RGB_COLORS, SRCCOPY),
            2);
  const int widthBytes = 12;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const unsigned char* p = target.Pixel(x, y, widthBytes);
      uint32_t got = static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
      // Destination rows 0 and 1 show source row 0, and rows 2 and 3 show source row 1. The call
      // above returned 2, the source lines read, not the 4 lines written.
      EXPECT_EQ(got, rows[y / 2]) << x << "," << y;
    }
  }
  EXPECT_EQ(StretchDIBits(target.dc, 0, 0, 4, 4, 0, 0, 2, 2, bits, reinterpret_cast<BITMAPINFO*>(&source),
                          DIB_RGB_COLORS, 0x00EE0086),  // SRCPAINT
            0);
}

// Blits to a window's device context: the picture the window shows, read
// back through the present capture, against a CPU reference of the DIB.
class GdiWindowBlit : public ::testing::Test {
 protected:
  static constexpr int kWidth = 64, kHeight = 48;
  // A failed assertion here skips the test body, but gtest still runs TearDown, which is why that
  // checks the handles for null.
  void SetUp() override {
    ASSERT_TRUE(EnsureSdlVideo()) << "needs a display (run under xvfb-run)";
    className_ = "ZtGdiTest" + std::to_string(getpid());
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = className_.c_str();
    ASSERT_NE(RegisterClassExA(&wc), 0);
    window_ = CreateWindowExA(0, className_.c_str(), "blit", WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr, nullptr,
                              nullptr);
    ASSERT_NE(window_, nullptr);
    ShowWindow(window_, SW_SHOW);
    dc_ = GetDC(window_);
    ASSERT_NE(dc_, nullptr);
    knobs::SetPresentCapture(true);
  }
  void TearDown() override {
    knobs::SetPresentCapture(false);
    if (dc_) ReleaseDC(window_, dc_);
    if (window_) DestroyWindow(window_);
    UnregisterClassA(className_.c_str(), nullptr);
  }
  // Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value. A
  // missing or wrongly sized capture still fails the test.
  std::vector<uint32_t> Shown() {
    int w = 0, h = 0;
    std::vector<uint32_t> pixels;
    EXPECT_TRUE(knobs::GetPresentCapture(&w, &h, &pixels));
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kHeight);
    return pixels;
  }
  std::string className_;
  HWND window_ = nullptr;
  HDC dc_ = nullptr;
};

// A repeatable scramble that makes neighbouring pixels differ, so shifted or swapped pixels show
// up. For example, 1 becomes 0x7FEBCAFB, while 0 stays 0.
uint32_t Mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  return x;
}

// One layout of the software screen: its pixels and what each shows as.
struct ScreenLayout {
  const char* name;
  WORD bits;
  DWORD compression;
  // Red, green and blue masks, copied into the table behind the header; they stay zero for BI_RGB.
  DWORD masks[3];
};

// A 5- or 6-bit field widened to 8 bits by repeating its top bits.
uint32_t Widen(uint32_t v, int width) { return width == 5 ? (v << 3) | (v >> 2) : (v << 2) | (v >> 4); }

TEST_F(GdiWindowBlit, SoftwareScreenLayoutsReachTheWindow) {
  const ScreenLayout layouts[] = {
      {"32-bit RGB", 32, BI_RGB, {0, 0, 0}},
      {"32-bit bit fields", 32, BI_BITFIELDS, {0xFF0000, 0xFF00, 0xFF}},
      {"16-bit 5-6-5", 16, BI_BITFIELDS, {0xF800, 0x7E0, 0x1F}},
      {"16-bit 5-5-5", 16, BI_RGB, {0, 0, 0}},
  };
  for (const ScreenLayout& layout : layouts) {
    for (bool topDown : {true, false}) {
      SCOPED_TRACE(std::string(layout.name) + (topDown ? " top-down" : " bottom-up"));
      Info info = Header(kWidth, topDown ? -kHeight : kHeight, layout.bits, layout.compression);
      std::memcpy(info.table, layout.masks, sizeof layout.masks);
      // 64 pixels take 128 or 256 bytes, already multiples of four, so the rows need no padding.
      const int rowBytes = kWidth * layout.bits / 8;
      std::vector<unsigned char> bits(static_cast<size_t>(rowBytes) * kHeight);
      std::vector<uint32_t> expected(static_cast<size_t>(kWidth) * kHeight);
      for (int y = 0; y < kHeight; ++y) {
        // In a bottom-up DIB the top picture row is stored last: y 0 goes to stored row 47.
        int stored = topDown ? y : kHeight - 1 - y;
        for (int x = 0; x < kWidth; ++x) {
          uint32_t h = Mix(static_cast<uint32_t>(y * kWidth + x + layout.bits));
          unsigned char* p = &bits[static_cast<size_t>(stored) * rowBytes + x * layout.bits / 8];
          uint32_t r = h & 0xFF, g = (h >> 8) & 0xFF, b = (h >> 16) & 0xFF;
          if (layout.bits == 16) {
            bool six = layout.compression == BI_BITFIELDS;
            // The channels are cut to the stored width and widened again below, so the expected
            // colour has the same loss as the DIB. Red 0x87 is stored as 16 and shown as 0x84.
            r >>= 3;
            g >>= six ? 2 : 3;
            b >>= 3;
            uint16_t v = static_cast<uint16_t>(six ? r << 11 | g << 5 | b : r << 10 | g << 5 | b);
            std::memcpy(p, &v, 2);
            r = Widen(r, 5);
            g = Widen(g, six ? 6 : 5);
            b = Widen(b, 5);
          } else {
            uint32_t v = r << 16 | g << 8 | b;
            std::memcpy(p, &v, 4);
          }
          expected[static_cast<size_t>(y) * kWidth + x] = 0xFF000000u | r << 16 | g << 8 | b;
        }
      }
      ASSERT_EQ(SetDIBitsToDevice(dc_, 0, 0, kWidth, kHeight, 0, 0, 0, kHeight, bits.data(),
                                  reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS),
                kHeight);
      std::vector<uint32_t> shown = Shown();
      // Mismatches are counted so that a broken layout gives one failure, not one for each of 3072
      // pixels.
      size_t wrong = 0;
      for (size_t i = 0; i < shown.size(); ++i) wrong += shown[i] != expected[i];
      EXPECT_EQ(wrong, 0u);
    }
  }
}

// The half-size screen of the software renderer: a 32 x 24 top-down DIB
// stretched twice into the window, its source y counted from the bottom.
// A later blit to part of the window leaves the rest of the picture.
TEST_F(GdiWindowBlit, StretchedAndPartialBlitsKeepTheRestOfThePicture) {
  Info info = Header(32, -24, 32, BI_RGB);
  std::vector<uint32_t> screen(32 * 24);
  for (size_t i = 0; i < screen.size(); ++i) screen[i] = Mix(static_cast<uint32_t>(i)) & 0xFFFFFF;
  ASSERT_EQ(StretchDIBits(dc_, 0, 0, kWidth, kHeight, 0, 0, 32, 24, screen.data(), reinterpret_cast<BITMAPINFO*>(&info),
                          DIB_RGB_COLORS, SRCCOPY),
            24);
  std::vector<uint32_t> shown = Shown();
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Each screen pixel covers a 2 x 2 block: window pixel (5, 7) shows screen pixel (2, 3),
      // index 98.
      ASSERT_EQ(shown[y * kWidth + x], 0xFF000000u | screen[(y / 2) * 32 + x / 2]) << x << "," << y;
    }
  }
  // Repaint of the window's top-left quarter from the screen's bottom-right
  // quarter: source (16, 0) from the bottom, 16 x 12.
  ASSERT_EQ(StretchDIBits(dc_, 0, 0, 32, 24, 16, 0, 16, 12, screen.data(), reinterpret_cast<BITMAPINFO*>(&info),
                          DIB_RGB_COLORS, SRCCOPY),
            12);
  std::vector<uint32_t> after = Shown();
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Twelve rows from the bottom of 24 are rows 12 to 23 from the top, so window pixel (0, 0)
      // now shows screen pixel (16, 12), index 400. Outside the repainted quarter the first blit
      // must still be there.
      uint32_t want = x < 32 && y < 24 ? screen[(12 + y / 2) * 32 + 16 + x / 2] : screen[(y / 2) * 32 + x / 2];
      ASSERT_EQ(after[y * kWidth + x], 0xFF000000u | want) << x << "," << y;
    }
  }
  // A DC of no window draws nothing.
  EXPECT_EQ(StretchDIBits(nullptr, 0, 0, 4, 4, 0, 0, 4, 4, screen.data(), reinterpret_cast<BITMAPINFO*>(&info),
                          DIB_RGB_COLORS, SRCCOPY),
            0);
}

}  // namespace
}  // namespace plat
