#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/gdi/knobs.h"

namespace plat {
namespace {

// cp932 bytes (this file is compiled as UTF-8).
const char kGothicName[] = "\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E";  // "ＭＳ ゴシック"
const char kMinchoName[] = "\x82\x6C\x82\x72\x20\x96\xBE\x92\xA9";                  // "ＭＳ 明朝"
constexpr UINT kHiraganaA = 0x82A0;                                                 // "あ"
constexpr UINT kBlackSquare = 0x81A1;                                               // "■"

// A memory DC holding one font.
struct FontDc {
  HFONT font;
  HDC dc;
  FontDc(int height, const char* face = kGothicName, int weight = 400, DWORD italic = 0,
         DWORD charSet = SHIFTJIS_CHARSET) {
    font = CreateFontA(height, 0, 0, 0, weight, italic, 0, 0, charSet, 0, 0, NONANTIALIASED_QUALITY, FIXED_PITCH, face);
    dc = CreateCompatibleDC(nullptr);
    if (font) SelectObject(dc, font);
  }
  ~FontDc() {
    DeleteDC(dc);
    if (font) DeleteObject(font);
  }
  TEXTMETRICA Metrics() {
    TEXTMETRICA tm{};
    EXPECT_TRUE(GetTextMetricsA(dc, &tm));
    return tm;
  }
  std::vector<unsigned char> Glyph(UINT ch, UINT format, GLYPHMETRICS* gm) {
    static const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    DWORD size = GetGlyphOutlineA(dc, ch, format, gm, 0, nullptr, &identity);
    EXPECT_NE(size, GDI_ERROR);
    std::vector<unsigned char> bits(size == GDI_ERROR ? 0 : size);
    if (!bits.empty()) {
      EXPECT_EQ(GetGlyphOutlineA(dc, ch, format, gm, size, bits.data(), &identity), size);
    }
    return bits;
  }
};

TEST(GdiFont, PositiveHeightIsTheCellAndNegativeTheEm) {
  for (int height : {12, 16, 24, 40}) {
    SCOPED_TRACE(height);
    FontDc cell(height);
    ASSERT_NE(cell.font, nullptr);
    TEXTMETRICA tm = cell.Metrics();
    EXPECT_EQ(tm.tmHeight, height);
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
    EXPECT_GE(tm.tmInternalLeading, 0);
    EXPECT_GE(tm.tmExternalLeading, 0);
    EXPECT_EQ(tm.tmCharSet, SHIFTJIS_CHARSET);

    FontDc em(-height);
    TEXTMETRICA emTm = em.Metrics();
    EXPECT_EQ(emTm.tmHeight - emTm.tmInternalLeading, height);
    // A full-width kana advances one em in a Japanese Gothic face; the cell
    // font's em is its height less the internal leading.
    GLYPHMETRICS gm{};
    em.Glyph(kHiraganaA, GGO_METRICS, &gm);
    EXPECT_EQ(gm.gmCellIncX, height);
    cell.Glyph(kHiraganaA, GGO_METRICS, &gm);
    EXPECT_EQ(gm.gmCellIncX, tm.tmHeight - tm.tmInternalLeading);
    EXPECT_GE(tm.tmMaxCharWidth, gm.gmCellIncX);

    // Synthetic bold widens advances; the maximum width still covers them.
    FontDc bold(height, kGothicName, 700);
    bold.Glyph(kHiraganaA, GGO_METRICS, &gm);
    EXPECT_GE(bold.Metrics().tmMaxCharWidth, gm.gmCellIncX);
  }
}

TEST(GdiFont, BitmapLayoutsPadRowsToFourBytesAndUseTheirLevels) {
  FontDc f(32);
  struct Case {
    UINT format;
    int maxLevel;
  } cases[] = {{GGO_BITMAP, -1}, {GGO_GRAY2_BITMAP, 4}, {GGO_GRAY4_BITMAP, 16}, {GGO_GRAY8_BITMAP, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    GLYPHMETRICS gm{};
    std::vector<unsigned char> bits = f.Glyph(kBlackSquare, c.format, &gm);
    ASSERT_GT(gm.gmBlackBoxX, 4u);
    ASSERT_GT(gm.gmBlackBoxY, 4u);
    size_t row = c.format == GGO_BITMAP ? (gm.gmBlackBoxX + 31) / 32 * 4 : (gm.gmBlackBoxX + 3) / 4 * 4;
    ASSERT_EQ(bits.size(), row * gm.gmBlackBoxY);
    // The middle of the square is solid: the top level, or a set bit.
    size_t mid = gm.gmBlackBoxY / 2 * row;
    int x = gm.gmBlackBoxX / 2;
    if (c.format == GGO_BITMAP) {
      EXPECT_TRUE(bits[mid + x / 8] & (0x80 >> (x % 8)));
    } else {
      EXPECT_EQ(bits[mid + x], c.maxLevel);
      EXPECT_EQ(*std::max_element(bits.begin(), bits.end()), c.maxLevel);
      // Padding bytes beyond the black box stay clear.
      for (size_t y = 0; y < gm.gmBlackBoxY; ++y)
        for (size_t p = gm.gmBlackBoxX; p < row; ++p) EXPECT_EQ(bits[y * row + p], 0);
    }
    // The glyph's top lies below the ascent line.
    EXPECT_LE(gm.gmptGlyphOrigin.y, f.Metrics().tmAscent);
  }
}

TEST(GdiFont, BlankGlyphsHaveAOnePixelBlackBoxAndNoBits) {
  FontDc f(16);
  for (UINT ch : {0x20u, 0x8140u}) {  // half- and full-width space
    GLYPHMETRICS gm{};
    static const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    EXPECT_EQ(GetGlyphOutlineA(f.dc, ch, GGO_GRAY4_BITMAP, &gm, 0, nullptr, &identity), 0u);
    EXPECT_EQ(gm.gmBlackBoxX, 1u);
    EXPECT_EQ(gm.gmBlackBoxY, 1u);
    EXPECT_GT(gm.gmCellIncX, 0);
  }
}

TEST(GdiFont, SmallBuffersAndUnknownFormatsFail) {
  FontDc f(16);
  GLYPHMETRICS gm{};
  unsigned char small[4];
  EXPECT_EQ(GetGlyphOutlineA(f.dc, 'A', GGO_GRAY4_BITMAP, &gm, sizeof small, small, nullptr), GDI_ERROR);
  EXPECT_EQ(GetGlyphOutlineA(f.dc, 'A', 2 /* native outline */, &gm, 0, nullptr, nullptr), GDI_ERROR);
  // The metrics alone need no buffer, and still describe the glyph.
  EXPECT_EQ(GetGlyphOutlineA(f.dc, 'A', GGO_METRICS, &gm, 0, nullptr, nullptr), 0u);
  EXPECT_GT(gm.gmBlackBoxX, 1u);
  HDC bare = CreateCompatibleDC(nullptr);
  TEXTMETRICA tm{};
  EXPECT_FALSE(GetTextMetricsA(bare, &tm));
  EXPECT_EQ(GetGlyphOutlineA(bare, 'A', GGO_BITMAP, &gm, 0, nullptr, nullptr), GDI_ERROR);
  DeleteDC(bare);
}

int Ink(const std::vector<unsigned char>& bits) {
  int sum = 0;
  for (unsigned char b : bits) sum += b;
  return sum;
}

TEST(GdiFont, BoldAndItalicAreMadeWhenTheFaceHasNone) {
  FontDc regular(32, kGothicName, 400);
  FontDc bold(32, kGothicName, 900);
  FontDc italic(32, kGothicName, 400, 1);
  GLYPHMETRICS r{}, b{}, i{};
  int regularInk = Ink(regular.Glyph('H', GGO_GRAY8_BITMAP, &r));
  EXPECT_GT(Ink(bold.Glyph('H', GGO_GRAY8_BITMAP, &b)), regularInk * 11 / 10);
  italic.Glyph('H', GGO_GRAY8_BITMAP, &i);
  EXPECT_GT(i.gmBlackBoxX, r.gmBlackBoxX);  // slanted stems widen the box
  EXPECT_EQ(italic.Metrics().tmItalic, 255);
}

TEST(GdiFont, JapaneseFaceNamesFindInstalledFaces) {
  FontDc gothic(32, kGothicName, 400), mincho(32, kMinchoName, 400), latin(32, "MS Mincho", 400);
  GLYPHMETRICS g{}, m{}, l{};
  std::vector<unsigned char> a = gothic.Glyph(kHiraganaA, GGO_GRAY8_BITMAP, &g);
  std::vector<unsigned char> b = mincho.Glyph(kHiraganaA, GGO_GRAY8_BITMAP, &m);
  std::vector<unsigned char> c = latin.Glyph(kHiraganaA, GGO_GRAY8_BITMAP, &l);
  EXPECT_NE(a, b);  // a Mincho face, not the Gothic one again
  EXPECT_EQ(b, c);  // the Latin name reaches the same face
}

TEST(GdiFont, CharsetsReadCodesInTheirCodePages) {
  // "가" is 0xB0A1 in the Korean code page; the Japanese one has no such
  // character, so the font's missing glyph is drawn instead.
  FontDc korean(24, nullptr, 400, 0, HANGUL_CHARSET);
  FontDc japanese(24, nullptr, 400, 0, SHIFTJIS_CHARSET);
  ASSERT_NE(korean.font, nullptr);
  GLYPHMETRICS k{};
  std::vector<unsigned char> hangul = korean.Glyph(0xB0A1, GGO_GRAY8_BITMAP, &k);
  EXPECT_GT(Ink(hangul), 0);
  EXPECT_EQ(korean.Metrics().tmCharSet, HANGUL_CHARSET);
  EXPECT_EQ(japanese.Metrics().tmCharSet, SHIFTJIS_CHARSET);
}

TEST(GdiFont, FailuresDeletionAndSelection) {
  int live = knobs::GetLiveFontCount();
  knobs::SetFontCreateFailures(2);
  EXPECT_EQ(CreateFontA(16, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 3, 1, kGothicName), nullptr);
  EXPECT_EQ(CreateFontA(16, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 3, 1, kGothicName), nullptr);
  HFONT font = CreateFontA(16, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 3, 1, kGothicName);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(knobs::GetLiveFontCount(), live + 1);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, font);
  EXPECT_NE(previous, nullptr);
  SelectObject(dc, previous);
  EXPECT_TRUE(DeleteObject(font));
  EXPECT_FALSE(DeleteObject(font));
  EXPECT_EQ(knobs::GetLiveFontCount(), live);
  TEXTMETRICA tm{};
  EXPECT_FALSE(GetTextMetricsA(dc, &tm));  // a deleted font is no longer selected
  DeleteDC(dc);
  EXPECT_EQ(SelectObject(dc, font), nullptr);
}

TEST(GdiFont, LoadingThreadsMakeAndDrawFontsTogether) {
  std::vector<std::thread> threads;
  std::vector<int> inks(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &inks] {
      for (int n = 0; n < 10; ++n) {
        FontDc f(20 + t);
        GLYPHMETRICS gm{};
        inks[t] = Ink(f.Glyph(kHiraganaA, GGO_GRAY4_BITMAP, &gm));
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int ink : inks) EXPECT_GT(ink, 0);
}

}  // namespace
}  // namespace plat
