// GDI family of the platform stand-in: memory device contexts and
// device-independent bitmaps (DIB sections), with the DIB conversion that
// draws any DIB layout into a DIB section.
#pragma once

#include "platform/kernel/kernel.h"
#include "platform/window/window.h"

namespace plat {

// HDC, HGDIOBJ and DeleteObject are the window family's; a memory DC made
// here is an HDC, a DIB section an HGDIOBJ that DeleteObject frees.
using HBITMAP = HGDIOBJ;

// Compression codes of BITMAPINFOHEADER::biCompression.
constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_RLE8 = 1;
constexpr DWORD BI_RLE4 = 2;
constexpr DWORD BI_BITFIELDS = 3;
constexpr DWORD BI_JPEG = 4;
constexpr DWORD BI_PNG = 5;

constexpr UINT DIB_RGB_COLORS = 0;
constexpr UINT DIB_PAL_COLORS = 1;

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: rows bottom-up; negative: top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

// The header and the colour table (or, with BI_BITFIELDS, the three DWORD
// masks red, green, blue); callers allocate room for as many entries as
// they use.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  void* bmBits;
};

struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
};

// A memory device context (the reference context is ignored: every memory
// DC here is a DIB surface).
HDC CreateCompatibleDC(HDC reference);
BOOL DeleteDC(HDC dc);
// Selects a bitmap into a memory DC; returns the previously selected object
// (the DC's stock bitmap at first), or null for a stale handle.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);

// Hands DeleteObject of the window family the DIB sections
// (RegisterPlatformFamilies calls it).
void RegisterGdiFamily();

namespace gdi {
// DeleteObject's part for DIB sections: true when the object is one (the
// result is then stored), false for any other object.
bool DeleteDibSection(HGDIOBJ object, BOOL* result);
}  // namespace gdi
// A DIB section of 1, 4, 8, 16, 24 or 32 bits (BI_RGB, or BI_BITFIELDS at 16
// and 32 bits); its bits are zeroed. The file-mapping section is not
// supported (must be null).
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
// For a bitmap: BITMAP (size >= sizeof(BITMAP)) or DIBSECTION (size >=
// sizeof(DIBSECTION)). Returns the bytes written, 0 on failure.
int GetObjectA(HGDIOBJ object, int size, void* out);
// Draws the rectangle (xSrc, ySrc, width, height) of a DIB into the bitmap
// selected into the DC at (xDest, yDest). Source y counts from the DIB's
// lower-left corner as in GDI for bottom-up DIBs, from the top for top-down
// ones; the bits hold lines startScan to startScan + lines - 1. Source
// layouts: BI_RGB at 1, 4, 8, 16 (5-5-5), 24 and 32 bits; BI_BITFIELDS at 16
// and 32 bits; BI_RLE8 and BI_RLE4 (biSizeImage bytes). Returns the number
// of lines drawn, 0 on failure.
//
// The DC may also be a window's (GetDC): the rows are then shown in the
// window's client area, converted to 32 bits (any layout above) and kept as
// the window's picture, so that a later blit to part of the window leaves
// the rest.
int SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan,
                      UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);

constexpr DWORD SRCCOPY = 0x00CC0020;
// Draws the rectangle (xSrc, ySrc, srcWidth, srcHeight) of a whole DIB scaled
// (nearest pixel) to (xDest, yDest, destWidth, destHeight) of a memory DC's
// bitmap or a window. Source y counts from the DIB's lower-left corner, for
// top-down DIBs too, as the system counts it here. Only SRCCOPY, positive
// sizes. Returns the number of source lines, 0 on failure.
int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);

// ---------------------------------------------------------------- fonts
// Fonts are matched through fontconfig and drawn by FreeType. A font is an
// HGDIOBJ: SelectObject puts it into a memory DC, DeleteObject frees it.
using HFONT = HGDIOBJ;

constexpr DWORD ANSI_CHARSET = 0;
constexpr DWORD DEFAULT_CHARSET = 1;
constexpr DWORD SHIFTJIS_CHARSET = 128;
constexpr DWORD HANGUL_CHARSET = 129;
constexpr DWORD GB2312_CHARSET = 134;
constexpr DWORD CHINESEBIG5_CHARSET = 136;

constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;
constexpr DWORD NONANTIALIASED_QUALITY = 3;
constexpr DWORD FIXED_PITCH = 1;
constexpr int LF_FACESIZE = 32;

struct TEXTMETRICA {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  BYTE tmFirstChar;
  BYTE tmLastChar;
  BYTE tmDefaultChar;
  BYTE tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};
static_assert(sizeof(TEXTMETRICA) == 56);

struct FIXED {
  WORD fract;
  short value;
};
struct MAT2 {
  FIXED eM11;
  FIXED eM12;
  FIXED eM21;
  FIXED eM22;
};
struct GLYPHMETRICS {
  UINT gmBlackBoxX;
  UINT gmBlackBoxY;
  POINT gmptGlyphOrigin;
  short gmCellIncX;
  short gmCellIncY;
};
static_assert(sizeof(GLYPHMETRICS) == 20);

constexpr UINT GGO_METRICS = 0;
constexpr UINT GGO_BITMAP = 1;
constexpr UINT GGO_GRAY2_BITMAP = 4;
constexpr UINT GGO_GRAY4_BITMAP = 5;
constexpr UINT GGO_GRAY8_BITMAP = 6;
constexpr DWORD GDI_ERROR = 0xFFFFFFFFu;

// Height > 0 asks for the cell height (ascent + descent), < 0 for the
// character height, 0 for a default of 16. The face name is cp932; an
// unknown face falls back to fontconfig's best match for the charset's
// language. Weights of 600 and more embolden a regular face; italic slants an
// upright one.
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, const char* faceName);
// Metrics of the font selected into the DC; FALSE when none is.
BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics);
// The glyph of a character code of the font's charset (a double-byte
// character is lead * 256 + trail). With no buffer or size 0 returns the
// bytes needed; GDI_ERROR on failure. Bitmaps are top-down, rows padded to 4
// bytes: GGO_BITMAP 1 bit per pixel (most significant first), the grey
// formats one byte per pixel with 5, 17 or 65 levels. A blank glyph has a
// 1x1 black box and needs 0 bytes. Only the identity matrix is supported.
DWORD GetGlyphOutlineA(HDC dc, UINT character, UINT format, GLYPHMETRICS* metrics, DWORD bufferSize, void* buffer,
                       const MAT2* matrix);

namespace gdi {
// The font side of SelectObject, DeleteDC and DeleteObject (dib.cpp calls them).
bool IsFont(HGDIOBJ object);
HGDIOBJ SelectFont(HDC dc, HGDIOBJ font);
void ForgetDc(HDC dc);
bool DeleteFont(HGDIOBJ object, BOOL* result);
}  // namespace gdi

}  // namespace plat
